// Vendor dispatch of the device-management operations (see lan_search_client.h): one row per
// vendor that has device-management functions, each with the protocol's three functions and the
// common LAN requests that repeat a successful change. Empty entries answer 0.
#include "client/lan_search_client.h"

namespace {

typedef int (*ModifyIpaddrFn)(const char* devId, const char* mac, const char* extra, const char* a1, const char* a2,
                              const char* a3, int value);
typedef int (*ModifyDhcpFn)(const char* devId, const char* mac, const char* interfaceName, int enable);
typedef int (*ModifyPwdFn)(const char* devId, const char* mac, const char* extra, const char* oldPassword,
                           const char* newPassword);
typedef int (*CommonDhcpFn)(uint32_t vendorId, const char* devId, const char* mac, const char* interfaceName,
                            int enable);
typedef int (*CommonPwdFn)(uint32_t vendorId, const char* devId, const char* mac, const char* user,
                           const char* password);

struct VendorRow {
  uint32_t dwVendorId;
  ModifyIpaddrFn pfModifyIpaddr;
  ModifyDhcpFn pfModifyDhcp;
  ModifyPwdFn pfModifyPwd;
  // Repeat a successful change through the common LAN request (null: no repeat).
  CommonDhcpFn pfCommonDhcp;
  CommonPwdFn pfCommonPwd;
};

// QXSP, HZXM and GZJK; their functions join here when the device-management requests exist.
constexpr VendorRow kRows[] = {
    {1009, nullptr, nullptr, nullptr, nullptr, nullptr},
    {2060, nullptr, nullptr, nullptr, nullptr, nullptr},
    {2160, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const VendorRow* Row(uint32_t vendorId) {
  for (const VendorRow& r : kRows)
    if (r.dwVendorId == vendorId) return &r;
  return nullptr;
}

}  // namespace

int NPC_F_MPI_MON_CLT_ModifyDevIpaddr(uint32_t vendorId, const char* devId, const char* mac, const char* extra,
                                      const char* address1, const char* address2, const char* address3, int value) {
  const VendorRow* r = Row(vendorId);
  if (!r || !r->pfModifyIpaddr) return 0;
  return r->pfModifyIpaddr(devId, mac, extra, address1, address2, address3, value) ? 1 : 0;
}

int NPC_F_MPI_MON_CLT_EnableDevDhcp(uint32_t vendorId, const char* devId, const char* mac, const char* interfaceName,
                                    int enable) {
  const VendorRow* r = Row(vendorId);
  if (!r || !r->pfModifyDhcp) return 0;
  if (!r->pfModifyDhcp(devId, mac, interfaceName, enable)) return 0;
  if (r->pfCommonDhcp) r->pfCommonDhcp(vendorId, devId, mac, interfaceName, enable);
  return 1;
}

int NPC_F_MPI_MON_CLT_ModifyDevPwd(uint32_t vendorId, const char* devId, const char* mac, const char* extra,
                                   const char* oldPassword, const char* newPassword) {
  const VendorRow* r = Row(vendorId);
  if (!r || !r->pfModifyPwd) return 0;
  if (!r->pfModifyPwd(devId, mac, extra, oldPassword, newPassword)) return 0;
  if (r->pfCommonPwd) r->pfCommonPwd(vendorId, devId, mac, "", newPassword);
  return 1;
}
