// The local file service: queues, order and file heads, check sum and mask, and both sides of
// the exchange (see mnld_file.h).
//
// The queues live in one environment record reached through a shared pointer: a call takes a
// reference for its duration, so UninitOpFileEnv never frees queues under a waiting call. The
// exchange lock serialises the library's orders: one order is outstanding at a time, and its
// answer is recognised by request number and answer id.
#include "client/mnld_file.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "net/packet_keys_gen.h"
#include "runtime/log.h"
#include "runtime/mem_mg.h"
#include "runtime/queue.h"
#include "runtime/random.h"
#include "runtime/systime.h"
#include "runtime/text.h"

namespace {

constexpr int kHeadLen = static_cast<int>(sizeof(NPC_S_MPI_MON_MNLD_OP_FILE_HEAD));

struct Env {
  void* orderQueue = nullptr;
  void* answerQueue = nullptr;
  ~Env() {
    NPC_F_TOOLS_QUEUE_FreeQueue(&orderQueue);
    NPC_F_TOOLS_QUEUE_FreeQueue(&answerQueue);
  }
};

std::mutex gEnvMu;
std::shared_ptr<Env> gEnv;
// Held from queueing an order to taking its answer.
std::mutex gExchangeMu;
std::atomic<int> gAnswerWaitMs{NPC_D_MPI_MON_MNLD_ANSWER_WAIT_MS};
std::atomic<uint32_t> gRequCounter{0};

std::shared_ptr<Env> currentEnv() {
  std::lock_guard<std::mutex> lk(gEnvMu);
  return gEnv;
}

// A new request number: random high half, per-process counter in the low half.
uint32_t newRequId() {
  const uint32_t counter = (gRequCounter.fetch_add(1, std::memory_order_relaxed) + 1) & 0xFFFF;
  return (NPC_F_SYS_RANDOM_Next32() & 0xFFFF0000u) | counter;
}

// A file name the application can take as it is: 1..63 characters, no directory part, not a
// name of the folder itself. The name goes to the application, which opens it in its folder;
// a separator or a dot name would let a user id reach outside that folder.
bool validFileName(const char* name) {
  if (!name) return false;
  const size_t n = strnlen(name, NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE);
  if (n == 0 || n >= static_cast<size_t>(NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE)) return false;
  if (strchr(name, '/') || strchr(name, '\\')) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

void fillHead(NPC_S_MPI_MON_MNLD_OP_FILE_HEAD* head, uint32_t orderId, uint32_t requId, const char* name,
              uint32_t result, uint32_t dataLen) {
  memset(head, 0, sizeof *head);
  head->dwOrderId = orderId;
  head->dwRequId = requId;
  if (name) NPC_F_TEXT_CopyRaw(head->sFileName, sizeof head->sFileName, name, sizeof head->sFileName);
  head->dwResult = result;
  head->dwDataLen = dataLen;
}

// Writes the 32-byte file head of len bytes of data to dst.
void writeFileHead(uint8_t* dst, uint16_t recordVer, uint32_t recordNum, const void* data, size_t len) {
  NPC_S_MPI_MON_MNLD_FILE_HEAD fh;
  memset(&fh, 0, sizeof fh);
  fh.dwFileHeadFlag = NPC_D_MPI_MON_MNLD_FILE_HEAD_FLAG;
  fh.dwDataLen = static_cast<uint32_t>(len);
  fh.usCheckSum = static_cast<uint16_t>(NPC_F_SYS_CheckSum(data, len));
  fh.usRecordVer = recordVer;
  fh.dwRecordNum = recordNum;
  memcpy(dst, &fh, sizeof fh);
}

// dst = src XOR mask for len bytes (dst may be src), eight bytes at a time where it can: the
// mask is one byte, so the word mask is that byte repeated and byte order does not matter.
void copyMasked(uint8_t* dst, const uint8_t* src, size_t len) {
  const uint64_t wordMask = 0x0101010101010101ull * kNpcFileMaskByte;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, src + i, 8);
    w ^= wordMask;
    memcpy(dst + i, &w, 8);
  }
  for (; i < len; ++i) dst[i] = src[i] ^ kNpcFileMaskByte;
}

// An answer taken from the answer queue: a malloc'd buffer of the queue.
struct Answer {
  char* buf = nullptr;
  int cap = 0;
  int len = 0;
  Answer() = default;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { NPC_F_TOOLS_QUEUE_FreeMemory(&buf); }
  NPC_S_MPI_MON_MNLD_OP_FILE_HEAD head() const {
    NPC_S_MPI_MON_MNLD_OP_FILE_HEAD h;
    memcpy(&h, buf, sizeof h);
    return h;
  }
};

// Queues the order (head and content, already scrambled) and waits for the answer that carries
// its request number and answer id; other answers are dropped with a log line. The caller holds
// gExchangeMu. 1 with *answer filled, or 0 (logged with the caller's name).
int exchangeLocked(const char* caller, Env* env, const uint8_t* order, size_t orderLen, Answer* answer) {
  NPC_S_MPI_MON_MNLD_OP_FILE_HEAD sent;
  memcpy(&sent, order, sizeof sent);
  if (!NPC_F_TOOLS_QUEUE_SetData(env->orderQueue, order, static_cast<int>(orderLen),
                                 NPC_D_MPI_MON_MNLD_QUEUE_WAIT_MS)) {
    NPC_F_LOG_SR_WriteLogF("%s NPC_F_TOOLS_QUEUE_SetData fail.", caller);
    return 0;
  }
  const uint32_t wantId = sent.dwOrderId == NPC_D_MPI_MON_MNLD_OP_FILE_READ ? NPC_D_MPI_MON_MNLD_OP_FILE_READ_RESP
                                                                           : NPC_D_MPI_MON_MNLD_OP_FILE_WRITE_RESP;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(gAnswerWaitMs.load(std::memory_order_relaxed));
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !NPC_F_TOOLS_QUEUE_GetDataEx(env->answerQueue, &answer->buf, &answer->len, &answer->cap,
                                                  static_cast<int>(left))) {
      NPC_F_LOG_SR_WriteLogF("%s NPC_F_TOOLS_QUEUE_GetDataEx fail.", caller);
      return 0;
    }
    if (answer->len < kHeadLen) {
      NPC_F_LOG_SR_WriteLogF("%s answer of %d bytes dropped.", caller, answer->len);
      continue;
    }
    const NPC_S_MPI_MON_MNLD_OP_FILE_HEAD got = answer->head();
    if (got.dwRequId == sent.dwRequId && got.dwOrderId == wantId) return 1;
    NPC_F_LOG_SR_WriteLogF("%s answer dropped, dwOrderId: %u, dwRequId: %8.8x, expected dwRequId: %8.8x.", caller,
                           got.dwOrderId, got.dwRequId, sent.dwRequId);
  }
}

// Runs one exchange: takes the environment and the exchange lock, queues the order and takes
// its answer; then checks the answer's result (a failed write fails too) and total length. 1
// with *answer, or 0.
int exchange(const char* caller, const uint8_t* order, size_t orderLen, Answer* answer) {
  std::shared_ptr<Env> env = currentEnv();
  if (!env) {
    NPC_F_LOG_SR_WriteLogF("%s file service not started.", caller);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lk(gExchangeMu);
    if (!exchangeLocked(caller, env.get(), order, orderLen, answer)) return 0;
  }
  const NPC_S_MPI_MON_MNLD_OP_FILE_HEAD got = answer->head();
  if (got.dwResult != 0) {
    NPC_F_LOG_SR_WriteLogF("%s dwRet fail.", caller);
    return 0;
  }
  if (static_cast<uint64_t>(answer->len) != static_cast<uint64_t>(kHeadLen) + got.dwDataLen) {
    NPC_F_LOG_SR_WriteLogF("%s dwDataLen fail.", caller);
    return 0;
  }
  return 1;
}

// Runs the exchange of a read order for name.
int readExchange(const char* caller, const char* name, Answer* answer) {
  NPC_S_MPI_MON_MNLD_OP_FILE_HEAD head;
  fillHead(&head, NPC_D_MPI_MON_MNLD_OP_FILE_READ, newRequId(), name, 0, 0);
  return exchange(caller, reinterpret_cast<const uint8_t*>(&head), sizeof head, answer);
}

}  // namespace

// ---- Content codec ----

uint8_t NPC_F_MPI_MON_MNLD_GetFileMask() { return kNpcFileMaskByte; }

void NPC_F_MPI_MON_MNLD_ScrambleData(void* data, size_t len) {
  if (data) copyMasked(static_cast<uint8_t*>(data), static_cast<const uint8_t*>(data), len);
}

uint16_t NPC_F_MPI_MON_MNLD_CheckSum32(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  if (p) {
    size_t i = 0;
    for (; i + 1 < len; i += 2) sum += static_cast<uint32_t>(p[i]) | (static_cast<uint32_t>(p[i + 1]) << 8);
    if (i < len) sum += p[i];
  }
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum);
}

int NPC_F_MPI_MON_MNLD_MatchCheckSum(const void* data, size_t len, uint16_t headSum) {
  if (static_cast<uint16_t>(NPC_F_SYS_CheckSum(data, len)) == headSum) return NPC_D_MPI_MON_MNLD_SUM_CURRENT;
  if (NPC_F_MPI_MON_MNLD_CheckSum32(data, len) == headSum) return NPC_D_MPI_MON_MNLD_SUM_32BIT;
  return NPC_D_MPI_MON_MNLD_SUM_BAD;
}

int NPC_F_MPI_MON_MNLD_BuildFileContent(uint16_t recordVer, uint32_t recordNum, const void* data, size_t len,
                                        std::vector<uint8_t>* out) {
  if (!out || len > NPC_D_MPI_MON_MNLD_MAX_FILE_LEN || (len && !data)) return 0;
  out->resize(NPC_D_MPI_MON_MNLD_FILE_HEAD_LEN + len);
  writeFileHead(out->data(), recordVer, recordNum, data, len);
  if (len) memcpy(out->data() + NPC_D_MPI_MON_MNLD_FILE_HEAD_LEN, data, len);
  return 1;
}

int NPC_F_MPI_MON_MNLD_ParseFileContent(const uint8_t* content, size_t len, NPC_S_MPI_MON_MNLD_FILE_HEAD* head,
                                        const uint8_t** data, int* sumKind) {
  if (!content || len < static_cast<size_t>(NPC_D_MPI_MON_MNLD_FILE_HEAD_LEN)) return NPC_D_MPI_MON_MNLD_CONTENT_BAD_LEN;
  NPC_S_MPI_MON_MNLD_FILE_HEAD fh;
  memcpy(&fh, content, sizeof fh);
  if (fh.dwFileHeadFlag != NPC_D_MPI_MON_MNLD_FILE_HEAD_FLAG) {
    if (head) *head = fh;
    return NPC_D_MPI_MON_MNLD_CONTENT_BAD_FLAG;
  }
  if (static_cast<uint64_t>(fh.dwDataLen) != static_cast<uint64_t>(len) - NPC_D_MPI_MON_MNLD_FILE_HEAD_LEN)
    return NPC_D_MPI_MON_MNLD_CONTENT_BAD_LEN;
  const uint8_t* body = content + NPC_D_MPI_MON_MNLD_FILE_HEAD_LEN;
  int kind = NPC_D_MPI_MON_MNLD_SUM_CURRENT;
  if (fh.dwDataLen > 0) {
    kind = NPC_F_MPI_MON_MNLD_MatchCheckSum(body, fh.dwDataLen, fh.usCheckSum);
    if (kind == NPC_D_MPI_MON_MNLD_SUM_BAD) return NPC_D_MPI_MON_MNLD_CONTENT_BAD_SUM;
  }
  if (head) *head = fh;
  if (data) *data = body;
  if (sumKind) *sumKind = kind;
  return NPC_D_MPI_MON_MNLD_CONTENT_OK;
}

// ---- Lifetime and settings ----

int NPC_F_MPI_MON_MNLD_DM_InitOpFileEnv() {
  std::lock_guard<std::mutex> lk(gEnvMu);
  if (gEnv) return 1;
  auto env = std::make_shared<Env>();
  if (!NPC_F_TOOLS_QUEUE_InitQueue(&env->orderQueue, NPC_D_MPI_MON_MNLD_OP_FILE_QUEUE_SIZE) ||
      !NPC_F_TOOLS_QUEUE_InitQueue(&env->answerQueue, NPC_D_MPI_MON_MNLD_OP_FILE_QUEUE_SIZE)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_MNLD_DM_InitOpFileEnv NPC_F_TOOLS_QUEUE_InitQueue fail.", 2);
    return 0;
  }
  gEnv = std::move(env);
  return 1;
}

void NPC_F_MPI_MON_MNLD_DM_UninitOpFileEnv() {
  std::shared_ptr<Env> old;
  {
    std::lock_guard<std::mutex> lk(gEnvMu);
    old.swap(gEnv);
  }
}

void NPC_F_MPI_MON_MNLD_DM_SetAnswerWaitMs(int ms) {
  gAnswerWaitMs.store(ms > 0 ? ms : NPC_D_MPI_MON_MNLD_ANSWER_WAIT_MS, std::memory_order_relaxed);
}

int NPC_F_MPI_MON_MNLD_DM_GetAnswerWaitMs() { return gAnswerWaitMs.load(std::memory_order_relaxed); }

// ---- Library side ----

// Reads, unscrambles and checks a current-format file; see the header for the outcomes. The
// content is checked in place in the answer buffer and only the data is copied out.
int NPC_F_MPI_MON_MNLD_DM_ReadFileData(const char* name, NPC_S_MPI_MON_MNLD_FILE_HEAD* head, char** data,
                                       int* capacity, int* len) {
  static const char kFn[] = "NPC_F_MPI_MON_MNLD_DM_ReadFileData";
  if (!validFileName(name) || !data || !capacity || !len) {
    NPC_F_LOG_SR_WriteLogF("%s param error.", kFn);
    return 0;
  }
  Answer answer;
  if (!readExchange(kFn, name, &answer)) return 0;
  uint8_t* content = reinterpret_cast<uint8_t*>(answer.buf) + kHeadLen;
  const size_t contentLen = static_cast<size_t>(answer.len - kHeadLen);
  NPC_F_MPI_MON_MNLD_ScrambleData(content, contentLen);

  NPC_S_MPI_MON_MNLD_FILE_HEAD fh;
  const uint8_t* body = nullptr;
  int sumKind = 0;
  switch (NPC_F_MPI_MON_MNLD_ParseFileContent(content, contentLen, &fh, &body, &sumKind)) {
    case NPC_D_MPI_MON_MNLD_CONTENT_OK:
      break;
    case NPC_D_MPI_MON_MNLD_CONTENT_BAD_FLAG:
      NPC_F_LOG_SR_WriteLogF("%s dwFileHeadFlag error, dwFileHeadFlag: %8.8x.", kFn, fh.dwFileHeadFlag);
      return 0;
    case NPC_D_MPI_MON_MNLD_CONTENT_BAD_SUM:
      NPC_F_LOG_SR_WriteLogF("%s usCheckSum error.", kFn);
      return 0;
    default:
      NPC_F_LOG_SR_WriteLogF("%s dwDataLen fail.", kFn);
      return 0;
  }
  if (sumKind == NPC_D_MPI_MON_MNLD_SUM_32BIT)
    NPC_F_LOG_SR_WriteLogF("%s %s: usCheckSum of a 32-bit sum accepted.", kFn, name);
  if (fh.dwDataLen == 0) {
    *len = 0;
  } else if (!NPC_F_MEM_MG_SetDataToBuf(data, capacity, len, body, static_cast<int>(fh.dwDataLen))) {
    NPC_F_LOG_SR_WriteLogF("%s NPC_F_MEM_MG_SetDataToBuf fail.", kFn);
    return 0;
  }
  if (head) *head = fh;
  return 1;
}

int NPC_F_MPI_MON_MNLD_DM_ReadRawFile(const char* caller, const char* name, bool unscramble,
                                      std::vector<uint8_t>* out) {
  if (!caller) caller = "NPC_F_MPI_MON_MNLD_DM_ReadRawFile";
  if (!validFileName(name) || !out) {
    NPC_F_LOG_SR_WriteLogF("%s param error.", caller);
    return 0;
  }
  Answer answer;
  if (!readExchange(caller, name, &answer)) return 0;
  out->assign(reinterpret_cast<uint8_t*>(answer.buf) + kHeadLen, reinterpret_cast<uint8_t*>(answer.buf) + answer.len);
  if (unscramble) NPC_F_MPI_MON_MNLD_ScrambleData(out->data(), out->size());
  return 1;
}

// Builds head, file head and data in one buffer, scrambles everything after the order head and
// hands it over; a nonzero result in the answer fails the write.
int NPC_F_MPI_MON_MNLD_DM_WriteFileData(const char* name, uint16_t recordVer, uint32_t recordNum, const void* data,
                                        int len) {
  static const char kFn[] = "NPC_F_MPI_MON_MNLD_DM_WriteFileData";
  if (!validFileName(name) || len < 0 || (len > 0 && !data) ||
      static_cast<uint32_t>(len) > NPC_D_MPI_MON_MNLD_MAX_FILE_LEN) {
    NPC_F_LOG_SR_WriteLogF("%s param error.", kFn);
    return 0;
  }
  const size_t contentLen = NPC_D_MPI_MON_MNLD_FILE_HEAD_LEN + static_cast<size_t>(len);
  const size_t orderLen = kHeadLen + contentLen;
  // Not zero-filled: every byte is written below. The data is copied and masked in one pass.
  std::unique_ptr<uint8_t[]> order(new (std::nothrow) uint8_t[orderLen]);
  if (!order) {
    NPC_F_LOG_SR_WriteLogF("%s malloc fail.", kFn);
    return 0;
  }
  NPC_S_MPI_MON_MNLD_OP_FILE_HEAD head;
  fillHead(&head, NPC_D_MPI_MON_MNLD_OP_FILE_WRITE, newRequId(), name, 0, static_cast<uint32_t>(contentLen));
  memcpy(order.get(), &head, sizeof head);
  uint8_t* content = order.get() + kHeadLen;
  writeFileHead(content, recordVer, recordNum, data, static_cast<size_t>(len));
  NPC_F_MPI_MON_MNLD_ScrambleData(content, NPC_D_MPI_MON_MNLD_FILE_HEAD_LEN);
  copyMasked(content + NPC_D_MPI_MON_MNLD_FILE_HEAD_LEN, static_cast<const uint8_t*>(data), static_cast<size_t>(len));
  Answer answer;
  return exchange(kFn, order.get(), orderLen, &answer);
}

// ---- Application side ----

int NPC_F_MPI_MON_MNLD_DM_GetOpFileOrder(char** order, int* len, int* capacity, int waitMs) {
  if (!order || !len || !capacity) return 0;
  std::shared_ptr<Env> env = currentEnv();
  if (!env) {
    NPC_F_SYS_Sleep(100);
    return 0;
  }
  return NPC_F_TOOLS_QUEUE_GetDataEx(env->orderQueue, order, len, capacity, waitMs);
}

int NPC_F_MPI_MON_MNLD_DM_ReturnOpFileResp(const void* answer, int len) {
  if (!answer || len < kHeadLen || static_cast<uint64_t>(len) > kHeadLen + uint64_t{NPC_D_MPI_MON_MNLD_MAX_FILE_LEN})
    return 0;
  std::shared_ptr<Env> env = currentEnv();
  if (!env) return 0;
  return NPC_F_TOOLS_QUEUE_SetData(env->answerQueue, answer, len, NPC_D_MPI_MON_MNLD_QUEUE_WAIT_MS);
}

int NPC_F_MPI_MON_SFI_GetOpFileOrder(char** order, int waitMs) {
  if (!order) return 0;
  *order = nullptr;
  int len = 0, cap = 0;
  if (!NPC_F_MPI_MON_MNLD_DM_GetOpFileOrder(order, &len, &cap, waitMs)) {
    NPC_F_TOOLS_QUEUE_FreeMemory(order);
    return 0;
  }
  return len;
}

int NPC_F_MPI_MON_SFI_ReturnOpFileResp(const void* answer) {
  if (!answer) return 0;
  NPC_S_MPI_MON_MNLD_OP_FILE_HEAD head;
  memcpy(&head, answer, sizeof head);
  if (head.dwDataLen > NPC_D_MPI_MON_MNLD_MAX_FILE_LEN) return 0;
  return NPC_F_MPI_MON_MNLD_DM_ReturnOpFileResp(answer, kHeadLen + static_cast<int>(head.dwDataLen));
}

void NPC_F_MPI_MON_SFI_ReleaseOpFileOrderBuf(char* order) { NPC_F_TOOLS_QUEUE_FreeMemory(&order); }

int NPC_F_MPI_MON_SFI_ReturnReadFileResp(int result, uint32_t requId, const char* name, const void* data, int len) {
  const bool withData = result == 0;
  if (withData && (len < 0 || (len > 0 && !data) || static_cast<uint32_t>(len) > NPC_D_MPI_MON_MNLD_MAX_FILE_LEN))
    return 3;
  const size_t dataLen = withData ? static_cast<size_t>(len) : 0;
  std::vector<uint8_t> answer;
  try {
    answer.resize(kHeadLen + dataLen);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  NPC_S_MPI_MON_MNLD_OP_FILE_HEAD head;
  fillHead(&head, NPC_D_MPI_MON_MNLD_OP_FILE_READ_RESP, requId, name, static_cast<uint32_t>(result),
           static_cast<uint32_t>(dataLen));
  memcpy(answer.data(), &head, sizeof head);
  if (dataLen) memcpy(answer.data() + kHeadLen, data, dataLen);
  return NPC_F_MPI_MON_MNLD_DM_ReturnOpFileResp(answer.data(), static_cast<int>(answer.size())) ? 0 : 3;
}

int NPC_F_MPI_MON_SFI_ReturnWriteFileResp(int result, uint32_t requId, const char* name) {
  NPC_S_MPI_MON_MNLD_OP_FILE_HEAD head;
  fillHead(&head, NPC_D_MPI_MON_MNLD_OP_FILE_WRITE_RESP, requId, name, static_cast<uint32_t>(result), 0);
  return NPC_F_MPI_MON_MNLD_DM_ReturnOpFileResp(&head, kHeadLen) ? 0 : 2;
}
