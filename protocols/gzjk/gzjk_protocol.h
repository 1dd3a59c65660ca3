// The GZJK device protocol module (vendor 2160), left out: its record and class with the module's
// order set; every order is answered without traffic (protocols/common/left_out.h). No login answer
// is known. The orders the module would answer without device work (547-549, 576, 577) are answered
// 2016 too: 0 would report a start that never happens. The device's talk audio (order 672 down) is
// dropped.
#ifndef KORVEN_PROTOCOLS_GZJK_GZJK_PROTOCOL_H
#define KORVEN_PROTOCOLS_GZJK_GZJK_PROTOCOL_H

#include "protocols/common/left_out.h"

extern const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_GZJK_MODULE_RECORD;

class NPC_C_PVM_DP_GZJK_Protocol final : public NPC_C_PVM_DP_LeftOutBase {
 public:
  NPC_C_PVM_DP_GZJK_Protocol() : NPC_C_PVM_DP_LeftOutBase(NPC_D_PVM_DP_GZJK_MODULE_RECORD) {}
  static const NPC_S_PVM_ORDER_ROW kOrders[];
};

#endif
