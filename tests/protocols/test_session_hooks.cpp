// The session base's hooks for a module's own connect string and framing, on a small module that
// logs in as soon as its order connection is up:
// - a module whose connect-string family has its own keys reads it through ParseConnect, and a
//   user name or password longer than the module's login carries is refused at the connect (the
//   module's parameter-failure code and a log line), never cut;
// - the framer's results (packet, need more after dropping junk, skip, error) are applied once
//   each, on the bytes where they arrived and on the receive buffer alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/vcp.h"
#include "module_fixture.h"
#include "protocols/common/session_base.h"

namespace {

using module_test::ModuleSession;

struct TConn : NPC_S_PVM_DP_LOGIC_CONN_BASE {};
struct TCam : NPC_S_PVM_DP_CAMERA_BASE {};
struct TDev : NPC_S_PVM_DP_DEV_BASE<TCam> {};

constexpr uint32_t kVendor = 4243;
const NPC_S_PVM_ORDER_ROW kOrders[] = {NPC_D_PVM_DP_SESSION_ORDER_ROWS};
NPC_S_PVM_MODULE_RECORD toyRecord() {
  NPC_S_PVM_MODULE_RECORD r{};
  r.dwVendorId = kVendor;
  r.sName = "TOYC";
  r.sClassName = "ToyConnectModule";
  r.pOrders = kOrders;
  r.iOrderNum = 4;
  r.iLogicConnNum = 16;
  r.iDevNum = 8;
  r.iCameraNum = 4;
  r.iScratchLen = 256;
  return r;
}
const NPC_S_PVM_MODULE_RECORD kToyRecord = toyRecord();

// The test family: VendorId, DevId, DevChNo and the login in ExtParam1 (user) and ExtParam2
// (password); no DevIp, DevPort or DevUserName. The limits and the family are set per test.
class ToyModule final : public NPC_C_PVM_DP_SessionBase<TConn, TDev, TCam> {
 public:
  ToyModule() : NPC_C_PVM_DP_SessionBase(kToyRecord) {}
  bool bOwnFamily = false;
  NPC_S_PVM_DP_LOGIN_LIMITS tLimits = {35, 35};
  int DevCount() const { return NPC_C_PVM_DP_SessionBase::DevCount(); }

 private:
  const NPC_S_PVM_DP_SESSION_RESULTS& SessionResults() const override {
    static const NPC_S_PVM_DP_SESSION_RESULTS kResults = {1, 2, 4, 5, 6, 1, 1};
    return kResults;
  }
  NPC_S_PVM_DP_LOGIN_LIMITS LoginLimits() const override { return tLimits; }
  // A digit n starts a packet of n + 1 bytes; a run of 'J' is junk to skip; 'W' is junk before
  // which the stream must wait for more; 'E' does not frame; 'Z' is a framer that gets its skip
  // wrong (0 bytes).
  NPC_S_PVM_DP_FRAME FrameNext(TConn*, const uint8_t* data, size_t len) override {
    if (len == 0) return NPC_F_PVM_DP_FrameNeedMore();
    switch (data[0]) {
      case 'J': {
        size_t n = 0;
        while (n < len && data[n] == 'J') ++n;
        return NPC_F_PVM_DP_FrameSkip(n);
      }
      case 'W':
        return NPC_F_PVM_DP_FrameNeedMore(1);
      case 'Z':
        return NPC_F_PVM_DP_FrameSkip(0);
      default:
        if (data[0] < '0' || data[0] > '9') return NPC_F_PVM_DP_FrameError(9);
        const size_t n = static_cast<size_t>(data[0] - '0') + 1;
        return n <= len ? NPC_F_PVM_DP_FramePacket(n) : NPC_F_PVM_DP_FrameNeedMore();
    }
  }
  void OnPacket(TConn*, const uint8_t* pkt, int len) override {
    tPackets.emplace_back(reinterpret_cast<const char*>(pkt), static_cast<size_t>(len));
  }

 public:
  std::vector<std::string> tPackets;
  size_t Buffered(uint32_t connId) const {
    const TConn* c = QueryConn(connId);
    return c ? c->tRecvBuf.Len() : 0;
  }

 private:
  bool ParseConnect(const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body, NPC_S_PVM_DP_CONNECT_PARAMS* out) override {
    if (!bOwnFamily) return NPC_C_PVM_DP_SessionBase::ParseConnect(body, out);
    std::string text(body.sConnParam, strnlen(body.sConnParam, sizeof body.sConnParam));
    NPC_S_MPI_MON_VCP_PARAM_SET set;
    char user[NPC_D_MPI_MON_VCP_VALUE_MAX_LEN + 1] = {}, pwd[sizeof user] = {};
    NPC_F_MPI_MON_VCP_ParseConnParam(text.c_str(), &set);
    if (!NPC_F_MPI_MON_VCP_GetParamText(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_ID, out->tLogin.sDevId,
                                        sizeof out->tLogin.sDevId) ||
        !NPC_F_MPI_MON_VCP_GetParamInt(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_CH_NO, &out->iChNo)) {
      NPC_F_LOG_SR_WriteLog("ToyConnectModule family fail.", 2);
      return false;
    }
    NPC_F_MPI_MON_VCP_GetParamText(&set, NPC_D_MPI_MON_VCP_PARAM_EXT_PARAM1, user, sizeof user);
    NPC_F_MPI_MON_VCP_GetParamText(&set, NPC_D_MPI_MON_VCP_PARAM_EXT_PARAM2, pwd, sizeof pwd);
    NPC_F_PVM_DP_SetLoginText(out->tLogin.sUserName, sizeof out->tLogin.sUserName, user, &out->qwUserNameLen);
    NPC_F_PVM_DP_SetLoginText(out->tLogin.sUserPwd, sizeof out->tLogin.sUserPwd, pwd, &out->qwUserPwdLen);
    return true;
  }
};

class ToyConnect : public ModuleSession<ToyModule> {
 protected:
  ToyConnect() : ModuleSession(kVendor) {}
  static std::string family(const std::string& devId, int ch, const std::string& user = "admin",
                            const std::string& pwd = "secret") {
    return "VendorId=4243,DevId=" + devId + ",DevChNo=" + std::to_string(ch) + ",ExtParam1=" + user +
           ",ExtParam2=" + pwd;
  }
  static std::string general(const std::string& user, const std::string& pwd) {
    return "VendorId=4243,DevId=,DevIp=127.0.0.1,DevPort=9000,DevUserName=" + user + ",DevUserPwd=" + pwd +
           ",DevChNo=0,DevStreamNo=0";
  }
  // Connects a camera and brings up the order connection it asked for (if any); the result of
  // the connect order, -1 when it is still unanswered.
  int32_t connectUp(uint32_t camId, const std::string& param) {
    const size_t before = connReqs().size();
    const uint32_t trans = connect(camId, param);
    const auto reqs = connReqs();
    if (reqs.size() > before) accept(reqs.back().dwModuleId, 50 + camId);
    return resultOf(trans);
  }
};

TEST_F(ToyConnect, AFamilyWithoutAddressOrUserKeysConnectsThroughItsOwnParser) {
  // The general form refuses a string without DevIp and DevUserName.
  EXPECT_EQ(connectUp(1, family("77", 2)), 1);
  EXPECT_TRUE(log.contains("NPC_F_PVM_TOYC_DoOrderData_ORDER_CAMERA_CONNECT NPC_F_MPI_MON_VCP_P2PGeneral_GetConnParam fail."));
  EXPECT_TRUE(connReqs().empty());

  mod.bOwnFamily = true;
  EXPECT_EQ(connectUp(2, family("77", 2)), 0);
  auto reqs = connReqs();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].sDevId, "77");
  EXPECT_EQ(reqs[0].sAddr, "");
  // The same login on another channel shares the device; another device id logs in anew.
  EXPECT_EQ(connectUp(3, family("77", 3)), 0);
  EXPECT_EQ(connReqs().size(), 1u);
  EXPECT_EQ(connectUp(4, family("78", 2)), 0);
  EXPECT_EQ(connReqs().size(), 2u);
  EXPECT_EQ(mod.DevCount(), 2);
  // The family's own failure: its line, the parameter-failure code.
  EXPECT_EQ(connectUp(5, "VendorId=4243,DevChNo=1"), 1);
  EXPECT_TRUE(log.contains("ToyConnectModule family fail."));
}

TEST_F(ToyConnect, LoginTextsLongerThanTheModuleAllowsAreRefusedNotCut) {
  const std::string u35(35, 'u'), u36(36, 'u'), u63(63, 'u'), u64(64, 'u');
  struct Case {
    const char* what;
    NPC_S_PVM_DP_LOGIN_LIMITS limits;
    bool ownFamily;
    std::string user, pwd;
    const char* refusal;  // the log line, or null when accepted
  } cases[] = {
      {"35 allowed, 35 given", {35, 35}, false, u35, "p", nullptr},
      {"35 allowed, 36 given", {35, 35}, false, u36, "p", "user name longer than 35 characters."},
      {"more allowed, 36 given", {63, 63}, false, u36, "p", nullptr},
      {"password over the limit", {35, 35}, false, "admin", u36, "password longer than 35 characters."},
      {"beyond what the identity holds", {63, 63}, false, u64, "p", "user name longer than 63 characters."},
      {"a limit above the identity is the identity's", {500, 500}, false, "admin", u64,
       "password longer than 63 characters."},
      {"own family, 36 given", {35, 35}, true, u36, "p", "user name longer than 35 characters."},
      {"own family, 63 allowed", {63, 63}, true, u63, u63, nullptr},
  };
  uint32_t cam = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mod.bOwnFamily = c.ownFamily;
    mod.tLimits = c.limits;
    log.clear();
    const size_t before = connReqs().size();
    const std::string devId = "D" + std::to_string(cam);
    const int32_t result = connectUp(cam++, c.ownFamily ? family(devId, 0, c.user, c.pwd) : general(c.user, c.pwd));
    if (!c.refusal) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(connReqs().size(), before + 1);
      continue;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(connReqs().size(), before);
    EXPECT_TRUE(log.contains(std::string("NPC_F_PVM_TOYC_DoOrderData_ORDER_CAMERA_CONNECT ") + c.refusal));
    for (const std::string& secret : {c.user, c.pwd}) {
      if (secret.size() > 8) {
        EXPECT_FALSE(log.contains(secret)) << "the text itself is never logged";
      }
    }
  }
}

TEST_F(ToyConnect, FramerResultsAreAppliedOnceWhereverTheBytesLie) {
  struct Case {
    const char* what;
    std::vector<std::string> arrivals;
    std::vector<std::string> packets;
    size_t buffered;
    const char* logLine;  // a line that must be there, or null
  } cases[] = {
      {"whole packets in one arrival", {"2ab3cde"}, {"2ab", "3cde"}, 0, nullptr},
      {"a packet split across arrivals", {"1x3c", "de0"}, {"1x", "3cde", "0"}, 0, nullptr},
      {"junk skipped in place and in the buffer", {"JJ1xJ", "J1", "yJJ"}, {"1x", "1y"}, 0, nullptr},
      {"junk before a wait: the rest waits for the next arrival", {"W1x"}, {}, 2, nullptr},
      {"a partial packet is kept", {"3aW"}, {}, 3, nullptr},
      {"what does not frame empties the buffer", {"1xE1y", "1z"}, {"1x", "1z"}, 0,
       "NPC_F_PVM_TOYC_DoRecvProData framing error 9."},
      {"a skip of nothing is the framer's fault", {"1xZ1y", "1z"}, {"1x", "1z"}, 0,
       "NPC_F_PVM_TOYC_DoRecvProData iPacketLen error."},
  };
  uint32_t cam = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mod.tPackets.clear();
    log.clear();
    ASSERT_EQ(connectUp(cam, general("admin", "pwd" + std::to_string(cam))), 0);
    const uint32_t id = connReqs().back().dwModuleId;
    for (const std::string& a : c.arrivals) feed(id, 50 + cam, std::vector<uint8_t>(a.begin(), a.end()));
    EXPECT_EQ(mod.tPackets, c.packets);
    EXPECT_EQ(mod.Buffered(id), c.buffered);
    if (c.logLine) {
      EXPECT_TRUE(log.contains(c.logLine));
    }
    ++cam;
  }
}

}  // namespace
