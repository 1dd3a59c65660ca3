// The protocol-bus camera's operation catalogue beyond the session core: recording searches and
// file queries with their result lists, recording playback and its control, talk and the data
// sent down, stream control, video quality, PTZ, alarm subscription, downloads, configuration,
// custom functions and the generic calls (serial port, users, device management, upgrade).
//
// Each operation takes its row of the operation table, checks what the caller gave, runs the
// row's preconditions and order through the shared steps of camera/nxtp_camera.cpp, reads the
// answer through checked offsets and shows the row's success line.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bus/pvm_msg.h"
#include "camera/nxtp_camera.h"
#include "runtime/list.h"
#include "runtime/log.h"
#include "runtime/reader.h"
#include "runtime/text.h"
#include "runtime/thread.h"

namespace {

const NPC_S_VPI_NXTP_OP& row(int op) { return *NPC_F_VPI_NXTP_GetOp(op); }

// A date-time strictly later than another, compared field by field.
bool later(const NPC_S_TD_DATE_TIME& a, const NPC_S_TD_DATE_TIME& b) {
  const int64_t ka[] = {a.iYear, a.iMonth, a.iDay, a.iHour, a.iMinute, a.iSecond, a.iMinsecond};
  const int64_t kb[] = {b.iYear, b.iMonth, b.iDay, b.iHour, b.iMinute, b.iSecond, b.iMinsecond};
  for (size_t i = 0; i < sizeof ka / sizeof ka[0]; ++i)
    if (ka[i] != kb[i]) return ka[i] > kb[i];
  return false;
}

// Result lists are runtime lists of whole records, read back through the list's own cursor.
void* createResultList() {
  if (NPC_F_THREAD_TEST_ShouldFail("NPC_F_MPI_MON_Camera_PR_CreateResultList malloc")) return nullptr;
  return NPC_F_TOOLS_LIST_CreateList();
}

bool addResult(void* list, const void* record, int size) {
  if (NPC_F_THREAD_TEST_ShouldFail("NPC_F_MPI_MON_Camera_PR_AddResultData malloc")) return false;
  return NPC_F_TOOLS_LIST_AddData(list, record, size) == 1;
}

// Copies the first size bytes of the next record; 0 at the end or for a record shorter than that.
int nextResult(void* list, void* out, size_t size) {
  if (!list || !out) return 0;
  int len = 0;
  const void* p = NPC_F_TOOLS_LIST_QueryNextNode(list, &len);
  if (!p || len < 0 || static_cast<size_t>(len) < size) return 0;
  memcpy(out, p, size);
  return 1;
}

int moveFirst(void* list) {
  if (!list) return 0;
  NPC_F_TOOLS_LIST_MoveFirst(list);
  return 1;
}

// The caller's recording record, field by field from the device's.
NPC_S_MPI_MON_REC_FILE toRecFile(const NPC_S_MON_DEV_REC_FILE& d) {
  NPC_S_MPI_MON_REC_FILE r;
  memset(&r, 0, sizeof r);
  NPC_F_TEXT_CopyRaw(r.sFileName, sizeof r.sFileName, d.sFileName, sizeof d.sFileName);
  r.iFileSize = d.iFileSize;
  r.iFileType = d.iFileType;
  r.iReserve = d.iReserve;
  r.tBeginTime = d.tBeginTime;
  r.tEndTime = d.tEndTime;
  r.iRecTimeLen = d.iRecTimeLen;
  r.iFileFormat = d.iFileFormat;
  r.iParam1 = d.iParam1;
  r.iParam2 = d.iParam2;
  return r;
}

// A caller's text into a fixed field of an order: at most size - 1 bytes, NUL-terminated.
template <size_t N>
void putText(char (&dst)[N], const char* src) {
  NPC_F_TEXT_CopyRaw(dst, N, src ? src : "", N);
}

// A user order's body: zeros, the camera id and the user name.
template <typename Body>
void putUser(Body* body, uint32_t cameraId, const char* user) {
  memset(body, 0, sizeof *body);
  body->dwCameraConnId = cameraId;
  putText(body->sUserName, user);
}

// A user's flags and rights (the caller checked 0 <= n <= 64; without rights the count is 0).
template <typename Body>
void putRights(Body* body, uint32_t flags, int n, const uint32_t* rights) {
  if (!rights) n = 0;
  body->dwUserFlags = flags;
  body->iRightNum = n;
  if (n > 0) memcpy(body->dwRightTable, rights, static_cast<size_t>(n) * sizeof rights[0]);
}

// The part the three file queries share: the camera id, channel, stream, file type, create mode
// and the first n entries of the alarm event table (n cut to 0..16, a caller's table holds 16).
template <typename Body>
void putFileQuery(Body* body, uint32_t cameraId, int chNo, int streamNo, uint32_t fileType, int createMode,
                  const unsigned char* table, int n) {
  memset(body, 0, sizeof *body);
  body->dwCameraConnId = cameraId;
  body->iChNo = chNo;
  body->iStreamNo = streamNo;
  body->dwFileType = fileType;
  body->iCreateMode = createMode;
  if (!table || n < 0) n = 0;
  if (n > NPC_D_PVM_ALARM_EVENT_TABLE_LEN) n = NPC_D_PVM_ALARM_EVENT_TABLE_LEN;
  if (n > 0) memcpy(body->ucAlarmEventTable, table, static_cast<size_t>(n));
  body->iAlarmEventNum = n;
}

// The times of a file query (zero where not given): date-times, or dates for the date query.
void putTimes(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE* body, const NPC_S_TD_DATE_TIME* begin,
              const NPC_S_TD_DATE_TIME* end) {
  if (begin) body->tBeginTime = *begin;
  if (end) body->tEndTime = *end;
}
void putTimes(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_DATE* body, const NPC_S_TD_DATE* begin, const NPC_S_TD_DATE* end) {
  if (begin) body->tBeginDate = *begin;
  if (end) body->tEndDate = *end;
}

}  // namespace

// --- Answers ---------------------------------------------------------------------------------------

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_ReadRecords(const Op& op, const CallAnswer& ans, int countOffset,
                                                               int recordsOffset, int recSize,
                                                               NPC_S_PVM_RECORD_ARRAY* records) {
  const NPC_S_PVM_ORDER_MSG_VIEW v = ans.view(op.iMsgId);
  if (v.tHead.iBodyLen < recordsOffset) return NPC_F_MPI_MON_Camera_PR_FormatError(op, NPC_D_MPI_MON_ERROR_ANSWER_SIZE);
  // The count is checked against the body in 64 bits; a negative count never matches.
  if (!NPC_F_PVM_MSG_ReadRecordArray(v, countOffset, recordsOffset, recSize, INT32_MAX, records))
    return NPC_F_MPI_MON_Camera_PR_FormatError(op, NPC_D_MPI_MON_ERROR_NO_MEMORY);
  return 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_CallForData(const Op& op, const void* body, int bodyLen, int offset,
                                                               bool allowEmpty, char** buf, int* length) {
  CallAnswer ans;
  int ret = NPC_F_MPI_MON_Camera_PR_RunOp(op, body, bodyLen, &ans);
  if (ret == 0) ret = NPC_F_MPI_MON_Camera_PR_TakeAnswerData(op, ans, offset, allowEmpty, buf, length);
  if (ret == 0) NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return ret;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_TakeAnswerData(const Op& op, const CallAnswer& ans, int offset,
                                                                  bool allowEmpty, char** buf, int* length) {
  const int len = ans.pBuf ? ans.iLen : 0;
  if (allowEmpty ? len < offset : len <= offset)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_NO_MEMORY, op.tDataFail,
                                          NPC_D_MPI_MON_ERROR_NO_MEMORY);
  const int n = len - offset;
  if (buf) {
    char* out = NPC_F_THREAD_TEST_ShouldFail("NPC_F_MPI_MON_Camera_PR_TakeAnswerData malloc")
                    ? nullptr
                    : static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (!out)
      return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_NO_MEMORY, op.tCopyFail,
                                            NPC_D_MPI_MON_ERROR_NO_MEMORY);
    if (n > 0) memcpy(out, ans.pBuf + offset, static_cast<size_t>(n));
    out[n] = 0;
    *buf = out;
  }
  if (length) *length = n;
  return 0;
}

// --- Searches --------------------------------------------------------------------------------------

void* NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_NewResultList(const Op& op) {
  if (NPC_F_MPI_MON_Camera_PR_CheckOp(op) != 0) return nullptr;
  void* list = createResultList();
  if (!list) NPC_F_MPI_MON_Camera_PR_SetLastError(NPC_D_MPI_MON_ERROR_CREATE_FAIL, op, op.tAllocFail);
  return list;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_AddResult(const Op& op, void* list, const void* record, int size) {
  if (addResult(list, record, size)) return 0;
  NPC_F_MPI_MON_Camera_PR_SetLastError(NPC_D_MPI_MON_ERROR_ADD_LIST_FAIL, op, op.tDataFail);
  return NPC_D_MPI_MON_ERROR_ADD_LIST_FAIL;
}

// Order 544, paged where the module's record says its answers come in pages of 64 (the call layer
// answers which module serves the camera's vendor and with which capabilities): a full page asks
// again from the end time of its 64th record. The paging stops when that time is not later than
// the page's begin, which would otherwise ask for the same page for ever. A failing first page
// frees the list (null); a failing later page keeps what was gathered.
NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SearchRecFileFromDev(
    const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end, uint32_t fileType) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_SEARCH_REC_FILE);
  void* list = NPC_F_MPI_MON_Camera_PR_NewResultList(op);
  if (!list) return nullptr;
  const NPC_S_PVM_MODULE_RECORD* module = NPC_F_NXTP_SYN_QueryVendor(m_hCallLayer, m_dwVendorId);
  const bool paged = module && (module->dwCapFlags & NPC_D_PVM_CAP_PAGED_REC_QUERY);

  NPC_S_PVM_ORDER_BODY_QUERY_RECFILE body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = m_dwCameraConnId.load();
  if (begin) body.tBeginTime = *begin;
  if (end) body.tEndTime = *end;
  body.dwFileType = fileType;
  CallAnswer ans;
  for (bool first = true;; first = false) {
    NPC_S_PVM_RECORD_ARRAY recs{};
    int ret = NPC_F_MPI_MON_Camera_PR_CallOrder(op, &body, sizeof body, m_iCallTimeoutMs, &ans);
    if (ret == 0)
      ret = NPC_F_MPI_MON_Camera_PR_ReadRecords(op, ans, offsetof(NPC_S_PVM_ORDER_BODY_QUERY_RECFILE, iRecNum),
                                                sizeof body, sizeof(NPC_S_MON_DEV_REC_FILE), &recs);
    NPC_S_MON_DEV_REC_FILE d;
    for (int32_t i = 0; ret == 0 && i < recs.iRecNum; ++i) {
      NPC_F_PVM_MSG_GetRecord(recs, i, &d);
      const NPC_S_MPI_MON_REC_FILE r = toRecFile(d);
      ret = NPC_F_MPI_MON_Camera_PR_AddResult(op, list, &r, sizeof r);
    }
    if (ret != 0) {
      if (!first) return list;
      NPC_F_TOOLS_LIST_ReleaseList(list);
      return nullptr;
    }
    if (!paged || recs.iRecNum != NPC_D_PVM_REC_FILE_PAGE_NUM) break;
    NPC_F_PVM_MSG_GetRecord(recs, NPC_D_PVM_REC_FILE_PAGE_NUM - 1, &d);
    if (!later(d.tEndTime, body.tBeginTime)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_Camera_SearchRecFileFromDev next page does not begin later, stop.", 2);
      break;
    }
    body.tBeginTime = d.tEndTime;
  }
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return list;
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SearchColl_Release(NPC_H_MPI_MON_RESULT_LIST list) {
  NPC_F_TOOLS_LIST_ReleaseList(list);
}
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(NPC_H_MPI_MON_RESULT_LIST list) {
  return moveFirst(list);
}
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(NPC_H_MPI_MON_RESULT_LIST list,
                                                                          NPC_S_MPI_MON_REC_FILE* record) {
  return nextResult(list, record, sizeof *record);
}

NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_QueryFileList(const Op& op, const void* body,
                                                                                       int bodyLen, int countOffset,
                                                                                       int recordsOffset, int recSize) {
  void* list = NPC_F_MPI_MON_Camera_PR_NewResultList(op);
  if (!list) return nullptr;
  CallAnswer ans;
  NPC_S_PVM_RECORD_ARRAY recs{};
  int ret = NPC_F_MPI_MON_Camera_PR_CallOrder(op, body, bodyLen, m_iCallTimeoutMs, &ans);
  if (ret == 0) ret = NPC_F_MPI_MON_Camera_PR_ReadRecords(op, ans, countOffset, recordsOffset, recSize, &recs);
  for (int32_t i = 0; ret == 0 && i < recs.iRecNum; ++i)
    ret = NPC_F_MPI_MON_Camera_PR_AddResult(op, list, recs.pRecords + static_cast<int64_t>(i) * recSize, recSize);
  if (ret != 0) {
    NPC_F_TOOLS_LIST_ReleaseList(list);
    return nullptr;
  }
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return list;
}

NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_QueryFile(
    int chNo, int streamNo, uint32_t fileType, int createMode, const unsigned char* alarmEventTable, int alarmEventNum,
    const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end) {
  NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE body;
  putFileQuery(&body, m_dwCameraConnId.load(), chNo, streamNo, fileType, createMode, alarmEventTable, alarmEventNum);
  putTimes(&body, begin, end);
  return NPC_F_MPI_MON_Camera_PR_QueryFileList(row(NPC_D_VPI_NXTP_OP_QUERY_FILE), &body, sizeof body,
                                               offsetof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE, iRecNum), sizeof body,
                                               sizeof(NPC_S_MON_FILE_HEAD_INFO));
}

// The range answer carries whole 224-byte records; FileList_GetNextFileRange reads their first 36.
NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_QueryFileTimeRange(
    int chNo, int streamNo, uint32_t fileType, int createMode, const unsigned char* alarmEventTable, int alarmEventNum,
    const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end) {
  NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_RANGE body;
  putFileQuery(&body, m_dwCameraConnId.load(), chNo, streamNo, fileType, createMode, alarmEventTable, alarmEventNum);
  putTimes(&body, begin, end);
  return NPC_F_MPI_MON_Camera_PR_QueryFileList(row(NPC_D_VPI_NXTP_OP_QUERY_FILE_TIME_RANGE), &body, sizeof body,
                                               offsetof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_RANGE, iRecNum),
                                               sizeof body, sizeof(NPC_S_MON_FILE_HEAD_INFO));
}

NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_QueryFileDateRange(
    int chNo, int streamNo, uint32_t fileType, int createMode, const unsigned char* alarmEventTable, int alarmEventNum,
    const NPC_S_TD_DATE* beginDate, const NPC_S_TD_DATE* endDate) {
  NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_DATE body;
  putFileQuery(&body, m_dwCameraConnId.load(), chNo, streamNo, fileType, createMode, alarmEventTable, alarmEventNum);
  putTimes(&body, beginDate, endDate);
  return NPC_F_MPI_MON_Camera_PR_QueryFileList(row(NPC_D_VPI_NXTP_OP_QUERY_FILE_DATE_RANGE), &body, sizeof body,
                                               offsetof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_DATE, iRecNum), sizeof body,
                                               sizeof(NPC_S_MON_FILE_RECORD_DATE));
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_FileList_Release(NPC_H_MPI_MON_RESULT_LIST list) {
  NPC_F_TOOLS_LIST_ReleaseList(list);
}
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_FileList_MoveFirst(NPC_H_MPI_MON_RESULT_LIST list) {
  return moveFirst(list);
}
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_FileList_GetNextFile(NPC_H_MPI_MON_RESULT_LIST list,
                                                                     NPC_S_MON_FILE_HEAD_INFO* record) {
  return nextResult(list, record, sizeof *record);
}
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_FileList_GetNextFileRange(NPC_H_MPI_MON_RESULT_LIST list,
                                                                          NPC_S_MON_FILE_RANGE_INFO* record) {
  return nextResult(list, record, sizeof *record);
}
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_FileList_GetNextFileDate(NPC_H_MPI_MON_RESULT_LIST list,
                                                                         NPC_S_MON_FILE_RECORD_DATE* record) {
  return nextResult(list, record, sizeof *record);
}

// --- Recording playback -----------------------------------------------------------------------------

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_CallStartPlay(const Op& op, const void* body, int bodyLen) {
  CallAnswer ans;
  const int ret = NPC_F_MPI_MON_Camera_PR_CallOrder(op, body, bodyLen, m_iCallTimeoutMs, &ans);
  if (ret != 0) return ret;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  NPC_F_MPI_MON_Camera_PR_SetPlaying(NPC_D_MPI_MON_CAMERA_PLAY_TYPE_RECORD);
  return 0;
}

// Order 547 with the record's file name. An index outside 0..2 (or no record) returns 12 while
// the stored code is 107; by time without both times returns 108 while the stored code is 12.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int byTime,
                                                                 const NPC_S_TD_DATE_TIME* begin,
                                                                 const NPC_S_TD_DATE_TIME* end, int index) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_START_PLAY_FILE);
  if (index < 0 || index > 2 || !file)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_NO_CONNECT, op.tIndex, NPC_D_MPI_MON_ERROR_PARAM);
  int ret = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (ret != 0) return ret;
  if (byTime && (!begin || !end))
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PLAYING);
  NPC_S_PVM_ORDER_BODY_START_PLAY_RECFILE body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = m_dwCameraConnId.load();
  NPC_F_TEXT_CopyRaw(body.sFileName, sizeof body.sFileName, file->sFileName, sizeof file->sFileName);
  body.iByTime = byTime;
  if (byTime) {
    body.tBeginTime = *begin;
    body.tEndTime = *end;
  }
  return NPC_F_MPI_MON_Camera_PR_CallStartPlay(op, &body, sizeof body);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int index) {
  return NPC_F_MPI_MON_Camera_PR_StartPlayFile(file, 0, nullptr, nullptr, index);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int index,
                                                              NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb, void* user) {
  const int ret = NPC_F_MPI_MON_Camera_PR_StartPlayFile(file, 0, nullptr, nullptr, index);
  if (ret == 0) NPC_F_MPI_MON_Camera_SetMediaStreamCallback(cb, user);
  return ret;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int byTime,
                                                              const NPC_S_TD_DATE_TIME* begin,
                                                              const NPC_S_TD_DATE_TIME* end, int index) {
  return NPC_F_MPI_MON_Camera_PR_StartPlayFile(file, byTime, begin, end, index);
}

// Order 550: the channel goes in the stream selector slot (-1 the camera's own), the selector in
// the second; at most 4 bytes of event data; a missing start position travels as zero. A
// negative event length is refused (12) before anything is sent.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(const NPC_S_TD_DATE_TIME* begin,
                                                                        const NPC_S_TD_DATE_TIME* end,
                                                                        const NPC_S_TD_DATE_TIME* startPos, int index,
                                                                        int chNo, int selector,
                                                                        const unsigned char* eventData, int eventLen) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_PLAYBACK_BY_TIME_SECT);
  if (index < 0 || index > 2)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_NO_CONNECT, op.tIndex, NPC_D_MPI_MON_ERROR_PARAM);
  if (eventLen < 0)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PARAM);
  int ret = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (ret != 0) return ret;
  if (!begin || !end)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PLAYING);
  NPC_S_PVM_ORDER_BODY_PLAYBACK_BY_TIMESECT body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = m_dwCameraConnId.load();
  body.tBeginTime = *begin;
  body.tEndTime = *end;
  body.iStreamSel = chNo;
  body.iSecondSel = selector;
  const int n = !eventData ? 0 : eventLen > 4 ? 4 : eventLen;
  if (n > 0) memcpy(body.ucEventData, eventData, static_cast<size_t>(n));
  body.iEventDataLen = n;
  if (startPos) body.tStartPosTime = *startPos;
  return NPC_F_MPI_MON_Camera_PR_CallStartPlay(op, &body, sizeof body);
}

// Order 549 (30 s). Type 1 pauses (play state 2), type 2 resumes (play state 1), whatever plays;
// the time of the last frame becomes now. A resume also restarts the play start time: while
// paused the media time-out forgets the first frame, and would otherwise count its 29 s from the
// original start and end a resumed play at once.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PlayControl(int type, uint32_t value) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_PLAY_CONTROL);
  NPC_S_PVM_ORDER_BODY_CTRL_PLAY_RECFILE body{m_dwCameraConnId.load(), type, value};
  CallAnswer ans;
  const int ret = NPC_F_MPI_MON_Camera_PR_RunOp(op, &body, sizeof body, &ans);
  if (ret != 0) return ret;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  std::lock_guard<std::mutex> sk(m_stateMutex);
  if (!NPC_F_MPI_MON_Camera_PR_IsConnected() || m_iPlayState.load() == NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP) return 0;
  const int64_t now = NPC_F_MPI_MON_Camera_PR_NowSeconds();
  if (type == NPC_D_PVM_PLAY_CTRL_PAUSE) {
    m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_PAUSED;
  } else if (type == NPC_D_PVM_PLAY_CTRL_RESUME) {
    m_qwPlayStartTime = now;
    m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_PLAYING;
  }
  m_qwLastFrameTime = now;
  return 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PlayBackSpeedControl(int speed1, int speed2) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_PLAYBACK_SPEED_CONTROL);
  NPC_S_PVM_ORDER_BODY_CTRL_PLAY_BACK_SPEED body{m_dwCameraConnId.load(), speed1, speed2};
  return NPC_F_MPI_MON_Camera_PR_RunAndShow(op, &body, sizeof body);
}

// --- Talk and data sent down ------------------------------------------------------------------------

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_SetTalk(int codec, int bitsPerSample, int sampleRate,
                                                             const NPC_S_MON_MEDIA_TALK_FORMAT* mediaFormat) {
  std::lock_guard<std::mutex> lk(m_talkMutex);
  m_iTalkCodecId = codec;
  m_iTalkSampleBit = bitsPerSample;
  m_iTalkSampleRate = sampleRate;
  if (mediaFormat) {
    memset(&m_tMediaTemplate, 0, sizeof m_tMediaTemplate);
    m_tMediaTemplate.iAudioCodecId = mediaFormat->iAudioCodecId;
    m_tMediaTemplate.iAudioSampleRate = mediaFormat->iAudioSampleRate;
    m_tMediaTemplate.iAudioChNum = mediaFormat->iAudioChNum;
    m_tMediaTemplate.iVideoCodecId = mediaFormat->iVideoCodecId;
    m_tMediaTemplate.iVideoWidth = mediaFormat->iVideoWidth;
    m_tMediaTemplate.iVideoHeight = mediaFormat->iVideoHeight;
    m_tMediaTemplate.iVideoBitRate = mediaFormat->iVideoBitRate;
  }
  m_iTalkFlag = m_iTalkEndResult == 0 ? 1 : 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StartTalk(int codec, int bitsPerSample, int sampleRate,
                                                          int talkChannel) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_START_TALK);
  NPC_S_PVM_ORDER_BODY_START_TALK body{m_dwCameraConnId.load(), {codec, bitsPerSample, sampleRate, 0, 1}, talkChannel};
  CallAnswer ans;
  NPC_F_MPI_MON_Camera_PR_ClearTalkEnd();
  const int ret = NPC_F_MPI_MON_Camera_PR_RunOp(op, &body, sizeof body, &ans);
  if (ret != 0) return ret;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  NPC_F_MPI_MON_Camera_PR_SetTalk(codec, bitsPerSample, sampleRate, nullptr);
  return 0;
}

// Order 564: the fixed part and extLen bytes of extra data. A negative length, or a length
// without data, is refused (12) before anything is sent.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StartTalkV2(int talkMode, int extLen, const unsigned char* extData,
                                                            int talkChannel, int codec, int bitsPerSample,
                                                            int sampleRate) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_START_TALK_V2);
  NPC_S_PVM_ORDER_BODY_START_TALK_V2 fixed{
      m_dwCameraConnId.load(), codec, sampleRate, bitsPerSample, 0, 1, talkChannel, talkMode, extLen};
  std::vector<uint8_t> body;
  int ret = NPC_F_MPI_MON_Camera_PR_DataOrderBody(op, &fixed, sizeof fixed, extData, extLen,
                                                  NPC_D_MPI_MON_ERROR_NO_MEMORY, &body);
  if (ret != 0) return ret;
  CallAnswer ans;
  NPC_F_MPI_MON_Camera_PR_ClearTalkEnd();
  ret = NPC_F_MPI_MON_Camera_PR_CallOrder(op, body.data(), static_cast<int>(body.size()), op.iTimeoutMs, &ans);
  if (ret != 0) return ret;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  NPC_F_MPI_MON_Camera_PR_SetTalk(codec, bitsPerSample, sampleRate, nullptr);
  return 0;
}

// Order 562 with the requested half of the talk information. Whenever an answer came (an error
// answer too) and it is long enough, its last 44 bytes, the device's format, go into the second
// half; a successful answer too short for them fails with 19 and copies nothing.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StartTalkEx(NPC_S_MON_MEDIA_TALK_INFO* talkInfo, int talkChannel) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_START_TALK_EX);
  int ret = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (ret != 0) return ret;
  NPC_S_MON_MEDIA_TALK_FORMAT req{};
  if (talkInfo) req = talkInfo->tRequFormat;
  NPC_S_PVM_ORDER_BODY_START_TALK_EX body{
      m_dwCameraConnId.load(), req.iAudioCodecId, req.iAudioSampleRate, req.iAudioSampleBit,
      req.iAudioBitRate,       req.iAudioChNum,   talkChannel,          req.iVideoCodecId,
      req.iVideoWidth,         req.iVideoHeight,  req.iVideoBitRate,    0};
  CallAnswer ans;
  NPC_F_MPI_MON_Camera_PR_ClearTalkEnd();
  ret = NPC_F_MPI_MON_Camera_PR_CallOrder(op, &body, sizeof body, op.iTimeoutMs, &ans);
  if (ans.iRet == 0) {
    NPC_S_MON_MEDIA_TALK_FORMAT dev;
    const bool read = NPC_F_PVM_MSG_ReadTalkExDevFormat(ans.view(op.iMsgId), &dev) == 1;
    if (read && talkInfo) talkInfo->tDevFormat = dev;
    if (!read && ret == 0) ret = NPC_F_MPI_MON_Camera_PR_FormatError(op, NPC_D_MPI_MON_ERROR_ANSWER_SIZE);
  }
  if (ret != 0) return ret;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  NPC_F_MPI_MON_Camera_PR_SetTalk(req.iAudioCodecId, req.iAudioSampleBit, req.iAudioSampleRate, &req);
  return 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_CtrlTalkEx(int mediaType, int control) {
  NPC_F_LOG_SR_WriteLogF("NXTP in_iMediaType = %d NPC_F_MPI_MON_Camera_CtrlTalkEx start", mediaType);
  const Op& op = row(NPC_D_VPI_NXTP_OP_CTRL_TALK_EX);
  NPC_S_PVM_ORDER_BODY_CTRL_TALK_EX body{m_dwCameraConnId.load(), mediaType, control};
  return NPC_F_MPI_MON_Camera_PR_RunAndShow(op, &body, sizeof body);
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StopTalk() {
  const Op& op = row(NPC_D_VPI_NXTP_OP_STOP_TALK);
  NPC_S_PVM_ORDER_BODY_CAMERA_ID body{m_dwCameraConnId.load()};
  CallAnswer ans;
  if (NPC_F_MPI_MON_Camera_PR_RunOp(op, &body, sizeof body, &ans) != 0) return;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  m_iTalkFlag = 0;
  NPC_F_MPI_MON_Camera_PR_ClearTalkEnd();
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_DataOrderBody(const Op& op, const void* fixed, size_t fixedLen,
                                                                  const void* data, int length, int allocStored,
                                                                  std::vector<uint8_t>* body) {
  if (length < 0 || (length > 0 && !data))
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PARAM);
  const int ret = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (ret != 0) return ret;
  if (!NPC_F_MPI_MON_Camera_PR_JoinBody(fixed, fixedLen, data, static_cast<size_t>(length), body))
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, allocStored, op.tAllocFail, NPC_D_MPI_MON_ERROR_NO_MEMORY);
  return 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_SendDown(const Op& op, const void* fixed, size_t fixedLen,
                                                            const unsigned char* data, int length, int timeoutMs) {
  if (length < 0 || (length > 0 && !data))
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_LOCAL_FAIL, op.tParam,
                                          NPC_D_MPI_MON_ERROR_LOCAL_FAIL);
  std::vector<uint8_t> body;
  if (!NPC_F_MPI_MON_Camera_PR_JoinBody(fixed, fixedLen, data, static_cast<size_t>(length), &body))
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_LOCAL_FAIL, op.tAllocFail,
                                          NPC_D_MPI_MON_ERROR_LOCAL_FAIL);
  if (!NPC_F_MPI_MON_Camera_PR_PostOrder(op, body.data(), static_cast<int>(body.size()), timeoutMs))
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_LOCAL_FAIL, op.tCopyFail,
                                          NPC_D_MPI_MON_ERROR_LOCAL_FAIL);
  return 0;
}

// Talk audio down (order 672 without waiting, 1000 ms for queue room): the head carries the open
// talk's format. No precondition.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SendVocData(int timestamp, const unsigned char* data, int length,
                                                            int /*reserved*/) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_SEND_VOC_DATA);
  // A talk the device has ended takes no more audio: the send fails with the device's reason.
  if (const int ended = NPC_F_MPI_MON_Camera_PR_CheckTalkEnd()) return ended;
  NPC_S_PVM_ORDER_BODY_MEDIA_DATA fixed;
  memset(&fixed, 0, sizeof fixed);
  fixed.dwCameraConnId = m_dwCameraConnId.load();
  fixed.tFrameHead.iMediaType = NPC_D_MON_MEDIA_TYPE_AUDIO;
  fixed.tFrameHead.iTimestamp = timestamp;
  {
    std::lock_guard<std::mutex> lk(m_talkMutex);
    fixed.tFrameHead.iAudioCodecId = m_iTalkCodecId;
    fixed.tFrameHead.iAudioBitRate = m_iTalkSampleBit;
    fixed.tFrameHead.iAudioSampleRate = m_iTalkSampleRate;
  }
  fixed.tFrameHead.iAudioChNum = 1;
  fixed.iFrameDataLen = length;
  return NPC_F_MPI_MON_Camera_PR_SendDown(op, &fixed, sizeof fixed, data, length, op.iTimeoutMs);
}

// Media down (order 672 without waiting): the head template of StartTalkEx with the timestamp,
// audio (1) or video (0) with the caller's frame type.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SendMediaData(int timestamp, int isAudio, int frameType,
                                                              const unsigned char* data, int length, int /*reserved*/) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_SEND_MEDIA_DATA);
  if (const int ended = NPC_F_MPI_MON_Camera_PR_CheckTalkEnd()) return ended;
  NPC_S_PVM_ORDER_BODY_MEDIA_DATA fixed;
  memset(&fixed, 0, sizeof fixed);
  fixed.dwCameraConnId = m_dwCameraConnId.load();
  {
    std::lock_guard<std::mutex> lk(m_talkMutex);
    fixed.tFrameHead = m_tMediaTemplate;
  }
  fixed.tFrameHead.iTimestamp = timestamp;
  if (isAudio) {
    fixed.tFrameHead.iMediaType = NPC_D_MON_MEDIA_TYPE_AUDIO;
  } else {
    fixed.tFrameHead.iMediaType = NPC_D_MON_MEDIA_TYPE_VIDEO;
    fixed.tFrameHead.iVideoFrameType = frameType;
  }
  fixed.iFrameDataLen = length;
  return NPC_F_MPI_MON_Camera_PR_SendDown(op, &fixed, sizeof fixed, data, length, op.iTimeoutMs);
}

// Pass-through data down (order 675 without waiting, the caller's time-out for queue room).
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SendP2PPortData(const unsigned char* data, int length, int timeoutMs) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_SEND_P2P_PORT_DATA);
  NPC_S_PVM_ORDER_BODY_RAW_DATA fixed{m_dwCameraConnId.load(), length};
  return NPC_F_MPI_MON_Camera_PR_SendDown(op, &fixed, sizeof fixed, data, length,
                                          NPC_F_MPI_MON_Camera_PR_Timeout(op, timeoutMs));
}

// --- Stream control ---------------------------------------------------------------------------------

// Order 592. A valid selector clears the alarm flag before anything else is checked, so that
// CheckAlarmState reports 0 afterwards even while the device still sends alarms.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_CtrlMediaStream(int control, int selector) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_CTRL_MEDIA_STREAM);
  if (selector < 0 || selector > 2)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_NO_CONNECT, op.tParam,
                                          NPC_D_MPI_MON_ERROR_NO_CONNECT);
  m_iAlarmFlag = 0;
  NPC_S_PVM_ORDER_BODY_CTRL_MEDIA_STREAM body{m_dwCameraConnId.load(), selector, control};
  return NPC_F_MPI_MON_Camera_PR_RunAndShow(op, &body, sizeof body);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_OnlyIFrame(int flag) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_ONLY_I_FRAME);
  if (flag != 0 && flag != 1)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_NO_CONNECT, op.tParam,
                                          NPC_D_MPI_MON_ERROR_NO_CONNECT);
  NPC_S_PVM_ORDER_BODY_ONLY_I_FRAME body{m_dwCameraConnId.load(), flag};
  return NPC_F_MPI_MON_Camera_PR_RunAndShow(op, &body, sizeof body);
}

// Order 531 without waiting: a send that finds no room in the engine's queue is 109.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_RequForceIFrame() {
  const Op& op = row(NPC_D_VPI_NXTP_OP_REQU_FORCE_I_FRAME);
  const int ret = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (ret != 0) return ret;
  NPC_S_PVM_ORDER_BODY_CAMERA_ID body{m_dwCameraConnId.load()};
  if (!NPC_F_MPI_MON_Camera_PR_PostOrder(op, &body, sizeof body, m_iCallTimeoutMs))
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_NO_PLAY, op.tCopyFail, NPC_D_MPI_MON_ERROR_NO_PLAY);
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return 0;
}

// Order 532: -1 (travels as 0xFFFF) keeps the current channel or stream; below -1 is refused.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SwitchChannel(int chNo, int streamNo) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_SWITCH_CHANNEL);
  if (chNo < -1 || streamNo < -1)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PARAM);
  NPC_S_PVM_ORDER_BODY_SWITCH_CHANNEL body;
  NPC_F_PVM_MSG_SetSwitchChannel(&body, m_dwCameraConnId.load(), chNo, streamNo);
  return NPC_F_MPI_MON_Camera_PR_RunAndShow(op, &body, sizeof body);
}

// Order 533: the answer must be exactly 8 bytes (else 6, "应答消息错误." in both languages).
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_QueryChannelStreamNo(int* chNo, int* streamNo) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_QUERY_CHANNEL_STREAM_NO);
  NPC_S_PVM_ORDER_BODY_QUERY_CUR_CHSTREAMNO body{m_dwCameraConnId.load(), 0, 0};
  CallAnswer ans;
  const int ret = NPC_F_MPI_MON_Camera_PR_RunOp(op, &body, sizeof body, &ans);
  if (ret != 0) return ret;
  if (!NPC_F_PVM_MSG_ReadOrderBodyExact(ans.view(op.iMsgId), &body)) {
    NPC_F_MPI_MON_Camera_PR_AnswerError();
    return NPC_D_MPI_MON_ERROR_CALL_FAIL;
  }
  if (chNo) *chNo = body.iChNo;
  if (streamNo) *streamNo = body.iStreamNo;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return 0;
}

// --- Video quality (own result codes) ----------------------------------------------------------------

namespace {
constexpr int kVqNoConnect = 1;
constexpr int kVqNoPlay = 2;
constexpr int kVqCallFail = 3;
constexpr int kVqBadAnswer = 5;
}  // namespace

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_VideoQualityCall(const Op& op, const void* body, int bodyLen,
                                                                    CallAnswer* answer) {
  const int pre = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (pre != 0) return pre == NPC_D_MPI_MON_ERROR_NO_CONNECT ? kVqNoConnect : kVqNoPlay;
  const int ret = NPC_F_MPI_MON_Camera_PR_CallOrder(op, body, bodyLen, m_iCallTimeoutMs, answer);
  if (ret != 0 && answer->iRet != 0) return kVqCallFail;
  return ret;
}

template <typename Body>
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_VideoQualityRead(const Op& op, Body* body) {
  CallAnswer ans;
  const int ret = NPC_F_MPI_MON_Camera_PR_VideoQualityCall(op, body, sizeof *body, &ans);
  if (ret != 0) return ret;
  if (!NPC_F_PVM_MSG_ReadOrderBodyExact(ans.view(op.iMsgId), body)) {
    NPC_F_MPI_MON_Camera_PR_AnswerError();
    return kVqBadAnswer;
  }
  return 0;
}

// Order 534: the answer must be exactly 232 bytes; the count is cut to 0..8.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetVideoQualityCapList(NPC_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST* list) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_GET_VIDEO_QUALITY_CAP_LIST);
  NPC_S_PVM_ORDER_BODY_GET_VIDEO_QUALITY_CAP body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = m_dwCameraConnId.load();
  const int ret = NPC_F_MPI_MON_Camera_PR_VideoQualityRead(op, &body);
  if (ret != 0) return ret;
  if (list) {
    int n = body.iLevelNum;
    if (n < 0) n = 0;
    if (n > NPC_D_PVM_VIDEO_QUALITY_LEVEL_MAX_NUM) n = NPC_D_PVM_VIDEO_QUALITY_LEVEL_MAX_NUM;
    memset(list, 0, sizeof *list);
    list->iLevelNum = n;
    for (int i = 0; i < n; ++i) {
      // The name is a fixed text field of the device: bounded and NUL-terminated.
      NPC_F_TEXT_CopyRaw(list->tLevel[i].sLevelName, sizeof list->tLevel[i].sLevelName, body.tLevel[i].sLevelName,
                         sizeof body.tLevel[i].sLevelName);
      list->tLevel[i].iLevelValue = body.tLevel[i].iLevelValue;
      memcpy(list->tLevel[i].ucReserve, body.tLevel[i].ucReserve, sizeof list->tLevel[i].ucReserve);
    }
  }
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return 0;
}

// Order 535: the answer must be exactly 8 bytes.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetCurVideoQualityLevel(int* level) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_GET_CUR_VIDEO_QUALITY_LEVEL);
  NPC_S_PVM_ORDER_BODY_VIDEO_QUALITY_LEVEL body{m_dwCameraConnId.load(), 0};
  const int ret = NPC_F_MPI_MON_Camera_PR_VideoQualityRead(op, &body);
  if (ret != 0) return ret;
  if (level) *level = body.iLevel;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SetVideoQualityLevel(int level) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_SET_VIDEO_QUALITY_LEVEL);
  NPC_S_PVM_ORDER_BODY_VIDEO_QUALITY_LEVEL body{m_dwCameraConnId.load(), level};
  CallAnswer ans;
  const int ret = NPC_F_MPI_MON_Camera_PR_VideoQualityCall(op, &body, sizeof body, &ans);
  if (ret == 0) NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return ret;
}

// --- PTZ and alarms ---------------------------------------------------------------------------------

// Order 530 with the caller's time-out. A time-out of 0 posts the order and reports success at
// once, whatever the device does; only a post that finds no room fails (6, "Send request fail.").
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PtzControl(int command, uint32_t param1, uint32_t param2,
                                                           uint32_t param3, int timeoutMs) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_PTZ_CONTROL);
  int ret = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (ret != 0) return ret;
  NPC_S_PVM_ORDER_BODY_PTZ body{m_dwCameraConnId.load(), command, param1, param2, param3};
  if (timeoutMs == 0) {
    if (!NPC_F_MPI_MON_Camera_PR_PostOrder(op, &body, sizeof body, m_iCallTimeoutMs)) {
      char buf[512];
      NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(m_iLanguage, NPC_F_MPI_MON_Camera_PR_Lang(op.tCallName),
                                           NPC_D_NXTP_SYN_CALL_SEND_FAIL, buf, sizeof buf);
      NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(NPC_D_MPI_MON_ERROR_CALL_FAIL, buf);
      return NPC_D_MPI_MON_ERROR_CALL_FAIL;
    }
  } else {
    CallAnswer ans;
    ret = NPC_F_MPI_MON_Camera_PR_CallOrder(op, &body, sizeof body, timeoutMs, &ans);
    if (ret != 0) return ret;
  }
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return 0;
}

// Order 576: 1 on success (alarm flag 1), 0 on failure.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StartGetAlarmInfo() {
  const Op& op = row(NPC_D_VPI_NXTP_OP_START_GET_ALARM_INFO);
  NPC_S_PVM_ORDER_BODY_CAMERA_ID body{m_dwCameraConnId.load()};
  CallAnswer ans;
  if (NPC_F_MPI_MON_Camera_PR_RunOp(op, &body, sizeof body, &ans) != 0) return 0;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  m_iAlarmFlag = 1;
  return 1;
}

// Clears the alarm flag first, then order 577: 1 on success, 0 on failure.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StopGetAlarmInfo() {
  const Op& op = row(NPC_D_VPI_NXTP_OP_STOP_GET_ALARM_INFO);
  m_iAlarmFlag = 0;
  NPC_S_PVM_ORDER_BODY_CAMERA_ID body{m_dwCameraConnId.load()};
  CallAnswer ans;
  if (NPC_F_MPI_MON_Camera_PR_RunOp(op, &body, sizeof body, &ans) != 0) return 0;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return 1;
}

// --- Downloads --------------------------------------------------------------------------------------

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_HasFreeDownSlot() {
  std::lock_guard<std::mutex> lk(m_downMutex);
  for (const auto& w : m_pDownWork)
    if (!w) return 1;
  return 0;
}

// Once the device has started the download, a work data that cannot be made stops it again
// (order 609, not waited for): without it nobody would own the download.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_StartDown(const Op& op, const void* body, int bodyLen, int idOffset,
                                                             uint32_t* downloadId) {
  if (NPC_F_MPI_MON_Camera_PR_CheckOp(op) != 0) return 0;
  if (!NPC_F_MPI_MON_Camera_PR_HasFreeDownSlot())
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_LOCAL_FAIL, op.tAllocFail, 0);
  // From the order's sending until its slot is made, frames and notices of ids without a slot
  // are held: the module may pull the first data before this thread reads the answer.
  {
    std::lock_guard<std::mutex> lk(m_downMutex);
    ++m_iDownStarting;
  }
  struct StartEnd {
    NPC_C_VPI_NXTP_Camera* self;
    ~StartEnd() {
      std::lock_guard<std::mutex> lk(self->m_downMutex);
      if (--self->m_iDownStarting == 0) self->m_pHeldDownWork.clear();
    }
  } startEnd{this};
  CallAnswer ans;
  if (NPC_F_MPI_MON_Camera_PR_CallOrder(op, body, bodyLen, m_iCallTimeoutMs, &ans) != 0) return 0;
  const NPC_S_PVM_ORDER_MSG_VIEW v = ans.view(op.iMsgId);
  NPC_S_READER r(v.pBody, static_cast<uint64_t>(v.tHead.iBodyLen));
  r.seek(static_cast<uint64_t>(idOffset));
  const uint32_t id = r.u32();
  if (!r.ok()) {
    NPC_F_MPI_MON_Camera_PR_FormatError(op, NPC_D_MPI_MON_ERROR_ANSWER_SIZE);
    return 0;
  }
  if (!NPC_F_MPI_MON_Camera_PR_CreateDownWork(id)) {
    NPC_F_MPI_MON_Camera_PR_SetLastError(NPC_D_MPI_MON_ERROR_LOCAL_FAIL, op, op.tAllocFail);
    NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_STOP stop{m_dwCameraConnId.load(), id};
    NPC_F_MPI_MON_Camera_PR_PostOrder(row(NPC_D_VPI_NXTP_OP_REC_FILE_STOP_DOWN), &stop, sizeof stop, m_iCallTimeoutMs);
    return 0;
  }
  if (downloadId) *downloadId = id;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return 1;
}

// Order 608: 1 on success with the module's download id, 0 on failure. A camera whose four
// download slots are taken fails before anything is sent.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_RecFile_StartDown(const char* fileName, int byTime,
                                                                  const NPC_S_TD_DATE_TIME* begin,
                                                                  const NPC_S_TD_DATE_TIME* end, uint32_t* downloadId) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_REC_FILE_START_DOWN);
  if (!fileName || (byTime && (!begin || !end)))
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, 0);
  NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = m_dwCameraConnId.load();
  putText(body.sFileName, fileName);
  body.iByTime = byTime;
  if (byTime) {
    body.tBeginTime = *begin;
    body.tEndTime = *end;
  }
  return NPC_F_MPI_MON_Camera_PR_StartDown(op, &body, sizeof body,
                                           offsetof(NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START, dwDownloadId), downloadId);
}

// Order 610, as RecFile_StartDown; a missing time travels as zero.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_RecFile_StartDownByTime(const NPC_S_TD_DATE_TIME* begin,
                                                                        const NPC_S_TD_DATE_TIME* end, int selector1,
                                                                        int selector2, uint32_t* downloadId) {
  NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START_BY_TIME body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = m_dwCameraConnId.load();
  if (begin) body.tBeginTime = *begin;
  if (end) body.tEndTime = *end;
  body.iStreamSel = selector1;
  body.iSecondSel = selector2;
  return NPC_F_MPI_MON_Camera_PR_StartDown(row(NPC_D_VPI_NXTP_OP_REC_FILE_START_DOWN_BY_TIME), &body, sizeof body,
                                           offsetof(NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START_BY_TIME, dwDownloadId),
                                           downloadId);
}

// Order 609; the work data is deleted afterwards whatever the outcome.
void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_RecFile_StopDown(uint32_t downloadId) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_REC_FILE_STOP_DOWN);
  NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_STOP body{m_dwCameraConnId.load(), downloadId};
  CallAnswer ans;
  if (NPC_F_MPI_MON_Camera_PR_RunOp(op, &body, sizeof body, &ans) == 0) NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  NPC_F_MPI_MON_Camera_PR_DeleteDownWork(downloadId);
}

// --- Password, configuration, custom functions ------------------------------------------------------

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_ModifyDevPwd(const char* user, const char* oldPassword,
                                                             const char* newPassword) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_MODIFY_DEV_PWD);
  NPC_S_PVM_ORDER_BODY_MODIFY_DEV_PWD body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = m_dwCameraConnId.load();
  putText(body.sUserName, user);
  putText(body.sOldPwd, oldPassword);
  putText(body.sNewPwd, newPassword);
  CallAnswer ans;
  const int ret = NPC_F_MPI_MON_Camera_PR_RunOp(op, &body, sizeof body, &ans);
  memset(&body, 0, sizeof body);  // the passwords do not outlive the call
  if (ret == 0) NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return ret;
}

// Order 624 with the request data. A negative request length, or a length without data, is 12
// and a request body that cannot be made 1, each with an information line and no last error.
// The answer must be longer than 12 bytes (9 "Config data len error."); the data from +12 is
// handed out NUL-terminated.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetConfig(int type, const void* request, int requestLength, char** buf,
                                                          int* length) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_GET_CONFIG);
  if (requestLength < 0 || (requestLength > 0 && !request)) {
    NPC_F_LOG_SR_ShowInfo(NPC_F_MPI_MON_Camera_PR_Lang(op.tParam));
    return NPC_D_MPI_MON_ERROR_PARAM;
  }
  int ret = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (ret != 0) return ret;
  NPC_S_PVM_ORDER_BODY_CONFIG fixed{m_dwCameraConnId.load(), type, 0};
  const void* body = &fixed;
  int bodyLen = sizeof fixed;
  std::vector<uint8_t> joined;
  if (requestLength > 0) {
    if (!NPC_F_MPI_MON_Camera_PR_JoinBody(&fixed, sizeof fixed, request, static_cast<size_t>(requestLength), &joined)) {
      NPC_F_LOG_SR_ShowInfo(NPC_F_MPI_MON_Camera_PR_Lang(op.tAllocFail));
      return NPC_D_MPI_MON_ERROR_LOCAL_FAIL;
    }
    body = joined.data();
    bodyLen = static_cast<int>(joined.size());
  }
  return NPC_F_MPI_MON_Camera_PR_CallForData(op, body, bodyLen, sizeof fixed, false, buf, length);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetConfig(int type, char** buf, int* length) {
  return NPC_F_MPI_MON_Camera_GetConfig(type, nullptr, 0, buf, length);
}

// Order 625. A negative length, or a length without data, is refused (12) before anything is
// sent; a body that cannot be made returns 9 while the stored code is 107.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SetConfig(int type, const void* data, int length) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_SET_CONFIG);
  NPC_S_PVM_ORDER_BODY_CONFIG fixed{m_dwCameraConnId.load(), type, length};
  std::vector<uint8_t> body;
  const int ret = NPC_F_MPI_MON_Camera_PR_DataOrderBody(op, &fixed, sizeof fixed, data, length,
                                                        NPC_D_MPI_MON_ERROR_NO_CONNECT, &body);
  if (ret != 0) return ret;
  return NPC_F_MPI_MON_Camera_PR_RunAndShow(op, body.data(), static_cast<int>(body.size()));
}

// Order 626: the default data from +16 (the answer must be longer than 16 bytes).
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetDefConfig(int type, int selector, char** buf, int* length) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_GET_DEF_CONFIG);
  NPC_S_PVM_ORDER_BODY_GET_DEF_CONFIG body{m_dwCameraConnId.load(), type, selector, 0};
  return NPC_F_MPI_MON_Camera_PR_CallForData(op, &body, sizeof body, sizeof body, false, buf, length);
}

// Order 627 through the two-part generic call: the camera id, one zero slot, the blob.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_ImportConfig(const void* data, int length) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_IMPORT_CONFIG);
  if (!data || length < 1)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PARAM);
  NPC_S_PVM_ORDER_BODY_IEC_CONFIG fixed{m_dwCameraConnId.load(), 0};
  return NPC_F_MPI_MON_Camera_PR_GenericCall(op, &fixed, sizeof fixed, data, static_cast<size_t>(length));
}

// Order 628: the exported blob from +8 (the answer must be longer than 8 bytes).
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_ExportConfig(char** buf, int* length) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_EXPORT_CONFIG);
  NPC_S_PVM_ORDER_BODY_IEC_CONFIG body{m_dwCameraConnId.load(), 0};
  return NPC_F_MPI_MON_Camera_PR_CallForData(op, &body, sizeof body, sizeof body, false, buf, length);
}

// Order 656. A negative length, or a length without data, is refused (12) before anything is
// sent. The answer must hold its 12-byte fixed part; the data after it may be empty.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_CallCustomFunc(int functionId, const void* data, int length, char** buf,
                                                               int* outLength) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_CALL_CUSTOM_FUNC);
  NPC_S_PVM_ORDER_BODY_CUSTOM fixed{m_dwCameraConnId.load(), functionId, length};
  std::vector<uint8_t> body;
  const int ret = NPC_F_MPI_MON_Camera_PR_DataOrderBody(op, &fixed, sizeof fixed, data, length,
                                                        NPC_D_MPI_MON_ERROR_NO_MEMORY, &body);
  if (ret != 0) return ret;
  return NPC_F_MPI_MON_Camera_PR_CallForData(op, body.data(), static_cast<int>(body.size()), sizeof fixed, true, buf,
                                             outLength);
}

// Order 662: the ability data from +12 (the answer must be longer than 12 bytes).
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_QueryAbility(int abilityType, char** buf, int* length) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_QUERY_ABILITY);
  NPC_S_PVM_ORDER_BODY_RMY_QUERY_ABILITY body{m_dwCameraConnId.load(), abilityType, 0};
  return NPC_F_MPI_MON_Camera_PR_CallForData(op, &body, sizeof body, sizeof body, false, buf, length);
}

// Order 677: the whole answer body is the snapshot (an empty answer is 9).
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_TimerSnapshot(int snapshotType, char** buf, int* length) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_TIMER_SNAPSHOT);
  NPC_S_PVM_ORDER_BODY_TIMER_SNAPSHOT body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = m_dwCameraConnId.load();
  body.iOne = 1;
  body.iSnapshotType = snapshotType;
  return NPC_F_MPI_MON_Camera_PR_CallForData(op, &body, sizeof body, 0, false, buf, length);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_Dev_PublicIpAddr(char* buf, int* length) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_DEV_PUBLIC_IPADDR);
  NPC_S_PVM_ORDER_BODY_DEV_PUBLIC_IPADDR body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = m_dwCameraConnId.load();
  CallAnswer ans;
  const int ret = NPC_F_MPI_MON_Camera_PR_RunOp(op, &body, sizeof body, &ans);
  if (ret != 0) return ret;
  const int n = !ans.pBuf                                     ? 0
                : ans.iLen < NPC_D_VPI_NXTP_PUBLIC_IPADDR_LEN ? ans.iLen
                                                              : NPC_D_VPI_NXTP_PUBLIC_IPADDR_LEN;
  if (!buf || n <= 0)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_NO_MEMORY, op.tCopyFail,
                                          NPC_D_MPI_MON_ERROR_NO_MEMORY);
  memcpy(buf, ans.pBuf, static_cast<size_t>(n));
  if (length) *length = n;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return 0;
}

// --- Generic calls ----------------------------------------------------------------------------------

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_GenericCall(const Op& op, void* fixed, size_t fixedLen,
                                                               const void* data, size_t dataLen, bool answerInPlace) {
  int ret = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (ret != 0) return ret;
  const void* body = fixed;
  size_t bodyLen = fixedLen;
  std::vector<uint8_t> joined;
  if (data) {
    if (!NPC_F_MPI_MON_Camera_PR_JoinBody(fixed, fixedLen, data, dataLen, &joined))
      return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_LOCAL_FAIL, op.tAllocFail,
                                            NPC_D_MPI_MON_ERROR_LOCAL_FAIL);
    body = joined.data();
    bodyLen = joined.size();
  }
  CallAnswer ans;
  ret = NPC_F_MPI_MON_Camera_PR_CallOrder(op, body, static_cast<int>(bodyLen), m_iCallTimeoutMs, &ans);
  if (ret != 0) return ret;
  if (answerInPlace) {
    if (!ans.pBuf || ans.iLen < 0 || static_cast<size_t>(ans.iLen) != fixedLen)
      return NPC_F_MPI_MON_Camera_PR_FormatError(op, NPC_D_MPI_MON_ERROR_ANSWER_SIZE);
    memcpy(fixed, ans.pBuf, fixedLen);
  }
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_ComOpen(int port, int p2, int p3, int p4, int p5, int p6) {
  NPC_S_PVM_ORDER_BODY_COM_OPEN fixed{m_dwCameraConnId.load(), port, {p2, p3, p4, p5, p6}};
  return NPC_F_MPI_MON_Camera_PR_GenericCall(row(NPC_D_VPI_NXTP_OP_COM_OPEN), &fixed, sizeof fixed);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_ComClose(int port, int selector) {
  NPC_S_PVM_ORDER_BODY_COM_CLOSE fixed{m_dwCameraConnId.load(), port, selector};
  return NPC_F_MPI_MON_Camera_PR_GenericCall(row(NPC_D_VPI_NXTP_OP_COM_CLOSE), &fixed, sizeof fixed);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_ComSendData(int port, int selector, const unsigned char* data,
                                                            int length) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_COM_SEND_DATA);
  if (!data || length < 1)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PARAM);
  NPC_S_PVM_ORDER_BODY_COM_SEND_DATA fixed{m_dwCameraConnId.load(), port, selector, length};
  return NPC_F_MPI_MON_Camera_PR_GenericCall(op, &fixed, sizeof fixed, data, static_cast<size_t>(length));
}

// Order 645: the user and password (31 bytes each at most), the flags and up to 64 rights. A
// negative count is refused as one above 64; without rights the count is 0.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_AddUser(const char* user, const char* password, uint32_t flags,
                                                        int rightNum, const uint32_t* rights) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_ADD_USER);
  if (!user || !*user || !password || rightNum < 0 || rightNum > NPC_D_PVM_USER_RIGHT_MAX_NUM)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PARAM);
  NPC_S_PVM_ORDER_BODY_UNS_ADD_USER fixed;
  putUser(&fixed, m_dwCameraConnId.load(), user);
  putText(fixed.sUserPwd, password);
  putRights(&fixed, flags, rightNum, rights);
  const int ret = NPC_F_MPI_MON_Camera_PR_GenericCall(op, &fixed, sizeof fixed);
  memset(fixed.sUserPwd, 0, sizeof fixed.sUserPwd);
  return ret;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_DeleteUser(const char* user) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_DELETE_USER);
  if (!user || !*user)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PARAM);
  NPC_S_PVM_ORDER_BODY_UNS_DEL_USER fixed;
  putUser(&fixed, m_dwCameraConnId.load(), user);
  return NPC_F_MPI_MON_Camera_PR_GenericCall(op, &fixed, sizeof fixed);
}

// Order 647: the answer (exactly 300 bytes) carries flags, count and rights; a count below 0
// gives 0, above 64 gives 64, and that many rights go into the caller's 64.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetUserPop(const char* user, uint32_t* flags, int* rightNum,
                                                           uint32_t* rights) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_GET_USER_POP);
  if (!user || !*user || !flags || !rightNum || !rights)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PARAM);
  NPC_S_PVM_ORDER_BODY_UNS_USER_POP fixed;
  putUser(&fixed, m_dwCameraConnId.load(), user);
  const int ret = NPC_F_MPI_MON_Camera_PR_GenericCall(op, &fixed, sizeof fixed, nullptr, 0, true);
  if (ret != 0) return ret;
  int n = fixed.iRightNum;
  if (n < 0) n = 0;
  if (n > NPC_D_PVM_USER_RIGHT_MAX_NUM) n = NPC_D_PVM_USER_RIGHT_MAX_NUM;
  *flags = fixed.dwUserFlags;
  *rightNum = n;
  memcpy(rights, fixed.dwRightTable, static_cast<size_t>(n) * sizeof rights[0]);
  return 0;
}

// Order 648, as AddUser's count rules.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SetUserPop(const char* user, uint32_t flags, int rightNum,
                                                           const uint32_t* rights) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_SET_USER_POP);
  if (!user || !*user || rightNum < 0 || rightNum > NPC_D_PVM_USER_RIGHT_MAX_NUM)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PARAM);
  NPC_S_PVM_ORDER_BODY_UNS_USER_POP fixed;
  putUser(&fixed, m_dwCameraConnId.load(), user);
  putRights(&fixed, flags, rightNum, rights);
  return NPC_F_MPI_MON_Camera_PR_GenericCall(op, &fixed, sizeof fixed);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_DevReboot() {
  NPC_S_PVM_ORDER_BODY_CAMERA_ID fixed{m_dwCameraConnId.load()};
  return NPC_F_MPI_MON_Camera_PR_GenericCall(row(NPC_D_VPI_NXTP_OP_DEV_REBOOT), &fixed, sizeof fixed);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_DevClose() {
  NPC_S_PVM_ORDER_BODY_CAMERA_ID fixed{m_dwCameraConnId.load()};
  return NPC_F_MPI_MON_Camera_PR_GenericCall(row(NPC_D_VPI_NXTP_OP_DEV_CLOSE), &fixed, sizeof fixed);
}

// Order 665 (answer exactly 28 bytes): four version numbers and 16 bytes of version data.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_QueryDevVerInfo(uint16_t* versions, unsigned char* versionData) {
  NPC_S_PVM_ORDER_BODY_DUP_QUERY_DEV_VER_INFO fixed;
  memset(&fixed, 0, sizeof fixed);
  fixed.dwCameraConnId = m_dwCameraConnId.load();
  const int ret = NPC_F_MPI_MON_Camera_PR_GenericCall(row(NPC_D_VPI_NXTP_OP_QUERY_DEV_VER_INFO), &fixed, sizeof fixed,
                                                      nullptr, 0, true);
  if (ret != 0) return ret;
  if (versions) memcpy(versions, fixed.usVerNo, sizeof fixed.usVerNo);
  if (versionData) memcpy(versionData, fixed.ucVerData, sizeof fixed.ucVerData);
  return 0;
}

// Order 666 (answer exactly 16 bytes): the two u16 values travel in their i32 slots' low halves.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_RequestUpgrade(int first, int second, int value, uint32_t* upgradeId) {
  NPC_S_PVM_ORDER_BODY_DUP_REQU_UPGRADE fixed{m_dwCameraConnId.load(), static_cast<uint16_t>(first),
                                              static_cast<uint16_t>(second), value, 0};
  const int ret = NPC_F_MPI_MON_Camera_PR_GenericCall(row(NPC_D_VPI_NXTP_OP_REQUEST_UPGRADE), &fixed, sizeof fixed,
                                                      nullptr, 0, true);
  if (ret == 0 && upgradeId) *upgradeId = fixed.dwUpgradeId;
  return ret;
}

// Order 667 (answer exactly 12 bytes): the progress at +8.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_QueryUpgradeProgress(uint32_t upgradeId, int* progress) {
  NPC_S_PVM_ORDER_BODY_DUP_QUERY_PROGRESS fixed{m_dwCameraConnId.load(), upgradeId, 0};
  const int ret = NPC_F_MPI_MON_Camera_PR_GenericCall(row(NPC_D_VPI_NXTP_OP_QUERY_UPGRADE_PROGRESS), &fixed,
                                                      sizeof fixed, nullptr, 0, true);
  if (ret == 0 && progress) *progress = fixed.iProgress;
  return ret;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SendUpgradeFileData(uint32_t upgradeId, const unsigned char* data,
                                                                    int length) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_SEND_UPGRADE_FILE_DATA);
  if (!data || length < 1)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PARAM);
  NPC_S_PVM_ORDER_BODY_DUP_UPGRADE_DATA fixed{m_dwCameraConnId.load(), upgradeId, length};
  return NPC_F_MPI_MON_Camera_PR_GenericCall(op, &fixed, sizeof fixed, data, static_cast<size_t>(length));
}
