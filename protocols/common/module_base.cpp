// The module skeleton's shared code: the receive buffer, kept orders, and the module core
// (callback, messages to the engine and upward, the media notice, transactions, scratch buffer,
// the operation's clock reading).
#include "protocols/common/module_base.h"

#include <cstdlib>
#include <cstring>

#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/mem_mg.h"
#include "runtime/text.h"
#include "runtime/timer.h"

namespace {

// A receive buffer that grew beyond this is given back when it is emptied.
constexpr size_t kRecvBufKeepCap = 256 * 1024;
// The media notice buffer is given back after a frame larger than this.
constexpr size_t kMediaMsgKeepCap = 4u << 20;

}  // namespace

// The volatile pointer makes each store an observable side effect, so the compiler cannot drop the
// zeroing as a dead write before the memory is freed; an n of 0 writes nothing.
void NPC_F_PVM_DP_Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

// ---------------------------------------------------------------------------------------------
// Receive buffer.

// Appends n bytes. Room is made by moving the unread rest to the front when that is enough,
// otherwise by growing the block (at least doubling, so appends stay amortised constant).
int NPC_C_PVM_DP_RecvBuf::Append(const uint8_t* data, size_t n) {
  // An empty append succeeds even with a null data pointer; testing n first keeps that case from
  // failing.
  if (n == 0) return 1;
  if (!data) return 0;
  size_t unread = m_qwWrite - m_qwRead;
  // Keeps unread + n at most half of SIZE_MAX, so the doubling loop below always reaches want
  // without the capacity overflowing.
  if (n > SIZE_MAX / 2 - unread) return 0;
  if (m_qwCap - m_qwWrite < n) {
    // Compacting is chosen when the whole block has room and some bytes were already consumed:
    // with cap 4096, read 3000, write 4000 and n 500, the tail holds only 96 bytes but 4096 - 1000
    // >= 500, so the 1000 unread bytes move to the front.
    if (m_qwCap - unread >= n && m_qwRead > 0) {
      memmove(m_pBuf, m_pBuf + m_qwRead, unread);
    } else {
      size_t want = unread + n;
      // The first block is 4096 bytes and the capacity then doubles until it holds want: cap 4096
      // with unread 3000 and n 5000 gives want 8000 and a new block of 8192.
      size_t cap = m_qwCap < 4096 ? 4096 : m_qwCap;
      while (cap < want) cap *= 2;
      auto* p = static_cast<uint8_t*>(malloc(cap));
      // On a failed malloc the old block and both offsets are untouched, which keeps the content
      // unchanged as Append promises.
      if (!p) return 0;
      if (unread) memcpy(p, m_pBuf + m_qwRead, unread);
      free(m_pBuf);
      m_pBuf = p;
      m_qwCap = cap;
    }
    // Both branches leave the unread bytes at offset 0, so the offsets are reset once here for
    // either.
    m_qwRead = 0;
    m_qwWrite = unread;
  }
  memcpy(m_pBuf + m_qwWrite, data, n);
  m_qwWrite += n;
  return 1;
}

void NPC_C_PVM_DP_RecvBuf::Consume(size_t n) {
  size_t unread = m_qwWrite - m_qwRead;
  // Consuming all unread bytes, or more, rewinds both offsets to 0, so the next append starts at
  // the front without a memmove.
  if (n >= unread) {
    m_qwRead = m_qwWrite = 0;
    return;
  }
  m_qwRead += n;
}

void NPC_C_PVM_DP_RecvBuf::Clear() {
  m_qwRead = m_qwWrite = 0;
  // Only blocks above kRecvBufKeepCap (256 KiB) are given back; a smaller block stays for the next
  // appends.
  if (m_qwCap > kRecvBufKeepCap) Free();
}

void NPC_C_PVM_DP_RecvBuf::Free() {
  free(m_pBuf);
  m_pBuf = nullptr;
  m_qwCap = m_qwRead = m_qwWrite = 0;
}

// ---------------------------------------------------------------------------------------------
// Kept orders.

NPC_S_PVM_DP_PENDING_ORDER::~NPC_S_PVM_DP_PENDING_ORDER() { Free(); }

int NPC_S_PVM_DP_PENDING_ORDER::Keep(const uint8_t* msg, int len) {
  if (!msg || len <= 0) return 0;
  iRequDataLen = 0;
  return NPC_F_MEM_MG_SetDataToBuf(&pRequDataBuf, &iRequDataBufSize, &iRequDataLen, msg, len);
}

void NPC_S_PVM_DP_PENDING_ORDER::Free() { NPC_F_MEM_MG_FreeDataBuf(&pRequDataBuf, &iRequDataBufSize, &iRequDataLen); }

// ---------------------------------------------------------------------------------------------
// Module core.

NPC_C_PVM_DP_ModuleCore::~NPC_C_PVM_DP_ModuleCore() {
  // The timer service is stopped first, so its thread no longer calls WakeUpNotify with this
  // module while the members are torn down.
  StopTimerService();
  m_pCallback = nullptr;
  m_tTransTable.Clear();
  m_tRetired.clear();
  free(m_pScratch);
  m_pScratch = nullptr;
}

int NPC_C_PVM_DP_ModuleCore::CoreInit(int vendorId, NPC_F_PVM_EVENT_CALLBACK callback, void* user) {
  // The scratch buffer is zero-filled and replaced on every init; with iScratchLen 0 nothing is
  // allocated and ScratchLen reports 0.
  if (m_rRecord.iScratchLen > 0) {
    free(m_pScratch);
    m_pScratch = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(m_rRecord.iScratchLen)));
    if (!m_pScratch) return 0;
  }
  // A failed table sizing undoes the scratch allocation so that a 0 return keeps nothing; with
  // iTransNum 0 the table stays unsized and CreateTrans returns null.
  if (m_rRecord.iTransNum > 0 && !m_tTransTable.Init(m_rRecord.iTransNum)) {
    free(m_pScratch);
    m_pScratch = nullptr;
    return 0;
  }
  m_iVendorId = vendorId;
  m_pCallback = callback;
  m_pUser = user;
  m_tLastSweep = 0;
  // Ready is set only after every allocation succeeded.
  m_bReady = true;
  return 1;
}

void NPC_C_PVM_DP_ModuleCore::CoreUninit() {
  m_bReady = false;
  m_pCallback = nullptr;
  m_pUser = nullptr;
  m_tTransTable.Clear();
  // Inside an operation the retired records may still be pointed at from the stack, so they are
  // left for the closing OpScope to destroy.
  if (m_iDepth == 0) m_tRetired.clear();
  free(m_pScratch);
  m_pScratch = nullptr;
  // Swapping with an empty vector gives the capacity back, which clear() would keep.
  std::vector<uint8_t>().swap(m_tSendBuf);
  std::vector<uint8_t>().swap(m_tMsgBuf);
  std::vector<uint8_t>().swap(m_tMediaMsg);
  // The module's timers went with its records; a timer service it ran stops with it.
  StopTimerService();
}

const NPC_S_PVM_DP_NOW& NPC_C_PVM_DP_ModuleCore::Now() {
  // Inside an operation the wall time is read once and cached through m_bWallRead; at depth 0 the
  // flag stays false, so every call outside an operation reads the clock again.
  if (!m_bWallRead || m_iDepth == 0) {
    m_tNow.tWall = NPC_F_SYS_GetWallTime();
    m_bWallRead = m_iDepth > 0;
  }
  if (!m_bTickRead || m_iDepth == 0) ReadTick();
  return m_tNow;
}

void NPC_C_PVM_DP_ModuleCore::ReadTick() {
  m_tNow.qwTick = NPC_F_SYS_GetTickCount64();
  // The +1 keeps tMono at least 1: a tick of 999 ms gives 1 and a tick of 2500 ms gives 3, so a
  // stamp of 0 can mean "never".
  m_tNow.tMono = m_tNow.qwTick / 1000 + 1;
  m_bTickRead = m_iDepth > 0;
}

uint8_t* NPC_C_PVM_DP_ModuleCore::BeginMediaData(int64_t n) {
  constexpr int64_t fixed = NPC_D_PVM_MEDIA_DATA_MSG_FIXED_LEN;
  // The limit keeps fixed + n within NPC_D_PVM_MSG_MAX_LEN, so the later int casts of the lengths
  // cannot overflow.
  if (n < 0 || n > NPC_D_PVM_MSG_MAX_LEN - fixed) return nullptr;
  const size_t total = static_cast<size_t>(fixed + n);
  try {
    // The buffer only grows here: a smaller frame reuses the larger block, and the returned room
    // stays valid until EndMediaData may shrink it.
    if (m_tMediaMsg.size() < total) m_tMediaMsg.resize(total);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return m_tMediaMsg.data() + fixed;
}

int NPC_C_PVM_DP_ModuleCore::EndMediaData(uint32_t dwCameraConnId, const NPC_S_MON_MEDIA_FRAME_HEAD& head, int64_t n) {
  // The full buffer size is passed, so SendMediaNoticeInPlace refuses an n larger than the room
  // BeginMediaData made.
  const int ok = SendMediaNoticeInPlace(m_tMediaMsg.data(), m_tMediaMsg.size(), dwCameraConnId, head, n);
  // The block is given back only after the send, since the notice is handed up from it; a frame
  // over 4 MiB thus does not pin its memory.
  if (m_tMediaMsg.capacity() > kMediaMsgKeepCap) std::vector<uint8_t>().swap(m_tMediaMsg);
  return ok;
}

int NPC_C_PVM_DP_ModuleCore::SendMediaNoticeInPlace(uint8_t* m, size_t size, uint32_t dwCameraConnId,
                                                    const NPC_S_MON_MEDIA_FRAME_HEAD& head, int64_t n) {
  constexpr int64_t fixed = NPC_D_PVM_MEDIA_DATA_MSG_FIXED_LEN;
  // A null buffer, a negative n, an n above the message limit, or a buffer too small for the head
  // plus n data bytes returns 0 and sends nothing.
  if (!m || n < 0 || n > NPC_D_PVM_MSG_MAX_LEN - fixed || size < static_cast<size_t>(fixed + n)) return 0;
  NPC_S_PVM_ORDER_MSG_HEAD h = NPC_F_PVM_MSG_OrderHead(ORDER_MEDIA_DATA, NPC_D_PVM_ORDER_MSG_TYPE_REQUEST, 0,
                                                       static_cast<uint32_t>(m_iVendorId), 0);
  // The body length counts everything behind the order head: the rest of the fixed media part plus
  // the n data bytes.
  h.iBodyLen = static_cast<int32_t>(n + fixed - NPC_D_PVM_ORDER_MSG_HEAD_LEN);
  NPC_S_PVM_ORDER_BODY_MEDIA_DATA b;
  b.dwCameraConnId = dwCameraConnId;
  b.tFrameHead = head;
  b.iFrameDataLen = static_cast<int32_t>(n);
  // The order head and the media body are written over the room at the front of the buffer; the
  // data bytes behind them are not touched.
  memcpy(m, &h, sizeof h);
  memcpy(m + sizeof h, &b, sizeof b);
  return SendOrderUp(m, static_cast<int>(fixed + n));
}

int NPC_C_PVM_DP_ModuleCore::SendMediaDataToUp(uint32_t dwCameraConnId, const NPC_S_MON_MEDIA_FRAME_HEAD& head,
                                               const uint8_t* data, int64_t len) {
  uint8_t* out = BeginMediaData(len);
  if (!out) {
    // The log names the module, or uses an empty name when the record has none.
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_%s_SendMediaDataToUp malloc fail.", m_rRecord.sName ? m_rRecord.sName : "");
    return 0;
  }
  // With len 0 the data pointer may be null: nothing is copied and an empty frame still goes up,
  // which SendEndFrameToUp relies on.
  if (len > 0) memcpy(out, data, static_cast<size_t>(len));
  return EndMediaData(dwCameraConnId, head, len);
}

int NPC_C_PVM_DP_ModuleCore::SendEndFrameToUp(uint32_t dwCameraConnId) {
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  memset(&head, 0, sizeof head);
  // Only the frame flag is set; every other head field stays zero.
  head.iFrameFlag = NPC_D_MON_FRAME_FLAG_END;
  return SendMediaDataToUp(dwCameraConnId, head, nullptr, 0);
}

void NPC_C_PVM_DP_ModuleCore::Retire(std::unique_ptr<NPC_S_PVM_DP_RECORD> rec) {
  if (!rec) return;
  if (m_iDepth == 0) return;  // outside any operation nothing can still point at it
  try {
    // The record waits in m_tRetired until the outermost OpScope closes; if the push fails, rec
    // still owns it and destroys it when Retire returns.
    m_tRetired.push_back(std::move(rec));
  } catch (const std::bad_alloc&) {
    // Without room to keep it the record must go now; the callers re-check records by id after
    // every call that may free, so this only costs the guarantee for this one record.
    NPC_F_LOG_SR_WriteLog("NPC_C_PVM_DP_ModuleCore::Retire push_back fail.", 2);
  }
}

int NPC_C_PVM_DP_ModuleCore::SendEvent(int eventKind, uint8_t* msg, int len) {
  // A missing callback, a null message or a non-positive length sends nothing and returns 0, so
  // after CoreUninit every send reports failure.
  if (!m_pCallback || !msg || len <= 0) return 0;
  m_pCallback(m_pUser, eventKind, static_cast<unsigned int>(m_iVendorId), msg, len);
  return 1;
}

int NPC_C_PVM_DP_ModuleCore::AnswerOrder(uint8_t* msg, int len, int32_t iResult) {
  // The order is rewritten in the caller's buffer and that same buffer goes up; an order that
  // cannot be rewritten is not sent.
  if (!NPC_F_PVM_MSG_SetOrderResp(msg, len, iResult)) return 0;
  return SendOrderUp(msg, len);
}

int NPC_C_PVM_DP_ModuleCore::AnswerPending(NPC_S_PVM_DP_PENDING_ORDER* requ, int32_t iResult) {
  if (!requ || !requ->Has()) return 0;
  int len = requ->iRequDataLen;
  // The length is cleared before answering, so Has() is false afterwards and the order cannot be
  // answered a second time; the block stays allocated for the next Keep.
  requ->Clear();
  return AnswerOrder(reinterpret_cast<uint8_t*>(requ->pRequDataBuf), len, iResult);
}

int NPC_C_PVM_DP_ModuleCore::SendNotifyDisconnect(uint32_t dwCameraConnId, int32_t iCause, const char* sCauseText) {
  // The notice is built in m_tMsgBuf, reused across notices instead of allocating each time.
  if (!NPC_F_PVM_MSG_BuildNotifyDisconnect(&m_tMsgBuf, static_cast<uint32_t>(m_iVendorId), dwCameraConnId, iCause,
                                           sCauseText)) {
    NPC_F_LOG_SR_WriteLog("NPC_C_PVM_DP_ModuleCore::SendNotifyDisconnect NPC_F_PVM_MSG_BuildNotifyDisconnect fail.", 2);
    return 0;
  }
  return SendOrderUp(m_tMsgBuf.data(), static_cast<int>(m_tMsgBuf.size()));
}

int NPC_C_PVM_DP_ModuleCore::SendTalkEnd(uint32_t dwCameraConnId, int32_t iResult) {
  std::vector<uint8_t> msg;
  if (!NPC_F_PVM_MSG_BuildTalkEnd(&msg, static_cast<uint32_t>(m_iVendorId), dwCameraConnId, iResult)) return 0;
  return SendOrderUp(msg.data(), static_cast<int>(msg.size()));
}

int NPC_C_PVM_DP_ModuleCore::SendDownloadState(uint32_t dwCameraConnId, uint32_t dwDownloadId, int32_t iState,
                                                int32_t iPercent) {
  // Its own buffer: a notice can be sent while the module's message buffer holds another.
  std::vector<uint8_t> msg;
  if (!NPC_F_PVM_MSG_BuildRecDownloadState(&msg, static_cast<uint32_t>(m_iVendorId), dwCameraConnId, dwDownloadId,
                                           iState, iPercent)) {
    return 0;
  }
  return SendOrderUp(msg.data(), static_cast<int>(msg.size()));
}

int NPC_C_PVM_DP_ModuleCore::SendNetTcpConnect(const NPC_S_PVM_DP_CONN_TARGET& target, uint32_t dwLogicConnId) {
  NPC_S_PVM_NET_MSG_TCP_CONNECT m;
  NPC_F_PVM_MSG_InitNetTcpConnect(&m);
  // Each copy is bounded by the size of the message field it fills; the target's strings default
  // to empty.
  NPC_F_TEXT_CopyRaw(m.sDevId, sizeof m.sDevId, target.sDevId, sizeof m.sDevId);
  NPC_F_TEXT_CopyRaw(m.sDevIpaddr, sizeof m.sDevIpaddr, target.sDevAddr, sizeof m.sDevIpaddr);
  m.usDevPort = target.usDevPort;
  m.usConnParam = target.usConnParam;
  m.dwProtConnId = dwLogicConnId;
  m.ucConnFlags = target.ucConnFlags;
  m.ucEfsWish = target.ucEfsWish;
  m.usConnOption = target.usConnOption;
  m.dwLanFallback = target.dwLanFallback;
  return SendNetMsg(reinterpret_cast<uint8_t*>(&m), static_cast<int>(sizeof m));
}

int NPC_C_PVM_DP_ModuleCore::SendNetTcpDisconnect(uint32_t dwLogicConnId, uint32_t dwProTcpConnId) {
  NPC_S_PVM_NET_MSG_CONN_IDS m;
  NPC_F_PVM_MSG_InitNetConnIds(&m, NET_TCP_DISCONNECT, dwLogicConnId, dwProTcpConnId);
  return SendNetMsg(reinterpret_cast<uint8_t*>(&m), static_cast<int>(sizeof m));
}

int NPC_C_PVM_DP_ModuleCore::SendNetReqClearCache(uint32_t dwLogicConnId, uint32_t dwProTcpConnId) {
  NPC_S_PVM_NET_MSG_CONN_IDS m;
  NPC_F_PVM_MSG_InitNetConnIds(&m, NET_REQU_CLEAR_CACHE, dwLogicConnId, dwProTcpConnId);
  return SendNetMsg(reinterpret_cast<uint8_t*>(&m), static_cast<int>(sizeof m));
}

int NPC_C_PVM_DP_ModuleCore::SendNetSwitchMediaTransMode(uint32_t dwLogicConnId, uint32_t dwProTcpConnId,
                                                         int32_t iMode) {
  NPC_S_PVM_NET_MSG_SWITCH_MEDIA_TRANS_MODE m;
  NPC_F_PVM_MSG_InitNetSwitchMediaTransMode(&m, dwLogicConnId, dwProTcpConnId, iMode);
  return SendNetMsg(reinterpret_cast<uint8_t*>(&m), static_cast<int>(sizeof m));
}

uint8_t* NPC_C_PVM_DP_ModuleCore::BeginNetSendData(size_t n) {
  constexpr size_t head = sizeof(NPC_S_PVM_NET_MSG_SEND_DATA);
  // An empty payload is refused, and the limit keeps head + n within NPC_D_PVM_MSG_MAX_LEN.
  if (n == 0 || n > static_cast<size_t>(NPC_D_PVM_MSG_MAX_LEN) - head) return nullptr;
  try {
    if (m_tSendBuf.size() < head + n) m_tSendBuf.resize(head + n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return m_tSendBuf.data() + head;
}

int NPC_C_PVM_DP_ModuleCore::EndNetSendData(uint32_t dwLogicConnId, uint32_t dwProTcpConnId, int32_t iDataType,
                                            size_t n) {
  constexpr size_t head = sizeof(NPC_S_PVM_NET_MSG_SEND_DATA);
  // n must not exceed the room a preceding BeginNetSendData made; otherwise 0 is returned and
  // nothing is sent.
  if (n == 0 || m_tSendBuf.size() < head + n) return 0;
  NPC_S_PVM_NET_MSG_SEND_DATA h;
  // Zeroing first clears the padding and every field not set below.
  memset(&h, 0, sizeof h);
  h.tHead = NPC_F_PVM_MSG_NetHead(NET_SEND_DATA, NPC_D_PVM_NET_MSG_TYPE_REQUEST, 0);
  h.tHead.iBodyLen = static_cast<int32_t>(head + n - NPC_D_PVM_NET_MSG_HEAD_LEN);
  // The module's logical id goes into dwProtConnId and the engine's id into dwLogicTcpConnId.
  h.dwProtConnId = dwLogicConnId;
  h.dwLogicTcpConnId = dwProTcpConnId;
  h.iDataLen = static_cast<int32_t>(n);
  h.iDataType = iDataType;
  // Only the head is written; the payload the caller placed behind it stays as it is.
  memcpy(m_tSendBuf.data(), &h, head);
  return SendNetMsg(m_tSendBuf.data(), static_cast<int>(head + n));
}

int NPC_C_PVM_DP_ModuleCore::SendNetSendData(uint32_t dwLogicConnId, uint32_t dwProTcpConnId, int32_t iDataType,
                                             const void* data, size_t n) {
  if (!data) return 0;
  uint8_t* p = BeginNetSendData(n);
  if (!p) return 0;
  memcpy(p, data, n);
  return EndNetSendData(dwLogicConnId, dwProTcpConnId, iDataType, n);
}

NPC_S_PVM_DP_TRANS_DATA* NPC_C_PVM_DP_ModuleCore::CreateTrans(uint32_t dwLinkId, const uint8_t* msg, int len) {
  // A module whose record asks for no transactions has an unsized table, so nothing is created.
  if (m_tTransTable.Size() == 0) return nullptr;
  uint32_t id = 0;
  int slot = -1;
  NPC_S_PVM_DP_TRANS_DATA* t = m_tTransTable.Create(&id, &slot);
  if (!t) return nullptr;
  t->dwTransId = id;
  t->dwLinkId = dwLinkId;
  t->tCreateTime = NowMono();
  // When the order cannot be copied, the new record is taken out again through Retire, freeing its
  // slot, and no half-made transaction is returned.
  if (msg && len > 0 && !t->tRequ.Keep(msg, len)) {
    Retire(m_tTransTable.Take(slot));
    return nullptr;
  }
  return t;
}

void NPC_C_PVM_DP_ModuleCore::DeleteTrans(uint32_t dwTransId) {
  // Query compares the whole id, tag included, so a stale id of a reused slot deletes nothing.
  if (m_tTransTable.Query(dwTransId)) Retire(m_tTransTable.Take(NPC_F_PVM_DP_IdSlot(dwTransId)));
}

int NPC_C_PVM_DP_ModuleCore::SweepTrans(int64_t now) {
  // A second call within the same second returns 0 without walking the table; since NowMono is
  // never 0, the first sweep after init always runs.
  if (now == m_tLastSweep) return 0;
  m_tLastSweep = now;
  int freed = 0;
  for (int i = 0; i < m_tTransTable.Bound(); ++i) {
    NPC_S_PVM_DP_TRANS_DATA* t = m_tTransTable.At(i);
    // The age must exceed the expiry: with iTransExpireSecs 10, a transaction stamped at 100
    // survives a sweep at 110 and is freed at 111.
    if (t && now - t->tCreateTime > m_rRecord.iTransExpireSecs) {
      // Take may lower Bound() when the highest used slot empties, which ends the loop early;
      // every slot above it is empty then.
      Retire(m_tTransTable.Take(i));
      ++freed;
    }
  }
  return freed;
}

// ---------------------------------------------------------------------------------------------
// The engine's wake-up hook and the timer service.

void NPC_F_PVM_DP_SetWakeUp(NPC_I_PVM_DevProtocol* module, NPC_F_PVM_WAKE_UP_CALLBACK pfnWakeUp, void* user) {
  if (!module) return;
  // The cast requires that module was built on NPC_C_PVM_DP_ModuleCore; the pointer is not checked
  // for that.
  auto* m = static_cast<NPC_C_PVM_DP_ModuleCore*>(module);
  // The user first: the service's thread reads the function, then the user.
  m->m_pWakeUpUser.store(user);
  m->m_pfnWakeUp.store(pfnWakeUp);
}

bool NPC_C_PVM_DP_ModuleCore::StartTimerService() {
  // A service that already runs is kept; after a failed start the next call tries again.
  if (!m_hTimerServer) m_hTimerServer = NPC_F_SYS_TIMER_StartTimerServer(1);
  return m_hTimerServer != nullptr;
}

// The module's timers are killed by now (their records went before); the service's threads end.
void NPC_C_PVM_DP_ModuleCore::StopTimerService() {
  // Clearing the handle lets StartTimerService or a pacing timer start a new service later; a
  // second call finds null and does nothing.
  if (m_hTimerServer) NPC_F_SYS_TIMER_StopTimerServer(m_hTimerServer);
  m_hTimerServer = nullptr;
}
