// Fuzz target for the call layer's handling of what comes up from the engine: each input is fed
// to its event callback (answer matching, and the notice dispatch to registered cameras or the
// upper callback), from a heap block of exactly its size. Three fake cameras are registered; the
// first input byte can put one of their ids into the first body field, so the dispatch reaches
// every camera notice. The fake callbacks check what they are handed: every pointer and length
// lies inside the message (or the 96-byte alarm record), lengths are never negative, texts end
// in a NUL within their field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "engine/nxtp_syn.h"
#include "net/broadcast_addr.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// The message being dispatched (the callbacks run during the call, on this thread).
const uint8_t* g_msg = nullptr;
size_t g_size = 0;

void checkInside(const void* p, int len) {
  check(len >= 0);
  if (len == 0) return;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  check(b >= g_msg && b + len <= g_msg + g_size);
}

void onMedia(void*, uint32_t id, int kind, uint32_t, const NPC_S_MON_MEDIA_FRAME_HEAD* head,
             const unsigned char* data, int len) {
  check(id != 0 && head != nullptr);
  check(kind == NPC_D_NXTP_SYN_MEDIA_KIND_MEDIA || kind == NPC_D_NXTP_SYN_MEDIA_KIND_DOWNLOAD ||
        kind == NPC_D_NXTP_SYN_MEDIA_KIND_THUMB);
  checkInside(data, len);
}

void onAlarm(void*, uint32_t id, const NPC_S_NXTP_SYN_ALARM_RECORD* rec, int len) {
  check(rec && len == static_cast<int>(sizeof *rec) && rec->dwCameraConnId == id);
  check(memchr(rec->sAlarmText, 0, sizeof rec->sAlarmText) != nullptr);
}

void onTimer(void*, uint32_t) {}

void onState(void*, uint32_t, int kind, uint32_t, int, const char* text) {
  check(kind == NPC_D_NXTP_SYN_STATE_KIND_DISCONNECT || kind == NPC_D_NXTP_SYN_STATE_KIND_DOWNLOAD_STATE ||
        kind == NPC_D_NXTP_SYN_STATE_KIND_DOWNLOAD_PERCENT);
  if (text) check(strlen(text) < 1024);
}

void onPassThrough(void*, uint32_t, const unsigned char* data, int len) { checkInside(data, len); }

void onUpper(void*, unsigned char* msg, int len) {
  check(msg == g_msg && static_cast<size_t>(len) == g_size);
}

struct Layer {
  NPC_H_NXTP_SYN syn = nullptr;
  uint32_t ids[3] = {};
  Layer() {
    // The engine's LAN search stays on this machine.
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1");
    static const NPC_S_NXTP_MODULE_TABLE none = {nullptr, 0};
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(&none);
    p.fnUpperCallback = &onUpper;
    syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    check(syn != nullptr);
    for (uint32_t& id : ids) {
      id = NPC_F_NXTP_SYN_CreateCameraData(syn, onMedia, nullptr, onAlarm, nullptr, onTimer, nullptr, onState, nullptr,
                                           onPassThrough, nullptr);
      check(id != 0);
    }
    // A deleted camera: notices for it reach nobody.
    NPC_F_NXTP_SYN_DeleteCameraData(syn, ids[2]);
  }
  ~Layer() {
    NPC_F_NXTP_SYN_DeleteCameraData(syn, ids[0]);
    NPC_F_NXTP_SYN_DeleteCameraData(syn, ids[1]);
    NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Layer layer;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  // Modes 1..3 name a camera in the first body field, mode 4 also makes the message a notice
  // of a camera code with a consistent body length.
  if (mode >= 1 && mode <= 4 && bytes.size() >= NPC_D_PVM_ORDER_MSG_HEAD_LEN + 4) {
    const uint32_t id = layer.ids[(mode - 1) % 3];
    memcpy(bytes.data() + NPC_D_PVM_ORDER_MSG_HEAD_LEN, &id, 4);
    if (mode == 4) {
      static const int32_t codes[] = {ORDER_MEDIA_DATA, ORDER_ALARM_DATA, ORDER_NOTIFY_DISCONNECT, ORDER_RAW_DATA,
                                      ORDER_THUMB_DATA, EVENT_REC_DOWNLOAD_DATA, EVENT_REC_DOWNLOAD_STATE};
      const int32_t code = codes[bytes[4] % (sizeof codes / sizeof codes[0])];
      NPC_S_PVM_ORDER_MSG_HEAD h;
      memcpy(&h, bytes.data(), sizeof h);
      h.iMsgId = code;
      h.dwTransId = 0;
      h.iBodyLen = static_cast<int32_t>(bytes.size() - NPC_D_PVM_ORDER_MSG_HEAD_LEN);
      memcpy(bytes.data(), &h, sizeof h);
    }
  }
  // An exact-size heap copy, so that a read past the end is caught.
  const size_t n = bytes.size();
  uint8_t* msg = static_cast<uint8_t*>(malloc(n ? n : 1));
  if (n) memcpy(msg, bytes.data(), n);
  g_msg = msg;
  g_size = n;
  NPC_F_NXTP_SYN_EventDataCallback(layer.syn, msg, static_cast<int>(n));
  g_msg = nullptr;
  free(msg);
  return 0;
}
