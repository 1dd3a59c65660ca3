// Blowfish (64-bit blocks, key of 4 to 56 bytes), the block decryption the binding's
// GetQrcodeInfo needs. The key schedule is computed once per key object.
#ifndef KORVEN_JNI_JNI_BLOWFISH_H
#define KORVEN_JNI_JNI_BLOWFISH_H

#include <cstddef>
#include <cstdint>

struct NPC_S_JNI_BLOWFISH {
  uint32_t P[18];
  uint32_t S[4][256];
};

// Expands the key (keyLen 1..56 bytes). False for a bad length.
bool NPC_F_JNI_Blowfish_SetKey(NPC_S_JNI_BLOWFISH* bf, const uint8_t* key, size_t keyLen);
// One 8-byte block in place, big-endian halves as the cipher defines them.
void NPC_F_JNI_Blowfish_EncryptBlock(const NPC_S_JNI_BLOWFISH* bf, uint8_t block[8]);
void NPC_F_JNI_Blowfish_DecryptBlock(const NPC_S_JNI_BLOWFISH* bf, uint8_t block[8]);

#endif
