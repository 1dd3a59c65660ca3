// The synchronous call layer over a running engine with fake modules: call results, the
// transaction table's limits and late answers, notice dispatch to cameras (including malformed
// notices and stale camera ids), the camera timer pass against deletion, the server orders, the
// login wait, the pass-throughs and destruction while a caller waits.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/nxtp_syn.h"
#include "bus/pvm_msg.h"
#include "bus_harness.h"
#include "fake_module.h"
#include "test_support.h"

namespace {

using korven_test::LogCapture;
using korven_test::eventually;

// The vendor id under which the fake module's record is registered. The calls, raw notices and
// media builders in these tests address it, while 2060 below is a vendor with no record.
constexpr uint32_t kVendor = 1009;

// A call layer over one fake module (kVendor) and an optional server link.
struct Layer {
  harness::Upper upper;
  fake::Table table{fake::record(kVendor, "QXSP")};
  // Stays null when creation fails, which is why each test asserts on it before use and why the
  // destructor checks it.
  NPC_H_NXTP_SYN syn = nullptr;

  // The default link is empty, meaning no server. The harness fills the remaining creation
  // parameters from the table and the upper recorder, and the link given here overwrites theirs.
  explicit Layer(NPC_S_NXTP_SRV_ORDER_LINK link = {}) {
    auto p = harness::params(table.get(), &upper);
    p.tSrvOrderLink = link;
    syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
  }
  ~Layer() {
    if (syn) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  }
  // Looks the module up in the process-wide fake world at each call, so it can be null until the
  // engine has loaded it. This is why the eventually lambdas check it before calling through it.
  fake::Module* module() { return fake::World::get().module(kVendor); }

  // ret is the call's return code and result the remote result. body is filled only when ret is 0.
  struct Answer {
    int ret;
    int result;
    std::vector<uint8_t> body;
  };
  // Starts from a null buffer with capacity 0 so the layer supplies the buffer. The reply is
  // copied out before the buffer is released, and the release runs on success and failure alike,
  // so no buffer outlives the helper.
  Answer call(int iMsgId, std::vector<uint8_t> body, int timeoutMs = 5000) {
    Answer a{0, -1, {}};
    char* buf = nullptr;
    int cap = 0, len = 0;
    a.ret = NPC_F_NXTP_SYN_CallRemoteProcess(syn, iMsgId, kVendor, body.data(), static_cast<int>(body.size()),
                                             &a.result, &buf, &cap, &len, timeoutMs);
    if (a.ret == 0) a.body.assign(buf, buf + len);
    NPC_F_NXTP_SYN_ReleaseDataBuf(buf);
    return a;
  }
};

// Turns a brace list into a vector so EXPECT_EQ can compare it against a received body.
std::vector<uint8_t> bytes(std::initializer_list<uint8_t> l) { return std::vector<uint8_t>(l); }

// The layer answers which vendors have a module, and with which record; a null handle has none.
TEST(SynVendors, RegisteredVendorsAndTheirRecords) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  const NPC_S_PVM_MODULE_RECORD* r = NPC_F_NXTP_SYN_QueryVendor(l.syn, kVendor);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->sName, "QXSP");
  // 2060 has no record, so the lookup gives null rather than some other record.
  EXPECT_EQ(NPC_F_NXTP_SYN_QueryVendor(l.syn, 2060), nullptr);
  EXPECT_EQ(NPC_F_NXTP_SYN_GetVendorNum(l.syn), 1);
  // Index 0 returns the very pointer QueryVendor gave, and index 1 is past the count of 1, so it
  // gives null.
  EXPECT_EQ(NPC_F_NXTP_SYN_GetVendorRecord(l.syn, 0), r);
  EXPECT_EQ(NPC_F_NXTP_SYN_GetVendorRecord(l.syn, 1), nullptr);
  EXPECT_EQ(NPC_F_NXTP_SYN_QueryVendor(nullptr, kVendor), nullptr);
  EXPECT_EQ(NPC_F_NXTP_SYN_GetVendorNum(nullptr), 0);
}

// The caller hands in its own 64-byte buffer. The 8-byte answer fits, so the layer writes into
// that buffer instead of replacing it, and the pointer stays equal to first.
TEST(SynCall, EchoAnswerFillsTheCallersBufferAndReusesIt) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  // Makes the fake module answer with result 2004. The body check below shows it sends the order's
  // body back.
  fake::World::get().config(kVendor).answerResult = 2004;
  char* buf = static_cast<char*>(malloc(64));
  char* const first = buf;
  int cap = 64, len = 0, result = -1;
  const std::vector<uint8_t> body = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(NPC_F_NXTP_SYN_CallRemoteProcess(l.syn, ORDER_QUERY_CUR_CHSTREAMNO, kVendor, body.data(), 8, &result, &buf,
                                             &cap, &len, 5000),
            0);
  EXPECT_EQ(result, 2004);
  EXPECT_EQ(buf, first);  // large enough: reused
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), body);
  NPC_F_NXTP_SYN_ReleaseDataBuf(buf);
  // The order went down with a transaction id (bit 31 set), the vendor id, kind 0 and the body.
  auto orders = fake::World::get().orderList();
  ASSERT_EQ(orders.size(), 1u);
  NPC_S_PVM_ORDER_MSG_HEAD h;
  memcpy(&h, orders[0].data(), sizeof h);
  EXPECT_NE(h.dwTransId & 0x80000000u, 0u);
  EXPECT_EQ(h.dwVendorId, kVendor);
  EXPECT_EQ(h.iMsgType, 0);
  EXPECT_EQ(h.iBodyLen, 8);
}

// A null handle yields -1 and a log line, unlike SendRequData, which answers 0 for a null handle.
TEST(SynCall, FailureResults) {
  LogCapture log;
  int result = 0;
  char* buf = nullptr;
  int cap = 0, len = 0;
  EXPECT_EQ(NPC_F_NXTP_SYN_CallRemoteProcess(nullptr, 514, kVendor, nullptr, 0, &result, &buf, &cap, &len, 10), -1);
  EXPECT_TRUE(log.contains("NPC_F_NXTP_SYN_CallRemoteProcess in_hNxtpSrv is NULL."));

  struct Case {
    fake::Mode mode;
    int expected;
  };
  // An answer with no body and a dropped answer both end as -5 once the 300 ms wait runs out. An
  // echo succeeds with 0.
  for (const Case& c : {Case{fake::Mode::EmptyBody, -5}, Case{fake::Mode::Drop, -5}, Case{fake::Mode::Echo, 0}}) {
    // A fresh layer per case, so a transaction left behind by one case cannot meet the next.
    Layer l;
    ASSERT_NE(l.syn, nullptr);
    // Cleared so the EmptyBody check sees only the lines logged by its own case.
    log.clear();
    fake::World::get().config(kVendor).mode = c.mode;
    EXPECT_EQ(l.call(ORDER_CAMERA_DISCONNECT, {1, 0, 0, 0}, 300).ret, c.expected);
    if (c.mode == fake::Mode::EmptyBody) {
      EXPECT_TRUE(log.contains("NPC_F_NXTP_SYN_TRANS_PR_DoRecvTrans NPC_F_MEM_MG_SetDataToBuf fail."));
    }
  }
}

// The 513th concurrent call fails at once with -3; once a call completes, entries are free again.
TEST(SynCall, The513thConcurrentCallGetsMinusThree) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  // Hold keeps each order at the module without answering until the test releases it by index.
  // Each waiting call therefore keeps its transaction entry.
  fake::World::get().config(kVendor).mode = fake::Mode::Hold;
  std::vector<std::future<int>> calls;
  for (int i = 0; i < NPC_D_NXTP_SYN_TRANS_NUM; ++i)
    calls.push_back(std::async(std::launch::async, [&l] { return l.call(ORDER_CAMERA_DISCONNECT, {0, 0, 0, 0}, 60000).ret; }));
  // Waits until every one of the NPC_D_NXTP_SYN_TRANS_NUM calls has reached the module, so all
  // entries are surely taken before the extra call.
  ASSERT_TRUE(eventually([&] { return l.module() && l.module()->heldCount() == NPC_D_NXTP_SYN_TRANS_NUM; }, 30000));
  // The extra call fails with -3 at transaction creation, before anything is sent, even with a
  // long timeout.
  EXPECT_EQ(l.call(ORDER_CAMERA_DISCONNECT, {0, 0, 0, 0}, 60000).ret, -3);
  EXPECT_TRUE(log.contains("NPC_F_NXTP_SYN_TRANS_PR_CreateTrans no free pos."));
  EXPECT_TRUE(log.contains("NPC_F_NXTP_SYN_TRANS_CallRemoteProcess NPC_F_NXTP_SYN_TRANS_PR_CreateTrans fail."));
  // Answers the held orders in arrival order. Each answer completes one of the waiting calls.
  for (size_t i = 0; i < NPC_D_NXTP_SYN_TRANS_NUM; ++i) ASSERT_TRUE(l.module()->releaseHeld(i));
  // Each held call gets 0 once answered, well inside its 60 s limit.
  for (auto& f : calls) EXPECT_EQ(f.get(), 0);
  fake::World::get().config(kVendor).mode = fake::Mode::Echo;
  // With every entry released, a new call succeeds again.
  EXPECT_EQ(l.call(ORDER_CAMERA_DISCONNECT, {0, 0, 0, 0}).ret, 0);
}

// A late answer is shown as "no find" and never wakes the call that now uses its entry.
TEST(SynCall, ALateAnswerWakesNoLaterCall) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  fake::World::get().config(kVendor).mode = fake::Mode::Hold;
  // Times out after 100 ms with -5 while its order stays held at index 0. Its entry is then free
  // for the next call.
  EXPECT_EQ(l.call(ORDER_CAMERA_DISCONNECT, {0xA, 0, 0, 0}, 100).ret, -5);
  // This call may take the entry the timed-out call left behind. Its body starts with 0xB, so an
  // answer meant for the first call (0xA) would show.
  auto later = std::async(std::launch::async, [&l] { return l.call(ORDER_CAMERA_DISCONNECT, {0xB, 0, 0, 0}, 10000); });
  // Both orders are held: index 0 belongs to the first call and index 1 to this one.
  ASSERT_TRUE(eventually([&] { return l.module()->heldCount() == 2; }));
  ASSERT_TRUE(l.module()->releaseHeld(0));  // the first call's answer, after its time-out
  // The stale answer is logged as not found, with the message id printed in hex.
  ASSERT_TRUE(log.waitFor("NPC_F_NXTP_SYN_TRANS_PR_DoRecvTrans no find, iMsgId: 0x0202", 5000));
  // The later call still waiting 200 ms after the stale answer shows that the answer did not
  // complete it.
  EXPECT_EQ(later.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_TRUE(l.module()->releaseHeld(1));
  Layer::Answer a = later.get();
  EXPECT_EQ(a.ret, 0);
  // The body is this call's own 0xB order, not the stale 0xA one.
  EXPECT_EQ(a.body, bytes({0xB, 0, 0, 0}));
}

// Sixteen threads make 50 calls each. Every body carries its thread and iteration number, so an
// answer handed to the wrong caller fails the comparison, and good must reach exactly 800.
TEST(SynCall, SixteenCallersAtOnce) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> body = {static_cast<uint8_t>(t), static_cast<uint8_t>(i), 0, 0};
        Layer::Answer a = l.call(ORDER_CAMERA_DISCONNECT, body);
        if (a.ret == 0 && a.body == body) good++;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 16 * 50);
}

// An order sent without waiting carries a no-wait id (bit 31 clear, never 0); an answer to it
// finds no call.
TEST(SynCall, NoWaitSendsCarryNoWaitIds) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  uint32_t id = 0;
  const uint8_t body[4] = {1, 0, 0, 0};
  // Returns 1 once the order has gone down without waiting, and writes the id it used.
  ASSERT_EQ(NPC_F_NXTP_SYN_SendRequData(l.syn, ORDER_FORCE_I_FRAME, kVendor, body, 4, &id, 1000), 1);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(id & 0x80000000u, 0u);
  // The fake module's answer to that order finds no waiting call, so it is only logged.
  EXPECT_TRUE(log.waitFor("NPC_F_NXTP_SYN_TRANS_PR_DoRecvTrans no find, iMsgId: 0x0213", 5000));
  // A null handle yields 0 here, not the -1 of CallRemoteProcess.
  EXPECT_EQ(NPC_F_NXTP_SYN_SendRequData(nullptr, ORDER_FORCE_I_FRAME, kVendor, body, 4, &id, 1000), 0);
}

// Destroying the layer while a caller waits: the caller is woken (-5) before anything it uses
// is freed, and the destruction completes.
TEST(SynCall, DestroyWhileACallerWaits) {
  LogCapture log;
  auto l = std::make_unique<Layer>();
  ASSERT_NE(l->syn, nullptr);
  fake::World::get().config(kVendor).mode = fake::Mode::Hold;
  // The handle is copied out so the waiting thread never touches the Layer, which is destroyed
  // while that thread is still blocked.
  NPC_H_NXTP_SYN syn = l->syn;
  auto waiting = std::async(std::launch::async, [syn] {
    char* buf = nullptr;
    int cap = 0, len = 0, result = 0;
    uint8_t body[4] = {0};
    int ret = NPC_F_NXTP_SYN_CallRemoteProcess(syn, ORDER_CAMERA_DISCONNECT, kVendor, body, 4, &result, &buf, &cap,
                                               &len, 60000);
    NPC_F_NXTP_SYN_ReleaseDataBuf(buf);
    return ret;
  });
  // Once the order is held at the module, the caller is surely waiting inside the layer when
  // destruction starts.
  ASSERT_TRUE(eventually([&] { return l->module() && l->module()->heldCount() == 1; }));
  // Runs ~Layer, which destroys the handle while the other thread is blocked in the call.
  l.reset();  // destroys the layer
  // The woken caller sees -5 long before its 60 s limit.
  EXPECT_EQ(waiting.get(), -5);
}

// --- Cameras -----------------------------------------------------------------------------------

// What the camera callbacks received, in order.
struct CameraRecorder {
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<uint8_t> lastData;
  NPC_S_MON_MEDIA_FRAME_HEAD lastHead{};
  NPC_S_NXTP_SYN_ALARM_RECORD lastAlarm{};
  std::string lastText;
  std::atomic<int> timers{0};

  void add(const std::string& s) {
    std::lock_guard<std::mutex> lk(mu);
    calls.push_back(s);
  }
  // Returns a copy taken under the lock, so the test can compare it while callbacks keep arriving.
  std::vector<std::string> list() {
    std::lock_guard<std::mutex> lk(mu);
    return calls;
  }
  // Copies the head and data during the callback, so the test can check them after the callback
  // returns. Each call is logged as "media id kind sub len".
  static void media(void* u, uint32_t id, int kind, uint32_t sub, const NPC_S_MON_MEDIA_FRAME_HEAD* head,
                    const unsigned char* data, int len) {
    auto* r = static_cast<CameraRecorder*>(u);
    std::lock_guard<std::mutex> lk(r->mu);
    r->lastHead = *head;
    r->lastData.assign(data, data + len);
    r->calls.push_back("media " + std::to_string(id) + " " + std::to_string(kind) + " " + std::to_string(sub) + " " +
                       std::to_string(len));
  }
  static void alarm(void* u, uint32_t id, const NPC_S_NXTP_SYN_ALARM_RECORD* rec, int len) {
    auto* r = static_cast<CameraRecorder*>(u);
    std::lock_guard<std::mutex> lk(r->mu);
    r->lastAlarm = *rec;
    r->calls.push_back("alarm " + std::to_string(id) + " " + std::to_string(len));
  }
  // Only counts, without locking or logging, so timer ticks never show up in the call list that
  // the notice tests compare.
  static void timer(void* u, uint32_t) { static_cast<CameraRecorder*>(u)->timers++; }
  static void state(void* u, uint32_t id, int kind, uint32_t sub, int value, const char* text) {
    auto* r = static_cast<CameraRecorder*>(u);
    std::lock_guard<std::mutex> lk(r->mu);
    // A null text is recorded as "(null)", so a test can tell "no text passed" apart from an empty
    // text.
    r->lastText = text ? text : "(null)";
    r->calls.push_back("state " + std::to_string(id) + " " + std::to_string(kind) + " " + std::to_string(sub) + " " +
                       std::to_string(value));
  }
  static void pass(void* u, uint32_t id, const unsigned char* data, int len) {
    auto* r = static_cast<CameraRecorder*>(u);
    std::lock_guard<std::mutex> lk(r->mu);
    r->lastData.assign(data, data + len);
    r->calls.push_back("pass " + std::to_string(id) + " " + std::to_string(len));
  }
};

// Registers all five callbacks with the same recorder as user data. The result is the camera id,
// which the table test shows is 0 when creation is refused.
uint32_t addCamera(NPC_H_NXTP_SYN syn, CameraRecorder* r) {
  return NPC_F_NXTP_SYN_CreateCameraData(syn, &CameraRecorder::media, r, &CameraRecorder::alarm, r,
                                         &CameraRecorder::timer, r, &CameraRecorder::state, r, &CameraRecorder::pass, r);
}

// Sends a notice up through the module callback from the test's thread and waits until the
// engine has handed it on (a marker notice to the upper callback follows it).
void sendUp(Layer& l, std::vector<uint8_t> msg) {
  const size_t before = l.upper.list().size();
  l.module()->emit(NPC_D_PVM_EVENT_TYPE_ORDER_DATA, msg);
  std::vector<uint8_t> marker;
  // The marker is a notice the layer hands to the upper callback, not to a camera, so its arrival
  // means the notice sent before it has been handled.
  NPC_F_PVM_MSG_BuildEventNotify(&marker, CONN_SRV_INFO_NOTIFY, 0, "m", 1);
  l.module()->emit(NPC_D_PVM_EVENT_TYPE_ORDER_DATA, marker);
  // An ASSERT inside a void helper leaves only this helper on failure. The calling test goes on
  // and then fails on its own expectations.
  ASSERT_TRUE(l.upper.waitCount(before + 1));
}

// Builds an order message around any body, so tests can hand the layer bodies shorter or stranger
// than the builders produce.
std::vector<uint8_t> rawNotice(int32_t iMsgId, std::vector<uint8_t> body) {
  std::vector<uint8_t> m;
  NPC_F_PVM_MSG_BuildOrderMsg(&m, NPC_F_PVM_MSG_OrderHead(iMsgId, 0, 0, kVendor, 0), body.data(), body.size());
  return m;
}

// Little-endian, least significant byte first. For example, 3 becomes {3, 0, 0, 0}.
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

TEST(SynNotice, NoticesReachTheirCameraWithLengthsFromTheMessage) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  CameraRecorder r;
  const uint32_t cam = addCamera(l.syn, &r);
  ASSERT_NE(cam, 0u);
  const std::string id = std::to_string(cam);
  NPC_S_MON_MEDIA_FRAME_HEAD head{};
  head.iMediaType = 1;
  head.iTimestamp = 777;
  std::vector<uint8_t> data(4096);
  // Multiplying by 7 and truncating to a byte makes neighbouring bytes differ, so a shifted or
  // partial copy fails the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> m;

  struct Case {
    std::string name;
    std::vector<uint8_t> msg;
    std::vector<std::string> expectCalls;
  };
  std::vector<Case> cases;
  NPC_F_PVM_MSG_BuildMediaData(&m, kVendor, cam, head, data.data(), data.size());
  // A full media notice reaches the camera with kind 0, sub 0 and all 4096 bytes.
  cases.push_back({"media", m, {"media " + id + " 0 0 4096"}});
  // A 40-byte body that starts with the camera id but stops short of the fixed part produces no
  // callback at all.
  cases.push_back({"media shorter than its fixed part", rawNotice(ORDER_MEDIA_DATA, [&] {
                     auto b = le32(cam);
                     b.resize(40);
                     return b;
                   }()),
                   {}});
  {
    // A media length field that claims more than came: the data is what the message carries.
    NPC_F_PVM_MSG_BuildMediaData(&m, kVendor, cam, head, data.data(), 100);
    const int32_t lie = 1 << 30;
    // Overwrites the four bytes this test treats as the media length field with 1 << 30. Only 100
    // bytes follow, and the callback gets those 100.
    memcpy(m.data() + 24 + 72, &lie, 4);
    cases.push_back({"media length field lies", m, {"media " + id + " 0 0 100"}});
  }
  NPC_F_PVM_MSG_BuildRecDownloadData(&m, kVendor, cam, 55, head, data.data(), 300);
  // Download data reaches the media callback as kind 2, with the build argument 55 as sub.
  cases.push_back({"download data", m, {"media " + id + " 2 55 300"}});
  NPC_F_PVM_MSG_BuildRecDownloadState(&m, kVendor, cam, 55, 2, 40);
  // A single download-state notice produces two state callbacks, both with sub 55: kind 2 carrying
  // the value 2, then kind 3 carrying the value 40.
  cases.push_back({"download state", m, {"state " + id + " 2 55 2", "state " + id + " 3 55 40"}});
  NPC_F_PVM_MSG_BuildNotifyDisconnect(&m, kVendor, cam, 1005, "peer gone");
  // A disconnect arrives as state kind 0 with the cause 1005 as its value, and its text as the
  // text argument.
  cases.push_back({"disconnect", m, {"state " + id + " 0 0 1005"}});
  // Body layout: camera id, then a length of 3, then three bytes. The pass-through callback gets
  // exactly those three bytes.
  cases.push_back({"raw data", rawNotice(ORDER_RAW_DATA, [&] {
                     auto b = le32(cam);
                     auto n = le32(3);
                     b.insert(b.end(), n.begin(), n.end());
                     b.insert(b.end(), {9, 8, 7});
                     return b;
                   }()),
                   {"pass " + id + " 3"}});
  NPC_F_PVM_MSG_BuildThumbData(&m, kVendor, cam, 31, data.data(), 64);
  // A thumbnail arrives as media kind 4. The build argument 31 shows up as the head's timestamp,
  // with media type 200, as checked below.
  cases.push_back({"thumbnail", m, {"media " + id + " 4 0 64"}});
  {
    NPC_F_PVM_MSG_BuildThumbData(&m, kVendor, cam, 31, data.data(), 64);
    const int32_t lie = 100000;
    // A thumbnail length field claiming 100000 bytes when 64 are present is clamped to the 64 the
    // message carries.
    memcpy(m.data() + 24 + 8, &lie, 4);
    cases.push_back({"thumbnail length clamped", m, {"media " + id + " 4 0 64"}});
    const int32_t negative = -5;
    memcpy(m.data() + 24 + 8, &negative, 4);
    // A negative length field gives a zero-length media callback rather than no callback.
    cases.push_back({"thumbnail negative length", m, {"media " + id + " 4 0 0"}});
  }
  NPC_S_TD_DATE_TIME t{};
  t.iYear = 2024;
  // A 200-character alarm text comes out cut to 63 characters. The callback's len argument is 96.
  NPC_F_PVM_MSG_BuildAlarmData(&m, kVendor, cam, 12, t, 3, std::string(200, 'a').c_str());
  cases.push_back({"alarm", m, {"alarm " + id + " 96"}});
  // The bodies below hold only the camera id, or nothing at all, and each kind is dropped without
  // a callback.
  cases.push_back({"alarm shorter than its fixed part", rawNotice(ORDER_ALARM_DATA, le32(cam)), {}});
  cases.push_back({"disconnect shorter than its fixed part", rawNotice(ORDER_NOTIFY_DISCONNECT, le32(cam)), {}});
  cases.push_back({"download state shorter than its fixed part", rawNotice(EVENT_REC_DOWNLOAD_STATE, le32(cam)), {}});
  cases.push_back({"no body", rawNotice(ORDER_MEDIA_DATA, {}), {}});
  // Flipping bit 16 keeps the slot in the low half but changes the upper half, so the id no longer
  // matches the camera in that slot.
  NPC_F_PVM_MSG_BuildMediaData(&m, kVendor, cam ^ 0x10000u, head, data.data(), 10);
  cases.push_back({"stale tag", m, {}});
  // Keeps the camera's upper half but names slot 600, beyond the table's NPC_D_NXTP_SYN_CAMERA_NUM
  // entries.
  NPC_F_PVM_MSG_BuildMediaData(&m, kVendor, (cam & 0xFFFF0000u) | 600u, head, data.data(), 10);
  cases.push_back({"slot past the table", m, {}});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = r.list().size();
    sendUp(l, c.msg);
    auto calls = r.list();
    // Compares only the calls this case added, so each case's expectation is independent of the
    // cases before it.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()), c.expectCalls);
    if (c.name == "media") {
      EXPECT_EQ(r.lastHead.iTimestamp, 777);
      EXPECT_EQ(r.lastData, data);
    }
    if (c.name == "alarm") {
      EXPECT_EQ(std::string(r.lastAlarm.sAlarmText), std::string(63, 'a'));
      EXPECT_EQ(r.lastAlarm.iAlarmType, 12);
      EXPECT_EQ(r.lastAlarm.iAlarmParam, 3);
      EXPECT_EQ(r.lastAlarm.tAlarmTime.iYear, 2024);
      EXPECT_EQ(r.lastAlarm.dwCameraConnId, cam);
    }
    if (c.name == "thumbnail") {
      EXPECT_EQ(r.lastHead.iMediaType, 200);
      EXPECT_EQ(r.lastHead.iTimestamp, 31);
    }
    if (c.name == "disconnect") {
      EXPECT_EQ(r.lastText, "peer gone");
    }
    if (c.name == "download state") {
      EXPECT_EQ(r.lastText, "(null)");
    }
    if (c.name == "raw data") {
      EXPECT_EQ(r.lastData, bytes({9, 8, 7}));
    }
  }
}

// A cause text that fills its field without a NUL reaches the camera bounded and terminated.
TEST(SynNotice, DisconnectCauseTextIsBounded) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  CameraRecorder r;
  const uint32_t cam = addCamera(l.syn, &r);
  // Body: camera id, cause 7, then 64 'Z' bytes with no terminator. The camera gets 63 of them
  // plus a terminator.
  auto body = le32(cam);
  auto cause = le32(7);
  body.insert(body.end(), cause.begin(), cause.end());
  body.insert(body.end(), 64, 'Z');
  sendUp(l, rawNotice(ORDER_NOTIFY_DISCONNECT, body));
  EXPECT_EQ(r.lastText, std::string(63, 'Z'));
}

// Everything else that comes up with dwTransId 0 reaches the upper callback byte for byte.
TEST(SynNotice, OtherNoticesReachTheUpperCallbackUnchanged) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  std::vector<uint8_t> a, b, c;
  NPC_F_PVM_MSG_BuildDevStateNotify(&a, "dev-1", 1);
  NPC_S_PVM_ORDER_BODY_CONN_SRV_INFO_NOTIFY info{};
  info.usAuthSrvPort = 9000;
  NPC_F_PVM_MSG_BuildConnSrvInfoNotify(&b, info);
  c = rawNotice(ORDER_SRV_QUERY_DEV_STATE, std::vector<uint8_t>(44, 3));
  // Emitted back to back without sendUp. The comparison below shows the upper callback receives
  // them in this order.
  for (auto* m : {&a, &b, &c}) l.module()->emit(NPC_D_PVM_EVENT_TYPE_ORDER_DATA, *m);
  // A raw-data notice for no camera is logged.
  auto raw = rawNotice(ORDER_RAW_DATA, {1, 2, 3, 4, 0, 0, 0, 0});
  l.module()->emit(NPC_D_PVM_EVENT_TYPE_ORDER_DATA, raw);
  // Waiting for 3 and then finding exactly 3 shows that the raw-data notice did not go up to the
  // upper callback.
  ASSERT_TRUE(l.upper.waitCount(3));
  auto got = l.upper.list();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], b);
  EXPECT_EQ(got[2], c);
  EXPECT_TRUE(log.waitFor("NPC_F_NXTP_SYN_TRANS_PR_DoNotTransEvent_ORDER_RAW_DATA pCameraData NULL.", 5000));
}

// Camera ids are never 0, a reused slot gets a new id at once, and the old id reaches nobody.
TEST(SynCamera, ADeletedCamerasIdReachesNobodyAlsoWhenItsSlotIsReusedAtOnce) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  CameraRecorder oldR, newR;
  NPC_S_MON_MEDIA_FRAME_HEAD head{};
  for (int round = 0; round < 50; ++round) {
    const uint32_t oldId = addCamera(l.syn, &oldR);
    ASSERT_NE(oldId, 0u);
    // The slot is the low 16 bits. Deleting each round frees slot 0 again, so every create lands
    // there.
    ASSERT_EQ(oldId & 0xFFFFu, 0u);  // the lowest free slot
    NPC_F_NXTP_SYN_DeleteCameraData(l.syn, oldId);
    const uint32_t newId = addCamera(l.syn, &newR);
    ASSERT_EQ(newId & 0xFFFFu, 0u);
    // Same slot, different id: the upper half changes when a slot is reused.
    ASSERT_NE(newId, oldId);
    std::vector<uint8_t> m;
    // Sends media to the deleted id after its slot has been reused. Neither the old recorder nor
    // the new one may see it.
    NPC_F_PVM_MSG_BuildMediaData(&m, kVendor, oldId, head, "x", 1);
    sendUp(l, m);
    NPC_F_NXTP_SYN_DeleteCameraData(l.syn, newId);
  }
  EXPECT_TRUE(oldR.list().empty());
  EXPECT_TRUE(newR.list().empty());
}

TEST(SynCamera, TheTableHolds512Cameras) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  CameraRecorder r;
  std::vector<uint32_t> ids;
  for (int i = 0; i < NPC_D_NXTP_SYN_CAMERA_NUM; ++i) {
    ids.push_back(addCamera(l.syn, &r));
    // Each camera takes the next slot in order, and its upper half is non-zero, so no id is ever
    // 0.
    ASSERT_EQ(ids.back() & 0xFFFFu, static_cast<uint32_t>(i));
    ASSERT_NE(ids.back() >> 16, 0u);
  }
  // With all slots filled, creation answers 0.
  EXPECT_EQ(addCamera(l.syn, &r), 0u);
  NPC_F_NXTP_SYN_DeleteCameraData(l.syn, ids[7] ^ 0x10000u);  // wrong tag: nothing happens
  // The delete with the wrong tag freed nothing, so the table is still full.
  EXPECT_EQ(addCamera(l.syn, &r), 0u);
  NPC_F_NXTP_SYN_DeleteCameraData(l.syn, ids[7]);
  // Only the slot freed by the correct id becomes available, and the next create takes it.
  EXPECT_EQ(addCamera(l.syn, &r) & 0xFFFFu, 7u);
  EXPECT_EQ(NPC_F_NXTP_SYN_CreateCameraData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr),
            0u);
}

// The timer pass calls each camera once a second and never after its deletion has returned.
// The callback dwells a little and then looks at its camera's record, which the test marks and
// frees right after the deletion returns: a call that outlived the deletion shows up as a
// marked record (or, under the sanitizers, as a use after free).
struct SlowTimerCamera {
  std::atomic<bool> deleted{false};
  std::atomic<int> calls{0};
  // Shared by every camera of this kind, so a late call by any of them shows up in one counter.
  static std::atomic<int> lateCalls;
  static void timer(void* u, uint32_t) {
    auto* self = static_cast<SlowTimerCamera*>(u);
    // The dwell stretches each timer call, which widens the window in which a deletion can overlap
    // it.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (self->deleted) lateCalls++;
    self->calls++;
  }
};
std::atomic<int> SlowTimerCamera::lateCalls{0};

TEST(SynCamera, NoTimerCallbackAfterDeletionReturns) {
  LogCapture log;
  // The fake clock replaces real time for the engine's timer pass, so the ticker below can drive
  // passes far faster than once per real second.
  korven_test::FakeClock clock;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  // Registered first, so it holds slot 0, while each short-lived camera below reuses the next
  // slot. Its call count marks how far the passes have run.
  SlowTimerCamera steady;
  NPC_F_NXTP_SYN_CreateCameraData(l.syn, nullptr, nullptr, nullptr, nullptr, &SlowTimerCamera::timer, &steady, nullptr,
                                  nullptr, nullptr, nullptr);
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) {
      // Advances the fake clock in steps of 1000 about every 100 µs.
      clock.advance(1000);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto cam = std::make_unique<SlowTimerCamera>();
    const uint32_t id = NPC_F_NXTP_SYN_CreateCameraData(l.syn, nullptr, nullptr, nullptr, nullptr,
                                                        &SlowTimerCamera::timer, cam.get(), nullptr, nullptr, nullptr,
                                                        nullptr);
    ASSERT_NE(id, 0u);
    // Delete just as a timer pass moves from the steady camera to this one.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (steady.calls.load() <= i && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    NPC_F_NXTP_SYN_DeleteCameraData(l.syn, id);
    // Set only after the deletion has returned. Any timer call that sees it counts as late.
    cam->deleted = true;
    // Gives a straggling callback time to run and be counted before the unique_ptr frees the
    // camera at the end of the round.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  stop = true;
  ticker.join();
  EXPECT_EQ(SlowTimerCamera::lateCalls.load(), 0);
  // More than 100 steady calls shows the passes kept running across the 200 rounds.
  EXPECT_GT(steady.calls.load(), 100);
}

// --- Server orders -----------------------------------------------------------------------------

// A server link that answers on the engine thread as the test scripts it.
struct Server {
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> answer;  // empty: not sent
  std::atomic<int> orders{0};
  static int send(void* user, NPC_H_NXTP_MC bus, const unsigned char* msg, int len) {
    auto* s = static_cast<Server*>(user);
    s->orders++;
    std::vector<uint8_t> request(msg, msg + len);
    std::vector<uint8_t> reply = s->answer ? s->answer(request) : std::vector<uint8_t>();
    if (reply.empty()) return 0;
    NPC_F_NXTP_MC_SendDataToUpApp(bus, reply.data(), static_cast<int>(reply.size()));
    return 1;
  }
  // Pairs the static send function with this object as its user data.
  NPC_S_NXTP_SRV_ORDER_LINK link() { return {&Server::send, this}; }
};

// Builds a reply to the given request with result 0 and the given body.
std::vector<uint8_t> answerWith(const std::vector<uint8_t>& request, std::vector<uint8_t> body) {
  std::vector<uint8_t> out;
  NPC_F_PVM_MSG_BuildOrderResp(&out, request.data(), static_cast<int64_t>(request.size()), 0, body.data(), body.size());
  return out;
}

TEST(SynServer, TransDataToDevAcceptsUpTo131071Bytes) {
  LogCapture log;
  Server srv;
  srv.answer = [](const std::vector<uint8_t>& req) {
    // Copies the 72 bytes that follow the request's first 24, writes 5 at offset 68 as the data
    // length, and appends the five data bytes.
    std::vector<uint8_t> body(req.begin() + 24, req.begin() + 24 + 72);
    const int32_t n = 5;
    memcpy(body.data() + 68, &n, 4);
    body.insert(body.end(), {'h', 'e', 'l', 'l', 'o'});
    return answerWith(req, body);
  };
  Layer l(srv.link());
  ASSERT_NE(l.syn, nullptr);
  std::vector<uint8_t> data(131072, 'd');
  char* out = nullptr;
  int outLen = 0;
  // 131071 bytes is accepted, and the scripted answer comes back as 5 bytes.
  ASSERT_EQ(NPC_F_NXTP_SYN_TransDataToDev(l.syn, "dev-1", 3, data.data(), 131071, &out, &outLen, 5000), 1);
  EXPECT_EQ(outLen, 5);
  // STREQ passing means the returned buffer is terminated right after the 5 data bytes.
  EXPECT_STREQ(out, "hello");
  NPC_F_NXTP_SYN_ReleaseDataBuf(out);
  EXPECT_EQ(srv.orders.load(), 1);
  out = nullptr;
  // One byte over the limit is refused.
  EXPECT_EQ(NPC_F_NXTP_SYN_TransDataToDev(l.syn, "dev-1", 3, data.data(), 131072, &out, &outLen, 5000), 0);
  // Refused before anything was sent, like the other bad arguments.
  const uint8_t zeroFirst[2] = {0, 1};
  EXPECT_EQ(NPC_F_NXTP_SYN_TransDataToDev(l.syn, "", 3, data.data(), 4, &out, &outLen, 5000), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_TransDataToDev(l.syn, nullptr, 3, data.data(), 4, &out, &outLen, 5000), 0);
  // Data whose first byte is 0 is refused, just like an empty or null device id.
  EXPECT_EQ(NPC_F_NXTP_SYN_TransDataToDev(l.syn, "dev-1", 3, zeroFirst, 2, &out, &outLen, 5000), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_TransDataToDev(l.syn, "dev-1", 3, data.data(), 0, &out, &outLen, 5000), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_TransDataToDev(l.syn, "dev-1", 3, data.data(), 4, nullptr, &outLen, 5000), 0);
  // Still one order: none of the refused calls reached the server.
  EXPECT_EQ(srv.orders.load(), 1);
  // An answer whose length field disagrees with its body fails.
  srv.answer = [](const std::vector<uint8_t>& req) {
    std::vector<uint8_t> body(72, 0);
    // The length field says 50, but only one data byte follows, so the call fails.
    const int32_t n = 50;
    memcpy(body.data() + 68, &n, 4);
    body.push_back('x');
    return answerWith(req, body);
  };
  EXPECT_EQ(NPC_F_NXTP_SYN_TransDataToDev(l.syn, "dev-1", 3, data.data(), 4, &out, &outLen, 5000), 0);
}

TEST(SynServer, QueryDevStateNeedsTheRequestsCount) {
  LogCapture log;
  Server srv;
  int32_t answerCount = 2;
  srv.answer = [&](const std::vector<uint8_t>& req) {
    // Echoes the request body, then overwrites its count with answerCount and puts 42 at offset 4
    // as the value. Each 36-byte entry gets a state at its offset 32: 10 for the first, 11 for the
    // second.
    std::vector<uint8_t> body(req.begin() + 24, req.end());
    memcpy(body.data(), &answerCount, 4);
    const int32_t value = 42;
    memcpy(body.data() + 4, &value, 4);
    for (int i = 0; i < 2; ++i) {
      const int32_t state = 10 + i;
      memcpy(body.data() + 8 + 36 * i + 32, &state, 4);
    }
    return answerWith(req, body);
  };
  Layer l(srv.link());
  ASSERT_NE(l.syn, nullptr);
  NPC_S_PVM_DEV_STATE_ENTRY entries[2] = {};
  entries[0].sDevId[0] = 'a';
  entries[1].sDevId[0] = 'b';
  int value = 0;
  // Success writes the returned value and each entry's state back into the caller's array.
  ASSERT_EQ(NPC_F_NXTP_SYN_QueryDevState(l.syn, entries, 2, &value, 5000), 1);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(entries[0].iDevState, 10);
  EXPECT_EQ(entries[1].iDevState, 11);

  NPC_S_PVM_DEV_STATE_ENTRY fresh[2] = {};
  answerCount = 1;
  value = 0;
  // An answer count of 1 against a request for 2 fails, and neither the entries nor value are
  // written.
  EXPECT_EQ(NPC_F_NXTP_SYN_QueryDevState(l.syn, fresh, 2, &value, 5000), 0);
  EXPECT_EQ(fresh[0].iDevState, 0);
  EXPECT_EQ(value, 0);
  // A null array or a count of 0 is refused.
  EXPECT_EQ(NPC_F_NXTP_SYN_QueryDevState(l.syn, nullptr, 2, &value, 5000), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_QueryDevState(l.syn, fresh, 0, &value, 5000), 0);
  // Without a server the engine answers "not sent" and the query fails.
  srv.answer = nullptr;
  EXPECT_EQ(NPC_F_NXTP_SYN_QueryDevState(l.syn, fresh, 2, &value, 5000), 0);
}

// Order 257 sent as a notice (dwTransId 0) comes back through the upper callback unchanged, like
// the engine's notices 337 and 338.
TEST(SynServer, ServerAnswersAndEngineNoticesWithoutTransIdGoUpUnchanged) {
  LogCapture log;
  Server srv;
  std::vector<uint8_t> n337, n338;
  NPC_F_PVM_MSG_BuildDevStateNotify(&n337, "dev-9", 0);
  NPC_S_PVM_ORDER_BODY_CONN_SRV_INFO_NOTIFY info{};
  // Copies 10 bytes, which includes the terminator of the 9-character address.
  memcpy(info.sAuthSrvIpaddr, "127.0.0.1", 10);
  NPC_F_PVM_MSG_BuildConnSrvInfoNotify(&n338, info);
  std::vector<uint8_t> reply;
  srv.answer = [&](const std::vector<uint8_t>& req) {
    // Stores the reply so it can be compared with what reaches the upper callback.
    reply = answerWith(req, std::vector<uint8_t>(req.begin() + 24, req.end()));
    return reply;
  };
  Layer l(srv.link());
  ASSERT_NE(l.syn, nullptr);
  // A count of 1 followed by one 36-byte entry.
  std::vector<uint8_t> body(8 + 36, 0);
  const int32_t one = 1;
  memcpy(body.data(), &one, 4);
  std::vector<uint8_t> order;
  NPC_F_PVM_MSG_BuildRequest(&order, ORDER_SRV_QUERY_DEV_STATE, 0, 0, body.data(), body.size());
  ASSERT_EQ(NPC_F_NXTP_SYN_SendNoTransRequData(l.syn, order.data(), static_cast<int>(order.size())), 1);
  // The server's reply to this no-transaction order comes up through the upper callback, not to a
  // waiting call.
  ASSERT_TRUE(l.upper.waitCount(1));
  l.module()->emit(NPC_D_PVM_EVENT_TYPE_ORDER_DATA, n337);
  l.module()->emit(NPC_D_PVM_EVENT_TYPE_ORDER_DATA, n338);
  ASSERT_TRUE(l.upper.waitCount(3));
  auto got = l.upper.list();
  EXPECT_EQ(got[0], reply);
  EXPECT_EQ(got[1], n337);
  EXPECT_EQ(got[2], n338);
}

// --- Login wait and pass-throughs ----------------------------------------------------------------

TEST(SynLogin, WaitLoginServerState) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  NPC_H_NXTP_MC bus = NPC_F_NXTP_SYN_GetBusHandle(l.syn);
  // Below 100 ms the function answers 0 without asking at all.
  EXPECT_EQ(NPC_F_NXTP_SYN_WaitLoginServerState(l.syn, 99), 0);  // below 100 ms: no ask at all
  // With the harness's initial login state, a 250 ms wait succeeds.
  EXPECT_EQ(NPC_F_NXTP_SYN_WaitLoginServerState(l.syn, 250), 1);
  EXPECT_EQ(NPC_F_NXTP_SYN_WaitLoginServerState(nullptr, 250), 0);
  // Marks the login as not over, so both the check and the next wait come back negative.
  NPC_F_NXTP_MC_SetLoginServerOver(bus, 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_CheckIfLoginServerOver(l.syn), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_WaitLoginServerState(l.syn, 250), 0);  // two asks, both negative
  // The login ending during the wait ends it at once.
  std::thread ender([bus] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    NPC_F_NXTP_MC_SetLoginServerOver(bus, 1);
  });
  EXPECT_EQ(NPC_F_NXTP_SYN_WaitLoginServerState(l.syn, 60000), 1);
  ender.join();
}

TEST(SynPassThrough, NullHandleResults) {
  LogCapture log;
  char buf[64];
  unsigned short port = 0;
  unsigned char storage[NPC_D_NXTP_STORAGE_SRV_INFO_LEN];
  // With a null handle, SetEncryptType and SetPrivateTrans answer 9 while the other setters answer
  // 0.
  EXPECT_EQ(NPC_F_NXTP_SYN_SetEncryptType(nullptr, 1), 9);
  EXPECT_EQ(NPC_F_NXTP_SYN_SetPrivateTrans(nullptr, 1, 2), 9);
  EXPECT_EQ(NPC_F_NXTP_SYN_SetUserClientInfo(nullptr, "u", 1, "t"), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_QueryServerConnState(nullptr), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_GetServerIpaddr(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_GetServerFlag(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_GetAuthSrvAddr(nullptr, buf, sizeof buf, &port), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_GetStorageSrvAddr(nullptr, storage, sizeof storage), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_CheckIfLoginServerOver(nullptr), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_SetIdleDevP2pConnTimeout(nullptr, 5), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_SetNetActionMsgTime(nullptr, 5), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_SetConnectSpecServer(nullptr, 1), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_SetUdpTransConn(nullptr, 1), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_SetNicState(nullptr, 1), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_SetLocalUDP(nullptr, 1, 7), 0);
  // The arguments are logged even for a null handle, before the failure line.
  EXPECT_TRUE(log.contains("set local udp mode is 1,timout is 7"));
  EXPECT_TRUE(log.contains("NPC_F_NXTP_SYN_SetLocalUDP fail,pNxtpSynModuleData is nil"));
}

TEST(SynPassThrough, ValuesReachTheEngine) {
  LogCapture log;
  Layer l;
  ASSERT_NE(l.syn, nullptr);
  EXPECT_TRUE(log.contains("Create Protocol Bus Server.[1,2]"));
  NPC_H_NXTP_MC bus = NPC_F_NXTP_SYN_GetBusHandle(l.syn);
  EXPECT_EQ(NPC_F_NXTP_SYN_SetLocalUDP(l.syn, 1, 9), 1);
  EXPECT_EQ(NPC_F_NXTP_SYN_SetIdleDevP2pConnTimeout(l.syn, 1), 1);
  // Returns 0, yet the settings below read iPrivateTrans1 as 3.
  EXPECT_EQ(NPC_F_NXTP_SYN_SetPrivateTrans(l.syn, 3, 4), 0);
  // The fake module here does not take the encryption type.
  EXPECT_EQ(NPC_F_NXTP_SYN_SetEncryptType(l.syn, 1), 9);
  NPC_S_NXTP_SETTINGS s;
  NPC_F_NXTP_MC_GetSettings(bus, &s);
  EXPECT_EQ(s.iLocalUdpMode, 1);
  EXPECT_EQ(s.iLocalUdpTimeout, 9);
  // Reads back 3, not the 1 passed to SetIdleDevP2pConnTimeout above.
  EXPECT_EQ(s.iIdleDevP2pConnTimeout, 3);
  EXPECT_EQ(s.iPrivateTrans1, 3);
  char ident[8];
  EXPECT_EQ(NPC_F_NXTP_SYN_GetServerFlag(l.syn, ident, sizeof ident), 1);
  // The 8-byte buffer holds 7 characters plus the terminator.
  EXPECT_STREQ(ident, "client-");  // bounded by the caller's buffer
}

TEST(SynCallFailInfo, TextsInBothLanguages) {
  LogCapture log;
  struct Case {
    int code;
    const char* en;
    const char* zh;
  };
  // Codes -1 to -8 each have their own text. Any other code, such as 3, falls back to the "Other
  // error" text. A language flag of 1 gives English and 0 gives Chinese.
  const Case cases[] = {
      {-1, "Open call fail, [-1]System error.", "Open调用失败, [-1]系统错误."},
      {-2, "Open call fail, [-2]No connect.", "Open调用失败, [-2]未连接服务器."},
      {-3, "Open call fail, [-3]Create trans fail.", "Open调用失败, [-3]创建事务失败."},
      {-4, "Open call fail, [-4]Send request fail.", "Open调用失败, [-4]发送请求消息失败."},
      {-5, "Open call fail, [-5]Wait timeout.", "Open调用失败, [-5]等待应答超时."},
      {-6, "Open call fail, [-6]Alloc memory fail.", "Open调用失败, [-6]分配内存失败."},
      {-7, "Open call fail, [-7]Not allowed in a callback.", "Open调用失败, [-7]回调中不允许调用."},
      {-8, "Open call fail, [-8]Other error.", "Open调用失败, [-8]其它错误."},
      {3, "Open call fail, [3]Other error.", "Open调用失败, [3]其它错误."},
  };
  char text[256];
  for (const Case& c : cases) {
    ASSERT_EQ(NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(1, "Open", c.code, text, sizeof text), 1);
    EXPECT_STREQ(text, c.en);
    ASSERT_EQ(NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(0, "Open", c.code, text, sizeof text), 1);
    EXPECT_STREQ(text, c.zh);
  }
  char small[12];
  // In UTF-8, "Open调用" takes 4 + 3 + 3 = 10 bytes plus the terminator. The next character would
  // need 3 more bytes than the 12-byte buffer has left, so the text stops before it.
  NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(0, "Open", -5, small, sizeof small);
  EXPECT_STREQ(small, "Open调用");  // cut at a character boundary
}

}  // namespace
