// Pieces shared by the fuzz targets that drive a device protocol module as the engine would: the
// input's scenario bytes, the checks on what the module hands to its callback, the camera-connect
// order that makes the module ask for its order connection, the engine's answer that the
// connection is up, and device bytes arriving on it.
#ifndef KORVEN_FUZZ_MODULE_DRIVER_H
#define KORVEN_FUZZ_MODULE_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "runtime/log.h"

namespace korven_fuzz {

// The logic TCP connection id the engine answers the module's order connection with.
constexpr uint32_t kLogicTcpConnId = 77;

// A broken expectation is a finding: stop at once.
inline void check(bool ok) {
  if (!ok) abort();
}

// Turns the library's log off, once per process.
inline void quietLog() {
  static const bool quiet = (NPC_F_LOG_SR_SetIfShowLog(0), NPC_F_LOG_SR_SetIfWriteLogToFile(0), true);
  (void)quiet;
}

// The scenario bytes in front of a module target's stream: byte 0 the mode, byte 1 the chunk
// size less one, and with a six-byte head bytes 2-5 the backlog value the engine reports.
struct Scenario {
  uint8_t mode = 0;
  size_t chunk = 1;
  uint32_t backlog = 0;
};
// Takes headLen (2 or 6) scenario bytes off the input; false when it is shorter.
inline bool takeScenario(const uint8_t** data, size_t* size, size_t headLen, Scenario* s) {
  if (*size < headLen) return false;
  s->mode = (*data)[0];
  s->chunk = static_cast<size_t>((*data)[1]) + 1;
  if (headLen >= 6) memcpy(&s->backlog, *data + 2, 4);
  *data += headLen;
  *size -= headLen;
  return true;
}

// The start of a module target: the log off, an input above 1 MiB passed over, readers(data,
// size) over the whole input, then the scenario bytes taken off. False when the input goes no
// further.
template <typename Readers>
bool startInput(const uint8_t** data, size_t* size, size_t headLen, Readers readers, Scenario* s) {
  quietLog();
  if (*size > 1 << 20) return false;
  readers(*data, *size);
  return takeScenario(data, size, headLen, s);
}

// What the module hands to its callback must be a well-formed message of its kind.
inline NPC_S_PVM_NET_MSG_VIEW netView(const uint8_t* msg, int len) {
  NPC_S_PVM_NET_MSG_VIEW v;
  check(NPC_F_PVM_MSG_ReadNetMsg(msg, len, &v) == 1);
  return v;
}
inline NPC_S_PVM_ORDER_MSG_VIEW orderView(const uint8_t* msg, int len) {
  NPC_S_PVM_ORDER_MSG_VIEW v;
  check(NPC_F_PVM_MSG_ReadOrderMsg(msg, len, &v) == 1);
  return v;
}
// A connection request of the module (NET_TCP_CONNECT, which must be whole): true with its id.
inline bool connectRequest(const NPC_S_PVM_NET_MSG_VIEW& v, uint32_t* protConnId) {
  if (v.tHead.iMsgId != NET_TCP_CONNECT) return false;
  NPC_S_PVM_NET_MSG_TCP_CONNECT m;
  check(NPC_F_PVM_MSG_ReadNetFixed(v, &m) == 1);
  *protConnId = m.dwProtConnId;
  return true;
}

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

// A media notice (ORDER_MEDIA_DATA) must read whole, for camera cam, its length field matching
// its data. True for a media notice.
inline bool mediaNotice(const NPC_S_PVM_ORDER_MSG_VIEW& v, uint32_t cam) {
  if (v.tHead.iMsgId != ORDER_MEDIA_DATA) return false;
  NPC_S_PVM_FRAME_DATA_VIEW f;
  check(NPC_F_PVM_MSG_ReadMediaData(v, &f) == 1);
  check(f.dwCameraConnId == cam && f.iFrameDataLenField == f.iDataLen);
  return true;
}

// Posts a camera-connect order (transaction 1) to the module.
template <typename Module>
void postConnect(Module& m, unsigned vendor, const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body) {
  std::vector<uint8_t> order;
  NPC_F_PVM_MSG_BuildRequest(&order, ORDER_CAMERA_CONNECT, 1, vendor, &body, sizeof body);
  m.NPC_F_PVM_InputUpOrderData(order.data(), static_cast<int>(order.size()));
}

// Answers the module's connection request protConnId: connected, at the given stage (the final
// one by default), as the engine's connection logicId.
template <typename Module>
void answerConnect(Module& m, uint32_t protConnId, uint32_t logicId = kLogicTcpConnId,
                   int32_t stage = NPC_D_PVM_NET_CONN_STAGE_FINAL) {
  NPC_S_PVM_NET_MSG_TCP_CONNECT answer;
  NPC_F_PVM_MSG_InitNetTcpConnect(&answer);
  answer.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
  answer.dwProtConnId = protConnId;
  answer.dwLogicTcpConnId = logicId;
  answer.iAnswerStage = stage;
  answer.iConnMode = 3;
  m.NPC_F_PVM_InputNetData(reinterpret_cast<uint8_t*>(&answer), sizeof answer);
}

// Posts a camera-connect order with the connect parameters param and answers the one connection
// request it brings (connected, as kLogicTcpConnId); connIds: the connection requests the fuzz
// target's callback collected. Returns the connection's id.
template <typename Module, size_t N>
uint32_t connectCamera(Module& m, unsigned vendor, const char (&param)[N], const std::vector<uint32_t>& connIds) {
  postConnect(m, vendor, connectBody(param));
  check(connIds.size() == 1);
  const uint32_t id = connIds[0];
  answerConnect(m, id);
  return id;
}

// Hands the module n bytes the device sent on connection connId (the engine's logicId), with the
// backlog value the engine reports.
template <typename Module>
void feed(Module& m, uint32_t connId, const uint8_t* data, size_t n, uint32_t backlog = 0,
          uint32_t logicId = kLogicTcpConnId) {
  std::vector<uint8_t> msg;
  if (!NPC_F_PVM_MSG_BuildNetSendData(&msg, connId, logicId, backlog, 0, data, n)) return;
  m.NPC_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
}

// Hands the module the stream on connection connId in chunks of the scenario's size, running
// its timer after each chunk where timer is set.
template <typename Module>
void feedChunks(Module& m, uint32_t connId, const uint8_t* data, size_t size, size_t chunk, bool timer) {
  for (size_t off = 0; off < size; off += chunk) {
    feed(m, connId, data + off, size - off < chunk ? size - off : chunk);
    if (timer) m.NPC_F_PVM_Timer();
  }
}

}  // namespace korven_fuzz

#endif
