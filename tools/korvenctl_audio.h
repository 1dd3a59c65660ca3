// korvenctl's audio for WAV files: the frames of every verb, whatever their codec, become 16-bit
// PCM. Live view hands decoded PCM up already; a download passes the recording's frames on as
// the device stored them (G.711 A-law or µ-law, IMA ADPCM), so the same recording gives the same
// WAV file whether it is played back or downloaded.
#ifndef KORVEN_TOOLS_KORVENCTL_AUDIO_H
#define KORVEN_TOOLS_KORVENCTL_AUDIO_H

#include <cstdint>
#include <vector>

#include "media/adpcm.h"
#include "media/g711.h"

namespace korvenctl_audio {

// Audio codec ids of the frame heads.
constexpr int kCodecAlaw = 21;
constexpr int kCodecUlaw = 22;
constexpr int kCodecIma = 23;
constexpr int kCodecPcm = 30;
// One IMA ADPCM block of a recording: 256 bytes give 505 samples.
constexpr int kImaBlockBytes = 256;
constexpr int kImaBlockSamples = 505;
// The rate the G.711 and IMA codecs run at where the frame head gives none.
constexpr int kDefaultRate = 8000;

// Appends the frame's audio as 16-bit little-endian PCM to pcm. False for a codec it cannot
// decode (AAC, for one), which the caller counts and leaves out. An IMA frame is decoded block
// by block; a trailing part block is left out.
inline bool AppendPcm(int codec, const uint8_t* data, int len, std::vector<uint8_t>* pcm) {
  if (len <= 0) return true;
  std::vector<int16_t> s;
  switch (codec) {
    case kCodecPcm:
      pcm->insert(pcm->end(), data, data + (len & ~1));
      return true;
    case kCodecAlaw:
      s.resize(static_cast<size_t>(len));
      g711a_decode(s.data(), data, len);
      break;
    case kCodecUlaw:
      s.resize(static_cast<size_t>(len));
      g711u_decode(s.data(), data, len);
      break;
    case kCodecIma: {
      const int blocks = len / kImaBlockBytes;
      s.resize(static_cast<size_t>(blocks) * kImaBlockSamples);
      for (int b = 0; b < blocks; ++b)
        ima_adpcm_decoder(0, data + static_cast<size_t>(b) * kImaBlockBytes,
                          s.data() + static_cast<size_t>(b) * kImaBlockSamples, kImaBlockSamples, 1);
      break;
    }
    default:
      return false;
  }
  for (int16_t v : s) {
    pcm->push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xff));
    pcm->push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  return true;
}

}  // namespace korvenctl_audio

#endif
