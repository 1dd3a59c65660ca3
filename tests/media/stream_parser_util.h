// What the stream-parser suites share: a parser with its own working buffer, feeding a stream in
// pieces (fetching every frame after every piece and copying what it points at before the next
// piece), frame builders for crafted cases, and a fixture that pins the time zone.
#ifndef KORVEN_TESTS_MEDIA_STREAM_PARSER_UTIL_H
#define KORVEN_TESTS_MEDIA_STREAM_PARSER_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/stream_parser.h"
#include "media/stream_parser_formats.h"
#include "media/stream_parser_asf.h"
#include "media/stream_parser_ps.h"
#include "media/stream_parser_rw.h"
#include "tests/support/live_vectors.h"
#include "tests/support/test_support.h"

namespace korven_test {

using Bytes = std::vector<uint8_t>;

// A frame as it was handed out: the record's fields, where its pointers pointed, and copies of
// its header bytes (frame start up to the payload, at most 64) and payload.
struct GotFrame {
  STREAM_FRAME_INFO info;
  Bytes head;
  Bytes payload;
  bool inWorkBuf;  // the frame start pointed into the working buffer
};

// The time zone the expected time stamps are computed in (UTC+8, no daylight saving).
class PinnedTz : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    hadTz_ = old != nullptr;
    if (old) oldTz_ = old;
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

// Rw is an RwStream on an elementary stream, RwAvi one on an AVI file (with aviTemplate()), Sh
// an ShStream.
// Ps a PSStream, Asf an ASFStream with the committed ASF stream's packet size (1600) and video
// stream number (2).
enum class Format { Std, New, Old, Ts, Rw, RwAvi, Sh, Ps, Asf };

// The template an AVI-mode RwStream is given for the committed AVI, as its header gives it: size,
// frame rate (ffmpeg writes 20,000 microseconds per frame), the audio stream's bits per sample and
// samples per second.
inline STREAM_FRAME_INFO aviTemplate() {
  STREAM_FRAME_INFO t{};
  t.dwWidth = 640;
  t.dwHeight = 360;
  t.dwFrameRate = 50;
  t.dwBitsPerSample = 8;
  t.dwSamplesPerSec = 8000;
  return t;
}

// A parser of one format with a working buffer of exactly the documented size, so that the
// sanitizer sees any write past it.
struct Parser {
  explicit Parser(Format f) : work(static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE)) {
    switch (f) {
      case Format::Std: p.reset(new StdStream(work.data())); break;
      case Format::New: p.reset(new NewStream(work.data())); break;
      case Format::Old: p.reset(new OldStream(work.data())); break;
      case Format::Ts: p.reset(new TSStream(work.data())); break;
      case Format::Rw: p.reset(new RwStream(work.data())); break;
      case Format::RwAvi: {
        const STREAM_FRAME_INFO t = aviTemplate();
        p.reset(new RwStream(work.data(), MPEGTYPE_AVI, &t));
        break;
      }
      case Format::Sh: p.reset(new ShStream(work.data())); break;
      case Format::Ps: p.reset(new PSStream(work.data())); break;
      case Format::Asf: p.reset(new ASFStream(work.data(), 1600, 2)); break;
    }
  }
  StreamParser* operator->() { return p.get(); }

  GotFrame snapshot(const STREAM_FRAME_INFO* f) {
    GotFrame g;
    g.info = *f;
    g.inWorkBuf = f->pFrameStart >= work.data() && f->pFrameStart < work.data() + work.size();
    if (f->pFrameStart && f->pPayload && f->pPayload > f->pFrameStart)
      g.head.assign(f->pFrameStart, f->pFrameStart + std::min<ptrdiff_t>(64, f->pPayload - f->pFrameStart));
    if (f->pPayload && f->qwPayloadLen) g.payload.assign(f->pPayload, f->pPayload + f->qwPayloadLen);
    return g;
  }
  // Fetches every frame queued now.
  std::vector<GotFrame> fetch(bool keyOnly = false) {
    std::vector<GotFrame> out;
    while (const STREAM_FRAME_INFO* f = keyOnly ? p->GetNextKeyFrame() : p->GetNextFrame()) out.push_back(snapshot(f));
    return out;
  }
  std::vector<GotFrame> feed(const Bytes& piece, bool keyOnly = false) {
    Bytes copy(piece);  // a piece of its own, so that a pointer kept into it shows up
    EXPECT_EQ(p->ParseData(copy.data(), static_cast<int>(copy.size())), 0);
    return fetch(keyOnly);
  }

  Bytes work;
  std::unique_ptr<StreamParser> p;
};

// Piece sizes: a fixed size, or (seed != 0) random sizes from 1 to maxPiece.
struct Split {
  size_t size;
  uint32_t seed;
  size_t maxPiece;
  std::string name() const {
    return seed ? "random seed " + std::to_string(seed) + " up to " + std::to_string(maxPiece)
                : "pieces of " + std::to_string(size);
  }
};

// Feeds the stream in pieces, fetching after every piece.
inline std::vector<GotFrame> feedAll(Format f, const Bytes& stream, const Split& split, bool keyOnly = false) {
  Parser parser(f);
  std::vector<GotFrame> out;
  std::mt19937 rng(split.seed);
  size_t off = 0;
  while (off < stream.size()) {
    size_t n = split.seed ? 1 + rng() % split.maxPiece : split.size;
    n = std::min(n, stream.size() - off);
    // Each piece lives in a buffer of its own that is freed after its frames were fetched, so a
    // frame left pointing into an earlier piece is a use after free.
    std::unique_ptr<uint8_t[]> piece(new uint8_t[n]);
    memcpy(piece.get(), stream.data() + off, n);
    EXPECT_EQ(parser->ParseData(piece.get(), static_cast<int>(n)), 0);
    for (GotFrame& g : parser.fetch(keyOnly)) out.push_back(std::move(g));
    off += n;
  }
  return out;
}

// Feeds the stream in the pieces that end at the given offsets (and one for the rest).
inline std::vector<GotFrame> feedCuts(Format f, const Bytes& stream, const std::vector<size_t>& cuts) {
  Parser parser(f);
  std::vector<GotFrame> out;
  size_t off = 0;
  std::vector<size_t> ends(cuts);
  ends.push_back(stream.size());
  for (size_t end : ends) {
    if (end <= off) continue;
    Bytes piece(stream.begin() + static_cast<long>(off), stream.begin() + static_cast<long>(end));
    for (GotFrame& g : parser.feed(piece)) out.push_back(std::move(g));
    off = end;
  }
  return out;
}

// --- Frame lists --------------------------------------------------------------------------------

// One line of a generator's .frames.csv list, by column name ("-": a field the format does not set).
using Row = std::map<std::string, std::string>;

inline std::vector<Row> readRows(const std::string& rel) {
  std::ifstream in(sourceDir() + "/" + rel);
  std::vector<Row> rows;
  std::string line;
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string cell;
    while (std::getline(ss, cell, ',')) out.push_back(cell);
    return out;
  };
  if (!std::getline(in, line)) return rows;
  const std::vector<std::string> names = split(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = split(line);
    Row r;
    for (size_t i = 0; i < names.size() && i < cells.size(); ++i) r[names[i]] = cells[i];
    rows.push_back(r);
  }
  return rows;
}

// The value of a record field by its column name.
inline int64_t field(const STREAM_FRAME_INFO& f, const std::string& c) {
  static const std::map<std::string, std::function<int64_t(const STREAM_FRAME_INFO&)>> kFields = {
      {"frame_len", [](const STREAM_FRAME_INFO& x) { return static_cast<int64_t>(x.qwFrameLen); }},
      {"payload_len", [](const STREAM_FRAME_INFO& x) { return static_cast<int64_t>(x.qwPayloadLen); }},
      {"type", [](const STREAM_FRAME_INFO& x) { return int64_t{x.iType}; }},
      {"subtype", [](const STREAM_FRAME_INFO& x) { return int64_t{x.dwSubType}; }},
      {"encode", [](const STREAM_FRAME_INFO& x) { return int64_t{x.iEncodeType}; }},
      {"year", [](const STREAM_FRAME_INFO& x) { return x.iYear; }},
      {"month", [](const STREAM_FRAME_INFO& x) { return x.iMonth; }},
      {"day", [](const STREAM_FRAME_INFO& x) { return x.iDay; }},
      {"hour", [](const STREAM_FRAME_INFO& x) { return x.iHour; }},
      {"minute", [](const STREAM_FRAME_INFO& x) { return x.iMinute; }},
      {"second", [](const STREAM_FRAME_INFO& x) { return x.iSecond; }},
      {"timestamp", [](const STREAM_FRAME_INFO& x) { return x.iTimeStamp; }},
      {"fps", [](const STREAM_FRAME_INFO& x) { return int64_t{x.dwFrameRate}; }},
      {"width", [](const STREAM_FRAME_INFO& x) { return int64_t{x.dwWidth}; }},
      {"height", [](const STREAM_FRAME_INFO& x) { return int64_t{x.dwHeight}; }},
      {"channels", [](const STREAM_FRAME_INFO& x) { return int64_t{x.dwChannels}; }},
      {"bits", [](const STREAM_FRAME_INFO& x) { return int64_t{x.dwBitsPerSample}; }},
      {"rate", [](const STREAM_FRAME_INFO& x) { return int64_t{x.dwSamplesPerSec}; }},
      {"param1", [](const STREAM_FRAME_INFO& x) { return static_cast<int64_t>(x.qwParam1); }},
      {"param2", [](const STREAM_FRAME_INFO& x) { return static_cast<int64_t>(x.qwParam2); }},
  };
  return kFields.at(c)(f);
}

// Compares every listed field of a record with its row (columns naming offsets and sources
// aside); returns false at the first difference.
inline bool fieldsMatch(const GotFrame& g, const Row& r, std::string* why) {
  for (const auto& [column, value] : r) {
    if (value == "-" || column == "frame_off" || column == "payload_off" || column == "src") continue;
    if (field(g.info, column) != std::stoll(value)) {
      *why = column + " is " + std::to_string(field(g.info, column)) + ", listed " + value;
      return false;
    }
  }
  return true;
}

// Compares a record with its row: the fields, the header bytes (frame start up to the payload, at
// most 64) and the payload at the row's offsets in the stream file. Offsets of "-" (a frame that
// lies in a parser's own buffer) and a payload length of "-" (a record whose fate depends on the
// split) leave those comparisons to the source check.
inline bool matches(const GotFrame& g, const Row& r, const Bytes& file, std::string* why) {
  if (!fieldsMatch(g, r, why)) return false;
  if (r.at("frame_off") == "-" || r.at("payload_off") == "-") return true;
  const size_t frameOff = std::stoul(r.at("frame_off"));
  const size_t payloadOff = std::stoul(r.at("payload_off"));
  const size_t headLen = payloadOff > frameOff ? std::min<size_t>(64, payloadOff - frameOff) : 0;
  if (g.head != Bytes(file.begin() + static_cast<long>(frameOff), file.begin() + static_cast<long>(frameOff + headLen))) {
    *why = "header bytes differ";
    return false;
  }
  if (r.at("payload_len") == "-") return true;
  const size_t n = std::stoul(r.at("payload_len"));
  if (n && g.payload != Bytes(file.begin() + static_cast<long>(payloadOff),
                              file.begin() + static_cast<long>(payloadOff + n))) {
    *why = "payload bytes differ";
    return false;
  }
  return true;
}

inline void expectListed(const std::vector<GotFrame>& got, const std::vector<Row>& rows, const Bytes& file) {
  ASSERT_EQ(got.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string why;
    ASSERT_TRUE(matches(got[i], rows[i], file, &why)) << "record " << i << " at " << rows[i].at("frame_off") << ": "
                                                      << why;
  }
}

// --- Frame builders for crafted cases ----------------------------------------------------------

inline void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Bytes 0x80..0xFF, in which no signature of these formats can begin.
inline Bytes filler(size_t n, uint32_t seed = 1) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = static_cast<uint8_t>(0x80 | (rng() & 0x7F));
  return b;
}

inline uint32_t packedTime(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<uint32_t>(s | mi << 6 | h << 12 | d << 17 | mo << 22 | (y - 2000) << 26);
}

// A 24-byte 44 48 41 56 header; frameLen 0 means "what the extension and payload need".
inline Bytes stdHeader(uint8_t kind, int32_t seq, uint32_t frameLen, uint32_t packed, uint8_t extLen,
                       bool badSum = false) {
  Bytes h = {'D', 'H', 'A', 'V', kind, 0, 0, 0};
  put32(h, static_cast<uint32_t>(seq));
  put32(h, frameLen);
  put32(h, packed);
  h.push_back(0);
  h.push_back(0);
  h.push_back(extLen);
  unsigned sum = 0;
  for (uint8_t x : h) sum += x;
  h.push_back(static_cast<uint8_t>(sum + (badSum ? 1 : 0)));
  return h;
}
inline Bytes stdFrame(uint8_t kind, int32_t seq, const Bytes& ext, const Bytes& payload,
                      uint32_t packed = packedTime(2024, 5, 17, 13, 45, 50)) {
  const uint32_t len = static_cast<uint32_t>(24 + ext.size() + payload.size() + 8);
  Bytes tail = {'d', 'h', 'a', 'v'};
  put32(tail, len);
  return cat({stdHeader(kind, seq, len, packed, static_cast<uint8_t>(ext.size())), ext, payload, tail});
}

// 00 00 01 code followed by the header bytes and the payload.
inline Bytes newFrame(uint8_t code, const Bytes& header, const Bytes& payload) {
  return cat({Bytes{0, 0, 1, code}, header, payload});
}
inline Bytes newAudio(uint8_t encode, uint8_t rateCode, const Bytes& payload) {
  const auto n = static_cast<uint16_t>(payload.size());
  return newFrame(0xF0, {encode, rateCode, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}, payload);
}
inline Bytes newPredicted(uint8_t code, uint8_t seq, const Bytes& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  return newFrame(code, {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16), seq},
                  payload);
}
inline Bytes newKey(uint8_t code, uint8_t seq, const Bytes& payload, uint8_t b0 = 0x12, uint8_t b1 = 25,
                    uint8_t w8 = 80, uint8_t h8 = 45, uint32_t packed = packedTime(2024, 5, 17, 13, 45, 50)) {
  Bytes h = {b0, b1, w8, h8};
  put32(h, packed);
  const auto n = static_cast<uint32_t>(payload.size());
  h.insert(h.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16), seq});
  return newFrame(code, h, payload);
}
inline Bytes oldVideo(const Bytes& payload) {
  Bytes f = {'D', 'H', 'P', 'T'};
  put32(f, static_cast<uint32_t>(payload.size()));
  return cat({f, payload});
}

}  // namespace korven_test

#endif
