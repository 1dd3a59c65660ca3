// Fuzz target for the port mapping server's reading of a best-server answer: the input is the
// gathered answer (head and body), handed over without a terminating NUL as the receive buffer
// holds it. Checked properties: the result is 0 or a code; on 0 the address is terminated inside
// its 128 bytes and the port lies in 1..65535; the completeness check never reads past the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/dnp_server.h"

namespace {
void require(bool cond) {
  if (!cond) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 5119) return 0;  // the receive buffer keeps at most 5119 bytes
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<char> text(data, data + size);
  (void)NPC_F_MPI_MON_DNP_PR_BestSrvAnswerComplete(text.data(), static_cast<int>(size));
  char addr[NPC_D_MPI_MON_DNP_BESTSRV_ADDR_LEN];
  memset(addr, 'X', sizeof addr);
  int port = -1;
  const int r = NPC_F_MPI_MON_DNP_PR_ParseBestSrvAnswer(text.data(), static_cast<int>(size), addr, sizeof addr, &port);
  if (r == 0) {
    require(memchr(addr, 0, sizeof addr) != nullptr);
    require(port >= 1 && port <= 65535);
  } else {
    require(port == -1);
  }
  return 0;
}
