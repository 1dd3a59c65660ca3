// korvenctl's container output: the frames of a live view, a playback, a download or a record
// container written as one MP4 (or Matroska) file that any player opens.
//
// The video is copied as it came (H.264 or H.265, no re-encode); its timestamps are the frames'
// own millisecond time fields, made monotonic (a repeated or backward time is re-stamped one frame
// interval after the previous frame) with gaps kept as gaps. The audio (16-bit PCM, G.711 A-law
// or µ-law, IMA ADPCM blocks) is decoded and encoded to AAC, timed from the video's clock; audio
// that already is AAC (ADTS frames, or bare AAC-LC frames) is copied as it came. The
// file starts at the first key frame. A change of video codec or picture size closes the file and
// starts the next one with a numbered suffix ("live.mp4", "live-1.mp4", ...).
//
// Only korvenctl (and its benchmark and tests) link FFmpeg, through this interface; the library
// never does. A build without the FFmpeg development packages still has the interface: Open then
// fails with a text that says the build has no MP4 support.
#ifndef KORVEN_TOOLS_KORVENCTL_MP4_H
#define KORVEN_TOOLS_KORVENCTL_MP4_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/pvm_records.h"

namespace korvenctl_mp4 {

enum class VideoCodec { kUnknown, kH264, kH265 };
enum class AudioCodec { kUnknown, kPcm16, kAlaw, kUlaw, kImaAdpcm, kAac };

// One frame handed to a writer. The data is only read during the call.
struct Frame {
  bool audio = false;
  int64_t timeMs = 0;  // the frame's own time field in milliseconds (wraps as a 32-bit value)
  // video
  VideoCodec videoCodec = VideoCodec::kUnknown;  // kUnknown: told from the bitstream
  bool key = false;                              // the source says key frame (the bitstream is asked too)
  bool keyKnown = true;                          // false: the source does not flag key frames
  int width = 0, height = 0;                     // 0: not known
  int frameRate = 0;                             // 0: not known
  // audio
  AudioCodec audioCodec = AudioCodec::kUnknown;
  int rawAudioCodec = 0;  // the source's codec number, for the line that says audio is left out
  int sampleRate = 0;
  int channels = 0;
  const uint8_t* data = nullptr;
  size_t len = 0;
};

struct Settings {
  bool fragmented = false;  // fragments at each key frame, flushed as they are written
  // Lines for the terminal (notes such as "audio left out"); default: standard error.
  std::function<void(const std::string&)> note;
};

// What a writer wrote, for the summary and the tests.
struct Written {
  std::vector<std::string> files;  // in order of writing
  int64_t videoFrames = 0;         // over all files
  int64_t audioSamples = 0;        // encoded or copied, over all files
  int64_t skippedBeforeKey = 0;    // video frames before the first key frame (not written)
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Takes one frame. false after a write error: the recording stops (Error() says why) and the
  // file written so far has been finalised.
  virtual bool Add(const Frame& f) = 0;
  // Finalises the current file (writes what is buffered and the index). false on a write error.
  virtual bool Finish() = 0;
  virtual const std::string& Error() const = 0;
  virtual const Written& Result() const = 0;
};

// True for a name that asks for a container: ".mp4", ".m4v", ".mov" (MP4) or ".mkv" (Matroska),
// in any letter case.
bool IsContainerName(const std::string& path);
// True when this build can write containers.
bool Available();
// Opens a writer for `path` (the container chosen by its extension). Nothing is created before
// the first key frame. Null with *why set when the build has no MP4 support or the name is not a
// container name.
std::unique_ptr<Writer> Open(const std::string& path, const Settings& s, std::string* why);

// The name of the n-th file of a recording: n 0 is `path` itself, n > 0 puts "-n" before the
// extension ("a/live.mp4", 2 -> "a/live-2.mp4").
std::string NumberedName(const std::string& path, int n);

// Codec numbers of the media frame head (iVideoCodecId, iAudioCodecId) and of the record
// container's descriptions, as the writer's enums.
VideoCodec VideoCodecOfFrameHead(int id);
AudioCodec AudioCodecOfFrameHead(int id);
AudioCodec AudioCodecOfContainer(uint32_t id);

// A frame of the camera's frame queue as the writer takes it (the data stays the frame's).
Frame FrameOf(const NPC_S_MPI_MON_MEDIA_FRAME& m);
// The lines korvenctl prints after a recording: each file written and what went into them.
void PrintSummary(const Writer& w, FILE* out);

// korvenctl convert IN.vuru OUT.mp4 [--fragmented] [--quiet]: the record container through the
// download parser into a container file. Returns korvenctl's exit code.
int RunConvert(int argc, char** argv);

}  // namespace korvenctl_mp4

#endif
