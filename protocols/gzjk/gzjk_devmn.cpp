// GZJK device management: the password change over a virtual device connection (the HTTP text,
// the pause, opcode 27 and its answer 28), and the address and DHCP changes that GZJK devices do
// not take (see gzjk_packet.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/common/devmn.h"
#include "protocols/gzjk/gzjk_packet.h"
#include "runtime/clock.h"
#include "runtime/log.h"

// Changes a GZJK device's password over a virtual device connection, and refuses address and DHCP
// changes. The password change first builds its request with an empty user name, only to refuse
// over-long passwords before any traffic. It then opens the link, sends this HTTP text, pauses,
// rebuilds the request with the link's sText1 as user name and sends it. The packet parser cuts
// answers from the stream until one carries the answer opcode or the deadline passes. Each request
// buffer is wiped once it has been built or sent.
const char NPC_D_PVM_DP_GZJK_HTTP_TEXT[] =
    "GET /cgi-bin/video_stream.cgi HTTP/1.1\r\n"
    "Host: 127.0.0.1:8080\r\n"
    "Connection: keep-alive\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "User-Agent: Mozilla/5.0 (Linux; Android 10) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91\r\n"
    "\r\n";
// The length constant and the text must agree or the build stops here; the count leaves out the
// array's terminating zero.
static_assert(sizeof NPC_D_PVM_DP_GZJK_HTTP_TEXT - 1 == NPC_D_PVM_DP_GZJK_HTTP_TEXT_LEN, "the HTTP text is 255 bytes");

namespace {

// Little-endian, so 0x0000001B is stored as 1B 00 00 00.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads the little-endian form PutU32 writes: bytes 1B 00 00 00 give 27.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Copies the text without a terminator; the caller's zeroed buffer pads the field. A null text
// counts as empty, and a text longer than TEXT_MAX returns 0 and copies nothing.
int PutText(uint8_t* p, const char* text) {
  const char* t = text ? text : "";
  const size_t n = strnlen(t, NPC_D_PVM_DP_GZJK_TEXT_MAX + 1);
  if (n > static_cast<size_t>(NPC_D_PVM_DP_GZJK_TEXT_MAX)) return 0;
  std::memcpy(p, t, n);
  return 1;
}

bool IsMagic(const uint8_t* p) { return std::memcmp(p, "JK_O", 4) == 0 || std::memcmp(p, "JK_V", 4) == 0; }

void Log(const char* step) {
  std::string line = std::string("NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd ") + step;
  NPC_F_LOG_SR_WriteLog(line.c_str(), 2);
}

}  // namespace

int NPC_F_PVM_DP_GZJK_PGT_Generate_MODIFY_PWD_REQ(uint8_t* p, int cap, const char* sUserName, const char* sOldPwd,
                                                  const char* sNewPwd) {
  if (!p || cap < NPC_D_PVM_DP_GZJK_MODIFY_PWD_LEN) return 0;
  // The fixed length is zeroed first, so the unset head bytes and each text field's padding are 0.
  std::memset(p, 0, NPC_D_PVM_DP_GZJK_MODIFY_PWD_LEN);
  std::memcpy(p, "JK_O", 4);
  PutU32(p + 8, NPC_D_PVM_DP_GZJK_OP_MODIFY_PWD);
  PutU32(p + 12, NPC_D_PVM_DP_GZJK_MODIFY_PWD_BODY_LEN);
  // The buffer is wiped on failure because an earlier field may already hold a password.
  if (!PutText(p + 36, sUserName) || !PutText(p + 50, sOldPwd) || !PutText(p + 64, sNewPwd)) {
    NPC_F_MPI_MON_DEVMN_Wipe(p, NPC_D_PVM_DP_GZJK_MODIFY_PWD_LEN);
    return 0;
  }
  return NPC_D_PVM_DP_GZJK_MODIFY_PWD_LEN;
}

int NPC_F_PVM_DP_GZJK_PPR_ParserNextProPacket(const uint8_t* data, size_t len, size_t* n) {
  if (!data || !n) return NPC_D_MPI_MON_DEVMN_FRAME_NEED_MORE;
  // Fewer than four bytes wait only while they match "JK_" so far: "JK" needs more, "Jx" drops one
  // byte. An empty buffer compares no bytes and waits.
  if (len < 4) {
    // Wait only while the bytes may still begin a magic.
    if (std::memcmp(data, "JK_", len < 3 ? len : 3) == 0) return NPC_D_MPI_MON_DEVMN_FRAME_NEED_MORE;
    *n = 1;
    return NPC_D_MPI_MON_DEVMN_FRAME_DROP;
  }
  if (!IsMagic(data)) {
    // Drops everything before the next position that is, or may still become, a magic. For
    // example, "abJK_O…" drops two bytes.
    size_t i = 1;
    for (; i < len; ++i) {
      const size_t k = len - i < 3 ? len - i : 3;
      if (std::memcmp(data + i, "JK_", k) == 0 && (len - i < 4 || IsMagic(data + i))) break;
    }
    *n = i;
    return NPC_D_MPI_MON_DEVMN_FRAME_DROP;
  }
  if (len < static_cast<size_t>(NPC_D_PVM_DP_GZJK_HEAD_LEN)) return NPC_D_MPI_MON_DEVMN_FRAME_NEED_MORE;
  const uint32_t body = GetU32(data + 12);
  // An over-long declared body skips only the four magic bytes, so the scan resumes inside the
  // rejected head instead of trusting its length.
  if (body > NPC_D_PVM_DP_GZJK_MAX_BODY_LEN) {
    *n = 4;
    return NPC_D_MPI_MON_DEVMN_FRAME_DROP;
  }
  const uint64_t total = static_cast<uint64_t>(NPC_D_PVM_DP_GZJK_HEAD_LEN) + body;
  if (len < total) return NPC_D_MPI_MON_DEVMN_FRAME_NEED_MORE;
  *n = static_cast<size_t>(total);
  return NPC_D_MPI_MON_DEVMN_FRAME_PACKET;
}

int NPC_F_PVM_DP_GZJK_PPR_ReadModifyPwdResp(const uint8_t* pkt, size_t len, uint32_t* result) {
  if (!pkt || len < static_cast<size_t>(NPC_D_PVM_DP_GZJK_HEAD_LEN) + 4) return 0;
  // Any other packet returns 0, and the caller keeps reading.
  if (std::memcmp(pkt, "JK_O", 4) != 0 || GetU32(pkt + 8) != NPC_D_PVM_DP_GZJK_OP_MODIFY_PWD_RSP) return 0;
  if (result) *result = GetU32(pkt + 36);
  return 1;
}

int NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd(const char* devId, const char* /*mac*/, const char* /*extra*/,
                                          const char* oldPassword, const char* newPassword) {
  const char* fn = "NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd";
  uint8_t req[NPC_D_PVM_DP_GZJK_MODIFY_PWD_LEN];
  // Passwords the request cannot carry are refused before any traffic.
  if (!NPC_F_PVM_DP_GZJK_PGT_Generate_MODIFY_PWD_REQ(req, sizeof req, "", oldPassword, newPassword)) {
    Log("param error.");
    return 0;
  }
  NPC_F_MPI_MON_DEVMN_Wipe(req, sizeof req);
  NPC_S_MPI_MON_DEVMN_VDC_LINK link;
  if (!NPC_F_MPI_MON_DEVMN_VdcOpen(&link, devId, fn)) return 0;
  if (!NPC_F_MPI_MON_DEVMN_VdcSend(&link, reinterpret_cast<const uint8_t*>(NPC_D_PVM_DP_GZJK_HTTP_TEXT),
                                   NPC_D_PVM_DP_GZJK_HTTP_TEXT_LEN)) {
    Log("NPC_F_MPI_MON_DNCW_SendData fail.");
    return 0;
  }
  NPC_F_SYS_CLOCK_SleepMs(NPC_D_PVM_DP_GZJK_DEVMN_PAUSE_MS);
  // A failed second build is still logged as "param error".
  const int n = NPC_F_PVM_DP_GZJK_PGT_Generate_MODIFY_PWD_REQ(req, sizeof req, link.sText1, oldPassword, newPassword);
  const int sent = n && NPC_F_MPI_MON_DEVMN_VdcSend(&link, req, static_cast<size_t>(n));
  NPC_F_MPI_MON_DEVMN_Wipe(req, sizeof req);
  if (!sent) {
    Log(n ? "NPC_F_MPI_MON_DNCW_SendData fail." : "param error.");
    return 0;
  }
  const int64_t deadline = NPC_F_SYS_GetTickCount64() + NPC_D_PVM_DP_GZJK_DEVMN_ANSWER_MS;
  std::vector<uint8_t> pkt;
  // Packets that are not the answer are skipped until the deadline. The first answer decides: a
  // result of 0 succeeds, and any other result is logged and fails.
  while (NPC_F_MPI_MON_DEVMN_VdcReadPacket(&link, deadline, NPC_F_PVM_DP_GZJK_PPR_ParserNextProPacket, &pkt, fn)) {
    uint32_t result = 0;
    if (!NPC_F_PVM_DP_GZJK_PPR_ReadModifyPwdResp(pkt.data(), pkt.size(), &result)) continue;
    if (result == 0) return 1;
    char step[64];
    snprintf(step, sizeof step, "device result %u.", result);
    Log(step);
    return 0;
  }
  Log("no answer.");
  return 0;
}

// Returns 0 for any arguments and opens no link.
int NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevIpaddr(const char*, const char*, const char*, const char*, const char*,
                                             const char*, int) {
  return 0;
}

// Returns 0 for any arguments, the same failure value the password change returns.
int NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevDhcp(const char*, const char*, const char*, int) { return 0; }
