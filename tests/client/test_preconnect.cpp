// The preconnect service against a scripted client: list parsing, the server link gate,
// retries, removal, reset, stop and start during connects, and the ownership of every camera
// (each closed exactly once, never while its connect runs, none left behind). Retry pauses run on
// the fake clock; the scripted client counts what the service asked of it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/preconnect.h"
#include "runtime/clock.h"
#include "runtime/thread.h"
#include "support/test_support.h"

namespace {

using korven_test::eventually;

// A camera of the scripted client. The service never looks inside; the script checks every use.
struct FakeCam {
  std::string uid, user, pwd;
  // Atomic because sState reads it without the script's mutex and a test writes it directly.
  std::atomic<int> state{0};  // the camera's connection state
  // Count of sClose calls; above zero means the camera is closed, and more than one is a fault.
  int closes = 0;
  // True only while sConnect runs for this camera; a close meanwhile is a fault.
  bool connecting = false;
  // Set when sClose begins, before any hold, so a test can see a close in progress.
  bool closing = false;
};

// The scripted client: the server link state, per-device connect results and holds, and a log
// of every camera. One instance per test (the seam takes plain functions).
struct Script {
  // Guards every field of the script and of each FakeCam but state.
  std::mutex mu;
  // Wakes held connects and closes when a hold is lifted.
  std::condition_variable cv;
  // 2 means the server link is up; sWaitLink reports only 2 as up and sCreate records a fault
  // otherwise.
  int link = 2;
  std::map<std::string, int> createFails;          // creations that fail first, per uid
  // Each connect takes the front result; an empty or missing queue gives 0, a success.
  std::map<std::string, std::vector<int>> results;  // connect results in order, per uid (then 0)
  std::set<std::string> holdConnect;                // connects that wait until released
  std::set<std::string> holdClose;                  // closes that wait until released
  // Owns every camera ever made; none is removed, so pointers stay valid after a close and the
  // counts include closed cameras.
  std::vector<std::unique_ptr<FakeCam>> cams;
  // Calls of sConnect, counted across every camera.
  int connects = 0;
  std::vector<std::string> faults;  // misuse the script saw

  int live() {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    // Counts cameras never closed; TearDown requires zero.
    for (auto& c : cams) n += c->closes == 0;
    return n;
  }
  int created(const std::string& uid = "") {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    // An empty uid counts every camera made.
    for (auto& c : cams) n += uid.empty() || c->uid == uid;
    return n;
  }
  bool connectingNow(const std::string& uid) {
    std::lock_guard<std::mutex> g(mu);
    for (auto& c : cams)
      if (c->uid == uid && c->connecting) return true;
    return false;
  }
  void release(const std::string& uid) {
    std::lock_guard<std::mutex> g(mu);
    holdConnect.erase(uid);
    holdClose.erase(uid);
    cv.notify_all();
  }
  void setLink(int s) {
    std::lock_guard<std::mutex> g(mu);
    link = s;
  }
  int closesOf(const std::string& uid) {  // closes of the device's newest camera
    // camOf takes and releases the lock itself, so it runs before the lock here; the pointer stays
    // valid because cams never shrinks.
    FakeCam* c = camOf(uid);
    std::lock_guard<std::mutex> g(mu);
    return c ? c->closes : -1;
  }
  FakeCam* camOf(const std::string& uid) {  // the newest camera of the device
    std::lock_guard<std::mutex> g(mu);
    for (auto it = cams.rbegin(); it != cams.rend(); ++it)
      if ((*it)->uid == uid) return it->get();
    return nullptr;
  }
};
// The seam takes plain functions, so the callbacks reach the current test's script through this
// pointer; set before and cleared after each use.
Script* g_script = nullptr;

// The camera handles the service holds are FakeCam pointers cast back and forth.
FakeCam* fake(NPC_I_MPI_MON_Camera* c) { return reinterpret_cast<FakeCam*>(c); }

NPC_I_MPI_MON_Camera* sCreate(NPC_H_MPI_MON_CLIENT, const char* uid, const char* user, const char* pwd) {
  Script& s = *g_script;
  std::lock_guard<std::mutex> g(s.mu);
  if (s.link != 2) s.faults.push_back(std::string("create while the link is down: ") + uid);
  // Each pending creation failure is used up by one call that returns null.
  if (s.createFails[uid] > 0) {
    --s.createFails[uid];
    return nullptr;
  }
  auto c = std::make_unique<FakeCam>();
  c->uid = uid;
  c->user = user;
  c->pwd = pwd;
  s.cams.push_back(std::move(c));
  return reinterpret_cast<NPC_I_MPI_MON_Camera*>(s.cams.back().get());
}
int sQuery(NPC_H_MPI_MON_CLIENT) {
  std::lock_guard<std::mutex> g(g_script->mu);
  return g_script->link;
}
// Ignores the wait time and answers at once: 1 only while the link is up.
int sWaitLink(NPC_H_MPI_MON_CLIENT c, int) { return sQuery(c) == 2; }
int sConnect(NPC_I_MPI_MON_Camera* cam, int timeoutMs) {
  Script& s = *g_script;
  FakeCam* f = fake(cam);
  std::unique_lock<std::mutex> lk(s.mu);
  // Every connect must use the service's fixed connect time-out.
  if (timeoutMs != NPC_D_MPI_MON_PC_CONNECT_TIMEOUT_MS) s.faults.push_back("connect time-out");
  if (f->closes) s.faults.push_back("connect of a closed camera " + f->uid);
  if (f->connecting) s.faults.push_back("two connects of one camera " + f->uid);
  f->connecting = true;
  f->state = NPC_D_MPI_MON_CAMERA_STATE_CONNECTING;
  ++s.connects;
  // The wait releases the mutex while held, so other callbacks and the test's helpers keep running
  // meanwhile.
  s.cv.wait(lk, [&] { return !s.holdConnect.count(f->uid); });
  int r = 0;
  auto& q = s.results[f->uid];
  if (!q.empty()) {
    r = q.front();
    q.erase(q.begin());
  }
  // A failed connect leaves the camera in the connecting state rather than connected.
  f->state = r == 0 ? NPC_D_MPI_MON_CAMERA_STATE_CONNECTED : NPC_D_MPI_MON_CAMERA_STATE_CONNECTING;
  f->connecting = false;
  return r;
}
int sState(NPC_I_MPI_MON_Camera* cam) { return fake(cam)->state.load(); }
void sClose(NPC_H_MPI_MON_CLIENT, NPC_I_MPI_MON_Camera* cam) {
  Script& s = *g_script;
  FakeCam* f = fake(cam);
  std::unique_lock<std::mutex> lk(s.mu);
  if (f->connecting) s.faults.push_back("close during a connect " + f->uid);
  if (f->closes || f->closing) s.faults.push_back("second close " + f->uid);
  f->closing = true;
  // A held close leaves closing set and closes at zero until the hold is lifted.
  s.cv.wait(lk, [&] { return !s.holdClose.count(f->uid); });
  ++f->closes;
  f->state = 0;
}

// Everything starts and ends here: the scripted client, the fake clock (unless a test wants real
// time), the log capture and a handle; TearDown frees the handle and checks the script saw no
// misuse and no camera was left open.
class Preconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script_;
    // Order must follow the fields of NPC_S_MPI_MON_PC_CLIENT_CALLS.
    const NPC_S_MPI_MON_PC_CLIENT_CALLS calls = {sCreate, sQuery, sWaitLink, sConnect, sState, sClose};
    NPC_F_MPI_MON_PC_SetClientCalls(&calls);
  }
  void TearDown() override {
    if (pc_) {
      // Holds are lifted first so UnInit's waits on running connects and closes can finish.
      releaseAll();
      EXPECT_EQ(NPC_F_MPI_MON_PC_UnInit(pc_), 0);
    }
    EXPECT_EQ(script_.live(), 0);
    // Misuse recorded by the callbacks fails the test here, after the service has stopped.
    for (const std::string& f : script_.faults) ADD_FAILURE() << f;
    NPC_F_MPI_MON_PC_SetClientCalls(nullptr);
    g_script = nullptr;
  }
  void releaseAll() {
    std::lock_guard<std::mutex> g(script_.mu);
    script_.holdConnect.clear();
    script_.holdClose.clear();
    script_.cv.notify_all();
  }
  // The client handle is only passed back to the callbacks, which never read it, so the address of
  // an int serves.
  NPC_H_MPI_MON_CLIENT client() { return reinterpret_cast<NPC_H_MPI_MON_CLIENT>(&dummy_); }
  void init(const char* list = nullptr) {
    pc_ = NPC_F_MPI_MON_PC_Init(client(), 10, list);
    ASSERT_NE(pc_, nullptr);
  }
  int state(const std::string& uid) {
    int s = -1;
    // -1 when the query fails, for instance for a uid the service does not hold.
    return NPC_F_MPI_MON_PC_GetDevState(pc_, uid.c_str(), &s) == 0 ? s : -1;
  }
  // Moves the fake clock a step at a time (a second by default) until cond holds.
  template <typename F>
  bool within(F cond, int steps = 10, int stepMs = 1000) {
    // Each try waits up to 300 ms of real time for cond, then moves the fake clock; with the
    // defaults that is 11 tries over 10 s of fake time, then a last check.
    for (int i = 0; i <= steps; ++i) {
      if (eventually(cond, 300)) return true;
      clock_.advance(stepMs);
    }
    return cond();
  }
  static std::string list(const std::vector<std::string>& uids, const std::string& pwd = "p") {
    std::string t = "{\"datas\":[";
    // Builds {"datas":[{"uid":"A","user":"admin","passwd":"p"},...]}.
    for (size_t i = 0; i < uids.size(); ++i)
      t += (i ? "," : "") + std::string("{\"uid\":\"") + uids[i] + "\",\"user\":\"admin\",\"passwd\":\"" + pwd + "\"}";
    return t + "]}";
  }
  static std::string uidsText(const std::vector<std::string>& uids) {
    std::string t = "{\"uids\":[";
    // Builds {"uids":["A","B"]}.
    for (size_t i = 0; i < uids.size(); ++i) t += (i ? ",\"" : "\"") + uids[i] + "\"";
    return t + "]}";
  }

  Script script_;
  korven_test::FakeClock clock_;
  korven_test::LogCapture log_;
  int dummy_ = 0;
  NPC_H_MPI_MON_PC pc_ = nullptr;
};

// --- Parsing ---------------------------------------------------------------------------------------

TEST(PreconnectParse, DeviceLists) {
  struct Case {
    const char* text;
    int ok;
    std::vector<std::string> uids;  // uid/user/passwd/interval(or -) per device
  };
  const std::string longUid(40, 'a');
  // "é" is two bytes: 30 'b' and one "é" make 32 bytes, cut before the "é".
  const std::string utf8 = std::string(30, 'b') + "\xc3\xa9";
  const std::vector<Case> cases = {
      {"not json", 0, {}},
      {"[1,2]", 0, {}},
      {"{\"datas\":{}}", 0, {}},
      {"{\"data\":[]}", 0, {}},
      {"{\"datas\":[]}", 1, {}},
      {"{\"datas\":[1,\"x\",{\"uid\":5},{\"uid\":\"\"},{\"user\":\"u\"},{\"uid\":\"A\"}]}", 1, {"A///-"}},
      {"{\"datas\":[{\"uid\":\"A\",\"user\":7,\"passwd\":[1],\"interval\":\"9\",\"timeout\":3}]}", 1, {"A///-"}},
      {"{\"datas\":[{\"uid\":\"A\",\"user\":\"u\",\"passwd\":\"p\",\"interval\":12}]}", 1, {"A/u/p/12"}},
  };
  for (const Case& c : cases) {
    std::vector<NPC_S_MPI_MON_PC_DEV_ITEM> items;
    EXPECT_EQ(NPC_F_MPI_MON_PC_PR_ParseDevList(c.text, &items), c.ok) << c.text;
    std::vector<std::string> got;
    for (auto& d : items)
      got.push_back(std::string(d.sUid) + "/" + d.sUser + "/" + d.sPasswd + "/" +
                    (d.bHasInterval ? std::to_string(d.iInterval) : "-"));
    EXPECT_EQ(got, c.uids) << c.text;
  }
  std::vector<NPC_S_MPI_MON_PC_DEV_ITEM> items;
  const std::string cut = "{\"datas\":[{\"uid\":\"" + longUid + "\",\"user\":\"" + utf8 + "\"}]}";
  ASSERT_EQ(NPC_F_MPI_MON_PC_PR_ParseDevList(cut.c_str(), &items), 1);
  ASSERT_EQ(items.size(), 1u);
  // A 40-character uid keeps 31 characters: the field holds 32 bytes with its NUL.
  EXPECT_EQ(std::string(items[0].sUid), std::string(31, 'a'));
  // Of 32 bytes only 31 fit, which would split the two-byte character, so the whole character is
  // dropped.
  EXPECT_EQ(std::string(items[0].sUser), std::string(30, 'b'));
  // A null text is refused.
  EXPECT_EQ(NPC_F_MPI_MON_PC_PR_ParseDevList(nullptr, &items), 0);
}

TEST(PreconnectParse, UidLists) {
  std::vector<std::string> uids;
  // Non-string and empty entries are skipped, keeping the order of the rest.
  EXPECT_EQ(NPC_F_MPI_MON_PC_PR_ParseUidList("{\"uids\":[\"A\",3,null,\"\",\"B\"]}", &uids), 1);
  EXPECT_EQ(uids, (std::vector<std::string>{"A", "B"}));
  // Malformed JSON, a "uids" that is no array, a top-level array and a missing key are all
  // refused.
  for (const char* bad : {"{", "{\"uids\":\"A\"}", "[\"A\"]", "{}"})
    EXPECT_EQ(NPC_F_MPI_MON_PC_PR_ParseUidList(bad, &uids), 0) << bad;
}

// --- Operations ------------------------------------------------------------------------------------

TEST_F(Preconnect, BadArgumentsAndNullHandles) {
  // Capacities 0 and 65 are both refused, with the log line each time.
  for (int cap : {0, 65}) {
    log_.clear();
    EXPECT_EQ(NPC_F_MPI_MON_PC_Init(client(), cap, nullptr), nullptr);
    EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_PC_Init invalid parameters"));
  }
  EXPECT_EQ(NPC_F_MPI_MON_PC_Init(nullptr, 10, nullptr), nullptr);
  // Every call on a null handle returns 1.
  EXPECT_EQ(NPC_F_MPI_MON_PC_Start(nullptr), 1);
  EXPECT_EQ(NPC_F_MPI_MON_PC_Stop(nullptr), 1);
  EXPECT_EQ(NPC_F_MPI_MON_PC_UnInit(nullptr), 1);
  EXPECT_EQ(NPC_F_MPI_MON_PC_AddDevInfo(nullptr, "{}"), 1);
  EXPECT_EQ(NPC_F_MPI_MON_PC_DelDevConn(nullptr, "{}"), 1);
  EXPECT_EQ(NPC_F_MPI_MON_PC_SetDevList(nullptr, "{}"), 1);
  int s = 0;
  EXPECT_EQ(NPC_F_MPI_MON_PC_GetDevState(nullptr, "A", &s), 1);
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_PC_Stop invalid handle"));
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_PC_SetDevList invalid handle"));

  init();
  // A null list on a live handle returns 0 but logs that nothing was given.
  EXPECT_EQ(NPC_F_MPI_MON_PC_AddDevInfo(pc_, nullptr), 0);
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_PC_AddDevInfo no dev list"));
  EXPECT_EQ(NPC_F_MPI_MON_PC_DelDevConn(pc_, nullptr), 0);
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_PC_DelDevConn no uid list"));
  // A null list for SetDevList returns 1, unlike the add and the removal.
  EXPECT_EQ(NPC_F_MPI_MON_PC_SetDevList(pc_, nullptr), 1);
  // A null uid or a null output gives 2.
  EXPECT_EQ(NPC_F_MPI_MON_PC_GetDevState(pc_, nullptr, &s), 2);
  EXPECT_EQ(NPC_F_MPI_MON_PC_GetDevState(pc_, "A", nullptr), 2);
  EXPECT_EQ(NPC_F_MPI_MON_PC_AddDevInfo(pc_, "{\"datas\":[{\"uid\":"), 0);  // bad JSON changes nothing
  EXPECT_EQ(state("A"), -1);
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_PC_Init start"));
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_PC_Init success"));
}

TEST_F(Preconnect, SameUidTwiceAndA65thDevice) {
  init();
  ASSERT_EQ(NPC_F_MPI_MON_PC_AddDevInfo(
                pc_, "{\"datas\":[{\"uid\":\"A\",\"user\":\"u1\",\"passwd\":\"p1\"},"
                     "{\"uid\":\"A\",\"user\":\"u2\",\"passwd\":\"p2\"}]}"),
            0);
  std::vector<std::string> many;
  for (int i = 0; i < 64; ++i) many.push_back("D" + std::to_string(i));
  // The table holds 64 devices; A takes one, so D0 to D62 fit, D63 is dropped, and the call still
  // returns 0.
  ASSERT_EQ(NPC_F_MPI_MON_PC_AddDevInfo(pc_, list(many).c_str()), 0);
  EXPECT_EQ(state("A"), NPC_D_MPI_MON_PC_STATE_ADDED);
  EXPECT_EQ(state("D62"), NPC_D_MPI_MON_PC_STATE_ADDED);
  EXPECT_EQ(state("D63"), -1);  // A and 63 others fill the table
  ASSERT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);
  ASSERT_TRUE(within([&] { return state("A") == NPC_D_MPI_MON_PC_STATE_CONNECTED; }));
  FakeCam* a = script_.camOf("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->user, "u2");
  EXPECT_EQ(a->pwd, "p2");
  // Only one camera for A despite its two entries.
  EXPECT_EQ(script_.created("A"), 1);
}

TEST_F(Preconnect, NoCameraWhileTheLinkIsDownThenConnected) {
  script_.setLink(0);
  init(list({"A", "B"}).c_str());
  ASSERT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);
  // Five seconds of fake time with the link down: devices turn due but no camera is made.
  for (int i = 0; i < 5; ++i) clock_.advance(1000);
  EXPECT_TRUE(eventually([&] { return state("A") == NPC_D_MPI_MON_PC_STATE_DUE; }));
  EXPECT_EQ(script_.created(), 0);
  script_.setLink(2);
  clock_.advance(1000);  // the work thread's next look at the link
  EXPECT_TRUE(eventually([&] { return state("A") == 4 && state("B") == 4; }));
  EXPECT_EQ(script_.created(), 2);
}

TEST_F(Preconnect, FailuresAreRetriedWithFreshCameras) {
  script_.createFails["A"] = 2;
  // Two creations fail, then connects return -5 and 7, and the third connect gets 0.
  script_.results["A"] = {-5, 7};
  init(list({"A"}).c_str());
  ASSERT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);
  ASSERT_TRUE(within([&] { return state("A") == NPC_D_MPI_MON_PC_STATE_CONNECTED; }));
  EXPECT_EQ(script_.created("A"), 3);  // two connects failed, each camera closed
  EXPECT_EQ(script_.live(), 1);
  EXPECT_TRUE(log_.contains("PC_ConnectProc camera create failed, retrying"));
  // One retry log line for each failed connect.
  EXPECT_EQ(log_.count("PC_ConnectProc connect failed, retrying"), 2);
}

TEST_F(Preconnect, ALostConnectionReconnectsTheSameCamera) {
  init(list({"A"}).c_str());
  ASSERT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);
  ASSERT_TRUE(within([&] { return state("A") == NPC_D_MPI_MON_PC_STATE_CONNECTED; }));
  // The test marks the camera lost directly; the service's watch finds it and reconnects it.
  script_.camOf("A")->state = NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED;
  ASSERT_TRUE(within(
      [&] {
        std::lock_guard<std::mutex> g(script_.mu);
        return script_.connects == 2;
      },
      4, NPC_D_MPI_MON_PC_WATCH_MS));
  ASSERT_TRUE(eventually([&] { return state("A") == NPC_D_MPI_MON_PC_STATE_CONNECTED; }));
  // The lost camera is reused, not replaced.
  EXPECT_EQ(script_.created("A"), 1);
  EXPECT_TRUE(log_.contains("PC_ConnectProc connection lost, retrying"));
}

// A device removed while its camera connects: the connect thread closes the camera when the
// connect returns, whatever its outcome, and nothing else touches it meanwhile.
TEST_F(Preconnect, RemovalDuringAConnect) {
  for (int result : {0, -5}) {
    SCOPED_TRACE(result);
    script_.results["A"] = {result};
    script_.holdConnect.insert("A");
    // The script outlives both rounds, so creations of the first round are counted first.
    const int before = script_.created("A");
    init(list({"A", "B"}).c_str());
    ASSERT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);
    // The removal below must come while A's connect is inside the script.
    ASSERT_TRUE(eventually([&] { return script_.connectingNow("A"); }));
    ASSERT_EQ(NPC_F_MPI_MON_PC_DelDevConn(pc_, uidsText({"A"}).c_str()), 0);
    // The device leaves the service's table at once, though its camera is still connecting.
    EXPECT_EQ(state("A"), -1);
    // Three seconds of fake time pass without anyone closing the held camera.
    clock_.advance(3000);
    EXPECT_EQ(script_.closesOf("A"), 0);
    script_.release("A");
    EXPECT_TRUE(eventually([&] { return script_.closesOf("A") == 1; }));
    // B is not held up by A's connect or removal.
    EXPECT_TRUE(within([&] { return state("B") == NPC_D_MPI_MON_PC_STATE_CONNECTED; }));
    EXPECT_EQ(script_.created("A"), before + 1);
    EXPECT_EQ(NPC_F_MPI_MON_PC_UnInit(pc_), 0);
    // Cleared so TearDown skips UnInit and the next round can make a fresh handle.
    pc_ = nullptr;
    EXPECT_EQ(script_.live(), 0);
  }
}

// Removing connected devices hands their cameras to the disconnect thread; while it is stuck
// closing one, a 65th removal finds the pending table full and closes the camera at once.
TEST_F(Preconnect, FullPendingTable) {
  std::vector<std::string> all;
  for (int i = 0; i < 64; ++i) all.push_back("D" + std::to_string(i));
  init(list(all).c_str());
  ASSERT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);
  auto allConnected = [&](const std::vector<std::string>& uids) {
    for (auto& u : uids)
      if (state(u) != NPC_D_MPI_MON_PC_STATE_CONNECTED) return false;
    return true;
  };
  ASSERT_TRUE(within([&] { return allConnected(all); }));
  // D0's close will wait, keeping the disconnect thread inside it.
  script_.holdClose.insert("D0");
  ASSERT_EQ(NPC_F_MPI_MON_PC_DelDevConn(pc_, uidsText({"D0"}).c_str()), 0);
  ASSERT_TRUE(eventually([&] {
    FakeCam* d0 = script_.camOf("D0");
    std::lock_guard<std::mutex> g(script_.mu);
    return d0->closing;  // the disconnect thread is inside D0's close
  }));
  EXPECT_EQ(state("D0"), -1);
  std::vector<std::string> rest(all.begin() + 1, all.end());
  // D0 is out of the pending table and inside its close, so these 63 leave one free slot.
  ASSERT_EQ(NPC_F_MPI_MON_PC_DelDevConn(pc_, uidsText(rest).c_str()), 0);  // 63 pending
  ASSERT_EQ(NPC_F_MPI_MON_PC_AddDevInfo(pc_, list({"X", "Y"}).c_str()), 0);
  ASSERT_TRUE(within([&] { return allConnected({"X", "Y"}); }));
  // X takes the last pending slot; Y finds the table full and is closed inside this call.
  ASSERT_EQ(NPC_F_MPI_MON_PC_DelDevConn(pc_, uidsText({"X", "Y"}).c_str()), 0);  // one fits, one closed now
  // Exactly one of the two is already closed; the other waits behind D0.
  EXPECT_EQ(script_.closesOf("Y") + script_.closesOf("X"), 1);
  // Lifting D0's hold lets the disconnect thread close D0 and every pending camera.
  script_.release("D0");
  EXPECT_TRUE(eventually([&] { return script_.live() == 0; }));
}

TEST_F(Preconnect, ResettingTheListClosesTheOldCameras) {
  init(list({"A", "B"}).c_str());
  ASSERT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);
  ASSERT_TRUE(within([&] { return state("A") == 4 && state("B") == 4; }));
  // The new list drops A and also replaces B's camera with a new one, as the two creations for B
  // show.
  ASSERT_EQ(NPC_F_MPI_MON_PC_SetDevList(pc_, list({"B", "C"}).c_str()), 0);
  EXPECT_EQ(state("A"), -1);
  ASSERT_TRUE(within([&] { return state("B") == 4 && state("C") == 4; }));
  // Only the new B and C cameras stay open once the old ones are closed.
  EXPECT_TRUE(eventually([&] { return script_.live() == 2; }));
  EXPECT_EQ(script_.created("B"), 2);
}

// A changed password replaces the device's session; the same list again leaves it alone.
TEST_F(Preconnect, AddingAListedDeviceAgain) {
  init(list({"A"}, "old").c_str());
  ASSERT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);
  ASSERT_TRUE(within([&] { return state("A") == NPC_D_MPI_MON_PC_STATE_CONNECTED; }));
  // Same password again: the session is left alone and stays connected.
  ASSERT_EQ(NPC_F_MPI_MON_PC_AddDevInfo(pc_, list({"A"}, "old").c_str()), 0);
  EXPECT_EQ(state("A"), NPC_D_MPI_MON_PC_STATE_CONNECTED);
  script_.holdConnect.insert("A");
  // A new password gives a new camera, held in its connect.
  ASSERT_EQ(NPC_F_MPI_MON_PC_AddDevInfo(pc_, list({"A"}, "new").c_str()), 0);
  ASSERT_TRUE(eventually([&] { return script_.connectingNow("A"); }));
  // Replaced again while the new camera connects: that camera is closed when its connect returns.
  ASSERT_EQ(NPC_F_MPI_MON_PC_AddDevInfo(pc_, list({"A"}, "newer").c_str()), 0);
  script_.release("A");
  ASSERT_TRUE(within([&] { return state("A") == NPC_D_MPI_MON_PC_STATE_CONNECTED; }));
  EXPECT_TRUE(eventually([&] { return script_.live() == 1; }));
  EXPECT_EQ(script_.camOf("A")->pwd, "newer");
  // Three cameras for A: the first, the held one and the one with "newer".
  EXPECT_EQ(script_.created("A"), 3);
}

TEST_F(Preconnect, StopAndStartReconnectEveryDevice) {
  init(list({"A", "B", "C"}).c_str());
  // C's connect is held so each Stop meets a running connect.
  script_.holdConnect.insert("C");
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);
    EXPECT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);  // already running
    ASSERT_TRUE(within([&] { return state("A") == 4 && state("B") == 4 && script_.connectingNow("C"); }));
    std::thread releaser([&] {
      // C is released only after Stop has stopped the work thread, so Stop must wait for the
      // connect that is still running.
      eventually([&] { return log_.contains("NPC_F_MPI_MON_PC_Stop work thread stopped"); });
      script_.release("C");
    });
    ASSERT_EQ(NPC_F_MPI_MON_PC_Stop(pc_), 0);
    releaser.join();
    log_.clear();
    // After Stop every device is back to added and every camera closed.
    for (const char* u : {"A", "B", "C"}) EXPECT_EQ(state(u), NPC_D_MPI_MON_PC_STATE_ADDED) << u;
    EXPECT_EQ(script_.live(), 0);
    // Held again for the next round's Start.
    script_.holdConnect.insert("C");
  }
}

TEST(PreconnectStart, FailedThreadCreationsAreReported) {
  Script script;
  g_script = &script;
  const NPC_S_MPI_MON_PC_CLIENT_CALLS calls = {sCreate, sQuery, sWaitLink, sConnect, sState, sClose};
  NPC_F_MPI_MON_PC_SetClientCalls(&calls);
  korven_test::LogCapture log;
  int dummy = 0;
  // Fails the next thread creation, the disconnect thread's in Init, so Init returns null and logs
  // both lines.
  NPC_F_THREAD_TEST_FailNext("NPC_F_THREAD_CreateThread pthread_create", 1);
  EXPECT_EQ(NPC_F_MPI_MON_PC_Init(reinterpret_cast<NPC_H_MPI_MON_CLIENT>(&dummy), 1, nullptr), nullptr);
  EXPECT_TRUE(log.contains("NPC_F_MPI_MON_PC_Init disconn thread create failed"));
  EXPECT_TRUE(log.contains("NPC_F_MPI_MON_PC_Init failed"));
  // Nothing failed this time, so Init works with capacity 1.
  NPC_H_MPI_MON_PC pc = NPC_F_MPI_MON_PC_Init(reinterpret_cast<NPC_H_MPI_MON_CLIENT>(&dummy), 1, nullptr);
  ASSERT_NE(pc, nullptr);
  NPC_F_THREAD_TEST_FailNext("NPC_F_THREAD_CreateThread pthread_create", 1);
  // A failed thread creation makes Start return 2; the next Start succeeds.
  EXPECT_EQ(NPC_F_MPI_MON_PC_Start(pc), 2);
  EXPECT_TRUE(log.contains("NPC_F_MPI_MON_PC_Start thread create failed"));
  EXPECT_EQ(NPC_F_MPI_MON_PC_Start(pc), 0);
  EXPECT_EQ(NPC_F_MPI_MON_PC_UnInit(pc), 0);
  NPC_F_MPI_MON_PC_SetClientCalls(nullptr);
  g_script = nullptr;
}

TEST_F(Preconnect, UnInitWithSixtyFourDevicesConnecting) {
  std::vector<std::string> all;
  for (int i = 0; i < 64; ++i) {
    all.push_back("D" + std::to_string(i));
    // Every connect is held, so UnInit meets 64 running connects.
    script_.holdConnect.insert(all.back());
  }
  init(list(all).c_str());
  ASSERT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(script_.mu);
    // Waits until all 64 connects are inside the script.
    return script_.connects == 64;
  }));
  std::thread releaser([&] {
    // Lifted only after the work thread has stopped, so UnInit must wait for all 64 connects and
    // then close their cameras.
    eventually([&] { return log_.contains("NPC_F_MPI_MON_PC_Stop work thread stopped"); });
    releaseAll();
  });
  EXPECT_EQ(NPC_F_MPI_MON_PC_UnInit(pc_), 0);
  pc_ = nullptr;
  releaser.join();
  EXPECT_EQ(script_.live(), 0);
  // One camera per device: nothing was retried or made twice.
  EXPECT_EQ(script_.created(), 64);
}

TEST_F(Preconnect, PasswordsNeverReachTheLog) {
  // One failed creation and one failed connect make the service log its retry lines too, each a
  // place the password could appear.
  script_.createFails["A"] = 1;
  script_.results["A"] = {-5};
  init("{\"datas\":[{\"uid\":\"A\",\"user\":\"admin\",\"passwd\":\"Sekr1t-pw\"}]}");
  ASSERT_EQ(NPC_F_MPI_MON_PC_Start(pc_), 0);
  ASSERT_TRUE(within([&] { return state("A") == NPC_D_MPI_MON_PC_STATE_CONNECTED; }));
  ASSERT_EQ(NPC_F_MPI_MON_PC_Stop(pc_), 0);
  EXPECT_TRUE(log_.contains("[0]new dev, info is uid = A, user = admin, pwd = *** "));
  EXPECT_TRUE(log_.contains("[0][THREAD]create cam, info is uid = A, user = admin, pwd = *** "));
  EXPECT_FALSE(log_.contains("Sekr1t"));
}

// --- Random rounds (real time) ----------------------------------------------------------------------

int threadCount() {
  int n = 0;
  // One entry per thread of the process in /proc/self/task, skipping "." and "..".
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(PreconnectRandom, RoundsLeaveNoCameraAndNoThread) {
  Script script;
  g_script = &script;
  const NPC_S_MPI_MON_PC_CLIENT_CALLS calls = {sCreate, sQuery, sWaitLink, sConnect, sState, sClose};
  NPC_F_MPI_MON_PC_SetClientCalls(&calls);
  korven_test::LogCapture quiet;
  // A runtime may start a helper thread of its own with the first thread a process makes (the
  // thread sanitizer's background thread does): one thread made and joined first keeps that out
  // of the count.
  std::thread([] {}).join();
  const int threadsBefore = threadCount();
  int dummy = 0;
  NPC_H_MPI_MON_PC pc = NPC_F_MPI_MON_PC_Init(reinterpret_cast<NPC_H_MPI_MON_CLIENT>(&dummy), 10, nullptr);
  ASSERT_NE(pc, nullptr);
  // A fixed seed gives the same 1000 rounds on every run.
  std::mt19937 rng(60);
  const char* uids[] = {"A", "B", "C", "D", "E", "F"};
  for (int round = 0; round < 1000; ++round) {
    const std::string u = uids[rng() % 6];
    {
      std::lock_guard<std::mutex> g(script.mu);
      // One round in three queues a failing connect for the chosen uid.
      if (rng() % 3 == 0) script.results[u].push_back(-5);
      // One round in five makes its next creation fail.
      if (rng() % 5 == 0) script.createFails[u] = 1;
    }
    switch (rng() % 6) {
      case 0:
      case 1:
        NPC_F_MPI_MON_PC_AddDevInfo(pc, ("{\"datas\":[{\"uid\":\"" + u + "\",\"passwd\":\"" +
                                         std::to_string(rng() % 2) + "\"}]}").c_str());
        break;
      case 2:
        NPC_F_MPI_MON_PC_DelDevConn(pc, ("{\"uids\":[\"" + u + "\"]}").c_str());
        break;
      case 3:
        // The new list always holds C next to the chosen uid.
        NPC_F_MPI_MON_PC_SetDevList(pc, ("{\"datas\":[{\"uid\":\"" + u + "\"},{\"uid\":\"C\"}]}").c_str());
        break;
      case 4:
        NPC_F_MPI_MON_PC_Stop(pc);
        break;
      default:
        NPC_F_MPI_MON_PC_Start(pc);
        break;
    }
    // Now and then a short pause lets the service's threads run between calls.
    if (rng() % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // UnInit must close every camera left by the rounds.
  EXPECT_EQ(NPC_F_MPI_MON_PC_UnInit(pc), 0);
  EXPECT_EQ(script.live(), 0);
  for (const std::string& f : script.faults) ADD_FAILURE() << f;
  // Thread exits can lag behind UnInit, so the count is polled until it drops back.
  EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }));
  NPC_F_MPI_MON_PC_SetClientCalls(nullptr);
  g_script = nullptr;
}

}  // namespace
