// The service packets and fixed text fields of the link and STCP_ messages, as the connection
// tests write and read them with their own reading of the wire layouts (not the library's
// encoders).
#ifndef KORVEN_TESTS_CONN_SVC_WIRE_H
#define KORVEN_TESTS_CONN_SVC_WIRE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/rb_udp_pair.h"

namespace conn_test {

// A service packet as the wire has it: frame head (0xFFFFFFFF, size, 0, flags 0, type 0, 0),
// service head (version 0x0100, type, function, transaction, sequence, result, body length), body.
inline std::vector<uint8_t> Svc(uint16_t type, uint32_t func, uint32_t trans, int32_t result,
                                const std::vector<uint8_t>& body, uint32_t seq = 0) {
  using rb_udp_test::Put16;
  using rb_udp_test::Put32;
  std::vector<uint8_t> p(40 + body.size());
  Put32(&p[0], 0xFFFFFFFFu);
  Put32(&p[4], static_cast<uint32_t>(p.size()));
  Put16(&p[16], 0x0100);
  Put16(&p[18], type);
  Put32(&p[20], func);
  Put32(&p[24], trans);
  Put32(&p[28], seq);
  Put32(&p[32], static_cast<uint32_t>(result));
  Put32(&p[36], static_cast<uint32_t>(body.size()));
  if (!body.empty()) memcpy(p.data() + 40, body.data(), body.size());
  return p;
}

// Writes s at off of b (the field is zero already).
inline void PutText(std::vector<uint8_t>& b, size_t off, const char* s) { memcpy(&b[off], s, strlen(s)); }
// A fixed text field of n bytes, up to its first NUL.
inline std::string Text(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

}  // namespace conn_test

#endif
