// The session base: the generic device session every module shares, built on the module skeleton
// (module_base.h), with hooks where a module's own protocol goes. It implements the five
// operations of NPC_I_PVM_DevProtocol once:
//
// - initialisation and uninitialisation (devices deleted, connections closed, buffers freed);
// - the engine's two-stage NET_TCP_CONNECT answer (stage 1 brings the engine's id, stage 2 the
//   outcome; an answer for a connection the module has let go is closed at once), then
//   OnConnResult;
// - the order connection's outcome: a failure answers the connecting cameras and deletes the
//   device; success stores where it reached and hands over to OnOrderConnUp (the module's login);
// - connection loss: the order connection tells every camera of the device, a camera's own
//   connection tells its camera (notice, or 1005 for the order it waits on), then OnMediaConnLost;
// - received bytes: OnRecvData, then the module's framer (FrameNext) over the bytes as they
//   arrived while nothing is buffered, else over the connection's receive buffer: a whole packet
//   goes to OnPacket (a request of the device the module does not serve, ClassifyPacket, is
//   logged and dropped), junk is skipped, a partial packet is kept for the next arrival, and what
//   does not frame goes to OnFrameError;
// - orders: the camera connect (the connect-parameter string read by ParseConnect, a user name or
//   password longer than the module allows refused, the device found or made with the login
//   identity, the camera added, the login started or awaited), disconnect, transport-mode
//   switch and connection-mode query are generic (the rows of NPC_D_PVM_DP_SESSION_ORDER_ROWS);
//   every other order goes to the handler its row in the module's order table names;
// - the timer walk: OnDevTimer for each device, OnCameraTimer for each of its cameras, then the
//   transaction sweep.
//
// A module derives from NPC_C_PVM_DP_SessionBase<Conn, Dev, Cam> with its records, stays final,
// and fills the hooks it needs; every hook has an empty or generic default. Everything runs on the
// engine's work thread; one clock reading per operation (Now()).
#ifndef KORVEN_PROTOCOLS_COMMON_SESSION_BASE_H
#define KORVEN_PROTOCOLS_COMMON_SESSION_BASE_H

#include <algorithm>
#include <cstring>

#include "bus/pvm_msg.h"
#include "bus/pvm_result.h"
#include "protocols/common/media_stats.h"
#include "protocols/common/module_base.h"
#include "runtime/log.h"
#include "runtime/text.h"

// What a framer says about the bytes at the start of the data it is given. The session base
// applies each result exactly once, so a framer may log what it drops.
enum NPC_E_PVM_DP_FRAME_KIND : int {
  NPC_D_PVM_DP_FRAME_NEED_MORE = 0,  // no whole packet yet: drop the first qwLen bytes (junk that can
                                     // never start a packet; usually 0), keep the rest, and wait
  NPC_D_PVM_DP_FRAME_PACKET = 1,     // a whole packet of qwLen bytes starts the data
  NPC_D_PVM_DP_FRAME_SKIP = 2,       // drop the first qwLen bytes (at least 1) and frame on
  NPC_D_PVM_DP_FRAME_ERROR = 3,      // the data does not frame: iCode (the module's) goes to OnFrameError
  NPC_D_PVM_DP_FRAME_PAYLOAD = 4,    // the first qwLen bytes (at least 1) go to OnPayload as they lie,
                                     // part of a packet body the module takes in pieces, and framing goes on
};
struct NPC_S_PVM_DP_FRAME {
  int iKind;
  size_t qwLen;
  int iCode;
};
inline NPC_S_PVM_DP_FRAME NPC_F_PVM_DP_FrameNeedMore(size_t drop = 0) { return {NPC_D_PVM_DP_FRAME_NEED_MORE, drop, 0}; }
inline NPC_S_PVM_DP_FRAME NPC_F_PVM_DP_FramePacket(size_t len) { return {NPC_D_PVM_DP_FRAME_PACKET, len, 0}; }
inline NPC_S_PVM_DP_FRAME NPC_F_PVM_DP_FrameSkip(size_t len) { return {NPC_D_PVM_DP_FRAME_SKIP, len, 0}; }
inline NPC_S_PVM_DP_FRAME NPC_F_PVM_DP_FrameError(int code) { return {NPC_D_PVM_DP_FRAME_ERROR, 0, code}; }
inline NPC_S_PVM_DP_FRAME NPC_F_PVM_DP_FramePayload(size_t len) { return {NPC_D_PVM_DP_FRAME_PAYLOAD, len, 0}; }
// The code OnFrameError gets when bytes were lost (the receive buffer could not grow); a
// module's own codes are others.
constexpr int NPC_D_PVM_DP_FRAME_LOST = -1;

// What a whole packet from the device is, by the module's reading of its head: an answer to a
// request of the module (its handler takes it only when that request is pending), something the
// device starts that the module serves (a request, a push, media), or a request of the device the
// module does not serve, which is logged and dropped before any handler sees it (a device that
// echoes what it receives must not have its echo taken for an answer).
constexpr int NPC_D_PVM_DP_PACKET_ANSWER = 0;
constexpr int NPC_D_PVM_DP_PACKET_SERVED = 1;
constexpr int NPC_D_PVM_DP_PACKET_UNSERVED = 2;

// The connection type of a device's order connection, for every module.
constexpr int NPC_D_PVM_DP_CONN_TYPE_ORDER = 1;

// Session time rules (seconds on the monotonic clock, NowMono).
constexpr int NPC_D_PVM_DP_LOGIN_TIMEOUT_SECS = 120;        // a device connecting longer than this
constexpr int NPC_D_PVM_DP_CAMERA_CONN_TIMEOUT_SECS = 119;  // a camera waits longer than this

// Disconnect notices (ORDER_NOTIFY_DISCONNECT causes and texts): a camera's own connection, and
// the device's order connection.
constexpr int32_t NPC_D_PVM_DP_DISCONN_CAUSE_MEDIA = 1;
constexpr int32_t NPC_D_PVM_DP_DISCONN_CAUSE_ORDER = 200;
#define NPC_D_PVM_DP_DISCONN_TEXT_MEDIA "摄像机媒体连接断开"
#define NPC_D_PVM_DP_DISCONN_TEXT_ORDER "命令通道断开连接"

// The connect-parameter string of a camera connect order, parsed: the login identity, channel
// and stream, and the whole lengths of the user name and password the string carries (a text
// longer than its identity field is not copied, and its length makes the connect refuse it).
// The caller wipes it.
struct NPC_S_PVM_DP_CONNECT_PARAMS {
  NPC_S_PVM_DP_LOGIN_IDENTITY tLogin;
  int iChNo;
  int iStreamNo;
  size_t qwUserNameLen;
  size_t qwUserPwdLen;
};
// The longest user name and password (characters) a module's login carries; at most the login
// identity's NPC_D_PVM_DP_USER_NAME_MAX_LEN and NPC_D_PVM_DP_USER_PWD_MAX_LEN.
struct NPC_S_PVM_DP_LOGIN_LIMITS {
  int iUserNameMaxLen;
  int iUserPwdMaxLen;
};
// The results the generic orders answer with where a protocol has its own codes.
struct NPC_S_PVM_DP_SESSION_RESULTS {
  int32_t iConnectParamFail;   // 513: the connect-parameter text does not parse (or the body is short)
  int32_t iConnectDevFail;     // 513: no device slot or memory
  int32_t iConnectCameraFail;  // 513: no camera slot or memory
  int32_t iConnectCopyFail;    // 513: the order cannot be kept
  int32_t iConnectLoginFail;   // 513: the login flow cannot start
  int32_t iSwitchUnknown;      // 515 for an unknown camera
  int32_t iQueryModeUnknown;   // 516 for an unknown camera
};
// The general form (VendorId, DevId, DevIp, DevPort, DevUserName, DevUserPwd, DevChNo,
// DevStreamNo, read with the P2PGeneral getter): 0 when the text does not parse or its port is
// out of range.
int NPC_F_PVM_DP_ParseConnectParams(const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body, NPC_S_PVM_DP_CONNECT_PARAMS* out);
// Copies a login text (user name or password) into its identity field and stores its whole
// length in *len: a text that does not fit is not copied (the field is left empty), so that it is
// refused rather than cut. For a module's own connect-string family.
void NPC_F_PVM_DP_SetLoginText(char* dst, size_t dstSize, const char* src, size_t* len);
// Whether two login identities are the same login.
bool NPC_F_PVM_DP_SameLogin(const NPC_S_PVM_DP_LOGIN_IDENTITY& a, const NPC_S_PVM_DP_LOGIN_IDENTITY& b);

// The handler of an order-table row: member function F of the module class M (or of one of its
// bases), called on the module the engine handed the order to.
template <typename M, auto F>
void NPC_F_PVM_DP_OrderHandler(NPC_I_PVM_DevProtocol* module, unsigned char* msg, int len,
                               const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  (static_cast<M*>(module)->*F)(msg, len, v);
}
// clang-format off
// A row of a module's order table handled by its member function fn (the module class is Self).
#define NPC_D_PVM_DP_ORDER_ROW(code, handling, fn) \
  {code, handling, &NPC_F_PVM_DP_OrderHandler<Self, &Self::fn>}
// The session base's four connection orders, which every session module lists first.
#define NPC_D_PVM_DP_SESSION_ORDER_ROWS                                \
  {ORDER_CAMERA_CONNECT, NPC_D_PVM_ORDER_DEV_WORK, nullptr},           \
  {ORDER_CAMERA_DISCONNECT, NPC_D_PVM_ORDER_DEV_WORK, nullptr},        \
  {ORDER_CAMERA_SWITCH_TRANS_MODE, NPC_D_PVM_ORDER_DEV_WORK, nullptr}, \
  {ORDER_CAMERA_QUERY_CONN_MODE, NPC_D_PVM_ORDER_DEV_WORK, nullptr}
// clang-format on

template <typename Conn, typename Dev, typename Cam>
class NPC_C_PVM_DP_SessionBase : public NPC_C_PVM_DP_ModuleBase<Conn, Dev, Cam> {
  using Base = NPC_C_PVM_DP_ModuleBase<Conn, Dev, Cam>;

 public:
  // NPC_I_PVM_DevProtocol, once for every module.
  int NPC_F_PVM_InitDevProtocolModule(int vendorId, NPC_F_PVM_EVENT_CALLBACK callback, void* user) final {
    if (this->Ready()) NPC_F_PVM_UninitDevProtocolModule();
    if (!this->BaseInit(vendorId, callback, user)) {
      NPC_F_LOG_SR_WriteLogF("%s::NPC_F_PVM_InitDevProtocolModule malloc fail.", ClassName());
      return 0;
    }
    if (!OnInit()) {
      this->BaseUninit();
      return 0;
    }
    return 1;
  }
  // Deletes every device (closing its connections), then whatever connection is left, and the
  // buffers and transactions. No callback follows.
  void NPC_F_PVM_UninitDevProtocolModule() final {
    if (!this->Ready()) return;
    {
      typename Base::NPC_C_PVM_DP_OpScope scope(this);
      m_bStopping = true;
      this->ForEachDev([this](Dev* d) { DeleteDev(d); });
      this->ForEachConn([this](Conn* c) { this->FreeConn(c, true); });
      m_bStopping = false;
    }
    OnUninit();
    this->BaseUninit();
  }
  int NPC_F_PVM_InputNetData(unsigned char* msg, int len) final {
    if (!this->Ready()) return 0;
    typename Base::NPC_C_PVM_DP_OpScope scope(this);
    NPC_S_PVM_NET_MSG_VIEW v;
    if (!NPC_F_PVM_MSG_ReadNetMsg(msg, len, &v)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_InputNetData NPC_F_PVM_MSG_ReadNetMsg fail.", 2);
      return 0;
    }
    if (OnNetMsg(msg, len, v)) return 1;
    switch (v.tHead.iMsgId) {
      case NET_TCP_CONNECT:
        DoNetTcpConnect(v);
        break;
      case NET_TCP_DISCONNECT:
        DoNetTcpDisconnect(v);
        break;
      case NET_SEND_DATA:
        DoNetSendData(v);
        break;
      case NET_REDIRECT_DATA:
        DoNetRedirectData(v);
        break;
      case NET_RECV_MEDIA_FRAME:
        OnNetFrame(v);
        break;
      default:
        break;  // NET_OOB_RECV and codes no module takes
    }
    return 1;
  }
  int NPC_F_PVM_InputUpOrderData(unsigned char* msg, int len) final {
    if (!this->Ready()) return 0;
    typename Base::NPC_C_PVM_DP_OpScope scope(this);
    NPC_S_PVM_ORDER_MSG_VIEW v;
    if (!NPC_F_PVM_MSG_ReadOrderMsg(msg, len, &v)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_InputUpOrderData NPC_F_PVM_MSG_ReadOrderMsg fail.", 2);
      return 0;
    }
    // An order the module's table does not name is dropped: the caller's wait ends by its time-out.
    const NPC_S_PVM_ORDER_ROW* row = NPC_F_PVM_FindOrderRow(&this->Record(), v.tHead.iMsgId);
    if (!row || row->iHandling == NPC_D_PVM_ORDER_NOT_HANDLED) return 1;
    if (row->pfnHandler) {
      row->pfnHandler(this, msg, len, v);
      return 1;
    }
    switch (v.tHead.iMsgId) {
      case ORDER_CAMERA_CONNECT:
        DoCameraConnect(msg, len, v);
        break;
      case ORDER_CAMERA_DISCONNECT:
        DoCameraDisconnect(msg, len, v);
        break;
      case ORDER_CAMERA_SWITCH_TRANS_MODE:
        DoSwitchTransMode(msg, len, v);
        break;
      case ORDER_CAMERA_QUERY_CONN_MODE:
        DoQueryConnMode(msg, len, v);
        break;
      default:
        // A local order without a handler is answered at once; one needing device work is dropped.
        if (row->iHandling == NPC_D_PVM_ORDER_LOCAL) this->AnswerOrder(msg, len, 0);
        break;
    }
    return 1;
  }
  // One pass: each device's timer, then its cameras' timers; then the transaction sweep (at most
  // once a second by itself).
  int NPC_F_PVM_Timer() final {
    if (!this->Ready()) return 0;
    typename Base::NPC_C_PVM_DP_OpScope scope(this);
    this->ForEachDev([&](Dev* d) {
      OnDevTimer(d);
      if (!this->DevAlive(d)) return;
      Base::ForEachCamera(d, [&](Cam* c) { OnCameraTimer(d, c); });
    });
    this->SweepTrans(this->NowMono());
    return 1;
  }

 protected:
  explicit NPC_C_PVM_DP_SessionBase(const NPC_S_PVM_MODULE_RECORD& record) : Base(record) {}
  // A module that has not been uninitialised is uninitialised with the generic hooks (the
  // module's own part is gone by now; a module with hooks that must run uninitialises in its own
  // destructor).
  ~NPC_C_PVM_DP_SessionBase() {
    if (this->Ready()) NPC_F_PVM_UninitDevProtocolModule();
  }

  // ------------------------------------------------------------------------------------------
  // Hooks.

  // Every network message, before the generic handling: true when the module took it (a
  // listener's messages, say, which the generic part does not know). Default: none taken.
  virtual bool OnNetMsg(uint8_t* /*msg*/, int /*len*/, const NPC_S_PVM_NET_MSG_VIEW& /*v*/) { return false; }
  // The module's own start (a timer service, say) after the tables are made: false fails the
  // initialisation (its own line logged). OnUninit undoes it after every device is gone.
  virtual bool OnInit() { return true; }
  virtual void OnUninit() {}
  // The codes the generic orders answer with. Default: 1001 for every connect failure, 1001 for a
  // transport-mode switch of an unknown camera, 0 (the order back unchanged) for a connection-mode
  // query of one.
  virtual const NPC_S_PVM_DP_SESSION_RESULTS& SessionResults() const {
    static const NPC_S_PVM_DP_SESSION_RESULTS kDefault = {
        NPC_D_PVM_ERRORCODE_SYSTEM_ERROR, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR,
        NPC_D_PVM_ERRORCODE_SYSTEM_ERROR, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR, 0};
    return kDefault;
  }
  // Reads the camera connect order's connect-parameter string. False when it does not parse (the
  // hook logs its line); the order is then answered with the parameter-failure code. Default:
  // the general form. A module whose family carries other keys overrides it, filling the user
  // name and password with NPC_F_PVM_DP_SetLoginText.
  virtual bool ParseConnect(const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body, NPC_S_PVM_DP_CONNECT_PARAMS* out) {
    if (NPC_F_PVM_DP_ParseConnectParams(body, out)) return true;
    NPC_F_LOG_SR_WriteLogF(
        "NPC_F_PVM_%s_DoOrderData_ORDER_CAMERA_CONNECT NPC_F_MPI_MON_VCP_P2PGeneral_GetConnParam fail.", Name());
    return false;
  }
  // The longest user name and password the module's login carries; a connect order with a longer
  // one is refused with the parameter-failure code (never cut). Default: what the login identity
  // holds.
  virtual NPC_S_PVM_DP_LOGIN_LIMITS LoginLimits() const {
    return {NPC_D_PVM_DP_USER_NAME_MAX_LEN, NPC_D_PVM_DP_USER_PWD_MAX_LEN};
  }
  // The order connection failed in login state 1 (the engine's result given): returns the code
  // the connecting cameras are answered with and logs the failure. Default: the engine's result.
  virtual int32_t OnOrderConnFail(Dev*, int32_t iResult) {
    NPC_F_LOG_SR_WriteLogF("Connect %s Order Channel Fail, Reason: Net Connect Fail.", Name());
    return iResult;
  }

  // The outcome (stage 2) of a connection the module still has. Default: the order connection's
  // outcome (DoOrderConnResult); other types are the module's.
  virtual void OnConnResult(Conn* conn, const NPC_S_PVM_NET_MSG_TCP_CONNECT& m, int32_t iResult) {
    if (conn->iLogicConnType == NPC_D_PVM_DP_CONN_TYPE_ORDER) DoOrderConnResult(conn, m, iResult);
  }
  // The engine accepted a connection request (stage 1; the engine's id is stored): the module
  // may name the connection to the engine before any of its bytes can arrive. Default: nothing.
  virtual void OnConnProgress(Conn*) {}
  // The order connection is up (the reached address is stored): the module starts its login and
  // moves the login state on. False when it cannot (its own line logged): the connecting cameras
  // are answered 1001 and the device goes. Default: a protocol without a login is logged in now.
  virtual bool OnOrderConnUp(Dev* dev, Conn* /*conn*/) {
    LoginDone(dev, 0);
    return true;
  }
  // Whether a connect order for a channel and stream the device already serves replaces that
  // camera on the same device (keeping its login) instead of logging in on a device record of
  // its own. Default: a record of its own.
  virtual bool ReplacesSameChannel() const { return false; }
  // A camera is about to be replaced by the connect order of dwNewCameraConnId (the camera is
  // deleted after it, its connections closed; the device stays). Default: nothing more.
  virtual void OnCameraReplaced(Dev*, Cam*, uint32_t /*dwNewCameraConnId*/) {}
  // A camera was added to its device and is answered (logged in) or waits for the login that was
  // just started. Default: nothing more.
  virtual void OnCameraConnect(Dev*, Cam*, const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT&) {}
  // A camera's own connection was lost (its camera has been told); the camera still names it.
  virtual void OnMediaConnLost(Dev*, Cam*, Conn*) {}
  // The code a camera's order that waits on its lost connection is answered with. Default: 1005.
  virtual int32_t MediaLostResult(const Conn*) const { return NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED; }
  // The text of the notice a camera gets when its connection is lost without an order waiting.
  virtual const char* MediaLostText() const { return NPC_D_PVM_DP_DISCONN_TEXT_MEDIA; }
  // Any other connection of a device was lost (its record still readable), before it is freed.
  virtual void OnConnLost(Dev*, Conn*) {}
  // The device's order connection was lost (after its cameras were told).
  virtual void OnOrderConnLost(Dev*) {}
  // A camera is being deleted, before its connections close.
  virtual void OnCameraDelete(Dev*, Cam*) {}
  // A device record is about to be deleted while the module runs (not at its uninitialisation,
  // after which nothing goes up): the module answers the orders it still keeps for the device.
  virtual void OnDevDelete(Dev*) {}
  // Bytes arrived on a connection, before they are buffered (the engine's channel value with them).
  virtual void OnRecvData(Conn*, const NPC_S_PVM_NET_DATA_VIEW&) {}
  // The framer: what the bytes at the start of data are (NPC_S_PVM_DP_FRAME). It is given the
  // bytes as they arrived while nothing is buffered, else the connection's receive buffer, and
  // may keep state of its own on the connection (a stream out of step that looks for the next
  // packet start, say). Default: whatever there is, is one packet (a protocol without framing).
  virtual NPC_S_PVM_DP_FRAME FrameNext(Conn* /*conn*/, const uint8_t* /*data*/, size_t len) {
    return len == 0 ? NPC_F_PVM_DP_FrameNeedMore() : NPC_F_PVM_DP_FramePacket(len);
  }
  // Part of a packet body the framer hands over as it arrives (NPC_D_PVM_DP_FRAME_PAYLOAD): a
  // media stream that the module reassembles anyway need not wait, buffered, for its whole
  // packet. The bytes may lie in the arrival or in the receive buffer.
  virtual void OnPayload(Conn*, const uint8_t* /*data*/, size_t /*len*/) {}
  // With bytes buffered (the start of a packet), how many bytes of the next arrival to add to
  // them before framing: a framer that needs only a head to go on (it streams the body) frames
  // the rest of the arrival where it lies once the buffer is empty again, so the body is not
  // copied into the buffer. 0 (the default): the whole arrival is added.
  virtual size_t FrameTopUp(Conn*, const uint8_t* /*buffered*/, size_t /*len*/) { return 0; }
  // What does not frame (the framer's error code, or NPC_D_PVM_DP_FRAME_LOST after lost bytes),
  // with the bytes in the receive buffer: true when framing can go on. Default: logged, the
  // buffer emptied, framing stops until the next arrival.
  virtual bool OnFrameError(Conn* conn, int code) {
    if (code != NPC_D_PVM_DP_FRAME_LOST)
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoRecvProData framing error %d.", Name(), code);
    conn->tRecvBuf.Clear();
    return false;
  }
  // What a whole packet is (NPC_D_PVM_DP_PACKET_*), with its message number in *number for the
  // log line of a dropped one. Default: everything is served (a protocol without directions).
  virtual int ClassifyPacket(Conn*, const uint8_t* /*pkt*/, int /*len*/, uint32_t* /*number*/) {
    return NPC_D_PVM_DP_PACKET_SERVED;
  }
  // One whole packet, inside the connection's receive buffer, that ClassifyPacket did not drop.
  // The handler may free the connection (its record and buffer stay readable until the operation
  // ends); framing then stops.
  virtual void OnPacket(Conn*, const uint8_t* /*pkt*/, int /*len*/) {}
  // The engine cleared its cache for a connection (the receive buffer is emptied already).
  virtual void OnRedirect(Conn*) {}
  // A whole media frame the engine collected from UDP pieces (NET_RECV_MEDIA_FRAME).
  virtual void OnNetFrame(const NPC_S_PVM_NET_MSG_VIEW&) {}
  // The device's time rules. Default: a device still connecting after 120 s answers its
  // connecting cameras 1004 and goes ("<name> Dev Connect TimeOut.").
  virtual void OnDevTimer(Dev* dev) {
    if (dev->iDevLoginState == NPC_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING &&
        this->NowMono() - dev->tLoginStateTime >= NPC_D_PVM_DP_LOGIN_TIMEOUT_SECS) {
      NPC_F_LOG_SR_WriteLogF("%s Dev Connect TimeOut.", Name());
      AnswerConnectingCameras(dev, NPC_D_PVM_ERRORCODE_NET_CONN_TIMEOUT);
      DeleteDev(dev);
    }
  }
  // A camera's time rules. Default: a camera connecting longer than 119 s is answered 1004.
  virtual void OnCameraTimer(Dev*, Cam* cam) {
    const int64_t now = this->NowMono();
    if (cam->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTING &&
        now - cam->tConnStateTime > NPC_D_PVM_DP_CAMERA_CONN_TIMEOUT_SECS) {
      cam->iConnState = NPC_D_PVM_DP_CAMERA_CONN_STATE_IDLE;
      cam->tConnStateTime = now;
      this->AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_NET_CONN_TIMEOUT);
    }
  }

  // ------------------------------------------------------------------------------------------
  // Session helpers for the hooks.

  const char* Name() const { return this->Record().sName ? this->Record().sName : ""; }
  const char* ClassName() const { return this->Record().sClassName ? this->Record().sClassName : ""; }

  // The order -> camera prologue: reads the order's fixed body into *body and finds the camera
  // its dwCameraConnId names (and its device). An unknown camera, or a body too short, answers the
  // order with iUnknownResult (unless it is NPC_D_PVM_DP_NO_ANSWER) and gives null.
  static constexpr int32_t NPC_D_PVM_DP_NO_ANSWER = -1;
  template <typename Body>
  Cam* OrderCamera(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v, Body* body, Dev** dev,
                   int32_t iUnknownResult) {
    Dev* d = nullptr;
    Cam* cam = NPC_F_PVM_MSG_ReadOrderBody(v, body) ? this->FindCamera(body->dwCameraConnId, &d) : nullptr;
    if (!cam && iUnknownResult != NPC_D_PVM_DP_NO_ANSWER) this->AnswerOrder(msg, len, iUnknownResult);
    if (dev) *dev = d;
    return cam;
  }

  void SetLoginState(Dev* dev, int iState) {
    dev->iDevLoginState = iState;
    dev->tLoginStateTime = this->NowMono();
  }
  // Answers every camera of the device that waits for the login with iResult and moves it to
  // connected (iResult 0) or idle.
  void AnswerConnectingCameras(Dev* dev, int32_t iResult) {
    const int64_t now = this->NowMono();
    Base::ForEachCamera(dev, [&](Cam* c) {
      if (c->iConnState != NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTING) return;
      c->iConnState = iResult == 0 ? NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTED : NPC_D_PVM_DP_CAMERA_CONN_STATE_IDLE;
      c->tConnStateTime = now;
      this->AnswerPending(&c->tRequ, iResult);
    });
  }
  // The end of a login: success logs the device in and answers its connecting cameras 0; a failure
  // answers them with the code and deletes the device.
  void LoginDone(Dev* dev, int32_t iResult) {
    if (iResult != 0) {
      AnswerConnectingCameras(dev, iResult);
      DeleteDev(dev);
      return;
    }
    SetLoginState(dev, NPC_D_PVM_DP_DEV_LOGIN_STATE_LOGINED);
    AnswerConnectingCameras(dev, 0);
  }
  // The order connection is gone: connecting cameras are answered 1005 and go idle, connected ones
  // get the order-connection notice.
  void NotifyOrderConnLost(Dev* dev) {
    const int64_t now = this->NowMono();
    Base::ForEachCamera(dev, [&](Cam* c) {
      if (c->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTING) {
        c->iConnState = NPC_D_PVM_DP_CAMERA_CONN_STATE_IDLE;
        c->tConnStateTime = now;
        this->AnswerPending(&c->tRequ, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
      } else if (c->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTED) {
        this->SendNotifyDisconnect(c->dwCameraConnId, NPC_D_PVM_DP_DISCONN_CAUSE_ORDER, NPC_D_PVM_DP_DISCONN_TEXT_ORDER);
      }
    });
  }
  // The device goes with its connected cameras told (the order-connection notice) and its
  // connecting ones answered iResult and moved to idle: a login or connect that timed out, or a
  // device that stopped answering.
  void EndDev(Dev* dev, int32_t iResult) {
    const int64_t now = this->NowMono();
    Base::ForEachCamera(dev, [&](Cam* c) {
      if (c->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTED) {
        this->SendNotifyDisconnect(c->dwCameraConnId, NPC_D_PVM_DP_DISCONN_CAUSE_ORDER, NPC_D_PVM_DP_DISCONN_TEXT_ORDER);
      } else if (c->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTING) {
        c->iConnState = NPC_D_PVM_DP_CAMERA_CONN_STATE_IDLE;
        c->tConnStateTime = now;
        this->AnswerPending(&c->tRequ, iResult);
      }
    });
    DeleteDev(dev);
  }
  // For an OnOrderConnLost that ends the device with its order connection: the engine has already
  // let the order connection go, so its record is freed without a disconnect; the device's other
  // connections are closed as usual.
  void DeleteDevAfterOrderConnLost(Dev* dev) {
    this->ForEachConn([&](Conn* c) {
      if (c->iDevIndex == dev->iDevIndex && c->iLogicConnType == NPC_D_PVM_DP_CONN_TYPE_ORDER) {
        c->bProTcpConnIdKnown = false;
      }
    });
    DeleteDev(dev);
  }
  // The backlog check before a camera's bytes are buffered: once the engine holds the stream's
  // backlog threshold (stats, factor) for the connection, the engine is asked, once, to clear its
  // cache (*bCacheCleared is set; the redirect that follows clears it). True when it asked.
  bool CheckBacklog(Conn* conn, const NPC_S_PVM_DP_VIDEO_STATS& stats, int* bCacheCleared, uint32_t dwBacklog,
                    int64_t factor) {
    if (*bCacheCleared) return false;
    const int64_t limit = stats.BacklogLimit(factor);
    if (limit <= 0 || int64_t{dwBacklog} < limit) return false;
    *bCacheCleared = 1;
    if (conn->bProTcpConnIdKnown) this->SendNetReqClearCache(conn->dwLogicConnId, conn->dwProTcpConnId);
    return true;
  }
  // The reopen marker up to a camera: the stream restarts, what the player holds is stale.
  int SendReopenMarker(uint32_t dwCameraConnId) {
    NPC_S_MON_MEDIA_FRAME_HEAD head;
    memset(&head, 0, sizeof head);
    head.iMediaType = NPC_D_MON_MEDIA_TYPE_STREAM_RESET;
    const uint8_t zeros[NPC_D_PVM_DP_REOPEN_MARKER_LEN] = {};
    NPC_F_LOG_SR_ShowInfo("Send Media Data of Reopen Recoder To Up.");
    return this->SendMediaDataToUp(dwCameraConnId, head, zeros, sizeof zeros);
  }
  // Where a connection of the device goes: its id, address and port, iMode in the connect flags'
  // mode bits.
  // A module whose target is not the identity's address (a connect parameter, say) overrides it.
  virtual NPC_S_PVM_DP_CONN_TARGET ConnTarget(const Dev* dev, int iMode) const {
    NPC_S_PVM_DP_CONN_TARGET t;
    t.sDevId = dev->sDevId;
    t.sDevAddr = dev->sDevAddr;
    t.usDevPort = dev->usDevPort;
    t.ucConnFlags = NPC_F_PVM_MSG_MakeConnFlags(iMode, false, 0);
    return t;
  }
  // Requests the order connection with the connect mode of the connect order and enters state 1.
  // An order connection the device still has (a device that said it was not logged in is logged
  // in again over a fresh one) is closed first, so that no connection is left without its record.
  int StartDevLoginFlow(Dev* dev) {
    if (Conn* old = OrderConn(dev)) this->FreeConn(old, true);
    dev->dwOrderProTcpConnId = 0;
    Conn* conn = this->CreateConn(NPC_D_PVM_DP_CONN_TYPE_ORDER, dev->iDevIndex, 0);
    if (!conn) return 0;
    dev->dwOrderProTcpConnId = conn->dwLogicConnId;
    dev->tLastBeatRecv = 0;
    dev->tLastBeatSend = 0;
    SetLoginState(dev, NPC_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING);
    if (!this->SendNetTcpConnect(ConnTarget(dev, dev->iConnectMode), conn->dwLogicConnId)) {
      this->FreeConn(conn, false);
      dev->dwOrderProTcpConnId = 0;
      SetLoginState(dev, NPC_D_PVM_DP_DEV_LOGIN_STATE_IDLE);
      return 0;
    }
    return 1;
  }
  // A connection of the camera's own (a media connection of type iType): requested with the
  // camera's transport mode in the connect flags' mode bits and recorded as the camera's
  // dwMediaProTcpConnId. Null (logged) when it cannot be made.
  Conn* StartMediaConn(Dev* dev, Cam* cam, int iType) {
    Conn* conn = this->CreateConn(iType, dev->iDevIndex, cam->iCameraIndex);
    if (!conn) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_StartMediaConn NPC_F_PVM_%s_CreateLogicTcpConnData fail.", Name(), Name());
      return nullptr;
    }
    conn->bOfCamera = true;
    if (!this->SendNetTcpConnect(ConnTarget(dev, cam->iTransMode), conn->dwLogicConnId)) {
      this->FreeConn(conn, false);
      return nullptr;
    }
    cam->dwMediaProTcpConnId = conn->dwLogicConnId;
    return conn;
  }
  // The device's order connection, or null.
  Conn* OrderConn(const Dev* dev) const {
    if (!dev->dwOrderProTcpConnId) return nullptr;
    Conn* c = this->QueryConn(dev->dwOrderProTcpConnId);
    return c && c->iDevIndex == dev->iDevIndex && c->iLogicConnType == NPC_D_PVM_DP_CONN_TYPE_ORDER ? c : nullptr;
  }
  // Deleting a camera closes its own connections (never the device's, although those carry
  // camera index 0 like the camera in slot 0) and, when it was the device's last camera and
  // bDeleteEmptyDev is set, the device.
  void DeleteCamera(Dev* dev, Cam* cam, bool bDeleteEmptyDev) {
    OnCameraDelete(dev, cam);
    this->ForEachConn([&](Conn* c) {
      if (c->bOfCamera && c->iDevIndex == dev->iDevIndex && c->iCameraIndex == cam->iCameraIndex) this->FreeConn(c, true);
    });
    cam->dwMediaProTcpConnId = 0;
    this->ReleaseCamera(dev, cam);
    if (bDeleteEmptyDev && dev->tCameraTable.Count() == 0) DeleteDev(dev);
  }
  // Deleting a device closes every connection it owns, deletes its cameras and frees the record.
  void DeleteDev(Dev* dev) {
    if (!this->DevAlive(dev)) return;
    if (!m_bStopping) OnDevDelete(dev);
    this->ForEachConn([&](Conn* c) {
      if (c->iDevIndex == dev->iDevIndex) this->FreeConn(c, true);
    });
    dev->dwOrderProTcpConnId = 0;
    Base::ForEachCamera(dev, [&](Cam* c) { DeleteCamera(dev, c, false); });
    this->ReleaseDev(dev);
  }
  // The order connection's outcome, in login state 1: a failure answers the connecting cameras
  // with the engine's result and deletes the device; success stores where it reached and starts
  // the module's login.
  void DoOrderConnResult(Conn* conn, const NPC_S_PVM_NET_MSG_TCP_CONNECT& m, int32_t iResult) {
    Dev* dev = this->DevAt(conn->iDevIndex);
    if (!dev || dev->dwOrderProTcpConnId != conn->dwLogicConnId) return;
    if (dev->iDevLoginState != NPC_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING) return;
    if (iResult != 0) {
      AnswerConnectingCameras(dev, OnOrderConnFail(dev, iResult));
      // The engine has finished this connection: free it without a disconnect.
      this->FreeConn(conn, false);
      dev->dwOrderProTcpConnId = 0;
      DeleteDev(dev);
      return;
    }
    NPC_F_TEXT_CopyRaw(dev->sConnAddr, sizeof dev->sConnAddr, m.sConnIpaddr, sizeof m.sConnIpaddr);
    dev->usConnPort = m.usConnPort;
    dev->iConnMode = m.iConnMode;
    if (!OnOrderConnUp(dev, conn)) {
      AnswerConnectingCameras(dev, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
      DeleteDev(dev);
    }
  }

 private:
  // ------------------------------------------------------------------------------------------
  // Network messages.

  // The engine's answer to a NET_TCP_CONNECT request: stage 1 brings the engine's id, stage 2 the
  // outcome. An answer for a connection the module has already let go is closed at once, so the
  // engine does not keep a connection nobody reads.
  void DoNetTcpConnect(const NPC_S_PVM_NET_MSG_VIEW& v) {
    NPC_S_PVM_NET_MSG_TCP_CONNECT m;
    if (!NPC_F_PVM_MSG_ReadNetFixed(v, &m)) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoNetData_NET_TCP_CONNECT iMsgLen error.", Name());
      return;
    }
    if (m.tHead.iMsgType != NPC_D_PVM_NET_MSG_TYPE_RESPONSE) return;
    Conn* conn = this->QueryConn(m.dwProtConnId);
    if (!conn) {
      const bool live = m.iAnswerStage == NPC_D_PVM_NET_CONN_STAGE_PROGRESS ||
                        (m.iAnswerStage == NPC_D_PVM_NET_CONN_STAGE_FINAL && m.tHead.iResult == 0);
      if (live) this->SendNetTcpDisconnect(m.dwProtConnId, m.dwLogicTcpConnId);
      return;
    }
    switch (m.iAnswerStage) {
      case 0:
        NPC_F_LOG_SR_ShowInfoF("NPC_F_PVM_%s_DoNetData_NET_TCP_CONNECT conn initialising.", Name());
        return;
      case NPC_D_PVM_NET_CONN_STAGE_PROGRESS:
        conn->dwProTcpConnId = m.dwLogicTcpConnId;
        conn->bProTcpConnIdKnown = true;
        OnConnProgress(conn);
        return;
      case NPC_D_PVM_NET_CONN_STAGE_FINAL:
        break;
      default:
        return;
    }
    if (m.tHead.iResult == 0 || !conn->bProTcpConnIdKnown) {
      conn->dwProTcpConnId = m.dwLogicTcpConnId;
      conn->bProTcpConnIdKnown = m.tHead.iResult == 0 || conn->bProTcpConnIdKnown;
    }
    OnConnResult(conn, m, m.tHead.iResult);
  }

  // The engine lost a connection. The order connection tells every camera of the device; a
  // camera's own connection tells its camera (a notice, or 1005 for the order it waits on) and
  // then the module; any other connection goes to OnConnLost. The record goes without a
  // disconnect back to the engine.
  void DoNetTcpDisconnect(const NPC_S_PVM_NET_MSG_VIEW& v) {
    NPC_S_PVM_NET_MSG_CONN_IDS m;
    if (!NPC_F_PVM_MSG_ReadNetFixed(v, &m) || m.tHead.iMsgType != NPC_D_PVM_NET_MSG_TYPE_REQUEST) return;
    Conn* conn = this->QueryConn(m.dwProtConnId);
    if (!conn) return;
    Dev* dev = this->DevAt(conn->iDevIndex);
    if (dev && conn->iLogicConnType == NPC_D_PVM_DP_CONN_TYPE_ORDER && dev->dwOrderProTcpConnId == conn->dwLogicConnId) {
      NotifyOrderConnLost(dev);
      dev->dwOrderProTcpConnId = 0;
      OnOrderConnLost(dev);
    } else if (dev && conn->bOfCamera) {
      Cam* cam = dev->tCameraTable.At(conn->iCameraIndex);
      if (cam && cam->dwMediaProTcpConnId == conn->dwLogicConnId) {
        if (!cam->tRequ.Has()) {
          this->SendNotifyDisconnect(cam->dwCameraConnId, NPC_D_PVM_DP_DISCONN_CAUSE_MEDIA, MediaLostText());
        } else {
          this->AnswerPending(&cam->tRequ, MediaLostResult(conn));
        }
        OnMediaConnLost(dev, cam, conn);
        cam->dwMediaProTcpConnId = 0;
      } else {
        OnConnLost(dev, conn);
      }
    } else if (dev) {
      OnConnLost(dev, conn);
    }
    this->FreeConn(conn, false);
  }

  // Received bytes: framed where they lie while nothing is buffered, so the usual read of whole
  // packets is never copied; what remains (a packet's start, or bytes that do not frame) is
  // appended to the connection's buffer and framed from there, exactly as if every byte had been
  // buffered. Each framer result is applied once: a stop for more bytes keeps the rest for the
  // next arrival without asking again. The data stays valid meanwhile: whatever a packet handler
  // sends towards the engine is queued, not handled in this call.
  void DoNetSendData(const NPC_S_PVM_NET_MSG_VIEW& v) {
    if (v.tHead.iMsgType != NPC_D_PVM_NET_MSG_TYPE_REQUEST ||
        v.iMsgLen <= static_cast<int32_t>(sizeof(NPC_S_PVM_NET_MSG_SEND_DATA))) {
      return;
    }
    NPC_S_PVM_NET_DATA_VIEW d;
    if (!NPC_F_PVM_MSG_ReadNetSendData(v, &d) || d.iDataLen <= 0) return;
    Conn* conn = this->QueryConn(d.dwProtConnId);
    if (!conn) return;
    OnRecvData(conn, d);
    if (!this->ConnAlive(conn)) return;
    const uint8_t* data = d.pData;
    size_t len = static_cast<size_t>(d.iDataLen);
    if (conn->tRecvBuf.Len() > 0) {
      // The buffer holds the start of a packet. A framer that needs only a head of it to go on
      // gets just enough of the arrival; once that empties the buffer, the rest is framed where
      // it lies.
      const size_t top = std::min(FrameTopUp(conn, conn->tRecvBuf.Data(), conn->tRecvBuf.Len()), len);
      if (top > 0 && top < len) {
        if (!conn->tRecvBuf.Append(data, top)) {
          NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoRecvProData NPC_F_MEM_MG_AddDataToBuf fail.", Name());
          conn->tRecvBuf.Clear();
          OnFrameError(conn, NPC_D_PVM_DP_FRAME_LOST);
          return;
        }
        data += top;
        len -= top;
        const uint32_t id = conn->dwLogicConnId;
        const NPC_S_PVM_DP_FRAMED f = FramePackets(conn, id, conn->tRecvBuf.Data(), conn->tRecvBuf.Len());
        if (f.bConnGone) return;
        conn->tRecvBuf.Consume(f.qwUsed);
        if (f.tStop.iKind != NPC_D_PVM_DP_FRAME_NEED_MORE && !OnFrameStop(conn, f.tStop)) return;
      }
    }
    const bool inPlace = conn->tRecvBuf.Len() == 0;
    NPC_S_PVM_DP_FRAMED f;
    if (inPlace) {
      f = FramePackets(conn, conn->dwLogicConnId, data, len);
      if (f.bConnGone) return;
      data += f.qwUsed;
      len -= f.qwUsed;
      if (len == 0 && f.tStop.iKind == NPC_D_PVM_DP_FRAME_NEED_MORE) return;
    }
    if (len > 0 && !conn->tRecvBuf.Append(data, len)) {
      // The stream has lost bytes: what is buffered can no longer be framed.
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoRecvProData NPC_F_MEM_MG_AddDataToBuf fail.", Name());
      conn->tRecvBuf.Clear();
      OnFrameError(conn, NPC_D_PVM_DP_FRAME_LOST);
      return;
    }
    if (inPlace && (f.tStop.iKind == NPC_D_PVM_DP_FRAME_NEED_MORE || !OnFrameStop(conn, f.tStop))) return;
    FrameRecvData(conn);
  }

  // Where framing stopped: the bytes the whole packets and skips took, the framer's result that
  // stopped it, and whether a handler let the connection go.
  struct NPC_S_PVM_DP_FRAMED {
    size_t qwUsed = 0;
    NPC_S_PVM_DP_FRAME tStop = NPC_F_PVM_DP_FrameNeedMore();
    bool bConnGone = false;
  };
  // Hands the whole packets at the front of data to OnPacket in order and drops what the framer
  // skips, up to a stop: more bytes needed (its junk counted as used), an error, or a length the
  // framer got wrong (a PACKET result is then the stop). A handler that frees the connection, or
  // lets its id go, stops it (the record stays readable until the operation ends). Handlers
  // never touch the receive buffer, so data may lie in it.
  NPC_S_PVM_DP_FRAMED FramePackets(Conn* conn, uint32_t id, const uint8_t* data, size_t len) {
    NPC_S_PVM_DP_FRAMED f;
    for (;;) {
      const size_t left = len - f.qwUsed;
      const NPC_S_PVM_DP_FRAME r = FrameNext(conn, data + f.qwUsed, left);
      switch (r.iKind) {
        case NPC_D_PVM_DP_FRAME_PACKET:
          break;
        case NPC_D_PVM_DP_FRAME_SKIP:
          if (r.qwLen == 0 || r.qwLen > left) return Stopped(f, NPC_F_PVM_DP_FramePacket(0));
          f.qwUsed += r.qwLen;
          continue;
        case NPC_D_PVM_DP_FRAME_NEED_MORE:
          if (r.qwLen > left) return Stopped(f, NPC_F_PVM_DP_FramePacket(0));
          f.qwUsed += r.qwLen;
          return Stopped(f, NPC_F_PVM_DP_FrameNeedMore());
        case NPC_D_PVM_DP_FRAME_PAYLOAD:
          if (r.qwLen == 0 || r.qwLen > left) return Stopped(f, NPC_F_PVM_DP_FramePacket(0));
          OnPayload(conn, data + f.qwUsed, r.qwLen);
          if (!this->ConnAlive(conn) || conn->dwLogicConnId != id) {
            f.bConnGone = true;
            return f;
          }
          f.qwUsed += r.qwLen;
          continue;
        default:
          return Stopped(f, r);
      }
      if (r.qwLen == 0 || r.qwLen > left || r.qwLen > static_cast<size_t>(INT32_MAX)) return Stopped(f, r);
      const int packetLen = static_cast<int>(r.qwLen);
      uint32_t number = 0;
      if (ClassifyPacket(conn, data + f.qwUsed, packetLen, &number) == NPC_D_PVM_DP_PACKET_UNSERVED) {
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoRecvProData device request %8.8x not served, dropped.", Name(), number);
        f.qwUsed += r.qwLen;
        continue;
      }
      OnPacket(conn, data + f.qwUsed, packetLen);
      if (!this->ConnAlive(conn) || conn->dwLogicConnId != id) {
        f.bConnGone = true;
        return f;
      }
      f.qwUsed += r.qwLen;
    }
  }
  static NPC_S_PVM_DP_FRAMED Stopped(NPC_S_PVM_DP_FRAMED f, const NPC_S_PVM_DP_FRAME& r) {
    f.tStop = r;
    return f;
  }
  // A stop other than for more bytes, with the bytes from the stop on in the receive buffer: a
  // length the framer got wrong empties the buffer, an error goes to OnFrameError. True when
  // framing can go on.
  bool OnFrameStop(Conn* conn, const NPC_S_PVM_DP_FRAME& r) {
    if (r.iKind != NPC_D_PVM_DP_FRAME_ERROR) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoRecvProData iPacketLen error.", Name());
      conn->tRecvBuf.Clear();
      return false;
    }
    return OnFrameError(conn, r.iCode) && this->ConnAlive(conn);
  }

  // Frames the connection's buffer from its front until a stop for more bytes, or one after
  // which framing cannot go on.
  void FrameRecvData(Conn* conn) {
    const uint32_t id = conn->dwLogicConnId;
    for (;;) {
      const NPC_S_PVM_DP_FRAMED f = FramePackets(conn, id, conn->tRecvBuf.Data(), conn->tRecvBuf.Len());
      if (f.bConnGone) return;
      conn->tRecvBuf.Consume(f.qwUsed);
      if (f.tStop.iKind == NPC_D_PVM_DP_FRAME_NEED_MORE || !OnFrameStop(conn, f.tStop)) return;
    }
  }

  void DoNetRedirectData(const NPC_S_PVM_NET_MSG_VIEW& v) {
    NPC_S_PVM_NET_MSG_CONN_IDS m;
    if (!NPC_F_PVM_MSG_ReadNetFixed(v, &m)) return;
    Conn* conn = this->QueryConn(m.dwProtConnId);
    if (!conn) return;
    conn->tRecvBuf.Clear();
    OnRedirect(conn);
  }

  // ------------------------------------------------------------------------------------------
  // The generic orders.

  // Camera connect: find the device record of the same login (unless it already serves this
  // channel and stream) or make one, add the camera, and answer at once (logged in), wait for the
  // login in progress, or start the login. A device whose order connection is gone logs in anew,
  // since a login without its connection can neither finish nor serve the camera.
  void DoCameraConnect(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
    if (!NPC_F_PVM_MSG_ReadOrderBody(v, &body)) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoOrderData_ORDER_CAMERA_CONNECT iBodyLen error.", Name());
      this->AnswerOrder(msg, len, SessionResults().iConnectParamFail);
      return;
    }
    NPC_S_PVM_DP_CONNECT_PARAMS prm{};
    if (!ParseConnect(body, &prm) || !LoginFits(prm)) {
      NPC_F_PVM_DP_Wipe(&prm, sizeof prm);
      NPC_F_PVM_DP_Wipe(body.szCustomData, sizeof body.szCustomData);
      this->AnswerOrder(msg, len, SessionResults().iConnectParamFail);
      return;
    }
    // The client keeps a camera's id across its reconnects: a camera still registered under the
    // id (its session lost) is the same camera's old registration and goes first, with its device
    // when it was the last camera there. Left behind, it would be the one a later order finds by
    // the id, and the new registration's connection would be held by nobody.
    {
      Dev* old = nullptr;
      if (Cam* stale = this->FindCamera(body.dwCameraConnId, &old)) DeleteCamera(old, stale, true);
    }
    Dev* dev = nullptr;
    // A module whose devices are never shared makes a record for every connect order.
    const bool bShare = (this->Record().dwCapFlags & NPC_D_PVM_CAP_DEV_PER_CONNECT) == 0;
    if (bShare) this->ForEachDev([&](Dev* d) {
      if (dev || !NPC_F_PVM_DP_SameLogin(*d, prm.tLogin)) return;
      bool busy = false;
      Base::ForEachCamera(d, [&](Cam* c) { busy = busy || (c->iChNo == prm.iChNo && c->iStreamNo == prm.iStreamNo); });
      if (!busy || ReplacesSameChannel()) dev = d;
    });
    if (dev && ReplacesSameChannel()) {
      Base::ForEachCamera(dev, [&](Cam* c) {
        if (c->iChNo != prm.iChNo || c->iStreamNo != prm.iStreamNo) return;
        OnCameraReplaced(dev, c, body.dwCameraConnId);
        DeleteCamera(dev, c, false);
      });
    }
    bool bNewDev = false;
    if (!dev) {
      dev = this->CreateDev();
      if (!dev) {
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoOrderData_ORDER_CAMERA_CONNECT NPC_F_PVM_%s_CreateDevData fail.", Name(),
                               Name());
        NPC_F_PVM_DP_Wipe(&prm, sizeof prm);
        NPC_F_PVM_DP_Wipe(body.szCustomData, sizeof body.szCustomData);
        this->AnswerOrder(msg, len, SessionResults().iConnectDevFail);
        return;
      }
      bNewDev = true;
      static_cast<NPC_S_PVM_DP_LOGIN_IDENTITY&>(*dev) = prm.tLogin;
    }
    NPC_F_PVM_DP_Wipe(&prm.tLogin, sizeof prm.tLogin);
    NPC_F_TEXT_CopyRaw(dev->szCustomId, sizeof dev->szCustomId, body.szCustomId, sizeof body.szCustomId);
    NPC_F_TEXT_CopyRaw(dev->szCustomText, sizeof dev->szCustomText, body.szCustomText, sizeof body.szCustomText);
    NPC_F_TEXT_CopyRaw(dev->szCustomData, sizeof dev->szCustomData, body.szCustomData, sizeof body.szCustomData);
    NPC_F_PVM_DP_Wipe(body.szCustomData, sizeof body.szCustomData);
    dev->iClientFlag = body.iClientFlag;
    dev->iCustomNum = body.iCustomNum;
    dev->iConnectMode = body.iConnectMode;

    const int64_t now = this->NowMono();
    Cam* cam = this->CreateCamera(dev);
    if (!cam || !cam->tRequ.Keep(msg, len)) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoOrderData_ORDER_CAMERA_CONNECT NPC_F_PVM_%s_CreateCameraData fail.", Name(),
                             Name());
      const int32_t result = cam ? SessionResults().iConnectCopyFail : SessionResults().iConnectCameraFail;
      if (cam) this->ReleaseCamera(dev, cam);
      if (bNewDev) DeleteDev(dev);
      this->AnswerOrder(msg, len, result);
      return;
    }
    cam->iChNo = prm.iChNo;
    cam->iStreamNo = prm.iStreamNo;
    cam->dwCameraConnId = body.dwCameraConnId;
    cam->iTransMode = body.iMediaTransMode;
    cam->iConnState = NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTING;
    cam->tConnStateTime = now;

    if (dev->iDevLoginState != NPC_D_PVM_DP_DEV_LOGIN_STATE_IDLE && !OrderConn(dev)) {
      NPC_F_LOG_SR_ShowInfoF("NPC_F_PVM_%s_DoOrderData_ORDER_CAMERA_CONNECT order channel lost, login again.", Name());
      SetLoginState(dev, NPC_D_PVM_DP_DEV_LOGIN_STATE_IDLE);
    }
    switch (dev->iDevLoginState) {
      case NPC_D_PVM_DP_DEV_LOGIN_STATE_LOGINED:
        cam->iConnState = NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTED;
        this->AnswerPending(&cam->tRequ, 0);
        OnCameraConnect(dev, cam, body);
        return;
      case NPC_D_PVM_DP_DEV_LOGIN_STATE_IDLE:
        if (!StartDevLoginFlow(dev)) {
          NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoOrderData_ORDER_CAMERA_CONNECT NPC_F_PVM_%s_StartDevLoginFlow fail.",
                                 Name(), Name());
          this->AnswerPending(&cam->tRequ, SessionResults().iConnectLoginFail);
          DeleteCamera(dev, cam, true);
          return;
        }
        OnCameraConnect(dev, cam, body);
        return;
      default:
        return;  // the login in progress answers the camera
    }
  }

  // Whether the user name and password are within what the module's login carries (and so
  // within the identity); a longer one is logged by its kind and length limit, never its text.
  bool LoginFits(const NPC_S_PVM_DP_CONNECT_PARAMS& prm) const {
    const NPC_S_PVM_DP_LOGIN_LIMITS lim = LoginLimits();
    const size_t userMax = static_cast<size_t>(std::min(std::max(lim.iUserNameMaxLen, 0), NPC_D_PVM_DP_USER_NAME_MAX_LEN));
    const size_t pwdMax = static_cast<size_t>(std::min(std::max(lim.iUserPwdMaxLen, 0), NPC_D_PVM_DP_USER_PWD_MAX_LEN));
    if (prm.qwUserNameLen > userMax) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoOrderData_ORDER_CAMERA_CONNECT user name longer than %zu characters.",
                             Name(), userMax);
      return false;
    }
    if (prm.qwUserPwdLen > pwdMax) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoOrderData_ORDER_CAMERA_CONNECT password longer than %zu characters.",
                             Name(), pwdMax);
      return false;
    }
    return true;
  }

  void DoCameraDisconnect(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_S_PVM_ORDER_BODY_CAMERA_ID body;
    Dev* dev = nullptr;
    if (Cam* cam = OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_DP_NO_ANSWER)) DeleteCamera(dev, cam, true);
    this->AnswerOrder(msg, len, 0);
  }

  // The camera's transport mode; a live media connection is switched too.
  void DoSwitchTransMode(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_S_PVM_ORDER_BODY_CAMERA_SWITCH_TRANS_MODE body;
    Cam* cam = OrderCamera(msg, len, v, &body, nullptr, SessionResults().iSwitchUnknown);
    if (!cam) return;
    cam->iTransMode = body.iMediaTransMode;
    Conn* media = cam->dwMediaProTcpConnId ? this->QueryConn(cam->dwMediaProTcpConnId) : nullptr;
    if (media && media->bProTcpConnIdKnown) {
      this->SendNetSwitchMediaTransMode(media->dwLogicConnId, media->dwProTcpConnId, body.iMediaTransMode);
    }
    this->AnswerOrder(msg, len, 0);
  }

  // The connection mode the engine reached for the device; an unknown camera, or a body too short
  // for the answer field, gets its order back unchanged.
  void DoQueryConnMode(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_S_PVM_ORDER_BODY_CAMERA_QUERY_CONN_MODE body;
    Dev* dev = nullptr;
    if (!OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_DP_NO_ANSWER)) {
      this->AnswerOrder(msg, len, SessionResults().iQueryModeUnknown);
      return;
    }
    const int32_t mode = dev->iConnMode;
    memcpy(msg + NPC_D_PVM_ORDER_MSG_HEAD_LEN + offsetof(NPC_S_PVM_ORDER_BODY_CAMERA_QUERY_CONN_MODE, iConnMode), &mode,
           sizeof mode);
    this->AnswerOrder(msg, len, 0);
  }

  bool m_bStopping = false;  // the module is uninitialising: devices go without answers
};

#endif
