// The client side of the LAN search: the device-management operations that change a device's
// address, DHCP setting or password, handed by vendor id to the device-management functions of
// that device's protocol (QXSP 1009 for address and password, HZXM 2060 for all three, GZJK 2160
// for the password; for 2060 a successful DHCP or password change is repeated through the common
// LAN request). Other vendors return 0 without any traffic.
//
// The functions are found through the vendor's module record (its device-management entries,
// protocols/registry.h): a vendor without a record, or whose record leaves an entry null,
// answers 0.
//
// The search module itself, its table and the transaction requests are in net/lan_search.h.
#ifndef KORVEN_CLIENT_LAN_SEARCH_CLIENT_H
#define KORVEN_CLIENT_LAN_SEARCH_CLIENT_H

#include <cstdint>

#include "net/lan_search.h"

// Changes the device's address: three address texts and a value, as the protocol's function
// takes them (extra is handed on and may be ignored). 1 on success, 0 otherwise.
int NPC_F_MPI_MON_CLT_ModifyDevIpaddr(uint32_t vendorId, const char* devId, const char* mac, const char* extra,
                                      const char* address1, const char* address2, const char* address3, int value);
// Turns DHCP on or off on the named interface. 1 on success, 0 otherwise.
int NPC_F_MPI_MON_CLT_EnableDevDhcp(uint32_t vendorId, const char* devId, const char* mac, const char* interfaceName,
                                    int enable);
// Changes the device's password. 1 on success, 0 otherwise.
int NPC_F_MPI_MON_CLT_ModifyDevPwd(uint32_t vendorId, const char* devId, const char* mac, const char* extra,
                                   const char* oldPassword, const char* newPassword);

#endif
