// korvenctl live against a device simulator that streams the committed vectors at full rate:
// three seconds recorded, and the files checked against the vectors themselves.
#ifndef KORVEN_TESTS_TOOLS_KORVENCTL_LIVE_CHECK_H
#define KORVEN_TESTS_TOOLS_KORVENCTL_LIVE_CHECK_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "live_vectors.h"
#include "run_program.h"
#include "test_support.h"

namespace korven_test {

// conn: the camera's connect parameters; name: tells the temporary files apart. The video file
// must be the H.264 vector's access units one after another, and the WAV file hold exactly the
// samples of the A-law vector (the module hands the A-law up as it came; korvenctl decodes it).
inline void expectLiveRecordsTheVectors(const std::string& conn, const std::string& name) {
  const std::string base = ::testing::TempDir() + "/korvenctl_" + name + "_" + std::to_string(getpid());
  const std::string h264 = base + ".h264", wav = base + ".wav";
  const ProgramResult r = runProgram(KORVENCTL_PATH, {"live", "--lan-search-addr", "127.0.0.1", "--conn", conn,
                                                      "--seconds", "3", "--out", h264, "--audio", wav, "--data-dir",
                                                      ::testing::TempDir(), "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("100 video frames (4 key), 101 audio frames"), std::string::npos) << r.out;
  std::vector<uint8_t> units;
  for (const AccessUnit& u : liveAccessUnits()) units.insert(units.end(), u.bytes.begin(), u.bytes.end());
  EXPECT_TRUE(readFileBytes(h264) == units) << "the video file is not the access units of the vector";
  const std::vector<uint8_t> w = readFileBytes(wav);
  const std::vector<uint8_t> pcm = readSourceFile(kLiveAlawRef);
  ASSERT_EQ(w.size(), 44 + pcm.size());
  EXPECT_TRUE(std::vector<uint8_t>(w.begin() + 44, w.end()) == pcm) << "the WAV samples are not the vector's";
  remove(h264.c_str());
  remove(wav.c_str());
}

}  // namespace korven_test

#endif
