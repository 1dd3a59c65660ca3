// The bus vocabulary's name tables of the closed sets, its message builders and its checked
// readers.
#include "bus/pvm_msg.h"

#include <cstring>

#include "runtime/reader.h"
#include "runtime/text.h"

// ---------------------------------------------------------------------------------------------
// Names.

// One name lookup per closed list: a switch over the list's codes returning each code's name.
#define KORVEN_PVM_NAME_CASE(code, name) \
  case code:                             \
    return #name;
// The list macros are X-macros: each expands its argument once per code, so the lookup gets one
// case per entry and the name is the stringized token. The returned pointer is a string literal
// with static lifetime; any code not in the list gives nullptr, which callers must handle. A code
// repeated in a list fails to compile as a duplicate case label.
#define KORVEN_PVM_NAME_LOOKUP(fn, list) \
  const char* fn(int32_t value) {        \
    switch (value) {                     \
      list(KORVEN_PVM_NAME_CASE)         \
      default:                           \
        return nullptr;                  \
    }                                    \
  }

// Each line defines one exported function; the two helper macros are undefined right after, so
// they do not leak into the rest of this translation unit.
KORVEN_PVM_NAME_LOOKUP(NPC_F_PVM_GetOrderName, NPC_PVM_ORDER_CODE_LIST)
KORVEN_PVM_NAME_LOOKUP(NPC_F_PVM_GetOrderMsgTypeName, NPC_PVM_ORDER_MSG_TYPE_LIST)
KORVEN_PVM_NAME_LOOKUP(NPC_F_PVM_GetNetMsgName, NPC_PVM_NET_MSG_CODE_LIST)
KORVEN_PVM_NAME_LOOKUP(NPC_F_PVM_GetNetMsgTypeName, NPC_PVM_NET_MSG_TYPE_LIST)
KORVEN_PVM_NAME_LOOKUP(NPC_F_PVM_GetEventTypeName, NPC_PVM_EVENT_TYPE_LIST)

#undef KORVEN_PVM_NAME_LOOKUP
#undef KORVEN_PVM_NAME_CASE

// ---------------------------------------------------------------------------------------------
// Builders.

namespace {

// Total length of head + parts, or -1 when a part is null with a length or the message would
// be longer than a message may be.
int64_t messageLen(size_t headLen, const void* body, size_t bodyLen, const void* data, size_t dataLen) {
  // A null part is accepted only when its length is 0, so (nullptr, 0) stands for "no body" or "no
  // data", while (nullptr, 5) is refused.
  if ((!body && bodyLen) || (!data && dataLen)) return -1;
  // Each part alone is checked before the sum, so the sum cannot wrap.
  if (bodyLen > static_cast<uint64_t>(NPC_D_PVM_MSG_MAX_LEN) || dataLen > static_cast<uint64_t>(NPC_D_PVM_MSG_MAX_LEN))
    return -1;
  // For example, a 16-byte head, a 100-byte body and 0 data bytes give a total of 116.
  uint64_t total = static_cast<uint64_t>(headLen) + bodyLen + dataLen;
  // The limit covers the whole message, head included, not only the body.
  if (total > static_cast<uint64_t>(NPC_D_PVM_MSG_MAX_LEN)) return -1;
  // The total is at most the message limit here, so the conversion to a signed 64-bit value keeps
  // it unchanged.
  return static_cast<int64_t>(total);
}

// Writes head (headLen bytes), body and data to buf, which holds total bytes.
void writeParts(uint8_t* buf, const void* head, size_t headLen, const void* body, size_t bodyLen, const void* data,
                size_t dataLen) {
  // The head is always copied. Body and data are copied only when non-empty, so a null pointer
  // paired with length 0 never reaches memcpy, which must not be given null even for zero bytes.
  memcpy(buf, head, headLen);
  if (bodyLen) memcpy(buf + headLen, body, bodyLen);
  if (dataLen) memcpy(buf + headLen + bodyLen, data, dataLen);
}

// Clears *out and sizes it for head + parts: the total (messageLen), or -1 (out left empty)
// when there is no output or the parts do not make a message.
int64_t sizeOutput(std::vector<uint8_t>* out, size_t headLen, const void* body, size_t bodyLen, const void* data,
                   size_t dataLen) {
  // A null output fails at once and touches nothing.
  if (!out) return -1;
  // Clearing comes before the length check, so on failure the vector is empty instead of still
  // holding an earlier message.
  out->clear();
  const int64_t total = messageLen(headLen, body, bodyLen, data, dataLen);
  // resize value-initializes the new bytes to zero; the caller then overwrites all of them.
  if (total >= 0) out->resize(static_cast<size_t>(total));
  return total;
}

// Data longer than any message may carry: the output (where there is one) is cleared.
bool dataTooLong(std::vector<uint8_t>* out, size_t dataLen) {
  // This check runs before a builder puts dataLen into its body's 32-bit length field, so that
  // cast only ever sees a value no larger than the message limit.
  if (dataLen <= static_cast<uint64_t>(NPC_D_PVM_MSG_MAX_LEN)) return false;
  // Clearing here makes this early failure look like the builders' other failures: empty output
  // and a return of 0.
  if (out) out->clear();
  return true;
}

// Answers a message in place (its kind set to respType, its result to iResult) after reading
// its head with read; 0 for a malformed message.
template <typename View>
int setResp(uint8_t* msg, int64_t len, int32_t respType, int32_t iResult, int (*read)(const void*, int64_t, View*)) {
  // The head is read through the checked reader, so a message whose iBodyLen does not match len is
  // refused and its bytes are not changed.
  View v;
  if (!read(msg, len, &v)) return 0;
  // Only the kind and the result change; the id and the other head fields stay as they were, so
  // the answer still matches its request.
  v.tHead.iMsgType = respType;
  v.tHead.iResult = iResult;
  // Only the head bytes at the start of msg are rewritten; the body is left in place.
  memcpy(msg, &v.tHead, sizeof v.tHead);
  return 1;
}

// A fixed-size network request record: zeros, the request head of iMsgId and the body length
// the record holds.
template <typename M>
void initNetRequest(M* msg, int32_t iMsgId) {
  *msg = M{};
  // The zero fill first means every field the caller does not set, padding included, is 0; the
  // result in the head is 0.
  msg->tHead = NPC_F_PVM_MSG_NetHead(iMsgId, NPC_D_PVM_NET_MSG_TYPE_REQUEST, 0);
  // The record is taken to be its head followed by its own fields, so the body length is
  // everything after tHead. This needs tHead to be the first member.
  msg->tHead.iBodyLen = static_cast<int32_t>(sizeof *msg - sizeof msg->tHead);
}

// A network data request of iMsgId: the record m after its head, then the data.
template <typename M>
int buildNetData(std::vector<uint8_t>* out, int32_t iMsgId, const M& m, const void* data, size_t dataLen) {
  // The record's own head bytes are skipped and the rest is sent as the body; BuildNetMsg writes a
  // fresh request head in front, so whatever m.tHead holds is not used.
  const auto* fixed = reinterpret_cast<const uint8_t*>(&m);
  return NPC_F_PVM_MSG_BuildNetMsg(out, NPC_F_PVM_MSG_NetHead(iMsgId, NPC_D_PVM_NET_MSG_TYPE_REQUEST, 0),
                                   fixed + sizeof m.tHead, sizeof m - sizeof m.tHead, data, dataLen);
}

}  // namespace

// iBodyLen is left at 0 here; PutOrderMsg and BuildNetMsg fill it in from the parts actually
// written.
NPC_S_PVM_ORDER_MSG_HEAD NPC_F_PVM_MSG_OrderHead(int32_t iMsgId, int32_t iMsgType, uint32_t dwTransId,
                                                 uint32_t dwVendorId, int32_t iResult) {
  // Value-initialization zeroes every head field that is not set below.
  NPC_S_PVM_ORDER_MSG_HEAD h{};
  h.iMsgId = iMsgId;
  h.iMsgType = iMsgType;
  h.dwTransId = dwTransId;
  h.dwVendorId = dwVendorId;
  h.iResult = iResult;
  return h;
}

// Same shape as the order head, without transaction or vendor ids; iBodyLen is again left for the
// builder.
NPC_S_PVM_NET_MSG_HEAD NPC_F_PVM_MSG_NetHead(int32_t iMsgId, int32_t iMsgType, int32_t iResult) {
  NPC_S_PVM_NET_MSG_HEAD h{};
  h.iMsgId = iMsgId;
  h.iMsgType = iMsgType;
  h.iResult = iResult;
  return h;
}

// Writes a whole order message into a caller buffer and returns its byte count, or 0 with nothing
// written when buf is null, a part is invalid or bufSize is too small. For a head of H bytes with
// an 8-byte body and 100 data bytes, iBodyLen becomes 108 and the return value is H + 108.
int NPC_F_PVM_MSG_PutOrderMsg(uint8_t* buf, size_t bufSize, const NPC_S_PVM_ORDER_MSG_HEAD& head, const void* body,
                              size_t bodyLen, const void* data, size_t dataLen) {
  int64_t total = messageLen(sizeof head, body, bodyLen, data, dataLen);
  if (!buf || total < 0 || static_cast<uint64_t>(total) > bufSize) return 0;
  NPC_S_PVM_ORDER_MSG_HEAD h = head;
  // The body length counts body and data together and replaces whatever iBodyLen the caller's head
  // held.
  h.iBodyLen = static_cast<int32_t>(total - static_cast<int64_t>(sizeof h));
  writeParts(buf, &h, sizeof h, body, bodyLen, data, dataLen);
  // A success is never 0 because the total includes the head, so 0 can mark failure.
  return static_cast<int>(total);
}

// sizeOutput makes the vector exactly the message size, so the PutOrderMsg that follows fits; its
// byte count is turned into 1.
int NPC_F_PVM_MSG_BuildOrderMsg(std::vector<uint8_t>* out, const NPC_S_PVM_ORDER_MSG_HEAD& head, const void* body,
                                size_t bodyLen, const void* data, size_t dataLen) {
  // On failure out is either null or left empty by sizeOutput.
  if (sizeOutput(out, sizeof head, body, bodyLen, data, dataLen) < 0) return 0;
  return NPC_F_PVM_MSG_PutOrderMsg(out->data(), out->size(), head, body, bodyLen, data, dataLen) ? 1 : 0;
}

// A request carries a transaction id and a body but no data part.
int NPC_F_PVM_MSG_BuildRequest(std::vector<uint8_t>* out, int32_t iMsgId, uint32_t dwTransId, uint32_t dwVendorId,
                               const void* body, size_t bodyLen) {
  return NPC_F_PVM_MSG_BuildOrderMsg(
      out, NPC_F_PVM_MSG_OrderHead(iMsgId, NPC_D_PVM_ORDER_MSG_TYPE_REQUEST, dwTransId, dwVendorId, 0), body, bodyLen);
}

// A notification is a request-typed order message with transaction id 0 and result 0.
int NPC_F_PVM_MSG_BuildNotify(std::vector<uint8_t>* out, int32_t iMsgId, uint32_t dwVendorId, const void* body,
                              size_t bodyLen, const void* data, size_t dataLen) {
  return NPC_F_PVM_MSG_BuildOrderMsg(out, NPC_F_PVM_MSG_OrderHead(iMsgId, NPC_D_PVM_ORDER_MSG_TYPE_REQUEST, 0, dwVendorId, 0),
                                     body, bodyLen, data, dataLen);
}

// Like BuildNotify, but the head's kind is EVENT instead of REQUEST.
int NPC_F_PVM_MSG_BuildEventNotify(std::vector<uint8_t>* out, int32_t iMsgId, uint32_t dwVendorId, const void* body,
                                   size_t bodyLen, const void* data, size_t dataLen) {
  return NPC_F_PVM_MSG_BuildOrderMsg(out, NPC_F_PVM_MSG_OrderHead(iMsgId, NPC_D_PVM_ORDER_MSG_TYPE_EVENT, 0, dwVendorId, 0),
                                     body, bodyLen, data, dataLen);
}

// Builds only a body, with no head (head length 0): the fixed part followed by the data, under the
// same limits and null rules as a message.
int NPC_F_PVM_MSG_BuildBody(std::vector<uint8_t>* out, const void* fixed, size_t fixedLen, const void* data,
                            size_t dataLen) {
  if (sizeOutput(out, 0, fixed, fixedLen, data, dataLen) < 0) return 0;
  // The copies are skipped for empty parts so a null pointer never reaches memcpy.
  if (fixedLen) memcpy(out->data(), fixed, fixedLen);
  if (dataLen) memcpy(out->data() + fixedLen, data, dataLen);
  return 1;
}

// Turns a received request into its response in place; see setResp.
int NPC_F_PVM_MSG_SetOrderResp(uint8_t* msg, int64_t len, int32_t iResult) {
  return setResp(msg, len, NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE, iResult, NPC_F_PVM_MSG_ReadOrderMsg);
}

// The request head is copied, so the answer keeps its id, transaction id and vendor id; only the
// kind becomes RESPONSE and the result is set. out is cleared first, so a malformed request leaves
// it empty.
int NPC_F_PVM_MSG_BuildOrderResp(std::vector<uint8_t>* out, const uint8_t* requ, int64_t requLen, int32_t iResult,
                                 const void* body, size_t bodyLen, const void* data, size_t dataLen) {
  if (!out) return 0;
  out->clear();
  NPC_S_PVM_ORDER_MSG_VIEW v;
  if (!NPC_F_PVM_MSG_ReadOrderMsg(requ, requLen, &v)) return 0;
  NPC_S_PVM_ORDER_MSG_HEAD h = v.tHead;
  h.iMsgType = NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE;
  h.iResult = iResult;
  return NPC_F_PVM_MSG_BuildOrderMsg(out, h, body, bodyLen, data, dataLen);
}

// dataTooLong runs first so the frame length stored in the body is in range; messageLen then
// checks the whole message again with head and fixed body added.
int NPC_F_PVM_MSG_BuildMediaData(std::vector<uint8_t>* out, uint32_t dwVendorId, uint32_t dwCameraConnId,
                                 const NPC_S_MON_MEDIA_FRAME_HEAD& frameHead, const void* data, size_t dataLen) {
  if (dataTooLong(out, dataLen)) return 0;
  NPC_S_PVM_ORDER_BODY_MEDIA_DATA b{};
  b.dwCameraConnId = dwCameraConnId;
  b.tFrameHead = frameHead;
  // The stored length travels with the frame; the reader returns both this field and the real tail
  // length.
  b.iFrameDataLen = static_cast<int32_t>(dataLen);
  return NPC_F_PVM_MSG_BuildNotify(out, ORDER_MEDIA_DATA, dwVendorId, &b, sizeof b, data, dataLen);
}

// An alarm has no data part; the text is copied into the fixed field, bounded by that field's
// size.
int NPC_F_PVM_MSG_BuildAlarmData(std::vector<uint8_t>* out, uint32_t dwVendorId, uint32_t dwCameraConnId,
                                 int32_t iAlarmType, const NPC_S_TD_DATE_TIME& alarmTime, int32_t iAlarmParam,
                                 const char* sAlarmText) {
  NPC_S_PVM_ORDER_BODY_ALARM_DATA b{};
  b.dwCameraConnId = dwCameraConnId;
  b.iAlarmType = iAlarmType;
  b.tAlarmTime = alarmTime;
  b.iAlarmParam = iAlarmParam;
  NPC_F_TEXT_Copy(b.sAlarmText, sizeof b.sAlarmText, sAlarmText);
  return NPC_F_PVM_MSG_BuildNotify(out, ORDER_ALARM_DATA, dwVendorId, &b, sizeof b);
}

// Same form as the alarm: a fixed body with a bounded text field and no data part.
int NPC_F_PVM_MSG_BuildNotifyDisconnect(std::vector<uint8_t>* out, uint32_t dwVendorId, uint32_t dwCameraConnId,
                                        int32_t iCause, const char* sCauseText) {
  NPC_S_PVM_ORDER_BODY_NOTIFY_DISCONNECT b{};
  b.dwCameraConnId = dwCameraConnId;
  b.iCause = iCause;
  NPC_F_TEXT_Copy(b.sCauseText, sizeof b.sCauseText, sCauseText);
  return NPC_F_PVM_MSG_BuildNotify(out, ORDER_NOTIFY_DISCONNECT, dwVendorId, &b, sizeof b);
}

// The end of talk goes out as an ORDER_STOP_TALK request with transaction id 0, and iResult is
// carried in the head rather than in the body.
int NPC_F_PVM_MSG_BuildTalkEnd(std::vector<uint8_t>* out, uint32_t dwVendorId, uint32_t dwCameraConnId,
                               int32_t iResult) {
  // The body is only the camera connection id.
  const NPC_S_PVM_ORDER_BODY_CAMERA_ID b{dwCameraConnId};
  return NPC_F_PVM_MSG_BuildOrderMsg(
      out, NPC_F_PVM_MSG_OrderHead(ORDER_STOP_TALK, NPC_D_PVM_ORDER_MSG_TYPE_REQUEST, 0, dwVendorId, iResult), &b,
      sizeof b);
}

// Same pattern as media data: length check, a fixed body recording the data length, then the raw
// bytes as the data part of a notification.
int NPC_F_PVM_MSG_BuildRawDataCustom(std::vector<uint8_t>* out, uint32_t dwVendorId, uint32_t dwCameraConnId,
                                     int32_t iCustomFuncId, const void* data, size_t dataLen) {
  if (dataTooLong(out, dataLen)) return 0;
  NPC_S_PVM_ORDER_BODY_RAW_DATA_CUSTOM b{};
  b.dwCameraConnId = dwCameraConnId;
  b.iCustomFuncId = iCustomFuncId;
  b.iDataLen = static_cast<int32_t>(dataLen);
  return NPC_F_PVM_MSG_BuildNotify(out, ORDER_RAW_DATA, dwVendorId, &b, sizeof b, data, dataLen);
}

// The thumbnail bytes follow a fixed body holding the camera id, the thumbnail id and their
// length.
int NPC_F_PVM_MSG_BuildThumbData(std::vector<uint8_t>* out, uint32_t dwVendorId, uint32_t dwCameraConnId,
                                 uint32_t dwThumbId, const void* data, size_t dataLen) {
  if (dataTooLong(out, dataLen)) return 0;
  NPC_S_PVM_ORDER_BODY_THUMB_DATA b{};
  b.dwCameraConnId = dwCameraConnId;
  b.dwThumbId = dwThumbId;
  b.iDataLen = static_cast<int32_t>(dataLen);
  return NPC_F_PVM_MSG_BuildNotify(out, ORDER_THUMB_DATA, dwVendorId, &b, sizeof b, data, dataLen);
}

// The frame bytes follow the fixed body, as in media data, but the message is sent as an event of
// kind EVENT_REC_DOWNLOAD_DATA.
int NPC_F_PVM_MSG_BuildRecDownloadData(std::vector<uint8_t>* out, uint32_t dwVendorId, uint32_t dwCameraConnId,
                                       uint32_t dwDownloadId, const NPC_S_MON_MEDIA_FRAME_HEAD& frameHead,
                                       const void* data, size_t dataLen) {
  if (dataTooLong(out, dataLen)) return 0;
  NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_DATA b{};
  b.dwCameraConnId = dwCameraConnId;
  b.dwDownloadId = dwDownloadId;
  b.tFrameHead = frameHead;
  b.iFrameDataLen = static_cast<int32_t>(dataLen);
  return NPC_F_PVM_MSG_BuildEventNotify(out, EVENT_REC_DOWNLOAD_DATA, dwVendorId, &b, sizeof b, data, dataLen);
}

// A state event with only a fixed body; the state and percent values are passed through unchecked.
int NPC_F_PVM_MSG_BuildRecDownloadState(std::vector<uint8_t>* out, uint32_t dwVendorId, uint32_t dwCameraConnId,
                                        uint32_t dwDownloadId, int32_t iDownloadState, int32_t iDownloadPercent) {
  NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_STATE b{};
  b.dwCameraConnId = dwCameraConnId;
  b.dwDownloadId = dwDownloadId;
  b.iDownloadState = iDownloadState;
  b.iDownloadPercent = iDownloadPercent;
  return NPC_F_PVM_MSG_BuildEventNotify(out, EVENT_REC_DOWNLOAD_STATE, dwVendorId, &b, sizeof b);
}

// Vendor id is 0. A null sDevId is passed on with length 0 instead of being measured with strlen.
int NPC_F_PVM_MSG_BuildDevStateNotify(std::vector<uint8_t>* out, const char* sDevId, int32_t iDevState) {
  NPC_S_PVM_ORDER_BODY_DEV_STATE_NOTIFY b{};
  NPC_F_TEXT_CopyRaw(b.sDevId, sizeof b.sDevId, sDevId, sDevId ? strlen(sDevId) : 0);
  b.iDevState = iDevState;
  return NPC_F_PVM_MSG_BuildEventNotify(out, DEV_STATE_NOTIFY, 0, &b, sizeof b);
}

// The caller's whole struct becomes the body, byte for byte.
int NPC_F_PVM_MSG_BuildConnSrvInfoNotify(std::vector<uint8_t>* out, const NPC_S_PVM_ORDER_BODY_CONN_SRV_INFO_NOTIFY& info) {
  return NPC_F_PVM_MSG_BuildEventNotify(out, CONN_SRV_INFO_NOTIFY, 0, &info, sizeof info);
}

// Builds a body only, with no head: the fixed record followed by iDevNum entries. With iDevNum 3
// the body is sizeof the fixed record plus 3 entry sizes. out is cleared first, so a count outside
// 1..NPC_D_PVM_SRV_QUERY_DEV_MAX_NUM or null entries leave it empty.
int NPC_F_PVM_MSG_BuildSrvQueryDevStateBody(std::vector<uint8_t>* out, const NPC_S_PVM_DEV_STATE_ENTRY* entries,
                                            int32_t iDevNum, int32_t iAnswerValue) {
  if (!out) return 0;
  out->clear();
  if (!entries || iDevNum < 1 || iDevNum > NPC_D_PVM_SRV_QUERY_DEV_MAX_NUM) return 0;
  NPC_S_PVM_ORDER_BODY_SRV_QUERY_DEV_STATE b{};
  b.iDevNum = iDevNum;
  b.iAnswerValue = iAnswerValue;
  // The count has already been bounded, so the multiplication is made on a small positive value.
  return NPC_F_PVM_MSG_BuildBody(out, &b, sizeof b, entries, sizeof(NPC_S_PVM_DEV_STATE_ENTRY) * static_cast<size_t>(iDevNum));
}

// A body only: the data must be non-null, 1 to NPC_D_PVM_SRV_TRANS_DATA_MAX_LEN bytes long, and is
// preceded by the fixed record holding its length.
int NPC_F_PVM_MSG_BuildSrvTransDataBody(std::vector<uint8_t>* out, const char* sDevId, int32_t iValue,
                                        const void* data, size_t dataLen) {
  if (!out) return 0;
  out->clear();
  if (!data || dataLen < 1 || dataLen > static_cast<size_t>(NPC_D_PVM_SRV_TRANS_DATA_MAX_LEN)) return 0;
  NPC_S_PVM_ORDER_BODY_SRV_TRANS_DATA_TO_DEV b{};
  NPC_F_TEXT_CopyRaw(b.sDevId, sizeof b.sDevId, sDevId, sDevId ? strlen(sDevId) : 0);
  b.iValue = iValue;
  b.iDataLen = static_cast<int32_t>(dataLen);
  return NPC_F_PVM_MSG_BuildBody(out, &b, sizeof b, data, dataLen);
}

// A null body is ignored. Values beyond 16 bits keep only their low 16 bits: 65537 becomes 1.
void NPC_F_PVM_MSG_SetSwitchChannel(NPC_S_PVM_ORDER_BODY_SWITCH_CHANNEL* body, uint32_t dwCameraConnId, int iChNo,
                                    int iStreamNo) {
  if (!body) return;
  body->dwCameraConnId = dwCameraConnId;
  // The fields are 16 bits wide: -1 ("keep") becomes 0xFFFF by the two's-complement cut.
  body->iChNo = static_cast<uint16_t>(iChNo);
  body->iStreamNo = static_cast<uint16_t>(iStreamNo);
}

// Each Init function fills a caller-owned fixed network record in place; a null pointer is
// ignored.
void NPC_F_PVM_MSG_InitNetTcpConnect(NPC_S_PVM_NET_MSG_TCP_CONNECT* msg) {
  if (!msg) return;
  initNetRequest(msg, NET_TCP_CONNECT);
}

// The caller picks iMsgId, so this one record layout serves every kind that carries only the two
// connection ids.
void NPC_F_PVM_MSG_InitNetConnIds(NPC_S_PVM_NET_MSG_CONN_IDS* msg, int32_t iMsgId, uint32_t dwProtConnId,
                                  uint32_t dwLogicTcpConnId) {
  if (!msg) return;
  initNetRequest(msg, iMsgId);
  msg->dwProtConnId = dwProtConnId;
  msg->dwLogicTcpConnId = dwLogicTcpConnId;
}

void NPC_F_PVM_MSG_InitNetSwitchMediaTransMode(NPC_S_PVM_NET_MSG_SWITCH_MEDIA_TRANS_MODE* msg, uint32_t dwProtConnId,
                                               uint32_t dwLogicTcpConnId, int32_t iMediaTransMode) {
  if (!msg) return;
  initNetRequest(msg, NET_SWITCH_MEDIA_TRANS_MODE);
  msg->dwProtConnId = dwProtConnId;
  msg->dwLogicTcpConnId = dwLogicTcpConnId;
  msg->iMediaTransMode = iMediaTransMode;
}

void NPC_F_PVM_MSG_InitNetTcpListen(NPC_S_PVM_NET_MSG_TCP_LISTEN* msg, uint32_t dwProtListenId, const char* sBindIpaddr,
                                    uint16_t usBindPort) {
  if (!msg) return;
  initNetRequest(msg, NET_TCP_LISTEN);
  msg->dwProtListenId = dwProtListenId;
  // A null address leaves the field all zeros from the fill in initNetRequest.
  if (sBindIpaddr) NPC_F_TEXT_Copy(msg->sBindIpaddr, sizeof msg->sBindIpaddr, sBindIpaddr);
  msg->usBindPort = usBindPort;
}

void NPC_F_PVM_MSG_InitNetTcpAccepted(NPC_S_PVM_NET_MSG_TCP_ACCEPTED* msg, uint32_t dwProtConnId,
                                      uint32_t dwLogicTcpConnId, uint32_t dwLogicListenId) {
  if (!msg) return;
  initNetRequest(msg, NET_TCP_ACCEPTED);
  msg->dwProtConnId = dwProtConnId;
  msg->dwLogicTcpConnId = dwLogicTcpConnId;
  msg->dwLogicListenId = dwLogicListenId;
}

// The network counterpart of BuildOrderMsg, writing straight into the sized vector: on success out
// holds head, body and data, and iBodyLen is set from their lengths.
int NPC_F_PVM_MSG_BuildNetMsg(std::vector<uint8_t>* out, const NPC_S_PVM_NET_MSG_HEAD& head, const void* body,
                              size_t bodyLen, const void* data, size_t dataLen) {
  const int64_t total = sizeOutput(out, sizeof head, body, bodyLen, data, dataLen);
  if (total < 0) return 0;
  NPC_S_PVM_NET_MSG_HEAD h = head;
  // As with order messages, the body length counts body and data and replaces the caller's value.
  h.iBodyLen = static_cast<int32_t>(total - static_cast<int64_t>(sizeof h));
  writeParts(out->data(), &h, sizeof h, body, bodyLen, data, dataLen);
  return 1;
}

// The send record's fields after its head form the body, and the payload follows as the data part.
int NPC_F_PVM_MSG_BuildNetSendData(std::vector<uint8_t>* out, uint32_t dwProtConnId, uint32_t dwLogicTcpConnId,
                                   uint32_t dwChannel, int32_t iDataType, const void* data, size_t dataLen) {
  if (dataTooLong(out, dataLen)) return 0;
  NPC_S_PVM_NET_MSG_SEND_DATA m{};
  m.dwProtConnId = dwProtConnId;
  m.dwLogicTcpConnId = dwLogicTcpConnId;
  m.iDataLen = static_cast<int32_t>(dataLen);
  m.dwChannel = dwChannel;
  m.iDataType = iDataType;
  return buildNetData(out, NET_SEND_DATA, m, data, dataLen);
}

// The caller picks iMsgId; ReadNetFrameData accepts only NET_OOB_RECV and NET_RECV_MEDIA_FRAME.
int NPC_F_PVM_MSG_BuildNetFrameData(std::vector<uint8_t>* out, int32_t iMsgId, uint32_t dwProtConnId,
                                    uint32_t dwLogicTcpConnId, const void* data, size_t dataLen) {
  if (dataTooLong(out, dataLen)) return 0;
  NPC_S_PVM_NET_MSG_FRAME_DATA m{};
  m.dwProtConnId = dwProtConnId;
  m.dwLogicTcpConnId = dwLogicTcpConnId;
  m.iDataLen = static_cast<int32_t>(dataLen);
  return buildNetData(out, iMsgId, m, data, dataLen);
}

// The network form of SetOrderResp.
int NPC_F_PVM_MSG_SetNetResp(uint8_t* msg, int64_t len, int32_t iResult) {
  return setResp(msg, len, NPC_D_PVM_NET_MSG_TYPE_RESPONSE, iResult, NPC_F_PVM_MSG_ReadNetMsg);
}

// ---------------------------------------------------------------------------------------------
// Readers.

namespace {

// Reads a head of type H from (msg, len) and checks that its iBodyLen is exactly the rest.
template <typename H>
bool readHead(const void* msg, int64_t len, H* head, const uint8_t** body) {
  // Besides the null check, len is bounded so that a length beyond any message is refused before
  // reading.
  if (!msg || len < 0 || len > NPC_D_PVM_MSG_MAX_LEN) return false;
  NPC_S_READER r(msg, static_cast<uint64_t>(len));
  // The message is refused if the head record cannot be read.
  if (!r.record(head)) return false;
  // The body length must equal exactly what follows the head: with len = head + 10, an iBodyLen of
  // 12 (short) or 8 (trailing bytes) is refused.
  if (head->iBodyLen < 0 || static_cast<uint64_t>(head->iBodyLen) != r.remaining()) return false;
  *body = r.take(static_cast<uint64_t>(head->iBodyLen));
  // An empty body is accepted even when take gives no pointer for it.
  return *body != nullptr || head->iBodyLen == 0;
}

// A message view: the head checked against the length, the body right behind it.
template <typename View>
int readMsgView(const void* msg, int64_t len, View* out) {
  // *out is reset first, so any failure leaves an empty view.
  if (!out) return 0;
  *out = View{};
  const uint8_t* body = nullptr;
  decltype(out->tHead) h{};
  if (!readHead(msg, len, &h, &body)) return 0;
  out->tHead = h;
  // The view points into the caller's buffer and copies nothing; the buffer must outlive the view.
  out->pMsg = static_cast<const uint8_t*>(msg);
  // pBody is set right after the head even when the body is empty.
  out->pBody = out->pMsg + sizeof h;
  out->iMsgLen = static_cast<int32_t>(len);
  return 1;
}

// The bytes of [offset, end) of an area of areaLen bytes at base.
int tail(const uint8_t* base, int64_t areaLen, int64_t offset, const uint8_t** data, int32_t* dataLen) {
  // Both outputs are reset before the range checks, so a failure leaves a null pointer and length
  // 0.
  if (!data || !dataLen) return 0;
  *data = nullptr;
  *dataLen = 0;
  // An offset equal to areaLen is allowed and gives an empty tail: area 40, offset 40 gives base +
  // 40 with length 0.
  if (!base || offset < 0 || areaLen < 0 || offset > areaLen) return 0;
  *data = base + offset;
  *dataLen = static_cast<int32_t>(areaLen - offset);
  return 1;
}

}  // namespace

// The order-message reader; only the head is checked here, the body's content is not.
int NPC_F_PVM_MSG_ReadOrderMsg(const void* msg, int64_t len, NPC_S_PVM_ORDER_MSG_VIEW* out) {
  return readMsgView(msg, len, out);
}

int NPC_F_PVM_MSG_ReadNetMsg(const void* msg, int64_t len, NPC_S_PVM_NET_MSG_VIEW* out) {
  return readMsgView(msg, len, out);
}

int NPC_F_PVM_MSG_GetOrderBodyTail(const NPC_S_PVM_ORDER_MSG_VIEW& v, int64_t offset, const uint8_t** data,
                                   int32_t* dataLen) {
  // Order tails are measured from the body's start, so offset 0 is the first body byte.
  return tail(v.pBody, v.tHead.iBodyLen, offset, data, dataLen);
}

int NPC_F_PVM_MSG_GetNetMsgTail(const NPC_S_PVM_NET_MSG_VIEW& v, int64_t offset, const uint8_t** data,
                                int32_t* dataLen) {
  // Network tails are measured from the start of the whole message, head included, so a record's
  // full size, its head included, is the right offset.
  return tail(v.pMsg, v.iMsgLen, offset, data, dataLen);
}

// Reads a record count as a 32-bit value at countOffset in the body and requires the body to end
// exactly at recordsOffset + num * recSize. With recordsOffset 8, recSize 16 and num 3, the body
// must be 56 bytes. The records are not copied; the result points into the message.
int NPC_F_PVM_MSG_ReadRecordArray(const NPC_S_PVM_ORDER_MSG_VIEW& v, int64_t countOffset, int64_t recordsOffset,
                                  int32_t recSize, int32_t maxNum, NPC_S_PVM_RECORD_ARRAY* out) {
  if (!out) return 0;
  *out = NPC_S_PVM_RECORD_ARRAY{};
  if (!v.pBody || recSize <= 0 || maxNum < 0 || countOffset < 0 || recordsOffset < 0) return 0;
  NPC_S_READER r(v.pBody, static_cast<uint64_t>(v.tHead.iBodyLen));
  // The count is accepted only when the reader reports ok after the seek and the read, and the
  // count lies in 0..maxNum.
  r.seek(static_cast<uint64_t>(countOffset));
  int32_t num = r.i32();
  if (!r.ok() || num < 0 || num > maxNum) return 0;
  // Every term is below 2^31, so the product and the sum fit in 64 bits.
  uint64_t need = static_cast<uint64_t>(recordsOffset) + static_cast<uint64_t>(num) * static_cast<uint64_t>(recSize);
  // Exact equality rejects trailing bytes and also keeps recordsOffset inside the body.
  if (need != static_cast<uint64_t>(v.tHead.iBodyLen)) return 0;
  out->pRecords = v.pBody + recordsOffset;
  out->iRecNum = num;
  out->iRecSize = recSize;
  return 1;
}

namespace {

// A frame message (media data, download data) of kind msgId: its fixed body into *b and the
// view, the frame data behind it.
template <typename Body>
int readFrameData(const NPC_S_PVM_ORDER_MSG_VIEW& v, int32_t msgId, Body* b, NPC_S_PVM_FRAME_DATA_VIEW* out) {
  // *out is reset before any check. The message's kind must match msgId before the fixed body is
  // read.
  if (!out) return 0;
  *out = NPC_S_PVM_FRAME_DATA_VIEW{};
  if (v.tHead.iMsgId != msgId || !NPC_F_PVM_MSG_ReadOrderBody(v, b)) return 0;
  out->dwCameraConnId = b->dwCameraConnId;
  out->tFrameHead = b->tFrameHead;
  // The length the sender wrote is kept apart from the real tail length in iDataLen; the two are
  // not compared here.
  out->iFrameDataLenField = b->iFrameDataLen;
  // The frame bytes are whatever follows the fixed body.
  return NPC_F_PVM_MSG_GetOrderBodyTail(v, sizeof *b, &out->pData, &out->iDataLen);
}

// A network data message whose kind is right (kindOk): its fixed record into *m and the view,
// the data behind it.
template <typename M>
int readNetData(const NPC_S_PVM_NET_MSG_VIEW& v, bool kindOk, M* m, NPC_S_PVM_NET_DATA_VIEW* out) {
  if (!out) return 0;
  *out = NPC_S_PVM_NET_DATA_VIEW{};
  // The kind test is done by the caller and passed in as kindOk, so one helper serves readers that
  // accept one kind or two.
  if (!kindOk || !NPC_F_PVM_MSG_ReadNetFixed(v, m)) return 0;
  out->dwProtConnId = m->dwProtConnId;
  out->dwLogicTcpConnId = m->dwLogicTcpConnId;
  out->iDataLenField = m->iDataLen;
  // The offset is the full record size, head included, which matches the whole-message offsets of
  // GetNetMsgTail.
  return NPC_F_PVM_MSG_GetNetMsgTail(v, sizeof *m, &out->pData, &out->iDataLen);
}

}  // namespace

int NPC_F_PVM_MSG_ReadMediaData(const NPC_S_PVM_ORDER_MSG_VIEW& v, NPC_S_PVM_FRAME_DATA_VIEW* out) {
  NPC_S_PVM_ORDER_BODY_MEDIA_DATA b;
  return readFrameData(v, ORDER_MEDIA_DATA, &b, out);
}

// Same as media data, with the download id copied out after a successful read.
int NPC_F_PVM_MSG_ReadRecDownloadData(const NPC_S_PVM_ORDER_MSG_VIEW& v, NPC_S_PVM_FRAME_DATA_VIEW* out) {
  NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_DATA b;
  if (!readFrameData(v, EVENT_REC_DOWNLOAD_DATA, &b, out)) return 0;
  out->dwDownloadId = b.dwDownloadId;
  return 1;
}

// The channel and data type are filled only when the kind is NET_SEND_DATA and the record reads.
int NPC_F_PVM_MSG_ReadNetSendData(const NPC_S_PVM_NET_MSG_VIEW& v, NPC_S_PVM_NET_DATA_VIEW* out) {
  NPC_S_PVM_NET_MSG_SEND_DATA m;
  if (!readNetData(v, v.tHead.iMsgId == NET_SEND_DATA, &m, out)) return 0;
  out->dwChannel = m.dwChannel;
  out->iDataType = m.iDataType;
  return 1;
}

// Both accepted kinds share the frame record layout.
int NPC_F_PVM_MSG_ReadNetFrameData(const NPC_S_PVM_NET_MSG_VIEW& v, NPC_S_PVM_NET_DATA_VIEW* out) {
  NPC_S_PVM_NET_MSG_FRAME_DATA m;
  return readNetData(v, v.tHead.iMsgId == NET_OOB_RECV || v.tHead.iMsgId == NET_RECV_MEDIA_FRAME, &m, out);
}

// The body must be at least a START_TALK_EX body long, and the device format is taken from its
// last sizeof(format) bytes: with a 60-byte body and a 12-byte format, the offset is 48. *out is
// zeroed first, so a failure leaves it empty.
int NPC_F_PVM_MSG_ReadTalkExDevFormat(const NPC_S_PVM_ORDER_MSG_VIEW& v, NPC_S_MON_MEDIA_TALK_FORMAT* out) {
  if (!out) return 0;
  *out = NPC_S_MON_MEDIA_TALK_FORMAT{};
  const uint8_t* p = nullptr;
  int32_t n = 0;
  // The answer is the request body (camera id first) with the device's format at its end.
  if (v.tHead.iMsgId != ORDER_START_TALK_EX ||
      v.tHead.iBodyLen < static_cast<int32_t>(sizeof(NPC_S_PVM_ORDER_BODY_START_TALK_EX)) ||
      !NPC_F_PVM_MSG_GetOrderBodyTail(v, v.tHead.iBodyLen - static_cast<int64_t>(sizeof *out), &p, &n))
    return 0;
  // The format is copied out, so the result does not point into the message.
  memcpy(out, p, sizeof *out);
  return 1;
}
