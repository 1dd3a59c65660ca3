// Fuzz target for virtual device connection datagrams: the input is a list of datagrams, each as
// [u16 length][u8 flags][bytes]. Each goes through the reader and the VDC client's two filters
// (whatever they accept must lie inside the datagram), then to the broadcast transport's handler
// on a kind-3 port of a connection waiting for its VDC_CONNECT answer (set up again whenever a
// datagram ended it). Flag bit 0 writes the connection's request number into the head, bit 1 its
// device id, bit 2 the device's connection id, so the accepting paths are reached too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn.h"
#include "net/broadcast_addr.h"
#include "net/lan_search.h"
#include "net/netcom.h"
#include "net/vdc.h"

namespace {

constexpr const char* kDevId = "FUZZDEV";

void require(bool cond) {
  if (!cond) abort();
}

uint32_t g_lastLogicId = 0;

// The module side: notes the id of the connection the tables accepted.
int toModule(void*, uint32_t, unsigned char* msg, int len) {
  NPC_S_PVM_NET_MSG_VIEW v;
  NPC_S_PVM_NET_MSG_TCP_CONNECT c;
  if (NPC_F_PVM_MSG_ReadNetMsg(msg, len, &v) && v.tHead.iMsgId == NET_TCP_CONNECT && NPC_F_PVM_MSG_ReadNetFixed(v, &c) &&
      c.iAnswerStage == NPC_D_PVM_NET_CONN_STAGE_PROGRESS)
    g_lastLogicId = c.dwLogicTcpConnId;
  return 1;
}
NPC_H_MPI_MON_SEARCH innerSearch(void* user) { return static_cast<NPC_H_MPI_MON_SEARCH>(user); }

struct Bed {
  NPC_H_NETCOM net = nullptr;
  NPC_S_NXTP_CONN_TABLES* t = nullptr;
  NPC_S_NXTP_CONN_CONTEXT ctx{};
  uint32_t logicId = 0;

  Bed() {
    // Nothing is ever sent (the socket engine is never driven), and the target stays local anyway.
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1");
    net = NPC_F_NETCOM_StartNetServerByNoThread(nullptr, nullptr, 0);
    t = NPC_F_NXTP_CONN_CreateTables();
    ctx.hNetcom = net;
    ctx.pfnSendNetDataToProtocol = &toModule;
    ctx.pfnInnerSearch = &innerSearch;
    ctx.pUser = NPC_F_MPI_MON_SEARCH_CreateModule();
    ctx.qwNowTick = 1000000;
  }
  // A new connection, brought to its VDC connect (its broadcast port registered).
  void renew() {
    NPC_S_PVM_NET_MSG_TCP_CONNECT m;
    NPC_F_PVM_MSG_InitNetTcpConnect(&m);
    memcpy(m.sDevId, kDevId, strlen(kDevId));
    memcpy(m.sDevIpaddr, "255.255.255.255", 15);
    m.usDevPort = 80;
    m.dwProtConnId = 1;
    NPC_F_NXTP_CONN_DoProtNetMsg(t, &ctx, 1009, reinterpret_cast<unsigned char*>(&m), sizeof m);
    ctx.qwNowTick += NPC_D_NXTP_BROAD_SEARCH_WAIT_MS;
    NPC_F_NXTP_CONN_DoTimer(t, &ctx);
    logicId = g_lastLogicId;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bed bed;
  size_t pos = 0;
  while (pos + 3 <= size) {
    size_t len = data[pos] | data[pos + 1] << 8;
    const uint8_t flags = data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    std::vector<uint8_t> d(data + pos, data + pos + len);
    pos += len;

    // The reader and the client's filters.
    NPC_S_VDC_DATAGRAM v;
    if (NPC_F_VDC_ParseDatagram(d.data(), static_cast<int>(d.size()), &v)) {
      require(v.iDataOffset >= 0 && v.iDataLen >= 0 &&
              static_cast<uint64_t>(v.iDataOffset) + static_cast<uint64_t>(v.iDataLen) <= d.size());
      require(memchr(v.sDevId, 0, sizeof v.sDevId) && memchr(v.sText1, 0, sizeof v.sText1) &&
              memchr(v.sText2, 0, sizeof v.sText2));
    }
    uint32_t connId = 0;
    char t1[64], t2[64];
    const int verdict = NPC_F_MPI_MON_DNCW_CheckConnectAnswer(d.data(), static_cast<int>(d.size()), 7, kDevId, &connId, t1, t2);
    if (verdict == 1) require(memchr(t1, 0, sizeof t1) && memchr(t2, 0, sizeof t2));
    int off = -1, n = -1, disc = -1;
    if (NPC_F_MPI_MON_DNCW_CheckRecvData(d.data(), static_cast<int>(d.size()), 9, &off, &n, &disc) == 1)
      require(off >= 0 && n >= 0 && static_cast<uint64_t>(off) + static_cast<uint64_t>(n) <= d.size());

    // The engine's handler.
    NPC_S_NXTP_LOGIC_TCP_CONN_DATA* l = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(bed.t, bed.logicId);
    if (!l) {
      bed.renew();
      l = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(bed.t, bed.logicId);
      if (!l) continue;
    }
    if ((flags & 1) && d.size() >= 12) memcpy(d.data() + 8, &l->dwBroadRequNo, 4);
    if ((flags & 2) && d.size() >= 48) {
      memset(d.data() + 16, 0, 32);
      memcpy(d.data() + 16, kDevId, strlen(kDevId));
    }
    if ((flags & 4) && d.size() >= 52) memcpy(d.data() + 48, &l->dwBroadDevConnId, 4);
    std::vector<char> ev(sizeof(NPC_S_NETCOM_DATA_HEAD) + d.size());
    NPC_S_NETCOM_DATA_HEAD h{};
    h.iEventType = NPC_D_NETCOM_EVENT_DATA;
    h.usTransType = NPC_D_NETCOM_TRANS_TYPE_UDP;
    h.dwPortId = l->dwSocketPortId;
    h.iDataLen = static_cast<int32_t>(d.size());
    memcpy(ev.data(), &h, sizeof h);
    if (!d.empty()) memcpy(ev.data() + sizeof h, d.data(), d.size());
    NPC_F_NXTP_CONN_DoNetEvent(bed.t, &bed.ctx, ev.data(), static_cast<int>(ev.size()));
  }
  return 0;
}
