// Fuzz target for the answers to the LAN search's transaction requests (any LAN host can send
// one): the input is [u8 type][u32 request number][u8 mode][datagram]. Mode bits 0-1 pick the
// answer buffer of one operation (the NTS parameter record, the empower answer, none, a single
// byte); bit 2 makes the datagram's head name the type, number and length, so the copy path is
// reached as often as the refusals. A taken answer must report the body's full length and copy
// no more than the buffer holds; a refused one leaves every output untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/lan_search.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int type = data[0];
  const uint32_t requNo = le32(data + 1);
  const uint8_t mode = data[5];
  std::vector<uint8_t> dgram(data + 6, data + size);
  if (dgram.size() > 65535) dgram.resize(65535);
  if ((mode & 4) && dgram.size() >= 16) {
    const uint32_t mark = NPC_D_NSCOMMN_MARK;
    const uint16_t len = static_cast<uint16_t>(dgram.size());
    memcpy(&dgram[0], &mark, 4);
    memcpy(&dgram[4], &len, 2);
    dgram[6] = static_cast<uint8_t>(type);
    memcpy(&dgram[8], &requNo, 4);
  }
  static const int kCaps[4] = {static_cast<int>(sizeof(NPC_S_MPI_MON_SEARCH_NTS_DEV_PARAM)), 176, 0, 1};
  const int cap = kCaps[mode & 3];
  // The buffer with a guard behind it: nothing may be written past cap.
  std::vector<uint8_t> buf(static_cast<size_t>(cap) + 64, 0xA5);
  int answerLen = -7;
  int result = -7;
  const int got = NPC_F_MPI_MON_SEARCH_ReadTransAnswer(dgram.data(), static_cast<int>(dgram.size()), type, requNo,
                                                       cap ? buf.data() : nullptr, cap, &answerLen, &result);
  for (size_t i = static_cast<size_t>(cap); i < buf.size(); ++i) require(buf[i] == 0xA5);
  if (!got) {
    require(answerLen == -7 && result == -7);
    for (int i = 0; i < cap; ++i) require(buf[static_cast<size_t>(i)] == 0xA5);
    return 0;
  }
  require(dgram.size() >= 16 && answerLen == static_cast<int>(dgram.size()) - 16);
  require(result == static_cast<int32_t>(le32(&dgram[12])));
  const size_t copied = static_cast<size_t>(answerLen < cap ? answerLen : cap);
  require(memcmp(buf.data(), dgram.data() + 16, copied) == 0);
  return 0;
}
