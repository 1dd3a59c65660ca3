// An HZXM packet as a device sends it, for the drivers and benchmarks that feed the HZXM module
// straight: the 20-byte head (0xFF, version 1, session, message number, data length; the
// sequence and the rest zero) and the text after it.
#ifndef KORVEN_TESTS_SUPPORT_HZXM_WIRE_H
#define KORVEN_TESTS_SUPPORT_HZXM_WIRE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace korven_test {

inline std::vector<uint8_t> hzxmPacket(uint16_t num, const std::string& text, uint32_t session) {
  std::vector<uint8_t> b(20 + text.size(), 0);
  b[0] = 0xFF;
  b[1] = 1;
  memcpy(b.data() + 4, &session, 4);
  b[14] = static_cast<uint8_t>(num);
  b[15] = static_cast<uint8_t>(num >> 8);
  uint32_t l = static_cast<uint32_t>(text.size());
  memcpy(b.data() + 16, &l, 4);
  memcpy(b.data() + 20, text.data(), text.size());
  return b;
}

}  // namespace korven_test

#endif
