// The HZXM module's session on the session base: its record, the packet reader and dispatch, the
// login, the keep-alive in both directions, the device and camera time rules, and the session
// orders (video quality refusals, password change, custom requests, serial port).
#include "protocols/hzxm/hzxm_protocol.h"

#include <cstring>
#include <new>
#include <vector>

#include "bus/pvm_result.h"
#include "protocols/common/devmn.h"
#include "protocols/common/md5.h"
#include "protocols/hzxm/hzxm_packet.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/timer.h"

NPC_I_PVM_DevProtocol* NPC_F_PVM_DP_HZXM_Create() { return new (std::nothrow) NPC_C_PVM_DP_HZXM_Protocol(); }

void NPC_F_PVM_DP_HZXM_Destroy(NPC_I_PVM_DevProtocol* module) {
  delete static_cast<NPC_C_PVM_DP_HZXM_Protocol*>(module);
}

namespace {


// Answer codes of the session orders.
constexpr int32_t kUnknownCamera = 1;
constexpr int32_t kNoOrderConn = 2;
constexpr int32_t kSendFail = 3;

}  // namespace

using Self = NPC_C_PVM_DP_HZXM_Protocol;

// The orders the module takes, each with its handler, sorted by code; the record lists this table.
const NPC_S_PVM_ORDER_ROW Self::kOrders[] = {
    NPC_D_PVM_DP_SESSION_ORDER_ROWS,
    NPC_D_PVM_DP_ORDER_ROW(ORDER_OPEN_REALPLAY, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderOpen),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CLOSE_REALPLAY, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderClose),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_PTZ, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_PTZ),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_FORCE_I_FRAME, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderForceIFrame),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_SWITCH_CHANNEL, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderSwitch),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_QUERY_CUR_CHSTREAMNO, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderQuery),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_GET_VIDEO_QUALITY_CAP, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_NotSupported),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_GET_VIDEO_QUALITY_LEVEL, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_NotSupported),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_SET_VIDEO_QUALITY_LEVEL, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_NotSupported),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_QUERY_RECFILE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_QUERY_FILE),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_NSP_QUERY_FILE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_QUERY_FILE),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_START_PLAY_RECFILE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_PlayByName),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_STOP_PLAY_RECFILE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_STOP_PLAY_RECFILE),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CTRL_PLAY_RECFILE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_CTRL_PLAY_RECFILE),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_PLAYBACK_BY_TIMESECT, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_PlayByTime),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_START_TALK, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_START_TALK),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_STOP_TALK, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_START_GET_ALARM, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_StartGuard),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_STOP_GET_ALARM, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_StopGuard),
    // Stream control and I-frame-only are taken and answered 0: the device streams as it does.
    {ORDER_CTRL_MEDIA_STREAM, NPC_D_PVM_ORDER_LOCAL, nullptr},
    {ORDER_ONLY_I_FRAME, NPC_D_PVM_ORDER_LOCAL, nullptr},
    NPC_D_PVM_DP_ORDER_ROW(ORDER_REC_DOWNLOAD_START, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_START),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_REC_DOWNLOAD_STOP, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_STOP),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_GET_CONFIG, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_CONFIG),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_SET_CONFIG, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_CONFIG),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_MODIFY_DEV_PWD, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_MODIFY_DEV_PWD),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_COM_OPEN, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_COM_OPEN),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_COM_CLOSE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_COM_CLOSE),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_COM_SEND_DATA, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_COM_SEND_DATA),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CUSTOM, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_CUSTOM),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_MEDIA_DATA, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_NSP_QUERY_FILE_RANGE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HZXM_DoOrderData_ORDER_QUERY_FILE),
};

const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_HZXM_MODULE_RECORD = {
    NPC_D_PVM_VENDOR_ID_HZXM,
    "HZXM",
    "NPC_C_PVM_DP_HZXM_Protocol",
    NPC_D_PVM_CAP_PAGED_REC_QUERY | NPC_D_PVM_CAP_DEV_PER_CONNECT | NPC_D_PVM_CAP_LIVE_VIEW,
    Self::kOrders,
    static_cast<int>(sizeof Self::kOrders / sizeof Self::kOrders[0]),
    256,   // logical connections
    256,   // devices
    32,    // cameras per device
    1024,  // transactions
    NPC_D_PVM_DP_HZXM_TRANS_EXPIRE_SECS,
    4096,  // text buffer
    &NPC_F_PVM_DP_HZXM_Create,
    &NPC_F_PVM_DP_HZXM_Destroy,
    nullptr,
    &NPC_F_PVM_DP_SetWakeUp,
    // Device management: the address by broadcast, DHCP and password over VDC; a successful DHCP
    // or password change is repeated through the common LAN request.
    &NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr,
    &NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevDhcp,
    &NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevPwd,
    &NPC_F_MPI_MON_DEVMN_Common_ModifyDevDhcp,
    &NPC_F_MPI_MON_DEVMN_Common_ModifyDevPwd,
};

NPC_C_PVM_DP_HZXM_Protocol::NPC_C_PVM_DP_HZXM_Protocol() : NPC_C_PVM_DP_LiveSessionBase(NPC_D_PVM_DP_HZXM_MODULE_RECORD) {}

NPC_C_PVM_DP_HZXM_Protocol::~NPC_C_PVM_DP_HZXM_Protocol() {
  if (Ready()) NPC_F_PVM_UninitDevProtocolModule();
}

const NPC_S_PVM_DP_HZXM_DEV_DATA* NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_QueryDevByCamera(
    uint32_t dwCameraConnId) const {
  Dev* d = nullptr;
  return FindCamera(dwCameraConnId, &d) ? d : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Session base hooks.

bool NPC_C_PVM_DP_HZXM_Protocol::OnInit() {
  if (!StartTimerService()) {
    NPC_F_LOG_SR_WriteLog("NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_InitDevProtocolModule NPC_F_SYS_TIMER_StartTimerServer fail.", 2);
    return false;
  }
  return true;
}

void NPC_C_PVM_DP_HZXM_Protocol::OnUninit() {
  m_tDowns.clear();  // the timer service stops with the module base
}

const NPC_S_PVM_DP_SESSION_RESULTS& NPC_C_PVM_DP_HZXM_Protocol::SessionResults() const {
  // 513: parameters 1, device 2, camera 4, order copy 5, login start 6; 515 answers 0 in all
  // cases; 516 for an unknown camera 2014.
  static const NPC_S_PVM_DP_SESSION_RESULTS kResults = {1, 2, 4, 5, 6, 0, NPC_D_PVM_ERRORCODE_RES_NOT_EXIST};
  return kResults;
}

int32_t NPC_C_PVM_DP_HZXM_Protocol::OnOrderConnFail(Dev*, int32_t iResult) {
  NPC_F_LOG_SR_WriteLogF("Connect XM Order Channel Fail, Failure Code: %d.", iResult);
  return iResult == NPC_D_PVM_ERRORCODE_DEV_OFFLINE ? NPC_D_PVM_ERRORCODE_DEV_OFFLINE
                                                    : NPC_D_PVM_ERRORCODE_NET_CONN_FAIL;
}

// The order connection is up: the login request goes out with the password's short form.
bool NPC_C_PVM_DP_HZXM_Protocol::OnOrderConnUp(Dev* dev, Conn* conn) {
  NPC_F_LOG_SR_ShowInfoF("Connect XM Order Channel Success.");
  char shortPwd[9];
  NPC_F_PVM_DP_PwdShortForm(dev->sUserPwd, shortPwd);
  std::string text = NPC_F_PVM_DP_HZXM_PGT_LoginText(dev->sUserName, shortPwd);
  const int sent = NPC_F_PVM_HZXM_SendProData(conn, 0, NPC_D_PVM_DP_HZXM_MSG_C1_LOGIN_REQ, text);
  NPC_F_PVM_DP_Wipe(shortPwd, sizeof shortPwd);
  NPC_F_PVM_DP_Wipe(&text[0], text.size());
  if (!sent) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT NPC_F_PVM_HZXM_SendProData fail.", 2);
    return false;
  }
  SetLoginState(dev, NPC_D_PVM_DP_HZXM_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
  return true;
}

// The reader's results as they are; junk it drops (to go on at a packet start, or before waiting
// for more) is logged with its length.
// On a camera's live media connection the body of a live-data packet (1412) goes to the camera as
// it arrives (OnPayload): its frames are reassembled in the media buffer anyway, so the packet is
// never buffered whole first.
NPC_S_PVM_DP_FRAME NPC_C_PVM_DP_HZXM_Protocol::FrameNext(Conn* conn, const uint8_t* data, size_t len) {
  if (conn->dwPayloadLeft > 0) {
    if (len == 0) return NPC_F_PVM_DP_FrameNeedMore();
    return NPC_F_PVM_DP_FramePayload(std::min<size_t>(len, conn->dwPayloadLeft));
  }
  NPC_S_PVM_DP_HZXM_PRO_HEAD h;
  if (len >= static_cast<size_t>(NPC_D_PVM_DP_HZXM_HEAD_LEN) && data[0] == NPC_D_PVM_DP_HZXM_HEAD_FLAG &&
      NPC_F_PVM_DP_HZXM_ReadHead(data, len, &h) && h.usMessageId == NPC_D_PVM_DP_HZXM_MSG_C14_MONITOR_DATA &&
      uint64_t{h.dwDataLen} + NPC_D_PVM_DP_HZXM_HEAD_LEN < NPC_D_PVM_DP_HZXM_MAX_PACKET_LEN && LiveCamera(conn)) {
    conn->dwPayloadLeft = h.dwDataLen;
    return NPC_F_PVM_DP_FrameSkip(NPC_D_PVM_DP_HZXM_HEAD_LEN);
  }
  uint32_t plen = 0;
  size_t skip = 0;
  const int r = NPC_F_PVM_DP_HZXM_PPR_ParserNextProPacket(data, len, &plen, &skip);
  if (r == NPC_D_PVM_DP_HZXM_FRAME_PACKET) return NPC_F_PVM_DP_FramePacket(plen);  // below 2 MiB
  if (r == NPC_D_PVM_DP_HZXM_FRAME_TOO_LONG) return NPC_F_PVM_DP_FrameError(r);
  if (skip > 0) {
    NPC_F_LOG_SR_WriteLogF(
        "NPC_F_PVM_DP_HZXM_PPR_ParserNextProPacket NPC_F_PVM_DP_HZXM_PPR_GetErrorNextFullPacket drop %zu bytes.", skip);
  }
  return r == NPC_D_PVM_DP_HZXM_FRAME_SKIP ? NPC_F_PVM_DP_FrameSkip(skip) : NPC_F_PVM_DP_FrameNeedMore(skip);
}

// A piece of a live-data body: to the camera's media buffer, cut into frames.
void NPC_C_PVM_DP_HZXM_Protocol::OnPayload(Conn* conn, const uint8_t* data, size_t len) {
  conn->dwPayloadLeft -= static_cast<uint32_t>(std::min<size_t>(len, conn->dwPayloadLeft));
  NPC_F_PVM_HZXM_TakeMonitorData(LiveCamera(conn), data, len);
}

// A head that starts the buffer of a live media connection is completed alone: the body behind it
// is then streamed from where it arrived.
size_t NPC_C_PVM_DP_HZXM_Protocol::FrameTopUp(Conn* conn, const uint8_t* buffered, size_t len) {
  if (len >= static_cast<size_t>(NPC_D_PVM_DP_HZXM_HEAD_LEN) || buffered[0] != NPC_D_PVM_DP_HZXM_HEAD_FLAG ||
      !LiveCamera(conn)) {
    return 0;
  }
  return NPC_D_PVM_DP_HZXM_HEAD_LEN - len;
}

// A head that declares 2 MiB or more empties the buffer.
bool NPC_C_PVM_DP_HZXM_Protocol::OnFrameError(Conn* conn, int code) {
  if (code == NPC_D_PVM_DP_HZXM_FRAME_TOO_LONG) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_DP_HZXM_PPR_ParserNextProPacket iPacketLen >= 1024*1024*2.", 2);
  }
  conn->tRecvBuf.Clear();
  return false;
}

// A packet of a number the module itself sends as a request (the list's kind Q, the talk audio
// and the serial data written to the device) is a request of the device the module does not
// serve, unless its sequence field makes it a custom answer: a device echoing what it receives
// is dropped before any handler. Everything else goes on to its handler.
int NPC_C_PVM_DP_HZXM_Protocol::ClassifyPacket(Conn*, const uint8_t* pkt, int len, uint32_t* number) {
  NPC_S_PVM_DP_HZXM_PRO_HEAD h;
  if (!NPC_F_PVM_DP_HZXM_ReadHead(pkt, static_cast<size_t>(len), &h)) return NPC_D_PVM_DP_PACKET_SERVED;
  *number = h.usMessageId;
  if (h.dwSequence >= 2 && !NPC_F_PVM_DP_HZXM_IsRawMediaMsg(h.usMessageId)) return NPC_D_PVM_DP_PACKET_ANSWER;
  const bool ownRequest = NPC_F_PVM_DP_HZXM_MsgReadKind(h.usMessageId) == NPC_D_PVM_DP_HZXM_READ_Q ||
                          h.usMessageId == NPC_D_PVM_DP_HZXM_MSG_C16_TALK_CU_PU_DATA ||
                          h.usMessageId == NPC_D_PVM_DP_HZXM_MSG_C27_RS485_WRITE_REQ;
  return ownRequest ? NPC_D_PVM_DP_PACKET_UNSERVED : NPC_D_PVM_DP_PACKET_SERVED;
}

// One whole packet: parsed, then dispatched. A packet that fails to parse is dropped alone (its
// length is known), so the answers behind it survive.
void NPC_C_PVM_DP_HZXM_Protocol::OnPacket(Conn* conn, const uint8_t* pkt, int len) {
  // Configuration answers are matched to the configuration list before parsing: one that fails
  // to parse must still answer its order.
  if (NPC_F_PVM_HZXM_DoProData_Cfg(conn, pkt, len)) return;
  if (NPC_F_PVM_HZXM_DoProData_Media(conn, pkt, len)) return;
  if (NPC_F_PVM_HZXM_DoProData_Search(conn, pkt, len)) return;
  const int r = NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(pkt, static_cast<size_t>(len), &m_tParsed);
  if (r != NPC_D_PVM_DP_HZXM_PARSE_OK) {
    const int num = m_tParsed.tHead.usMessageId;
    switch (r) {
      case NPC_D_PVM_DP_HZXM_PARSE_UNKNOWN_MSG:
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket usMessageId error, usMessageId: %d.", num);
        break;
      case NPC_D_PVM_DP_HZXM_PARSE_BAD_JSON:
        // The text itself is not logged: device answers carry session ids.
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket NPC_F_JSON_READER_CreateJsonReader fail, "
                               "usMessageId: %d, iDataLen: %d.",
                               num, len - NPC_D_PVM_DP_HZXM_HEAD_LEN);
        break;
      default:
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket NPC_F_PVM_DP_HZXM_PPR_ParserBody_%s fail.",
                               NPC_F_PVM_DP_HZXM_MsgName(static_cast<uint16_t>(num)) ? NPC_F_PVM_DP_HZXM_MsgName(static_cast<uint16_t>(num)) : "?");
        break;
    }
    return;
  }
  NPC_F_PVM_HZXM_DoProData(conn, m_tParsed);
}

// Answers that only carry "Ret": success or the failure code, logged.
static void LogRet(const char* sName, const NPC_S_PVM_DP_HZXM_PARSED& p) {
  if (p.iRet == NPC_D_PVM_DP_HZXM_RET_OK) {
    NPC_F_LOG_SR_ShowInfoF("NPC_F_PVM_HZXM_DoProData_%s Success.", sName);
  } else {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HZXM_DoProData_%s Fail, Failure Code: %d", sName, p.iRet);
  }
}

void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoProData(Conn* conn, const NPC_S_PVM_DP_HZXM_PARSED& p) {
  if (p.bCustom) {
    NPC_F_PVM_HZXM_DoProData_Custom(p);
    return;
  }
  switch (p.tHead.usMessageId) {
    case NPC_D_PVM_DP_HZXM_MSG_C1_LOGIN_RSP:
      NPC_F_PVM_HZXM_DoProData_C1_LOGIN_RSP(conn, p);
      break;
    case NPC_D_PVM_DP_HZXM_MSG_C1_KEEPALIVE_REQ:
      NPC_F_PVM_HZXM_DoProData_C1_KEEPALIVE_REQ(conn, p);
      break;
    case NPC_D_PVM_DP_HZXM_MSG_C1_KEEPALIVE_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C17_TIMESECT_FILESEARCH_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C26_RAW_1563:
    case NPC_D_PVM_DP_HZXM_MSG_C17_PIC_THUMB_DATA:
      break;
    case NPC_D_PVM_DP_HZXM_MSG_C14_MONITOR_RSP:
      if (p.iRet == NPC_D_PVM_DP_HZXM_RET_OK) {
        NPC_F_LOG_SR_ShowInfoF("RealMonitor Response: Success.");
      } else {
        NPC_F_LOG_SR_WriteLogF("RealMonitor Response: Fail: %d", p.iRet);
      }
      break;
    case NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_RSP:
      LogRet("C15_PLAY_RSP", p);
      break;
    case NPC_D_PVM_DP_HZXM_MSG_C13_PTZ_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C21_GUARD_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C21_UNGUARD_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C27_RS485_WRITE_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C27_TRANSPARENT_COMM_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP:
      LogRet(NPC_F_PVM_DP_HZXM_MsgName(p.tHead.usMessageId), p);
      break;
    case NPC_D_PVM_DP_HZXM_MSG_C20_MODIFYPASSWORD_RSP:
      if (p.iRet == NPC_D_PVM_DP_HZXM_RET_OK) {
        NPC_F_LOG_SR_ShowInfoF("Modify Dev Pwd Success.");
      } else {
        NPC_F_LOG_SR_WriteLogF("Modify Dev Pwd Response: Fail: %d", p.iRet);
      }
      break;
    default:
      NPC_F_LOG_SR_WriteLog("Msg Error.", 2);
      break;
  }
}

// The login answer, on the order connection while the login is awaited.
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoProData_C1_LOGIN_RSP(Conn* conn, const NPC_S_PVM_DP_HZXM_PARSED& p) {
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev || OrderConn(dev) != conn || dev->iDevLoginState != NPC_D_PVM_DP_HZXM_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) return;
  const NPC_S_PVM_DP_HZXM_BODY_C1_LOGIN_RSP& a = p.tLogin;
  int32_t result;
  switch (a.iRet) {
    case NPC_D_PVM_DP_HZXM_RET_OK:
      dev->dwSessionId = p.tHead.dwSessionId;
      dev->iChannelNum = a.iChannelNum;
      dev->iExtraChannel = a.iExtraChannel;
      dev->iAliveInterval = a.iAliveInterval;
      NPC_F_TEXT_Copy(dev->sSessionId, sizeof dev->sSessionId, a.sSessionId);
      dev->iDevKind = NPC_F_PVM_DP_HZXM_DevKind(a.sDeviceType);
      dev->tLastBeatSend = 0;
      dev->qwLastBeatTick = 0;
      dev->bBeatSent = false;
      NPC_F_LOG_SR_ShowInfoF("Login XM Dev Success.");
      LoginDone(dev, 0);
      return;
    case 106:
      NPC_F_LOG_SR_WriteLog("Login XM Dev Fail, Reason: UserPwd Error.", 2);
      result = NPC_D_PVM_ERRORCODE_PWD_ERROR;
      break;
    case 203:
      NPC_F_LOG_SR_WriteLog("Login XM Dev Fail, Reason: Pwd Error.", 2);
      result = NPC_D_PVM_ERRORCODE_PWD_ERROR;
      break;
    case 205:
      NPC_F_LOG_SR_WriteLog("Login XM Dev Fail, Reason: User Locked.", 2);
      result = NPC_D_PVM_ERRORCODE_USER_NAME_ERROR;
      break;
    default:
      NPC_F_LOG_SR_WriteLogF("Login XM Dev Fail, Failure Code: %d.", a.iRet);
      result = NPC_D_PVM_ERRORCODE_OTHER_FAIL;
      break;
  }
  // A refused login answers its cameras at once; the record stays in state 2 until the device
  // timer removes it.
  AnswerConnectingCameras(dev, result);
}

// The device's keep-alive request: answered with Ret 100, its own session id text and head field.
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoProData_C1_KEEPALIVE_REQ(Conn* conn, const NPC_S_PVM_DP_HZXM_PARSED& p) {
  const std::string text = NPC_F_PVM_DP_HZXM_PGT_KeepAliveAnswerText(NPC_D_PVM_DP_HZXM_RET_OK, p.tKeepAlive.sSessionId);
  if (!NPC_F_PVM_HZXM_SendProData(conn, p.tHead.dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C1_KEEPALIVE_RSP, text)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoProData_C1_KEEPALIVE_REQ NPC_F_PVM_HZXM_SendProData fail.", 2);
  }
}

// An answer to a custom request: matched by its sequence field to the transaction and handed up
// whole (the order's fixed part with the packet's length, then the packet).
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoProData_Custom(const NPC_S_PVM_DP_HZXM_PARSED& p) {
  NPC_S_PVM_DP_TRANS_DATA* trans = QueryTrans(p.tHead.dwSequence);
  if (!trans || !trans->tRequ.Has()) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HZXM_DoProData_Custom NPC_F_PVM_DP_QueryTrans fail, usMessageId: %d.",
                           p.tHead.usMessageId);
    return;
  }
  const uint8_t* requ = reinterpret_cast<const uint8_t*>(trans->tRequ.pRequDataBuf);
  const int64_t requLen = trans->tRequ.iRequDataLen;
  NPC_S_PVM_ORDER_BODY_CUSTOM fixed;
  memcpy(&fixed, requ + NPC_D_PVM_ORDER_MSG_HEAD_LEN, sizeof fixed);  // checked when the order came
  fixed.iDataLen = static_cast<int32_t>(p.qwPacketLen);
  std::vector<uint8_t> out;
  if (NPC_F_PVM_MSG_BuildOrderResp(&out, requ, requLen, 0, &fixed, sizeof fixed, p.pPacket, p.qwPacketLen)) {
    trans->tRequ.Clear();
    SendOrderUp(out.data(), static_cast<int>(out.size()));
  } else {
    AnswerPending(&trans->tRequ, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
  }
  DeleteTrans(trans->dwTransId);
}

void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoOrderData_NotSupported(uint8_t* msg, int len,
                                                                       const NPC_S_PVM_ORDER_MSG_VIEW&) {
  AnswerOrder(msg, len, NPC_D_PVM_DP_HZXM_ERRORCODE_NOT_SUPPORT);
}

// The device's time rules: keep-alive every 5 s (on the tick) while logged in; a login answer
// or an order connection awaited for 120 s ends the record.
void NPC_C_PVM_DP_HZXM_Protocol::OnDevTimer(Dev* dev) {
  const NPC_S_PVM_DP_NOW& now = Now();
  switch (dev->iDevLoginState) {
    case NPC_D_PVM_DP_HZXM_DEV_LOGIN_STATE_LOGINED:
      if (!dev->bBeatSent || now.qwTick - dev->qwLastBeatTick >= NPC_D_PVM_DP_HZXM_KEEPALIVE_INTERVAL_SECS * 1000) {
        dev->bBeatSent = true;
        dev->qwLastBeatTick = now.qwTick;
        dev->tLastBeatSend = now.tMono;
        if (Conn* conn = OrderConn(dev)) {
          NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C1_KEEPALIVE_REQ,
                                     NPC_F_PVM_DP_HZXM_PGT_KeepAliveText(dev->sSessionId));
        }
      }
      NPC_F_PVM_HZXM_CfgTimer(dev);
      NPC_F_PVM_HZXM_SearchTimer(dev);
      break;
    case NPC_D_PVM_DP_HZXM_DEV_LOGIN_STATE_WAIT_LOGIN_RESP:
      if (now.tMono - dev->tLoginStateTime >= NPC_D_PVM_DP_HZXM_LOGIN_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLog("Login XM Dev TimeOut.", 2);
        AnswerConnectingCameras(dev, NPC_D_PVM_ERRORCODE_REQU_OPER_TIMEOUT);
        DeleteDev(dev);
      }
      break;
    case NPC_D_PVM_DP_HZXM_DEV_LOGIN_STATE_CONNECTING:
      if (dev->tLoginStateTime > 0 && now.tMono - dev->tLoginStateTime >= NPC_D_PVM_DP_HZXM_LOGIN_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLog("Connect XM Order Channel TimeOut.", 2);
        AnswerConnectingCameras(dev, NPC_D_PVM_ERRORCODE_LOGIN_DEV_TIMEOUT);
        DeleteDev(dev);
      }
      break;
    default:
      break;
  }
}

// A camera still connecting after 120 s is answered 4.
void NPC_C_PVM_DP_HZXM_Protocol::OnCameraTimer(Dev* dev, Cam* cam) {
  const int64_t now = NowMono();
  if (cam->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTING &&
      now - cam->tConnStateTime >= NPC_D_PVM_DP_HZXM_CAMERA_CONN_TIMEOUT_SECS) {
    cam->iConnState = NPC_D_PVM_DP_CAMERA_CONN_STATE_IDLE;
    cam->tConnStateTime = now;
    AnswerPending(&cam->tRequ, 4);
  }
  if (dev->tTalk.iCameraIndex == cam->iCameraIndex) NPC_F_PVM_HZXM_TalkTimer(dev);
  if (cam->tLive.iWorkMode == NPC_D_PVM_DP_HZXM_WORK_MODE_PLAYBACK) NPC_F_PVM_HZXM_DoRecordBackplayTimer(dev, cam);
  LiveFlowTimer(cam);
}

// ---------------------------------------------------------------------------------------------
// Orders.

// Password change: user name and both passwords are read within their 32-byte fields; the
// passwords go out in their short form. The device's answer is only logged.
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoOrderData_ORDER_MODIFY_DEV_PWD(uint8_t* msg, int len,
                                                                               const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_MODIFY_DEV_PWD body;
  Dev* dev = nullptr;
  if (!OrderCamera(msg, len, v, &body, &dev, kUnknownCamera)) return;
  Conn* conn = OrderConn(dev);
  if (!conn) {
    NPC_F_PVM_DP_Wipe(&body, sizeof body);
    AnswerOrder(msg, len, kNoOrderConn);
    return;
  }
  char user[33], oldPwd[33], newPwd[33], oldShort[9], newShort[9];
  NPC_F_TEXT_CopyN(user, sizeof user, body.sUserName, sizeof body.sUserName);
  NPC_F_TEXT_CopyN(oldPwd, sizeof oldPwd, body.sOldPwd, sizeof body.sOldPwd);
  NPC_F_TEXT_CopyN(newPwd, sizeof newPwd, body.sNewPwd, sizeof body.sNewPwd);
  NPC_F_PVM_DP_PwdShortForm(oldPwd, oldShort);
  NPC_F_PVM_DP_PwdShortForm(newPwd, newShort);
  std::string text = NPC_F_PVM_DP_HZXM_PGT_ModifyPasswordText(newShort, oldShort, dev->sSessionId, user);
  const int sent = NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C20_MODIFYPASSWORD_REQ, text);
  NPC_F_PVM_DP_Wipe(&body, sizeof body);
  NPC_F_PVM_DP_Wipe(oldPwd, sizeof oldPwd);
  NPC_F_PVM_DP_Wipe(newPwd, sizeof newPwd);
  NPC_F_PVM_DP_Wipe(oldShort, sizeof oldShort);
  NPC_F_PVM_DP_Wipe(newShort, sizeof newShort);
  NPC_F_PVM_DP_Wipe(&text[0], text.size());
  AnswerOrder(msg, len, sent ? 0 : kSendFail);
}

// A custom request: message number and JSON text from the order (its declared length checked
// against what the order holds), "SessionID" replaced by the device's, a transaction id in the
// sequence field. Every failure answers 1001.
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoOrderData_ORDER_CUSTOM(uint8_t* msg, int len,
                                                                       const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CUSTOM body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
  if (!cam) return;
  const uint8_t* data = nullptr;
  int32_t dataLen = 0;
  NPC_F_PVM_MSG_GetOrderBodyTail(v, sizeof body, &data, &dataLen);
  Conn* conn = OrderConn(dev);
  if (body.iDataLen < 0 || body.iDataLen > dataLen || body.iCustomFuncId < 0 || body.iCustomFuncId > 0xFFFF || !conn ||
      dev->iDevLoginState != NPC_D_PVM_DP_HZXM_DEV_LOGIN_STATE_LOGINED) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_CUSTOM param error.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  std::string text;
  NPC_F_PVM_DP_HZXM_PGT_CustomText(reinterpret_cast<const char*>(data), static_cast<size_t>(body.iDataLen),
                                   dev->sSessionId, &text);
  NPC_S_PVM_DP_TRANS_DATA* trans = CreateTrans(cam->dwCameraConnId, msg, len);
  if (!trans) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_CUSTOM NPC_F_PVM_DP_CreateTrans fail.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  if (!NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, static_cast<uint16_t>(body.iCustomFuncId), text,
                                  trans->dwTransId)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_CUSTOM NPC_F_PVM_HZXM_SendProData fail.", 2);
    DeleteTrans(trans->dwTransId);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
  }
}

// Serial port open: the pass-through request, then the line parameters (1040).
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoOrderData_ORDER_COM_OPEN(uint8_t* msg, int len,
                                                                         const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_COM_OPEN body;
  Dev* dev = nullptr;
  if (!OrderCamera(msg, len, v, &body, &dev, kUnknownCamera)) return;
  Conn* conn = OrderConn(dev);
  const bool rs485 = body.iComPort != 0;
  if (!conn || !NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C27_TRANSPARENT_COMM_REQ,
                                           NPC_F_PVM_DP_HZXM_PGT_TransCommText("Start", rs485 ? "RS485" : "RS232",
                                                                               dev->sSessionId),
                                           0, NPC_D_PVM_DP_HZXM_VERSION_TRANS)) {
    AnswerOrder(msg, len, 2);
    return;
  }
  // Baud rate at order offset 36, data bits at 40.
  if (!NPC_F_PVM_HZXM_SendProData(
          conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET,
          NPC_F_PVM_DP_HZXM_PGT_SerialParamText(rs485, body.iComParam[1], body.iComParam[2], dev->sSessionId))) {
    AnswerOrder(msg, len, 3);
    return;
  }
  // Its answer (1041) joins the configuration answers, so that it is never taken for a
  // configuration write's.
  if (!NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&dev->tCfgExpect, NPC_D_PVM_DP_HZXM_CFG_EXPECT_SERIAL,
                                        NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP, "", NowMono()))
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_COM_OPEN answer queue full.", 2);
  AnswerOrder(msg, len, 0);
}

void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoOrderData_ORDER_COM_CLOSE(uint8_t* msg, int len,
                                                                          const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_COM_CLOSE body;
  Dev* dev = nullptr;
  if (!OrderCamera(msg, len, v, &body, &dev, kUnknownCamera)) return;
  Conn* conn = OrderConn(dev);
  if (!conn || !NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C27_TRANSPARENT_COMM_REQ,
                                           NPC_F_PVM_DP_HZXM_PGT_TransCommText(
                                               "Stop", body.iComPort != 0 ? "RS485" : "RS232", dev->sSessionId),
                                           0, NPC_D_PVM_DP_HZXM_VERSION_TRANS)) {
    AnswerOrder(msg, len, 2);
    return;
  }
  AnswerOrder(msg, len, 0);
}

// Serial data: the order's bytes as message 1576 (version byte 0). A declared length that is
// negative or runs past the order answers 2002.
void NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_DoOrderData_ORDER_COM_SEND_DATA(uint8_t* msg, int len,
                                                                              const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_COM_SEND_DATA body;
  Dev* dev = nullptr;
  if (!OrderCamera(msg, len, v, &body, &dev, kUnknownCamera)) return;
  const uint8_t* data = nullptr;
  int32_t dataLen = 0;
  NPC_F_PVM_MSG_GetOrderBodyTail(v, sizeof body, &data, &dataLen);
  if (body.iDataLen < 0 || body.iDataLen > dataLen) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_COM_SEND_DATA iDataLen error.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
    return;
  }
  Conn* conn = OrderConn(dev);
  if (!conn) {
    AnswerOrder(msg, len, kNoOrderConn);
    return;
  }
  if (!NPC_F_PVM_HZXM_SendPacket(conn, NPC_D_PVM_DP_HZXM_MSG_C27_RS485_WRITE_REQ, dev->dwSessionId, data,
                                 static_cast<size_t>(body.iDataLen), 0, NPC_D_PVM_DP_HZXM_VERSION_RAW)) {
    AnswerOrder(msg, len, kSendFail);
    return;
  }
  AnswerOrder(msg, len, 0);
}

// ---------------------------------------------------------------------------------------------
// Sending.

int NPC_C_PVM_DP_HZXM_Protocol::NPC_F_PVM_HZXM_SendPacket(Conn* conn, uint16_t usMessageId, uint32_t dwSessionId,
                                                         const void* data, size_t len, uint32_t dwSequence,
                                                         uint8_t ucVersion) {
  if (!conn || !conn->bProTcpConnIdKnown) return 0;
  const uint64_t total = static_cast<uint64_t>(len) + NPC_D_PVM_DP_HZXM_HEAD_LEN;
  if (total >= NPC_D_PVM_DP_HZXM_MAX_PACKET_LEN) return 0;
  uint8_t* out = BeginNetSendData(static_cast<size_t>(total));
  if (!out) return 0;
  const size_t n = NPC_F_PVM_DP_HZXM_PGT_CreateProDataPacket(usMessageId, dwSessionId, data, len, out,
                                                             static_cast<size_t>(total), dwSequence, ucVersion);
  if (!n) return 0;
  return EndNetSendData(conn->dwLogicConnId, conn->dwProTcpConnId, 0, n);
}
