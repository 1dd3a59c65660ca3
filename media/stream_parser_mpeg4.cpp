// The video object layer reader behind Mpeg4_Analyse. The layer header is read bit by bit in
// the order ISO/IEC 14496-2 gives it, up to the width and height of a rectangular layer; every
// read is checked against the bytes given.
#include "media/stream_parser_mpeg4.h"

#include <cstdint>

namespace {

// Reads bits from the most significant bit of each byte on; a read past the end fails it.
class BitReader {
 public:
  BitReader(const unsigned char* p, uint64_t bytes) : m_p(p), m_qwBits(bytes * 8) {}
  uint32_t Get(int n) {
    if (!m_bOk || static_cast<uint64_t>(n) > m_qwBits - m_qwPos) {
      m_bOk = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++m_qwPos) v = v << 1 | ((m_p[m_qwPos >> 3] >> (7 - (m_qwPos & 7))) & 1u);
    return v;
  }
  // A marker bit: must be 1.
  void Marker() {
    if (Get(1) != 1) m_bOk = false;
  }
  bool Ok() const { return m_bOk; }

 private:
  const unsigned char* m_p;
  uint64_t m_qwBits;
  uint64_t m_qwPos = 0;
  bool m_bOk = true;
};

constexpr uint32_t kShapeRectangular = 0;
constexpr uint32_t kAspectExtended = 15;

}  // namespace

int Mpeg4_Analyse(unsigned char* buf, int len, int* width, int* height, int* extra) {
  if (!buf || len < 4) return -1;
  const uint64_t n = static_cast<uint64_t>(len);
  uint64_t at = n;
  for (uint64_t i = 0; i + 4 <= n; ++i) {
    if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1 && (buf[i + 3] & 0xF0) == 0x20) {
      at = i;
      break;
    }
  }
  if (at == n) return -1;
  BitReader b(buf + at + 4, n - at - 4);
  b.Get(1);  // random_accessible_vol
  b.Get(8);  // video_object_type_indication
  if (b.Get(1)) b.Get(4 + 3);  // is_object_layer_identifier: verid and priority
  if (b.Get(4) == kAspectExtended) b.Get(8 + 8);  // par_width, par_height
  if (b.Get(1)) {  // vol_control_parameters
    b.Get(2);  // chroma_format
    b.Get(1);  // low_delay
    if (b.Get(1)) {  // vbv_parameters: bit rate, buffer size and occupancy in halves, with markers
      b.Get(15);
      b.Marker();
      b.Get(15);
      b.Marker();
      b.Get(15);
      b.Marker();
      b.Get(3);
      b.Get(11);
      b.Marker();
      b.Get(15);
      b.Marker();
    }
  }
  // Only a rectangular layer carries its size here; the other shapes give it per picture.
  if (b.Get(2) != kShapeRectangular) return -1;
  b.Marker();
  const uint32_t resolution = b.Get(16);  // vop_time_increment_resolution
  b.Marker();
  if (b.Get(1)) {  // fixed_vop_rate: the increment takes as many bits as resolution - 1 needs
    int bits = 1;
    while (bits < 16 && (resolution - 1) >> bits) ++bits;
    b.Get(bits);
  }
  b.Marker();
  const uint32_t w = b.Get(13);
  b.Marker();
  const uint32_t h = b.Get(13);
  b.Marker();
  if (!b.Ok() || resolution == 0 || w == 0 || h == 0) return -1;
  if (width) *width = static_cast<int>(w);
  if (height) *height = static_cast<int>(h);
  if (extra) *extra = static_cast<int>(resolution);
  return 0;
}
