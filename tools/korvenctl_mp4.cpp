// korvenctl's container writer (see korvenctl_mp4.h): frames in, MP4 or Matroska out, through
// libavformat and libavcodec. Everything FFmpeg touches stays in this file; without the FFmpeg
// development packages it compiles to a writer that says the build has no MP4 support.
#include "tools/korvenctl_mp4.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "media/adpcm.h"
#include "media/g711.h"

#ifdef KORVEN_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}
#endif

namespace korvenctl_mp4 {
namespace {

std::string extensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext;
}

#ifdef KORVEN_HAVE_FFMPEG
// The frame readers of the writer below (FFmpeg builds only).

// Start code and NAL unit helpers over Annex-B data.
bool startsWithStartCode(const uint8_t* p, size_t n) {
  return (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) || (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1);
}

// Writes one access unit as Annex-B into `out`, which holds at least n + 4 bytes, and returns the
// bytes written: as it is when it starts with a start code; NAL units with 4-byte big-endian
// lengths that cover the frame exactly get start codes instead (the same size); anything else is
// one bare NAL unit behind a start code.
size_t annexBInto(uint8_t* out, const uint8_t* p, size_t n) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  if (n == 0) return 0;
  if (startsWithStartCode(p, n)) {
    memcpy(out, p, n);
    return n;
  }
  size_t pos = 0;
  bool lengthPrefixed = true;
  while (pos < n) {
    if (n - pos < 4) {
      lengthPrefixed = false;
      break;
    }
    const uint32_t len = (uint32_t(p[pos]) << 24) | (uint32_t(p[pos + 1]) << 16) | (uint32_t(p[pos + 2]) << 8) | p[pos + 3];
    if (len == 0 || len > n - pos - 4) {
      lengthPrefixed = false;
      break;
    }
    pos += 4 + len;
  }
  if (!lengthPrefixed) {
    memcpy(out, kStart, 4);
    memcpy(out + 4, p, n);
    return n + 4;
  }
  memcpy(out, p, n);
  for (pos = 0; pos < n;) {
    const uint32_t len = (uint32_t(p[pos]) << 24) | (uint32_t(p[pos + 1]) << 16) | (uint32_t(p[pos + 2]) << 8) | p[pos + 3];
    memcpy(out + pos, kStart, 4);
    pos += 4 + len;
  }
  return n;
}

// What a frame's leading NAL units say: the codec (from a NAL unit that only one codec's reading
// makes a parameter set, access unit delimiter or random-access slice), whether it is a random
// access point, and its parameter sets as Annex-B. The scan stops at the first coded slice, the
// bulk of an access unit, which follows the parameter sets.
struct Sniffed {
  VideoCodec codec = VideoCodec::kUnknown;
  bool randomAccess = false;
  std::vector<uint8_t> paramSets;
};

// The codec a NAL header names without doubt, or kUnknown. The H.265 reading wants a clear
// forbidden bit, layer 0 and a temporal id (second byte 1..7).
VideoCodec codecOfNal(const uint8_t* p, size_t n) {
  if (n < 1 || (p[0] & 0x80)) return VideoCodec::kUnknown;
  const int t5 = (p[0] >> 1) & 0x3F;
  if (n >= 2 && (p[0] & 1) == 0 && p[1] >= 1 && p[1] <= 7 && ((t5 >= 32 && t5 <= 35) || (t5 >= 16 && t5 <= 21)))
    return VideoCodec::kH265;
  const int t4 = p[0] & 0x1F;
  if (t4 == 7 || t4 == 8 || t4 == 5 || t4 == 9) return VideoCodec::kH264;
  return VideoCodec::kUnknown;
}

Sniffed sniff(const uint8_t* b, size_t n, VideoCodec hint) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  Sniffed s;
  VideoCodec codec = VideoCodec::kUnknown;
  // The offset after the next start code at or after `from`, or n.
  auto next = [&](size_t from) {
    for (size_t i = from; i + 3 <= n; ++i) {
      if (b[i + 2] > 1) {
        i += 2;
        continue;
      }
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i + 3;
    }
    return n;
  };
  size_t at = next(0);
  while (at < n) {
    const size_t following = next(at);
    size_t end = following < n ? following - 3 : n;
    while (end > at && b[end - 1] == 0) --end;  // the zero of a 4-byte start code
    const uint8_t* nal = b + at;
    const size_t len = end - at;
    if (codec == VideoCodec::kUnknown) {
      codec = codecOfNal(nal, len);
      if (codec != VideoCodec::kUnknown) s.codec = codec;
    }
    const VideoCodec reading = codec != VideoCodec::kUnknown ? codec : hint;
    bool slice = false, ps = false;
    if (len >= 1 && reading == VideoCodec::kH264) {
      const int t = nal[0] & 0x1F;
      ps = t == 7 || t == 8;
      slice = t >= 1 && t <= 5;
      if (t == 5) s.randomAccess = true;
    } else if (len >= 1 && reading == VideoCodec::kH265) {
      const int t = (nal[0] >> 1) & 0x3F;
      ps = t == 32 || t == 33 || t == 34;
      slice = t <= 21;
      if (t >= 16 && t <= 21) s.randomAccess = true;
    }
    if (ps) {
      s.paramSets.insert(s.paramSets.end(), kStart, kStart + 4);
      s.paramSets.insert(s.paramSets.end(), nal, nal + len);
    }
    if (slice) break;
    at = following;
  }
  if (s.codec == VideoCodec::kUnknown) s.codec = hint;
  return s;
}

// Decodes one audio frame to interleaved 16-bit samples. False for a codec it cannot decode.
bool decodeAudio(AudioCodec codec, const uint8_t* p, size_t n, std::vector<int16_t>* out) {
  out->clear();
  switch (codec) {
    case AudioCodec::kPcm16:
      out->resize(n / 2);
      for (size_t i = 0; i < n / 2; ++i) (*out)[i] = static_cast<int16_t>(p[2 * i] | (p[2 * i + 1] << 8));
      return true;
    case AudioCodec::kAlaw:
      out->resize(n);
      if (n) g711a_decode(out->data(), p, static_cast<int>(n));
      return true;
    case AudioCodec::kUlaw:
      out->resize(n);
      if (n) g711u_decode(out->data(), p, static_cast<int>(n));
      return true;
    case AudioCodec::kImaAdpcm: {
      // Blocks of 256 bytes, 505 samples each; a short tail is not a block.
      const size_t blocks = n / 256;
      std::vector<int16_t> two(505 * 2);
      for (size_t i = 0; i < blocks; ++i) {
        // The block decoder writes every sample into two neighbouring slots.
        ima_adpcm_decoder(0, p + i * 256, two.data(), 505, 2);
        for (size_t k = 0; k < 505; ++k) out->push_back(two[2 * k]);
      }
      return true;
    }
    default:
      return false;
  }
}

// AAC's sampling frequency indexes (ADTS header, AudioSpecificConfig).
const int kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// One AAC access unit of an audio frame and the stream it belongs to.
struct AacUnit {
  const uint8_t* data = nullptr;
  size_t len = 0;
  int objectType = 2;  // 2: AAC-LC
  int rateIndex = 0;
  int channels = 0;
};

// Cuts an audio frame of codec 20 into AAC access units. A frame that begins with the ADTS sync
// word is a run of ADTS frames, each checked against the bytes there and stripped of its header;
// any other frame is one bare AAC-LC unit in the format the frame head gives. False when the
// frame cannot be carried: a damaged or cut ADTS frame, several raw blocks in one ADTS frame, a
// channel layout given only in-band, or a rate that AAC has no index for.
bool splitAac(const uint8_t* p, size_t n, int headRate, int headChannels, std::vector<AacUnit>* out) {
  out->clear();
  if (n == 0) return true;
  if (n < 2 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) {
    AacUnit u;
    u.data = p;
    u.len = n;
    const int rate = headRate > 0 ? headRate : 8000;
    u.rateIndex = -1;
    for (int i = 0; i < 13; ++i)
      if (kAacRates[i] == rate) u.rateIndex = i;
    u.channels = headChannels > 0 ? headChannels : 1;
    if (u.rateIndex < 0 || u.channels > 7) return false;
    out->push_back(u);
    return true;
  }
  size_t at = 0;
  while (at < n) {
    const uint8_t* h = p + at;
    const size_t left = n - at;
    if (left < 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return false;  // sync word, layer 0
    const size_t headLen = (h[1] & 1) ? 7 : 9;                           // 9: with a CRC
    const size_t frameLen = (size_t(h[3] & 0x03) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
    AacUnit u;
    u.objectType = (h[2] >> 6) + 1;
    u.rateIndex = (h[2] >> 2) & 0x0F;
    u.channels = ((h[2] & 1) << 2) | (h[3] >> 6);
    if (frameLen <= headLen || frameLen > left || u.rateIndex >= 13 || u.channels == 0 || (h[6] & 0x03) != 0)
      return false;
    u.data = h + headLen;
    u.len = frameLen - headLen;
    out->push_back(u);
    at += frameLen;
  }
  return true;
}

#endif  // KORVEN_HAVE_FFMPEG

}  // namespace

bool IsContainerName(const std::string& path) {
  const std::string ext = extensionOf(path);
  return ext == ".mp4" || ext == ".m4v" || ext == ".mov" || ext == ".mkv";
}

std::string NumberedName(const std::string& path, int n) {
  if (n <= 0) return path;
  const std::string ext = extensionOf(path);
  return path.substr(0, path.size() - ext.size()) + "-" + std::to_string(n) + path.substr(path.size() - ext.size());
}

VideoCodec VideoCodecOfFrameHead(int id) {
  return id == 13 ? VideoCodec::kH265 : id == 10 ? VideoCodec::kH264 : VideoCodec::kUnknown;
}

AudioCodec AudioCodecOfFrameHead(int id) {
  switch (id) {
    case 30:
      return AudioCodec::kPcm16;
    case 21:
      return AudioCodec::kAlaw;
    case 22:
      return AudioCodec::kUlaw;
    case 23:
      return AudioCodec::kImaAdpcm;
    case 20:
      return AudioCodec::kAac;
    default:
      return AudioCodec::kUnknown;
  }
}

AudioCodec AudioCodecOfContainer(uint32_t id) {
  switch (id) {
    case 1:
      return AudioCodec::kPcm16;
    case 2:
      return AudioCodec::kAlaw;
    case 3:
      return AudioCodec::kUlaw;
    case 4:
      return AudioCodec::kImaAdpcm;
    default:
      return AudioCodec::kUnknown;
  }
}

Frame FrameOf(const NPC_S_MPI_MON_MEDIA_FRAME& m) {
  const NPC_S_MON_MEDIA_FRAME_HEAD& h = m.tFrameHead;
  Frame f;
  f.audio = h.iMediaType == NPC_D_MON_MEDIA_TYPE_AUDIO;
  f.timeMs = h.iTimestamp;
  f.data = m.pFrameData;
  f.len = m.iFrameDataLen > 0 ? static_cast<size_t>(m.iFrameDataLen) : 0;
  if (f.audio) {
    f.audioCodec = AudioCodecOfFrameHead(h.iAudioCodecId);
    f.rawAudioCodec = h.iAudioCodecId;
    f.sampleRate = h.iAudioSampleRate;
    f.channels = h.iAudioChNum;
  } else {
    f.videoCodec = VideoCodecOfFrameHead(h.iVideoCodecId);
    f.key = h.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I;
    f.width = h.iVideoWidth;
    f.height = h.iVideoHeight;
    f.frameRate = h.iVideoFrameRate;
  }
  return f;
}

void PrintSummary(const Writer& w, FILE* out) {
  const Written& r = w.Result();
  for (const std::string& name : r.files) fprintf(out, "container written to %s\n", name.c_str());
  fprintf(out, "container: %lld video frames, %lld audio samples in %zu file(s)", static_cast<long long>(r.videoFrames),
          static_cast<long long>(r.audioSamples), r.files.size());
  if (r.skippedBeforeKey > 0)
    fprintf(out, ", %lld frames before the first key frame left out", static_cast<long long>(r.skippedBeforeKey));
  fprintf(out, "\n");
}

#ifdef KORVEN_HAVE_FFMPEG
namespace {

std::string avError(int err) {
  char b[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(err, b, sizeof b);
  return b;
}

constexpr AVRational kMs = {1, 1000};
constexpr int64_t kStartWaitMs = 1500;     // video span buffered while waiting for the first audio
constexpr int64_t kAudioGapMs = 200;       // an audio time this far ahead of the samples is a gap
constexpr int64_t kMaxGapFillMs = 600000;  // longest audio gap filled with silence
constexpr int64_t kBigJumpBackMs = 5000;   // a video time this far back restarts the clock

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

class FfWriter final : public Writer {
 public:
  FfWriter(const std::string& path, const Settings& s) : path_(path), settings_(s) {
    mkv_ = extensionOf(path) == ".mkv";
  }
  ~FfWriter() override {
    if (oc_ || !pending_.empty()) Finish();
    closeFile();
    av_frame_free(&aframe_);
  }

  bool Add(const Frame& f) override {
    if (!error_.empty()) return false;
    return f.audio ? addAudio(f) : addVideo(f);
  }

  bool Finish() override {
    if (!error_.empty()) return false;
    if (started_) finishFile();
    started_ = false;
    return error_.empty();
  }

  const std::string& Error() const override { return error_; }
  const Written& Result() const override { return written_; }

 private:
  struct Pending {
    PacketPtr pkt;
    int64_t ms;
    bool key;
  };

  // A packet for n bytes: the struct of the last packet written is reused.
  PacketPtr newPacket(size_t n) {
    PacketPtr p = spare_ ? std::move(spare_) : PacketPtr(av_packet_alloc());
    if (!p || n > static_cast<size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE ||
        av_new_packet(p.get(), static_cast<int>(n)) < 0)
      return nullptr;
    return p;
  }

  void note(const std::string& line) {
    if (settings_.note) {
      settings_.note(line);
    } else {
      fprintf(stderr, "\nkorvenctl: %s\n", line.c_str());
    }
  }

  // --- video ---

  bool addVideo(const Frame& f) {
    if (f.len == 0) return true;
    // The access unit is copied once, straight into the packet the muxer takes.
    PacketPtr pkt = newPacket(f.len + 4);
    if (!pkt) return fail("out of memory");
    av_shrink_packet(pkt.get(), static_cast<int>(annexBInto(pkt->data, f.data, f.len)));
    // Only a frame that may be a key frame is read: one the source flags, any frame before the
    // first, and every frame of a source that does not tell.
    Sniffed sn;
    if (f.key || !f.keyKnown || !started_)
      sn = sniff(pkt->data, static_cast<size_t>(pkt->size), f.videoCodec != VideoCodec::kUnknown ? f.videoCodec : started_ ? codec_ : VideoCodec::kUnknown);
    if (!started_ && !sn.randomAccess && !sn.paramSets.empty()) {
      // Parameter sets sent as frames of their own, ahead of the key frame they describe.
      carriedParams_ = sn.paramSets;
      carriedCodec_ = sn.codec;
    }
    if (!started_ && sn.randomAccess && sn.paramSets.empty() && sn.codec == carriedCodec_)
      sn.paramSets = carriedParams_;
    const bool key = sn.randomAccess || (f.key && !sn.paramSets.empty());
    if (!started_) {
      // The file starts at a key frame whose parameter sets it can describe.
      if (!key || sn.codec == VideoCodec::kUnknown || sn.paramSets.empty()) {
        ++written_.skippedBeforeKey;
        return true;
      }
      return startFile(f, sn, pkt.get()) && takeVideo(f, true, std::move(pkt));
    }
    if (key && !sn.paramSets.empty() && sn.paramSets != paramSets_) {
      int w = 0, h = 0;
      pictureSize(sn, pkt.get(), &w, &h);
      if (sn.codec != codec_ || (w && h && width_ && height_ && (w != width_ || h != height_))) {
        // A new codec or picture size: this file ends and the next numbered one starts here.
        note("the video changes from " + describe(codec_, width_, height_) + " to " + describe(sn.codec, w, h) +
             ": continuing in " + NumberedName(path_, fileNo_ + 1));
        if (!finishFile()) return false;
        ++fileNo_;
        return startFile(f, sn, pkt.get()) && takeVideo(f, true, std::move(pkt));
      }
    }
    return takeVideo(f, key, std::move(pkt));
  }

  static std::string describe(VideoCodec c, int w, int h) {
    std::string s = c == VideoCodec::kH265 ? "H.265" : c == VideoCodec::kH264 ? "H.264" : "unknown video";
    if (w && h) s += " " + std::to_string(w) + "x" + std::to_string(h);
    return s;
  }

  // The picture size of a key frame from its parameter sets (0 when they do not say).
  void pictureSize(const Sniffed& sn, const AVPacket* frame, int* w, int* h) {
    *w = *h = 0;
    const AVCodecID id = sn.codec == VideoCodec::kH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    AVCodecParserContext* parser = av_parser_init(id);
    // The parser only needs a bare context to report into, not a decoder's.
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    if (parser && ctx) {
      // The parameter sets go first: they may have come in a frame of their own.
      std::vector<uint8_t> au = sn.paramSets;
      au.insert(au.end(), frame->data, frame->data + frame->size);
      parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
      uint8_t* out = nullptr;
      int outLen = 0;
      av_parser_parse2(parser, ctx, &out, &outLen, au.data(), static_cast<int>(au.size()), AV_NOPTS_VALUE,
                       AV_NOPTS_VALUE, 0);
      *w = parser->width > 0 ? parser->width : ctx->width;
      *h = parser->height > 0 ? parser->height : ctx->height;
    }
    avcodec_free_context(&ctx);
    if (parser) av_parser_close(parser);
  }

  // The frame's place on the file's timeline: its own time relative to the file's first key
  // frame, made monotonic.
  int64_t videoTime(const Frame& f, bool first) {
    const int32_t raw = static_cast<int32_t>(static_cast<uint32_t>(f.timeMs));
    if (f.frameRate > 0 && f.frameRate <= 240) interval_ = std::max<int64_t>(1, 1000 / f.frameRate);
    if (first) {
      rawRel_ = 0;
      lastRaw_ = raw;
      lastOut_ = 0;
      return 0;
    }
    const int32_t delta = static_cast<int32_t>(static_cast<uint32_t>(raw) - static_cast<uint32_t>(lastRaw_));
    lastRaw_ = raw;
    rawRel_ += delta;
    if (delta > 0 && delta < 1000 && f.frameRate <= 0) interval_ = delta;
    int64_t out = rawRel_;
    if (out <= lastOut_) {
      // A time equal to the previous one is how some devices stamp the frames of a group (the
      // key frame's time): re-stamped without a word. A time that goes back is said once.
      if (delta < 0 && !restampNoted_) {
        restampNoted_ = true;
        note("video timestamps go backwards; those frames are re-stamped one frame interval apart (said once)");
      }
      out = lastOut_ + interval_;
      // After a large jump back the device's clock restarted: follow it from here.
      if (rawRel_ < lastOut_ - kBigJumpBackMs) rawRel_ = out;
    }
    lastOut_ = out;
    return out;
  }

  bool takeVideo(const Frame& f, bool key, PacketPtr&& pkt) {
    const bool first = !timelineStarted_;
    timelineStarted_ = true;
    const int64_t ms = videoTime(f, first);
    if (!headerWritten_) {
      pending_.push_back({std::move(pkt), ms, key});
      if (ms >= kStartWaitMs) return writeHeader();
      return true;
    }
    return queueVideo(std::move(pkt), ms, key);
  }

  // Holds one packet back, so each is written with its duration (the time to the next frame).
  bool queueVideo(PacketPtr&& pkt, int64_t ms, bool key) {
    if (held_) {
      if (!writeVideo(std::move(held_), heldMs_, ms - heldMs_, heldKey_)) return false;
    }
    held_ = std::move(pkt);
    heldMs_ = ms;
    heldKey_ = key;
    return true;
  }

  // Hands the packet's data to the muxer, which takes it over without a copy.
  bool writeVideo(PacketPtr&& pkt, int64_t ms, int64_t durMs, bool key) {
    pkt->stream_index = vst_->index;
    pkt->pts = pkt->dts = av_rescale_q(ms, kMs, vst_->time_base);
    pkt->duration = av_rescale_q(std::max<int64_t>(1, durMs), kMs, vst_->time_base);
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    const int rc = av_interleaved_write_frame(oc_, pkt.get());
    spare_ = std::move(pkt);
    if (rc < 0) return fail(avError(rc));
    if (oc_->pb && oc_->pb->error < 0) return fail(avError(oc_->pb->error));
    ++written_.videoFrames;
    return true;
  }

  // --- audio ---

  bool addAudio(const Frame& f) {
    if (!started_ || !timelineStarted_) return true;  // the file starts at the first key frame
    if (audioDropped_) return true;
    if (f.audioCodec == AudioCodec::kUnknown) {
      audioDropped_ = true;
      note("audio of codec " + std::to_string(f.rawAudioCodec) + " cannot be decoded by this tool: it is left out");
      return true;
    }
    if (f.audioCodec == AudioCodec::kAac) return addAac(f);
    const int rate = f.sampleRate > 0 ? f.sampleRate : 8000;
    const int channels = f.audioCodec == AudioCodec::kPcm16 && f.channels == 2 ? 2 : 1;
    if (audioRate_ == 0) {
      if (headerWritten_) {
        audioDropped_ = true;
        note("the audio began after the file was started: it is left out");
        return true;
      }
      audioRate_ = rate;
      audioChannels_ = channels;
      audioCodec_ = f.audioCodec;
    } else if (rate != audioRate_ || channels != audioChannels_ || f.audioCodec != audioCodec_) {
      audioDropped_ = true;
      note("the audio format changes mid-way: the rest of the audio is left out");
      return true;
    }
    if (!decodeAudio(f.audioCodec, f.data, f.len, &pcm_)) return true;
    const size_t samples = pcm_.size() / static_cast<size_t>(channels);
    if (samples == 0) return true;
    // Where these samples belong: at their own time when it is on the video's timeline (or a gap
    // ahead of what came before), else right after the samples before them. Devices that leave
    // the audio time at 0 get the video's time for their first frame.
    const int32_t rel = static_cast<int32_t>(static_cast<uint32_t>(f.timeMs) - static_cast<uint32_t>(originRaw_));
    const bool onTimeline = rel >= 0 && rel <= lastOut_ + 2000;
    if (audioNext_ < 0) {
      audioNext_ = av_rescale(onTimeline ? rel : lastOut_, audioRate_, 1000);
      fifoStart_ = audioNext_;
    } else if (onTimeline) {
      const int64_t due = av_rescale(rel, audioRate_, 1000);
      const int64_t gap = due - audioNext_;
      if (gap > av_rescale(kAudioGapMs, audioRate_, 1000)) {
        // Silence over the gap, a second at a time so that the queue stays small.
        int64_t fill = std::min<int64_t>(gap, av_rescale(kMaxGapFillMs, audioRate_, 1000));
        while (fill > 0) {
          const int64_t piece = std::min<int64_t>(fill, audioRate_);
          fifo_.insert(fifo_.end(), static_cast<size_t>(piece) * static_cast<size_t>(channels), 0);
          audioNext_ += piece;
          fill -= piece;
          if (headerWritten_ && !encodeAudio(false)) return false;
        }
      }
    }
    fifo_.insert(fifo_.end(), pcm_.begin(), pcm_.begin() + static_cast<long>(samples * static_cast<size_t>(channels)));
    audioNext_ += static_cast<int64_t>(samples);
    if (!headerWritten_) return writeHeader();
    return encodeAudio(false);
  }

  // AAC from the device is copied as it came, one packet per access unit of 1024 samples, placed
  // on the video's timeline like decoded audio. A gap cannot be filled with silence without
  // encoding: the next unit's time jumps over it instead.
  bool addAac(const Frame& f) {
    if (!splitAac(f.data, f.len, f.sampleRate, f.channels, &aacUnits_)) {
      audioDropped_ = true;
      note("AAC audio that this tool cannot carry (damaged, or framed in a way it does not read): it is left out");
      return true;
    }
    if (aacUnits_.empty()) return true;
    for (const AacUnit& u : aacUnits_) {
      const int rate = kAacRates[u.rateIndex];
      if (audioRate_ == 0) {
        if (headerWritten_) {
          audioDropped_ = true;
          note("the audio began after the file was started: it is left out");
          return true;
        }
        audioRate_ = rate;
        audioChannels_ = u.channels;
        audioCodec_ = AudioCodec::kAac;
        aacObjectType_ = u.objectType;
        aacRateIndex_ = u.rateIndex;
      } else if (audioCodec_ != AudioCodec::kAac || u.rateIndex != aacRateIndex_ || u.channels != audioChannels_ ||
                 u.objectType != aacObjectType_) {
        audioDropped_ = true;
        note("the audio format changes mid-way: the rest of the audio is left out");
        return true;
      }
    }
    const int32_t rel = static_cast<int32_t>(static_cast<uint32_t>(f.timeMs) - static_cast<uint32_t>(originRaw_));
    const bool onTimeline = rel >= 0 && rel <= lastOut_ + 2000;
    if (audioNext_ < 0) {
      audioNext_ = av_rescale(onTimeline ? rel : lastOut_, audioRate_, 1000);
    } else if (onTimeline) {
      const int64_t due = av_rescale(rel, audioRate_, 1000);
      if (due - audioNext_ > av_rescale(kAudioGapMs, audioRate_, 1000)) audioNext_ = due;
    }
    for (const AacUnit& u : aacUnits_) {
      if (!headerWritten_) {
        aacPending_.push_back({std::vector<uint8_t>(u.data, u.data + u.len), audioNext_});
      } else if (!writeAac(u.data, u.len, audioNext_)) {
        return false;
      }
      audioNext_ += kAacFrameSamples;
    }
    if (!headerWritten_) return writeHeader();
    return true;
  }

  bool writeAac(const uint8_t* data, size_t len, int64_t at) {
    if (!ast_) return true;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, static_cast<int>(len)) < 0) {
      av_packet_free(&pkt);
      return fail("out of memory");
    }
    memcpy(pkt->data, data, len);
    pkt->stream_index = ast_->index;
    const AVRational tb = {1, audioRate_};
    pkt->pts = pkt->dts = av_rescale_q(at, tb, ast_->time_base);
    pkt->duration = av_rescale_q(kAacFrameSamples, tb, ast_->time_base);
    pkt->flags |= AV_PKT_FLAG_KEY;
    const int rc = av_interleaved_write_frame(oc_, pkt);
    av_packet_free(&pkt);
    if (rc < 0) return fail(avError(rc));
    if (oc_->pb && oc_->pb->error < 0) return fail(avError(oc_->pb->error));
    written_.audioSamples += kAacFrameSamples;
    return true;
  }

  // Encodes whole encoder frames from the sample queue; with `last`, the rest too and drains.
  bool encodeAudio(bool last) {
    if (!aenc_) return true;
    const int frameSize = aenc_->frame_size > 0 ? aenc_->frame_size : 1024;
    const size_t ch = static_cast<size_t>(audioChannels_);
    size_t at = 0;
    while (fifo_.size() - at >= static_cast<size_t>(frameSize) * ch || (last && fifo_.size() > at)) {
      const int n = static_cast<int>(std::min<size_t>(frameSize, (fifo_.size() - at) / ch));
      // One frame record serves every encoder frame; its sample buffer is the encoder's once sent.
      if (!aframe_ && !(aframe_ = av_frame_alloc())) return fail("out of memory");
      AVFrame* fr = aframe_;
      fr->nb_samples = n;
      fr->format = aenc_->sample_fmt;
      fr->sample_rate = aenc_->sample_rate;
      av_channel_layout_copy(&fr->ch_layout, &aenc_->ch_layout);
      if (av_frame_get_buffer(fr, 0) < 0) {
        av_frame_unref(fr);
        return fail("out of memory");
      }
      for (size_t c = 0; c < ch; ++c) {
        float* dst = reinterpret_cast<float*>(fr->extended_data[c]);
        for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(fifo_[at + static_cast<size_t>(i) * ch + c]) / 32768.0f;
      }
      fr->pts = fifoStart_;
      fifoStart_ += n;
      at += static_cast<size_t>(n) * ch;
      const int rc = avcodec_send_frame(aenc_, fr);
      av_frame_unref(fr);
      if (rc < 0) return fail("the audio encoder failed: " + avError(rc));
      if (!drainAudio()) return false;
      written_.audioSamples += n;
    }
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<long>(at));
    if (last) {
      avcodec_send_frame(aenc_, nullptr);
      if (!drainAudio()) return false;
    }
    return true;
  }

  bool drainAudio() {
    if (!apkt_ && !(apkt_ = PacketPtr(av_packet_alloc()))) return fail("out of memory");
    AVPacket* pkt = apkt_.get();
    for (;;) {
      int rc = avcodec_receive_packet(aenc_, pkt);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) return fail("the audio encoder failed: " + avError(rc));
      // The last packet plays only the samples that were there, not the encoder's padding.
      if (pkt->pts != AV_NOPTS_VALUE && pkt->pts + pkt->duration > fifoStart_)
        pkt->duration = std::max<int64_t>(0, fifoStart_ - pkt->pts);
      av_packet_rescale_ts(pkt, aenc_->time_base, ast_->time_base);
      pkt->stream_index = ast_->index;
      rc = av_interleaved_write_frame(oc_, pkt);  // takes the packet's data; the record stays blank
      if (rc < 0) return fail(avError(rc));
      if (oc_->pb && oc_->pb->error < 0) return fail(avError(oc_->pb->error));
    }
    return true;
  }

  // --- the file ---

  bool startFile(const Frame& f, const Sniffed& sn, const AVPacket* frame) {
    started_ = true;
    timelineStarted_ = false;
    headerWritten_ = false;
    codec_ = sn.codec;
    pictureSize(sn, frame, &width_, &height_);
    if (!width_ || !height_) {
      width_ = f.width > 0 ? f.width : 0;
      height_ = f.height > 0 ? f.height : 0;
    }
    paramSets_ = sn.paramSets;
    originRaw_ = static_cast<int32_t>(static_cast<uint32_t>(f.timeMs));
    audioRate_ = audioChannels_ = 0;
    audioCodec_ = AudioCodec::kUnknown;
    audioNext_ = -1;
    fifo_.clear();
    fifoStart_ = 0;
    aacPending_.clear();
    held_.reset();
    pending_.clear();
    return true;
  }

  bool writeHeader() {
    const std::string name = NumberedName(path_, fileNo_);
    const char* format = mkv_ ? "matroska" : "mp4";
    if (avformat_alloc_output_context2(&oc_, nullptr, format, name.c_str()) < 0 || !oc_) return fail("out of memory");
    vst_ = avformat_new_stream(oc_, nullptr);
    if (!vst_) return fail("out of memory");
    AVCodecParameters* vp = vst_->codecpar;
    vp->codec_type = AVMEDIA_TYPE_VIDEO;
    vp->codec_id = codec_ == VideoCodec::kH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    if (codec_ == VideoCodec::kH265 && !mkv_) vp->codec_tag = MKTAG('h', 'v', 'c', '1');  // what phones play
    vp->width = width_;
    vp->height = height_;
    vp->extradata = static_cast<uint8_t*>(av_mallocz(paramSets_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!vp->extradata) return fail("out of memory");
    memcpy(vp->extradata, paramSets_.data(), paramSets_.size());
    vp->extradata_size = static_cast<int>(paramSets_.size());
    vst_->time_base = {1, 90000};
    if (audioRate_ > 0 && audioCodec_ == AudioCodec::kAac) {
      // Copied AAC: the stream is described by its AudioSpecificConfig (object type, rate index,
      // channel configuration).
      ast_ = avformat_new_stream(oc_, nullptr);
      if (!ast_) return fail("out of memory");
      AVCodecParameters* ap = ast_->codecpar;
      ap->codec_type = AVMEDIA_TYPE_AUDIO;
      ap->codec_id = AV_CODEC_ID_AAC;
      ap->sample_rate = audioRate_;
      av_channel_layout_default(&ap->ch_layout, audioChannels_);
      ap->frame_size = kAacFrameSamples;
      ap->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!ap->extradata) return fail("out of memory");
      ap->extradata[0] = static_cast<uint8_t>((aacObjectType_ << 3) | (aacRateIndex_ >> 1));
      ap->extradata[1] = static_cast<uint8_t>(((aacRateIndex_ & 1) << 7) | (audioChannels_ << 3));
      ap->extradata_size = 2;
      ast_->time_base = {1, audioRate_};
    } else if (audioRate_ > 0) {
      const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
      if (!aac || !(aenc_ = avcodec_alloc_context3(aac))) {
        note("this build's libavcodec has no AAC encoder: the audio is left out");
        audioDropped_ = true;
      } else {
        aenc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        aenc_->sample_rate = audioRate_;
        av_channel_layout_default(&aenc_->ch_layout, audioChannels_);
        aenc_->bit_rate = (audioRate_ <= 16000 ? 32000 : 96000) * audioChannels_;
        aenc_->time_base = {1, audioRate_};
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER) aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Device audio is narrow-band speech: the fast coder without the costly tools keeps the
        // encoder well ahead of the video copy, at no audible loss for such a source.
        AVDictionary* aopts = nullptr;
        av_dict_set(&aopts, "aac_coder", "fast", 0);
        av_dict_set(&aopts, "aac_pns", "0", 0);
        av_dict_set(&aopts, "aac_tns", "0", 0);
        int rc = avcodec_open2(aenc_, aac, &aopts);
        av_dict_free(&aopts);
        if (rc >= 0) {
          ast_ = avformat_new_stream(oc_, nullptr);
          if (!ast_) return fail("out of memory");
          avcodec_parameters_from_context(ast_->codecpar, aenc_);
          ast_->time_base = {1, audioRate_};
        } else {
          note("the AAC encoder does not take " + std::to_string(audioRate_) + " Hz audio: the audio is left out");
          avcodec_free_context(&aenc_);
          audioDropped_ = true;
        }
      }
    }
    if (!(oc_->oformat->flags & AVFMT_NOFILE)) {
      const int rc = avio_open(&oc_->pb, name.c_str(), AVIO_FLAG_WRITE);
      if (rc < 0) return fail("cannot write " + name + ": " + avError(rc));
    }
    AVDictionary* opts = nullptr;
    if (settings_.fragmented && !mkv_) {
      // A fragment per key frame, each written out at once: whatever is cut short still plays up
      // to its last whole fragment.
      av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
      oc_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
      oc_->flush_packets = 1;
    }
    const int rc = avformat_write_header(oc_, &opts);
    av_dict_free(&opts);
    if (rc < 0) return fail("cannot write " + name + ": " + avError(rc));
    headerWritten_ = true;
    written_.files.push_back(name);
    std::vector<Pending> pending;
    pending.swap(pending_);
    for (Pending& p : pending)
      if (!queueVideo(std::move(p.pkt), p.ms, p.key)) return false;
    std::vector<AacPending> aacPending;
    aacPending.swap(aacPending_);
    for (const AacPending& a : aacPending)
      if (!writeAac(a.data.data(), a.data.size(), a.at)) return false;
    return encodeAudio(false);
  }

  // Writes what is held and buffered and the file's index; closes it.
  bool finishFile() {
    bool ok = error_.empty();
    if (ok && !headerWritten_) ok = writeHeader();
    if (ok && held_) ok = writeVideo(std::move(held_), heldMs_, interval_, heldKey_);
    held_.reset();
    if (ok) ok = encodeAudio(true);
    closeFile();
    return ok && error_.empty();
  }

  void closeFile() {
    if (oc_) {
      if (headerWritten_) {
        const int rc = av_write_trailer(oc_);
        if (rc < 0 && error_.empty()) error_ = "writing " + NumberedName(path_, fileNo_) + " failed: " + avError(rc);
        if (oc_->pb && oc_->pb->error < 0 && error_.empty())
          error_ = "writing " + NumberedName(path_, fileNo_) + " failed: " + avError(oc_->pb->error);
      }
      if (oc_->pb && !(oc_->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc_->pb);
      avformat_free_context(oc_);
      oc_ = nullptr;
    }
    avcodec_free_context(&aenc_);
    vst_ = ast_ = nullptr;
    headerWritten_ = false;
    started_ = false;
    pending_.clear();
  }

  // A write error ends the recording: the file so far is finalised (as far as the disk lets).
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = "writing " + NumberedName(path_, fileNo_) + " failed: " + why;
    closeFile();
    return false;
  }

  std::string path_;
  Settings settings_;
  bool mkv_ = false;
  int fileNo_ = 0;
  std::string error_;
  Written written_;
  std::vector<int16_t> pcm_;
  PacketPtr spare_;  // the struct of the last video packet written, for the next

  // the current file
  AVFormatContext* oc_ = nullptr;
  AVStream* vst_ = nullptr;
  AVStream* ast_ = nullptr;
  AVCodecContext* aenc_ = nullptr;
  AVFrame* aframe_ = nullptr;  // reused for every encoder frame
  PacketPtr apkt_;             // reused for every encoded packet
  bool started_ = false;        // a key frame opened the file's timeline
  bool headerWritten_ = false;
  bool timelineStarted_ = false;
  std::vector<uint8_t> carriedParams_;  // parameter sets seen before the first key frame
  VideoCodec carriedCodec_ = VideoCodec::kUnknown;
  VideoCodec codec_ = VideoCodec::kUnknown;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> paramSets_;
  std::vector<Pending> pending_;
  PacketPtr held_;  // the last video packet, written when the next one gives its duration
  int64_t heldMs_ = 0;
  bool heldKey_ = false;

  // the timeline
  int32_t originRaw_ = 0;
  int32_t lastRaw_ = 0;
  int64_t rawRel_ = 0;
  int64_t lastOut_ = 0;
  int64_t interval_ = 40;
  bool restampNoted_ = false;

  // audio
  bool audioDropped_ = false;
  int audioRate_ = 0, audioChannels_ = 0;
  AudioCodec audioCodec_ = AudioCodec::kUnknown;
  int64_t audioNext_ = -1;  // the sample position after the last one queued
  std::vector<int16_t> fifo_;
  int64_t fifoStart_ = 0;  // the sample position of fifo_[0]
  // copied AAC
  static constexpr int kAacFrameSamples = 1024;
  struct AacPending {
    std::vector<uint8_t> data;
    int64_t at;  // sample position
  };
  int aacObjectType_ = 2, aacRateIndex_ = 0;
  std::vector<AacUnit> aacUnits_;
  std::vector<AacPending> aacPending_;  // units taken before the file's header was written
};

}  // namespace

bool Available() { return true; }

std::unique_ptr<Writer> Open(const std::string& path, const Settings& s, std::string* why) {
  if (!IsContainerName(path)) {
    *why = path + " is not a container name (.mp4, .m4v, .mov or .mkv)";
    return nullptr;
  }
  // The name is tried at once, so that an unwritable one fails before anything connects.
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    *why = "cannot write " + path + ": " + strerror(errno);
    return nullptr;
  }
  fclose(f);
  // The writer reports its own failures; FFmpeg's lines about damaged input would only repeat them.
  av_log_set_level(AV_LOG_FATAL);
  return std::make_unique<FfWriter>(path, s);
}

#else

bool Available() { return false; }

std::unique_ptr<Writer> Open(const std::string& path, const Settings&, std::string* why) {
  *why = "this build has no MP4 support (built without the FFmpeg development packages): " + path +
         " cannot be written; use a .h264 or .h265 name for the raw stream";
  return nullptr;
}

#endif

}  // namespace korvenctl_mp4
