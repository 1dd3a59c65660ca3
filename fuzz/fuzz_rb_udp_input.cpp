// Fuzz target: the reliable UDP module's input and timers. The module first holds two
// established connections (one it accepted, one it opened); the input is then a script of
// records: datagrams (optionally addressed to one of the held connections, with the size
// field and checksum made valid so the fuzzer reaches the state machines), fake-clock steps,
// timer passes and owner actions. After every record the module must hold a bounded number of
// connections and bounded buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/rb_udp.h"
#include "runtime/clock.h"
#include "runtime/log.h"

namespace {

constexpr uint32_t kPortId = 0x00010001;
constexpr uint32_t kPeerIp = 0x7F000002;
constexpr uint16_t kPeerPort = 5000;

struct Capture {
  std::vector<uint8_t> last;  // the last datagram the module sent
};

void OnSend(void* user, uint32_t, uint32_t, uint16_t, const char* data, int len, int, uint32_t, int, int) {
  auto* c = static_cast<Capture*>(user);
  c->last.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + len);
}
void OnOob(void*, uint32_t, uint32_t, uint16_t, uint32_t, const char*, int) {}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> Head(uint32_t peer, uint32_t own, uint32_t seq, uint32_t ack, uint16_t flags) {
  std::vector<uint8_t> d(28, 0);
  Put16(&d[0], 0xEFC1);
  Put16(&d[2], 0xFFAB);
  Put32(&d[4], peer);
  Put32(&d[8], own);
  Put32(&d[12], seq);
  Put32(&d[16], ack);
  Put16(&d[20], static_cast<uint16_t>(flags | NPC_D_RB_UDP_FLAG_RUT));
  Put16(&d[22], 65535);
  Put16(&d[26], 28);
  Put16(&d[24], NPC_F_RB_UDP_HeadCheckSum(d.data()));
  return d;
}

int Input(NPC_H_RB_UDP m, const std::vector<uint8_t>& d) {
  return NPC_F_RB_UDP_InputRecvUdpData(m, kPortId, kPeerIp, kPeerPort, reinterpret_cast<const char*>(d.data()),
                                       static_cast<int>(d.size()));
}

// Connections: the two held ones, those the owner opened itself, and at most the cap of
// half-open ones that requests made.
void Check(NPC_H_RB_UDP m, const uint32_t* ids, int ownerConnects) {
  if (NPC_F_RB_UDP_GetConnCount(m) > NPC_D_RB_UDP_MAX_HALF_OPEN + 2 + ownerConnects) abort();
  for (int i = 0; i < 2; ++i) {
    NPC_S_RB_UDP_CONN_STAT st;
    if (!NPC_F_RB_UDP_GetConnStat(m, ids[i], &st)) continue;
    if (st.dwUnreadBytes > NPC_D_RB_UDP_MAX_UNREAD + 65536) abort();
    if (st.dwCachedSegments > NPC_D_RB_UDP_MAX_OOO_BYTES / 64) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_SYS_CLOCK_InstallFake(1000000, 1700000000);
  Capture cap;
  NPC_H_RB_UDP m = NPC_F_RB_UDP_CreateRbUdpModule(&OnSend, &cap, &OnOob, nullptr, 2);
  uint32_t ids[2] = {0, 0};
  uint32_t peers[2] = {0x11110001, 0x22220002};
  // An accepted connection: request, our answer, the peer's ACK.
  Input(m, Head(0, peers[0], 1000, 0, NPC_D_RB_UDP_FLAG_SYN | NPC_D_RB_UDP_FLAG_CAC | NPC_D_RB_UDP_FLAG_PKTID));
  if (cap.last.size() >= 28) ids[0] = Le32(&cap.last[8]);
  NPC_F_SYS_CLOCK_Advance(5);
  Input(m, Head(ids[0], peers[0], 1001, 1, NPC_D_RB_UDP_FLAG_ACK));
  // One it opened.
  NPC_F_RB_UDP_SetupLogicConnect(m, kPortId, kPeerIp, kPeerPort, &ids[1]);
  NPC_F_SYS_CLOCK_Advance(5);
  Input(m, Head(ids[1], peers[1], 0xFFFFFF00u, 1,
                NPC_D_RB_UDP_FLAG_SYN | NPC_D_RB_UDP_FLAG_ACK | NPC_D_RB_UDP_FLAG_CAC));

  size_t pos = 0;
  auto byte = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
  auto u16 = [&]() -> uint16_t {
    uint16_t lo = byte();
    return static_cast<uint16_t>(lo | byte() << 8);
  };
  std::vector<uint8_t> buf;
  char out[4096];
  int records = 0;
  int ownerConnects = 0;
  while (pos < size && records++ < 4096) {
    uint8_t op = byte();
    switch (op & 3) {
      case 0: {  // a datagram
        uint16_t len = u16() % 1600;
        if (len > size - pos) len = static_cast<uint16_t>(size - pos);
        buf.assign(data + pos, data + pos + len);
        pos += len;
        int k = (op >> 3) & 1;
        if ((op & 4) && buf.size() >= 12) {
          Put32(&buf[4], ids[k]);
          Put32(&buf[8], peers[k]);
        }
        if ((op & 16) && buf.size() >= 28) {
          Put16(&buf[2], 0xFFAB);
          Put16(&buf[26], static_cast<uint16_t>(buf.size()));
          buf[21] |= 0x01;  // RUT
        }
        if ((op & 32) && buf.size() >= 28) Put16(&buf[24], NPC_F_RB_UDP_HeadCheckSum(buf.data()));
        NPC_F_RB_UDP_InputRecvUdpData(m, kPortId, kPeerIp, static_cast<uint16_t>(kPeerPort + (op >> 6)),
                                      reinterpret_cast<const char*>(buf.data()), static_cast<int>(buf.size()));
        break;
      }
      case 1:  // a clock step
        NPC_F_SYS_CLOCK_Advance(u16() * (op & 4 ? 64 : 1));
        NPC_F_RB_UDP_Timer(m);
        break;
      case 2: {  // an owner action on one of the held connections
        uint32_t id = ids[(op >> 2) & 1];
        switch ((op >> 3) & 7) {
          case 0: {
            int n = byte() * 16;
            std::vector<char> payload(static_cast<size_t>(n), 'p');
            NPC_F_RB_UDP_SendData(m, id, payload.data(), n, op >> 6);
            break;
          }
          case 1:
            while (NPC_F_RB_UDP_RecvData(m, id, sizeof out, out, nullptr, nullptr, nullptr) > 0) {
            }
            break;
          case 2:
            NPC_F_RB_UDP_CloseLogicConnect(m, id);
            break;
          case 3:
            NPC_F_RB_UDP_SendOobData(m, id, "oob", 3);
            break;
          case 4:
            NPC_F_RB_UDP_SetCacheSend(m, id, op >> 7);
            break;
          case 5: {
            uint32_t fresh = 0;
            ownerConnects += NPC_F_RB_UDP_SetupEfsLogicConnect(m, kPortId, kPeerIp, kPeerPort, &fresh);
            break;
          }
          default: {
            NPC_S_RB_UDP_BODY_MSG_DATA msg;
            while (NPC_F_RB_UDP_GetMsgData(m, &msg)) {
            }
            break;
          }
        }
        break;
      }
      default:
        NPC_F_RB_UDP_Timer(m);
        NPC_F_RB_UDP_GetNextTimeout(m);
        break;
    }
    Check(m, ids, ownerConnects);
  }
  NPC_F_RB_UDP_DestroyRbUdpModule(m);
  NPC_F_SYS_CLOCK_RemoveFake();
  return 0;
}
