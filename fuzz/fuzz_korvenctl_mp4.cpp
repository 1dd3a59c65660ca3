// Fuzz target for korvenctl's container writer: the frames a device or a record container hands
// it are untrusted (their data, codec numbers, sizes, rates and times). The input is cut into
// frames; each goes to the writer, which must neither crash nor read out of bounds, whatever the
// NAL units, parameter sets, audio blocks and times say. The file goes to a temporary name (on
// /dev/shm where there is one) that is removed after each input.
//
// Input: a sequence of records, each a 12-byte head and its data: byte 0 bit 0 audio, bit 1 key
// frame flagged, bit 2 key frames not flagged by the source at all; byte 1 the codec number (video:
// the frame head's 10 or 13 or other; audio: the frame head's 20, 21, 22, 23, 30 or other); bytes 2-3
// the sample rate / 16 (audio) or the frame rate (video, low byte); bytes 4-7 the time in ms;
// bytes 8-9 the data length (cut to what is left); bytes 10-11 unused.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/korvenctl_mp4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // In memory where the machine has a tmpfs: the file is made and removed for every input.
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/korven_fuzz_mp4_" + std::to_string(getpid()) + ".mp4";
  korvenctl_mp4::Settings settings;
  settings.note = [](const std::string&) {};
  settings.fragmented = size > 0 && (data[0] & 0x80);
  std::string why;
  std::unique_ptr<korvenctl_mp4::Writer> w = korvenctl_mp4::Open(path, settings, &why);
  if (!w) return 0;
  size_t at = 0;
  while (at + 12 <= size) {
    const uint8_t* h = data + at;
    size_t len = static_cast<size_t>(h[8] | h[9] << 8);
    at += 12;
    if (len > size - at) len = size - at;
    korvenctl_mp4::Frame f;
    f.audio = h[0] & 1;
    f.key = h[0] & 2;
    f.keyKnown = !(h[0] & 4);
    f.timeMs = static_cast<int32_t>(static_cast<uint32_t>(h[4]) | static_cast<uint32_t>(h[5]) << 8 |
                                    static_cast<uint32_t>(h[6]) << 16 | static_cast<uint32_t>(h[7]) << 24);
    if (f.audio) {
      f.audioCodec = korvenctl_mp4::AudioCodecOfFrameHead(h[1]);
      f.rawAudioCodec = h[1];
      f.sampleRate = (h[2] | h[3] << 8) * 16;
      f.channels = 1 + (h[0] >> 3 & 1);
    } else {
      f.videoCodec = korvenctl_mp4::VideoCodecOfFrameHead(h[1]);
      f.frameRate = h[2];
    }
    f.data = data + at;
    f.len = len;
    at += len;
    if (!w->Add(f)) break;
  }
  w->Finish();
  w.reset();
  remove(path.c_str());
  return 0;
}
