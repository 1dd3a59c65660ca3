// The OWSP device protocol module (vendor 1004), left out: its record and class with the module's
// order set; every order is answered without traffic (protocols/common/left_out.h). The device's
// 76-byte login packet is not laid out, and no login answer is known.
#ifndef KORVEN_PROTOCOLS_OWSP_OWSP_PROTOCOL_H
#define KORVEN_PROTOCOLS_OWSP_OWSP_PROTOCOL_H

#include "protocols/common/left_out.h"

extern const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_OWSP_MODULE_RECORD;

class NPC_C_PVM_DP_OWSP_Protocol final : public NPC_C_PVM_DP_LeftOutBase {
 public:
  NPC_C_PVM_DP_OWSP_Protocol() : NPC_C_PVM_DP_LeftOutBase(NPC_D_PVM_DP_OWSP_MODULE_RECORD) {}
  static const NPC_S_PVM_ORDER_ROW kOrders[];
};

#endif
