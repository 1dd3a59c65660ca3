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
};

const Split kSplits[] = {{1, 0, 0},     {1024, 0, 0},    {65536, 0, 0},     {1u << 30, 0, 0},
                         {0, 1, 100},   {0, 2, 5000},    {0, 3, 200000}};

Bytes streamOf(const StreamCase& s) {
  Bytes file = korven_test::readSourceFile(std::string("tests/data/parsers/") + s.file);
  file.insert(file.end(), s.suffix.begin(), s.suffix.end());
  return file;
}
std::vector<Row> rowsOf(const StreamCase& s) { return korven_test::readRows(std::string("tests/data/parsers/") + s.list); }

class ShVectors : public korven_test::PinnedTz, public ::testing::WithParamInterface<Split> {};

class StreamVectors : public korven_test::PinnedTz,
                      public ::testing::WithParamInterface<std::tuple<StreamCase, Split>> {};

TEST_P(StreamVectors, RecordsAreTheListedOnesWhateverTheSplit) {
  const StreamCase& s = std::get<0>(GetParam());
  const Split& split = std::get<1>(GetParam());
  const Bytes file = streamOf(s);
  const std::vector<Row> rows = rowsOf(s);
  ASSERT_GT(file.size(), s.suffix.size());
  ASSERT_GE(rows.size(), 100u);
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

// Key-frame fetching hands out the listed video key frames and nothing else.
TEST_F(StreamVectors, KeyFramesAreTheListedOnes) {
  for (const StreamCase& s : kStreams) {
    SCOPED_TRACE(s.name);
    const Bytes file = streamOf(s);
    std::vector<Row> keys;
    for (const Row& r : rowsOf(s))
      if (r.at("type") == "1" && r.at("subtype") == "0") keys.push_back(r);
    ASSERT_GE(keys.size(), 4u);
    korven_test::expectListed(korven_test::feedAll(s.format, file, {65536, 0, 0}, true), keys, file);
  }
}

// Payloads put end to end by their source give back the elementary streams: every access unit
// (from the byte the list names) and every audio piece, once and in order.
TEST_F(StreamVectors, PayloadsCarryTheElementaryStreamsInOrder) {
  const std::vector<korven_test::AccessUnit> h264 = korven_test::liveAccessUnits();
  const std::vector<korven_test::AccessUnit> m4v = korven_test::accessUnits(
      "tests/data/parsers/mpeg4_640x360_25fps.m4v", "tests/data/parsers/mpeg4_640x360_25fps.packets.csv");
  const Bytes alaw = korven_test::readSourceFile(korven_test::kLiveAlaw);
  ASSERT_EQ(h264.size(), 100u);
  ASSERT_EQ(m4v.size(), 100u);
  for (const StreamCase& s : kStreams) {
    SCOPED_TRACE(s.name);
    const Bytes file = streamOf(s);
    const std::vector<Row> rows = rowsOf(s);
    const std::vector<GotFrame> got = korven_test::feedAll(s.format, file, {0, 7, 70000});
    ASSERT_EQ(got.size(), rows.size());
    std::map<std::string, size_t> next;  // the next unit expected of each source
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string& src = rows[i].at("src");
      if (src == "-") continue;
      std::stringstream ss(src);
      std::string kind, unit, from;
      std::getline(ss, kind, ':');
      std::getline(ss, unit, ':');
      std::getline(ss, from, ':');
      const size_t n = std::stoul(unit);
      ASSERT_EQ(n, next[kind]) << "record " << i;
      ++next[kind];
      Bytes want;
      if (kind == "alaw") {
        const size_t at = n * 320;
        want.assign(alaw.begin() + static_cast<long>(at), alaw.begin() + static_cast<long>(std::min(alaw.size(), at + 320)));
      } else {
        const korven_test::AccessUnit& unit = (kind == "h264" ? h264 : m4v)[n];
        // Key frames are the ones ffprobe flags.
        ASSERT_EQ(got[i].info.dwSubType == 0, unit.key) << "record " << i << " (" << src << ")";
        const Bytes& au = unit.bytes;
        want.assign(au.begin() + std::stol(from), au.end());
        if (std::stol(from) > 0) {  // only a key frame's leading sequence headers are left out
          ASSERT_TRUE((kind == "h264" ? h264 : m4v)[n].key);
          ASSERT_EQ(Bytes(want.begin(), want.begin() + 4), (Bytes{0, 0, 1, 0}));
        }
      }
      if (s.format == Format::RwAvi && kind == "m4v") {
        // A picture runs up to the next record's code: the access unit, then the chunk bytes
        // behind it (a pad byte, the next chunk's or the index's header).
        ASSERT_GE(got[i].payload.size(), want.size()) << "record " << i;
        ASSERT_LE(got[i].payload.size(), want.size() + 32) << "record " << i;
        ASSERT_EQ(Bytes(got[i].payload.begin(), got[i].payload.begin() + static_cast<long>(want.size())), want)
            << "record " << i << " (" << src << ")";
        continue;
      }
      ASSERT_EQ(got[i].payload, want) << "record " << i << " (" << src << ")";
    }
    if (s.format != Format::Rw || next.count("alaw")) {
      EXPECT_EQ(next["alaw"], (alaw.size() + 319) / 320);
    }
    if (next.count("h264")) {
      EXPECT_EQ(next["h264"], h264.size());
    }
    if (next.count("m4v")) {
      EXPECT_EQ(next["m4v"], m4v.size());
    }
  }
}

// The ShStream blocks: the audio blocks' records and the pictures cut from the video blocks'
// payloads, in the order the list gives (an audio block's record is queued when its block is
// read, a picture when the next picture's code arrives); a picture's payload is a run of the
// MPEG-4 stream the blocks carry.
TEST_P(ShVectors, RecordsAreTheListedOnesWhateverTheSplit) {
  const Split& split = GetParam();
  const Bytes file = korven_test::readSourceFile("tests/data/parsers/sh_stream.bin");
  const Bytes m4v = korven_test::readSourceFile("tests/data/parsers/mpeg4_640x360_25fps.m4v");
  const std::vector<Row> rows = korven_test::readRows("tests/data/parsers/sh_stream.frames.csv");
  ASSERT_GE(rows.size(), 150u);
  const std::vector<GotFrame> got = korven_test::feedAll(Format::Sh, file, split);
  ASSERT_EQ(got.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    std::string why;
    if (r.at("src").rfind("m4v@", 0) != 0) {
      ASSERT_TRUE(korven_test::matches(got[i], r, file, &why)) << "record " << i << ": " << why;
      continue;
    }
    ASSERT_TRUE(korven_test::fieldsMatch(got[i], r, &why)) << "record " << i << ": " << why;
    const size_t from = std::stoul(r.at("src").substr(4));
    const size_t n = std::stoul(r.at("payload_len"));
    ASSERT_LE(from + n, m4v.size());
    ASSERT_EQ(got[i].payload, Bytes(m4v.begin() + static_cast<long>(from), m4v.begin() + static_cast<long>(from + n)))
        << "record " << i;
    ASSERT_TRUE(got[i].inWorkBuf) << "record " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(All, ShVectors, ::testing::ValuesIn(kSplits), [](const ::testing::TestParamInfo<Split>& info) {
  const Split& sp = info.param;
  return sp.seed ? "Random" + std::to_string(sp.seed) : (sp.size >= (1u << 30) ? std::string("Whole") : "Pieces" + std::to_string(sp.size));
});

}  // namespace
