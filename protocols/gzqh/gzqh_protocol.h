// The GZQH device protocol module (vendor 2140): one order connection per device. The device has
// no login: once the connection is up the module asks for the camera parameters (opcode 16) and
// connects the waiting cameras when the answer comes, whatever it holds. A keep-alive (opcode 255)
// goes every 5 s while connected. Live view and PTZ are answered "Not support operate" (2016)
// without traffic: the module knows no media messages or PTZ values of this device. This header
// owns the module's record, its records and the class; the generic session is the session base's
// (session_base.h), the wire format gzqh_packet.h.
//
// Answers carry the family's small codes, as ALRS numbers them: 1 connect parameters unreadable,
// 2 device not created, 4 no camera slot or camera timed out, 5 connect order copy failed, 6 the
// order connection failed, timed out or could not be requested, 7 the opcode-16 answer timed out.
#ifndef KORVEN_PROTOCOLS_GZQH_GZQH_PROTOCOL_H
#define KORVEN_PROTOCOLS_GZQH_GZQH_PROTOCOL_H

#include <cstdint>

#include "protocols/common/session_base.h"
#include "protocols/gzqh/gzqh_packet.h"

extern const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_GZQH_MODULE_RECORD;

// Login states: connecting and connected are the session base's; 2 is the opcode-16 request out.
constexpr int NPC_D_PVM_DP_GZQH_DEV_LOGIN_STATE_WAIT_PARAM_RESP = 2;

// Time rules (seconds on the monotonic clock).
constexpr int NPC_D_PVM_DP_GZQH_KEEP_ALIVE_SECS = 5;
constexpr int NPC_D_PVM_DP_GZQH_TIMEOUT_SECS = 120;  // connect, opcode-16 answer, camera

struct NPC_S_PVM_DP_GZQH_LOGIC_TCP_CONN_DATA : NPC_S_PVM_DP_LOGIC_CONN_BASE {
  bool bResync = false;  // the stream is out of step: the reader looks for the next packet
};
struct NPC_S_PVM_DP_GZQH_CAMERA_DATA : NPC_S_PVM_DP_CAMERA_BASE {};
struct NPC_S_PVM_DP_GZQH_DEV_DATA : NPC_S_PVM_DP_DEV_BASE<NPC_S_PVM_DP_GZQH_CAMERA_DATA> {};

class NPC_C_PVM_DP_GZQH_Protocol final
    : public NPC_C_PVM_DP_SessionBase<NPC_S_PVM_DP_GZQH_LOGIC_TCP_CONN_DATA, NPC_S_PVM_DP_GZQH_DEV_DATA,
                                      NPC_S_PVM_DP_GZQH_CAMERA_DATA> {
 public:
  using Conn = NPC_S_PVM_DP_GZQH_LOGIC_TCP_CONN_DATA;
  using Dev = NPC_S_PVM_DP_GZQH_DEV_DATA;
  using Cam = NPC_S_PVM_DP_GZQH_CAMERA_DATA;

  NPC_C_PVM_DP_GZQH_Protocol();
  ~NPC_C_PVM_DP_GZQH_Protocol();
  static const NPC_S_PVM_ORDER_ROW kOrders[];

  int NPC_F_PVM_GZQH_GetDevNum() const { return DevCount(); }

  // 528, 529, 530: "Not support operate", nothing sent.
  void NPC_F_PVM_GZQH_DoOrderData_NotSupport(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);

 private:
  const NPC_S_PVM_DP_SESSION_RESULTS& SessionResults() const override;
  int32_t OnOrderConnFail(Dev* dev, int32_t iResult) override;
  bool OnOrderConnUp(Dev* dev, Conn* conn) override;
  void OnOrderConnLost(Dev* dev) override;
  NPC_S_PVM_DP_FRAME FrameNext(Conn* conn, const uint8_t* data, size_t len) override;
  void OnPacket(Conn* conn, const uint8_t* pkt, int len) override;
  void OnDevTimer(Dev* dev) override;
  void OnCameraTimer(Dev* dev, Cam* cam) override;

  bool NPC_F_PVM_GZQH_SendRequest(Conn* conn, uint16_t usOpcode);
};

#endif
