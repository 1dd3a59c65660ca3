// The test streams (tests/data/parsers: the generators make_streams.py and make_rw_streams.py,
// written from the frame layouts, not from these parsers; the MPEG-4 and AVI files of ffmpeg)
// against the frame lists written with them: fed in 1-byte, 1 KiB and 64 KiB pieces, whole, and
// at seeded random splits, fetching after every piece, every parser hands out exactly the listed
// records with the listed fields, header bytes and payloads; the video and audio payloads carry
// the elementary streams' bytes in order.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/media/stream_parser_util.h"
#include "tests/support/live_vectors.h"
#include "tests/support/test_support.h"

namespace {

using korven_test::Bytes;
using korven_test::Format;
using korven_test::GotFrame;
using korven_test::Split;

using korven_test::Row;

// A stream file, the parser that reads it and its list of records. Bytes given as a suffix are fed
// behind the file (a code that closes the last frame of a code-scanning parser).
struct StreamCase {
  const char* name;
  Format format;
  const char* file;
  const char* list;
  Bytes suffix;
};

const StreamCase kStreams[] = {
    {"std_stream", Format::Std, "std_stream.bin", "std_stream.frames.csv", {}},
    {"new_stream", Format::New, "new_stream.bin", "new_stream.frames.csv", {}},
    {"old_stream", Format::Old, "old_stream.bin", "old_stream.frames.csv", {}},
    {"m4v", Format::Rw, "mpeg4_640x360_25fps.m4v", "mpeg4_640x360_25fps.frames.csv", {0, 0, 1, 0xB6}},
    {"rw_stream", Format::Rw, "rw_stream.bin", "rw_stream.frames.csv", {}},
    {"avi", Format::RwAvi, "mpeg4_alaw.avi", "mpeg4_alaw.frames.csv", {}},
    {"avi_tagged", Format::RwAvi, "mpeg4_alaw_tagged.avi", "mpeg4_alaw_tagged.frames.csv", {}},
    {"sh_stream", Format::Sh, "sh_stream.bin", "sh_stream.frames.csv", {}},
    {"ps_h264", Format::Ps, "ps_h264.bin", "ps_h264.frames.csv", {}},
    {"ps_mpeg4", Format::Ps, "ps_mpeg4.bin", "ps_mpeg4.frames.csv", {}},
    {"ps_h264_vob", Format::Ps, "ps_h264.vob", "ps_h264.vob.frames.csv", {}},
    {"ps_mpeg4_vob", Format::Ps, "ps_mpeg4.vob", "ps_mpeg4.vob.frames.csv", {}},
    {"asf_stream", Format::Asf, "asf_stream.bin", "asf_stream.frames.csv", {}},
};

const Split kSplits[] = {{1, 0, 0},     {1024, 0, 0},    {65536, 0, 0},     {1u << 30, 0, 0},
                         {0, 1, 100},   {0, 2, 5000},    {0, 3, 200000}};

Bytes streamOf(const StreamCase& s) {
  Bytes file = korven_test::readSourceFile(std::string("tests/data/parsers/") + s.file);
  file.insert(file.end(), s.suffix.begin(), s.suffix.end());
  return file;
}
std::vector<Row> rowsOf(const StreamCase& s) { return korven_test::readRows(std::string("tests/data/parsers/") + s.list); }

class StreamVectors : public korven_test::PinnedTz,
                      public ::testing::WithParamInterface<std::tuple<StreamCase, Split>> {};

TEST_P(StreamVectors, RecordsAreTheListedOnesWhateverTheSplit) {
  const StreamCase& s = std::get<0>(GetParam());
  const Split& split = std::get<1>(GetParam());
  const Bytes file = streamOf(s);
  const std::vector<Row> rows = rowsOf(s);
  ASSERT_GT(file.size(), s.suffix.size());
  ASSERT_GE(rows.size(), 98u);
  korven_test::expectListed(korven_test::feedAll(s.format, file, split), rows, file);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<StreamCase, Split>>& info) {
  const Split& sp = std::get<1>(info.param);
  std::string split = sp.seed ? "Random" + std::to_string(sp.seed) : (sp.size >= (1u << 30) ? std::string("Whole")
                                                                                             : "Pieces" + std::to_string(sp.size));
  return std::string(std::get<0>(info.param).name) + "_" + split;
}

INSTANTIATE_TEST_SUITE_P(All, StreamVectors, ::testing::Combine(::testing::ValuesIn(kStreams), ::testing::ValuesIn(kSplits)),
                         caseName);

// Key-frame fetching hands out the listed video key frames and nothing else (ASFStream hands out
// none this way).
TEST_F(StreamVectors, KeyFramesAreTheListedOnes) {
  for (const StreamCase& s : kStreams) {
    SCOPED_TRACE(s.name);
    const Bytes file = streamOf(s);
    std::vector<Row> keys;
    for (const Row& r : rowsOf(s))
      if (r.at("type") == "1" && r.at("subtype") == "0" && r.at("payload_len") != "0" && s.format != Format::Asf)
        keys.push_back(r);
    ASSERT_GE(keys.size(), s.format == Format::Asf ? 0u : 3u);
    korven_test::expectListed(korven_test::feedAll(s.format, file, {65536, 0, 0}, true), keys, file);
  }
}

// Where a listed payload comes from (see the generators): an access unit of an elementary stream
// from a byte on ("h264:N:S", "m4v:N:S"), a piece of the A-law stream ("alaw:N" of 320 bytes,
// "alawSIZE:N"), a run of an elementary stream ("h264@OFF", "m4v@OFF"; "@OFF+LEN" for a record
// whose payload may be empty, depending on the split) or a frame put back together from places in
// the file ("big:OFF+LEN|...").
class Sources {
 public:
  // allowGaps: runs of a stream may be missing between records (records a fault dropped).
  explicit Sources(bool allowGaps)
      : allowGaps_(allowGaps),
        h264_(korven_test::liveAccessUnits()),
        m4v_(korven_test::accessUnits("tests/data/parsers/mpeg4_640x360_25fps.m4v",
                                      "tests/data/parsers/mpeg4_640x360_25fps.packets.csv")),
        alaw_(korven_test::readSourceFile(korven_test::kLiveAlaw)),
        es_{{"h264", korven_test::readSourceFile(korven_test::kLiveVideo)},
            {"m4v", korven_test::readSourceFile("tests/data/parsers/mpeg4_640x360_25fps.m4v")}} {}

  // Checks one record against its source, in order with the records before it.
  void check(const std::string& src, const GotFrame& g, const Row& row, const Bytes& file, Format format) {
    SCOPED_TRACE(src);
    if (src.rfind("big:", 0) == 0) {
      Bytes want;
      std::stringstream ss(src.substr(4));
      std::string place;
      while (std::getline(ss, place, '|')) {
        const size_t plus = place.find('+');
        const size_t at = std::stoul(place.substr(0, plus)), n = std::stoul(place.substr(plus + 1));
        want.insert(want.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
      }
      ASSERT_EQ(g.payload, want);
      return;
    }
    const size_t atSign = src.find('@');
    if (atSign != std::string::npos) {
      const std::string name = src.substr(0, atSign);
      const std::string rest = src.substr(atSign + 1);
      const size_t plus = rest.find('+');
      const size_t off = std::stoul(rest.substr(0, plus));
      const size_t n = plus == std::string::npos ? std::stoul(row.at("payload_len")) : std::stoul(rest.substr(plus + 1));
      const Bytes& es = es_.at(name);
      if (allowGaps_) {
        ASSERT_GE(off, nextOff_[name]);
      } else {
        ASSERT_EQ(off, nextOff_[name]);
      }
      ASSERT_LE(off + n, es.size());
      nextOff_[name] = off + n;
      const Bytes want(es.begin() + static_cast<long>(off), es.begin() + static_cast<long>(off + n));
      if (plus != std::string::npos && g.payload.empty()) return;  // rejected at this split
      ASSERT_EQ(g.payload, want);
      return;
    }
    std::stringstream ss(src);
    std::string kind, unit, from;
    std::getline(ss, kind, ':');
    std::getline(ss, unit, ':');
    std::getline(ss, from, ':');
    const size_t n = std::stoul(unit);
    ASSERT_EQ(n, next_[kind]);
    ++next_[kind];
    if (kind.rfind("alaw", 0) == 0) {
      const size_t size = kind == "alaw" ? 320 : std::stoul(kind.substr(4));
      const size_t at = n * size;
      ASSERT_EQ(g.payload, Bytes(alaw_.begin() + static_cast<long>(at),
                                 alaw_.begin() + static_cast<long>(std::min(alaw_.size(), at + size))));
      return;
    }
    const korven_test::AccessUnit& au = (kind == "h264" ? h264_ : m4v_).at(n);
    ASSERT_EQ(g.info.dwSubType == 0, au.key);  // key frames are the ones ffprobe flags
    const Bytes want(au.bytes.begin() + std::stol(from), au.bytes.end());
    if (std::stol(from) > 0) {  // only a key frame's leading sequence headers are left out
      ASSERT_TRUE(au.key);
      ASSERT_EQ(Bytes(want.begin(), want.begin() + 4), (Bytes{0, 0, 1, 0}));
    }
    if (format == Format::RwAvi) {
      // A picture runs up to the next record's code: the access unit, then the chunk bytes behind
      // it (a pad byte, the next chunk's or the index's header).
      ASSERT_GE(g.payload.size(), want.size());
      ASSERT_LE(g.payload.size(), want.size() + 32);
      ASSERT_EQ(Bytes(g.payload.begin(), g.payload.begin() + static_cast<long>(want.size())), want);
      return;
    }
    ASSERT_EQ(g.payload, want);
  }

  // Every source used was used whole.
  void expectComplete() const {
    for (const auto& [kind, n] : next_) {
      if (kind == "h264") {
        EXPECT_EQ(n, h264_.size());
      } else if (kind == "m4v") {
        EXPECT_EQ(n, m4v_.size());
      }
    }
    for (const auto& [name, off] : nextOff_) EXPECT_EQ(off, es_.at(name).size()) << name;
  }

 private:
  bool allowGaps_;
  std::vector<korven_test::AccessUnit> h264_, m4v_;
  Bytes alaw_;
  std::map<std::string, Bytes> es_;
  std::map<std::string, size_t> next_;
  std::map<std::string, size_t> nextOff_;
};

// Payloads put end to end by their source give back the elementary streams: every access unit or
// run of a stream, and the audio pieces, once and in order.
TEST_F(StreamVectors, PayloadsCarryTheElementaryStreamsInOrder) {
  for (const StreamCase& s : kStreams) {
    SCOPED_TRACE(s.name);
    const Bytes file = streamOf(s);
    const std::vector<Row> rows = rowsOf(s);
    const std::vector<GotFrame> got = korven_test::feedAll(s.format, file, {0, 7, 70000});
    ASSERT_EQ(got.size(), rows.size());
    Sources sources(s.format == Format::Sh);
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i));
      if (rows[i].at("src") != "-") sources.check(rows[i].at("src"), got[i], rows[i], file, s.format);
      if (HasFatalFailure()) return;
    }
    sources.expectComplete();
  }
}

}  // namespace
