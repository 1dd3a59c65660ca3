// The protocol-bus camera's core: construction and destruction, connect and disconnect, the
// connect-mode query, live play and stop, the five call-layer callbacks, the media time-out, the
// download work slots, the last error and the shared steps every operation runs through. The
// rest of the operation catalogue lives in camera/nxtp_camera_calls.cpp; the rows that drive
// them in camera/nxtp_camera_ops.cpp.
//
// Every operation that talks to the device goes through NPC_F_MPI_MON_Camera_PR_CallOrder: one
// order to the module under the camera's vendor id, the answer kept in the call layer's buffer,
// a call failure stored as error 6 with the call-failure text, a module error mapped to the
// camera's code with the "%s: %s." text, the answer buffer always released.
#include "camera/nxtp_camera.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bus/pvm_msg.h"
#include "bus/pvm_result.h"
#include "bus/vcp.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "runtime/text.h"
#include "runtime/thread.h"

namespace {

// Size of a text built from a format and a name (the last error keeps at most 511 bytes).
constexpr size_t kTextSize = 1024;

const NPC_S_VPI_NXTP_OP& row(int op) { return *NPC_F_VPI_NXTP_GetOp(op); }
const NPC_S_VPI_NXTP_TEXT& text(int t) { return *NPC_F_VPI_NXTP_GetText(t); }

}  // namespace

// --- Construction and destruction ----------------------------------------------------------------

NPC_C_VPI_NXTP_Camera::NPC_C_VPI_NXTP_Camera(NPC_H_NXTP_SYN callLayer, const char* deviceId, uint32_t vendorId,
                                             const char* customisationId, const char* secondCustomisationText,
                                             const char* customFlagText, int customFlagValue,
                                             const char* connectParameterText, int languageFlag, int callTimeoutMs,
                                             int /*waitMediaStreamTimeout*/)
    : m_hCallLayer(callLayer),
      m_dwVendorId(vendorId),
      m_iCustomFlagValue(customFlagValue),
      m_iLanguage(languageFlag),
      m_iCallTimeoutMs(callTimeoutMs < 1 ? NPC_D_VPI_NXTP_DEF_CALL_TIMEOUT_MS : callTimeoutMs),
      m_iLiveMediaTimeoutS(NPC_D_VPI_NXTP_LIVE_MEDIA_TIMEOUT_S) {
  NPC_F_TEXT_CopyRaw(m_sDeviceId, sizeof m_sDeviceId, deviceId ? deviceId : "", sizeof m_sDeviceId);
  NPC_F_TEXT_Copy(m_sCustomId, sizeof m_sCustomId, customisationId);
  NPC_F_TEXT_Copy(m_sCustomText, sizeof m_sCustomText, secondCustomisationText);
  NPC_F_TEXT_Copy(m_sCustomFlagText, sizeof m_sCustomFlagText, customFlagText);
  NPC_F_TEXT_Copy(m_sConnParam, sizeof m_sConnParam, connectParameterText);
  // The base fields start from what the constructor knows; the creator may overwrite them.
  dwVendorId = vendorId;
  NPC_F_TEXT_Copy(sConnParam, sizeof sConnParam, m_sConnParam);
}

namespace {
// The wake-up of destructors waiting for their last puller: shared by every camera, because the
// last puller must not touch its camera's memory once it has counted itself out. A destructor
// waits here only while a pull is running on its camera, so the sharing costs nothing.
std::mutex& pullGoneMutex() {
  static std::mutex mu;
  return mu;
}
std::condition_variable& pullGone() {
  static std::condition_variable cv;
  return cv;
}
}  // namespace

NPC_C_VPI_NXTP_Camera::~NPC_C_VPI_NXTP_Camera() {
  NPC_F_MPI_MON_Camera_Disconnect();
  // Disconnect deleted the registration, so no callback reaches the lists any more.
  const uint32_t id = m_dwCameraConnId.exchange(0);
  if (id) NPC_F_NXTP_SYN_DeleteCameraData(m_hCallLayer, id);
  // Application threads may still wait in a pull: refuse new pulls, wake the waiting ones (they
  // get null), and free the lists only when the last one has left.
  m_dwPullState.fetch_or(kPullClosed);
  NPC_F_VPI_TOOLS_MFL_CloseFrameList(m_hFrameList);
  NPC_F_VPI_TOOLS_AL_CloseList(m_hAlarmList);
  NPC_F_VPI_TOOLS_AL_CloseList(m_hP2pList);
  {
    std::lock_guard<std::mutex> lk(m_downMutex);
    for (auto& w : m_pDownWork)
      if (w) NPC_F_VPI_TOOLS_MFL_CloseFrameList(w->hFrameList);
  }
  {
    std::unique_lock<std::mutex> lk(pullGoneMutex());
    pullGone().wait(lk, [this] { return m_dwPullState.load() == kPullClosed; });
  }
  NPC_F_LOG_SR_ShowInfoF("ReleaseFrameList m_dwCameraConnId= %d", static_cast<int>(id));
  NPC_F_VPI_TOOLS_MFL_ReleaseFrameList(m_hFrameList);
  NPC_F_VPI_TOOLS_AL_ReleaseAlarmList(m_hAlarmList);
  NPC_F_VPI_TOOLS_AL_ReleaseP2pPortList(m_hP2pList);
  m_hFrameList = nullptr;
  m_hAlarmList = nullptr;
  m_hP2pList = nullptr;
  std::lock_guard<std::mutex> lk(m_downMutex);
  for (auto& w : m_pDownWork) w.reset();
  m_pHeldDownWork.clear();
}

// --- Shared steps ----------------------------------------------------------------------------------

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(int code, const char* text) {
  {
    std::lock_guard<std::mutex> lk(m_errMutex);
    m_iLastErrorCode = code;
    NPC_F_TEXT_Copy(m_sLastErrorText, sizeof m_sLastErrorText, text);
  }
  NPC_F_LOG_SR_WriteLogF("[%d]%s", code, text ? text : "");
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_SetLastError(int code, const Op& op,
                                                                const NPC_S_VPI_NXTP_TEXT& t) {
  const char* chosen = NPC_F_MPI_MON_Camera_PR_Lang(t);
  if (!(op.iFlags & NPC_D_VPI_NXTP_OPF_GENERIC) || !chosen) {
    NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(code, chosen);
    return;
  }
  char buf[kTextSize];
  snprintf(buf, sizeof buf, chosen, NPC_F_MPI_MON_Camera_PR_Lang(op.tCallName));
  NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(code, buf);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_Refuse(const Op& op, int stored, const NPC_S_VPI_NXTP_TEXT& t,
                                                           int returned) {
  NPC_F_MPI_MON_Camera_PR_SetLastError(stored, op, t);
  return returned;
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_AnswerError() {
  NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(NPC_D_MPI_MON_ERROR_CALL_FAIL,
                                           NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_ANSWER_ERROR)));
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_FormatError(const Op& op, int code) {
  char buf[kTextSize];
  snprintf(buf, sizeof buf, NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_RESP_FORMAT_ERROR)),
           NPC_F_MPI_MON_Camera_PR_Lang(op.tErrorName));
  NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(code, buf);
  return code;
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_ShowSuccess(const Op& op) {
  const char* chosen = NPC_F_MPI_MON_Camera_PR_Lang(op.tSuccess);
  if (!chosen) return;
  if (op.iFlags & NPC_D_VPI_NXTP_OPF_GENERIC)
    NPC_F_LOG_SR_ShowInfoF(chosen, NPC_F_MPI_MON_Camera_PR_Lang(op.tCallName));
  else
    NPC_F_LOG_SR_ShowInfo(chosen);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_Timeout(const Op& op, int callerMs) const {
  if (op.iTimeoutMs == NPC_D_VPI_NXTP_OP_TIMEOUT_CALL) return m_iCallTimeoutMs;
  if (op.iTimeoutMs == NPC_D_VPI_NXTP_OP_TIMEOUT_CALLER) return callerMs;
  return op.iTimeoutMs;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_CheckOp(const Op& op) {
  if ((op.iFlags & NPC_D_VPI_NXTP_OPF_CONNECTED) && !NPC_F_MPI_MON_Camera_PR_IsConnected()) {
    NPC_F_MPI_MON_Camera_PR_SetLastError(NPC_D_MPI_MON_ERROR_NO_CONNECT, op, op.tNoConnect);
    return NPC_D_MPI_MON_ERROR_NO_CONNECT;
  }
  const int playState = m_iPlayState.load();
  bool ok = true;
  switch (op.iPlayNeed) {
    case NPC_D_VPI_NXTP_PLAY_STOPPED:
      ok = playState == NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP;
      break;
    case NPC_D_VPI_NXTP_PLAY_STARTED:
      ok = playState != NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP;
      break;
    case NPC_D_VPI_NXTP_PLAY_RUNNING:
      ok = playState == NPC_D_MPI_MON_CAMERA_PLAY_STATE_PLAYING;
      break;
    default:
      break;
  }
  if (ok) return 0;
  NPC_F_MPI_MON_Camera_PR_SetLastError(op.iPlayCode, op, op.tPlayState);
  return op.iPlayCode;
}

NPC_S_PVM_ORDER_MSG_VIEW NPC_C_VPI_NXTP_Camera::CallAnswer::view(int32_t iMsgId) const {
  NPC_S_PVM_ORDER_MSG_VIEW v{};
  v.tHead.iMsgId = iMsgId;
  v.tHead.iMsgType = NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE;
  v.tHead.iResult = iResult;
  // A buffer is never handed out empty; an answer without a body reads as zero bytes.
  static const uint8_t kEmpty[1] = {0};
  v.pBody = pBuf && iLen > 0 ? reinterpret_cast<const uint8_t*>(pBuf) : kEmpty;
  v.tHead.iBodyLen = pBuf && iLen > 0 ? iLen : 0;
  v.pMsg = v.pBody;
  v.iMsgLen = v.tHead.iBodyLen;
  return v;
}

bool NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_IsConnected() const {
  const int s = m_iState.load();
  return s == NPC_D_MPI_MON_CAMERA_STATE_CONNECTING || s == NPC_D_MPI_MON_CAMERA_STATE_CONNECTED;
}

int64_t NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_NowSeconds() { return NPC_F_SYS_GetTickCount64() / 1000; }

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_ResetSession() {
  std::lock_guard<std::mutex> lk(m_stateMutex);
  m_iPlayType = NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE;
  m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP;
  m_iTalkFlag = 0;
  m_iAlarmFlag = 0;
  NPC_F_MPI_MON_Camera_PR_ClearTalkEnd();
  m_qwLastFrameTime = 0;
  m_bGotFirstFrame = 0;
  m_qwPlayStartTime = 0;
  m_iTimedOutPlay = 0;
}

// Whether the module that serves the camera's vendor does not take the order at all. The module
// drops such an order without an answer, so sending it would only wait out the caller's time-out.
// A record that lists no orders (a module that takes whatever it is sent) refuses nothing, and so
// does an unknown vendor: the call layer answers those as it always has. Not asked on the engine
// thread, where every call fails at once anyway.
bool NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_ModuleRefuses(int32_t iMsgId) const {
  if (NPC_F_NXTP_SYN_IsCallbackThread()) return false;
  const NPC_S_PVM_MODULE_RECORD* module = NPC_F_NXTP_SYN_QueryVendor(m_hCallLayer, m_dwVendorId);
  if (!module || !module->pOrders || module->iOrderNum <= 0) return false;
  return NPC_F_PVM_GetOrderHandling(module, iMsgId) == NPC_D_PVM_ORDER_NOT_HANDLED;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_CallOrder(const Op& op, const void* body, int bodyLen,
                                                            int timeoutMs, CallAnswer* answer) {
  int result = 0;
  if (NPC_F_MPI_MON_Camera_PR_ModuleRefuses(op.iMsgId)) {
    // Answered here as the module would refuse an operation it does not support, without sending.
    NPC_F_LOG_SR_WriteLogF("NPC_F_MPI_MON_Camera_PR_CallOrder order %d not supported by vendor %u.",
                           static_cast<int>(op.iMsgId), static_cast<unsigned>(m_dwVendorId));
    answer->iRet = 0;
    result = NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE;
  } else {
    answer->iRet = NPC_F_NXTP_SYN_CallRemoteProcess(m_hCallLayer, op.iMsgId, m_dwVendorId, body, bodyLen, &result,
                                                    &answer->pBuf, &answer->iCap, &answer->iLen, timeoutMs);
  }
  answer->iResult = answer->iRet == 0 ? result : 0;

  char buf[kTextSize];
  if (answer->iRet != 0) {
    const char* name = NPC_F_MPI_MON_Camera_PR_Lang(op.tCallName);
    if (op.iFlags & NPC_D_VPI_NXTP_OPF_GENERIC)
      snprintf(buf, sizeof buf, NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_GENERIC_CALL_FAIL)), name,
               answer->iRet);
    else
      NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(m_iLanguage, name, answer->iRet, buf, sizeof buf);
    NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(NPC_D_MPI_MON_ERROR_CALL_FAIL, buf);
    return NPC_D_MPI_MON_ERROR_CALL_FAIL;
  }
  if (result != 0) return NPC_F_MPI_MON_Camera_PR_ModuleError(op, result);
  return 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_ModuleError(const Op& op, int32_t iResult) {
  char buf[kTextSize];
  char reason[256];
  const int code = NPC_F_PVM_TransErrorCode(iResult, m_iLanguage, reason, sizeof reason);
  snprintf(buf, sizeof buf, NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_MODULE_ERROR)),
           NPC_F_MPI_MON_Camera_PR_Lang(op.tErrorName), reason);
  NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(code, buf);
  // A module code that maps to "success" still failed the operation.
  return code != 0 ? code : NPC_D_MPI_MON_ERROR_CALL_FAIL;
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_ClearTalkEnd() {
  std::lock_guard<std::mutex> lk(m_talkMutex);
  m_iTalkEndResult = 0;
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_TalkEnded(int32_t iResult) {
  {
    std::lock_guard<std::mutex> lk(m_talkMutex);
    // A notice without a reason still ended the talk.
    m_iTalkEndResult = iResult != 0 ? iResult : NPC_D_PVM_ERRORCODE_SYSTEM_ERROR;
    m_iTalkFlag = 0;
    iResult = m_iTalkEndResult;
  }
  NPC_F_MPI_MON_Camera_PR_ModuleError(row(NPC_D_VPI_NXTP_OP_START_TALK), iResult);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_CheckTalkEnd() {
  int32_t result;
  {
    std::lock_guard<std::mutex> lk(m_talkMutex);
    result = m_iTalkEndResult;
  }
  return result != 0 ? NPC_F_MPI_MON_Camera_PR_ModuleError(row(NPC_D_VPI_NXTP_OP_START_TALK), result) : 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_RunOp(const Op& op, const void* body, int bodyLen,
                                                         CallAnswer* answer, int callerMs) {
  const int ret = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (ret != 0) return ret;
  return NPC_F_MPI_MON_Camera_PR_CallOrder(op, body, bodyLen, NPC_F_MPI_MON_Camera_PR_Timeout(op, callerMs), answer);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_RunAndShow(const Op& op, const void* body, int bodyLen,
                                                              int callerMs) {
  CallAnswer ans;
  const int ret = NPC_F_MPI_MON_Camera_PR_RunOp(op, body, bodyLen, &ans, callerMs);
  if (ret == 0) NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return ret;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_PostOrder(const Op& op, const void* body, int bodyLen,
                                                             int timeoutMs) {
  return NPC_F_NXTP_SYN_SendRequData(m_hCallLayer, op.iMsgId, m_dwVendorId, body, bodyLen, nullptr, timeoutMs);
}

bool NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_JoinBody(const void* fixed, size_t fixedLen, const void* data,
                                                             size_t dataLen, std::vector<uint8_t>* out) {
  // The whole order, head included, must fit the i32 lengths of the bus.
  if (static_cast<uint64_t>(fixedLen) + dataLen + NPC_D_PVM_ORDER_MSG_HEAD_LEN >
      static_cast<uint64_t>(NPC_D_PVM_MSG_MAX_LEN))
    return false;
  if (NPC_F_THREAD_TEST_ShouldFail("NPC_F_MPI_MON_Camera_PR_JoinBody malloc")) return false;
  try {
    out->resize(fixedLen + dataLen);
  } catch (const std::bad_alloc&) {
    return false;
  }
  memcpy(out->data(), fixed, fixedLen);
  if (dataLen) memcpy(out->data() + fixedLen, data, dataLen);
  return true;
}

bool NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_RefusedInCallback(const char* operation) {
  if (!NPC_F_NXTP_SYN_IsCallbackThread()) return false;
  char buf[kTextSize];
  NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(m_iLanguage, operation, NPC_D_NXTP_SYN_CALL_NOT_ALLOWED, buf, sizeof buf);
  NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(NPC_D_MPI_MON_ERROR_CALL_FAIL, buf);
  return true;
}

// --- Connection ------------------------------------------------------------------------------------

// Refuses a camera that is connecting (104) or connected (105); closes a play that a media
// time-out left running at the module (see Stop); makes or clears the lists and
// registers with the call layer (4 on failure); resets the session fields; enters state 1 and
// sends the connect order with the caller's time-out. On success the state becomes 2 (unless a
// disconnect notice or a Disconnect changed it meanwhile); on failure it stays 1, and the caller
// disconnects before connecting again.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_Connect(int timeoutMs, const char* customFlagText,
                                                        uint32_t spareFlag, int connectMode) {
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("Connect")) return NPC_D_MPI_MON_ERROR_CALL_FAIL;
  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
  memset(&body, 0, sizeof body);
  {
    std::lock_guard<std::mutex> lk(m_connMutex);
    const int state = m_iState.load();
    if (state == NPC_D_MPI_MON_CAMERA_STATE_CONNECTING) {
      NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(NPC_D_MPI_MON_ERROR_CONNECTING,
                                               NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_CONNECTING)));
      return NPC_D_MPI_MON_ERROR_CONNECTING;
    }
    if (state == NPC_D_MPI_MON_CAMERA_STATE_CONNECTED) {
      NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(NPC_D_MPI_MON_ERROR_CONNECTED,
                                               NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_CONNECTED)));
      return NPC_D_MPI_MON_ERROR_CONNECTED;
    }
    // A reconnect after a media time-out: the module still runs the stream that went quiet and
    // would refuse the next Play, so it is closed first (the module keeps its camera connected).
    NPC_F_MPI_MON_Camera_PR_CloseTimedOutPlay(timeoutMs);
    // The lists exist before the camera is registered, so that no callback finds one missing.
    if (m_hFrameList)
      NPC_F_VPI_TOOLS_MFL_ClearListData(m_hFrameList);
    else if (!(m_hFrameList = NPC_F_VPI_TOOLS_MFL_CreateFrameList(NPC_D_VPI_TOOLS_MFL_CAMERA_CAPACITY))) {
      NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(
          NPC_D_MPI_MON_ERROR_CREATE_FAIL,
          NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_CREATE_FRAME_LIST_FAIL)));
      return NPC_D_MPI_MON_ERROR_CREATE_FAIL;
    }
    if (m_hAlarmList)
      NPC_F_VPI_TOOLS_AL_ClearListData(m_hAlarmList);
    else if (!(m_hAlarmList = NPC_F_VPI_TOOLS_AL_CreateAlarmList(NPC_D_VPI_TOOLS_AL_CAPACITY))) {
      NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(
          NPC_D_MPI_MON_ERROR_CREATE_FAIL,
          NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_CREATE_ALARM_LIST_FAIL)));
      return NPC_D_MPI_MON_ERROR_CREATE_FAIL;
    }
    if (m_hP2pList)
      NPC_F_VPI_TOOLS_AL_ClearP2pPortListData(m_hP2pList);
    else if (!(m_hP2pList = NPC_F_VPI_TOOLS_AL_CreateP2pPortList(NPC_D_VPI_TOOLS_AL_CAPACITY))) {
      NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(
          NPC_D_MPI_MON_ERROR_CREATE_FAIL,
          NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_CREATE_P2P_LIST_FAIL)));
      return NPC_D_MPI_MON_ERROR_CREATE_FAIL;
    }
    if (m_dwCameraConnId.load() == 0) {
      const uint32_t id = NPC_F_NXTP_SYN_CreateCameraData(
          m_hCallLayer, &NPC_F_VPI_NXTP_SYN_CameraMediaDataCallback, this, &NPC_F_VPI_NXTP_SYN_CameraAlarmDataCallback,
          this, &NPC_F_VPI_NXTP_SYN_CameraTimerCallback, this, &NPC_F_VPI_NXTP_SYN_CameraStateNotifyCallback, this,
          &NPC_F_VPI_NXTP_SYN_CameraP2pPortDataCallback, this);
      if (id == 0) {
        NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(
            NPC_D_MPI_MON_ERROR_CREATE_FAIL,
            NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_CREATE_CAMERA_FAIL)));
        return NPC_D_MPI_MON_ERROR_CREATE_FAIL;
      }
      m_dwCameraConnId = id;
    }
    // A reconnect starts a fresh session: nothing of the old one may block a later Play.
    NPC_F_MPI_MON_Camera_PR_ResetSession();
    {
      std::lock_guard<std::mutex> sk(m_stateMutex);
      m_iDisconnectCause = 0;
      m_iState = NPC_D_MPI_MON_CAMERA_STATE_CONNECTING;
    }

    body.dwCameraConnId = m_dwCameraConnId.load();
    NPC_F_TEXT_CopyN(body.sConnParam, sizeof body.sConnParam, m_sConnParam, sizeof m_sConnParam);
    NPC_F_TEXT_CopyRaw(body.szCustomId, sizeof body.szCustomId, m_sCustomId, sizeof m_sCustomId);
    NPC_F_TEXT_CopyRaw(body.szCustomText, sizeof body.szCustomText, m_sCustomText, sizeof m_sCustomText);
    body.iClientFlag = iClientFlag;
    body.iMediaTransMode = m_iMediaTransMode.load();
    body.dwSpareConnFlag = spareFlag;
    body.iConnectMode = connectMode;
  }
  if (m_sCustomFlagText[0]) {
    NPC_F_TEXT_Copy(body.szCustomData, sizeof body.szCustomData, m_sCustomFlagText);
    body.iCustomNum = m_iCustomFlagValue;
    NPC_F_LOG_SR_ShowInfoF("[All]Device custom flag：[%s][%d].", body.szCustomData, body.iCustomNum);
  } else if (customFlagText) {
    NPC_F_TEXT_Copy(body.szCustomData, sizeof body.szCustomData, customFlagText);
    body.iCustomNum = body.szCustomData[0] ? 1 : 0;
    NPC_F_LOG_SR_ShowInfoF("Device custom flag：[%s][%d].", body.szCustomData, body.iCustomNum);
  }

  NPC_F_LOG_SR_ShowInfoF("start conn device, timeout %d ms.", timeoutMs);
  const Op& op = row(NPC_D_VPI_NXTP_OP_CONNECT);
  CallAnswer ans;
  const int ret = NPC_F_MPI_MON_Camera_PR_CallOrder(op, &body, sizeof body, timeoutMs, &ans);
  if (ret != 0) return ret;
  {
    std::lock_guard<std::mutex> sk(m_stateMutex);
    if (m_iState.load() == NPC_D_MPI_MON_CAMERA_STATE_CONNECTING) m_iState = NPC_D_MPI_MON_CAMERA_STATE_CONNECTED;
  }
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  return 0;
}

// A registered camera goes to state 0 with a fresh session, sends the disconnect order (32 s),
// stores 6 for a call failure or 7 for an error answer, and in every case leaves the call layer's
// camera table. An unregistered camera does nothing.
void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_Disconnect() {
  // From a callback the registration could not be deleted: the camera stays as it is.
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("Disconnect")) return;
  std::lock_guard<std::mutex> lk(m_connMutex);
  const uint32_t id = m_dwCameraConnId.load();
  if (id == 0) return;
  {
    std::lock_guard<std::mutex> sk(m_stateMutex);
    m_iState = NPC_D_MPI_MON_CAMERA_STATE_IDLE;
  }
  NPC_F_MPI_MON_Camera_PR_ResetSession();

  // An error answer is the camera's own 7 with the module's result, not the mapped code.
  const Op& op = row(NPC_D_VPI_NXTP_OP_DISCONNECT);
  NPC_S_PVM_ORDER_BODY_CAMERA_ID body{id};
  char* buf = nullptr;
  int cap = 0, len = 0, result = 0;
  const int ret = NPC_F_NXTP_SYN_CallRemoteProcess(m_hCallLayer, op.iMsgId, m_dwVendorId, &body, sizeof body,
                                                   &result, &buf, &cap, &len, op.iTimeoutMs);
  NPC_F_NXTP_SYN_ReleaseDataBuf(buf);
  char msg[kTextSize];
  if (ret != 0) {
    NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(m_iLanguage, NPC_F_MPI_MON_Camera_PR_Lang(op.tCallName), ret, msg,
                                         sizeof msg);
    NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(NPC_D_MPI_MON_ERROR_CALL_FAIL, msg);
  } else if (result != 0) {
    snprintf(msg, sizeof msg, NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_DISCONNECT_FAIL)),
             static_cast<long>(result));
    NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(NPC_D_MPI_MON_ERROR_DISCONNECT_FAIL, msg);
  } else {
    NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  }
  NPC_F_NXTP_SYN_DeleteCameraData(m_hCallLayer, id);
  m_dwCameraConnId = 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetState() { return m_iState.load(); }

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetDisconnectCause() {
  std::lock_guard<std::mutex> lk(m_stateMutex);
  return m_iState.load() == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED ? m_iDisconnectCause.load() : -1;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetPlayType() { return m_iPlayType.load(); }
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetPlayState() { return m_iPlayState.load(); }

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetLastError(int len, char* text) {
  std::lock_guard<std::mutex> lk(m_errMutex);
  if (text && len > 0) NPC_F_TEXT_Copy(text, static_cast<size_t>(len), m_sLastErrorText);
  return m_iLastErrorCode;
}

// Order 516: the mode the engine reported when the device's connection was set up (2 means the
// device is reached through a transfer). An answer too short to carry the mode slot gives 6.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetDevConnectMode(int* mode) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_GET_DEV_CONNECT_MODE);
  if (!mode) return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_PARAM, op.tParam, NPC_D_MPI_MON_ERROR_PARAM);
  NPC_S_PVM_ORDER_BODY_CAMERA_QUERY_CONN_MODE body{m_dwCameraConnId.load(), 0};
  CallAnswer ans;
  const int ret = NPC_F_MPI_MON_Camera_PR_RunOp(op, &body, sizeof body, &ans);
  if (ret != 0) return ret;
  if (!NPC_F_PVM_MSG_ReadOrderBody(ans.view(op.iMsgId), &body)) {
    NPC_F_MPI_MON_Camera_PR_AnswerError();
    return NPC_D_MPI_MON_ERROR_CALL_FAIL;
  }
  *mode = body.iConnMode;
  return 0;
}

// --- Callback setters ----------------------------------------------------------------------------

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SetMediaStreamCallback(NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb,
                                                                       void* user) {
  // The callbacks run with m_cbMutex held: a swap from one of them is refused.
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("SetMediaStreamCallback")) return;
  std::lock_guard<std::mutex> lk(m_cbMutex);
  m_fnMediaStream = cb;
  m_pMediaStreamUser = user;
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SetFileThumbCallback(NPC_F_MPI_MON_FILE_THUMB_CALLBACK cb,
                                                                     void* user) {
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("SetFileThumbCallback")) return;
  std::lock_guard<std::mutex> lk(m_cbMutex);
  m_fnFileThumb = cb;
  m_pFileThumbUser = user;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SetP2pPortDataCallback(NPC_F_MPI_MON_P2P_PORT_DATA_CALLBACK cb,
                                                                      void* user, void* extra) {
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("SetP2pPortDataCallback")) return 0;
  std::lock_guard<std::mutex> lk(m_cbMutex);
  m_fnP2pPortData = cb;
  m_pP2pPortDataUser = user;
  m_pP2pPortDataExtra = extra;
  return 1;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SetAlarmCallback(NPC_F_MPI_MON_ALARM_CALLBACK cb, void* user) {
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("SetAlarmCallback")) return 0;
  std::lock_guard<std::mutex> lk(m_cbMutex);
  m_fnAlarm = cb;
  m_pAlarmUser = user;
  return 1;
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_SetRealMediaTransMode(int mode) { m_iMediaTransMode = mode; }

// --- Live view -----------------------------------------------------------------------------------

// Checks the index (0..2: an index outside returns 12 while the stored code is 107), the
// connection and the play state. With autoSub 1 it asks the connect mode first and, on a device
// reached through a transfer, asks for the sub stream; without autoSub the answer would not be
// used, so nothing is asked (a module that never answers 516 would cost every Play a call
// time-out). When the query fails the stream asked for is played. On success: live view,
// playing, the play start time now, no frame yet, frames to the frame list.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_Play(int streamNo, int index, int autoSub) {
  const Op& op = row(NPC_D_VPI_NXTP_OP_PLAY);
  if (index < 0 || index > 2)
    return NPC_F_MPI_MON_Camera_PR_Refuse(op, NPC_D_MPI_MON_ERROR_NO_CONNECT, op.tIndex, NPC_D_MPI_MON_ERROR_PARAM);
  int ret = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (ret != 0) return ret;
  int mode = 0;
  if (autoSub == 1 && NPC_F_MPI_MON_Camera_GetDevConnectMode(&mode) == 0 && mode == NPC_D_PVM_CONN_MODE_TRANSFER) {
    streamNo = 1;
    NPC_F_LOG_SR_ShowInfo("NPC_F_MPI_MON_Camera_Play trans mode, auto change sub stream.");
  }
  NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY body{m_dwCameraConnId.load(), streamNo, 0};
  CallAnswer ans;
  ret = NPC_F_MPI_MON_Camera_PR_CallOrder(op, &body, sizeof body, m_iCallTimeoutMs, &ans);
  if (ret != 0) return ret;
  NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
  {
    std::lock_guard<std::mutex> lk(m_cbMutex);
    m_fnMediaStream = nullptr;
    m_pMediaStreamUser = nullptr;
  }
  NPC_F_MPI_MON_Camera_PR_SetPlaying(NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE);
  return 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_Play(int streamNo, int index, NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb,
                                                     void* user) {
  const int ret = NPC_F_MPI_MON_Camera_Play(streamNo, index, 1);
  if (ret == 0) NPC_F_MPI_MON_Camera_SetMediaStreamCallback(cb, user);
  return ret;
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_SetPlaying(int playType) {
  std::lock_guard<std::mutex> sk(m_stateMutex);
  // A disconnect notice that came meanwhile has ended the session: nothing is playing.
  if (!NPC_F_MPI_MON_Camera_PR_IsConnected()) return;
  m_iPlayType = playType;
  m_qwPlayStartTime = NPC_F_MPI_MON_Camera_PR_NowSeconds();
  m_bGotFirstFrame = 0;
  m_qwLastFrameTime = 0;
  m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_PLAYING;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_ClosePlay(int playType, int timeoutMs) {
  const Op& op = row(playType == NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE ? NPC_D_VPI_NXTP_OP_STOP_LIVE
                                                                     : NPC_D_VPI_NXTP_OP_STOP_PLAYBACK);
  NPC_S_PVM_ORDER_BODY_CAMERA_ID body{m_dwCameraConnId.load()};
  CallAnswer ans;
  return NPC_F_MPI_MON_Camera_PR_CallOrder(op, &body, sizeof body, NPC_F_MPI_MON_Camera_PR_Timeout(op, timeoutMs),
                                           &ans);
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_CloseTimedOutPlay(int timeoutMs) {
  const int timedOut = m_iTimedOutPlay.exchange(0);
  if (timedOut != 0 && NPC_F_MPI_MON_Camera_PR_ClosePlay(timedOut - 1, timeoutMs) == 0)
    NPC_F_MPI_MON_Camera_PR_ShowSuccess(row(NPC_D_VPI_NXTP_OP_STOP_LIVE));
}

// Needs a connected (107) and playing (109) camera; live view sends order 529 with the caller's
// time-out, a playback order 548 with the call time-out. Whatever the outcome the play type
// returns to live view, and a camera in state 3 (after a media time-out or a device close)
// returns to state 2; states 0 and 1 stay, so that Connect keeps working after a Stop on a
// camera that never connected.
//
// After a media time-out the camera is in state 3 and not playing, yet the device link is up
// and the module still runs the stream that went quiet; returning to state 2 without closing it
// would leave a camera that looks connected and idle while every Play is refused by the module
// (and late frames of the old stream still fill the frame list). So Stop closes that stream
// first, then reports 107 as for any camera in state 3. Connect does the same.
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_Stop(int timeoutMs) {
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("Stop")) return NPC_D_MPI_MON_ERROR_CALL_FAIL;
  const Op& op = row(NPC_D_VPI_NXTP_OP_STOP_LIVE);
  if (!NPC_F_MPI_MON_Camera_PR_IsConnected()) NPC_F_MPI_MON_Camera_PR_CloseTimedOutPlay(timeoutMs);
  int ret = NPC_F_MPI_MON_Camera_PR_CheckOp(op);
  if (ret == 0) {
    ret = NPC_F_MPI_MON_Camera_PR_ClosePlay(m_iPlayType.load(), timeoutMs);
    if (ret == 0) {
      NPC_F_MPI_MON_Camera_PR_ShowSuccess(op);
      m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP;
    }
  }
  std::lock_guard<std::mutex> sk(m_stateMutex);
  m_iPlayType = NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE;
  if (m_iState.load() == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED) m_iState = NPC_D_MPI_MON_CAMERA_STATE_CONNECTED;
  return ret;
}

// --- Frames, alarms, pass-through data ----------------------------------------------------------

bool NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_EnterPull() {
  if (!(m_dwPullState.fetch_add(1) & kPullClosed)) return true;
  NPC_F_MPI_MON_Camera_PR_LeavePull();
  return false;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_GetPullerNum() {
  return static_cast<int>(m_dwPullState.load() & ~kPullClosed);
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_LeavePull() {
  if (m_dwPullState.fetch_sub(1) != (kPullClosed | 1u)) return;
  // The last puller of a camera being destroyed: wake the destructor. The wake-up is made under
  // the mutex so that it cannot fall between the destructor's look at the count and its wait.
  std::lock_guard<std::mutex> lk(pullGoneMutex());
  pullGone().notify_all();
}

// A pull from a callback would stall the engine that delivers the frames: refused (null).
NPC_S_MPI_MON_MEDIA_FRAME* NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetMediaFrame(int type) {
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("GetMediaFrame")) return nullptr;
  return NPC_F_MPI_MON_Camera_PR_Pull<NPC_S_MPI_MON_MEDIA_FRAME>(
      [&] { return NPC_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(m_hFrameList, type); });
}

NPC_S_MPI_MON_MEDIA_FRAME* NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(int waitMs) {
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("GetMediaFrameFromQueue")) return nullptr;
  return NPC_F_MPI_MON_Camera_PR_Pull<NPC_S_MPI_MON_MEDIA_FRAME>(
      [&] { return NPC_F_VPI_TOOLS_MFL_GetFrameData(m_hFrameList, waitMs); });
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_ReleaseFrameData(NPC_S_MPI_MON_MEDIA_FRAME* frame) {
  NPC_F_VPI_TOOLS_MFL_ReleaseFrame(frame);
}

int64_t NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetDroppedFrameNum() {
  if (!NPC_F_MPI_MON_Camera_PR_EnterPull()) return 0;
  const int64_t n = NPC_F_VPI_TOOLS_MFL_GetDroppedNum(m_hFrameList);
  NPC_F_MPI_MON_Camera_PR_LeavePull();
  return n;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetResidualFrameNum(int type) {
  return NPC_F_VPI_TOOLS_MFL_GetFrameNum(m_hFrameList, type);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetResidualFrameTimestamp(int type) {
  return NPC_F_VPI_TOOLS_MFL_GetFrameTimestamp(m_hFrameList, type);
}

NPC_S_MPI_MON_ALARM_DATA* NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetAlarmInfo(int waitMs) {
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("GetAlarmInfo")) return nullptr;
  return NPC_F_MPI_MON_Camera_PR_Pull<NPC_S_MPI_MON_ALARM_DATA>(
      [&] { return NPC_F_VPI_TOOLS_AL_GetAlarmData(m_hAlarmList, waitMs); });
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_ReleaseAlarmBuf(NPC_S_MPI_MON_ALARM_DATA* alarm) {
  NPC_F_VPI_TOOLS_AL_ReleaseAlarmData(alarm);
}

NPC_S_MPI_MON_P2PPORT_DATA* NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_GetP2pPortData(int waitMs) {
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("GetP2pPortData")) return nullptr;
  return NPC_F_MPI_MON_Camera_PR_Pull<NPC_S_MPI_MON_P2PPORT_DATA>(
      [&] { return NPC_F_VPI_TOOLS_AL_GetP2pPortData(m_hP2pList, waitMs); });
}

void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_ReleaseP2pPortBuf(NPC_S_MPI_MON_P2PPORT_DATA* record) {
  NPC_F_VPI_TOOLS_AL_ReleaseP2pPortData(record);
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_CheckAlarmState() { return m_iAlarmFlag.load(); }
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StartRecord() { return 0; }
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_StopRecord() { return 0; }
int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_CheckRecordState() { return 1; }
void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_ReleaseBuf(char* buf) { free(buf); }

// --- Download work slots -------------------------------------------------------------------------

std::shared_ptr<NPC_S_VPI_NXTP_DOWN_WORK_DATA> NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_FindDownWork(
    uint32_t downloadId) {
  for (auto& w : m_pDownWork)
    if (w && w->dwDownloadId == downloadId) return w;
  return nullptr;
}

namespace {

// A work data with an empty frame list of the download capacity, or null when memory runs out.
std::shared_ptr<NPC_S_VPI_NXTP_DOWN_WORK_DATA> newDownWork(uint32_t downloadId) {
  NPC_H_VPI_TOOLS_MFL list = NPC_F_VPI_TOOLS_MFL_CreateFrameList(NPC_D_VPI_TOOLS_MFL_DOWNLOAD_CAPACITY);
  if (!list) return nullptr;
  auto* work = new (std::nothrow) NPC_S_VPI_NXTP_DOWN_WORK_DATA{};
  if (!work) {
    NPC_F_VPI_TOOLS_MFL_ReleaseFrameList(list);
    return nullptr;
  }
  work->dwDownloadId = downloadId;
  work->hFrameList = list;
  return std::shared_ptr<NPC_S_VPI_NXTP_DOWN_WORK_DATA>(work, [](NPC_S_VPI_NXTP_DOWN_WORK_DATA* w) {
    NPC_F_VPI_TOOLS_MFL_ReleaseFrameList(w->hFrameList);
    delete w;
  });
}

}  // namespace

std::shared_ptr<NPC_S_VPI_NXTP_DOWN_WORK_DATA> NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_DownWorkForData(
    uint32_t downloadId) {
  if (auto w = NPC_F_MPI_MON_Camera_PR_FindDownWork(downloadId)) return w;
  if (m_iDownStarting <= 0) return nullptr;
  for (auto& w : m_pHeldDownWork)
    if (w->dwDownloadId == downloadId) return w;
  if (m_pHeldDownWork.size() >= static_cast<size_t>(NPC_D_VPI_NXTP_DOWN_WORK_NUM)) return nullptr;
  auto w = newDownWork(downloadId);
  if (w) m_pHeldDownWork.push_back(w);
  return w;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_CreateDownWork(uint32_t downloadId) {
  std::lock_guard<std::mutex> lk(m_downMutex);
  for (int i = 0; i < NPC_D_VPI_NXTP_DOWN_WORK_NUM; ++i) {
    if (m_pDownWork[i]) continue;
    std::shared_ptr<NPC_S_VPI_NXTP_DOWN_WORK_DATA> work;
    for (auto it = m_pHeldDownWork.begin(); it != m_pHeldDownWork.end(); ++it) {
      if ((*it)->dwDownloadId != downloadId) continue;
      work = std::move(*it);  // what came before the answer was read
      m_pHeldDownWork.erase(it);
      break;
    }
    if (!work && !(work = newDownWork(downloadId))) return 0;
    work->dwWorkId = (NPC_F_SYS_RANDOM_Next32() << 16) | static_cast<uint32_t>(i);
    m_pDownWork[i] = std::move(work);
    return 1;
  }
  return 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_DeleteDownWork(uint32_t downloadId) {
  std::lock_guard<std::mutex> lk(m_downMutex);
  for (auto& w : m_pDownWork) {
    if (w && w->dwDownloadId == downloadId) {
      w.reset();
      return 1;
    }
  }
  return 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_RecFile_QueryDownState(uint32_t downloadId) {
  std::lock_guard<std::mutex> lk(m_downMutex);
  auto w = NPC_F_MPI_MON_Camera_PR_FindDownWork(downloadId);
  return w ? w->iDownloadState : 0;
}

int NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(uint32_t downloadId) {
  std::lock_guard<std::mutex> lk(m_downMutex);
  auto w = NPC_F_MPI_MON_Camera_PR_FindDownWork(downloadId);
  return w ? w->iDownloadPercent : 0;
}

// The wait happens outside the slot mutex (the engine thread takes it for every download
// frame); the reference taken under it keeps the list alive while a stop runs meanwhile.
NPC_S_MPI_MON_MEDIA_FRAME* NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(uint32_t downloadId,
                                                                                             int waitMs) {
  if (NPC_F_MPI_MON_Camera_PR_RefusedInCallback("RecFile_GetDownFrameData")) return nullptr;
  std::shared_ptr<NPC_S_VPI_NXTP_DOWN_WORK_DATA> w;
  {
    std::lock_guard<std::mutex> lk(m_downMutex);
    w = NPC_F_MPI_MON_Camera_PR_FindDownWork(downloadId);
  }
  return w ? NPC_F_VPI_TOOLS_MFL_OTH_GetFrameData(w->hFrameList, waitMs) : nullptr;
}

// --- Callbacks (engine thread, the call layer's mutex held) --------------------------------------

// Kind 0 (a live or playback frame) stamps the media timing and goes to the media stream
// callback or the frame list; kind 2 (download data) to the frame list of its download; kind 4
// (a thumbnail) to the thumbnail callback.
void NPC_C_VPI_NXTP_Camera::NPC_F_VPI_NXTP_SYN_CameraMediaDataCallback(void* user, uint32_t /*cameraId*/, int kind,
                                                                     uint32_t subId,
                                                                     const NPC_S_MON_MEDIA_FRAME_HEAD* head,
                                                                     const unsigned char* data, int length) {
  auto* self = static_cast<NPC_C_VPI_NXTP_Camera*>(user);
  if (!self || !head) return;
  if (length < 0) length = 0;
  switch (kind) {
    case NPC_D_NXTP_SYN_MEDIA_KIND_MEDIA: {
      {
        // One step with the play start's reset of both fields (PR_SetPlaying runs on the
        // application thread while the first frames may already come): interleaved, the flag
        // could stay set with the stamp cleared, and the time-out would fire at once.
        std::lock_guard<std::mutex> sk(self->m_stateMutex);
        self->m_qwLastFrameTime = NPC_F_MPI_MON_Camera_PR_NowSeconds();
        self->m_bGotFirstFrame = 1;
      }
      {
        std::lock_guard<std::mutex> lk(self->m_cbMutex);
        if (self->m_fnMediaStream) {
          self->m_fnMediaStream(self->m_pMediaStreamUser, head, data, length);
          return;
        }
      }
      NPC_F_VPI_TOOLS_MFL_AddFrameData(self->m_hFrameList, head, data, length);
      break;
    }
    case NPC_D_NXTP_SYN_MEDIA_KIND_DOWNLOAD: {
      std::lock_guard<std::mutex> lk(self->m_downMutex);
      auto w = self->NPC_F_MPI_MON_Camera_PR_DownWorkForData(subId);
      if (w) NPC_F_VPI_TOOLS_MFL_OTH_AddFrameData(w->hFrameList, head, data, length);
      break;
    }
    case NPC_D_NXTP_SYN_MEDIA_KIND_THUMB: {
      std::lock_guard<std::mutex> lk(self->m_cbMutex);
      if (self->m_fnFileThumb)
        self->m_fnFileThumb(self->m_pFileThumbUser, static_cast<uint32_t>(head->iTimestamp), data, length);
      break;
    }
    default:
      break;
  }
}

// Builds the caller's alarm head from the call layer's alarm record: the camera's device id,
// type, time and parameter; the text is the record's (at most 63 characters), its length counts
// the NUL.
void NPC_C_VPI_NXTP_Camera::NPC_F_VPI_NXTP_SYN_CameraAlarmDataCallback(void* user, uint32_t /*cameraId*/,
                                                                     const NPC_S_NXTP_SYN_ALARM_RECORD* record,
                                                                     int length) {
  auto* self = static_cast<NPC_C_VPI_NXTP_Camera*>(user);
  if (!self || !record || length < static_cast<int>(sizeof(NPC_S_NXTP_SYN_ALARM_RECORD))) return;
  NPC_S_MPI_MON_ALARM_HEAD head;
  memset(&head, 0, sizeof head);
  memcpy(head.DeviceID, self->m_sDeviceId, sizeof head.DeviceID);
  head.nAlarmType = record->iAlarmType;
  head.tAlarmTime = record->tAlarmTime;
  head.iAlarmParam = record->iAlarmParam;
  char text[sizeof record->sAlarmText];
  NPC_F_TEXT_CopyRaw(text, sizeof text, record->sAlarmText, sizeof record->sAlarmText);
  const int textLen = static_cast<int>(strlen(text)) + 1;
  {
    std::lock_guard<std::mutex> lk(self->m_cbMutex);
    if (self->m_fnAlarm) {
      self->m_fnAlarm(self->m_pAlarmUser, &head, text, textLen);
      return;
    }
  }
  NPC_F_VPI_TOOLS_AL_AddAlarmData(self->m_hAlarmList, &head, text, textLen);
}

void NPC_C_VPI_NXTP_Camera::NPC_F_VPI_NXTP_SYN_CameraTimerCallback(void* user, uint32_t /*cameraId*/) {
  auto* self = static_cast<NPC_C_VPI_NXTP_Camera*>(user);
  if (self) self->NPC_F_MPI_MON_Camera_PR_DoTimer();
}

// Kind 0 (the module reports the device disconnected) ends a connecting or connected session:
// state 3, cause 7, nothing playing. Kinds 2 and 3 carry a download's state and percentage, kind 4
// the end of a talk by the device.
void NPC_C_VPI_NXTP_Camera::NPC_F_VPI_NXTP_SYN_CameraStateNotifyCallback(void* user, uint32_t /*cameraId*/,
                                                                       int kind, uint32_t subId, int value,
                                                                       const char* /*text*/) {
  auto* self = static_cast<NPC_C_VPI_NXTP_Camera*>(user);
  if (!self) return;
  switch (kind) {
    case NPC_D_NXTP_SYN_STATE_KIND_DISCONNECT: {
      {
        std::lock_guard<std::mutex> sk(self->m_stateMutex);
        if (!self->NPC_F_MPI_MON_Camera_PR_IsConnected()) return;
        self->m_iDisconnectCause = NPC_D_MPI_MON_CAMERA_DISCAUSE_DEV_DISCONNECT;
        self->m_iPlayType = NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE;
        self->m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP;
        self->m_qwLastFrameTime = 0;
        self->m_iState = NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED;
      }
      NPC_F_LOG_SR_WriteLog(self->NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_DISCONNECTED)), 2);
      break;
    }
    case NPC_D_NXTP_SYN_STATE_KIND_TALK_END:
      // The device ended the talk after its start was answered (a start refused after the
      // claim): the caller learns it from the talk flag, the last error and its next send.
      self->NPC_F_MPI_MON_Camera_PR_TalkEnded(value);
      break;
    case NPC_D_NXTP_SYN_STATE_KIND_DOWNLOAD_STATE:
    case NPC_D_NXTP_SYN_STATE_KIND_DOWNLOAD_PERCENT: {
      std::lock_guard<std::mutex> lk(self->m_downMutex);
      auto w = self->NPC_F_MPI_MON_Camera_PR_DownWorkForData(subId);
      if (!w) break;
      if (kind == NPC_D_NXTP_SYN_STATE_KIND_DOWNLOAD_STATE)
        w->iDownloadState = value;
      else
        w->iDownloadPercent = value;
      break;
    }
    default:
      break;
  }
}

// With a pass-through callback the data goes there; otherwise the list gets a copy followed by
// one zero byte, with a length that counts it.
void NPC_C_VPI_NXTP_Camera::NPC_F_VPI_NXTP_SYN_CameraP2pPortDataCallback(void* user, uint32_t /*cameraId*/,
                                                                       const unsigned char* data, int length) {
  auto* self = static_cast<NPC_C_VPI_NXTP_Camera*>(user);
  if (!self || length < 0 || (!data && length > 0)) return;
  {
    std::lock_guard<std::mutex> lk(self->m_cbMutex);
    if (self->m_fnP2pPortData) {
      self->m_fnP2pPortData(self->m_pP2pPortDataUser, self->m_pP2pPortDataExtra, data, length);
      return;
    }
  }
  std::vector<unsigned char> copy(static_cast<size_t>(length) + 1, 0);
  if (length > 0) memcpy(copy.data(), data, static_cast<size_t>(length));
  NPC_F_VPI_TOOLS_AL_AddP2pPortData(self->m_hP2pList, copy.data(), length + 1);
}

// The media time-out, about once a second. Only a playing camera is watched (a paused playback
// never times out). Before the first frame the play may take more than 29 s to start; after it a
// live view times out after 15 s without a frame, a playback after 120 s. Then the session ends
// in state 3 with cause 6.
void NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_DoTimer() {
  const int64_t now = NPC_F_MPI_MON_Camera_PR_NowSeconds();
  {
    // The flag, the stamps and the play start are read and reset as one step with their
    // writers (the frame callback, the play start).
    std::lock_guard<std::mutex> sk(m_stateMutex);
    if (m_iPlayState.load() != NPC_D_MPI_MON_CAMERA_PLAY_STATE_PLAYING) {
      m_qwLastFrameTime = 0;
      m_bGotFirstFrame = 0;
      return;
    }
    // A disconnect that came meanwhile has already ended the play.
    if (!NPC_F_MPI_MON_Camera_PR_IsConnected()) return;
    bool timedOut;
    if (!m_bGotFirstFrame.load()) {
      timedOut = now - m_qwPlayStartTime.load() > NPC_D_VPI_NXTP_FIRST_FRAME_TIMEOUT_S;
    } else {
      const int limit = m_iPlayType.load() == NPC_D_MPI_MON_CAMERA_PLAY_TYPE_RECORD
                            ? NPC_D_VPI_NXTP_RECORD_MEDIA_TIMEOUT_S
                            : m_iLiveMediaTimeoutS;
      timedOut = now - m_qwLastFrameTime.load() >= limit;
    }
    if (!timedOut) return;
    m_iDisconnectCause = NPC_D_MPI_MON_CAMERA_DISCAUSE_MEDIA_TIMEOUT;
    m_iTimedOutPlay = m_iPlayType.load() + 1;
    m_iPlayType = NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE;
    m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP;
    m_qwLastFrameTime = 0;
    m_iState = NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED;
  }
  NPC_F_LOG_SR_ShowInfo("NPC_F_MPI_MON_Camera_PR_DoTimer media data time out.");
  // The device's address and port for the log line, read without the password.
  char addr[128] = "";
  int port = 0;
  if (iConnectMode == NPC_D_MPI_MON_CONNECT_MODE_P2P) {
    if (!NPC_F_MPI_MON_VCP_P2PGeneral_GetConnParam(m_sConnParam, nullptr, nullptr, 0, addr, sizeof addr, &port,
                                                   nullptr, 0, nullptr, 0, nullptr, nullptr)) {
      addr[0] = 0;
      port = 0;
    }
  }
  NPC_F_LOG_SR_WriteLogF(NPC_F_MPI_MON_Camera_PR_Lang(text(NPC_D_VPI_NXTP_TEXT_MEDIA_TIMEOUT)), addr, port);
}
