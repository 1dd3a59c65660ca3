// The live-view flow every live-view module shares, as a layer on the session base: the camera's
// flow record (state, media connection, I-frame gate, backlog statistics, cache flag, the close
// that waits for the device), the generic orders (open, close, switch channel, forced I-frame,
// channel query), the media connection's outcome and loss, the time-out of a flow that waits for
// the device, the backlog check and the engine's cache clear with the reopen marker, frames that
// arrived over UDP and the gate and statistics of every video frame on its way up.
//
// A module derives from NPC_C_PVM_DP_LiveSessionBase<Conn, Dev, Cam> (Cam derives from
// NPC_S_PVM_DP_LIVE_CAMERA_BASE), lists the generic orders in its order table
// (LiveOrderOpen, LiveOrderClose, LiveOrderSwitch, LiveOrderForceIFrame, LiveOrderQuery), gives
// its codes and log texts in LiveRules() and fills the hooks where its protocol goes:
// OnLiveConnUp (send the open or the claim on the new media connection), SendLiveClose,
// SwitchLive, SendForceIFrame, SendLiveMedia and, where it needs them, the others. Its packet
// handlers call LiveOpened(cam, result) with the device's answer to the open and LiveFrameUp
// with each whole frame. Media carried on the order connection is a flow without a media
// connection: the module calls LiveFrameUp from its order-connection handler.
//
// Flow states: 0 idle, 1 media connection requested, 2 open sent (waiting for the answer),
// 3 playing, 4 close sent (waiting for the answer); a module may use states above 4 for its own
// (a paused playback on the same connection, say). Everything runs on the engine's work thread.
#ifndef KORVEN_PROTOCOLS_COMMON_LIVE_FLOW_H
#define KORVEN_PROTOCOLS_COMMON_LIVE_FLOW_H

#include <cstring>

#include "protocols/common/session_base.h"

constexpr int NPC_D_PVM_DP_LIVE_STATE_IDLE = 0;
constexpr int NPC_D_PVM_DP_LIVE_STATE_MEDIA_CONNECTING = 1;
constexpr int NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN = 2;
constexpr int NPC_D_PVM_DP_LIVE_STATE_PLAYING = 3;
constexpr int NPC_D_PVM_DP_LIVE_STATE_WAIT_CLOSE = 4;

// A flow that waits for its connection or a device answer longer than this is ended (1007).
constexpr int NPC_D_PVM_DP_LIVE_WAIT_SECS = 31;
// The channel-switch value that keeps the current channel or stream.
constexpr int NPC_D_PVM_DP_LIVE_KEEP_CHANNEL = 0xFFFF;

// The live view of one camera.
struct NPC_S_PVM_DP_LIVE_FLOW {
  int iState = NPC_D_PVM_DP_LIVE_STATE_IDLE;
  int64_t tStateTime = 0;       // monotonic seconds (NowMono) of the last state change
  int bGotIFrame = 0;           // video goes up only from the first I-frame after an open, switch or loss
  int bCacheCleared = 0;        // a cache clear was requested on the media connection
  uint32_t dwCloseTransId = 0;  // the transaction of a close order waiting for the device
  NPC_S_PVM_DP_VIDEO_STATS tStats;  // of the stream, for the backlog check
};

struct NPC_S_PVM_DP_LIVE_CAMERA_BASE : NPC_S_PVM_DP_CAMERA_BASE {
  NPC_S_PVM_DP_LIVE_FLOW tFlow;
};

// What becomes of the media connection when a flow ends.
constexpr int NPC_D_PVM_DP_LIVE_CONN_CLOSE = 0;   // closed, the engine told
constexpr int NPC_D_PVM_DP_LIVE_CONN_GONE = 1;    // the engine has let it go already: freed without a word
constexpr int NPC_D_PVM_DP_LIVE_CONN_LET_GO = 2;  // no longer the camera's, left open until the device closes it

// What SendLiveClose did.
constexpr int NPC_D_PVM_DP_LIVE_CLOSE_NOTHING = 0;  // nothing to close: the order is answered 0
constexpr int NPC_D_PVM_DP_LIVE_CLOSE_HERE = 1;     // the stream ends on this side now
constexpr int NPC_D_PVM_DP_LIVE_CLOSE_WAIT = 2;     // the device was asked; its answer ends the flow
constexpr int NPC_D_PVM_DP_LIVE_CLOSE_FAILED = 3;   // the order could not be kept: answered iCloseFail

// A module's codes and log texts for the generic live orders. A null text logs nothing.
struct NPC_S_PVM_DP_LIVE_RULES {
  int iConnType;                // the logical-connection type of a camera's media connection
  int64_t iCacheFactor;         // seconds of video the engine may hold before a cache clear
  int32_t iOpenUnknown;         // open of an unknown camera
  int32_t iOpenBusy;            // open while a flow runs or an order waits
  int32_t iOpenKeepFail;        // the open cannot be kept
  int32_t iOpenStartFail;       // the flow cannot start
  int32_t iCloseUnknown;        // close of an unknown camera
  int32_t iCloseFail;           // NPC_D_PVM_DP_LIVE_CLOSE_FAILED
  int iCloseConnFate;           // NPC_D_PVM_DP_LIVE_CONN_* of a close ended on this side
  int32_t iSwitchUnknown;       // switch of an unknown camera
  int32_t iQueryUnknown;        // query of an unknown camera (NPC_D_PVM_DP_NO_ANSWER: the order back unchanged, 0)
  int32_t iConnFail;            // the media connection failed (NPC_D_PVM_DP_LIVE_ENGINE_RESULT: the engine's code)
  int32_t iConnUpFail;          // OnLiveConnUp could not send
  bool bTimeOutConnecting;      // a media connection requested 31 s ago ends the flow too
  const char* sOpenUnknownLog;  // texts of the log lines
  const char* sOpenBusyLog;     // with %d: the flow state
  const char* sOpenKeepLog;
  const char* sOpenStartLog;
  const char* sConnFailLog;     // with %d: the engine's result
  const char* sSwitchSameLog;
  const char* sClearCacheLog;
};
constexpr int32_t NPC_D_PVM_DP_LIVE_ENGINE_RESULT = -2;

template <typename Conn, typename Dev, typename Cam>
class NPC_C_PVM_DP_LiveSessionBase : public NPC_C_PVM_DP_SessionBase<Conn, Dev, Cam> {
  using Base = NPC_C_PVM_DP_SessionBase<Conn, Dev, Cam>;

 protected:
  explicit NPC_C_PVM_DP_LiveSessionBase(const NPC_S_PVM_MODULE_RECORD& record) : Base(record) {}
  ~NPC_C_PVM_DP_LiveSessionBase() = default;
  static constexpr int32_t kNoAnswer = Base::NPC_D_PVM_DP_NO_ANSWER;

  // ------------------------------------------------------------------------------------------
  // Hooks of the live view.

  virtual const NPC_S_PVM_DP_LIVE_RULES& LiveRules() const = 0;
  // Before the generic checks of an open: 0 when the camera may open, else the answer code (the
  // module logs why).
  virtual int32_t LiveMayOpen(Dev*, Cam*) { return 0; }
  // The stream the open asks for (*stream starts as the camera's): 0, or the answer code.
  virtual int32_t LiveOpenStream(Dev*, Cam*, const NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY& body, int* stream) {
    if (body.iStreamNo >= 0) *stream = body.iStreamNo;
    return 0;
  }
  // A connection the device already has that the flow takes over instead of requesting one (it
  // is established); null: a new media connection.
  virtual Conn* LiveTakeConn(Dev*, Cam*) { return nullptr; }
  // The flow starts (its media connection requested or taken over), or ends.
  virtual void OnLiveStart(Dev*, Cam*) {}
  virtual void OnLiveStop(Cam*) {}
  // Extra state of the module to forget with the stream (a partial frame, a resynchronisation).
  virtual void OnLiveReset(Cam*) {}
  // The media connection is up: send the open or the claim. False when it cannot (logged).
  virtual bool OnLiveConnUp(Dev*, Cam*, Conn*) = 0;
  // The device has opened the stream, before the waiting order is answered 0.
  virtual void OnLiveOpened(Dev*, Cam*) {}
  // A close order: what the module did (NPC_D_PVM_DP_LIVE_CLOSE_*); for WAIT, *dwTransId is
  // the transaction whose answer ends the flow. Default: the stream ends here.
  virtual int SendLiveClose(Dev*, Cam*, uint8_t* /*msg*/, int /*len*/, uint32_t* /*dwTransId*/) {
    return NPC_D_PVM_DP_LIVE_CLOSE_HERE;
  }
  // A switch refused before anything else is looked at: 0, or the answer code (logged).
  virtual int32_t LiveSwitchRefusal(Dev*, Cam*) { return 0; }
  // A switch to another channel or stream: the module answers the order or keeps it.
  virtual void SwitchLive(Dev*, Cam*, int iChNo, int iStreamNo, uint8_t* msg, int len) = 0;
  // The forced I-frame (never answered).
  virtual void SendForceIFrame(Dev*, Cam*) {}
  // One frame other than video up (audio with a codec to convert, say). Default: as it came.
  virtual void SendLiveMedia(Cam* cam, NPC_S_MON_MEDIA_FRAME_HEAD* head, const uint8_t* data, int64_t n) {
    this->SendMediaDataToUp(cam->dwCameraConnId, *head, data, n);
  }
  // The line logged when a flow times out in state st.
  virtual void LogLiveTimeOut(int st) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoCameraTimer live flow %d time out.", this->Name(), st);
  }
  // The engine cleared its cache for the camera's media connection (after the reopen marker).
  virtual void OnLiveRedirect(Cam*) {}

  // ------------------------------------------------------------------------------------------
  // Helpers for the module.

  void SetLiveState(Cam* cam, int iState) {
    cam->tFlow.iState = iState;
    cam->tFlow.tStateTime = this->NowMono();
  }
  // The camera whose current media connection of the live type conn is (and its device), or null.
  Cam* LiveCamera(const Conn* conn, Dev** outDev = nullptr) const {
    if (!conn || conn->dwLogicConnId == 0 || !conn->bOfCamera || conn->iLogicConnType != LiveRules().iConnType) {
      return nullptr;
    }
    Dev* dev = this->DevAt(conn->iDevIndex);
    Cam* cam = dev ? dev->tCameraTable.At(conn->iCameraIndex) : nullptr;
    if (!cam || cam->dwMediaProTcpConnId != conn->dwLogicConnId) return nullptr;
    if (outDev) *outDev = dev;
    return cam;
  }
  // Forgets the stream: the I-frame gate, the cache flag and the module's own state.
  void ResetLive(Cam* cam) {
    cam->tFlow.bGotIFrame = 0;
    cam->tFlow.bCacheCleared = 0;
    OnLiveReset(cam);
  }
  // Starts the camera's flow: a connection taken over gets the open at once (state 2), else a
  // new media connection is requested (state 1). Media connections earlier flows let go are
  // closed first, so their data stops arriving for nobody. 0 when the flow cannot start.
  int StartLiveFlow(Dev* dev, Cam* cam) {
    const int type = LiveRules().iConnType;
    this->ForEachConn([&](Conn* c) {
      if (c->bOfCamera && c->iDevIndex == dev->iDevIndex && c->iCameraIndex == cam->iCameraIndex &&
          c->iLogicConnType == type && c->dwLogicConnId != cam->dwMediaProTcpConnId) {
        this->FreeConn(c, true);
      }
    });
    cam->tFlow.dwCloseTransId = 0;
    cam->tFlow.tStats.Reset();
    ResetLive(cam);
    if (Conn* taken = LiveTakeConn(dev, cam)) {
      taken->iLogicConnType = type;
      taken->iCameraIndex = cam->iCameraIndex;
      taken->bOfCamera = true;
      cam->dwMediaProTcpConnId = taken->dwLogicConnId;
      OnLiveStart(dev, cam);
      if (!OnLiveConnUp(dev, cam, taken)) {
        StopLiveFlow(cam, NPC_D_PVM_DP_LIVE_CONN_CLOSE);
        return 0;
      }
      SetLiveState(cam, NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN);
      return 1;
    }
    if (!this->StartMediaConn(dev, cam, type)) return 0;
    OnLiveStart(dev, cam);
    SetLiveState(cam, NPC_D_PVM_DP_LIVE_STATE_MEDIA_CONNECTING);
    return 1;
  }
  // Ends the flow: the media connection goes as iConnFate says, the state returns to 0, and a
  // close order that still waits for the device is answered 0, since the stream is closed now.
  void StopLiveFlow(Cam* cam, int iConnFate) {
    if (cam->dwMediaProTcpConnId && iConnFate != NPC_D_PVM_DP_LIVE_CONN_LET_GO) {
      Conn* media = this->QueryConn(cam->dwMediaProTcpConnId);
      if (media && media->iLogicConnType == LiveRules().iConnType) {
        this->FreeConn(media, iConnFate == NPC_D_PVM_DP_LIVE_CONN_CLOSE);
      }
    }
    cam->dwMediaProTcpConnId = 0;
    const uint32_t closeTrans = cam->tFlow.dwCloseTransId;
    cam->tFlow.dwCloseTransId = 0;
    SetLiveState(cam, NPC_D_PVM_DP_LIVE_STATE_IDLE);
    ResetLive(cam);
    OnLiveStop(cam);
    if (closeTrans) {
      if (NPC_S_PVM_DP_TRANS_DATA* t = this->QueryTrans(closeTrans)) {
        this->AnswerPending(&t->tRequ, 0);
        this->DeleteTrans(closeTrans);
      }
    }
  }
  // The device's answer to the open (or the claim), taken in state 2: success plays (state 3)
  // and answers the waiting order 0; a failure answers it with the code and ends the flow, so
  // that the camera can open again.
  void LiveOpened(Dev* dev, Cam* cam, int32_t iResult) {
    if (cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN) return;
    if (iResult != 0) {
      this->AnswerPending(&cam->tRequ, iResult);
      StopLiveFlow(cam, NPC_D_PVM_DP_LIVE_CONN_CLOSE);
      return;
    }
    OnLiveOpened(dev, cam);
    SetLiveState(cam, NPC_D_PVM_DP_LIVE_STATE_PLAYING);
    this->AnswerPending(&cam->tRequ, 0);
  }
  // A video frame on its way up: counted in the backlog statistics (iRate its frame rate, 0
  // when unknown), then the I-frame gate. True when it may go up.
  bool LiveVideoGate(Cam* cam, bool bKey, int64_t n, int iRate) {
    cam->tFlow.tStats.Count(bKey, n, iRate);
    if (bKey) cam->tFlow.bGotIFrame = 1;
    return cam->tFlow.bGotIFrame != 0;
  }
  // One whole frame up (video that passed the gate; anything else through SendLiveMedia). The
  // data is copied once, into the notice.
  void LiveFrameUp(Cam* cam, NPC_S_MON_MEDIA_FRAME_HEAD* head, const uint8_t* data, int64_t n) {
    if (head->iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO) {
      if (n > 0) this->SendMediaDataToUp(cam->dwCameraConnId, *head, data, n);
      return;
    }
    if (n > 0) SendLiveMedia(cam, head, data, n);
  }

  // ------------------------------------------------------------------------------------------
  // The generic orders, for the module's order table.

  // Open: every refusal is decided before the order is kept, so an order that is refused never
  // replaces the copy of one that waits for the device.
  void LiveOrderOpen(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    const NPC_S_PVM_DP_LIVE_RULES& r = LiveRules();
    NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY body;
    Dev* dev = nullptr;
    Cam* cam = this->OrderCamera(msg, len, v, &body, &dev, kNoAnswer);
    if (!cam) {
      if (r.sOpenUnknownLog) NPC_F_LOG_SR_WriteLog(r.sOpenUnknownLog, 2);
      this->AnswerOrder(msg, len, r.iOpenUnknown);
      return;
    }
    int32_t refused = LiveMayOpen(dev, cam);
    if (refused != 0) {
      this->AnswerOrder(msg, len, refused);
      return;
    }
    if (cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_IDLE || cam->tRequ.Has()) {
      if (r.sOpenBusyLog) NPC_F_LOG_SR_WriteLogF(r.sOpenBusyLog, cam->tFlow.iState);
      this->AnswerOrder(msg, len, r.iOpenBusy);
      return;
    }
    int stream = cam->iStreamNo;
    refused = LiveOpenStream(dev, cam, body, &stream);
    if (refused != 0) {
      this->AnswerOrder(msg, len, refused);
      return;
    }
    if (!cam->tRequ.Keep(msg, len)) {
      if (r.sOpenKeepLog) NPC_F_LOG_SR_WriteLog(r.sOpenKeepLog, 2);
      this->AnswerOrder(msg, len, r.iOpenKeepFail);
      return;
    }
    cam->iStreamNo = stream;
    if (!StartLiveFlow(dev, cam)) {
      if (r.sOpenStartLog) NPC_F_LOG_SR_WriteLog(r.sOpenStartLog, 2);
      this->AnswerPending(&cam->tRequ, r.iOpenStartFail);
    }
  }

  // Close: an open that still waits is answered 1005; the stream ends on this side unless the
  // device was asked and its answer ends it.
  void LiveOrderClose(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    const NPC_S_PVM_DP_LIVE_RULES& r = LiveRules();
    NPC_S_PVM_ORDER_BODY_CAMERA_ID body;
    Dev* dev = nullptr;
    Cam* cam = this->OrderCamera(msg, len, v, &body, &dev, r.iCloseUnknown);
    if (!cam) return;
    // An open still waiting (anything but a playing stream) will never be answered by the device.
    const bool bWaiting = cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_PLAYING;
    uint32_t trans = 0;
    switch (SendLiveClose(dev, cam, msg, len, &trans)) {
      case NPC_D_PVM_DP_LIVE_CLOSE_NOTHING:
        this->AnswerOrder(msg, len, 0);
        return;
      case NPC_D_PVM_DP_LIVE_CLOSE_FAILED:
        this->AnswerOrder(msg, len, r.iCloseFail);
        return;
      case NPC_D_PVM_DP_LIVE_CLOSE_WAIT:
        if (bWaiting) this->AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
        cam->tFlow.dwCloseTransId = trans;
        SetLiveState(cam, NPC_D_PVM_DP_LIVE_STATE_WAIT_CLOSE);
        return;
      default:
        if (bWaiting) this->AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
        StopLiveFlow(cam, r.iCloseConnFate);
        this->AnswerOrder(msg, len, 0);
        return;
    }
  }

  // Switch channel and stream: 0xFFFF keeps a value; the same channel and stream is answered 0;
  // the module switches.
  void LiveOrderSwitch(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    const NPC_S_PVM_DP_LIVE_RULES& r = LiveRules();
    NPC_S_PVM_ORDER_BODY_SWITCH_CHANNEL body;
    Dev* dev = nullptr;
    Cam* cam = this->OrderCamera(msg, len, v, &body, &dev, r.iSwitchUnknown);
    if (!cam) return;
    const int32_t refused = LiveSwitchRefusal(dev, cam);
    if (refused != 0) {
      this->AnswerOrder(msg, len, refused);
      return;
    }
    const int ch = body.iChNo == NPC_D_PVM_DP_LIVE_KEEP_CHANNEL ? cam->iChNo : body.iChNo;
    const int stream = body.iStreamNo == NPC_D_PVM_DP_LIVE_KEEP_CHANNEL ? cam->iStreamNo : body.iStreamNo;
    if (ch == cam->iChNo && stream == cam->iStreamNo) {
      if (r.sSwitchSameLog) NPC_F_LOG_SR_ShowInfo(r.sSwitchSameLog);
      this->AnswerOrder(msg, len, 0);
      return;
    }
    SwitchLive(dev, cam, ch, stream, msg, len);
  }

  void LiveOrderForceIFrame(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_S_PVM_ORDER_BODY_CAMERA_ID body;
    Dev* dev = nullptr;
    if (Cam* cam = this->OrderCamera(msg, len, v, &body, &dev, kNoAnswer)) SendForceIFrame(dev, cam);
  }

  // The current channel and stream, written into the answer (u16 at body offsets 4 and 6).
  void LiveOrderQuery(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    const int32_t unknown = LiveRules().iQueryUnknown;
    NPC_S_PVM_ORDER_BODY_QUERY_CUR_CHSTREAMNO body;
    Cam* cam = this->OrderCamera(msg, len, v, &body, nullptr, unknown);
    if (!cam) {
      if (unknown == kNoAnswer) this->AnswerOrder(msg, len, 0);
      return;
    }
    const uint16_t chStream[2] = {static_cast<uint16_t>(cam->iChNo), static_cast<uint16_t>(cam->iStreamNo)};
    uint8_t* at = msg + NPC_D_PVM_ORDER_MSG_HEAD_LEN + 4;
    for (uint16_t x : chStream) {
      *at++ = static_cast<uint8_t>(x);
      *at++ = static_cast<uint8_t>(x >> 8);
    }
    this->AnswerOrder(msg, len, 0);
  }

  // ------------------------------------------------------------------------------------------
  // Session-base hooks the live view fills. A module that overrides one calls this one too.

  // The media connection's outcome, taken in state 1: success hands it to OnLiveConnUp (state
  // 2), failure answers the open and ends the flow. A connection nobody owns any more is closed.
  void OnConnResult(Conn* conn, const NPC_S_PVM_NET_MSG_TCP_CONNECT& m, int32_t iResult) override {
    const NPC_S_PVM_DP_LIVE_RULES& r = LiveRules();
    if (conn->iLogicConnType != r.iConnType) {
      Base::OnConnResult(conn, m, iResult);
      return;
    }
    Dev* dev = nullptr;
    Cam* cam = LiveCamera(conn, &dev);
    if (!cam) {
      this->FreeConn(conn, iResult == 0);
      return;
    }
    if (cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_MEDIA_CONNECTING) return;
    if (iResult != 0) {
      if (r.sConnFailLog) NPC_F_LOG_SR_WriteLogF(r.sConnFailLog, iResult);
      this->AnswerPending(&cam->tRequ, r.iConnFail == NPC_D_PVM_DP_LIVE_ENGINE_RESULT ? iResult : r.iConnFail);
      StopLiveFlow(cam, NPC_D_PVM_DP_LIVE_CONN_GONE);
      return;
    }
    if (!OnLiveConnUp(dev, cam, conn)) {
      this->AnswerPending(&cam->tRequ, r.iConnUpFail);
      StopLiveFlow(cam, NPC_D_PVM_DP_LIVE_CONN_CLOSE);
      return;
    }
    SetLiveState(cam, NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN);
  }
  // The camera's media connection is gone (its camera told): the flow ends, so that the camera
  // can open again.
  void OnMediaConnLost(Dev*, Cam* cam, Conn* conn) override {
    if (conn->iLogicConnType == LiveRules().iConnType) StopLiveFlow(cam, NPC_D_PVM_DP_LIVE_CONN_GONE);
  }
  // The backlog check before the bytes of a media connection are buffered.
  void OnRecvData(Conn* conn, const NPC_S_PVM_NET_DATA_VIEW& d) override {
    const NPC_S_PVM_DP_LIVE_RULES& r = LiveRules();
    Cam* cam = LiveCamera(conn);
    if (cam && this->CheckBacklog(conn, cam->tFlow.tStats, &cam->tFlow.bCacheCleared, d.dwChannel, r.iCacheFactor) &&
        r.sClearCacheLog) {
      NPC_F_LOG_SR_ShowInfo(r.sClearCacheLog);
    }
  }
  // The engine cleared its cache (or re-established the stream) for a camera's connection:
  // what the player holds is stale, the reopen marker goes up. A live media connection then
  // forgets what it had (OnLiveRedirect).
  void OnRedirect(Conn* conn) override {
    if (!conn->bOfCamera) return;
    Dev* dev = this->DevAt(conn->iDevIndex);
    Cam* cam = dev ? dev->tCameraTable.At(conn->iCameraIndex) : nullptr;
    if (!cam || cam->dwMediaProTcpConnId != conn->dwLogicConnId) return;
    const bool live = conn->iLogicConnType == LiveRules().iConnType;
    if (live) cam->tFlow.bCacheCleared = 0;
    this->SendReopenMarker(cam->dwCameraConnId);
    if (live) OnLiveRedirect(cam);
  }
  // A whole frame the engine collected from UDP pieces: the frame head at the start, the data
  // behind it; taken while the stream plays, video from an I-frame on.
  void OnNetFrame(const NPC_S_PVM_NET_MSG_VIEW& v) override {
    NPC_S_PVM_NET_DATA_VIEW d;
    if (!NPC_F_PVM_MSG_ReadNetFrameData(v, &d)) return;
    Cam* cam = LiveCamera(this->QueryConn(d.dwProtConnId));
    if (!cam || cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_PLAYING) return;
    constexpr int64_t headLen = sizeof(NPC_S_MON_MEDIA_FRAME_HEAD);
    if (int64_t{d.iDataLen} < headLen) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_DoNetData_NET_RECV_MEDIA_FRAME iFrameLen error.", this->Name());
      return;
    }
    NPC_S_MON_MEDIA_FRAME_HEAD head;
    memcpy(&head, d.pData, sizeof head);
    if (head.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO) {
      if (head.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I) cam->tFlow.bGotIFrame = 1;
      if (!cam->tFlow.bGotIFrame) return;
    }
    LiveFrameUp(cam, &head, d.pData + headLen, int64_t{d.iDataLen} - headLen);
  }
  // The base's time rules, then the flow's (LiveFlowTimer).
  void OnCameraTimer(Dev* dev, Cam* cam) override {
    Base::OnCameraTimer(dev, cam);
    LiveFlowTimer(cam);
  }
  // A flow that waits for the device (or, where the rules say so, its connection) longer than
  // 31 s would block the camera's live view for good: its order is answered 1007 and the flow
  // ends. A module with time rules of its own calls this from its camera timer.
  void LiveFlowTimer(Cam* cam) {
    const int st = cam->tFlow.iState;
    const bool waits = st == NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN || st == NPC_D_PVM_DP_LIVE_STATE_WAIT_CLOSE ||
                       (st == NPC_D_PVM_DP_LIVE_STATE_MEDIA_CONNECTING && LiveRules().bTimeOutConnecting);
    if (!waits || this->NowMono() - cam->tFlow.tStateTime <= NPC_D_PVM_DP_LIVE_WAIT_SECS) return;
    LogLiveTimeOut(st);
    this->AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_REQU_OPER_TIMEOUT);
    StopLiveFlow(cam, NPC_D_PVM_DP_LIVE_CONN_CLOSE);
  }
};

#endif
