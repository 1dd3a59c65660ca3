// Fuzz target for the account server's pushes: the first byte picks the push (0x30402 to
// 0x3040c), the rest is its body. The application message must stay within its 1024 bytes
// with its texts terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/mon_account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  static const uint32_t kIds[] = {0x30402, 0x30403, 0x30404, 0x30405, 0x30406, 0x3040c,
                                  0x30407, 0x30408, 0x30409, 0x3040a, 0x3040b};
  const uint32_t id = kIds[data[0] % (sizeof kIds / sizeof kIds[0])];
  const std::vector<uint8_t> body(data + 1, data + size);
  NPC_S_MPI_MON_CLT_PUSH_MSG msg;
  NPC_S_MPI_MON_DEV_NODE node;
  if (NPC_F_MPI_MON_CLT_PR_ParseSrvPush(id, body.data(), static_cast<int>(body.size()), &msg, &node)) {
    const bool alarm = id >= 0x30407 && id <= 0x3040b;
    if (alarm != (msg.iMsgType == 7 || msg.iMsgType == 8 || msg.iMsgType == 11)) abort();
    if (!alarm && (msg.iMsgType < 2 || msg.iMsgType > 6)) abort();
    // Alarm texts end inside their fields (body offsets: device id, name, information).
    if (msg.iMsgType == 7 && (msg.ucBody[99] != 0 || msg.ucBody[227] != 0 || msg.ucBody[375] != 0)) abort();
    if (msg.iMsgType == 8 && (msg.ucBody[191] != 0 || msg.ucBody[339] != 0 || msg.ucBody[499] != 0)) abort();
    if (msg.iMsgType == 11 && msg.ucBody[1023] != 0) abort();
    if (msg.iMsgType == 3 && memchr(msg.ucBody + 8, 0, 512) == nullptr) abort();
    if (msg.iMsgType == 4 && (node.sNodeName[127] != 0 || node.iDevPopNum < 0 || node.iDevPopNum > 64)) abort();
    int32_t count = 0;
    if (msg.iMsgType == 6 && (memcpy(&count, msg.ucBody + 4, 4), count < 0 || count > 64)) abort();
  }
  return 0;
}
