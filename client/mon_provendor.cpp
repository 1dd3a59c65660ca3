// The fixed protocol vendor list (see mon_provendor.h).
#include "client/mon_provendor.h"

namespace {
// The count handed out is taken from this array's size, so entries can be added or removed here
// alone.
const NPC_S_MPI_MON_PRO_VENDOR kProVendors[] = {
    {1004, "OWSP"}, {1009, "QXSP"}, {2020, "Vendor 2020"}, {2050, "Vendor 2050"},
    {2060, "HZXM"}, {2150, "Vendor 2150"}, {2160, "GZJK"}, {2170, "Vendor 2170"},
};
}  // namespace

int NPC_F_MPI_MON_CLT_GetProVendorList(int* count, const NPC_S_MPI_MON_PRO_VENDOR** table) {
  // Nothing is written when either pointer is null.
  if (!count || !table) return 0;
  *count = static_cast<int>(sizeof kProVendors / sizeof kProVendors[0]);
  *table = kProVendors;
  return 1;
}
