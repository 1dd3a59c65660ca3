// The GZJK wire format as far as device management needs it: the 36-byte packet head ("JK_O"
// for commands, "JK_V" for media; opcode u32 at 8, body length u32 at 12), the password change
// (opcode 27, answered by opcode 28 with the device's result u32 at 36), the HTTP text a device
// expects first on a new connection, the framer of a device's byte stream and the
// device-management functions. Free of module state, so tests and the fuzz target reach it
// directly.
//
// All integers on the wire are little-endian; the reader checks every length against what came.
#ifndef KORVEN_PROTOCOLS_GZJK_GZJK_PACKET_H
#define KORVEN_PROTOCOLS_GZJK_GZJK_PACKET_H

#include <cstddef>
#include <cstdint>

constexpr int NPC_D_PVM_DP_GZJK_HEAD_LEN = 36;
constexpr uint32_t NPC_D_PVM_DP_GZJK_OP_MODIFY_PWD = 27;
constexpr uint32_t NPC_D_PVM_DP_GZJK_OP_MODIFY_PWD_RSP = 28;
// The password change: head, user name at 36, old password at 50, new password at 64 (14 bytes
// each, at most 13 characters), 80 bytes with a body length of 42 (bytes 78 and 79 stay zero).
constexpr int NPC_D_PVM_DP_GZJK_MODIFY_PWD_LEN = 80;
constexpr uint32_t NPC_D_PVM_DP_GZJK_MODIFY_PWD_BODY_LEN = 42;
constexpr int NPC_D_PVM_DP_GZJK_TEXT_MAX = 13;
// A packet declaring a longer body is not waited for: its magic is skipped.
constexpr uint32_t NPC_D_PVM_DP_GZJK_MAX_BODY_LEN = 0x100000;
// The HTTP text is exactly this long; the password request follows it after the pause.
constexpr int NPC_D_PVM_DP_GZJK_HTTP_TEXT_LEN = 255;
constexpr int64_t NPC_D_PVM_DP_GZJK_DEVMN_PAUSE_MS = 2000;
constexpr int64_t NPC_D_PVM_DP_GZJK_DEVMN_ANSWER_MS = 8000;

// The fixed HTTP text (255 characters, no NUL counted). Its Host header names 127.0.0.1:8080:
// over a virtual device connection the device's own address is not known.
extern const char NPC_D_PVM_DP_GZJK_HTTP_TEXT[];

// The password change into p (cap bytes): 80, or 0 when a text is longer than 13 characters.
int NPC_F_PVM_DP_GZJK_PGT_Generate_MODIFY_PWD_REQ(uint8_t* p, int cap, const char* sUserName, const char* sOldPwd,
                                                  const char* sNewPwd);
// Looks at the start of a byte stream (NPC_E_MPI_MON_DEVMN_FRAME values): a whole packet
// (36 + body length bytes, magic "JK_O" or "JK_V"), or bytes to drop up to the next magic.
int NPC_F_PVM_DP_GZJK_PPR_ParserNextProPacket(const uint8_t* data, size_t len, size_t* n);
// Whether a framed packet is the password change's answer ("JK_O", opcode 28, a body that
// reaches the result): 1 with the result u32 at 36 in *result, 0 otherwise.
int NPC_F_PVM_DP_GZJK_PPR_ReadModifyPwdResp(const uint8_t* pkt, size_t len, uint32_t* result);

// Device management. The password change opens a VDC connection, sends the HTTP text, pauses
// 2000 ms (a device may rely on it), sends the request and waits up to 8 s for the answer; 1 when
// its result is 0. The user name is the first text the device gave at the connect. The address
// and DHCP functions send nothing and return 0.
int NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd(const char* devId, const char* mac, const char* extra,
                                          const char* oldPassword, const char* newPassword);
int NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevIpaddr(const char* devId, const char* mac, const char* extra,
                                             const char* address1, const char* address2, const char* address3,
                                             int value);
int NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevDhcp(const char* devId, const char* mac, const char* interfaceName, int enable);

#endif
