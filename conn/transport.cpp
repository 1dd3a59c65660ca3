// The one place that knows which transports exist: the choice of transport for a connect request,
// and the switch from a transport kind to its operations.
#include <cstring>

#include "conn/nxtp_transport_pr.h"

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
      return &NPC_D_NXTP_P2P_TRANSPORT;
    case NPC_D_NXTP_TRANSPORT_BROADCAST:
      return &NPC_D_NXTP_BROADCAST_TRANSPORT;
    case NPC_D_NXTP_TRANSPORT_RELAY:
      return &NPC_D_NXTP_RELAY_TRANSPORT;
    case NPC_D_NXTP_TRANSPORT_LISTEN:
      return &NPC_D_NXTP_LISTEN_TRANSPORT;
    case NPC_D_NXTP_TRANSPORT_NONE:
      break;
  }
  return nullptr;
}
