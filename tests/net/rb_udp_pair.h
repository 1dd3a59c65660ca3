// Two reliable UDP modules joined in-process under the fake clock: a scripted channel carries
// each datagram with a one-way delay and may drop, duplicate or delay chosen ones; every
// datagram either side sent is kept for inspection, decoded by the test's own reading of the
// 28-byte head (not the module's decoder), and each side's messages and received bytes are
// collected. Time moves in 1 ms steps; each step delivers what is due and runs both timers.
#ifndef KORVEN_TESTS_NET_RB_UDP_PAIR_H
#define KORVEN_TESTS_NET_RB_UDP_PAIR_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/rb_udp.h"
#include "runtime/clock.h"

namespace rb_udp_test {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// RFC 1071 over the head as little-endian words, with the checksum field taken as 0.
inline uint16_t HeadSum(const uint8_t* h) {
  uint32_t sum = 0;
  for (int i = 0; i < 28; i += 2)
    if (i != 24) sum += Le16(h + i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// One datagram as the test reads it.
struct Dgram {
  int from = 0;  // side that sent it
  int64_t at = 0;  // tick when sent
  uint32_t peerIp = 0;
  uint16_t peerPort = 0;
  int prio = 0;
  std::vector<uint8_t> bytes;

  uint16_t pktId() const { return Le16(&bytes[0]); }
  uint16_t magic() const { return Le16(&bytes[2]); }
  uint32_t peerConn() const { return Le32(&bytes[4]); }
  uint32_t ownConn() const { return Le32(&bytes[8]); }
  uint32_t seq() const { return Le32(&bytes[12]); }
  uint32_t ack() const { return Le32(&bytes[16]); }
  uint16_t flags() const { return Le16(&bytes[20]); }
  uint16_t window() const { return Le16(&bytes[22]); }
  uint16_t sum() const { return Le16(&bytes[24]); }
  uint16_t size() const { return Le16(&bytes[26]); }
  size_t payLen() const { return bytes.size() - 28; }
  bool has(uint16_t f) const { return (flags() & f) == f; }
  bool isData() const { return has(NPC_D_RB_UDP_FLAG_DATA); }
  bool isProbe() const {
    return has(NPC_D_RB_UDP_FLAG_CTRL) && !has(NPC_D_RB_UDP_FLAG_ACK) && !has(NPC_D_RB_UDP_FLAG_CAC) && payLen() > 0;
  }
  bool isHeartbeat() const {
    return has(NPC_D_RB_UDP_FLAG_CTRL) && !has(NPC_D_RB_UDP_FLAG_ACK) && !has(NPC_D_RB_UDP_FLAG_CAC) && payLen() == 0;
  }
};

// A datagram crafted by hand (a scripted peer).
inline std::vector<uint8_t> Craft(uint32_t peerConn, uint32_t ownConn, uint32_t seq, uint32_t ack, uint16_t flags,
                                  const std::string& payload = "", uint16_t window = 65535) {
  std::vector<uint8_t> d(28 + payload.size());
  Put16(&d[0], 0xEFC1);
  Put16(&d[2], 0xFFAB);
  Put32(&d[4], peerConn);
  Put32(&d[8], ownConn);
  Put32(&d[12], seq);
  Put32(&d[16], ack);
  Put16(&d[20], static_cast<uint16_t>(flags | NPC_D_RB_UDP_FLAG_RUT));
  Put16(&d[22], window);
  Put16(&d[26], static_cast<uint16_t>(d.size()));
  if (!payload.empty()) std::memcpy(&d[28], payload.data(), payload.size());
  Put16(&d[24], HeadSum(d.data()));
  return d;
}

class Pair {
 public:
  static constexpr uint32_t kPortId = 0x00070001;

  struct Side {
    Pair* pair = nullptr;
    int index = 0;
    NPC_H_RB_UDP mod = nullptr;
    uint32_t ip = 0;
    uint16_t port = 0;
    bool autoRead = true;  // read every RECV_DATA_NOTIFY at once
    std::vector<NPC_S_RB_UDP_BODY_MSG_DATA> msgs;
    std::string received;
    std::vector<std::pair<uint32_t, std::string>> oob;  // (OOB sequence, payload)
  };

  // What the channel does with one datagram: deliver (after the delay plus extraDelay),
  // drop, or deliver twice.
  struct Fate {
    bool drop = false;
    bool duplicate = false;
    int64_t extraDelay = 0;
  };
  std::function<Fate(const Dgram&)> channel;
  int64_t delayMs = 10;

  explicit Pair(int numberingA = 0, int numberingB = 0) {
    side[0].ip = 0x0A000001;
    side[0].port = 40001;
    side[1].ip = 0x0A000002;
    side[1].port = 40002;
    int numbering[2] = {numberingA, numberingB};
    for (int i = 0; i < 2; ++i) {
      side[i].pair = this;
      side[i].index = i;
      side[i].mod = NPC_F_RB_UDP_CreateRbUdpModule(&Pair::OnSend, &side[i], &Pair::OnOob, &side[i], numbering[i]);
    }
  }
  ~Pair() {
    for (auto& s : side) NPC_F_RB_UDP_DestroyRbUdpModule(s.mod);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  NPC_H_RB_UDP mod(int i) { return side[i].mod; }
  int64_t now() const { return NPC_F_SYS_GetTickCount64(); }

  // Connects side a to side b and runs until both know; returns a's and b's connection ids.
  bool connect(uint32_t* idA, uint32_t* idB, bool efs = false, int64_t limitMs = 25000) {
    uint32_t id = 0;
    int ok = efs ? NPC_F_RB_UDP_SetupEfsLogicConnect(side[0].mod, kPortId, side[1].ip, side[1].port, &id)
                 : NPC_F_RB_UDP_SetupLogicConnect(side[0].mod, kPortId, side[1].ip, side[1].port, &id);
    if (!ok) return false;
    *idA = id;
    *idB = 0;
    runUntil([&] { return findMsg(1, NPC_D_RB_UDP_MSG_CONNECT) != nullptr; }, limitMs);
    const auto* m = findMsg(1, NPC_D_RB_UDP_MSG_CONNECT);
    if (!m) return false;
    *idB = m->dwConnId;
    return true;
  }

  // Injects a datagram into side `to` as if it came from `from`'s address.
  int inject(int to, const std::vector<uint8_t>& d, uint32_t ip = 0, uint16_t port = 0) {
    int r = NPC_F_RB_UDP_InputRecvUdpData(side[to].mod, kPortId, ip ? ip : side[1 - to].ip,
                                          port ? port : side[1 - to].port, reinterpret_cast<const char*>(d.data()),
                                          static_cast<int>(d.size()));
    collect();
    return r;
  }

  // One millisecond: deliver what is due, run both timers, collect messages.
  void step() {
    NPC_F_SYS_CLOCK_Advance(1);
    deliverDue();
    for (auto& s : side) NPC_F_RB_UDP_Timer(s.mod);
    collect();
    deliverDue();
    if (onStep) onStep();
  }
  void run(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) step();
  }
  template <typename F>
  bool runUntil(F cond, int64_t limitMs) {
    for (int64_t i = 0; i < limitMs; ++i) {
      if (cond()) return true;
      step();
    }
    return cond();
  }
  std::function<void()> onStep;

  const NPC_S_RB_UDP_BODY_MSG_DATA* findMsg(int i, uint32_t type) const {
    for (const auto& m : side[i].msgs)
      if (m.dwMsgType == type) return &m;
    return nullptr;
  }
  int countMsg(int i, uint32_t type) const {
    int n = 0;
    for (const auto& m : side[i].msgs) n += m.dwMsgType == type;
    return n;
  }
  std::vector<const Dgram*> sentBy(int i, const std::function<bool(const Dgram&)>& pred = nullptr) const {
    std::vector<const Dgram*> out;
    for (const auto& d : log)
      if (d.from == i && (!pred || pred(d))) out.push_back(&d);
    return out;
  }
  NPC_S_RB_UDP_CONN_STAT stat(int i, uint32_t id) {
    NPC_S_RB_UDP_CONN_STAT st{};
    NPC_F_RB_UDP_GetConnStat(side[i].mod, id, &st);
    return st;
  }

  // Reads everything waiting on a connection of side i.
  void readAll(int i, uint32_t id) {
    char buf[4096];
    int n;
    while ((n = NPC_F_RB_UDP_RecvData(side[i].mod, id, sizeof buf, buf, nullptr, nullptr, nullptr)) > 0)
      side[i].received.append(buf, static_cast<size_t>(n));
  }

  Side side[2];
  std::vector<Dgram> log;
  bool logEnabled = true;

 private:
  struct InWire {
    int to;
    uint32_t fromIp;
    uint16_t fromPort;
    std::vector<uint8_t> bytes;
  };

  static void OnSend(void* user, uint32_t portId, uint32_t peerIp, uint16_t peerPort, const char* data, int len,
                     int prio, uint32_t, int, int) {
    auto* s = static_cast<Side*>(user);
    Pair* p = s->pair;
    (void)portId;
    Dgram d;
    d.from = s->index;
    d.at = p->now();
    d.peerIp = peerIp;
    d.peerPort = peerPort;
    d.prio = prio;
    d.bytes.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + len);
    Fate fate = p->channel ? p->channel(d) : Fate{};
    int to = 1 - s->index;
    // Datagrams addressed elsewhere than the other side's current address are lost.
    bool addressed = peerIp == p->side[to].ip && peerPort == p->side[to].port;
    if (!fate.drop && addressed) {
      int copies = fate.duplicate ? 2 : 1;
      for (int c = 0; c < copies; ++c)
        p->wire.emplace(std::make_pair(d.at + p->delayMs + fate.extraDelay, p->order++),
                        InWire{to, p->side[s->index].ip, p->side[s->index].port, d.bytes});
    }
    if (p->logEnabled) p->log.push_back(std::move(d));
  }

  static void OnOob(void* user, uint32_t, uint32_t, uint16_t, uint32_t seq, const char* payload, int len) {
    auto* s = static_cast<Side*>(user);
    s->oob.emplace_back(seq, std::string(payload, static_cast<size_t>(len)));
  }

  void deliverDue() {
    while (!wire.empty() && wire.begin()->first.first <= now()) {
      InWire w = std::move(wire.begin()->second);
      wire.erase(wire.begin());
      NPC_F_RB_UDP_InputRecvUdpData(side[w.to].mod, kPortId, w.fromIp, w.fromPort,
                                    reinterpret_cast<const char*>(w.bytes.data()), static_cast<int>(w.bytes.size()));
      collect();
    }
  }

  void collect() {
    for (auto& s : side) {
      NPC_S_RB_UDP_BODY_MSG_DATA m;
      while (NPC_F_RB_UDP_GetMsgData(s.mod, &m)) {
        s.msgs.push_back(m);
        if (m.dwMsgType == NPC_D_RB_UDP_MSG_RECV_DATA_NOTIFY && s.autoRead) readAll(s.index, m.dwConnId);
      }
    }
  }

  std::map<std::pair<int64_t, uint64_t>, InWire> wire;
  uint64_t order = 0;
};

}  // namespace rb_udp_test

#endif
