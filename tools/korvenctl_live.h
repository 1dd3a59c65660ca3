// korvenctl live's check of the vendor's module before anything connects: a module registered
// without live view (its record's NPC_D_PVM_CAP_LIVE_VIEW flag clear) is refused with what it does
// support, instead of a connect that ends in "Not support operate".
#ifndef KORVEN_TOOLS_KORVENCTL_LIVE_H
#define KORVEN_TOOLS_KORVENCTL_LIVE_H

#include <string>

#include "bus/dev_protocol.h"
#include "engine/nxtp_syn.h"

namespace korvenctl_live {

// What a module without live view supports, from its record: the orders it does device work
// for, or that it has no device session at all.
std::string Supports(const NPC_S_PVM_MODULE_RECORD& record);
// -1 when the module registered under vendorId opens live view (or none is registered: the
// camera set-up refuses that vendor itself); else the usage exit code after one line that says
// what the module supports.
int RequireLiveView(NPC_H_NXTP_SYN syn, int vendorId);

}  // namespace korvenctl_live

#endif
