// The account service's password encryption (see mnld_pwdenc.h).
#include "client/mnld_pwdenc.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "net/enc.h"
#include "net/packet_keys_gen.h"

namespace {

const char* key() { return reinterpret_cast<const char*>(kNpcAccountPwdKeyBytes); }
constexpr int kKeyLen = static_cast<int>(sizeof(kNpcAccountPwdKeyBytes));
static_assert(sizeof(kNpcAccountPwdKeyBytes) == 128, "the account password key has 128 characters");

// Failing calls leave an empty string in the output, so a caller never sees partial text.
void clear(char* out, int cap) {
  if (out && cap > 0) out[0] = '\0';
}

}  // namespace

int NPC_F_MPI_MON_PWDENC_PwdEncrypt(const char* text, char* out, int outCap) {
  if (!text || !out || outCap <= 0) return 0;
  const size_t n = strlen(text);
  // The halved int limit keeps the cast and the Base64encode_len sum from overflowing int; the
  // output must hold at least Base64encode_len of the plain text.
  if (n > 0x7fffffff / 2 || Base64encode_len(static_cast<int>(n)) > outCap) {
    clear(out, outCap);
    return 0;
  }
  if (!NPC_F_ENC_Encrypt(key(), kKeyLen, text, out, outCap)) {
    clear(out, outCap);
    return 0;
  }
  return 1;
}

int NPC_F_MPI_MON_PWDENC_PwdDecryption(const char* in, int inLen, char* text, int textCap) {
  if (!in || inLen <= 0 || !text || textCap <= 0) return 0;
  int outLen = 0;
  if (!NPC_F_ENC_DecryptionEx(key(), kKeyLen, in, inLen, reinterpret_cast<unsigned char*>(text), textCap, &outLen)) {
    clear(text, textCap);
    return 0;
  }
  return 1;
}

int NPC_F_MPI_MON_PWDENC_Encrypt(const char* token, const char* password, char* out, int outCap) {
  if (!token || !password || !out || outCap <= 0) return 0;
  // One extra byte holds the NUL, so the joined text may be exactly NPC_D_MPI_MON_PWDENC_MAX_TEXT
  // characters long.
  char text[NPC_D_MPI_MON_PWDENC_MAX_TEXT + 1];
  const int n = snprintf(text, sizeof text, "%s\r\n%s", token, password);
  // snprintf returns the full length it wanted, so a larger value means the text was cut; token
  // "ab" and password "cd" give "ab\r\ncd", 6 characters.
  if (n < 0 || n > NPC_D_MPI_MON_PWDENC_MAX_TEXT) {
    clear(out, outCap);
    return 0;
  }
  return NPC_F_MPI_MON_PWDENC_PwdEncrypt(text, out, outCap);
}

int NPC_F_MPI_MON_PWDENC_Decryption(const char* in, int inLen, char* token, int tokenCap, char* password,
                                    int passwordCap) {
  // Checks on in and inLen are left to PwdDecryption.
  if (!token || tokenCap <= 0 || !password || passwordCap <= 0) return 0;
  // The buffer is one byte longer than the input, and at least 2 bytes.
  std::vector<char> text(static_cast<size_t>(inLen > 0 ? inLen : 1) + 1);
  if (!NPC_F_MPI_MON_PWDENC_PwdDecryption(in, inLen, text.data(), static_cast<int>(text.size()))) return 0;
  // The split is at the first CRLF, so the password part may itself contain CRLF.
  const char* sep = strstr(text.data(), "\r\n");
  if (!sep) return 0;
  const size_t tokLen = static_cast<size_t>(sep - text.data());
  const size_t pwdLen = strlen(sep + 2);
  // Each part needs room for its NUL; with tokenCap 8 a token of at most 7 characters fits.
  if (tokLen >= static_cast<size_t>(tokenCap) || pwdLen >= static_cast<size_t>(passwordCap)) return 0;
  memcpy(token, text.data(), tokLen);
  token[tokLen] = '\0';
  memcpy(password, sep + 2, pwdLen + 1);
  return 1;
}
