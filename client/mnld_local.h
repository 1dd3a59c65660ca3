// The local device and node lists of a client in local mode: their records, the file formats
// they are stored in (the current one and three older ones, read once and written back in the
// current one), loading, writing, new device ids and the edit and copy functions that the
// local emulation of account requests (client/mnld_call.h) applies.
//
// The lists belong to one client and are used under its local-request mutex (tLock of the
// lists record): the functions below expect the caller to hold it. Every change is made in
// memory first and written to its file by the caller (the emulation writes after each change
// and puts the lists back when the write fails).
#ifndef KORVEN_CLIENT_MNLD_LOCAL_H
#define KORVEN_CLIENT_MNLD_LOCAL_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// ---- Records -------------------------------------------------------------------------------

// A local device (360 bytes in the version-259 file).
struct NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA {
  char sDevId[32];       // the local device id, a decimal text
  int32_t iDevType;
  int32_t iVendorId;
  char sConnParam[256];  // connect-parameter string, at most 255 characters
  int32_t iConnMode;
  int32_t iReserved1;
  int32_t iReserved2;
  char sP2pDevId[32];    // the "DevId" pair of the connect parameters for connect mode 2, else empty
  int32_t bIfConvert;    // 1 for records taken over from the oldest format
  int64_t tConvertTime;  // seconds, for converted records
  uint64_t qwReserved;   // zero in the file
};
static_assert(sizeof(NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA) == 360, "local device record is 360 bytes");
static_assert(offsetof(NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA, sConnParam) == 40 &&
                  offsetof(NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA, iConnMode) == 296 &&
                  offsetof(NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA, sP2pDevId) == 308 &&
                  offsetof(NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA, bIfConvert) == 340 &&
                  offsetof(NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA, tConvertTime) == 344 &&
                  offsetof(NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA, qwReserved) == 352,
              "local device record layout");

// A local node (180 bytes in the version-259 file).
struct NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA {
  uint32_t dwNodeId;
  uint32_t dwParentNodeId;  // 0 at the root
  int32_t iNodeType;        // 0 a folder; 1..3 devices and cameras
  char sNodeName[128];
  char sDevId[32];  // the local device the node shows, empty for a folder
  uint8_t ucReserved[8];
};
static_assert(sizeof(NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA) == 180, "local node record is 180 bytes");
static_assert(offsetof(NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA, sNodeName) == 12 &&
                  offsetof(NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA, sDevId) == 140,
              "local node record layout");

// ---- File names and formats ----------------------------------------------------------------

#define NPC_D_MPI_MON_MNLD_DEV_LIST_FILE "npc_mpi_mon_v4_local_dev_list.dat"
#define NPC_D_MPI_MON_MNLD_NODE_LIST_FILE "npc_mpi_mon_v4_local_node_list.dat"
#define NPC_D_MPI_MON_MNLD_V3_DEV_LIST_FILE "npc_mpi_mon_v3_local_dev_list.dat"
#define NPC_D_MPI_MON_MNLD_V3_NODE_LIST_FILE "npc_mpi_mon_v3_local_node_list.dat"
#define NPC_D_MPI_MON_MNLD_OLD_DEV_LIST_FILE "npc_local_dev_list.dat"
#define NPC_D_MPI_MON_MNLD_OLD_NODE_LIST_FILE "npc_local_node_list.dat"

constexpr uint16_t NPC_D_MPI_MON_MNLD_LOCAL_LIST_VER = 259;
constexpr int NPC_D_MPI_MON_MNLD_V3_HEAD_LEN = 12;

// Where a list's records came from; a record layout each.
enum NPC_E_MPI_MON_MNLD_RECORD_FORMAT : int {
  NPC_D_MPI_MON_MNLD_DEV_360 = 0,   // version-4 file, record version 259
  NPC_D_MPI_MON_MNLD_DEV_232 = 1,   // version-4 file below 259, and the version-3 file
  NPC_D_MPI_MON_MNLD_DEV_192 = 2,   // oldest file: taken over with the converted flag and time
  NPC_D_MPI_MON_MNLD_NODE_180 = 3,  // version-4 file, record version 259
  NPC_D_MPI_MON_MNLD_NODE_80 = 4,   // version-4 file, record version 258 or lower
  NPC_D_MPI_MON_MNLD_NODE_88 = 5,   // version-3 and oldest files
};
// Size of one record of the format, 0 for an unknown format.
int NPC_F_MPI_MON_MNLD_RecordSize(int format);

// ---- Pure content readers (no file service; fuzzed) ----------------------------------------

// Checks the plain content of a version-3 file: a 12-byte head (flag 0xFFAABBCC, data length,
// check sum, 2 bytes) whose data length equals the rest and whose check sum matches it. 1 with
// *data and *dataLen set, or 0.
int NPC_F_MPI_MON_MNLD_ParseV3Content(const uint8_t* content, size_t len, const uint8_t** data, size_t* dataLen);

// Decodes records of a format into current-format records. With count (version-4 files) the
// data length divided by the record size must equal *count; without it (version-3 and oldest
// files) the length must be a whole multiple of the record size. Bytes beyond the records are
// reported in *stray (the caller logs them) and otherwise ignored. Texts are cut to their
// fields with a NUL; records of the oldest format get the converted flag and convertTime. 1
// with the records appended to the output, or 0 with it unchanged.
int NPC_F_MPI_MON_MNLD_DecodeDevRecords(int format, const uint8_t* data, size_t len, const uint32_t* count,
                                        int64_t convertTime, std::vector<NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA>* out,
                                        size_t* stray);
int NPC_F_MPI_MON_MNLD_DecodeNodeRecords(int format, const uint8_t* data, size_t len, const uint32_t* count,
                                         std::vector<NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA>* out, size_t* stray);

// ---- The lists of one client ---------------------------------------------------------------

struct NPC_S_MPI_MON_MNLD_LOCAL_LISTS {
  std::mutex tLock;  // the client's local-request mutex
  bool bLoaded = false;
  int iFormat = 0;   // where the devices came from: 4, 3 or 1 (0 before loading)
  std::vector<NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA> tDevs;
  std::vector<NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA> tNodes;
};

// Loads the lists once (later calls return at once): the version-4 device file, else the
// version-3 file, else the oldest; then the node file of the same generation. Lists from an
// older format are written back in the current one at once. Files that cannot be read leave
// their list empty. Returns 1 (the lists are loaded, possibly empty), 0 for a null argument.
int NPC_F_MPI_MON_MNLD_DM_ReadLocalList(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists);
// Write the lists in the current format; 1 when the application reported success.
int NPC_F_MPI_MON_MNLD_DM_DevListWriteFile(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists);
int NPC_F_MPI_MON_MNLD_DM_NodeListWriteFile(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists);
// Empties the lists and marks them not loaded (the client's destruction).
void NPC_F_MPI_MON_MNLD_DM_ReleaseLocalList(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists);

// A new device id for the list into out (32 bytes): the decimal text of
// ((M + 256) with its low 8 bits cleared) OR ((random number + current time) AND 0xFF), M the
// largest id of the list read as an unsigned 64-bit decimal (an id that is not one counts 0).
// 0 when M + 256 would not fit in 64 bits.
int NPC_F_MPI_MON_MNLD_DM_NewDevId(const NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, char* out, size_t outSize);

// Adds a device with a new id (given back in devIdOut, 32 bytes). The connect parameters must
// be at most 255 characters. For connect mode 2 the "DevId" pair becomes the device identifier.
int NPC_F_MPI_MON_MNLD_DM_AddDev(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, int devType, int vendorId, int connMode,
                                 const char* connParam, char* devIdOut, size_t devIdOutSize);
// Adds a record as it stands (loading: every record of a file is kept, as the file has it),
// refreshing its device identifier and clearing its link word. 1, or 0 when memory runs out.
int NPC_F_MPI_MON_MNLD_DM_AddDevRecord(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists,
                                       const NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA* record);
int NPC_F_MPI_MON_MNLD_DM_DelDev(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, const char* devId);
// Finds a device; a pointer into the list (valid until the next change), or null.
const NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA* NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(
    const NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, const char* devId);

// Adds a node under parent (0 or an existing node) with the next free node id (the largest id
// plus 1; the smallest unused one when that would overflow), given back in *nodeId. A node of
// a nonzero type must show a device of the list.
int NPC_F_MPI_MON_MNLD_DM_AddNode(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, uint32_t parentId, int nodeType,
                                  const char* name, const char* devId, uint32_t* nodeId);
// Removes a node and its subtree. With delDevs the devices that only removed nodes showed are
// removed too; *devsRemoved (optional) tells whether any was.
int NPC_F_MPI_MON_MNLD_DM_DelNode(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, uint32_t nodeId, bool delDevs,
                                  bool* devsRemoved);
const NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA* NPC_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(
    const NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, uint32_t nodeId);
// Renames a node (the name cut to its field).
int NPC_F_MPI_MON_MNLD_DM_ModifyNodeName(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, uint32_t nodeId, const char* name);

// Pairs of a device's connect parameters to change; null texts and negative numbers keep the
// pair as it is.
struct NPC_S_MPI_MON_MNLD_CONN_PARAM_EDIT {
  const char* sDevIp = nullptr;
  int iDevPort = -1;
  const char* sUserName = nullptr;
  const char* sUserPwd = nullptr;
  int iChNo = -1;
  int iStreamNo = -1;
  int iVendorId = 0;  // 0 keeps the vendor; otherwise the record's vendor id and the pair change
};
// Changes the given pairs of a device's connect parameters (pairs the string lacks are added).
// 0 when the device is unknown or the new string would not fit in 255 characters.
int NPC_F_MPI_MON_MNLD_DM_ModifyDvrParam(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, const char* devId,
                                         const NPC_S_MPI_MON_MNLD_CONN_PARAM_EDIT* edit);
// Replaces a device's whole connect-parameter string (at most 255 characters).
int NPC_F_MPI_MON_MNLD_DM_ModifyCommonDevParam(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, const char* devId,
                                               const char* connParam);

// A copy of the device list (count records; *devs null for an empty list), released with
// ReleaseDevList.
int NPC_F_MPI_MON_MNLD_DM_CopyLocalDevList(const NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists,
                                           NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA** devs, int* count);
void NPC_F_MPI_MON_MNLD_DM_ReleaseDevList(NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA* devs);

#endif
