// Fuzz target for the check server's receive path: the input is one datagram as it would arrive
// on the check server's UDP port. It goes through the test-answer parser, whose results are
// checked against the datagram, and then through the whole receive path of an instance in its
// probing state (no thread; sends go to a hook that drops them), so the decryption, the answer
// handling and the server list see it too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/net_check.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

void dropSend(void*, const char*, unsigned short, const uint8_t*, int) {}

NPC_H_NET_STP instance() {
  static NPC_H_NET_STP s = [] {
    static NPC_S_NET_NC_LOCAL_ADDR_TABLE local{};
    NPC_S_NET_STP_MC_OPTIONS o{};
    o.bNoThread = 1;
    o.pfSendHook = &dropSend;
    o.pLocalTable = &local;
    NPC_H_NET_STP h = NPC_F_NET_STP_MC_StartCheckServerEx("192.0.2.1", 6100, 1, 0, 1, 0, 0, &o);
    NPC_F_NET_STP_MC_DoTimer(h);  // resolves the address text and sends the first probes
    return h;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<uint8_t> dg(data, data + size);  // exact size, so reads past it are caught
  NPC_S_NET_STP_TEST_ANSWER a;
  int rc = NPC_F_NET_STP_MC_ParseTestAnswer(dg.data(), static_cast<int>(dg.size()), &a);
  require(rc >= -1 && rc <= 1);
  if (rc == 1) {
    require(a.iNamedNum >= 0 && a.iNamedNum <= NPC_D_NET_STP_MAX_SERVER_NUM && a.iNamedNum <= a.usSrvNum);
    if (a.usSrvNum > 0) require(dg.size() == 100u + 8u * a.usSrvNum);
  }
  NPC_H_NET_STP s = instance();
  NPC_F_NET_STP_MC_InputUdpData(s, "192.0.2.1", 6100, dg.data(), static_cast<int>(dg.size()));
  std::vector<NPC_S_NET_STP_UST_SERVER_DATA> list(NPC_D_NET_STP_MAX_SERVER_NUM + 1);
  int n = NPC_F_NET_STP_MC_GetServerList(s, list.data(), static_cast<int>(list.size()));
  require(n >= 1 && n <= NPC_D_NET_STP_MAX_SERVER_NUM);
  return 0;
}
