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
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "runtime/log.h"

namespace {

using korven_bench::monoNs;
using korven_bench::percentile;

constexpr int kWaitMs = 20000;
constexpr char kVideo[] = "tests/data/live/h264_640x360_25fps.h264";
constexpr char kAudio[] = "tests/data/live/tone_8k.alaw";
constexpr double kVectorSeconds = 4.0;  // the vector's 100 access units at 25 frames/s

// The simulator's recording 0 of channel 1: its name fills the 127 characters a client sends.

long fileSize(const char* rel) {
  const char* src = getenv("KORVEN_SOURCE_DIR");
  const std::string path = std::string(src && *src ? src : KORVEN_SOURCE_DIR) + "/" + rel;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  const long n = ftell(f);
  fclose(f);
  return n;
}

// A simulator whose recordings hold the vectors `passes` times, its protocol bus and a camera of
// channel 0, connected; the first recording as the search lists it.
struct Bed {
  korven_bench::Simulator sim;
  NPC_H_NXTP_SYN syn = nullptr;
  NPC_C_VPI_NXTP_Camera* cam = nullptr;
  NPC_S_MPI_MON_REC_FILE file{};

  bool start(int passes, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--quiet", "--video", kVideo, "--audio", kAudio, "--record-passes",
                                     std::to_string(passes), "--rate", "max"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!sim.start("sim.hzxm_device", args)) return false;
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    if (!syn) return false;
    const std::string conn = "VendorId=2060,DevIp=127.0.0.1,DevPort=" + std::to_string(sim.port()) +
                             ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0";
    cam = new NPC_C_VPI_NXTP_Camera(syn, "", 2060u, "", "", "", 0, conn.c_str(), 1, kWaitMs, 0);
    cam->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
    if (cam->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0) != 0) return false;
    NPC_S_TD_DATE_TIME b{}, e{};
    b.iYear = e.iYear = 2024;
    b.iMonth = e.iMonth = 5;
    b.iDay = e.iDay = 6;
    e.iHour = 23;
    NPC_H_MPI_MON_RESULT_LIST list = cam->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&b, &e, 0xFF);
    if (!list) return false;
    cam->NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
    const bool got = cam->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &file) == 1;
    cam->NPC_F_MPI_MON_Camera_SearchColl_Release(list);
    return got;
  }
  ~Bed() {
    delete cam;
    if (syn) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
    sim.stop();
  }
};

// The media stream callback of the playback: the arrival time of each video frame.
struct Arrivals {
  std::mutex mu;
  std::vector<int64_t> ns;
  std::atomic<bool> last{false};
  static void Media(void* user, const NPC_S_MON_MEDIA_FRAME_HEAD* head, const unsigned char*, int) {
    auto* a = static_cast<Arrivals*>(user);
    if (!head) return;
    if (head->iFrameFlag != 0) a->last = true;
    if (head->iMediaType != 0) return;
    const int64_t now = monoNs();
    std::lock_guard<std::mutex> lk(a->mu);
    a->ns.push_back(now);
  }
};

bool playbackIntervals(double playSeconds) {
  // One pass more than the window, so the recording does not end inside it.
  const int passes = static_cast<int>(std::ceil((playSeconds + 1.0) / kVectorSeconds)) + 1;
  Bed bed;
  if (!bed.start(passes, {})) {
    fprintf(stderr, "bench_hzxm_playback: playback bed did not start\n");
    return false;
  }
  Arrivals arrivals;
  if (bed.cam->NPC_F_MPI_MON_Camera_StartPlayFile(&bed.file, 0, &Arrivals::Media, &arrivals) != 0) {
    fprintf(stderr, "bench_hzxm_playback: playback did not start\n");
    return false;
  }
  const int64_t t0 = monoNs();
  const int64_t until = t0 + static_cast<int64_t>((playSeconds + 1.0) * 1e9);
  // The baseline: a bare thread waking on a 40 ms grid of absolute deadlines for the same time,
  // so the machine's own scheduling delays show beside the playback's.
  std::vector<int64_t> bare;
  std::thread grid([&] {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (monoNs() < until) {
      next.tv_nsec += 40000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      bare.push_back(monoNs());
    }
  });
  while (monoNs() < until && !arrivals.last) usleep(20000);
  grid.join();
  bed.cam->NPC_F_MPI_MON_Camera_Stop(kWaitMs);
  std::vector<int64_t> at;
  {
    std::lock_guard<std::mutex> lk(arrivals.mu);
    at = arrivals.ns;
  }
  std::vector<double> gaps;
  for (size_t i = 1; i < at.size(); ++i)
    if (at[i - 1] >= t0 + 1000000000LL) gaps.push_back(static_cast<double>(at[i] - at[i - 1]) / 1e6);
  if (gaps.size() < 10) {
    fprintf(stderr, "bench_hzxm_playback: only %zu video frames\n", at.size());
    return false;
  }
  double sum = 0;
  for (double g : gaps) sum += g;
  printf("BENCH hzxm_playback_interval_mean_ms %.2f ms\n", sum / static_cast<double>(gaps.size()));
  printf("BENCH hzxm_playback_interval_p99_ms %.2f ms\n", percentile(gaps, 0.99));
  printf("BENCH hzxm_playback_interval_max_ms %.2f ms\n", percentile(gaps, 1.0));
  printf("BENCH hzxm_playback_intervals %zu intervals\n", gaps.size());
  std::vector<double> bareGaps;
  for (size_t i = 1; i < bare.size(); ++i)
    if (bare[i - 1] >= t0 + 1000000000LL) bareGaps.push_back(static_cast<double>(bare[i] - bare[i - 1]) / 1e6);
  printf("BENCH bare_40ms_timer_interval_p99_ms %.2f ms\n", percentile(bareGaps, 0.99));
  printf("BENCH bare_40ms_timer_interval_max_ms %.2f ms\n", percentile(bareGaps, 1.0));
  return true;
}

bool downloadRate(double megabytes) {
  const long passBytes = fileSize(kVideo) + fileSize(kAudio);
  if (passBytes <= 0) {
    fprintf(stderr, "bench_hzxm_playback: vectors not found\n");
    return false;
  }
  const int passes = static_cast<int>(std::ceil(megabytes * 1e6 / static_cast<double>(passBytes)));
  Bed bed;
  if (!bed.start(passes, {})) {
    fprintf(stderr, "bench_hzxm_playback: download bed did not start\n");
    return false;
  }
  uint32_t id = 0;
  const int64_t t0 = monoNs();
  if (bed.cam->NPC_F_MPI_MON_Camera_RecFile_StartDown(bed.file.sFileName, 0, nullptr, nullptr, &id) != 1) {
    fprintf(stderr, "bench_hzxm_playback: download did not start\n");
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
  const int64_t t1 = monoNs();
  const int state = bed.cam->NPC_F_MPI_MON_Camera_RecFile_QueryDownState(id);
  const int percent = bed.cam->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(id);
  bed.cam->NPC_F_MPI_MON_Camera_RecFile_StopDown(id);
  if (!last || state != 3) {
    fprintf(stderr, "bench_hzxm_playback: download stalled after %llu frames, %llu bytes (state %d)\n",
            static_cast<unsigned long long>(frames), static_cast<unsigned long long>(bytes), state);
    return false;
  }
  const double secs = static_cast<double>(t1 - t0) / 1e9;
  printf("BENCH hzxm_download_mb_s %.1f MB/s\n", static_cast<double>(bytes) / 1e6 / secs);
  printf("BENCH hzxm_download_mb %.1f MB\n", static_cast<double>(bytes) / 1e6);
  printf("BENCH hzxm_download_s %.2f s\n", secs);
  if (percent != 100) fprintf(stderr, "bench_hzxm_playback: percent %d in state 3\n", percent);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double playSeconds = argc > 1 ? std::max(2.0, atof(argv[1])) : 20.0;
  const double megabytes = argc > 2 ? std::max(1.0, atof(argv[2])) : 100.0;
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  bool ok = playbackIntervals(playSeconds);
  ok = downloadRate(megabytes) && ok;
  return ok ? 0 : 1;
}
