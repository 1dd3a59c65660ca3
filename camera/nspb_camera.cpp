// The direct camera's session: construction and destruction, connect and disconnect over its own
// transaction client, the shared request steps, the pushes from the media service, the state
// callback and the media time-out, and the list getters. The operations beyond the session core
// live in camera/nspb_camera_calls.cpp.
#include "camera/nspb_camera.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/nxtp_syn.h"
#include "net/service_packet.h"
#include "runtime/clock.h"
#include "runtime/list.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/thread.h"

namespace {
// Both helpers dereference what the table getters return, so they take only operation and text
// numbers that have a table entry.
const NPC_S_VPI_NSPB_OP& row(int op) { return *NPC_F_VPI_NSPB_GetOp(op); }
const NPC_S_VPI_NXTP_TEXT& text(int t) { return *NPC_F_VPI_NSPB_GetText(t); }
}  // namespace


// --- Construction and destruction ----------------------------------------------------------------

NPC_C_VPI_NSPB_Camera::NPC_C_VPI_NSPB_Camera(const char* address, unsigned short port, const char* address2,
                                             unsigned short port2, int languageFlag, int playTimeoutMs,
                                             int waitMediaStreamTimeout)
    : usPort(port),
      usPort2(port2),
      iLanguageFlag(languageFlag),
      iPlayTimeoutMs(playTimeoutMs),
      iWaitMediaStreamTimeout(waitMediaStreamTimeout),
      m_iLanguage(languageFlag),
      m_iCallTimeoutMs(playTimeoutMs < 1 ? NPC_D_VPI_NSPB_DEF_CALL_TIMEOUT_MS : playTimeoutMs),
      m_iMediaTimeoutS(waitMediaStreamTimeout >= 1000 ? waitMediaStreamTimeout / 1000
                       : waitMediaStreamTimeout < 1   ? NPC_D_VPI_NSPB_DEF_MEDIA_TIMEOUT_S
                                                      : waitMediaStreamTimeout) {
  // The timeouts above are derived, not copied: a play time-out below 1 gives the default call
  // time-out, and a media time-out of 1000 or more is read as milliseconds and cut to whole
  // seconds (5000 gives 5 s), below 1 gives the default, and 1 to 999 is kept as seconds (30 stays
  // 30 s).
  NPC_F_TEXT_Copy(sAddress, sizeof sAddress, address);
  NPC_F_TEXT_Copy(sAddress2, sizeof sAddress2, address2);
}

// Disconnect runs first, under the connect lock, so the client, its timer and its state callback
// are gone before the lists are touched; Disconnect only empties the lists, and they are freed
// here alone.
NPC_C_VPI_NSPB_Camera::~NPC_C_VPI_NSPB_Camera() {
  NPC_F_MPI_MON_Camera_Disconnect();
  // The client is stopped, so no packet reaches the lists any more. Readers may still wait in a
  // pull: refuse new pulls, wake the waiting ones and free the lists once the last has left.
  {
    std::lock_guard<std::mutex> lk(m_pullMutex);
    // Set under the pull lock, so enterPull refuses from here on and the reader count can only
    // fall.
    m_bPullClosed = true;
  }
  NPC_F_VPI_TOOLS_MFL_CloseFrameList(m_hFrameList);
  NPC_F_VPI_TOOLS_AL_CloseList(m_hAlarmList);
  {
    std::unique_lock<std::mutex> lk(m_pullMutex);
    // leavePull notifies when the count reaches zero; freeing before that would pull the list out
    // from under a reader still inside a timed get.
    m_pullGone.wait(lk, [this] { return m_iPullers == 0; });
  }
  // exchange takes each handle and leaves null in the atomic in one step.
  NPC_F_VPI_TOOLS_MFL_ReleaseFrameList(m_hFrameList.exchange(nullptr));
  NPC_F_VPI_TOOLS_AL_ReleaseAlarmList(m_hAlarmList.exchange(nullptr));
}

// --- Shared steps ----------------------------------------------------------------------------------

void NPC_C_VPI_NSPB_Camera::setLastError(int code, const char* t) {
  {
    // Code and text change together under the error lock, so GetLastError never pairs the code of
    // one error with the text of another; the log line is written after the lock is dropped.
    std::lock_guard<std::mutex> lk(m_errMutex);
    m_iLastErrorCode = code;
    NPC_F_TEXT_Copy(m_sLastErrorText, sizeof m_sLastErrorText, t);
  }
  NPC_F_LOG_SR_WriteLogF("[%d]%s", code, t ? t : "");
}

// The chosen text is the printf format and value its only argument, so a text used here holds at
// most one conversion, for a long; the result is cut at 511 characters.
void NPC_C_VPI_NSPB_Camera::setLastErrorF(int code, const NPC_S_VPI_NXTP_TEXT& t, long value) {
  char buf[512];
  snprintf(buf, sizeof buf, lang(t), value);
  setLastError(code, buf);
}

// English when the language flag is nonzero, otherwise Chinese, with the operation's name filled
// in; the code is returned so a caller can write ret = formatError(...).
int NPC_C_VPI_NSPB_Camera::formatError(const Op& op, int code) {
  char buf[512];
  snprintf(buf, sizeof buf, m_iLanguage ? NPC_F_VPI_NXTP_GetText(NPC_D_VPI_NXTP_TEXT_RESP_FORMAT_ERROR)->sEnglish
                                        : NPC_F_VPI_NXTP_GetText(NPC_D_VPI_NXTP_TEXT_RESP_FORMAT_ERROR)->sChinese,
           lang(op.tName));
  setLastError(code, buf);
  return code;
}

// lang may give null when a text has no entry in the chosen language; nothing is shown then.
void NPC_C_VPI_NSPB_Camera::showInfo(const NPC_S_VPI_NXTP_TEXT& t) {
  const char* s = lang(t);
  if (s) NPC_F_LOG_SR_ShowInfo(s);
}

// Connecting counts as connected, so an operation issued during a connect passes the check and
// fails in call instead; state 3 after a media time-out does not count.
bool NPC_C_VPI_NSPB_Camera::isConnected() const {
  const int s = m_iState.load();
  return s == NPC_D_MPI_MON_CAMERA_STATE_CONNECTING || s == NPC_D_MPI_MON_CAMERA_STATE_CONNECTED;
}

// An operation row holds a fixed time-out or one of two markers: the camera-wide call time-out
// from construction, or the time-out the caller passes (Connect passes its own).
int NPC_C_VPI_NSPB_Camera::timeoutOf(const Op& op, int callerMs) const {
  if (op.iTimeoutMs == NPC_D_VPI_NSPB_OP_TIMEOUT_CALL) return m_iCallTimeoutMs;
  if (op.iTimeoutMs == NPC_D_VPI_NSPB_OP_TIMEOUT_CALLER) return callerMs;
  return op.iTimeoutMs;
}

int NPC_C_VPI_NSPB_Camera::checkConnected(const Op& op) {
  if (isConnected()) return 0;
  setLastError(NPC_D_MPI_MON_ERROR_NO_CONNECT, op.tNoConnect);
  return NPC_D_MPI_MON_ERROR_NO_CONNECT;
}

// Every non-null return must be paired with releaseClient; the count keeps stopClient from
// stopping the client while a call is still on it.
NPC_S_SMP_COM_TRANS_WORK_DATA* NPC_C_VPI_NSPB_Camera::acquireClient() {
  std::lock_guard<std::mutex> lk(m_clientMutex);
  if (!m_pClient) return nullptr;
  ++m_iClientUsers;
  return m_pClient;
}

// Wakes stopClient, which waits for the count to reach zero.
void NPC_C_VPI_NSPB_Camera::releaseClient() {
  std::lock_guard<std::mutex> lk(m_clientMutex);
  if (--m_iClientUsers == 0) m_clientIdle.notify_all();
}

// Three outcomes: a call-layer failure, including no client, gives 6 with the call layer's failure
// text; a nonzero module result gives 7 with the operation's failure text formatted with that
// result; otherwise 0 with the answer in ans. ans->iResult is kept on failure, which Connect
// reads.
int NPC_C_VPI_NSPB_Camera::call(const Op& op, const void* body, int len, Answer* ans, int callerMs) {
  NPC_S_SMP_COM_TRANS_WORK_DATA* c = acquireClient();
  ans->iRet = c ? NPC_F_SMP_COM_TRANS_CallRemoteProcess(c, op.dwFuncId, body, len, &ans->iResult, &ans->pBuf,
                                                        &ans->iCap, &ans->iLen, timeoutOf(op, callerMs))
                : NPC_D_SMP_COM_TRANS_CALL_NULL_CLIENT;
  if (c) releaseClient();
  if (ans->iRet != NPC_D_SMP_COM_TRANS_CALL_OK) {
    char buf[512];
    NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(m_iLanguage, lang(op.tName), ans->iRet, buf, sizeof buf);
    setLastError(NPC_D_MPI_MON_ERROR_CALL_FAIL, buf);
    return NPC_D_MPI_MON_ERROR_CALL_FAIL;
  }
  if (ans->iResult != 0) {
    setLastErrorF(NPC_D_MPI_MON_ERROR_DISCONNECT_FAIL, op.tFail, ans->iResult);
    return NPC_D_MPI_MON_ERROR_DISCONNECT_FAIL;
  }
  return 0;
}

// For operations whose answer is not read: the connection check, the call with the default caller
// time-out, and the success text shown only on 0.
int NPC_C_VPI_NSPB_Camera::runAndShow(const Op& op, const void* body, int len) {
  int ret = checkConnected(op);
  if (ret) return ret;
  Answer ans;
  ret = call(op, body, len, &ans);
  if (ret == 0) showInfo(op.tSuccess);
  return ret;
}

// Whole seconds from the millisecond tick count, the unit doTimer compares against the time-outs.
int64_t NPC_C_VPI_NSPB_Camera::nowSeconds() { return NPC_F_SYS_GetTickCount64() / 1000; }

// Clears play, talk, alarm and media-timing fields only; connection state and disconnect cause are
// left to the callers.
void NPC_C_VPI_NSPB_Camera::resetSession() {
  std::lock_guard<std::mutex> lk(m_stateMutex);
  m_iPlayType = NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE;
  m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP;
  m_iTalkFlag = 0;
  m_iAlarmFlag = 0;
  m_bVideoWanted = 0;
  m_bAudioWanted = 0;
  m_qwLastFrameTime = 0;
  m_bGotFirstFrame = 0;
}

// Index 0 wants both kinds, 1 video only, 2 audio only; any other index wants neither, so onMedia
// stores nothing from the lists' side.
void NPC_C_VPI_NSPB_Camera::setWanted(int index, std::atomic<int>* video, std::atomic<int>* audio) {
  *video = index == 0 || index == 1;
  *audio = index == 0 || index == 2;
}

// With the first-frame flag cleared, doTimer measures again from the play start time, which is not
// reset here.
void NPC_C_VPI_NSPB_Camera::clearMediaTiming() {
  std::lock_guard<std::mutex> lk(m_stateMutex);
  m_qwLastFrameTime = 0;
  m_bGotFirstFrame = 0;
}

// Everything under the state lock, so doTimer never sees a playing state without its start time
// and wanted kinds.
void NPC_C_VPI_NSPB_Camera::setPlaying(int playType, int index) {
  std::lock_guard<std::mutex> lk(m_stateMutex);
  m_iPlayType = playType;
  m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_PLAYING;
  m_qwPlayStartTime = nowSeconds();
  setWanted(index, &m_bVideoWanted, &m_bAudioWanted);
}

// --- Connect and disconnect ------------------------------------------------------------------------

void NPC_C_VPI_NSPB_Camera::stopClient() {
  // The client is detached under the lock first, so acquireClient returns null and new calls fail
  // at once; with no client this returns immediately, so Connect and disconnectLocked may both
  // call it.
  NPC_S_SMP_COM_TRANS_WORK_DATA* c;
  {
    std::lock_guard<std::mutex> lk(m_clientMutex);
    c = m_pClient;
    m_pClient = nullptr;
  }
  if (!c) return;
  // The timer stops before the wait below, so doTimer no longer runs against this client.
  NPC_F_SMP_COM_TRANS_StopTimer(c, NPC_D_VPI_NSPB_TIMER_ID);
  // The loss about to be caused is this side's own: nobody is told.
  NPC_F_SMP_COM_TRANS_SetStateNotifyCallback(c, nullptr, nullptr);
  // Dropping the connection wakes every call still waiting on it (and refuses the ones about to
  // start); the client may be stopped only once they have returned.
  NPC_F_SMP_COM_TRANS_SetServerAddr(c, sAddress, usPort);
  {
    std::unique_lock<std::mutex> lk(m_clientMutex);
    // Every call that acquired the client has released it before it is stopped.
    m_clientIdle.wait(lk, [this] { return m_iClientUsers == 0; });
  }
  NPC_F_SMP_COM_TRANS_StopClient(c);
}

// The caller holds the connect lock. The client stops before the lists are emptied, so no push
// refills them; the disconnect cause is not reset, so GetDisconnectCause still reports the last
// cause after a Disconnect.
void NPC_C_VPI_NSPB_Camera::disconnectLocked() {
  const int old = m_iState.load();
  stopClient();
  NPC_F_VPI_TOOLS_MFL_ClearListData(m_hFrameList);
  NPC_F_VPI_TOOLS_AL_ClearListData(m_hAlarmList);
  releaseDown();
  resetSession();
  {
    std::lock_guard<std::mutex> lk(m_stateMutex);
    m_iState = NPC_D_MPI_MON_CAMERA_STATE_IDLE;
  }
  // The info text appears only when a connecting or connected session ended, not from idle or from
  // state 3.
  if (old == NPC_D_MPI_MON_CAMERA_STATE_CONNECTING || old == NPC_D_MPI_MON_CAMERA_STATE_CONNECTED)
    showInfo(text(NPC_D_VPI_NSPB_TEXT_DISCONNECT_OVER));
}

// The connect lock serializes this with Connect and with the destructor.
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_Disconnect() {
  std::lock_guard<std::mutex> lk(m_connMutex);
  disconnectLocked();
}

// The busy check runs twice: first without the lock, so a call made while another connect holds
// the lock returns 104 at once instead of blocking; then under the lock, since the state may have
// changed while waiting. A second thread that waited behind a successful connect gets 105.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_Connect(int timeoutMs, const char*, uint32_t, int) {
  auto busy = [this]() -> int {
    const int s = m_iState.load();
    if (s == NPC_D_MPI_MON_CAMERA_STATE_CONNECTING) {
      setLastError(NPC_D_MPI_MON_ERROR_CONNECTING, text(NPC_D_VPI_NSPB_TEXT_CONNECTING));
      return NPC_D_MPI_MON_ERROR_CONNECTING;
    }
    if (s == NPC_D_MPI_MON_CAMERA_STATE_CONNECTED) {
      setLastError(NPC_D_MPI_MON_ERROR_CONNECTED, text(NPC_D_VPI_NSPB_TEXT_CONNECTED));
      return NPC_D_MPI_MON_ERROR_CONNECTED;
    }
    return 0;
  };
  int ret = busy();
  if (ret) return ret;
  std::lock_guard<std::mutex> lk(m_connMutex);
  if ((ret = busy()) != 0) return ret;

  // The lists: made by the first connect, emptied by every later one.
  if (!m_hFrameList.load()) {
    // The alarm list is made with the same capacity constant as the frame list.
    m_hFrameList = NPC_F_VPI_TOOLS_MFL_CreateFrameList(NPC_D_VPI_TOOLS_MFL_CAMERA_CAPACITY);
    if (!m_hFrameList.load()) {
      setLastError(NPC_D_MPI_MON_ERROR_CREATE_FAIL, text(NPC_D_VPI_NSPB_TEXT_CREATE_FRAME_LIST_FAIL));
      // Any failure here goes back through disconnectLocked, leaving the camera idle.
      disconnectLocked();
      return NPC_D_MPI_MON_ERROR_CREATE_FAIL;
    }
  } else {
    NPC_F_VPI_TOOLS_MFL_ClearListData(m_hFrameList);
  }
  if (!m_hAlarmList.load()) {
    m_hAlarmList = NPC_F_VPI_TOOLS_AL_CreateAlarmList(NPC_D_VPI_TOOLS_MFL_CAMERA_CAPACITY);
    if (!m_hAlarmList.load()) {
      setLastError(NPC_D_MPI_MON_ERROR_CREATE_FAIL, text(NPC_D_VPI_NSPB_TEXT_CREATE_ALARM_LIST_FAIL));
      disconnectLocked();
      return NPC_D_MPI_MON_ERROR_CREATE_FAIL;
    }
  } else {
    NPC_F_VPI_TOOLS_AL_ClearListData(m_hAlarmList);
  }

  // A fresh session on a fresh client: whatever the last one left is gone.
  stopClient();
  releaseDown();
  resetSession();
  {
    std::lock_guard<std::mutex> sk(m_stateMutex);
    // Cause 0 for the new session; the connecting state makes a concurrent Connect return 104.
    m_iDisconnectCause = 0;
    m_iState = NPC_D_MPI_MON_CAMERA_STATE_CONNECTING;
  }
  // The second address only when the first cannot be reached.
  NPC_S_SMP_COM_TRANS_WORK_DATA* c =
      NPC_F_SMP_COM_TRANS_StartClient(sAddress, usPort, &NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_PR_OnPacket,
                                      this, timeoutMs);
  // The second address is tried only when the first start failed and a second address and a
  // nonzero port were both given.
  if (!c && sAddress2[0] && usPort2)
    c = NPC_F_SMP_COM_TRANS_StartClient(sAddress2, usPort2,
                                        &NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_PR_OnPacket, this, timeoutMs);
  if (!c) {
    setLastError(NPC_D_VPI_NSPB_ERROR_START_FAIL, text(NPC_D_VPI_NSPB_TEXT_CONNECT_FAIL));
    disconnectLocked();
    return NPC_D_VPI_NSPB_ERROR_START_FAIL;
  }
  {
    std::lock_guard<std::mutex> ck(m_clientMutex);
    // Published under the client lock, so call can acquire it from here on.
    m_pClient = c;
  }
  NPC_F_SMP_COM_TRANS_SetStateNotifyCallback(c, &NPC_C_VPI_NSPB_Camera::onState, this);
  // When the test hook reports a failure, the timer start is treated as failed and the failure
  // path below runs.
  if (!NPC_F_THREAD_TEST_ShouldFail("NPC_F_SMP_COM_TRANS_StartTimer") &&
      NPC_F_SMP_COM_TRANS_StartTimer(c, 1, NPC_D_VPI_NSPB_TIMER_ID, &NPC_C_VPI_NSPB_Camera::onTimer, this)) {
  } else {
    // Stored 2 and returned 1, as callers have always seen it.
    setLastError(NPC_D_VPI_NSPB_ERROR_START_FAIL, text(NPC_D_VPI_NSPB_TEXT_START_TIMER_FAIL));
    disconnectLocked();
    return 1;
  }

  const Op& op = row(NPC_D_VPI_NSPB_OP_CONNECT);
  // Layout of the request: camera id in bytes 0 to 31, vendor id as a 32-bit value at 32, the
  // connection parameter from 36 in a 1028-byte field; zero-filled so unused bytes go out as
  // zeros.
  uint8_t body[NPC_D_VPI_NSPB_CONNECT_BODY_LEN] = {};
  NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(body), 32, sCameraId, sizeof sCameraId);
  NPC_F_VPI_NSPB_PutI32(body + 32, static_cast<int32_t>(dwVendorId));
  NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(body + 36), 1028, sConnParam, sizeof sConnParam);
  Answer ans;
  // The connect's own time-out goes in as the caller time-out, used when the operation row asks
  // for it.
  ret = call(op, body, sizeof body, &ans, timeoutMs);
  // Module results 3, 4, 5 and 33 replace error 7 and its text with a code and text of their own;
  // result 4, for example, becomes the password error. Any other result keeps 7 and the text call
  // stored.
  if (ret == NPC_D_MPI_MON_ERROR_DISCONNECT_FAIL) {
    int t = -1;
    switch (ans.iResult) {
      case 3: ret = NPC_D_VPI_NSPB_ERROR_USER, t = NPC_D_VPI_NSPB_TEXT_USER_ERROR; break;
      case 4: ret = NPC_D_VPI_NSPB_ERROR_PWD, t = NPC_D_VPI_NSPB_TEXT_PWD_ERROR; break;
      case 5: ret = NPC_D_VPI_NSPB_ERROR_USER_OR_PWD, t = NPC_D_VPI_NSPB_TEXT_USER_OR_PWD_ERROR; break;
      case 33: ret = NPC_D_VPI_NSPB_ERROR_LOGGED, t = NPC_D_VPI_NSPB_TEXT_ACCOUNT_LOGGED; break;
      default: break;
    }
    if (t >= 0) setLastError(ret, text(t));
  } else if (ret == 0 && ans.len() < NPC_D_VPI_NSPB_CONNECT_BODY_LEN) {
    ret = formatError(op, NPC_D_MPI_MON_ERROR_ANSWER_SIZE);
  }
  if (ret) {
    disconnectLocked();
    return ret;
  }
  // The session id is stored before the state becomes connected.
  m_iSessionId = NPC_F_VPI_NSPB_GetI32(ans.data() + NPC_D_VPI_NSPB_CONNECT_SESSION_OFFSET);
  {
    std::lock_guard<std::mutex> sk(m_stateMutex);
    m_iState = NPC_D_MPI_MON_CAMERA_STATE_CONNECTED;
  }
  showInfo(op.tSuccess);
  return 0;
}

// --- Worker thread: pushes, connection state, media time-out ------------------------------------

void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_PR_OnPacket(void* user, const uint8_t* packet, int len) {
  // Runs for each packet the client receives and drops silently a null user or packet, a packet
  // shorter than the head, an unreadable head, and a body longer than the bytes received; bytes
  // after the body are ignored, and function ids other than the two pushes are ignored.
  auto* self = static_cast<NPC_C_VPI_NSPB_Camera*>(user);
  NPC_S_SMP_COM_PACKET_HEAD head;
  if (!self || !packet || len < NPC_D_SMP_COM_PACKET_HEAD_LEN ||
      !NPC_F_SMP_COM_ReadPacketHead(packet, static_cast<uint64_t>(len), &head))
    return;
  const int avail = len - NPC_D_SMP_COM_PACKET_HEAD_LEN;
  // avail is not negative here because of the length check above, so the cast does not wrap.
  if (head.dwBodyLen > static_cast<uint32_t>(avail)) return;
  const uint8_t* body = packet + NPC_D_SMP_COM_PACKET_HEAD_LEN;
  const int bodyLen = static_cast<int>(head.dwBodyLen);
  switch (head.dwFuncId) {
    case NSPB_MEDIA_DATA:
      self->onMedia(body, bodyLen);
      break;
    case NSPB_ALARM_INFO:
      self->onAlarm(body, bodyLen);
      break;
    default:
      break;
  }
}

// The frame time is updated before delivery, so doTimer sees the stream alive whether frames go to
// the callback or the list.
void NPC_C_VPI_NSPB_Camera::onMedia(const uint8_t* body, int len) {
  NPC_S_VPI_NSPB_MEDIA_PUSH m;
  if (!NPC_F_VPI_NSPB_ReadMediaPush(body, len, &m)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_MPI_MON_Camera_PR_DoNTData_NSPB_MEDIA_DATA bad packet, %d bytes.", len);
    return;
  }
  {
    std::lock_guard<std::mutex> sk(m_stateMutex);
    m_qwLastFrameTime = nowSeconds();
    m_bGotFirstFrame = 1;
  }
  {
    std::lock_guard<std::mutex> lk(m_cbMutex);
    // The callback runs under the callback lock, so a setter blocks until it returns; with a
    // callback set, the list gets nothing.
    if (m_fnMediaStream) {
      m_fnMediaStream(m_pMediaStreamUser, &m.tHead, m.pData, m.iDataLen);
      return;
    }
  }
  NPC_H_VPI_TOOLS_MFL list = m_hFrameList.load();
  bool store = false;
  // A frame is stored only when its kind is wanted by the current play index and that kind's own
  // cap is not reached; other media types are never stored.
  if (m.tHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO)
    store = m_bVideoWanted.load() &&
            NPC_F_VPI_TOOLS_MFL_GetFrameNum(list, NPC_D_VPI_TOOLS_MFL_TYPE_VIDEO) < NPC_D_VPI_NSPB_MAX_VIDEO_FRAMES;
  else if (m.tHead.iMediaType == NPC_D_MON_MEDIA_TYPE_AUDIO)
    store = m_bAudioWanted.load() &&
            NPC_F_VPI_TOOLS_MFL_GetFrameNum(list, NPC_D_VPI_TOOLS_MFL_TYPE_AUDIO) < NPC_D_VPI_NSPB_MAX_AUDIO_FRAMES;
  // A failed add is logged for every frame.
  if (store && !NPC_F_VPI_TOOLS_MFL_AddFrameData(list, &m.tHead, m.pData, m.iDataLen))
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_Camera_PR_DoNTData_NSPB_MEDIA_DATA NPC_F_VPI_TOOLS_MFL_AddFrameData fail.", 2);
}

// The head is zeroed except for the device id from sCameraId, the type and the time; the length
// passed counts the text's terminating NUL, in both the callback and the list.
void NPC_C_VPI_NSPB_Camera::onAlarm(const uint8_t* body, int len) {
  NPC_S_VPI_NSPB_ALARM_PUSH a;
  if (!NPC_F_VPI_NSPB_ReadAlarmPush(body, len, &a)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_MPI_MON_Camera_PR_DoNTData_NSPB_ALARM_INFO bad packet, %d bytes.", len);
    return;
  }
  NPC_S_MPI_MON_ALARM_HEAD head;
  memset(&head, 0, sizeof head);
  NPC_F_TEXT_CopyRaw(head.DeviceID, sizeof head.DeviceID, sCameraId, sizeof sCameraId);
  head.nAlarmType = a.iAlarmType;
  head.tAlarmTime = a.tAlarmTime;
  {
    std::lock_guard<std::mutex> lk(m_cbMutex);
    if (m_fnAlarm) {
      m_fnAlarm(m_pAlarmUser, &head, a.pText, a.iTextLen + 1);
      return;
    }
  }
  NPC_F_VPI_TOOLS_AL_AddAlarmData(m_hAlarmList, &head, a.pText, a.iTextLen + 1);
}

// Only state 0, the loss of the link, is acted on.
void NPC_C_VPI_NSPB_Camera::onState(void* user, int state) {
  auto* self = static_cast<NPC_C_VPI_NSPB_Camera*>(user);
  if (!self || state != 0) return;
  {
    std::lock_guard<std::mutex> sk(self->m_stateMutex);
    // A connect under way learns the loss from its call. A session that a media time-out ended
    // (state 3, cause 6) now has lost its link too: cause 1, so that Stop does not revive it.
    const int s = self->m_iState.load();
    // A session already marked as link lost stays as it is, so the disconnect text is shown once.
    if (s == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED &&
        self->m_iDisconnectCause.load() == NPC_D_VPI_NSPB_DISCAUSE_LINK_LOST)
      return;
    // Idle and connecting are left alone; a connected session, or one a media time-out ended,
    // becomes state 3 with the link-lost cause.
    if (s != NPC_D_MPI_MON_CAMERA_STATE_CONNECTED && s != NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED) return;
    self->m_iState = NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED;
    self->m_iDisconnectCause = NPC_D_VPI_NSPB_DISCAUSE_LINK_LOST;
    self->m_iPlayType = NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE;
    self->m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP;
  }
  self->showInfo(text(NPC_D_VPI_NSPB_TEXT_DISCONNECTED));
}

void NPC_C_VPI_NSPB_Camera::onTimer(uint32_t, void* user) {
  auto* self = static_cast<NPC_C_VPI_NSPB_Camera*>(user);
  if (self) self->doTimer();
}

// Only a running play is watched: before its first frame it may wait 60 s, after it the media
// time-out. Then the session ends in state 3 with cause 6.
void NPC_C_VPI_NSPB_Camera::doTimer() {
  // Taken before the lock. A camera not playing has its media timing cleared, so the next play
  // starts measuring afresh. Example: media time-out 10 s, last frame at 100, now 110 gives 10,
  // which times out; before the first frame, play start 50 and now 109 gives 59, under the
  // first-frame limit.
  const int64_t now = nowSeconds();
  {
    std::lock_guard<std::mutex> sk(m_stateMutex);
    if (m_iPlayState.load() != NPC_D_MPI_MON_CAMERA_PLAY_STATE_PLAYING) {
      m_qwLastFrameTime = 0;
      m_bGotFirstFrame = 0;
      return;
    }
    if (m_iState.load() != NPC_D_MPI_MON_CAMERA_STATE_CONNECTED) return;
    const bool timedOut = m_bGotFirstFrame.load() ? now - m_qwLastFrameTime.load() >= m_iMediaTimeoutS
                                                  : now - m_qwPlayStartTime.load() >= NPC_D_VPI_NSPB_FIRST_FRAME_TIMEOUT_S;
    if (!timedOut) return;
    // The client keeps running in state 3; only Connect or Disconnect stops it.
    m_iState = NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED;
    m_iDisconnectCause = NPC_D_MPI_MON_CAMERA_DISCAUSE_MEDIA_TIMEOUT;
    m_iPlayType = NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE;
    m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP;
    m_qwLastFrameTime = 0;
  }
  NPC_F_LOG_SR_WriteLog(lang(text(NPC_D_VPI_NSPB_TEXT_MEDIA_TIMEOUT)), 2);
}

// --- State getters, lists and callbacks ----------------------------------------------------------

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetState() { return m_iState.load(); }
// Lock-free reads of single fields, so play type and play state read one after another may come
// from different moments.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetDisconnectCause() { return m_iDisconnectCause.load(); }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetPlayType() { return m_iPlayType.load(); }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetPlayState() { return m_iPlayState.load(); }

// The code is returned even when no text is copied, under the same lock setLastError uses.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetLastError(int len, char* t) {
  std::lock_guard<std::mutex> lk(m_errMutex);
  if (t && len > 0) NPC_F_TEXT_Copy(t, static_cast<size_t>(len), m_sLastErrorText);
  return m_iLastErrorCode;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetDevConnectMode(int* mode) {
  // A fixed mode; a null pointer is accepted, and the result is always 0.
  if (mode) *mode = NPC_D_VPI_NSPB_DEV_CONNECT_MODE;
  return 0;
}

void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetMediaStreamCallback(NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb,
                                                                        void* user) {
  // Held by onMedia and onAlarm while calling, so a new callback takes effect after any running
  // call returns; a null callback sends frames back to the list.
  std::lock_guard<std::mutex> lk(m_cbMutex);
  m_fnMediaStream = cb;
  m_pMediaStreamUser = user;
}

void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetFileThumbCallback(NPC_F_MPI_MON_FILE_THUMB_CALLBACK cb,
                                                                      void* user) {
  std::lock_guard<std::mutex> lk(m_cbMutex);
  m_fnFileThumb = cb;
  m_pFileThumbUser = user;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetAlarmCallback(NPC_F_MPI_MON_ALARM_CALLBACK cb, void* user) {
  std::lock_guard<std::mutex> lk(m_cbMutex);
  m_fnAlarm = cb;
  m_pAlarmUser = user;
  return 1;
}

// Counts readers inside a list call; once the destructor has closed pulls it returns false, and
// the pull returns null.
bool NPC_C_VPI_NSPB_Camera::enterPull() {
  std::lock_guard<std::mutex> lk(m_pullMutex);
  if (m_bPullClosed) return false;
  ++m_iPullers;
  return true;
}

void NPC_C_VPI_NSPB_Camera::leavePull() {
  std::lock_guard<std::mutex> lk(m_pullMutex);
  if (--m_iPullers == 0) m_pullGone.notify_all();
}

NPC_S_MPI_MON_MEDIA_FRAME* NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetMediaFrame(int type) {
  if (!enterPull()) return nullptr;
  NPC_S_MPI_MON_MEDIA_FRAME* f = NPC_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(m_hFrameList, type);
  leavePull();
  return f;
}

NPC_S_MPI_MON_MEDIA_FRAME* NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(int waitMs) {
  if (!enterPull()) return nullptr;
  NPC_S_MPI_MON_MEDIA_FRAME* f = NPC_F_VPI_TOOLS_MFL_GetFrameData(m_hFrameList, waitMs);
  leavePull();
  return f;
}

void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ReleaseFrameData(NPC_S_MPI_MON_MEDIA_FRAME* frame) {
  NPC_F_VPI_TOOLS_MFL_ReleaseFrame(frame);
}

// Read straight from the list, outside the pull count.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetResidualFrameNum(int type) {
  return NPC_F_VPI_TOOLS_MFL_GetFrameNum(m_hFrameList, type);
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetResidualFrameTimestamp(int type) {
  return NPC_F_VPI_TOOLS_MFL_GetFrameTimestamp(m_hFrameList, type);
}

NPC_S_MPI_MON_ALARM_DATA* NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetAlarmInfo(int waitMs) {
  if (!enterPull()) return nullptr;
  NPC_S_MPI_MON_ALARM_DATA* a = NPC_F_VPI_TOOLS_AL_GetAlarmData(m_hAlarmList, waitMs);
  leavePull();
  return a;
}

void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ReleaseAlarmBuf(NPC_S_MPI_MON_ALARM_DATA* alarm) {
  NPC_F_VPI_TOOLS_AL_ReleaseAlarmData(alarm);
}

// Return the flags as set by the operations of the session; resetSession clears only the alarm
// flag.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_CheckRecordState() { return m_iRecordFlag.load(); }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_CheckAlarmState() { return m_iAlarmFlag.load(); }
