// Test fixture for the HZXM module: the shared module harness (module_fixture.h) with HZXM device
// packets written byte by byte from the wire format (head: FF, version, 2 reserved, session id,
// sequence, total, current, u16 message number, u32 data length; then the JSON text), the packets
// the module sent read back, and a whole login.
#ifndef KORVEN_TESTS_PROTOCOLS_HZXM_FIXTURE_H
#define KORVEN_TESTS_PROTOCOLS_HZXM_FIXTURE_H

#include <json/json.h>

#include <memory>

#include "module_fixture.h"
#include "protocols/hzxm/hzxm_protocol.h"

namespace hzxm_test {

using module_test::concat;
using module_test::putU16;
using module_test::putU32;
using module_test::u16At;
using module_test::u32At;
using module_test::Up;

inline std::vector<uint8_t> hzPacket(uint16_t num, const std::string& text, uint32_t session = 0, uint32_t seq = 0,
                                     uint8_t version = 1) {
  std::vector<uint8_t> b(20 + text.size(), 0);
  b[0] = 0xFF;
  b[1] = version;
  putU32(b, 4, session);
  putU32(b, 8, seq);
  putU16(b, 14, num);
  putU32(b, 16, static_cast<uint32_t>(text.size()));
  memcpy(b.data() + 20, text.data(), text.size());
  return b;
}
// A head alone that declares len data bytes.
inline std::vector<uint8_t> hzHead(uint16_t num, uint32_t len) {
  std::vector<uint8_t> b = hzPacket(num, "");
  putU32(b, 16, len);
  return b;
}

inline std::string loginOk(const std::string& sessionId = "0x0000abcd", const std::string& type = "IPC",
                           const char* typeKey = "DeviceType ") {
  return "{ \"AliveInterval\" : 21, \"ChannelNum\" : 4, \"" + std::string(typeKey) + "\" : \"" + type +
         "\", \"ExtraChannel\" : 1, \"Ret\" : 100, \"SessionID\" : \"" + sessionId + "\" }";
}
inline std::string retText(int ret) { return "{ \"Ret\" : " + std::to_string(ret) + " }"; }
inline std::string keepAliveReq(const std::string& sid) {
  return "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"" + sid + "\" }";
}

// A JSON text read strictly (as a device would); null when it is not JSON.
inline std::unique_ptr<Json::Value> strictJson(const std::string& text) {
  Json::CharReaderBuilder b;
  Json::CharReaderBuilder::strictMode(&b.settings_);
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  auto v = std::make_unique<Json::Value>();
  std::string err;
  if (!r->parse(text.data(), text.data() + text.size(), v.get(), &err)) return nullptr;
  return v;
}

// A packet the module sent.
struct Sent {
  uint8_t version;
  uint32_t session, seq;
  uint8_t total, cur;
  uint16_t num;
  std::string text;
};

class HzxmSession : public module_test::ModuleSession<NPC_C_PVM_DP_HZXM_Protocol> {
 public:
  static std::string param(const std::string& user = "admin", const std::string& pwd = "admin123", int ch = 0) {
    return "VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=34567,DevUserName=" + user + ",DevUserPwd=" + pwd +
           ",DevChNo=" + std::to_string(ch) + ",DevStreamNo=0";
  }

 protected:
  HzxmSession() : ModuleSession(2060) {}

  std::vector<Sent> sent(uint32_t moduleId) const {
    std::vector<Sent> out;
    for (const auto& p : sentRaw(moduleId)) {
      if (p.size() < 20) continue;
      Sent s{p[1], u32At(p, 4), u32At(p, 8), p[12], p[13], u16At(p, 14),
             std::string(p.begin() + 20, p.end())};
      EXPECT_EQ(u32At(p, 16), p.size() - 20) << "declared data length";
      EXPECT_EQ(p[0], 0xFF);
      out.push_back(s);
    }
    return out;
  }
  std::vector<Sent> sentNum(uint32_t moduleId, uint16_t num) const {
    std::vector<Sent> out;
    for (const Sent& s : sent(moduleId))
      if (s.num == num) out.push_back(s);
    return out;
  }

  // Connects a camera and brings its order connection up; the login request is out. Returns
  // the order connection's module id.
  uint32_t startLogin(uint32_t camId, uint32_t* trans = nullptr, const std::string& connParam = param()) {
    size_t before = connReqs().size();
    uint32_t t = connect(camId, connParam);
    if (trans) *trans = t;
    auto reqs = connReqs();
    EXPECT_EQ(reqs.size(), before + 1);
    if (reqs.size() <= before) return 0;
    uint32_t id = reqs[before].dwModuleId;
    accept(id, kEngineId);
    return id;
  }
  // A whole login with the device's session id 0x5E55.
  uint32_t login(uint32_t camId) {
    uint32_t trans = 0;
    uint32_t id = startLogin(camId, &trans);
    feed(id, kEngineId, hzPacket(1001, loginOk(), kSession));
    EXPECT_EQ(resultOf(trans), 0);
    return id;
  }
  void feedE(uint32_t id, const std::vector<uint8_t>& b) { feed(id, kEngineId, b); }

  static constexpr uint32_t kEngineId = 77;
  static constexpr uint32_t kSession = 0x5E55;
};

}  // namespace hzxm_test

#endif
