// The SZQH device protocol module (vendor 2170), left out: its record and class with the module's
// order set; every order is answered without traffic (protocols/common/left_out.h). The device's
// login command and its answer are not known.
#ifndef KORVEN_PROTOCOLS_SZQH_SZQH_PROTOCOL_H
#define KORVEN_PROTOCOLS_SZQH_SZQH_PROTOCOL_H

#include "protocols/common/left_out.h"

extern const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_SZQH_MODULE_RECORD;

class NPC_C_PVM_DP_SZQH_Protocol final : public NPC_C_PVM_DP_LeftOutBase {
 public:
  NPC_C_PVM_DP_SZQH_Protocol() : NPC_C_PVM_DP_LeftOutBase(NPC_D_PVM_DP_SZQH_MODULE_RECORD) {}
  static const NPC_S_PVM_ORDER_ROW kOrders[];
};

#endif
