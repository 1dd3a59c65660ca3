// Tagged encoding benchmark: a body of 10,000 device list entries as the account server sends
// them (node id, parent id, node type, vendor id, node name, device id, connect mode, device
// type, id type, connect parameters, five flags, longitude, latitude, prompt id, rights array),
// read item by item with the readers into fixed fields as the client does.
//
//   tagged_read_mb_s   body bytes read per second (MB = 10^6 bytes), the fastest of the rounds
//                      (the machine is shared: the fastest round is the least disturbed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_quick.h"
#include "runtime/ds_cpx.h"
#include "runtime/mem_mg.h"

namespace {

using Clock = std::chrono::steady_clock;

// Entries written once and read in every round; korven_bench::pick chooses between 10,000 and 200.
const int kEntries = korven_bench::pick(10000, 200);
const int kRounds = korven_bench::pick(31, 1);

// Destination of one decoded entry, with fixed-size fields. The sizes of name, devId and connParam
// are passed to the string reader as its limits. rights keeps at most 64 bytes of the array.
struct Entry {
  unsigned nodeId, parentId;
  unsigned char nodeType;
  unsigned short vendorId;
  char name[129], devId[33];
  int connMode, devType, idType;
  char connParam[257];
  unsigned char ptz, talk, coords, armed, recording;
  int longitude, latitude, promptId;
  unsigned char rights[64];
  int rightCount;
};

// Appends each entry's 19 items to buf, growing cap and len through the AddData calls, in exactly
// the order readBody reads them. If the two orders differ, the read fails or lands fields in the
// wrong members. The loop stops at the first append that fails.
bool buildBody(char** buf, int* cap, int* len) {
  bool ok = true;
  for (int i = 0; i < kEntries && ok; ++i) {
    char name[64], devId[40], param[200];
    snprintf(name, sizeof name, "Camera %05d front door", i);
    // For example, i = 3 gives 3 * 7919 = 23757, which is zero-padded to 18 digits after "QX".
    // That makes 20 characters, which fits devId[33] when read back.
    snprintf(devId, sizeof devId, "QX%018d", i * 7919);
    // The address octets come from i / 250 and i % 250. For example, i = 9999 gives
    // 192.168.39.249.
    snprintf(param, sizeof param,
             "VendorId=1009,DevIp=192.168.%d.%d,DevPort=5800,DevUserName=admin,DevUserPwd=x,DevChNo=%d,DevStreamNo=1",
             i / 250, i % 250, i % 16);
    // Sixteen right bytes per entry, with i + r wrapping modulo 256 in the cast.
    unsigned char rights[16];
    for (int r = 0; r < 16; ++r) rights[r] = static_cast<unsigned char>(i + r);
    ok = NPC_F_DS_CPX_AddData_UINT(i + 1, buf, cap, len) && NPC_F_DS_CPX_AddData_UINT(i / 100, buf, cap, len) &&
         NPC_F_DS_CPX_AddData_BYTE(1, buf, cap, len) && NPC_F_DS_CPX_AddData_USHORT(1009, buf, cap, len) &&
         NPC_F_DS_CPX_AddData_STRING_SMALL(name, buf, cap, len) &&
         NPC_F_DS_CPX_AddData_STRING_SMALL(devId, buf, cap, len) && NPC_F_DS_CPX_AddData_INT(0, buf, cap, len) &&
         NPC_F_DS_CPX_AddData_INT(2, buf, cap, len) && NPC_F_DS_CPX_AddData_INT(1, buf, cap, len) &&
         NPC_F_DS_CPX_AddData_STRING_SMALL(param, buf, cap, len) && NPC_F_DS_CPX_AddData_BYTE(1, buf, cap, len) &&
         NPC_F_DS_CPX_AddData_BYTE(1, buf, cap, len) && NPC_F_DS_CPX_AddData_BYTE(0, buf, cap, len) &&
         NPC_F_DS_CPX_AddData_BYTE(i & 1, buf, cap, len) && NPC_F_DS_CPX_AddData_BYTE(0, buf, cap, len) &&
         NPC_F_DS_CPX_AddData_INT(116000000 + i, buf, cap, len) && NPC_F_DS_CPX_AddData_INT(39000000 - i, buf, cap, len) &&
         NPC_F_DS_CPX_AddData_INT(i % 3, buf, cap, len) &&
         NPC_F_DS_CPX_AddData_ARRAY(rights, sizeof rights, NPC_D_DS_CPX_ELEM_BYTE, sizeof rights, buf, cap, len);
  }
  // False when any append failed; the bytes already appended stay in buf.
  return ok;
}

// Reads every entry; returns the number read completely.
int readBody(const char* body, int len, std::vector<Entry>& out, char** arr, int* arrCap) {
  // Every reader advances pos past the item it takes; n counts the entries read in full.
  int pos = 0, n = 0;
  // out is sized by the caller and its entries are overwritten in every round. arr and arrCap are
  // a scratch buffer that the array reader may grow; it is kept across rounds and freed in main.
  for (Entry& e : out) {
    int type = 0, length = 0;
    const bool ok =
        NPC_F_DS_CPX_GetNextData_UINT(body, len, &pos, &e.nodeId) &&
        NPC_F_DS_CPX_GetNextData_UINT(body, len, &pos, &e.parentId) &&
        NPC_F_DS_CPX_GetNextData_BYTE(body, len, &pos, &e.nodeType) &&
        NPC_F_DS_CPX_GetNextData_USHORT(body, len, &pos, &e.vendorId) &&
        NPC_F_DS_CPX_GetNextData_PB_STRING(body, len, &pos, sizeof e.name, e.name) &&
        NPC_F_DS_CPX_GetNextData_PB_STRING(body, len, &pos, sizeof e.devId, e.devId) &&
        NPC_F_DS_CPX_GetNextData_INT(body, len, &pos, &e.connMode) &&
        NPC_F_DS_CPX_GetNextData_INT(body, len, &pos, &e.devType) &&
        NPC_F_DS_CPX_GetNextData_INT(body, len, &pos, &e.idType) &&
        NPC_F_DS_CPX_GetNextData_PB_STRING(body, len, &pos, sizeof e.connParam, e.connParam) &&
        NPC_F_DS_CPX_GetNextData_BYTE(body, len, &pos, &e.ptz) && NPC_F_DS_CPX_GetNextData_BYTE(body, len, &pos, &e.talk) &&
        NPC_F_DS_CPX_GetNextData_BYTE(body, len, &pos, &e.coords) &&
        NPC_F_DS_CPX_GetNextData_BYTE(body, len, &pos, &e.armed) &&
        NPC_F_DS_CPX_GetNextData_BYTE(body, len, &pos, &e.recording) &&
        NPC_F_DS_CPX_GetNextData_INT(body, len, &pos, &e.longitude) &&
        NPC_F_DS_CPX_GetNextData_INT(body, len, &pos, &e.latitude) &&
        NPC_F_DS_CPX_GetNextData_INT(body, len, &pos, &e.promptId) &&
        NPC_F_DS_CPX_GetNextData_ARRAY(body, len, &pos, &type, &e.rightCount, arr, arrCap, &length);
    // The first failed read ends the walk, so n counts only the complete entries before it.
    if (!ok) break;
    // Copies at most 64 bytes so that a longer array cannot overrun e.rights.
    std::copy(*arr, *arr + std::min(length, 64), e.rights);
    ++n;
  }
  // -1 unless the walk ended exactly at the end of the body. Leftover or overrun bytes therefore
  // count as a failure even when every entry was read.
  return pos == len ? n : -1;
}

}  // namespace

int main() {
  char* body = nullptr;
  int cap = 0, len = 0;
  // The body is built once, outside the timing.
  if (!buildBody(&body, &cap, &len)) {
    fprintf(stderr, "bench_tagged: the body could not be written\n");
    return 1;
  }
  std::vector<Entry> entries(kEntries);
  char* arr = nullptr;
  int arrCap = 0;
  std::vector<double> times;
  // Only readBody is timed in each round. A short read (fewer than kEntries, or -1) ends the
  // program with status 1.
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = Clock::now();
    const int n = readBody(body, len, entries, &arr, &arrCap);
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (n != kEntries) {
      fprintf(stderr, "bench_tagged: read %d entries\n", n);
      return 1;
    }
  }
  // Uses the smallest time. For example, 2,000,000 bytes in 0.004 s gives 2e6 / 0.004 / 1e6 =
  // 500.0 MB/s.
  printf("BENCH tagged_read_mb_s %.1f MB/s\n", len / *std::min_element(times.begin(), times.end()) / 1e6);
  NPC_F_MEM_MG_FreeDataBuf(&body, &cap, &len);
  // The scratch array buffer's length is not tracked, hence the null length pointer.
  NPC_F_MEM_MG_FreeDataBuf(&arr, &arrCap, nullptr);
  return 0;
}
