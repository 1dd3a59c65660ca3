// The direct camera's operations beyond the session core: live view and recording playback with
// stop and control, talk and its audio, media selection, PTZ, manual recording, alarms, record
// search, the download with its record reassembly, password change, and the stubs.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "camera/nspb_camera.h"
#include "runtime/list.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/thread.h"

namespace {
// Each operation below takes its row here. A row carries the texts, codes and function id that
// checkConnected, call, runAndShow and the error paths read. The returned pointer is dereferenced
// without a check, so pass only ids the op table knows.
const NPC_S_VPI_NSPB_OP& row(int op) { return *NPC_F_VPI_NSPB_GetOp(op); }
const NPC_S_VPI_NXTP_TEXT& text(int t) { return *NPC_F_VPI_NSPB_GetText(t); }

// A caller's text into a fixed field of a request: at most size - 1 bytes, NUL-terminated.
void putText(uint8_t* dst, size_t size, const char* src) {
  // A null source is written as an empty field. The rest of the request was zero-filled
  // beforehand, so the field ends in NUL either way.
  NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(dst), size, src ? src : "", size);
}

// A null time leaves the zeroed bytes of the request in place. A non-null one is copied whole, so
// the field must hold a full NPC_S_TD_DATE_TIME.
void putDateTime(uint8_t* dst, const NPC_S_TD_DATE_TIME* t) {
  if (t) memcpy(dst, t, sizeof *t);
}
}  // namespace

// The running download: its id, its frame list (released with the record, after the last
// reader's reference) and the reassembly of its records. Fetches of one download take turns.
struct NPC_C_VPI_NSPB_Camera::DownState {
  // The id the service gave in the start answer. currentDown and GetDownPercent compare it with a
  // caller's id.
  uint32_t dwId = 0;
  // Created in StartDown. It is closed by releaseDown so waiting readers wake, and freed only by
  // the destructor when the last shared_ptr goes.
  NPC_H_VPI_TOOLS_MFL hList = nullptr;
  NPC_S_VPI_NSPB_DOWN_REASM tReasm;  // guarded by the camera's mutex
  int32_t iState = 0;                // the state value of the last fetch answer
  // Held by GetDownFrameData around its empty-list check and fetch, so two readers of one download
  // do not both fetch.
  std::mutex fetchMutex;
  ~DownState() { NPC_F_VPI_TOOLS_MFL_ReleaseFrameList(hList); }
};

// --- Live view and playback ------------------------------------------------------------------------

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_Play(int streamNo, int index, int) {
  const Op& op = row(NPC_D_VPI_NSPB_OP_PLAY);
  // Only stream index 0, 1 or 2 is accepted; any other value returns before a connection check or
  // request.
  if (index < 0 || index > 2) {
    setLastError(NPC_D_MPI_MON_ERROR_NO_CONNECT, op.tParam);
    return NPC_D_MPI_MON_ERROR_PARAM;
  }
  int ret = checkConnected(op);
  if (ret) return ret;
  // A second Play while anything is playing or paused is refused with the row's play code, without
  // a request.
  if (m_iPlayState.load() != NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP) {
    setLastError(op.iPlayCode, op.tPlayState);
    return op.iPlayCode;
  }
  // Body layout: session id at 0, stream number at 4, media index at 8.
  uint8_t body[NPC_D_VPI_NSPB_REALPLAY_BODY_LEN] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  NPC_F_VPI_NSPB_PutI32(body + 4, streamNo);
  NPC_F_VPI_NSPB_PutI32(body + 8, index);
  // The service may push the first frames right behind its answer: they are wanted and timed
  // already.
  clearMediaTiming();
  setWanted(index, &m_bVideoWanted, &m_bAudioWanted);
  Answer ans;
  if ((ret = call(op, body, sizeof body, &ans)) != 0) {
    // A failed start undoes the wanted flags set just above, so frames that arrive late are not
    // taken as wanted.
    setWanted(-1, &m_bVideoWanted, &m_bAudioWanted);
    return ret;
  }
  showInfo(op.tSuccess);
  // Records live play and the index. Stop, CtrlMediaStream and StartTalk then check this type and
  // state.
  setPlaying(NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE, index);
  return 0;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_Play(int streamNo, int index, NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb,
                                                     void* user) {
  const int ret = NPC_F_MPI_MON_Camera_Play(streamNo, index, 0);
  // The callback is installed only after a successful start, so a failed Play leaves the previous
  // callback untouched.
  if (ret == 0) NPC_F_MPI_MON_Camera_SetMediaStreamCallback(cb, user);
  return ret;
}

int NPC_C_VPI_NSPB_Camera::startPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int index) {
  const Op& op = row(NPC_D_VPI_NSPB_OP_START_PLAY_FILE);
  // A null file or an index outside 0 to 2 is refused before any connection check.
  if (!file || index < 0 || index > 2) {
    setLastError(NPC_D_MPI_MON_ERROR_NO_CONNECT, op.tParam);
    return NPC_D_MPI_MON_ERROR_PARAM;
  }
  int ret = checkConnected(op);
  if (ret) return ret;
  if (m_iPlayState.load() != NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP) {
    setLastError(op.iPlayCode, op.tPlayState);
    return op.iPlayCode;
  }
  uint8_t body[NPC_D_VPI_NSPB_PLAYFILE_BODY_LEN] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  // The file name fills the 128-byte field at offset 4, so the index lands at 4 + 128 = 132.
  NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(body + 4), 128, file->sFileName, sizeof file->sFileName);
  NPC_F_VPI_NSPB_PutI32(body + 132, index);
  clearMediaTiming();
  setWanted(index, &m_bVideoWanted, &m_bAudioWanted);
  Answer ans;
  ret = call(op, body, sizeof body, &ans);
  // A short answer is turned into an answer-size error even when the call itself succeeded. The
  // wanted flags are then undone like any other failure.
  if (ret == 0 && ans.len() < NPC_D_VPI_NSPB_PLAYBACK_ID_OFFSET + 4)
    ret = formatError(op, NPC_D_MPI_MON_ERROR_ANSWER_SIZE);
  if (ret) {
    setWanted(-1, &m_bVideoWanted, &m_bAudioWanted);
    return ret;
  }
  // Stop and PlayControl later send this playback id to address this playback.
  m_iPlaybackId = NPC_F_VPI_NSPB_GetI32(ans.data() + NPC_D_VPI_NSPB_PLAYBACK_ID_OFFSET);
  showInfo(op.tSuccess);
  setPlaying(NPC_D_MPI_MON_CAMERA_PLAY_TYPE_RECORD, index);
  return 0;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int index) {
  return startPlayFile(file, index);
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int index,
                                                              NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb, void* user) {
  const int ret = startPlayFile(file, index);
  if (ret == 0) NPC_F_MPI_MON_Camera_SetMediaStreamCallback(cb, user);
  return ret;
}

// The type and time range are ignored: the file name and index alone select the playback.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int,
                                                              const NPC_S_TD_DATE_TIME*, const NPC_S_TD_DATE_TIME*,
                                                              int index) {
  return startPlayFile(file, index);
}

// Ends the play in every outcome: play type 0, and the session back in state 2 when it was
// connected, or when a media time-out (not a lost link) had ended it on this side only.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_Stop(int) {
  // Chooses the stop operation from the current play type: record playback needs the playback id,
  // live play does not.
  const bool playback = m_iPlayType.load() == NPC_D_MPI_MON_CAMERA_PLAY_TYPE_RECORD;
  const Op& op = row(playback ? NPC_D_VPI_NSPB_OP_STOP_PLAYBACK : NPC_D_VPI_NSPB_OP_STOP_LIVE);
  int ret = checkConnected(op);
  if (ret == 0 && m_iPlayState.load() == NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP) {
    setLastError(op.iPlayCode, op.tPlayState);
    ret = op.iPlayCode;
  }
  if (ret == 0) {
    uint8_t body[NPC_D_VPI_NSPB_STOP_MEDIA_BODY_LEN] = {};
    int len;
    NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
    if (playback) {
      // A playback stop sends only session and playback id, 8 bytes. A live stop sends the full
      // body with 1 at offset 4.
      NPC_F_VPI_NSPB_PutI32(body + 4, m_iPlaybackId.load());
      len = 8;
    } else {
      NPC_F_VPI_NSPB_PutI32(body + 4, 1);
      len = NPC_D_VPI_NSPB_STOP_MEDIA_BODY_LEN;
    }
    Answer ans;
    ret = call(op, body, len, &ans);
    if (ret == 0) showInfo(op.tSuccess);
  }
  // This block runs whether or not the request was sent or succeeded. The play type is always
  // reset, but the play state goes back to stop only when ret is 0.
  std::lock_guard<std::mutex> lk(m_stateMutex);
  m_iPlayType = NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE;
  if (ret == 0) m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP;
  const int s = m_iState.load();
  // Only a media time-out disconnect is turned back into connected. Any other disconnect cause
  // keeps the session disconnected.
  if (s == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED &&
      m_iDisconnectCause.load() == NPC_D_MPI_MON_CAMERA_DISCAUSE_MEDIA_TIMEOUT)
    m_iState = NPC_D_MPI_MON_CAMERA_STATE_CONNECTED;
  return ret;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_PlayControl(int type, uint32_t value) {
  const Op& op = row(NPC_D_VPI_NSPB_OP_PLAY_CONTROL);
  int ret = checkConnected(op);
  if (ret) return ret;
  // Play control needs a live or record play in progress; a stopped camera gets the play code
  // without a request.
  if (m_iPlayState.load() == NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP) {
    setLastError(op.iPlayCode, op.tPlayState);
    return op.iPlayCode;
  }
  // Body: session at 0, playback id at 4, control type at 8, value at 12. The unsigned value is
  // passed through as the same 32 bits.
  uint8_t body[16] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  NPC_F_VPI_NSPB_PutI32(body + 4, m_iPlaybackId.load());
  NPC_F_VPI_NSPB_PutI32(body + 8, type);
  NPC_F_VPI_NSPB_PutI32(body + 12, static_cast<int32_t>(value));
  Answer ans;
  if ((ret = call(op, body, sizeof body, &ans)) != 0) return ret;
  showInfo(op.tSuccess);
  std::lock_guard<std::mutex> lk(m_stateMutex);
  // The state is rechecked under the state mutex, so a Stop that finished during the call is not
  // turned back into paused or playing.
  if (m_iPlayState.load() != NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP) {
    // Type 1 marks the play paused and type 2 marks it playing. Any other type is sent but leaves
    // the local state as it was.
    if (type == 1) m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_PAUSED;
    if (type == 2) m_iPlayState = NPC_D_MPI_MON_CAMERA_PLAY_STATE_PLAYING;
  }
  return 0;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_CtrlMediaStream(int onOff, int audio) {
  const Op& op = row(NPC_D_VPI_NSPB_OP_CTRL_MEDIA_STREAM);
  // Both arguments must be exactly 0 or 1. For example, onOff 2 is refused as a parameter error.
  if ((onOff != 0 && onOff != 1) || (audio != 0 && audio != 1)) {
    setLastError(NPC_D_MPI_MON_ERROR_NO_CONNECT, op.tParam);
    return NPC_D_MPI_MON_ERROR_PARAM;
  }
  // Outside live play in progress the request is skipped and 0 is returned, with only an info
  // text.
  if (!isConnected() || m_iPlayType.load() != NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE ||
      m_iPlayState.load() == NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP) {
    showInfo(text(NPC_D_VPI_NSPB_TEXT_NOT_PLAYING));
    return 0;
  }
  uint8_t body[12] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  NPC_F_VPI_NSPB_PutI32(body + 4, onOff);
  NPC_F_VPI_NSPB_PutI32(body + 8, audio);
  Answer ans;
  const int ret = call(op, body, sizeof body, &ans);
  if (ret) return ret;
  showInfo(op.tSuccess);
  (audio ? m_bAudioWanted : m_bVideoWanted) = onOff;
  return 0;
}

// Always reports -1 without any request.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_PlayBackSpeedControl(int, int) { return -1; }

// --- Talk ------------------------------------------------------------------------------------------

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartTalk(int codec, int bitsPerSample, int sampleRate, int) {
  const Op& op = row(NPC_D_VPI_NSPB_OP_START_TALK);
  NPC_F_LOG_SR_WriteLog("Start a voice intercom 1", 3);
  int ret = checkConnected(op);
  if (ret) return ret;
  // Talk can start only during live play that is actually playing; a paused or record play is
  // refused with the play code.
  if (m_iPlayType.load() != NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE ||
      m_iPlayState.load() != NPC_D_MPI_MON_CAMERA_PLAY_STATE_PLAYING) {
    setLastError(op.iPlayCode, op.tPlayState);
    return op.iPlayCode;
  }
  uint8_t body[NPC_D_VPI_NSPB_TALK_BODY_LEN] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  NPC_F_VPI_NSPB_PutI32(body + 12, 1);
  // Codec, bits per sample and sample rate go to offsets 140, 144 and 148. Flag values of 1 sit at
  // 12 and 152.
  NPC_F_VPI_NSPB_PutI32(body + 140, codec);
  NPC_F_VPI_NSPB_PutI32(body + 144, bitsPerSample);
  NPC_F_VPI_NSPB_PutI32(body + 148, sampleRate);
  NPC_F_VPI_NSPB_PutI32(body + 152, 1);
  Answer ans;
  if ((ret = call(op, body, sizeof body, &ans)) != 0) return ret;
  // The talk id must fit in the answer. A shorter answer fails the start and leaves the previous
  // talk id and codec fields untouched.
  if (ans.len() < NPC_D_VPI_NSPB_TALK_ID_OFFSET + 4) return formatError(op, NPC_D_MPI_MON_ERROR_ANSWER_SIZE);
  m_iTalkId = NPC_F_VPI_NSPB_GetI32(ans.data() + NPC_D_VPI_NSPB_TALK_ID_OFFSET);
  // Kept so that each SendVocData frame head carries the same audio format that was announced
  // here.
  m_iTalkCodec = codec;
  m_iTalkBits = bitsPerSample;
  m_iTalkRate = sampleRate;
  m_iTalkFlag = 1;
  showInfo(op.tSuccess);
  return 0;
}

void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StopTalk() {
  const Op& op = row(NPC_D_VPI_NSPB_OP_STOP_TALK);
  uint8_t body[NPC_D_VPI_NSPB_STOP_MEDIA_BODY_LEN] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  // No connection or talk check is made first; any failure of the call returns silently with the
  // talk flag still set.
  NPC_F_VPI_NSPB_PutI32(body + 8, 1);
  NPC_F_VPI_NSPB_PutI32(body + 16, m_iTalkId.load());
  Answer ans;
  if (call(op, body, sizeof body, &ans) != 0) return;
  showInfo(op.tSuccess);
  // The talk flag is cleared only when the service confirmed the stop.
  m_iTalkFlag = 0;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SendVocData(int timestamp, const unsigned char* data, int length,
                                                            int timeoutMs) {
  const Op& op = row(NPC_D_VPI_NSPB_OP_SEND_VOC_DATA);
  // The upper bound keeps the total body, head length plus data, within int, because it is passed
  // to the send as an int.
  if (!data || length < 0 || length > INT_MAX - NPC_D_VPI_NSPB_MEDIA_HEAD_LEN) {
    setLastError(NPC_D_MPI_MON_ERROR_PARAM, op.tParam);
    return NPC_D_MPI_MON_ERROR_PARAM;
  }
  std::vector<uint8_t> body;
  try {
    // A test hook can force the allocation failure path without real memory exhaustion.
    if (NPC_F_THREAD_TEST_ShouldFail("NPC_F_MPI_MON_Camera_SendVocData malloc")) throw std::bad_alloc();
    // The body is head length plus data, zero-filled. For example, 320 bytes of audio need
    // NPC_D_VPI_NSPB_MEDIA_HEAD_LEN + 320 bytes.
    body.assign(static_cast<size_t>(NPC_D_VPI_NSPB_MEDIA_HEAD_LEN) + static_cast<size_t>(length), 0);
  } catch (const std::bad_alloc&) {
    setLastError(NPC_D_MPI_MON_ERROR_CREATE_FAIL, text(NPC_D_VPI_NSPB_TEXT_NO_MEMORY));
    return NPC_D_MPI_MON_ERROR_CREATE_FAIL;
  }
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  memset(&head, 0, sizeof head);
  head.iMediaType = NPC_D_MON_MEDIA_TYPE_AUDIO;
  head.iTimestamp = timestamp;
  head.iAudioCodecId = m_iTalkCodec.load();
  head.iAudioBitRate = m_iTalkBits.load();
  head.iAudioSampleRate = m_iTalkRate.load();
  head.iAudioChNum = 1;
  // Layout: session at 0, talk id at 4, the frame head from 8, the data length at 76, then the
  // audio at NPC_D_VPI_NSPB_MEDIA_HEAD_LEN.
  NPC_F_VPI_NSPB_PutI32(body.data(), m_iSessionId.load());
  NPC_F_VPI_NSPB_PutI32(body.data() + 4, m_iTalkId.load());
  memcpy(body.data() + 8, &head, sizeof head);
  NPC_F_VPI_NSPB_PutI32(body.data() + 76, length);
  // A zero length sends the head alone; memcpy is skipped for it.
  if (length > 0) memcpy(body.data() + NPC_D_VPI_NSPB_MEDIA_HEAD_LEN, data, static_cast<size_t>(length));
  // No client yields sent = 0 and the send-fail error. The client is released only when one was
  // acquired.
  NPC_S_SMP_COM_TRANS_WORK_DATA* c = acquireClient();
  // Null answer pointers are passed, so no answer is read back from the service.
  const int sent = c ? NPC_F_SMP_COM_TRANS_SendRequData(c, op.dwFuncId, body.data(), static_cast<int>(body.size()),
                                                        nullptr, nullptr, timeoutMs)
                     : 0;
  if (c) releaseClient();
  if (!sent) {
    setLastError(NPC_D_VPI_NSPB_ERROR_SEND_FAIL, text(NPC_D_VPI_NSPB_TEXT_SEND_FAIL));
    return NPC_D_VPI_NSPB_ERROR_SEND_FAIL;
  }
  return 0;
}

// --- PTZ, recording, alarms ------------------------------------------------------------------------

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_PtzControl(int command, uint32_t p1, uint32_t p2, uint32_t p3, int) {
  // No connection or argument check is made here; runAndShow runs the request and shows its
  // outcome. The three parameters are sent as raw 32-bit values at 8, 12 and 16.
  uint8_t body[NPC_D_VPI_NSPB_PTZ_BODY_LEN] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  NPC_F_VPI_NSPB_PutI32(body + 4, command);
  NPC_F_VPI_NSPB_PutI32(body + 8, static_cast<int32_t>(p1));
  NPC_F_VPI_NSPB_PutI32(body + 12, static_cast<int32_t>(p2));
  NPC_F_VPI_NSPB_PutI32(body + 16, static_cast<int32_t>(p3));
  return runAndShow(row(NPC_D_VPI_NSPB_OP_PTZ_CONTROL), body, sizeof body);
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartRecord() {
  const Op& op = row(NPC_D_VPI_NSPB_OP_START_RECORD);
  // A second start while the local flag is set returns 0 with the row's already text and sends
  // nothing.
  if (m_iRecordFlag.load()) {
    showInfo(op.tAlready);
    return 0;
  }
  uint8_t body[8] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  // The flag follows the service answer, so a failed start leaves it clear and a later start
  // retries.
  const int ret = runAndShow(op, body, sizeof body);
  if (ret == 0) m_iRecordFlag = 1;
  return ret;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StopRecord() {
  const Op& op = row(NPC_D_VPI_NSPB_OP_STOP_RECORD);
  // Stopping when no manual recording is flagged is reported as already done, returning 0.
  if (!m_iRecordFlag.load()) {
    showInfo(op.tAlready);
    return 0;
  }
  uint8_t body[4] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  const int ret = runAndShow(op, body, sizeof body);
  if (ret == 0) m_iRecordFlag = 0;
  return ret;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartGetAlarmInfo() {
  const Op& op = row(NPC_D_VPI_NSPB_OP_START_GET_ALARM_INFO);
  // This pair returns 1 for success or already-in-state and 0 for failure, unlike the 0-on-success
  // operations above.
  if (m_iAlarmFlag.load() == 1) {
    showInfo(op.tAlready);
    return 1;
  }
  uint8_t body[8] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  // Only the start request carries 1 at offset 4; the stop request sends the session id alone.
  NPC_F_VPI_NSPB_PutI32(body + 4, 1);
  if (runAndShow(op, body, sizeof body) != 0) return 0;
  m_iAlarmFlag = 1;
  return 1;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StopGetAlarmInfo() {
  const Op& op = row(NPC_D_VPI_NSPB_OP_STOP_GET_ALARM_INFO);
  if (m_iAlarmFlag.load() == 0) {
    showInfo(op.tAlready);
    return 1;
  }
  uint8_t body[8] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  // A failed stop keeps m_iAlarmFlag at 1, so the next stop tries again.
  if (runAndShow(op, body, sizeof body) != 0) return 0;
  m_iAlarmFlag = 0;
  return 1;
}

// --- Record search ---------------------------------------------------------------------------------

// One page: every record of the answer, in order, in a new result list (empty when the answer
// holds none). Null after storing the error.
NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SearchRecFileFromDev(
    const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end, uint32_t fileType) {
  const Op& op = row(NPC_D_VPI_NSPB_OP_SEARCH_REC_FILE);
  if (checkConnected(op)) return nullptr;
  uint8_t body[NPC_D_VPI_NSPB_SEARCH_BODY_LEN] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  // The begin time starts at offset 4 and the end time at 16, with the file type at 28. A null
  // time leaves its field zero.
  putDateTime(body + 4, begin);
  putDateTime(body + 16, end);
  NPC_F_VPI_NSPB_PutI32(body + 28, static_cast<int32_t>(fileType));
  Answer ans;
  if (call(op, body, sizeof body, &ans) != 0) return nullptr;
  int count = 0;
  // The answer is checked and its record count read before any record is touched. A non-zero
  // result becomes the format error.
  const int bad = NPC_F_VPI_NSPB_CheckSearchAnswer(ans.data(), ans.len(), &count);
  if (bad) {
    formatError(op, bad);
    return nullptr;
  }
  void* list = NPC_F_THREAD_TEST_ShouldFail("NPC_F_MPI_MON_Camera_PR_CreateResultList malloc")
                   ? nullptr
                   : NPC_F_TOOLS_LIST_CreateList();
  if (!list) {
    setLastError(NPC_D_MPI_MON_ERROR_CREATE_FAIL, text(NPC_D_VPI_NSPB_TEXT_SEARCH_LIST_FAIL));
    return nullptr;
  }
  // Record i starts at NPC_D_VPI_NSPB_SEARCH_RECORDS_OFFSET + i *
  // NPC_D_VPI_NSPB_SEARCH_RECORD_LEN. For example, i = 2 is two record lengths past the first.
  for (int i = 0; i < count; ++i) {
    const NPC_S_MPI_MON_REC_FILE rec = NPC_F_VPI_NSPB_ReadRecFile(
        ans.data() + NPC_D_VPI_NSPB_SEARCH_RECORDS_OFFSET + static_cast<size_t>(i) * NPC_D_VPI_NSPB_SEARCH_RECORD_LEN);
    if (NPC_F_THREAD_TEST_ShouldFail("NPC_F_MPI_MON_Camera_PR_AddResultData malloc") ||
        NPC_F_TOOLS_LIST_AddData(list, &rec, sizeof rec) != 1) {
      // A failed add releases the whole list built so far, so the caller gets either every record
      // or null.
      NPC_F_TOOLS_LIST_ReleaseList(list);
      setLastError(NPC_D_MPI_MON_ERROR_ADD_LIST_FAIL, text(NPC_D_VPI_NSPB_TEXT_SEARCH_ADD_FAIL));
      return nullptr;
    }
  }
  return list;
}

void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SearchColl_Release(NPC_H_MPI_MON_RESULT_LIST list) {
  NPC_F_TOOLS_LIST_ReleaseList(list);
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(NPC_H_MPI_MON_RESULT_LIST list) {
  // A null list gives 0; otherwise the read position goes back to the first record and 1 is
  // returned.
  if (!list) return 0;
  NPC_F_TOOLS_LIST_MoveFirst(list);
  return 1;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(NPC_H_MPI_MON_RESULT_LIST list,
                                                                          NPC_S_MPI_MON_REC_FILE* record) {
  if (!list || !record) return 0;
  int len = 0;
  const void* p = NPC_F_TOOLS_LIST_QueryNextNode(list, &len);
  // 0 marks the end of the list, a null argument, or a node too short to hold a whole record.
  if (!p || len < static_cast<int>(sizeof *record)) return 0;
  memcpy(record, p, sizeof *record);
  return 1;
}

// --- Download --------------------------------------------------------------------------------------

std::shared_ptr<NPC_C_VPI_NSPB_Camera::DownState> NPC_C_VPI_NSPB_Camera::currentDown(uint32_t downloadId) {
  // Returns a shared copy, so the state stays alive for the caller even if releaseDown runs
  // meanwhile. A different or stale id gives null.
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_pDown && m_pDown->dwId == downloadId ? m_pDown : nullptr;
}

// Forgets the running download: its reassembly is dropped and a reader waiting on its list wakes
// with null; the list itself goes with the last reference.
void NPC_C_VPI_NSPB_Camera::releaseDown() {
  std::shared_ptr<DownState> old;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Swapping under the mutex means a fetch that later compares m_pDown with its own state sees
    // the mismatch and drops its data.
    old.swap(m_pDown);
    if (old) old->tReasm.clear();
  }
  // The list is closed after the mutex is released, so m_mutex is not held while the list wakes
  // its waiters.
  if (old) NPC_F_VPI_TOOLS_MFL_CloseFrameList(old->hList);
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_StartDown(const char* fileName, int,
                                                                  const NPC_S_TD_DATE_TIME*,
                                                                  const NPC_S_TD_DATE_TIME*, uint32_t* downloadId) {
  const Op& op = row(NPC_D_VPI_NSPB_OP_REC_FILE_START_DOWN);
  // Each failure path returns 0 and success returns 1. The file type and time range arguments are
  // not used.
  if (checkConnected(op)) return 0;
  uint8_t body[NPC_D_VPI_NSPB_START_DOWN_BODY_LEN] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  // The file name fills 128 bytes at offset 4, truncated if longer and empty when null.
  putText(body + 4, 128, fileName);
  Answer ans;
  if (call(op, body, sizeof body, &ans) != 0) return 0;
  if (ans.len() < NPC_D_VPI_NSPB_DOWNLOAD_ID_OFFSET + 4) {
    formatError(op, NPC_D_MPI_MON_ERROR_ANSWER_SIZE);
    return 0;
  }
  const uint32_t id = static_cast<uint32_t>(NPC_F_VPI_NSPB_GetI32(ans.data() + NPC_D_VPI_NSPB_DOWNLOAD_ID_OFFSET));
  std::shared_ptr<DownState> down;
  // An allocation failure leaves down null, and it is reported below with the frame-list error.
  try {
    down = std::make_shared<DownState>();
  } catch (const std::bad_alloc&) {
  }
  if (down) down->hList = NPC_F_VPI_TOOLS_MFL_CreateFrameList(NPC_D_VPI_TOOLS_MFL_DOWNLOAD_CAPACITY);
  // The previous download is dropped before the new one is checked, so even a failed start leaves
  // no download running.
  releaseDown();
  if (!down || !down->hList) {
    setLastError(NPC_D_MPI_MON_ERROR_CREATE_FAIL, text(NPC_D_VPI_NSPB_TEXT_CREATE_FRAME_LIST_FAIL));
    return 0;
  }
  down->dwId = id;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Published only when complete with list and id, so currentDown never returns a half-built
    // state.
    m_pDown = down;
  }
  if (downloadId) *downloadId = id;
  showInfo(op.tSuccess);
  return 1;
}

void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_StopDown(uint32_t downloadId) {
  const Op& op = row(NPC_D_VPI_NSPB_OP_REC_FILE_STOP_DOWN);
  // The service is told to stop only when connected, but the local state is dropped either way.
  if (checkConnected(op) == 0) {
    uint8_t body[8] = {};
    NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
    NPC_F_VPI_NSPB_PutI32(body + 4, static_cast<int32_t>(downloadId));
    Answer ans;
    if (call(op, body, sizeof body, &ans) == 0) showInfo(op.tSuccess);
  }
  // Only the matching download is released; a stale id leaves a newer download running.
  if (currentDown(downloadId)) releaseDown();
}

// Always reports 0 without any request.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_QueryDownState(uint32_t) { return 0; }

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(uint32_t downloadId) {
  std::lock_guard<std::mutex> lk(m_mutex);
  // An unknown or finished id reads as 0 percent.
  return m_pDown && m_pDown->dwId == downloadId ? m_pDown->tReasm.iPercent : 0;
}

namespace {
// Adapter for the reassembly: the user pointer is the download's frame list handle, passed through
// from fetchDownData.
int addDownFrame(void* user, const NPC_S_MON_MEDIA_FRAME_HEAD* head, const uint8_t* data, int len) {
  return NPC_F_VPI_TOOLS_MFL_OTH_AddFrameData(static_cast<NPC_H_VPI_TOOLS_MFL>(user), head, data, len);
}
}  // namespace

// One 0x40013 call; its data is appended to the reassembly and every whole record with data goes
// to the download's list. A record length below 80 or above 8 MiB fails the fetch and drops what
// was held.
int NPC_C_VPI_NSPB_Camera::fetchDownData(const std::shared_ptr<DownState>& down, int* added) {
  const Op& op = row(NPC_D_VPI_NSPB_OP_GET_DOWN_DATA);
  *added = 0;
  int ret = checkConnected(op);
  if (ret) return ret;
  uint8_t body[NPC_D_VPI_NSPB_FETCH_BODY_LEN] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  NPC_F_VPI_NSPB_PutI32(body + 4, static_cast<int32_t>(down->dwId));
  // The last field asks for at most NPC_D_VPI_NSPB_FETCH_MAX_LEN bytes of download data per
  // answer.
  NPC_F_VPI_NSPB_PutI32(body + 8, NPC_D_VPI_NSPB_FETCH_MAX_LEN);
  Answer ans;
  if ((ret = call(op, body, sizeof body, &ans)) != 0) return ret;
  // The answer must reach the data offset. Its data part is the remainder, which may be empty.
  if (ans.len() < NPC_D_VPI_NSPB_FETCH_DATA_OFFSET) return formatError(op, NPC_D_MPI_MON_ERROR_ANSWER_SIZE);
  std::lock_guard<std::mutex> lk(m_mutex);
  // A stop or a new download meanwhile: this data belongs to nothing any more.
  if (m_pDown != down) return 0;
  // Stored before feeding so the last state value is kept even when the records turn out bad.
  down->iState = NPC_F_VPI_NSPB_GetI32(ans.data() + NPC_D_VPI_NSPB_FETCH_STATE_OFFSET);
  // Runs under m_mutex, which guards tReasm. Whole records go to the list through addDownFrame and
  // added counts them.
  const int feed = NPC_F_VPI_NSPB_FeedDownData(&down->tReasm, ans.data() + NPC_D_VPI_NSPB_FETCH_DATA_OFFSET,
                                               ans.len() - NPC_D_VPI_NSPB_FETCH_DATA_OFFSET, &addDownFrame,
                                               down->hList, added);
  switch (feed) {
    case NPC_D_VPI_NSPB_FEED_OK:
      return 0;
    case NPC_D_VPI_NSPB_FEED_NO_MEMORY:
      setLastError(NPC_D_MPI_MON_ERROR_LOCAL_FAIL, "NPC_F_MPI_MON_Camera_PR_GetDownFileData NPC_F_MEM_MG_AddDataToBuf fail.");
      break;
    case NPC_D_VPI_NSPB_FEED_BAD_RECORD:
      NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_Camera_PR_GetDownFileData bad record length.", 2);
      setLastError(NPC_D_MPI_MON_ERROR_LOCAL_FAIL, text(NPC_D_VPI_NSPB_TEXT_DOWN_RECORD_ERROR));
      break;
    default:
      setLastError(NPC_D_MPI_MON_ERROR_LOCAL_FAIL,
                   "NPC_F_MPI_MON_Camera_PR_GetDownFileData NPC_F_VPI_TOOLS_MFL_AddFrameData fail.");
      break;
  }
  // Every feed result other than OK ends here after its error is stored.
  return NPC_D_MPI_MON_ERROR_LOCAL_FAIL;
}

NPC_S_MPI_MON_MEDIA_FRAME* NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(uint32_t downloadId,
                                                                                             int waitMs) {
  std::shared_ptr<DownState> down = currentDown(downloadId);
  if (!down) return nullptr;
  // Fetches only when the list is empty. The count is checked again under fetchMutex, because
  // another reader may have filled the list while this one waited for the lock.
  if (NPC_F_VPI_TOOLS_MFL_GetNodeNum(down->hList) == 0) {
    std::lock_guard<std::mutex> fk(down->fetchMutex);
    if (NPC_F_VPI_TOOLS_MFL_GetNodeNum(down->hList) == 0) {
      int added = 0;
      // A failed fetch, or one that completed no record, returns null at once instead of blocking
      // on an empty list.
      if (fetchDownData(down, &added) != 0 || added == 0) return nullptr;
    }
  }
  // The blocking read is bracketed by enterPull and leavePull; when enterPull refuses, null is
  // returned without reading.
  if (!enterPull()) return nullptr;
  // Waits up to waitMs for a frame. A releaseDown during the wait closes the list, and the wait
  // then ends with null.
  NPC_S_MPI_MON_MEDIA_FRAME* f = NPC_F_VPI_TOOLS_MFL_OTH_GetFrameData(down->hList, waitMs);
  leavePull();
  return f;
}

// --- Password --------------------------------------------------------------------------------------

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ModifyDevPwd(const char* user, const char* oldPassword,
                                                             const char* newPassword) {
  uint8_t body[NPC_D_VPI_NSPB_MODIFY_PWD_BODY_LEN] = {};
  NPC_F_VPI_NSPB_PutI32(body, m_iSessionId.load());
  // User, old password and new password each get a 32-byte field, at 4, 36 and 68, truncated to 31
  // bytes and NUL-ended.
  putText(body + 4, 32, user);
  putText(body + 36, 32, oldPassword);
  putText(body + 68, 32, newPassword);
  const int ret = runAndShow(row(NPC_D_VPI_NSPB_OP_MODIFY_DEV_PWD), body, sizeof body);
  // The request bytes holding the passwords are zeroed once the request is done.
  memset(body, 0, sizeof body);
  // Any non-zero outcome from runAndShow is folded into 1.
  return ret == 0 ? 0 : 1;
}

// --- Stubs -----------------------------------------------------------------------------------------

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetP2pPortDataCallback(NPC_F_MPI_MON_P2P_PORT_DATA_CALLBACK, void*,
                                                                       void*) {
  // The callback and its pointers are ignored; 1 is reported without storing anything.
  return 1;
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetRealMediaTransMode(int) {}
// The file queries below return a null list without any request, so the FileList functions never
// get a list from them.
NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryFile(int, int, uint32_t, int,
                                                                                const unsigned char*, int,
                                                                                const NPC_S_TD_DATE_TIME*,
                                                                                const NPC_S_TD_DATE_TIME*) {
  return nullptr;
}
NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryFileTimeRange(
    int, int, uint32_t, int, const unsigned char*, int, const NPC_S_TD_DATE_TIME*, const NPC_S_TD_DATE_TIME*) {
  return nullptr;
}
NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryFileDateRange(
    int, int, uint32_t, int, const unsigned char*, int, const NPC_S_TD_DATE*, const NPC_S_TD_DATE*) {
  return nullptr;
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_FileList_Release(NPC_H_MPI_MON_RESULT_LIST) {}
// These report 1 without reading the list or filling the output.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_FileList_MoveFirst(NPC_H_MPI_MON_RESULT_LIST) { return 1; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_FileList_GetNextFile(NPC_H_MPI_MON_RESULT_LIST,
                                                                     NPC_S_MON_FILE_HEAD_INFO*) {
  return 1;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_FileList_GetNextFileRange(NPC_H_MPI_MON_RESULT_LIST,
                                                                          NPC_S_MON_FILE_RANGE_INFO*) {
  return 1;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_FileList_GetNextFileDate(NPC_H_MPI_MON_RESULT_LIST,
                                                                         NPC_S_MON_FILE_RECORD_DATE*) {
  return 1;
}
// The remaining operations send nothing, leave their outputs unwritten and return a fixed value,
// mostly 0.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(const NPC_S_TD_DATE_TIME*,
                                                                        const NPC_S_TD_DATE_TIME*,
                                                                        const NPC_S_TD_DATE_TIME*, int, int, int,
                                                                        const unsigned char*, int) {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartTalkV2(int, int, const unsigned char*, int, int, int, int) {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartTalkEx(NPC_S_MON_MEDIA_TALK_INFO*, int) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_CtrlTalkEx(int, int) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SendMediaData(int, int, int, const unsigned char*, int, int) {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SendP2PPortData(const unsigned char*, int, int) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_OnlyIFrame(int) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RequForceIFrame() { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SwitchChannel(int, int) { return 0; }
// Returns 9 without writing either output.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryChannelStreamNo(int*, int*) { return 9; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetVideoQualityCapList(NPC_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST*) {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetCurVideoQualityLevel(int*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetVideoQualityLevel(int) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_StartDownByTime(const NPC_S_TD_DATE_TIME*,
                                                                        const NPC_S_TD_DATE_TIME*, int, int,
                                                                        uint32_t*) {
  return 0;
}
// The configuration calls leave their output buffers and lengths unwritten.
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetConfig(int, char**, int*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetConfig(int, const void*, int, char**, int*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetConfig(int, const void*, int) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetDefConfig(int, int, char**, int*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ImportConfig(const void*, int) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ExportConfig(char**, int*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ComOpen(int, int, int, int, int, int) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ComClose(int, int) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ComSendData(int, int, const unsigned char*, int) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_AddUser(const char*, const char*, uint32_t, int, const uint32_t*) {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_DeleteUser(const char*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetUserPop(const char*, uint32_t*, int*, uint32_t*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetUserPop(const char*, uint32_t, int, const uint32_t*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_CallCustomFunc(int, const void*, int, char**, int*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryAbility(int, char**, int*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_TimerSnapshot(int, char**, int*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_DevReboot() { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_DevClose() { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryDevVerInfo(uint16_t*, unsigned char*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RequestUpgrade(int, int, int, uint32_t*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryUpgradeProgress(uint32_t, int*) { return 0; }
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SendUpgradeFileData(uint32_t, const unsigned char*, int) {
  return 0;
}
// No buffer is ever handed out by the stubs above, so there is nothing to free here.
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ReleaseBuf(char*) {}
