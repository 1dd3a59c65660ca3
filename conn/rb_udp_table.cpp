// The engine's reliable UDP connection records and their send buffers (see rb_udp_table.h).
#include "conn/rb_udp_table.h"

#include <cstring>
#include <new>

#include "runtime/log.h"
#include "runtime/random.h"
#include "runtime/text.h"

namespace {

// The send buffer is compacted once this many consumed bytes lie in front of it.
constexpr size_t kCompactAt = 64 * 1024;

// Reclaims consumed space at the front of the send buffer. When every queued record has been
// handed over, the buffer is emptied. Otherwise the front is erased only once at least 64 KiB is
// consumed. For example, with start 70000 and size 90000, 70000 bytes are erased and start becomes
// 0. A smaller consumed front stays in place and does not count against the 1 MiB limit.
void compact(NPC_S_NXTP_RB_UDP_CONN_DATA* rec) {
  if (rec->dwSendStart == rec->tSendBuf.size()) {
    rec->tSendBuf.clear();
    rec->dwSendStart = 0;
  } else if (rec->dwSendStart >= kCompactAt) {
    rec->tSendBuf.erase(rec->tSendBuf.begin(), rec->tSendBuf.begin() + static_cast<std::ptrdiff_t>(rec->dwSendStart));
    rec->dwSendStart = 0;
  }
}

}  // namespace

NPC_S_NXTP_RB_UDP_TABLE* NPC_F_NXTP_MC_RBUDP_CreateTable() {
  // The parentheses value-initialize the table, so every slot pointer, tag and counter starts at
  // zero. The result is null when memory runs out.
  auto* t = new (std::nothrow) NPC_S_NXTP_RB_UDP_TABLE();
  return t;
}

void NPC_F_NXTP_MC_RBUDP_DestroyTable(NPC_S_NXTP_RB_UDP_TABLE* t) {
  if (!t) return;
  // Records are freed without touching the map or the counters, since the table itself is freed
  // next.
  for (NPC_S_NXTP_RB_UDP_CONN_DATA*& rec : t->pConns) {
    delete rec;
    rec = nullptr;
  }
  delete t;
}

NPC_S_NXTP_RB_UDP_CONN_DATA* NPC_F_NXTP_MC_RBUDP_CreateConnData(NPC_S_NXTP_RB_UDP_TABLE* t, int type,
                                                                uint32_t rbUdpConnId, const char* ip,
                                                                unsigned short port) {
  // Id 0 is refused, and so is a module id that already has a record, so each module connection
  // maps to one slot.
  if (!t || rbUdpConnId == 0 || t->tByRbUdpConnId.count(rbUdpConnId)) return nullptr;
  for (int slot = 0; slot < NPC_D_NXTP_RB_UDP_CONN_NUM; ++slot) {
    if (t->pConns[slot]) continue;
    auto* rec = new (std::nothrow) NPC_S_NXTP_RB_UDP_CONN_DATA();
    if (!rec) break;
    try {
      // The map entry is made before anything else. If it throws, the record is freed and the
      // table is left unchanged.
      t->tByRbUdpConnId[rbUdpConnId] = slot;
    } catch (const std::bad_alloc&) {
      delete rec;
      break;
    }
    // The new tag is kept per slot and sits above the slot index. For example, tag 0x1234 in slot
    // 5 gives id 0x12340005. QueryById compares the whole id, so an id from the slot's previous
    // record misses.
    const uint32_t tag = NPC_F_SYS_RANDOM_NewTag(t->usLastTag[slot], 0xFFFF);
    t->usLastTag[slot] = static_cast<uint16_t>(tag);
    rec->dwId = (tag << 16) | static_cast<uint32_t>(slot);
    rec->iSlotIndex = slot;
    rec->dwRbUdpConnId = rbUdpConnId;
    // At most 15 characters go into the 16-byte field, and a null ip is stored as empty.
    NPC_F_TEXT_CopyRaw(rec->sPeerIpaddr, sizeof rec->sPeerIpaddr, ip ? ip : "", 15);
    rec->usPeerPort = port;
    rec->iConnType = type;
    // A value of -1 means no device or logical slot is linked yet.
    rec->iDevSlot = -1;
    rec->iLogicSlot = -1;
    t->pConns[slot] = rec;
    ++t->iConnNum;
    return rec;
  }
  NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_RBUDP_CreateConnData no idle pos.", 2);
  return nullptr;
}

void NPC_F_NXTP_MC_RBUDP_DeleteConnData(NPC_S_NXTP_RB_UDP_TABLE* t, NPC_S_NXTP_RB_UDP_CONN_DATA* rec) {
  if (!t || !rec) return;
  // The slot and counters change only if the slot still holds this record. A record with queued
  // packets also leaves the pending count, since those packets are dropped with it.
  if (t->pConns[rec->iSlotIndex] == rec) {
    t->pConns[rec->iSlotIndex] = nullptr;
    --t->iConnNum;
    if (rec->iSendRecNum > 0) --t->iPendingNum;
  }
  auto it = t->tByRbUdpConnId.find(rec->dwRbUdpConnId);
  // The map entry is erased only when it points to this record's slot.
  if (it != t->tByRbUdpConnId.end() && it->second == rec->iSlotIndex) t->tByRbUdpConnId.erase(it);
  delete rec;
}

NPC_S_NXTP_RB_UDP_CONN_DATA* NPC_F_NXTP_MC_RBUDP_QueryById(NPC_S_NXTP_RB_UDP_TABLE* t, uint32_t id) {
  // The slot is the id's low 16 bits. A record there with a different full id counts as not found.
  const uint32_t slot = id & 0xFFFFu;
  if (!t || id == 0 || slot >= static_cast<uint32_t>(NPC_D_NXTP_RB_UDP_CONN_NUM)) return nullptr;
  NPC_S_NXTP_RB_UDP_CONN_DATA* rec = t->pConns[slot];
  return rec && rec->dwId == id ? rec : nullptr;
}

NPC_S_NXTP_RB_UDP_CONN_DATA* NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(NPC_S_NXTP_RB_UDP_TABLE* t,
                                                                    uint32_t rbUdpConnId) {
  if (!t || rbUdpConnId == 0) return nullptr;
  auto it = t->tByRbUdpConnId.find(rbUdpConnId);
  if (it == t->tByRbUdpConnId.end()) return nullptr;
  NPC_S_NXTP_RB_UDP_CONN_DATA* rec = t->pConns[it->second];
  // This check keeps a map entry that no longer matches its slot's record from returning the wrong
  // record.
  return rec && rec->dwRbUdpConnId == rbUdpConnId ? rec : nullptr;
}

int NPC_F_NXTP_MC_RBUDP_SendData(NPC_S_NXTP_RB_UDP_TABLE* t, NPC_H_RB_UDP mod, NPC_S_NXTP_RB_UDP_CONN_DATA* rec,
                                 const uint8_t* data, int len, int dataClass, int64_t nowTick) {
  // If the queue is empty and the module allows sending, the packet goes straight to the module
  // uncopied, so order is kept. Otherwise it queues behind the waiting packets.
  if (!t || !rec || !data || len <= 0) return 0;
  // Nothing waits and the module takes it: no copy.
  if (rec->iSendRecNum == 0 && mod && NPC_F_RB_UDP_CheckConnIfAllowSend(mod, rec->dwRbUdpConnId) == 1)
    return NPC_F_RB_UDP_SendData(mod, rec->dwRbUdpConnId, reinterpret_cast<const char*>(data), len, dataClass);
  // For example, len 1000 needs 1016 bytes including the head.
  const size_t need = NPC_D_NXTP_RB_UDP_SEND_REC_HEAD + static_cast<size_t>(len);
  const size_t used = rec->tSendBuf.size() - rec->dwSendStart;
  // Only the bytes not yet handed over count. For example, 1048000 used plus 1016 needed passes
  // 1048576, so the packet is refused and counted.
  if (used + need > NPC_D_NXTP_RB_UDP_SEND_BUF_MAX) {
    ++t->qwRefusedNum;
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_RbUdpSendData send buffer full.", 2);
    return 0;
  }
  // The resize may throw. The head fields are written in host byte order, and the tick is never
  // read back here.
  try {
    const size_t at = rec->tSendBuf.size();
    rec->tSendBuf.resize(at + need);
    uint8_t* p = rec->tSendBuf.data() + at;
    const int64_t tick = nowTick;
    const int32_t l = len;
    const int32_t c = dataClass;
    memcpy(p, &tick, 8);
    memcpy(p + 8, &l, 4);
    memcpy(p + 12, &c, 4);
    memcpy(p + NPC_D_NXTP_RB_UDP_SEND_REC_HEAD, data, static_cast<size_t>(len));
  } catch (const std::bad_alloc&) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_RbUdpSendData malloc fail.", 2);
    return 0;
  }
  // The pending count rises only when a record goes from empty to non-empty.
  if (rec->iSendRecNum++ == 0) ++t->iPendingNum;
  rec->dwQueuedBytes += static_cast<size_t>(len);
  // The result is 1 even if the module takes nothing now.
  NPC_F_NXTP_MC_RBUDP_Flush(t, mod, rec);
  return 1;
}

namespace {

// Hands queued packets, oldest first, to the module: while it allows sending, or all of them.
int handOver(NPC_S_NXTP_RB_UDP_TABLE* t, NPC_H_RB_UDP mod, NPC_S_NXTP_RB_UDP_CONN_DATA* rec, bool all) {
  // Returns 0 when nothing is queued or there is no module.
  if (!t || !mod || !rec || rec->iSendRecNum == 0) return 0;
  int handed = 0;
  while (rec->iSendRecNum > 0 && (all || NPC_F_RB_UDP_CheckConnIfAllowSend(mod, rec->dwRbUdpConnId) == 1)) {
    const uint8_t* p = rec->tSendBuf.data() + rec->dwSendStart;
    int32_t len = 0;
    int32_t cls = 0;
    memcpy(&len, p + 8, 4);
    memcpy(&cls, p + 12, 4);
    // When the module refuses, the packet stays at the front and is counted as still queued.
    if (!NPC_F_RB_UDP_SendData(mod, rec->dwRbUdpConnId, reinterpret_cast<const char*>(p + NPC_D_NXTP_RB_UDP_SEND_REC_HEAD),
                               len, cls))
      break;  // the connection is going; its loss message removes the record
    rec->dwSendStart += NPC_D_NXTP_RB_UDP_SEND_REC_HEAD + static_cast<size_t>(len);
    rec->dwQueuedBytes -= static_cast<size_t>(len);
    ++handed;
    if (--rec->iSendRecNum == 0) --t->iPendingNum;
  }
  // Compaction runs after the loop, even after a refusal.
  compact(rec);
  return handed;
}

}  // namespace

int NPC_F_NXTP_MC_RBUDP_Flush(NPC_S_NXTP_RB_UDP_TABLE* t, NPC_H_RB_UDP mod, NPC_S_NXTP_RB_UDP_CONN_DATA* rec) {
  return handOver(t, mod, rec, false);
}

int NPC_F_NXTP_MC_RBUDP_HandOverAll(NPC_S_NXTP_RB_UDP_TABLE* t, NPC_H_RB_UDP mod, NPC_S_NXTP_RB_UDP_CONN_DATA* rec) {
  return handOver(t, mod, rec, true);
}

void NPC_F_NXTP_MC_RBUDP_FlushAll(NPC_S_NXTP_RB_UDP_TABLE* t, NPC_H_RB_UDP mod) {
  // The scan over all 1024 slots is skipped when no record has queued packets.
  if (!t || !mod || t->iPendingNum <= 0) return;
  for (NPC_S_NXTP_RB_UDP_CONN_DATA* rec : t->pConns)
    if (rec && rec->iSendRecNum > 0) NPC_F_NXTP_MC_RBUDP_Flush(t, mod, rec);
}

// A null record reads as 0 bytes.
size_t NPC_F_NXTP_MC_RBUDP_QueuedBytes(const NPC_S_NXTP_RB_UDP_CONN_DATA* rec) { return rec ? rec->dwQueuedBytes : 0; }
