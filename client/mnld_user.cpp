// The configuration file and the per-user cache files as records (see mnld_user.h).
#include "client/mnld_user.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "client/mnld_file.h"
#include "runtime/log.h"
#include "runtime/mem_mg.h"
#include "runtime/text.h"

namespace {

// Makes a fixed text field end in a NUL within its N bytes: the text is copied out into tmp, the
// field is zeroed, and only strlen(tmp) characters are put back, so everything from the first NUL
// on is cleared too. A field that fills all N bytes loses its last character to the terminator.
template <size_t N>
void terminate(char (&field)[N]) {
  char tmp[N];
  NPC_F_TEXT_CopyRaw(tmp, N, field, N);
  memset(field, 0, N);
  memcpy(field, tmp, strlen(tmp));
}

// Device nodes read from disk get both texts terminated and iDevPopNum held to 0..64, so a count
// never reaches past the 64-entry right table: 200 becomes 64 and -3 becomes 0.
void sanitize(NPC_S_MPI_MON_DEV_NODE* n) {
  terminate(n->sNodeName);
  terminate(n->sDevId);
  if (n->iDevPopNum < 0 || n->iDevPopNum > 64) n->iDevPopNum = n->iDevPopNum < 0 ? 0 : 64;
}

// Parameter entries have two texts, cut the same way. Each Rec that readRecords reads needs a
// sanitize overload like these.
void sanitize(NPC_S_SMP_COM_BODY_MONA_DEV_PARAM* p) {
  terminate(p->sDevId);
  terminate(p->sConnParam);
}

// Reads a list file of Rec records: data length / size must equal the record count.
template <typename Rec>
int readRecords(const char* fn, const char* name, std::vector<Rec>* out) {
  NPC_S_MPI_MON_MNLD_FILE_HEAD head;
  char* data = nullptr;
  int cap = 0, len = 0;
  // Fails with *out untouched when out is null or the file service read fails. From here on this
  // function owns data and frees it at the end on every path.
  if (!out || !NPC_F_MPI_MON_MNLD_DM_ReadFileData(name, &head, &data, &cap, &len)) return 0;
  // Only whole records count: 540 bytes of 268-byte nodes give n = 2 with 4 stray bytes, and the
  // head must then say 2 records.
  const uint64_t n = static_cast<uint64_t>(len) / sizeof(Rec);
  int ok = 0;
  if (n != head.dwRecordNum) {
    NPC_F_LOG_SR_WriteLogF("%s dwRecordNum error.", fn);
  } else {
    const size_t stray = static_cast<size_t>(len) - static_cast<size_t>(n) * sizeof(Rec);
    if (stray) NPC_F_LOG_SR_WriteLogF("%s %zu stray bytes ignored.", fn, stray);
    try {
      // Records are built in a local vector and swapped in only once all are copied and sanitized,
      // so a failed allocation leaves the caller's list as it was.
      std::vector<Rec> recs(static_cast<size_t>(n));
      if (n) memcpy(recs.data(), data, static_cast<size_t>(n) * sizeof(Rec));
      for (Rec& r : recs) sanitize(&r);
      out->swap(recs);
      ok = 1;
    } catch (const std::bad_alloc&) {
      NPC_F_LOG_SR_WriteLogF("%s malloc fail.", fn);
    }
  }
  NPC_F_MEM_MG_FreeDataBuf(&data, &cap, &len);
  return ok;
}

}  // namespace

int NPC_F_MPI_MON_MNLD_DM_ReadConfigFile(NPC_S_MPI_MON_CLT_SAVE_CONFIG* record) {
  if (!record) return 0;
  NPC_S_MPI_MON_MNLD_FILE_HEAD head;
  char* data = nullptr;
  int cap = 0, len = 0;
  if (!NPC_F_MPI_MON_MNLD_DM_ReadFileData(NPC_D_MPI_MON_MNLD_CONFIG_FILE, &head, &data, &cap, &len)) return 0;
  // The length is the only check: any record of exactly this size is copied, whatever its
  // dwVersion says.
  const int ok = len == static_cast<int>(sizeof *record);
  if (ok) {
    memcpy(record, data, sizeof *record);
    terminate(record->sSrvAddr);
    terminate(record->sP2pSrvAddr);
    terminate(record->sAuthSrvAddr);
    terminate(record->sClientId);
    terminate(record->sUserId);
    terminate(record->sUserPwd);
    terminate(record->sLoginClientId);
  }
  NPC_F_MEM_MG_FreeDataBuf(&data, &cap, &len);
  return ok;
}

int NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(const NPC_S_MPI_MON_CLT_SAVE_CONFIG* record) {
  if (!record) return 0;
  return NPC_F_MPI_MON_MNLD_DM_WriteFileData(NPC_D_MPI_MON_MNLD_CONFIG_FILE, NPC_D_MPI_MON_MNLD_USER_FILE_VER, 0, record,
                                             static_cast<int>(sizeof *record));
}

// Example: the node prefix and user id "u42" give "npc_mpi_mon_v5_user_node_u42.dat".
int NPC_F_MPI_MON_MNLD_MakeUserFileName(const char* prefix, const char* userId, char* name, size_t nameSize) {
  if (!prefix || !userId || !*userId || !name || nameSize == 0) return 0;
  if (strchr(userId, '/') || strchr(userId, '\\')) return 0;
  char tmp[NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE];
  const int n = snprintf(tmp, sizeof tmp, "%s_%s.dat", prefix, userId);
  // snprintf returns the length it wanted, so n at or past sizeof tmp means the name was cut, and
  // n at or past nameSize means the name and its NUL would not fit; both cases refuse rather than
  // use a shortened name.
  if (n < 0 || static_cast<size_t>(n) >= sizeof tmp || static_cast<size_t>(n) >= nameSize) return 0;
  memcpy(name, tmp, static_cast<size_t>(n) + 1);
  return 1;
}

int NPC_F_MPI_MON_MNLD_DM_ReadUserNodeFile(const char* userId, std::vector<NPC_S_MPI_MON_DEV_NODE>* out) {
  char name[NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE];
  // A user id that cannot make a file name fails here, before any file is touched.
  if (!NPC_F_MPI_MON_MNLD_MakeUserFileName(NPC_D_MPI_MON_MNLD_USER_NODE_PREFIX, userId, name, sizeof name)) return 0;
  return readRecords("NPC_F_MPI_MON_MNLD_DM_ReadUserNodeFile", name, out);
}

int NPC_F_MPI_MON_MNLD_DM_WriteUserNodeFile(const char* userId, const std::vector<NPC_S_MPI_MON_DEV_NODE>& nodes) {
  char name[NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE];
  if (!NPC_F_MPI_MON_MNLD_MakeUserFileName(NPC_D_MPI_MON_MNLD_USER_NODE_PREFIX, userId, name, sizeof name)) return 0;
  return NPC_F_MPI_MON_MNLD_DM_WriteRecordFile(name, NPC_D_MPI_MON_MNLD_USER_FILE_VER, nodes);
}

int NPC_F_MPI_MON_MNLD_DM_ReadUserDevParamFile(const char* userId,
                                               std::vector<NPC_S_SMP_COM_BODY_MONA_DEV_PARAM>* out) {
  char name[NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE];
  if (!NPC_F_MPI_MON_MNLD_MakeUserFileName(NPC_D_MPI_MON_MNLD_USER_DEV_PARAM_PREFIX, userId, name, sizeof name))
    return 0;
  return readRecords("NPC_F_MPI_MON_MNLD_DM_ReadUserDevParamFile", name, out);
}

int NPC_F_MPI_MON_MNLD_DM_WriteUserDevParamFile(const char* userId,
                                                const std::vector<NPC_S_SMP_COM_BODY_MONA_DEV_PARAM>& params) {
  char name[NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE];
  if (!NPC_F_MPI_MON_MNLD_MakeUserFileName(NPC_D_MPI_MON_MNLD_USER_DEV_PARAM_PREFIX, userId, name, sizeof name))
    return 0;
  return NPC_F_MPI_MON_MNLD_DM_WriteRecordFile(name, NPC_D_MPI_MON_MNLD_USER_FILE_VER, params);
}
