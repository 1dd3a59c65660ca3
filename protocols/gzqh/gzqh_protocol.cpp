// The GZQH module on the session base: its record and order table, the camera-parameter request
// that stands in for a login, the keep-alive, the packet reader on the order connection, and the
// module's time rules and codes.
#include "protocols/gzqh/gzqh_protocol.h"

#include <new>

#include "runtime/log.h"

namespace {

NPC_I_PVM_DevProtocol* NPC_F_PVM_DP_GZQH_Create() { return new (std::nothrow) NPC_C_PVM_DP_GZQH_Protocol(); }
void NPC_F_PVM_DP_GZQH_Destroy(NPC_I_PVM_DevProtocol* module) { delete static_cast<NPC_C_PVM_DP_GZQH_Protocol*>(module); }

}  // namespace

using Self = NPC_C_PVM_DP_GZQH_Protocol;
const NPC_S_PVM_ORDER_ROW NPC_C_PVM_DP_GZQH_Protocol::kOrders[] = {
    NPC_D_PVM_DP_SESSION_ORDER_ROWS,
    NPC_D_PVM_DP_ORDER_ROW(ORDER_OPEN_REALPLAY, NPC_D_PVM_ORDER_LOCAL, NPC_F_PVM_GZQH_DoOrderData_NotSupport),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CLOSE_REALPLAY, NPC_D_PVM_ORDER_LOCAL, NPC_F_PVM_GZQH_DoOrderData_NotSupport),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_PTZ, NPC_D_PVM_ORDER_LOCAL, NPC_F_PVM_GZQH_DoOrderData_NotSupport),
};

const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_GZQH_MODULE_RECORD = {
    NPC_D_PVM_VENDOR_ID_GZQH,
    "GZQH",
    "NPC_C_PVM_DP_GZQH_Protocol",
    0,  // no live view
    Self::kOrders,
    static_cast<int>(sizeof Self::kOrders / sizeof Self::kOrders[0]),
    256,   // logical connections
    256,   // devices
    32,    // cameras per device
    0,     // no transactions: every order is answered in place or kept on its camera
    119,
    4096,  // scratch
    &NPC_F_PVM_DP_GZQH_Create,
    &NPC_F_PVM_DP_GZQH_Destroy,
    nullptr,
    nullptr,
};

NPC_C_PVM_DP_GZQH_Protocol::NPC_C_PVM_DP_GZQH_Protocol() : NPC_C_PVM_DP_SessionBase(NPC_D_PVM_DP_GZQH_MODULE_RECORD) {}

NPC_C_PVM_DP_GZQH_Protocol::~NPC_C_PVM_DP_GZQH_Protocol() {
  if (Ready()) NPC_F_PVM_UninitDevProtocolModule();
}

const NPC_S_PVM_DP_SESSION_RESULTS& NPC_C_PVM_DP_GZQH_Protocol::SessionResults() const {
  static const NPC_S_PVM_DP_SESSION_RESULTS kResults = {1, 2, 4, 5, 6, 1, 0};
  return kResults;
}

int32_t NPC_C_PVM_DP_GZQH_Protocol::OnOrderConnFail(Dev*, int32_t) {
  NPC_F_LOG_SR_WriteLog("Connect GZQH Order Channel Dev Fail.", 2);
  return 6;
}

// The connection is up: ask for the camera parameters; their answer connects the cameras.
bool NPC_C_PVM_DP_GZQH_Protocol::OnOrderConnUp(Dev* dev, Conn* conn) {
  if (!NPC_F_PVM_GZQH_SendRequest(conn, NPC_D_PVM_DP_GZQH_OP_CAMERA_PARAM)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_GZQH_StartDevLoginFlow NPC_F_PVM_GZQH_SendProDataToUp fail.", 2);
    return false;
  }
  SetLoginState(dev, NPC_D_PVM_DP_GZQH_DEV_LOGIN_STATE_WAIT_PARAM_RESP);
  return true;
}

// The order connection is gone (the cameras are told by the session base): the device goes.
void NPC_C_PVM_DP_GZQH_Protocol::OnOrderConnLost(Dev* dev) {
  DeleteDevAfterOrderConnLost(dev);
}

void NPC_C_PVM_DP_GZQH_Protocol::OnDevTimer(Dev* dev) {
  const int64_t now = NowMono();
  const int64_t inState = now - dev->tLoginStateTime;
  switch (dev->iDevLoginState) {
    case NPC_D_PVM_DP_DEV_LOGIN_STATE_LOGINED:
      // No silence rule: the device's answers to the keep-alive are only noted.
      if (now - dev->tLastBeatSend >= NPC_D_PVM_DP_GZQH_KEEP_ALIVE_SECS) {
        dev->tLastBeatSend = now;
        if (!NPC_F_PVM_GZQH_SendRequest(OrderConn(dev), NPC_D_PVM_DP_GZQH_OP_KEEP_ALIVE)) {
          NPC_F_LOG_SR_WriteLog("NPC_F_PVM_GZQH_DoDevTimer keep-alive not sent.", 2);
        }
      }
      return;
    case NPC_D_PVM_DP_GZQH_DEV_LOGIN_STATE_WAIT_PARAM_RESP:
      if (inState >= NPC_D_PVM_DP_GZQH_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLog("GZQH Dev Login TimeOut.", 2);
        EndDev(dev, 7);
      }
      return;
    case NPC_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING:
      if (inState >= NPC_D_PVM_DP_GZQH_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLog("GZQH Dev Connect TimeOut.", 2);
        EndDev(dev, 6);
      }
      return;
    default:
      return;
  }
}

// A camera waiting for its device 120 s is answered 4 and goes idle.
void NPC_C_PVM_DP_GZQH_Protocol::OnCameraTimer(Dev*, Cam* cam) {
  const int64_t now = NowMono();
  if (cam->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTING &&
      now - cam->tConnStateTime >= NPC_D_PVM_DP_GZQH_TIMEOUT_SECS) {
    cam->iConnState = NPC_D_PVM_DP_CAMERA_CONN_STATE_IDLE;
    cam->tConnStateTime = now;
    AnswerPending(&cam->tRequ, 4);
  }
}

bool NPC_C_PVM_DP_GZQH_Protocol::NPC_F_PVM_GZQH_SendRequest(Conn* conn, uint16_t usOpcode) {
  if (!conn || !conn->bProTcpConnIdKnown) return false;
  uint8_t pkt[NPC_D_PVM_DP_GZQH_HEAD_LEN];
  const size_t n = NPC_F_PVM_DP_GZQH_PGT_Generate_Request(pkt, usOpcode);
  return SendNetSendData(conn->dwLogicConnId, conn->dwProTcpConnId, 0, pkt, n) != 0;
}

// The reader keeps its step on the connection; going out of step is logged once.
NPC_S_PVM_DP_FRAME NPC_C_PVM_DP_GZQH_Protocol::FrameNext(Conn* conn, const uint8_t* data, size_t len) {
  const bool wasInStep = !conn->bResync;
  const NPC_S_PVM_DP_FRAME r = NPC_F_PVM_DP_GZQH_PPR_ParserNextProPacket(&conn->bResync, data, len);
  if (wasInStep && conn->bResync) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_DP_GZQH_PPR_ParserNextProPacket garbage, looking for the next packet.", 2);
  }
  return r;
}

void NPC_C_PVM_DP_GZQH_Protocol::OnPacket(Conn* conn, const uint8_t* pkt, int len) {
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev || len <= 0 || OrderConn(dev) != conn) return;
  NPC_S_PVM_DP_GZQH_HEAD h;
  if (!NPC_F_PVM_DP_GZQH_ReadHead(pkt, static_cast<size_t>(len), &h) || h.bMedia) return;
  switch (h.usOpcode) {
    case NPC_D_PVM_DP_GZQH_OP_CAMERA_PARAM:
      if (dev->iDevLoginState == NPC_D_PVM_DP_GZQH_DEV_LOGIN_STATE_WAIT_PARAM_RESP) {
        dev->tLastBeatSend = NowMono();
        dev->tLastBeatRecv = NowMono();
        NPC_F_LOG_SR_ShowInfo("Login GZQH Dev Success.");
        LoginDone(dev, 0);
      }
      return;
    case NPC_D_PVM_DP_GZQH_OP_KEEP_ALIVE:
      dev->tLastBeatRecv = NowMono();
      return;
    default:
      return;  // other messages of the device are not served
  }
}

void NPC_C_PVM_DP_GZQH_Protocol::NPC_F_PVM_GZQH_DoOrderData_NotSupport(uint8_t* msg, int len,
                                                                     const NPC_S_PVM_ORDER_MSG_VIEW&) {
  AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
}
