// What the playback and download tests against a device simulator share: the frames a camera
// hands out, taken until the recording's last or end frame, and checked against the committed
// vectors of tests/data/live that the simulators' recordings hold (the H.264 access units in
// order with their key flags; the A-law audio decoded to the reference samples, or as it was
// sent for a download).
#ifndef KORVEN_TESTS_E2E_PLAYBACK_E2E_H
#define KORVEN_TESTS_E2E_PLAYBACK_E2E_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bus/pvm_records.h"
#include "camera/nxtp_camera.h"
#include "live_vectors.h"

namespace korven_e2e {

struct PlaybackFrame {
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  std::vector<uint8_t> data;
};

// The simulator options that load the vectors as its recordings, then extra.
inline std::vector<std::string> playbackSimArgs(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--video", korven_test::kLiveVideo, "--audio", "tests/data/live/tone_8k.alaw"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Copies a frame the camera handed out and gives it back.
inline PlaybackFrame takeFrame(NPC_C_VPI_NXTP_Camera* cam, NPC_S_MPI_MON_MEDIA_FRAME* f) {
  PlaybackFrame out{f->tFrameHead, std::vector<uint8_t>(f->pFrameData, f->pFrameData + f->iFrameDataLen)};
  cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  return out;
}

// Takes playback frames until the first flagged one (the last data or the end frame), or until
// nothing comes for waitMs.
inline std::vector<PlaybackFrame> takePlaybackFrames(NPC_C_VPI_NXTP_Camera* cam, size_t limit, int waitMs) {
  std::vector<PlaybackFrame> out;
  while (out.size() < limit) {
    NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(waitMs);
    if (!f) break;
    out.push_back(takeFrame(cam, f));
    if (out.back().head.iFrameFlag != 0) break;
  }
  return out;
}

// Takes a download's frames until nothing comes for waitMs, or (untilLast) up to the one flagged
// the last data.
inline std::vector<PlaybackFrame> takeDownloadFrames(NPC_C_VPI_NXTP_Camera* cam, uint32_t id, size_t limit,
                                                     int waitMs, bool untilLast) {
  std::vector<PlaybackFrame> out;
  while (out.size() < limit) {
    NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, waitMs);
    if (!f) break;
    out.push_back(takeFrame(cam, f));
    if (untilLast && out.back().head.iFrameFlag == NPC_D_MON_FRAME_FLAG_LAST_DATA) break;
  }
  return out;
}

// The video frames of a playback are the vector's access units from firstUnit on, count of them,
// in order, with their key flags; with allAudio the audio decodes to the reference samples. The
// empty end frame carries no media and is passed over.
inline void expectUnits(const std::vector<PlaybackFrame>& frames, size_t firstUnit, size_t count, bool allAudio) {
  const std::vector<korven_test::AccessUnit> units = korven_test::liveAccessUnits();
  std::vector<uint8_t> pcm;
  size_t v = firstUnit;
  for (const PlaybackFrame& f : frames) {
    if (f.head.iFrameFlag == NPC_D_MON_FRAME_FLAG_END) continue;
    if (f.head.iMediaType == 0) {
      ASSERT_LT(v, units.size());
      EXPECT_EQ(f.data, units[v].bytes) << "unit " << v;
      EXPECT_EQ(f.head.iVideoFrameType == 1, units[v].key) << "unit " << v;
      EXPECT_EQ(f.head.iVideoCodecId, 10);
      EXPECT_EQ(f.head.iVideoWidth, 640);
      ++v;
    } else if (f.head.iMediaType == 1) {
      EXPECT_EQ(f.head.iAudioCodecId, 30);
      pcm.insert(pcm.end(), f.data.begin(), f.data.end());
    }
  }
  EXPECT_EQ(v - firstUnit, count);
  if (allAudio) {
    EXPECT_EQ(pcm, korven_test::readSourceFile("tests/data/live/tone_8k_alaw_ref.s16"));
  }
}

// A download goes up as the device sent it: every access unit in order with its key flag, and
// the audio still A-law.
inline void expectDownloadIsTheVector(const std::vector<PlaybackFrame>& frames) {
  const std::vector<korven_test::AccessUnit> units = korven_test::liveAccessUnits();
  size_t v = 0;
  std::vector<uint8_t> alaw;
  for (const PlaybackFrame& f : frames) {
    if (f.head.iMediaType == 0) {
      ASSERT_LT(v, units.size());
      EXPECT_EQ(f.data, units[v].bytes);
      EXPECT_EQ(f.head.iVideoFrameType == 1, units[v].key);
      ++v;
    } else {
      alaw.insert(alaw.end(), f.data.begin(), f.data.end());
    }
  }
  EXPECT_EQ(v, units.size());
  EXPECT_EQ(alaw, korven_test::readSourceFile("tests/data/live/tone_8k.alaw"));
}

}  // namespace korven_e2e

#endif
