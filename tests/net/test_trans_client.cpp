// The transaction client against the service-packet server fixture: answers matched to their
// callers, split and merged packets, framing faults that drop the connection, late answers,
// the 513th concurrent call, the 90 s silence rule and heartbeats on a fake clock, reconnects,
// pushes, timers, sends, and the one-shot call.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/service_packet.h"
#include "net/trans_client.h"
#include "runtime/clock.h"
#include "service_fixture.h"
#include "test_support.h"

namespace {

using korven_test::closedPort;

using korven_test::LogCapture;
using korven_test::ServiceServer;

constexpr uint32_t kFunc = MONA_UDMK_USER_LOGIN;

// Records what the client's callbacks receive.
struct Recorder {
  // Guards every vector below: the callbacks append from client threads while the test thread
  // waits and reads, so each append and each copy-out happens under it.
  std::mutex mu;
  std::condition_variable cv;
  // States in the order the state callback reported them; the tests read 1 as connected and 0 as
  // dropped, so a drop followed by a reconnect reads {1, 0, 1}.
  std::vector<int> states;
  struct Packet {
    NPC_S_SMP_COM_PACKET_HEAD head;
    std::string body;
  };
  std::vector<Packet> packets;
  // Thread id of each packet callback, kept parallel to packets, so a test can check which thread
  // delivered a push.
  std::vector<std::thread::id> packetThreads;
  std::vector<uint32_t> timerIds;

  // Static with a void* user because the client takes plain function pointers plus a user pointer;
  // the pointer is turned back into the Recorder.
  static void onState(void* user, int state) {
    auto* r = static_cast<Recorder*>(user);
    {
      std::lock_guard<std::mutex> lk(r->mu);
      r->states.push_back(state);
    }
    // Notifies after the lock is released, so a woken waiter can take mu at once.
    r->cv.notify_all();
  }
  static void onPacket(void* user, const uint8_t* p, int len) {
    auto* r = static_cast<Recorder*>(user);
    Packet pk{};
    // EXPECT here records a failure against the running test but does not end the callback, so a
    // bad head still reaches the body copy below.
    EXPECT_TRUE(NPC_F_SMP_COM_ReadPacketHead(p, static_cast<uint64_t>(len), &pk.head));
    // The delivered bytes must hold the 24-byte head plus dwBodyLen; for example len 27 with
    // dwBodyLen 3 passes, and dwBodyLen 4 fails.
    EXPECT_LE(static_cast<uint64_t>(pk.head.dwBodyLen) + 24, static_cast<uint64_t>(len));
    pk.body.assign(reinterpret_cast<const char*>(p) + 24, pk.head.dwBodyLen);
    {
      std::lock_guard<std::mutex> lk(r->mu);
      r->packets.push_back(pk);
      r->packetThreads.push_back(std::this_thread::get_id());
    }
    r->cv.notify_all();
  }
  static void onTimer(uint32_t id, void* user) {
    auto* r = static_cast<Recorder*>(user);
    {
      std::lock_guard<std::mutex> lk(r->mu);
      r->timerIds.push_back(id);
    }
    r->cv.notify_all();
  }
  // Waits until the state list has n entries and returns the last.
  bool waitStates(size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lk(mu);
    // False when the time-out passes first; the predicate also covers spurious wake-ups and
    // entries appended before the wait began.
    return cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return states.size() >= n; });
  }
  bool waitPackets(size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return packets.size() >= n; });
  }
  // Returns a copy taken under the lock, so the caller can inspect it while callbacks keep
  // appending.
  std::vector<int> stateList() {
    std::lock_guard<std::mutex> lk(mu);
    return states;
  }
  size_t timerCount() {
    std::lock_guard<std::mutex> lk(mu);
    return timerIds.size();
  }
};

// The 99 and -99 starting values differ from any code the client returns, so a call that never
// filled them in stands out.
struct Answer {
  int rc = 99;
  int result = -99;
  std::string body;
  int bufSize = 0;
};

// Wraps CallRemoteProcess: it copies the returned buffer into body, checks it, and releases it
// through the library. For the 5-byte "hello" the first test expects bufSize 6.
Answer call(NPC_S_SMP_COM_TRANS_WORK_DATA* c, const std::string& body, int timeoutMs, uint32_t func = kFunc) {
  Answer a;
  char* out = nullptr;
  int len = 0;
  a.rc = NPC_F_SMP_COM_TRANS_CallRemoteProcess(c, func, body.data(), static_cast<int>(body.size()), &a.result, &out,
                                               &a.bufSize, &len, timeoutMs);
  // out stays null when the call hands back no buffer; body then stays empty.
  if (out) {
    a.body.assign(out, static_cast<size_t>(len));
    // The returned buffer carries a NUL after its len bytes, which matches bufSize being len plus
    // one (6 for "hello").
    EXPECT_EQ('\0', out[len]);
    NPC_F_SMP_COM_TRANS_ReleaseDataBuf(out);
  }
  return a;
}

// A started client with auto-reconnect and its recorder, stopped at the end of the test.
struct ClientUnderTest {
  // Declared before c and destroyed only after the destructor body has stopped the client, so
  // callbacks that run during StopClient still reach a live recorder.
  Recorder rec;
  NPC_S_SMP_COM_TRANS_WORK_DATA* c = nullptr;
  explicit ClientUnderTest(unsigned short port, bool autoReconnect = true) {
    c = NPC_F_SMP_COM_TRANS_StartClientEx("127.0.0.1", port, &Recorder::onPacket, &rec, &Recorder::onState, &rec,
                                          autoReconnect ? 1 : 0);
  }
  ~ClientUnderTest() { NPC_F_SMP_COM_TRANS_StopClient(c); }
  // Waits for the first state report and requires it to be 1; a first report of 0 means the
  // connect failed.
  bool up() { return rec.waitStates(1) && rec.stateList()[0] == 1; }
};

TEST(TransClient, CallsAreAnsweredWithTheirResultAndBody) {
  ServiceServer srv;
  ASSERT_NE(0, srv.port());
  // Scripts function 196961 to answer with result 5 and the hex body 61626364, which the client
  // returns as "abcd".
  ASSERT_TRUE(srv.command(R"({"cmd":"reply","func":196961,"result":5,"body":"61626364"})"));  // 0x30161
  ClientUnderTest t(srv.port());
  ASSERT_TRUE(t.up());

  Answer echo = call(t.c, "hello", 5000);
  EXPECT_EQ(0, echo.rc);
  EXPECT_EQ(0, echo.result);
  EXPECT_EQ("hello", echo.body);
  EXPECT_EQ(6, echo.bufSize);

  // 0x30161 is 196961, the scripted function, so this call gets the scripted answer instead of the
  // echo.
  Answer scripted = call(t.c, "x", 5000, 0x30161);
  EXPECT_EQ(0, scripted.rc);
  EXPECT_EQ(5, scripted.result);
  EXPECT_EQ("abcd", scripted.body);

  // The request went out as a waited call: bit 31 of the transaction id set.
  std::string line;
  ASSERT_TRUE(srv.waitFor("REQ 196960 ", 1000, &line));
  // The server logs "REQ func trans seq len" (see the send test). find(' ', 4) skips "REQ " and
  // lands on the space after the function id, and stoul stops at the next space. For "REQ 196960
  // 2147483650 1 5" this yields 2147483650, which has bit 31 set.
  unsigned long trans = std::stoul(line.substr(line.find(' ', 4) + 1));
  EXPECT_NE(0u, trans & 0x80000000u);
}

TEST(TransClient, ScrambledAndEncryptedAnswersAreOpened) {
  ServiceServer srv;
  ASSERT_TRUE(srv.command(R"({"cmd":"mode","scramble":true,"encrypt":true})"));
  ClientUnderTest t(srv.port());
  ASSERT_TRUE(t.up());
  std::string body(3000, 'q');
  // A leading NUL in a 3000-byte body shows that the body is carried by its length, not read as a
  // C string.
  body[0] = '\0';
  Answer a = call(t.c, body, 5000);
  EXPECT_EQ(0, a.rc);
  EXPECT_EQ(body, a.body);
}

TEST(TransClient, SplitAndMergedPacketsAreEachHandledOnce) {
  ServiceServer srv;
  ClientUnderTest t(srv.port());
  ASSERT_TRUE(t.up());

  // With split set to 7 the server sends the answer in pieces, so the client must join partial
  // reads before it can match the answer.
  ASSERT_TRUE(srv.command(R"({"cmd":"mode","split":7})"));
  Answer split = call(t.c, std::string(100, 's'), 10000);
  EXPECT_EQ(0, split.rc);
  EXPECT_EQ(std::string(100, 's'), split.body);

  // Three answers and a push in one write.
  ASSERT_TRUE(srv.command(R"({"cmd":"mode","split":0,"merge":4})"));
  std::vector<Answer> answers(3);
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&, i] { answers[i] = call(t.c, "m" + std::to_string(i), 10000); });
  // With merge 4 the server holds packets until four are pending. Waiting for all three requests
  // first makes the push the fourth packet, so the three answers and the push leave in one write.
  ASSERT_TRUE(srv.waitCount("REQ ", 3, 5000));
  ASSERT_TRUE(srv.command(R"({"cmd":"push","func":197634,"body":"7070"})"));
  // The callers can only finish after the push, because the answers are released together with it.
  for (auto& th : callers) th.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, answers[i].rc);
    EXPECT_EQ("m" + std::to_string(i), answers[i].body);
  }
  ASSERT_TRUE(t.rec.waitPackets(1));
  // Exactly one packet reaches the callback: the three answers went to their callers, not to the
  // callback.
  EXPECT_EQ(1u, t.rec.packets.size());
  EXPECT_EQ(0x30402u, t.rec.packets[0].head.dwFuncId);

  // Large answers back to back in one write: reads end inside packets, the second's head arrives
  // behind the first's tail, and each is larger than what one read takes.
  ASSERT_TRUE(srv.command(R"({"cmd":"mode","split":0,"merge":2})"));
  // Deterministic bytes that include NULs; the length and the seed shift the sequence, so data
  // that is swapped between callers or shifted shows up. For example, seed 1 gives 1 at i 0 and
  // 132 at i 1.
  auto pattern = [](size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
    return s;
  };
  const std::string big[2] = {pattern(200003, 1), pattern(1300007, 2)};
  std::vector<Answer> large(2);
  std::vector<std::thread> bigCallers;
  // Both calls run at once so that merge 2 has both answers pending and writes them together.
  for (int i = 0; i < 2; ++i) bigCallers.emplace_back([&, i] { large[i] = call(t.c, big[i], 20000); });
  for (auto& th : bigCallers) th.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(0, large[i].rc);
    // Compares with == and prints only the size, which keeps megabytes of bytes out of a failure
    // message.
    EXPECT_TRUE(large[i].body == big[i]) << i << ": " << large[i].body.size() << " bytes";
  }
}

// A caller waiting for its answer may read the socket itself: pushes that come meanwhile still
// reach the packet callback on the worker, in the order they came.
TEST(TransClient, PushesDuringACallReachTheCallbackOnTheWorkerInOrder) {
  ServiceServer srv;
  // The 300 ms delay keeps the call waiting while the pushes arrive.
  ASSERT_TRUE(srv.command(R"({"cmd":"reply","func":)" + std::to_string(kFunc) + R"(,"delay_ms":300})"));
  ClientUnderTest t(srv.port());
  ASSERT_TRUE(t.up());
  Answer a;
  std::thread caller([&] { a = call(t.c, "late", 10000); });
  // The id is captured before join, so it can be compared with the threads that ran onPacket.
  const std::thread::id callerId = caller.get_id();
  // The pushes are sent only after the request has reached the server, so they land while the
  // caller still waits.
  ASSERT_TRUE(srv.waitFor("REQ " + std::to_string(kFunc) + " ", 5000));
  for (const char* body : {"00", "01", "02"})
    ASSERT_TRUE(srv.command(std::string(R"({"cmd":"push","func":197634,"body":")") + body + "\"}"));
  caller.join();
  EXPECT_EQ(0, a.rc);
  EXPECT_EQ("late", a.body);
  ASSERT_TRUE(t.rec.waitPackets(3));
  std::lock_guard<std::mutex> lk(t.rec.mu);
  ASSERT_EQ(3u, t.rec.packets.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(1, static_cast<char>(i)), t.rec.packets[i].body) << i;
    EXPECT_NE(callerId, t.rec.packetThreads[i]) << i;
    // The pushes ran neither on the caller thread nor on the test thread, which leaves the
    // client's worker.
    EXPECT_NE(std::this_thread::get_id(), t.rec.packetThreads[i]) << i;
  }
}

// Streams the client must refuse: each drops the connection with its log line, a waited call
// ends at once, and the client reconnects.
TEST(TransClient, FramingFaultsDropTheConnection) {
  // Each case is a byte stream the server writes raw, together with the log line the client must
  // emit for it.
  struct Case {
    const char* what;
    const char* hex;
    const char* log;
  } cases[] = {
      {"bad flag", "fffffffe28000000000000000000000000010000010000000000000000000000000000000000000000",
       "dwNetHeadFlag error."},
      {"size 0", "ffffffff000000000000000000000000", "dwPacketSize error."},
      {"size 39", "ffffffff27000000000000000000000000010000010000000000000000000000000000000000000000",
       "dwPacketSize error."},
      {"over 20 MiB", "ffffffff01004001000000000000000000010000", "iHisRecvDataLen error."},
      {"body longer than the packet",
       "ffffffff2a00000000000000000000000001010060010300000000000000000000000000030000006162",
       "dwBodyLen error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    korven_test::FakeClock clock;  // the automatic reconnect waits 4 s after the first connect
    ServiceServer srv;
    // The call is never answered, so only the drop of the connection can end it.
    ASSERT_TRUE(srv.command(R"({"cmd":"reply","func":196960,"action":"never"})"));
    ClientUnderTest t(srv.port());
    ASSERT_TRUE(t.up());
    Answer a;
    // The 60 s time-out is far beyond every wait in the loop, so an rc of -5 shows that the drop
    // ended the call, not the time-out.
    std::thread caller([&] { a = call(t.c, "pending", 60000); });
    ASSERT_TRUE(srv.waitFor("REQ ", 5000));
    ASSERT_TRUE(srv.command(std::string(R"({"cmd":"raw","hex":")") + c.hex + "\"}"));
    caller.join();
    EXPECT_EQ(-5, a.rc) << "the waiting call ends when the connection drops";
    EXPECT_TRUE(log.waitFor(c.log, 5000));
    // The 0 state must be recorded before the fake clock moves, otherwise the reconnect delay
    // would be counted from the wrong point.
    ASSERT_TRUE(t.rec.waitStates(2));
    clock.advance(NPC_D_SMP_COM_TRANS_AUTO_RECONNECT_MS);
    ASSERT_TRUE(t.rec.waitStates(3));
    EXPECT_EQ((std::vector<int>{1, 0, 1}), t.rec.stateList());
    // The server sees a second connection, which proves the reconnect reached it.
    EXPECT_TRUE(srv.waitFor("CONN 2", 5000));
  }
}

TEST(TransClient, LateAnswerIsLoggedAsNoFindAndHarmsNothing) {
  LogCapture log;
  ServiceServer srv;
  ASSERT_TRUE(srv.command(R"({"cmd":"reply","func":196960,"delay_ms":400})"));
  ClientUnderTest t(srv.port());
  ASSERT_TRUE(t.up());
  // The 400 ms delay outlasts the 100 ms time-out, so the call gives up with -5. The answer then
  // comes for a transaction with no waiter, which produces the "no find" log.
  EXPECT_EQ(-5, call(t.c, "late", 100).rc);
  EXPECT_TRUE(log.waitFor("NPC_F_SMP_COM_TRANS_PR_DoRecvTrans no find.", 5000));
  // reset clears the delay script, so the next call is echoed at once.
  ASSERT_TRUE(srv.command(R"({"cmd":"reset"})"));
  Answer a = call(t.c, "after", 5000);
  EXPECT_EQ(0, a.rc);
  EXPECT_EQ("after", a.body);
  // Only the first state is recorded, so the stray answer did not drop the connection.
  EXPECT_EQ(1u, t.rec.stateList().size()) << "no drop";
}

TEST(TransClient, The513thConcurrentCallFindsNoSlot) {
  LogCapture log;
  ServiceServer srv;
  ASSERT_TRUE(srv.command(R"({"cmd":"reply","func":196960,"action":"never"})"));
  ClientUnderTest t(srv.port());
  ASSERT_TRUE(t.up());
  // Starts at 99 so that a waiter which never returned stays visible in the check below.
  std::vector<int> results(NPC_D_SMP_COM_TRANS_MAX_WAIT, 99);
  std::vector<std::thread> callers;
  for (int i = 0; i < NPC_D_SMP_COM_TRANS_MAX_WAIT; ++i)
    callers.emplace_back([&, i] { results[i] = call(t.c, "w", 120000).rc; });
  // All requests have reached the server, so every slot is taken before the extra call.
  ASSERT_TRUE(srv.waitCount("REQ ", NPC_D_SMP_COM_TRANS_MAX_WAIT, 60000));
  // -3 is the code for no free slot.
  EXPECT_EQ(-3, call(t.c, "one too many", 1000).rc);
  EXPECT_TRUE(log.contains("NPC_F_SMP_COM_TRANS_PR_CreateTrans no free pos."));
  // Closing the connection releases all 512 waiters at once.
  ASSERT_TRUE(srv.command(R"({"cmd":"close"})"));
  for (auto& th : callers) th.join();
  for (int r : results) EXPECT_EQ(-5, r);
}

TEST(TransClient, CloseInTheMiddleOfACallEndsItAndReconnects) {
  korven_test::FakeClock clock;
  ServiceServer srv;
  // The server closes the connection as soon as this request arrives.
  ASSERT_TRUE(srv.command(R"({"cmd":"reply","func":196960,"action":"close"})"));
  ClientUnderTest t(srv.port());
  ASSERT_TRUE(t.up());
  EXPECT_EQ(-5, call(t.c, "bye", 60000).rc);
  ASSERT_TRUE(t.rec.waitStates(2));
  clock.advance(NPC_D_SMP_COM_TRANS_AUTO_RECONNECT_MS);
  ASSERT_TRUE(t.rec.waitStates(3));
  EXPECT_EQ((std::vector<int>{1, 0, 1}), t.rec.stateList());
}

// The 90 s rule and the 30 s heartbeat on the fake clock.
TEST(TransClient, NinetySecondsOfSilenceDropAndReconnect) {
  LogCapture log;
  korven_test::FakeClock clock;
  ServiceServer srv;
  ClientUnderTest t(srv.port());
  ASSERT_TRUE(t.up());
  // One call first, so that packets have flowed before the heartbeat checks start.
  ASSERT_EQ(0, call(t.c, "once", 5000).rc);

  // Heartbeats every 30 s, echoed by the server, keep the connection.
  for (int i = 1; i <= 4; ++i) {
    clock.advance(NPC_D_SMP_COM_TRANS_HEARTBEAT_MS);
    ASSERT_TRUE(srv.waitCount("HB ", static_cast<size_t>(i), 5000)) << i;
    // Without this pause the next advance could run before the echo updates the client's time of
    // the last packet.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the echo come back
  }
  EXPECT_EQ(1u, t.rec.stateList().size());

  // Silence: heartbeats go unanswered; 90 s after the last packet the client drops.
  ASSERT_TRUE(srv.command(R"({"cmd":"mode","silent":true})"));
  // A baseline count, since earlier heartbeats are already logged.
  size_t hbs = srv.count("HB ");
  clock.advance(NPC_D_SMP_COM_TRANS_HEARTBEAT_MS);
  ASSERT_TRUE(srv.waitCount("HB ", hbs + 1, 5000));
  clock.advance(NPC_D_SMP_COM_TRANS_HEARTBEAT_MS);
  ASSERT_TRUE(srv.waitCount("HB ", hbs + 2, 5000));
  // 60 s after the last echo there is no drop yet.
  EXPECT_FALSE(log.contains("HearBeat TimeOut Disconnect."));
  // The third step reaches 90 s since the last packet, which is where the drop happens.
  clock.advance(NPC_D_SMP_COM_TRANS_HEARTBEAT_MS);
  EXPECT_TRUE(log.waitFor("HearBeat TimeOut Disconnect.", 5000));
  ASSERT_TRUE(t.rec.waitStates(3));
  EXPECT_EQ((std::vector<int>{1, 0, 1}), t.rec.stateList());
  EXPECT_TRUE(srv.waitFor("CONN 2", 5000));
  EXPECT_TRUE(log.contains("Start Auto Reconnect."));
}

TEST(TransClient, PushesAndHeartbeatRequestsFromTheServer) {
  ServiceServer srv;
  ClientUnderTest t(srv.port());
  ASSERT_TRUE(t.up());
  ASSERT_TRUE(srv.command(R"({"cmd":"push","func":197640,"body":"000102","trans":17,"seq":4})"));  // 0x30408
  // A response on transaction 5 without the wait bit matches no caller, so it goes to the packet
  // callback.
  ASSERT_TRUE(srv.command(R"({"cmd":"push","func":262402,"type":1,"trans":5,"body":"ff"})"));  // response, no wait bit
  // Function 1 is a heartbeat request: the client answers it itself and does not pass it on.
  ASSERT_TRUE(srv.command(R"({"cmd":"push","func":1,"trans":9})"));  // heartbeat request
  ASSERT_TRUE(t.rec.waitPackets(2));
  EXPECT_TRUE(srv.waitFor("HBR 1", 5000)) << "the heartbeat request is echoed as a response";
  std::lock_guard<std::mutex> lk(t.rec.mu);
  ASSERT_EQ(2u, t.rec.packets.size()) << "heartbeats do not reach the packet callback";
  EXPECT_EQ(0x30408u, t.rec.packets[0].head.dwFuncId);
  EXPECT_EQ(17u, t.rec.packets[0].head.dwTransId);
  EXPECT_EQ(4u, t.rec.packets[0].head.dwSeqNo);
  EXPECT_EQ(std::string("\x00\x01\x02", 3), t.rec.packets[0].body);
  EXPECT_EQ(0x40102u, t.rec.packets[1].head.dwFuncId);
  EXPECT_EQ(1, t.rec.packets[1].head.usPacketType);
}

TEST(TransClient, SendsReportWhetherThePacketWent) {
  ServiceServer srv;
  // Auto-reconnect is off, so after the close the client stays disconnected for the checks below.
  ClientUnderTest t(srv.port(), false);
  ASSERT_TRUE(t.up());
  uint32_t trans = 0, seq = 0;
  // Returns 1 and fills in trans and seq; bit 31 stays clear because nothing waits for an answer,
  // unlike the call in the first test.
  EXPECT_EQ(1, NPC_F_SMP_COM_TRANS_SendRequData(t.c, 0x30151, "\x01\0\0\0", 4, &trans, &seq, 1000));
  EXPECT_EQ(0u, trans & 0x80000000u);
  // 196945 is 0x30151, and the logged trans, seq and length 4 match the send.
  ASSERT_TRUE(srv.waitFor("REQ 196945 " + std::to_string(trans) + " " + std::to_string(seq) + " 4", 5000));

  // 27 bytes: the 24-byte head plus a 3-byte zero body.
  std::vector<uint8_t> head(24 + 3, 0);
  NPC_S_SMP_COM_PACKET_HEAD h{};
  h.usVersion = 0x100;
  h.dwFuncId = 0x3022f;
  h.dwTransId = 77;
  h.dwBodyLen = 3;
  NPC_F_SMP_COM_WritePacketHead(head.data(), h);
  EXPECT_EQ(1, NPC_F_SMP_COM_TRANS_SendPacketData(t.c, head.data(), static_cast<int>(head.size()), 1000));
  ASSERT_TRUE(srv.waitFor("REQ 197167 77 0 3", 5000));
  // 26 bytes is short of 24 + 3, so the head's body length reaches past the packet and the send is
  // refused with 0.
  EXPECT_EQ(0, NPC_F_SMP_COM_TRANS_SendPacketData(t.c, head.data(), 26, 1000)) << "body beyond the packet";

  // Not connected: nothing is queued and the sends say so.
  ASSERT_TRUE(srv.command(R"({"cmd":"close"})"));
  ASSERT_TRUE(t.rec.waitStates(2));
  EXPECT_EQ(0, NPC_F_SMP_COM_TRANS_SendPacketData(t.c, head.data(), static_cast<int>(head.size()), 1000));
  EXPECT_EQ(0, NPC_F_SMP_COM_TRANS_SendRequData(t.c, 0x30151, "x", 1, nullptr, nullptr, 1000));
  // -2 means not connected, and -1 below means a null client.
  EXPECT_EQ(-2, call(t.c, "x", 1000).rc);
  EXPECT_EQ(-1, NPC_F_SMP_COM_TRANS_CallRemoteProcess(nullptr, kFunc, nullptr, 0, nullptr, nullptr, nullptr,
                                                       nullptr, 1000));
}

TEST(TransClient, ReconnectRequestRebuildsTheConnection) {
  LogCapture log;
  ServiceServer srv;
  // Auto-reconnect is off, so the second connection can only come from SetReConnect.
  ClientUnderTest t(srv.port(), false);
  ASSERT_TRUE(t.up());
  ASSERT_EQ(1, NPC_F_SMP_COM_TRANS_SetReConnect(t.c));
  ASSERT_TRUE(t.rec.waitStates(3));
  EXPECT_EQ((std::vector<int>{1, 0, 1}), t.rec.stateList());
  EXPECT_TRUE(log.contains("Start Reconnect."));
  EXPECT_TRUE(srv.waitFor("CONN 2", 5000));
  // The flag is 0 again once the reconnect has completed.
  EXPECT_EQ(0, NPC_F_SMP_COM_TRANS_GetReConnectFlag(t.c));
  EXPECT_EQ(0, call(t.c, "again", 5000).rc);
}

TEST(TransClient, TimersFireOnTheFakeClock) {
  korven_test::FakeClock clock;
  ServiceServer srv;
  ClientUnderTest t(srv.port());
  ASSERT_TRUE(t.up());
  // The timer is due after two 1000 ms steps but not after one, as the checks below show. 42 is
  // the id passed back to onTimer.
  ASSERT_EQ(1, NPC_F_SMP_COM_TRANS_StartTimer(t.c, 2, 42, &Recorder::onTimer, &t.rec));
  clock.advance(1000);
  // The pause gives the worker time to fire a timer that wrongly counted as due.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0u, t.rec.timerCount());
  clock.advance(1000);
  ASSERT_TRUE(korven_test::eventually([&] { return t.rec.timerCount() == 1; }));
  EXPECT_EQ(42u, t.rec.timerIds[0]);
  EXPECT_EQ(1, NPC_F_SMP_COM_TRANS_StopTimer(t.c, 42));
  // After StopTimer, another 5000 ms of fake time brings no further firing.
  clock.advance(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1u, t.rec.timerCount());
}

TEST(TransClient, StartClientConnectsBeforeReturning) {
  ServiceServer srv;
  Recorder rec;
  NPC_S_SMP_COM_TRANS_WORK_DATA* c =
      NPC_F_SMP_COM_TRANS_StartClient("127.0.0.1", srv.port(), &Recorder::onPacket, &rec, 0);
  ASSERT_NE(nullptr, c);
  // StartClient connects before it returns, so the state is 1 with no waiting.
  EXPECT_EQ(1, NPC_F_SMP_COM_TRANS_CheckConnectState(c));
  EXPECT_EQ(0, call(c, "x", 5000).rc);
  NPC_F_SMP_COM_TRANS_StopClient(c);

  LogCapture log;
  // A refused connect makes StartClient return null and log the failure.
  EXPECT_EQ(nullptr, NPC_F_SMP_COM_TRANS_StartClient("127.0.0.1", closedPort(), nullptr, nullptr, 0));
  EXPECT_TRUE(log.contains("Connect Fail.")) << "a refused connect is a failed connect";
}

TEST(TransClient, OneShotCall) {
  ServiceServer srv;
  ASSERT_TRUE(srv.command(R"({"cmd":"reply","func":262145,"result":3,"body":"0a0b"})"));  // 0x40001
  int result = -1, bufSize = 0, len = 0;
  char* out = nullptr;
  EXPECT_EQ(0, NPC_F_SMP_COM_TRANS_DirectCallRemoteProcess("127.0.0.1", srv.port(), 0x40001, "abc", 3, &result, &out,
                                                           &bufSize, &len, 5000));
  EXPECT_EQ(3, result);
  ASSERT_EQ(2, len);
  EXPECT_EQ(0x0a, out[0]);
  NPC_F_SMP_COM_TRANS_ReleaseDataBuf(out);
  // The one-shot call uses transaction 0 and sequence 0; 262145 is 0x40001.
  ASSERT_TRUE(srv.waitFor("REQ 262145 0 0 3", 5000)) << "transaction key 0/0";

  ASSERT_TRUE(srv.command(R"({"cmd":"reply","func":262145,"action":"never"})"));
  // rc 5 is what the one-shot call returns when no answer comes within the 300 ms. The null output
  // pointers are accepted.
  EXPECT_EQ(5, NPC_F_SMP_COM_TRANS_DirectCallRemoteProcess("127.0.0.1", srv.port(), 0x40001, "abc", 3, &result,
                                                           nullptr, nullptr, nullptr, 300));
}

TEST(TransClient, OneShotCallToAClosedPortGivesCouldNotConnect) {
  auto start = std::chrono::steady_clock::now();
  int result = -1;
  EXPECT_EQ(3, NPC_F_SMP_COM_TRANS_DirectCallRemoteProcess("127.0.0.1", closedPort(), 0x40001, "abc", 3, &result,
                                                           nullptr, nullptr, nullptr, 400));
  // The call takes at least 350 of its 400 ms, which shows it kept retrying the connect instead of
  // failing on the first refusal.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350)) << "retried until the time-out";
}

}  // namespace

namespace {

// A hung client cannot be torn down: end the process with a message instead of hanging.
void mustHappen(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "FATAL: %s did not happen: a thread hangs\n", what);
  fflush(stderr);
  // std::_Exit ends the process without running destructors or atexit handlers, which could
  // otherwise block on the hung thread.
  std::_Exit(1);
}

}  // namespace

// A stop while callers wait for answers that never come wakes them at once and frees the client
// only after they have left it (ASan sees any touch of the freed client).
TEST(TransClient, StopWhileCallersWaitWakesThemAndFreesAfterThem) {
  ServiceServer srv;
  ASSERT_TRUE(srv.command(R"({"cmd":"reply","func":196960,"action":"never"})"));
  // Five rounds repeat the race between stop and waking callers against the same server.
  for (int round = 0; round < 5; ++round) {
    Recorder rec;
    NPC_S_SMP_COM_TRANS_WORK_DATA* c =
        NPC_F_SMP_COM_TRANS_StartClientEx("127.0.0.1", srv.port(), &Recorder::onPacket, &rec, nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    mustHappen(korven_test::eventually([&] { return NPC_F_SMP_COM_TRANS_CheckConnectState(c) == 1; }, 10000),
               "the connect");
    constexpr int kCallers = 48;
    std::atomic<int> done{0};
    std::vector<int> results(kCallers, 99);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
      callers.emplace_back([&, i] {
        results[i] = call(c, "w", 60000).rc;
        done++;
      });
    // The server's REQ count adds up across rounds, hence kCallers times (round + 1); in round 2
    // that is 144.
    ASSERT_TRUE(srv.waitCount("REQ ", kCallers * (round + 1), 10000));
    // The stop runs on its own thread, so a hang is caught by mustHappen instead of blocking the
    // test.
    std::thread stopper([&] { NPC_F_SMP_COM_TRANS_StopClient(c); });
    mustHappen(korven_test::eventually([&] { return done.load() == kCallers; }, 10000), "the callers' wake-up");
    stopper.join();
    for (auto& th : callers) th.join();
    // Each woken caller gets -5, the same code as a dropped connection.
    for (int r : results) EXPECT_EQ(-5, r);
  }
}

// A stop from the client's own packet callback neither joins the worker from itself nor frees
// the client under the callback: the worker frees it on its way out (the server sees the close).
// A send from the callback goes out without waiting for the worker.
TEST(TransClient, StopFromItsOwnCallbackLetsTheWorkerFreeTheClient) {
  ServiceServer srv;
  // Atomics, because the callback runs on the worker while the test thread reads and writes these
  // fields.
  struct Ctx {
    NPC_S_SMP_COM_TRANS_WORK_DATA* c = nullptr;
    std::atomic<int> sent{-1};
    std::atomic<bool> stopped{false};
    std::atomic<bool> cOk{false};
  } ctx;
  auto onPacket = [](void* user, const uint8_t*, int) {
    auto* x = static_cast<Ctx*>(user);
    if (x->stopped.load()) return;  // a packet read in the same pass as the first
    while (!x->cOk.load()) std::this_thread::yield();
    // A send made from inside the callback returns 1 without waiting for the worker.
    x->sent = NPC_F_SMP_COM_TRANS_SendRequData(x->c, kFunc, "bye", 3, nullptr, nullptr, 60000);
    NPC_F_SMP_COM_TRANS_StopClient(x->c);
    // The client lives until this callback returns; a call now is refused.
    EXPECT_EQ(NPC_F_SMP_COM_TRANS_SendRequData(x->c, kFunc, "x", 1, nullptr, nullptr, 100), 0);
    x->stopped = true;
  };
  ctx.c = NPC_F_SMP_COM_TRANS_StartClientEx("127.0.0.1", srv.port(), onPacket, &ctx, nullptr, nullptr, 0);
  ASSERT_NE(ctx.c, nullptr);
  // Publishes ctx.c to the callback only after it has been assigned.
  ctx.cOk = true;
  // The server's count of open connections.
  auto conns = [&] {
    if (!srv.command(R"({"cmd":"stats"})")) return -1;
    auto ls = srv.lines();
    // Scans from the newest line so the latest stats answer wins; 12 is the length of "STATS
    // conns=".
    for (auto it = ls.rbegin(); it != ls.rend(); ++it)
      if (it->rfind("STATS conns=", 0) == 0) return atoi(it->c_str() + 12);
    return -1;
  };
  mustHappen(korven_test::eventually([&] { return conns() == 1; }, 10000), "the connect");
  ASSERT_TRUE(srv.command(R"({"cmd":"push","func":197640,"body":"00","trans":3,"seq":1})"));
  mustHappen(korven_test::eventually([&] { return ctx.stopped.load(); }, 10000), "the callback's stop");
  EXPECT_EQ(ctx.sent.load(), 1);
  EXPECT_TRUE(srv.waitFor("REQ 196960", 5000)) << "the callback's send went out";
  // The count drops to 0 only when the worker has closed the connection on its way out.
  mustHappen(korven_test::eventually([&] { return conns() == 0; }, 10000), "the worker's close");
}
