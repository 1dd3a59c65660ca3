// The ALRS device protocol module (vendor 2150): an order connection per device that carries the
// login (plain user name and password), the heartbeat and PTZ, and one media connection per
// camera that asks for the realplay and then carries frames in numbered packets, packet 0 with a
// 40-byte frame head tagged "RSFm". This header owns the module's record, its records and the
// module class; the generic session and live flow are the bases' (session_base.h,
// live_flow.h), the wire format is alrs_packet.h.
//
// Answers carry ALRS's own small codes: 1 connect parameters unreadable or camera unknown,
// 2 device not created / order copy failed (realplay) / no order connection (PTZ), 3 realplay
// already running or PTZ not sent, 4 no camera slot / media connection failed or timed out /
// camera timed out, 5 connect order copy failed, 6 login flow not started or order connection
// failed or timed out, 7 login answer timed out; login and realplay failures carry the device's
// acknowledge flag unchanged, a login answer too short for its values 2001.
#ifndef KORVEN_PROTOCOLS_ALRS_ALRS_PROTOCOL_H
#define KORVEN_PROTOCOLS_ALRS_ALRS_PROTOCOL_H

#include <cstdint>
#include <vector>

#include "protocols/alrs/alrs_packet.h"
#include "protocols/common/live_flow.h"

extern const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_ALRS_MODULE_RECORD;

// Logical-connection kinds.
constexpr int NPC_D_PVM_DP_ALRS_CONN_TYPE_ORDER = NPC_D_PVM_DP_CONN_TYPE_ORDER;
constexpr int NPC_D_PVM_DP_ALRS_CONN_TYPE_MEDIA = 3;

// Login states: connecting and logged in are the session base's; 2 is ALRS's login request out.
constexpr int NPC_D_PVM_DP_ALRS_DEV_LOGIN_STATE_CONNECTING = NPC_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING;
constexpr int NPC_D_PVM_DP_ALRS_DEV_LOGIN_STATE_WAIT_LOGIN_RESP = 2;

// Realplay states: the live flow's.
constexpr int NPC_D_PVM_DP_ALRS_REALPLAY_FLOW_STATE_MEDIA_CONNECTING = NPC_D_PVM_DP_LIVE_STATE_MEDIA_CONNECTING;
constexpr int NPC_D_PVM_DP_ALRS_REALPLAY_FLOW_STATE_WAIT_RESP = NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN;
constexpr int NPC_D_PVM_DP_ALRS_REALPLAY_FLOW_STATE_PLAYING = NPC_D_PVM_DP_LIVE_STATE_PLAYING;

// Time rules (seconds on the monotonic clock).
constexpr int NPC_D_PVM_DP_ALRS_HEARTBEAT_SECS = 5;    // sent when more than 4 s have passed
constexpr int NPC_D_PVM_DP_ALRS_TIMEOUT_SECS = 120;    // heartbeat, login, connect, camera
constexpr int NPC_D_PVM_DP_ALRS_LIVE_WAIT_SECS = 31;   // realplay states 1 and 2

struct NPC_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA : NPC_S_PVM_DP_LOGIC_CONN_BASE {};

struct NPC_S_PVM_DP_ALRS_CAMERA_DATA : NPC_S_PVM_DP_LIVE_CAMERA_BASE {
  // The frame under construction.
  bool bFrameOpen = false;     // packets of a frame are being collected
  bool bFrameSkip = false;     // the frame has a type the module does not take: its packets go
  uint16_t usPacketCount = 0;  // packets of the frame
  uint16_t usExpectNo = 0;     // the next packet number
  NPC_S_MON_MEDIA_FRAME_HEAD tFrameHead{};
  // The frame laid out as the media notice that carries it up: room for the notice's head, then
  // the data as the packets bring it, so the data is copied once, from the packet to here.
  std::vector<uint8_t> tFrameBuf;
  bool bResync = false;        // look for the next packet 0 with the tag
  // PTZ: the last command's code and class, and whether the last message was a stop (a camera
  // starts at rest, so a first stop sends nothing).
  uint16_t usLastPtzCode = 0;
  uint32_t dwLastPtzClass = 0;
  bool bLastPtzStop = true;
};

struct NPC_S_PVM_DP_ALRS_DEV_DATA : NPC_S_PVM_DP_DEV_BASE<NPC_S_PVM_DP_ALRS_CAMERA_DATA> {
  uint32_t dwLoginSession = 0;  // the login answer's session value, sent with every realplay
  uint8_t ucLoginSecond = 0;    // the login answer's second value (kept)
};

class NPC_C_PVM_DP_ALRS_Protocol final
    : public NPC_C_PVM_DP_LiveSessionBase<NPC_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA, NPC_S_PVM_DP_ALRS_DEV_DATA,
                                          NPC_S_PVM_DP_ALRS_CAMERA_DATA> {
 public:
  using Conn = NPC_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA;
  using Dev = NPC_S_PVM_DP_ALRS_DEV_DATA;
  using Cam = NPC_S_PVM_DP_ALRS_CAMERA_DATA;

  NPC_C_PVM_DP_ALRS_Protocol();
  ~NPC_C_PVM_DP_ALRS_Protocol();
  static const NPC_S_PVM_ORDER_ROW kOrders[];

  // The number of device records (one per login in use).
  int NPC_F_PVM_ALRS_GetDevNum() const { return DevCount(); }

  // PTZ (530).
  void NPC_F_PVM_ALRS_DoOrderData_ORDER_PTZ(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);

 private:
  // Session hooks.
  const NPC_S_PVM_DP_SESSION_RESULTS& SessionResults() const override;
  NPC_S_PVM_DP_LOGIN_LIMITS LoginLimits() const override;
  bool ReplacesSameChannel() const override { return true; }
  void OnCameraReplaced(Dev* dev, Cam* old, uint32_t dwNewCameraConnId) override;
  int32_t OnOrderConnFail(Dev* dev, int32_t iResult) override;
  bool OnOrderConnUp(Dev* dev, Conn* conn) override;
  void OnOrderConnLost(Dev* dev) override;
  NPC_S_PVM_DP_FRAME FrameNext(Conn* conn, const uint8_t* data, size_t len) override;
  void OnPacket(Conn* conn, const uint8_t* pkt, int len) override;
  void OnDevTimer(Dev* dev) override;
  void OnCameraTimer(Dev* dev, Cam* cam) override;

  // Live hooks.
  const NPC_S_PVM_DP_LIVE_RULES& LiveRules() const override;
  int32_t LiveOpenStream(Dev*, Cam*, const NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY& body, int* stream) override;
  bool OnLiveConnUp(Dev* dev, Cam* cam, Conn* conn) override;
  void OnLiveReset(Cam* cam) override;
  void SwitchLive(Dev*, Cam*, int, int, uint8_t* msg, int len) override;

  // The protocol.
  bool NPC_F_PVM_ALRS_SendProDataToUp(Conn* conn, const uint8_t* pkt, size_t n);
  bool NPC_F_PVM_ALRS_PRO_SendProData_LoginReq(Dev* dev, Conn* conn);
  bool NPC_F_PVM_ALRS_PRO_SendProData_HeartbeatReq(Dev* dev);
  bool NPC_F_PVM_ALRS_PRO_SendProData_RealplayReq(Dev* dev, Cam* cam, Conn* conn);
  bool NPC_F_PVM_ALRS_PRO_SendProData_PtzCtrlReq(Dev* dev, Cam* cam, uint16_t usCode, bool bStop, uint32_t dwClass);
  void NPC_F_PVM_ALRS_DoRecvProData(Dev* dev, Conn* conn, const uint8_t* pkt, size_t len);
  void NPC_F_PVM_ALRS_DoLoginResp(Dev* dev, const uint8_t* pkt, size_t len, uint16_t usAckFlag);
  void NPC_F_PVM_ALRS_DoMediaData(Dev* dev, Cam* cam, const uint8_t* pkt, size_t len);
  void NPC_F_PVM_ALRS_DoSingleMediaPacket(Cam* cam, const uint8_t* pkt, size_t len);
  void NPC_F_PVM_ALRS_SendMediaDataToUp(Cam* cam);
  void NPC_F_PVM_ALRS_DropFrame(Cam* cam, bool bResync);
};

#endif
