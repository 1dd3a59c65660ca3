// The production table of the device protocol modules: every module record, in the engine's fixed
// registration order. Whoever creates a protocol bus (the client, korvenctl, tests and benchmarks
// that run the real modules) passes this table; the engine has no table of its own.
#ifndef KORVEN_PROTOCOLS_REGISTRY_H
#define KORVEN_PROTOCOLS_REGISTRY_H

#include "engine/nxtp_modules.h"

// Never null; the records are static.
const NPC_S_NXTP_MODULE_TABLE* NPC_F_PVM_GetModuleTable();

#endif
