// The fixed list of protocol vendors an application offers when a device is added by address.
#ifndef KORVEN_CLIENT_MON_PROVENDOR_H
#define KORVEN_CLIENT_MON_PROVENDOR_H

#include <cstdint>

struct NPC_S_MPI_MON_PRO_VENDOR {
  uint32_t dwVendorId;
  char sVendorName[32];  // ASCII, zero-terminated
};

// The list: *count entries (8) at *table, a static table that stays valid. 1, or 0 for null
// arguments.
int NPC_F_MPI_MON_CLT_GetProVendorList(int* count, const NPC_S_MPI_MON_PRO_VENDOR** table);

#endif
