// The engine's module-facing header: the table of module records through which the protocol bus
// engine finds its device protocol modules. Each module owns its record (bus/dev_protocol.h);
// protocols/registry.cpp lists the records in the engine's fixed registration order (the order of
// NPC_PVM_VENDOR_LIST), and whoever creates an engine passes a table: the production one, or a
// table of test modules. The engine never includes a module's header: it constructs, initialises,
// uninitialises and destroys every module through its record.
#ifndef KORVEN_ENGINE_NXTP_MODULES_H
#define KORVEN_ENGINE_NXTP_MODULES_H

#include "bus/dev_protocol.h"

// A table: iRecordNum records in registration order (ppRecords may be null when iRecordNum is 0).
struct NPC_S_NXTP_MODULE_TABLE {
  const NPC_S_PVM_MODULE_RECORD* const* ppRecords;
  int iRecordNum;
};

#endif
