// Fuzz target for the QXSP packet reader: the input is what a device sends. It goes through the
// pure readers (framer, head, consult and login answers) and then, cut into chunks, through a real
// QXSP module that has been brought to a chosen login state over a fake engine, so framing,
// decryption and every session handler see it. Whatever the module hands to its callback must be
// a well-formed message, and nothing may read out of bounds, hang or grow without bound.
//
// Input: byte 0 picks the scenario (bits 0-1 the login state reached before the data: waiting for
// the consult, for the login answer, or logged in; bit 2 encryption agreed; bit 3 run the timer
// after each chunk; bit 4 the custom login; bit 5, once logged in, orders waiting for the device:
// the four searches, configuration, user rights, custom call, ability, upgrade and snapshot, with
// a second camera on channel 3), byte 1 the chunk size (1..256); the rest is the device's byte
// stream. With orders waiting, the transaction id of each whole packet at the start of the
// stream is replaced by the id of waiting order number (its low byte modulo their count), so the
// answers reach their handlers. Bit 6, once logged in, starts a talk instead (bit 7 the extended
// start, else bit 4 the version-2 start, else the plain one): the talk connection is accepted and
// the stream goes to it, so the start and control answers meet the talk handlers; talk audio of
// every path (and a video frame) follows, packed by whatever format the answers set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "protocols/qxsp/qxsp_order_packet.h"
#include "protocols/qxsp/qxsp_packet.h"
#include "protocols/qxsp/qxsp_protocol.h"
#include "protocols/qxsp/qxsp_talk_packet.h"
#include "module_driver.h"
#include "qxsp_driver.h"

namespace {

using korven_fuzz::check;
using korven_fuzz::feed;
using korven_fuzz::qxspDevPacket;

struct Engine {
  uint32_t dwOrderConnId = 0;
  bool bHaveConn = false;
  std::vector<uint32_t> tConnIds;  // every connection asked for, in order
  std::vector<uint32_t> tTransIds;  // of the requests sent, in order
};

void callback(void* user, int kind, unsigned int vendor, unsigned char* msg, int len) {
  auto* e = static_cast<Engine*>(user);
  check(vendor == 1009 && msg && len > 0);
  if (kind != 0) {
    korven_fuzz::orderView(msg, len);
    return;
  }
  const NPC_S_PVM_NET_MSG_VIEW v = korven_fuzz::netView(msg, len);
  uint32_t connId = 0;
  if (korven_fuzz::connectRequest(v, &connId)) {
    if (!e->bHaveConn) e->dwOrderConnId = connId;
    e->bHaveConn = true;
    e->tConnIds.push_back(connId);
  }
  NPC_S_PVM_NET_DATA_VIEW d;
  if (korven_fuzz::sentPacket(v, &d)) {
    uint32_t tid = 0;
    memcpy(&tid, d.pData + 12, 4);
    if (tid != 0) e->tTransIds.push_back(tid);
  }
}

void sendOrder(NPC_C_PVM_DP_QXSP_Protocol& m, int32_t code, const std::vector<int32_t>& fields, size_t bodyLen) {
  std::vector<uint8_t> body(bodyLen, 0);
  for (size_t i = 0; i < fields.size() && 4 * i + 4 <= bodyLen; ++i) memcpy(body.data() + 4 * i, &fields[i], 4);
  std::vector<uint8_t> msg;
  static uint32_t trans = 100;
  NPC_F_PVM_MSG_BuildRequest(&msg, code, ++trans, 1009, body.data(), body.size());
  m.NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
}

// One of every order whose answer carries data into the order, waiting for the device.
void sendPendingOrders(NPC_C_PVM_DP_QXSP_Protocol& m) {
  const int32_t cam = 0x10001;
  sendOrder(m, ORDER_QUERY_RECFILE, {cam}, 36);
  sendOrder(m, ORDER_NSP_QUERY_FILE, {cam, -1, 0, 1}, 68);
  sendOrder(m, ORDER_NSP_QUERY_FILE_RANGE, {cam, -1, 0}, 68);
  sendOrder(m, ORDER_NSP_QUERY_FILE_DATE, {cam, -1, 0}, 52);
  sendOrder(m, ORDER_GET_CONFIG, {cam, 6, 0}, 12);
  sendOrder(m, ORDER_GET_CONFIG, {cam, 3, 0}, 16);
  sendOrder(m, ORDER_SET_CONFIG, {cam, 40, 12}, 24);
  sendOrder(m, ORDER_GET_DEF_CONFIG, {cam, 5, 0}, 16);
  sendOrder(m, ORDER_IEC_EXP_CONFIG, {cam}, 8);
  sendOrder(m, ORDER_UNS_GET_USER_POP, {cam}, 300);
  sendOrder(m, ORDER_CUSTOM, {cam, 1, 0}, 12);
  sendOrder(m, ORDER_RMY_QUERY_ABILITY, {cam, 1}, 12);
  sendOrder(m, ORDER_DUP_QUERY_DEV_VER_INFO, {cam}, 28);
  sendOrder(m, ORDER_DUP_REQU_UPGRADE, {cam}, 16);
  sendOrder(m, ORDER_DUP_QUERY_PROGRESS, {cam, 1}, 12);
  sendOrder(m, ORDER_DUP_UPGRADE_DATA, {cam, 1, 1}, 13);
  sendOrder(m, ORDER_TIMER_SNAPSHOT, {cam, 1, 0}, 780);
}

// Gives each whole packet at the start of the stream the id of a waiting order.
void bindTransIds(std::vector<uint8_t>& s, const std::vector<uint32_t>& ids) {
  if (ids.empty()) return;
  size_t off = 0;
  while (off < s.size()) {
    int32_t plen = 0;
    if (NPC_F_PVM_QXSP_FrameNext(s.data() + off, s.size() - off, &plen) != NPC_D_PVM_DP_QXSP_FRAME_PACKET) return;
    const uint32_t id = ids[s[off + 12] % ids.size()];
    memcpy(s.data() + off + 12, &id, 4);
    off += static_cast<size_t>(plen);
  }
}

// A talk start of the kind the mode picks, its connection accepted; returns that connection.
uint32_t startTalk(NPC_C_PVM_DP_QXSP_Protocol& m, Engine& e, uint8_t mode) {
  const int32_t cam = 0x10001;
  const size_t before = e.tConnIds.size();
  if (mode & 128) {
    sendOrder(m, ORDER_START_TALK_EX, {cam, 21, 8000, 16, 64, 1, -1, 2, 352, 288, 300, 25}, 48);
  } else if (mode & 16) {
    sendOrder(m, ORDER_START_TALK_V2, {cam, 30, 8000, 16, 0, 1, -1, 2, 3, 0x030201}, 39);
  } else {
    sendOrder(m, ORDER_START_TALK, {cam, 30, 16, 8000, 0, 1, -1}, 28);
  }
  if (e.tConnIds.size() <= before) return 0;
  NPC_S_PVM_NET_MSG_TCP_CONNECT answer;
  NPC_F_PVM_MSG_InitNetTcpConnect(&answer);
  answer.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
  answer.dwProtConnId = e.tConnIds.back();
  answer.dwLogicTcpConnId = 78;
  answer.iAnswerStage = NPC_D_PVM_NET_CONN_STAGE_FINAL;
  answer.iConnMode = 3;
  m.NPC_F_PVM_InputNetData(reinterpret_cast<uint8_t*>(&answer), sizeof answer);
  return e.tConnIds.back();
}

// Talk media of every codec path after the stream: whatever format the answers set packs them.
void sendTalkMedia(NPC_C_PVM_DP_QXSP_Protocol& m) {
  for (int32_t codec : {30, 30, 22, 21, 20, 25, 23}) {
    NPC_S_PVM_ORDER_BODY_MEDIA_DATA f;
    memset(&f, 0, sizeof f);
    f.dwCameraConnId = 0x10001;
    f.tFrameHead.iMediaType = codec == 23 ? 0 : 1;
    f.tFrameHead.iAudioCodecId = codec;
    f.iFrameDataLen = 1300;
    std::vector<uint8_t> body(sizeof f + 1300, 0x5A);
    memcpy(body.data(), &f, sizeof f);
    std::vector<uint8_t> msg;
    NPC_F_PVM_MSG_BuildRequest(&msg, ORDER_MEDIA_DATA, 0, 1009, body.data(), body.size());
    m.NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
  }
  sendOrder(m, ORDER_CTRL_TALK_EX, {0x10001, 1, 1}, 12);
}

void fuzzReaders(const uint8_t* data, size_t size) {
  size_t off = 0;
  while (off < size) {
    int32_t plen = 0;
    int r = NPC_F_PVM_QXSP_FrameNext(data + off, size - off, &plen);
    if (r != NPC_D_PVM_DP_QXSP_FRAME_PACKET) break;
    check(plen >= NPC_D_PVM_DP_QXSP_HEAD_LEN && static_cast<size_t>(plen) <= size - off);
    NPC_S_PVM_DP_QXSP_MSG_HEAD h;
    check(NPC_F_PVM_QXSP_ReadHead(data + off, static_cast<size_t>(plen), &h) == 1);
    NPC_S_PVM_DP_QXSP_VER_CONSULT_RESP vc;
    NPC_F_PVM_QXSP_ReadVerConsultResp(data + off, static_cast<size_t>(plen), &vc);
    check(strlen(vc.sToken) < sizeof vc.sToken);
    NPC_S_PVM_DP_QXSP_LOGIN_RESP lr;
    NPC_F_PVM_QXSP_ReadLoginResp(data + off, static_cast<size_t>(plen), (h.usMsgFuncId & 1) != 0, &lr);
    check(strlen(lr.sText7) < sizeof lr.sText7);
    char text[64];
    NPC_F_PVM_QXSP_TransProErrorCode(h.ucResult, sizeof text, text);
    // The talk start answers.
    NPC_S_PVM_DP_QXSP_TALK_AUDIO_FORMAT tf;
    NPC_S_PVM_DP_QXSP_TALK_DEV_FORMAT tx;
    check(NPC_F_PVM_QXSP_ReadTalkStartResp(data + off, static_cast<size_t>(plen), &tf) == (plen >= 44 ? 1 : 0));
    check(NPC_F_PVM_QXSP_ReadTalkStartExResp(data + off, static_cast<size_t>(plen), &tx) == (plen >= 108 ? 1 : 0));
    // The order readers: alarms, and the search answers with their record conversions.
    NPC_S_PVM_DP_QXSP_ALARM alarm;
    for (bool send : {false, true}) {
      if (NPC_F_PVM_QXSP_ReadAlarm(data + off, static_cast<size_t>(plen), send, &alarm)) {
        check(strlen(alarm.sAlarmText) < NPC_D_PVM_DP_QXSP_ALARM_TEXT_MAX);
      }
    }
    const struct {
      int countOff, recLen;
    } layouts[] = {{64, 220}, {84, 192}, {80, 36}, {64, 28}};
    for (const auto& l : layouts) {
      uint32_t n = 0;
      if (!NPC_F_PVM_QXSP_CheckRecordAnswer(data + off, static_cast<size_t>(plen), l.countOff, l.recLen, &n)) continue;
      check(static_cast<uint64_t>(l.countOff) + 4 + uint64_t{n} * static_cast<uint64_t>(l.recLen) ==
            static_cast<uint64_t>(plen));
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* rec = data + off + l.countOff + 4 + static_cast<size_t>(i) * static_cast<size_t>(l.recLen);
        NPC_S_MON_FILE_HEAD_INFO fh;
        NPC_S_MON_DEV_REC_FILE df;
        if (l.recLen == 220) {
          NPC_F_PVM_QXSP_DevFileToHeadInfo(rec, 0, &fh);
          NPC_F_PVM_QXSP_DevFileToDevRecFile(rec, &df);
          check(fh.sFileName[127] == 0 && df.sFileName[127] == 0);
        } else if (l.recLen == 192) {
          NPC_F_PVM_QXSP_NspFileToHeadInfo(rec, &fh);
          check(fh.sFileName[127] == 0);
        }
      }
    }
    off += static_cast<size_t>(plen);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::Scenario sc;
  if (!korven_fuzz::startInput(&data, &size, 2, fuzzReaders, &sc)) return 0;
  const uint8_t mode = sc.mode;

  Engine e;
  NPC_C_PVM_DP_QXSP_Protocol m;
  check(m.NPC_F_PVM_InitDevProtocolModule(1009, &callback, &e) == 1);
  m.NPC_F_PVM_QXSP_SetEncryptType((mode & 4) ? 2 : 0);

  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body = korven_fuzz::connectBody(
      "VendorId=1009,DevIp=127.0.0.1,DevPort=8000,DevUserName=admin,DevUserPwd=pw,DevChNo=0");
  body.iCustomNum = (mode & 16) ? 1 : 0;
  memcpy(body.szCustomData, "cd", 2);
  korven_fuzz::postConnect(m, 1009, body);
  check(e.bHaveConn);

  korven_fuzz::answerConnect(m, e.dwOrderConnId);

  int reach = mode & 3;  // 0 and 1: waiting for the consult; 2: for the login; 3: logged in
  const bool pending = reach >= 3 && (mode & 32);
  if (reach >= 2) {
    std::vector<uint8_t> vc = qxspDevPacket(0x0101, 112);
    vc[46] = pending ? 0x16 : 0x14;
    vc[47] = 0x02;
    memcpy(vc.data() + 48, "token", 5);
    vc[110] = (mode & 4) ? 2 : 0;
    feed(m, e.dwOrderConnId, vc.data(), vc.size());
  }
  if (reach >= 3) {
    std::vector<uint8_t> la = qxspDevPacket((mode & 16) ? 0x0105 : 0x0102, (mode & 16) ? 556 : 548);
    if (pending) memset(la.data() + 512 + ((mode & 16) ? 8 : 0), 1, 5);  // searches by range and date
    if (mode & 64) la[512 + ((mode & 16) ? 8 : 0) + 6] = 1;          // the version-2 talk start
    feed(m, e.dwOrderConnId, la.data(), la.size());
  }
  std::vector<uint8_t> stream(data, data + size);
  if (pending) {
    NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT second = body;
    second.dwCameraConnId = 0x20002;
    const char param3[] = "VendorId=1009,DevIp=127.0.0.1,DevPort=8000,DevUserName=admin,DevUserPwd=pw,DevChNo=3";
    memset(second.sConnParam, 0, sizeof second.sConnParam);
    memcpy(second.sConnParam, param3, sizeof param3);
    std::vector<uint8_t> order;
    NPC_F_PVM_MSG_BuildRequest(&order, ORDER_CAMERA_CONNECT, 2, 1009, &second, sizeof second);
    m.NPC_F_PVM_InputUpOrderData(order.data(), static_cast<int>(order.size()));
    e.tTransIds.clear();
    sendPendingOrders(m);
    bindTransIds(stream, e.tTransIds);
  }
  uint32_t target = e.dwOrderConnId;
  const bool talking = reach >= 3 && !pending && (mode & 64);
  if (talking) {
    const uint32_t talkConn = startTalk(m, e, mode);
    if (talkConn) target = talkConn;
  }
  korven_fuzz::feedChunks(m, target, stream.data(), size, sc.chunk, mode & 8);
  if (talking) sendTalkMedia(m);
  m.NPC_F_PVM_UninitDevProtocolModule();
  return 0;
}
