// korvenctl live's capability check (see korvenctl_live.h).
#include "tools/korvenctl_live.h"

#include <cstdio>

#include "bus/pvm_msg.h"
#include "tools/korvenctl_device.h"

namespace korvenctl_live {

std::string Supports(const NPC_S_PVM_MODULE_RECORD& record) {
  std::string orders;
  // Only orders whose handling is device work are listed: by name when the registry has one,
  // otherwise by number. Two such orders give "only <first>, <second>".
  for (int i = 0; record.pOrders && i < record.iOrderNum; ++i) {
    const NPC_S_PVM_ORDER_ROW& row = record.pOrders[i];
    if (row.iHandling != NPC_D_PVM_ORDER_DEV_WORK) continue;
    const char* name = NPC_F_PVM_GetOrderName(row.iCode);
    orders += (orders.empty() ? "" : ", ") + (name ? std::string(name) : std::to_string(row.iCode));
  }
  if (orders.empty()) return "no device session (its orders are answered \"Not support operate\")";
  return "only " + orders;
}

int RequireLiveView(NPC_H_NXTP_SYN syn, int vendorId) {
  const NPC_S_PVM_MODULE_RECORD* r = nullptr;
  // The !r guard ends the scan at the first record with this vendor id.
  for (int i = 0; !r && i < NPC_F_NXTP_SYN_GetVendorNum(syn); ++i) {
    const NPC_S_PVM_MODULE_RECORD* c = NPC_F_NXTP_SYN_GetVendorRecord(syn, i);
    if (c && c->dwVendorId == static_cast<uint32_t>(vendorId)) r = c;
  }
  // An unknown vendor also returns -1, so the camera set-up gives its own refusal. Only a found
  // module whose live-view flag is clear is refused here.
  if (!r || (r->dwCapFlags & NPC_D_PVM_CAP_LIVE_VIEW)) return -1;
  fprintf(stderr, "korvenctl: the %s module (VendorId=%d) has no live view; it supports %s\n", r->sName ? r->sName : "",
          vendorId, Supports(*r).c_str());
  return korvenctl_device::kExitUsage;
}

}  // namespace korvenctl_live
