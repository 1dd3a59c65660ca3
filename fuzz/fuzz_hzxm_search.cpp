// Fuzz target for HZXM record search answers and recording file names. The input is a search
// answer's JSON text: its files become the records of each search order, every record's name is
// read back and must give the file's times, and the input itself is read as a caller's name.
// Nothing may read out of bounds, throw or leave a name without its NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "bus/pvm_records.h"
#include "protocols/hzxm/hzxm_packet.h"
#include "protocols/hzxm/hzxm_search.h"
#include "runtime/log.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (NPC_F_LOG_SR_SetIfShowLog(0), NPC_F_LOG_SR_SetIfWriteLogToFile(0), true);
  (void)quiet;
  if (size > 1 << 20) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  uint32_t b = 0, e = 0, s = 0;
  char dev[NPC_D_PVM_DP_HZXM_FILE_NAME_SIZE];
  if (NPC_F_PVM_HZXM_ParserBackplayFileName(text, size, &b, &e, &s, dev)) {
    check(strlen(dev) < sizeof dev);
  }
  int ret = 0;
  std::vector<NPC_S_PVM_DP_HZXM_FILE> files;
  if (NPC_F_PVM_DP_HZXM_PPR_ParserBody_C17_FILESEARCH_RSP(text, size, &ret, &files) != NPC_D_PVM_DP_HZXM_PARSE_OK) {
    check(files.empty());
    return 0;
  }
  uint8_t fixed[sizeof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE)] = {};
  for (int32_t code : {ORDER_QUERY_RECFILE, ORDER_NSP_QUERY_FILE}) {
    const bool plain = code == ORDER_QUERY_RECFILE;
    const size_t fixedLen = plain ? 36 : 68, recLen = plain ? 176 : 224;
    std::vector<uint8_t> body;
    check(NPC_F_PVM_DP_HZXM_SearchAnswerBody(code, fixed, fixedLen, 0, size ? data[0] : 0, files, &body));
    check(body.size() >= fixedLen && (body.size() - fixedLen) % recLen == 0);
    int32_t n = 0;
    memcpy(&n, body.data() + fixedLen - 4, 4);
    check(static_cast<size_t>(n) == (body.size() - fixedLen) / recLen && static_cast<size_t>(n) <= files.size());
    for (int32_t i = 0; i < n; ++i) {
      const char* name = reinterpret_cast<const char*>(body.data() + fixedLen + recLen * static_cast<size_t>(i));
      check(memchr(name, 0, NPC_D_PVM_DP_HZXM_FILE_NAME_SIZE) != nullptr);
      check(NPC_F_PVM_HZXM_ParserBackplayFileName(name, NPC_D_PVM_DP_HZXM_FILE_NAME_SIZE, &b, &e, &s, dev) == 1);
    }
  }
  return 0;
}
