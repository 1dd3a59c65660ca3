// The client configuration file and the per-user cache files, read and written as records
// through the file service (client/mnld_file.h):
//
//   "npc_mpi_mon_v5_config.dat"                   record version 257, one 1580-byte record
//   "npc_mpi_mon_v5_user_node_<user id>.dat"      record version 257, 268-byte device nodes
//   "npc_mpi_mon_v5_dev_param_<user id>.dat"      record version 257, 316-byte parameter entries
//
// A list file is taken when its data length divided by the record size equals its record
// count (bytes beyond are logged and ignored); anything else is a damaged file and gives
// nothing. Texts read from a file are cut to their fields with a NUL.
#ifndef KORVEN_CLIENT_MNLD_USER_H
#define KORVEN_CLIENT_MNLD_USER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/mona_records.h"

#define NPC_D_MPI_MON_MNLD_CONFIG_FILE "npc_mpi_mon_v5_config.dat"
#define NPC_D_MPI_MON_MNLD_USER_NODE_PREFIX "npc_mpi_mon_v5_user_node"
#define NPC_D_MPI_MON_MNLD_USER_DEV_PARAM_PREFIX "npc_mpi_mon_v5_dev_param"
constexpr uint16_t NPC_D_MPI_MON_MNLD_USER_FILE_VER = 257;

// The saved client configuration record (1580 bytes). The saved user parameters hold the user
// id, password and client id of the last sign-in and its input and output records.
struct NPC_S_MPI_MON_CLT_SAVE_CONFIG {
  uint32_t dwVersion;  // 258
  char sSrvAddr[128];  // the server the record belongs to
  uint16_t usSrvPort;
  uint16_t usReserved1;
  char sP2pSrvAddr[128];
  uint16_t usP2pSrvPort;
  uint16_t usReserved2;
  char sAuthSrvAddr[128];
  uint16_t usAuthSrvPort;
  uint16_t usReserved3;
  char sClientId[32];
  int32_t iBusValue[2];  // handed back to the bus at creation
  // Saved user parameters (1140 bytes), zeroed whenever the record is reset.
  char sUserId[32];
  char sUserPwd[64];
  char sLoginClientId[128];
  uint8_t ucLoginInParam[844];
  NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM tLoginOut;
};
static_assert(sizeof(NPC_S_MPI_MON_CLT_SAVE_CONFIG) == 1580, "configuration record is 1580 bytes");
static_assert(offsetof(NPC_S_MPI_MON_CLT_SAVE_CONFIG, usSrvPort) == 132 &&
                  offsetof(NPC_S_MPI_MON_CLT_SAVE_CONFIG, sP2pSrvAddr) == 136 &&
                  offsetof(NPC_S_MPI_MON_CLT_SAVE_CONFIG, usP2pSrvPort) == 264 &&
                  offsetof(NPC_S_MPI_MON_CLT_SAVE_CONFIG, sAuthSrvAddr) == 268 &&
                  offsetof(NPC_S_MPI_MON_CLT_SAVE_CONFIG, usAuthSrvPort) == 396 &&
                  offsetof(NPC_S_MPI_MON_CLT_SAVE_CONFIG, sClientId) == 400 &&
                  offsetof(NPC_S_MPI_MON_CLT_SAVE_CONFIG, iBusValue) == 432 &&
                  offsetof(NPC_S_MPI_MON_CLT_SAVE_CONFIG, sUserId) == 440 &&
                  offsetof(NPC_S_MPI_MON_CLT_SAVE_CONFIG, ucLoginInParam) == 664 &&
                  offsetof(NPC_S_MPI_MON_CLT_SAVE_CONFIG, tLoginOut) == 1508,
              "configuration record layout");

// Reads the configuration record: 1 when the file was read and holds exactly 1580 bytes (the
// record's own version is the caller's to judge), else 0 with *record untouched.
int NPC_F_MPI_MON_MNLD_DM_ReadConfigFile(NPC_S_MPI_MON_CLT_SAVE_CONFIG* record);
int NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(const NPC_S_MPI_MON_CLT_SAVE_CONFIG* record);

// "<prefix>_<user id>.dat" into name (64 bytes); 0 when the user id is empty, would make the
// name longer than 63 characters, or holds a character that names a folder ('/', '\').
int NPC_F_MPI_MON_MNLD_MakeUserFileName(const char* prefix, const char* userId, char* name, size_t nameSize);

// The per-user files. A read replaces *out (1), or leaves it untouched (0).
int NPC_F_MPI_MON_MNLD_DM_ReadUserNodeFile(const char* userId, std::vector<NPC_S_MPI_MON_DEV_NODE>* out);
int NPC_F_MPI_MON_MNLD_DM_WriteUserNodeFile(const char* userId, const std::vector<NPC_S_MPI_MON_DEV_NODE>& nodes);
int NPC_F_MPI_MON_MNLD_DM_ReadUserDevParamFile(const char* userId,
                                               std::vector<NPC_S_SMP_COM_BODY_MONA_DEV_PARAM>* out);
int NPC_F_MPI_MON_MNLD_DM_WriteUserDevParamFile(const char* userId,
                                                const std::vector<NPC_S_SMP_COM_BODY_MONA_DEV_PARAM>& params);

#endif
