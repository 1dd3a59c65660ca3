// Readers of the media service's pushes, search answers and download records (see
// camera/nspb_wire.h).
#include "camera/nspb_wire.h"

#include <algorithm>

#include <cstring>
#include <new>

#include "runtime/text.h"
#include "runtime/thread.h"

namespace {

NPC_S_TD_DATE_TIME readDateTime(const uint8_t* p) {
  NPC_S_TD_DATE_TIME t;
  memcpy(&t, p, sizeof t);
  return t;
}

}  // namespace

int NPC_F_VPI_NSPB_ReadMediaPush(const uint8_t* body, int len, NPC_S_VPI_NSPB_MEDIA_PUSH* out) {
  if (!body || !out || len < NPC_D_VPI_NSPB_MEDIA_HEAD_LEN) return 0;
  const int32_t dataLen = NPC_F_VPI_NSPB_GetI32(body + 76);
  if (dataLen < 0 || static_cast<int64_t>(dataLen) > static_cast<int64_t>(len) - NPC_D_VPI_NSPB_MEDIA_HEAD_LEN)
    return 0;
  out->iStreamId = NPC_F_VPI_NSPB_GetI32(body + 4);
  memcpy(&out->tHead, body + 8, sizeof out->tHead);
  out->pData = body + NPC_D_VPI_NSPB_MEDIA_HEAD_LEN;
  out->iDataLen = dataLen;
  return 1;
}

int NPC_F_VPI_NSPB_ReadAlarmPush(const uint8_t* body, int len, NPC_S_VPI_NSPB_ALARM_PUSH* out) {
  if (!body || !out || len <= NPC_D_VPI_NSPB_ALARM_TEXT_OFFSET) return 0;
  const void* nul = memchr(body + NPC_D_VPI_NSPB_ALARM_TEXT_OFFSET, 0,
                           static_cast<size_t>(len - NPC_D_VPI_NSPB_ALARM_TEXT_OFFSET));
  if (!nul) return 0;
  out->iAlarmType = NPC_F_VPI_NSPB_GetI32(body + 4);
  out->tAlarmTime = readDateTime(body + 8);
  out->pText = reinterpret_cast<const char*>(body + NPC_D_VPI_NSPB_ALARM_TEXT_OFFSET);
  out->iTextLen = static_cast<int>(static_cast<const uint8_t*>(nul) - (body + NPC_D_VPI_NSPB_ALARM_TEXT_OFFSET));
  return 1;
}

NPC_S_MPI_MON_REC_FILE NPC_F_VPI_NSPB_ReadRecFile(const uint8_t* rec) {
  NPC_S_MPI_MON_REC_FILE r;
  memset(&r, 0, sizeof r);
  NPC_F_TEXT_CopyRaw(r.sFileName, sizeof r.sFileName, reinterpret_cast<const char*>(rec), 128);
  r.iRecTimeLen = NPC_F_VPI_NSPB_GetI32(rec + 128);
  r.iFileSize = NPC_F_VPI_NSPB_GetI32(rec + 132);
  r.iFileType = NPC_F_VPI_NSPB_GetI32(rec + 136);
  r.tBeginTime = readDateTime(rec + 140);
  r.tEndTime = readDateTime(rec + 152);
  r.iFileFormat = static_cast<uint16_t>(rec[164] | rec[165] << 8);
  r.iParam1 = static_cast<uint16_t>(rec[166] | rec[167] << 8);
  r.iParam2 = NPC_F_VPI_NSPB_GetI32(rec + 168);
  return r;
}

int NPC_F_VPI_NSPB_CheckSearchAnswer(const uint8_t* body, int len, int* count) {
  if (!body || len < NPC_D_VPI_NSPB_SEARCH_RECORDS_OFFSET) return 19;
  const int64_t n = NPC_F_VPI_NSPB_GetI32(body + NPC_D_VPI_NSPB_SEARCH_COUNT_OFFSET);
  if (n < 0 || n * NPC_D_VPI_NSPB_SEARCH_RECORD_LEN > static_cast<int64_t>(len) - NPC_D_VPI_NSPB_SEARCH_RECORDS_OFFSET)
    return 9;
  if (count) *count = static_cast<int>(n);
  return 0;
}

namespace {

// Hands on every whole record at the front of p (len bytes): *used receives the bytes of the
// records taken. A refused length ends with NPC_D_VPI_NSPB_FEED_BAD_RECORD, a refused frame with
// NPC_D_VPI_NSPB_FEED_FRAME_FAIL (its record counts as taken).
int takeRecords(NPC_S_VPI_NSPB_DOWN_REASM* r, const uint8_t* p, size_t len, NPC_F_VPI_NSPB_DOWN_FRAME_CALLBACK cb,
                void* user, int* frames, size_t* used) {
  size_t off = 0;
  int ret = NPC_D_VPI_NSPB_FEED_OK;
  while (len - off >= static_cast<size_t>(NPC_D_VPI_NSPB_DOWN_RECORD_HEAD_LEN)) {
    const uint8_t* rec = p + off;
    const int32_t recLen = NPC_F_VPI_NSPB_GetI32(rec + 4);
    if (recLen < NPC_D_VPI_NSPB_DOWN_RECORD_HEAD_LEN || recLen > NPC_D_VPI_NSPB_DOWN_RECORD_MAX_LEN) {
      ret = NPC_D_VPI_NSPB_FEED_BAD_RECORD;
      break;
    }
    if (static_cast<size_t>(recLen) > len - off) break;
    if (recLen > NPC_D_VPI_NSPB_DOWN_RECORD_HEAD_LEN) {
      NPC_S_MON_MEDIA_FRAME_HEAD head;
      memcpy(&head, rec + 12, sizeof head);
      if (!cb || !cb(user, &head, rec + NPC_D_VPI_NSPB_DOWN_RECORD_HEAD_LEN, recLen - NPC_D_VPI_NSPB_DOWN_RECORD_HEAD_LEN))
        ret = NPC_D_VPI_NSPB_FEED_FRAME_FAIL;
      else if (frames)
        ++*frames;
    }
    r->iPercent = rec[9];
    off += static_cast<size_t>(recLen);
    if (ret != NPC_D_VPI_NSPB_FEED_OK) break;
  }
  *used = off;
  return ret;
}

bool hold(NPC_S_VPI_NSPB_DOWN_REASM* r, const uint8_t* data, size_t n) {
  if (n == 0) return true;
  if (NPC_F_THREAD_TEST_ShouldFail("NPC_F_MEM_MG_AddDataToBuf")) return false;
  // Bytes already handed on are dropped before the buffer grows, so it holds at most one
  // partial record and one answer's data.
  if (r->iStart > 0) {
    r->vBuf.erase(r->vBuf.begin(), r->vBuf.begin() + static_cast<std::ptrdiff_t>(r->iStart));
    r->iStart = 0;
  }
  try {
    r->vBuf.insert(r->vBuf.end(), data, data + n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

int NPC_F_VPI_NSPB_FeedDownData(NPC_S_VPI_NSPB_DOWN_REASM* r, const uint8_t* data, int n,
                                NPC_F_VPI_NSPB_DOWN_FRAME_CALLBACK cb, void* user, int* frames) {
  if (frames) *frames = 0;
  if (!r) return NPC_D_VPI_NSPB_FEED_NO_MEMORY;
  const size_t len = data && n > 0 ? static_cast<size_t>(n) : 0;
  size_t off = 0;
  if (r->iStart < r->vBuf.size()) {
    // A partial record is held: only the bytes it lacks are copied behind it, first up to its
    // whole head, then up to its length; the rest of the data is read where it arrived.
    constexpr size_t kHead = NPC_D_VPI_NSPB_DOWN_RECORD_HEAD_LEN;
    size_t held = r->vBuf.size() - r->iStart;
    if (held >= kHead && NPC_F_VPI_NSPB_GetI32(r->vBuf.data() + r->iStart + 4) >= NPC_D_VPI_NSPB_DOWN_RECORD_HEAD_LEN &&
        static_cast<size_t>(NPC_F_VPI_NSPB_GetI32(r->vBuf.data() + r->iStart + 4)) <= held) {
      // Whole records are held (those behind a frame that could not be kept): the data goes
      // behind them and everything is read from the buffer.
      if (!hold(r, data, len)) return NPC_D_VPI_NSPB_FEED_NO_MEMORY;
      size_t used = 0;
      const int ret = takeRecords(r, r->vBuf.data() + r->iStart, r->vBuf.size() - r->iStart, cb, user, frames, &used);
      if (ret == NPC_D_VPI_NSPB_FEED_BAD_RECORD) {
        r->clear();
        return ret;
      }
      r->iStart += used;
      if (r->iStart == r->vBuf.size()) {
        r->vBuf.clear();
        r->iStart = 0;
      }
      return ret;
    }
    if (held < kHead) {
      const size_t take = std::min(kHead - held, len);
      if (!hold(r, data, take)) return NPC_D_VPI_NSPB_FEED_NO_MEMORY;
      off += take;
      held += take;
      if (held < kHead) return NPC_D_VPI_NSPB_FEED_OK;
    }
    const int32_t recLen = NPC_F_VPI_NSPB_GetI32(r->vBuf.data() + r->iStart + 4);
    if (recLen < NPC_D_VPI_NSPB_DOWN_RECORD_HEAD_LEN || recLen > NPC_D_VPI_NSPB_DOWN_RECORD_MAX_LEN) {
      r->clear();
      return NPC_D_VPI_NSPB_FEED_BAD_RECORD;
    }
    const size_t take = std::min(static_cast<size_t>(recLen) - held, len - off);
    if (!hold(r, data + off, take)) return NPC_D_VPI_NSPB_FEED_NO_MEMORY;
    off += take;
    if (held + take < static_cast<size_t>(recLen)) return NPC_D_VPI_NSPB_FEED_OK;
    size_t used = 0;
    const int ret = takeRecords(r, r->vBuf.data() + r->iStart, r->vBuf.size() - r->iStart, cb, user, frames, &used);
    r->vBuf.clear();
    r->iStart = 0;
    if (ret != NPC_D_VPI_NSPB_FEED_OK) {
      // The frame could not be kept: what follows stays held for the next feed.
      if (!hold(r, data + off, len - off)) return NPC_D_VPI_NSPB_FEED_NO_MEMORY;
      return ret;
    }
  }
  // Nothing held: the records are read where they arrived and only a partial one at the end is
  // kept for the next feed.
  r->vBuf.clear();
  r->iStart = 0;
  size_t used = 0;
  int more = 0;
  const int ret = takeRecords(r, data + off, len - off, cb, user, &more, &used);
  if (frames) *frames += more;
  if (ret == NPC_D_VPI_NSPB_FEED_BAD_RECORD) {
    r->clear();
    return ret;
  }
  if (!hold(r, data + off + used, len - off - used)) return NPC_D_VPI_NSPB_FEED_NO_MEMORY;
  return ret;
}
