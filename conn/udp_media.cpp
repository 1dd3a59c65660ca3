// UDP media reassembly: collecting the out-of-band pieces of a logical connection's frames,
// delivery in frame-number order, key-frame resynchronisation and combining a frame with its
// media frame head (conn/udp_media.h).
//
// Frames are kept in a map ordered by an unwrapped 64-bit frame number: each 32-bit number is
// placed by its distance to the next expected number (or, before the first delivery, by its
// signed distance to the first number seen), so the order holds across the 2^32 wrap and the
// number's low 32 bits are always the number itself.
//
// A frame's pieces are copied in arrival order behind room for the message and media heads. When
// they arrived in index order (the usual case) the frame goes up from that buffer as it stands;
// otherwise it is put together in index order in the list's scratch buffer.
#include "conn/udp_media.h"

#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "bus/pvm_msg.h"
#include "bus/pvm_records.h"
#include "runtime/log.h"

namespace {

constexpr uint64_t kOrigin = uint64_t{1} << 32;   // the first number seen sits this far up, so no key is negative
constexpr size_t kReserveMax = size_t{4} << 20;    // the most a new frame reserves for its data up front
constexpr size_t kFrameOverhead = 160;             // the record and its map node, counted as held
constexpr size_t kScratchKeep = size_t{1} << 20;   // scratch kept between frames up to this size
constexpr size_t kMsgHeadLen = sizeof(NPC_S_PVM_NET_MSG_FRAME_DATA);
static_assert(kMsgHeadLen + sizeof(NPC_S_MON_MEDIA_FRAME_HEAD) == NPC_D_NXTP_UDP_MEDIA_HEAD_ROOM,
              "room for the message head and the media frame head");

struct Slot {
  uint32_t dwOff;  // in the frame's buffer
  uint32_t dwLen;  // 0: not received (every piece carries at least one byte)
};

struct Frame {
  NPC_S_NXTP_UDP_MEDIA_FRAME_HEAD tHead;  // of its first piece
  uint32_t dwGot = 0;
  bool bComplete = false;
  bool bInOrder = true;  // every piece so far arrived in index order
  bool bKey = false;     // a video key frame
  uint64_t qwDataLen = 0;
  size_t dwAccounted = 0;  // what it counts in the list's held bytes
  std::vector<Slot> tSlots;
  std::vector<uint8_t> tBuf;  // head room, then the pieces in arrival order
};

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

size_t costOf(const Frame& f) { return kFrameOverhead + f.tSlots.capacity() * sizeof(Slot) + f.tBuf.capacity(); }

}  // namespace

struct NPC_S_NXTP_UDP_MEDIA_LIST {
  std::map<uint64_t, Frame> tFrames;
  bool bHaveFirst = false;
  uint32_t dwFirstNo = 0;
  bool bDelivered = false;
  uint64_t qwNext = 0;  // unwrapped next expected number, once bDelivered
  bool bStarted = false;
  int iIncompleteKeyNum = 0;
  int iCompleteKeyNum = 0;
  uint64_t qwHeld = 0;
  NPC_S_NXTP_UDP_MEDIA_STATS tStats{};
  std::vector<uint8_t> tScratch;
};

namespace {

using List = NPC_S_NXTP_UDP_MEDIA_LIST;
using FrameIt = std::map<uint64_t, Frame>::iterator;

void account(List* l, Frame& f) {
  const size_t now = costOf(f);
  l->qwHeld = l->qwHeld - f.dwAccounted + now;
  f.dwAccounted = now;
  if (l->qwHeld > l->tStats.qwPeakHeldBytes) l->tStats.qwPeakHeldBytes = l->qwHeld;
}

// Removes a frame from the list; a frame that did not go up counts as dropped, and once frames
// have gone up the next expected number moves past it, so late pieces of a frame given up on are
// not collected again.
void removeFrame(List* l, FrameIt it, bool delivered) {
  Frame& f = it->second;
  if (f.bKey) --(f.bComplete ? l->iCompleteKeyNum : l->iIncompleteKeyNum);
  l->qwHeld -= f.dwAccounted;
  if (delivered) {
    ++l->tStats.qwDeliveredFrames;
  } else {
    ++l->tStats.qwDroppedFrames;
  }
  if (l->bDelivered && it->first + 1 > l->qwNext) l->qwNext = it->first + 1;
  l->tFrames.erase(it);
}

// Builds the media frame head of a complete frame and hands the frame to the sink. False when
// the frame is not to go up: before the first video key frame, or a head the module cannot take.
bool combine(List* l, Frame& f, NPC_F_NXTP_UDP_MEDIA_SINK sink, void* user) {
  const NPC_S_NXTP_UDP_MEDIA_FRAME_HEAD& h = f.tHead;
  const bool video = h.iMediaKind == NPC_D_NXTP_UDP_MEDIA_KIND_VIDEO;
  if (!l->bStarted) {
    if (!f.bKey) return false;
    l->bStarted = true;
  }
  NPC_S_MON_MEDIA_FRAME_HEAD mh;
  memset(&mh, 0, sizeof mh);
  mh.iMediaType = video ? NPC_D_MON_MEDIA_TYPE_VIDEO : NPC_D_MON_MEDIA_TYPE_AUDIO;
  mh.iTimestamp = static_cast<int32_t>(h.dwTimestamp);
  if (h.usMediaCodec < 1 || h.usMediaCodec > (video ? 4 : 6)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_UDP_MEDIA_CombinedFrameData usMediaCodec error.", 2);
    return false;
  }
  if (video) {
    if (h.usVideoFrameType < 1 || h.usVideoFrameType > 5) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_UDP_MEDIA_CombinedFrameData usVideoFrameType error.", 2);
      return false;
    }
    mh.iVideoCodecId = 9 + h.usMediaCodec;
    mh.iVideoWidth = h.usWidth;
    mh.iVideoHeight = h.usHeight;
    mh.iVideoFrameRate = h.usFrameRate;
    mh.iVideoFrameType = h.usVideoFrameType;
  } else {
    mh.iAudioCodecId = 19 + h.usMediaCodec;
    mh.iAudioChNum = h.usAudioParam1;
    mh.iAudioSampleRate = h.usAudioParam2;
  }
  if (f.qwDataLen == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_UDP_MEDIA_CombinedFrameData iFrameDataLen is 0.", 2);
    return false;
  }
  const size_t total = NPC_D_NXTP_UDP_MEDIA_HEAD_ROOM + f.qwDataLen;
  uint8_t* out = nullptr;
  if (f.bInOrder) {
    out = f.tBuf.data();  // the pieces already stand in index order behind the room
  } else {
    try {
      l->tScratch.resize(total);
    } catch (const std::bad_alloc&) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_UDP_MEDIA_CombinedFrameData malloc fail.", 2);
      return false;
    }
    out = l->tScratch.data();
    size_t at = NPC_D_NXTP_UDP_MEDIA_HEAD_ROOM;
    for (const Slot& s : f.tSlots) {
      memcpy(out + at, f.tBuf.data() + s.dwOff, s.dwLen);
      at += s.dwLen;
    }
  }
  memset(out, 0, kMsgHeadLen);
  memcpy(out + kMsgHeadLen, &mh, sizeof mh);
  sink(user, out, static_cast<int>(total));
  if (l->tScratch.capacity() > kScratchKeep) std::vector<uint8_t>().swap(l->tScratch);
  return true;
}

// Step 6: while the front frame is complete, it goes up (or is refused) and leaves the list.
void deliverFront(List* l, NPC_F_NXTP_UDP_MEDIA_SINK sink, void* user) {
  while (!l->tFrames.empty()) {
    FrameIt it = l->tFrames.begin();
    if (!it->second.bComplete) return;
    const bool up = combine(l, it->second, sink, user);
    if (!l->bDelivered) {
      l->bDelivered = true;
      l->qwNext = it->first + 1;
    }
    removeFrame(l, it, up);
  }
}

// Key-frame resynchronisation. A complete video key frame behind the front: everything in front
// of it goes, so it comes to the front. Otherwise, more than four incomplete video key frames
// waiting: frames go from the front up to the second video key frame. True when it dropped any.
bool resync(List* l) {
  if (l->iCompleteKeyNum > 0) {
    bool dropped = false;
    while (!l->tFrames.empty()) {
      FrameIt it = l->tFrames.begin();
      if (it->second.bKey && it->second.bComplete) break;
      removeFrame(l, it, false);
      dropped = true;
    }
    return dropped;
  }
  if (l->iIncompleteKeyNum > NPC_D_NXTP_UDP_MEDIA_MAX_WAIT_KEY) {
    int keys = 0;
    while (!l->tFrames.empty()) {
      FrameIt it = l->tFrames.begin();
      if (it->second.bKey && ++keys == 2) break;
      removeFrame(l, it, false);
    }
    return true;
  }
  return false;
}

// Makes room for need more bytes: while the list would hold more than its cap, frames in front
// of the frame numbered before go from the front, and the list then waits for a video key frame
// as at the start. False when that is not enough.
bool makeRoom(List* l, uint64_t need, uint64_t before) {
  if (l->qwHeld + need <= NPC_D_NXTP_UDP_MEDIA_MAX_HELD) return true;
  while (!l->tFrames.empty() && l->tFrames.begin()->first < before &&
         l->qwHeld + need > NPC_D_NXTP_UDP_MEDIA_MAX_HELD)
    removeFrame(l, l->tFrames.begin(), false);
  l->bStarted = false;
  return l->qwHeld + need <= NPC_D_NXTP_UDP_MEDIA_MAX_HELD;
}

}  // namespace

NPC_S_NXTP_UDP_MEDIA_LIST* NPC_F_NXTP_MC_UDP_MEDIA_CreateList() { return new (std::nothrow) NPC_S_NXTP_UDP_MEDIA_LIST(); }

void NPC_F_NXTP_MC_UDP_MEDIA_ReleaseAllMediaFrame(NPC_S_NXTP_UDP_MEDIA_LIST* list) { delete list; }

int NPC_F_NXTP_MC_UDP_MEDIA_GetStats(const NPC_S_NXTP_UDP_MEDIA_LIST* list, NPC_S_NXTP_UDP_MEDIA_STATS* out) {
  if (!list || !out) return 0;
  *out = list->tStats;
  out->iFrameNum = static_cast<int>(list->tFrames.size());
  out->qwHeldBytes = list->qwHeld;
  out->bDelivered = list->bDelivered ? 1 : 0;
  out->dwNextFrameNo = static_cast<uint32_t>(list->qwNext);
  out->bStarted = list->bStarted ? 1 : 0;
  return 1;
}

int NPC_F_NXTP_MC_UDP_MEDIA_ParsePiece(const uint8_t* p, int len, NPC_S_NXTP_UDP_MEDIA_FRAME_HEAD* head,
                                       const uint8_t** data, int* dataLen) {
  if (!p || len < 1 || !head || !data || !dataLen) return 0;
  NPC_S_NXTP_UDP_MEDIA_FRAME_HEAD h{};
  int headLen = 0;
  if (p[0] == NPC_D_NXTP_OOB_TYPE_VIDEO) {
    headLen = NPC_D_NXTP_OOB_VIDEO_HEAD_LEN;
    if (len <= headLen) return 0;
    h.iMediaKind = NPC_D_NXTP_UDP_MEDIA_KIND_VIDEO;
    h.usMediaCodec = p[12];
    h.usVideoFrameType = p[13];
    h.usFrameRate = p[14];
    h.usWidth = get16(p + 16);
    h.usHeight = get16(p + 18);
    h.dwTimestamp = get32(p + 20);
  } else if (p[0] == NPC_D_NXTP_OOB_TYPE_AUDIO) {
    headLen = NPC_D_NXTP_OOB_AUDIO_HEAD_LEN;
    if (len <= headLen) return 0;
    h.iMediaKind = NPC_D_NXTP_UDP_MEDIA_KIND_AUDIO;
    h.usMediaCodec = p[12];
    h.usAudioParam1 = p[13];
    h.usAudioParam2 = get16(p + 14);
    h.dwTimestamp = get32(p + 16);
  } else {
    return 0;
  }
  h.dwFrameNo = get32(p + 4);
  h.usFramePackNum = get16(p + 8);
  h.usFramePackIndex = get16(p + 10);
  *head = h;
  *data = p + headLen;
  *dataLen = len - headLen;
  return 1;
}

int NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(NPC_S_NXTP_UDP_MEDIA_LIST* l, const NPC_S_NXTP_UDP_MEDIA_FRAME_HEAD* head,
                                              const uint8_t* data, int len, NPC_F_NXTP_UDP_MEDIA_SINK sink,
                                              void* user) {
  if (!l || !head || !sink) return 0;
  // 1. Empty data.
  if (!data || len <= 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList in_pMediaDataBuf is NULL or in_iMediaDataLen <= 0.",
                          2);
    ++l->tStats.qwRefusedPieces;
    return 0;
  }
  // A count of 0 makes a frame that can never complete; a count above the cap could hold far
  // more than any frame needs.
  const uint32_t count = head->usFramePackNum;
  if (count == 0 || count > NPC_D_NXTP_UDP_MEDIA_MAX_PIECES) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList usFramePackNum error.", 2);
    ++l->tStats.qwRefusedPieces;
    return 0;
  }
  // 2. Once a frame has gone up: only the next expected number and up to 1000 beyond it.
  uint64_t key = 0;
  if (l->bDelivered) {
    const uint32_t d = head->dwFrameNo - static_cast<uint32_t>(l->qwNext);
    if (d > NPC_D_NXTP_UDP_MEDIA_WINDOW) {
      ++l->tStats.qwRefusedPieces;
      return 0;
    }
    key = l->qwNext + d;
  } else {
    if (!l->bHaveFirst) {
      l->bHaveFirst = true;
      l->dwFirstNo = head->dwFrameNo;
    }
    key = kOrigin + l->dwFirstNo + static_cast<int64_t>(static_cast<int32_t>(head->dwFrameNo - l->dwFirstNo));
  }
  // 3. The frame, or a new one sized by this piece's count.
  FrameIt it = l->tFrames.find(key);
  const bool fresh = it == l->tFrames.end();
  const uint32_t index = head->usFramePackIndex;
  if (index >= (fresh ? count : static_cast<uint32_t>(it->second.tSlots.size()))) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList usFramePackIndex error.", 2);
    ++l->tStats.qwRefusedPieces;
    return 0;
  }
  const size_t n = static_cast<size_t>(len);
  if (fresh) {
    // Room for every piece at this piece's size (within a bound), so in-order pieces never move.
    const uint64_t all = static_cast<uint64_t>(count) * n;
    size_t reserve = NPC_D_NXTP_UDP_MEDIA_HEAD_ROOM + static_cast<size_t>(all > kReserveMax ? kReserveMax : all);
    if (reserve < NPC_D_NXTP_UDP_MEDIA_HEAD_ROOM + n) reserve = NPC_D_NXTP_UDP_MEDIA_HEAD_ROOM + n;
    const uint64_t need = kFrameOverhead + count * sizeof(Slot) + reserve;
    if (!makeRoom(l, need, key)) {
      ++l->tStats.qwRefusedPieces;
      return 0;
    }
    try {
      Frame f;
      f.tHead = *head;
      f.bKey = head->iMediaKind == NPC_D_NXTP_UDP_MEDIA_KIND_VIDEO && head->usVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I;
      f.tSlots.assign(count, Slot{0, 0});
      f.tBuf.reserve(reserve);
      f.tBuf.resize(NPC_D_NXTP_UDP_MEDIA_HEAD_ROOM);
      it = l->tFrames.emplace(key, std::move(f)).first;
    } catch (const std::bad_alloc&) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaFrame fail.", 2);
      ++l->tStats.qwRefusedPieces;
      return 0;
    }
    if (it->second.bKey) ++l->iIncompleteKeyNum;
    account(l, it->second);
  }
  Frame& f = it->second;
  // 4. A piece already received is ignored.
  if (f.tSlots[index].dwLen != 0) return 1;
  // 5. A copy of the piece; the buffer grows by doubling, within the list's cap.
  if (f.tBuf.size() + n > f.tBuf.capacity()) {
    size_t cap = f.tBuf.capacity() * 2;
    if (cap < f.tBuf.size() + n) cap = f.tBuf.size() + n;
    if (!makeRoom(l, cap - f.tBuf.capacity(), key)) {
      removeFrame(l, it, false);
      ++l->tStats.qwRefusedPieces;
      return 0;
    }
    try {
      f.tBuf.reserve(cap);
    } catch (const std::bad_alloc&) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList malloc fail.", 2);
      ++l->tStats.qwRefusedPieces;
      return 0;
    }
  }
  if (f.bInOrder && index != f.dwGot) f.bInOrder = false;
  f.tSlots[index] = Slot{static_cast<uint32_t>(f.tBuf.size()), static_cast<uint32_t>(n)};
  f.tBuf.insert(f.tBuf.end(), data, data + n);
  f.qwDataLen += n;
  account(l, f);
  if (++f.dwGot == f.tSlots.size()) {
    f.bComplete = true;
    if (f.bKey) {
      --l->iIncompleteKeyNum;
      ++l->iCompleteKeyNum;
    }
  }
  // 6 and 7. Deliver from the front, resynchronise, and deliver what that freed.
  deliverFront(l, sink, user);
  while (resync(l)) deliverFront(l, sink, user);
  return 1;
}
