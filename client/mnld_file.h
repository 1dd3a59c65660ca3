// The local file service: the library never opens its data files itself. Every read and write
// becomes a file order on a process-wide order queue; the application takes it, does the file
// work and puts an answer on the answer queue; the library waits for that answer.
//
// This module owns the two queues (1000 entries each), the 80-byte order head, the 32-byte file
// head with its check sum and the one-byte scrambling mask, the library side
// (NPC_F_MPI_MON_MNLD_DM_ReadFileData / WriteFileData) and the application side
// (GetOpFileOrder, ReturnOpFileResp and their SFI forms). It also holds the pure codec of a
// file's content (head, check sum, mask), which the readers of the older list formats and the
// fuzz target use without the queues.
//
// One exchange at a time: a process-wide lock is held from queueing an order to taking its
// answer, and only an answer that carries the order's request number and the matching answer
// id (2 for a read, 3 for a write) is taken; any other answer is dropped with a log line. An
// answer that comes after its order gave up can therefore never be taken by a later order.
#ifndef KORVEN_CLIENT_MNLD_FILE_H
#define KORVEN_CLIENT_MNLD_FILE_H

#include <cstddef>
#include <cstdint>
#include <vector>

// ---- Order head ----------------------------------------------------------------------------

constexpr uint32_t NPC_D_MPI_MON_MNLD_OP_FILE_READ = 0;        // read file (library to application)
constexpr uint32_t NPC_D_MPI_MON_MNLD_OP_FILE_WRITE = 1;       // write file
constexpr uint32_t NPC_D_MPI_MON_MNLD_OP_FILE_READ_RESP = 2;   // read answer (application to library)
constexpr uint32_t NPC_D_MPI_MON_MNLD_OP_FILE_WRITE_RESP = 3;  // write answer

constexpr int NPC_D_MPI_MON_MNLD_OP_FILE_QUEUE_SIZE = 1000;
constexpr int NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE = 64;  // at most 63 characters, no directory
// Longest content an answer may carry (the largest list file is far smaller); a head that
// announces more is refused before anything is allocated for it.
constexpr uint32_t NPC_D_MPI_MON_MNLD_MAX_FILE_LEN = 64u * 1024 * 1024;
// Default wait for an answer and for room on the order queue.
constexpr int NPC_D_MPI_MON_MNLD_ANSWER_WAIT_MS = 12000;
constexpr int NPC_D_MPI_MON_MNLD_QUEUE_WAIT_MS = 1000;

// The 80-byte head at the start of every order and every answer (little-endian).
struct NPC_S_MPI_MON_MNLD_OP_FILE_HEAD {
  uint32_t dwOrderId;                               // 0..3 above
  uint32_t dwRequId;                                // random 16 bits above a per-process counter
  char sFileName[NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE];  // file name, NUL-terminated
  uint32_t dwResult;                                // answers: 0 success
  uint32_t dwDataLen;                               // bytes that follow the head
};
static_assert(sizeof(NPC_S_MPI_MON_MNLD_OP_FILE_HEAD) == 80, "order head is 80 bytes");
static_assert(offsetof(NPC_S_MPI_MON_MNLD_OP_FILE_HEAD, sFileName) == 8 &&
                  offsetof(NPC_S_MPI_MON_MNLD_OP_FILE_HEAD, dwResult) == 72 &&
                  offsetof(NPC_S_MPI_MON_MNLD_OP_FILE_HEAD, dwDataLen) == 76,
              "order head layout");

// ---- File content --------------------------------------------------------------------------

constexpr uint32_t NPC_D_MPI_MON_MNLD_FILE_HEAD_FLAG = 0xFFAABBCC;
constexpr int NPC_D_MPI_MON_MNLD_FILE_HEAD_LEN = 32;

// The 32-byte head of every file the library writes.
struct NPC_S_MPI_MON_MNLD_FILE_HEAD {
  uint32_t dwFileHeadFlag;  // 0xFFAABBCC
  uint32_t dwDataLen;       // bytes of data behind the head
  uint16_t usCheckSum;      // NPC_F_SYS_CheckSum of the data (low 16 bits)
  uint16_t usRecordVer;     // record version
  uint32_t dwRecordNum;     // record count (0 where the file holds one record)
  uint8_t ucReserved[16];   // zero
};
static_assert(sizeof(NPC_S_MPI_MON_MNLD_FILE_HEAD) == 32, "file head is 32 bytes");
static_assert(offsetof(NPC_S_MPI_MON_MNLD_FILE_HEAD, usCheckSum) == 8 &&
                  offsetof(NPC_S_MPI_MON_MNLD_FILE_HEAD, usRecordVer) == 10 &&
                  offsetof(NPC_S_MPI_MON_MNLD_FILE_HEAD, dwRecordNum) == 12 &&
                  offsetof(NPC_S_MPI_MON_MNLD_FILE_HEAD, ucReserved) == 16,
              "file head layout");

// The byte every scrambled file is XORed with (from net/keys/packet_keys.txt).
uint8_t NPC_F_MPI_MON_MNLD_GetFileMask();
// XORs len bytes with the file mask in place (its own inverse).
void NPC_F_MPI_MON_MNLD_ScrambleData(void* data, size_t len);

// Which check sum a file's head carried.
enum NPC_E_MPI_MON_MNLD_SUM_KIND : int {
  NPC_D_MPI_MON_MNLD_SUM_BAD = 0,     // neither
  NPC_D_MPI_MON_MNLD_SUM_CURRENT = 1,  // the sum this library writes (64-bit accumulator)
  NPC_D_MPI_MON_MNLD_SUM_32BIT = 2,    // the sum of a 32-bit accumulator that wrapped, as written
                                       // by earlier writers for data of more than 128 KiB or so
};
// Compares a head's check sum with the data. The current sum is tried first; the 32-bit form
// (which differs only when the accumulator wrapped) is computed only when that fails.
int NPC_F_MPI_MON_MNLD_MatchCheckSum(const void* data, size_t len, uint16_t headSum);
// The check sum of a 32-bit accumulator: words added with wrap-around, carries folded twice,
// complemented (low 16 bits).
uint16_t NPC_F_MPI_MON_MNLD_CheckSum32(const void* data, size_t len);

// Builds the plain (unscrambled) content of a current-format file: head and data. 1, or 0 when
// the data is longer than NPC_D_MPI_MON_MNLD_MAX_FILE_LEN.
int NPC_F_MPI_MON_MNLD_BuildFileContent(uint16_t recordVer, uint32_t recordNum, const void* data, size_t len,
                                        std::vector<uint8_t>* out);

// Outcome of reading a file's content; the log texts of ReadFileData go with them.
enum NPC_E_MPI_MON_MNLD_CONTENT_RESULT : int {
  NPC_D_MPI_MON_MNLD_CONTENT_OK = 0,
  NPC_D_MPI_MON_MNLD_CONTENT_BAD_LEN = 1,   // shorter than its head, or the head's length disagrees
  NPC_D_MPI_MON_MNLD_CONTENT_BAD_FLAG = 2,  // head flag other than 0xFFAABBCC
  NPC_D_MPI_MON_MNLD_CONTENT_BAD_SUM = 3,   // check sum wrong
};
// Checks the plain content of a current-format file (32-byte head and data): at least 32
// bytes, the head's data length equal to the rest, the flag, and (for nonempty data) the check
// sum. On success fills *head, points *data into content and sets *sumKind (CURRENT for empty
// data). Never reads beyond len.
int NPC_F_MPI_MON_MNLD_ParseFileContent(const uint8_t* content, size_t len, NPC_S_MPI_MON_MNLD_FILE_HEAD* head,
                                        const uint8_t** data, int* sumKind);

// ---- Service lifetime and settings ---------------------------------------------------------

// Creates the two queues once per process (later calls only return 1). 1, or 0 when they
// cannot be made.
int NPC_F_MPI_MON_MNLD_DM_InitOpFileEnv();
// Frees the queues and what is still queued. A call still waiting on them finishes against the
// old queues, which are freed when it leaves.
void NPC_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
// The wait for an answer in ms (NPC_D_MPI_MON_MNLD_ANSWER_WAIT_MS unless set; a value of 0 or
// less restores it). Tests and hosts that answer from memory shorten it.
void NPC_F_MPI_MON_MNLD_DM_SetAnswerWaitMs(int ms);
int NPC_F_MPI_MON_MNLD_DM_GetAnswerWaitMs();

// ---- Library side --------------------------------------------------------------------------

// Reads a current-format file. On success gives the head and the data in a growable buffer
// (runtime/mem_mg.h: *data of capacity *capacity is reused when large enough, else replaced;
// freed with NPC_F_MEM_MG_FreeDataBuf) with *len bytes; 1. 0 when no answer came, the
// application reported a failure (a missing file) or the content was damaged; each logged.
int NPC_F_MPI_MON_MNLD_DM_ReadFileData(const char* name, NPC_S_MPI_MON_MNLD_FILE_HEAD* head, char** data,
                                       int* capacity, int* len);
// Reads a file's bytes as the application gives them (unscrambled only where unscramble is 1),
// for the older formats that have no 32-byte head. 1, or 0 as ReadFileData; caller is the
// function name for the log lines.
int NPC_F_MPI_MON_MNLD_DM_ReadRawFile(const char* caller, const char* name, bool unscramble,
                                      std::vector<uint8_t>* out);
// Writes a current-format file; 1 when the application reported success, else 0.
int NPC_F_MPI_MON_MNLD_DM_WriteFileData(const char* name, uint16_t recordVer, uint32_t recordNum, const void* data,
                                        int len);

// Writes a list of fixed-size records as a current-format file whose record count is the
// number of records; 0 when the list is larger than a file may be.
template <typename Rec>
int NPC_F_MPI_MON_MNLD_DM_WriteRecordFile(const char* name, uint16_t recordVer, const std::vector<Rec>& recs) {
  const size_t bytes = recs.size() * sizeof(Rec);
  if (bytes > NPC_D_MPI_MON_MNLD_MAX_FILE_LEN) return 0;
  return NPC_F_MPI_MON_MNLD_DM_WriteFileData(name, recordVer, static_cast<uint32_t>(recs.size()), recs.data(),
                                             static_cast<int>(bytes));
}

// ---- Application side ----------------------------------------------------------------------

// Takes the next order (80-byte head and, for a write, the content) into the growable buffer
// *order (capacity *capacity, reused when large enough; free with NPC_F_TOOLS_QUEUE_FreeMemory),
// waiting up to waitMs. 1 with *len set, or 0 when none came. Without the service it sleeps
// 100 ms and returns 0.
int NPC_F_MPI_MON_MNLD_DM_GetOpFileOrder(char** order, int* len, int* capacity, int waitMs);
// Queues an answer of len bytes (the 80-byte head and what follows it); 1, or 0 when len is
// below 80 or above the largest answer, the service is not running or the queue stays full.
int NPC_F_MPI_MON_MNLD_DM_ReturnOpFileResp(const void* answer, int len);

// The SFI forms the Java binding calls. GetOpFileOrder gives a new buffer (release it with
// ReleaseOpFileOrderBuf) and returns its length, or 0 when no order came.
int NPC_F_MPI_MON_SFI_GetOpFileOrder(char** order, int waitMs);
// Queues an answer whose length is 80 plus its head's byte count; 1 or 0.
int NPC_F_MPI_MON_SFI_ReturnOpFileResp(const void* answer);
void NPC_F_MPI_MON_SFI_ReleaseOpFileOrderBuf(char* order);
// The two answers of the Java loop, built here: a read answer (result 0 with len bytes of
// content, or a nonzero result and no content) returns 0 when queued, 2 when memory ran out,
// 3 when the queue refused it; a write answer returns 0, or 2 when it was not queued. The
// request number is the order's, echoed.
int NPC_F_MPI_MON_SFI_ReturnReadFileResp(int result, uint32_t requId, const char* name, const void* data, int len);
int NPC_F_MPI_MON_SFI_ReturnWriteFileResp(int result, uint32_t requId, const char* name);

#endif
