// The direct camera's operation list and shared texts (see camera/nspb_camera_ops.h).
#include "camera/nspb_camera_ops.h"

namespace {

using Text = NPC_S_VPI_NXTP_TEXT;
using Op = NPC_S_VPI_NSPB_OP;

// Builds one operation row at compile time: the constructor fills the fixed fields, then each
// chained setter returns a changed copy, so a row lists only the texts its operation has and `.o`
// takes out the finished value.
struct Row {
  Op o;
  // The `o{}` zero-initialises every field first, so any text kind no setter touches keeps both
  // pointers null and iPlayCode stays 0. timeoutMs is a number of milliseconds or one of the two
  // NPC_D_VPI_NSPB_OP_TIMEOUT_* markers.
  constexpr Row(int op, uint32_t funcId, int timeoutMs, const char* en, const char* cn) : o{} {
    o.iOp = op;
    o.dwFuncId = funcId;
    o.iTimeoutMs = timeoutMs;
    o.tName = {en, cn};
  }
  // Sets one text member, chosen by pointer-to-member, on a copy and leaves *this unchanged, which
  // keeps the setters usable in a constant expression. Calling it twice for the same member keeps
  // the later pair.
  constexpr Row with(Text Op::*field, const char* en, const char* cn) const {
    Row r = *this;
    // The braces fill the text pair in its declared member order, English first, then Chinese, the
    // same order as every row below.
    r.o.*field = {en, cn};
    return r;
  }
  constexpr Row noConnect(const char* en, const char* cn) const { return with(&Op::tNoConnect, en, cn); }
  // The play-state text and its code are set together, so a row with a play-state text also
  // carries the non-zero code (108 or 109 below) that the failed check reports.
  constexpr Row play(int code, const char* en, const char* cn) const {
    Row r = with(&Op::tPlayState, en, cn);
    r.o.iPlayCode = code;
    return r;
  }
  constexpr Row param(const char* en, const char* cn) const { return with(&Op::tParam, en, cn); }
  constexpr Row fail(const char* en, const char* cn) const { return with(&Op::tFail, en, cn); }
  constexpr Row success(const char* en, const char* cn) const { return with(&Op::tSuccess, en, cn); }
  constexpr Row already(const char* en, const char* cn) const { return with(&Op::tAlready, en, cn); }
};

// Rows must stay in enum order, because the getters index this array by the operation value.
// Function ids need not be unique here (STOP_LIVE and STOP_TALK both use 0x40007, and both alarm
// rows use 0x4000F), so rows are found by operation, never by function id.
constexpr Op kOps[] = {
    Row(NPC_D_VPI_NSPB_OP_CONNECT, 0x40001, NPC_D_VPI_NSPB_OP_TIMEOUT_CALLER, "Connect camera", "连接设备")
        .fail("Connect camera fail, ret is %ld.", "连接设备失败，原因：%ld.")
        .success("Connect camera success!", "连接设备成功!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_PLAY, 0x40005, NPC_D_VPI_NSPB_OP_TIMEOUT_CALL, "Realplay", "开始实时预览")
        .noConnect("Realplay no connect camera.", "开始实时预览失败，原因：未连接设备.")
        .play(108, "Realplay fail, playing.", "开始实时预览失败，原因：正在播放.")
        .param("Start real-time preview failed, reason: incoming parameters error.",
               "开始实时预览失败，原因：传入参数错误.")
        .fail("Realplay fail, ret is %ld.", "开始实时预览失败，失败原因码：%ld.")
        .success("Realplay success!", "开始实时预览成功!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_START_PLAY_FILE, 0x4000C, NPC_D_VPI_NSPB_OP_TIMEOUT_CALL, "Backplay", "回放录像文件")
        .noConnect("Backplay no connect camera.", "回放录像文件失败，原因：未连接设备.")
        .play(108, "Backplay fail, playing.", "回放录像文件失败，原因：正在播放.")
        .param("The replay file failed, reason: incoming parameters error.", "回放录像文件失败，原因：传入参数错误.")
        .fail("Backplay fail, ret is %ld.", "回放录像文件失败，失败原因码：%ld.")
        .success("Backplay success!", "回放录像文件成功!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_STOP_LIVE, 0x40007, 30000, "Stop play", "停止播放")
        .noConnect("Stop play no connect camera.", "停止播放失败，原因：未连接设备.")
        .play(109, "Stop play fail, no play.", "停止播放失败，原因：未播放.")
        .fail("Stop play fail, ret is %ld.", "停止播放失败，失败原因码：%ld.")
        .success("Stop play success!", "停止播放成功!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_STOP_PLAYBACK, 0x4000D, 30000, "Stop play", "停止播放")
        .noConnect("Stop play no connect camera.", "停止播放失败，原因：未连接设备.")
        .play(109, "Stop play fail, no play.", "停止播放失败，原因：未播放.")
        .fail("Stop play fail, ret is %ld.", "停止播放失败，失败原因码：%ld.")
        .success("Stop play success!", "停止播放成功!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_PLAY_CONTROL, 0x4000E, 30000, "Play control", "控制播放")
        .noConnect("Play control no connect camera.", "控制播放失败，原因：未连接设备.")
        .play(108, "Play control no play.", "控制播放失败，原因：未播放.")
        .fail("Play control fail, ret is %ld.", "控制播放失败，失败原因码：%ld.")
        .success("Play control success!", "控制播放成功!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_START_TALK, 0x40006, 60000, "Start a voice intercom", "开始语音对讲")
        .noConnect("Start a voice intercom failure, reason: not connecting device.", "开始语音对讲失败，原因：未连接设备.")
        .play(107, "Start a voice intercom failure, reason: No open Preview.", "开始语音对讲失败，原因：未打开预览.")
        .fail("Start a voice intercom fail, ret is %ld.", "开始语音对讲失败，失败原因码：%ld.")
        .success("Start a voice intercom success!", "开始语音对讲成功!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_STOP_TALK, 0x40007, 30000, "Stop a voice intercom", "停止语音对讲")
        .fail("Stop a voice intercom fail, ret is %ld.", "停止语音对讲失败，失败原因码：%ld.")
        .success("Stop a voice intercom success!", "停止语音对讲成功!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_SEND_VOC_DATA, 0x40102, NPC_D_VPI_NSPB_OP_TIMEOUT_CALLER, "Send voice data", "发送语音数据")
        .param("Send voice data failed, reason: incoming parameters error.", "发送语音数据失败，原因：传入参数错误.")
        .o,
    Row(NPC_D_VPI_NSPB_OP_CTRL_MEDIA_STREAM, 0x40010, 30000, "Controlling the flow of media", "控制媒体流")
        .param("Controlling the flow of media failure, reason: incoming parameters error.",
               "控制媒体流失败，原因：传入参数错误.")
        .fail("Controlling the flow of media fail, ret is %ld.", "控制媒体流失败，失败原因码：%ld.")
        .success("Controlling the flow of media success!", "控制媒体流成功!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_PTZ_CONTROL, 0x40008, 60000, "Ptz control", "PTZ控制")
        .noConnect("Ptz control no connect camera.", "PTZ控制失败，原因：未连接设备.")
        .fail("Ptz control fail, ret is %ld.", "PTZ控制失败，失败原因码：%ld.")
        .success("Ptz control success!", "PTZ控制成功!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_START_RECORD, 0x40009, 60000, "Start record", "手动启动录像")
        .noConnect("Start record no connect camera.", "手动启动录像失败，原因：未连接设备.")
        .fail("Start record fail, ret is %ld.", "手动启动录像失败，失败原因码：%ld.")
        .success("Start record success!", "手动启动录像成功!")
        .already("Current recording!", "手动启动录像失败，原因：当前正在录像!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_STOP_RECORD, 0x4000A, 30000, "Stop record", "手动停止录像")
        .noConnect("Stop record no connect camera.", "手动停止录像失败，原因：未连接设备.")
        .fail("Stop record fail, ret is %ld.", "手动停止录像失败，失败原因码：%ld.")
        .success("Stop record success!", "手动停止录像成功!")
        .already("Current no record!", "手动停止录像失败，原因：当前未录像!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_START_GET_ALARM_INFO, 0x4000F, 60000, "Start get alarm info", "开启获取报警信息")
        .noConnect("Start get alarm info no connect camera.", "开启获取报警信息失败，原因：未连接设备.")
        .fail("Start get alarm info fail, ret is %ld.", "开启获取报警信息失败，失败原因码：%ld.")
        .success("Start get alarm info success!", "开启获取报警信息成功!")
        .already("Current alarm is opened!", "开启获取报警信息失败，原因：已打开获取报警信息!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_STOP_GET_ALARM_INFO, 0x4000F, 30000, "Stop get alarm info", "停止获取报警信息")
        .noConnect("Stop get alarm info no connect camera.", "停止获取报警信息失败，原因：未连接设备.")
        .fail("Stop get alarm info fail, ret is %ld.", "停止获取报警信息失败，失败原因码：%ld.")
        .success("Stop get alarm info success!", "停止获取报警信息成功!")
        .already("Current alarm is closed!", "停止获取报警信息失败，原因：未开启获取报警信息!")
        .o,
    Row(NPC_D_VPI_NSPB_OP_SEARCH_REC_FILE, 0x4000B, 60000, "Search record file", "搜索设备上的录像文件")
        .noConnect("Search record file no connect camera.", "搜索设备上的录像文件失败，原因：未连接设备.")
        .fail("Search record file fail, ret is %ld.", "搜索设备上的录像文件失败，失败原因码：%ld.")
        .o,
    Row(NPC_D_VPI_NSPB_OP_REC_FILE_START_DOWN, 0x40011, 30000, "Start download file", "开始下载文件")
        .noConnect("Start download file info no connect camera.", "开始下载文件失败，原因：未连接设备.")
        .fail("Start download file fail, ret is %ld.", "开始下载文件失败，失败原因码：%ld.")
        .success("Start download file success!", "开始下载文件...")
        .o,
    Row(NPC_D_VPI_NSPB_OP_REC_FILE_STOP_DOWN, 0x40012, 30000, "Stop download file", "停止下载文件")
        .noConnect("Stop download file info no connect camera.", "停止下载文件失败，原因：未连接设备.")
        .fail("Stop download file fail, ret is %ld.", "停止下载文件失败，失败原因码：%ld.")
        .success("Stop download file success!", "停止下载文件")
        .o,
    Row(NPC_D_VPI_NSPB_OP_GET_DOWN_DATA, 0x40013, 32000, "Gets the file data", "获取文件数据")
        .noConnect("Gets the file data no connect camera.", "获取文件数据失败，原因：未连接设备.")
        .fail("Gets the file data fail, ret is %ld.", "获取文件数据失败，失败原因码：%ld.")
        .o,
    Row(NPC_D_VPI_NSPB_OP_MODIFY_DEV_PWD, 0x40014, 30000, "Modify the device password", "修改设备密码")
        .noConnect("Modify the device password no connect camera.", "修改设备密码失败，原因：未连接设备.")
        .fail("Modify the device password fail, ret is %ld.", "修改设备密码失败，失败原因码：%ld.")
        .success("Modify the device password success!", "修改设备密码成功!")
        .o,
};
// Stops the build when a row is added or dropped without the matching enum change: with 20
// operations the array must hold exactly 20 rows.
static_assert(sizeof kOps / sizeof kOps[0] == NPC_D_VPI_NSPB_OP_NUM, "one row per operation");

// Checks that row i was built for operation i. For example, a PLAY row placed first would give
// kOps[0].iOp == 1 and fail the assertion below. This is what lets GetOp return &kOps[op] without
// searching.
constexpr bool rowsInOrder() {
  for (int i = 0; i < NPC_D_VPI_NSPB_OP_NUM; ++i)
    if (kOps[i].iOp != i) return false;
  return true;
}
// Together with the count check, this makes iOp equal to its own index in every row.
static_assert(rowsInOrder(), "rows in operation order");

// Indexed by NPC_E_VPI_NSPB_TEXT. Unlike the operation rows, these pairs carry no index of their
// own, so only their count is checked. A new text must go at the same position as its enum value.
constexpr Text kTexts[] = {
    {"Connecting.", "正在连接."},
    {"Connected.", "连接成功."},
    {"Create frame list fail.", "创建帧列表失败."},
    {"Create alarm list fail.", "创建告警列表失败."},
    {"Connect camera fail.", "连接设备失败."},
    {"Start timer fail.", "开启定时器失败."},
    {"Connect camera fail, userid error.", "连接设备失败，原因：用户名错误."},
    {"Connect camera fail, pwd error.", "连接设备失败，原因：密码错误."},
    {"Connect camera fail, user or pwd error.", "连接设备失败，原因：用户名或密码错误."},
    {"Connect camera fail, Account has been logged.", "连接设备失败，原因：帐号已被其它客户端登录."},
    {"Disconnect camera over!", "已断开设备连接!"},
    {"Disconnected!", "对方断开了连接!"},
    {"Long time did not receive the media data!", "超时未接收到媒体数据!"},
    {"Start a voice intercom failure, reason: No open Preview.", "开始语音对讲失败，原因：未打开预览."},
    {"Not playing!", "未播放!"},
    {"分配内存失败.", "分配内存失败."},
    {"Failed sending data.", "发送数据失败."},
    {"Search record file create list fail.", "搜索设备上的录像文件失败，原因：创建列表失败."},
    {"Search record file add data to list fail.", "搜索设备上的录像文件失败，原因：添加数据到列表失败."},
    {"Gets the file data fail, bad record length.", "获取文件数据失败，原因：数据记录长度错误."},
};
// Fails the build when the number of texts differs from NPC_D_VPI_NSPB_TEXT_NUM.
static_assert(sizeof kTexts / sizeof kTexts[0] == NPC_D_VPI_NSPB_TEXT_NUM, "one text per index");

}  // namespace

// Returns a pointer into the static table, valid for the whole run. Any value outside 0 to NUM-1
// gives null: -1 or NPC_D_VPI_NSPB_OP_NUM (20) both return nullptr, so callers must check before
// reading a text.
const NPC_S_VPI_NSPB_OP* NPC_F_VPI_NSPB_GetOp(int op) {
  return op >= 0 && op < NPC_D_VPI_NSPB_OP_NUM ? &kOps[op] : nullptr;
}

// Hands out the whole table for walking every row, for instance to check every text. A null count
// is allowed and then only the pointer is returned. The table holds NPC_D_VPI_NSPB_OP_NUM rows.
const NPC_S_VPI_NSPB_OP* NPC_F_VPI_NSPB_GetOpTable(int* count) {
  if (count) *count = NPC_D_VPI_NSPB_OP_NUM;
  return kOps;
}

// Same bounds rule as NPC_F_VPI_NSPB_GetOp: indices 0 to NPC_D_VPI_NSPB_TEXT_NUM-1 give a pointer
// into the static array, and anything else gives null.
const NPC_S_VPI_NXTP_TEXT* NPC_F_VPI_NSPB_GetText(int text) {
  return text >= 0 && text < NPC_D_VPI_NSPB_TEXT_NUM ? &kTexts[text] : nullptr;
}

// Returns all session texts with their count written through count when it is not null, so a
// caller can walk them without knowing the enum.
const NPC_S_VPI_NXTP_TEXT* NPC_F_VPI_NSPB_GetTextTable(int* count) {
  if (count) *count = NPC_D_VPI_NSPB_TEXT_NUM;
  return kTexts;
}
