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
std::string recName() {
  std::string s = "ch01_rec000_";
  while (s.size() < 200) s += "abcdefghijklmnopqrstuvwxyz";
  return s.substr(0, 127);
}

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
// channel 1, connected.
struct Bed {
  korven_bench::Simulator sim;
  NPC_H_NXTP_SYN syn = nullptr;
  NPC_C_VPI_NXTP_Camera* cam = nullptr;

  bool start(int passes, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--quiet", "--video", kVideo, "--audio", kAudio, "--repeat",
                                     std::to_string(passes)};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!sim.start("sim.qxsp_device", args)) return false;
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    if (!syn) return false;
    const std::string conn = "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(sim.port()) +
                             ",DevUserName=admin,DevUserPwd=admin123,DevChNo=1,DevStreamNo=0";
    cam = new NPC_C_VPI_NXTP_Camera(syn, "", 1009u, "", "", "", 0, conn.c_str(), 1, kWaitMs, 0);
    cam->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
    return cam->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0) == 0;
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
    fprintf(stderr, "bench_qxsp_playback: playback bed did not start\n");
    return false;
  }
  Arrivals arrivals;
  NPC_S_MPI_MON_REC_FILE file{};
  const std::string name = recName();
  memcpy(file.sFileName, name.data(), name.size());
  if (bed.cam->NPC_F_MPI_MON_Camera_StartPlayFile(&file, 0, &Arrivals::Media, &arrivals) != 0) {
    fprintf(stderr, "bench_qxsp_playback: playback did not start\n");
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
    fprintf(stderr, "bench_qxsp_playback: only %zu video frames\n", at.size());
    return false;
  }
  double sum = 0;
  for (double g : gaps) sum += g;
  printf("BENCH qxsp_playback_interval_mean_ms %.2f ms\n", sum / static_cast<double>(gaps.size()));
  printf("BENCH qxsp_playback_interval_p99_ms %.2f ms\n", percentile(gaps, 0.99));
  printf("BENCH qxsp_playback_interval_max_ms %.2f ms\n", percentile(gaps, 1.0));
  printf("BENCH qxsp_playback_intervals %zu intervals\n", gaps.size());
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
    fprintf(stderr, "bench_qxsp_playback: vectors not found\n");
    return false;
  }
  const int passes = static_cast<int>(std::ceil(megabytes * 1e6 / static_cast<double>(passBytes)));
  // The camera makes a download's frame list when the start's answer reaches it; the device holds
  // its first portion back a moment so that nothing arrives before.
  Bed bed;
  if (!bed.start(passes, {"--first-get-delay", "0.05"})) {
    fprintf(stderr, "bench_qxsp_playback: download bed did not start\n");
    return false;
  }
  uint32_t id = 0;
  const int64_t t0 = monoNs();
  if (bed.cam->NPC_F_MPI_MON_Camera_RecFile_StartDown(recName().c_str(), 0, nullptr, nullptr, &id) != 1) {
    fprintf(stderr, "bench_qxsp_playback: download did not start\n");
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
  const int64_t t1 = monoNs();
  const int state = bed.cam->NPC_F_MPI_MON_Camera_RecFile_QueryDownState(id);
  const int percent = bed.cam->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(id);
  bed.cam->NPC_F_MPI_MON_Camera_RecFile_StopDown(id);
  if (!last || state != 3) {
    fprintf(stderr, "bench_qxsp_playback: download stalled after %llu frames, %llu bytes (state %d)\n",
            static_cast<unsigned long long>(frames), static_cast<unsigned long long>(bytes), state);
    return false;
  }
  const double secs = static_cast<double>(t1 - t0) / 1e9;
  printf("BENCH qxsp_download_mb_s %.1f MB/s\n", static_cast<double>(bytes) / 1e6 / secs);
  printf("BENCH qxsp_download_mb %.1f MB\n", static_cast<double>(bytes) / 1e6);
  printf("BENCH qxsp_download_s %.2f s\n", secs);
  if (percent != 100) fprintf(stderr, "bench_qxsp_playback: percent %d in state 3\n", percent);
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
