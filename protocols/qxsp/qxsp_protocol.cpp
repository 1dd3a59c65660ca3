// The QXSP module's session on the session base: its record, the framer and the packet dispatch,
// the version consult and login, keep-alive and its time-outs, the spare connection, connection
// results and loss of its own connection types, and the transaction answers.
#include "protocols/qxsp/qxsp_protocol.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "bus/pvm_result.h"
#include "net/packet_ed.h"
#include "protocols/qxsp/qxsp_packet.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace {

struct FreeDeleter {
  void operator()(unsigned char* p) const { NPC_F_ED_ReleasePacket(p); }
};

// The start of the data in step: the magic with a declared length of at least 20.
NPC_S_PVM_DP_FRAME FramePlain(const uint8_t* data, size_t len) {
  int32_t packetLen = 0;
  const int r = NPC_F_PVM_QXSP_FrameNext(data, len, &packetLen);
  if (r == NPC_D_PVM_DP_QXSP_FRAME_PACKET) return NPC_F_PVM_DP_FramePacket(static_cast<size_t>(packetLen));
  if (r == NPC_D_PVM_DP_QXSP_FRAME_NEED_MORE) return NPC_F_PVM_DP_FrameNeedMore();
  return NPC_F_PVM_DP_FrameError(r);
}

}  // namespace

NPC_I_PVM_DevProtocol* NPC_F_PVM_DP_QXSP_Create() { return new (std::nothrow) NPC_C_PVM_DP_QXSP_Protocol(); }

void NPC_F_PVM_DP_QXSP_Destroy(NPC_I_PVM_DevProtocol* module) {
  delete static_cast<NPC_C_PVM_DP_QXSP_Protocol*>(module);
}

void NPC_F_PVM_DP_QXSP_SetOption(NPC_I_PVM_DevProtocol* module, int iOption, int iValue) {
  if (module && iOption == NPC_D_PVM_MODULE_OPTION_ENCRYPT_TYPE)
    static_cast<NPC_C_PVM_DP_QXSP_Protocol*>(module)->NPC_F_PVM_QXSP_SetEncryptType(iValue);
}

using Self = NPC_C_PVM_DP_QXSP_Protocol;

// The orders the module takes, each with its handler, sorted by code (the record lists this
// table, so the call layer and the dispatch read the same rows). Every one needs the device;
// the transaction family (search, configuration and the other waits for a device answer) shares
// one handler that takes the order's shape from its own tables.
const NPC_S_PVM_ORDER_ROW Self::kOrders[] = {
    NPC_D_PVM_DP_SESSION_ORDER_ROWS,
    NPC_D_PVM_DP_ORDER_ROW(ORDER_OPEN_REALPLAY, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderOpen),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CLOSE_REALPLAY, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderClose),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_PTZ, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_FORCE_I_FRAME, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderForceIFrame),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_SWITCH_CHANNEL, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderSwitch),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_QUERY_CUR_CHSTREAMNO, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderQuery),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_GET_VIDEO_QUALITY_CAP, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_LiveCtrl),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_GET_VIDEO_QUALITY_LEVEL, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_LiveCtrl),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_SET_VIDEO_QUALITY_LEVEL, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_LiveCtrl),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_QUERY_RECFILE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_QUERY_RECFILE),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_NSP_QUERY_FILE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_NSP_QUERY_FILE),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_START_PLAY_RECFILE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_START_PLAY_RECFILE),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_STOP_PLAY_RECFILE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_StopBackplay),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CTRL_PLAY_RECFILE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_PLAY_RECFILE),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_PLAYBACK_BY_TIMESECT, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CTRL_PLAY_BACK_SPEED, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_PLAY_BACK_SPEED),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_START_TALK, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_StartTalk),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_STOP_TALK, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_STOP_TALK),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_START_TALK_EX, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_StartTalk),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CTRL_TALK_EX, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_TALK_EX),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_START_TALK_V2, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_StartTalk),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_START_GET_ALARM, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_STOP_GET_ALARM, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CTRL_MEDIA_STREAM, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_LiveCtrl),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_ONLY_I_FRAME, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_LiveCtrl),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_REC_DOWNLOAD_START, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_DownloadByName),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_REC_DOWNLOAD_STOP, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_StopBackplay),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_REC_DOWNLOAD_START_BY_TIME, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_DownloadByTime),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_GET_CONFIG, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_GET_CONFIG),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_SET_CONFIG, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_SET_CONFIG),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_GET_DEF_CONFIG, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_IEC_IMP_CONFIG, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_IEC_EXP_CONFIG, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_MODIFY_DEV_PWD, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_COM_OPEN, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_COM_CLOSE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_COM_SEND_DATA, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_UNS_ADD_USER, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_UNS_DEL_USER, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_UNS_GET_USER_POP, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_UNS_SET_USER_POP, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CUSTOM, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_RMY_QUERY_ABILITY, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_RMY_REBOOT, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_RMY_STOP, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_DUP_QUERY_DEV_VER_INFO, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_DUP_REQU_UPGRADE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_DUP_QUERY_PROGRESS, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_DUP_QUERY_TRANS_POS, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_DUP_UPGRADE_DATA, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_MEDIA_DATA, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_TIMER_SNAPSHOT, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_Other),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_NSP_QUERY_FILE_RANGE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_NSP_QUERY_FILE_RANGE),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_NSP_QUERY_FILE_DATE, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_QXSP_DoOrderData_ORDER_NSP_QUERY_FILE_DATE),
};

const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_QXSP_MODULE_RECORD = {
    NPC_D_PVM_VENDOR_ID_QXSP,
    "QXSP",
    "NPC_C_PVM_DP_QXSP_Protocol",
    NPC_D_PVM_CAP_PAGED_REC_QUERY | NPC_D_PVM_CAP_ENCRYPT_TYPE | NPC_D_PVM_CAP_LIVE_VIEW,
    Self::kOrders,
    static_cast<int>(sizeof Self::kOrders / sizeof Self::kOrders[0]),
    // Sized for the call layer's 512 cameras each logged in on its own (an order and a media
    // connection per camera), with room for playback and download connections.
    2048,  // logical connections
    512,   // devices
    256,   // cameras per device
    1024,  // transactions
    NPC_D_PVM_DP_QXSP_TRANS_EXPIRE_SECS,
    4096,  // scratch buffer
    &NPC_F_PVM_DP_QXSP_Create,
    &NPC_F_PVM_DP_QXSP_Destroy,
    &NPC_F_PVM_DP_QXSP_SetOption,
    &NPC_F_PVM_DP_SetWakeUp,
    // Device management over VDC: address and password (a QXSP device takes no DHCP change).
    &NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevIpaddr,
    nullptr,
    &NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevPwd,
    nullptr,
    nullptr,
};

NPC_C_PVM_DP_QXSP_Protocol::NPC_C_PVM_DP_QXSP_Protocol() : NPC_C_PVM_DP_LiveSessionBase(NPC_D_PVM_DP_QXSP_MODULE_RECORD) {}

NPC_C_PVM_DP_QXSP_Protocol::~NPC_C_PVM_DP_QXSP_Protocol() {
  if (Ready()) NPC_F_PVM_UninitDevProtocolModule();
}

// ---------------------------------------------------------------------------------------------
// Settings and views.

void NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_SetEncryptType(int iEncType) {
  m_ucConsultOption.store(static_cast<uint8_t>(iEncType));
}

const NPC_S_PVM_DP_QXSP_DEV_DATA* NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_QueryDevByCamera(
    uint32_t dwCameraConnId) const {
  Dev* d = nullptr;
  return FindCamera(dwCameraConnId, &d) ? d : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Network messages.

// The outcome of one of QXSP's connections: the order connection's is the session base's; a
// spare connection becomes ready or goes; a realplay connection opens its stream.
void NPC_C_PVM_DP_QXSP_Protocol::OnConnResult(Conn* conn, const NPC_S_PVM_NET_MSG_TCP_CONNECT& m, int32_t iResult) {
  switch (conn->iLogicConnType) {
    case NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_ORDER:
      DoOrderConnResult(conn, m, iResult);
      break;
    case NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_SPARE:
      NPC_F_PVM_QXSP_DoSpareConnResult(conn, iResult);
      break;
    case NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_REALPLAY:
      NPC_C_PVM_DP_LiveSessionBase::OnConnResult(conn, m, iResult);
      break;
    case NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_FILE_DOWN:
      NPC_F_PVM_QXSP_DoBackplayConnResult(conn, iResult);
      break;
    case NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_TALK:
      NPC_F_PVM_QXSP_DoTalkConnResult(conn, iResult);
      break;
    default:
      break;  // the other media connections belong to playback
  }
}

// The order connection is up: the version consult goes out (login state 2).
bool NPC_C_PVM_DP_QXSP_Protocol::OnOrderConnUp(Dev* dev, Conn* conn) {
  if (!NPC_F_PVM_QXSP_PRO_SendProData_P1_VER_CONSULT_GET_TOKEN(conn)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoNetData_NET_TCP_CONNECT NPC_F_PVM_QXSP_PRO_SendProData_P1_VER_CONSULT_GET_TOKEN fail.", 2);
    return false;
  }
  SetLoginState(dev, NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP);
  return true;
}

// The login carries the user name in a field of 32 bytes with its NUL; the password goes only
// into the login digest, so any the identity holds.
NPC_S_PVM_DP_LOGIN_LIMITS NPC_C_PVM_DP_QXSP_Protocol::LoginLimits() const {
  return {NPC_D_PVM_DP_QXSP_USER_NAME_LEN - 1, NPC_D_PVM_DP_USER_PWD_MAX_LEN};
}

void NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_DoSpareConnResult(Conn* conn, int32_t iResult) {
  if (iResult != 0) {
    NPC_F_LOG_SR_WriteLog("[6]Connect QXSP Dev Spare Channel Fail.", 2);
    FreeConn(conn, false);
    return;
  }
  conn->bSpareReady = 1;
}

// A lost realplay connection ends the camera's realplay flow, so that the camera can open again
// (a close order waiting for the device is answered 0: the stream is closed).
void NPC_C_PVM_DP_QXSP_Protocol::OnMediaConnLost(Dev* dev, Cam* cam, Conn* conn) {
  NPC_C_PVM_DP_LiveSessionBase::OnMediaConnLost(dev, cam, conn);
  if (conn->iLogicConnType == NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_FILE_DOWN) NPC_F_PVM_QXSP_Backplay_StopBackplay(cam, false);
}

// ---------------------------------------------------------------------------------------------
// Received bytes.

// A realplay connection out of step looks for the next packet boundary first; otherwise the
// start of the data must be the magic with a declared length of at least 20.
NPC_S_PVM_DP_FRAME NPC_C_PVM_DP_QXSP_Protocol::FrameNext(Conn* conn, const uint8_t* data, size_t len) {
  if (conn->iLogicConnType == NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_REALPLAY) {
    Cam* cam = NPC_F_PVM_QXSP_RealplayCamera(conn);
    if (cam && cam->bResync) return NPC_F_PVM_QXSP_FrameResync(cam, data, len);
  }
  return FramePlain(data, len);
}

// Nothing is looked at before 20 bytes are there. A boundary found drops what lies before it and
// puts the stream back in step (video then waits for an I-frame, unless only junk behind a whole
// packet was dropped); otherwise the bytes that can no longer start a packet are dropped (all of
// them after a length beyond the limit) and the rest waits for more.
NPC_S_PVM_DP_FRAME NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_FrameResync(Cam* cam, const uint8_t* data, size_t len) {
  if (len < static_cast<size_t>(NPC_D_PVM_DP_QXSP_HEAD_LEN)) return NPC_F_PVM_DP_FrameNeedMore();
  const NPC_S_PVM_DP_QXSP_RESYNC_RESULT r = NPC_F_PVM_QXSP_ScanPacketStart(data, len);
  const size_t drop = static_cast<size_t>(r.qwDrop);
  switch (r.iResult) {
    case NPC_D_PVM_DP_QXSP_RESYNC_FOUND:
      if (cam->bResync != NPC_D_PVM_DP_QXSP_RESYNC_JUNK) cam->tFlow.bGotIFrame = 0;
      cam->bResync = 0;
      NPC_F_LOG_SR_ShowInfo("NPC_F_PVM_QXSP_DoRecvProData find frame head.");
      return drop > 0 ? NPC_F_PVM_DP_FrameSkip(drop) : FramePlain(data, len);
    case NPC_D_PVM_DP_QXSP_RESYNC_EMPTY:
      return NPC_F_PVM_DP_FrameNeedMore(len);
    default:
      return NPC_F_PVM_DP_FrameNeedMore(drop);
  }
}

// Anything that does not frame (garbage, a length of 0, a negative length) empties the whole
// buffer, as does a packet still incomplete when 10 MiB are buffered. On a realplay connection
// the stream is worth saving: the bytes that do not frame put it out of step instead, and the
// framer then drops them up to the next packet boundary (found in what is buffered, or in the
// arrivals to come). Bytes without the magic where a packet should start are junk behind a whole
// packet: no packet was lost, so the stream goes on as it is. Anything else lost part of the
// stream, and video waits for the next I-frame. Lost bytes (the buffer could not grow) put it out
// of step too, on the emptied buffer.
bool NPC_C_PVM_DP_QXSP_Protocol::OnFrameError(Conn* conn, int code) {
  switch (code) {
    case NPC_D_PVM_DP_FRAME_LOST:
      break;  // logged by the session base
    case NPC_D_PVM_DP_QXSP_FRAME_BAD_FLAG:
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoRecvProData dwPacketFlag error.", 2);
      break;
    case NPC_D_PVM_DP_QXSP_FRAME_BAD_LEN:
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoRecvProData iPacketLen error.", 2);
      break;
    default:
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoRecvProData iProRecvDataLen error.", 2);
      break;
  }
  Cam* cam = NPC_F_PVM_QXSP_RealplayCamera(conn);
  if (!cam || code == NPC_D_PVM_DP_QXSP_FRAME_TOO_LONG) conn->tRecvBuf.Clear();
  if (!cam) return false;
  if (code == NPC_D_PVM_DP_QXSP_FRAME_BAD_FLAG && cam->bResync != NPC_D_PVM_DP_QXSP_RESYNC_LOST) {
    cam->bResync = NPC_D_PVM_DP_QXSP_RESYNC_JUNK;
  } else {
    cam->bResync = NPC_D_PVM_DP_QXSP_RESYNC_LOST;
    cam->tFlow.bGotIFrame = 0;
  }
  return true;
}

// A packet is an answer only when its flags say response; the handlers of answers then take it
// only for the request that waits for it. What the device starts itself: heartbeats (either
// way), media frames and serial data (pushed whatever their flags), alarms, and, as requests, a
// custom request and the device's close of a download. Any other request of the device is not
// served: it is dropped before it could pass for the answer of the same number.
int NPC_C_PVM_DP_QXSP_Protocol::ClassifyPacket(Conn*, const uint8_t* pkt, int len, uint32_t* number) {
  NPC_S_PVM_DP_QXSP_MSG_HEAD h;
  if (!NPC_F_PVM_QXSP_ReadHead(pkt, static_cast<size_t>(len), &h)) return NPC_D_PVM_DP_PACKET_SERVED;
  *number = h.usMsgFuncId;
  switch (h.usMsgFuncId) {
    case NPC_D_PVM_DP_QXSP_P0_HEARTBEAT:
    case NPC_D_PVM_DP_QXSP_PE_VIDEO_FRAME:
    case NPC_D_PVM_DP_QXSP_PE_AUDIO_FRAME:
    case NPC_D_PVM_DP_QXSP_P9_COM_SUBS_DATA:
    case NPC_D_PVM_DP_QXSP_P5_UP_ALARM_INFO:
    case NPC_D_PVM_DP_QXSP_P5_SEND_ALARM_INFO:
      return NPC_D_PVM_DP_PACKET_SERVED;
    default:
      break;
  }
  if ((h.ucFlags & NPC_D_PVM_DP_QXSP_FLAG_KIND_MASK) == NPC_D_PVM_DP_QXSP_FLAG_RESPONSE) return NPC_D_PVM_DP_PACKET_ANSWER;
  if (h.usMsgFuncId == NPC_D_PVM_DP_QXSP_PA_CUSTOM || h.usMsgFuncId == NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_CLOSE) {
    return NPC_D_PVM_DP_PACKET_SERVED;
  }
  return NPC_D_PVM_DP_PACKET_UNSERVED;
}

void NPC_C_PVM_DP_QXSP_Protocol::OnPacket(Conn* conn, const uint8_t* pkt, int len) {
  NPC_F_PVM_QXSP_DoSingleProPacket(conn, pkt, len);
}

// One whole packet: decrypted when its type byte says so, then dispatched on its number.
void NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_DoSingleProPacket(Conn* conn, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_QXSP_MSG_HEAD h;
  if (!NPC_F_PVM_QXSP_ReadHead(pkt, static_cast<size_t>(len), &h)) return;
  std::unique_ptr<unsigned char, FreeDeleter> plain;
  if (h.ucEncType != 0) {
    unsigned char* out = nullptr;
    int outLen = 0;
    int outType = 0;
    if (!NPC_F_ED_DecQxspPacket(pkt, len, &out, &outLen, &outType)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoSingleProPacket NPC_F_ED_DecQxspPacket fail.", 2);
      return;
    }
    if (out) {
      plain.reset(out);
      pkt = out;
      len = outLen;
      NPC_F_PVM_QXSP_ReadHead(pkt, static_cast<size_t>(len), &h);
    }
  }
  switch (h.usMsgFuncId) {
    case NPC_D_PVM_DP_QXSP_PE_VIDEO_FRAME:
      NPC_F_PVM_QXSP_DoMediaPacket_PE_VIDEO_FRAME(conn, pkt, len);
      return;
    case NPC_D_PVM_DP_QXSP_PE_AUDIO_FRAME:
      NPC_F_PVM_QXSP_DoMediaPacket_PE_AUDIO_FRAME(conn, pkt, len);
      return;
    case NPC_D_PVM_DP_QXSP_P0_HEARTBEAT:
      NPC_F_PVM_QXSP_DoProPacket_P0_HEARTBEAT(conn, pkt, len);
      return;
    case NPC_D_PVM_DP_QXSP_P1_VER_CONSULT_GET_TOKEN:
      NPC_F_PVM_QXSP_DoProPacket_P1_VER_CONSULT_GET_TOKEN(conn, pkt, len);
      return;
    case NPC_D_PVM_DP_QXSP_P1_LOGIN:
      NPC_F_PVM_QXSP_DoProPacket_P1_LOGIN(conn, pkt, len, false);
      return;
    case NPC_D_PVM_DP_QXSP_P1_LOGIN_CUSTOM:
      NPC_F_PVM_QXSP_DoProPacket_P1_LOGIN(conn, pkt, len, true);
      return;
    case NPC_D_PVM_DP_QXSP_P1_LOGOUT:
      return;
    case NPC_D_PVM_DP_QXSP_P1_CLAIM_CHANNEL:
      NPC_F_LOG_SR_ShowInfo("Recv QXSP Dev Message: Claim Channel Response Message.");
      return;
    case NPC_D_PVM_DP_QXSP_P2_REALPLAY_OPEN:
      NPC_F_PVM_QXSP_DoProPacket_P2_REALPLAY_OPEN(conn, pkt, len, false);
      return;
    case NPC_D_PVM_DP_QXSP_P2_EX_REALPLAY_OPEN:
      NPC_F_PVM_QXSP_DoProPacket_P2_REALPLAY_OPEN(conn, pkt, len, true);
      return;
    case NPC_D_PVM_DP_QXSP_P2_REALPLAY_CLOSE:
      NPC_F_PVM_QXSP_DoProPacket_P2_REALPLAY_CLOSE(conn, pkt, len);
      return;
    case NPC_D_PVM_DP_QXSP_P2_FORCE_I_FRAME:
    case NPC_D_PVM_DP_QXSP_P2_EX_REALPLAY_CLOSE:
      return;  // answers nobody waits for
    case NPC_D_PVM_DP_QXSP_P2_GET_VIDEO_QUALITY_CAP:
      NPC_F_PVM_QXSP_DoProPacket_P2_GET_VIDEO_QUALITY_CAP(pkt, len);
      return;
    case NPC_D_PVM_DP_QXSP_P2_GET_VIDEO_QUALITY_LEVEL:
      NPC_F_PVM_QXSP_DoProPacket_P2_GET_VIDEO_QUALITY_LEVEL(pkt, len);
      return;
    default:
      break;
  }
  if (NPC_F_PVM_QXSP_DoProPacket_Backplay(conn, h, pkt, len)) return;
  if (NPC_F_PVM_QXSP_DoProPacket_Talk(conn, h, pkt, len)) return;
  if (NPC_F_PVM_QXSP_DoProPacket_Trans(conn, h, pkt, len)) return;
  if (const char* op = NPC_F_PVM_QXSP_GetResultOnlyOpName(h.usMsgFuncId)) {
    NPC_F_PVM_QXSP_SendRespMsgToUp(h.dwTransId, h.ucResult, op);
    return;
  }
  if (!NPC_F_PVM_QXSP_GetMsgName(h.usMsgFuncId)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoSingleProPacket usMsgFuncId error: %8.8x.", h.usMsgFuncId);
  }
  // Known numbers whose handlers belong to live view, playback, talk and configuration end here
  // until those handlers exist.
}

// A beat from the device, request or answer, renews the device's receive time; a request is
// echoed back as its answer.
void NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_DoProPacket_P0_HEARTBEAT(Conn* conn, const uint8_t* pkt, int len) {
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev) return;
  dev->tLastBeatRecv = NowMono();
  if ((pkt[10] & NPC_D_PVM_DP_QXSP_FLAG_KIND_MASK) != NPC_D_PVM_DP_QXSP_FLAG_REQUEST) return;
  uint8_t* p = BeginNetSendData(static_cast<size_t>(len));
  if (!p) return;
  memcpy(p, pkt, static_cast<size_t>(len));
  p[10] = static_cast<uint8_t>((p[10] & ~NPC_D_PVM_DP_QXSP_FLAG_KIND_MASK) | NPC_D_PVM_DP_QXSP_FLAG_RESPONSE);
  p[16] = 0;
  NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, len, 0);
}

// The version consult answer, on the order connection in state 2: a refusal answers the waiting
// cameras with 1001 and keeps the device; an answer too short to hold its fields is treated as a
// refusal with 2001. Otherwise the agreed version, login mode and encryption are stored and the
// login goes out.
void NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_DoProPacket_P1_VER_CONSULT_GET_TOKEN(Conn* conn, const uint8_t* pkt,
                                                                                    int len) {
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev || conn->iLogicConnType != NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_ORDER ||
      dev->dwOrderProTcpConnId != conn->dwLogicConnId ||
      dev->iDevLoginState != NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP) {
    return;
  }
  NPC_S_PVM_DP_QXSP_VER_CONSULT_RESP r;
  NPC_F_PVM_QXSP_ReadVerConsultResp(pkt, static_cast<size_t>(len), &r);
  if (r.ucResult != 0) {
    NPC_F_LOG_SR_WriteLogF("Version Consult And Get Token Fail, Failure Code: %d.", r.ucResult);
    AnswerConnectingCameras(dev, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  if (!r.bComplete) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProPacket_P1_VER_CONSULT_GET_TOKEN iPacketLen error.", 2);
    AnswerConnectingCameras(dev, NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR);
    return;
  }
  dev->usProVersion = r.usProVersion;
  dev->ucLoginMode = r.ucLoginMode;
  conn->iEncType = r.ucEncType;
  int ok = NPC_F_PVM_QXSP_PRO_SendProData_LOGIN(dev, conn, r.sToken);
  NPC_F_PVM_DP_Wipe(r.sToken, sizeof r.sToken);
  if (!ok) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProPacket_P1_VER_CONSULT_GET_TOKEN NPC_F_PVM_QXSP_PRO_SendProData_LOGIN fail.", 2);
    LoginDone(dev, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  SetLoginState(dev, NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
}

// The login answer, on the order connection in state 3: the waiting cameras get the translated
// result; a failure (or a success too short to carry the session id: 2001) deletes the device.
void NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_DoProPacket_P1_LOGIN(Conn* conn, const uint8_t* pkt, int len,
                                                                    bool bCustom) {
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev || conn->iLogicConnType != NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_ORDER ||
      dev->dwOrderProTcpConnId != conn->dwLogicConnId ||
      dev->iDevLoginState != NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) {
    return;
  }
  NPC_S_PVM_DP_QXSP_LOGIN_RESP r;
  NPC_F_PVM_QXSP_ReadLoginResp(pkt, static_cast<size_t>(len), bCustom, &r);
  char text[128];
  int32_t code = NPC_F_PVM_QXSP_TransLoginResult(dev->usProVersion, r.ucResult, text, sizeof text);
  if (code == 0 && !r.bComplete) {
    code = NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR;
    NPC_F_TEXT_Copy(text, sizeof text, "Login Fail, Reason: Response Length Error.");
  }
  if (code != 0) {
    NPC_F_LOG_SR_WriteLog(text, 2);
    LoginDone(dev, code);
    return;
  }
  dev->dwLoginId = r.dwLoginId;
  NPC_F_TEXT_Copy(dev->sLoginText1, sizeof dev->sLoginText1, r.sText1);
  NPC_F_TEXT_Copy(dev->sLoginText2, sizeof dev->sLoginText2, r.sText2);
  NPC_F_TEXT_Copy(dev->sLoginText3, sizeof dev->sLoginText3, r.sText3);
  NPC_F_TEXT_Copy(dev->sLoginText4, sizeof dev->sLoginText4, r.sText4);
  NPC_F_TEXT_Copy(dev->sLoginText5, sizeof dev->sLoginText5, r.sText5);
  NPC_F_TEXT_Copy(dev->sLoginText6, sizeof dev->sLoginText6, r.sText6);
  NPC_F_TEXT_Copy(dev->sLoginText7, sizeof dev->sLoginText7, r.sText7);
  for (int i = 0; i < 8; ++i) dev->iAbility[i] = r.ucAbility[i];
  memcpy(dev->ucChannelInfo, r.ucChannelInfo, sizeof dev->ucChannelInfo);
  memcpy(dev->dwLoginValue, r.dwValue, sizeof dev->dwLoginValue);
  if (dev->usProVersion >= NPC_D_PVM_DP_QXSP_VER_0214 && strcmp(dev->szCustomId, "rqvl") == 0) {
    dev->iAbility[3] = 1;
    NPC_F_LOG_SR_ShowInfo("[RQVL]Force Open Speed Control Enable.");
  }
  LoginDone(dev, 0);
}

// ---------------------------------------------------------------------------------------------
// Orders.

// A camera connect that asks for the spare connection gets one, once the camera is answered or
// the login is under way.
void NPC_C_PVM_DP_QXSP_Protocol::OnCameraConnect(Dev* dev, Cam*, const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body) {
  if (body.dwSpareConnFlag != 0) NPC_F_PVM_QXSP_StartSpareConn(dev);
}

// ---------------------------------------------------------------------------------------------
// Sending.

int NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_PRO_SendProDataToDev(Conn* conn, uint16_t usMsgFuncId,
                                                                    uint32_t dwTransId, const void* part1, int len1,
                                                                    const void* part2, int len2) {
  if (len1 < 0 || len2 < 0 || (len1 && !part1) || (len2 && !part2)) return 0;
  int64_t total = int64_t{NPC_D_PVM_DP_QXSP_HEAD_LEN} + len1 + len2;
  if (total > INT32_MAX / 2) return 0;
  uint8_t* p = BeginNetSendData(static_cast<size_t>(total));
  if (!p) return 0;
  NPC_F_PVM_QXSP_PutHead(p, usMsgFuncId, static_cast<int32_t>(total), dwTransId);
  if (len1) memcpy(p + NPC_D_PVM_DP_QXSP_HEAD_LEN, part1, static_cast<size_t>(len1));
  if (len2) memcpy(p + NPC_D_PVM_DP_QXSP_HEAD_LEN + len1, part2, static_cast<size_t>(len2));
  return NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, static_cast<int>(total), 0);
}

// The packet lies in the send area; a connection that encrypts runs it through the QXSP packet
// encryptor (which leaves the commands off its list plain) and the result replaces it there.
int NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_SendProDataAtTypeToUp(Conn* conn, uint8_t* packet, int len,
                                                                     int32_t iDataType) {
  if (!conn || !ConnAlive(conn) || !conn->bProTcpConnIdKnown) return 0;
  if (conn->iEncType != 0) {
    unsigned char* out = nullptr;
    int outLen = 0;
    if (!NPC_F_ED_EncQxspPacket(packet, len, conn->iEncType, &out, &outLen)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_SendProDataAtTypeToUp NPC_F_ED_EncQxspPacket fail.", 2);
      return 0;
    }
    if (out) {
      std::unique_ptr<unsigned char, FreeDeleter> hold(out);
      return SendNetSendData(conn->dwLogicConnId, conn->dwProTcpConnId, iDataType, out, static_cast<size_t>(outLen));
    }
  }
  return EndNetSendData(conn->dwLogicConnId, conn->dwProTcpConnId, iDataType, static_cast<size_t>(len));
}

int NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_PRO_SendProData_P0_HEARTBEAT(Conn* conn) {
  uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_HEARTBEAT_LEN);
  if (!p) return 0;
  NPC_F_PVM_QXSP_PutHeartbeat(p);
  return NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, NPC_D_PVM_DP_QXSP_HEARTBEAT_LEN, 0);
}

int NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_PRO_SendProData_P1_VER_CONSULT_GET_TOKEN(Conn* conn) {
  uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_VER_CONSULT_LEN);
  if (!p) return 0;
  NPC_F_PVM_QXSP_PutVerConsult(p, NPC_D_PVM_DP_QXSP_OFFER_VERSIONS, NPC_D_PVM_DP_QXSP_OFFER_VERSION_NUM,
                               m_ucConsultOption.load());
  return NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, NPC_D_PVM_DP_QXSP_VER_CONSULT_LEN, 0);
}

// The login message the device's version and custom id call for, with its digest.
int NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_PRO_SendProData_LOGIN(Dev* dev, Conn* conn, const char* sToken) {
  int kind = NPC_F_PVM_QXSP_ChooseLoginKind(dev->usProVersion, dev->szCustomId, dev->iCustomNum);
  char digest[33];
  if (kind == NPC_D_PVM_DP_QXSP_LOGIN_KIND_EMPTY_PWD) {
    // Login mode 0 and an empty password: the digest is over the token and ":" alone.
    NPC_F_PVM_QXSP_MakeLoginDigest(sToken, "", 0, 0, digest);
  } else {
    NPC_F_PVM_QXSP_MakeLoginDigest(sToken, dev->sUserPwd, dev->iClientFlag, dev->ucLoginMode, digest);
  }
  int ok = 0;
  if (kind == NPC_D_PVM_DP_QXSP_LOGIN_KIND_CUSTOM) {
    size_t n = strnlen(dev->szCustomData, sizeof dev->szCustomData);
    uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_LOGIN_CUSTOM_FIXED_LEN + n);
    if (p) {
      NPC_F_PVM_QXSP_PutLoginCustom(p, dev->sUserName, digest, dev->iCustomNum, dev->szCustomData,
                                    static_cast<uint32_t>(n));
      ok = NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, static_cast<int>(NPC_D_PVM_DP_QXSP_LOGIN_CUSTOM_FIXED_LEN + n), 0);
    }
  } else {
    uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_LOGIN_LEN);
    if (p) {
      NPC_F_PVM_QXSP_PutLogin(p, dev->sUserName, digest);
      ok = NPC_F_PVM_QXSP_SendProDataAtTypeToUp(conn, p, NPC_D_PVM_DP_QXSP_LOGIN_LEN, 0);
    }
  }
  NPC_F_PVM_DP_Wipe(digest, sizeof digest);
  return ok;
}

// Translates a result-only answer and hands the order of its transaction up with that result.
void NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_SendRespMsgToUp(uint32_t dwTransId, uint8_t ucResult,
                                                                const char* sOpName) {
  char text[64];
  int32_t code = NPC_F_PVM_QXSP_TransProErrorCode(ucResult, sizeof text, text);
  NPC_F_LOG_SR_ShowInfoF("QXSP Pro Response: %s，Result: %s.", sOpName ? sOpName : "", text);
  NPC_S_PVM_DP_TRANS_DATA* t = QueryTrans(dwTransId);
  if (!t) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_SendRespMsgToUp NPC_F_PVM_QXSP_QueryTransDataByTransId fail.", 2);
    return;
  }
  if (t->tRequ.Has()) AnswerPending(&t->tRequ, code);
  DeleteTrans(dwTransId);
}

// ---------------------------------------------------------------------------------------------
// Flows and records.

int NPC_C_PVM_DP_QXSP_Protocol::NPC_F_PVM_QXSP_StartSpareConn(Dev* dev) {
  Conn* conn = CreateConn(NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_SPARE, dev->iDevIndex, 0);
  if (!conn) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_StartSpareConn NPC_F_PVM_QXSP_CreateLogicTcpConnData fail.", 2);
    return 0;
  }
  if (!SendNetTcpConnect(ConnTarget(dev, dev->iConnectMode), conn->dwLogicConnId)) {
    FreeConn(conn, false);
    return 0;
  }
  return 1;
}

// The device's time rules: heartbeats and their time-out while logged in, and the time-out of the
// login answer (state 3); the connect (state 1) is the session base's. The version consult
// (state 2) has no limit of its own; the cameras' connect time-out covers it.
void NPC_C_PVM_DP_QXSP_Protocol::OnDevTimer(Dev* dev) {
  const int64_t now = NowMono();
  switch (dev->iDevLoginState) {
    case NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_LOGINED:
      if (dev->tLastBeatRecv > 0 && now - dev->tLastBeatRecv >= NPC_D_PVM_DP_QXSP_HEARTBEAT_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLog("QXSP Dev HearBeat TimeOut.", 2);
        NotifyOrderConnLost(dev);
        DeleteDev(dev);
        return;
      }
      if (now - dev->tLastBeatSend >= NPC_D_PVM_DP_QXSP_HEARTBEAT_INTERVAL_SECS) {
        dev->tLastBeatSend = now;
        if (Conn* order = OrderConn(dev)) NPC_F_PVM_QXSP_PRO_SendProData_P0_HEARTBEAT(order);
        ForEachCamera(dev, [&](Cam* c) {
          Conn* media = c->dwMediaProTcpConnId ? QueryConn(c->dwMediaProTcpConnId) : nullptr;
          if (media) NPC_F_PVM_QXSP_PRO_SendProData_P0_HEARTBEAT(media);
        });
      }
      return;
    case NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP:
      if (now - dev->tLoginStateTime >= NPC_D_PVM_DP_QXSP_LOGIN_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLog("QXSP Dev Login Response TimeOut.", 2);
        LoginDone(dev, NPC_D_PVM_ERRORCODE_LOGIN_DEV_TIMEOUT);
      }
      return;
    default:
      NPC_C_PVM_DP_SessionBase::OnDevTimer(dev);
      return;
  }
}
