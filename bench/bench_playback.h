// What the playback benchmarks share: a device simulator whose recordings repeat the committed
// H.264 vector (25 frames/s) with its A-law audio, a protocol-bus camera connected to it, the
// pacing measurement of a playback against a bare 40 ms timer, and the download figures.
#ifndef KORVEN_BENCH_BENCH_PLAYBACK_H
#define KORVEN_BENCH_BENCH_PLAYBACK_H

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "runtime/log.h"
#include "sim_camera.h"

namespace korven_bench {

constexpr char kPlaybackVideo[] = "tests/data/live/h264_640x360_25fps.h264";
constexpr char kPlaybackAudio[] = "tests/data/live/tone_8k.alaw";
constexpr double kPlaybackVectorSeconds = 4.0;  // the vector's 100 access units at 25 frames/s

// The size of a file of the source tree, 0 where it cannot be read.
inline long sourceFileSize(const char* rel) {
  const char* src = getenv("KORVEN_SOURCE_DIR");
  const std::string path = std::string(src && *src ? src : KORVEN_SOURCE_DIR) + "/" + rel;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  const long n = ftell(f);
  fclose(f);
  return n;
}

// The passes of the vector a recording needs to outlast a playback of playSeconds after its
// first second: one pass more than the window, so the recording does not end inside it.
inline int playbackPasses(double playSeconds) {
  return static_cast<int>(std::ceil((playSeconds + 1.0) / kPlaybackVectorSeconds)) + 1;
}

// The passes of the vector (video and audio) that make about `megabytes` MB; 0, with the reason
// on standard error, where the vectors are missing.
inline int downloadPasses(const char* prog, double megabytes) {
  const long passBytes = sourceFileSize(kPlaybackVideo) + sourceFileSize(kPlaybackAudio);
  if (passBytes <= 0) {
    fprintf(stderr, "%s: vectors not found\n", prog);
    return 0;
  }
  return static_cast<int>(std::ceil(megabytes * 1e6 / static_cast<double>(passBytes)));
}

// A device simulator, its protocol bus and a camera of one channel, connected by address as the
// simulator's admin account.
struct PlaybackBed {
  Simulator sim;
  NPC_H_NXTP_SYN syn = nullptr;
  NPC_C_VPI_NXTP_Camera* cam = nullptr;

  bool start(const char* module, const std::vector<std::string>& args, unsigned vendorId, int chNo, int waitMs) {
    if (!sim.start(module, args)) return false;
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    if (!syn) return false;
    cam = newSimCamera(syn, vendorId, sim.port(), chNo, waitMs);
    return cam->NPC_F_MPI_MON_Camera_Connect(waitMs, nullptr, 0, 0) == 0;
  }
  ~PlaybackBed() {
    delete cam;
    if (syn) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
    sim.stop();
  }
};

// The media stream callback of the playback: the arrival time of each video frame.
struct PlaybackArrivals {
  std::mutex mu;
  std::vector<int64_t> ns;
  std::atomic<bool> last{false};
  static void Media(void* user, const NPC_S_MON_MEDIA_FRAME_HEAD* head, const unsigned char*, int) {
    auto* a = static_cast<PlaybackArrivals*>(user);
    if (!head) return;
    if (head->iFrameFlag != 0) a->last = true;
    if (head->iMediaType != 0) return;
    const int64_t now = monoNs();
    std::lock_guard<std::mutex> lk(a->mu);
    a->ns.push_back(now);
  }
};

// The intervals in ms between the samples (monotonic ns) whose earlier sample is at from or later.
inline std::vector<double> intervalsMsFrom(const std::vector<int64_t>& at, int64_t from) {
  std::vector<double> gaps;
  for (size_t i = 1; i < at.size(); ++i)
    if (at[i - 1] >= from) gaps.push_back(static_cast<double>(at[i] - at[i - 1]) / 1e6);
  return gaps;
}

// Plays file on cam for playSeconds after a first second and prints the intervals between the
// video frames reaching the media callback: BENCH <figure>_playback_interval_mean_ms, _p99_ms,
// _max_ms and <figure>_playback_intervals; beside them bare_40ms_timer_interval_p99_ms and _max_ms
// of a bare thread sleeping to a 40 ms grid for the same time, which show how late this machine
// wakes a thread at the time. prog names the benchmark in failures.
inline bool playbackIntervals(const char* prog, const char* figure, NPC_C_VPI_NXTP_Camera* cam,
                              NPC_S_MPI_MON_REC_FILE* file, double playSeconds, int waitMs) {
  PlaybackArrivals arrivals;
  if (cam->NPC_F_MPI_MON_Camera_StartPlayFile(file, 0, &PlaybackArrivals::Media, &arrivals) != 0) {
    fprintf(stderr, "%s: playback did not start\n", prog);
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
  cam->NPC_F_MPI_MON_Camera_Stop(waitMs);
  std::vector<int64_t> at;
  {
    std::lock_guard<std::mutex> lk(arrivals.mu);
    at = arrivals.ns;
  }
  const std::vector<double> gaps = intervalsMsFrom(at, t0 + 1000000000LL);
  if (gaps.size() < 10) {
    fprintf(stderr, "%s: only %zu video frames\n", prog, at.size());
    return false;
  }
  double sum = 0;
  for (double g : gaps) sum += g;
  printf("BENCH %s_playback_interval_mean_ms %.2f ms\n", figure, sum / static_cast<double>(gaps.size()));
  printf("BENCH %s_playback_interval_p99_ms %.2f ms\n", figure, percentile(gaps, 0.99));
  printf("BENCH %s_playback_interval_max_ms %.2f ms\n", figure, percentile(gaps, 1.0));
  printf("BENCH %s_playback_intervals %zu intervals\n", figure, gaps.size());
  const std::vector<double> bareGaps = intervalsMsFrom(bare, t0 + 1000000000LL);
  printf("BENCH bare_40ms_timer_interval_p99_ms %.2f ms\n", percentile(bareGaps, 0.99));
  printf("BENCH bare_40ms_timer_interval_max_ms %.2f ms\n", percentile(bareGaps, 1.0));
  return true;
}

// Ends the download `id` on cam, started at t0, whose frames the caller has read (bytes in
// frames; last when its end came) and prints BENCH <figure>_download_mb_s, _mb and _s. The time
// runs to this call. False, with the reason on standard error, where the download did not come
// to state 3.
inline bool downloadFigures(const char* prog, const char* figure, NPC_C_VPI_NXTP_Camera* cam, uint32_t id,
                            bool last, int64_t t0, uint64_t bytes, uint64_t frames) {
  const int64_t t1 = monoNs();
  const int state = cam->NPC_F_MPI_MON_Camera_RecFile_QueryDownState(id);
  const int percent = cam->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(id);
  cam->NPC_F_MPI_MON_Camera_RecFile_StopDown(id);
  if (!last || state != 3) {
    fprintf(stderr, "%s: download stalled after %llu frames, %llu bytes (state %d)\n", prog,
            static_cast<unsigned long long>(frames), static_cast<unsigned long long>(bytes), state);
    return false;
  }
  const double secs = static_cast<double>(t1 - t0) / 1e9;
  printf("BENCH %s_download_mb_s %.1f MB/s\n", figure, static_cast<double>(bytes) / 1e6 / secs);
  printf("BENCH %s_download_mb %.1f MB\n", figure, static_cast<double>(bytes) / 1e6);
  printf("BENCH %s_download_s %.2f s\n", figure, secs);
  if (percent != 100) fprintf(stderr, "%s: percent %d in state 3\n", prog, percent);
  return true;
}

// The main of a playback benchmark: "[play seconds (20)] [download MB (100)]", the library's log
// off, the playback figures and then the download's; 0 when both succeeded.
inline int runPlaybackBench(int argc, char** argv, bool (*playback)(double), bool (*download)(double)) {
  const double playSeconds = argc > 1 ? std::max(2.0, atof(argv[1])) : pick(20.0, 1.0);
  const double megabytes = argc > 2 ? std::max(1.0, atof(argv[2])) : pick(100.0, 1.0);
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  bool ok = playback(playSeconds);
  ok = download(megabytes) && ok;
  return ok ? 0 : 1;
}

}  // namespace korven_bench

#endif
