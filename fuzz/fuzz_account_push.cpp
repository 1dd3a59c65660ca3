// Fuzz target for the account server's pushes: the first byte picks the push (0x30402 to
// 0x30406, 0x3040c), the rest is its body. The application message must stay within its
// 1024 bytes with its texts terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/mon_account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  static const uint32_t kIds[] = {0x30402, 0x30403, 0x30404, 0x30405, 0x30406, 0x3040c};
  const uint32_t id = kIds[data[0] % 6];
  const std::vector<uint8_t> body(data + 1, data + size);
  NPC_S_MPI_MON_CLT_PUSH_MSG msg;
  NPC_S_MPI_MON_DEV_NODE node;
  if (NPC_F_MPI_MON_CLT_PR_ParseSrvPush(id, body.data(), static_cast<int>(body.size()), &msg, &node)) {
    if (msg.iMsgType < 2 || msg.iMsgType > 6) abort();
    if (msg.iMsgType == 3 && memchr(msg.ucBody + 8, 0, 512) == nullptr) abort();
    if (msg.iMsgType == 4 && (node.sNodeName[127] != 0 || node.iDevPopNum < 0 || node.iDevPopNum > 64)) abort();
    int32_t count = 0;
    if (msg.iMsgType == 6 && (memcpy(&count, msg.ucBody + 4, 4), count < 0 || count > 64)) abort();
  }
  return 0;
}
