// The protocol-bus camera's operation table and shared texts (see camera/nxtp_camera_ops.h).
// Each row is built at compile time by a small chain: the order and its needs first, then the
// texts the operation has.
#include "camera/nxtp_camera_ops.h"

#include "bus/pvm_msg.h"

namespace {

using Text = NPC_S_VPI_NXTP_TEXT;
using Op = NPC_S_VPI_NXTP_OP;

// Generic calls build their texts from the operation's name.
constexpr Text kGenericNoConnect = {"%s: no connect camera.", "%s：未连接设备."};
// Every generic row points at this same pair rather than its own copy, so all generic success
// texts in the table are identical strings and differ in use only by the name the row stores
// through names(); the placeholder takes that name, for example "Reboot success!".
constexpr Text kGenericSuccess = {"%s success!", "%s成功!"};
// Like the two pairs above, this one is written into a row only by generic(). Rows built any other
// way supply their own memory-failure text through allocFail(), or have none.
constexpr Text kGenericAllocFail = {"%s: malloc fail.", "%s：分配内存失败."};

// One row under construction: every step returns a changed copy.
struct Row {
  // The finished operation. Every chain in the table ends with ".o", so only this plain struct is
  // stored in kOps and Row itself never reaches the table or the functions at the end of the file.
  Op o;
  // o{} value-initializes every field before the defaults below are set. A text the chain never
  // sets therefore stays a pair of null pointers, and a row that never calls play() keeps
  // iPlayCode at 0 and tPlayState empty.
  constexpr Row(int op, int32_t msgId) : o{} {
    o.iOp = op;
    o.iMsgId = msgId;
    // By default a row requires a connection. Only anyState() removes this bit; generic() adds its
    // own bit with |= and so keeps this one.
    o.iFlags = NPC_D_VPI_NXTP_OPF_CONNECTED;
    // PLAY_ANY is the default play requirement, replaced only through play(). Rows without a
    // play() call, such as the searches, downloads and configuration calls, keep it.
    o.iPlayNeed = NPC_D_VPI_NXTP_PLAY_ANY;
    // The default timeout, replaced by timeout(). In the table that means kLong, kCaller, 32000
    // for disconnect, or the media-send value.
    o.iTimeoutMs = NPC_D_VPI_NXTP_OP_TIMEOUT_CALL;
  }
  // No connection needed (the session's own orders and the sends without a precondition).
  constexpr Row anyState() const {
    // Each step copies *this and changes the copy, so the method can stay const and constexpr.
    // Chains can then start from a temporary Row and still be evaluated at compile time.
    Row r = *this;
    // Only the CONNECTED bit is cleared; any other bit already set, such as GENERIC, survives. No
    // row here combines the two, but the order of calls would not matter for them.
    r.o.iFlags &= ~NPC_D_VPI_NXTP_OPF_CONNECTED;
    return r;
  }
  // A later call replaces an earlier one; nothing is added up. The talk() helper sets kLong, and a
  // chain that called timeout() again after talk() would win.
  constexpr Row timeout(int ms) const {
    Row r = *this;
    r.o.iTimeoutMs = ms;
    return r;
  }
  // Need, code and text are set together, so any row that asks for a play state also has the code
  // and the two texts for its failure. The code is stored as given: the rows here pass 107 with
  // kRunning, 108 with kStopped or kStarted, and 109 with kStarted.
  constexpr Row play(int need, int code, const char* en, const char* cn) const {
    Row r = *this;
    r.o.iPlayNeed = need;
    r.o.iPlayCode = code;
    // tPlayState is built from the two pointers as given. The strings are literals with static
    // storage, so the row only holds pointers to them.
    r.o.tPlayState = {en, cn};
    return r;
  }
  // Sets one text of the row.
  constexpr Row with(Text Op::*field, const char* en, const char* cn) const {
    Row r = *this;
    // The field is reached through .* on the copy, so the original row is left as it was.
    r.o.*field = {en, cn};
    return r;
  }
  // Sets the call name and the error name to the same pair. Rows whose two names differ call
  // callName() and errorName() separately instead. Calling names() after them would overwrite
  // both, for example turning the error name "Play control" of the speed-control row into
  // "PlayBack speed control ".
  constexpr Row names(const char* en, const char* cn) const { return callName(en, cn).errorName(en, cn); }
  // Each setter from here to copyFail() is with() bound to one field. They take no decisions of
  // their own, so what a text means is fixed only by the field it lands in.
  constexpr Row callName(const char* en, const char* cn) const { return with(&Op::tCallName, en, cn); }
  constexpr Row errorName(const char* en, const char* cn) const { return with(&Op::tErrorName, en, cn); }
  constexpr Row noConnect(const char* en, const char* cn) const { return with(&Op::tNoConnect, en, cn); }
  constexpr Row index(const char* en, const char* cn) const { return with(&Op::tIndex, en, cn); }
  constexpr Row param(const char* en, const char* cn) const { return with(&Op::tParam, en, cn); }
  constexpr Row success(const char* en, const char* cn) const { return with(&Op::tSuccess, en, cn); }
  constexpr Row allocFail(const char* en, const char* cn) const { return with(&Op::tAllocFail, en, cn); }
  constexpr Row dataFail(const char* en, const char* cn) const { return with(&Op::tDataFail, en, cn); }
  constexpr Row copyFail(const char* en, const char* cn) const { return with(&Op::tCopyFail, en, cn); }
  // A generic call: its name, and the texts made from it.
  constexpr Row generic(const char* en, const char* cn) const {
    // First sets both names, then the three shared texts. Because these calls overwrite, a row
    // must call generic() before any noConnect(), success() or allocFail() of its own, or those
    // would be lost. Param, index, dataFail and copyFail are left untouched, so rows such as
    // "Import config" and "Add user" add param() after generic().
    Row r = names(en, cn)
                .with(&Op::tNoConnect, kGenericNoConnect.sEnglish, kGenericNoConnect.sChinese)
                .with(&Op::tSuccess, kGenericSuccess.sEnglish, kGenericSuccess.sChinese)
                .with(&Op::tAllocFail, kGenericAllocFail.sEnglish, kGenericAllocFail.sChinese);
    // |= keeps the CONNECTED bit set by the constructor, so a generic row still requires a
    // connection.
    r.o.iFlags |= NPC_D_VPI_NXTP_OPF_GENERIC;
    return r;
  }
};

// The five aliases below only shorten the rows of the table. Each carries the value of the header
// constant it names.
constexpr int kStopped = NPC_D_VPI_NXTP_PLAY_STOPPED;
// Required by the stop, control, stream, quality, PTZ and alarm rows.
constexpr int kStarted = NPC_D_VPI_NXTP_PLAY_STARTED;
// Required only by the talk rows, through talk().
constexpr int kRunning = NPC_D_VPI_NXTP_PLAY_RUNNING;
// Used by talk() and by the two play-control rows.
constexpr int kLong = NPC_D_VPI_NXTP_LONG_CALL_TIMEOUT_MS;
// Used by connect, stop live, the P2P port send and PTZ control.
constexpr int kCaller = NPC_D_VPI_NXTP_OP_TIMEOUT_CALLER;

// The talk orders: 30 s and a live view.
constexpr Row talk(int op, int32_t msgId, const char* noConnectEn, const char* noConnectCn, const char* noViewEn,
                   const char* noViewCn) {
  // Every talk row shares this start: the long timeout, its own no-connect text and a play check
  // of kRunning with code 107. The caller then adds the names and the success text. TALK_V2 also
  // adds param() and allocFail(), and TALK_EX and TALK_V2 set different call and error names.
  return Row(op, msgId).timeout(kLong).noConnect(noConnectEn, noConnectCn).play(kRunning, 107, noViewEn, noViewCn);
}

// Each row must sit at the index equal to its iOp, and the check below enforces this at compile
// time. A new operation therefore goes into the position its enum value gives, not at the end. The
// message id is what ties an operation to a bus order, and several operations share one:
// SEND_VOC_DATA and SEND_MEDIA_DATA both use ORDER_MEDIA_DATA.
constexpr Op kOps[] = {
    // --- The session's own orders.
    Row(NPC_D_VPI_NXTP_OP_CONNECT, ORDER_CAMERA_CONNECT)
        .anyState()
        .timeout(kCaller)
        .names("Connect camera", "连接设备")
        .success("Connect camera success!", "连接设备成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_DISCONNECT, ORDER_CAMERA_DISCONNECT)
        .anyState()
        .timeout(32000)
        .names("Disconnect camera", "断开连接设备")
        .success("Disconnect camera success!", "断开连接设备成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_GET_DEV_CONNECT_MODE, ORDER_CAMERA_QUERY_CONN_MODE)
        .noConnect("Get dev connect mode no connect camera.", "获取与设备的连接模式失败，原因：未连接设备.")
        .param("Get dev connect mode param error.", "获取与设备的连接模式失败，原因：参数错误.")
        .names("Get dev connect mode", "获取与设备的连接模式")
        .o,

    // --- Searches.
    Row(NPC_D_VPI_NXTP_OP_SEARCH_REC_FILE, ORDER_QUERY_RECFILE)
        .noConnect("Query file no connect camera.", "查询文件失败，原因：未连接设备.")
        .names("Query file", "查询文件")
        .success("Query file success!", "查询文件成功!")
        .allocFail("Query file create list fail.", "查询文件失败，原因：创建列表失败.")
        .dataFail("Query file add data to list fail.", "查询文件失败，原因：添加数据到列表失败.")
        .o,
    Row(NPC_D_VPI_NXTP_OP_QUERY_FILE, ORDER_NSP_QUERY_FILE)
        .noConnect("Query file no connect camera.", "查询文件失败，原因：未连接设备.")
        .names("Query file", "查询文件")
        .success("Query file success!", "查询文件成功!")
        .allocFail("Query file create list fail.", "查询文件失败，原因：创建列表失败.")
        .dataFail("Query file add data to list fail.", "查询文件失败，原因：添加数据到列表失败.")
        .o,
    Row(NPC_D_VPI_NXTP_OP_QUERY_FILE_TIME_RANGE, ORDER_NSP_QUERY_FILE_RANGE)
        .noConnect("Query file no connect camera.", "查询文件失败，原因：未连接设备.")
        .names("Query file range", "查询文件范围")
        .success("Query file range success!", "查询文件范围成功!")
        .allocFail("Query file range create list fail.", "查询文件范围失败，原因：创建列表失败.")
        .dataFail("Query file range add data to list fail.", "查询文件范围失败，原因：添加数据到列表失败.")
        .o,
    Row(NPC_D_VPI_NXTP_OP_QUERY_FILE_DATE_RANGE, ORDER_NSP_QUERY_FILE_DATE)
        .noConnect("Query file no connect camera.", "查询文件失败，原因：未连接设备.")
        .callName("Query file range", "查询文件范围")
        .errorName("Query file date range", "查询文件日期范围")
        .success("Query file range success!", "查询文件范围成功!")
        .allocFail("Query file range create list fail.", "查询文件范围失败，原因：创建列表失败.")
        .dataFail("Query file range add data to list fail.", "查询文件范围失败，原因：添加数据到列表失败.")
        .o,

    // --- Live view and playback.
    Row(NPC_D_VPI_NXTP_OP_PLAY, ORDER_OPEN_REALPLAY)
        .noConnect("Realplay no connect camera.", "开始实时预览失败，原因：未连接设备.")
        .play(kStopped, 108, "Realplay fail, playing.", "开始实时预览失败，原因：正在播放.")
        .index("Start real-time preview failed, reason: incoming parameters error.",
               "开始实时预览失败，原因：传入参数错误.")
        .names("Open real-time preview", "打开实时预览")
        .success("Realplay success!", "开始实时预览成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_START_PLAY_FILE, ORDER_START_PLAY_RECFILE)
        .noConnect("Video file playback no connect camera.", "开始录像文件回放失败，原因：未连接设备.")
        .play(kStopped, 108, "Video file playback fail, playing.", "开始录像文件回放失败，原因：正在播放.")
        .index("Start Video file playback failed, reason: incoming parameters error.",
               "开始录像文件回放失败，原因：传入参数错误.")
        .param("Video file playback fail, param error.", "开始录像文件回放失败，原因：参数错误.")
        .names("Video file playback", "录像文件回放")
        .success("Video file playback success!", "开始录像文件回放成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_PLAYBACK_BY_TIME_SECT, ORDER_PLAYBACK_BY_TIMESECT)
        .noConnect("Start time sect playback no connect camera.", "开始按时间段回放录像失败，原因：未连接设备.")
        .play(kStopped, 108, "Start time sect playback fail, playing.", "开始按时间段回放录像失败，原因：正在播放.")
        .index("Start time sect playback failed, reason: incoming parameters error.",
               "开始按时间段回放录像失败，原因：传入参数错误.")
        .param("Start time sect playback fail, param error.", "开始按时间段回放录像失败，原因：参数错误.")
        .names("Start time sect playback", "按时间段回放录像")
        .success("According to the time of the replay successful start!", "开始按时间段回放录像成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_STOP_LIVE, ORDER_CLOSE_REALPLAY)
        .timeout(kCaller)
        .noConnect("Stop play no connect camera.", "停止播放失败，原因：未连接设备.")
        .play(kStarted, 109, "Stop play fail, no play.", "停止播放失败，原因：未播放.")
        .names("Close real-time preview", "停止实时预览")
        .success("Stop play success!", "停止播放成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_STOP_PLAYBACK, ORDER_STOP_PLAY_RECFILE)
        .noConnect("Stop play no connect camera.", "停止播放失败，原因：未连接设备.")
        .play(kStarted, 109, "Stop play fail, no play.", "停止播放失败，原因：未播放.")
        .names("Stop play", "停止播放")
        .success("Stop play success!", "停止播放成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_PLAY_CONTROL, ORDER_CTRL_PLAY_RECFILE)
        .timeout(kLong)
        .noConnect("Play control no connect camera.", "控制播放失败，原因：未连接设备.")
        .play(kStarted, 108, "Play control no play.", "控制播放失败，原因：未播放.")
        .names("Play control", "控制播放")
        .success("Play control success!", "控制播放成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_PLAYBACK_SPEED_CONTROL, ORDER_CTRL_PLAY_BACK_SPEED)
        .timeout(kLong)
        .noConnect("Play control no connect camera.", "控制播放失败，原因：未连接设备.")
        .play(kStarted, 108, "Play control no play.", "控制播放失败，原因：未播放.")
        .callName("PlayBack speed control ", "控制回放速度")
        .errorName("Play control", "控制播放")
        .success("Playback speed control success!", "控制录像播放速度成功!")
        .o,

    // --- Talk and data sent down.
    talk(NPC_D_VPI_NXTP_OP_START_TALK, ORDER_START_TALK, "Start talk no connect camera.",
         "开始语音对讲失败，原因：未连接设备.", "Start talk failure, reason: No open Preview.",
         "开始语音对讲失败，原因：未打开预览.")
        .names("Start talk", "开始语音对讲")
        .success("Start talk success!", "开始语音对讲成功!")
        .o,
    talk(NPC_D_VPI_NXTP_OP_START_TALK_V2, ORDER_START_TALK_V2, "Start talk no connect camera.",
         "开始语音对讲失败，原因：未连接设备.", "Start talk failure, reason: No open Preview.",
         "开始语音对讲失败，原因：未打开预览.")
        .param("Start talk param error.", "开始语音对讲失败，原因：参数错误.")
        .allocFail("Call custom func malloc fail.", "Call custom func malloc fail.")
        .callName("Start talk", "开始语音对讲")
        .errorName("Start talk(v2)", "开始语音对讲(v2)")
        .success("Start talk success (v2)!", "开始语音对讲成功 (v2)!")
        .o,
    talk(NPC_D_VPI_NXTP_OP_START_TALK_EX, ORDER_START_TALK_EX, "Start ex talk no connect camera.",
         "开始媒体对讲失败，原因：未连接设备.", "Start ex talk failure, reason: No open Preview.",
         "开始媒体对讲失败，原因：未打开预览.")
        .callName("Start ex talk", "开始媒体对讲")
        .errorName("Start talk", "开始语音对讲")
        .success("Start ex talk success!", "开始媒体对讲成功!")
        .o,
    talk(NPC_D_VPI_NXTP_OP_CTRL_TALK_EX, ORDER_CTRL_TALK_EX, "Stop talk no connect camera.",
         "控制对讲失败，原因：未连接设备.", "ctrl talk failure, reason: No open Preview.",
         "控制对讲失败，原因：未打开预览.")
        .names("ctrl ex talk", "控制媒体对讲")
        .success("ctrl ex talk success!", "控制媒体对讲成功!")
        .o,
    talk(NPC_D_VPI_NXTP_OP_STOP_TALK, ORDER_STOP_TALK, "Stop talk no connect camera.",
         "停止语音对讲失败，原因：未连接设备.", "Stop talk failure, reason: No open Preview.",
         "停止语音对讲失败，原因：未打开预览.")
        .names("Stop talk", "停止语音对讲")
        .success("Stop talk success!", "停止语音对讲成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_SEND_VOC_DATA, ORDER_MEDIA_DATA)
        .anyState()
        .timeout(NPC_D_VPI_NXTP_MEDIA_SEND_TIMEOUT_MS)
        .param("NPC_F_MPI_MON_Camera_SendVocData param error.", "NPC_F_MPI_MON_Camera_SendVocData param error.")
        .allocFail("NPC_F_MPI_MON_Camera_SendVocData malloc fail.", "NPC_F_MPI_MON_Camera_SendVocData malloc fail.")
        .copyFail("NPC_F_MPI_MON_Camera_SendVocData NPC_F_NXTP_SYN_SendRequData fail.",
                  "NPC_F_MPI_MON_Camera_SendVocData NPC_F_NXTP_SYN_SendRequData fail.")
        .o,
    Row(NPC_D_VPI_NXTP_OP_SEND_MEDIA_DATA, ORDER_MEDIA_DATA)
        .anyState()
        .timeout(NPC_D_VPI_NXTP_MEDIA_SEND_TIMEOUT_MS)
        .param("NPC_F_MPI_MON_Camera_SendMediaData param error.", "NPC_F_MPI_MON_Camera_SendMediaData param error.")
        .allocFail("NPC_F_MPI_MON_Camera_SendVocData malloc fail.", "NPC_F_MPI_MON_Camera_SendVocData malloc fail.")
        .copyFail("NPC_F_MPI_MON_Camera NPC_F_NXTP_SYN_SendRequData fail.",
                  "NPC_F_MPI_MON_Camera NPC_F_NXTP_SYN_SendRequData fail.")
        .o,
    Row(NPC_D_VPI_NXTP_OP_SEND_P2P_PORT_DATA, ORDER_RAW_DATA)
        .anyState()
        .timeout(kCaller)
        .param("NPC_F_MPI_MON_Camera_SendP2PPortData param error.",
               "NPC_F_MPI_MON_Camera_SendP2PPortData param error.")
        .allocFail("NPC_F_MPI_MON_Camera_SendP2PPortData malloc fail.",
                   "NPC_F_MPI_MON_Camera_SendP2PPortData malloc fail.")
        .copyFail("NPC_F_MPI_MON_Camera_SendVocData NPC_F_NXTP_SYN_SendRequData fail.",
                  "NPC_F_MPI_MON_Camera_SendVocData NPC_F_NXTP_SYN_SendRequData fail.")
        .o,

    // --- Stream control.
    Row(NPC_D_VPI_NXTP_OP_CTRL_MEDIA_STREAM, ORDER_CTRL_MEDIA_STREAM)
        .param("Control media stream param error.", "控制媒体流失败，原因：参数错误.")
        .noConnect("Control media stream no connect camera.", "控制媒体流失败，原因：未连接设备.")
        .play(kStarted, 109, "Control media stream fail, no play.", "控制媒体流失败，原因：未播放.")
        .names("Control media stream", "控制媒体流")
        .success("Control media stream success!", "控制媒体流成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_ONLY_I_FRAME, ORDER_ONLY_I_FRAME)
        .param("Request only I frame fail, cause: param error.", "请求只发I帧或恢复发送全帧失败，原因：参数错误.")
        .noConnect("Request only I frame fail, cause: no connect camera.",
                   "请求只发I帧或恢复发送全帧失败，原因：未连接设备.")
        .play(kStarted, 109, "Request only I frame fail, cause: no play.",
              "请求只发I帧或恢复发送全帧失败，原因：未播放.")
        .names("Request only I frame", "请求只发I帧或恢复发送全帧")
        .success("Request only I frame success!", "请求只发I帧或恢复发送全帧成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_REQU_FORCE_I_FRAME, ORDER_FORCE_I_FRAME)
        .noConnect("Request send I frame no connect camera.", "请求强制发送I帧失败，原因：未连接设备.")
        .play(kStarted, 109, "Request send I frame fail, no play.", "请求强制发送I帧失败，原因：未播放.")
        .copyFail("Request send I frame fail, send fail.", "请求强制发送I帧失败，原因：发送请求失败.")
        .success("Request send I frame success!", "请求强制发送I帧成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_SWITCH_CHANNEL, ORDER_SWITCH_CHANNEL)
        .param("Switching channel param error.", "切换通道失败，原因：参数错误.")
        .noConnect("Switching channel no connect camera.", "切换通道失败，原因：未连接设备.")
        .play(kStarted, 109, "Switching channel fail, no play.", "切换通道失败，原因：未播放.")
        .names("Switching channel", "切换通道")
        .success("Switching channel success!", "切换通道成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_QUERY_CHANNEL_STREAM_NO, ORDER_QUERY_CUR_CHSTREAMNO)
        .noConnect("Query channel stream no no connect camera.", "查询当前通道号和码流号失败，原因：未连接设备.")
        .names("Query channel stream no", "查询当前通道号和码流号")
        .success("Query channel stream no success!", "查询当前通道号和码流号成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_GET_VIDEO_QUALITY_CAP_LIST, ORDER_GET_VIDEO_QUALITY_CAP)
        .noConnect("Get video quality cap list fail, cause: no no connect camera.",
                   "获取视频质量等级能力列表失败，原因：未连接设备.")
        .play(kStarted, 109, "Get video quality cap list fail, cause: no play.",
              "获取视频质量等级能力列表失败，原因：未播放.")
        .names("Get video quality cap list", "获取视频质量等级能力列表")
        .success("Get video quality cap list success!", "获取视频质量等级能力列表成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_GET_CUR_VIDEO_QUALITY_LEVEL, ORDER_GET_VIDEO_QUALITY_LEVEL)
        .noConnect("Get video quality level fail, cause: no no connect camera.",
                   "获取当前视频质量等级失败，原因：未连接设备.")
        .play(kStarted, 109, "Get video quality level fail, cause: no play.", "获取当前视频质量等级失败，原因：未播放.")
        .names("Get video quality level", "获取当前视频质量等级")
        .success("Get video quality level success!", "获取当前视频质量等级成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_SET_VIDEO_QUALITY_LEVEL, ORDER_SET_VIDEO_QUALITY_LEVEL)
        .noConnect("Set video quality level fail, cause: no no connect camera.",
                   "设置视频质量等级失败，原因：未连接设备.")
        .play(kStarted, 109, "Set video quality level fail, cause: no play.", "设置视频质量等级失败，原因：未播放.")
        .names("Set video quality level", "设置视频质量等级")
        .success("Set video quality level success!", "设置视频质量等级成功!")
        .o,

    // --- PTZ and alarms.
    Row(NPC_D_VPI_NXTP_OP_PTZ_CONTROL, ORDER_PTZ)
        .timeout(kCaller)
        .noConnect("Ptz ctrl no connect camera.", "PTZ控制失败，原因：未连接设备.")
        .play(kStarted, 109, "Ptz ctrl fail, no play.", "PTZ控制失败，原因：未播放.")
        .names("Ptz ctrl", "PTZ控制")
        .success("Ptz ctrl success!", "PTZ控制成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_START_GET_ALARM_INFO, ORDER_START_GET_ALARM)
        .noConnect("Open get alarm no connect camera.", "开启获取报警信息失败，原因：未连接设备.")
        .play(kStarted, 109, "Open get alarm fail, no play.", "开启获取报警信息失败，原因：未播放.")
        .names("Open get alarm", "开启获取报警信息")
        .success("Open get alarm success!", "开启获取报警信息成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_STOP_GET_ALARM_INFO, ORDER_STOP_GET_ALARM)
        .noConnect("Stop get alarm no connect camera.", "停止获取报警信息失败，原因：未连接设备.")
        .play(kStarted, 109, "Stop get alarm fail, no play.", "停止获取报警信息失败，原因：未播放.")
        .names("Stop get alarm", "停止获取报警信息")
        .success("Stop get alarm success!", "停止获取报警信息成功!")
        .o,

    // --- Downloads.
    Row(NPC_D_VPI_NXTP_OP_REC_FILE_START_DOWN, ORDER_REC_DOWNLOAD_START)
        .noConnect("Start download file no connect camera.", "开始下载文件失败，原因：未连接设备.")
        .param("Start download file param error.", "开始下载文件失败，原因：参数错误.")
        .names("Start download file", "开始下载文件")
        .allocFail("Start download file create down fail.", "开始下载文件失败，原因：创建下载工作数据失败.")
        .success("Start download file success!", "开始下载文件成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_REC_FILE_START_DOWN_BY_TIME, ORDER_REC_DOWNLOAD_START_BY_TIME)
        .noConnect("Start download file (by time) no connect camera.", "开始下载文件(按时间段)失败，原因：未连接设备.")
        .names("Start download file (by time)", "开始下载文件(按时间段)")
        .allocFail("Start download file (by time) create down fail.",
                   "开始下载文件(按时间段)失败，原因：创建下载工作数据失败.")
        .success("Start download file (by time) success!", "开始下载文件(按时间段)成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_REC_FILE_STOP_DOWN, ORDER_REC_DOWNLOAD_STOP)
        .noConnect("Stop download file no connect camera.", "停止下载文件失败，原因：未连接设备.")
        .names("Stop download file", "停止下载文件")
        .success("Stop download file success!", "停止下载文件成功!")
        .o,

    // --- Password, configuration, custom functions.
    Row(NPC_D_VPI_NXTP_OP_MODIFY_DEV_PWD, ORDER_MODIFY_DEV_PWD)
        .noConnect("Modify device password no connect camera.", "修改设备密码失败，原因：未连接设备.")
        .names("Modify device password", "修改设备密码")
        .success("Modify device password success!", "修改设备密码成功!")
        .o,
    // The parameter and memory texts of GetConfig are information lines, not last errors.
    Row(NPC_D_VPI_NXTP_OP_GET_CONFIG, ORDER_GET_CONFIG)
        .param("NPC_F_MPI_MON_Camera_GetConfig fail, param error", "NPC_F_MPI_MON_Camera_GetConfig fail, param error")
        .noConnect("Get config no connect camera.", "获取配置失败，原因：未连接设备.")
        .allocFail("NPC_F_MPI_MON_Camera_GetConfig fail, malloc fail!",
                   "NPC_F_MPI_MON_Camera_GetConfig fail, malloc fail!")
        .names("Get config", "获取配置")
        .dataFail("Config data len error.", "Config data len error.")
        .copyFail("Get config data NPC_F_MEM_MG_SetDataToBuf fail.", "Get config data NPC_F_MEM_MG_SetDataToBuf fail.")
        .success("Get config success!", "获取配置成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_SET_CONFIG, ORDER_SET_CONFIG)
        .param("Set config param error.", "设置配置失败，原因：参数错误.")
        .noConnect("Set config no connect camera.", "设置配置失败，原因：未连接设备.")
        .allocFail("Set config malloc fail.", "Set config malloc fail.")
        .names("Set config", "设置配置")
        .success("Set config success!", "设置配置成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_GET_DEF_CONFIG, ORDER_GET_DEF_CONFIG)
        .noConnect("Get default config no connect camera.", "获取缺省配置失败，原因：未连接设备.")
        .names("Get default config", "获取缺省配置")
        .dataFail("Config data len error.", "Config data len error.")
        .copyFail("Get default config data NPC_F_MEM_MG_SetDataToBuf fail.",
                  "Get default config data NPC_F_MEM_MG_SetDataToBuf fail.")
        .success("Get default config success!", "获取缺省配置成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_IMPORT_CONFIG, ORDER_IEC_IMP_CONFIG)
        .generic("Import config", "导入配置")
        .param("Import config fail, cause: param error.", "导入配置失败，原因：传入参数错误.")
        .o,
    Row(NPC_D_VPI_NXTP_OP_EXPORT_CONFIG, ORDER_IEC_EXP_CONFIG)
        .noConnect("Export config no connect camera.", "导出配置失败，原因：未连接设备.")
        .names("Export config", "导出配置")
        .dataFail("Config data len error.", "Config data len error.")
        .copyFail("Export config data NPC_F_MEM_MG_SetDataToBuf fail.",
                  "Export config data NPC_F_MEM_MG_SetDataToBuf fail.")
        .success("Export config success!", "导出配置成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_CALL_CUSTOM_FUNC, ORDER_CUSTOM)
        .param("Call custom func param error.", "调用定制功能失败，原因：参数错误.")
        .noConnect("Call custom func no connect camera.", "调用定制功能失败，原因：未连接设备.")
        .allocFail("Call custom func malloc fail.", "Call custom func malloc fail.")
        .callName("Call custom func", "调用定制功能")
        .errorName("Custom", "定制")
        .dataFail("Call custom func len error.", "Call custom func len error.")
        .copyFail("Call custom func NPC_F_MEM_MG_SetDataToBuf fail.",
                  "Call custom func NPC_F_MEM_MG_SetDataToBuf fail.")
        .success("Call custom func success!", "调用定制功能成功!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_QUERY_ABILITY, ORDER_RMY_QUERY_ABILITY)
        .noConnect("Query ability no connect camera.", "查询能力集失败，原因：未连接设备.")
        .names("Query ability", "查询能力集")
        .dataFail("Query ability len error.", "Query ability len error.")
        .copyFail("Query ability NPC_F_MEM_MG_SetDataToBuf fail.", "Query ability NPC_F_MEM_MG_SetDataToBuf fail.")
        .success("Query ability success!", "查询能力集成功!")
        .o,
    // Every text of the snapshot is English in both languages.
    Row(NPC_D_VPI_NXTP_OP_TIMER_SNAPSHOT, ORDER_TIMER_SNAPSHOT)
        .noConnect("timer snapshot no connect camera.", "timer snapshot no connect camera.")
        .names("timer snapshot", "timer snapshot")
        .dataFail("timer snapshot len error.", "timer snapshot len error.")
        .copyFail("timer snapshot NPC_F_MEM_MG_SetDataToBuf fail.", "timer snapshot NPC_F_MEM_MG_SetDataToBuf fail.")
        .success("timer snapshot success!", "timer snapshot success!")
        .o,
    Row(NPC_D_VPI_NXTP_OP_DEV_PUBLIC_IPADDR, ORDER_Dev_PublicIpAddr)
        .noConnect("q dev ip info no connect camera.", "查询设备连接的公网ip信息失败，原因：未连接设备.")
        .callName("q dev ip info", "q dev ip info")
        .errorName("q dev ip info", "查询设备公网ip信息")
        .copyFail("q dev ip info NPC_F_MEM_MG_SetDataToBuf fail.", "q dev ip info NPC_F_MEM_MG_SetDataToBuf fail.")
        .success("q dev ip info success!", "查询设备公网ip信息成功!")
        .o,

    // --- Generic calls: serial port, users, device management, upgrade.
    Row(NPC_D_VPI_NXTP_OP_COM_OPEN, ORDER_COM_OPEN).generic("Open com", "打开串口").o,
    Row(NPC_D_VPI_NXTP_OP_COM_CLOSE, ORDER_COM_CLOSE).generic("Close com", "关闭串口").o,
    Row(NPC_D_VPI_NXTP_OP_COM_SEND_DATA, ORDER_COM_SEND_DATA)
        .generic("Send com data", "发送串口数据")
        .param("Send com data fail, cause: param error.", "发送串口数据失败，原因：传入参数错误.")
        .o,
    Row(NPC_D_VPI_NXTP_OP_ADD_USER, ORDER_UNS_ADD_USER)
        .generic("Add user", "增加用户")
        .param("Add user fail, cause: param error.", "增加用户失败，原因：传入参数错误.")
        .o,
    Row(NPC_D_VPI_NXTP_OP_DELETE_USER, ORDER_UNS_DEL_USER)
        .generic("Delete user", "删除用户")
        .param("Delete user fail, cause: param error.", "删除用户失败，原因：传入参数错误.")
        .o,
    Row(NPC_D_VPI_NXTP_OP_GET_USER_POP, ORDER_UNS_GET_USER_POP)
        .generic("Get user pop", "获取用户权限")
        .param("Get user pop fail, cause: param error.", "获取用户权限列表失败，原因：传入参数错误.")
        .o,
    Row(NPC_D_VPI_NXTP_OP_SET_USER_POP, ORDER_UNS_SET_USER_POP)
        .generic("Set user pop", "设置用户权限")
        .param("Set user pop fail, cause: param error.", "设置用户权限列表失败，原因：传入参数错误.")
        .o,
    Row(NPC_D_VPI_NXTP_OP_DEV_REBOOT, ORDER_RMY_REBOOT).generic("Reboot", "重启设备").o,
    Row(NPC_D_VPI_NXTP_OP_DEV_CLOSE, ORDER_RMY_STOP).generic("CloseDev", "关闭设备").o,
    Row(NPC_D_VPI_NXTP_OP_QUERY_DEV_VER_INFO, ORDER_DUP_QUERY_DEV_VER_INFO)
        .generic("Query dev ver info", "查询设备版本信息")
        .o,
    Row(NPC_D_VPI_NXTP_OP_REQUEST_UPGRADE, ORDER_DUP_REQU_UPGRADE).generic("Request upgrade", "请求升级").o,
    Row(NPC_D_VPI_NXTP_OP_QUERY_UPGRADE_PROGRESS, ORDER_DUP_QUERY_PROGRESS)
        .generic("Query upgrade progess", "查询升级进度")
        .o,
    Row(NPC_D_VPI_NXTP_OP_SEND_UPGRADE_FILE_DATA, ORDER_DUP_UPGRADE_DATA)
        .generic("Send upgrade file data", "发送升级文件数据")
        .param("Send upgrade file data fail, cause: param error.", "发送升级文件数据失败，原因：传入参数错误.")
        .o,
};

// Every row stands at its own index, so an operation finds its row by value.
constexpr bool rowsInOrder() {
  // Counts rows while walking the table, so at the end i holds the number of rows.
  int i = 0;
  for (const Op& o : kOps) {
    // Fails on the first row whose iOp differs from its position. A missing row shifts every later
    // row down by one, and a duplicated row shifts them up. With row 5 missing, position 5 holds
    // iOp 6 and the walk stops there.
    if (o.iOp != i++) return false;
  }
  // Even with every row in place, the count must equal NPC_D_VPI_NXTP_OP_NUM. A table that stops
  // early, or one that runs on past the last operation, fails here.
  return i == NPC_D_VPI_NXTP_OP_NUM;
}
// Evaluated by the compiler, so a table out of order or of the wrong length stops the build rather
// than misreporting an operation at run time. This guarantee is what lets NPC_F_VPI_NXTP_GetOp
// index kOps directly.
static_assert(rowsInOrder(), "one row per operation, in the order of NPC_E_VPI_NXTP_OP");

// The shared texts are indexed by their text number, and only their count is checked below.
// Entries with %s, %d or %ld are format strings, and whoever formats them must pass arguments of
// those types in the written order: "%s: fail, ret: %d." takes a name, then an int.
constexpr Text kTexts[] = {
    {"Connecting.", "正在连接."},
    {"Connected.", "连接成功."},
    {"Create camera fail.", "创建摄像机数据失败."},
    {"Create frame list fail.", "创建帧列表失败."},
    {"Create alarm list fail.", "创建报警列表失败."},
    {"Create p2p port list fail.", "创建透传数据列表失败."},
    {"Disconnect camera fail, ret is %ld.", "断开连接设备失败，原因：%ld."},
    {"The camera is disconnected!", "摄像机断开连接!"},
    {"Long time did not receive the media data! [%s]-[%d]", "超时未接收到媒体数据! [%s]-[%d]"},
    {"%s: %s.", "%s: %s."},
    {"%s: fail, ret: %d.", "%s：调用失败，失败码：%d."},
    {"%s: resp msg format error.", "%s：返回应答消息格式错误."},
    {"应答消息错误.", "应答消息错误."},
};
// Adding a text number in the header without a matching entry here, or the reverse, breaks the
// build. Swapping two entries still compiles, so the order must be kept by hand.
static_assert(sizeof kTexts / sizeof kTexts[0] == NPC_D_VPI_NXTP_TEXT_NUM, "one shared text per index");

}  // namespace

// Any out-of-range number, negative or too large, gives nullptr, so callers must check the result
// before reading it. For valid numbers the array position is the row of that operation because of
// the static_assert above. The pointer is to a static constexpr array, so it stays valid for the
// whole run and must not be freed.
const NPC_S_VPI_NXTP_OP* NPC_F_VPI_NXTP_GetOp(int op) {
  return op >= 0 && op < NPC_D_VPI_NXTP_OP_NUM ? &kOps[op] : nullptr;
}

// count may be null, in which case only the table is returned. The returned pointer addresses all
// NPC_D_VPI_NXTP_OP_NUM rows in operation order.
const NPC_S_VPI_NXTP_OP* NPC_F_VPI_NXTP_GetOpTable(int* count) {
  if (count) *count = NPC_D_VPI_NXTP_OP_NUM;
  return kOps;
}

// Same bounds rule as NPC_F_VPI_NXTP_GetOp: a number outside 0 to NPC_D_VPI_NXTP_TEXT_NUM - 1
// yields nullptr, and a valid one points into the static kTexts array.
const NPC_S_VPI_NXTP_TEXT* NPC_F_VPI_NXTP_GetText(int text) {
  return text >= 0 && text < NPC_D_VPI_NXTP_TEXT_NUM ? &kTexts[text] : nullptr;
}

// count is optional here as well. The table has exactly NPC_D_VPI_NXTP_TEXT_NUM entries, as the
// static_assert on kTexts guarantees.
const NPC_S_VPI_NXTP_TEXT* NPC_F_VPI_NXTP_GetTextTable(int* count) {
  if (count) *count = NPC_D_VPI_NXTP_TEXT_NUM;
  return kTexts;
}
