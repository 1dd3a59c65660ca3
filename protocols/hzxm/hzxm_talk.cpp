// The HZXM module's talk: one talk per device record, on a talk connection of type 4. The start
// (560) claims the talk on the new connection, the claim answer starts it on the order
// connection and answers the start; the device's answer to the start moves it to talking (a
// refusal closes it and, the start being answered already, tells the camera with a talk-end
// notice carrying 2016). The caller's audio (672) goes down as 1432 packets of one 0xFA frame each;
// the device's audio (1433) is cut with the elementary-stream reader and goes up. Stop (561)
// closes it. A talk waiting for its connection or its claim answer longer than 31 s ends, its
// order answered 1007.
#include "protocols/hzxm/hzxm_talk.h"

#include <cstdio>
#include <cstring>

#include "bus/pvm_result.h"
#include "media/g711.h"
#include "protocols/hzxm/hzxm_live_stream.h"
#include "protocols/hzxm/hzxm_protocol.h"
#include "runtime/log.h"

namespace {

std::string Escaped(const char* s) { return NPC_F_PVM_DP_HZXM_PGT_Escaped(s); }

struct AudioFormat {
  const char* sType;
  int iSampleBit, iSampleRate;
};
AudioFormat formatOf(int32_t codec) {
  return codec == NPC_D_PVM_DP_HZXM_TALK_CODEC_AAC ? AudioFormat{"AAC", 16, 44100} : AudioFormat{"G711_ALAW", 8, 8000};
}

constexpr int kTalkBitRate = 128;
constexpr int32_t kUnknownCamera = 1;
constexpr int32_t kFlowFail = 2;
constexpr int32_t kKeepFail = 3;
constexpr int32_t kClaimRefused = 4;
constexpr int32_t kTalkLost = 3;

}  // namespace

std::string NPC_F_PVM_DP_HZXM_PGT_TalkClaimText(int iChNo, int32_t iCodec, const char* sSessionId) {
  const AudioFormat f = formatOf(iCodec);
  char buf[512];
  snprintf(buf, sizeof buf,
           "{ \"Name\" : \"OPTalk\", \"OPTalk\" : { \"Action\" : \"Claim\",\"Channel\" : %d, \"AudioFormat\" : { "
           "\"BitRate\" : %d, \"EncodeType\" : \"%s\", \"SampleBit\" : %d, \"SampleRate\" : %d } }, \"SessionID\" : "
           "\"%s\" }",
           iChNo, kTalkBitRate, f.sType, f.iSampleBit, f.iSampleRate, Escaped(sSessionId).c_str());
  return buf;
}

std::string NPC_F_PVM_DP_HZXM_PGT_TalkText(const char* sAction, int iChNo, int32_t iCodec, const char* sSessionId) {
  const AudioFormat f = formatOf(iCodec);
  char buf[512];
  snprintf(buf, sizeof buf,
           "{ \"Name\" : \"OPTalk\", \"OPTalk\" : { \"Action\" : \"%s\",\"Channel\" : %d, \"AudioFormat\" : { "
           "\"BitRate\" : %d, \"EncodeType\" : \"%s\", \"SampleBit\" : %d, \"SampleRate\" : %d } }, \"SessionID\" : "
           "\"%s\" }",
           Escaped(sAction).c_str(), iChNo, kTalkBitRate, f.sType, f.iSampleBit, f.iSampleRate,
           Escaped(sSessionId).c_str());
  return buf;
}

bool NPC_F_PVM_DP_HZXM_TalkAudioToDevice(int32_t iCodec, const uint8_t* data, size_t len, std::vector<uint8_t>* out) {
  out->clear();
  switch (iCodec) {
    case NPC_D_PVM_DP_HZXM_TALK_CODEC_AAC:
    case NPC_D_PVM_DP_HZXM_TALK_CODEC_ALAW:
      out->assign(data, data + len);
      return true;
    case NPC_D_PVM_DP_HZXM_TALK_CODEC_PCM: {
      out->resize(len / 2);
      for (size_t i = 0; i < len / 2; ++i) {
        int16_t s;
        memcpy(&s, data + 2 * i, 2);
        (*out)[i] = aencode(s);
      }
      return true;
    }
    case NPC_D_PVM_DP_HZXM_TALK_CODEC_ULAW: {
      out->resize(len);
      int16_t pcm;
      for (size_t i = 0; i < len; ++i) {
        g711u_decode(&pcm, data + i, 1);
        (*out)[i] = aencode(pcm);
      }
      return true;
    }
    default:
      return false;
  }
}

void NPC_F_PVM_DP_HZXM_PutTalkFrame(uint8_t* out, int32_t iCodec, const uint8_t* data, uint16_t n) {
  const bool aac = iCodec == NPC_D_PVM_DP_HZXM_TALK_CODEC_AAC;
  out[0] = 0;
  out[1] = 0;
  out[2] = 1;
  out[3] = NPC_D_PVM_DP_HZXM_SP_TYPE_AUDIO;
  out[4] = aac ? 15 : 14;
  out[5] = aac ? 8 : 2;
  out[6] = static_cast<uint8_t>(n);
  out[7] = static_cast<uint8_t>(n >> 8);
  if (n) memcpy(out + 8, data, n);
}

// ---------------------------------------------------------------------------------------------
// The module.

using Self = NPC_C_PVM_DP_HZXM_Protocol;

void Self::NPC_F_PVM_HZXM_SetTalkState(Dev* dev, int iState) {
  dev->tTalk.iTalkFlowState = iState;
  dev->tTalk.tTalkStateTime = Now().tMono;
}

// Ends the device's talk: its connection closed (unless the engine has let it go), the state 0,
// the buffered device audio gone. A start still waiting is answered iResult (none: not answered).
void Self::NPC_F_PVM_HZXM_StopTalkFlow(Dev* dev, bool bCloseConn, int32_t iResult) {
  NPC_S_PVM_DP_HZXM_TALK_DATA& t = dev->tTalk;
  if (t.dwTalkProTcpConnId) {
    if (Conn* c = QueryConn(t.dwTalkProTcpConnId)) FreeConn(c, bCloseConn);
  }
  t.dwTalkProTcpConnId = 0;
  if (iResult != NPC_D_PVM_DP_NO_ANSWER) AnswerPending(&t.tRequ, iResult);
  t.tRequ.Clear();
  t.iCameraIndex = -1;
  t.tRecvBuf.Clear();
  t.bStreamError = false;
  NPC_F_PVM_HZXM_SetTalkState(dev, NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE);
}

NPC_S_PVM_DP_HZXM_CAMERA_DATA* Self::NPC_F_PVM_HZXM_TalkCamera(Dev* dev) const {
  return dev->tTalk.iCameraIndex >= 0 ? dev->tCameraTable.At(dev->tTalk.iCameraIndex) : nullptr;
}

void Self::NPC_F_PVM_HZXM_TalkTimer(Dev* dev) {
  const int st = dev->tTalk.iTalkFlowState;
  if (st != NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT && st != NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_CLAIM_SENT) {
    return;
  }
  if (Now().tMono - dev->tTalk.tTalkStateTime <= NPC_D_PVM_DP_LIVE_WAIT_SECS) return;
  NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HZXM_DoCameraTimer talk flow %d time out.", st);
  NPC_F_PVM_HZXM_StopTalkFlow(dev, true, NPC_D_PVM_ERRORCODE_REQU_OPER_TIMEOUT);
}

void Self::OnConnLost(Dev* dev, Conn* conn) {
  if (conn->iLogicConnType == NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWN) {
    NPC_F_PVM_HZXM_DOWN_ConnLost(conn);
    return;
  }
  if (conn->iLogicConnType != NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK || dev->tTalk.dwTalkProTcpConnId != conn->dwLogicConnId) {
    return;
  }
  NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoNetData_NET_TCP_DISCONNECT talk channel lost.", 2);
  dev->tTalk.dwTalkProTcpConnId = 0;  // the engine has let it go; the caller frees the record
  NPC_F_PVM_HZXM_StopTalkFlow(dev, false, kTalkLost);
}

void Self::OnCameraDelete(Dev* dev, Cam* cam) {
  if (dev->tTalk.iCameraIndex == cam->iCameraIndex) NPC_F_PVM_HZXM_StopTalkFlow(dev, true, NPC_D_PVM_DP_NO_ANSWER);
  NPC_F_PVM_HZXM_PlayReset(cam);
  NPC_F_PVM_HZXM_DOWN_DropCamera(cam->dwCameraConnId);
}

// The talk connection's outcome, in state 1: success sends the claim (state 2), failure answers
// the start with the engine's result and ends the talk.
void Self::NPC_F_PVM_HZXM_TalkConnResult(Conn* conn, int32_t iResult) {
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev || dev->tTalk.dwTalkProTcpConnId != conn->dwLogicConnId) {
    FreeConn(conn, iResult == 0);
    return;
  }
  if (dev->tTalk.iTalkFlowState != NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT) return;
  Cam* cam = NPC_F_PVM_HZXM_TalkCamera(dev);
  if (iResult != 0 || !cam) {
    NPC_F_LOG_SR_WriteLogF("Connect XM Talk Channel Fail, Failure Code: %d.", iResult);
    FreeConn(conn, iResult == 0);
    dev->tTalk.dwTalkProTcpConnId = 0;
    NPC_F_PVM_HZXM_StopTalkFlow(dev, false, iResult != 0 ? iResult : kFlowFail);
    return;
  }
  const std::string text = NPC_F_PVM_DP_HZXM_PGT_TalkClaimText(cam->iChNo, dev->tTalk.iParam[0], dev->sSessionId);
  if (!NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C16_TALK_CLAIM, text)) {
    NPC_F_PVM_HZXM_StopTalkFlow(dev, true, kFlowFail);
    return;
  }
  NPC_F_PVM_HZXM_SetTalkState(dev, NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_CLAIM_SENT);
}

bool Self::NPC_F_PVM_HZXM_DoProData_Talk(Conn* conn, const uint8_t* pkt, int len, uint16_t usMessageId) {
  Dev* dev = DevAt(conn->iDevIndex);
  if (usMessageId == NPC_D_PVM_DP_HZXM_MSG_C16_TALK_PU_CU_DATA) {
    if (dev && dev->tTalk.dwTalkProTcpConnId == conn->dwLogicConnId) NPC_F_PVM_HZXM_DoTalkAudio(dev, pkt, len);
    return true;
  }
  int has = 0, ret = 0;
  if (NPC_F_PVM_DP_HZXM_PPR_ParserBody_Ret(reinterpret_cast<const char*>(pkt) + NPC_D_PVM_DP_HZXM_HEAD_LEN,
                                           static_cast<size_t>(len - NPC_D_PVM_DP_HZXM_HEAD_LEN), true, &has,
                                           &ret) != NPC_D_PVM_DP_HZXM_PARSE_OK) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket Ret fail, usMessageId: %d.", usMessageId);
    return true;
  }
  if (!dev) return true;
  NPC_S_PVM_DP_HZXM_TALK_DATA& t = dev->tTalk;
  if (usMessageId == NPC_D_PVM_DP_HZXM_MSG_C16_TALK_CLAIM_RSP) {
    if (t.dwTalkProTcpConnId != conn->dwLogicConnId || t.iTalkFlowState != NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_CLAIM_SENT) {
      return true;
    }
    Cam* cam = NPC_F_PVM_HZXM_TalkCamera(dev);
    Conn* order = OrderConn(dev);
    if (ret != NPC_D_PVM_DP_HZXM_RET_OK || !cam) {
      NPC_F_LOG_SR_WriteLogF("Talk Claim Request's Response: Fail: %d", ret);
      NPC_F_PVM_HZXM_StopTalkFlow(dev, true, kClaimRefused);
      return true;
    }
    NPC_F_LOG_SR_ShowInfo("Talk Claim Request's Response: Success.");
    if (order) {
      NPC_F_PVM_HZXM_SendProData(order, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C16_TALK_REQ,
                                 NPC_F_PVM_DP_HZXM_PGT_TalkText(dev->iDevKind == 3 ? "Start" : "AcrossStart", cam->iChNo,
                                                                t.iParam[0], dev->sSessionId));
    }
    AnswerPending(&t.tRequ, 0);
    NPC_F_PVM_HZXM_SetTalkState(dev, NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_START_SENT);
    return true;
  }
  // 1431, on the order connection.
  if (OrderConn(dev) != conn || t.iTalkFlowState != NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_START_SENT) return true;
  if (ret == NPC_D_PVM_DP_HZXM_RET_OK) {
    NPC_F_PVM_HZXM_SetTalkState(dev, NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_TALKING);
    return true;
  }
  NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HZXM_DoProData_C16_TALK_RSP Fail, Failure Code: %d", ret);
  // The start order was answered 0 at the claim, so the caller believes the talk runs: it is told
  // with a talk-end notice carrying the refusal, after the talk has closed.
  const Cam* cam = NPC_F_PVM_HZXM_TalkCamera(dev);
  const uint32_t camId = cam ? cam->dwCameraConnId : 0;
  const bool answered = !t.tRequ.Has();
  NPC_F_PVM_HZXM_StopTalkFlow(dev, true, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
  if (answered && camId) SendTalkEnd(camId, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
  return true;
}

// The device's audio: cut with the elementary-stream reader; audio frames go up to the talking
// camera (A-law decoded to PCM), everything else is dropped.
void Self::NPC_F_PVM_HZXM_DoTalkAudio(Dev* dev, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_HZXM_TALK_DATA& t = dev->tTalk;
  Cam* cam = NPC_F_PVM_HZXM_TalkCamera(dev);
  const size_t n = static_cast<size_t>(len - NPC_D_PVM_DP_HZXM_HEAD_LEN);
  if (!cam || n == 0) return;
  if (!t.tRecvBuf.Append(pkt + NPC_D_PVM_DP_HZXM_HEAD_LEN, n)) {
    t.tRecvBuf.Clear();
    t.bStreamError = true;
    return;
  }
  NPC_F_PVM_DP_HZXM_SP_CutFrames(
      t.tRecvBuf, t.bStreamError,
      [&](NPC_S_PVM_DP_HZXM_SP_FRAME& f) {
        if (f.tHead.iMediaType == NPC_D_MON_MEDIA_TYPE_AUDIO) {
          if (f.dwDataLen > 0) SendLiveMedia(cam, &f.tHead, f.pData, f.dwDataLen);
        }
      },
      [](int, const NPC_S_PVM_DP_HZXM_SP_FRAME&) { NPC_F_LOG_SR_WriteLog("Lose Data 1, ReFind IFrame Data.", 2); });
}

// Talk start: refusals first (unknown camera 1, a device that talks already), then the order is
// kept in the device's talk record and the talk connection requested.
void Self::NPC_F_PVM_HZXM_DoOrderData_ORDER_START_TALK(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_START_TALK body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, kUnknownCamera);
  if (!cam) return;
  NPC_S_PVM_DP_HZXM_TALK_DATA& t = dev->tTalk;
  if (t.iTalkFlowState != NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE || t.tRequ.Has()) {
    NPC_F_LOG_SR_WriteLog("Dev Is Talking, Only Support One Talk.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_TALKING);
    return;
  }
  if (!t.tRequ.Keep(msg, len)) {
    AnswerOrder(msg, len, kKeepFail);
    return;
  }
  t.iParam[0] = body.tAudioFormat.iAudioCodecId;
  t.iParam[1] = body.tAudioFormat.iAudioSampleBit;
  t.iParam[2] = body.tAudioFormat.iAudioSampleRate;
  t.iParam[3] = body.tAudioFormat.iAudioBitRate;
  t.iCameraIndex = cam->iCameraIndex;
  t.tRecvBuf.Clear();
  t.bStreamError = false;
  Conn* conn = CreateConn(NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK, dev->iDevIndex, cam->iCameraIndex);
  if (conn) conn->bOfCamera = true;
  if (!conn || !SendNetTcpConnect(ConnTarget(dev, cam->iTransMode), conn->dwLogicConnId)) {
    if (conn) FreeConn(conn, false);
    NPC_F_PVM_HZXM_StopTalkFlow(dev, false, kFlowFail);
    return;
  }
  t.dwTalkProTcpConnId = conn->dwLogicConnId;
  NPC_F_PVM_HZXM_SetTalkState(dev, NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT);
}

void Self::NPC_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CAMERA_ID body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, kUnknownCamera);
  if (!cam) return;
  NPC_S_PVM_DP_HZXM_TALK_DATA& t = dev->tTalk;
  if (t.iCameraIndex == cam->iCameraIndex && t.iTalkFlowState != NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE) {
    const int32_t codec = t.iParam[0];
    NPC_F_PVM_HZXM_StopTalkFlow(dev, true, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
    if (Conn* order = OrderConn(dev)) {
      NPC_F_PVM_HZXM_SendProData(order, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C16_TALK_REQ,
                                 NPC_F_PVM_DP_HZXM_PGT_TalkText("Stop", cam->iChNo, codec, dev->sSessionId));
    }
  }
  AnswerOrder(msg, len, 0);
}

// The caller's audio, once the claim was answered: converted to what the device takes and sent
// as 1432 packets of one frame each (at most 65535 bytes a frame).
void Self::NPC_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA(uint8_t*, int, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_FRAME_DATA_VIEW f;
  if (!NPC_F_PVM_MSG_ReadMediaData(v, &f) || f.iDataLen <= 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA iFrameDataLen error.", 2);
    return;
  }
  Dev* dev = nullptr;
  Cam* cam = FindCamera(f.dwCameraConnId, &dev);
  if (!cam) return;
  NPC_S_PVM_DP_HZXM_TALK_DATA& t = dev->tTalk;
  if (t.iCameraIndex != cam->iCameraIndex || t.iTalkFlowState < NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_START_SENT) return;
  Conn* conn = QueryConn(t.dwTalkProTcpConnId);
  if (!conn) return;
  const int32_t codec = t.iParam[0];
  if (!NPC_F_PVM_DP_HZXM_TalkAudioToDevice(codec, f.pData, static_cast<size_t>(f.iDataLen), &m_tTalkOut)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA iAudioCodecId error: %d.", codec);
    return;
  }
  for (size_t at = 0; at < m_tTalkOut.size();) {
    const size_t n = m_tTalkOut.size() - at < 65535 ? m_tTalkOut.size() - at : 65535;
    const size_t frameLen = 8 + n;
    uint8_t* out = BeginNetSendData(NPC_D_PVM_DP_HZXM_HEAD_LEN + frameLen);
    if (!out) return;
    NPC_F_PVM_DP_HZXM_PutTalkFrame(out + NPC_D_PVM_DP_HZXM_HEAD_LEN, codec, m_tTalkOut.data() + at,
                                   static_cast<uint16_t>(n));
    // The head is written around the frame already in place.
    NPC_S_PVM_DP_HZXM_PRO_HEAD h = {};
    h.ucHeadFlag = NPC_D_PVM_DP_HZXM_HEAD_FLAG;
    h.ucVersion = NPC_D_PVM_DP_HZXM_VERSION_RAW;
    h.dwSessionId = dev->dwSessionId;
    h.usMessageId = NPC_D_PVM_DP_HZXM_MSG_C16_TALK_CU_PU_DATA;
    h.dwDataLen = static_cast<uint32_t>(frameLen);
    memcpy(out, &h, sizeof h);
    if (!conn->bProTcpConnIdKnown || !EndNetSendData(conn->dwLogicConnId, conn->dwProTcpConnId, 0,
                                                     NPC_D_PVM_DP_HZXM_HEAD_LEN + frameLen)) {
      return;
    }
    at += n;
  }
}
