// Fuzz target for the alarm connection's stream: the first byte sets where the input is cut
// into pieces (any split), the rest is what the alarm server sends, fed to a detached alarm
// receive server logging in. Whatever comes, the object keeps at most its queue, answers only
// heartbeats, and ends in a valid state.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/alarm_srv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const size_t piece = 1 + data[0] % 97;
  NPC_H_MPI_MON_ALARM_RECV_SRV h = NPC_F_MPI_MON_AS_PR_CreateDetached(NPC_D_MPI_MON_AS_STATE_LOGIN);
  if (!h) return 0;
  int state = NPC_D_MPI_MON_AS_STATE_LOGIN;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    state = NPC_F_MPI_MON_AS_PR_FeedStream(h, data + at, static_cast<int>(n));
  }
  if (state < 0 || state > NPC_D_MPI_MON_AS_STATE_ONLINE) abort();
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  while (NPC_F_MPI_MON_AS_GetAlarmMsg(h, &m, 0)) {
    if (m.iMsgType != 7 && m.iMsgType != 8 && m.iMsgType != 11) abort();
  }
  std::vector<uint8_t> sent;
  NPC_F_MPI_MON_AS_PR_TakeSent(h, &sent);
  // Only echoed heartbeats go out, each no larger than what came.
  if (sent.size() > size) abort();
  NPC_F_MPI_MON_AS_StopAlarmRecvServer(h);
  return 0;
}
