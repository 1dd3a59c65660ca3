// Fuzz target for the monitor client's reading of bus events (257 answers, 337 and 338
// notices): the input is one order message. Checked properties: a parsed 257 or 337 gives at
// most 10000 states, each id terminated inside its field; other results give no states.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/mon_client.h"

namespace {
void require(bool cond) {
  if (!cond) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  NPC_S_MPI_MON_CLT_NXTP_EVENT ev;
  const int r = NPC_F_MPI_MON_CLT_PR_ParseNxtpEvent(data, static_cast<int>(size), &ev);
  require(r >= -1 && r <= 1);
  if (r != 1 || ev.iMsgId == CONN_SRV_INFO_NOTIFY) require(ev.tStates.empty());
  require(ev.tStates.size() <= 10000);
  for (const NPC_S_PVM_DEV_STATE_ENTRY& e : ev.tStates) require(memchr(e.sDevId, 0, sizeof e.sDevId) != nullptr);
  return 0;
}
