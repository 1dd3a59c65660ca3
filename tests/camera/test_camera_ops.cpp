// The protocol-bus camera's operation catalogue as a table: every operation that waits for an
// answer, in both languages, not connected, in the wrong play state, with refused arguments,
// after a call failure, after a module error and on success, giving the returned and stored
// codes, the stored text, the success line and the order body sent. Expected texts and bodies
// are written here from the operations' descriptions, not taken from the library's table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "camera/nxtp_camera.h"
#include "camera_fixture.h"
#include "ops_support.h"
#include "runtime/thread.h"
#include "test_support.h"

namespace {

using camtest::Bytes;
using camtest::CameraTest;
using camtest::dateTime;
using camtest::kCallTimeoutMs;
using camtest::TestCamera;
using korven_test::LogCapture;

// How an operation reports its outcome.
enum class Ret { Code, Flag, List, Void, VideoQuality };
// The play state an operation needs.
enum class Need { None, Stopped, Started, Live };

// One text in both languages; pick() in the test takes en when the language is 1 and cn when it is
// 0.
struct Pair {
  const char* en;
  const char* cn;
};
using Call = std::function<int(TestCamera&, int timeoutMs)>;

// Arguments the operation refuses before sending anything.
struct Refusal {
  // Label put into SCOPED_TRACE, so a failing refusal names itself in the output.
  const char* what;
  // The call with the refused arguments; the test expects the device's order count to be unchanged
  // after it.
  Call call;
  // The value the call must return, compared as is and not passed through returned().
  int ret;
  int stored;  // 0 with an empty text: no last error is stored
  // The stored text expected in each language; {"", ""} goes with a stored code of 0.
  Pair text;
};

// One row of the catalogue; the test runs every row through not connected, wrong play state,
// refusals, call failure, module error and success, once per language.
struct OpCase {
  // Shown in traces and turned into the test name by the instantiation, with every
  // non-alphanumeric character made '_'.
  const char* name;
  // The order code the fake device is keyed by: dropped for the call failure, given result 2016
  // for the module error, and read back with lastBody on success.
  int order;
  // Chooses how returned() maps a failure code or a success to the value the call gives back.
  Ret ret;
  // Stopped and Started/Live rows get a wrong-state check; prepared() plays for Started and Live
  // only.
  Need need;
  // Code returned and stored in the wrong play state, such as 108, 107 or 109; 0 and unused when
  // need is None.
  int needCode;
  // Stored text for the wrong play state; empty when need is None.
  Pair needText;
  // Stored text when not connected; generic rows leave it empty, since their text is made from
  // callName.
  Pair noConnect;
  // Name that starts the call-failure text, and the module-error name when errorName is empty.
  Pair callName;
  Pair errorName;  // {} for the call name
  bool generic;    // a generic call: texts made from the name
  bool longCall;   // 30 s: the call failure comes from a refused send, not a time-out
  // The line the success case looks for in the captured log; generic rows build it from callName
  // instead.
  Pair success;
  // Runs the operation and returns a value comparable with returned(); some wrappers return -100
  // when outputs are wrong, which no expectation ever equals.
  Call call;
  std::vector<uint8_t> bodyTail;  // the order body after the camera id
  std::vector<uint8_t> answer;    // the answer body on success (empty: the request comes back)
  // Each is tried on a connected camera in the needed play state, before any call-failure setup.
  std::vector<Refusal> refusals;
};

// Fixed times used both as call arguments and inside expected bodies through Bytes().dt, so
// changing one means changing the body expectations too.
const NPC_S_TD_DATE_TIME kT1 = dateTime(2024, 5, 6, 1, 2, 3);
const NPC_S_TD_DATE_TIME kT2 = dateTime(2024, 5, 6, 23, 0, 0);
const NPC_S_TD_DATE_TIME kT3 = dateTime(2024, 5, 6, 12, 0, 0, 500);
// Dates for QueryFileDateRange, written into its expected body with Bytes().date.
const NPC_S_TD_DATE kD1 = {2024, 5, 1};
const NPC_S_TD_DATE kD2 = {2024, 5, 31};
// Passed with a length of 3 to the query calls and expected in the body as raw({1, 2, 3}).
const unsigned char kEvents[3] = {1, 2, 3};
// Appears in kRecFile, as the StartDown argument and as a 128-byte text field in the expected
// bodies.
constexpr const char* kFileName = "rec/0506-010203.h264";

// GoogleTest prints a parameter through this, so failures show the row name rather than a byte
// dump of the struct.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

// A zeroed record with only the file name set; snprintf cuts the name to the field's size and
// always ends it with a null byte.
NPC_S_MPI_MON_REC_FILE recFile() {
  NPC_S_MPI_MON_REC_FILE f{};
  snprintf(f.sFileName, sizeof f.sFileName, "%s", kFileName);
  return f;
}

// Built once at static initialisation and shared by both StartPlayFile rows and their refusals.
const NPC_S_MPI_MON_REC_FILE kRecFile = recFile();

// Fills only the request format; several of these numbers reappear in the StartTalkEx expected
// body, so the two must change together.
NPC_S_MON_MEDIA_TALK_INFO talkInfo() {
  NPC_S_MON_MEDIA_TALK_INFO t{};
  t.tRequFormat = {7, 8000, 16, 64, 1, 96, 640, 480, 512, 25, 1};
  return t;
}

// Turns a result-list handle into the Ret::List value: 1 for a handle, 0 for null; search picks
// which release function frees it.
int listResult(TestCamera& c, NPC_H_MPI_MON_RESULT_LIST list, bool search) {
  // A null handle is the failure case; returned(Ret::List, false, ...) expects exactly 0.
  if (!list) return 0;
  if (search)
    c.NPC_F_MPI_MON_Camera_SearchColl_Release(list);
  else
    c.NPC_F_MPI_MON_Camera_FileList_Release(list);
  // The handle is released before returning, so no list outlives its case and the next camera
  // starts clean.
  return 1;
}

// An operation that hands out data in a new buffer (released after the call): its code, or -100
// when it succeeded without handing out exactly want (null: any data).
Call handsOut(const char* want, std::function<int(TestCamera&, char**, int*)> op) {
  // The time-out argument is ignored; these operations take none.
  return [want, op](TestCamera& c, int) {
    char* buf = nullptr;
    int len = 0;
    const int r = op(c, &buf, &len);
    // A non-zero code passes through unchanged, so failure expectations still match; with a code
    // of 0, a null want accepts any data, otherwise the buffer must equal want exactly, e.g.
    // "cfg-data" with len 8.
    const bool ok = r != 0 || !want || (buf && len == static_cast<int>(strlen(want)) && std::string(buf) == want);
    // The comparison above is done first because it reads the buffer, which is handed back here on
    // every path.
    c.NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
    // -100 marks a success that handed out the wrong data and never equals an expected value.
    return ok ? r : -100;
  };
}

// Puts name into the %s of fmt; results longer than 511 characters are cut.
std::string format(const char* fmt, const char* name) {
  char buf[512];
  snprintf(buf, sizeof buf, fmt, name);
  return buf;
}

// A generic call: not connected, success and call failure are made from the name.
OpCase generic(const char* name, int order, Ret ret, Pair names, Call call, std::vector<uint8_t> tail,
               std::vector<Refusal> refusals = {}) {
  // Generic rows need no play state, keep the other text fields empty, have no custom answer and
  // time out rather than fail to send.
  return OpCase{name, order, ret, Need::None, 0, {}, {}, names, {}, true, false, {}, std::move(call), std::move(tail), {},
                std::move(refusals)};
}

// The whole catalogue; every row is one parameter of CatalogueTest.
std::vector<OpCase> cases() {
  // Texts shared by several rows; the Chinese side holds the same meaning as the English one.
  const Pair kQueryFileNoConnect = {"Query file no connect camera.", "查询文件失败，原因：未连接设备."};
  const Pair kPlayControlNoPlay = {"Play control no play.", "控制播放失败，原因：未播放."};
  const Pair kPlayControlNoConnect = {"Play control no connect camera.", "控制播放失败，原因：未连接设备."};
  const Pair kTalkNoConnect = {"Start talk no connect camera.", "开始语音对讲失败，原因：未连接设备."};
  const Pair kTalkNoView = {"Start talk failure, reason: No open Preview.", "开始语音对讲失败，原因：未打开预览."};
  const Pair kPlayFilePlaying = {"Video file playback fail, playing.", "开始录像文件回放失败，原因：正在播放."};
  const Pair kPlayFileNoConnect = {"Video file playback no connect camera.", "开始录像文件回放失败，原因：未连接设备."};
  const Pair kPlayFileName = {"Video file playback", "录像文件回放"};
  const Pair kPlayFileSuccess = {"Video file playback success!", "开始录像文件回放成功!"};
  // Mirrors the query arguments 1, 0, 3, 2, kEvents and 3 in order, with 13 zero bytes after the
  // three event bytes, then kT1, kT2 and a trailing 0; QueryFile and QueryFileTimeRange pass the
  // same arguments and so share it.
  const std::vector<uint8_t> kQueryTail =
      Bytes().i32(1).i32(0).u32(3).i32(2).raw({1, 2, 3}).zeros(13).i32(3).dt(kT1).dt(kT2).i32(0);
  return {
      {"SearchRecFileFromDev", ORDER_QUERY_RECFILE, Ret::List, Need::None, 0, {}, kQueryFileNoConnect,
       {"Query file", "查询文件"}, {}, false, false, {"Query file success!", "查询文件成功!"},
       [](TestCamera& c, int) { return listResult(c, c.NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&kT1, &kT2, 7), true); },
       Bytes().dt(kT1).dt(kT2).u32(7).i32(0), {}, {}},
      {"QueryFile", ORDER_NSP_QUERY_FILE, Ret::List, Need::None, 0, {}, kQueryFileNoConnect,
       {"Query file", "查询文件"}, {}, false, false, {"Query file success!", "查询文件成功!"},
       [](TestCamera& c, int) {
         // search is false here, so the list is freed with FileList_Release, not
         // SearchColl_Release.
         return listResult(c, c.NPC_F_MPI_MON_Camera_QueryFile(1, 0, 3, 2, kEvents, 3, &kT1, &kT2), false);
       },
       kQueryTail, {}, {}},
      {"QueryFileTimeRange", ORDER_NSP_QUERY_FILE_RANGE, Ret::List, Need::None, 0, {}, kQueryFileNoConnect,
       {"Query file range", "查询文件范围"}, {}, false, false, {"Query file range success!", "查询文件范围成功!"},
       [](TestCamera& c, int) {
         return listResult(c, c.NPC_F_MPI_MON_Camera_QueryFileTimeRange(1, 0, 3, 2, kEvents, 3, &kT1, &kT2), false);
       },
       kQueryTail, {}, {}},
      {"QueryFileDateRange", ORDER_NSP_QUERY_FILE_DATE, Ret::List, Need::None, 0, {}, kQueryFileNoConnect,
       {"Query file range", "查询文件范围"}, {"Query file date range", "查询文件日期范围"}, false, false,
       {"Query file range success!", "查询文件范围成功!"},
       [](TestCamera& c, int) {
         // Same leading arguments as the other queries, so only the two date fields differ in the
         // expected body.
         return listResult(c, c.NPC_F_MPI_MON_Camera_QueryFileDateRange(1, 0, 3, 2, kEvents, 3, &kD1, &kD2), false);
       },
       Bytes().i32(1).i32(0).u32(3).i32(2).raw({1, 2, 3}).zeros(13).i32(3).date(kD1).date(kD2).i32(0), {}, {}},
      {"StartPlayFile", ORDER_START_PLAY_RECFILE, Ret::Code, Need::Stopped, 108, kPlayFilePlaying,
       kPlayFileNoConnect, kPlayFileName, {}, false, false, kPlayFileSuccess,
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_StartPlayFile(&kRecFile, 1); },
       Bytes().text(kFileName, 128).i32(0).zeros(24), {},
       {{"index 3",
         [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_StartPlayFile(&kRecFile, 3); },
         12, 107,
         {"Start Video file playback failed, reason: incoming parameters error.",
          "开始录像文件回放失败，原因：传入参数错误."}},
        {"by time without an end",
         [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_StartPlayFile(&kRecFile, 1, &kT1, nullptr, 0); },
         108, 12, {"Video file playback fail, param error.", "开始录像文件回放失败，原因：参数错误."}}}},
      {"StartPlayFile by time", ORDER_START_PLAY_RECFILE, Ret::Code, Need::Stopped, 108, kPlayFilePlaying,
       kPlayFileNoConnect, kPlayFileName, {}, false, false, kPlayFileSuccess,
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_StartPlayFile(&kRecFile, 1, &kT1, &kT2, 2); },
       Bytes().text(kFileName, 128).i32(1).dt(kT1).dt(kT2), {}, {}},
      {"StartPlaybackByTimeSect", ORDER_PLAYBACK_BY_TIMESECT, Ret::Code, Need::Stopped, 108,
       {"Start time sect playback fail, playing.", "开始按时间段回放录像失败，原因：正在播放."},
       {"Start time sect playback no connect camera.", "开始按时间段回放录像失败，原因：未连接设备."},
       {"Start time sect playback", "按时间段回放录像"}, {}, false, false,
       {"According to the time of the replay successful start!", "开始按时间段回放录像成功!"},
       [](TestCamera& c, int) {
         const unsigned char ev[5] = {9, 8, 7, 6, 5};
         return c.NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(&kT1, &kT2, &kT3, 0, 2, 5, ev, 5);
       },
       Bytes().dt(kT1).dt(kT2).i32(2).i32(5).raw({9, 8, 7, 6}).dt(kT3).i32(4), {},
       {{"index -1",
         [](TestCamera& c, int) {
           // An index of -1 is refused: the call returns 12 and stores 107.
           return c.NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(&kT1, &kT2, nullptr, -1, 0, 0, nullptr, 0);
         },
         12, 107,
         {"Start time sect playback failed, reason: incoming parameters error.",
          "开始按时间段回放录像失败，原因：传入参数错误."}},
        {"no end",
         [](TestCamera& c, int) {
           // With a start but no end time the call returns 108 and stores 12, the reverse of the
           // index refusal.
           return c.NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(&kT1, nullptr, nullptr, 0, 0, 0, nullptr, 0);
         },
         108, 12, {"Start time sect playback fail, param error.", "开始按时间段回放录像失败，原因：参数错误."}},
        {"negative event length",
         [](TestCamera& c, int) {
           const unsigned char ev[4] = {};
           // A negative event length returns and stores 12, with the parameter-error text.
           return c.NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(&kT1, &kT2, nullptr, 0, 0, 0, ev, -1);
         },
         12, 12, {"Start time sect playback fail, param error.", "开始按时间段回放录像失败，原因：参数错误."}}}},
      {"PlayControl", ORDER_CTRL_PLAY_RECFILE, Ret::Code, Need::Started, 108, kPlayControlNoPlay,
       kPlayControlNoConnect, {"Play control", "控制播放"}, {}, false, true, {"Play control success!", "控制播放成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_PlayControl(1, 7); }, Bytes().i32(1).u32(7), {}, {}},
      {"PlayBackSpeedControl", ORDER_CTRL_PLAY_BACK_SPEED, Ret::Code, Need::Started, 108, kPlayControlNoPlay,
       kPlayControlNoConnect, {"PlayBack speed control ", "控制回放速度"}, {"Play control", "控制播放"}, false, true,
       {"Playback speed control success!", "控制录像播放速度成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_PlayBackSpeedControl(2, 3); }, Bytes().i32(2).i32(3),
       {}, {}},
      {"StartTalk", ORDER_START_TALK, Ret::Code, Need::Live, 107, kTalkNoView, kTalkNoConnect,
       {"Start talk", "开始语音对讲"}, {}, false, true, {"Start talk success!", "开始语音对讲成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_StartTalk(7, 16, 8000, -1); },
       Bytes().i32(7).i32(16).i32(8000).i32(0).i32(1).i32(-1), {}, {}},
      {"StartTalkV2", ORDER_START_TALK_V2, Ret::Code, Need::Live, 107, kTalkNoView, kTalkNoConnect,
       {"Start talk", "开始语音对讲"}, {"Start talk(v2)", "开始语音对讲(v2)"}, false, true,
       {"Start talk success (v2)!", "开始语音对讲成功 (v2)!"},
       [](TestCamera& c, int) {
         const unsigned char ext[3] = {1, 2, 3};
         // The body expects 7, 8000, 16 from the arguments 7, 16, 8000, so the second and third
         // values come out swapped in the order, followed by 2, 3 and the three ext bytes.
         return c.NPC_F_MPI_MON_Camera_StartTalkV2(2, 3, ext, 1, 7, 16, 8000);
       },
       Bytes().i32(7).i32(8000).i32(16).i32(0).i32(1).i32(1).i32(2).i32(3).raw({1, 2, 3}), {},
       {{"negative length",
         [](TestCamera& c, int) {
           const unsigned char ext[3] = {1, 2, 3};
           // A length of -1 is refused before sending; returns and stores 12.
           return c.NPC_F_MPI_MON_Camera_StartTalkV2(2, -1, ext, 1, 7, 16, 8000);
         },
         12, 12, {"Start talk param error.", "开始语音对讲失败，原因：参数错误."}}}},
      {"StartTalkEx", ORDER_START_TALK_EX, Ret::Code, Need::Live, 107,
       {"Start ex talk failure, reason: No open Preview.", "开始媒体对讲失败，原因：未打开预览."},
       {"Start ex talk no connect camera.", "开始媒体对讲失败，原因：未连接设备."}, {"Start ex talk", "开始媒体对讲"},
       {"Start talk", "开始语音对讲"}, false, true, {"Start ex talk success!", "开始媒体对讲成功!"},
       [](TestCamera& c, int) {
         NPC_S_MON_MEDIA_TALK_INFO t = talkInfo();
         // talkInfo()'s format is sent with 2 as the second argument; the expected body lists the
         // format fields interleaved with that 2.
         return c.NPC_F_MPI_MON_Camera_StartTalkEx(&t, 2);
       },
       Bytes().i32(7).i32(8000).i32(16).i32(64).i32(1).i32(2).i32(96).i32(640).i32(480).i32(512).i32(0), {}, {}},
      {"CtrlTalkEx", ORDER_CTRL_TALK_EX, Ret::Code, Need::Live, 107,
       {"ctrl talk failure, reason: No open Preview.", "控制对讲失败，原因：未打开预览."},
       {"Stop talk no connect camera.", "控制对讲失败，原因：未连接设备."}, {"ctrl ex talk", "控制媒体对讲"}, {}, false,
       true, {"ctrl ex talk success!", "控制媒体对讲成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_CtrlTalkEx(1, 2); }, Bytes().i32(1).i32(2), {}, {}},
      {"StopTalk", ORDER_STOP_TALK, Ret::Void, Need::Live, 107,
       {"Stop talk failure, reason: No open Preview.", "停止语音对讲失败，原因：未打开预览."},
       {"Stop talk no connect camera.", "停止语音对讲失败，原因：未连接设备."}, {"Stop talk", "停止语音对讲"}, {}, false,
       true, {"Stop talk success!", "停止语音对讲成功!"},
       [](TestCamera& c, int) {
         // StopTalk returns nothing; the 0 here matches returned(Ret::Void, ...) in every case, so
         // only the stored code and text are really checked.
         c.NPC_F_MPI_MON_Camera_StopTalk();
         return 0;
       },
       {}, {}, {}},
      {"CtrlMediaStream", ORDER_CTRL_MEDIA_STREAM, Ret::Code, Need::Started, 109,
       {"Control media stream fail, no play.", "控制媒体流失败，原因：未播放."},
       {"Control media stream no connect camera.", "控制媒体流失败，原因：未连接设备."},
       {"Control media stream", "控制媒体流"}, {}, false, false,
       {"Control media stream success!", "控制媒体流成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_CtrlMediaStream(5, 1); }, Bytes().i32(1).i32(5), {},
       {{"selector 3", [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_CtrlMediaStream(5, 3); }, 107, 107,
         {"Control media stream param error.", "控制媒体流失败，原因：参数错误."}}}},
      {"OnlyIFrame", ORDER_ONLY_I_FRAME, Ret::Code, Need::Started, 109,
       {"Request only I frame fail, cause: no play.", "请求只发I帧或恢复发送全帧失败，原因：未播放."},
       {"Request only I frame fail, cause: no connect camera.", "请求只发I帧或恢复发送全帧失败，原因：未连接设备."},
       {"Request only I frame", "请求只发I帧或恢复发送全帧"}, {}, false, false,
       {"Request only I frame success!", "请求只发I帧或恢复发送全帧成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_OnlyIFrame(1); }, Bytes().i32(1), {},
       {{"flag 2", [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_OnlyIFrame(2); }, 107, 107,
         {"Request only I frame fail, cause: param error.", "请求只发I帧或恢复发送全帧失败，原因：参数错误."}}}},
      {"SwitchChannel", ORDER_SWITCH_CHANNEL, Ret::Code, Need::Started, 109,
       {"Switching channel fail, no play.", "切换通道失败，原因：未播放."},
       {"Switching channel no connect camera.", "切换通道失败，原因：未连接设备."}, {"Switching channel", "切换通道"},
       {}, false, false, {"Switching channel success!", "切换通道成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_SwitchChannel(-1, 1); }, Bytes().u16(0xFFFF).u16(1), {},
       {{"channel -2", [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_SwitchChannel(-2, 0); }, 12, 12,
         {"Switching channel param error.", "切换通道失败，原因：参数错误."}}}},
      {"QueryChannelStreamNo", ORDER_QUERY_CUR_CHSTREAMNO, Ret::Code, Need::None, 0, {},
       {"Query channel stream no no connect camera.", "查询当前通道号和码流号失败，原因：未连接设备."},
       {"Query channel stream no", "查询当前通道号和码流号"}, {}, false, false,
       {"Query channel stream no success!", "查询当前通道号和码流号成功!"},
       [](TestCamera& c, int) {
         // Sentinels of -9 show whether the call wrote the outputs.
         int ch = -9, st = -9;
         const int r = c.NPC_F_MPI_MON_Camera_QueryChannelStreamNo(&ch, &st);
         // The answer body u32(0).u16(3).u16(1) must produce channel 3 and stream 1 on success;
         // any other pair gives -100, and a failure code passes through.
         return r == 0 && (ch != 3 || st != 1) ? -100 : r;
       },
       Bytes().zeros(4), Bytes().u32(0).u16(3).u16(1), {}},
      {"GetVideoQualityCapList", ORDER_GET_VIDEO_QUALITY_CAP, Ret::VideoQuality, Need::Started, 109,
       {"Get video quality cap list fail, cause: no play.", "获取视频质量等级能力列表失败，原因：未播放."},
       {"Get video quality cap list fail, cause: no no connect camera.", "获取视频质量等级能力列表失败，原因：未连接设备."},
       {"Get video quality cap list", "获取视频质量等级能力列表"}, {}, false, false,
       {"Get video quality cap list success!", "获取视频质量等级能力列表成功!"},
       [](TestCamera& c, int) {
         // Zeroed list, only passed so the call has somewhere to write.
         NPC_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST l{};
         return c.NPC_F_MPI_MON_Camera_GetVideoQualityCapList(&l);
       },
       Bytes().zeros(228), {}, {}},
      {"GetCurVideoQualityLevel", ORDER_GET_VIDEO_QUALITY_LEVEL, Ret::VideoQuality, Need::Started, 109,
       {"Get video quality level fail, cause: no play.", "获取当前视频质量等级失败，原因：未播放."},
       {"Get video quality level fail, cause: no no connect camera.", "获取当前视频质量等级失败，原因：未连接设备."},
       {"Get video quality level", "获取当前视频质量等级"}, {}, false, false,
       {"Get video quality level success!", "获取当前视频质量等级成功!"},
       [](TestCamera& c, int) {
         int level = -1;
         const int r = c.NPC_F_MPI_MON_Camera_GetCurVideoQualityLevel(&level);
         // Success must read 4 from the answer Bytes().u32(0).i32(4); otherwise -100.
         return r == 0 && level != 4 ? -100 : r;
       },
       Bytes().zeros(4), Bytes().u32(0).i32(4), {}},
      {"SetVideoQualityLevel", ORDER_SET_VIDEO_QUALITY_LEVEL, Ret::VideoQuality, Need::Started, 109,
       {"Set video quality level fail, cause: no play.", "设置视频质量等级失败，原因：未播放."},
       {"Set video quality level fail, cause: no no connect camera.", "设置视频质量等级失败，原因：未连接设备."},
       {"Set video quality level", "设置视频质量等级"}, {}, false, false,
       {"Set video quality level success!", "设置视频质量等级成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_SetVideoQualityLevel(3); }, Bytes().i32(3), {}, {}},
      {"PtzControl", ORDER_PTZ, Ret::Code, Need::Started, 109, {"Ptz ctrl fail, no play.", "PTZ控制失败，原因：未播放."},
       {"Ptz ctrl no connect camera.", "PTZ控制失败，原因：未连接设备."}, {"Ptz ctrl", "PTZ控制"}, {}, false, false,
       {"Ptz ctrl success!", "PTZ控制成功!"},
       [](TestCamera& c, int t) { return c.NPC_F_MPI_MON_Camera_PtzControl(21, 1, 2, 3, t); },
       Bytes().i32(21).u32(1).u32(2).u32(3), {}, {}},
      {"StartGetAlarmInfo", ORDER_START_GET_ALARM, Ret::Flag, Need::Started, 109,
       {"Open get alarm fail, no play.", "开启获取报警信息失败，原因：未播放."},
       {"Open get alarm no connect camera.", "开启获取报警信息失败，原因：未连接设备."},
       {"Open get alarm", "开启获取报警信息"}, {}, false, false, {"Open get alarm success!", "开启获取报警信息成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_StartGetAlarmInfo(); }, {}, {}, {}},
      {"StopGetAlarmInfo", ORDER_STOP_GET_ALARM, Ret::Flag, Need::Started, 109,
       {"Stop get alarm fail, no play.", "停止获取报警信息失败，原因：未播放."},
       {"Stop get alarm no connect camera.", "停止获取报警信息失败，原因：未连接设备."},
       {"Stop get alarm", "停止获取报警信息"}, {}, false, false, {"Stop get alarm success!", "停止获取报警信息成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_StopGetAlarmInfo(); }, {}, {}, {}},
      {"RecFile_StartDown", ORDER_REC_DOWNLOAD_START, Ret::Flag, Need::None, 0, {},
       {"Start download file no connect camera.", "开始下载文件失败，原因：未连接设备."},
       {"Start download file", "开始下载文件"}, {}, false, false, {"Start download file success!", "开始下载文件成功!"},
       [](TestCamera& c, int) {
         uint32_t id = 0;
         const int r = c.NPC_F_MPI_MON_Camera_RecFile_StartDown(kFileName, 1, &kT1, &kT2, &id);
         // Flag operations return 1 on success, and the id must be 77, taken from the answer's
         // last four bytes after 160 zeros.
         return r == 1 && id != 77 ? -100 : r;
       },
       Bytes().text(kFileName, 128).i32(1).dt(kT1).dt(kT2).u32(0), Bytes().zeros(160).u32(77),
       {{"by time without an end",
         [](TestCamera& c, int) {
           uint32_t id = 0;
           // A start time without an end is refused: returns 0 and stores 12.
           return c.NPC_F_MPI_MON_Camera_RecFile_StartDown(kFileName, 1, &kT1, nullptr, &id);
         },
         0, 12, {"Start download file param error.", "开始下载文件失败，原因：参数错误."}}}},
      {"RecFile_StartDownByTime", ORDER_REC_DOWNLOAD_START_BY_TIME, Ret::Flag, Need::None, 0, {},
       {"Start download file (by time) no connect camera.", "开始下载文件(按时间段)失败，原因：未连接设备."},
       {"Start download file (by time)", "开始下载文件(按时间段)"}, {}, false, false,
       {"Start download file (by time) success!", "开始下载文件(按时间段)成功!"},
       [](TestCamera& c, int) {
         uint32_t id = 0;
         const int r = c.NPC_F_MPI_MON_Camera_RecFile_StartDownByTime(&kT1, &kT2, 1, 2, &id);
         // As StartDown, but the id 78 sits after 164 zero bytes in the answer.
         return r == 1 && id != 78 ? -100 : r;
       },
       Bytes().dt(kT1).dt(kT2).i32(1).i32(2).zeros(132), Bytes().zeros(164).u32(78), {}},
      {"RecFile_StopDown", ORDER_REC_DOWNLOAD_STOP, Ret::Void, Need::None, 0, {},
       {"Stop download file no connect camera.", "停止下载文件失败，原因：未连接设备."},
       {"Stop download file", "停止下载文件"}, {}, false, false, {"Stop download file success!", "停止下载文件成功!"},
       [](TestCamera& c, int) {
         // 77 is the id sent; the expected body is exactly u32(77) after the camera id.
         c.NPC_F_MPI_MON_Camera_RecFile_StopDown(77);
         return 0;
       },
       Bytes().u32(77), {}, {}},
      {"ModifyDevPwd", ORDER_MODIFY_DEV_PWD, Ret::Code, Need::None, 0, {},
       {"Modify device password no connect camera.", "修改设备密码失败，原因：未连接设备."},
       {"Modify device password", "修改设备密码"}, {}, false, false,
       {"Modify device password success!", "修改设备密码成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_ModifyDevPwd("admin", "old-pw", "new-pw"); },
       Bytes().text("admin", 32).text("old-pw", 32).text("new-pw", 32), {}, {}},
      {"GetConfig", ORDER_GET_CONFIG, Ret::Code, Need::None, 0, {},
       {"Get config no connect camera.", "获取配置失败，原因：未连接设备."}, {"Get config", "获取配置"}, {}, false, false,
       {"Get config success!", "获取配置成功!"},
       handsOut("cfg-data",
                [](TestCamera& c, char** b, int* n) { return c.NPC_F_MPI_MON_Camera_GetConfig(5, "req", 3, b, n); }),
       Bytes().i32(5).i32(0).str("req"), Bytes().zeros(12).str("cfg-data"),
       {{"negative length",
         handsOut(nullptr,
                  [](TestCamera& c, char** b, int* n) { return c.NPC_F_MPI_MON_Camera_GetConfig(5, "req", -1, b, n); }),
         12, 0, {"", ""}},
        {"length without data",
         handsOut(nullptr,
                  [](TestCamera& c, char** b, int* n) { return c.NPC_F_MPI_MON_Camera_GetConfig(5, nullptr, 4, b, n); }),
         12, 0, {"", ""}}}},
      {"SetConfig", ORDER_SET_CONFIG, Ret::Code, Need::None, 0, {},
       {"Set config no connect camera.", "设置配置失败，原因：未连接设备."}, {"Set config", "设置配置"}, {}, false, false,
       {"Set config success!", "设置配置成功!"},
       [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_SetConfig(5, "abc", 3); }, Bytes().i32(5).i32(3).str("abc"),
       {},
       {{"negative length", [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_SetConfig(5, "abc", -3); }, 12, 12,
         {"Set config param error.", "设置配置失败，原因：参数错误."}}}},
      {"GetDefConfig", ORDER_GET_DEF_CONFIG, Ret::Code, Need::None, 0, {},
       {"Get default config no connect camera.", "获取缺省配置失败，原因：未连接设备."},
       {"Get default config", "获取缺省配置"}, {}, false, false, {"Get default config success!", "获取缺省配置成功!"},
       handsOut("def", [](TestCamera& c, char** b, int* n) { return c.NPC_F_MPI_MON_Camera_GetDefConfig(5, 2, b, n); }),
       Bytes().i32(5).i32(2).i32(0), Bytes().zeros(16).str("def"), {}},
      generic("ImportConfig", ORDER_IEC_IMP_CONFIG, Ret::Code, {"Import config", "导入配置"},
              [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_ImportConfig("blob", 4); },
              Bytes().i32(0).str("blob"),
              {{"no data", [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_ImportConfig(nullptr, 4); }, 12, 12,
                {"Import config fail, cause: param error.", "导入配置失败，原因：传入参数错误."}}}),
      {"ExportConfig", ORDER_IEC_EXP_CONFIG, Ret::Code, Need::None, 0, {},
       {"Export config no connect camera.", "导出配置失败，原因：未连接设备."}, {"Export config", "导出配置"}, {}, false,
       false, {"Export config success!", "导出配置成功!"},
       handsOut("exp", [](TestCamera& c, char** b, int* n) { return c.NPC_F_MPI_MON_Camera_ExportConfig(b, n); }),
       Bytes().i32(0), Bytes().zeros(8).str("exp"), {}},
      {"CallCustomFunc", ORDER_CUSTOM, Ret::Code, Need::None, 0, {},
       {"Call custom func no connect camera.", "调用定制功能失败，原因：未连接设备."}, {"Call custom func", "调用定制功能"},
       {"Custom", "定制"}, false, false, {"Call custom func success!", "调用定制功能成功!"},
       handsOut("out",
                [](TestCamera& c, char** b, int* n) { return c.NPC_F_MPI_MON_Camera_CallCustomFunc(9, "in", 2, b, n); }),
       Bytes().i32(9).i32(2).str("in"), Bytes().zeros(12).str("out"),
       {{"negative length",
         handsOut(nullptr,
                  [](TestCamera& c, char** b, int* n) {
                    return c.NPC_F_MPI_MON_Camera_CallCustomFunc(9, "in", -1, b, n);
                  }),
         12, 12, {"Call custom func param error.", "调用定制功能失败，原因：参数错误."}}}},
      {"QueryAbility", ORDER_RMY_QUERY_ABILITY, Ret::Code, Need::None, 0, {},
       {"Query ability no connect camera.", "查询能力集失败，原因：未连接设备."}, {"Query ability", "查询能力集"}, {},
       false, false, {"Query ability success!", "查询能力集成功!"},
       handsOut("ab", [](TestCamera& c, char** b, int* n) { return c.NPC_F_MPI_MON_Camera_QueryAbility(4, b, n); }),
       Bytes().i32(4).i32(0), Bytes().zeros(12).str("ab"), {}},
      {"TimerSnapshot", ORDER_TIMER_SNAPSHOT, Ret::Code, Need::None, 0, {},
       {"timer snapshot no connect camera.", "timer snapshot no connect camera."}, {"timer snapshot", "timer snapshot"},
       {}, false, false, {"timer snapshot success!", "timer snapshot success!"},
       handsOut("image", [](TestCamera& c, char** b, int* n) { return c.NPC_F_MPI_MON_Camera_TimerSnapshot(2, b, n); }),
       Bytes().i32(1).i32(2).zeros(768), Bytes().str("image"), {}},
      {"Dev_PublicIpAddr", ORDER_Dev_PublicIpAddr, Ret::Code, Need::None, 0, {},
       {"q dev ip info no connect camera.", "查询设备连接的公网ip信息失败，原因：未连接设备."},
       {"q dev ip info", "q dev ip info"}, {"q dev ip info", "查询设备公网ip信息"}, false, false,
       {"q dev ip info success!", "查询设备公网ip信息成功!"},
       [](TestCamera& c, int) {
         // A buffer of the library's public address length; no answer body is set, so the request
         // itself comes back.
         char buf[NPC_D_VPI_NXTP_PUBLIC_IPADDR_LEN];
         int len = 0;
         return c.NPC_F_MPI_MON_Camera_Dev_PublicIpAddr(buf, &len);
       },
       Bytes().zeros(132), {}, {}},
      generic("ComOpen", ORDER_COM_OPEN, Ret::Code, {"Open com", "打开串口"},
              [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_ComOpen(1, 2, 3, 4, 5, 6); },
              Bytes().i32(1).i32(2).i32(3).i32(4).i32(5).i32(6)),
      generic("ComClose", ORDER_COM_CLOSE, Ret::Code, {"Close com", "关闭串口"},
              [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_ComClose(1, 2); }, Bytes().i32(1).i32(2)),
      generic("ComSendData", ORDER_COM_SEND_DATA, Ret::Code, {"Send com data", "发送串口数据"},
              [](TestCamera& c, int) {
                const unsigned char d[3] = {'x', 'y', 'z'};
                // The three bytes travel after their count as the string "xyz".
                return c.NPC_F_MPI_MON_Camera_ComSendData(1, 2, d, 3);
              },
              Bytes().i32(1).i32(2).i32(3).str("xyz"),
              {{"no data", [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_ComSendData(1, 2, nullptr, 3); }, 12,
                12, {"Send com data fail, cause: param error.", "发送串口数据失败，原因：传入参数错误."}}}),
      generic("AddUser", ORDER_UNS_ADD_USER, Ret::Code, {"Add user", "增加用户"},
              [](TestCamera& c, int) {
                const uint32_t rights[2] = {7, 8};
                // Two rights are sent, then 62 zero slots, filling 64 slots in the body.
                return c.NPC_F_MPI_MON_Camera_AddUser("bob", "pw", 5, 2, rights);
              },
              Bytes().text("bob", 32).text("pw", 32).u32(5).i32(2).u32(7).u32(8).zeros(62 * 4),
              {{"65 rights",
                [](TestCamera& c, int) {
                  const uint32_t rights[65] = {};
                  // 65 rights is one more than the 64 slots in the body and is refused with 12.
                  return c.NPC_F_MPI_MON_Camera_AddUser("bob", "pw", 5, 65, rights);
                },
                12, 12, {"Add user fail, cause: param error.", "增加用户失败，原因：传入参数错误."}},
               {"negative count",
                [](TestCamera& c, int) {
                  const uint32_t rights[1] = {};
                  // A negative rights count is refused before sending.
                  return c.NPC_F_MPI_MON_Camera_AddUser("bob", "pw", 5, -1, rights);
                },
                12, 12, {"Add user fail, cause: param error.", "增加用户失败，原因：传入参数错误."}},
               {"empty user",
                [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_AddUser("", "pw", 5, 0, nullptr); }, 12, 12,
                {"Add user fail, cause: param error.", "增加用户失败，原因：传入参数错误."}}}),
      generic("DeleteUser", ORDER_UNS_DEL_USER, Ret::Code, {"Delete user", "删除用户"},
              [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_DeleteUser("bob"); }, Bytes().text("bob", 32),
              {{"null user", [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_DeleteUser(nullptr); }, 12, 12,
                {"Delete user fail, cause: param error.", "删除用户失败，原因：传入参数错误."}}}),
      generic("GetUserPop", ORDER_UNS_GET_USER_POP, Ret::Code, {"Get user pop", "获取用户权限"},
              [](TestCamera& c, int) {
                uint32_t flags = 0, rights[64] = {};
                int n = -1;
                // n starts at -1 so an output left unwritten stays visible; the body holds the
                // name and 264 zero bytes.
                return c.NPC_F_MPI_MON_Camera_GetUserPop("bob", &flags, &n, rights);
              },
              Bytes().text("bob", 32).zeros(264),
              {{"no outputs",
                [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_GetUserPop("bob", nullptr, nullptr, nullptr); },
                12, 12, {"Get user pop fail, cause: param error.", "获取用户权限列表失败，原因：传入参数错误."}}}),
      generic("SetUserPop", ORDER_UNS_SET_USER_POP, Ret::Code, {"Set user pop", "设置用户权限"},
              [](TestCamera& c, int) {
                const uint32_t rights[1] = {9};
                // One right plus 63 zero slots makes the same 64 slots as AddUser.
                return c.NPC_F_MPI_MON_Camera_SetUserPop("bob", 5, 1, rights);
              },
              Bytes().text("bob", 32).u32(5).i32(1).u32(9).zeros(63 * 4),
              {{"65 rights",
                [](TestCamera& c, int) {
                  const uint32_t rights[65] = {};
                  // As AddUser, 65 rights are refused.
                  return c.NPC_F_MPI_MON_Camera_SetUserPop("bob", 5, 65, rights);
                },
                12, 12, {"Set user pop fail, cause: param error.", "设置用户权限列表失败，原因：传入参数错误."}},
               {"negative count",
                [](TestCamera& c, int) {
                  const uint32_t rights[1] = {};
                  // A count of -2 is refused with the same parameter-error text.
                  return c.NPC_F_MPI_MON_Camera_SetUserPop("bob", 5, -2, rights);
                },
                12, 12, {"Set user pop fail, cause: param error.", "设置用户权限列表失败，原因：传入参数错误."}}}),
      generic("DevReboot", ORDER_RMY_REBOOT, Ret::Code, {"Reboot", "重启设备"},
              [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_DevReboot(); }, {}),
      generic("DevClose", ORDER_RMY_STOP, Ret::Code, {"CloseDev", "关闭设备"},
              [](TestCamera& c, int) { return c.NPC_F_MPI_MON_Camera_DevClose(); }, {}),
      generic("QueryDevVerInfo", ORDER_DUP_QUERY_DEV_VER_INFO, Ret::Code, {"Query dev ver info", "查询设备版本信息"},
              [](TestCamera& c, int) {
                uint16_t v[4] = {};
                unsigned char d[16] = {};
                // Output buffers only; the body sent is 24 zero bytes after the camera id.
                return c.NPC_F_MPI_MON_Camera_QueryDevVerInfo(v, d);
              },
              Bytes().zeros(24)),
      generic("RequestUpgrade", ORDER_DUP_REQU_UPGRADE, Ret::Code, {"Request upgrade", "请求升级"},
              [](TestCamera& c, int) {
                uint32_t id = 0;
                // The 1 and 2 go out as 16-bit values and the 3 as 32-bit, followed by the zeroed
                // id.
                return c.NPC_F_MPI_MON_Camera_RequestUpgrade(1, 2, 3, &id);
              },
              Bytes().u16(1).u16(2).i32(3).u32(0)),
      generic("QueryUpgradeProgress", ORDER_DUP_QUERY_PROGRESS, Ret::Code, {"Query upgrade progess", "查询升级进度"},
              [](TestCamera& c, int) {
                int p = 0;
                // The id 5 goes out as u32, followed by a zero for the progress slot.
                return c.NPC_F_MPI_MON_Camera_QueryUpgradeProgress(5, &p);
              },
              Bytes().u32(5).i32(0)),
      generic("SendUpgradeFileData", ORDER_DUP_UPGRADE_DATA, Ret::Code, {"Send upgrade file data", "发送升级文件数据"},
              [](TestCamera& c, int) {
                const unsigned char d[2] = {'f', 'w'};
                return c.NPC_F_MPI_MON_Camera_SendUpgradeFileData(5, d, 2);
              },
              Bytes().u32(5).i32(2).str("fw"),
              {{"empty data",
                [](TestCamera& c, int) {
                  const unsigned char d[1] = {};
                  // Zero-length data is refused with 12 even though the pointer is valid.
                  return c.NPC_F_MPI_MON_Camera_SendUpgradeFileData(5, d, 0);
                },
                12, 12, {"Send upgrade file data fail, cause: param error.", "发送升级文件数据失败，原因：传入参数错误."}}}),
  };
}

// The call time-out of the camera that sees a dropped order time out.
constexpr int kShortCallTimeoutMs = 150;

// Runs each catalogue row as one parameterised test, using the fixture's fake device to see which
// orders were sent and with what body.
class CatalogueTest : public CameraTest, public ::testing::WithParamInterface<OpCase> {
 protected:
  // Base setup first, then start(), so every test body finds the fixture started.
  void SetUp() override {
    CameraTest::SetUp();
    start();
  }

  // A connected camera in the play state the operation needs.
  std::unique_ptr<TestCamera> prepared(int language, int callTimeoutMs, Need need) {
    // A fresh camera per section, so one section's stored error or play state never reaches the
    // next.
    auto c = makeCamera(language, callTimeoutMs);
    // Connect must succeed; on failure the stored last error is printed with the expectation.
    EXPECT_EQ(c->NPC_F_MPI_MON_Camera_Connect(kCallTimeoutMs, nullptr, 0, 0), 0) << lastErrorOf(*c);
    // Stopped rows are not played here; their wrong state is made by asking for Started.
    if (need == Need::Started || need == Need::Live) {
      EXPECT_EQ(c->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0) << lastErrorOf(*c);
    }
    return c;
  }

  // The returned value of a failed or successful operation, by how it reports.
  static int returned(Ret ret, bool ok, int stored, bool callFailed = false) {
    switch (ret) {
      case Ret::Code:
        return ok ? 0 : stored;
      case Ret::Flag:
      case Ret::List:
        return ok ? 1 : 0;
      case Ret::Void:
        return 0;
      case Ret::VideoQuality:
        if (ok) return 0;
        if (callFailed) return 3;
        return stored == 107 ? 1 : stored == 109 ? 2 : stored;
    }
    // Only reached for a value outside the enum; -1 never matches an expected value.
    return -1;
  }
};

// Each section records the order count first and, where nothing may be sent, checks it is
// unchanged afterwards.
TEST_P(CatalogueTest, CodesTextsAndBodies) {
  const OpCase& c = GetParam();
  const int order = c.order;
  // English (1) first, then Chinese (0); every section runs in both.
  for (int language : {1, 0}) {
    SCOPED_TRACE(std::string(c.name) + (language ? " in English" : " in Chinese"));
    auto pick = [&](Pair p) { return std::string(language ? p.en : p.cn); };
    // Only the English side is tested, so a row sets errorName in both languages or leaves both
    // empty.
    const Pair errorName = c.errorName.en ? c.errorName : c.callName;
    // Compares the returned value, the stored code and the stored text together, reading the last
    // error once.
    auto check = [&](TestCamera& camera, int got, int ret, int stored, const std::string& text) {
      int code = -1;
      const std::string t = lastErrorOf(camera, &code);
      EXPECT_EQ(got, ret);
      EXPECT_EQ(code, stored);
      EXPECT_EQ(t, text);
    };

    // Not connected: 107 and nothing sent.
    {
      // No Connect call, so the camera is not connected; the code is 107 in every row.
      auto camera = makeCamera(language, kCallTimeoutMs);
      const size_t sent = dev().orderCodes().size();
      // Generic rows get e.g. "Open com: no connect camera." in English.
      const std::string text =
          c.generic ? format(language ? "%s: no connect camera." : "%s：未连接设备.", pick(c.callName).c_str())
                    : pick(c.noConnect);
      check(*camera, c.call(*camera, kCallTimeoutMs), returned(c.ret, false, 107), 107, text);
      EXPECT_EQ(dev().orderCodes().size(), sent);
    }
    // The wrong play state.
    if (c.need != Need::None) {
      // For Stopped rows the camera is started; for Started and Live rows it is only connected;
      // either way the row's need is not met.
      auto camera = prepared(language, kCallTimeoutMs, c.need == Need::Stopped ? Need::Started : Need::None);
      const size_t sent = dev().orderCodes().size();
      check(*camera, c.call(*camera, kCallTimeoutMs), returned(c.ret, false, c.needCode), c.needCode,
            pick(c.needText));
      EXPECT_EQ(dev().orderCodes().size(), sent);
    }
    // Refused arguments.
    for (const Refusal& r : c.refusals) {
      SCOPED_TRACE(r.what);
      // Refusals run in the correct play state, so the argument check is what stops them.
      auto camera = prepared(language, kCallTimeoutMs, c.need);
      const size_t sent = dev().orderCodes().size();
      check(*camera, r.call(*camera, kCallTimeoutMs), r.ret, r.stored, pick(r.text));
      EXPECT_EQ(dev().orderCodes().size(), sent);
    }
    // A call failure: the order times out, or (30 s orders) cannot be sent.
    {
      // Dropped orders need the short time-out to fail quickly; long-call rows keep the normal
      // time-out and fail at the send instead.
      auto camera = prepared(language, c.longCall ? kCallTimeoutMs : kShortCallTimeoutMs, c.need);
      int failCode = -5;
      if (c.longCall) {
        failCode = -4;
        // Makes the next queue allocation fail, so sending fails with -4 rather than waiting.
        NPC_F_THREAD_TEST_FailNext("NPC_F_TOOLS_QUEUE_SetData malloc", 1);
      } else {
        // The device swallows this order, so the call waits out its 150 ms time-out and reports
        // -5.
        dev().drop(order);
      }
      std::string text;
      if (c.generic) {
        char buf[256];
        // Example for a generic row in English: "Import config: fail, ret: -5."
        snprintf(buf, sizeof buf, language ? "%s: fail, ret: %d." : "%s：调用失败，失败码：%d.", pick(c.callName).c_str(),
                 failCode);
        text = buf;
      } else {
        // Example: "Play control call fail, [-4]Send request fail."
        text = pick(c.callName) + (language ? " call fail, [" : "调用失败, [") + std::to_string(failCode) + "]" +
               (failCode == -5 ? (language ? "Wait timeout." : "等待应答超时.")
                               : (language ? "Send request fail." : "发送请求消息失败."));
      }
      // Every call failure stores 6; returned() passes 6 for Code rows and maps it to 3 for
      // VideoQuality rows.
      check(*camera, c.call(*camera, kShortCallTimeoutMs), returned(c.ret, false, 6, true), 6, text);
      // Both injections are undone so the module-error and success sections send normally.
      NPC_F_THREAD_TEST_FailNext("NPC_F_TOOLS_QUEUE_SetData malloc", 0);
      dev().drop(order, false);
    }
    // A module error: the mapped code with "%s: %s.".
    {
      auto camera = prepared(language, kCallTimeoutMs, c.need);
      // A device result of 2016 must come back as stored code 141 with the not-supported text.
      dev().setResult(order, 2016);
      check(*camera, c.call(*camera, kCallTimeoutMs), returned(c.ret, false, 141), 141,
            pick(errorName) + ": " + (language ? "Not support operate." : "不支持该操作."));
      // Reset so the success section gets a normal result.
      dev().setResult(order, 0);
    }
    // Success: the success line, and the body the module received.
    {
      auto camera = prepared(language, kCallTimeoutMs, c.need);
      // An empty answer leaves the device to send the request body back.
      if (!c.answer.empty()) dev().setAnswerBody(order, c.answer);
      // Capture starts before the call so the success line it logs is caught.
      LogCapture log;
      const int got = c.call(*camera, kCallTimeoutMs);
      EXPECT_EQ(got, returned(c.ret, true, 0));
      const std::string line = c.generic ? format(language ? "%s success!" : "%s成功!", pick(c.callName).c_str())
                                         : pick(c.success);
      EXPECT_TRUE(log.contains(line)) << line;
      // The body starts with the camera's connection id as u32, then the row's tail; rows with an
      // empty tail send only the id.
      const std::vector<uint8_t> expected =
          Bytes().u32(camera->NPC_F_MPI_MON_Camera_GetCameraConnId()).raw(c.bodyTail);
      EXPECT_EQ(dev().lastBody(order), expected);
      // Clears the custom answer so it does not reach the next language pass.
      dev().setAnswerBodies(order, {});
    }
  }
}

// Test names must be letters, digits and underscores, so "StartPlayFile by time" becomes
// "StartPlayFile_by_time".
INSTANTIATE_TEST_SUITE_P(Operations, CatalogueTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<OpCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
