// The preconnect service: keeps camera sessions to a list of cloud devices open in the
// background, so that a device the user opens is already reached (its peer-to-peer or relay link
// is up and the device protocol module holds its device record). The application hands it device
// lists as JSON text; the service creates one cloud camera per device through the real-time
// stream client, connects it once the bus's server link is logged in, reconnects it when it
// drops, and closes it when the device leaves the list.
//
// Threads. One work thread (between Start and Stop) starts a connect thread per device entry,
// watches the server link and the connected cameras' states; one connect thread serves each
// entry's generation; one disconnect thread (the handle's whole life) closes the cameras of
// removed devices. Application calls may come from any thread; none of them calls back into the
// application.
//
// Ownership. Every device entry carries a generation, bumped whenever the entry's device is
// removed, replaced or reset. A connect thread serves exactly one (entry, generation) and ends
// when the generation moves on. A camera belongs to its connect thread while a connect runs and
// to its entry otherwise; removal, reset and stop hand an entry's camera to the disconnect
// thread (or close it at once when its table is full), and a connect thread whose entry went
// away while it connected closes its own camera. Stop and UnInit join every thread they started.
#ifndef KORVEN_CLIENT_PRECONNECT_H
#define KORVEN_CLIENT_PRECONNECT_H

#include <string>
#include <vector>

#include "camera/mon_camera.h"
#include "client/mon_client.h"

struct NPC_S_MPI_MON_PC_DATA;
// A preconnect handle.
typedef NPC_S_MPI_MON_PC_DATA* NPC_H_MPI_MON_PC;

// Entries of the device table and of the pending-disconnect table; also the largest capacity.
constexpr int NPC_D_MPI_MON_PC_MAX_DEV = 64;
// Device entry states.
constexpr int NPC_D_MPI_MON_PC_STATE_EMPTY = 0;
constexpr int NPC_D_MPI_MON_PC_STATE_ADDED = 1;       // waiting for a connect thread
constexpr int NPC_D_MPI_MON_PC_STATE_DUE = 2;         // connect thread running, a connect is due
constexpr int NPC_D_MPI_MON_PC_STATE_CONNECTING = 3;  // a connect is running
constexpr int NPC_D_MPI_MON_PC_STATE_CONNECTED = 4;
// The time-out of every camera connect (the list's "timeout" is stored, not used).
constexpr int NPC_D_MPI_MON_PC_CONNECT_TIMEOUT_MS = 6000;
// The pace of retries after a failed camera creation or connect.
constexpr int NPC_D_MPI_MON_PC_RETRY_MS = 1000;
// How often the work thread looks at the connected cameras' states (a lost connection is
// noticed within this).
constexpr int NPC_D_MPI_MON_PC_WATCH_MS = 250;

// --- The client seam ---------------------------------------------------------------------------
// Everything the service asks of the real-time stream client and its cameras, through a table
// that tests replace with a scripted client. A handle copies the table in force when it is
// created. Cameras are opaque to the service: it only passes them back through this table.
struct NPC_S_MPI_MON_PC_CLIENT_CALLS {
  // A cloud camera for the device (null on failure).
  NPC_I_MPI_MON_Camera* (*pfnCreateCamera)(NPC_H_MPI_MON_CLIENT client, const char* uid, const char* user,
                                           const char* pwd);
  // The server link state: 2 logged in.
  int (*pfnQueryLinkState)(NPC_H_MPI_MON_CLIENT client);
  // Waits up to timeoutMs for the server link to be logged in: 1 when it is. May return 0 early;
  // the work thread then waits out the rest on its own events.
  int (*pfnWaitLinkUp)(NPC_H_MPI_MON_CLIENT client, int timeoutMs);
  // Connects the camera: 0 on success, else the camera's error code.
  int (*pfnConnect)(NPC_I_MPI_MON_Camera* camera, int timeoutMs);
  // The camera's connection state (2 connected).
  int (*pfnGetCameraState)(NPC_I_MPI_MON_Camera* camera);
  // Disconnects and destroys the camera.
  void (*pfnCloseCamera)(NPC_H_MPI_MON_CLIENT client, NPC_I_MPI_MON_Camera* camera);
};
// Installs a table for handles created from now on (null restores the real client's; a null
// entry keeps the real client's).
void NPC_F_MPI_MON_PC_SetClientCalls(const NPC_S_MPI_MON_PC_CLIENT_CALLS* calls);

// --- Operations --------------------------------------------------------------------------------
// Each (but the getter) logs "<name> start" on entry and "<name> success" when it succeeds; a null handle logs
// "<name> invalid handle" and returns 1.

// A handle for the client with the given capacity (1..64; it limits nothing else, the tables
// always hold 64 devices) and an optional initial device list; null on failure.
NPC_H_MPI_MON_PC NPC_F_MPI_MON_PC_Init(NPC_H_MPI_MON_CLIENT client, int capacity, const char* devList);
// Stops, closes every camera, joins every thread and frees the handle: 0 (1 for null).
int NPC_F_MPI_MON_PC_UnInit(NPC_H_MPI_MON_PC pc);
// 0 started or already running, 1 null handle, 2 when the work thread could not be created.
int NPC_F_MPI_MON_PC_Start(NPC_H_MPI_MON_PC pc);
// Ends the work and connect threads (joining them), closes the entries' cameras and leaves every
// device in state 1, so that a later Start connects them again. 0, or 1 for a null handle.
int NPC_F_MPI_MON_PC_Stop(NPC_H_MPI_MON_PC pc);
// Adds the devices of a list ("datas"); a device already listed gets the new user and password.
// 0 (also for a null text), 1 for a null handle.
int NPC_F_MPI_MON_PC_AddDevInfo(NPC_H_MPI_MON_PC pc, const char* devList);
// Removes the devices whose uids the text lists ("uids"). 0 (also for a null text), 1 for a null
// handle.
int NPC_F_MPI_MON_PC_DelDevConn(NPC_H_MPI_MON_PC pc, const char* uidList);
// Replaces the whole list (the old devices' cameras are closed). 0; 1 for a null handle or text.
int NPC_F_MPI_MON_PC_SetDevList(NPC_H_MPI_MON_PC pc, const char* devList);
// The state (0..4 above) of the device with that uid into *state: 0, 1 for a null handle, 2 for
// a null uid or state or a device not in the list. Our addition, for tests, tools and
// applications.
int NPC_F_MPI_MON_PC_GetDevState(NPC_H_MPI_MON_PC pc, const char* uid, int* state);

// --- List parsing (shared with the fuzz target) --------------------------------------------------

// One device of a device list, texts cut to 31 bytes at a UTF-8 boundary.
struct NPC_S_MPI_MON_PC_DEV_ITEM {
  char sUid[32];
  char sUser[32];
  char sPasswd[32];
  int iInterval;  // valid when bHasInterval
  int iTimeout;   // valid when bHasTimeout
  bool bHasInterval;
  bool bHasTimeout;
};
// Parses a device list: 1 with the devices of "datas" that have a non-empty "uid" string, in
// order (members of the wrong type are ignored); 0 for unparsable JSON or no "datas" array.
int NPC_F_MPI_MON_PC_PR_ParseDevList(const char* text, std::vector<NPC_S_MPI_MON_PC_DEV_ITEM>* out);
// Parses a removal list: 1 with the uid strings of "uids" (cut as above; others ignored), 0 for
// unparsable JSON or no "uids" array.
int NPC_F_MPI_MON_PC_PR_ParseUidList(const char* text, std::vector<std::string>* out);

#endif
