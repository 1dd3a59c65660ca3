// The QXSP device protocol module (vendor 1009): the maker's own device protocol. This header
// owns the module's record, its records (logical connection, device, camera) and the module class.
// The generic session (camera connect and disconnect, connection staging and loss, framing, the
// timer walk) is the session base's (protocols/common/session_base.h); QXSP fills its hooks with
// what is QXSP's own: the framer and the packets, the version consult and login, keep-alive and
// the login answer's time-out, the spare connection, and the translation of device result codes.
// The wire format itself lives in qxsp_packet.h.
//
// Live view (realplay, media frames, the live-view control orders and the backlog defence) is
// implemented in qxsp_live.cpp on the same class; its wire format lives in qxsp_live_packet.h.
//
// The engine creates the module through its record (NPC_D_PVM_DP_QXSP_MODULE_RECORD), initialises
// it, hands it the bus's QXSP encryption type through the record's option hook (which is also the
// option byte offered in the version consult), and destroys it through this class after
// uninitialising.
#ifndef KORVEN_PROTOCOLS_QXSP_QXSP_PROTOCOL_H
#define KORVEN_PROTOCOLS_QXSP_QXSP_PROTOCOL_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "bus/pvm_records.h"
#include "protocols/common/live_flow.h"
#include "protocols/qxsp/qxsp_backplay.h"
#include "protocols/qxsp/qxsp_live_packet.h"
#include "protocols/qxsp/qxsp_order_packet.h"
#include "protocols/qxsp/qxsp_packet.h"
#include "protocols/qxsp/qxsp_talk_packet.h"

// The module's record: vendor id, name, class, capability flags, order ranges, table sizes, its
// constructor, destructor and option hook. protocols/registry.cpp lists it; tests and benchmarks
// that register the module point at it.
extern const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_QXSP_MODULE_RECORD;

// Logical-connection kinds.
constexpr int NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_ORDER = NPC_D_PVM_DP_CONN_TYPE_ORDER;  // the device's order connection
constexpr int NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_REALPLAY = 3;   // live-view media
constexpr int NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_FILE_DOWN = 4;  // playback or download media
constexpr int NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_TALK = 5;       // talk
constexpr int NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_SPARE = 6;      // spare device connection

// Device login states: the shared ones, and QXSP's handshake between them.
constexpr int NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_IDLE = NPC_D_PVM_DP_DEV_LOGIN_STATE_IDLE;
constexpr int NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_CONNECTING = NPC_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING;
constexpr int NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP = 2;
constexpr int NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP = 3;
constexpr int NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_LOGINED = NPC_D_PVM_DP_DEV_LOGIN_STATE_LOGINED;

// Session time-outs (seconds on the monotonic clock, NowMono).
constexpr int NPC_D_PVM_DP_QXSP_LOGIN_TIMEOUT_SECS = NPC_D_PVM_DP_LOGIN_TIMEOUT_SECS;  // states 1 and 3 of the device
constexpr int NPC_D_PVM_DP_QXSP_CAMERA_CONN_TIMEOUT_SECS = NPC_D_PVM_DP_CAMERA_CONN_TIMEOUT_SECS;
constexpr int NPC_D_PVM_DP_QXSP_HEARTBEAT_TIMEOUT_SECS = 120;  // since the last beat received
constexpr int NPC_D_PVM_DP_QXSP_HEARTBEAT_INTERVAL_SECS = 5;
constexpr int NPC_D_PVM_DP_QXSP_TRANS_EXPIRE_SECS = 119;
// Values of a camera's bResync.
constexpr int NPC_D_PVM_DP_QXSP_RESYNC_LOST = 1;
constexpr int NPC_D_PVM_DP_QXSP_RESYNC_JUNK = 2;
// A live-view open (flow state 2) or close (state 4) that the device leaves unanswered for more
// than this many seconds ends the flow.
constexpr int NPC_D_PVM_DP_QXSP_REALPLAY_RESP_TIMEOUT_SECS = 31;

// Disconnect notices (ORDER_NOTIFY_DISCONNECT causes and texts): the session base's.
constexpr int32_t NPC_D_PVM_DP_QXSP_DISCONN_CAUSE_MEDIA = NPC_D_PVM_DP_DISCONN_CAUSE_MEDIA;
constexpr int32_t NPC_D_PVM_DP_QXSP_DISCONN_CAUSE_ORDER = NPC_D_PVM_DP_DISCONN_CAUSE_ORDER;
#define NPC_D_PVM_DP_QXSP_DISCONN_TEXT_MEDIA NPC_D_PVM_DP_DISCONN_TEXT_MEDIA
#define NPC_D_PVM_DP_QXSP_DISCONN_TEXT_ORDER NPC_D_PVM_DP_DISCONN_TEXT_ORDER

// The live-view cache factor (about twenty seconds of video).
constexpr int NPC_D_PVM_DP_QXSP_CACHE_FACTOR = 20;

struct NPC_S_PVM_DP_QXSP_LOGIC_TCP_CONN_DATA : NPC_S_PVM_DP_LOGIC_CONN_BASE {
  int iEncType = 0;     // agreed in the version consult: 0 plain, 2 encrypted
  int bSpareReady = 0;  // a spare connection (type 6) is established
};

// Camera work modes.
constexpr int NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_IDLE = 0;
constexpr int NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_REALPLAY = 1;

// Realplay flow states: the live flow's.
constexpr int NPC_D_PVM_DP_QXSP_REALPLAY_FLOW_STATE_IDLE = NPC_D_PVM_DP_LIVE_STATE_IDLE;
constexpr int NPC_D_PVM_DP_QXSP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING = NPC_D_PVM_DP_LIVE_STATE_MEDIA_CONNECTING;
constexpr int NPC_D_PVM_DP_QXSP_REALPLAY_FLOW_STATE_WAIT_OPEN_RESP = NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN;
constexpr int NPC_D_PVM_DP_QXSP_REALPLAY_FLOW_STATE_PLAYING = NPC_D_PVM_DP_LIVE_STATE_PLAYING;
constexpr int NPC_D_PVM_DP_QXSP_REALPLAY_FLOW_STATE_WAIT_CLOSE_RESP = NPC_D_PVM_DP_LIVE_STATE_WAIT_CLOSE;

// Result codes of live-view refusals that are not module result codes of the bus table.
constexpr int32_t NPC_D_PVM_DP_QXSP_ERRORCODE_QUALITY_NOT_SUPPORT = 205;    // video quality, old device
constexpr int32_t NPC_D_PVM_DP_QXSP_ERRORCODE_ONLY_I_NOT_SUPPORT = 121;     // I-frame-only, old device

// The reopen marker sent up after a cache clear: iMediaType 100 with this many zero bytes.
constexpr int NPC_D_PVM_DP_QXSP_REOPEN_MARKER_LEN = NPC_D_PVM_DP_REOPEN_MARKER_LEN;

// The camera's talk (qxsp_talk.cpp): its connection (type 5), flow state, the formats of the
// start order and of the device's answer, and the audio waiting for a whole piece.
struct NPC_S_PVM_DP_QXSP_TALK_DATA {
  uint32_t dwTalkProTcpConnId = 0;  // 0 when none
  int bTalkConnUp = 0;              // the engine reported the talk connection established
  int iTalkFlowState = 0;           // NPC_D_PVM_DP_QXSP_TALK_STATE_*
  int64_t tTalkStateTime = 0;       // monotonic seconds (NowMono) of the last iTalkFlowState change
  int iTalkKind = 0;                // NPC_D_PVM_DP_QXSP_TALK_KIND_*
  uint16_t usStartMsgId = 0;        // the start request sent, whose answer is awaited
  int iTalkMode = 0;
  std::vector<uint8_t> tTalkExtData;  // extra data of a version-2 start
  int iDevAudioCodecId = 0, iDevAudioBitRate = 0, iDevAudioSampleRate = 0, iDevAudioChNum = 0;
  int iDevVideoCodecId = 0, iDevVideoWidth = 0, iDevVideoHeight = 0, iDevVideoBitRate = 0, iDevVideoFrameRate = 0;
  int iTalkChNo = 0;
  int iReqAudioCodecId = 0;
  int iReqAudioSampleRate = 0;  // of a version-2 start: the device format its success implies
  int iReqAudioBitRate = 0;
  NPC_S_PVM_DP_PENDING_ORDER tRequ;  // the talk order waiting for the device (start or control)
  NPC_S_PVM_DP_QXSP_TALK_PACKER tPacker;
};

// The realplay flow is the live flow's record (tFlow).
struct NPC_S_PVM_DP_QXSP_CAMERA_DATA : NPC_S_PVM_DP_LIVE_CAMERA_BASE {
  int iCameraWorkMode = 0;        // NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_*
  uint32_t dwMediaSessionId = 0;  // from the extended open answer
  int bResync = 0;                // the receive buffer must find a packet boundary before framing:
                                  // 1 after lost or dropped bytes (video then waits for an
                                  // I-frame), 2 over junk that followed a whole packet (nothing
                                  // of a packet was lost, so the stream goes on as it is)
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA tBp;  // playback and download (qxsp_backplay.cpp)
  NPC_S_PVM_DP_QXSP_TALK_DATA tTalk;
};

// The login identity, the connect order's fields, the order connection and the keep-alive times
// are the base record's; QXSP keeps what its login agrees and answers.
struct NPC_S_PVM_DP_QXSP_DEV_DATA : NPC_S_PVM_DP_DEV_BASE<NPC_S_PVM_DP_QXSP_CAMERA_DATA> {
  uint32_t dwLoginId = 0;
  uint16_t usProVersion = 0;
  uint8_t ucLoginMode = 0;
  // Device information texts of the login answer, as received.
  char sLoginText1[8 + 1] = {};
  char sLoginText2[36 + 1] = {};
  char sLoginText3[32 + 1] = {};
  char sLoginText4[32 + 1] = {};
  char sLoginText5[36 + 1] = {};
  char sLoginText6[32 + 1] = {};
  char sLoginText7[32 + 1] = {};
  int iAbility[8] = {};  // [1] playback by time, [3] speed control
  uint8_t ucChannelInfo[16] = {};
  uint32_t dwLoginValue[3] = {};
};

class NPC_C_PVM_DP_QXSP_Protocol final
    : public NPC_C_PVM_DP_LiveSessionBase<NPC_S_PVM_DP_QXSP_LOGIC_TCP_CONN_DATA, NPC_S_PVM_DP_QXSP_DEV_DATA,
                                      NPC_S_PVM_DP_QXSP_CAMERA_DATA> {
 public:
  using Conn = NPC_S_PVM_DP_QXSP_LOGIC_TCP_CONN_DATA;
  using Dev = NPC_S_PVM_DP_QXSP_DEV_DATA;
  using Cam = NPC_S_PVM_DP_QXSP_CAMERA_DATA;

  NPC_C_PVM_DP_QXSP_Protocol();
  ~NPC_C_PVM_DP_QXSP_Protocol();

  // The orders the module takes, sorted by code; its record lists them.
  static const NPC_S_PVM_ORDER_ROW kOrders[];

  // The bus's QXSP encryption type: offered to every device as the version-consult option byte
  // (ucConsultOption). The engine hands it over right after registering the module and again from
  // NPC_F_NXTP_SetEncryptType on the caller's thread, so the value is kept atomically; it applies
  // to consults sent from then on.
  void NPC_F_PVM_QXSP_SetEncryptType(int iEncType);
  // Sets the option byte alone (same rules).
  void NPC_F_PVM_QXSP_SetConsultOption(uint8_t ucConsultOption) { m_ucConsultOption.store(ucConsultOption); }
  uint8_t NPC_F_PVM_QXSP_GetConsultOption() const { return m_ucConsultOption.load(); }

  // Read-only views for diagnostics and tests (null when absent).
  const Dev* NPC_F_PVM_QXSP_QueryDevByCamera(uint32_t dwCameraConnId) const;
  const Cam* NPC_F_PVM_QXSP_QueryCamera(uint32_t dwCameraConnId) const { return FindCamera(dwCameraConnId); }
  const Conn* NPC_F_PVM_QXSP_QueryConn(uint32_t dwLogicConnId) const { return QueryConn(dwLogicConnId); }
  const Dev* NPC_F_PVM_QXSP_DevAt(int slot) const { return DevAt(slot); }
  int NPC_F_PVM_QXSP_DevCount() const { return DevCount(); }
  int NPC_F_PVM_QXSP_ConnCount() const { return ConnCount(); }
  int NPC_F_PVM_QXSP_TransCount() const { return TransCount(); }

 private:
  // The session base's hooks.
  void OnConnResult(Conn* conn, const NPC_S_PVM_NET_MSG_TCP_CONNECT& m, int32_t iResult) override;
  bool OnOrderConnUp(Dev* dev, Conn* conn) override;
  void OnCameraConnect(Dev* dev, Cam* cam, const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body) override;
  void OnMediaConnLost(Dev* dev, Cam* cam, Conn* conn) override;
  NPC_S_PVM_DP_FRAME FrameNext(Conn* conn, const uint8_t* data, size_t len) override;
  NPC_S_PVM_DP_LOGIN_LIMITS LoginLimits() const override;
  bool OnFrameError(Conn* conn, int code) override;
  int ClassifyPacket(Conn* conn, const uint8_t* pkt, int len, uint32_t* number) override;
  void OnPacket(Conn* conn, const uint8_t* pkt, int len) override;
  void OnDevTimer(Dev* dev) override;
  void OnCameraTimer(Dev* dev, Cam* cam) override;
  void OnCameraDelete(Dev* dev, Cam* cam) override;

  // Network messages from the engine.
  void NPC_F_PVM_QXSP_DoSpareConnResult(Conn* conn, int32_t iResult);

  // The live flow's hooks (qxsp_live.cpp).
  const NPC_S_PVM_DP_LIVE_RULES& LiveRules() const override;
  int32_t LiveMayOpen(Dev* dev, Cam* cam) override;
  int32_t LiveOpenStream(Dev* dev, Cam* cam, const NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY& body, int* stream) override;
  Conn* LiveTakeConn(Dev* dev, Cam* cam) override;
  void OnLiveStart(Dev* dev, Cam* cam) override;
  void OnLiveStop(Cam* cam) override;
  void OnLiveReset(Cam* cam) override;
  bool OnLiveConnUp(Dev* dev, Cam* cam, Conn* conn) override;
  int SendLiveClose(Dev* dev, Cam* cam, uint8_t* msg, int len, uint32_t* dwTransId) override;
  int32_t LiveSwitchRefusal(Dev* dev, Cam* cam) override;
  void SwitchLive(Dev* dev, Cam* cam, int iChNo, int iStreamNo, uint8_t* msg, int len) override;
  void SendForceIFrame(Dev* dev, Cam* cam) override;
  void SendLiveMedia(Cam* cam, NPC_S_MON_MEDIA_FRAME_HEAD* head, const uint8_t* data, int64_t n) override;
  void LogLiveTimeOut(int st) override;
  void OnLiveRedirect(Cam* cam) override;

  // Received packets.
  void NPC_F_PVM_QXSP_DoSingleProPacket(Conn* conn, const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_DoProPacket_P0_HEARTBEAT(Conn* conn, const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_DoProPacket_P1_VER_CONSULT_GET_TOKEN(Conn* conn, const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_DoProPacket_P1_LOGIN(Conn* conn, const uint8_t* pkt, int len, bool bCustom);
  void NPC_F_PVM_QXSP_DoProPacket_P2_REALPLAY_OPEN(Conn* conn, const uint8_t* pkt, int len, bool bExtended);
  void NPC_F_PVM_QXSP_DoProPacket_P2_REALPLAY_CLOSE(Conn* conn, const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_DoProPacket_P2_GET_VIDEO_QUALITY_CAP(const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_DoProPacket_P2_GET_VIDEO_QUALITY_LEVEL(const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_DoMediaPacket_PE_VIDEO_FRAME(Conn* conn, const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_DoMediaPacket_PE_AUDIO_FRAME(Conn* conn, const uint8_t* pkt, int len);
  // The framer of a realplay connection out of step: the search for the next packet boundary.
  NPC_S_PVM_DP_FRAME NPC_F_PVM_QXSP_FrameResync(Cam* cam, const uint8_t* data, size_t len);

  // Orders 534, 535, 536, 592 and 593: a transaction on the order connection.
  void NPC_F_PVM_QXSP_DoOrderData_LiveCtrl(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);

  // Sending to the device.
  int NPC_F_PVM_QXSP_PRO_SendProDataToDev(Conn* conn, uint16_t usMsgFuncId, uint32_t dwTransId, const void* part1,
                                          int len1, const void* part2, int len2);
  // Hands the packet that lies in the module's send area (BeginNetSendData) to the engine,
  // encrypting it first when the connection encrypts.
  int NPC_F_PVM_QXSP_SendProDataAtTypeToUp(Conn* conn, uint8_t* packet, int len, int32_t iDataType);
  int NPC_F_PVM_QXSP_PRO_SendProData_P0_HEARTBEAT(Conn* conn);
  int NPC_F_PVM_QXSP_PRO_SendProData_P1_VER_CONSULT_GET_TOKEN(Conn* conn);
  int NPC_F_PVM_QXSP_PRO_SendProData_LOGIN(Dev* dev, Conn* conn, const char* sToken);
  // The request that opens the camera's stream on its media connection: the extended form above
  // version 0x0202.
  int NPC_F_PVM_QXSP_PRO_SendProData_P2_REALPLAY_OPEN(Dev* dev, Cam* cam, Conn* media);
  int NPC_F_PVM_QXSP_PRO_SendProData_P2_REALPLAY_CLOSE(Dev* dev, Conn* media, uint32_t dwTransId, int iChNo,
                                                       int iStreamNo);
  // Answers the transaction a result-only response names.
  void NPC_F_PVM_QXSP_SendRespMsgToUp(uint32_t dwTransId, uint8_t ucResult, const char* sOpName);

  // Flows.
  int NPC_F_PVM_QXSP_StartSpareConn(Dev* dev);
  // The camera a realplay connection serves, or null.
  Cam* NPC_F_PVM_QXSP_RealplayCamera(const Conn* conn, Dev** outDev = nullptr) const { return LiveCamera(conn, outDev); }
  // The empty frame with iFrameFlag 2 that makes the player drop what it holds.
  int NPC_F_PVM_QXSP_SendEndFrameToUpApp(Cam* cam) { return SendEndFrameToUp(cam->dwCameraConnId); }
  // Converts an audio frame and sends it up (the conversion writes straight into the notice).
  void NPC_F_PVM_QXSP_SendAudioToUp(Cam* cam, NPC_S_MON_MEDIA_FRAME_HEAD* head, int conv, const uint8_t* data,
                                    int64_t len);

  // Record search, configuration and the other orders that wait for the device in a
  // transaction (qxsp_orders.cpp). The packet handler takes their answers, the device's alarms
  // and its custom requests (false for any other number).
  bool NPC_F_PVM_QXSP_DoProPacket_Trans(Conn* conn, const NPC_S_PVM_DP_QXSP_MSG_HEAD& h, const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_QUERY_RECFILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_NSP_QUERY_FILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_NSP_QUERY_FILE_RANGE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_NSP_QUERY_FILE_DATE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_GET_CONFIG(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_SET_CONFIG(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_Other(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  // The common request path: the device's order connection (else 1005), a transaction holding
  // a copy of the order, and the request (head, body, extra data) sent with the transaction's
  // id; a transaction or send failure answers 1001 and frees the transaction. 1 when the order
  // now waits for the device's answer.
  int NPC_F_PVM_QXSP_OrderCh_SendTransData(uint8_t* msg, int len, Dev* dev, Cam* cam, uint16_t usMsgId,
                                           const void* body, int bodyLen, const void* extData, int extLen);
  // The search and configuration orders' prologue: the order's fixed body read into *body when
  // bLenOk holds (else logged with the order's name and answered 2002), then its camera and device
  // (else 1005). Null when the order has been answered.
  template <typename Body>
  Cam* NPC_F_PVM_QXSP_TransOrderCamera(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v, bool bLenOk,
                                       const char* sOrderName, Body* body, Dev** dev);
  // A record search: the prologue (the order must be iOrderLen long), then build(dev, cam, body,
  // &request) gives 0 with the request built, or the code the order is answered with; the request
  // takes the common path.
  template <typename Body, typename Build>
  void NPC_F_PVM_QXSP_SearchOrder(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v, int iOrderLen,
                                  const char* sOrderName, Build build);
  // Search answers (P3_QUERY_FILE and the extended ones).
  void NPC_F_PVM_QXSP_DoProData_SearchAnswer(const NPC_S_PVM_DP_QXSP_MSG_HEAD& h, const uint8_t* pkt, int len);
  // Answers that carry data into the kept order.
  void NPC_F_PVM_QXSP_DoProData_DataAnswer(const NPC_S_PVM_DP_QXSP_MSG_HEAD& h, const uint8_t* pkt, int len);
  // The device's alarm messages (ORDER_ALARM_DATA up) and custom requests (ORDER_RAW_DATA up).
  void NPC_F_PVM_QXSP_DoProPacket_P5_ALARM(Conn* conn, const uint8_t* pkt, int len, bool bSendAlarm);
  void NPC_F_PVM_QXSP_DoProPacket_PA_CUSTOM_REQU(Conn* conn, const uint8_t* pkt, int len);

  // Playback and download (qxsp_backplay.cpp).
  bool NPC_F_PVM_QXSP_DoProPacket_Backplay(Conn* conn, const NPC_S_PVM_DP_QXSP_MSG_HEAD& h, const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_START_PLAY_RECFILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_PLAY_RECFILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_PLAY_BACK_SPEED(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_REC_DOWNLOAD_START(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v,
                                                           bool bByTimeOrder);
  void NPC_F_PVM_QXSP_DoOrderData_DownloadByName(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_F_PVM_QXSP_DoOrderData_ORDER_REC_DOWNLOAD_START(msg, len, v, false);
  }
  void NPC_F_PVM_QXSP_DoOrderData_DownloadByTime(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_F_PVM_QXSP_DoOrderData_ORDER_REC_DOWNLOAD_START(msg, len, v, true);
  }
  void NPC_F_PVM_QXSP_DoOrderData_StopBackplay(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  int QxspBackPlayStart(Dev* dev, Cam* cam, const char* sFileName);
  void NPC_F_PVM_QXSP_Backplay_StopBackplay(Cam* cam, bool bTellEngine);
  void NPC_F_PVM_QXSP_SetBackplayState(Cam* cam, int iState);
  Cam* NPC_F_PVM_QXSP_BackplayCamera(const Conn* conn, Dev** outDev = nullptr) const;
  void NPC_F_PVM_QXSP_DoBackplayConnResult(Conn* conn, int32_t iResult);
  void NPC_F_PVM_QXSP_DoProData_DownloadOpen(Conn* conn, const uint8_t* pkt, int len, bool bByTime);
  void NPC_F_PVM_QXSP_Backplay_OpenFailed(Dev* dev, Cam* cam, int32_t iCode, uint8_t ucDevResult);
  int NPC_F_PVM_QXSP_TimeBack_DownNextFile(Dev* dev, Cam* cam);
  void NPC_F_PVM_QXSP_TimeBack_DoQueryFileResp(Cam* cam, Dev* dev, const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_Backplay_DoRecvBackplayData(Dev* dev, Cam* cam, const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_FileDown_DoFileDownloadProc(Dev* dev, Cam* cam, const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_Backplay_DoBackplayTimer(Dev* dev, Cam* cam);
  void NPC_F_PVM_QXSP_BackplayTimer_StartTimer(Cam* cam);
  void NPC_F_PVM_QXSP_BackplayTimer_SetInterval(Cam* cam, int iInterval);
  void NPC_F_PVM_QXSP_BackplayTimer_StopTimer(Cam* cam);
  int NPC_F_PVM_QXSP_Backplay_JumpPlay(Dev* dev, Cam* cam, int iValue);
  int NPC_F_PVM_QXSP_Backplay_TimePlayback_JumpPlay(Dev* dev, Cam* cam, Conn* media, int iValue);
  void NPC_F_PVM_QXSP_Backplay_QueueFrame(Cam* cam, const NPC_S_MON_MEDIA_FRAME_HEAD& head, const uint8_t* data,
                                          int64_t len);
  void NPC_F_PVM_QXSP_Backplay_QueueAudio(Cam* cam, NPC_S_MON_MEDIA_FRAME_HEAD* head, const uint8_t* data,
                                          int64_t len);
  int NPC_F_PVM_QXSP_SendBackplayReq(Cam* cam, uint16_t usMsgId, uint32_t dwValue);
  int NPC_F_PVM_QXSP_SendDownloadGet(Cam* cam, int iSeq);
  int NPC_F_PVM_QXSP_SendDownloadOpen(Dev* dev, Cam* cam, Conn* media);
  int NPC_F_PVM_QXSP_SendDownloadOpenByTime(Dev* dev, Cam* cam, Conn* media, const NPC_S_TD_DATE_TIME& tBegin,
                                            const NPC_S_TD_DATE_TIME& tEnd, const NPC_S_TD_DATE_TIME& tPos);
  // The playback's time rules, from the camera timer.
  void NPC_F_PVM_QXSP_Backplay_CameraTimer(Dev* dev, Cam* cam);
  // Talk (qxsp_talk.cpp): the orders 560 to 564 and the talk media of 672, the answers on a talk
  // connection (false for any other number or connection), the talk connection's outcome, and
  // the flows.
  bool NPC_F_PVM_QXSP_DoProPacket_Talk(Conn* conn, const NPC_S_PVM_DP_QXSP_MSG_HEAD& h, const uint8_t* pkt, int len);
  void NPC_F_PVM_QXSP_DoTalkConnResult(Conn* conn, int32_t iResult);
  void NPC_F_PVM_QXSP_DoOrderData_StartTalk(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_STOP_TALK(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_TALK_EX(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  // Opens the talk connection (or takes the camera's one that is up and sends the start at once)
  // and enters state 1 (or 3). 0, or the result the waiting start gets (nothing answered here).
  int NPC_F_PVM_QXSP_Talk_StartTalkFlow(Dev* dev, Cam* cam, int iTalkKind);
  // Sends the start request of the talk's kind on its connection and enters state 3.
  int NPC_F_PVM_QXSP_Talk_SendStart(Dev* dev, Cam* cam, Conn* conn);
  // Closes the talk connection and clears the talk record (state 0); an order still waiting is
  // answered iPendingResult.
  void NPC_F_PVM_QXSP_Talk_StopTalkFlow(Cam* cam, int32_t iPendingResult);
  void NPC_F_PVM_QXSP_Talk_SetState(Cam* cam, int iState);
  // The camera whose talk connection this is (and its device), or null.
  Cam* NPC_F_PVM_QXSP_TalkCamera(const Conn* conn, Dev** outDev = nullptr) const;
  // The 32-second limit of talk states 1 to 3 (from the camera timer).
  void NPC_F_PVM_QXSP_Talk_DoTimer(Cam* cam);

  std::atomic<uint8_t> m_ucConsultOption{0};

  // Tests reach the private flows that later features start (media connections, transactions).
  friend class NPC_C_PVM_DP_QXSP_TestPeer;
  friend class NPC_C_PVM_DP_QXSP_BackplayTestPeer;
};

// The record's entry points: create, destroy (through the concrete class) and the option hook
// (NPC_D_PVM_MODULE_OPTION_ENCRYPT_TYPE hands over the bus's encryption type).
NPC_I_PVM_DevProtocol* NPC_F_PVM_DP_QXSP_Create();
void NPC_F_PVM_DP_QXSP_Destroy(NPC_I_PVM_DevProtocol* module);
void NPC_F_PVM_DP_QXSP_SetOption(NPC_I_PVM_DevProtocol* module, int iOption, int iValue);

#endif
