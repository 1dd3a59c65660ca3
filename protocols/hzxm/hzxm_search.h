// HZXM record search (orders 544, 545 and 771) and the module's recording file names.
//
// A search asks the device for its recordings with one OPFileQuery request (1440) on the order
// connection; the answer (1441) lists the files as objects with "BeginTime", "EndTime" (the
// request's time form), "FileName" and "FileLength" (kilobytes). Each file becomes one record of
// the order's answer, named "XMRF[begin-end-size]device name" so that playback and download
// orders can later name it. One search runs per device; it ends with the answer, after 30 s or
// with the order connection.
//
// Everything here but the module's search record is free of module state, so tests and fuzz
// targets reach it directly.
#ifndef KORVEN_PROTOCOLS_HZXM_HZXM_SEARCH_H
#define KORVEN_PROTOCOLS_HZXM_HZXM_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocols/common/module_base.h"
#include "runtime/systime.h"

// The search of a device: the order it answers (empty: no search), the camera's channel, the
// order's type mask, when it was sent and on which order connection.
struct NPC_S_PVM_DP_HZXM_SEARCH_DATA {
  NPC_S_PVM_DP_PENDING_ORDER tRequ;
  int32_t iOrderCode = 0;
  int iChNo = 0;
  uint32_t dwMask = 0;
  int64_t tSendTime = 0;  // monotonic seconds
  uint32_t dwConnId = 0;
};

// Seconds a search waits for its answer.
constexpr int NPC_D_PVM_DP_HZXM_SEARCH_TIMEOUT_SECS = 30;

// "XMRF[" + three 8-digit hexadecimal numbers, two '-' and ']': the prefix of every name.
constexpr size_t NPC_D_PVM_DP_HZXM_XMRF_PREFIX_LEN = 32;
// Name buffers of the records are 128 bytes: a device name must stay below 96 characters.
constexpr size_t NPC_D_PVM_DP_HZXM_FILE_NAME_SIZE = 128;
constexpr size_t NPC_D_PVM_DP_HZXM_DEV_FILE_NAME_MAX = NPC_D_PVM_DP_HZXM_FILE_NAME_SIZE - 1 - NPC_D_PVM_DP_HZXM_XMRF_PREFIX_LEN;

// The request's "Type" and "Event" for an order's record-type mask: mask 0 (every recording) as
// the row of 254 ("h264", "AM"); a mask outside the table asks "h264" with "*".
void NPC_F_PVM_DP_HZXM_SearchMask(uint32_t dwMask, const char** type, const char** event);

// The OPFileQuery request text (1440); every text is escaped.
std::string NPC_F_PVM_DP_HZXM_PGT_FileQueryText(const char* sBegin, int iChNo, const char* sEnd, const char* sEvent,
                                                const char* sType, const char* sSessionId);

// Writes "XMRF[%8.8X-%8.8X-%8.8X]%s" into out (128 bytes). 0 (and out empty) when the device
// name is null, empty (no name could be read back from it, nor the file asked for) or has 96
// characters or more.
int NPC_F_PVM_HZXM_CreateBackplayFileName(uint32_t dwBegin, uint32_t dwEnd, uint32_t dwSize, const char* sDevName,
                                          char* out);
// Reads a name back: the caller's text is read within len bytes (a NUL may be missing); the
// device name comes out in devName (128 bytes). 0 when the text is no recording name: prefix,
// digits (1 to 8 hexadecimal digits each), separators or an empty or too long device name.
int NPC_F_PVM_HZXM_ParserBackplayFileName(const char* name, size_t len, uint32_t* dwBegin, uint32_t* dwEnd,
                                          uint32_t* dwSize, char* devName);

// The record type a device file name carries: 1 for "[H]" or "[R]", 8 for "[A]", 2 for "[M]",
// otherwise iDefault.
int NPC_F_PVM_DP_HZXM_FileRecType(const char* sDevName, int iDefault);

// One file of a search answer.
struct NPC_S_PVM_DP_HZXM_FILE {
  int64_t tBegin = 0;  // seconds since the epoch (local time of the device's text)
  int64_t tEnd = 0;
  NPC_S_TD_DATE_TIME tBeginTd = {};
  NPC_S_TD_DATE_TIME tEndTd = {};
  int64_t qwSizeKb = 0;  // "FileLength", never negative
  std::string sName;     // the device's file name
};

// Parses a search answer's JSON text: *iRet gets "Ret"; with Ret 100 the files of
// "OPFileQuery" (none when it is missing or null). "Ret" and "FileLength" are read as a JSON
// number or as a decimal or "0x" hexadecimal text. A file that is no object, or whose member is
// missing or unreadable (a negative length too), is skipped and logged; the rest are kept.
// NPC_D_PVM_DP_HZXM_PARSE_OK, _BAD_JSON, or _FAIL when "Ret" is missing or unreadable or
// "OPFileQuery" is no list.
int NPC_F_PVM_DP_HZXM_PPR_ParserBody_C17_FILESEARCH_RSP(const char* text, size_t len, int* iRet,
                                                        std::vector<NPC_S_PVM_DP_HZXM_FILE>* files);

// Builds the answer body of a search order: the order's fixed body (fixedLen bytes, copied),
// the record count at countAt, then one record per kept file (176 bytes for 544, 224 for 545
// and 771). Files whose names are too long are skipped. Returns false when memory runs out.
bool NPC_F_PVM_DP_HZXM_SearchAnswerBody(int32_t iOrderCode, const uint8_t* fixed, size_t fixedLen, int iChNo,
                                        uint32_t dwMask, const std::vector<NPC_S_PVM_DP_HZXM_FILE>& files,
                                        std::vector<uint8_t>* body);

#endif
