// The password-reset client (see mon_hnp.h).
#include "client/mon_hnp.h"

#include <cstring>
#include <new>

#include "client/mona_requests.h"
#include "net/trans_client.h"
#include "runtime/text.h"

struct NPC_S_MPI_MON_HNP_CLIENT {
  NPC_S_SMP_COM_TRANS_WORK_DATA* pTrans = nullptr;
};

namespace {
// The same limit bounds the connection attempt and each request's wait for its answer.
constexpr int kWaitMs = 20000;

// The server pushes nothing this client needs.
void ignorePacket(void*, const uint8_t*, int) {}

int call(NPC_H_MPI_MON_HNP h, uint32_t msgId, const void* body, int len, char** answer, int* answerLen) {
  int result = 0;
  int bufSize = 0;
  const int rc = NPC_F_SMP_COM_TRANS_CallRemoteProcess(h->pTrans, msgId, body, len, &result, answer, &bufSize,
                                                       answerLen, kWaitMs);
  // Any transport failure becomes a negative value, keeping it apart from the server's result of 0
  // or above.
  if (rc != NPC_D_SMP_COM_TRANS_CALL_OK) return rc < 0 ? rc : -1;
  return result;
}
}  // namespace

NPC_H_MPI_MON_HNP NPC_F_MPI_MON_HNP_CreateClient(const char* addr, unsigned short port, const char*, int, const char*,
                                                 int* code) {
  // The code starts at 1, so a missing address or a failed allocation both return null with code
  // 1.
  if (code) *code = 1;
  if (!addr || !addr[0]) return nullptr;
  NPC_H_MPI_MON_HNP h = new (std::nothrow) NPC_S_MPI_MON_HNP_CLIENT;
  if (!h) return nullptr;
  h->pTrans = NPC_F_SMP_COM_TRANS_StartClient(addr, port, ignorePacket, nullptr, kWaitMs);
  if (!h->pTrans) {
    delete h;
    if (code) *code = 2;
    return nullptr;
  }
  if (code) *code = 0;
  return h;
}

void NPC_F_MPI_MON_HNP_DestroyClient(NPC_H_MPI_MON_HNP h) {
  if (!h) return;
  // The transaction client is stopped before the handle holding it is freed.
  NPC_F_SMP_COM_TRANS_StopClient(h->pTrans);
  delete h;
}

int NPC_F_MPI_MON_HNP_QueryRegEmail(NPC_H_MPI_MON_HNP h, const char* user, char* email, int emailLen) {
  if (!h || !user || !email || emailLen < 1) return -1;
  // Emptying the buffer first means any failure, or a short answer, leaves an empty address.
  email[0] = '\0';
  NPC_S_SMP_COM_BODY_MONA_QUERY_REG_EMAIL b;
  memset(&b, 0, sizeof b);
  NPC_F_TEXT_Copy(b.sUserId, sizeof b.sUserId, user);
  char* ans = nullptr;
  int ansLen = 0;
  const int r = call(h, 0x30114, &b, sizeof b, &ans, &ansLen);
  // The address is the answer's field at 32 (64 bytes); a short answer has none.
  if (r == 0 && ans && ansLen >= static_cast<int>(sizeof b))
    NPC_F_TEXT_CopyN(email, static_cast<size_t>(emailLen), ans + offsetof(NPC_S_SMP_COM_BODY_MONA_QUERY_REG_EMAIL, sEmail),
                     sizeof b.sEmail);
  // The answer buffer is released on every path, whether or not the call succeeded.
  NPC_F_SMP_COM_TRANS_ReleaseDataBuf(ans);
  return r;
}

int NPC_F_MPI_MON_HNP_SendResetPasswordEmail(NPC_H_MPI_MON_HNP h, const char* user, const char*) {
  if (!h || !user) return -1;
  NPC_S_SMP_COM_BODY_MONA_USER_ID b;
  memset(&b, 0, sizeof b);
  NPC_F_TEXT_Copy(b.sUserId, sizeof b.sUserId, user);
  char* ans = nullptr;
  int ansLen = 0;
  const int r = call(h, 0x30115, &b, sizeof b, &ans, &ansLen);
  NPC_F_SMP_COM_TRANS_ReleaseDataBuf(ans);
  return r;
}
