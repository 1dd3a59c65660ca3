// Device sharing (an owner grants other users rights on a device: NPC_F_MPI_MON_CLT_EMP_) and
// camera thumbnails (the URL of a preview picture the server keeps per camera:
// NPC_F_MPI_MON_CLT_THUMB_), requests of the account service through its request path
// (client/mona_requests.h): "No Login" (124) before any traffic without a login number, the
// call-failure text (6) or the result text, "<name> success!".
//
// Answers are read only where they reach: a list answer whose count does not fit it or a single
// answer too short for its field fails with "iRespDataLen error" (1) and hands nothing out;
// user ids, rights texts and URLs are copied cut to 31, 127 and 127 characters.
//
// Threads: every operation may be called from any thread; a thumbnail list and its cursor
// belong to the caller (no locking).
#ifndef KORVEN_CLIENT_MONA_SHARE_H
#define KORVEN_CLIENT_MONA_SHARE_H

#include <cstdint>

#include "client/mon_client.h"

// One user that holds rights on a device (160 bytes), in a block the query allocates.
struct NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER {
  char sUserId[32];
  char sPopIdTable[128];
};
static_assert(sizeof(NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER) == 160, "accepter user entry is 160 bytes");

// One camera thumbnail (164 bytes), as the answer and the list carry it.
struct NPC_S_MPI_MON_CLT_THUMB_ENTRY {
  char sCameraId[32];
  char sThumbUrl[128];
  int32_t bIfEnable;
};
static_assert(sizeof(NPC_S_MPI_MON_CLT_THUMB_ENTRY) == 164, "thumbnail entry is 164 bytes");

// Buffer sizes of the texts handed out.
constexpr int NPC_D_MPI_MON_CLT_EMP_USER_ID_SIZE = 32;
constexpr int NPC_D_MPI_MON_CLT_THUMB_URL_SIZE = 128;

// ---- Sharing ----------------------------------------------------------------------------------

int NPC_F_MPI_MON_CLT_EMP_DevEmpower(NPC_H_MPI_MON_CLIENT client, const char* devId, const char* user,
                                     const char* rights);
int NPC_F_MPI_MON_CLT_EMP_CancelDevEmpower(NPC_H_MPI_MON_CLIENT client, const char* devId, const char* users);
// The users holding rights on the device: *entries gets a block of *count entries (freed with
// ReleaseDevAccepterUserList), or null when the count is 0 (or less: then *count is 0).
int NPC_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(NPC_H_MPI_MON_CLIENT client, const char* devId,
                                                   NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER** entries, int* count);
void NPC_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER* entries);
// The id of the user who granted the device; userId is a buffer of 32 bytes.
int NPC_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(NPC_H_MPI_MON_CLIENT client, const char* devId, char* userId);

// ---- Thumbnails -------------------------------------------------------------------------------

// The camera's thumbnail URL and flag; url is a buffer of 128 bytes (empty when the answer's
// value is below 2).
int NPC_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(NPC_H_MPI_MON_CLIENT client, const char* cameraId, int* flag,
                                                char* url);
// The URL to upload the camera's picture to; as above.
int NPC_F_MPI_MON_CLT_THUMB_RequUpCameraThumbUrl(NPC_H_MPI_MON_CLIENT client, const char* cameraId, int* flag,
                                                 char* url);
typedef void* NPC_H_MPI_MON_CLT_THUMB_LIST;
// Every camera thumbnail of the user as a list (null on failure).
NPC_H_MPI_MON_CLT_THUMB_LIST NPC_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(NPC_H_MPI_MON_CLIENT client,
                                                                               const char* userId);
int NPC_F_MPI_MON_CLT_THUMB_SetCameraThumbUrlIfEnable(NPC_H_MPI_MON_CLIENT client, const char* cameraId, int on);
void NPC_F_MPI_MON_CLT_THUMB_MoveFirst(NPC_H_MPI_MON_CLT_THUMB_LIST list);
// 1 with the next entry's fields (cameraId 32 bytes, url 128 bytes; either may be null), 0 at
// the end or for a null list.
int NPC_F_MPI_MON_CLT_THUMB_GetNext(NPC_H_MPI_MON_CLT_THUMB_LIST list, char* cameraId, char* url, int* flag);
void NPC_F_MPI_MON_CLT_THUMB_ReleaseList(NPC_H_MPI_MON_CLT_THUMB_LIST list);

// ---- Answer readers (the fuzz target's entries) ------------------------------------------------

// An accepter list answer (count at 36, entries from 40) into a new block. 1/0 with the last
// error of the client (may be null).
int NPC_F_MPI_MON_CLT_EMP_PR_ReadAccepterList(NPC_H_MPI_MON_CLIENT client, const void* answer, int len,
                                              NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER** entries, int* count);
// A thumbnail list answer (count at 36, entries from 40) into a new list, or null.
NPC_H_MPI_MON_CLT_THUMB_LIST NPC_F_MPI_MON_CLT_THUMB_PR_ReadThumbList(NPC_H_MPI_MON_CLIENT client, const void* answer,
                                                                      int len);
// A single-camera thumbnail answer (flag at 36, value at 40, URL from 44). 1/0.
int NPC_F_MPI_MON_CLT_THUMB_PR_ReadThumbUrl(NPC_H_MPI_MON_CLIENT client, const void* answer, int len, int* flag,
                                            char* url);

#endif
