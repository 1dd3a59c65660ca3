// QXSP talk: the orders 560 (plain start), 562 (extended start), 564 (version-2 start), 563
// (control) and 561 (stop), the talk audio and video of ORDER_MEDIA_DATA (672) sent down to the
// device, the device's answers on the talk connection, and the 32-second limit of a talk that
// does not start.
//
// Each camera talks over a logical connection of its own (type 5). A start keeps its order in
// the camera's talk record and asks the engine for the talk connection (state 1); once it is up
// the start request goes out on it (state 3); the device's answer sets the talk's audio format
// and answers the order (state 4, talking). A start while the camera's talk connection is up
// sends the start request at once. Talk media then go out on that connection as PE_AUDIO_FRAME
// and PE_VIDEO_FRAME packets, the audio packed by the codec table (qxsp_talk_packet.h). Stop,
// a failed start and the time limit close the connection and clear the record (state 0).
//
// Every answer is read against its received length: one too short for what its start reads
// answers the waiting order 2001 and ends the talk.
#include <cstring>
#include <vector>

#include "bus/pvm_result.h"
#include "protocols/qxsp/qxsp_protocol.h"
#include "runtime/log.h"

using Self = NPC_C_PVM_DP_QXSP_Protocol;

namespace {

constexpr int kHead = NPC_D_PVM_ORDER_MSG_HEAD_LEN;
constexpr int kMediaFixed = static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_MEDIA_DATA));  // 76

int32_t i32At(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The order code a kept order carries (0 for none).
int32_t keptCode(const NPC_S_PVM_DP_PENDING_ORDER& requ) {
  return requ.iRequDataLen >= kHead ? i32At(reinterpret_cast<const uint8_t*>(requ.pRequDataBuf)) : 0;
}

const char* startName(uint16_t num) {
  switch (num) {
    case NPC_D_PVM_DP_QXSP_P4_TALK_START_EX:
      return "P4_TALK_START_EX";
    case NPC_D_PVM_DP_QXSP_P4_TALK_V2_START:
      return "P4_TALK_V2_START";
    default:
      return "P4_TALK_START";
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dispatch.

Self::Cam* Self::NPC_F_PVM_QXSP_TalkCamera(const Conn* conn, Dev** outDev) const {
  if (!conn || conn->iLogicConnType != NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_TALK || !conn->bOfCamera) return nullptr;
  Dev* dev = DevAt(conn->iDevIndex);
  Cam* cam = dev ? dev->tCameraTable.At(conn->iCameraIndex) : nullptr;
  if (!cam || cam->tTalk.dwTalkProTcpConnId != conn->dwLogicConnId) return nullptr;
  if (outDev) *outDev = dev;
  return cam;
}

void Self::NPC_F_PVM_QXSP_Talk_SetState(Cam* cam, int iState) {
  cam->tTalk.iTalkFlowState = iState;
  cam->tTalk.tTalkStateTime = NowMono();
}

// ---------------------------------------------------------------------------------------------
// Orders.

// 560, 562, 564: the order's fields into the talk record, the order kept, and the talk flow
// started. The extra data a version-2 start declares must lie inside the order (2002 otherwise).
void Self::NPC_F_PVM_QXSP_DoOrderData_StartTalk(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  const int32_t code = v.tHead.iMsgId;
  int kind = NPC_D_PVM_DP_QXSP_TALK_KIND_PLAIN;
  int fixed = static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_START_TALK));
  const char* name = "ORDER_START_TALK";
  if (code == ORDER_START_TALK_EX) {
    kind = NPC_D_PVM_DP_QXSP_TALK_KIND_EX;
    fixed = static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_START_TALK_EX));
    name = "ORDER_START_TALK_EX";
  } else if (code == ORDER_START_TALK_V2) {
    kind = NPC_D_PVM_DP_QXSP_TALK_KIND_V2;
    fixed = static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_START_TALK_V2));
    name = "ORDER_START_TALK_V2";
  }
  const int bodyLen = v.tHead.iBodyLen;
  const uint8_t* body = v.pBody;
  if (!body || bodyLen < fixed) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_%s iMsgLen error: %d.", name, len);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
    return;
  }
  int32_t extLen = 0;
  if (kind == NPC_D_PVM_DP_QXSP_TALK_KIND_V2) {
    extLen = i32At(body + 32);
    if (extLen < 0 || extLen > bodyLen - fixed) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_%s iExtDataLen error: %d.", name, extLen);
      AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
      return;
    }
  }
  Dev* dev = nullptr;
  Cam* cam = FindCamera(static_cast<uint32_t>(i32At(body)), &dev);
  if (!cam) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_%s NPC_F_PVM_QXSP_QueryCameraData fail.", name);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
    return;
  }
  NPC_S_PVM_DP_QXSP_TALK_DATA& t = cam->tTalk;
  // A start that replaces one still waiting tells the earlier caller it did not start.
  if (t.tRequ.Has()) AnswerPending(&t.tRequ, NPC_D_PVM_ERRORCODE_NET_CONN_FAIL);
  if (!t.tRequ.Keep(msg, len)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_%s copy order fail.", name);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  int32_t ch = i32At(body + 24);
  switch (kind) {
    case NPC_D_PVM_DP_QXSP_TALK_KIND_PLAIN:
      t.iReqAudioCodecId = i32At(body + 4);
      break;
    case NPC_D_PVM_DP_QXSP_TALK_KIND_EX:
      t.iDevAudioCodecId = i32At(body + 4);
      t.iDevAudioSampleRate = i32At(body + 8);
      t.iDevAudioBitRate = i32At(body + 16);
      t.iDevAudioChNum = i32At(body + 20);
      t.iDevVideoCodecId = i32At(body + 28);
      t.iDevVideoWidth = i32At(body + 32);
      t.iDevVideoHeight = i32At(body + 36);
      t.iDevVideoBitRate = i32At(body + 40);
      t.iDevVideoFrameRate = i32At(body + 44);
      break;
    default:
      t.iReqAudioCodecId = i32At(body + 4);
      t.iReqAudioSampleRate = i32At(body + 8);
      t.iReqAudioBitRate = i32At(body + 16);
      t.iTalkMode = i32At(body + 28);
      t.tTalkExtData.assign(body + fixed, body + fixed + extLen);
      break;
  }
  t.iTalkChNo = ch < 0 ? cam->iChNo : ch;
  const int32_t r = NPC_F_PVM_QXSP_Talk_StartTalkFlow(dev, cam, kind);
  if (r != 0) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_%s NPC_F_PVM_QXSP_Talk_StartTalkFlow fail.", name);
    NPC_F_PVM_QXSP_Talk_StopTalkFlow(cam, r);
  }
}

// Returns 0, or the result the waiting order gets: 1003 when the talk connection cannot be
// asked for, 1005 when the start request cannot be sent on a connection that is up.
int Self::NPC_F_PVM_QXSP_Talk_StartTalkFlow(Dev* dev, Cam* cam, int iTalkKind) {
  NPC_S_PVM_DP_QXSP_TALK_DATA& t = cam->tTalk;
  t.iTalkKind = iTalkKind;
  Conn* conn = t.dwTalkProTcpConnId ? QueryConn(t.dwTalkProTcpConnId) : nullptr;
  if (conn && NPC_F_PVM_QXSP_TalkCamera(conn) == cam) {
    if (t.bTalkConnUp) {
      // The connection is up: the start request goes out at once.
      return NPC_F_PVM_QXSP_Talk_SendStart(dev, cam, conn) ? 0 : NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED;
    }
    // The connection is still being made: its outcome sends this start.
    NPC_F_PVM_QXSP_Talk_SetState(cam, NPC_D_PVM_DP_QXSP_TALK_STATE_CONNECTING);
    return 0;
  }
  t.dwTalkProTcpConnId = 0;
  t.bTalkConnUp = 0;
  conn = CreateConn(NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_TALK, dev->iDevIndex, cam->iCameraIndex);
  if (!conn) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_Talk_StartTalkFlow NPC_F_PVM_QXSP_CreateLogicTcpConnData fail.", 2);
    return NPC_D_PVM_ERRORCODE_NET_CONN_FAIL;
  }
  conn->bOfCamera = true;
  if (!SendNetTcpConnect(ConnTarget(dev, cam->iTransMode), conn->dwLogicConnId)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_Talk_StartTalkFlow NPC_F_PVM_QXSP_SendNetMsg_NET_TCP_CONNECT fail.", 2);
    FreeConn(conn, false);
    return NPC_D_PVM_ERRORCODE_NET_CONN_FAIL;
  }
  t.dwTalkProTcpConnId = conn->dwLogicConnId;
  NPC_F_PVM_QXSP_Talk_SetState(cam, NPC_D_PVM_DP_QXSP_TALK_STATE_CONNECTING);
  return 0;
}

// The start request of the talk's kind: the version-2 start only where capability byte 6 says
// the device knows it, the plain start otherwise.
int Self::NPC_F_PVM_QXSP_Talk_SendStart(Dev* dev, Cam* cam, Conn* conn) {
  NPC_S_PVM_DP_QXSP_TALK_DATA& t = cam->tTalk;
  uint16_t num = NPC_D_PVM_DP_QXSP_P4_TALK_START;
  if (t.iTalkKind == NPC_D_PVM_DP_QXSP_TALK_KIND_EX) num = NPC_D_PVM_DP_QXSP_P4_TALK_START_EX;
  if (t.iTalkKind == NPC_D_PVM_DP_QXSP_TALK_KIND_V2 && dev->iAbility[NPC_D_PVM_DP_QXSP_ABILITY_TALK_V2] != 0)
    num = NPC_D_PVM_DP_QXSP_P4_TALK_V2_START;
  int ok = 0;
  if (num == NPC_D_PVM_DP_QXSP_P4_TALK_START) {
    NPC_F_LOG_SR_ShowInfoF("send qxsp talk resp, ch is %d", t.iTalkChNo);
    uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_TALK_START_LEN);
    if (p) {
      NPC_F_PVM_QXSP_PutTalkStart(p, dev->dwLoginId, t.iTalkChNo);
      ok = NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, NPC_D_PVM_DP_QXSP_TALK_START_LEN, 0);
    }
  } else if (num == NPC_D_PVM_DP_QXSP_P4_TALK_START_EX) {
    uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_TALK_START_EX_LEN);
    if (p) {
      NPC_S_PVM_DP_QXSP_TALK_EX_FORMAT f{t.iDevAudioCodecId, t.iDevAudioBitRate, t.iDevAudioSampleRate,
                                          t.iDevAudioChNum,   t.iDevVideoCodecId, t.iDevVideoWidth,
                                          t.iDevVideoHeight,  t.iDevVideoBitRate, t.iDevVideoFrameRate};
      NPC_F_PVM_QXSP_PutTalkStartEx(p, dev->dwLoginId, t.iTalkChNo, f);
      ok = NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, NPC_D_PVM_DP_QXSP_TALK_START_EX_LEN, 0);
    }
  } else {
    const int n = static_cast<int>(t.tTalkExtData.size());
    const int total = NPC_D_PVM_DP_QXSP_TALK_V2_START_FIXED_LEN + n;
    uint8_t* p = BeginNetSendData(static_cast<size_t>(total));
    if (p) {
      NPC_F_PVM_QXSP_PutTalkV2StartFixed(p, dev->dwLoginId, t.iTalkChNo, t.iTalkMode, n);
      if (n) memcpy(p + NPC_D_PVM_DP_QXSP_TALK_V2_START_FIXED_LEN, t.tTalkExtData.data(), static_cast<size_t>(n));
      ok = NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, total, 0);
    }
  }
  if (!ok) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_Talk_StartTalkFlow send %s fail.", startName(num));
    return 0;
  }
  t.usStartMsgId = num;
  NPC_F_PVM_QXSP_Talk_SetState(cam, NPC_D_PVM_DP_QXSP_TALK_STATE_WAIT_START);
  return 1;
}

void Self::NPC_F_PVM_QXSP_Talk_StopTalkFlow(Cam* cam, int32_t iPendingResult) {
  NPC_S_PVM_DP_QXSP_TALK_DATA& t = cam->tTalk;
  if (t.dwTalkProTcpConnId) {
    Conn* conn = QueryConn(t.dwTalkProTcpConnId);
    if (conn && conn->iLogicConnType == NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_TALK) FreeConn(conn, true);
  }
  if (t.tRequ.Has()) AnswerPending(&t.tRequ, iPendingResult);
  t.tRequ.Free();
  t.dwTalkProTcpConnId = 0;
  t.bTalkConnUp = 0;
  t.iTalkFlowState = NPC_D_PVM_DP_QXSP_TALK_STATE_IDLE;
  t.tTalkStateTime = NowMono();
  t.iTalkKind = 0;
  t.usStartMsgId = 0;
  t.iTalkMode = 0;
  t.tTalkExtData.clear();
  t.tTalkExtData.shrink_to_fit();
  t.iDevAudioCodecId = t.iDevAudioBitRate = t.iDevAudioSampleRate = t.iDevAudioChNum = 0;
  t.iDevVideoCodecId = t.iDevVideoWidth = t.iDevVideoHeight = t.iDevVideoBitRate = t.iDevVideoFrameRate = 0;
  t.iTalkChNo = 0;
  t.iReqAudioCodecId = t.iReqAudioSampleRate = t.iReqAudioBitRate = 0;
  t.tPacker.Reset();
}

// 561: the talk ends (no request goes to the device); answered 0, also for an unknown camera.
// A start still waiting is answered 1003: it did not start.
void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_STOP_TALK(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CAMERA_ID b;
  if (NPC_F_PVM_MSG_ReadOrderBody(v, &b)) {
    if (Cam* cam = FindCamera(b.dwCameraConnId)) NPC_F_PVM_QXSP_Talk_StopTalkFlow(cam, NPC_D_PVM_ERRORCODE_NET_CONN_FAIL);
  }
  AnswerOrder(msg, len, 0);
}

// 563: P4_TALK_CTRL_EX on the talk connection; the order waits for the device's answer. A
// camera that is not talking answers 1003 at once.
void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_TALK_EX(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CTRL_TALK_EX b;
  if (!NPC_F_PVM_MSG_ReadOrderBody(v, &b)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_TALK_EX iMsgLen error: %d.", len);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
    return;
  }
  Dev* dev = nullptr;
  Cam* cam = FindCamera(b.dwCameraConnId, &dev);
  if (!cam) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_TALK_EX NPC_F_PVM_QXSP_QueryCameraData fail.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
    return;
  }
  NPC_S_PVM_DP_QXSP_TALK_DATA& t = cam->tTalk;
  Conn* conn = t.dwTalkProTcpConnId ? QueryConn(t.dwTalkProTcpConnId) : nullptr;
  if (!conn || NPC_F_PVM_QXSP_TalkCamera(conn) != cam || t.iTalkFlowState != NPC_D_PVM_DP_QXSP_TALK_STATE_TALKING) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_Talk_CtrlTalkFlowEx no talk channel.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_NET_CONN_FAIL);
    return;
  }
  if (t.tRequ.Has()) AnswerPending(&t.tRequ, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
  if (!t.tRequ.Keep(msg, len)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_TALK_EX copy order fail.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_TALK_CTRL_EX_LEN);
  int ok = 0;
  if (p) {
    NPC_F_PVM_QXSP_PutTalkCtrlEx(p, dev->dwLoginId, cam->iChNo, b.iMediaType, b.iCtrlType);
    ok = NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, NPC_D_PVM_DP_QXSP_TALK_CTRL_EX_LEN, 0);
  }
  if (!ok) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_Talk_CtrlTalkFlowEx send P4_TALK_CTRL_EX fail.", 2);
    AnswerPending(&t.tRequ, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
  }
}

// 672 downward: never answered. Video goes out as PE_VIDEO_FRAME with the talk's video format;
// audio is packed by the codec table and goes out as PE_AUDIO_FRAME with the device's format.
void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA(uint8_t* /*msg*/, int /*len*/,
                                                       const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_MEDIA_DATA b;
  if (!NPC_F_PVM_MSG_ReadOrderBody(v, &b) || b.iFrameDataLen <= 0 ||
      b.iFrameDataLen > v.tHead.iBodyLen - kMediaFixed) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA iFrameDataLen error.", 2);
    return;
  }
  Cam* cam = FindCamera(b.dwCameraConnId);
  if (!cam) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA NPC_F_PVM_QXSP_QueryCameraData fail.", 2);
    return;
  }
  NPC_S_PVM_DP_QXSP_TALK_DATA& t = cam->tTalk;
  Conn* conn = t.dwTalkProTcpConnId ? QueryConn(t.dwTalkProTcpConnId) : nullptr;
  if (!conn || NPC_F_PVM_QXSP_TalkCamera(conn) != cam) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA no talk channel.", 2);
    return;
  }
  const uint8_t* data = v.pBody + kMediaFixed;
  const int n = b.iFrameDataLen;
  const NPC_S_MON_MEDIA_FRAME_HEAD& fh = b.tFrameHead;
  const uint32_t ts = static_cast<uint32_t>(fh.iTimestamp);
  if (fh.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO) {
    uint8_t* p = BeginNetSendData(static_cast<size_t>(NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN) + static_cast<size_t>(n));
    if (!p) return;
    NPC_F_PVM_QXSP_PutTalkVideoHead(p, t.iDevVideoCodecId, fh.iVideoFrameType, t.iDevVideoWidth, t.iDevVideoHeight,
                                    t.iDevVideoFrameRate, t.iDevVideoBitRate, ts, n);
    memcpy(p + NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN, data, static_cast<size_t>(n));
    NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN + n, 0);
    return;
  }
  if (fh.iMediaType != NPC_D_MON_MEDIA_TYPE_AUDIO) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA iMediaType error: %d.", fh.iMediaType);
    return;
  }
  int drop = NPC_D_PVM_DP_QXSP_TALK_DROP_NONE;
  const int path = NPC_F_PVM_QXSP_TalkAudioPath(fh.iAudioCodecId, t.iDevAudioCodecId, &drop);
  switch (drop) {
    case NPC_D_PVM_DP_QXSP_TALK_DROP_NONE:
      break;
    case NPC_D_PVM_DP_QXSP_TALK_DROP_NO_ACC:
      NPC_F_LOG_SR_WriteLog("dev no acc.", 2);
      return;
    case NPC_D_PVM_DP_QXSP_TALK_DROP_NO_PCMU:
      NPC_F_LOG_SR_WriteLog("dev no PCMU.", 2);
      return;
    case NPC_D_PVM_DP_QXSP_TALK_DROP_DEV_CODEC:
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA iDevAudioCodecId error.", 2);
      return;
    default:
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA iAudioCodecId error, iAudioCodecId: %d.",
                             fh.iAudioCodecId);
      return;
  }
  std::vector<uint8_t> out;
  std::vector<int> lens;
  if (NPC_F_PVM_QXSP_TalkPackAudio(&t.tPacker, path, data, n, &out, &lens) < 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA NPC_F_MEM_MG_AddDataToBuf fail.", 2);
    return;
  }
  size_t at = 0;
  for (int pieceLen : lens) {
    uint8_t* p =
        BeginNetSendData(static_cast<size_t>(NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN) + static_cast<size_t>(pieceLen));
    if (!p) return;
    NPC_F_PVM_QXSP_PutTalkAudioHead(p, t.iDevAudioCodecId, t.iDevAudioSampleRate, t.iDevAudioBitRate, t.iDevAudioChNum,
                                    ts, pieceLen);
    memcpy(p + NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN, out.data() + at, static_cast<size_t>(pieceLen));
    at += static_cast<size_t>(pieceLen);
    if (!NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN + pieceLen, 0)) return;
  }
}

// ---------------------------------------------------------------------------------------------
// The talk connection and the device's answers.

// The outcome of a talk connection, taken in state 1: a failure answers the waiting start 1003
// and ends the talk; success sends the start request (1005 and the end of the talk when it
// cannot go out).
void Self::NPC_F_PVM_QXSP_DoTalkConnResult(Conn* conn, int32_t iResult) {
  Dev* dev = nullptr;
  Cam* cam = NPC_F_PVM_QXSP_TalkCamera(conn, &dev);
  // A talk that ended has freed its connection already; one no talk names is not the talk's.
  if (!cam) return;
  NPC_S_PVM_DP_QXSP_TALK_DATA& t = cam->tTalk;
  if (t.iTalkFlowState != NPC_D_PVM_DP_QXSP_TALK_STATE_CONNECTING) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoNetData_NET_TCP_CONNECT iTalkFlowState error.", 2);
    return;
  }
  if (iResult != 0) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoNetData_NET_TCP_CONNECT Connect talk ch fail, result: %d.", iResult);
    // The engine has finished this connection: freed without a disconnect.
    FreeConn(conn, false);
    t.dwTalkProTcpConnId = 0;
    NPC_F_PVM_QXSP_Talk_StopTalkFlow(cam, NPC_D_PVM_ERRORCODE_NET_CONN_FAIL);
    return;
  }
  t.bTalkConnUp = 1;
  if (!NPC_F_PVM_QXSP_Talk_SendStart(dev, cam, conn)) {
    NPC_F_PVM_QXSP_Talk_StopTalkFlow(cam, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
  }
}

bool Self::NPC_F_PVM_QXSP_DoProPacket_Talk(Conn* conn, const NPC_S_PVM_DP_QXSP_MSG_HEAD& h, const uint8_t* pkt,
                                           int len) {
  const uint16_t num = h.usMsgFuncId;
  const bool start = num == NPC_D_PVM_DP_QXSP_P4_TALK_START || num == NPC_D_PVM_DP_QXSP_P4_TALK_START_EX ||
                     num == NPC_D_PVM_DP_QXSP_P4_TALK_V2_START;
  if (!start && num != NPC_D_PVM_DP_QXSP_P4_TALK_CTRL_EX) return false;
  Cam* cam = NPC_F_PVM_QXSP_TalkCamera(conn);
  if (!cam) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProPacket_%s not on a talk channel.",
                           NPC_F_PVM_QXSP_GetMsgName(num) ? NPC_F_PVM_QXSP_GetMsgName(num) : "");
    return true;
  }
  NPC_S_PVM_DP_QXSP_TALK_DATA& t = cam->tTalk;
  char text[64];
  if (!start) {
    if (t.iTalkFlowState != NPC_D_PVM_DP_QXSP_TALK_STATE_TALKING || keptCode(t.tRequ) != ORDER_CTRL_TALK_EX) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProPacket_P4_TALK_CTRL_EX iTalkFlowState error.", 2);
      return true;
    }
    const int32_t r = NPC_F_PVM_QXSP_TransProErrorCode(h.ucResult, sizeof text, text);
    if (h.ucResult != 0) NPC_F_LOG_SR_WriteLogF("ctrl ex talk fail, fail code: %d.", h.ucResult);
    AnswerPending(&t.tRequ, r);
    return true;
  }
  if (t.iTalkFlowState != NPC_D_PVM_DP_QXSP_TALK_STATE_WAIT_START || num != t.usStartMsgId) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProPacket_%s iTalkFlowState error.", startName(num));
    return true;
  }
  if (h.ucResult != 0) {
    switch (num) {
      case NPC_D_PVM_DP_QXSP_P4_TALK_START:
        NPC_F_LOG_SR_WriteLogF("Start talk fail, fail code: %d.", h.ucResult);
        break;
      case NPC_D_PVM_DP_QXSP_P4_TALK_START_EX:
        NPC_F_LOG_SR_WriteLogF("Start ex talk fail, fail code: %d.", h.ucResult);
        break;
      default:
        NPC_F_LOG_SR_WriteLogF("Start talk V2 fail, fail code: %d.", h.ucResult);
        break;
    }
    NPC_F_PVM_QXSP_Talk_StopTalkFlow(cam, NPC_F_PVM_QXSP_TransProErrorCode(h.ucResult, sizeof text, text));
    return true;
  }
  switch (num) {
    case NPC_D_PVM_DP_QXSP_P4_TALK_START: {
      NPC_S_PVM_DP_QXSP_TALK_AUDIO_FORMAT f;
      if (!NPC_F_PVM_QXSP_ReadTalkStartResp(pkt, static_cast<size_t>(len), &f)) {
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProPacket_P4_TALK_START iPacketLen error: %d.", len);
        NPC_F_PVM_QXSP_Talk_StopTalkFlow(cam, NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR);
        return true;
      }
      t.iDevAudioCodecId = f.iCodecId;
      t.iDevAudioBitRate = f.iBitRate;
      t.iDevAudioSampleRate = f.iSampleRate;
      t.iDevAudioChNum = f.iChNum;
      NPC_F_PVM_QXSP_Talk_SetState(cam, NPC_D_PVM_DP_QXSP_TALK_STATE_TALKING);
      AnswerPending(&t.tRequ, 0);
      return true;
    }
    case NPC_D_PVM_DP_QXSP_P4_TALK_START_EX: {
      NPC_S_PVM_DP_QXSP_TALK_DEV_FORMAT f;
      if (!NPC_F_PVM_QXSP_ReadTalkStartExResp(pkt, static_cast<size_t>(len), &f)) {
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProPacket_P4_TALK_START_EX iPacketLen error: %d.", len);
        NPC_F_PVM_QXSP_Talk_StopTalkFlow(cam, NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR);
        return true;
      }
      t.iDevAudioCodecId = f.iAudioCodecId;
      t.iDevAudioBitRate = f.iAudioBitRate;
      t.iDevAudioSampleRate = f.iAudioSampleRate;
      t.iDevAudioChNum = f.iAudioChNum;
      t.iDevVideoCodecId = f.iVideoCodecId;
      t.iDevVideoWidth = f.iVideoWidth;
      t.iDevVideoHeight = f.iVideoHeight;
      t.iDevVideoBitRate = f.iVideoBitRate;
      t.iDevVideoFrameRate = f.iVideoFrameRate;
      NPC_F_PVM_QXSP_Talk_SetState(cam, NPC_D_PVM_DP_QXSP_TALK_STATE_TALKING);
      // The order goes up with the device's 44-byte talk format behind its body.
      const uint8_t* requ = reinterpret_cast<const uint8_t*>(t.tRequ.pRequDataBuf);
      const int requLen = t.tRequ.iRequDataLen;
      std::vector<uint8_t> resp;
      if (requLen >= kHead &&
          NPC_F_PVM_MSG_BuildOrderResp(&resp, requ, requLen, 0, requ + kHead, static_cast<size_t>(requLen - kHead),
                                       f.ucRaw, sizeof f.ucRaw)) {
        SendOrderUp(resp.data(), static_cast<int>(resp.size()));
      }
      t.tRequ.Clear();
      return true;
    }
    default: {
      // A version-2 start answers with its result alone: the device takes the format the order
      // named, where that names one of its codecs; PCM names none, so its audio stays dropped.
      t.iDevAudioCodecId = NPC_F_PVM_QXSP_TalkDevCodecOfOrderCodec(t.iReqAudioCodecId);
      t.iDevAudioSampleRate = t.iReqAudioSampleRate;
      t.iDevAudioBitRate = t.iReqAudioBitRate;
      t.iDevAudioChNum = 1;
      NPC_F_PVM_QXSP_Talk_SetState(cam, NPC_D_PVM_DP_QXSP_TALK_STATE_TALKING);
      AnswerPending(&t.tRequ, 0);
      return true;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Time.

void Self::NPC_F_PVM_QXSP_Talk_DoTimer(Cam* cam) {
  NPC_S_PVM_DP_QXSP_TALK_DATA& t = cam->tTalk;
  if (t.iTalkFlowState >= NPC_D_PVM_DP_QXSP_TALK_STATE_CONNECTING &&
      t.iTalkFlowState <= NPC_D_PVM_DP_QXSP_TALK_STATE_WAIT_START &&
      NowMono() - t.tTalkStateTime >= NPC_D_PVM_DP_QXSP_TALK_START_TIMEOUT_SECS) {
    NPC_F_LOG_SR_WriteLog("QXSP Talk Start TimeOut.", 2);
    NPC_F_PVM_QXSP_Talk_StopTalkFlow(cam, NPC_D_PVM_ERRORCODE_REQU_OPER_TIMEOUT);
  }
}
