// Fuzz target for the answer readers of the arming, alarm record, sharing and thumbnail
// requests: the first byte picks the reader, the rest is the answer. Checked properties: what
// a reader accepts has its counts in range and its texts terminated inside their fields, and
// what it refuses hands nothing out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/mona_arm.h"
#include "client/mona_share.h"

namespace {

void arming(const std::vector<uint8_t>& a) {
  NPC_S_MPI_MON_CLT_ARM_INFO info;
  // info's fields are read only after the reader accepts, so a refusal here skips every check.
  if (!NPC_F_MPI_MON_CLT_ARM_PR_ReadArmInfo(nullptr, a.data(), static_cast<int>(a.size()), &info)) return;
  if (info.iNotifyNum < 0 || info.iNotifyNum > 20 || info.iActionNum < 0 || info.iActionNum > 6) abort();
  // Every slot of tNotify is checked, not just the first iNotifyNum, so unused slots must also
  // hold a terminator.
  for (const NPC_S_MPI_MON_CLT_ARM_NOTIFY& n : info.tNotify)
    if (memchr(n.sNotifyParam, 0, sizeof n.sNotifyParam) == nullptr) abort();
}

void records(const std::vector<uint8_t>& a) {
  void* l = NPC_F_MPI_MON_CLT_ARM_PR_ReadAlarmRecords(nullptr, a.data(), static_cast<int>(a.size()));
  if (!l) return;
  NPC_S_MPI_MON_CLT_ALARM_RECORD r;
  uint64_t n = 0;
  while (NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(l, &r)) {
    ++n;
    if (!memchr(r.sAlarmRecordId, 0, 32) || !memchr(r.sDevId, 0, 32) || !memchr(r.sDevName, 0, 128) ||
        !memchr(r.sAlarmInfo, 0, 128))
      abort();
  }
  NPC_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(l);
  // An accepted answer must be exactly a 72-byte head plus whole 244-byte records: two records
  // need 72 + 488 = 560 bytes, and a trailing partial record fails this.
  if (72 + 244 * n != a.size()) abort();
}

void accepters(const std::vector<uint8_t>& a) {
  NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER* e = nullptr;
  // n starts at -1, so a refusing reader must itself write 0 to pass the check below.
  int n = -1;
  if (!NPC_F_MPI_MON_CLT_EMP_PR_ReadAccepterList(nullptr, a.data(), static_cast<int>(a.size()), &e, &n)) {
    if (e || n != 0) abort();
    return;
  }
  // The 64-bit product keeps a large n from wrapping: n = 3 needs at least 40 + 480 = 520 bytes.
  if (n < 0 || (n == 0) != (e == nullptr) || 40 + 160 * static_cast<uint64_t>(n) > a.size()) abort();
  for (int i = 0; i < n; ++i)
    if (!memchr(e[i].sUserId, 0, 32) || !memchr(e[i].sPopIdTable, 0, 128)) abort();
  NPC_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(e);
}

void thumbs(const std::vector<uint8_t>& a) {
  void* l = NPC_F_MPI_MON_CLT_THUMB_PR_ReadThumbList(nullptr, a.data(), static_cast<int>(a.size()));
  if (l) {
    char cam[32], url[128];
    int flag = 0;
    while (NPC_F_MPI_MON_CLT_THUMB_GetNext(l, cam, url, &flag))
      if (strlen(cam) > 31 || strlen(url) > 127) abort();
    NPC_F_MPI_MON_CLT_THUMB_ReleaseList(l);
  }
  // The marker text shows whether a refusing ReadThumbUrl still wrote into url.
  char url[128] = "unchanged";
  int flag = 0;
  if (NPC_F_MPI_MON_CLT_THUMB_PR_ReadThumbUrl(nullptr, a.data(), static_cast<int>(a.size()), &flag, url)) {
    if (strlen(url) > 127) abort();
  } else if (strcmp(url, "unchanged") != 0) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The 1 MiB cap keeps the int casts of the answer size from overflowing; an empty input has no
  // selector byte.
  if (size < 1 || size > (1u << 20)) return 0;
  const std::vector<uint8_t> answer(data + 1, data + size);
  // Byte 0 only picks the reader and is left out of the answer: 0x07 % 4 = 3 runs thumbs.
  switch (data[0] % 4) {
    case 0:
      arming(answer);
      break;
    case 1:
      records(answer);
      break;
    case 2:
      accepters(answer);
      break;
    default:
      thumbs(answer);
      break;
  }
  return 0;
}
