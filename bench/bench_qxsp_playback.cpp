// Benchmarks of QXSP playback pacing and download throughput over loopback: a protocol-bus camera
// plays and downloads a recording of the device simulator (sim/qxsp_device.py with
// sim/qxsp_playback.py, a separate Python process), through the call layer, the engine and the
// QXSP module. The recording is the committed H.264 vector (25 frames/s) with its A-law audio,
// repeated.
//
// Playback: the module pulls the recording and paces the frames out itself with its timer (1020 /
// 25 = 40 ms a video frame). The intervals between video frames reaching the camera's media stream
// callback are taken over 20 s of play, after the first second (the frame rate is known from the
// first frame on, so that second only keeps the start's own latency out).
//   BENCH qxsp_playback_interval_mean_ms, _p99_ms, _max_ms, and the frames counted; beside them
//   the same intervals of a bare thread sleeping to a 40 ms grid (bare_40ms_timer_interval_*),
//   which shows how late this machine wakes a thread at the time.
// Download: a file of about 100 MB is downloaded by file name; the time runs from the start
// order to the frame that closes the download (state 3); the frames are read from the camera's
// download list as the application would.
//   BENCH qxsp_download_mb_s (frame bytes handed to the caller per second, 10^6 bytes a MB).
//
// Usage: bench_qxsp_playback [play seconds (20)] [download MB (100)]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_playback.h"

namespace {

using korven_bench::monoNs;

constexpr char kProg[] = "bench_qxsp_playback";
constexpr int kWaitMs = 20000;

// The simulator's recording 0 of channel 1: its name fills the 127 characters a client sends.
std::string recName() {
  std::string s = "ch01_rec000_";
  while (s.size() < 200) s += "abcdefghijklmnopqrstuvwxyz";
  return s.substr(0, 127);
}

// A simulator whose recordings hold the vectors `passes` times, its protocol bus and a camera of
// channel 1, connected.
bool startBed(korven_bench::PlaybackBed& bed, int passes, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--quiet", "--video", korven_bench::kPlaybackVideo, "--audio",
                                   korven_bench::kPlaybackAudio, "--repeat", std::to_string(passes)};
  args.insert(args.end(), extra.begin(), extra.end());
  return bed.start("sim.qxsp_device", args, 1009u, 1, kWaitMs);
}

bool playbackIntervals(double playSeconds) {
  korven_bench::PlaybackBed bed;
  if (!startBed(bed, korven_bench::playbackPasses(playSeconds), {})) {
    fprintf(stderr, "%s: playback bed did not start\n", kProg);
    return false;
  }
  NPC_S_MPI_MON_REC_FILE file{};
  const std::string name = recName();
  memcpy(file.sFileName, name.data(), name.size());
  return korven_bench::playbackIntervals(kProg, "qxsp", bed.cam, &file, playSeconds, kWaitMs);
}

bool downloadRate(double megabytes) {
  const int passes = korven_bench::downloadPasses(kProg, megabytes);
  if (passes <= 0) return false;
  // The camera makes a download's frame list when the start's answer reaches it; the device holds
  // its first portion back a moment so that nothing arrives before.
  korven_bench::PlaybackBed bed;
  if (!startBed(bed, passes, {"--first-get-delay", "0.05"})) {
    fprintf(stderr, "%s: download bed did not start\n", kProg);
    return false;
  }
  uint32_t id = 0;
  const int64_t t0 = monoNs();
  if (bed.cam->NPC_F_MPI_MON_Camera_RecFile_StartDown(recName().c_str(), 0, nullptr, nullptr, &id) != 1) {
    fprintf(stderr, "%s: download did not start\n", kProg);
    return false;
  }
  uint64_t bytes = 0, frames = 0;
  bool last = false;
  while (!last) {
    NPC_S_MPI_MON_MEDIA_FRAME* f = bed.cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 5000);
    if (!f) break;
    bytes += static_cast<uint64_t>(f->iFrameDataLen);
    ++frames;
    last = f->tFrameHead.iFrameFlag == 1;
    bed.cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  }
  // State 3 comes in its own notice right behind the last frame.
  for (int i = 0; last && i < 5000 && bed.cam->NPC_F_MPI_MON_Camera_RecFile_QueryDownState(id) != 3; ++i) usleep(100);
  return korven_bench::downloadFigures(kProg, "qxsp", bed.cam, id, last, t0, bytes, frames);
}

}  // namespace

int main(int argc, char** argv) {
  return korven_bench::runPlaybackBench(argc, argv, &playbackIntervals, &downloadRate);
}
