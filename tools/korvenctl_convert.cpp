// korvenctl convert IN.vuru OUT.mp4: a record container read through the download parser and
// written by the container writer, with the same timing rules as a recording from a device.
//
// The file is fed to the parser in pieces (the parser holds at most 20 MiB); its worker hands each
// frame to a callback that passes it on to the writer, so the writer is used by one thread at a
// time. The run ends when the parser reports its end, or when no frame came for a while after the
// whole file was fed (a container cut short never reaches its end).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/vuru.h"
#include "tools/korvenctl_mp4.h"

namespace korvenctl_mp4 {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitLocal = 1;
constexpr int kExitUsage = 2;
constexpr size_t kPiece = 1 << 20;
constexpr int kStallMs = 2000;       // no frame this long after the whole file was fed: cut short
constexpr int kProgressAboveSec = 5;  // containers longer than this show a progress line

struct Run {
  Writer* writer = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  int badCode = 0;            // 2 bad magic, 3 memory, 4 invalid record, 5 queue
  bool writeFailed = false;   // set on the worker; the feeder stops
  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> lastTimeMs{0};
};

void onAbnormal(void*, void* user, int code) {
  Run* run = static_cast<Run*>(user);
  std::lock_guard<std::mutex> lock(run->mu);
  if (code == 255) {
    run->ended = true;
  } else if (run->badCode == 0) {
    run->badCode = code;
  }
  run->cv.notify_all();
}

void onFrame(void*, void* user, NPC_S_VURU_MFRAME* m) {
  Run* run = static_cast<Run*>(user);
  {
    std::lock_guard<std::mutex> lock(run->mu);
    if (run->writeFailed) return;
  }
  Frame f;
  f.audio = m->iAudioFlag != 0;
  f.timeMs = m->iTime;
  f.data = m->pData;
  f.len = m->iDataLen > 0 ? static_cast<size_t>(m->iDataLen) : 0;
  if (f.audio) {
    f.audioCodec = AudioCodecOfContainer(m->tAudioDesc.dwCodecId);
    f.rawAudioCodec = static_cast<int>(m->tAudioDesc.dwCodecId);
    f.sampleRate = static_cast<int>(std::min<uint32_t>(m->tAudioDesc.dwSamplesPerSec, 384000));
    f.channels = static_cast<int>(std::min<uint32_t>(m->tAudioDesc.dwChannels, 8));
  } else {
    // The container's video codec numbers are the device's; the bitstream says which codec it is.
    f.videoCodec = VideoCodec::kUnknown;
    // Frame kinds are given for codec numbers 1 and 4 only (2: a plain slice, 1: anything else);
    // other kinds leave the bitstream to tell.
    f.key = m->iFrameKind == 1;
    f.keyKnown = m->iFrameKind == 1 || m->iFrameKind == 2;
  }
  const bool ok = run->writer->Add(f);
  run->frames.fetch_add(1);
  run->lastTimeMs.store(m->iTime);
  if (!ok) {
    std::lock_guard<std::mutex> lock(run->mu);
    run->writeFailed = true;
    run->cv.notify_all();
  }
}

void usage(FILE* out) {
  fprintf(out,
          "usage: korvenctl convert IN.vuru OUT.mp4 [--fragmented] [--quiet]\n"
          "\n"
          "convert: writes a downloaded recording (a \".vuru\" record container) as an MP4 file (or\n"
          "Matroska for .mkv): the video copied as it is, the audio encoded to AAC, both timed by the\n"
          "recording's own time values.\n"
          "  --fragmented     a fragmented MP4 (plays up to the last fragment if cut short)\n"
          "  --quiet          no progress line\n"
          "\n"
          "exit codes: 0 done, 1 the container is damaged or the output cannot be written, 2 bad\n"
          "arguments or a build without MP4 support\n");
}

}  // namespace

int RunConvert(int argc, char** argv) {
  std::string in, out;
  bool fragmented = false, quiet = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return kExitOk;
    } else if (a == "--fragmented") {
      fragmented = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      fprintf(stderr, "korvenctl: unknown option %s (see korvenctl convert --help)\n", a.c_str());
      return kExitUsage;
    } else if (in.empty()) {
      in = a;
    } else if (out.empty()) {
      out = a;
    } else {
      fprintf(stderr, "korvenctl: convert takes one input and one output (see korvenctl convert --help)\n");
      return kExitUsage;
    }
  }
  if (in.empty() || out.empty()) {
    fprintf(stderr, "korvenctl: convert needs IN.vuru and OUT.mp4 (see korvenctl convert --help)\n");
    return kExitUsage;
  }
  if (!IsContainerName(out)) {
    fprintf(stderr, "korvenctl: %s: the output must end in .mp4, .m4v, .mov or .mkv\n", out.c_str());
    return kExitUsage;
  }
  if (!Available()) {
    std::string why;
    Open(out, Settings{}, &why);
    fprintf(stderr, "korvenctl: %s\n", why.c_str());
    return kExitUsage;
  }
  FILE* src = fopen(in.c_str(), "rb");
  if (!src) {
    fprintf(stderr, "korvenctl: cannot read %s: %s\n", in.c_str(), strerror(errno));
    return kExitLocal;
  }
  // The container's head: its duration decides whether a progress line is worth showing.
  uint8_t head[64] = {};
  const size_t headLen = fread(head, 1, sizeof head, src);
  const uint32_t durationSec = headLen >= 20 ? static_cast<uint32_t>(head[16] | head[17] << 8 | head[18] << 16 |
                                                                     static_cast<uint32_t>(head[19]) << 24)
                                             : 0;
  rewind(src);

  Settings settings;
  settings.fragmented = fragmented;
  std::string why;
  std::unique_ptr<Writer> writer = Open(out, settings, &why);
  if (!writer) {
    fclose(src);
    fprintf(stderr, "korvenctl: %s\n", why.c_str());
    return kExitLocal;
  }
  Run run;
  run.writer = writer.get();
  // The parser insists on a name with ".vuru" in it only when given one: the bytes come from
  // here either way, so it runs in stream mode.
  void* parser = NPC_VURU_Parse_open(nullptr, onAbnormal, &run);
  if (!parser || NPC_VURU_Parse_start(parser, 0, onFrame, &run) != 0) {
    fclose(src);
    if (parser) NPC_VURU_Parse_close(parser);
    fprintf(stderr, "korvenctl: the download parser could not be started\n");
    return kExitLocal;
  }
  const bool progress = !quiet && durationSec > kProgressAboveSec;
  auto show = [&](bool last) {
    if (!progress) return;
    const double at = static_cast<double>(run.lastTimeMs.load()) / 1000.0;
    const int pct = last ? 100 : std::min(99, static_cast<int>(at * 100.0 / durationSec));
    fprintf(stderr, "\rconvert: %3d%%  %.0f of %u s  frames %lld   ", pct, at, durationSec,
            static_cast<long long>(run.frames.load()));
    fflush(stderr);
  };
  std::vector<uint8_t> piece(kPiece);
  bool readFailed = false;
  auto lastShow = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(run.mu);
      if (run.writeFailed || run.badCode || run.ended) break;
    }
    const size_t n = fread(piece.data(), 1, piece.size(), src);
    if (n == 0) {
      readFailed = ferror(src) != 0;
      break;
    }
    // The parser's buffer may be full: wait for the worker to make room.
    while (NPC_VURU_Parse_input(parser, piece.data(), static_cast<int>(n)) == NPC_D_VURU_ERR_NO_ROOM) {
      std::unique_lock<std::mutex> lock(run.mu);
      if (run.writeFailed || run.badCode || run.ended) break;
      run.cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (std::chrono::steady_clock::now() - lastShow > std::chrono::milliseconds(200)) {
      show(false);
      lastShow = std::chrono::steady_clock::now();
    }
  }
  fclose(src);
  // Everything is fed: wait for the end, a failure, or a stall of a container cut short.
  bool cutShort = false;
  {
    std::unique_lock<std::mutex> lock(run.mu);
    while (!run.ended && !run.writeFailed && !run.badCode) {
      const int64_t before = run.frames.load();
      run.cv.wait_for(lock, std::chrono::milliseconds(kStallMs),
                      [&] { return run.ended || run.writeFailed || run.badCode || run.frames.load() != before; });
      if (!run.ended && !run.writeFailed && !run.badCode && run.frames.load() == before) {
        cutShort = true;
        break;
      }
    }
  }
  NPC_VURU_Parse_close(parser);  // the worker has ended: the writer is this thread's again
  const bool finished = !run.writeFailed && writer->Finish();
  show(true);
  if (progress) fprintf(stderr, "\n");
  if (!finished) {
    fprintf(stderr, "korvenctl: %s; the recording stops there\n", writer->Error().c_str());
    return kExitLocal;
  }
  if (readFailed) {
    fprintf(stderr, "korvenctl: reading %s failed\n", in.c_str());
    return kExitLocal;
  }
  if (run.badCode) {
    fprintf(stderr, "korvenctl: %s is not a valid record container (%s); converted up to the fault\n", in.c_str(),
            run.badCode == 2 ? "no VURU head" : run.badCode == 4 ? "an invalid media record" : "the parser failed");
    PrintSummary(*writer, stdout);
    return kExitLocal;
  }
  if (cutShort) fprintf(stderr, "korvenctl: %s ends early; converted up to its last whole record\n", in.c_str());
  PrintSummary(*writer, stdout);
  return cutShort ? kExitLocal : kExitOk;
}

}  // namespace korvenctl_mp4
