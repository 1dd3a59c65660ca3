// Test fixture for the QXSP module: the shared module harness (module_fixture.h) with QXSP's
// device answers written byte by byte from the wire format, the decryption of sent packets and
// a whole login.
#ifndef KORVEN_TESTS_PROTOCOLS_QXSP_FIXTURE_H
#define KORVEN_TESTS_PROTOCOLS_QXSP_FIXTURE_H

#include "module_fixture.h"
#include "net/packet_ed.h"
#include "protocols/qxsp/qxsp_protocol.h"

namespace qxsp_test {

using module_test::concat;
using module_test::ConnectOpts;
using module_test::ConnReq;
using module_test::Event;
using module_test::FakeEngine;
using module_test::putU16;
using module_test::putU32;
using module_test::setText;
using module_test::u16At;
using module_test::u32At;
using module_test::Up;

// A packet as a device writes it: magic bytes EE EE FF FF, length, number, flags, result.
inline std::vector<uint8_t> devPacket(uint16_t num, size_t len, uint8_t result = 0, uint8_t flags = 1,
                                      uint32_t transId = 0) {
  std::vector<uint8_t> b(len, 0);
  b[0] = 0xEE;
  b[1] = 0xEE;
  b[2] = 0xFF;
  b[3] = 0xFF;
  putU32(b, 4, static_cast<uint32_t>(len));
  putU16(b, 8, num);
  b[10] = flags;
  b[11] = result;
  putU32(b, 12, transId);
  return b;
}

inline std::vector<uint8_t> consultAnswer(uint16_t version, const std::string& token, uint8_t loginMode = 0,
                                          uint8_t encType = 0, uint8_t result = 0) {
  std::vector<uint8_t> b = devPacket(0x0101, 112, result);
  putU16(b, 46, version);
  memcpy(b.data() + 48, token.data(), std::min<size_t>(token.size(), 59));
  b[108] = loginMode;
  b[110] = encType;
  return b;
}

inline std::vector<uint8_t> loginAnswer(uint8_t result, uint32_t loginId = 0x1234, bool custom = false,
                                        uint32_t channels = 4) {
  const size_t shift = custom ? 8 : 0;
  std::vector<uint8_t> b = devPacket(custom ? 0x0105 : 0x0102, 548 + shift, result);
  putU32(b, 308 + shift, loginId);
  memcpy(b.data() + 312 + shift, "V2.14", 5);
  putU32(b, 520 + shift, channels);
  return b;
}

inline std::vector<uint8_t> heartbeat(uint8_t flags) {
  std::vector<uint8_t> b = devPacket(0x0001, 52, 0, flags);
  memset(b.data() + 20, '0', 32);
  return b;
}

class QxspSession : public module_test::ModuleSession<NPC_C_PVM_DP_QXSP_Protocol> {
 public:
  static std::string param(const std::string& devId, const std::string& ip, int port, const std::string& user,
                           const std::string& pwd, int ch = 0, int stream = 0) {
    return "VendorId=1009,DevId=" + devId + ",DevIp=" + ip + ",DevPort=" + std::to_string(port) +
           ",DevUserName=" + user + ",DevUserPwd=" + pwd + ",DevChNo=" + std::to_string(ch) +
           ",DevStreamNo=" + std::to_string(stream);
  }

 protected:
  QxspSession() : ModuleSession(1009) {}

  // Packets sent on one connection, decrypted when the module encrypted them.
  std::vector<std::vector<uint8_t>> sent(uint32_t moduleId, bool raw = false) const {
    std::vector<std::vector<uint8_t>> out;
    for (const Event& e : eng.events) {
      if (e.kind != 0 || e.msg.size() < 40 || u32At(e.msg, 0) != NET_SEND_DATA || u32At(e.msg, 20) != moduleId) {
        continue;
      }
      std::vector<uint8_t> pkt(e.msg.begin() + 40, e.msg.end());
      if (!raw && pkt.size() >= 20 && pkt[16] != 0) {
        unsigned char* plain = nullptr;
        int plainLen = 0, type = 0;
        if (NPC_F_ED_DecQxspPacket(pkt.data(), static_cast<int>(pkt.size()), &plain, &plainLen, &type) && plain) {
          pkt.assign(plain, plain + plainLen);
          NPC_F_ED_ReleasePacket(plain);
        }
      }
      out.push_back(pkt);
    }
    return out;
  }
  std::vector<uint16_t> sentNums(uint32_t moduleId) const {
    std::vector<uint16_t> out;
    for (const auto& p : sent(moduleId)) out.push_back(u16At(p, 8));
    return out;
  }
  // Runs the whole login of a device for one camera; returns the order connection's module id.
  // The device answers with the given version, login mode and encryption type.
  uint32_t login(uint32_t camId, const std::string& connParam, uint32_t engineId, const ConnectOpts& o = ConnectOpts(),
                 uint16_t version = 0x0214, uint8_t loginMode = 0, uint8_t encType = 0) {
    size_t before = connReqs().size();
    uint32_t trans = connect(camId, connParam, o);
    auto reqs = connReqs();
    EXPECT_GT(reqs.size(), before);
    if (reqs.size() <= before) return 0;
    uint32_t orderId = reqs[before].dwModuleId;
    accept(orderId, engineId);
    feed(orderId, engineId, consultAnswer(version, "tok-" + std::to_string(engineId), loginMode, encType));
    feed(orderId, engineId, loginAnswer(0));
    EXPECT_EQ(resultOf(trans), 0);
    return orderId;
  }

};

}  // namespace qxsp_test

#endif
