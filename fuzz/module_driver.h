// Pieces shared by the fuzz targets that drive a device protocol module as the engine would: the
// camera-connect order that makes the module ask for its order connection, the engine's answer
// that the connection is up, and device bytes arriving on it.
#ifndef KORVEN_FUZZ_MODULE_DRIVER_H
#define KORVEN_FUZZ_MODULE_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"

namespace korven_fuzz {

// The logic TCP connection id the engine answers the module's order connection with.
constexpr uint32_t kLogicTcpConnId = 77;

// A camera-connect body for camera 0x10001 with the given connect parameters.
template <size_t N>
NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT connectBody(const char (&param)[N]) {
  static_assert(N <= sizeof(NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT::sConnParam), "connect parameters too long");
  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = 0x10001;
  memcpy(body.sConnParam, param, N);
  return body;
}

// Posts a camera-connect order (transaction 1) to the module.
template <typename Module>
void postConnect(Module& m, unsigned vendor, const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body) {
  std::vector<uint8_t> order;
  NPC_F_PVM_MSG_BuildRequest(&order, ORDER_CAMERA_CONNECT, 1, vendor, &body, sizeof body);
  m.NPC_F_PVM_InputUpOrderData(order.data(), static_cast<int>(order.size()));
}

// Answers the module's connection request protConnId: connected, final stage.
template <typename Module>
void answerConnect(Module& m, uint32_t protConnId) {
  NPC_S_PVM_NET_MSG_TCP_CONNECT answer;
  NPC_F_PVM_MSG_InitNetTcpConnect(&answer);
  answer.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
  answer.dwProtConnId = protConnId;
  answer.dwLogicTcpConnId = kLogicTcpConnId;
  answer.iAnswerStage = NPC_D_PVM_NET_CONN_STAGE_FINAL;
  answer.iConnMode = 3;
  m.NPC_F_PVM_InputNetData(reinterpret_cast<uint8_t*>(&answer), sizeof answer);
}

// Hands the module n bytes the device sent on connection connId.
template <typename Module>
void feed(Module& m, uint32_t connId, const uint8_t* data, size_t n) {
  std::vector<uint8_t> msg;
  if (!NPC_F_PVM_MSG_BuildNetSendData(&msg, connId, kLogicTcpConnId, 0, 0, data, n)) return;
  m.NPC_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
}

}  // namespace korven_fuzz

#endif
