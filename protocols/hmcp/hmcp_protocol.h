// The HMCP device protocol module (vendor 1007): service packets on one connection per camera.
// Every camera connect makes a device record of its own (NPC_D_PVM_CAP_DEV_PER_CONNECT) whose one
// connection carries the whole session: the login (0x60001), the open and close of the live
// stream (0x60003, 0x60004, answers matched by transaction key), the media packets (0x60102) and
// the device's heartbeats, which are echoed. PTZ (530) is answered 0 at once without device work.
// This header owns the module's record, its records and the module class; the generic session
// and live flow are the bases' (session_base.h, live_flow.h), the wire format is hmcp_packet.h.
//
// Answers carry ALRS's small codes: 1 connect parameters unreadable or camera unknown, 2 device
// not created or order copy failed (open), 3 live view already running, 4 no camera slot, a
// failed login (a result other than 0, or an answer too short for its session value) or the
// open unanswered for 31 s, 5 connect order copy failed, 6 login not started or the connection
// failed or timed out, 7 login answer timed out. The device's results of the open and close
// answers are passed up unchanged.
#ifndef KORVEN_PROTOCOLS_HMCP_HMCP_PROTOCOL_H
#define KORVEN_PROTOCOLS_HMCP_HMCP_PROTOCOL_H

#include <cstdint>
#include <vector>

#include "protocols/common/live_flow.h"
#include "protocols/hmcp/hmcp_packet.h"

extern const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_HMCP_MODULE_RECORD;

// The one connection of a camera is the device's order connection.
constexpr int NPC_D_PVM_DP_HMCP_CONN_TYPE_ORDER = NPC_D_PVM_DP_CONN_TYPE_ORDER;
// The live flow's connection type: the flow never requests a connection of its own (its media
// come on the order connection), so no connection ever has it.
constexpr int NPC_D_PVM_DP_HMCP_CONN_TYPE_LIVE = 3;

// Login states: connecting and logged in are the session base's; 2 is the login request out.
constexpr int NPC_D_PVM_DP_HMCP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP = 2;

// Time rules (seconds on the monotonic clock), ALRS's.
constexpr int NPC_D_PVM_DP_HMCP_TIMEOUT_SECS = 120;   // login answer, connect, camera
constexpr int NPC_D_PVM_DP_HMCP_LIVE_WAIT_SECS = 31;  // an open or close without its answer

// The codes of a failed login.
constexpr int32_t NPC_D_PVM_DP_HMCP_LOGIN_FAIL = 4;

struct NPC_S_PVM_DP_HMCP_LOGIC_TCP_CONN_DATA : NPC_S_PVM_DP_LOGIC_CONN_BASE {
  bool bOutOfStep = false;  // the stream lost its packet boundaries: look for the next frame head
};

// A request the device answers: its transaction key (the answer must carry the same).
struct NPC_S_PVM_DP_HMCP_WIRE_TRANS {
  uint32_t dwTransId = 0;  // 0: nothing asked
  uint32_t dwSeqNo = 0;
};

struct NPC_S_PVM_DP_HMCP_CAMERA_DATA : NPC_S_PVM_DP_LIVE_CAMERA_BASE {
  NPC_S_PVM_DP_HMCP_WIRE_TRANS tOpen;   // the open waiting for its answer
  NPC_S_PVM_DP_HMCP_WIRE_TRANS tClose;  // the close waiting for its answer
};

struct NPC_S_PVM_DP_HMCP_DEV_DATA : NPC_S_PVM_DP_DEV_BASE<NPC_S_PVM_DP_HMCP_CAMERA_DATA> {
  NPC_S_PVM_DP_HMCP_WIRE_TRANS tLogin;  // the login waiting for its answer
  uint32_t dwLoginSession = 0;          // the login answer's session value, sent with open and close
};

class NPC_C_PVM_DP_HMCP_Protocol final
    : public NPC_C_PVM_DP_LiveSessionBase<NPC_S_PVM_DP_HMCP_LOGIC_TCP_CONN_DATA, NPC_S_PVM_DP_HMCP_DEV_DATA,
                                          NPC_S_PVM_DP_HMCP_CAMERA_DATA> {
 public:
  using Conn = NPC_S_PVM_DP_HMCP_LOGIC_TCP_CONN_DATA;
  using Dev = NPC_S_PVM_DP_HMCP_DEV_DATA;
  using Cam = NPC_S_PVM_DP_HMCP_CAMERA_DATA;

  NPC_C_PVM_DP_HMCP_Protocol();
  ~NPC_C_PVM_DP_HMCP_Protocol();
  static const NPC_S_PVM_ORDER_ROW kOrders[];

  // The number of device records (one per camera connect in use).
  int NPC_F_PVM_HMCP_GetDevNum() const { return DevCount(); }

  // Open (528): the open request goes on the camera's connection, no connection is requested.
  void NPC_F_PVM_HMCP_DoOrderData_ORDER_OPEN_REALPLAY(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);

 private:
  // Session hooks.
  const NPC_S_PVM_DP_SESSION_RESULTS& SessionResults() const override;
  NPC_S_PVM_DP_LOGIN_LIMITS LoginLimits() const override;
  int32_t OnOrderConnFail(Dev* dev, int32_t iResult) override;
  bool OnOrderConnUp(Dev* dev, Conn* conn) override;
  void OnOrderConnLost(Dev* dev) override;
  void OnDevDelete(Dev* dev) override;
  void OnRecvData(Conn* conn, const NPC_S_PVM_NET_DATA_VIEW& d) override;
  void OnRedirect(Conn* conn) override;
  NPC_S_PVM_DP_FRAME FrameNext(Conn* conn, const uint8_t* data, size_t len) override;
  void OnPacket(Conn* conn, const uint8_t* pkt, int len) override;
  void OnDevTimer(Dev* dev) override;
  void OnCameraTimer(Dev* dev, Cam* cam) override;

  // Live hooks.
  const NPC_S_PVM_DP_LIVE_RULES& LiveRules() const override;
  bool OnLiveConnUp(Dev* dev, Cam* cam, Conn* conn) override;
  int SendLiveClose(Dev* dev, Cam* cam, uint8_t* msg, int len, uint32_t* dwTransId) override;
  void OnLiveStop(Cam* cam) override;
  void SwitchLive(Dev*, Cam*, int, int, uint8_t* msg, int len) override;

  // The protocol.
  NPC_S_PVM_DP_HMCP_WIRE_TRANS NPC_F_PVM_HMCP_NewTrans();
  bool NPC_F_PVM_HMCP_SendProDataToUp(Conn* conn, const uint8_t* pkt, size_t n);
  bool NPC_F_PVM_HMCP_PRO_SendProData_LoginReq(Dev* dev, Conn* conn);
  bool NPC_F_PVM_HMCP_PRO_SendProData_RealplayReq(Dev* dev, Cam* cam, uint32_t dwFuncId,
                                                  const NPC_S_PVM_DP_HMCP_WIRE_TRANS& t);
  void NPC_F_PVM_HMCP_DoRecvProData(Dev* dev, Conn* conn, const uint8_t* pkt, size_t len);
  void NPC_F_PVM_HMCP_DoLoginResp(Dev* dev, const uint8_t* pkt, size_t len, int32_t iResult);
  void NPC_F_PVM_HMCP_DoCloseResp(Cam* cam, int32_t iResult);
  void NPC_F_PVM_HMCP_DoMediaData(Cam* cam, const uint8_t* pkt, size_t len);
  // The camera of a device (a device has one), or null.
  Cam* NPC_F_PVM_HMCP_DevCamera(Dev* dev) const;

  std::vector<uint8_t> m_tOpened;  // a scrambled packet, opened
  uint32_t m_dwTransCounter = 0;
  uint32_t m_dwSeqCounter = 0;
};

#endif
