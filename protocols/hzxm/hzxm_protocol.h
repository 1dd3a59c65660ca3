// The HZXM device protocol module (vendor 2060): a 20-byte binary head followed by a JSON text
// or binary media data. This header owns the module's record, its records (logical connection,
// device, camera) and the module class. The generic session (camera connect and disconnect,
// connection staging and loss, framing, the timer walk) is the session base's
// (protocols/common/session_base.h); HZXM fills its hooks with its own: the packet reader with
// its resynchronisation, the login with the password's short form, the keep-alive in both
// directions, its time rules and result codes, and the session orders (password change, custom
// requests, serial port). The wire format lives in hzxm_packet.h.
//
// A device record is never shared: every camera connect order logs in on a record of its own.
// The initialisation starts the module's timer service (one worker), which later features use
// for pacing; the module fails to initialise without it.
#ifndef KORVEN_PROTOCOLS_HZXM_HZXM_PROTOCOL_H
#define KORVEN_PROTOCOLS_HZXM_HZXM_PROTOCOL_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "protocols/common/session_base.h"
#include "protocols/hzxm/hzxm_cfg.h"
#include "protocols/hzxm/hzxm_live.h"
#include "protocols/hzxm/hzxm_live_stream.h"
#include "protocols/hzxm/hzxm_packet.h"
#include "protocols/hzxm/hzxm_playback.h"
#include "protocols/hzxm/hzxm_search.h"
#include "protocols/hzxm/hzxm_talk.h"

extern const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_HZXM_MODULE_RECORD;

// Logical-connection kinds.
constexpr int NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER = NPC_D_PVM_DP_CONN_TYPE_ORDER;
constexpr int NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA = 3;  // live view or playback
constexpr int NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK = 4;
constexpr int NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWN = 5;

// Device login states: idle, connecting, the login sent, logged in (the shared states around
// HZXM's one handshake step).
constexpr int NPC_D_PVM_DP_HZXM_DEV_LOGIN_STATE_IDLE = NPC_D_PVM_DP_DEV_LOGIN_STATE_IDLE;
constexpr int NPC_D_PVM_DP_HZXM_DEV_LOGIN_STATE_CONNECTING = NPC_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING;
constexpr int NPC_D_PVM_DP_HZXM_DEV_LOGIN_STATE_WAIT_LOGIN_RESP = 2;
constexpr int NPC_D_PVM_DP_HZXM_DEV_LOGIN_STATE_LOGINED = NPC_D_PVM_DP_DEV_LOGIN_STATE_LOGINED;

// Time rules (seconds on the monotonic clock, NowMono).
constexpr int NPC_D_PVM_DP_HZXM_LOGIN_TIMEOUT_SECS = 120;        // states 1 and 2
constexpr int NPC_D_PVM_DP_HZXM_CAMERA_CONN_TIMEOUT_SECS = 120;  // a camera connecting
constexpr int NPC_D_PVM_DP_HZXM_KEEPALIVE_INTERVAL_SECS = 5;
constexpr int NPC_D_PVM_DP_HZXM_TRANS_EXPIRE_SECS = 119;

// Device answers.
constexpr int NPC_D_PVM_DP_HZXM_RET_OK = 100;
// Orders answered at once: the video quality orders are not supported.
constexpr int32_t NPC_D_PVM_DP_HZXM_ERRORCODE_NOT_SUPPORT = 205;

struct NPC_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA : NPC_S_PVM_DP_LOGIC_CONN_BASE {
  // Bytes of a live-data body (1412) still to come on a media connection: the body is handed to
  // the camera's media buffer as it arrives, not buffered first as a whole packet.
  uint32_t dwPayloadLeft = 0;
};

struct NPC_S_PVM_DP_HZXM_CAMERA_DATA : NPC_S_PVM_DP_LIVE_CAMERA_BASE {
  NPC_S_PVM_DP_HZXM_LIVE_DATA tLive;  // live view, PTZ (hzxm_live.cpp)
  NPC_S_PVM_DP_HZXM_PLAY_DATA tPlay;  // playback (hzxm_playback.cpp), while tLive.iWorkMode is 1
};

// A configuration order kept in the list: the whole order message, its type, the channel of
// its document (resolved when it arrived) and whether it writes.
struct NPC_S_PVM_DP_HZXM_CFG_ORDER {
  std::vector<uint8_t> tMsg;  // empty: no order
  int32_t iCfgType = 0;
  int iChNo = 0;
  bool bWrite = false;
};

// The login identity, the order connection and the keep-alive times are the base record's;
// HZXM keeps what its login answer gives.
struct NPC_S_PVM_DP_HZXM_DEV_DATA : NPC_S_PVM_DP_DEV_BASE<NPC_S_PVM_DP_HZXM_CAMERA_DATA> {
  uint32_t dwSessionId = 0;  // the login answer's head field
  int iChannelNum = 0;
  int iExtraChannel = 0;
  int iDevKind = 0;          // 1 DVR, 2 DVS, 3 IPC, 4 HVR, 0 other
  int iAliveInterval = 0;    // kept; the keep-alive period is fixed
  char sSessionId[NPC_D_PVM_DP_HZXM_SESSION_ID_LEN + 1] = {};
  // The keep-alive period runs on the millisecond tick.
  bool bBeatSent = false;
  int64_t qwLastBeatTick = 0;
  // The configuration list (orders 624 and 625), worked one order at a time: the waiting orders,
  // the order in progress (empty: none), its step, whether it was answered already, and the
  // device answers it still expects.
  std::deque<NPC_S_PVM_DP_HZXM_CFG_ORDER> tCfgList;
  NPC_S_PVM_DP_HZXM_CFG_ORDER tCfgCur;
  int iCfgStep = 0;  // NPC_D_PVM_DP_HZXM_CFG_STEP_*
  bool bCfgAnswered = false;
  NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE tCfgExpect = {};
  // The DHCP entries of the last DHCP read, and the wireless document a wireless write read.
  NPC_S_PVM_DP_HZXM_CFG_DHCP tCfgDhcp = {};
  NPC_S_PVM_DP_HZXM_CFG_WIFI tCfgWifi = {};
  NPC_S_PVM_DP_HZXM_TALK_DATA tTalk;  // the device's one talk (hzxm_talk.cpp)
  NPC_S_PVM_DP_HZXM_SEARCH_DATA tSearch;  // the device's one record search (hzxm_search_order.cpp)
};

// Steps of the configuration order in progress.
constexpr int NPC_D_PVM_DP_HZXM_CFG_STEP_IDLE = 0;
constexpr int NPC_D_PVM_DP_HZXM_CFG_STEP_READ_SENT = 1;
constexpr int NPC_D_PVM_DP_HZXM_CFG_STEP_WRITE_SENT = 2;
// Orders a device's configuration list holds at most; one more is answered 2.
constexpr size_t NPC_D_PVM_DP_HZXM_CFG_LIST_MAX = 64;

class NPC_C_PVM_DP_HZXM_Protocol final
    : public NPC_C_PVM_DP_LiveSessionBase<NPC_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA, NPC_S_PVM_DP_HZXM_DEV_DATA,
                                      NPC_S_PVM_DP_HZXM_CAMERA_DATA> {
 public:
  using Conn = NPC_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA;
  using Dev = NPC_S_PVM_DP_HZXM_DEV_DATA;
  using Cam = NPC_S_PVM_DP_HZXM_CAMERA_DATA;

  NPC_C_PVM_DP_HZXM_Protocol();
  ~NPC_C_PVM_DP_HZXM_Protocol();

  // The orders the module takes, sorted by code; its record lists them.
  static const NPC_S_PVM_ORDER_ROW kOrders[];

  // Read-only views for diagnostics and tests (null when absent).
  const Dev* NPC_F_PVM_HZXM_QueryDevByCamera(uint32_t dwCameraConnId) const;
  const Conn* NPC_F_PVM_HZXM_QueryConn(uint32_t dwLogicConnId) const { return QueryConn(dwLogicConnId); }
  int NPC_F_PVM_HZXM_DevCount() const { return DevCount(); }
  int NPC_F_PVM_HZXM_TransCount() const { return TransCount(); }
  // The module's timer service (null before initialisation).
  void* NPC_F_PVM_HZXM_TimerServer() const { return TimerService(); }

 private:
  bool OnInit() override;
  void OnUninit() override;
  const NPC_S_PVM_DP_SESSION_RESULTS& SessionResults() const override;
  int32_t OnOrderConnFail(Dev* dev, int32_t iResult) override;
  bool OnOrderConnUp(Dev* dev, Conn* conn) override;
  NPC_S_PVM_DP_FRAME FrameNext(Conn* conn, const uint8_t* data, size_t len) override;
  bool OnFrameError(Conn* conn, int code) override;
  void OnPayload(Conn* conn, const uint8_t* data, size_t len) override;
  size_t FrameTopUp(Conn* conn, const uint8_t* buffered, size_t len) override;
  int ClassifyPacket(Conn* conn, const uint8_t* pkt, int len, uint32_t* number) override;
  void OnPacket(Conn* conn, const uint8_t* pkt, int len) override;
  void OnDevTimer(Dev* dev) override;
  void OnCameraTimer(Dev* dev, Cam* cam) override;
  void OnDevDelete(Dev* dev) override;
  // Media (hzxm_live.cpp).
  void OnConnResult(Conn* conn, const NPC_S_PVM_NET_MSG_TCP_CONNECT& m, int32_t iResult) override;
  int32_t MediaLostResult(const Conn* conn) const override;
  void OnRedirect(Conn* conn) override;
  // The live flow's hooks (hzxm_live.cpp).
  const NPC_S_PVM_DP_LIVE_RULES& LiveRules() const override;
  int32_t LiveOpenStream(Dev* dev, Cam* cam, const NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY& body, int* stream) override;
  void OnLiveStart(Dev* dev, Cam* cam) override;
  void OnLiveStop(Cam* cam) override;
  void OnLiveReset(Cam* cam) override;
  bool OnLiveConnUp(Dev* dev, Cam* cam, Conn* conn) override;
  void OnLiveOpened(Dev* dev, Cam* cam) override;
  int SendLiveClose(Dev* dev, Cam* cam, uint8_t* msg, int len, uint32_t* dwTransId) override;
  int32_t LiveSwitchRefusal(Dev* dev, Cam* cam) override;
  void SwitchLive(Dev* dev, Cam* cam, int iChNo, int iStreamNo, uint8_t* msg, int len) override;
  void SendForceIFrame(Dev* dev, Cam* cam) override;
  void SendLiveMedia(Cam* cam, NPC_S_MON_MEDIA_FRAME_HEAD* head, const uint8_t* data, int64_t n) override;
  void LogLiveTimeOut(int st) override;
  void OnLiveRedirect(Cam* cam) override;
  const char* MediaLostText() const override { return "媒体连接断开"; }
  // Talk (hzxm_talk.cpp).
  void OnConnLost(Dev* dev, Conn* conn) override;
  void OnCameraDelete(Dev* dev, Cam* cam) override;

  // Received packets.
  void NPC_F_PVM_HZXM_DoProData(Conn* conn, const NPC_S_PVM_DP_HZXM_PARSED& p);
  void NPC_F_PVM_HZXM_DoProData_C1_LOGIN_RSP(Conn* conn, const NPC_S_PVM_DP_HZXM_PARSED& p);
  void NPC_F_PVM_HZXM_DoProData_C1_KEEPALIVE_REQ(Conn* conn, const NPC_S_PVM_DP_HZXM_PARSED& p);
  void NPC_F_PVM_HZXM_DoProData_Custom(const NPC_S_PVM_DP_HZXM_PARSED& p);
  // Orders.
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_MODIFY_DEV_PWD(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_CUSTOM(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_COM_OPEN(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_COM_CLOSE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_COM_SEND_DATA(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  // The configuration list (hzxm_cfg_list.cpp).
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_CONFIG(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_CfgRun(Dev* dev);
  int32_t NPC_F_PVM_HZXM_CfgStart(Dev* dev);
  void NPC_F_PVM_HZXM_CfgAnswer(Dev* dev, int32_t iResult, const void* rec = nullptr, size_t recLen = 0);
  void NPC_F_PVM_HZXM_CfgTimer(Dev* dev);
  bool NPC_F_PVM_HZXM_CfgSendRead(Dev* dev, int iKind, uint16_t usRequ, uint16_t usResp, const std::string& sDoc,
                                  const char* sExpectName);
  int32_t NPC_F_PVM_HZXM_CfgReadDone(Dev* dev, const NPC_S_PVM_DP_HZXM_CFG_EXPECT& e, int iRet, const char* text,
                                     size_t textLen);
  int32_t NPC_F_PVM_HZXM_CfgWifiWrite(Dev* dev, const NPC_S_PVM_DP_HZXM_CFG_AP* ap);
  int32_t NPC_F_PVM_HZXM_CfgSendWrite(Dev* dev, uint16_t usRequ, uint16_t usResp, int iKind, const std::string& text);
  // Answers every configuration order of a device that is going away.
  void NPC_F_PVM_HZXM_CfgDrop(Dev* dev, int32_t iResult);
  // A configuration answer (1041 or 1043) on a device's order connection; false when the
  // packet is not one the configuration list takes.
  bool NPC_F_PVM_HZXM_DoProData_Cfg(Conn* conn, const uint8_t* pkt, int len);
  // Sending: the packet is built straight in the module's send area and handed to the engine
  // (NET_SEND_DATA, data type 0). 0 when the connection is not up or the packet is too long.
  int NPC_F_PVM_HZXM_SendPacket(Conn* conn, uint16_t usMessageId, uint32_t dwSessionId, const void* data,
                                size_t len, uint32_t dwSequence = 0, uint8_t ucVersion = NPC_D_PVM_DP_HZXM_VERSION);
  int NPC_F_PVM_HZXM_SendProData(Conn* conn, uint32_t dwSessionId, uint16_t usMessageId, const std::string& text,
                                 uint32_t dwSequence = 0, uint8_t ucVersion = NPC_D_PVM_DP_HZXM_VERSION) {
    return NPC_F_PVM_HZXM_SendPacket(conn, usMessageId, dwSessionId, text.data(), text.size(), dwSequence, ucVersion);
  }

  // Live view, PTZ and alarms (hzxm_live.cpp).
  // A packet of the media features: true when it was taken.
  bool NPC_F_PVM_HZXM_DoProData_Media(Conn* conn, const uint8_t* pkt, int len);
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_PTZ(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_GUARD(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v, bool bGuard);
  void NPC_F_PVM_HZXM_DoOrderData_StartGuard(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_F_PVM_HZXM_DoOrderData_ORDER_GUARD(msg, len, v, true);
  }
  void NPC_F_PVM_HZXM_DoOrderData_StopGuard(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_F_PVM_HZXM_DoOrderData_ORDER_GUARD(msg, len, v, false);
  }
  // The video-quality orders, which the device family does not have.
  void NPC_F_PVM_HZXM_DoOrderData_NotSupported(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_DoProData_C14_MONITOR_CLAIM_RSP(Conn* conn, const uint8_t* pkt, int len);
  void NPC_F_PVM_HZXM_DoProData_C14_MONITOR_DATA(Conn* conn, const uint8_t* pkt, int len);
  void NPC_F_PVM_HZXM_TakeMonitorData(Cam* cam, const uint8_t* data, size_t n);
  void NPC_F_PVM_HZXM_DoProData_C21_ALARM_REQ(Conn* conn, const uint8_t* pkt, int len);
  // Ends the camera's flow: the media connection closed, or let go (left to the device to close).
  void NPC_F_PVM_HZXM_StopCameraRealplayFlow(Cam* cam, bool bCloseConn) {
    StopLiveFlow(cam, bCloseConn ? NPC_D_PVM_DP_LIVE_CONN_CLOSE : NPC_D_PVM_DP_LIVE_CONN_LET_GO);
  }
  // Cuts the camera's media buffer into frames and sends them up.
  void NPC_F_PVM_HZXM_CutMediaFrames(Cam* cam);
  // Talk (hzxm_talk.cpp).
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_START_TALK(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  // A talk packet (1431, 1433, 1435); true when taken.
  bool NPC_F_PVM_HZXM_DoProData_Talk(Conn* conn, const uint8_t* pkt, int len, uint16_t usMessageId);
  void NPC_F_PVM_HZXM_DoTalkAudio(Dev* dev, const uint8_t* pkt, int len);
  void NPC_F_PVM_HZXM_TalkConnResult(Conn* conn, int32_t iResult);
  void NPC_F_PVM_HZXM_StopTalkFlow(Dev* dev, bool bCloseConn, int32_t iResult);
  void NPC_F_PVM_HZXM_SetTalkState(Dev* dev, int iState);
  void NPC_F_PVM_HZXM_TalkTimer(Dev* dev);
  Cam* NPC_F_PVM_HZXM_TalkCamera(Dev* dev) const;
  // Record search (hzxm_search_order.cpp).
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_QUERY_FILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  // A search answer (1441) on an order connection; true when taken.
  bool NPC_F_PVM_HZXM_DoProData_Search(Conn* conn, const uint8_t* pkt, int len);
  void NPC_F_PVM_HZXM_SearchTimer(Dev* dev);
  // Ends the device's search (if any) with iResult.
  void NPC_F_PVM_HZXM_SearchEnd(Dev* dev, int32_t iResult);
  void OnOrderConnLost(Dev* dev) override;
  // Playback and download (hzxm_playback.cpp).
  friend class NPC_C_PVM_DP_HZXM_PlaybackTestPeer;
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_START_PLAY(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v,
                                                   bool bByTime);
  void NPC_F_PVM_HZXM_DoOrderData_PlayByName(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_F_PVM_HZXM_DoOrderData_ORDER_START_PLAY(msg, len, v, false);
  }
  void NPC_F_PVM_HZXM_DoOrderData_PlayByTime(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_F_PVM_HZXM_DoOrderData_ORDER_START_PLAY(msg, len, v, true);
  }
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_STOP_PLAY_RECFILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_CTRL_PLAY_RECFILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_START(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_STOP(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  // A playback or download packet (1422, 1423, 1425, 1426); true when taken.
  bool NPC_F_PVM_HZXM_DoProData_Backplay(Conn* conn, const uint8_t* pkt, int len, const NPC_S_PVM_DP_HZXM_PRO_HEAD& h);
  bool NPC_F_PVM_HZXM_TakeFrame(Cam* cam, NPC_S_PVM_DP_HZXM_SP_FRAME* f);
  int NPC_F_PVM_HZXM_PlayCutFrames(Cam* cam);
  void NPC_F_PVM_HZXM_DoRecordBackplayTimer(Dev* dev, Cam* cam);
  int NPC_F_PVM_HZXM_SendPlayCtrl(Dev* dev, Cam* cam, const char* sAction);
  int NPC_F_PVM_HZXM_SendPlayClaim(Dev* dev, Cam* cam, Conn* conn);
  void NPC_F_PVM_HZXM_PlayTimerStart(Cam* cam);
  void NPC_F_PVM_HZXM_PlayTimerStop(Cam* cam);
  void NPC_F_PVM_HZXM_PlayReset(Cam* cam);
  void NPC_F_PVM_HZXM_StopBackplay(Cam* cam, bool bCloseConn);
  NPC_S_PVM_DP_HZXM_DOWN_DATA* NPC_F_PVM_HZXM_DOWN_Find(uint32_t dwDownloadId) const;
  NPC_S_PVM_DP_HZXM_DOWN_DATA* NPC_F_PVM_HZXM_DOWN_FindByConn(uint32_t dwConnId) const;
  NPC_S_PVM_DP_HZXM_DOWN_DATA* NPC_F_PVM_HZXM_DOWN_CreateDownWorkData(Cam* cam, const char* sName, size_t nameLen);
  int NPC_F_PVM_HZXM_DOWN_StartDownloadFlow(Dev* dev, Cam* cam, NPC_S_PVM_DP_HZXM_DOWN_DATA* d);
  void NPC_F_PVM_HZXM_DOWN_StopDownloadFlow(NPC_S_PVM_DP_HZXM_DOWN_DATA* d, bool bCloseConn, int iState, int iPercent);
  void NPC_F_PVM_HZXM_DOWN_DoDownloadData(Conn* conn, const uint8_t* pkt, int len, const NPC_S_PVM_DP_HZXM_PRO_HEAD& h);
  void NPC_F_PVM_HZXM_DOWN_CutFrames(NPC_S_PVM_DP_HZXM_DOWN_DATA* d);
  void NPC_F_PVM_HZXM_DOWN_ConnResult(Conn* conn, int32_t iResult);
  void NPC_F_PVM_HZXM_DOWN_ConnLost(Conn* conn);
  void NPC_F_PVM_HZXM_DOWN_DropCamera(uint32_t dwCameraConnId);
  void NPC_F_PVM_HZXM_DOWN_Notice(const NPC_S_PVM_DP_HZXM_DOWN_DATA& d, int iState, int iPercent);
  std::vector<std::unique_ptr<NPC_S_PVM_DP_HZXM_DOWN_DATA>> m_tDowns;
  std::vector<uint8_t> m_tTalkOut;  // the caller's audio as the device takes it

  NPC_S_PVM_DP_HZXM_PARSED m_tParsed = {};  // the parsed form of the packet being handled
};

NPC_I_PVM_DevProtocol* NPC_F_PVM_DP_HZXM_Create();
void NPC_F_PVM_DP_HZXM_Destroy(NPC_I_PVM_DevProtocol* module);

#endif
