// HZXM record search on the module: orders 544, 545 and 771, the answer 1441, the search's
// time-out and its end with the order connection or the device.
#include <cstdio>
#include <cstring>

#include "bus/pvm_result.h"
#include "protocols/hzxm/hzxm_protocol.h"
#include "protocols/hzxm/hzxm_search.h"
#include "runtime/log.h"

using Self = NPC_C_PVM_DP_HZXM_Protocol;

namespace {

// Answer codes of the search orders.
constexpr int32_t kUnknownOrBusy = 1;
// Answer codes this file passes to AnswerOrder: no order connection, a send that failed, and a
// request that could not be kept.
constexpr int32_t kNoOrderConn = 2;
constexpr int32_t kSendFail = 3;
constexpr int32_t kCopyFail = 5;

// "YYYY-MM-DD hh:mm:ss" with zero padding: 19 characters and a NUL, which fits the 32-byte buffers
// of the caller. snprintf cuts anything wider.
void TimeText(const NPC_S_TD_DATE_TIME& t, char* out, size_t size) {
  snprintf(out, size, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", t.iYear, t.iMonth, t.iDay, t.iHour, t.iMinute,
           t.iSecond);
}

}  // namespace

// 544 carries begin, end and mask at body offsets 4, 16 and 28; 545 and 771 at 40, 52 and 12.
void Self::NPC_F_PVM_HZXM_DoOrderData_ORDER_QUERY_FILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  const int32_t code = v.tHead.iMsgId;
  NPC_S_TD_DATE_TIME begin = {}, end = {};
  uint32_t mask = 0;
  Dev* dev = nullptr;
  Cam* cam = nullptr;
  if (code == ORDER_QUERY_RECFILE) {
    NPC_S_PVM_ORDER_BODY_QUERY_RECFILE b;
    // OrderCamera is handed kUnknownOrBusy as its refusal code. When it returns null, nothing
    // further is done here.
    cam = OrderCamera(msg, len, v, &b, &dev, kUnknownOrBusy);
    begin = b.tBeginTime;
    end = b.tEndTime;
    mask = b.dwFileType;
  } else {
    NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE b;
    cam = OrderCamera(msg, len, v, &b, &dev, kUnknownOrBusy);
    begin = b.tBeginTime;
    end = b.tEndTime;
    mask = b.dwFileType;
  }
  if (!cam) return;
  NPC_S_PVM_DP_HZXM_SEARCH_DATA& s = dev->tSearch;
  // One search per device: a second order while one waits is answered with the same code as an
  // unknown camera.
  if (s.tRequ.Has()) {
    NPC_F_LOG_SR_WriteLog("Querying File.", 2);
    AnswerOrder(msg, len, kUnknownOrBusy);
    return;
  }
  Conn* conn = OrderConn(dev);
  if (!conn) {
    AnswerOrder(msg, len, kNoOrderConn);
    return;
  }
  // The order is kept before sending, so the answer can later be built from its bytes. If the send
  // fails, the kept copy is cleared and the order answered kSendFail.
  if (!s.tRequ.Keep(msg, len)) {
    AnswerOrder(msg, len, kCopyFail);
    return;
  }
  char b[32], e[32];
  TimeText(begin, b, sizeof b);
  TimeText(end, e, sizeof e);
  const char* type = nullptr;
  const char* event = nullptr;
  NPC_F_PVM_DP_HZXM_SearchMask(mask, &type, &event);
  const std::string text = NPC_F_PVM_DP_HZXM_PGT_FileQueryText(b, cam->iChNo, e, event, type, dev->sSessionId);
  if (!NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C17_FILESEARCH_REQ, text)) {
    s.tRequ.Clear();
    AnswerOrder(msg, len, kSendFail);
    return;
  }
  // The search fields are written only after a successful send. The timer reads tSendTime, and the
  // answer handler reads dwConnId and the code.
  s.iOrderCode = code;
  s.iChNo = cam->iChNo;
  s.dwMask = mask;
  s.tSendTime = NowMono();
  s.dwConnId = conn->dwLogicConnId;
}

// The answer is taken on the order connection the request went out on. Ret 100 answers the
// order with its records; another Ret answers 2008; an answer that does not parse 2001.
bool Self::NPC_F_PVM_HZXM_DoProData_Search(Conn* conn, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_HZXM_PRO_HEAD h;
  if (!NPC_F_PVM_DP_HZXM_ReadHead(pkt, static_cast<size_t>(len), &h)) return false;
  // False for packets that are not search answers or whose sequence is at or above the custom
  // minimum. Every other path returns true, including the logged drops.
  if (h.usMessageId != NPC_D_PVM_DP_HZXM_MSG_C17_FILESEARCH_RSP || h.dwSequence >= NPC_D_PVM_DP_HZXM_CUSTOM_SEQUENCE_MIN) {
    return false;
  }
  Dev* dev = DevAt(conn->iDevIndex);
  // An answer arriving on a connection other than the one that carried the request is dropped, and
  // the search keeps waiting.
  if (!dev || !dev->tSearch.tRequ.Has() || dev->tSearch.dwConnId != conn->dwLogicConnId) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoProData_C17_FILESEARCH_RSP no search waits.", 2);
    return true;
  }
  NPC_S_PVM_DP_HZXM_SEARCH_DATA& s = dev->tSearch;
  int ret = 0;
  std::vector<NPC_S_PVM_DP_HZXM_FILE> files;
  const int r = NPC_F_PVM_DP_HZXM_PPR_ParserBody_C17_FILESEARCH_RSP(
      reinterpret_cast<const char*>(pkt) + NPC_D_PVM_DP_HZXM_HEAD_LEN,
      static_cast<size_t>(len - NPC_D_PVM_DP_HZXM_HEAD_LEN), &ret, &files);
  if (r != NPC_D_PVM_DP_HZXM_PARSE_OK) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket NPC_F_PVM_DP_HZXM_PPR_ParserBody_C17_FILESEARCH_RSP fail.", 2);
    NPC_F_PVM_HZXM_SearchEnd(dev, NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR);
    return true;
  }
  if (ret != NPC_D_PVM_DP_HZXM_RET_OK) {
    NPC_F_LOG_SR_WriteLogF("Query File Response: Fail: %d", ret);
    NPC_F_PVM_HZXM_SearchEnd(dev, NPC_D_PVM_ERRORCODE_QUERY_FILE_FAIL);
    return true;
  }
  const uint8_t* requ = reinterpret_cast<const uint8_t*>(s.tRequ.pRequDataBuf);
  const int requLen = s.tRequ.iRequDataLen;
  const size_t fixedLen = s.iOrderCode == ORDER_QUERY_RECFILE ? sizeof(NPC_S_PVM_ORDER_BODY_QUERY_RECFILE)
                                                               : sizeof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE);
  std::vector<uint8_t> body, resp;
  // The kept request must hold the message head and the whole fixed body before that body is
  // copied into the answer.
  if (requLen < NPC_D_PVM_ORDER_MSG_HEAD_LEN + static_cast<int>(fixedLen) ||
      !NPC_F_PVM_DP_HZXM_SearchAnswerBody(s.iOrderCode, requ + NPC_D_PVM_ORDER_MSG_HEAD_LEN, fixedLen, s.iChNo, s.dwMask,
                                          files, &body) ||
      !NPC_F_PVM_MSG_BuildOrderResp(&resp, requ, requLen, 0, body.data(), body.size())) {
    NPC_F_PVM_HZXM_SearchEnd(dev, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return true;
  }
  NPC_F_LOG_SR_ShowInfoF("Query File Response: Success: %d.", static_cast<int>(files.size()));
  // Clearing the search before sending frees the device for the next order. dwConnId stays set,
  // but Has() is false, so a late second answer is dropped.
  s.tRequ.Clear();
  SendOrderUp(resp.data(), static_cast<int>(resp.size()));
  return true;
}

void Self::NPC_F_PVM_HZXM_SearchTimer(Dev* dev) {
  // Elapsed monotonic seconds are compared with the limit: a search sent at 100 ends at 130 or
  // later.
  if (dev->tSearch.tRequ.Has() && NowMono() - dev->tSearch.tSendTime >= NPC_D_PVM_DP_HZXM_SEARCH_TIMEOUT_SECS) {
    NPC_F_LOG_SR_WriteLog("Query File TimeOut.", 2);
    NPC_F_PVM_HZXM_SearchEnd(dev, NPC_D_PVM_ERRORCODE_REQU_OPER_TIMEOUT);
  }
}

// Only a pending order is answered; the request and the connection id are cleared in every case.
void Self::NPC_F_PVM_HZXM_SearchEnd(Dev* dev, int32_t iResult) {
  if (dev->tSearch.tRequ.Has()) AnswerPending(&dev->tSearch.tRequ, iResult);
  dev->tSearch.tRequ.Clear();
  dev->tSearch.dwConnId = 0;
}

// Losing the order connection ends a waiting search with the peer-closed result; without one, it
// only clears the fields.
void Self::OnOrderConnLost(Dev* dev) { NPC_F_PVM_HZXM_SearchEnd(dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED); }
