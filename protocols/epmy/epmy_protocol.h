// EPMY (vendor 1010): the port-mapping module. It speaks no device protocol of its own: a camera
// connect reaches one target (a device's address and port, or a device's channel through its
// peer-to-peer connect) over the camera's own logical connection and, when the connect names a
// local port, opens a listening TCP port on this host. Every local client accepted there gets a
// logical connection of its own to the same target, and the bytes go both ways between the two.
// Order 675 sends bytes down the camera's connection (what the device sends on it comes up as
// 675); 676 answers where that connection reached the device; 516 its connection mode.
//
// Everything runs on the engine's work thread (the session base).
#ifndef KORVEN_PROTOCOLS_EPMY_EPMY_PROTOCOL_H
#define KORVEN_PROTOCOLS_EPMY_EPMY_PROTOCOL_H

#include <cstdint>

#include "bus/dev_protocol.h"
#include "protocols/common/session_base.h"

// Connection kinds of the module (the camera's own connection is the order connection, 1).
constexpr int NPC_D_PVM_DP_EPMY_CONN_TYPE_CLIENT = 2;  // a local client accepted by the listener
constexpr int NPC_D_PVM_DP_EPMY_CONN_TYPE_TARGET = 3;  // a client's connection to the target

// Mapping kinds (ExtParam1): 0 a channel of the device (the channel goes as the connect
// parameter, no address), 1 the address and port the connect names.
constexpr int NPC_D_PVM_DP_EPMY_KIND_CHANNEL = 0;
constexpr int NPC_D_PVM_DP_EPMY_KIND_ADDRESS = 1;

// Clients one camera's listener serves at once; the next is closed at once.
constexpr int NPC_D_PVM_DP_EPMY_MAX_CLIENTS = 64;
// The most device bytes one 675 notice carries: its 12-byte head, the data and the terminating
// byte of the camera's list fit the 64 KiB buffer the application reads it into.
constexpr int NPC_D_PVM_DP_EPMY_RAW_UP_MAX = 65523;
// Login state while the listener is being opened (between connecting and logged in).
constexpr int NPC_D_PVM_DP_EPMY_DEV_STATE_LISTENING = 2;

struct NPC_S_PVM_DP_EPMY_CONN : NPC_S_PVM_DP_LOGIC_CONN_BASE {
  uint32_t dwPeerConnId = 0;  // the other side of a client/target pair (module id), 0 when none
  bool bClaimed = false;      // a client the engine was told to read
  bool bSpliced = false;      // the engine relays this pair itself
  bool bSpliceAsked = false;  // a target the engine was asked to splice with its client
  uint64_t qwBytesIn = 0;     // bytes received on this connection
};
struct NPC_S_PVM_DP_EPMY_CAMERA : NPC_S_PVM_DP_CAMERA_BASE {};
struct NPC_S_PVM_DP_EPMY_DEV : NPC_S_PVM_DP_DEV_BASE<NPC_S_PVM_DP_EPMY_CAMERA> {
  int iKind = NPC_D_PVM_DP_EPMY_KIND_ADDRESS;
  int iChannel = 0;
  uint16_t usLocalPort = 0;      // asked for (0: no listener)
  uint32_t dwProtListenId = 0;   // the module's id of the listener (bit 31 set, so never a connection id)
  uint32_t dwLogicListenId = 0;  // the engine's
  bool bListening = false;
  uint16_t usBoundPort = 0;      // where the listener was bound
};

class NPC_C_PVM_DP_EPMY_Protocol final
    : public NPC_C_PVM_DP_SessionBase<NPC_S_PVM_DP_EPMY_CONN, NPC_S_PVM_DP_EPMY_DEV, NPC_S_PVM_DP_EPMY_CAMERA> {
 public:
  using Conn = NPC_S_PVM_DP_EPMY_CONN;
  using Dev = NPC_S_PVM_DP_EPMY_DEV;
  using Cam = NPC_S_PVM_DP_EPMY_CAMERA;
  NPC_C_PVM_DP_EPMY_Protocol();
  static const NPC_S_PVM_ORDER_ROW kOrders[];

  void DoRawData(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);
  void DoPublicIpAddr(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v);

 private:
  // The form's extras, between ParseConnect and the device they belong to (same operation).
  int m_iParsedKind = 0;
  int m_iParsedLocalPort = 0;

  bool ParseConnect(const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body, NPC_S_PVM_DP_CONNECT_PARAMS* out) override;
  NPC_S_PVM_DP_CONN_TARGET ConnTarget(const Dev* dev, int iMode) const override;
  void OnCameraConnect(Dev* dev, Cam* cam, const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body) override;
  bool OnOrderConnUp(Dev* dev, Conn* conn) override;
  void OnConnResult(Conn* conn, const NPC_S_PVM_NET_MSG_TCP_CONNECT& m, int32_t iResult) override;
  void OnConnProgress(Conn* conn) override;
  void OnConnLost(Dev* dev, Conn* conn) override;
  void OnCameraDelete(Dev* dev, Cam* cam) override;
  void OnPacket(Conn* conn, const uint8_t* pkt, int len) override;
  bool OnNetMsg(uint8_t* msg, int len, const NPC_S_PVM_NET_MSG_VIEW& v) override;

  void DoListenAnswer(const NPC_S_PVM_NET_MSG_VIEW& v);
  void DoAccepted(const NPC_S_PVM_NET_MSG_VIEW& v);
  void DoSpliceAnswer(const NPC_S_PVM_NET_MSG_VIEW& v);
  void DoUnclaimedLost(const NPC_S_PVM_NET_MSG_CONN_IDS& ids);
  Dev* DevByListenId(uint32_t dwProtListenId) const;
  void CloseListener(Dev* dev);
  void ClosePair(Conn* conn);
  void SendSplice(Conn* client, Conn* target);
  void SendRawUp(Dev* dev, const uint8_t* data, int len);
  int ClientCount(const Dev* dev);
};

extern const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_EPMY_MODULE_RECORD;

#endif
