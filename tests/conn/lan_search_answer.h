// A LAN search answer as a device on the LAN sends it, for the tests that fill the engine's LAN
// search table (the broadcast transport's and the peer-to-peer transport's LAN shortcut).
#ifndef KORVEN_TESTS_CONN_LAN_SEARCH_ANSWER_H
#define KORVEN_TESTS_CONN_LAN_SEARCH_ANSWER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/lan_search.h"

namespace conn_test {

// A form-3 search answer for devId (vendor 1009), its adapters at addrs (host order) with the
// answer's reachability byte, TCP port devPort, MAC address 02-36-00-00-00-<macLast>.
inline std::vector<uint8_t> searchAnswer(const std::string& devId, const std::vector<uint32_t>& addrs, uint8_t reach,
                                         uint16_t devPort, uint8_t macLast = 1) {
  auto put16 = [](std::vector<uint8_t>& d, size_t off, uint16_t v) {
    d[off] = static_cast<uint8_t>(v);
    d[off + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [](std::vector<uint8_t>& d, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::vector<uint8_t> d(492 + addrs.size() * 92, 0);
  put32(d, 0, NPC_D_NSCOMMN_MARK);
  put16(d, 4, static_cast<uint16_t>(d.size()));
  d[6] = 19;
  d[7] = 1;
  const uint8_t mac[6] = {2, 0x36, 0, 0, 0, macLast};
  std::memcpy(&d[20], mac, 6);
  put32(d, 28, 1009);
  std::memcpy(&d[144], devId.data(), devId.size());
  put16(d, 294, devPort);
  put32(d, 384, static_cast<uint32_t>(addrs.size()));
  d[388] = reach;
  put16(d, 390, 5000);
  for (size_t i = 0; i < addrs.size(); ++i) {
    const size_t b = 492 + i * 92;
    std::memcpy(&d[b], "eth0", 4);
    put32(d, b + 52, addrs[i]);
    put32(d, b + 56, 0xFFFFFF00u);
  }
  return d;
}

}  // namespace conn_test

#endif
