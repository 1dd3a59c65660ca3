// The HZXM module's configuration list: orders 624 (read) and 625 (write) are kept per device and
// worked one at a time. A read sends C3_CONFIG_GET for the type's document and converts the
// answer into the caller's record; a write reads the document first, changes it with the
// record's values and sends it back with C3_CONFIG_SET.
//
// Device answers carry no request id, so every request the list sends leaves an entry in the
// device's answer queue (message number, a read's document name); an answer goes to the oldest
// entry of its number and name, one that does not parse answers its order 2001, an entry older
// than 30 s answers 1007, and the next order starts only when the current one has no entry left.
// A lost, early or never-awaited answer therefore cannot slide onto a later order.
#include <cstdio>
#include <cstring>

#include "protocols/hzxm/hzxm_protocol.h"
#include "runtime/log.h"

namespace {

constexpr int kExpectRead = NPC_D_PVM_DP_HZXM_CFG_EXPECT_READ;
constexpr int kExpectWrite = NPC_D_PVM_DP_HZXM_CFG_EXPECT_WRITE;

constexpr int32_t kUnknownCamera = 1;
constexpr int32_t kListFail = 2;
constexpr int32_t kNotSupported = 112;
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
template <class R, int (*F)(const R&, const char*, size_t, std::string*)>
int writeAs(const void* r, const char* t, size_t n, std::string* out) {
  R rec;
  memcpy(&rec, r, sizeof rec);
  return F(rec, t, n, out);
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
};

const CfgType* findType(int32_t t) {
  for (const CfgType& c : kTypes)
    if (c.iCfgType == t) return &c;
  return nullptr;
}

std::string docNameOf(const CfgType& t, int ch) {
  return t.bPerChannel ? std::string(t.sPrefix) + ".[" + std::to_string(ch) + "]" : std::string(t.sPrefix);
}

// The type-50 writer's copy of the document, kept where the device tools look for it; best
// effort (the path exists only on the handset).
void copyRecordPlanText(const std::string& text) {
  if (FILE* f = fopen("/sdcard/json_dest.txt", "w")) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
}

}  // namespace

// Takes a configuration order into the device's list. Orders whose data cannot hold the record
// of their type are answered 1001 at once (for every type with a record, not only some).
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
  if (const CfgType* t = findType(body.iCfgType)) {
    const int64_t need = static_cast<int64_t>(t->qwRecSize);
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
  if (bWrite && body.iCfgType == NPC_D_PVM_CFG_FUNCID_DEV_FACE_DETECT &&
      dataLen < static_cast<int64_t>(sizeof(NPC_S_PVM_IMD_CFG_DEV_FACE_DETECT))) {
    AnswerOrder(msg, len, NPC_D_PVM_DP_HZXM_CFG_SHORT_ORDER);
    return;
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

// Sends the first request of the current order; -1 when it is out, else the answer code.
int32_t NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_CfgStart(Dev* dev) {
  NPC_S_PVM_DP_HZXM_CFG_ORDER& o = dev->tCfgCur;
  if (o.iCfgType == NPC_D_PVM_CFG_FUNCID_DEV_INFO && !o.bWrite) {
    // Device information comes from the login: the channel count, the rest 0.
    NPC_S_PVM_IMD_CFG_DEV_INFO info;
    memset(&info, 0, sizeof info);
    const int32_t n = dev->iChannelNum;
    memcpy(info.ucChInfo, &n, sizeof n);
    NPC_F_PVM_HZXM_CfgAnswer(dev, 0, &info, sizeof info);
    return -1;
  }
  Conn* conn = OrderConn(dev);
  if (o.iCfgType == NPC_D_PVM_CFG_FUNCID_DEV_FACE_DETECT && o.bWrite && conn) {
    // Human detection is written whole, never read first.
    NPC_S_PVM_IMD_CFG_DEV_FACE_DETECT rec;
    memcpy(&rec, o.tMsg.data() + kOrderFixedLen, sizeof rec);
    const std::string text = std::string("{ \"Detect.HumanDetection\" : [ { \"Enable\" : ") +
                             (rec.bIfEnable ? "1" : "0") +
                             " } ], \"Name\" : \"Detect.HumanDetection\", \"SessionID\" : \"" +
                             NPC_F_PVM_DP_HZXM_PGT_Escaped(dev->sSessionId) + "\" }";
    if (!NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&dev->tCfgExpect, kExpectWrite, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP, "",
                                          NowMono()))
      return NPC_D_PVM_DP_HZXM_CFG_WRITE_FAIL;
    if (!NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET, text)) {
      NPC_F_PVM_DP_HZXM_CFG_ExpectTake(&dev->tCfgExpect, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP, nullptr, nullptr);
      NPC_F_LOG_SR_WriteLog("Send Set Config Request Fail.", 2);
      return NPC_D_PVM_DP_HZXM_CFG_WRITE_FAIL;
    }
    NPC_F_LOG_SR_ShowInfoF("Send Set Config Request Success.");
    dev->iCfgStep = NPC_D_PVM_DP_HZXM_CFG_STEP_WRITE_SENT;
    return -1;
  }
  const CfgType* t = findType(o.iCfgType);
  if (!t || !conn) return kNotSupported;
  const std::string name = docNameOf(*t, o.iChNo);
  const std::string text = "{ \"Name\" : \"" + NPC_F_PVM_DP_HZXM_PGT_Escaped(name.c_str()) +
                           "\", \"SessionID\" : \"" + NPC_F_PVM_DP_HZXM_PGT_Escaped(dev->sSessionId) + "\" }";
  if (!NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&dev->tCfgExpect, kExpectRead, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET_RSP,
                                        name.c_str(), NowMono()))
    return kNotSupported;
  if (!NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET, text)) {
    NPC_F_PVM_DP_HZXM_CFG_ExpectTake(&dev->tCfgExpect, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET_RSP, name.c_str(), nullptr);
    return kNotSupported;
  }
  dev->iCfgStep = NPC_D_PVM_DP_HZXM_CFG_STEP_READ_SENT;
  return -1;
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

bool NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoProData_Cfg(Conn* conn, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_HZXM_PRO_HEAD head;
  if (!NPC_F_PVM_DP_HZXM_ReadHead(pkt, static_cast<size_t>(len), &head)) return false;
  const uint16_t num = head.usMessageId;
  if (num != NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET_RSP && num != NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP) return false;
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
  if (dev->bCfgAnswered || o.tMsg.empty()) {
    NPC_F_PVM_HZXM_CfgRun(dev);  // the order was answered already (late, failed): only the entry goes
    return true;
  }
  const CfgType* t = findType(o.iCfgType);
  if (!parsed || (!t && e.iKind != kExpectWrite)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket NPC_F_PVM_DP_HZXM_PPR_ParserBody_%s fail.",
                           NPC_F_PVM_DP_HZXM_MsgName(num));
    NPC_F_PVM_HZXM_CfgAnswer(dev, NPC_D_PVM_DP_HZXM_CFG_BAD_DOC);
  } else if (e.iKind == kExpectWrite) {
    if (iRet == NPC_D_PVM_DP_HZXM_RET_OK) {
      NPC_F_LOG_SR_ShowInfoF("Set Config Response: Success.");
      NPC_F_PVM_HZXM_CfgAnswer(dev, 0);
    } else {
      NPC_F_LOG_SR_WriteLogF("Set Config Response: Fail: %d", iRet);
      NPC_F_PVM_HZXM_CfgAnswer(dev, 1);
    }
  } else if (iRet != NPC_D_PVM_DP_HZXM_RET_OK) {
    NPC_F_LOG_SR_WriteLogF("Get Config Response: Fail: %d", iRet);
    NPC_F_PVM_HZXM_CfgAnswer(dev, NPC_D_PVM_DP_HZXM_CFG_READ_REFUSED);
  } else if (!o.bWrite) {
    std::vector<uint8_t> rec(t->qwRecSize, 0);
    // The fields the document does not give keep the caller's values.
    const size_t have = o.tMsg.size() - kOrderFixedLen;
    if (o.tMsg.size() > static_cast<size_t>(kOrderFixedLen))
      memcpy(rec.data(), o.tMsg.data() + kOrderFixedLen, have < rec.size() ? have : rec.size());
    // The codec's element is the order's channel (a negative one was the camera's).
    if (o.iCfgType == NPC_D_PVM_CFG_FUNCID_DEV_CODEC) {
      const int32_t ch = o.iChNo;
      memcpy(rec.data(), &ch, sizeof ch);
    }
    const int rc = t->read(text, textLen, rec.data());
    if (rc >= 0) {
      NPC_F_LOG_SR_ShowInfoF("Get Config Response: Success: [%d]", t->iKindNum);
      NPC_F_PVM_HZXM_CfgAnswer(dev, rc, rec.data(), rec.size());
    } else {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_DP_HZXM_PPR_ParserBody_C3_CONFIG_GET_RSP %s fail.", t->sPrefix);
      NPC_F_PVM_HZXM_CfgAnswer(dev, NPC_D_PVM_DP_HZXM_CFG_BAD_DOC);
    }
  } else {
    // The read before a write: change the document with the record and send it back.
    std::string doc;
    Conn* oc = OrderConn(dev);
    std::vector<uint8_t> rec(o.tMsg.begin() + kOrderFixedLen, o.tMsg.begin() + kOrderFixedLen + t->qwRecSize);
    if (o.iCfgType == NPC_D_PVM_CFG_FUNCID_DEV_CODEC) {
      const int32_t ch = o.iChNo;
      memcpy(rec.data(), &ch, sizeof ch);
    }
    if (!t->write(rec.data(), text, textLen, &doc)) {
      NPC_F_LOG_SR_WriteLog(t->sModifyFail, 2);
      NPC_F_PVM_HZXM_CfgAnswer(dev, NPC_D_PVM_DP_HZXM_CFG_WRITE_FAIL);
    } else {
      if (o.iCfgType == NPC_D_PVM_CFG_FUNCID_DEV_RECORD_PLAN) copyRecordPlanText(doc);
      if (!oc || !NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&dev->tCfgExpect, kExpectWrite,
                                                   NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP, "", NowMono())) {
        NPC_F_LOG_SR_WriteLog("Send Set Config Request Fail.", 2);
        NPC_F_PVM_HZXM_CfgAnswer(dev, NPC_D_PVM_DP_HZXM_CFG_WRITE_FAIL);
      } else if (!NPC_F_PVM_HZXM_SendProData(oc, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET, doc)) {
        NPC_F_PVM_DP_HZXM_CFG_ExpectTake(&dev->tCfgExpect, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP, nullptr, nullptr);
        NPC_F_LOG_SR_WriteLog("Send Set Config Request Fail.", 2);
        NPC_F_PVM_HZXM_CfgAnswer(dev, NPC_D_PVM_DP_HZXM_CFG_WRITE_FAIL);
      } else {
        NPC_F_LOG_SR_ShowInfoF("Send Set Config Request Success.");
        dev->iCfgStep = NPC_D_PVM_DP_HZXM_CFG_STEP_WRITE_SENT;
      }
    }
  }
  NPC_F_PVM_HZXM_CfgRun(dev);
  return true;
}
