// Benchmarks of HZXM playback pacing and download throughput over loopback: a protocol-bus camera
// searches, plays and downloads a recording of the HZXM device simulator (sim/hzxm_device.py with
// sim/hzxm_playback.py, a separate Python process), through the call layer, the engine and the
// HZXM module. The recording is the committed H.264 vector (25 frames/s) with its A-law audio,
// repeated (--record-passes).
//
// Playback: the device sends as fast as the module takes (--rate max) and is held by the module's
// flow control; the module paces the frames out on its timer service (1000 / 25 = 40 ms a video
// frame). The intervals between video frames reaching the camera's media stream callback are taken
// over 20 s of play, after the first second.
//   BENCH hzxm_playback_interval_mean_ms, _p99_ms, _max_ms, and the intervals counted; beside them
//   a bare thread sleeping to a 40 ms grid (bare_40ms_timer_interval_*) shows how late this machine
//   wakes a thread at the time.
// Download: a recording of about 100 MB is downloaded by name; the time runs from the start order
// until the download's state is 3 and its frames are all taken, read from the camera's download
// list as the application would.
//   BENCH hzxm_download_mb_s (frame bytes handed to the caller per second, 10^6 bytes a MB).
//
// Usage: bench_hzxm_playback [play seconds (20)] [download MB (100)]
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_playback.h"

namespace {

using korven_bench::monoNs;

constexpr char kProg[] = "bench_hzxm_playback";
constexpr int kWaitMs = 20000;

// A simulator whose recordings hold the vectors `passes` times, its protocol bus and a camera of
// channel 0, connected; the first recording as the search lists it in *file.
bool startBed(korven_bench::PlaybackBed& bed, int passes, NPC_S_MPI_MON_REC_FILE* file) {
  const std::vector<std::string> args = {"--quiet", "--video", korven_bench::kPlaybackVideo, "--audio",
                                         korven_bench::kPlaybackAudio, "--record-passes", std::to_string(passes),
                                         "--rate", "max"};
  if (!bed.start("sim.hzxm_device", args, 2060u, 0, kWaitMs)) return false;
  NPC_C_VPI_NXTP_Camera* cam = bed.cam;
  NPC_S_TD_DATE_TIME b{}, e{};
  b.iYear = e.iYear = 2024;
  b.iMonth = e.iMonth = 5;
  b.iDay = e.iDay = 6;
  e.iHour = 23;
  NPC_H_MPI_MON_RESULT_LIST list = cam->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&b, &e, 0xFF);
  if (!list) return false;
  cam->NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
  const bool got = cam->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, file) == 1;
  cam->NPC_F_MPI_MON_Camera_SearchColl_Release(list);
  return got;
}

bool playbackIntervals(double playSeconds) {
  korven_bench::PlaybackBed bed;
  NPC_S_MPI_MON_REC_FILE file{};
  if (!startBed(bed, korven_bench::playbackPasses(playSeconds), &file)) {
    fprintf(stderr, "%s: playback bed did not start\n", kProg);
    return false;
  }
  return korven_bench::playbackIntervals(kProg, "hzxm", bed.cam, &file, playSeconds, kWaitMs);
}

bool downloadRate(double megabytes) {
  const int passes = korven_bench::downloadPasses(kProg, megabytes);
  if (passes <= 0) return false;
  korven_bench::PlaybackBed bed;
  NPC_S_MPI_MON_REC_FILE file{};
  if (!startBed(bed, passes, &file)) {
    fprintf(stderr, "%s: download bed did not start\n", kProg);
    return false;
  }
  uint32_t id = 0;
  const int64_t t0 = monoNs();
  if (bed.cam->NPC_F_MPI_MON_Camera_RecFile_StartDown(file.sFileName, 0, nullptr, nullptr, &id) != 1) {
    fprintf(stderr, "%s: download did not start\n", kProg);
    return false;
  }
  uint64_t bytes = 0, frames = 0;
  // The device marks no frame last: the download is done when its state is 3 and the list is
  // empty.
  bool last = false;
  int64_t idleSince = monoNs();
  while (!last) {
    NPC_S_MPI_MON_MEDIA_FRAME* f = bed.cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 20);
    if (!f) {
      last = bed.cam->NPC_F_MPI_MON_Camera_RecFile_QueryDownState(id) == 3;
      if (monoNs() - idleSince > 5000000000LL) break;
      continue;
    }
    idleSince = monoNs();
    bytes += static_cast<uint64_t>(f->iFrameDataLen);
    ++frames;
    bed.cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  }
  return korven_bench::downloadFigures(kProg, "hzxm", bed.cam, id, last, t0, bytes, frames);
}

}  // namespace

int main(int argc, char** argv) {
  return korven_bench::runPlaybackBench(argc, argv, &playbackIntervals, &downloadRate);
}
