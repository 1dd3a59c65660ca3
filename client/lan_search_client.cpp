// Vendor dispatch of the device-management operations (see lan_search_client.h): the vendor's
// module record, found in the production table of module records, names the device-management
// functions of its protocol; a vendor without a record, or a record without the entry, answers 0
// without any traffic.
#include "client/lan_search_client.h"

#include "protocols/registry.h"

namespace {

const NPC_S_PVM_MODULE_RECORD* Record(uint32_t vendorId) {
  const NPC_S_NXTP_MODULE_TABLE* t = NPC_F_PVM_GetModuleTable();
  for (int i = 0; t && i < t->iRecordNum; ++i)
    if (t->ppRecords[i] && t->ppRecords[i]->dwVendorId == vendorId) return t->ppRecords[i];
  return nullptr;
}

}  // namespace

int NPC_F_MPI_MON_CLT_ModifyDevIpaddr(uint32_t vendorId, const char* devId, const char* mac, const char* extra,
                                      const char* address1, const char* address2, const char* address3, int value) {
  const NPC_S_PVM_MODULE_RECORD* r = Record(vendorId);
  if (!r || !r->pfnDevmnModifyIpaddr) return 0;
  return r->pfnDevmnModifyIpaddr(devId, mac, extra, address1, address2, address3, value) ? 1 : 0;
}

int NPC_F_MPI_MON_CLT_EnableDevDhcp(uint32_t vendorId, const char* devId, const char* mac, const char* interfaceName,
                                    int enable) {
  const NPC_S_PVM_MODULE_RECORD* r = Record(vendorId);
  if (!r || !r->pfnDevmnModifyDhcp) return 0;
  if (!r->pfnDevmnModifyDhcp(devId, mac, interfaceName, enable)) return 0;
  // The repeat's own outcome does not change the answer: the device took the change already.
  if (r->pfnDevmnCommonDhcp) r->pfnDevmnCommonDhcp(vendorId, devId, mac, interfaceName, enable);
  return 1;
}

int NPC_F_MPI_MON_CLT_ModifyDevPwd(uint32_t vendorId, const char* devId, const char* mac, const char* extra,
                                   const char* oldPassword, const char* newPassword) {
  const NPC_S_PVM_MODULE_RECORD* r = Record(vendorId);
  if (!r || !r->pfnDevmnModifyPwd) return 0;
  if (!r->pfnDevmnModifyPwd(devId, mac, extra, oldPassword, newPassword)) return 0;
  if (r->pfnDevmnCommonPwd) r->pfnDevmnCommonPwd(vendorId, devId, mac, "", newPassword);
  return 1;
}
