// Fuzz target for NPC_F_NET_NC_InputRecvUdpData: the input is a list of packets, each as
// [u8 flags][u16 length][bytes], fed to one NAT check module. Flag bit 0 writes the module's
// check id at body offset 0 (when the packet is long enough), so the answer handling past the
// id check is reached; bit 1 runs the module's timer after the packet. At the end the result,
// if any, is checked: a known class and detail, the public address NUL-terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/nat_check.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NPC_S_NET_NC_LOCAL_ADDR_TABLE local{};
  strcpy(local.sIpaddr[0], "10.9.0.2");
  local.iIpNum = 1;
  local.usLocalPort = 31000;
  NPC_H_NET_NC m = NPC_F_NET_NC_CreateModule("198.51.100.1", 6100, &local);
  require(m != nullptr);
  size_t pos = 0;
  while (pos + 3 <= size) {
    uint8_t flags = data[pos];
    size_t len = data[pos + 1] | data[pos + 2] << 8;
    pos += 3;
    if (len > size - pos) len = size - pos;
    std::vector<uint8_t> p(data + pos, data + pos + len);
    pos += len;
    if ((flags & 1) && p.size() >= 44) {
      uint32_t id = NPC_F_NET_NC_GetCheckId(m);
      for (int i = 0; i < 4; ++i) p[40 + i] = static_cast<uint8_t>(id >> (8 * i));
    }
    int rc = NPC_F_NET_NC_InputRecvUdpData(m, "198.51.100.1", 6100, p.data(), static_cast<int>(p.size()));
    require(rc == 0 || rc == 1);
    if (flags & 2) NPC_F_NET_NC_Timer(m);
  }
  int type = -1, detail = -1;
  char ip[16];
  memset(ip, 'x', sizeof ip);
  unsigned short port = 0;
  if (NPC_F_NET_NC_GetCheckResult(m, &type, &detail, ip, &port)) {
    require(type >= 0 && type <= 5);
    require(detail == 0 || detail == 2 || detail == 3);
    require(memchr(ip, '\0', sizeof ip) != nullptr);
  }
  NPC_F_NET_NC_DestroyModule(m);
  return 0;
}
