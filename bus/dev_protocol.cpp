// The module record's lookups: how a module treats an order code, and the vendor names of the
// registration list.
#include "bus/dev_protocol.h"

namespace {

bool inRanges(const NPC_S_PVM_ORDER_RANGE* ranges, int num, int32_t code) {
  if (!ranges) return false;
  for (int i = 0; i < num; ++i)
    if (code >= ranges[i].iFirst && code <= ranges[i].iLast) return true;
  return false;
}

}  // namespace

int NPC_F_PVM_GetOrderHandling(const NPC_S_PVM_MODULE_RECORD* record, int32_t iMsgId) {
  if (!record) return NPC_D_PVM_ORDER_NOT_HANDLED;
  if (inRanges(record->pDevOrders, record->iDevOrderRangeNum, iMsgId)) return NPC_D_PVM_ORDER_DEV_WORK;
  if (inRanges(record->pLocalOrders, record->iLocalOrderRangeNum, iMsgId)) return NPC_D_PVM_ORDER_LOCAL;
  return NPC_D_PVM_ORDER_NOT_HANDLED;
}

const char* NPC_F_PVM_GetVendorName(uint32_t dwVendorId) {
  switch (dwVendorId) {
#define KORVEN_PVM_X(id, name) \
  case id:                     \
    return #name;
    NPC_PVM_VENDOR_LIST(KORVEN_PVM_X)
#undef KORVEN_PVM_X
    default:
      return nullptr;
  }
}
