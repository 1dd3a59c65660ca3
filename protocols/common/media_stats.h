// What every module's live view keeps about its video stream: the statistics of the last group
// of pictures, from which the backlog threshold follows, and the reopen marker that tells the
// player the stream restarts. The session base builds on it (CheckBacklog, SendReopenMarker).
#ifndef KORVEN_PROTOCOLS_COMMON_MEDIA_STATS_H
#define KORVEN_PROTOCOLS_COMMON_MEDIA_STATS_H

#include <cstdint>

// The reopen marker sent up after the engine cleared its cache: iMediaType 100 with this many
// zero bytes.
constexpr int NPC_D_PVM_DP_REOPEN_MARKER_LEN = 20;

// The video statistics of a stream: the last non-zero frame rate, the group length and the
// average frame size of the last whole group of pictures (from one I-frame to the next).
struct NPC_S_PVM_DP_VIDEO_STATS {
  int iFrameRate = 0;
  int iGop = 0;                // frames between the last two I-frames
  int64_t iAvgFrameSize = 0;   // bytes per frame over the last whole group
  int64_t iFramesSinceI = 0;   // the running group
  int64_t iBytesSinceI = 0;
  void Reset() { *this = NPC_S_PVM_DP_VIDEO_STATS(); }
  // One video frame of n bytes (key: an I-frame; iRate: its frame rate, 0 when unknown).
  void Count(bool key, int64_t n, int iRate) {
    if (iRate > 0) iFrameRate = iRate;
    if (key) {
      if (iFramesSinceI > 0) {
        iGop = iFramesSinceI > INT32_MAX ? INT32_MAX : static_cast<int>(iFramesSinceI);
        if (iBytesSinceI > 0) iAvgFrameSize = iBytesSinceI / iFramesSinceI;
      }
      iFramesSinceI = 1;
      iBytesSinceI = n;
    } else {
      ++iFramesSinceI;
      iBytesSinceI += n;
    }
  }
  // The backlog (bytes the engine holds for the connection) that asks for a cache clear: the
  // average frame times the frame rate times factor, in 64 bits; 0 while either is unknown.
  int64_t BacklogLimit(int64_t factor) const {
    if (iAvgFrameSize <= 0 || iFrameRate <= 0) return 0;
    return iAvgFrameSize * iFrameRate * factor;
  }
};

#endif
