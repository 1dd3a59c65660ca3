// Helpers of the camera catalogue suites: little-endian order bodies written field by field from
// the wire layouts (not from the library's records, so that a misread layout shows as a
// mismatch), and the dates the cases use.
#ifndef KORVEN_TESTS_CAMERA_OPS_SUPPORT_H
#define KORVEN_TESTS_CAMERA_OPS_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/systime.h"

namespace camtest {

// Builds a byte string field by field.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& i32(int32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
    return *this;
  }
  Bytes& u32(uint32_t x) { return i32(static_cast<int32_t>(x)); }
  Bytes& u16(uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
    return *this;
  }
  Bytes& u8(uint8_t x) {
    v.push_back(x);
    return *this;
  }
  Bytes& zeros(size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
  }
  // A text field of n bytes, NUL-padded.
  Bytes& text(const char* s, size_t n) {
    const size_t l = strlen(s);
    for (size_t i = 0; i < n; ++i) v.push_back(i < l ? static_cast<uint8_t>(s[i]) : 0);
    return *this;
  }
  Bytes& raw(std::initializer_list<uint8_t> b) {
    v.insert(v.end(), b.begin(), b.end());
    return *this;
  }
  Bytes& raw(const std::vector<uint8_t>& b) {
    v.insert(v.end(), b.begin(), b.end());
    return *this;
  }
  Bytes& str(const char* s) {
    v.insert(v.end(), s, s + strlen(s));
    return *this;
  }
  // Date-time: year and month u16, day, hour, minute, second u8, milliseconds i32.
  Bytes& dt(const NPC_S_TD_DATE_TIME& t) {
    return u16(t.iYear).u16(t.iMonth).u8(t.iDay).u8(t.iHour).u8(t.iMinute).u8(t.iSecond).i32(t.iMinsecond);
  }
  // Date: year u16, month and day u8.
  Bytes& date(const NPC_S_TD_DATE& d) { return u16(d.iYear).u8(d.iMonth).u8(d.iDay); }
  operator std::vector<uint8_t>() const { return v; }
};

inline NPC_S_TD_DATE_TIME dateTime(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  NPC_S_TD_DATE_TIME t{};
  t.iYear = static_cast<uint16_t>(y);
  t.iMonth = static_cast<uint16_t>(mo);
  t.iDay = static_cast<uint8_t>(d);
  t.iHour = static_cast<uint8_t>(h);
  t.iMinute = static_cast<uint8_t>(mi);
  t.iSecond = static_cast<uint8_t>(s);
  t.iMinsecond = ms;
  return t;
}

}  // namespace camtest

#endif
