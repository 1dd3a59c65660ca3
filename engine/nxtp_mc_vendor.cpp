// The engine's vendor table: registration of the device protocol modules from the table of module
// records in its fixed order, lookup by vendor id, the options a module takes, the vendor queries,
// and the modules' uninitialisation and destruction at stop. Modules live exactly as long as the
// engine runs; none is added or removed meanwhile, so the table is read without a lock, from any
// thread.
#include <cstdlib>
#include <new>

#include "engine/nxtp_mc_data.h"
#include "runtime/log.h"

// Constructs each module of the table in order and registers it. A module whose construction or
// registration fails is destroyed, its failure logged with its four-letter name, and the
// registration ends with failure; the modules registered before stay in the table until the
// stop releases them.
int NPC_F_NXTP_MC_InitVendorModule(NPC_H_NXTP_MC bus) {
  const NPC_S_NXTP_MODULE_TABLE* table = bus->pModuleTable;
  if (!table || table->iRecordNum <= 0) return 1;
  if (!table->ppRecords) return 0;
  for (int i = 0; i < table->iRecordNum; ++i) {
    const NPC_S_PVM_MODULE_RECORD* record = table->ppRecords[i];
    NPC_I_PVM_DevProtocol* module = record && record->pfnCreate ? record->pfnCreate() : nullptr;
    if (!module || !NPC_F_NXTP_MC_AddVendorAndInit(bus, record, module)) {
      if (module && record->pfnDestroy) record->pfnDestroy(module);
      NPC_F_LOG_SR_WriteLogF("NPC_F_NXTP_MC_InitVendorModule NPC_F_NXTP_MC_AddVendorAndInit %s fail.",
                             record && record->sName ? record->sName : "");
      return 0;
    }
    // The module that takes the bus's encryption type receives it right after its registration.
    if ((record->dwCapFlags & NPC_D_PVM_CAP_ENCRYPT_TYPE) && record->pfnSetOption)
      record->pfnSetOption(module, NPC_D_PVM_MODULE_OPTION_ENCRYPT_TYPE, bus->iEncryptType.load());
    // A module with threads of its own (a pacing timer) gets the hook that wakes the loop.
    if (record->pfnSetWakeUp) record->pfnSetWakeUp(module, &NPC_F_NXTP_MC_PVM_WakeUpCallback, bus);
  }
  return 1;
}

// The wake-up hook handed to the modules: user is the engine. Safe from any thread.
void NPC_F_NXTP_MC_PVM_WakeUpCallback(void* user) { NPC_F_NXTP_MC_WakeUp(static_cast<NPC_H_NXTP_MC>(user)); }

// Refuses a full table, allocates the vendor record, initialises the module with the engine's
// event callback and appends the record. On failure nothing is kept (the caller destroys the
// module).
int NPC_F_NXTP_MC_AddVendorAndInit(NPC_H_NXTP_MC bus, const NPC_S_PVM_MODULE_RECORD* record,
                                   NPC_I_PVM_DevProtocol* module) {
  if (bus->iVendorNum >= NPC_D_NXTP_MC_MAX_VENDOR_NUM) return 0;
  auto* vendor = new (std::nothrow) NPC_S_NXTP_VENDOR_DATA{record->dwVendorId, module, record};
  if (!vendor) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_AddVendorAndInit malloc fail.", 2);
    return 0;
  }
  if (!module->NPC_F_PVM_InitDevProtocolModule(static_cast<int>(record->dwVendorId), &NPC_F_NXTP_MC_PVM_EventCallback,
                                               bus)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_AddVendorAndInit NPC_F_PVM_InitDevProtocolModule fail.", 2);
    delete vendor;
    return 0;
  }
  bus->pVendorTable[bus->iVendorNum++] = vendor;
  return 1;
}

// Uninitialises and destroys one registered module and frees its record.
void NPC_F_NXTP_MC_DeleteVendorData(NPC_H_NXTP_MC, NPC_S_NXTP_VENDOR_DATA* vendor) {
  if (!vendor) return;
  if (vendor->pVendorProtObj) {
    vendor->pVendorProtObj->NPC_F_PVM_UninitDevProtocolModule();
    if (vendor->pRecord && vendor->pRecord->pfnDestroy) vendor->pRecord->pfnDestroy(vendor->pVendorProtObj);
  }
  delete vendor;
}

// Releases every registered module in table order (the work thread has ended).
void NPC_F_NXTP_MC_UninitVendorModule(NPC_H_NXTP_MC bus) {
  for (int i = 0; i < bus->iVendorNum; ++i) {
    NPC_F_NXTP_MC_DeleteVendorData(bus, bus->pVendorTable[i]);
    bus->pVendorTable[i] = nullptr;
  }
  bus->iVendorNum = 0;
}

NPC_S_NXTP_VENDOR_DATA* NPC_F_NXTP_MC_QueryVendorDataByVendorId(NPC_H_NXTP_MC bus, uint32_t vendorId) {
  for (int i = 0; i < bus->iVendorNum; ++i) {
    NPC_S_NXTP_VENDOR_DATA* v = bus->pVendorTable[i];
    if (v && v->dwVendorId == vendorId) return v;
  }
  return nullptr;
}

const NPC_S_PVM_MODULE_RECORD* NPC_F_NXTP_QueryVendor(NPC_H_NXTP_MC bus, uint32_t vendorId) {
  if (!bus) return nullptr;
  const NPC_S_NXTP_VENDOR_DATA* v = NPC_F_NXTP_MC_QueryVendorDataByVendorId(bus, vendorId);
  return v && v->pVendorProtObj ? v->pRecord : nullptr;
}

int NPC_F_NXTP_GetVendorNum(NPC_H_NXTP_MC bus) { return bus ? bus->iVendorNum : 0; }

const NPC_S_PVM_MODULE_RECORD* NPC_F_NXTP_GetVendorRecord(NPC_H_NXTP_MC bus, int index) {
  if (!bus || index < 0 || index >= bus->iVendorNum || !bus->pVendorTable[index]) return nullptr;
  return bus->pVendorTable[index]->pRecord;
}

// The module that takes the encryption type is found by its record's capability flag, not by its
// vendor id.
int NPC_F_NXTP_SetEncryptType(NPC_H_NXTP_MC bus, int encryptType) {
  if (!bus) return NPC_D_NXTP_SET_FAIL;
  NPC_S_NXTP_VENDOR_DATA* target = nullptr;
  for (int i = 0; i < bus->iVendorNum && !target; ++i) {
    NPC_S_NXTP_VENDOR_DATA* v = bus->pVendorTable[i];
    if (v && v->pVendorProtObj && v->pRecord && (v->pRecord->dwCapFlags & NPC_D_PVM_CAP_ENCRYPT_TYPE) &&
        v->pRecord->pfnSetOption)
      target = v;
  }
  if (!target) return NPC_D_NXTP_SET_FAIL;
  target->pRecord->pfnSetOption(target->pVendorProtObj, NPC_D_PVM_MODULE_OPTION_ENCRYPT_TYPE, encryptType);
  bus->iEncryptType = encryptType;
  NPC_F_LOG_SR_WriteLogF("Set Protocol Bus Encrypt Type [%d]", encryptType);
  return 0;
}
