// Frames of the HZXM elementary stream (live, talk, playback and download data), written byte by
// byte from the format: the 00 00 01 start, the type byte, then the type's head and the data; and
// the media notices the module sent up, read back from their wire layout.
#ifndef KORVEN_TESTS_PROTOCOLS_HZXM_FRAMES_H
#define KORVEN_TESTS_PROTOCOLS_HZXM_FRAMES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "module_fixture.h"

namespace hzxm_test {

// I-frame (FC): codec, frame rate, width / 8, height / 8, u32 timestamp, u32 length.
inline std::vector<uint8_t> iFrame(uint32_t ts, const std::vector<uint8_t>& data, uint8_t codec = 2, uint8_t fps = 25,
                                   int w = 640, int h = 360) {
  std::vector<uint8_t> b = {0, 0, 1, 0xFC, codec, fps, static_cast<uint8_t>(w / 8), static_cast<uint8_t>(h / 8),
                            0, 0, 0, 0, 0, 0, 0, 0};
  module_test::putU32(b, 8, ts);
  module_test::putU32(b, 12, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// P-frame (FD): u32 length.
inline std::vector<uint8_t> pFrame(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b = {0, 0, 1, 0xFD, 0, 0, 0, 0};
  module_test::putU32(b, 4, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// Audio frame (FA): codec, rate code, u16 length.
inline std::vector<uint8_t> aFrame(uint8_t codec, uint8_t rate, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b = {0, 0, 1, 0xFA, codec, rate, 0, 0};
  module_test::putU16(b, 6, static_cast<uint16_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct Frame {
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  std::vector<uint8_t> data;
};

// The media notices (ORDER_MEDIA_DATA) among what went up, in order: u32 camera (checked to be
// cam), the 68-byte frame head, u32 data length (checked against the data), the data.
inline std::vector<Frame> mediaFrames(const std::vector<module_test::Up>& ups, uint32_t cam) {
  std::vector<Frame> out;
  for (const module_test::Up& u : ups) {
    if (u.iMsgId != ORDER_MEDIA_DATA) continue;
    EXPECT_EQ(module_test::u32At(u.body, 0), cam);
    EXPECT_EQ(module_test::u32At(u.body, 72), u.body.size() - 76) << "length field";
    Frame f;
    memcpy(&f.head, u.body.data() + 4, sizeof f.head);
    f.data.assign(u.body.begin() + 76, u.body.end());
    out.push_back(f);
  }
  return out;
}

}  // namespace hzxm_test

#endif
