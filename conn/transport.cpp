// The one place that knows which transports exist: the choice of transport for a connect request,
// and the switch from a transport kind to its operations. A transport that is not built yet has
// its set-up here, which logs the request and refuses it (the module hears result 8); it takes
// its place in the switch when its file exists.
#include <cstring>

#include "conn/nxtp_transport_pr.h"
#include "runtime/log.h"

namespace {

NPC_S_NXTP_LOGIC_TCP_CONN_DATA* refuseP2p(NPC_S_NXTP_CONN_TABLES*, const NPC_S_NXTP_CONN_CONTEXT*, uint32_t,
                                          const NPC_S_PVM_NET_MSG_TCP_CONNECT&, const char* devId, const char*) {
  NPC_F_LOG_SR_ShowInfoF("Request Establish P2P Dev Connect.[%s]", devId);
  return nullptr;
}

// Peer-to-peer and relay (transport 2) until it exists: no connection is ever set up on it, so
// only the set-up is reached.
const NPC_S_NXTP_TRANSPORT kP2pNotBuilt = {&refuseP2p, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

NPC_E_NXTP_TRANSPORT NPC_F_NXTP_CONN_ChooseTransport(const char* devId, const char* devIpaddr) {
  if (!devId || devId[0] == '\0') return NPC_D_NXTP_TRANSPORT_DIRECT;
  if (devIpaddr && strcmp(devIpaddr, NPC_D_PVM_NET_BROADCAST_IPADDR) == 0) return NPC_D_NXTP_TRANSPORT_BROADCAST;
  return NPC_D_NXTP_TRANSPORT_P2P;
}

const NPC_S_NXTP_TRANSPORT* NPC_F_NXTP_CONN_PR_Transport(int kind) {
  switch (static_cast<NPC_E_NXTP_TRANSPORT>(kind)) {
    case NPC_D_NXTP_TRANSPORT_DIRECT:
      return &NPC_D_NXTP_DIRECT_TRANSPORT;
    case NPC_D_NXTP_TRANSPORT_P2P:
      return &kP2pNotBuilt;
    case NPC_D_NXTP_TRANSPORT_BROADCAST:
      return &NPC_D_NXTP_BROADCAST_TRANSPORT;
    case NPC_D_NXTP_TRANSPORT_NONE:
      break;
  }
  return nullptr;
}
