// The module record's lookups: how a module treats an order code, and the vendor names of the
// registration list.
#include "bus/dev_protocol.h"

// The table is sorted by code (the registry test checks every module's), so a lookup halves it.
const NPC_S_PVM_ORDER_ROW* NPC_F_PVM_FindOrderRow(const NPC_S_PVM_MODULE_RECORD* record, int32_t iMsgId) {
  if (!record || !record->pOrders || record->iOrderNum <= 0) return nullptr;
  int lo = 0, hi = record->iOrderNum;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const int32_t code = record->pOrders[mid].iCode;
    if (code == iMsgId) return &record->pOrders[mid];
    if (code < iMsgId) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

int NPC_F_PVM_GetOrderHandling(const NPC_S_PVM_MODULE_RECORD* record, int32_t iMsgId) {
  const NPC_S_PVM_ORDER_ROW* row = NPC_F_PVM_FindOrderRow(record, iMsgId);
  return row ? row->iHandling : NPC_D_PVM_ORDER_NOT_HANDLED;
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
