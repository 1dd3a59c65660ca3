// The account service's password encryption: texts that must not travel in the clear (user
// passwords, phone numbers, the sign-in's token-and-password text) are encrypted with the packet
// cipher (net/enc.h: RC4, then Base64 text with its NUL) under a built-in 128-character key of
// their own (account_pwd_key of net/keys/packet_keys.txt).
//
// Every function takes the capacity of what it writes and refuses (returns 0, output emptied)
// what does not fit: Base64 makes 4 characters of every 3 bytes, so a 256-byte field holds the
// encryption of at most 189 bytes.
#ifndef KORVEN_CLIENT_MNLD_PWDENC_H
#define KORVEN_CLIENT_MNLD_PWDENC_H

// The largest token-and-password text (characters, without the NUL).
constexpr int NPC_D_MPI_MON_PWDENC_MAX_TEXT = 255;

// Encrypts one NUL-terminated text into out (outCap bytes). 1/0.
int NPC_F_MPI_MON_PWDENC_PwdEncrypt(const char* text, char* out, int outCap);
// Decrypts the Base64 text in (read up to its NUL, at most inLen bytes) into text (textCap
// bytes, NUL-terminated). 1/0.
int NPC_F_MPI_MON_PWDENC_PwdDecryption(const char* in, int inLen, char* text, int textCap);
// Encrypts "<token>\r\n<password>" (at most 255 characters, else 0) into out. 1/0.
int NPC_F_MPI_MON_PWDENC_Encrypt(const char* token, const char* password, char* out, int outCap);
// Decrypts and splits at the first "\r\n" (0 when there is none or a part does not fit). 1/0.
int NPC_F_MPI_MON_PWDENC_Decryption(const char* in, int inLen, char* token, int tokenCap, char* password,
                                    int passwordCap);

#endif
