// The generated test streams (tests/data/parsers, made by make_streams.py from the frame layouts,
// not from these parsers) against the frame lists written with them: fed in 1-byte, 1 KiB and
// 64 KiB pieces, whole, and at seeded random splits, fetching after every piece, every parser
// hands out exactly the listed records with the listed fields, header bytes and payloads; the
// video and audio payloads carry the elementary streams' bytes in order.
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

using Row = std::map<std::string, std::string>;

std::vector<Row> readRows(const std::string& rel) {
  std::ifstream in(korven_test::sourceDir() + "/" + rel);
  std::vector<Row> rows;
  std::string line;
  std::vector<std::string> names;
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string cell;
    while (std::getline(ss, cell, ',')) out.push_back(cell);
    return out;
  };
  if (!std::getline(in, line)) return rows;
  names = split(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = split(line);
    Row r;
    for (size_t i = 0; i < names.size() && i < cells.size(); ++i) r[names[i]] = cells[i];
    rows.push_back(r);
  }
  return rows;
}

struct StreamCase {
  const char* name;
  Format format;
};

const StreamCase kStreams[] = {{"std_stream", Format::Std}, {"new_stream", Format::New}, {"old_stream", Format::Old}};

const Split kSplits[] = {{1, 0, 0},     {1024, 0, 0},    {65536, 0, 0},     {1u << 30, 0, 0},
                         {0, 1, 100},   {0, 2, 5000},    {0, 3, 200000}};

// The value of a record field by its column name.
int64_t field(const STREAM_FRAME_INFO& f, const std::string& c) {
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

// Compares one handed-out record with its row; returns false at the first difference.
bool matches(const GotFrame& g, const Row& r, const Bytes& file, std::string* why) {
  const size_t frameOff = std::stoul(r.at("frame_off"));
  const size_t payloadOff = std::stoul(r.at("payload_off"));
  const size_t headLen = std::min<size_t>(64, payloadOff - frameOff);
  if (g.head != Bytes(file.begin() + static_cast<long>(frameOff), file.begin() + static_cast<long>(frameOff + headLen))) {
    *why = "header bytes differ";
    return false;
  }
  for (const auto& [column, value] : r) {
    if (value == "-" || column == "frame_off" || column == "payload_off" || column == "src") continue;
    if (field(g.info, column) != std::stoll(value)) {
      *why = column + " is " + std::to_string(field(g.info, column)) + ", listed " + value;
      return false;
    }
  }
  const size_t n = std::stoul(r.at("payload_len"));
  if (n && g.payload != Bytes(file.begin() + static_cast<long>(payloadOff),
                              file.begin() + static_cast<long>(payloadOff + n))) {
    *why = "payload bytes differ";
    return false;
  }
  return true;
}

void expectListed(const std::vector<GotFrame>& got, const std::vector<Row>& rows, const Bytes& file) {
  ASSERT_EQ(got.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string why;
    ASSERT_TRUE(matches(got[i], rows[i], file, &why)) << "record " << i << " at " << rows[i].at("frame_off") << ": "
                                                      << why;
  }
}

class StreamVectors : public korven_test::PinnedTz,
                      public ::testing::WithParamInterface<std::tuple<StreamCase, Split>> {};

TEST_P(StreamVectors, RecordsAreTheListedOnesWhateverTheSplit) {
  const StreamCase& s = std::get<0>(GetParam());
  const Split& split = std::get<1>(GetParam());
  const std::string base = std::string("tests/data/parsers/") + s.name;
  const Bytes file = korven_test::readSourceFile(base + ".bin");
  const std::vector<Row> rows = readRows(base + ".frames.csv");
  ASSERT_FALSE(file.empty());
  ASSERT_GT(rows.size(), 100u);
  expectListed(korven_test::feedAll(s.format, file, split), rows, file);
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
    const std::string base = std::string("tests/data/parsers/") + s.name;
    const Bytes file = korven_test::readSourceFile(base + ".bin");
    std::vector<Row> keys;
    for (const Row& r : readRows(base + ".frames.csv"))
      if (r.at("type") == "1" && r.at("subtype") == "0") keys.push_back(r);
    ASSERT_GE(keys.size(), 4u);
    expectListed(korven_test::feedAll(s.format, file, {65536, 0, 0}, true), keys, file);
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
    const std::string base = std::string("tests/data/parsers/") + s.name;
    const Bytes file = korven_test::readSourceFile(base + ".bin");
    const std::vector<Row> rows = readRows(base + ".frames.csv");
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
        const Bytes& au = (kind == "h264" ? h264 : m4v)[n].bytes;
        want.assign(au.begin() + std::stol(from), au.end());
        if (std::stol(from) > 0) {  // only a key frame's leading sequence headers are left out
          ASSERT_TRUE((kind == "h264" ? h264 : m4v)[n].key);
          ASSERT_EQ(Bytes(want.begin(), want.begin() + 4), (Bytes{0, 0, 1, 0}));
        }
      }
      ASSERT_EQ(got[i].payload, want) << "record " << i << " (" << src << ")";
    }
    EXPECT_EQ(next["alaw"], (alaw.size() + 319) / 320);
    if (next.count("h264")) {
      EXPECT_EQ(next["h264"], h264.size());
    }
    if (next.count("m4v")) {
      EXPECT_EQ(next["m4v"], m4v.size());
    }
  }
}

}  // namespace
