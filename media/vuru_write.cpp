// The container writers: media and index records appended to two temporary files while a
// recording comes in, then the container assembled from its head and the two files.
//
// Every write is checked. A record is written whole or not at all: after a short or failed write
// the temporary file is cut back to its old length and the byte count is left alone, so the
// counts always equal the temporary files' sizes and the head written from them tells the truth.
// The copies into the container check every write and that the temporary file held exactly the
// counted bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "media/vuru.h"
#include "media/vuru_cut.h"
#include "runtime/log.h"

namespace {

constexpr size_t kCopyBlock = 10240;

// Writes all n bytes, going on after partial writes; false on any failure.
bool writeAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Appends head and payload to the file as one record; see the file comment. 0 or 2.
int appendRecord(const char* fn, const char* path, const uint8_t* head, size_t headLen, const void* data, size_t len,
                 uint64_t* count) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    NPC_F_LOG_SR_WriteLogF("%s open fail.", fn);
    return 2;
  }
  struct stat st;
  const bool sized = fstat(fd, &st) == 0;
  bool ok = sized && writeAll(fd, head, headLen) && (len == 0 || writeAll(fd, data, len));
  if (!ok && sized && ftruncate(fd, st.st_size) != 0) {
    NPC_F_LOG_SR_WriteLogF("%s ftruncate fail.", fn);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) {
    NPC_F_LOG_SR_WriteLogF("%s write fail.", fn);
    return 2;
  }
  *count += headLen + len;
  return 0;
}

bool payloadOk(const NPC_S_VURU_GEN_INFO* gen, const void* data, int len) {
  return gen && len >= 0 && (len == 0 || data) && static_cast<uint32_t>(len) <= NPC_D_VURU_MAX_PAYLOAD;
}

// One media record: head word (payload length << 2 | kind), time, the description (descLen bytes).
int writeMedia(const char* fn, NPC_S_VURU_GEN_INFO* gen, uint32_t kind, uint32_t time, const uint8_t* desc,
               size_t descLen, const void* data, int len) {
  uint8_t head[NPC_D_VURU_VIDEO_HEAD_LEN];
  NPC_VURU_Put32(head, static_cast<uint32_t>(len) << 2 | kind);
  NPC_VURU_Put32(head + 4, time);
  if (descLen) memcpy(head + 8, desc, descLen);
  return appendRecord(fn, gen->sMediaTmpFileName, head, 8 + descLen, data, static_cast<size_t>(len),
                      &gen->qwMediaSize);
}

// Copies the temporary file `from` to the end of the open container in blocks; it must hold
// exactly `expected` bytes (a missing file counts as empty). The caller deletes it once the
// container is closed without error.
bool copyTemp(const char* fn, const char* from, int to, uint64_t expected) {
  const int fd = open(from, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && expected == 0) return true;
    NPC_F_LOG_SR_WriteLogF("%s open fail.", fn);
    return false;
  }
  uint8_t block[kCopyBlock];
  uint64_t total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!writeAll(to, block, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    total += static_cast<uint64_t>(n);
  }
  close(fd);
  if (!ok || total != expected) {
    NPC_F_LOG_SR_WriteLogF("%s copy fail.", fn);
    return false;
  }
  return true;
}

}  // namespace

int NPC_VURU_TF_WriteVideoData(NPC_S_VURU_GEN_INFO* gen, int index, uint32_t time, const void* data, int len) {
  if (!payloadOk(gen, data, len) || index < 0 || index >= NPC_D_VURU_MAX_STREAM_NUM) return 1;
  uint8_t desc[20];
  NPC_VURU_PutVideoDesc(desc, gen->tVideoDesc[index]);
  return writeMedia("NPC_VURU_TF_WriteVideoData", gen, NPC_D_VURU_KIND_VIDEO, time, desc, sizeof desc, data, len);
}

int NPC_VURU_TF_WriteAudioData(NPC_S_VURU_GEN_INFO* gen, int index, uint32_t time, const void* data, int len) {
  if (!payloadOk(gen, data, len) || index < 0 || index >= NPC_D_VURU_MAX_STREAM_NUM) return 1;
  uint8_t desc[16];
  NPC_VURU_PutAudioDesc(desc, gen->tAudioDesc[index]);
  return writeMedia("NPC_VURU_TF_WriteAudioData", gen, NPC_D_VURU_KIND_AUDIO, time, desc, sizeof desc, data, len);
}

int NPC_VURU_TF_WriteMediaData(NPC_S_VURU_GEN_INFO* gen, int flag, uint32_t time, const void* data, int len) {
  if (!payloadOk(gen, data, len)) return 1;
  return writeMedia("NPC_VURU_TF_WriteMediaData", gen, flag ? 1 : 0, time, nullptr, 0, data, len);
}

int NPC_VURU_TF_WriteINode(NPC_S_VURU_GEN_INFO* gen, int audio, uint32_t value, const void* data, int len) {
  if (!gen || len < 0 || (len > 0 && !data) || len > 0xFFFF - static_cast<int>(NPC_D_VURU_INDEX_HEAD_LEN)) return 1;
  uint8_t head[NPC_D_VURU_INDEX_HEAD_LEN];
  head[0] = 'I';
  head[1] = audio ? 'A' : 'V';
  const uint32_t recLen = NPC_D_VURU_INDEX_HEAD_LEN + static_cast<uint32_t>(len);
  head[2] = static_cast<uint8_t>(recLen);
  head[3] = static_cast<uint8_t>(recLen >> 8);
  NPC_VURU_Put32(head + 4, value);
  return appendRecord("NPC_VURU_TF_WriteINode", gen->sIndexTmpFileName, head, sizeof head, data,
                      static_cast<size_t>(len), &gen->qwIndexSize);
}

int NPC_VURU_WriteHead(NPC_S_VURU_GEN_INFO* gen) {
  if (!gen) return 1;
  const uint64_t fileSize = NPC_D_VURU_HEAD_LEN + gen->qwIndexSize + gen->qwMediaSize;
  if (gen->qwIndexSize > 0xFFFFFFFFull || gen->qwMediaSize > 0xFFFFFFFFull || fileSize > 0xFFFFFFFFull) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_WriteHead file size fail.", 2);
    return 2;
  }
  int64_t duration = (gen->qwEndTimeMs - gen->qwStartTimeMs) / 1000;
  if (duration < 0) duration = 0;
  if (duration > 0xFFFFFFFFll) duration = 0xFFFFFFFFll;

  uint8_t head[NPC_D_VURU_HEAD_LEN] = {};
  memcpy(head, "VURU", 4);
  NPC_VURU_Put32(head + 4, NPC_D_VURU_VERSION);
  NPC_VURU_Put32(head + 8, static_cast<uint32_t>(fileSize));
  NPC_VURU_Put32(head + 12, static_cast<uint32_t>(NPC_D_VURU_HEAD_LEN + gen->qwIndexSize));
  NPC_VURU_Put32(head + 16, static_cast<uint32_t>(duration));
  head[20] = gen->ucVideoFlag;
  NPC_VURU_PutVideoDesc(head + 24, gen->tVideoDesc[0]);
  head[44] = gen->ucAudioFlag;
  NPC_VURU_PutAudioDesc(head + 48, gen->tAudioDesc[0]);

  const int fd = open(gen->sFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_WriteHead open fail.", 2);
    return 2;
  }
  bool ok = writeAll(fd, head, sizeof head);
  if (!ok) NPC_F_LOG_SR_WriteLog("NPC_VURU_WriteHead write fail.", 2);
  ok = ok && copyTemp("NPC_VURU_WriteHead", gen->sIndexTmpFileName, fd, gen->qwIndexSize);
  if (close(fd) != 0) ok = false;
  if (!ok) return 2;
  unlink(gen->sIndexTmpFileName);
  return 0;
}

int NPC_VURU_WriteMediaData(NPC_S_VURU_GEN_INFO* gen) {
  if (!gen) return 1;
  const int fd = open(gen->sFileName, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_WriteMediaData open fail.", 2);
    return 2;
  }
  bool ok = copyTemp("NPC_VURU_WriteMediaData", gen->sMediaTmpFileName, fd, gen->qwMediaSize);
  if (close(fd) != 0) ok = false;
  if (!ok) return 2;
  unlink(gen->sMediaTmpFileName);
  return 0;
}
