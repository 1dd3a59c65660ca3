// End to end over loopback: orders go through the real protocol bus engine and its direct
// connect to the HZXM device simulator (sim/hzxm_device.py, a separate process that reads the wire
// format on its own) and back: logins and refusals, keep-alive both ways, the session orders, a
// device that closes, and a device whose stream carries junk, false heads, splits and spoiled
// answers. The simulator checks every JSON text it receives with python's json.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "bus/pvm_result.h"
#include "engine/nxtp_mc.h"
#include "protocols/hzxm/hzxm_protocol.h"
#include "protocols/registry.h"
#include "order_upper.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using Upper = korven_e2e::OrderUpper;


class HzxmE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    if (sim_) {
      EXPECT_EQ(sim_->count("JSONERR"), 0u) << "the simulator refused a JSON text";
      EXPECT_EQ(sim_->count("ERR "), 0u) << "the simulator saw a protocol error";
    }
    if (bus_) NPC_F_NXTP_DestroyProtocolBusServer(bus_);
    bus_ = nullptr;
    if (sim_) sim_->stop();
    sim_.reset();
  }

  void start(const std::vector<std::string>& simArgs) {
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    sim_ = std::make_unique<korven_test::SimProcess>("sim.hzxm_device", args);
    ASSERT_TRUE(sim_->ok());
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    p.fnUpperCallback = &Upper::Callback;
    p.pUpperUser = &up_;
    bus_ = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
    ASSERT_NE(bus_, nullptr);
  }

  std::string param(const std::string& pwd = "admin123") const {
    return "VendorId=2060,DevIp=127.0.0.1,DevPort=" + std::to_string(sim_->port()) +
           ",DevUserName=admin,DevUserPwd=" + pwd + ",DevChNo=0,DevStreamNo=0";
  }

  uint32_t order(int32_t code, const void* body, size_t len) {
    uint32_t trans = ++trans_;
    std::vector<uint8_t> msg;
    EXPECT_EQ(NPC_F_PVM_MSG_BuildRequest(&msg, code, trans, 2060, body, len), 1);
    EXPECT_EQ(NPC_F_NXTP_SendMsgData(bus_, msg.data(), static_cast<int>(msg.size()), 1000), 1);
    return trans;
  }
  uint32_t connect(uint32_t camId, const std::string& connParam) {
    NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
    memset(&body, 0, sizeof body);
    body.dwCameraConnId = camId;
    memcpy(body.sConnParam, connParam.data(), std::min(connParam.size(), sizeof body.sConnParam - 1));
    return order(ORDER_CAMERA_CONNECT, &body, sizeof body);
  }
  // A custom call: number, then the JSON text.
  uint32_t custom(uint32_t camId, int32_t num, const std::string& text) {
    std::vector<uint8_t> b(12 + text.size());
    NPC_S_PVM_ORDER_BODY_CUSTOM f{camId, num, static_cast<int32_t>(text.size())};
    memcpy(b.data(), &f, sizeof f);
    memcpy(b.data() + 12, text.data(), text.size());
    return order(ORDER_CUSTOM, b.data(), b.size());
  }

  std::unique_ptr<korven_test::SimProcess> sim_;
  NPC_H_NXTP_MC bus_ = nullptr;
  Upper up_;
  uint32_t trans_ = 0x1000;
};

constexpr int kWaitMs = 10000;
constexpr uint32_t kCam = 0x10001;

TEST_F(HzxmE2E, LoginAndKeepAliveBothWays) {
  start({"--beat", "0.05", "--session-id", "0x77"});
  EXPECT_EQ(up_.waitAnswer(connect(kCam, param()), kWaitMs), 0);
  EXPECT_TRUE(sim_->waitFor("LOGIN 1 ok 100", kWaitMs));
  EXPECT_TRUE(sim_->waitFor("KA 1 0x00000077", kWaitMs));  // the module's keep-alive
  EXPECT_TRUE(sim_->waitFor("KAR 1", kWaitMs));            // the module's answer to the device's
}

TEST_F(HzxmE2E, RefusedLogins) {
  const struct {
    std::vector<std::string> args;
    const char* pwd;
    int32_t result;
    const char* event;
  } cases[] = {
      {{}, "not-it", NPC_D_PVM_ERRORCODE_PWD_ERROR, "LOGIN 1 fail 203"},
      {{"--locked"}, "admin123", NPC_D_PVM_ERRORCODE_USER_NAME_ERROR, "LOGIN 1 fail 205"},
      {{"--login-ret", "106"}, "admin123", NPC_D_PVM_ERRORCODE_PWD_ERROR, "LOGIN 1 fail 106"},
      {{"--login-ret", "99"}, "admin123", NPC_D_PVM_ERRORCODE_OTHER_FAIL, "LOGIN 1 fail 99"},
  };
  for (const auto& c : cases) {
    start(c.args);
    EXPECT_EQ(up_.waitAnswer(connect(kCam, param(c.pwd)), kWaitMs), c.result) << c.event;
    EXPECT_TRUE(sim_->waitFor(c.event, kWaitMs)) << c.event;
    TearDown();
  }
}

TEST_F(HzxmE2E, DeviceClosingGivesTheDisconnectNotice) {
  start({});
  ASSERT_EQ(up_.waitAnswer(connect(kCam, param()), kWaitMs), 0);
  ASSERT_TRUE(sim_->command("{\"cmd\": \"close\"}"));
  std::string text;
  EXPECT_EQ(up_.waitNotice(kCam, kWaitMs, &text), NPC_D_PVM_DP_DISCONN_CAUSE_ORDER);
  EXPECT_EQ(text, NPC_D_PVM_DP_DISCONN_TEXT_ORDER);
}

TEST_F(HzxmE2E, SessionOrders) {
  start({});
  ASSERT_EQ(up_.waitAnswer(connect(kCam, param()), kWaitMs), 0);
  // Custom call: the device sees the module's session id and echoes the sequence.
  std::vector<uint8_t> body;
  EXPECT_EQ(up_.waitAnswer(custom(kCam, 1360, "{ \"Name\" : \"Ability\", \"SessionID\" : \"\" }"), kWaitMs, &body), 0);
  EXPECT_TRUE(sim_->waitFor("CUSTOM 1 1360", kWaitMs));
  std::string custom;
  ASSERT_TRUE(sim_->waitFor("CUSTOM 1 1360", kWaitMs, &custom));
  EXPECT_NE(custom.find(" 0x00005E55"), std::string::npos) << custom;
  ASSERT_GT(body.size(), 12u + 20u);
  EXPECT_NE(std::string(body.begin() + 32, body.end()).find("\"Ret\" : 100"), std::string::npos);
  // Serial port: open (pass-through and parameters), data, close.
  NPC_S_PVM_ORDER_BODY_COM_OPEN open{};
  open.dwCameraConnId = kCam;
  open.iComPort = 1;
  open.iComParam[1] = 9600;
  open.iComParam[2] = 8;
  EXPECT_EQ(up_.waitAnswer(order(ORDER_COM_OPEN, &open, sizeof open), kWaitMs), 0);
  EXPECT_TRUE(sim_->waitFor("TRANS 1 Start RS485", kWaitMs));
  EXPECT_TRUE(sim_->waitFor("SERIAL 1 Uart.RS485.[0] 9600 8", kWaitMs));
  std::vector<uint8_t> data(16 + 3);
  NPC_S_PVM_ORDER_BODY_COM_SEND_DATA d{kCam, 1, 0, 3};
  memcpy(data.data(), &d, sizeof d);
  memcpy(data.data() + 16, "\x01\xFF\x02", 3);
  EXPECT_EQ(up_.waitAnswer(order(ORDER_COM_SEND_DATA, data.data(), data.size()), kWaitMs), 0);
  EXPECT_TRUE(sim_->waitFor("SERIALDATA 1 01ff02", kWaitMs));
  // Password change, checked by the device against its password's short form.
  NPC_S_PVM_ORDER_BODY_MODIFY_DEV_PWD pwd{};
  pwd.dwCameraConnId = kCam;
  memcpy(pwd.sUserName, "admin", 5);
  memcpy(pwd.sOldPwd, "admin123", 8);
  memcpy(pwd.sNewPwd, "n\"ew", 4);
  EXPECT_EQ(up_.waitAnswer(order(ORDER_MODIFY_DEV_PWD, &pwd, sizeof pwd), kWaitMs), 0);
  EXPECT_TRUE(sim_->waitFor("PWD 1 ok", kWaitMs));
}

// Junk without 0xFF and a false head after every packet, every packet cut into random pieces:
// the login and custom calls still come through.
TEST_F(HzxmE2E, JunkFalseHeadsAndSplitsAreSurvived) {
  start({"--garbage", "9", "--false-heads", "--split", "5", "--split-random", "--split-gap", "0.2"});
  ASSERT_EQ(up_.waitAnswer(connect(kCam, param()), kWaitMs), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(up_.waitAnswer(custom(kCam, 1020, "{ \"Name\" : \"SystemInfo\" }"), kWaitMs), 0) << i;
}

// A head declaring a huge (or, read signed, negative) length empties the module's buffer and
// costs only what was buffered with it: the session goes on. (What arrived together with the
// bad head is lost with it, so a call may be lost when the engine read both at once; the next
// one is answered.)
TEST_F(HzxmE2E, HugeAndNegativeLengthsAreSurvived) {
  start({});
  ASSERT_EQ(up_.waitAnswer(connect(kCam, param()), kWaitMs), 0);
  ASSERT_TRUE(sim_->command("{\"cmd\": \"badlen\", \"value\": 4294967280}"));
  ASSERT_TRUE(sim_->command("{\"cmd\": \"badlen\", \"value\": 2147483648}"));
  int32_t result = -1;
  for (int i = 0; i < 3 && result != 0; ++i)
    result = up_.waitAnswer(custom(kCam, 1020, "{ \"Name\" : \"SystemInfo\" }"), 2000);
  EXPECT_EQ(result, 0);
}

// A login answer the module cannot read is dropped: the login times out after 120 s (fake clock).
TEST_F(HzxmE2E, UnreadableLoginAnswersTimeOut) {
  const std::vector<std::string> cases[] = {{"--no-type-blank"}, {"--malformed", "1001:missing"},
                                            {"--malformed", "1001:json"}, {"--malformed", "1001:mistyped"}};
  for (const auto& args : cases) {
    korven_test::FakeClock clock;
    start(args);
    const uint32_t trans = connect(kCam, param());
    ASSERT_TRUE(sim_->waitFor("LOGIN 1 ok", kWaitMs)) << args.back();
    EXPECT_EQ(up_.waitAnswer(trans, 300), -1) << args.back();
    clock.advance(120000);
    EXPECT_EQ(up_.waitAnswer(trans, kWaitMs), NPC_D_PVM_ERRORCODE_REQU_OPER_TIMEOUT) << args.back();
    TearDown();
  }
}

}  // namespace

namespace {

// Configuration orders through the engine to the simulator's stored documents: every type the
// module converts is read, and each writable one is written and read back changed.
class HzxmCfgE2E : public HzxmE2E {
 protected:
  // A configuration order (624 or 625) with its data; the answer's record, or empty on failure.
  int32_t cfg(int32_t code, int32_t type, const std::vector<uint8_t>& data, std::vector<uint8_t>* rec = nullptr) {
    std::vector<uint8_t> b(12 + data.size());
    NPC_S_PVM_ORDER_BODY_CONFIG f{kCam, type, code == ORDER_SET_CONFIG ? static_cast<int32_t>(data.size()) : 0};
    memcpy(b.data(), &f, sizeof f);
    if (!data.empty()) memcpy(b.data() + 12, data.data(), data.size());
    std::vector<uint8_t> body;
    const int32_t r = up_.waitAnswer(order(code, b.data(), b.size()), kWaitMs, &body);
    if (rec) rec->assign(body.size() > 12 ? body.begin() + 12 : body.end(), body.end());
    return r;
  }
  template <class R>
  R read(int32_t type, int32_t ch = 0) {
    R r;
    memset(&r, 0, sizeof r);
    memcpy(&r, &ch, sizeof ch);
    std::vector<uint8_t> data(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
    if (type == NPC_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL) data.clear();  // no channel
    std::vector<uint8_t> rec;
    EXPECT_EQ(cfg(ORDER_GET_CONFIG, type, data, &rec), 0) << type;
    // The access-point list is as long as its entries; every other record is whole.
    if (type == NPC_D_PVM_CFG_FUNCID_DEV_WIFI_AP_LIST) {
      EXPECT_GE(rec.size(), 4u);
      EXPECT_LE(rec.size(), sizeof r);
    } else {
      EXPECT_EQ(rec.size(), sizeof r) << type;
    }
    if (rec.size() <= sizeof r) memcpy(&r, rec.data(), rec.size());
    return r;
  }
  template <class R>
  int32_t write(int32_t type, const R& r) {
    std::vector<uint8_t> data(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof r);
    return cfg(ORDER_SET_CONFIG, type, data);
  }
};

TEST_F(HzxmCfgE2E, EveryTypeReadAndWrittenBack) {
  start({});
  ASSERT_EQ(up_.waitAnswer(connect(kCam, param()), kWaitMs), 0);

  auto cam = read<NPC_S_PVM_IMD_CFG_CAMERA_PARAM>(NPC_D_PVM_CFG_FUNCID_CAMERA_PARAM, 1);
  EXPECT_EQ(cam.iChNo, 1);
  EXPECT_EQ(cam.iIfPictureFlip, 0);
  EXPECT_EQ(cam.bIfPictureMirror, 1);
  cam.iIfPictureFlip = 1;
  cam.bIfPictureMirror = 0;
  EXPECT_EQ(write(NPC_D_PVM_CFG_FUNCID_CAMERA_PARAM, cam), 0);
  cam = read<NPC_S_PVM_IMD_CFG_CAMERA_PARAM>(NPC_D_PVM_CFG_FUNCID_CAMERA_PARAM, 1);
  EXPECT_EQ(cam.iIfPictureFlip, 1);
  EXPECT_EQ(cam.bIfPictureMirror, 0);

  auto motion = read<NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT>(NPC_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT);
  EXPECT_EQ(motion.iLevel, 3);
  motion.iLevel = 6;
  motion.tWeekSects[8].tEndTime.ucHour = 7;
  EXPECT_EQ(write(NPC_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT, motion), 0);
  motion = read<NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT>(NPC_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT);
  EXPECT_EQ(motion.iLevel, 6);
  EXPECT_EQ(motion.tWeekSects[8].tEndTime.ucHour, 7);

  auto probe = read<NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE>(NPC_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE, 2);
  EXPECT_EQ(probe.iSensorType, 1);
  probe.iSensorType = 0;
  EXPECT_EQ(write(NPC_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE, probe), 0);
  EXPECT_EQ(read<NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE>(NPC_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE, 2).iSensorType, 0);

  auto mail = read<NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL>(NPC_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL);
  EXPECT_EQ(mail.iPort, 25);
  mail.bEnable = 1;
  mail.iPort = 587;
  snprintf(mail.sTitle, sizeof mail.sTitle, "say \"hi\"");
  EXPECT_EQ(write(NPC_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL, mail), 0);
  mail = read<NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL>(NPC_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL);
  EXPECT_EQ(mail.iPort, 587);
  EXPECT_STREQ(mail.sTitle, "say \"hi\"");

  auto plan = read<NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN>(NPC_D_PVM_CFG_FUNCID_DEV_RECORD_PLAN);
  EXPECT_EQ(plan.tSects[0].bMaskBit0 + plan.tSects[0].bMaskBit1 + plan.tSects[0].bMaskBit2, 3);
  plan.tSects[0].bMaskBit1 = 0;
  EXPECT_EQ(write(NPC_D_PVM_CFG_FUNCID_DEV_RECORD_PLAN, plan), 0);
  plan = read<NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN>(NPC_D_PVM_CFG_FUNCID_DEV_RECORD_PLAN);
  EXPECT_EQ(plan.tSects[0].bMaskBit1, 0);
  EXPECT_EQ(plan.tSects[0].bMaskBit0, 1);

  auto codec = read<NPC_S_PVM_IMD_CFG_DEV_CODEC>(NPC_D_PVM_CFG_FUNCID_DEV_CODEC, 1);
  EXPECT_EQ(codec.tMain.iVideoFrameRate, 25);
  codec.tMain.iVideoFrameRate = 12;
  codec.tSub.iResolution = 8;  // "VGA"
  EXPECT_EQ(write(NPC_D_PVM_CFG_FUNCID_DEV_CODEC, codec), 0);
  codec = read<NPC_S_PVM_IMD_CFG_DEV_CODEC>(NPC_D_PVM_CFG_FUNCID_DEV_CODEC, 1);
  EXPECT_EQ(codec.tMain.iVideoFrameRate, 12);
  EXPECT_EQ(codec.tSub.iResolution, 8);

  std::vector<uint8_t> info;
  EXPECT_EQ(cfg(ORDER_GET_CONFIG, NPC_D_PVM_CFG_FUNCID_DEV_INFO, {}, &info), 0);
  ASSERT_EQ(info.size(), 212u);
  EXPECT_EQ(info[176], 4);
  EXPECT_TRUE(sim_->waitCount("CFGSET 1 ", 6, kWaitMs));
  EXPECT_EQ(sim_->count("CFGSET 1 "), 6u);
}

TEST_F(HzxmCfgE2E, NetworkInformationTitlesAndWidgets) {
  start({});
  ASSERT_EQ(up_.waitAnswer(connect(kCam, param()), kWaitMs), 0);

  auto wired = read<NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED>(NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIRED);
  EXPECT_STREQ(wired.sIpaddr, "192.168.0.10");
  EXPECT_EQ(wired.bDhcpEnable, 1);

  // Wireless: a new password alone, then a network the device sees (its security is taken
  // from the access-point list), each read back.
  auto wifi = read<NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI>(NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIFI);
  EXPECT_STREQ(wifi.sWifiSSID, "home");
  EXPECT_STREQ(wifi.sIpaddr, "192.168.1.11");
  snprintf(wifi.sWifiPwd, sizeof wifi.sWifiPwd, "new \"key\"");
  EXPECT_EQ(write(NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIFI, wifi), 0);
  wifi = read<NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI>(NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIFI);
  EXPECT_STREQ(wifi.sWifiPwd, "new \"key\"");
  EXPECT_EQ(sim_->count("CFGGET 1 WifiAP"), 0u);
  snprintf(wifi.sWifiSSID, sizeof wifi.sWifiSSID, "office \"2\"");
  snprintf(wifi.sIpaddr, sizeof wifi.sIpaddr, "10.0.0.7");
  wifi.bDhcpEnable = 1;
  EXPECT_EQ(write(NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIFI, wifi), 0);
  wifi = read<NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI>(NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIFI);
  EXPECT_STREQ(wifi.sWifiSSID, "office \"2\"");
  EXPECT_STREQ(wifi.sAuthType, "WPA");
  EXPECT_STREQ(wifi.sEncrypType, "TKIP");
  EXPECT_STREQ(wifi.sIpaddr, "10.0.0.7");
  EXPECT_EQ(wifi.bDhcpEnable, 1);
  EXPECT_TRUE(sim_->waitCount("CFGGET 1 WifiAP", 1, kWaitMs));
  EXPECT_EQ(sim_->count("CFGGET 1 WifiAP"), 1u);

  auto aps = read<NPC_S_PVM_IMD_CFG_WIFI_AP_LIST>(NPC_D_PVM_CFG_FUNCID_DEV_WIFI_AP_LIST);
  EXPECT_EQ(aps.iApNum, 2);
  EXPECT_EQ(aps.tAp[1].iChannel, 11);
  EXPECT_EQ(aps.tAp[1].iRSSI, 100);

  auto cap = read<NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY>(NPC_D_PVM_CFG_FUNCID_DEV_ENCODE_CAPABILITY);
  EXPECT_EQ(cap.iStreamNum, 2);
  EXPECT_STREQ(cap.tInfo[1].sStreamType, "EXTRA_STREAM");
  auto now = read<NPC_S_PVM_IMD_CFG_DEV_SYS_TIME>(NPC_D_PVM_CFG_FUNCID_DEV_SYS_TIME);
  EXPECT_EQ(now.usYear, 2026);
  EXPECT_EQ(now.ucSecond, 12);
  auto sys = read<NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO>(NPC_D_PVM_CFG_FUNCID_DEV_SYSTEM_INFO);
  EXPECT_EQ(sys.iVideoInChannel, 4);
  EXPECT_STREQ(sys.sSerialNo, "abcdef0123456789");
  auto disk = read<NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO>(NPC_D_PVM_CFG_FUNCID_DEV_STORAGE_INFO);
  EXPECT_EQ(disk.iStorageNum, 2);
  EXPECT_EQ(disk.tPart[0].dwStorageSize, 0xEE6Bu);

  auto titles = read<NPC_S_PVM_IMD_CFG_CH_NAME>(NPC_D_PVM_CFG_FUNCID_CH_NAME, 1);
  EXPECT_STREQ(titles.sChName[3], "CAM4");
  snprintf(titles.sChName[1], sizeof titles.sChName[1], "Gate \"B\"");
  EXPECT_EQ(write(NPC_D_PVM_CFG_FUNCID_CH_NAME, titles), 0);
  EXPECT_STREQ(read<NPC_S_PVM_IMD_CFG_CH_NAME>(NPC_D_PVM_CFG_FUNCID_CH_NAME, 1).sChName[1], "Gate \"B\"");

  std::unique_ptr<NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE> vw(new NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE(
      read<NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE>(NPC_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET)));
  EXPECT_EQ(vw->iChannelNum, 2);
  EXPECT_EQ(vw->tVideoWidget[1].tCovers[1].bEncodeBlend, 1);
  snprintf(vw->tVideoWidget[1].sTitleName, sizeof vw->tVideoWidget[1].sTitleName, "Yard");
  vw->tVideoWidget[1].tCovers[1].tRelativePos.iPos[2] = 4321;
  EXPECT_EQ(write(NPC_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET, *vw), 0);
  *vw = read<NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE>(NPC_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET);
  EXPECT_STREQ(vw->tVideoWidget[1].sTitleName, "Yard");
  EXPECT_EQ(vw->tVideoWidget[1].tCovers[1].tRelativePos.iPos[2], 4321);
  // Human detection is written whole, as the device records it.
  NPC_S_PVM_IMD_CFG_DEV_FACE_DETECT face = {0, 1};
  EXPECT_EQ(write(NPC_D_PVM_CFG_FUNCID_DEV_FACE_DETECT, face), 0);
  EXPECT_TRUE(sim_->waitCount("CFGSET 1 Detect.HumanDetection ok", 1, kWaitMs));
  EXPECT_EQ(sim_->count("CFGSET 1 Detect.HumanDetection ok"), 1u);
  EXPECT_EQ(sim_->count("CFGSET 1 "), 6u);  // two wireless documents, one DHCP, titles, widgets, human detection
}

TEST_F(HzxmCfgE2E, SpoiledAndMissingAnswers) {
  start({});
  ASSERT_EQ(up_.waitAnswer(connect(kCam, param()), kWaitMs), 0);
  // An answer that is not JSON answers 2001 whatever waits for it; JSON of the wrong shape
  // answers a read 2001 and a write 2.
  const struct {
    const char* kind;
    int32_t read, write;
  } cases[] = {{"json", 2001, 2001}, {"missing", 2001, 2}, {"mistyped", 2001, 2}, {"size", 2001, 2}, {"ret:105", 1, 1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->command(std::string("{\"cmd\": \"cfgfault\", \"name\": \"Record.[0]\", \"kind\": \"") + c.kind +
                              "\"}"));
    std::vector<uint8_t> rec(sizeof(NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN), 0);
    EXPECT_EQ(cfg(ORDER_GET_CONFIG, NPC_D_PVM_CFG_FUNCID_DEV_RECORD_PLAN, rec), c.read) << c.kind;
    EXPECT_EQ(cfg(ORDER_SET_CONFIG, NPC_D_PVM_CFG_FUNCID_DEV_RECORD_PLAN, rec), c.write) << c.kind;
  }
  // The orders after them are answered as their own.
  ASSERT_TRUE(sim_->command("{\"cmd\": \"cfgfault\", \"name\": \"Record.[0]\", \"kind\": \"\"}"));
  EXPECT_EQ(read<NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN>(NPC_D_PVM_CFG_FUNCID_DEV_RECORD_PLAN).iPacketLength, 60);
}

}  // namespace
