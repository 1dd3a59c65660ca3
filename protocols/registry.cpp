// The production table: the records of the modules that exist, in the engine's fixed registration
// order (HMCP, HZXM, GZQH, ALRS, OWSP, BJHB, GZJK, QXSP, SZQH, EPMY: the order of
// NPC_PVM_VENDOR_LIST). A module adds its record here, at its place in that order, when it is built.
#include "protocols/registry.h"

#include "protocols/alrs/alrs_protocol.h"
#include "protocols/bjhb/bjhb_protocol.h"
#include "protocols/epmy/epmy_protocol.h"
#include "protocols/gzjk/gzjk_protocol.h"
#include "protocols/gzqh/gzqh_protocol.h"
#include "protocols/hmcp/hmcp_protocol.h"
#include "protocols/hzxm/hzxm_protocol.h"
#include "protocols/owsp/owsp_protocol.h"
#include "protocols/qxsp/qxsp_protocol.h"
#include "protocols/szqh/szqh_protocol.h"

namespace {

const NPC_S_PVM_MODULE_RECORD* const kModuleRecords[] = {
    &NPC_D_PVM_DP_HMCP_MODULE_RECORD,
    &NPC_D_PVM_DP_HZXM_MODULE_RECORD,
    &NPC_D_PVM_DP_GZQH_MODULE_RECORD,
    &NPC_D_PVM_DP_ALRS_MODULE_RECORD,
    &NPC_D_PVM_DP_OWSP_MODULE_RECORD,
    &NPC_D_PVM_DP_BJHB_MODULE_RECORD,
    &NPC_D_PVM_DP_GZJK_MODULE_RECORD,
    &NPC_D_PVM_DP_QXSP_MODULE_RECORD,
    &NPC_D_PVM_DP_SZQH_MODULE_RECORD,
    &NPC_D_PVM_DP_EPMY_MODULE_RECORD,
};
const NPC_S_NXTP_MODULE_TABLE kModuleTable = {kModuleRecords, sizeof kModuleRecords / sizeof kModuleRecords[0]};

}  // namespace

const NPC_S_NXTP_MODULE_TABLE* NPC_F_PVM_GetModuleTable() { return &kModuleTable; }
