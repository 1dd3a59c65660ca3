// The HZXM module's configuration list: orders 624 (read) and 625 (write) are kept per device and
// worked one at a time. A read sends the type's request (C3_CONFIG_GET for a named document, the
// system-information, capability, time or channel-title request for the others) and converts
// the answer into the caller's record; a write reads the document first, changes it with the
// record's values and sends it back (C3_CONFIG_SET; the wireless settings from templates after
// an access-point lookup; the channel titles with their own request).
//
// Device answers carry no request id, so every request the list sends leaves an entry in the
// device's answer queue (message number, a read's document name); an answer goes to the oldest
// entry of its number and name, one that does not parse answers its order 2001, an entry older
// than 30 s answers 1007, and the next order starts only when the current one has no entry left.
// A lost, early or never-awaited answer therefore cannot slide onto a later order.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "protocols/hzxm/hzxm_protocol.h"
#include "runtime/log.h"

namespace {

constexpr int kExpectRead = NPC_D_PVM_DP_HZXM_CFG_EXPECT_READ;
constexpr int kExpectWrite = NPC_D_PVM_DP_HZXM_CFG_EXPECT_WRITE;

constexpr int32_t kUnknownCamera = 1;
constexpr int32_t kListFail = 2;
constexpr int32_t kNotSupported = 112;
constexpr int32_t kApNotSent = 11;          // the wireless write's access-point request
constexpr int32_t kWifiNotSent = 22;        // the wireless document
constexpr int32_t kTimeRefused = 220;       // time query refused; a title read refused or out of range
constexpr int32_t kTitleWriteRefused = 300; // the title read before a title write refused
constexpr int32_t kTitleSendFail = 301;
constexpr int32_t kDevGone = 4;             // the device went away while the order waited
constexpr int kOrderHeadLen = 24;
constexpr int kOrderFixedLen = kOrderHeadLen + 12;  // head, camera id, type, data length

// One configuration type kept as a named document.
struct CfgType {
  int32_t iCfgType;
  const char* sPrefix;  // the document "<prefix>.[<channel>]", or "<prefix>" alone
  int iKindNum;         // the document kind number of the success log
  size_t qwRecSize;
  // The order's result: 0, a conversion code (answered with the fields converted so far), or
  // -1 for a document that does not parse.
  int (*read)(const char*, size_t, void*);
  int (*write)(const void*, const char*, size_t, std::string*);
  const char* sModifyFail;
  bool bPerChannel;
};

template <class R, int (*F)(const char*, size_t, R*)>
int readAs(const char* t, size_t n, void* r) {
  return F(t, n, static_cast<R*>(r)) == 1 ? 0 : -1;
}
int readCodec(const char* t, size_t n, void* r) {
  return NPC_F_PVM_DP_HZXM_CFG_Read_Codec(t, n, static_cast<NPC_S_PVM_IMD_CFG_DEV_CODEC*>(r));
}
// The record lies in a heap buffer of its size (malloc's alignment serves every record).
template <class R, int (*F)(const R&, const char*, size_t, std::string*)>
int writeAs(const void* r, const char* t, size_t n, std::string* out) {
  return F(*static_cast<const R*>(r), t, n, out);
}

const CfgType kTypes[] = {
    {NPC_D_PVM_CFG_FUNCID_DEV_CODEC, "Simplify.Encode", 106, sizeof(NPC_S_PVM_IMD_CFG_DEV_CODEC), &readCodec,
     &writeAs<NPC_S_PVM_IMD_CFG_DEV_CODEC, &NPC_F_PVM_DP_HZXM_CFG_Write_Codec>, "Get Encode Param Modify JSON Msg Fail.",
     false},
    {NPC_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL, "NetWork.NetEmail", 107, sizeof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL),
     &readAs<NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL, &NPC_F_PVM_DP_HZXM_CFG_Read_Email>,
     &writeAs<NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL, &NPC_F_PVM_DP_HZXM_CFG_Write_Email>,
     "Get Email Param Modify JSON Msg Fail.", false},
    {NPC_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT, "Detect.MotionDetect", 201,
     sizeof(NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT),
     &readAs<NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT, &NPC_F_PVM_DP_HZXM_CFG_Read_MotionDetect>,
     &writeAs<NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT, &NPC_F_PVM_DP_HZXM_CFG_Write_MotionDetect>,
     "Get Motion Detect Alarm Param Modify JSON Msg Fail.", true},
    {NPC_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE, "Alarm.LocalAlarm", 204, sizeof(NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE),
     &readAs<NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE, &NPC_F_PVM_DP_HZXM_CFG_Read_Probe>,
     &writeAs<NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE, &NPC_F_PVM_DP_HZXM_CFG_Write_Probe>,
     "Get Probe Alarm Param Modify JSON Msg Fail.", true},
    {NPC_D_PVM_CFG_FUNCID_CAMERA_PARAM, "Camera.Param", 301, sizeof(NPC_S_PVM_IMD_CFG_CAMERA_PARAM),
     &readAs<NPC_S_PVM_IMD_CFG_CAMERA_PARAM, &NPC_F_PVM_DP_HZXM_CFG_Read_CameraParam>,
     &writeAs<NPC_S_PVM_IMD_CFG_CAMERA_PARAM, &NPC_F_PVM_DP_HZXM_CFG_Write_CameraParam>,
     "Get Camera Param Modify JSON Msg Fail.", true},
    {NPC_D_PVM_CFG_FUNCID_DEV_RECORD_PLAN, "Record", 110, sizeof(NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN),
     &readAs<NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN, &NPC_F_PVM_DP_HZXM_CFG_Read_RecordPlan>,
     &writeAs<NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN, &NPC_F_PVM_DP_HZXM_CFG_Write_RecordPlan>,
     "Get Record Plan Param Modify JSON Msg Fail.", true},
    {NPC_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET, "AVEnc.VideoWidget", 302,
     sizeof(NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE),
     &readAs<NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE, &NPC_F_PVM_DP_HZXM_CFG_Read_VideoWidget>,
     &writeAs<NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE, &NPC_F_PVM_DP_HZXM_CFG_Write_VideoWidget>,
     "Get Video Widget Param Modify JSON Msg Fail.", false},
};

// The record size of every type that carries one (0: none).
size_t recordSize(int32_t t) {
  switch (t) {
    case NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIRED: return sizeof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED);
    case NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIFI: return sizeof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI);
    case NPC_D_PVM_CFG_FUNCID_DEV_WIFI_AP_LIST: return sizeof(NPC_S_PVM_IMD_CFG_WIFI_AP_LIST);
    case NPC_D_PVM_CFG_FUNCID_DEV_ENCODE_CAPABILITY: return sizeof(NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY);
    case NPC_D_PVM_CFG_FUNCID_DEV_FACE_DETECT: return sizeof(NPC_S_PVM_IMD_CFG_DEV_FACE_DETECT);
    case NPC_D_PVM_CFG_FUNCID_DEV_SYS_TIME: return sizeof(NPC_S_PVM_IMD_CFG_DEV_SYS_TIME);
    case NPC_D_PVM_CFG_FUNCID_DEV_INFO: return sizeof(NPC_S_PVM_IMD_CFG_DEV_INFO);
    case NPC_D_PVM_CFG_FUNCID_CH_NAME: return sizeof(NPC_S_PVM_IMD_CFG_CH_NAME);
    case NPC_D_PVM_CFG_FUNCID_DEV_SYSTEM_INFO: return sizeof(NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO);
    case NPC_D_PVM_CFG_FUNCID_DEV_STORAGE_INFO: return sizeof(NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO);
    default: break;
  }
  for (const CfgType& c : kTypes)
    if (c.iCfgType == t) return c.qwRecSize;
  return 0;
}

const CfgType* findType(int32_t t) {
  for (const CfgType& c : kTypes)
    if (c.iCfgType == t) return &c;
  return nullptr;
}

std::string docNameOf(const CfgType& t, int ch) {
  return t.bPerChannel ? std::string(t.sPrefix) + ".[" + std::to_string(ch) + "]" : std::string(t.sPrefix);
}

// The type-50 writer's copy of the document, kept where the device tools look for it; best
// effort (the path exists only on the handset). The copy lies outside the application's own
// files, readable by other applications, so it is written only while the application has
// debug logging on.
std::mutex g_planCopyLock;
std::string g_planCopyPath = "/sdcard/json_dest.txt";

void copyRecordPlanText(const std::string& text) {
  if (!NPC_F_LOG_SR_GetIfShowInfoWriteFile()) return;
  std::string path;
  {
    std::lock_guard<std::mutex> lk(g_planCopyLock);
    path = g_planCopyPath;
  }
  if (FILE* f = fopen(path.c_str(), "w")) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
}

}  // namespace

void NPC_F_PVM_DP_HZXM_CFG_SetRecordPlanCopyPath(const char* path) {
  std::lock_guard<std::mutex> lk(g_planCopyLock);
  g_planCopyPath = path ? path : "/sdcard/json_dest.txt";
}

// Takes a configuration order into the device's list. An order whose data cannot hold the record
// of its type is answered 1001 at once, for every type that has a record.
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoOrderData_ORDER_CONFIG(uint8_t* msg, int len,
                                                                       const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CONFIG body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, kUnknownCamera);
  if (!cam) return;
  const bool bWrite = v.tHead.iMsgId == ORDER_SET_CONFIG;
  const int64_t dataLen = static_cast<int64_t>(v.tHead.iBodyLen) - 12;
  NPC_S_PVM_DP_HZXM_CFG_ORDER o;
  o.iCfgType = body.iCfgType;
  o.bWrite = bWrite;
  o.iChNo = cam->iChNo;
  if (const size_t size = recordSize(body.iCfgType)) {
    const int64_t need = static_cast<int64_t>(size);
    // A write must carry its whole record; a read carries nothing or a whole record, whose
    // channel (when not negative) names the document.
    if (dataLen < 0 || (bWrite && dataLen < need) || (!bWrite && dataLen > 0 && dataLen < need)) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HZXM_DoOrderData_ORDER_CONFIG iCfgDataLen error, iCfgType: %d.", body.iCfgType);
      AnswerOrder(msg, len, NPC_D_PVM_DP_HZXM_CFG_SHORT_ORDER);
      return;
    }
    if (dataLen >= need) {
      int32_t ch;
      memcpy(&ch, v.pBody + 12, sizeof ch);
      if (ch >= 0) o.iChNo = ch;
    }
  }
  if (dev->tCfgList.size() >= NPC_D_PVM_DP_HZXM_CFG_LIST_MAX) {
    AnswerOrder(msg, len, kListFail);
    return;
  }
  o.tMsg.assign(msg, msg + len);
  dev->tCfgList.push_back(std::move(o));
  NPC_F_PVM_HZXM_CfgRun(dev);
}

// Starts the next order when the current one is done: answered, with no answer still expected.
// An order that cannot start is answered and the next one tried.
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_CfgRun(Dev* dev) {
  if (dev->iDevLoginState != NPC_D_PVM_DP_HZXM_DEV_LOGIN_STATE_LOGINED) return;
  for (;;) {
    if (!dev->tCfgCur.tMsg.empty()) {
      if (!dev->bCfgAnswered || dev->tCfgExpect.iNum > 0) return;
      dev->tCfgCur = NPC_S_PVM_DP_HZXM_CFG_ORDER();
    }
    if (dev->tCfgExpect.iNum > 0 || dev->tCfgList.empty()) return;
    dev->tCfgCur = std::move(dev->tCfgList.front());
    dev->tCfgList.pop_front();
    dev->bCfgAnswered = false;
    dev->iCfgStep = NPC_D_PVM_DP_HZXM_CFG_STEP_IDLE;
    const int32_t r = NPC_F_PVM_HZXM_CfgStart(dev);
    if (r >= 0) NPC_F_PVM_HZXM_CfgAnswer(dev, r);
  }
}

// Sends a request { "Name" : sDoc, "SessionID" } and leaves its entry in the answer queue.
bool NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_CfgSendRead(Dev* dev, int iKind, uint16_t usRequ, uint16_t usResp,
                                                           const std::string& sDoc, const char* sExpectName) {
  Conn* conn = OrderConn(dev);
  if (!conn) return false;
  const std::string text = "{ \"Name\" : \"" + NPC_F_PVM_DP_HZXM_PGT_Escaped(sDoc.c_str()) + "\", \"SessionID\" : \"" +
                           NPC_F_PVM_DP_HZXM_PGT_Escaped(dev->sSessionId) + "\" }";
  if (!NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&dev->tCfgExpect, iKind, usResp, sExpectName, NowMono())) return false;
  if (!NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, usRequ, text)) {
    // Only the entry just pushed goes: it is the newest.
    --dev->tCfgExpect.iNum;
    return false;
  }
  dev->iCfgStep = NPC_D_PVM_DP_HZXM_CFG_STEP_READ_SENT;
  return true;
}

// Sends a written document and leaves its entry; 1 when it went out.
int32_t NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_CfgSendWrite(Dev* dev, uint16_t usRequ, uint16_t usResp, int iKind,
                                                               const std::string& text) {
  Conn* conn = OrderConn(dev);
  if (!conn || !NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&dev->tCfgExpect, iKind, usResp, "", NowMono())) return 0;
  if (!NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, usRequ, text)) {
    --dev->tCfgExpect.iNum;
    return 0;
  }
  dev->iCfgStep = NPC_D_PVM_DP_HZXM_CFG_STEP_WRITE_SENT;
  return 1;
}

// Sends the first request of the current order; -1 when it is out, else the answer code.
int32_t NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_CfgStart(Dev* dev) {
  NPC_S_PVM_DP_HZXM_CFG_ORDER& o = dev->tCfgCur;
  using M = NPC_E_PVM_DP_HZXM_MSG;
  if (o.bWrite) {
    switch (o.iCfgType) {
      case NPC_D_PVM_CFG_FUNCID_DEV_FACE_DETECT: {
        // Human detection is written whole, never read first.
        NPC_S_PVM_IMD_CFG_DEV_FACE_DETECT rec;
        memcpy(&rec, o.tMsg.data() + kOrderFixedLen, sizeof rec);
        const std::string text = std::string("{ \"Detect.HumanDetection\" : [ { \"Enable\" : ") +
                                 (rec.bIfEnable ? "1" : "0") +
                                 " } ], \"Name\" : \"Detect.HumanDetection\", \"SessionID\" : \"" +
                                 NPC_F_PVM_DP_HZXM_PGT_Escaped(dev->sSessionId) + "\" }";
        if (!NPC_F_PVM_HZXM_CfgSendWrite(dev, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET,
                                         M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP, kExpectWrite, text)) {
          NPC_F_LOG_SR_WriteLog("Send Set Config Request Fail.", 2);
          return NPC_D_PVM_DP_HZXM_CFG_WRITE_FAIL;
        }
        NPC_F_LOG_SR_ShowInfoF("Send Set Config Request Success.");
        return -1;
      }
      case NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIFI:
        break;  // read as below, then written from the templates
      case NPC_D_PVM_CFG_FUNCID_CH_NAME:
        return NPC_F_PVM_HZXM_CfgSendRead(dev, kExpectRead, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_CHANNELTILE_GET,
                                          M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_CHANNELTILE_GET_RSP, "ChannelTitle", "")
                   ? -1
                   : kTitleSendFail;
      default:
        if (!findType(o.iCfgType)) return kNotSupported;  // not written (2, 4, 11, 20, 21, 24, 60, 61, ...)
        break;
    }
  }
  switch (o.iCfgType) {
    case NPC_D_PVM_CFG_FUNCID_DEV_INFO: {
      // Device information comes from the login: the channel count, the rest 0.
      NPC_S_PVM_IMD_CFG_DEV_INFO info;
      memset(&info, 0, sizeof info);
      const int32_t n = dev->iChannelNum;
      memcpy(info.ucChInfo, &n, sizeof n);
      NPC_F_PVM_HZXM_CfgAnswer(dev, 0, &info, sizeof info);
      return -1;
    }
    case NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIRED:
    case NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIFI: {
      // The DHCP list first, then the document itself; both are out at once.
      const char* doc = o.iCfgType == NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIRED ? "NetWork.NetCommon" : "NetWork.Wifi";
      if (!NPC_F_PVM_HZXM_CfgSendRead(dev, NPC_D_PVM_DP_HZXM_CFG_EXPECT_DHCP, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET,
                                      M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET_RSP, "NetWork.NetDHCP", "NetWork.NetDHCP"))
        return kNotSupported;
      if (!NPC_F_PVM_HZXM_CfgSendRead(dev, kExpectRead, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET,
                                      M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET_RSP, doc, doc)) {
        // The DHCP answer still comes; its entry stays so that it is not taken for another's.
        return kNotSupported;
      }
      return -1;
    }
    case NPC_D_PVM_CFG_FUNCID_DEV_WIFI_AP_LIST:
    case NPC_D_PVM_CFG_FUNCID_DEV_SYSTEM_INFO:
    case NPC_D_PVM_CFG_FUNCID_DEV_STORAGE_INFO: {
      const char* doc = o.iCfgType == NPC_D_PVM_CFG_FUNCID_DEV_WIFI_AP_LIST ? "WifiAP"
                        : o.iCfgType == NPC_D_PVM_CFG_FUNCID_DEV_SYSTEM_INFO ? "SystemInfo"
                                                                              : "StorageInfo";
      return NPC_F_PVM_HZXM_CfgSendRead(dev, kExpectRead, M::NPC_D_PVM_DP_HZXM_MSG_C2_SYSINFO_REQ,
                                        M::NPC_D_PVM_DP_HZXM_MSG_C2_SYSINFO_RSP, doc, doc)
                 ? -1
                 : kNotSupported;
    }
    case NPC_D_PVM_CFG_FUNCID_DEV_ENCODE_CAPABILITY:
      return NPC_F_PVM_HZXM_CfgSendRead(dev, kExpectRead, M::NPC_D_PVM_DP_HZXM_MSG_C12_ABILITY_GET,
                                        M::NPC_D_PVM_DP_HZXM_MSG_C12_ABILITY_RSP, "EncodeCapability", "")
                 ? -1
                 : kNotSupported;
    case NPC_D_PVM_CFG_FUNCID_DEV_SYS_TIME:
      return NPC_F_PVM_HZXM_CfgSendRead(dev, kExpectRead, M::NPC_D_PVM_DP_HZXM_MSG_C18_TIMEQUERY_REQ,
                                        M::NPC_D_PVM_DP_HZXM_MSG_C18_TIMEQUERY_RSP, "OPTimeQuery", "")
                 ? -1
                 : kNotSupported;
    case NPC_D_PVM_CFG_FUNCID_CH_NAME:
      return NPC_F_PVM_HZXM_CfgSendRead(dev, kExpectRead, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_CHANNELTILE_GET,
                                        M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_CHANNELTILE_GET_RSP, "ChannelTitle", "")
                 ? -1
                 : kNotSupported;
    default:
      break;
  }
  const CfgType* t = findType(o.iCfgType);
  if (!t) return kNotSupported;
  const std::string name = docNameOf(*t, o.iChNo);
  return NPC_F_PVM_HZXM_CfgSendRead(dev, kExpectRead, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET,
                                    M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET_RSP, name, name.c_str())
             ? -1
             : kNotSupported;
}

// Answers the current order once: with a record (a read's success), or with the code alone.
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_CfgAnswer(Dev* dev, int32_t iResult, const void* rec, size_t recLen) {
  NPC_S_PVM_DP_HZXM_CFG_ORDER& o = dev->tCfgCur;
  if (o.tMsg.empty() || dev->bCfgAnswered) return;
  dev->bCfgAnswered = true;
  dev->iCfgStep = NPC_D_PVM_DP_HZXM_CFG_STEP_IDLE;
  if (rec) {
    // The order's own head and fixed part, the data length set to the record's size.
    uint8_t fixed[12];
    memcpy(fixed, o.tMsg.data() + kOrderHeadLen, sizeof fixed);
    const int32_t n = static_cast<int32_t>(recLen);
    memcpy(fixed + 8, &n, sizeof n);
    std::vector<uint8_t> out;
    if (NPC_F_PVM_MSG_BuildOrderResp(&out, o.tMsg.data(), static_cast<int64_t>(o.tMsg.size()), iResult, fixed,
                                     sizeof fixed, rec, recLen)) {
      SendOrderUp(out.data(), static_cast<int>(out.size()));
      return;
    }
    iResult = NPC_D_PVM_DP_HZXM_CFG_WRITE_FAIL;
  }
  AnswerOrder(o.tMsg.data(), static_cast<int>(o.tMsg.size()), iResult);
}

// Gives up answers awaited too long (the order answers 1007) and starts the next order.
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_CfgTimer(Dev* dev) {
  NPC_S_PVM_DP_HZXM_CFG_EXPECT e;
  while (NPC_F_PVM_DP_HZXM_CFG_ExpectTakeLate(&dev->tCfgExpect, NowMono(), &e)) {
    NPC_F_LOG_SR_WriteLogF("Config Response TimeOut, usMessageId: %d.", e.usMessageId);
    if (e.iKind != NPC_D_PVM_DP_HZXM_CFG_EXPECT_SERIAL) NPC_F_PVM_HZXM_CfgAnswer(dev, NPC_D_PVM_DP_HZXM_CFG_LATE);
  }
  NPC_F_PVM_HZXM_CfgRun(dev);
}

// A device going away answers its configuration orders: the one in progress and every waiting one.
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_CfgDrop(Dev* dev, int32_t iResult) {
  NPC_F_PVM_HZXM_CfgAnswer(dev, iResult);
  dev->tCfgCur = NPC_S_PVM_DP_HZXM_CFG_ORDER();
  dev->tCfgExpect.iNum = 0;
  while (!dev->tCfgList.empty()) {
    NPC_S_PVM_DP_HZXM_CFG_ORDER o = std::move(dev->tCfgList.front());
    dev->tCfgList.pop_front();
    AnswerOrder(o.tMsg.data(), static_cast<int>(o.tMsg.size()), iResult);
  }
}

// The wireless write after its reads (and the access-point lookup): the current settings changed
// by the record, the DHCP document when eth2's flag changes, then the wireless document. The
// order is answered as soon as that is sent; both device answers are still awaited, so that
// neither is taken for a later order's.
int32_t NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_CfgWifiWrite(Dev* dev, const NPC_S_PVM_DP_HZXM_CFG_AP* ap) {
  const NPC_S_PVM_DP_HZXM_CFG_ORDER& o = dev->tCfgCur;
  NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI rec;
  memcpy(&rec, o.tMsg.data() + kOrderFixedLen, sizeof rec);
  NPC_S_PVM_DP_HZXM_CFG_WIFI w = dev->tCfgWifi;
  if (!NPC_F_PVM_DP_HZXM_CFG_ApplyWifi(rec, ap, &w)) {
    NPC_F_LOG_SR_WriteLog("Get Wifi Param Modify JSON Msg Fail.", 2);
    return NPC_D_PVM_DP_HZXM_CFG_WRITE_FAIL;
  }
  using M = NPC_E_PVM_DP_HZXM_MSG;
  NPC_S_PVM_DP_HZXM_CFG_DHCP& d = dev->tCfgDhcp;
  if (rec.bIfSetNetParam && d.bIfGetNetDhcp) {
    for (int i = 0; i < d.iNum && i < NPC_D_PVM_DP_HZXM_CFG_DHCP_MAX; ++i) {
      if (strncmp(d.sInterface[i], "eth2", sizeof d.sInterface[i]) != 0) continue;
      const int32_t want = rec.bDhcpEnable ? 1 : 0;
      if (d.bEnable[i] != want) {
        d.bEnable[i] = want;
        if (NPC_F_PVM_HZXM_CfgSendWrite(dev, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET,
                                        M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP, NPC_D_PVM_DP_HZXM_CFG_EXPECT_DRAIN,
                                        NPC_F_PVM_DP_HZXM_CFG_DhcpText(d, dev->sSessionId))) {
          NPC_F_LOG_SR_ShowInfoF("Send Modify DHCP Config Request Success.");
        } else {
          NPC_F_LOG_SR_WriteLog("Send Modify DHCP Config Request Fail.", 2);
        }
      }
      break;
    }
  }
  if (!NPC_F_PVM_HZXM_CfgSendWrite(dev, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP,
                                   NPC_D_PVM_DP_HZXM_CFG_EXPECT_DRAIN, NPC_F_PVM_DP_HZXM_CFG_WifiText(w, dev->sSessionId))) {
    NPC_F_LOG_SR_WriteLog("Send Set Config Request Fail.", 2);
    return kWifiNotSent;
  }
  dev->tCfgWifi = w;
  NPC_F_LOG_SR_ShowInfoF("Send Set Config Request Success.");
  return 0;
}

// A read answer with "Ret" 100 (or, for the types whose refusal has its own code, any "Ret"):
// converts it and answers the order, or sends the next request. Returns the code to answer
// with, or -1 when the order goes on (or was answered here).
int32_t NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_CfgReadDone(Dev* dev, const NPC_S_PVM_DP_HZXM_CFG_EXPECT& e, int iRet,
                                                              const char* text, size_t textLen) {
  NPC_S_PVM_DP_HZXM_CFG_ORDER& o = dev->tCfgCur;
  using M = NPC_E_PVM_DP_HZXM_MSG;
  const bool ok = iRet == NPC_D_PVM_DP_HZXM_RET_OK;
  // The order's own record (a read may carry none: zeros), the fields the document does not
  // give keeping the caller's values.
  const size_t size = recordSize(o.iCfgType);
  std::vector<uint8_t> rec(size, 0);
  if (o.tMsg.size() > static_cast<size_t>(kOrderFixedLen)) {
    const size_t have = o.tMsg.size() - kOrderFixedLen;
    memcpy(rec.data(), o.tMsg.data() + kOrderFixedLen, have < size ? have : size);
  }
  auto success = [&](int kind) { NPC_F_LOG_SR_ShowInfoF("Get Config Response: Success: [%d]", kind); };
  auto bad = [&](const char* what) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_DP_HZXM_PPR_ParserBody_CONFIG_%s fail.", what);
    return NPC_D_PVM_DP_HZXM_CFG_BAD_DOC;
  };

  if (e.iKind == NPC_D_PVM_DP_HZXM_CFG_EXPECT_AP) {
    if (!ok) {
      NPC_F_LOG_SR_WriteLogF("Get Config Response: Fail: %d", iRet);
      return NPC_D_PVM_DP_HZXM_CFG_READ_REFUSED;
    }
    std::unique_ptr<NPC_S_PVM_DP_HZXM_CFG_AP_LIST> list(new NPC_S_PVM_DP_HZXM_CFG_AP_LIST());
    if (!NPC_F_PVM_DP_HZXM_CFG_Read_WifiAp(text, textLen, list.get())) return bad("WifiAP");
    success(104);
    NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI r;
    memcpy(&r, rec.data(), sizeof r);
    const std::string ssid(r.sWifiSSID, strnlen(r.sWifiSSID, sizeof r.sWifiSSID));
    const NPC_S_PVM_DP_HZXM_CFG_AP* found = nullptr;
    for (int i = 0; i < list->iNum && !found; ++i)
      if (ssid == list->tAp[i].sSSID) found = &list->tAp[i];
    return NPC_F_PVM_HZXM_CfgWifiWrite(dev, found);
  }
  if (e.iKind == NPC_D_PVM_DP_HZXM_CFG_EXPECT_DHCP) {
    if (!ok) {
      NPC_F_LOG_SR_WriteLogF("Get Config Response: Fail: %d", iRet);
      return NPC_D_PVM_DP_HZXM_CFG_READ_REFUSED;
    }
    if (!NPC_F_PVM_DP_HZXM_CFG_Read_NetDhcp(text, textLen, &dev->tCfgDhcp)) return bad("NetWork_NetDHCP");
    success(102);
    return -1;  // the document that follows answers the order
  }

  switch (o.iCfgType) {
    case NPC_D_PVM_CFG_FUNCID_DEV_SYS_TIME: {
      if (!ok) {
        NPC_F_LOG_SR_WriteLogF("Get Dev Sys Time Fail, Failure Code: %d.", iRet);
        return kTimeRefused;
      }
      auto* r = reinterpret_cast<NPC_S_PVM_IMD_CFG_DEV_SYS_TIME*>(rec.data());
      if (!NPC_F_PVM_DP_HZXM_CFG_Read_SysTime(text, textLen, r)) return bad("OPTimeQuery");
      NPC_F_PVM_HZXM_CfgAnswer(dev, 0, rec.data(), rec.size());
      return -1;
    }
    case NPC_D_PVM_CFG_FUNCID_CH_NAME: {
      if (!ok) {
        NPC_F_LOG_SR_WriteLogF("Get Config Response: Fail: %d", iRet);
        return o.bWrite ? kTitleWriteRefused : kTimeRefused;
      }
      auto* r = reinterpret_cast<NPC_S_PVM_IMD_CFG_CH_NAME*>(rec.data());
      NPC_S_PVM_IMD_CFG_CH_NAME* titles = r;
      std::unique_ptr<NPC_S_PVM_IMD_CFG_CH_NAME> read;
      if (o.bWrite) {
        // The device's titles only count them: the record's own titles are written.
        read.reset(new NPC_S_PVM_IMD_CFG_CH_NAME());
        titles = read.get();
      }
      int num = 0;
      if (!NPC_F_PVM_DP_HZXM_CFG_Read_ChannelTitles(text, textLen, titles, &num)) return bad("ChannelTitle");
      if (!o.bWrite) {
        // A channel outside the titles would leave the order unanswered: it answers 220.
        if (o.iChNo < 0 || o.iChNo > 63 || o.iChNo >= num) return kTimeRefused;
        r->iChNo = o.iChNo;
        NPC_F_PVM_HZXM_CfgAnswer(dev, 0, rec.data(), rec.size());
        return -1;
      }
      if (!NPC_F_PVM_HZXM_CfgSendWrite(dev, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_CHANNELTILE_SET,
                                       M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_CHANNELTILE_SET_RSP, kExpectWrite,
                                       NPC_F_PVM_DP_HZXM_CFG_ChannelTitleText(*r, num, dev->sSessionId))) {
        NPC_F_LOG_SR_WriteLog("Send Set Channel Title Request Fail.", 2);
        return kTitleSendFail;
      }
      return -1;
    }
    default:
      break;
  }
  if (!ok) {
    NPC_F_LOG_SR_WriteLogF("Get Config Response: Fail: %d", iRet);
    return NPC_D_PVM_DP_HZXM_CFG_READ_REFUSED;
  }
  switch (o.iCfgType) {
    case NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIRED: {
      auto* r = reinterpret_cast<NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED*>(rec.data());
      if (!NPC_F_PVM_DP_HZXM_CFG_Read_NetCommon(text, textLen, dev->tCfgDhcp, r)) return bad("NetWork_NetCommon");
      success(101);
      NPC_F_PVM_HZXM_CfgAnswer(dev, 0, rec.data(), rec.size());
      return -1;
    }
    case NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIFI: {
      NPC_S_PVM_DP_HZXM_CFG_WIFI w;
      auto* r = reinterpret_cast<NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI*>(rec.data());
      NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI filled = *r;
      if (!NPC_F_PVM_DP_HZXM_CFG_Read_Wifi(text, textLen, &w) ||
          !NPC_F_PVM_DP_HZXM_CFG_FillWifi(w, dev->tCfgDhcp, &filled))
        return bad("NetWork_Wifi");
      success(103);
      if (!o.bWrite) {
        NPC_F_PVM_HZXM_CfgAnswer(dev, 0, &filled, sizeof filled);
        return -1;
      }
      dev->tCfgWifi = w;
      // A new network is looked up first, for its authentication and encryption.
      const std::string ssid(r->sWifiSSID, strnlen(r->sWifiSSID, sizeof r->sWifiSSID));
      if (r->bEnable && ssid != w.sSSID) {
        if (!NPC_F_PVM_HZXM_CfgSendRead(dev, NPC_D_PVM_DP_HZXM_CFG_EXPECT_AP, M::NPC_D_PVM_DP_HZXM_MSG_C2_SYSINFO_REQ,
                                        M::NPC_D_PVM_DP_HZXM_MSG_C2_SYSINFO_RSP, "WifiAP", "WifiAP"))
          return kApNotSent;
        return -1;
      }
      return NPC_F_PVM_HZXM_CfgWifiWrite(dev, nullptr);
    }
    case NPC_D_PVM_CFG_FUNCID_DEV_WIFI_AP_LIST: {
      std::unique_ptr<NPC_S_PVM_DP_HZXM_CFG_AP_LIST> list(new NPC_S_PVM_DP_HZXM_CFG_AP_LIST());
      if (!NPC_F_PVM_DP_HZXM_CFG_Read_WifiAp(text, textLen, list.get())) return bad("WifiAP");
      success(104);
      auto* r = reinterpret_cast<NPC_S_PVM_IMD_CFG_WIFI_AP_LIST*>(rec.data());
      const size_t n = NPC_F_PVM_DP_HZXM_CFG_FillWifiAp(*list, r);
      NPC_F_PVM_HZXM_CfgAnswer(dev, 0, rec.data(), n);
      return -1;
    }
    case NPC_D_PVM_CFG_FUNCID_DEV_ENCODE_CAPABILITY: {
      auto* r = reinterpret_cast<NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY*>(rec.data());
      if (!NPC_F_PVM_DP_HZXM_CFG_Read_EncodeCapability(text, textLen, r)) return bad("EncodeCapability");
      success(108);
      NPC_F_PVM_HZXM_CfgAnswer(dev, 0, rec.data(), rec.size());
      return -1;
    }
    case NPC_D_PVM_CFG_FUNCID_DEV_SYSTEM_INFO: {
      auto* r = reinterpret_cast<NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO*>(rec.data());
      if (!NPC_F_PVM_DP_HZXM_CFG_Read_SystemInfo(text, textLen, r)) return bad("SystemInfo");
      success(109);
      NPC_F_PVM_HZXM_CfgAnswer(dev, 0, rec.data(), rec.size());
      return -1;
    }
    case NPC_D_PVM_CFG_FUNCID_DEV_STORAGE_INFO: {
      auto* r = reinterpret_cast<NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO*>(rec.data());
      if (!NPC_F_PVM_DP_HZXM_CFG_Read_StorageInfo(text, textLen, r)) return bad("StorageInfo");
      success(105);
      NPC_F_PVM_HZXM_CfgAnswer(dev, 0, rec.data(), rec.size());
      return -1;
    }
    default:
      break;
  }
  const CfgType* t = findType(o.iCfgType);
  if (!t) return NPC_D_PVM_DP_HZXM_CFG_BAD_DOC;
  // The codec's element is the order's channel (a negative one was the camera's).
  if (o.iCfgType == NPC_D_PVM_CFG_FUNCID_DEV_CODEC) {
    const int32_t ch = o.iChNo;
    memcpy(rec.data(), &ch, sizeof ch);
  }
  if (!o.bWrite) {
    const int rc = t->read(text, textLen, rec.data());
    if (rc < 0) return bad(t->sPrefix);
    success(t->iKindNum);
    NPC_F_PVM_HZXM_CfgAnswer(dev, rc, rec.data(), rec.size());
    return -1;
  }
  // The read before a write: change the document with the record and send it back.
  std::string doc;
  if (!t->write(rec.data(), text, textLen, &doc)) {
    NPC_F_LOG_SR_WriteLog(t->sModifyFail, 2);
    return NPC_D_PVM_DP_HZXM_CFG_WRITE_FAIL;
  }
  if (o.iCfgType == NPC_D_PVM_CFG_FUNCID_DEV_RECORD_PLAN) copyRecordPlanText(doc);
  if (!NPC_F_PVM_HZXM_CfgSendWrite(dev, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET, M::NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP,
                                   kExpectWrite, doc)) {
    NPC_F_LOG_SR_WriteLog("Send Set Config Request Fail.", 2);
    return NPC_D_PVM_DP_HZXM_CFG_WRITE_FAIL;
  }
  NPC_F_LOG_SR_ShowInfoF("Send Set Config Request Success.");
  return -1;
}

bool NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoProData_Cfg(Conn* conn, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_HZXM_PRO_HEAD head;
  if (!NPC_F_PVM_DP_HZXM_ReadHead(pkt, static_cast<size_t>(len), &head)) return false;
  const uint16_t num = head.usMessageId;
  switch (num) {
    case NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C2_SYSINFO_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C12_ABILITY_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C18_TIMEQUERY_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_CHANNELTILE_GET_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_CHANNELTILE_SET_RSP:
      break;
    default:
      return false;
  }
  if (head.dwSequence >= NPC_D_PVM_DP_HZXM_CUSTOM_SEQUENCE_MIN) return false;  // a custom call's answer
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev || OrderConn(dev) != conn) return false;

  const char* text = reinterpret_cast<const char*>(pkt + NPC_D_PVM_DP_HZXM_HEAD_LEN);
  const size_t textLen = static_cast<size_t>(len) - NPC_D_PVM_DP_HZXM_HEAD_LEN;
  int iRet = 0;
  char name[NPC_D_PVM_DP_HZXM_CFG_EXPECT_NAME_LEN + 1];
  const bool parsed = NPC_F_PVM_DP_HZXM_CFG_ReadAnswerHead(text, textLen, &iRet, name, sizeof name) == 1;
  NPC_S_PVM_DP_HZXM_CFG_EXPECT e;
  // A read's answer names its document; one that does not parse far enough to name itself
  // goes to the oldest request of its number.
  const char* match = (parsed && name[0]) ? name : nullptr;
  if (!NPC_F_PVM_DP_HZXM_CFG_ExpectTake(&dev->tCfgExpect, num, match, &e)) {
    NPC_F_LOG_SR_WriteLogF("Config Response Not Expected, usMessageId: %d.", num);
    return true;
  }
  if (e.iKind == NPC_D_PVM_DP_HZXM_CFG_EXPECT_SERIAL) {
    if (parsed && iRet == NPC_D_PVM_DP_HZXM_RET_OK) {
      NPC_F_LOG_SR_ShowInfoF("NPC_F_PVM_HZXM_DoProData_C3_CONFIG_SET_RSP Success.");
    } else {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HZXM_DoProData_C3_CONFIG_SET_RSP Fail, Failure Code: %d", iRet);
    }
    NPC_F_PVM_HZXM_CfgRun(dev);
    return true;
  }
  NPC_S_PVM_DP_HZXM_CFG_ORDER& o = dev->tCfgCur;
  if (e.iKind == NPC_D_PVM_DP_HZXM_CFG_EXPECT_DRAIN && parsed && iRet != NPC_D_PVM_DP_HZXM_RET_OK)
    NPC_F_LOG_SR_WriteLogF("Set Config Response: Fail: %d", iRet);
  if (dev->bCfgAnswered || o.tMsg.empty()) {
    NPC_F_PVM_HZXM_CfgRun(dev);  // the order was answered already (late, failed): only the entry goes
    return true;
  }
  int32_t code = -1;
  if (!parsed) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket NPC_F_PVM_DP_HZXM_PPR_ParserBody_%s fail.",
                           NPC_F_PVM_DP_HZXM_MsgName(num));
    code = NPC_D_PVM_DP_HZXM_CFG_BAD_DOC;
  } else if (e.iKind == kExpectWrite) {
    if (iRet == NPC_D_PVM_DP_HZXM_RET_OK) {
      NPC_F_LOG_SR_ShowInfoF("Set Config Response: Success.");
      code = 0;
    } else {
      NPC_F_LOG_SR_WriteLogF("Set Config Response: Fail: %d", iRet);
      code = 1;
    }
  } else {
    code = NPC_F_PVM_HZXM_CfgReadDone(dev, e, iRet, text, textLen);
  }
  if (code >= 0) NPC_F_PVM_HZXM_CfgAnswer(dev, code);
  NPC_F_PVM_HZXM_CfgRun(dev);
  return true;
}

// A device going away (its order connection lost, its login timed out, its last camera
// disconnected) answers its configuration orders, which would otherwise never be answered. The
// code is the one of an order whose connection was lost.
void NPC_C_PVM_DP_HZXM_Protocol::OnDevDelete(Dev* dev) {
  NPC_F_PVM_HZXM_CfgDrop(dev, kDevGone);
  NPC_F_PVM_HZXM_SearchEnd(dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
}
