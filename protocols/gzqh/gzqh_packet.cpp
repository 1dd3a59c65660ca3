// The GZQH wire format: head reader, request builder and the packet reader with its
// resynchronisation after garbage.
#include "protocols/gzqh/gzqh_packet.h"

#include <cstring>

namespace {

constexpr uint8_t kMagicStem[3] = {'M', 'O', '_'};

uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Whether the n bytes at p (fewer than 4) can be the start of a magic.
bool IsMagicPrefix(const uint8_t* p, size_t n) {
  if (n >= NPC_D_PVM_DP_GZQH_MAGIC_LEN) return NPC_F_PVM_DP_GZQH_IsMagic(p, n);
  const size_t stem = n < sizeof kMagicStem ? n : sizeof kMagicStem;
  return memcmp(p, kMagicStem, stem) == 0;
}

// Whether a magic starts anywhere in the n bytes at p (a magic wholly inside them).
bool HoldsMagic(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + NPC_D_PVM_DP_GZQH_MAGIC_LEN <= n; ++i) {
    const void* m = memchr(p + i, 'M', n - i);
    if (!m) return false;
    i = static_cast<size_t>(static_cast<const uint8_t*>(m) - p);
    if (i + NPC_D_PVM_DP_GZQH_MAGIC_LEN <= n && NPC_F_PVM_DP_GZQH_IsMagic(p + i, n - i)) return true;
  }
  return false;
}

// The candidate at data + at (a whole packet) taken: the bytes before it skipped, or the packet.
NPC_S_PVM_DP_FRAME Take(bool* bResync, size_t at, size_t n) {
  if (at > 0) return NPC_F_PVM_DP_FrameSkip(at);
  *bResync = false;
  return NPC_F_PVM_DP_FramePacket(n);
}

// Out of step: the first candidate packet that another magic (or the end of the data) confirms.
// A whole candidate that other bytes follow is taken too when no magic lies inside it: nothing
// competes with it. One that does have a magic inside competes with the candidate there, and the
// next magic decides; when none is confirmed, the first of them is taken all the same, unless a
// candidate before it is still arriving. Else the bytes before the first position that may still
// start a packet once more bytes come are dropped while waiting.
NPC_S_PVM_DP_FRAME GetErrorNextFullPacket(bool* bResync, const uint8_t* data, size_t len) {
  size_t hold = len;
  size_t tied = len, tiedLen = 0;  // the first whole, unconfirmed candidate with a rival inside
  for (size_t at = 0; at < len; ++at) {
    const uint8_t* p = data + at;
    const size_t rest = len - at;
    if (rest < NPC_D_PVM_DP_GZQH_MAGIC_LEN) {
      // The tail: the first of its positions that may start a magic is kept.
      if (!IsMagicPrefix(p, rest)) continue;
      if (at < hold) hold = at;
      break;
    }
    if (p[0] != 'M') {
      // Jump to the next possible magic.
      const void* m = memchr(p, 'M', rest);
      if (!m) break;
      at = static_cast<size_t>(static_cast<const uint8_t*>(m) - data) - 1;
      continue;
    }
    if (!NPC_F_PVM_DP_GZQH_IsMagic(p, rest)) continue;
    if (rest < NPC_D_PVM_DP_GZQH_HEAD_LEN) {
      if (at < hold) hold = at;
      continue;
    }
    NPC_S_PVM_DP_GZQH_HEAD h;
    if (!NPC_F_PVM_DP_GZQH_ReadHead(p, rest, &h)) continue;
    const size_t n = NPC_D_PVM_DP_GZQH_HEAD_LEN + h.dwBodyLen;
    if (rest < n) {
      if (at < hold) hold = at;
      continue;
    }
    const size_t after = rest - n;
    if (after == 0 || (after >= NPC_D_PVM_DP_GZQH_MAGIC_LEN && NPC_F_PVM_DP_GZQH_IsMagic(p + n, after))) {
      return Take(bResync, at, n);
    }
    if (after < NPC_D_PVM_DP_GZQH_MAGIC_LEN && IsMagicPrefix(p + n, after)) {
      // A magic may be arriving behind it: decide when it has.
      if (at < hold) hold = at;
      continue;
    }
    if (!HoldsMagic(p + 1, n - 1)) {
      if (hold < at) break;  // a candidate before it is still arriving
      return Take(bResync, at, n);
    }
    if (tied == len) {
      tied = at;
      tiedLen = n;
    }
  }
  if (tied < len && tied < hold) return Take(bResync, tied, tiedLen);
  return NPC_F_PVM_DP_FrameNeedMore(hold);
}

}  // namespace

bool NPC_F_PVM_DP_GZQH_IsMagic(const uint8_t* p, size_t len) {
  return p && len >= NPC_D_PVM_DP_GZQH_MAGIC_LEN && memcmp(p, kMagicStem, sizeof kMagicStem) == 0 &&
         (p[3] == 'O' || p[3] == 'V');
}

bool NPC_F_PVM_DP_GZQH_ReadHead(const uint8_t* p, size_t len, NPC_S_PVM_DP_GZQH_HEAD* out) {
  if (len < NPC_D_PVM_DP_GZQH_HEAD_LEN || !NPC_F_PVM_DP_GZQH_IsMagic(p, len)) return false;
  const uint32_t body = U32(p + NPC_D_PVM_DP_GZQH_BODY_LEN_OFF);
  if (body > NPC_D_PVM_DP_GZQH_MAX_BODY_LEN) return false;
  out->bMedia = p[3] == 'V';
  out->usOpcode = static_cast<uint16_t>(p[NPC_D_PVM_DP_GZQH_OPCODE_OFF] | p[NPC_D_PVM_DP_GZQH_OPCODE_OFF + 1] << 8);
  out->dwBodyLen = body;
  return true;
}

size_t NPC_F_PVM_DP_GZQH_PGT_Generate_Request(uint8_t* p, uint16_t usOpcode) {
  memset(p, 0, NPC_D_PVM_DP_GZQH_HEAD_LEN);
  memcpy(p, "MO_O", NPC_D_PVM_DP_GZQH_MAGIC_LEN);
  p[NPC_D_PVM_DP_GZQH_OPCODE_OFF] = static_cast<uint8_t>(usOpcode);
  p[NPC_D_PVM_DP_GZQH_OPCODE_OFF + 1] = static_cast<uint8_t>(usOpcode >> 8);
  return NPC_D_PVM_DP_GZQH_HEAD_LEN;
}

NPC_S_PVM_DP_FRAME NPC_F_PVM_DP_GZQH_PPR_ParserNextProPacket(bool* bResync, const uint8_t* data, size_t len) {
  if (len == 0) return NPC_F_PVM_DP_FrameNeedMore();
  if (!*bResync) {
    if (len < NPC_D_PVM_DP_GZQH_MAGIC_LEN) {
      if (IsMagicPrefix(data, len)) return NPC_F_PVM_DP_FrameNeedMore();
    } else if (NPC_F_PVM_DP_GZQH_IsMagic(data, len)) {
      if (len < NPC_D_PVM_DP_GZQH_HEAD_LEN) return NPC_F_PVM_DP_FrameNeedMore();
      NPC_S_PVM_DP_GZQH_HEAD h;
      if (NPC_F_PVM_DP_GZQH_ReadHead(data, len, &h)) {
        const size_t n = NPC_D_PVM_DP_GZQH_HEAD_LEN + h.dwBodyLen;
        return len < n ? NPC_F_PVM_DP_FrameNeedMore() : NPC_F_PVM_DP_FramePacket(n);
      }
    }
    *bResync = true;  // garbage: look for the next packet
  }
  return GetErrorNextFullPacket(bResync, data, len);
}
