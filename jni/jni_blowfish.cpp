// Blowfish (see jni_blowfish.h).
#include "jni/jni_blowfish.h"

#include <cstring>

namespace {

#include "jni/jni_blowfish_init.inc"

// The round function: the four bytes of x, most significant first, index S[0] to S[3], and the
// sums wrap modulo 2^32 as uint32_t arithmetic.
inline uint32_t feistel(const NPC_S_JNI_BLOWFISH* bf, uint32_t x) {
  return ((bf->S[0][x >> 24] + bf->S[1][(x >> 16) & 0xFF]) ^ bf->S[2][(x >> 8) & 0xFF]) + bf->S[3][x & 0xFF];
}

void encryptHalves(const NPC_S_JNI_BLOWFISH* bf, uint32_t* l, uint32_t* r) {
  uint32_t L = *l, R = *r;
  // Sixteen rounds whiten L with P[0]..P[15] and swap the halves after each round.
  for (int i = 0; i < 16; ++i) {
    L ^= bf->P[i];
    R ^= feistel(bf, L);
    const uint32_t t = L;
    L = R;
    R = t;
  }
  // Cancels the last round's swap before the output whitening with P[16] and P[17].
  const uint32_t t = L;
  L = R;
  R = t;
  R ^= bf->P[16];
  L ^= bf->P[17];
  *l = L;
  *r = R;
}

void decryptHalves(const NPC_S_JNI_BLOWFISH* bf, uint32_t* l, uint32_t* r) {
  uint32_t L = *l, R = *r;
  // Runs the same network with P in reverse order, P[17] down to P[2], then P[1] and P[0], so it
  // inverts encryptHalves.
  for (int i = 17; i > 1; --i) {
    L ^= bf->P[i];
    R ^= feistel(bf, L);
    const uint32_t t = L;
    L = R;
    R = t;
  }
  const uint32_t t = L;
  L = R;
  R = t;
  R ^= bf->P[1];
  L ^= bf->P[0];
  *l = L;
  *r = R;
}

uint32_t load32(const uint8_t* p) {
  // Big-endian: bytes 01 02 03 04 give 0x01020304.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

bool NPC_F_JNI_Blowfish_SetKey(NPC_S_JNI_BLOWFISH* bf, const uint8_t* key, size_t keyLen) {
  // On null arguments or a length outside 1..56, *bf is left untouched.
  if (!bf || !key || keyLen < 1 || keyLen > 56) return false;
  memcpy(bf->P, kBlowfishInitP, sizeof bf->P);
  memcpy(bf->S, kBlowfishInitS, sizeof bf->S);
  size_t k = 0;
  // Key bytes cycle: a 3-byte key ABC gives words ABCA, BCAB, CABC and so on.
  for (int i = 0; i < 18; ++i) {
    uint32_t w = 0;
    for (int j = 0; j < 4; ++j) {
      w = (w << 8) | key[k];
      k = (k + 1) % keyLen;
    }
    bf->P[i] ^= w;
  }
  // An all-zero block is encrypted repeatedly, 9 times for P and 512 times for S. Each call uses
  // the tables as rewritten so far, and l and r carry over from one call to the next.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    encryptHalves(bf, &l, &r);
    bf->P[i] = l;
    bf->P[i + 1] = r;
  }
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 256; i += 2) {
      encryptHalves(bf, &l, &r);
      bf->S[s][i] = l;
      bf->S[s][i + 1] = r;
    }
  return true;
}

void NPC_F_JNI_Blowfish_EncryptBlock(const NPC_S_JNI_BLOWFISH* bf, uint8_t block[8]) {
  uint32_t l = load32(block), r = load32(block + 4);
  encryptHalves(bf, &l, &r);
  store32(block, l);
  store32(block + 4, r);
}

void NPC_F_JNI_Blowfish_DecryptBlock(const NPC_S_JNI_BLOWFISH* bf, uint8_t block[8]) {
  uint32_t l = load32(block), r = load32(block + 4);
  decryptHalves(bf, &l, &r);
  store32(block, l);
  store32(block + 4, r);
}
