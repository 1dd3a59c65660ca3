// QXSP record search, configuration and the other transaction orders against the fake engine
// and the fake clock: the mask table, the version and capability gates of the searches, the
// record conversions (device records written here byte by byte from the wire format), wrong
// answer lengths and the sweep, configuration by type and length, the length checks of the
// orders and of their answers, alarms and custom requests of the device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/qxsp/qxsp_order_packet.h"
#include "qxsp_fixture.h"
#include "tests/camera/ops_support.h"

namespace qxsp_test {
namespace {

// Connection id of the camera that loginDev opens; its channel is 1, the sixth argument of kParam,
// and requests echo that channel at offset 24.
constexpr uint32_t kCam = 0x00020001;
// Id of a second camera on the same device, opened on channel 3 or channel 0 in the last two
// tests.
constexpr uint32_t kCam3 = 0x00030002;
// Engine id that accept, feed and lost pass along with the order connection's module id.
constexpr uint32_t kOrderEngine = 7;
// Login id carried by the login answer; every request after login checked here holds it at offset
// 20, except the custom, upgrade-progress and snapshot requests, which put their own fields there.
constexpr uint32_t kLoginId = 0x1234;
// The sixth argument is the channel (1), so a channel or stream of -1 in an order resolves to 1
// and 0.
const std::string kParam = QxspSession::param("", "192.0.2.20", 8000, "admin", "admin123", 1, 0);

// Shorthand for the shared date-time builder; the tests copy its 12 bytes straight into wire
// records.
NPC_S_TD_DATE_TIME dt(int y, int mo, int d, int h, int mi, int s) { return camtest::dateTime(y, mo, d, h, mi, s); }

// A 220-byte device file record as the device writes it.
std::vector<uint8_t> devFileRec(const std::string& name, uint32_t kind, uint32_t recType, uint32_t sizeKb) {
  // Zero-filled, so every field not written below reads as 0.
  std::vector<uint8_t> r(220, 0);
  // At most 128 name bytes and no terminator of its own: a 128-character name fills the field, and
  // the conversions must cut it to 127 plus NUL.
  memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 128));
  putU32(r, 128, kind);
  putU32(r, 132, 0x77);  // attribute
  putU32(r, 136, recType);
  // 10:00:00 to 10:05:30 is 330 seconds, the record length the 176-byte conversion reports.
  NPC_S_TD_DATE_TIME b = dt(2024, 3, 1, 10, 0, 0), e = dt(2024, 3, 1, 10, 5, 30);
  memcpy(r.data() + 140, &b, 12);
  memcpy(r.data() + 152, &e, 12);
  // Total length; the 224-byte conversion copies it as iFileTotalLen.
  putU32(r, 164, 5000);
  // Size in kilobytes: the 176-byte conversion multiplies it by 1024 (3 gives 3072), while the
  // 224-byte one keeps it as it is.
  putU32(r, 168, sizeKb);
  putU32(r, 172, 1);
  putU32(r, 176, 1);
  // The 224-byte conversion does not copy this value: 3 comes out as video codec id 12.
  putU32(r, 184, 3);   // video codec
  putU32(r, 188, 25);  // frame rate
  putU32(r, 192, 900);
  putU16(r, 196, 1280);
  putU16(r, 198, 720);
  // Becomes audio codec id 21 in the 224-byte conversion.
  putU32(r, 200, 9);  // audio codec out of range
  putU32(r, 204, 64);
  putU32(r, 208, 8000);
  putU32(r, 212, 1);
  putU32(r, 216, 7);
  return r;
}

// Builds a device answer: a record count at countOff, then the records back to back, in a packet
// of countOff + 4 + all record bytes; for countOff 64 and two 220-byte records that is 508 bytes.
std::vector<uint8_t> answer(uint16_t num, uint32_t trans, int countOff, const std::vector<std::vector<uint8_t>>& recs,
                            uint8_t result = 0) {
  // The 4 counts the record count itself, so an answer with no records is countOff + 4 bytes.
  size_t len = static_cast<size_t>(countOff) + 4;
  for (const auto& r : recs) len += r.size();
  std::vector<uint8_t> b = devPacket(num, len, result, 1, trans);
  // The count always equals the number of records given, so the length checks pass unless a caller
  // edits the packet afterwards.
  putU32(b, static_cast<size_t>(countOff), static_cast<uint32_t>(recs.size()));
  size_t off = static_cast<size_t>(countOff) + 4;
  for (const auto& r : recs) {
    // Records start right after the count and follow each other with no padding.
    std::copy(r.begin(), r.end(), b.begin() + static_cast<long>(off));
    off += r.size();
  }
  return b;
}

// Fixture that logs one camera in over a faked order connection and builds the order bodies that
// the tests send to the module.
class QxspOrders : public QxspSession {
 protected:
  // Logs kCam (channel 1) in on a device of this version and these capability bytes.
  void loginDev(uint16_t version = 0x0216, std::vector<uint8_t> ability = {1, 1, 1, 1, 1, 0, 0, 0},
                const ConnectOpts& o = ConnectOpts()) {
    // The connect call adds one connection request; its index is taken before the call so the
    // right request's module id is read.
    size_t before = connReqs().size();
    uint32_t trans = connect(kCam, kParam, o);
    // The module id of that request names the order connection for every later accept, feed, sent
    // and lost call.
    orderId = connReqs().at(before).dwModuleId;
    // The order connection must be accepted before the consult answer, which carries the version,
    // and the login answer, which carries the login id.
    accept(orderId, kOrderEngine);
    feed(orderId, kOrderEngine, consultAnswer(version, "tok"));
    std::vector<uint8_t> la = loginAnswer(0, kLoginId);
    // Capability bytes are written from offset 512 of the login answer; the search gates read
    // index 2 for the range search and index 4 for the date search.
    std::copy(ability.begin(), ability.end(), la.begin() + 512);
    feed(orderId, kOrderEngine, la);
    // A login result of 0 means the connect transaction ended in success.
    ASSERT_EQ(resultOf(trans), 0);
  }
  // Returns an empty vector when nothing has gone out yet, so the offset readers below need at
  // least one request.
  std::vector<uint8_t> lastSent() const {
    auto s = sent(orderId);
    return s.empty() ? std::vector<uint8_t>() : s.back();
  }
  // The transaction id the module put at offset 12 of its last request; answers echo it so the
  // module can find the transaction.
  uint32_t lastTrans() const { return u32At(lastSent(), 12); }
  // Builds the extended search body; a channel or stream of -1 is replaced by the camera's own
  // value, and eventNum is passed unclamped so the module's cut to 16 can be seen.
  uint32_t nspOrder(int32_t code, int32_t ch, int32_t stream, uint32_t fileType = 1,
                    std::vector<uint8_t> events = {}, int32_t eventNum = 0) {
    NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE b{};
    b.dwCameraConnId = kCam;
    b.iChNo = ch;
    b.iStreamNo = stream;
    b.dwFileType = fileType;
    // Create mode 3 goes to offset 36 of a new-style request, and to offset 32 (the type) of the
    // old fallback.
    b.iCreateMode = 3;
    // Copies at most the 16 bytes of the event table.
    if (!events.empty()) memcpy(b.ucAlarmEventTable, events.data(), std::min<size_t>(events.size(), 16));
    b.iAlarmEventNum = eventNum;
    b.tBeginTime = dt(2024, 3, 1, 0, 0, 0);
    b.tEndTime = dt(2024, 3, 1, 23, 59, 59);
    return order(code, &b, sizeof b);
  }
  // Date search over all of 2024 on channel -1, which the module maps to the camera's channel.
  uint32_t dateOrder() {
    NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_DATE b{};
    b.dwCameraConnId = kCam;
    b.iChNo = -1;
    b.iStreamNo = 0;
    b.tBeginDate = {2024, 1, 1};
    b.tEndDate = {2024, 12, 31};
    return order(ORDER_NSP_QUERY_FILE_DATE, &b, sizeof b);
  }
  // Plain record search; the mask goes to the device as the kind, type and subtype of the mask
  // table.
  uint32_t recOrder(uint32_t mask) {
    NPC_S_PVM_ORDER_BODY_QUERY_RECFILE b{};
    b.dwCameraConnId = kCam;
    b.tBeginTime = dt(2024, 3, 1, 0, 0, 0);
    b.tEndTime = dt(2024, 3, 2, 0, 0, 0);
    b.dwFileType = mask;
    return order(ORDER_QUERY_RECFILE, &b, sizeof b);
  }
  // An order of a fixed part and data.
  uint32_t dataOrder(int32_t code, std::vector<uint8_t> body) { return order(code, body.data(), body.size()); }
  // Writes each value as 4 bytes at 4 * index and zero-pads to total; a total below 4 bytes per
  // value is ignored, so fields({a, b}) is 8 bytes.
  static std::vector<uint8_t> fields(std::initializer_list<int32_t> v, size_t total = 0) {
    std::vector<uint8_t> b(std::max(total, v.size() * 4), 0);
    size_t i = 0;
    for (int32_t x : v) putU32(b, 4 * i++, static_cast<uint32_t>(x));
    return b;
  }
  // Set by loginDev; 0 until then.
  uint32_t orderId = 0;
};

// --- search -----------------------------------------------------------------------------------

TEST(QxspOrderPacket, MaskTable) {
  // Each row is a mask and the kind, type and subtype it must give: single bits of the low byte
  // give kind 1, of the high byte kind 2, while 0, 3, 0xFFFF and 0xFF00 give type 0.
  struct Row {
    uint32_t mask, kind, type, sub;
  } rows[] = {{1, 1, 3, 0},      {2, 1, 1, 2},      {254, 1, 1, 2},    {4, 1, 2, 0},      {8, 1, 1, 5},
              {16, 1, 1, 6},     {32, 1, 1, 7},     {64, 1, 1, 10},    {128, 1, 1, 11},   {256, 2, 3, 0},
              {512, 2, 1, 2},    {0xFE00, 2, 1, 2}, {1024, 2, 2, 0},   {2048, 2, 1, 5},   {4096, 2, 1, 6},
              {8192, 2, 1, 7},   {0x4000, 2, 1, 10}, {0x8000, 2, 1, 11}, {0xFF00, 2, 0, 0}, {0, 1, 0, 0},
              {3, 1, 0, 0},      {0xFFFF, 1, 0, 0}};
  // The mask is streamed into each failure so a wrong row is named.
  for (const Row& r : rows) {
    NPC_S_PVM_DP_QXSP_QUERY_KIND k = NPC_F_PVM_QXSP_MaskToQueryKind(r.mask);
    EXPECT_EQ(k.dwKind, r.kind) << r.mask;
    EXPECT_EQ(k.dwType, r.type) << r.mask;
    EXPECT_EQ(k.dwSubType, r.sub) << r.mask;
  }
}

// The record check takes the packet, its length, the offset of the count, the record size and an
// out count.
TEST(QxspOrderPacket, AnswerLengthIsCheckedIn64Bits) {
  // 68 + 220 n wraps to 72 in 32 bits for this n: the packet of 72 bytes must not pass.
  const uint32_t n = 0x186FB587u;
  // Proves the test's premise: in 32 bits the claimed length is exactly the packet's 72 bytes.
  ASSERT_EQ(static_cast<uint32_t>(68u + 220u * n), 72u);
  std::vector<uint8_t> b = devPacket(0x0301, 72);
  putU32(b, 64, n);
  uint32_t got = 0;
  // Computed without the wrap, the length needs far more than 72 bytes, so the check must refuse.
  EXPECT_FALSE(NPC_F_PVM_QXSP_CheckRecordAnswer(b.data(), b.size(), 64, 220, &got));
  // 68 + 2 * 220 = 508 bytes holds exactly two records after a count at 64.
  std::vector<uint8_t> ok = devPacket(0x0301, 68 + 440);
  putU32(ok, 64, 2);
  EXPECT_TRUE(NPC_F_PVM_QXSP_CheckRecordAnswer(ok.data(), ok.size(), 64, 220, &got));
  EXPECT_EQ(got, 2u);
  // One byte short of 508 must fail, so the length must be exact or at least complete.
  EXPECT_FALSE(NPC_F_PVM_QXSP_CheckRecordAnswer(ok.data(), ok.size() - 1, 64, 220, &got));
  // 66 bytes do not even reach the end of the 4-byte count at 64.
  EXPECT_FALSE(NPC_F_PVM_QXSP_CheckRecordAnswer(ok.data(), 66, 64, 220, &got));
}

TEST_F(QxspOrders, RecordSearchSendsTheMaskAndConvertsTo176) {
  loginDev();
  // Mask 0x8000 is the kind 2, type 1, subtype 11 row of the mask table, as the request offsets 28
  // to 36 show.
  uint32_t trans = recOrder(0x8000);
  std::vector<uint8_t> q = lastSent();
  // The plain search request is 68 bytes with packet number 0x0301.
  ASSERT_EQ(q.size(), 68u);
  EXPECT_EQ(u16At(q, 8), 0x0301);
  EXPECT_EQ(u32At(q, 20), kLoginId);
  EXPECT_EQ(u32At(q, 24), 1u);  // the camera's channel
  EXPECT_EQ(u32At(q, 28), 2u);
  EXPECT_EQ(u32At(q, 32), 1u);
  EXPECT_EQ(u32At(q, 36), 11u);
  NPC_S_TD_DATE_TIME e = dt(2024, 3, 2, 0, 0, 0);
  // The end time sits at 52, twelve bytes after the begin time.
  EXPECT_EQ(memcmp(q.data() + 52, &e, 12), 0);
  EXPECT_EQ(u32At(q, 64), 0u);

  const std::string longName(128, 'N');  // fills the field: no NUL from the device
  feed(orderId, kOrderEngine,
       answer(0x0301, lastTrans(), 64, {devFileRec(longName, 1, 4, 3), devFileRec("b.264", 2, 99, 1)}));
  auto a = answersTo(trans);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].iResult, 0);
  // Converted answer: a 36-byte head with the count at 32, then one 176-byte record per device
  // record: 36 + 352 = 388.
  ASSERT_EQ(a[0].body.size(), 36u + 2 * 176);
  EXPECT_EQ(u32At(a[0].body, 32), 2u);
  NPC_S_MON_DEV_REC_FILE r[2];
  memcpy(r, a[0].body.data() + 36, sizeof r);
  // The 128-byte device name is cut to 127 characters plus the terminator.
  EXPECT_EQ(std::string(r[0].sFileName), std::string(127, 'N'));
  EXPECT_EQ(r[0].iRecTimeLen, 330);
  EXPECT_EQ(r[0].iFileSize, 3 * 1024);
  // The device attribute lands in iReserve.
  EXPECT_EQ(r[0].iReserve, 0x77);
  EXPECT_EQ(r[0].iFileType, 1);
  EXPECT_EQ(r[0].iFileFormat, 1);
  EXPECT_EQ(r[0].iParam1, 0);
  // The device record type (4) lands in iParam2 as it is.
  EXPECT_EQ(r[0].iParam2, 4);
  EXPECT_EQ(std::string(r[1].sFileName), "b.264");
  EXPECT_EQ(r[1].iFileType, 2);
  // Kind 2 and record type 99 give iFileFormat 258 rather than a copied value.
  EXPECT_EQ(r[1].iFileFormat, 258);
  // A complete answer ends the transaction, so none is left.
  EXPECT_EQ(mod.NPC_F_PVM_QXSP_TransCount(), 0);
}

TEST_F(QxspOrders, ZeroRecordsAndRefusals) {
  loginDev();
  uint32_t t1 = recOrder(1);
  // Zero records still form a valid 68-byte answer.
  feed(orderId, kOrderEngine, answer(0x0301, lastTrans(), 64, {}));
  auto a = answersTo(t1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].iResult, 0);
  // With no records the body is only the 36-byte head.
  EXPECT_EQ(a[0].body.size(), 36u);
  EXPECT_EQ(u32At(a[0].body, 32), 0u);

  uint32_t t2 = nspOrder(ORDER_NSP_QUERY_FILE, 1, 0);
  // A 20-byte answer whose result byte is 8; the order's result becomes the query-file failure
  // code.
  feed(orderId, kOrderEngine, devPacket(0x0302, 20, 8, 1, lastTrans()));  // query file fail
  EXPECT_EQ(resultOf(t2), NPC_D_PVM_ERRORCODE_QUERY_FILE_FAIL);
  // Even a refused NSP search answers with a 68-byte body.
  EXPECT_EQ(answersTo(t2)[0].body.size(), 68u);
}

// The version and capability matrix of the three extended searches: what goes to the device, or
// the result of an order refused at once.
TEST_F(QxspOrders, ExtendedSearchGates) {
  // sentNum 0 marks a row refused at once with result; otherwise the packet number the request
  // must go out with.
  struct Row {
    int32_t code;
    uint16_t version;
    uint8_t cap2, cap4;
    int32_t stream;
    uint16_t sentNum;  // 0: refused with result
    int32_t result;
  } rows[] = {
      {ORDER_NSP_QUERY_FILE, 0x0216, 0, 0, 2, 0x0302, 0},
      {ORDER_NSP_QUERY_FILE, 0x0205, 0, 0, 2, 0, 2027},
      {ORDER_NSP_QUERY_FILE, 0x0205, 0, 0, 1, 0x0302, 0},
      {ORDER_NSP_QUERY_FILE, 0x0204, 0, 0, 0, 0x0301, 0},
      {ORDER_NSP_QUERY_FILE, 0x0204, 0, 0, 1, 0, 2027},
      {ORDER_NSP_QUERY_FILE, 0x0204, 0, 0, -1, 0x0301, 0},  // the camera's stream, 0
      {ORDER_NSP_QUERY_FILE_RANGE, 0x0204, 1, 0, 1, 0x0303, 0},
      {ORDER_NSP_QUERY_FILE_RANGE, 0x0205, 0, 0, 1, 0x0302, 0},
      {ORDER_NSP_QUERY_FILE_RANGE, 0x0204, 0, 0, 0, 0x0301, 0},
      {ORDER_NSP_QUERY_FILE_RANGE, 0x0204, 0, 0, 1, 0, 2027},
      {ORDER_NSP_QUERY_FILE_DATE, 0x0216, 0, 1, 0, 0x0304, 0},
      {ORDER_NSP_QUERY_FILE_DATE, 0x0215, 0, 1, 0, 0, 2016},
      {ORDER_NSP_QUERY_FILE_DATE, 0x0300, 0, 0, 0, 0, 2016},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.code << " v" << std::hex << r.version << std::dec << " s" << r.stream);
    // Each row needs a fresh login at its own version, so the fixture is torn down and rebuilt;
    // the engine's events are cleared between the two.
    TearDown();
    eng.events.clear();
    SetUp();
    // cap2 and cap4 go to indices 2 and 4 of the capability bytes.
    loginDev(r.version, {0, 0, r.cap2, 0, r.cap4, 0, 0, 0});
    size_t before = sent(orderId).size();
    // Only the date search has its own body; both other codes use the NSP query body on channel
    // -1.
    uint32_t t = r.code == ORDER_NSP_QUERY_FILE_DATE ? dateOrder() : nspOrder(r.code, -1, r.stream);
    if (r.sentNum == 0) {
      EXPECT_EQ(resultOf(t), r.result);
      EXPECT_EQ(sent(orderId).size(), before);
    } else {
      // -1 means the transaction is still open, waiting for the device.
      EXPECT_EQ(resultOf(t), -1);
      ASSERT_EQ(sent(orderId).size(), before + 1);
      EXPECT_EQ(u16At(lastSent(), 8), r.sentNum);
      EXPECT_EQ(u32At(lastSent(), 24), 1u);  // channel -1: the camera's
    }
  }
}

TEST_F(QxspOrders, NspRequestNormalisesEventsAndFileType) {
  loginDev(0x0216);
  std::vector<uint8_t> ev(16);
  // Values 0, 3 … 15 stay; those from 18 upward become 0.
  for (int i = 0; i < 16; ++i) ev[i] = static_cast<uint8_t>(i * 3);  // 18, 21... become 0
  // Channel 2, stream 1, file type 7, all 16 event bytes and a claimed count of 40.
  nspOrder(ORDER_NSP_QUERY_FILE, 2, 1, 7, ev, 40);
  std::vector<uint8_t> q = lastSent();
  // The new-style NSP request is 88 bytes, 20 more than the plain search.
  ASSERT_EQ(q.size(), 88u);
  EXPECT_EQ(u32At(q, 24), 2u);
  EXPECT_EQ(u32At(q, 28), 1u);
  EXPECT_EQ(u32At(q, 32), 0u);  // file type 7 becomes 0
  EXPECT_EQ(u32At(q, 36), 3u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(q[40 + i], i * 3 < 16 ? i * 3 : 0) << i;
  // The count is clamped to the table's 16 entries.
  EXPECT_EQ(u32At(q, 56), 16u);  // 40 cut to 16
  EXPECT_EQ(u32At(q, 84), 0u);

  // The fallback of an old device: kind the file type, type the create mode, subtype the first
  // event byte.
  TearDown();
  // The fallback needs a login at 0x0204, so the fixture is rebuilt.
  SetUp();
  loginDev(0x0204);
  // File type 2 becomes the kind, create mode 3 the type, and event byte 9 the subtype.
  nspOrder(ORDER_NSP_QUERY_FILE, 3, 0, 2, {9, 1}, 2);
  q = lastSent();
  // The fallback sends the plain 68-byte record search.
  ASSERT_EQ(q.size(), 68u);
  EXPECT_EQ(u32At(q, 24), 3u);
  EXPECT_EQ(u32At(q, 28), 2u);
  EXPECT_EQ(u32At(q, 32), 3u);
  EXPECT_EQ(u32At(q, 36), 9u);
}

TEST_F(QxspOrders, FallbackAndNspAnswersCarry224ByteRecords) {
  // No capability bytes on 0x0204, so even a range search falls back to the plain search.
  loginDev(0x0204, {0, 0, 0, 0, 0, 0, 0, 0});
  uint32_t t = nspOrder(ORDER_NSP_QUERY_FILE_RANGE, -1, 0);
  ASSERT_EQ(u16At(lastSent(), 8), 0x0301);
  // A 128-character name, kind 2, record type 20 and a 7 KB size.
  feed(orderId, kOrderEngine, answer(0x0301, lastTrans(), 64, {devFileRec(std::string(128, 'x'), 2, 20, 7)}));
  auto a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  // NSP answers have a 68-byte head with the count at 64, then 224-byte records.
  ASSERT_EQ(a[0].body.size(), 68u + 224);
  EXPECT_EQ(u32At(a[0].body, 64), 1u);
  NPC_S_MON_FILE_HEAD_INFO h;
  memcpy(&h, a[0].body.data() + 68, sizeof h);
  EXPECT_EQ(h.sFileName[127], '\0');
  // strlen 127 confirms the cut plus terminator.
  EXPECT_EQ(strlen(h.sFileName), 127u);
  // Channel and stream come from the camera, not from the device record.
  EXPECT_EQ(h.iChNo, 1);
  EXPECT_EQ(h.iStreamNo, 0);
  EXPECT_EQ(h.iFileKind, 2);
  EXPECT_EQ(h.iFileAttr, 0x77);
  // The out-of-range record type 20 becomes 1.
  EXPECT_EQ(h.iRecType, 1);  // 20 is out of range
  EXPECT_EQ(h.tEndTime.iMinute, 5);
  EXPECT_EQ(h.iFileTotalLen, 5000);
  // Unlike the 176-byte record, the size stays in kilobytes: 7.
  EXPECT_EQ(h.iFileSize, 7);
  EXPECT_EQ(h.iHaveVideo, 1);
  EXPECT_EQ(h.iVideoCodecId, 12);
  EXPECT_EQ(h.iVideoFrameRate, 25);
  EXPECT_EQ(h.iVideoBitRate, 900);
  EXPECT_EQ(h.usVideoWidth, 1280);
  EXPECT_EQ(h.usVideoHeight, 720);
  EXPECT_EQ(h.iAudioCodecId, 21);
  EXPECT_EQ(h.iAudioBitRate, 64);
  EXPECT_EQ(h.iAudioSampleRate, 8000);
  EXPECT_EQ(h.iAudioChNum, 1);
  EXPECT_EQ(h.iFileFlag, 2);

  // The NSP record of 192 bytes.
  TearDown();
  SetUp();
  loginDev(0x0216);
  t = nspOrder(ORDER_NSP_QUERY_FILE, 0, 1);
  // A 192-byte NSP record: name at 0, channel as 2 bytes at 128, then stream, kind, attribute and
  // record type as single bytes.
  std::vector<uint8_t> r(192, 0);
  memcpy(r.data(), "clip", 4);
  putU16(r, 128, 5);
  r[130] = 1;
  r[131] = 2;
  r[132] = 4;
  r[133] = 6;
  // Only the low byte of the begin year is set; the converted year must keep it.
  r[136] = 0xE8;  // begin year low byte
  putU32(r, 160, 1111);
  putU32(r, 164, 2222);
  // Offsets 168 to 171 are single bytes; the check below shows 168 as iHaveVideo, 169 as
  // iHaveAudio and 171 as the frame rate.
  r[168] = 1;
  r[169] = 0;
  r[170] = 1;
  r[171] = 15;
  putU32(r, 172, 512);
  putU16(r, 176, 640);
  putU16(r, 178, 480);
  // The 2-byte field at 180 and the bytes at 168 to 171 feed the codec ids, which the conversion
  // translates: the expected ids are 10 and 25, not any value written here.
  putU16(r, 180, 6);
  putU16(r, 182, 32);
  putU32(r, 184, 16000);
  putU16(r, 188, 2);
  r[190] = 1;
  // The NSP answer keeps its count at 84, so its records start at 88.
  feed(orderId, kOrderEngine, answer(0x0302, lastTrans(), 84, {r}));
  a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].body.size(), 68u + 224);
  memcpy(&h, a[0].body.data() + 68, sizeof h);
  // Every field of the 192-byte record is widened into the same 224-byte record that the fallback
  // fills.
  EXPECT_STREQ(h.sFileName, "clip");
  EXPECT_EQ(h.iChNo, 5);
  EXPECT_EQ(h.iStreamNo, 1);
  EXPECT_EQ(h.iFileKind, 2);
  EXPECT_EQ(h.iFileAttr, 4);
  EXPECT_EQ(h.iRecType, 6);
  EXPECT_EQ(h.tBeginTime.iYear & 0xFF, 0xE8);
  EXPECT_EQ(h.iFileTotalLen, 1111);
  EXPECT_EQ(h.iFileSize, 2222);
  EXPECT_EQ(h.iHaveVideo, 1);
  EXPECT_EQ(h.iHaveAudio, 0);
  EXPECT_EQ(h.iVideoCodecId, 10);
  EXPECT_EQ(h.iVideoFrameRate, 15);
  EXPECT_EQ(h.iVideoBitRate, 512);
  EXPECT_EQ(h.usVideoWidth, 640);
  EXPECT_EQ(h.usVideoHeight, 480);
  EXPECT_EQ(h.iAudioCodecId, 25);
  EXPECT_EQ(h.iAudioBitRate, 32);
  EXPECT_EQ(h.iAudioSampleRate, 16000);
  EXPECT_EQ(h.iAudioChNum, 2);
  EXPECT_EQ(h.iFileFlag, 1);
}

TEST_F(QxspOrders, RangeAndDateRecordsPassThrough) {
  // Capability indices 2 and 4 set, so the range search goes out as 0x0303 and the date search as
  // 0x0304.
  loginDev(0x0216, {0, 0, 1, 0, 1, 0, 0, 0});
  uint32_t t = nspOrder(ORDER_NSP_QUERY_FILE_RANGE, 1, 0);
  ASSERT_EQ(u16At(lastSent(), 8), 0x0303);
  // The range request is 84 bytes.
  ASSERT_EQ(lastSent().size(), 84u);
  std::vector<uint8_t> r1(36), r2(36);
  for (int i = 0; i < 36; ++i) r1[i] = static_cast<uint8_t>(i + 1), r2[i] = static_cast<uint8_t>(200 - i);
  // The range answer keeps its count at 80, so its 36-byte records start at 84.
  feed(orderId, kOrderEngine, answer(0x0303, lastTrans(), 80, {r1, r2}));
  auto a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].body.size(), 68u + 2 * 224);
  EXPECT_EQ(u32At(a[0].body, 64), 2u);
  // Each 36-byte record is copied unchanged into the front of a 224-byte slot.
  EXPECT_TRUE(std::equal(r1.begin(), r1.end(), a[0].body.begin() + 68));
  EXPECT_TRUE(std::equal(r2.begin(), r2.end(), a[0].body.begin() + 68 + 224));
  // The rest of each slot stays zero.
  EXPECT_EQ(a[0].body[68 + 36], 0);

  t = dateOrder();
  std::vector<uint8_t> q = lastSent();
  ASSERT_EQ(q.size(), 68u);
  EXPECT_EQ(u16At(q, 8), 0x0304);
  // The begin year is a 2-byte field at 56; the end month is the byte at 62.
  EXPECT_EQ(u16At(q, 56), 2024);
  EXPECT_EQ(q[62], 12);
  std::vector<uint8_t> d(28, 0x5A);
  // Date answers keep their count at 64.
  feed(orderId, kOrderEngine, answer(0x0304, lastTrans(), 64, {d, d, d}));
  a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  // Date records are passed on as 28 bytes each after a 52-byte head with the count at 48: 52 + 84
  // = 136.
  ASSERT_EQ(a[0].body.size(), 52u + 3 * 28);
  EXPECT_EQ(u32At(a[0].body, 48), 3u);
  EXPECT_EQ(a[0].body.back(), 0x5A);
}

TEST_F(QxspOrders, WrongLengthAnswersAreDroppedAndSwept) {
  loginDev();
  uint32_t t = recOrder(1);
  const uint32_t dev = lastTrans();
  std::vector<uint8_t> bad = answer(0x0301, dev, 64, {devFileRec("a", 1, 1, 1)});
  // One byte less, with the length field at 4 updated to match, so only the count-to-length check
  // can catch it.
  bad.pop_back();
  putU32(bad, 4, static_cast<uint32_t>(bad.size()));
  // Both bad answers are dropped without ending the transaction.
  feed(orderId, kOrderEngine, bad);
  // A count that wraps 68 + 220 n in 32 bits to the packet's length.
  std::vector<uint8_t> wrap = devPacket(0x0301, 72, 0, 1, dev);
  putU32(wrap, 64, 0x186FB587u);
  feed(orderId, kOrderEngine, wrap);
  // Still open: the order gets no result from a dropped answer.
  EXPECT_EQ(resultOf(t), -1);
  EXPECT_EQ(mod.NPC_F_PVM_QXSP_TransCount(), 1);
  // The sweep keeps the transaction after 60 on the fake clock and removes it once 121 have
  // passed, still without a result.
  advance(60);
  EXPECT_EQ(mod.NPC_F_PVM_QXSP_TransCount(), 1);
  advance(61);
  EXPECT_EQ(mod.NPC_F_PVM_QXSP_TransCount(), 0);
  EXPECT_EQ(resultOf(t), -1);
  // A late answer finds no transaction.
  feed(orderId, kOrderEngine, answer(0x0301, dev, 64, {}));
  EXPECT_EQ(resultOf(t), -1);
}

TEST_F(QxspOrders, SearchOrderChecks) {
  loginDev();
  NPC_S_PVM_ORDER_BODY_QUERY_RECFILE b{};
  b.dwCameraConnId = kCam;
  // The body is exactly 4 bytes longer than the order struct.
  std::vector<uint8_t> longer(sizeof b + 4, 0);
  memcpy(longer.data(), &b, sizeof b);
  // A body of the wrong length is refused with 2002 before the camera is looked up.
  EXPECT_EQ(resultOf(order(ORDER_QUERY_RECFILE, longer.data(), longer.size())), 2002);
  b.dwCameraConnId = 0x0BAD0001;
  // An unknown camera id gives 1005.
  EXPECT_EQ(resultOf(order(ORDER_QUERY_RECFILE, &b, sizeof b)), 1005);
  // The plain search body sent under the NSP search code is refused as a wrong length, even though
  // the camera is unknown.
  EXPECT_EQ(resultOf(order(ORDER_NSP_QUERY_FILE, &b, sizeof b)), 2002);
  // Without the order connection.
  lost(orderId, kOrderEngine);
  EXPECT_EQ(resultOf(recOrder(1)), 1005);
}

// --- configuration ----------------------------------------------------------------------------

TEST_F(QxspOrders, ConfigurationByTypeAndLength) {
  loginDev();
  struct Row {
    int32_t code, type;
    // Zero-padded after camera, type and declared length.
    int dataLen;      // data bytes after the 12-byte fixed part
    // Read as the data length only by the writes; reads keep it 0.
    int32_t declared;  // the order's n slot (625)
    int32_t result;    // -1: sent to the device
    int sentData;      // bytes after the 32-byte request head
  } rows[] = {
      {ORDER_GET_CONFIG, 5, 0, 0, -1, 268},    {ORDER_GET_CONFIG, 5, 4, 0, -1, 268},
      {ORDER_GET_CONFIG, 5, 268, 0, -1, 268},  {ORDER_GET_CONFIG, 6, 1724, 0, -1, 696},
      {ORDER_GET_CONFIG, 6, 696, 0, -1, 696},  {ORDER_GET_CONFIG, 6, 100, 0, 1001, 0},
      {ORDER_GET_CONFIG, 40, 12, 0, -1, 12},   {ORDER_GET_CONFIG, 50, 8, 0, 1001, 0},
      {ORDER_GET_CONFIG, 3, 10, 0, -1, 10},    {ORDER_GET_CONFIG, 20, 0, 0, -1, 0},
      {ORDER_GET_CONFIG, 8, 0, 0, 2016, 0},    {ORDER_GET_CONFIG, 21, 0, 0, 0, 0},
      {ORDER_SET_CONFIG, 5, 268, 268, -1, 268}, {ORDER_SET_CONFIG, 5, 267, 267, 1001, 0},
      {ORDER_SET_CONFIG, 6, 1724, 1724, -1, 696}, {ORDER_SET_CONFIG, 7, 564, 564, -1, 564},
      {ORDER_SET_CONFIG, 50, 912, 912, -1, 912}, {ORDER_SET_CONFIG, 21, 212, 212, 2016, 0},
      {ORDER_SET_CONFIG, 2, 9, 9, -1, 9},      {ORDER_SET_CONFIG, 99, 9, 5, -1, 5},
      {ORDER_SET_CONFIG, 2, 9, 10, 2002, 0},   {ORDER_SET_CONFIG, 2, 9, -1, 2002, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.code << " type " << r.type << " len " << r.dataLen);
    // The 12-byte fixed part is camera, type and declared n; dataLen zero bytes follow.
    std::vector<uint8_t> body = fields({static_cast<int32_t>(kCam), r.type, r.declared}, 12 + r.dataLen);
    size_t before = sent(orderId).size();
    uint32_t t = dataOrder(r.code, body);
    // A row with a result never reaches the device.
    if (r.result >= 0) {
      EXPECT_EQ(resultOf(t), r.result);
      EXPECT_EQ(sent(orderId).size(), before);
      continue;
    }
    EXPECT_EQ(resultOf(t), -1);
    ASSERT_EQ(sent(orderId).size(), before + 1);
    std::vector<uint8_t> q = lastSent();
    // Reads go out as 0x0902 and writes as 0x0903.
    EXPECT_EQ(u16At(q, 8), r.code == ORDER_GET_CONFIG ? 0x0902 : 0x0903);
    // Each request is a 32-byte head plus the data it sends.
    EXPECT_EQ(q.size(), 32u + r.sentData);
    EXPECT_EQ(u32At(q, 20), kLoginId);
    EXPECT_EQ(u32At(q, 24), static_cast<uint32_t>(r.type));
  }
  // Orders shorter than 36 bytes.
  std::vector<uint8_t> shortBody = fields({static_cast<int32_t>(kCam), 5});
  EXPECT_EQ(resultOf(dataOrder(ORDER_GET_CONFIG, shortBody)), 2002);
  EXPECT_EQ(resultOf(dataOrder(ORDER_SET_CONFIG, shortBody)), 2002);
}

TEST_F(QxspOrders, DeviceInformationNeverReachesTheDevice) {
  // Capability byte 0 is 7, so the local answer can be checked for it.
  loginDev(0x0216, {7, 0, 0, 0, 0, 0, 0, 0});
  size_t before = sent(orderId).size();
  // Type 21 is built from the login state and is never sent.
  uint32_t t = dataOrder(ORDER_GET_CONFIG, fields({static_cast<int32_t>(kCam), 21, 0}));
  EXPECT_EQ(sent(orderId).size(), before);
  auto a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  // The full answer is 248 bytes, 24 of them order head: body 236 = 12 + 212.
  ASSERT_EQ(a[0].body.size() + 24, 248u);
  EXPECT_EQ(u32At(a[0].body, 4), 21u);
  EXPECT_EQ(u32At(a[0].body, 8), 212u);
  const uint8_t* info = a[0].body.data() + 12;
  // Six bytes include the terminator of the stored login text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info), 6), std::string("V2.14", 6));  // the first login text
  EXPECT_EQ(info[176], 4);                           // channel information (4 channels)
  EXPECT_EQ(info[204], 7);                           // capability byte 0
  // The version is stored as two bytes, low byte first.
  EXPECT_EQ(info[208] | info[209] << 8, 0x0216);     // the protocol version
}

TEST_F(QxspOrders, MotionDetectionReads696AndReturns1724) {
  loginDev();
  // The fourth field is the channel the request carries first.
  uint32_t t = dataOrder(ORDER_GET_CONFIG, fields({static_cast<int32_t>(kCam), 6, 0, 3}));
  std::vector<uint8_t> q = lastSent();
  ASSERT_EQ(q.size(), 32u + 696);
  EXPECT_EQ(u32At(q, 32), 3u);  // the order's channel first
  // The device returns 800 data bytes, more than the 696 asked for.
  std::vector<uint8_t> ans = devPacket(0x0902, 32 + 800, 0, 1, lastTrans());
  putU32(ans, 24, 6);
  for (size_t i = 32; i < ans.size(); ++i) ans[i] = 0xAB;
  feed(orderId, kOrderEngine, ans);
  auto a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  // Type 6 always answers with 1724 bytes, declared at 8, whatever the device sent.
  ASSERT_EQ(a[0].body.size(), 12u + 1724);
  EXPECT_EQ(u32At(a[0].body, 8), 1724u);
  // All 800 device bytes are copied, and the rest of the 1724 is zero.
  EXPECT_EQ(a[0].body[12 + 799], 0xAB);
  EXPECT_EQ(a[0].body[12 + 800], 0);

  // Type 5 returns what the device sent; a negative channel becomes the camera's.
  t = dataOrder(ORDER_GET_CONFIG, fields({static_cast<int32_t>(kCam), 5, 0, -1}));
  EXPECT_EQ(u32At(lastSent(), 32), 1u);
  ans = devPacket(0x0902, 32 + 268, 0, 1, lastTrans());
  // Byte 40 is 8 bytes into the device data, so it lands at body offset 12 + 8.
  ans[40] = 0x42;
  feed(orderId, kOrderEngine, ans);
  a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  // Type 5 answers with exactly the 268 bytes it read.
  ASSERT_EQ(a[0].body.size(), 12u + 268);
  EXPECT_EQ(a[0].body[12 + 8], 0x42);
}

TEST_F(QxspOrders, WriteWithNegativeChannelUsesTheCamerasChannel) {
  loginDev();
  // Type 40 with 12 bytes: channel -1 then two data words; 24 bytes of body make 48 with the head.
  std::vector<uint8_t> body = fields({static_cast<int32_t>(kCam), 40, 12, -1, 0x11, 0x22});
  ASSERT_EQ(body.size() + 24, 48u);
  uint32_t t = dataOrder(ORDER_SET_CONFIG, body);
  std::vector<uint8_t> q = lastSent();
  // 32 + 12: the channel slot is resolved to 1 and the two words follow it.
  ASSERT_EQ(q.size(), 44u);
  EXPECT_EQ(u32At(q, 32), 1u);
  EXPECT_EQ(u32At(q, 36), 0x11u);
  EXPECT_EQ(u32At(q, 40), 0x22u);
  // Device result 41 is answered as a ban on modifying.
  feed(orderId, kOrderEngine, devPacket(0x0903, 20, 41, 1, lastTrans()));
  EXPECT_EQ(resultOf(t), NPC_D_PVM_ERRORCODE_BAN_MODIFY);
}

// --- the other orders --------------------------------------------------------------------------

TEST_F(QxspOrders, OldDevicesRefuseTheNewerOrders) {
  // Version 0x0203 is below the gate of the newer orders.
  loginDev(0x0203);
  const int32_t codes[] = {ORDER_GET_DEF_CONFIG, ORDER_IEC_IMP_CONFIG, ORDER_IEC_EXP_CONFIG, ORDER_COM_OPEN,
                           ORDER_COM_CLOSE,      ORDER_UNS_DEL_USER,   ORDER_RMY_REBOOT,     ORDER_RMY_STOP,
                           ORDER_RMY_QUERY_ABILITY, ORDER_DUP_QUERY_PROGRESS};
  size_t before = sent(orderId).size();
  for (int32_t c : codes) {
    // Each body is 400 bytes so that no order fails its length check before the version gate.
    EXPECT_EQ(resultOf(dataOrder(c, fields({static_cast<int32_t>(kCam)}, 400))), 2016) << c;
  }
  EXPECT_EQ(sent(orderId).size(), before);
  // PTZ and alarm subscription are older than the gate.
  dataOrder(ORDER_PTZ, fields({static_cast<int32_t>(kCam), 5, 1, 2, 3}));
  // The PTZ request still goes out, as packet 0x0203.
  EXPECT_EQ(u16At(lastSent(), 8), 0x0203);
}

TEST_F(QxspOrders, DeclaredLengthsAreCheckedAgainstTheOrder) {
  // The custom id "rqvl" with version 0x0204 makes the custom order refused by version.
  loginDev(0x0204, {0, 0, 0, 0, 0, 0, 0, 0}, [] {
    ConnectOpts o;
    o.customId = "rqvl";
    return o;
  }());
  // The order fields are signed, so the camera id is cast once.
  const int32_t cam = static_cast<int32_t>(kCam);
  struct Row {
    int32_t code;
    std::vector<uint8_t> body;
    int32_t result;
  } rows[] = {
      {ORDER_COM_SEND_DATA, fields({cam, 1, 0, 0}), 2002},
      {ORDER_COM_SEND_DATA, fields({cam, 1, 0, 9}, 20), 2002},
      {ORDER_COM_SEND_DATA, fields({cam, 1, 0, -4}, 20), 2002},
      {ORDER_DUP_UPGRADE_DATA, fields({cam, 5, 0}), 2002},
      {ORDER_DUP_UPGRADE_DATA, fields({cam, 5, 100}, 20), 2002},
      {ORDER_CUSTOM, fields({cam, 5, 3}, 20), 2016},  // rqvl below 2.8
      {ORDER_COM_CLOSE, fields({cam}), 2002},          // shorter than its fixed part
  };
  // The code is streamed into each failure so a wrong row is named.
  for (const Row& r : rows) EXPECT_EQ(resultOf(dataOrder(r.code, r.body)), r.result) << r.code;
}

TEST_F(QxspOrders, RequestsAndTheirAnswers) {
  loginDev();
  const int32_t cam = static_cast<int32_t>(kCam);
  // Serial data: the n bytes behind port, selector and n.
  std::vector<uint8_t> com = fields({cam, 2, 1, 3}, 19);
  com[16] = 'a', com[17] = 'b', com[18] = 'c';
  uint32_t t = dataOrder(ORDER_COM_SEND_DATA, com);
  std::vector<uint8_t> q = lastSent();
  // Sent as 36 + 3 bytes: port at 24, n at 32, data from 36.
  ASSERT_EQ(q.size(), 39u);
  EXPECT_EQ(u32At(q, 24), 2u);
  EXPECT_EQ(u32At(q, 32), 3u);
  EXPECT_EQ(q[38], 'c');
  // A 20-byte answer with result 0 gives result 0.
  feed(orderId, kOrderEngine, devPacket(0x0923, 20, 0, 1, lastTrans()));
  EXPECT_EQ(resultOf(t), 0);

  // Custom call: function id, n, data; the answer's data from 28.
  std::vector<uint8_t> cust = fields({cam, 0x55, 2}, 14);
  cust[12] = 1, cust[13] = 2;
  t = dataOrder(ORDER_CUSTOM, cust);
  q = lastSent();
  // 28-byte head plus the 2 data bytes.
  ASSERT_EQ(q.size(), 30u);
  EXPECT_EQ(u16At(q, 8), 0x0A01);
  EXPECT_EQ(u32At(q, 20), 0x55u);
  EXPECT_EQ(u32At(q, 24), 2u);
  // 33 bytes: 28 of head and 5 of data.
  std::vector<uint8_t> ans = devPacket(0x0A01, 33, 0, 1, lastTrans());
  memcpy(ans.data() + 28, "hello", 5);
  feed(orderId, kOrderEngine, ans);
  auto a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  // Body is 12 + 5: function id at 4, length at 8, data from 12.
  ASSERT_EQ(a[0].body.size(), 17u);
  EXPECT_EQ(u32At(a[0].body, 4), 0x55u);
  EXPECT_EQ(u32At(a[0].body, 8), 5u);
  EXPECT_EQ(std::string(a[0].body.begin() + 12, a[0].body.end()), "hello");

  // User rights: the order must be 300 bytes of body; the answer writes flags, count, rights.
  std::vector<uint8_t> pop = fields({cam}, 300);
  // The user name follows the camera id and goes out at request offset 24.
  memcpy(pop.data() + 4, "guest", 5);
  t = dataOrder(ORDER_UNS_GET_USER_POP, pop);
  q = lastSent();
  // 300 bytes of body minus the 4-byte camera id, plus a 24-byte request head: 320.
  ASSERT_EQ(q.size(), 320u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data() + 24)), "guest");
  ans = devPacket(0x0933, 320, 0, 1, lastTrans());
  putU32(ans, 56, 0x9);
  // Rights from 64 in the answer; the count is clamped to 64 entries, the room in a 300-byte body.
  putU32(ans, 60, 100);  // more than 64: 64
  for (int i = 0; i < 64; ++i) putU32(ans, 64 + 4 * i, static_cast<uint32_t>(i + 1));
  feed(orderId, kOrderEngine, ans);
  a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].body.size(), 300u);
  // Flags at 36, count at 40 and rights from 44 in the answer body.
  EXPECT_EQ(u32At(a[0].body, 36), 9u);
  EXPECT_EQ(u32At(a[0].body, 40), 64u);
  EXPECT_EQ(u32At(a[0].body, 44 + 4 * 63), 64u);

  // A stored 647 of another length is dropped without an answer.
  t = dataOrder(ORDER_UNS_GET_USER_POP, fields({cam}, 40));
  feed(orderId, kOrderEngine, devPacket(0x0933, 320, 0, 1, lastTrans()));
  EXPECT_EQ(resultOf(t), -1);
  // The transaction is gone, yet the order never gets a result.
  EXPECT_EQ(mod.NPC_F_PVM_QXSP_TransCount(), 0);

  // Upgrade: request, progress, data.
  t = dataOrder(ORDER_DUP_REQU_UPGRADE, fields({cam, 0x00020001, 77, 0}));
  q = lastSent();
  ASSERT_EQ(q.size(), 36u);
  EXPECT_EQ(u16At(q, 24), 1);
  EXPECT_EQ(u16At(q, 26), 2);
  EXPECT_EQ(u32At(q, 28), 77u);
  ans = devPacket(0x0B22, 36, 0, 1, lastTrans());
  // The value at answer offset 32 is returned at body offset 12; the next orders pass it back as
  // their handle.
  putU32(ans, 32, 0xC0FFEE);
  feed(orderId, kOrderEngine, ans);
  a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(u32At(a[0].body, 12), 0xC0FFEEu);
  t = dataOrder(ORDER_DUP_QUERY_PROGRESS, fields({cam, 0xC0FFEE, 0}));
  // The handle from the upgrade request goes out at offset 20.
  EXPECT_EQ(u32At(lastSent(), 20), 0xC0FFEEu);
  ans = devPacket(0x0B23, 28, 0, 1, lastTrans());
  // Progress at answer offset 24 is returned at body offset 8.
  putU32(ans, 24, 55);
  feed(orderId, kOrderEngine, ans);
  EXPECT_EQ(u32At(answersTo(t).at(0).body, 8), 55u);
  std::vector<uint8_t> up = fields({cam, 0xC0FFEE, 4}, 16);
  t = dataOrder(ORDER_DUP_UPGRADE_DATA, up);
  // Upgrade data: a 28-byte head plus the 4 declared bytes.
  EXPECT_EQ(lastSent().size(), 32u);
  feed(orderId, kOrderEngine, devPacket(0x0B25, 20, 0, 1, lastTrans()));
  a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].body.size(), 12u);
  // The answer body is 12 bytes, with 0 at offset 8.
  EXPECT_EQ(u32At(a[0].body, 8), 0u);

  // Snapshot: the whole order is 804 bytes; the four blocks land at 12, 76, 140, 204.
  std::vector<uint8_t> snap = fields({cam, 1, 3}, 780);
  t = dataOrder(ORDER_TIMER_SNAPSHOT, snap);
  q = lastSent();
  // Sent as 796 bytes with the two fields at 20 and 24.
  ASSERT_EQ(q.size(), 796u);
  EXPECT_EQ(u32At(q, 20), 1u);
  EXPECT_EQ(u32At(q, 24), 3u);
  // 284 = 28 + 4 * 64: four 64-byte blocks from offset 28.
  ans = devPacket(0x0C01, 284, 0, 1, lastTrans());
  for (int i = 0; i < 4; ++i) memset(ans.data() + 28 + 64 * i, 'A' + i, 64);
  feed(orderId, kOrderEngine, ans);
  a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  // The answer fills a body of the order's own 780 bytes.
  ASSERT_EQ(a[0].body.size(), 780u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[0].body[12 + 64 * i + 63], 'A' + i);

  // Reboot and alarm subscription: result only, translated.
  t = camOrder(ORDER_RMY_REBOOT, kCam);
  // Device result 200 becomes success-needing-restart.
  feed(orderId, kOrderEngine, devPacket(0x0B02, 20, 200, 1, lastTrans()));
  EXPECT_EQ(resultOf(t), NPC_D_PVM_ERRORCODE_SUCC_NEED_RESTART);
  t = camOrder(ORDER_START_GET_ALARM, kCam);
  EXPECT_EQ(u16At(lastSent(), 8), 0x0501);
  feed(orderId, kOrderEngine, devPacket(0x0501, 20, 0, 1, lastTrans()));
  EXPECT_EQ(resultOf(t), 0);
}

TEST_F(QxspOrders, AnswersTooShortForTheirDataAnswer2001) {
  loginDev();
  const int32_t cam = static_cast<int32_t>(kCam);
  // Each row pairs an order with an answer length below what its data needs; for example a
  // snapshot answer needs 28 + 256 = 284 bytes, and 283 is sent.
  struct Row {
    int32_t code;
    std::vector<uint8_t> body;
    uint16_t num;
    size_t ansLen;
  } rows[] = {
      {ORDER_GET_CONFIG, fields({cam, 5, 0}), 0x0902, 30},
      {ORDER_GET_DEF_CONFIG, fields({cam, 5, 0, 0}), 0x0904, 35},
      {ORDER_IEC_EXP_CONFIG, fields({cam, 0}), 0x0906, 27},
      {ORDER_CUSTOM, fields({cam, 1, 0}), 0x0A01, 24},
      {ORDER_RMY_QUERY_ABILITY, fields({cam, 1, 0}), 0x0B01, 31},
      {ORDER_UNS_GET_USER_POP, fields({cam}, 300), 0x0933, 63},
      {ORDER_DUP_QUERY_DEV_VER_INFO, fields({cam}, 28), 0x0B21, 39},
      {ORDER_TIMER_SNAPSHOT, fields({cam, 1, 0}, 780), 0x0C01, 283},
  };
  for (const Row& r : rows) {
    uint32_t t = dataOrder(r.code, r.body);
    // Every short answer ends its transaction with 2001.
    feed(orderId, kOrderEngine, devPacket(r.num, r.ansLen, 0, 1, lastTrans()));
    EXPECT_EQ(resultOf(t), 2001) << r.code;
  }
  // A user-rights answer whose count runs past the packet.
  uint32_t t = dataOrder(ORDER_UNS_GET_USER_POP, fields({cam}, 300));
  // A count of 3 needs 64 + 12 = 76 bytes, but the packet is 72.
  std::vector<uint8_t> ans = devPacket(0x0933, 64 + 8, 0, 1, lastTrans());
  putU32(ans, 60, 3);
  feed(orderId, kOrderEngine, ans);
  EXPECT_EQ(resultOf(t), 2001);
  // The transaction is removed with its 2001 result.
  EXPECT_EQ(mod.NPC_F_PVM_QXSP_TransCount(), 0);
}

// --- requests of the device ---------------------------------------------------------------------

TEST_F(QxspOrders, AlarmsReachOnlyTheCameraOfTheirChannel) {
  loginDev();
  // A second camera of the same device on channel 3.
  uint32_t t3 = connect(kCam3, QxspSession::param("", "192.0.2.20", 8000, "admin", "admin123", 3, 0));
  ASSERT_EQ(resultOf(t3), 0);
  // Alarm 0x0503: channel at 20, type at 24, time at 28, parameter at 40 and text from 44.
  std::vector<uint8_t> up = devPacket(0x0503, 44 + 600, 0, 0);
  putU32(up, 20, 3);
  putU32(up, 24, 17);
  NPC_S_TD_DATE_TIME at = dt(2024, 5, 6, 7, 8, 9);
  memcpy(up.data() + 28, &at, 12);
  putU32(up, 40, 99);
  // 600 text bytes with no terminator; the alarm body keeps 511 plus NUL.
  memset(up.data() + 44, 'z', 600);  // no NUL inside the packet
  feed(orderId, kOrderEngine, up);
  // Alarm 0x0504: channel at 20, time at 24, type at 36 and text from 40, with no parameter.
  std::vector<uint8_t> send = devPacket(0x0504, 40 + 6, 0, 0);
  putU32(send, 20, 1);
  memcpy(send.data() + 24, &at, 12);
  putU32(send, 36, 4);
  memcpy(send.data() + 40, "door", 5);
  feed(orderId, kOrderEngine, send);
  // Channel 2 has no camera, so no alarm goes up.
  std::vector<uint8_t> none = devPacket(0x0503, 50, 0, 0);
  putU32(none, 20, 2);  // no camera on channel 2
  feed(orderId, kOrderEngine, none);
  // 43 bytes end before the text offset 44.
  feed(orderId, kOrderEngine, devPacket(0x0503, 43, 0, 0));  // too short: dropped

  std::vector<Up> alarms;
  // Only the alarm messages count; the logins also send messages up.
  for (const Up& u : ups()) {
    if (u.iMsgId == ORDER_ALARM_DATA) alarms.push_back(u);
  }
  ASSERT_EQ(alarms.size(), 2u);
  NPC_S_PVM_ORDER_BODY_ALARM_DATA a;
  ASSERT_EQ(alarms[0].body.size(), sizeof a);
  memcpy(&a, alarms[0].body.data(), sizeof a);
  // Alarms arrive unsolicited, with transaction id 0 and message type 0.
  EXPECT_EQ(alarms[0].dwTransId, 0u);
  EXPECT_EQ(alarms[0].iMsgType, 0);
  // The alarm of channel 3 reaches the second camera only.
  EXPECT_EQ(a.dwCameraConnId, kCam3);
  EXPECT_EQ(a.iAlarmType, 17);
  EXPECT_EQ(a.tAlarmTime.iSecond, 9);
  EXPECT_EQ(a.iAlarmParam, 99);
  // The 600 'z' bytes are cut to 511.
  EXPECT_EQ(strlen(a.sAlarmText), 511u);
  memcpy(&a, alarms[1].body.data(), sizeof a);
  EXPECT_EQ(a.dwCameraConnId, kCam);
  EXPECT_EQ(a.iAlarmType, 4);
  // 0x0504 carries no parameter, so it is 0.
  EXPECT_EQ(a.iAlarmParam, 0);
  EXPECT_STREQ(a.sAlarmText, "door");
}

TEST_F(QxspOrders, CustomRequestsGoUpAs675) {
  loginDev();
  // A camera on channel 0 of the same device gets the requests of the order connection.
  uint32_t t0 = connect(kCam3, QxspSession::param("", "192.0.2.20", 8000, "admin", "admin123", 0, 0));
  ASSERT_EQ(resultOf(t0), 0);
  // Function id at 20, n at 24, n data bytes from 28.
  std::vector<uint8_t> req = devPacket(0x0A01, 28 + 3, 0, 0);
  putU32(req, 20, 0x321);
  putU32(req, 24, 3);
  memcpy(req.data() + 28, "xyz", 3);
  feed(orderId, kOrderEngine, req);
  std::vector<Up> raw;
  for (const Up& u : ups()) {
    if (u.iMsgId == ORDER_RAW_DATA) raw.push_back(u);
  }
  ASSERT_EQ(raw.size(), 1u);
  // The upward body is 20 bytes of fields plus the data: camera id, two zero words, function id
  // and n.
  ASSERT_EQ(raw[0].body.size(), 20u + 3);
  EXPECT_EQ(raw[0].camId(), kCam3);
  EXPECT_EQ(u32At(raw[0].body, 4), 0u);
  EXPECT_EQ(u32At(raw[0].body, 8), 0u);
  EXPECT_EQ(u32At(raw[0].body, 12), 0x321u);
  EXPECT_EQ(u32At(raw[0].body, 16), 3u);
  EXPECT_EQ(std::string(raw[0].body.begin() + 20, raw[0].body.end()), "xyz");
}

}  // namespace
}  // namespace qxsp_test
