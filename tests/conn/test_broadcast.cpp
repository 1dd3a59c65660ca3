// The LAN broadcast transport on the connection tables alone, driven by the test's own thread: a
// thread-less socket engine whose events the test hands to the tables, a context whose clock the
// test sets, a LAN search module without socket (its table filled with crafted answers) and a
// device peer on a loopback address of its own (per process), which this test makes the broadcast target (so
// the engine's VDC datagrams reach it on port 28450 and nothing else shares that address).
// Covered: the search step (listed and reachable: TCP; listed without a reachable adapter: VDC
// at once; unlisted: VDC after 2 s), the kind-3 handler per type and size, data both ways (1404-byte
// pieces), both disconnects, the 30 s time-out, set-up failure, and the two look-ups.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn.h"
#include "net/broadcast_addr.h"
#include "net/lan_search.h"
#include "net/netcom.h"
#include "lan_search_answer.h"
#include "test_support.h"

namespace {

using korven_test::LogCapture;

constexpr uint32_t kVendor = 1009;
// The device peer's loopback address, one per test process (ctest runs cases side by side).
std::string peerAddr() {
  // The address takes 127.36 and the low 16 bits of the process id, one byte each. For example,
  // pid 70000 (0x11170) gives 127.36.17.112. Linux routes the whole 127/8 range to loopback, so
  // the peer can bind it without any set-up.
  const unsigned pid = static_cast<unsigned>(getpid());
  return "127.36." + std::to_string((pid >> 8) & 255) + "." + std::to_string(pid & 255);
}

// Writes little-endian, the byte order of the VDC wire fields. For example, put16(d, 4, 180)
// stores 0xB4 then 0x00.
void put16(std::vector<uint8_t>& d, size_t off, uint16_t v) {
  d[off] = static_cast<uint8_t>(v);
  d[off + 1] = static_cast<uint8_t>(v >> 8);
}
// Little-endian 32-bit store, the lowest byte first at off.
void put32(std::vector<uint8_t>& d, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Reassembles a little-endian word. The top byte is widened to uint32_t before the 24-bit shift,
// because a byte of 0x80 or more shifted inside an int would overflow it.
uint32_t get32(const std::vector<uint8_t>& d, size_t off) {
  return d[off] | d[off + 1] << 8 | d[off + 2] << 16 | static_cast<uint32_t>(d[off + 3]) << 24;
}

// A VDC datagram written from the wire layout.
std::vector<uint8_t> vdc(uint8_t type, uint8_t answer, uint32_t requNo, int32_t result, const std::string& devId,
                         uint32_t connId, size_t size) {
  // Zero-filled, so fields the caller does not set read as zero, and a device id shorter than its
  // field is NUL-padded.
  std::vector<uint8_t> d(size, 0);
  // The mark at offset 0; the "bad mark" case zeroes its first byte to show the handler rejects
  // it.
  put32(d, 0, 0x1FAC07FFu);
  // The length field at offset 4 holds the whole datagram size. The "length field off" case sets
  // it to 181 on a 180-byte datagram to show the handler compares it with the received size.
  put16(d, 4, static_cast<uint16_t>(size));
  // Offset 6 is the type. The tests use 2 for connect, 3 for the client's disconnect, 4 for client
  // data, 5 for the device's disconnect and 6 for device data. peerRecv treats only 2 through 6 as
  // VDC traffic.
  d[6] = type;
  // The answer flag: 0 on requests the tables send, 1 on what the device sends back.
  d[7] = answer;
  // The request number at 8 pairs an answer with its connect. The result at 12 is 0 for
  // acceptance, and the refusal case puts 1 there.
  put32(d, 8, requNo);
  put32(d, 12, static_cast<uint32_t>(result));
  // The device id (offsets 16 to 47) and the connection id (48) exist only in datagrams of 52
  // bytes or more. A 16-byte "head only" datagram carries neither.
  if (size >= 52) {
    std::memcpy(d.data() + 16, devId.data(), devId.size());
    put32(d, 48, connId);
  }
  return d;
}
std::vector<uint8_t> devData(const std::string& devId, uint32_t connId, const std::vector<uint8_t>& payload,
                             int64_t nField = -1) {
  // Device data is type 6: the 52-byte head plus a 4-byte count at offset 52, then the payload.
  // For example, a 5-byte payload makes a 61-byte datagram.
  std::vector<uint8_t> d = vdc(6, 1, 0, 0, devId, connId, 56 + payload.size());
  // A negative nField writes the true payload length. Any other value forges the count for the "n
  // too big" (6 for 5 bytes) and "n wraps" cases.
  put32(d, 52, nField < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(nField));
  std::copy(payload.begin(), payload.end(), d.begin() + 56);
  return d;
}

using conn_test::searchAnswer;

// What a module heard.
struct Heard {
  int32_t iMsgId;
  int32_t iResult;
  // Set only for connect answers, where it tells the provisional (progress) answer from the final
  // one.
  int32_t iStage;
  int32_t iConnMode;
  uint32_t dwLogicId;
  // The address the connect answer reports as reached, cut at its first NUL or at the field's end.
  std::string sReached;
  std::vector<uint8_t> tData;
};

// Runs the engine on the test's own thread. pass() lets the socket engine collect events, hands
// them to the tables, then runs the tables' timer. Time in ctx_ moves only when a test adds to
// qwNowTick, so waits and time-outs are crossed exactly. Calls into the tables go through ctx_,
// whose callbacks record what the module side hears in heard_.
class BroadcastTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves the current broadcast target so TearDown can put it back for later tests in the same
    // process.
    NPC_F_MPI_MON_SEARCH_GetBroadcastAddr(savedTarget_, sizeof savedTarget_);
    // Returns 1 on success; from here on the engine's broadcasts go to this process's peer
    // address.
    ASSERT_EQ(1, NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(peerAddr().c_str()));
    // The device peer: a plain UDP socket on port 28450 of the per-process address. The engine's
    // VDC datagrams arrive here, and peerSend answers from it.
    peer_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(28450);
    inet_pton(AF_INET, peerAddr().c_str(), &a.sin_addr);
    ASSERT_EQ(0, bind(peer_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    // No thread of its own: events are reported through onEvent only while NPC_F_NETCOM_DoNetEvent
    // runs in pass().
    net_ = NPC_F_NETCOM_StartNetServerByNoThread(&onEvent, this, 0);
    ASSERT_NE(nullptr, net_);
    t_ = NPC_F_NXTP_CONN_CreateTables();
    // A search module with no socket: only answers the tests feed it with
    // NPC_F_MPI_MON_SEARCH_DoEvent fill its table.
    search_ = NPC_F_MPI_MON_SEARCH_CreateModule();
    ctx_.hNetcom = net_;
    ctx_.pfnSendNetDataToProtocol = &toModule;
    ctx_.pUser = this;
    // The clock starts at an arbitrary non-zero tick and moves only by explicit additions.
    ctx_.qwNowTick = 1000000;
    // The tables reach the search module through this hook, which lets a test withhold it via
    // noSearch_.
    ctx_.pfnInnerSearch = &innerSearch;
  }
  void TearDown() override {
    NPC_F_NXTP_CONN_DestroyTables(t_);
    NPC_F_NETCOM_CloseNetServer(net_);
    NPC_F_MPI_MON_SEARCH_FreeModule(search_);
    if (peer_ >= 0) close(peer_);
    // Restored last, after every socket that used the address is gone.
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(savedTarget_);
  }

  // Queues a copy of each engine event. pass() hands the copies to the tables after DoNetEvent
  // returns.
  static void onEvent(void* user, const char* ev, int len) {
    static_cast<BroadcastTransport*>(user)->events_.emplace_back(ev, ev + len);
  }
  // Stands in for the vendor's module. It decodes each message the tables send into a Heard and
  // returns 1 for delivered. While moduleGone_ is set it returns 0 without recording anything,
  // which the undeliverable-answer test relies on.
  static int toModule(void* user, uint32_t, unsigned char* msg, int len) {
    if (static_cast<BroadcastTransport*>(user)->moduleGone_) return 0;  // as for a vendor without module
    NPC_S_PVM_NET_MSG_VIEW v;
    if (!NPC_F_PVM_MSG_ReadNetMsg(msg, len, &v)) return 0;
    Heard h{};
    h.iMsgId = v.tHead.iMsgId;
    h.iResult = v.tHead.iResult;
    // For connect answers, the result in the fixed part replaces the head's result; stage, mode,
    // logical id and reached address come from the same part.
    if (h.iMsgId == NET_TCP_CONNECT) {
      NPC_S_PVM_NET_MSG_TCP_CONNECT c;
      if (NPC_F_PVM_MSG_ReadNetFixed(v, &c)) {
        h.iResult = c.tHead.iResult;
        h.iStage = c.iAnswerStage;
        h.iConnMode = c.iConnMode;
        h.dwLogicId = c.dwLogicTcpConnId;
        h.sReached.assign(c.sConnIpaddr, strnlen(c.sConnIpaddr, sizeof c.sConnIpaddr));
      }
    } else if (h.iMsgId == NET_SEND_DATA) {
      NPC_S_PVM_NET_DATA_VIEW d;
      if (NPC_F_PVM_MSG_ReadNetSendData(v, &d)) {
        h.dwLogicId = d.dwLogicTcpConnId;
        h.tData.assign(d.pData, d.pData + d.iDataLen);
      }
    } else {
      // Any other message (for example a disconnect) yields only the logical connection id.
      NPC_S_PVM_NET_MSG_CONN_IDS ids;
      if (NPC_F_PVM_MSG_ReadNetFixed(v, &ids)) h.dwLogicId = ids.dwLogicTcpConnId;
    }
    static_cast<BroadcastTransport*>(user)->heard_.push_back(h);
    return 1;
  }
  static NPC_H_MPI_MON_SEARCH innerSearch(void* user) {
    auto* self = static_cast<BroadcastTransport*>(user);
    return self->noSearch_ ? nullptr : self->search_;
  }

  // One engine pass: socket events (waiting up to waitMs), then the timer.
  void pass(int waitMs = 0) {
    // Engine first, so data that arrives in this pass is handled before the timer checks
    // deadlines.
    NPC_F_NETCOM_DoNetEvent(net_, waitMs);
    std::vector<std::vector<char>> evs;
    // Swapping hands the tables this pass's events and leaves events_ empty for the next engine
    // call.
    evs.swap(events_);
    for (const auto& e : evs) NPC_F_NXTP_CONN_DoNetEvent(t_, &ctx_, e.data(), static_cast<int>(e.size()));
    NPC_F_NXTP_CONN_DoTimer(t_, &ctx_);
  }
  // Passes until pred holds (real time bound).
  template <typename F>
  bool passUntil(F pred, int ms = 3000) {
    // About ms of real time: ms/10 passes of up to 10 ms each (300 with the default), then one
    // last check of pred.
    for (int i = 0; i < ms / 10; ++i) {
      if (pred()) return true;
      pass(10);
    }
    return pred();
  }

  // The module asks for a broadcast connection to devId; the logical connection id, or 0.
  uint32_t connect(const std::string& devId, uint32_t protId = 77) {
    // Builds the module's connect request. The all-ones address asks for the broadcast transport;
    // port 80 is only there to be non-zero.
    NPC_S_PVM_NET_MSG_TCP_CONNECT m;
    NPC_F_PVM_MSG_InitNetTcpConnect(&m);
    std::memcpy(m.sDevId, devId.data(), devId.size());
    std::memcpy(m.sDevIpaddr, "255.255.255.255", 15);
    m.usDevPort = 80;
    m.dwProtConnId = protId;
    const size_t before = heard_.size();
    NPC_F_NXTP_CONN_DoProtNetMsg(t_, &ctx_, kVendor, reinterpret_cast<unsigned char*>(&m), sizeof m);
    // The tables answer a connect request at once and on the calling thread, so exactly one new
    // message must follow. Anything else counts as failure.
    if (heard_.size() != before + 1 || heard_.back().iMsgId != NET_TCP_CONNECT) return 0;
    // A progress answer carries the new logical id. A final answer here means set-up failed, and 0
    // is returned.
    return heard_.back().iStage == NPC_D_PVM_NET_CONN_STAGE_PROGRESS ? heard_.back().dwLogicId : 0;
  }
  void moduleSend(uint32_t logicId, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> m;
    // Prot connection id 77 matches the id connect() uses by default, so the tables find the same
    // logical connection.
    NPC_F_PVM_MSG_BuildNetSendData(&m, 77, logicId, 0, 0, data.data(), data.size());
    NPC_F_NXTP_CONN_DoProtNetMsg(t_, &ctx_, kVendor, m.data(), static_cast<int>(m.size()));
  }
  void moduleClose(uint32_t logicId) {
    NPC_S_PVM_NET_MSG_CONN_IDS m;
    NPC_F_PVM_MSG_InitNetConnIds(&m, NET_TCP_DISCONNECT, 77, logicId);
    NPC_F_NXTP_CONN_DoProtNetMsg(t_, &ctx_, kVendor, reinterpret_cast<unsigned char*>(&m), sizeof m);
  }

  // A datagram the device peer received (up to waitMs), skipping the search module's traffic.
  // Engine passes run meanwhile, so what the tables queued goes out.
  std::vector<uint8_t> peerRecv(int waitMs = 2000) {
    // Each round runs one engine pass so queued datagrams leave, then polls the peer for 5 ms.
    // waited grows by 5 per round, and an empty result comes back only after a quiet poll once
    // waitMs is reached.
    for (int waited = 0;; waited += 5) {
      pass();
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, 5) != 1) {
        if (waited >= waitMs) return {};
        continue;
      }
      // Large enough for any UDP datagram, so recvfrom never truncates one.
      std::vector<uint8_t> d(65536);
      socklen_t fl = sizeof from_;
      // Records the sender in from_, so a following peerSend replies to the engine's VDC socket.
      const ssize_t n = recvfrom(peer_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from_), &fl);
      d.resize(n > 0 ? static_cast<size_t>(n) : 0);
      // Keeps only datagrams whose type byte is 2 through 6; shorter ones and the search module's
      // traffic are skipped and waiting continues.
      if (d.size() >= 7 && d[6] >= 2 && d[6] <= 6) return d;
    }
  }
  void peerSend(const std::vector<uint8_t>& d) {
    // Goes to the address last recorded by peerRecv, so call it only after the peer has received
    // from the connection's socket.
    sendto(peer_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from_), sizeof from_);
  }
  // Injects a datagram on a kind-3 port as the socket engine would hand it over.
  void inject(uint32_t portId, const std::vector<uint8_t>& d) {
    // The event is laid out as the engine delivers UDP data: a data head naming the port, then the
    // payload.
    std::vector<char> ev(sizeof(NPC_S_NETCOM_DATA_HEAD) + d.size());
    NPC_S_NETCOM_DATA_HEAD h{};
    h.iEventType = NPC_D_NETCOM_EVENT_DATA;
    h.usTransType = NPC_D_NETCOM_TRANS_TYPE_UDP;
    h.dwPortId = portId;
    h.iDataLen = static_cast<int32_t>(d.size());
    std::memcpy(ev.data(), &h, sizeof h);
    if (!d.empty()) std::memcpy(ev.data() + sizeof h, d.data(), d.size());
    // Given straight to the tables, so the datagram needs no sender and reaches the connection's
    // own port id.
    NPC_F_NXTP_CONN_DoNetEvent(t_, &ctx_, ev.data(), static_cast<int>(ev.size()));
  }
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic(uint32_t id) {
    // Null once the logical connection is deleted; the tests use that to check teardown.
    return NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t_, id);
  }
  std::vector<Heard> finals() const {
    std::vector<Heard> out;
    for (const Heard& h : heard_)
      if (h.iMsgId == NET_TCP_CONNECT && h.iStage == NPC_D_PVM_NET_CONN_STAGE_FINAL) out.push_back(h);
    return out;
  }
  int count(int msgId) const {
    int n = 0;
    for (const Heard& h : heard_) n += h.iMsgId == msgId;
    return n;
  }
  // Sets up an unlisted device's connection and brings it to the VDC connect (2 s later): the
  // connection id, with the VDC_CONNECT the peer received in *req.
  uint32_t toVdcConnect(const std::string& devId, std::vector<uint8_t>* req) {
    const uint32_t id = connect(devId);
    if (!id) return 0;
    // The first pass runs the search step; for an unlisted device it sends nothing yet.
    pass();
    // Moving the clock by exactly the search wait lets the next pass send the VDC connect.
    ctx_.qwNowTick += NPC_D_NXTP_BROAD_SEARCH_WAIT_MS;
    pass();
    *req = peerRecv();
    return id;
  }
  // And answers it: a connected VDC connection with device connection id 4242.
  uint32_t connected(const std::string& devId) {
    std::vector<uint8_t> req;
    const uint32_t id = toVdcConnect(devId, &req);
    // A VDC connect request is 180 bytes; any other size means the request did not go out.
    if (!id || req.size() != 180) return 0;
    // Accepts it by echoing the request number from offset 8 and assigning device connection id
    // 4242, the id later tests expect in data and disconnects.
    peerSend(vdc(2, 1, get32(req, 8), 0, devId, 4242, 180));
    passUntil([&] { return !finals().empty(); });
    // Success needs exactly one final answer, and that answer must carry result 0.
    return finals().size() == 1 && finals()[0].iResult == 0 ? id : 0;
  }

  char savedTarget_[16] = {};
  int peer_ = -1;
  sockaddr_in from_{};
  NPC_H_NETCOM net_ = nullptr;
  NPC_S_NXTP_CONN_TABLES* t_ = nullptr;
  NPC_H_MPI_MON_SEARCH search_ = nullptr;
  bool noSearch_ = false;
  bool moduleGone_ = false;
  NPC_S_NXTP_CONN_CONTEXT ctx_{};
  std::vector<std::vector<char>> events_;
  std::vector<Heard> heard_;
};

// --- The search step -----------------------------------------------------------------------------

TEST_F(BroadcastTransport, ListedReachableDeviceIsDialledOverTcp) {
  const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  listen(lfd, 4);
  socklen_t al = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al);
  const std::vector<uint8_t> ans = searchAnswer("LANDEV", {0x7F000001u}, 2, ntohs(a.sin_port));
  NPC_F_MPI_MON_SEARCH_DoEvent(search_, ans.data(), static_cast<int>(ans.size()), 0x7F000001u, 28450);

  const uint32_t id = connect("LANDEV");
  ASSERT_NE(0u, id);
  ASSERT_TRUE(passUntil([&] { return !finals().empty(); }));
  ASSERT_EQ(1u, finals().size());
  EXPECT_EQ(0, finals()[0].iResult);
  EXPECT_EQ(NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP, finals()[0].iConnMode);
  EXPECT_EQ("127.0.0.1", finals()[0].sReached);
  EXPECT_EQ(NPC_D_NXTP_TRANSPORT_DIRECT, logic(id)->iTransport);
  // A short wait shows no VDC datagram followed the TCP dial.
  EXPECT_TRUE(peerRecv(100).empty());  // no VDC datagram
  close(lfd);
}

TEST_F(BroadcastTransport, SearchOutcomesChooseVdc) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> answers;  // fed to the search table (none: unlisted)
    // 0 means the VDC connect leaves on the first pass after connect; 2000 means only once the
    // search wait has run out.
    int64_t vdcAfterMs;                         // when the VDC connect goes out
  } cases[] = {
      {"listed, adapter not reached", {searchAnswer("LANDEV", {0x0A000005u}, 0, 8000)}, 0},
      {"listed, reached, no TCP port", {searchAnswer("LANDEV", {0x7F000001u}, 2, 0)}, 0},
      {"another device listed", {searchAnswer("OTHER", {0x7F000001u}, 2, 8000)}, 2000},
      {"unlisted", {}, 2000},
      // A second host claiming the id: neither address is dialled.
      {"listed by two MAC addresses",
       {searchAnswer("LANDEV", {0x7F000001u}, 2, 8000, 1), searchAnswer("LANDEV", {0x7F000001u}, 2, 8000, 2)},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh module per case, so answers from an earlier case do not carry over.
    NPC_F_MPI_MON_SEARCH_FreeModule(search_);
    search_ = NPC_F_MPI_MON_SEARCH_CreateModule();
    for (const std::vector<uint8_t>& a : c.answers)
      NPC_F_MPI_MON_SEARCH_DoEvent(search_, a.data(), static_cast<int>(a.size()), 0x7F000001u, 28450);
    const uint32_t id = connect("LANDEV");
    ASSERT_NE(0u, id);
    pass();
    if (c.vdcAfterMs > 0) {
      // One tick short of the wait nothing goes out; the next tick sends it. For example, from
      // 1,000,000, nothing at 1,001,999 and the request at 1,002,000.
      ctx_.qwNowTick += c.vdcAfterMs - 1;
      pass();
      EXPECT_TRUE(peerRecv(50).empty());
      ctx_.qwNowTick += 1;
      pass();
    }
    const std::vector<uint8_t> req = peerRecv();
    ASSERT_EQ(180u, req.size());
    // The request is type 2 with answer flag 0, result 0, the device id and connection id 0. Only
    // the request number is taken from the datagram itself.
    EXPECT_EQ(vdc(2, 0, get32(req, 8), 0, "LANDEV", 0, 180), req);
    // The tables keep that number on the logical connection; the kind-3 cases read it back to
    // build matching or mismatching answers.
    EXPECT_EQ(get32(req, 8), logic(id)->dwBroadRequNo);
    moduleClose(id);
    // Closing a connection that has a VDC socket sends a VDC_DISCONNECT; this drains it so the
    // next case's peerRecv sees only its own request.
    peerRecv(200);  // its VDC_DISCONNECT
    ctx_.qwNowTick += 100000;
  }
}

// --- The kind-3 handler ----------------------------------------------------------------------------

// Each case starts from a connection waiting for its VDC_CONNECT answer (or connected, for the
// data and disconnect types) and injects one datagram.
TEST_F(BroadcastTransport, Kind3HandlerTable) {
  // Each case names the outcome the injected datagram must have: ignored, connected, refused,
  // deleted, or data passed on.
  enum Expect { kIgnored, kConnected, kRefused, kDeleted, kData };
  struct Case {
    const char* name;
    bool fromConnected;
    std::function<std::vector<uint8_t>(uint32_t requNo)> make;
    Expect expect;
  };
  const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
  // Answers receive the stored request number, so "wrong number" sends it plus one. Data and
  // disconnect cases use 4242, the id connected() gives the device side.
  std::vector<Case> cases = {
      {"answer", false, [](uint32_t no) { return vdc(2, 1, no, 0, "LANDEV", 9, 180); }, kConnected},
      {"refusal", false, [](uint32_t no) { return vdc(2, 1, no, 1, "LANDEV", 9, 180); }, kRefused},
      {"answer, wrong number", false, [](uint32_t no) { return vdc(2, 1, no + 1, 0, "LANDEV", 9, 180); }, kIgnored},
      {"answer, other device", false, [](uint32_t no) { return vdc(2, 1, no, 0, "OTHER", 9, 180); }, kIgnored},
      {"answer, 179 bytes", false, [](uint32_t no) { return vdc(2, 1, no, 0, "LANDEV", 9, 179); }, kIgnored},
      {"answer, length field off",
       false,
       [](uint32_t no) {
         auto d = vdc(2, 1, no, 0, "LANDEV", 9, 180);
         // The length field says 181 while 180 bytes arrive.
         put16(d, 4, 181);
         return d;
       },
       kIgnored},
      {"answer, bad mark",
       false,
       [](uint32_t no) {
         auto d = vdc(2, 1, no, 0, "LANDEV", 9, 180);
         // Spoils the first byte of the mark.
         d[0] = 0;
         return d;
       },
       kIgnored},
      {"answer when connected", true, [](uint32_t no) { return vdc(2, 1, no, 1, "LANDEV", 9, 180); }, kIgnored},
      {"head only", false, [](uint32_t) { return vdc(2, 1, 0, 0, "", 0, 16); }, kIgnored},
      {"8 bytes", false, [](uint32_t) { return std::vector<uint8_t>{0xFF, 0x07, 0xAC, 0x1F, 8, 0, 2, 1}; }, kIgnored},
      {"data", true, [&](uint32_t) { return devData("LANDEV", 4242, payload); }, kData},
      {"data, 56 bytes", true, [](uint32_t) { return devData("LANDEV", 4242, {}); }, kIgnored},
      {"data, n too big", true, [&](uint32_t) { return devData("LANDEV", 4242, payload, 6); }, kIgnored},
      {"data, n wraps", true, [&](uint32_t) { return devData("LANDEV", 4242, payload, 0xFFFFFFCDll); }, kIgnored},
      {"data, other connection", true, [&](uint32_t) { return devData("LANDEV", 4243, payload); }, kIgnored},
      {"data, other device", true, [&](uint32_t) { return devData("OTHER", 4242, payload); }, kIgnored},
      {"data, 55 bytes", true, [](uint32_t) { return vdc(6, 1, 0, 0, "LANDEV", 4242, 55); }, kIgnored},
      {"data before connected", false, [&](uint32_t) { return devData("LANDEV", 0, payload); }, kIgnored},
      {"device disconnect", true, [](uint32_t) { return vdc(5, 1, 0, 0, "LANDEV", 4242, 52); }, kDeleted},
      {"device disconnect, 60 bytes", true, [](uint32_t) { return vdc(5, 1, 0, 0, "LANDEV", 4242, 60); }, kDeleted},
      {"device disconnect, 51 bytes", true, [](uint32_t) { return vdc(5, 1, 0, 0, "LANDEV", 4242, 51); }, kIgnored},
      {"device disconnect, other id", true, [](uint32_t) { return vdc(5, 1, 0, 0, "LANDEV", 1, 52); }, kIgnored},
      {"client type echoed", true, [](uint32_t) { return vdc(4, 0, 0, 0, "LANDEV", 4242, 56); }, kIgnored},
      {"unknown type", true, [](uint32_t) { return vdc(9, 1, 0, 0, "LANDEV", 4242, 60); }, kIgnored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case, so finals() and count() see only this case's answers.
    heard_.clear();
    uint32_t id;
    if (c.fromConnected) {
      id = connected("LANDEV");
    } else {
      std::vector<uint8_t> req;
      id = toVdcConnect("LANDEV", &req);
    }
    ASSERT_NE(0u, id);
    NPC_S_NXTP_LOGIC_TCP_CONN_DATA* l = logic(id);
    ASSERT_NE(nullptr, l);
    // Kept to prove an ignored datagram leaves the state unchanged.
    const int stateBefore = l->iLogicConnState;
    const size_t heardBefore = heard_.size();
    // Injected on the connection's own port, so only the datagram's content decides the outcome.
    inject(l->dwSocketPortId, c.make(l->dwBroadRequNo));
    switch (c.expect) {
      case kIgnored:
        EXPECT_EQ(heardBefore, heard_.size());
        ASSERT_NE(nullptr, logic(id));
        EXPECT_EQ(stateBefore, logic(id)->iLogicConnState);
        break;
      case kConnected:
        ASSERT_EQ(1u, finals().size());
        EXPECT_EQ(0, finals()[0].iResult);
        EXPECT_EQ(NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP, finals()[0].iConnMode);
        EXPECT_EQ(NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED, logic(id)->iLogicConnState);
        EXPECT_EQ(9u, logic(id)->dwBroadDevConnId);
        break;
      case kRefused:
        ASSERT_EQ(1u, finals().size());
        EXPECT_EQ(NPC_D_NXTP_CONN_RESULT_NET_FAIL, finals()[0].iResult);
        EXPECT_EQ(nullptr, logic(id));
        break;
      case kDeleted:
        EXPECT_EQ(1, count(NET_TCP_DISCONNECT));
        EXPECT_EQ(nullptr, logic(id));
        break;
      case kData:
        ASSERT_EQ(heardBefore + 1, heard_.size());
        EXPECT_EQ(NET_SEND_DATA, heard_.back().iMsgId);
        EXPECT_EQ(payload, heard_.back().tData);
        break;
    }
    // Whatever survived is closed by the module; after that no connection must remain.
    if (logic(id)) moduleClose(id);
    EXPECT_EQ(nullptr, logic(id));
    // A module close after a final answer must not produce a second one.
    EXPECT_EQ(1u, finals().size());  // every request answered once
    // Drains every datagram left for the peer, in 30 ms waits, before the next case.
    while (!peerRecv(30).empty()) {
    }
  }
  NPC_S_NXTP_CONN_STATS st{};
  NPC_F_NXTP_CONN_GetStats(t_, &st);
  // Every case removed its connection and its port.
  EXPECT_EQ(0, st.iLogicConnNum);
  EXPECT_EQ(0, st.iNetPortNum);
}

// --- Data and disconnects over the peer ---------------------------------------------------------------

TEST_F(BroadcastTransport, DataBothWaysInPiecesAndDisconnects) {
  const uint32_t id = connected("LANDEV");
  ASSERT_NE(0u, id);
  // 64 KiB from the module: VDC_SEND_DATA datagrams of at most 1404 data bytes, in order.
  std::vector<uint8_t> big(65536);
  // The low byte of i times 7 plus the 256-byte block number, so a dropped, repeated or reordered
  // piece changes the reassembled bytes.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  moduleSend(id, big);
  std::vector<uint8_t> got;
  int pieces = 0;
  while (got.size() < big.size()) {
    pass();
    const std::vector<uint8_t> d = peerRecv();
    ASSERT_GE(d.size(), 56u);
    ASSERT_EQ(4u, d[6]);
    // The length field must equal the datagram's size.
    EXPECT_EQ(d.size(), d[4] | d[5] << 8);
    EXPECT_EQ(4242u, get32(d, 48));
    // The count at 52 must equal the bytes after the 56-byte head.
    EXPECT_EQ(d.size() - 56, get32(d, 52));
    EXPECT_LE(d.size() - 56, 1404u);
    // Read as a C string: the zero padding after "LANDEV" ends it.
    EXPECT_EQ("LANDEV", std::string(reinterpret_cast<const char*>(d.data() + 16)));
    got.insert(got.end(), d.begin() + 56, d.end());
    ++pieces;
  }
  EXPECT_EQ(big, got);
  // Ceiling division: 65536 bytes in pieces of 1404 give 46 full pieces and one of 952, 47 in all.
  EXPECT_EQ((65536 + 1403) / 1404, pieces);

  // Device data reaches the module.
  peerSend(devData("LANDEV", 4242, {9, 8, 7}));
  // Device data arrives by the real socket this time and must reach the module as one
  // NET_SEND_DATA.
  ASSERT_TRUE(passUntil([&] { return count(NET_SEND_DATA) == 1; }));
  EXPECT_EQ((std::vector<uint8_t>{9, 8, 7}), heard_.back().tData);

  // The module's disconnect: VDC_DISCONNECT with device id and connection id; the port goes.
  moduleClose(id);
  pass();
  const std::vector<uint8_t> bye = peerRecv();
  ASSERT_EQ(52u, bye.size());
  // The disconnect is type 3 with answer flag 0 and device connection id 4242; only its request
  // number comes from the datagram.
  EXPECT_EQ(vdc(3, 0, get32(bye, 8), 0, "LANDEV", 4242, 52), bye);
  EXPECT_EQ(nullptr, logic(id));
  EXPECT_EQ(1, count(NET_TCP_DISCONNECT));
  NPC_S_NXTP_CONN_STATS st{};
  NPC_F_NXTP_CONN_GetStats(t_, &st);
  EXPECT_EQ(0, st.iNetPortNum);

  // The device's disconnect reaches the module of a second connection.
  const uint32_t id2 = connected("LANDEV");
  ASSERT_NE(0u, id2);
  peerSend(vdc(5, 1, 0, 0, "LANDEV", 4242, 52));
  ASSERT_TRUE(passUntil([&] { return count(NET_TCP_DISCONNECT) == 2; }));
  EXPECT_EQ(nullptr, logic(id2));
}

// --- Time-out and failures ---------------------------------------------------------------------------

TEST_F(BroadcastTransport, UnansweredConnectEndsAfter30Seconds) {
  LogCapture log;
  std::vector<uint8_t> req;
  const uint32_t id = toVdcConnect("LANDEV", &req);
  ASSERT_EQ(180u, req.size());
  // The deadline counts from when the VDC connect went out, not from the request. With a 2000 ms
  // wait and a 30000 ms time-out, a connection made at 1,000,000 lives at 1,031,999 and ends at
  // 1,032,000.
  ctx_.qwNowTick += NPC_D_NXTP_BROAD_CONN_TIMEOUT_MS - 1;
  pass();
  EXPECT_NE(nullptr, logic(id));
  EXPECT_TRUE(finals().empty());
  ctx_.qwNowTick += 1;
  pass();
  EXPECT_EQ(nullptr, logic(id));
  ASSERT_EQ(1u, finals().size());
  EXPECT_EQ(NPC_D_NXTP_CONN_RESULT_NET_FAIL, finals()[0].iResult);
  EXPECT_TRUE(log.contains("VDC Direct Connect Fail."));
  NPC_S_NXTP_CONN_STATS st{};
  NPC_F_NXTP_CONN_GetStats(t_, &st);
  EXPECT_EQ(0, st.iNetPortNum);
}

// A device's answer whose connect response no module takes: the connection goes at once, and
// the device hears VDC_DISCONNECT for the connection it made.
TEST_F(BroadcastTransport, UndeliverableConnectAnswerDeletesTheConnection) {
  LogCapture log;
  std::vector<uint8_t> req;
  const uint32_t id = toVdcConnect("LANDEV", &req);
  ASSERT_EQ(180u, req.size());
  // From here toModule reports every message as undelivered.
  moduleGone_ = true;
  peerSend(vdc(2, 1, get32(req, 8), 0, "LANDEV", 4242, 180));
  // The tables must drop the connection once the connect answer cannot be delivered.
  ASSERT_TRUE(passUntil([&] { return logic(id) == nullptr; }));
  EXPECT_TRUE(log.contains("NPC_F_NXTP_MC_DoBroadcastUdpPortRecvData connect answer not delivered."));
  // The device is told to drop the connection it accepted, under its own id 4242.
  const std::vector<uint8_t> bye = peerRecv();
  ASSERT_EQ(52u, bye.size());
  EXPECT_EQ(3u, bye[6]);
  EXPECT_EQ(4242u, get32(bye, 48));
  // The port may close a few passes after the logical connection, so this waits before the final
  // counts.
  passUntil([&] {
    NPC_S_NXTP_CONN_STATS st{};
    NPC_F_NXTP_CONN_GetStats(t_, &st);
    return st.iNetPortNum == 0;
  });
  NPC_S_NXTP_CONN_STATS st{};
  NPC_F_NXTP_CONN_GetStats(t_, &st);
  EXPECT_EQ(0, st.iLogicConnNum);
  EXPECT_EQ(0, st.iNetPortNum);
}

TEST_F(BroadcastTransport, SetupWithoutSearchModuleIsAnsweredOnce) {
  LogCapture log;
  noSearch_ = true;
  // With no search module, set-up fails before any progress answer: the only message is a final
  // SETUP_FAIL, so connect() returns 0.
  EXPECT_EQ(0u, connect("LANDEV"));
  ASSERT_EQ(1u, heard_.size());
  EXPECT_EQ(NPC_D_NXTP_CONN_RESULT_SETUP_FAIL, heard_[0].iResult);
  EXPECT_EQ(NPC_D_PVM_NET_CONN_STAGE_FINAL, heard_[0].iStage);
  EXPECT_TRUE(log.contains(
      "NPC_F_NXTP_MC_SDDC_SetupBroadcastDevConnect NPC_F_NXTP_MC_INSS_StartInnerDevSearchServer fail."));
  NPC_S_NXTP_CONN_STATS st{};
  NPC_F_NXTP_CONN_GetStats(t_, &st);
  EXPECT_EQ(0, st.iLogicConnNum);
}

// --- Look-ups ----------------------------------------------------------------------------------------

TEST(LanLookups, LocalAddressTable) {
  struct Case {
    const char* name;
    int adapters;
    std::vector<std::string> addrs;
    std::vector<int> reach;
    int result;
    int kept;
    const char* use;
  } cases[] = {
      {"one reached", 1, {"10.0.0.5"}, {2}, 1, 1, "10.0.0.5"},
      {"none reached", 2, {"10.0.0.5", "10.0.1.5"}, {0, 1}, 1, 2, ""},
      {"second reached", 2, {"10.0.0.5", "10.0.1.5"}, {3, 2}, 1, 2, "10.0.1.5"},
      {"empty skipped", 2, {"", "10.0.1.5"}, {2, 2}, 1, 1, "10.0.1.5"},
      {"five give four", 5, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}, {0, 0, 0, 0, 2}, 1, 4, ""},
      {"no addresses", 0, {}, {}, 0, 0, ""},
      {"count above 5", 9, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}, {0, 0, 0, 0, 0}, 1, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NPC_S_MPI_MON_SEARCH_DEV_DATA e{};
    e.iAdapterNum = c.adapters;
    e.iDevPort = 8000;
    e.iDevNtsUdpPort = 5000;
    for (size_t i = 0; i < c.addrs.size(); ++i) {
      std::strcpy(e.tAdapter[i].sIpaddr, c.addrs[i].c_str());
      e.tAdapter[i].iReachState = c.reach[i];
    }
    NPC_S_NTS_CMN_LOCAL_ADDR_TABLE t{};
    // Prefilled with "junk" to show the call writes use even when no adapter is reached.
    char use[16] = "junk";
    EXPECT_EQ(c.result, NPC_F_NXTP_MC_INSS_GetLocalAddrTableBySearchDevData(&e, &t, use));
    EXPECT_EQ(c.kept, t.iIpaddrNum);
    EXPECT_STREQ(c.use, use);
    EXPECT_EQ(8000, t.iDevPort);
    EXPECT_EQ(5000, t.iDevNtsUdpPort);
    // Compares the kept addresses in order, skipping a leading empty one. The loop is left out
    // when the count is above 5, where the addresses do not line up with the list.
    for (int i = 0; i < t.iIpaddrNum && c.adapters <= 5; ++i)
      EXPECT_STREQ(c.addrs[static_cast<size_t>(i) + (c.addrs[0].empty() ? 1 : 0)].c_str(), t.sIpaddr[i]);
  }
}

TEST_F(BroadcastTransport, InnerAddressLookup) {
  // Only NEAR is both reached and given a port; FAR is not reached and NOPORT has port 0.
  const std::vector<uint8_t> unreached = searchAnswer("FAR", {0x0A000005u}, 0, 8000);
  const std::vector<uint8_t> reached = searchAnswer("NEAR", {0x7F000001u}, 2, 8001);
  const std::vector<uint8_t> noPort = searchAnswer("NOPORT", {0x7F000001u}, 2, 0);
  for (const auto* d : {&unreached, &reached, &noPort})
    NPC_F_MPI_MON_SEARCH_DoEvent(search_, d->data(), static_cast<int>(d->size()), 0x7F000001u, 28450);
  char addr[16] = "";
  unsigned short port = 0;
  EXPECT_EQ(1, NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr(&ctx_, "NEAR", addr, &port));
  EXPECT_STREQ("127.0.0.1", addr);
  EXPECT_EQ(8001, port);
  EXPECT_EQ(0, NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr(&ctx_, "FAR", addr, &port));
  EXPECT_EQ(0, NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr(&ctx_, "NOPORT", addr, &port));
  // An unlisted id finds nothing.
  EXPECT_EQ(0, NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr(&ctx_, "NONE", addr, &port));
  {
    // A second MAC address answering with the id: no address for it, logged once.
    LogCapture twice;
    // The same id from another MAC address (7) makes NEAR ambiguous.
    const std::vector<uint8_t> other = searchAnswer("NEAR", {0x7F000001u}, 2, 8009, 7);
    NPC_F_MPI_MON_SEARCH_DoEvent(search_, other.data(), static_cast<int>(other.size()), 0x7F000001u, 28450);
    EXPECT_EQ(0, NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr(&ctx_, "NEAR", addr, &port));
    EXPECT_EQ(0, NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr(&ctx_, "NEAR", addr, &port));
    // Two failed lookups log the clash only once.
    EXPECT_EQ(1, twice.count("LAN Search Dev Id Claimed By Two MAC Addresses: NEAR."));
  }
  LogCapture log;
  // Without a search module the lookup fails and logs the failed start.
  noSearch_ = true;
  EXPECT_EQ(0, NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr(&ctx_, "NEAR", addr, &port));
  EXPECT_TRUE(log.contains("NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr NPC_F_NXTP_MC_INSS_StartInnerDevSearchServer Fail."));
}

}  // namespace
