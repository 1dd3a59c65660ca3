// The QXSP orders that wait for the device in a transaction: the four record searches, the
// configuration orders (read, write, defaults, import, export), PTZ, password, serial port,
// users, custom calls, ability, reboot and stop, upgrade, the timed snapshot and alarm
// subscription; their answers; and the device's own alarm messages and custom requests, which
// go up as ORDER_ALARM_DATA and ORDER_RAW_DATA notices.
//
// Every order takes the same road: its fixed part is read (a body too short for it is answered
// 2002), its camera found (1005), its gates passed (2016, 2027), and the request goes out on the
// device's order connection with the id of a transaction that keeps a copy of the order
// (NPC_F_PVM_QXSP_OrderCh_SendTransData). The answer names the transaction; what the answer
// carries is written into the kept order, which goes up as the order's answer. Every answer
// read here is checked against the received length: one too short for what its order reads is
// answered 2001; a search answer whose length does not match its record count is dropped and
// its transaction left to the sweep.
#include <cstring>
#include <vector>

#include "bus/pvm_result.h"
#include "protocols/qxsp/qxsp_protocol.h"
#include "runtime/log.h"
#include "runtime/text.h"

using Self = NPC_C_PVM_DP_QXSP_Protocol;

namespace {

constexpr int kHead = NPC_D_PVM_ORDER_MSG_HEAD_LEN;

// Whole-order lengths (head included) of the searches.
constexpr int kQueryRecFileOrderLen = kHead + static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_QUERY_RECFILE));
constexpr int kNspQueryOrderLen = kHead + static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE));
constexpr int kDateQueryOrderLen = kHead + static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_DATE));

// Kept orders whose answers are written at fixed places must have exactly these lengths.
constexpr int kUserPopOrderLen = kHead + static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_UNS_USER_POP));  // 324
constexpr int kVerInfoOrderLen = kHead + static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_DUP_QUERY_DEV_VER_INFO));
constexpr int kReqUpgradeOrderLen = kHead + static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_DUP_REQU_UPGRADE));
constexpr int kProgressOrderLen = kHead + static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_DUP_QUERY_PROGRESS));
constexpr int kSnapshotOrderLen = 804;
constexpr int kSnapshotBlockLen = 64;

int32_t i32At(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
void putI32(uint8_t* p, int32_t v) { memcpy(p, &v, sizeof v); }
void putU32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }

// The order code a kept order carries (0 for none).
int32_t keptCode(const NPC_S_PVM_DP_PENDING_ORDER& requ) {
  return requ.iRequDataLen >= kHead ? i32At(reinterpret_cast<const uint8_t*>(requ.pRequDataBuf)) : 0;
}

// The orders answered 2016 by devices of version 0x0203 or lower.
bool needsVersionAbove0203(int32_t code) {
  switch (code) {
    case ORDER_GET_DEF_CONFIG:
    case ORDER_IEC_IMP_CONFIG:
    case ORDER_IEC_EXP_CONFIG:
    case ORDER_COM_OPEN:
    case ORDER_COM_CLOSE:
    case ORDER_COM_SEND_DATA:
    case ORDER_UNS_ADD_USER:
    case ORDER_UNS_DEL_USER:
    case ORDER_UNS_GET_USER_POP:
    case ORDER_UNS_SET_USER_POP:
    case ORDER_RMY_QUERY_ABILITY:
    case ORDER_RMY_REBOOT:
    case ORDER_RMY_STOP:
    case ORDER_DUP_QUERY_DEV_VER_INFO:
    case ORDER_DUP_REQU_UPGRADE:
    case ORDER_DUP_QUERY_PROGRESS:
    case ORDER_DUP_QUERY_TRANS_POS:
    case ORDER_DUP_UPGRADE_DATA:
      return true;
    default:
      return false;
  }
}

// The fixed body an order must at least carry (the camera id and the fields read before any
// variable data).
int fixedBodyLen(int32_t code) {
  switch (code) {
    case ORDER_PTZ:
      return sizeof(NPC_S_PVM_ORDER_BODY_PTZ);
    case ORDER_GET_DEF_CONFIG:
      return sizeof(NPC_S_PVM_ORDER_BODY_GET_DEF_CONFIG);
    case ORDER_IEC_IMP_CONFIG:
    case ORDER_IEC_EXP_CONFIG:
      return sizeof(NPC_S_PVM_ORDER_BODY_IEC_CONFIG);
    case ORDER_MODIFY_DEV_PWD:
      return sizeof(NPC_S_PVM_ORDER_BODY_MODIFY_DEV_PWD);
    case ORDER_COM_OPEN:
      return sizeof(NPC_S_PVM_ORDER_BODY_COM_OPEN);
    case ORDER_COM_CLOSE:
      return sizeof(NPC_S_PVM_ORDER_BODY_COM_CLOSE);
    case ORDER_COM_SEND_DATA:
      return sizeof(NPC_S_PVM_ORDER_BODY_COM_SEND_DATA);
    case ORDER_UNS_ADD_USER:
      return sizeof(NPC_S_PVM_ORDER_BODY_UNS_ADD_USER);
    case ORDER_UNS_DEL_USER:
    case ORDER_UNS_GET_USER_POP:
      return sizeof(NPC_S_PVM_ORDER_BODY_UNS_DEL_USER);
    case ORDER_UNS_SET_USER_POP:
      return sizeof(NPC_S_PVM_ORDER_BODY_UNS_USER_POP);
    case ORDER_CUSTOM:
      return sizeof(NPC_S_PVM_ORDER_BODY_CUSTOM);
    case ORDER_RMY_QUERY_ABILITY:
      return 8;  // the id and the ability type
    case ORDER_DUP_REQU_UPGRADE:
      return 12;  // the id, two u16 and an i32
    case ORDER_DUP_QUERY_PROGRESS:
    case ORDER_DUP_QUERY_TRANS_POS:
      return 8;  // the id and the upgrade id
    case ORDER_DUP_UPGRADE_DATA:
      return sizeof(NPC_S_PVM_ORDER_BODY_DUP_UPGRADE_DATA);
    case ORDER_TIMER_SNAPSHOT:
      return 12;  // the id, the value 1 and the snapshot type
    default:
      return 4;  // the camera id
  }
}

// What an answer with data belongs to: the order it answers, the kept order's required length
// (0: any), and the bytes the answer must hold.
struct DataAnswerRule {
  uint16_t usMsgId;
  int32_t iOrder;
  int iOrderLen;
  int iNeed;
};
const DataAnswerRule* dataAnswerRule(uint16_t usMsgId) {
  static constexpr DataAnswerRule kRules[] = {
      {NPC_D_PVM_DP_QXSP_P9_GET_CONFIG, ORDER_GET_CONFIG, 0, 32},
      {NPC_D_PVM_DP_QXSP_P9_GET_DEF_CONFIG, ORDER_GET_DEF_CONFIG, 0, 36},
      {NPC_D_PVM_DP_QXSP_P9_IEC_EXP_CONFIG, ORDER_IEC_EXP_CONFIG, 0, 28},
      {NPC_D_PVM_DP_QXSP_PA_CUSTOM, ORDER_CUSTOM, 0, 28},
      {NPC_D_PVM_DP_QXSP_PB_RMY_QUERY_ABILITY, ORDER_RMY_QUERY_ABILITY, 0, 32},
      {NPC_D_PVM_DP_QXSP_P9_UNS_GET_USER_POP, ORDER_UNS_GET_USER_POP, kUserPopOrderLen, 64},
      {NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_DEV_VER_INFO, ORDER_DUP_QUERY_DEV_VER_INFO, kVerInfoOrderLen, 40},
      {NPC_D_PVM_DP_QXSP_PB_DUP_REQU_UPGRADE, ORDER_DUP_REQU_UPGRADE, kReqUpgradeOrderLen, 36},
      {NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_PROGRESS, ORDER_DUP_QUERY_PROGRESS, kProgressOrderLen, 28},
      {NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_TRANS_POS, ORDER_DUP_QUERY_TRANS_POS, kProgressOrderLen, 28},
      {NPC_D_PVM_DP_QXSP_PB_DUP_UPGRADE_DATA, ORDER_DUP_UPGRADE_DATA, 0, 20},
      {NPC_D_PVM_DP_QXSP_PC_CHS_TIMER_SNAPSHOT, ORDER_TIMER_SNAPSHOT, kSnapshotOrderLen, 28 + 4 * kSnapshotBlockLen},
  };
  for (const DataAnswerRule& r : kRules)
    if (r.usMsgId == usMsgId) return &r;
  return nullptr;
}

// The head of a configuration request: the login id, the configuration type and 0.
void putCfgHead(uint8_t head[12], uint32_t login, int32_t type) {
  putU32(head, login);
  putI32(head + 4, type);
  putI32(head + 8, 0);
}

// A text field of the order into a 32-byte field of the request: at most 31 bytes, then zeros.
void putText32(uint8_t* dst, const uint8_t* src) {
  memset(dst, 0, 32);
  NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(dst), 32, reinterpret_cast<const char*>(src), 32);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dispatch.

bool Self::NPC_F_PVM_QXSP_DoProPacket_Trans(Conn* conn, const NPC_S_PVM_DP_QXSP_MSG_HEAD& h, const uint8_t* pkt,
                                            int len) {
  switch (h.usMsgFuncId) {
    case NPC_D_PVM_DP_QXSP_P3_QUERY_FILE:
    case NPC_D_PVM_DP_QXSP_P3_NSP_QUERY_FILE:
    case NPC_D_PVM_DP_QXSP_P3_QUERY_FILE_RANGE:
    case NPC_D_PVM_DP_QXSP_P3_QUERY_FILE_DATE_RANGE:
      NPC_F_PVM_QXSP_DoProData_SearchAnswer(h, pkt, len);
      return true;
    case NPC_D_PVM_DP_QXSP_PA_CUSTOM:
      if ((h.ucFlags & NPC_D_PVM_DP_QXSP_FLAG_KIND_MASK) == NPC_D_PVM_DP_QXSP_FLAG_REQUEST) {
        NPC_F_PVM_QXSP_DoProPacket_PA_CUSTOM_REQU(conn, pkt, len);
        return true;
      }
      NPC_F_PVM_QXSP_DoProData_DataAnswer(h, pkt, len);
      return true;
    case NPC_D_PVM_DP_QXSP_P9_GET_CONFIG:
    case NPC_D_PVM_DP_QXSP_P9_GET_DEF_CONFIG:
    case NPC_D_PVM_DP_QXSP_P9_IEC_EXP_CONFIG:
    case NPC_D_PVM_DP_QXSP_P9_UNS_GET_USER_POP:
    case NPC_D_PVM_DP_QXSP_PB_RMY_QUERY_ABILITY:
    case NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_DEV_VER_INFO:
    case NPC_D_PVM_DP_QXSP_PB_DUP_REQU_UPGRADE:
    case NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_PROGRESS:
    case NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_TRANS_POS:
    case NPC_D_PVM_DP_QXSP_PB_DUP_UPGRADE_DATA:
    case NPC_D_PVM_DP_QXSP_PC_CHS_TIMER_SNAPSHOT:
      NPC_F_PVM_QXSP_DoProData_DataAnswer(h, pkt, len);
      return true;
    case NPC_D_PVM_DP_QXSP_P5_UP_ALARM_INFO:
      NPC_F_PVM_QXSP_DoProPacket_P5_ALARM(conn, pkt, len, false);
      return true;
    case NPC_D_PVM_DP_QXSP_P5_SEND_ALARM_INFO:
      NPC_F_PVM_QXSP_DoProPacket_P5_ALARM(conn, pkt, len, true);
      return true;
    case NPC_D_PVM_DP_QXSP_P4_TALK_STOP:
    case NPC_D_PVM_DP_QXSP_P9_QUERY_NET_INFO:
    case NPC_D_PVM_DP_QXSP_P9_COM_SUBS_DATA:
      return true;  // ignored
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// The common request path.

int Self::NPC_F_PVM_QXSP_OrderCh_SendTransData(uint8_t* msg, int len, Dev* dev, Cam* cam, uint16_t usMsgId,
                                               const void* body, int bodyLen, const void* extData, int extLen) {
  Conn* order = OrderConn(dev);
  if (!order) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_OrderCh_SendTransData %s no order channel.",
                           NPC_F_PVM_QXSP_GetMsgName(usMsgId) ? NPC_F_PVM_QXSP_GetMsgName(usMsgId) : "");
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
    return 0;
  }
  NPC_S_PVM_DP_TRANS_DATA* t = CreateTrans(cam->dwCameraConnId, msg, len);
  if (!t) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_OrderCh_SendTransData NPC_F_PVM_QXSP_CreateTransData fail.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return 0;
  }
  const uint32_t id = t->dwTransId;
  if (!NPC_F_PVM_QXSP_PRO_SendProDataToDev(order, usMsgId, id, body, bodyLen, extData, extLen)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_OrderCh_SendTransData NPC_F_PVM_QXSP_PRO_SendProDataToDev fail.", 2);
    DeleteTrans(id);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return 0;
  }
  return 1;
}

template <typename Body>
Self::Cam* Self::NPC_F_PVM_QXSP_TransOrderCamera(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v,
                                                 bool bLenOk, const char* sOrderName, Body* body, Dev** dev) {
  if (!bLenOk || !NPC_F_PVM_MSG_ReadOrderBody(v, body)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_%s iMsgLen error: %d.", sOrderName, len);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
    return nullptr;
  }
  return OrderCamera(msg, len, v, body, dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
}

// ---------------------------------------------------------------------------------------------
// Record search.

namespace {

// The channel and stream of an extended search: a negative value is the camera's.
int32_t orCamera(int32_t v, int cam) { return v < 0 ? cam : v; }

// A search request built whole (head included); the common path sends what follows the head.
struct SearchRequ {
  static constexpr int kQxspHead = 20;
  uint16_t usMsgId = 0;
  int iLen = 0;
  uint8_t buf[NPC_D_PVM_DP_QXSP_NSP_QUERY_FILE_LEN];
  const uint8_t* Body() const { return buf + kQxspHead; }
  int BodyLen() const { return iLen - kQxspHead; }
  void Set(uint16_t id, int n) {
    usMsgId = id;
    iLen = n;
  }
};
static_assert(NPC_D_PVM_DP_QXSP_QUERY_FILE_LEN <= NPC_D_PVM_DP_QXSP_NSP_QUERY_FILE_LEN &&
                  NPC_D_PVM_DP_QXSP_QUERY_FILE_RANGE_LEN <= NPC_D_PVM_DP_QXSP_NSP_QUERY_FILE_LEN &&
                  NPC_D_PVM_DP_QXSP_QUERY_FILE_DATE_RANGE_LEN <= NPC_D_PVM_DP_QXSP_NSP_QUERY_FILE_LEN,
              "every search request fits the buffer");

// What the extended searches select: the channel and stream (the camera's where the order's are
// negative) and the normalised alarm events.
struct SearchSel {
  int32_t iCh = 0;
  int32_t iStream = 0;
  uint8_t events[16];
  int iEventNum = 0;
};
template <typename Body>
SearchSel searchSel(const Body& b, const Self::Cam& cam) {
  SearchSel s;
  s.iEventNum = NPC_F_PVM_QXSP_NormAlarmEvents(b.ucAlarmEventTable, b.iAlarmEventNum, s.events);
  s.iCh = orCamera(b.iChNo, cam.iChNo);
  s.iStream = orCamera(b.iStreamNo, cam.iStreamNo);
  return s;
}

// The file search of an extended order: P3_NSP_QUERY_FILE above version 0x0204; below, the plain
// P3_QUERY_FILE for the main stream, and 2027 for any other stream.
int32_t fileSearch(const Self::Dev& dev, const SearchSel& s, const NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE& b,
                   SearchRequ* r) {
  const uint32_t fileType = NPC_F_PVM_QXSP_NormFileType(b.dwFileType);
  if (dev.usProVersion > NPC_D_PVM_DP_QXSP_VER_0204) {
    NPC_F_PVM_QXSP_PutNspQueryFile(r->buf, 0, dev.dwLoginId, s.iCh, s.iStream, fileType, b.iCreateMode, s.events,
                                   s.iEventNum, b.tBeginTime, b.tEndTime);
    r->Set(NPC_D_PVM_DP_QXSP_P3_NSP_QUERY_FILE, NPC_D_PVM_DP_QXSP_NSP_QUERY_FILE_LEN);
    return 0;
  }
  if (s.iStream != 0) {
    NPC_F_LOG_SR_WriteLog("not support sub stream", 2);
    return NPC_D_PVM_ERRORCODE_SUB_STREAM_NO_ERROR;
  }
  const NPC_S_PVM_DP_QXSP_QUERY_KIND kind{fileType, static_cast<uint32_t>(b.iCreateMode), s.events[0]};
  NPC_F_PVM_QXSP_PutQueryFile(r->buf, 0, dev.dwLoginId, static_cast<uint32_t>(s.iCh), kind, b.tBeginTime,
                              b.tEndTime);
  r->Set(NPC_D_PVM_DP_QXSP_P3_QUERY_FILE, NPC_D_PVM_DP_QXSP_QUERY_FILE_LEN);
  return 0;
}

// 544: the file-type mask picks kind, type and subtype; the camera's channel and the order's
// times go out in P3_QUERY_FILE.
int32_t queryRecFile(const Self::Dev& dev, const Self::Cam& cam, const NPC_S_PVM_ORDER_BODY_QUERY_RECFILE& b,
                     SearchRequ* r) {
  NPC_F_PVM_QXSP_PutQueryFile(r->buf, 0, dev.dwLoginId, static_cast<uint32_t>(cam.iChNo),
                              NPC_F_PVM_QXSP_MaskToQueryKind(b.dwFileType), b.tBeginTime, b.tEndTime);
  r->Set(NPC_D_PVM_DP_QXSP_P3_QUERY_FILE, NPC_D_PVM_DP_QXSP_QUERY_FILE_LEN);
  return 0;
}

// 545: by the device's version, P3_NSP_QUERY_FILE, or P3_QUERY_FILE for the main stream of an
// old device, or 2027 for a stream the device cannot search.
int32_t nspQueryFile(const Self::Dev& dev, const Self::Cam& cam, const NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE& b,
                     SearchRequ* r) {
  const SearchSel s = searchSel(b, cam);
  if (dev.usProVersion <= NPC_D_PVM_DP_QXSP_VER_0205 && s.iStream >= 2) {
    NPC_F_LOG_SR_WriteLog("not support 3 stream", 2);
    return NPC_D_PVM_ERRORCODE_SUB_STREAM_NO_ERROR;
  }
  return fileSearch(dev, s, b, r);
}

// 771: P3_QUERY_FILE_RANGE where capability byte 2 is set; otherwise the file searches, whose
// answers then carry full 224-byte file records.
int32_t queryFileRange(const Self::Dev& dev, const Self::Cam& cam, const NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_RANGE& b,
                       SearchRequ* r) {
  const SearchSel s = searchSel(b, cam);
  if (dev.iAbility[NPC_D_PVM_DP_QXSP_ABILITY_FILE_RANGE] == 0) {
    NPC_F_LOG_SR_ShowInfo("Not Support Extend Query File Range, Enter Query File Flow.");
    return fileSearch(dev, s, b, r);
  }
  NPC_F_PVM_QXSP_PutQueryFileRange(r->buf, 0, dev.dwLoginId, s.iCh, s.iStream, b.iCreateMode, s.events, s.iEventNum,
                                   b.tBeginTime, b.tEndTime);
  r->Set(NPC_D_PVM_DP_QXSP_P3_QUERY_FILE_RANGE, NPC_D_PVM_DP_QXSP_QUERY_FILE_RANGE_LEN);
  return 0;
}

// 772: only devices with capability byte 4 above version 0x0215 search by date.
int32_t queryFileDate(const Self::Dev& dev, const Self::Cam& cam, const NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_DATE& b,
                      SearchRequ* r) {
  if (dev.iAbility[NPC_D_PVM_DP_QXSP_ABILITY_FILE_DATE] == 0 || dev.usProVersion <= NPC_D_PVM_DP_QXSP_VER_0215) {
    NPC_F_LOG_SR_WriteLog("Query File Date Fail, Reason: Dev Not Support.", 2);
    return NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE;
  }
  const SearchSel s = searchSel(b, cam);
  NPC_F_PVM_QXSP_PutQueryFileDateRange(r->buf, 0, dev.dwLoginId, s.iCh, s.iStream, b.iCreateMode, s.events,
                                       s.iEventNum, b.tBeginDate, b.tEndDate);
  r->Set(NPC_D_PVM_DP_QXSP_P3_QUERY_FILE_DATE_RANGE, NPC_D_PVM_DP_QXSP_QUERY_FILE_DATE_RANGE_LEN);
  return 0;
}

}  // namespace

template <typename Body, typename Build>
void Self::NPC_F_PVM_QXSP_SearchOrder(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v, int iOrderLen,
                                      const char* sOrderName, Build build) {
  Body b;
  Dev* dev = nullptr;
  Cam* cam = NPC_F_PVM_QXSP_TransOrderCamera(msg, len, v, len == iOrderLen, sOrderName, &b, &dev);
  if (!cam) return;
  SearchRequ r;
  const int32_t refused = build(*dev, *cam, b, &r);
  if (refused != 0) {
    AnswerOrder(msg, len, refused);
    return;
  }
  NPC_F_PVM_QXSP_OrderCh_SendTransData(msg, len, dev, cam, r.usMsgId, r.Body(), r.BodyLen(), nullptr, 0);
}

void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_QUERY_RECFILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_F_PVM_QXSP_SearchOrder<NPC_S_PVM_ORDER_BODY_QUERY_RECFILE>(msg, len, v, kQueryRecFileOrderLen,
                                                                 "ORDER_QUERY_RECFILE", queryRecFile);
}

void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_NSP_QUERY_FILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_F_PVM_QXSP_SearchOrder<NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE>(msg, len, v, kNspQueryOrderLen,
                                                                  "ORDER_NSP_QUERY_FILE", nspQueryFile);
}

void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_NSP_QUERY_FILE_RANGE(uint8_t* msg, int len,
                                                                 const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_F_PVM_QXSP_SearchOrder<NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_RANGE>(msg, len, v, kNspQueryOrderLen,
                                                                        "ORDER_NSP_QUERY_FILE_RANGE", queryFileRange);
}

void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_NSP_QUERY_FILE_DATE(uint8_t* msg, int len,
                                                                const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_F_PVM_QXSP_SearchOrder<NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_DATE>(msg, len, v, kDateQueryOrderLen,
                                                                       "ORDER_NSP_QUERY_FILE_DATE", queryFileDate);
}

// A search answer: a refusal answers the order with the translated code; a packet whose length
// does not match its record count is dropped (the transaction goes by the sweep); otherwise the
// order copy with the count goes up followed by the records, converted for the order that asked.
void Self::NPC_F_PVM_QXSP_DoProData_SearchAnswer(const NPC_S_PVM_DP_QXSP_MSG_HEAD& h, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_TRANS_DATA* t = QueryTrans(h.dwTransId);
  if (!t || !t->tRequ.Has()) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProData_P3_QUERY_FILE NPC_F_PVM_QXSP_QueryTransDataByTransId fail.", 2);
    return;
  }
  const int32_t code = keptCode(t->tRequ);
  const uint16_t num = h.usMsgFuncId;
  bool match = false;
  int countOff = 0, recLen = 0;
  switch (num) {
    case NPC_D_PVM_DP_QXSP_P3_QUERY_FILE:
      match = code == ORDER_QUERY_RECFILE || code == ORDER_NSP_QUERY_FILE || code == ORDER_NSP_QUERY_FILE_RANGE;
      countOff = 64;
      recLen = NPC_D_PVM_DP_QXSP_DEV_FILE_REC_LEN;
      break;
    case NPC_D_PVM_DP_QXSP_P3_NSP_QUERY_FILE:
      match = code == ORDER_NSP_QUERY_FILE || code == ORDER_NSP_QUERY_FILE_RANGE;
      countOff = 84;
      recLen = NPC_D_PVM_DP_QXSP_NSP_DEV_FILE_REC_LEN;
      break;
    case NPC_D_PVM_DP_QXSP_P3_QUERY_FILE_RANGE:
      match = code == ORDER_NSP_QUERY_FILE_RANGE;
      countOff = 80;
      recLen = NPC_D_PVM_DP_QXSP_RANGE_REC_LEN;
      break;
    default:
      match = code == ORDER_NSP_QUERY_FILE_DATE;
      countOff = 64;
      recLen = NPC_D_PVM_DP_QXSP_DATE_REC_LEN;
      break;
  }
  if (!match) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProData %s answers order %d.", NPC_F_PVM_QXSP_GetMsgName(num), code);
    return;
  }
  if (h.ucResult != 0) {
    char text[64];
    const int32_t r = NPC_F_PVM_QXSP_TransProErrorCode(h.ucResult, sizeof text, text);
    NPC_F_LOG_SR_WriteLogF("Query File Fail, Reason: %s.", text);
    AnswerPending(&t->tRequ, r);
    DeleteTrans(h.dwTransId);
    return;
  }
  uint32_t n = 0;
  if (!NPC_F_PVM_QXSP_CheckRecordAnswer(pkt, static_cast<size_t>(len), countOff, recLen, &n)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProData %s iPacketLen error: %d.", NPC_F_PVM_QXSP_GetMsgName(num), len);
    return;
  }
  const uint8_t* requ = reinterpret_cast<const uint8_t*>(t->tRequ.pRequDataBuf);
  const int requLen = t->tRequ.iRequDataLen;
  const uint8_t* recs = pkt + countOff + 4;
  int fixed = 0, countAt = 0, outRecLen = 0;
  switch (code) {
    case ORDER_QUERY_RECFILE:
      fixed = sizeof(NPC_S_PVM_ORDER_BODY_QUERY_RECFILE);
      countAt = offsetof(NPC_S_PVM_ORDER_BODY_QUERY_RECFILE, iRecNum);
      outRecLen = sizeof(NPC_S_MON_DEV_REC_FILE);
      break;
    case ORDER_NSP_QUERY_FILE_DATE:
      fixed = sizeof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_DATE);
      countAt = offsetof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_DATE, iRecNum);
      outRecLen = NPC_D_PVM_DP_QXSP_DATE_REC_LEN;
      break;
    default:
      fixed = sizeof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE);
      countAt = offsetof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE, iRecNum);
      outRecLen = sizeof(NPC_S_MON_FILE_HEAD_INFO);
      break;
  }
  if (requLen != kHead + fixed) {  // the order's length was checked when it came
    DeleteTrans(h.dwTransId);
    return;
  }
  // The channel a file record of the plain search names: the order's, or the camera's.
  Cam* cam = FindCamera(t->dwLinkId);
  int32_t ch = cam ? cam->iChNo : 0;
  if (code != ORDER_QUERY_RECFILE) ch = orCamera(i32At(requ + kHead + 4), ch);

  std::vector<uint8_t> body;
  try {
    body.assign(static_cast<size_t>(fixed) + static_cast<size_t>(n) * static_cast<size_t>(outRecLen), 0);
  } catch (const std::exception&) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProData_P3_QUERY_FILE malloc fail.", 2);
    AnswerPending(&t->tRequ, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    DeleteTrans(h.dwTransId);
    return;
  }
  memcpy(body.data(), requ + kHead, static_cast<size_t>(fixed));
  putI32(body.data() + countAt, static_cast<int32_t>(n));
  uint8_t* out = body.data() + fixed;
  for (uint32_t i = 0; i < n; ++i, out += outRecLen) {
    const uint8_t* rec = recs + static_cast<size_t>(i) * static_cast<size_t>(recLen);
    switch (num) {
      case NPC_D_PVM_DP_QXSP_P3_QUERY_FILE:
        if (code == ORDER_QUERY_RECFILE) {
          NPC_S_MON_DEV_REC_FILE r;
          NPC_F_PVM_QXSP_DevFileToDevRecFile(rec, &r);
          memcpy(out, &r, sizeof r);
        } else {
          NPC_S_MON_FILE_HEAD_INFO r;
          NPC_F_PVM_QXSP_DevFileToHeadInfo(rec, ch, &r);
          memcpy(out, &r, sizeof r);
        }
        break;
      case NPC_D_PVM_DP_QXSP_P3_NSP_QUERY_FILE: {
        NPC_S_MON_FILE_HEAD_INFO r;
        NPC_F_PVM_QXSP_NspFileToHeadInfo(rec, &r);
        memcpy(out, &r, sizeof r);
        break;
      }
      default:  // range and date records travel unchanged, at the start of their slot
        memcpy(out, rec, static_cast<size_t>(recLen));
        break;
    }
  }
  std::vector<uint8_t> resp;
  if (NPC_F_PVM_MSG_BuildOrderResp(&resp, requ, requLen, 0, body.data(), body.size())) {
    SendOrderUp(resp.data(), static_cast<int>(resp.size()));
  }
  DeleteTrans(h.dwTransId);
}

// ---------------------------------------------------------------------------------------------
// Configuration.

// 624: type 21 is answered from the login's device information; the pass-through types send the
// order's request data; the fixed types send their request body with the channel first; any
// other type is not supported.
void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_GET_CONFIG(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CONFIG b;
  Dev* dev = nullptr;
  Cam* cam = NPC_F_PVM_QXSP_TransOrderCamera(msg, len, v, len >= NPC_D_PVM_DP_QXSP_CFG_ORDER_MIN_LEN,
                                             "ORDER_GET_CONFIG", &b, &dev);
  if (!cam) return;
  const NPC_S_PVM_DP_QXSP_CFG_TYPE type = NPC_F_PVM_QXSP_GetCfgType(b.iCfgType);
  const uint8_t* data = v.pBody + sizeof b;
  const int n = v.tHead.iBodyLen - static_cast<int>(sizeof b);
  uint8_t head[12];
  putCfgHead(head, dev->dwLoginId, b.iCfgType);
  switch (type.iKind) {
    case NPC_D_PVM_DP_QXSP_CFG_DEV_INFO: {
      NPC_S_PVM_DP_QXSP_DEV_INFO_SRC src{};
      src.sText[0] = dev->sLoginText1;
      src.sText[1] = dev->sLoginText2;
      src.sText[2] = dev->sLoginText3;
      src.sText[3] = dev->sLoginText4;
      src.sText[4] = dev->sLoginText5;
      src.sText[5] = dev->sLoginText6;
      src.ucChannelInfo = dev->ucChannelInfo;
      src.dwValue = dev->dwLoginValue;
      src.iAbility0 = dev->iAbility[0];
      src.usProVersion = dev->usProVersion;
      uint8_t info[NPC_D_PVM_DP_QXSP_DEV_INFO_LEN];
      NPC_F_PVM_QXSP_PutDevInfo(info, src);
      uint8_t fixed[12];
      memcpy(fixed, v.pBody, 8);
      putI32(fixed + 8, NPC_D_PVM_DP_QXSP_DEV_INFO_LEN);
      std::vector<uint8_t> resp;
      if (NPC_F_PVM_MSG_BuildOrderResp(&resp, msg, len, 0, fixed, sizeof fixed, info, sizeof info)) {
        SendOrderUp(resp.data(), static_cast<int>(resp.size()));
      }
      return;
    }
    case NPC_D_PVM_DP_QXSP_CFG_PASS:
      NPC_F_PVM_QXSP_OrderCh_SendTransData(msg, len, dev, cam, NPC_D_PVM_DP_QXSP_P9_GET_CONFIG, head, sizeof head,
                                           data, n);
      return;
    case NPC_D_PVM_DP_QXSP_CFG_FIXED: {
      // No data (the camera's channel), the channel alone, the request body or the whole record.
      if (n != 0 && n != 4 && n != type.iRequestLen && n != type.iRecordLen) {
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_ORDER_GET_CONFIG type %d iMsgLen error: %d.", b.iCfgType, len);
        AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
      }
      std::vector<uint8_t> requ(static_cast<size_t>(type.iRequestLen), 0);
      putI32(requ.data(), orCamera(n >= 4 ? i32At(data) : -1, cam->iChNo));
      NPC_F_PVM_QXSP_OrderCh_SendTransData(msg, len, dev, cam, NPC_D_PVM_DP_QXSP_P9_GET_CONFIG, head, sizeof head,
                                           requ.data(), static_cast<int>(requ.size()));
      return;
    }
    default:
      NPC_F_LOG_SR_WriteLogF("Get Config Fail, Reason: Not Support Config Type %d.", b.iCfgType);
      AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
      return;
  }
}

// 625: the fixed types need their record's order length and send the record's first bytes with
// the channel replaced when negative; type 21 is never written; every other type sends the n
// bytes the order declares, which must lie inside the order.
void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_SET_CONFIG(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CONFIG b;
  Dev* dev = nullptr;
  Cam* cam = NPC_F_PVM_QXSP_TransOrderCamera(msg, len, v, len >= NPC_D_PVM_DP_QXSP_CFG_ORDER_MIN_LEN,
                                             "ORDER_SET_CONFIG", &b, &dev);
  if (!cam) return;
  const NPC_S_PVM_DP_QXSP_CFG_TYPE type = NPC_F_PVM_QXSP_GetCfgType(b.iCfgType);
  if (type.iKind == NPC_D_PVM_DP_QXSP_CFG_DEV_INFO) {
    NPC_F_LOG_SR_WriteLog("Set Config Fail, Reason: Device Information Not Written.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
    return;
  }
  const uint8_t* data = v.pBody + sizeof b;
  const int avail = v.tHead.iBodyLen - static_cast<int>(sizeof b);
  if (b.iCfgDataLen < 0 || b.iCfgDataLen > avail) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_ORDER_SET_CONFIG iCfgDataLen error: %d.", b.iCfgDataLen);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
    return;
  }
  uint8_t head[12];
  putCfgHead(head, dev->dwLoginId, b.iCfgType);
  if (type.iKind == NPC_D_PVM_DP_QXSP_CFG_FIXED) {
    if (len != NPC_D_PVM_DP_QXSP_CFG_ORDER_MIN_LEN + type.iRecordLen) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_ORDER_SET_CONFIG type %d iMsgLen error: %d.", b.iCfgType, len);
      AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
      return;
    }
    std::vector<uint8_t> rec(data, data + type.iWriteLen);
    putI32(rec.data(), orCamera(i32At(rec.data()), cam->iChNo));
    NPC_F_PVM_QXSP_OrderCh_SendTransData(msg, len, dev, cam, NPC_D_PVM_DP_QXSP_P9_SET_CONFIG, head, sizeof head,
                                         rec.data(), static_cast<int>(rec.size()));
    return;
  }
  NPC_F_PVM_QXSP_OrderCh_SendTransData(msg, len, dev, cam, NPC_D_PVM_DP_QXSP_P9_SET_CONFIG, head, sizeof head, data,
                                       b.iCfgDataLen);
}

// ---------------------------------------------------------------------------------------------
// The other orders: each builds its request body from the order and takes the common path.

void Self::NPC_F_PVM_QXSP_DoOrderData_Other(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  const int32_t code = v.tHead.iMsgId;
  const int bodyLen = v.tHead.iBodyLen;
  const uint8_t* body = v.pBody;
  if (bodyLen < fixedBodyLen(code)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData %d iMsgLen error: %d.", code, len);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
    return;
  }
  NPC_S_PVM_ORDER_BODY_CAMERA_ID id;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &id, &dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
  if (!cam) return;
  if (needsVersionAbove0203(code) && dev->usProVersion <= NPC_D_PVM_DP_QXSP_VER_0203) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData %d Dev Not Support, Version: %4.4x.", code, dev->usProVersion);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
    return;
  }
  // The request body (after the 20-byte head) and the data behind it.
  uint8_t req[800];
  memset(req, 0, sizeof req);
  int reqLen = 4;
  const uint8_t* ext = nullptr;
  int extLen = 0;
  uint16_t num = 0;
  putU32(req, dev->dwLoginId);
  switch (code) {
    case ORDER_PTZ:
      num = NPC_D_PVM_DP_QXSP_P2_PTZ;
      putI32(req + 4, cam->iChNo);
      memcpy(req + 8, body + 4, 16);  // command and its three parameters
      reqLen = 24;
      break;
    case ORDER_START_GET_ALARM:
      num = NPC_D_PVM_DP_QXSP_P5_GUARD;
      break;
    case ORDER_STOP_GET_ALARM:
      num = NPC_D_PVM_DP_QXSP_P5_UNGUARD;
      break;
    case ORDER_GET_DEF_CONFIG:
      num = NPC_D_PVM_DP_QXSP_P9_GET_DEF_CONFIG;
      memcpy(req + 4, body + 4, 8);  // type and second selector
      reqLen = 16;
      break;
    case ORDER_IEC_IMP_CONFIG:
      num = NPC_D_PVM_DP_QXSP_P9_IEC_IMP_CONFIG;
      reqLen = 8;
      ext = body + 8;
      extLen = bodyLen - 8;
      break;
    case ORDER_IEC_EXP_CONFIG:
      num = NPC_D_PVM_DP_QXSP_P9_IEC_EXP_CONFIG;
      reqLen = 8;
      break;
    case ORDER_MODIFY_DEV_PWD:
      num = NPC_D_PVM_DP_QXSP_P9_MODIFY_USER_PWD;
      putText32(req, body + 4);
      putText32(req + 32, body + 36);
      putText32(req + 64, body + 68);
      reqLen = 96;
      break;
    case ORDER_COM_OPEN:
      num = NPC_D_PVM_DP_QXSP_P9_COM_OPEN;
      memcpy(req + 4, body + 4, 24);
      reqLen = 28;
      break;
    case ORDER_COM_CLOSE:
      num = NPC_D_PVM_DP_QXSP_P9_COM_CLOSE;
      memcpy(req + 4, body + 4, 8);
      reqLen = 12;
      break;
    case ORDER_COM_SEND_DATA:
    case ORDER_CUSTOM:
    case ORDER_DUP_UPGRADE_DATA: {
      const int fixed = fixedBodyLen(code);
      const int32_t n = i32At(body + fixed - 4);
      if (n < 0 || n > bodyLen - fixed || (n == 0 && code != ORDER_CUSTOM)) {
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData %d iDataLen error: %d.", code, n);
        AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
        return;
      }
      ext = body + fixed;
      extLen = n;
      if (code == ORDER_COM_SEND_DATA) {
        num = NPC_D_PVM_DP_QXSP_P9_COM_SEND_DATA;
        memcpy(req + 4, body + 4, 12);  // port, selector, n
        reqLen = 16;
      } else if (code == ORDER_CUSTOM) {
        if (dev->usProVersion <= NPC_D_PVM_DP_QXSP_VER_0207 && strcmp(dev->szCustomId, "rqvl") == 0) {
          NPC_F_LOG_SR_WriteLog("[rqvl]version < 2.8 not support.", 2);
          AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
          return;
        }
        num = NPC_D_PVM_DP_QXSP_PA_CUSTOM;
        memcpy(req, body + 4, 8);  // function id, n
        reqLen = 8;
      } else {
        num = NPC_D_PVM_DP_QXSP_PB_DUP_UPGRADE_DATA;
        memcpy(req, body + 4, 8);  // upgrade id, n
        reqLen = 8;
      }
      break;
    }
    case ORDER_UNS_ADD_USER:
      num = NPC_D_PVM_DP_QXSP_P9_UNS_ADD_USER;
      putText32(req + 4, body + 4);
      putText32(req + 36, body + 36);
      memcpy(req + 68, body + 68, 8 + 4 * NPC_D_PVM_USER_RIGHT_MAX_NUM);  // flags, count, rights
      reqLen = 332;
      break;
    case ORDER_UNS_DEL_USER:
      num = NPC_D_PVM_DP_QXSP_P9_UNS_DEL_USER;
      putText32(req + 4, body + 4);
      reqLen = 36;
      break;
    case ORDER_UNS_GET_USER_POP:
      num = NPC_D_PVM_DP_QXSP_P9_UNS_GET_USER_POP;
      putText32(req + 4, body + 4);
      reqLen = 300;
      break;
    case ORDER_UNS_SET_USER_POP:
      num = NPC_D_PVM_DP_QXSP_P9_UNS_SET_USER_POP;
      putText32(req + 4, body + 4);
      memcpy(req + 36, body + 36, 8 + 4 * NPC_D_PVM_USER_RIGHT_MAX_NUM);
      reqLen = 300;
      break;
    case ORDER_RMY_QUERY_ABILITY:
      num = NPC_D_PVM_DP_QXSP_PB_RMY_QUERY_ABILITY;
      memcpy(req + 4, body + 4, 4);
      reqLen = 12;
      break;
    case ORDER_RMY_REBOOT:
      num = NPC_D_PVM_DP_QXSP_PB_RMY_REBOOT;
      break;
    case ORDER_RMY_STOP:
      num = NPC_D_PVM_DP_QXSP_PB_RMY_STOP;
      break;
    case ORDER_DUP_QUERY_DEV_VER_INFO:
      num = NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_DEV_VER_INFO;
      reqLen = 28;
      break;
    case ORDER_DUP_REQU_UPGRADE:
      num = NPC_D_PVM_DP_QXSP_PB_DUP_REQU_UPGRADE;
      memcpy(req + 4, body + 4, 8);  // two u16 and the i32
      reqLen = 16;
      break;
    case ORDER_DUP_QUERY_PROGRESS:
    case ORDER_DUP_QUERY_TRANS_POS:
      num = code == ORDER_DUP_QUERY_PROGRESS ? NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_PROGRESS
                                             : NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_TRANS_POS;
      memcpy(req, body + 4, 4);  // upgrade id
      reqLen = 8;
      break;
    case ORDER_TIMER_SNAPSHOT:
      num = NPC_D_PVM_DP_QXSP_PC_CHS_TIMER_SNAPSHOT;
      memcpy(req, body + 4, 8);  // the value 1 and the snapshot type
      reqLen = 776;
      break;
    default:
      return;
  }
  NPC_F_PVM_QXSP_OrderCh_SendTransData(msg, len, dev, cam, num, req, reqLen, ext, extLen);
}

// ---------------------------------------------------------------------------------------------
// Answers with data.

void Self::NPC_F_PVM_QXSP_DoProData_DataAnswer(const NPC_S_PVM_DP_QXSP_MSG_HEAD& h, const uint8_t* pkt, int len) {
  const char* name = NPC_F_PVM_QXSP_GetMsgName(h.usMsgFuncId);
  NPC_S_PVM_DP_TRANS_DATA* t = QueryTrans(h.dwTransId);
  if (!t || !t->tRequ.Has()) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProData_%s NPC_F_PVM_QXSP_QueryTransDataByTransId fail.", name);
    return;
  }
  const int32_t code = keptCode(t->tRequ);
  const DataAnswerRule* rule = dataAnswerRule(h.usMsgFuncId);
  if (!rule) return;
  const int32_t want = rule->iOrder;
  const int orderLen = rule->iOrderLen, need = rule->iNeed;
  if (code != want) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProData_%s answers order %d.", name, code);
    return;
  }
  const int requLen = t->tRequ.iRequDataLen;
  uint8_t* requ = reinterpret_cast<uint8_t*>(t->tRequ.pRequDataBuf);
  if (orderLen != 0 && requLen != orderLen) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProData_%s iRequDataLen error: %d.", name, requLen);
    DeleteTrans(h.dwTransId);
    return;
  }
  if (h.ucResult != 0) {
    char text[64];
    const int32_t r = NPC_F_PVM_QXSP_TransProErrorCode(h.ucResult, sizeof text, text);
    NPC_F_LOG_SR_ShowInfoF("QXSP Pro Response: %s，Result: %s.", name, text);
    AnswerPending(&t->tRequ, r);
    DeleteTrans(h.dwTransId);
    return;
  }
  // An answer too short for what it carries: the order is answered 2009.
  auto shortPacket = [&] {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProData_%s iPacketLen error: %d.", name, len);
    AnswerPending(&t->tRequ, NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR);
    DeleteTrans(h.dwTransId);
  };
  if (len < need) {
    shortPacket();
    return;
  }
  // Answers that write into the kept order in place, which then goes up answered 0.
  bool inPlace = true;
  switch (h.usMsgFuncId) {
    case NPC_D_PVM_DP_QXSP_P9_UNS_GET_USER_POP: {
      int32_t count = i32At(pkt + 60);
      if (count < 0) count = 0;
      if (count > NPC_D_PVM_USER_RIGHT_MAX_NUM) count = NPC_D_PVM_USER_RIGHT_MAX_NUM;
      if (len < 64 + 4 * count) {
        shortPacket();
        return;
      }
      memcpy(requ + kHead + 36, pkt + 56, 4);
      putI32(requ + kHead + 40, count);
      memcpy(requ + kHead + 44, pkt + 64, static_cast<size_t>(4 * count));
      break;
    }
    case NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_DEV_VER_INFO:
      memcpy(requ + kHead + 4, pkt + 24, 16);
      break;
    case NPC_D_PVM_DP_QXSP_PB_DUP_REQU_UPGRADE:
      memcpy(requ + kHead + 12, pkt + 32, 4);
      break;
    case NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_PROGRESS:
    case NPC_D_PVM_DP_QXSP_PB_DUP_QUERY_TRANS_POS:
      memcpy(requ + kHead + 8, pkt + 24, 4);
      break;
    case NPC_D_PVM_DP_QXSP_PC_CHS_TIMER_SNAPSHOT:
      for (int i = 0; i < 4; ++i) {
        memcpy(requ + kHead + 12 + i * kSnapshotBlockLen, pkt + 28 + i * kSnapshotBlockLen, kSnapshotBlockLen);
      }
      break;
    case NPC_D_PVM_DP_QXSP_PB_DUP_UPGRADE_DATA: {
      // The answer is the order's first 12 body bytes with the data length set to 0.
      uint8_t fixed[12];
      memcpy(fixed, requ + kHead, sizeof fixed);
      putI32(fixed + 8, 0);
      std::vector<uint8_t> resp;
      if (NPC_F_PVM_MSG_BuildOrderResp(&resp, requ, requLen, 0, fixed, sizeof fixed)) {
        SendOrderUp(resp.data(), static_cast<int>(resp.size()));
      }
      DeleteTrans(h.dwTransId);
      return;
    }
    default:
      inPlace = false;
      break;
  }
  if (inPlace) {
    AnswerPending(&t->tRequ, 0);
    DeleteTrans(h.dwTransId);
    return;
  }
  // Answers that carry variable data: the order's first body bytes, a length slot where the
  // order has one, then the answer's data.
  int keepBody = 8, lenAt = 8, dataAt = 12, src = 32;
  switch (h.usMsgFuncId) {
    case NPC_D_PVM_DP_QXSP_P9_GET_DEF_CONFIG:
      keepBody = 16, lenAt = -1, dataAt = 16, src = 36;
      break;
    case NPC_D_PVM_DP_QXSP_P9_IEC_EXP_CONFIG:
      keepBody = 8, lenAt = -1, dataAt = 8, src = 28;
      break;
    case NPC_D_PVM_DP_QXSP_PA_CUSTOM:
      src = 28;
      break;
    default:  // configuration and ability data from 32
      break;
  }
  if (requLen < kHead + keepBody) {
    DeleteTrans(h.dwTransId);
    return;
  }
  const uint8_t* data = pkt + src;
  int n = len - src;
  std::vector<uint8_t> filled;
  if (h.usMsgFuncId == NPC_D_PVM_DP_QXSP_P9_GET_CONFIG &&
      i32At(requ + kHead + 4) == NPC_D_PVM_DP_QXSP_CFG_TYPE_MOTION) {
    // Motion detection always answers its whole record: cut or filled with zeros.
    const int rec = NPC_F_PVM_QXSP_GetCfgType(NPC_D_PVM_DP_QXSP_CFG_TYPE_MOTION).iRecordLen;
    filled.assign(static_cast<size_t>(rec), 0);
    memcpy(filled.data(), data, static_cast<size_t>(n < rec ? n : rec));
    data = filled.data();
    n = rec;
  }
  uint8_t fixed[16];
  memcpy(fixed, requ + kHead, static_cast<size_t>(keepBody));
  if (lenAt >= 0) putI32(fixed + lenAt, n);
  std::vector<uint8_t> resp;
  if (NPC_F_PVM_MSG_BuildOrderResp(&resp, requ, requLen, 0, fixed, static_cast<size_t>(dataAt), data,
                                   static_cast<size_t>(n))) {
    SendOrderUp(resp.data(), static_cast<int>(resp.size()));
  }
  DeleteTrans(h.dwTransId);
}

// ---------------------------------------------------------------------------------------------
// Requests of the device.

// An alarm goes to the first camera of the connection's device on the alarm's channel; an alarm
// for a channel without camera is dropped.
void Self::NPC_F_PVM_QXSP_DoProPacket_P5_ALARM(Conn* conn, const uint8_t* pkt, int len, bool bSendAlarm) {
  NPC_S_PVM_DP_QXSP_ALARM a;
  if (!NPC_F_PVM_QXSP_ReadAlarm(pkt, static_cast<size_t>(len), bSendAlarm, &a)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProPacket_%s iPacketLen error: %d.",
                           bSendAlarm ? "P5_SEND_ALARM_INFO" : "P5_UP_ALARM_INFO", len);
    return;
  }
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev) return;
  Cam* target = nullptr;
  ForEachCamera(dev, [&](Cam* c) {
    if (!target && c->iChNo == a.iChannel) target = c;
  });
  if (!target) {
    NPC_F_LOG_SR_ShowInfoF("QXSP Alarm Of Channel %d Without Camera.", a.iChannel);
    return;
  }
  std::vector<uint8_t> m;
  if (NPC_F_PVM_MSG_BuildAlarmData(&m, static_cast<uint32_t>(VendorId()), target->dwCameraConnId, a.iAlarmType,
                                   a.tAlarmTime, a.iAlarmParam, a.sAlarmText)) {
    SendOrderUp(m.data(), static_cast<int>(m.size()));
  }
}

// A custom request of the device goes up to the camera of its connection, or, on the order
// connection, to the device's first camera of channel 0.
void Self::NPC_F_PVM_QXSP_DoProPacket_PA_CUSTOM_REQU(Conn* conn, const uint8_t* pkt, int len) {
  NPC_F_LOG_SR_ShowInfo("Recv Custom Feature Resquest.");
  if (len < 28) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProPacket_PA_CUSTOM iPacketLen error: %d.", len);
    return;
  }
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev) return;
  Cam* target = nullptr;
  if (conn->bOfCamera) {
    target = dev->tCameraTable.At(conn->iCameraIndex);
  } else {
    ForEachCamera(dev, [&](Cam* c) {
      if (!target && c->iChNo == 0) target = c;
    });
  }
  if (!target) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProPacket_PA_CUSTOM no camera.", 2);
    return;
  }
  std::vector<uint8_t> m;
  if (NPC_F_PVM_MSG_BuildRawDataCustom(&m, static_cast<uint32_t>(VendorId()), target->dwCameraConnId, i32At(pkt + 20),
                                       pkt + 28, static_cast<size_t>(len - 28))) {
    SendOrderUp(m.data(), static_cast<int>(m.size()));
  }
}
