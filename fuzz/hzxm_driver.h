// Pieces shared by the fuzz targets that drive an HZXM module's media and playback connections:
// the fake engine's side of the module callback, device packets around a piece of stream data,
// orders, the login of camera 0x10001 and the claim of a new connection.
#ifndef KORVEN_FUZZ_HZXM_DRIVER_H
#define KORVEN_FUZZ_HZXM_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "module_driver.h"

namespace korven_fuzz {

// The fake engine: the connection requests the module has made, in order.
struct HzxmEngine {
  std::vector<uint32_t> connIds;
};

// What every target's module callback does first (user is the HzxmEngine): the vendor and the
// message checked, a connection request kept. True, with the order view in v, for a message
// going up; false for one to the engine.
inline bool hzxmEngineEvent(void* user, int kind, unsigned int vendor, unsigned char* msg, int len,
                            NPC_S_PVM_ORDER_MSG_VIEW* v) {
  check(vendor == 2060 && msg && len > 0);
  if (kind == 0) {
    uint32_t connId = 0;
    if (connectRequest(netView(msg, len), &connId)) static_cast<HzxmEngine*>(user)->connIds.push_back(connId);
    return false;
  }
  *v = orderView(msg, len);
  return true;
}

// A device packet of message num carrying n bytes of data: the 20-byte head (start mark,
// version, the 0x55 byte, the end-of-data mark cur, the number and the length), then the data.
inline std::vector<uint8_t> hzxmDataPacket(uint16_t num, const uint8_t* data, size_t n, uint8_t cur = 0) {
  std::vector<uint8_t> p(20 + n, 0);
  p[0] = 0xFF;
  p[1] = 1;
  p[4] = 0x55;
  p[13] = cur;
  p[14] = static_cast<uint8_t>(num);
  p[15] = static_cast<uint8_t>(num >> 8);
  const uint32_t len = static_cast<uint32_t>(n);
  memcpy(&p[16], &len, 4);
  if (n) memcpy(&p[20], data, n);
  return p;
}
inline std::vector<uint8_t> hzxmTextPacket(uint16_t num, const std::string& text) {
  return hzxmDataPacket(num, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Posts an order (transaction 9) to the module.
template <typename Module>
void hzxmOrder(Module& m, int32_t code, const void* body, size_t len) {
  std::vector<uint8_t> msg;
  NPC_F_PVM_MSG_BuildRequest(&msg, code, 9, 2060, body, len);
  m.NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
}

// The engine accepts connection connId and the device answers its claim (message num) with
// success.
template <typename Module>
void hzxmAcceptClaim(Module& m, uint32_t connId, uint16_t num) {
  answerConnect(m, connId);
  const auto claim = hzxmTextPacket(num, "{ \"Ret\" : 100 }");
  feed(m, connId, claim.data(), claim.size());
}

// Connects camera 0x10001 (channel 0, main stream) and logs it in; connIds are the connection
// requests the module has made. The order connection's id.
template <typename Module>
uint32_t hzxmLogIn(Module& m, const std::vector<uint32_t>& connIds) {
  postConnect(m, 2060,
              connectBody("VendorId=2060,DevIp=127.0.0.1,DevPort=34567,DevUserName=admin,"
                          "DevUserPwd=admin,DevChNo=0,DevStreamNo=0"));
  check(!connIds.empty());
  const uint32_t orderConn = connIds.front();
  answerConnect(m, orderConn);
  const auto login = hzxmTextPacket(1001,
                                    "{ \"AliveInterval\" : 21, \"ChannelNum\" : 4, \"DeviceType \" : \"IPC\", "
                                    "\"ExtraChannel\" : 0, \"Ret\" : 100, \"SessionID\" : \"0x55\" }");
  feed(m, orderConn, login.data(), login.size());
  return orderConn;
}

}  // namespace korven_fuzz

#endif
