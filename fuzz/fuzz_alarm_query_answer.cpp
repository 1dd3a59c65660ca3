// Fuzz target for the alarm server address query's answer datagram: a parsed answer always has
// a terminated IPv4 address text and a non-zero port.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/alarm_srv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  char ip[16];
  unsigned short port = 0;
  if (NPC_F_MPI_MON_AS_PR_ParseQueryAnswer(data, static_cast<int>(size), ip, &port)) {
    if (memchr(ip, 0, sizeof ip) == nullptr || port == 0 || ip[0] == 0) abort();
  }
  return 0;
}
