// Message builders and checked readers of the bus vocabulary, the order-code and vendor tables,
// and the mapping of module result codes to camera errors and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bus/dev_protocol.h"
#include "bus/pvm_msg.h"
#include "bus/pvm_result.h"

namespace {

// A little-endian i32 at byte offset off of buf.
int32_t i32At(const std::vector<uint8_t>& buf, size_t off) {
  // memcpy reads the four bytes without an unaligned or type-punned access; the value comes out in
  // host byte order, which these tests take to be little-endian, the wire order they check.
  int32_t v;
  memcpy(&v, buf.data() + off, 4);
  return v;
}
// Reuses i32At and keeps the bit pattern, so ids above INT32_MAX such as 0x80000001 compare as the
// unsigned values the messages carry.
uint32_t u32At(const std::vector<uint8_t>& buf, size_t off) { return static_cast<uint32_t>(i32At(buf, off)); }

// Raw bytes of an order head with an arbitrary body length field, then `extra` body bytes.
std::vector<uint8_t> rawOrder(int32_t bodyLenField, size_t extra) {
  // Starts from a well-formed head so that only iBodyLen, overwritten next, can disagree with the
  // bytes that follow.
  NPC_S_PVM_ORDER_MSG_HEAD h = NPC_F_PVM_MSG_OrderHead(ORDER_OPEN_REALPLAY, 0, 0x80000001u, 1009, 0);
  h.iBodyLen = bodyLenField;
  // The head is copied over the first sizeof h bytes (24, as the offsets below show), so only the
  // `extra` body bytes keep the 0xEE fill.
  std::vector<uint8_t> b(sizeof h + extra, 0xEE);
  memcpy(b.data(), &h, sizeof h);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Readers refuse what does not hold together.

TEST(PvmMsgRead, OrderMessagesThatDoNotHoldTogetherAreRefused) {
  // Each case pairs a buffer with the length passed to the reader, so a length can disagree with
  // the bytes actually present.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int64_t len;  // -1: the vector's size
    bool ok;
  };
  // The one long message that holds together: a 24-byte head whose body length 12 matches the 12
  // bytes behind it, 36 bytes in all.
  std::vector<uint8_t> full = rawOrder(12, 12);
  const Case cases[] = {
      {"empty", {}, -1, false},
      {"one byte", {0x10}, -1, false},
      {"a byte short of the head", std::vector<uint8_t>(full.begin(), full.begin() + 23), -1, false},
      {"head alone, body length 0", rawOrder(0, 0), -1, true},
      {"head alone claiming a body", rawOrder(12, 0), -1, false},
      {"body shorter than its length", rawOrder(12, 11), -1, false},
      {"body longer than its length", rawOrder(12, 13), -1, false},
      {"negative body length", rawOrder(-1, 0), -1, false},
      {"huge body length", rawOrder(INT32_MAX, 4), -1, false},
      {"exact", full, -1, true},
      {"negative length", full, -5, false},
      {"length beyond the i32 range", full, int64_t{1} << 32, false},
  };
  // Every case runs through the same reader call, and only the expected result differs.
  for (const auto& c : cases) {
    NPC_S_PVM_ORDER_MSG_VIEW v;
    // A len of -1 stands for the buffer's real size; any other value is passed as given, so a
    // length that is negative or needs more than 32 bits reaches the reader.
    int64_t len = c.len == -1 ? static_cast<int64_t>(c.bytes.size()) : c.len;
    // An empty vector's data() may be any value, so the empty case passes a null pointer with
    // length 0.
    const void* p = c.bytes.empty() ? nullptr : c.bytes.data();
    // A message holds together only when the head fits and iBodyLen equals the bytes after it:
    // rawOrder(12, 11) gives 35 bytes and 35 - 24 = 11, not 12, so it is refused.
    EXPECT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(p, len, &v), c.ok ? 1 : 0) << c.what;
    if (!c.ok) {
      // A refused read must leave the view without a body pointer, rather than one pointing into
      // bytes that were rejected.
      EXPECT_EQ(v.pBody, nullptr) << c.what;
    }
  }
  // A message that holds together is described by its view.
  NPC_S_PVM_ORDER_MSG_VIEW v;
  // The view points into the caller's buffer: pBody is 24 bytes in, and iMsgLen is 24 + 12 = 36.
  ASSERT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(full.data(), static_cast<int64_t>(full.size()), &v), 1);
  EXPECT_EQ(v.tHead.iMsgId, ORDER_OPEN_REALPLAY);
  EXPECT_EQ(v.tHead.dwTransId, 0x80000001u);
  EXPECT_EQ(v.pBody, full.data() + 24);
  EXPECT_EQ(v.iMsgLen, 36);
}

TEST(PvmMsgRead, NetworkMessagesThatDoNotHoldTogetherAreRefused) {
  NPC_S_PVM_NET_MSG_CONN_IDS m;
  // The id-only layout has an 8-byte body (see IdOnlyMessagesShareOneLayout); behind a 20-byte net
  // head the whole message is 28 bytes.
  NPC_F_PVM_MSG_InitNetConnIds(&m, NET_TCP_DISCONNECT, 7, 9);
  std::vector<uint8_t> ok(reinterpret_cast<uint8_t*>(&m), reinterpret_cast<uint8_t*>(&m) + sizeof m);
  NPC_S_PVM_NET_MSG_VIEW v;
  // 28 is the exact size; 19 falls short of the 20-byte head and 27 cuts the body.
  EXPECT_EQ(NPC_F_PVM_MSG_ReadNetMsg(ok.data(), 28, &v), 1);
  EXPECT_EQ(NPC_F_PVM_MSG_ReadNetMsg(ok.data(), 19, &v), 0);  // shorter than the head
  EXPECT_EQ(NPC_F_PVM_MSG_ReadNetMsg(ok.data(), 27, &v), 0);  // body cut short
  // With the full buffer present, the reader still refuses when iBodyLen is not the byte count
  // after the head, whether it is smaller or negative.
  m.tHead.iBodyLen = 4;                                       // length field disagrees
  EXPECT_EQ(NPC_F_PVM_MSG_ReadNetMsg(&m, sizeof m, &v), 0);
  m.tHead.iBodyLen = -8;
  EXPECT_EQ(NPC_F_PVM_MSG_ReadNetMsg(&m, sizeof m, &v), 0);
}

TEST(PvmMsgRead, FixedBodiesNeedTheirWholeSize) {
  NPC_S_PVM_ORDER_BODY_PTZ body{};
  body.dwCameraConnId = 0x00030001;
  body.iPtzCmd = 21;
  std::vector<uint8_t> msg;
  // Builds a PTZ request with transaction id 1; the body's first four bytes are the camera
  // connection id.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildRequest(&msg, ORDER_PTZ, 1, 1009, &body, sizeof body), 1);
  NPC_S_PVM_ORDER_MSG_VIEW v;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(msg.data(), static_cast<int64_t>(msg.size()), &v), 1);

  NPC_S_PVM_ORDER_BODY_PTZ got;
  // The exact reader accepts a type only when its size equals the body length.
  EXPECT_EQ(NPC_F_PVM_MSG_ReadOrderBodyExact(v, &got), 1);
  EXPECT_EQ(got.iPtzCmd, 21);
  NPC_S_PVM_ORDER_BODY_CAMERA_ID id;
  // The camera-id body is read from the front of the PTZ body, because dwCameraConnId comes first
  // in both.
  EXPECT_EQ(NPC_F_PVM_MSG_ReadOrderBody(v, &id), 1);  // a prefix is fine
  EXPECT_EQ(id.dwCameraConnId, 0x00030001u);
  // The same prefix is refused as the exact body, since the sizes differ.
  EXPECT_EQ(NPC_F_PVM_MSG_ReadOrderBodyExact(v, &id), 0);  // but not as the exact body
  NPC_S_PVM_ORDER_BODY_ALARM_DATA alarm;
  // Preset so that the next check can tell a zeroed output from one left untouched.
  alarm.iAlarmType = 99;
  // A type longer than the body is refused, and the output is cleared rather than filled in part.
  EXPECT_EQ(NPC_F_PVM_MSG_ReadOrderBody(v, &alarm), 0);  // longer than the body
  EXPECT_EQ(alarm.iAlarmType, 0);                        // and zeroed, not half-read
}

// ---------------------------------------------------------------------------------------------
// Answers.

TEST(PvmMsgResp, ResponseInPlaceKeepsIdentityAndBody) {
  NPC_S_PVM_ORDER_BODY_QUERY_CUR_CHSTREAMNO body{};
  body.dwCameraConnId = 0x12340005;
  std::vector<uint8_t> msg;
  // A 4-byte camera id plus 4 more bytes makes an 8-byte body, which the check on offset 20
  // confirms.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildRequest(&msg, ORDER_QUERY_CUR_CHSTREAMNO, 0x81000042u, 2060, &body, sizeof body), 1);
  // Byte 28 is the first body byte after the camera id, standing in for an answer field that must
  // survive the rewrite.
  msg[28] = 3;  // the module writes its answer fields into the body

  // The answer is made in place: only the type (offset 4) and the result (offset 16) change, while
  // id, transaction id, vendor, body length and body stay.
  ASSERT_EQ(NPC_F_PVM_MSG_SetOrderResp(msg.data(), static_cast<int64_t>(msg.size()), 2019), 1);
  EXPECT_EQ(i32At(msg, 0), ORDER_QUERY_CUR_CHSTREAMNO);
  EXPECT_EQ(i32At(msg, 4), NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE);
  EXPECT_EQ(u32At(msg, 8), 0x81000042u);
  EXPECT_EQ(u32At(msg, 12), 2060u);
  EXPECT_EQ(i32At(msg, 16), 2019);
  EXPECT_EQ(i32At(msg, 20), 8);
  EXPECT_EQ(u32At(msg, 24), 0x12340005u);
  EXPECT_EQ(msg[28], 3);

  // A malformed message is left as it was.
  std::vector<uint8_t> bad = rawOrder(12, 4);
  std::vector<uint8_t> before = bad;
  EXPECT_EQ(NPC_F_PVM_MSG_SetOrderResp(bad.data(), static_cast<int64_t>(bad.size()), 1), 0);
  EXPECT_EQ(bad, before);
}

TEST(PvmMsgResp, ResponseWithNewBodyKeepsTheRequestHead) {
  NPC_S_PVM_ORDER_BODY_QUERY_RECFILE q{};
  q.dwCameraConnId = 0x00070002;
  q.dwFileType = 0xFF;
  std::vector<uint8_t> requ;
  ASSERT_EQ(NPC_F_PVM_MSG_BuildRequest(&requ, ORDER_QUERY_RECFILE, 0x80ABCDEFu, 1009, &q, sizeof q), 1);

  // Two zeroed record slots, the second with a file size to find after the round trip.
  NPC_S_MON_DEV_REC_FILE recs[2]{};
  recs[1].iFileSize = 4096;
  q.iRecNum = 2;
  std::vector<uint8_t> resp;
  // The answer takes the request's head (id, transaction id, vendor) with the response type,
  // followed by the new fixed part and the records.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildOrderResp(&resp, requ.data(), static_cast<int64_t>(requ.size()), 0, &q, sizeof q, recs,
                                         sizeof recs),
            1);
  // 24-byte head + 36-byte query body + 2 × 176-byte records = 412 bytes.
  ASSERT_EQ(resp.size(), 24u + 36 + 2 * 176);
  NPC_S_PVM_ORDER_MSG_VIEW v;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(resp.data(), static_cast<int64_t>(resp.size()), &v), 1);
  EXPECT_EQ(v.tHead.iMsgId, ORDER_QUERY_RECFILE);
  EXPECT_EQ(v.tHead.iMsgType, NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE);
  EXPECT_EQ(v.tHead.dwTransId, 0x80ABCDEFu);
  EXPECT_EQ(v.tHead.dwVendorId, 1009u);

  NPC_S_PVM_RECORD_ARRAY a;
  // The records start at offset 36 of the body, right after the query fixed part; each is 176
  // bytes and their number is capped by the page constant.
  ASSERT_EQ(NPC_F_PVM_MSG_ReadRecordArray(v, 32, 36, 176, NPC_D_PVM_REC_FILE_PAGE_NUM, &a), 1);
  EXPECT_EQ(a.iRecNum, 2);
  NPC_S_MON_DEV_REC_FILE r;
  ASSERT_EQ(NPC_F_PVM_MSG_GetRecord(a, 1, &r), 1);
  EXPECT_EQ(r.iFileSize, 4096);
  // Valid indices run from 0 to iRecNum - 1, so 2 and -1 are both refused.
  EXPECT_EQ(NPC_F_PVM_MSG_GetRecord(a, 2, &r), 0);
  EXPECT_EQ(NPC_F_PVM_MSG_GetRecord(a, -1, &r), 0);

  std::vector<uint8_t> none;
  // A 23-byte request cannot hold the 24-byte head, so no answer is built.
  EXPECT_EQ(NPC_F_PVM_MSG_BuildOrderResp(&none, requ.data(), 23, 0, &q, sizeof q), 0);
}

// ---------------------------------------------------------------------------------------------
// Record arrays: the count and the body length must agree exactly.

TEST(PvmMsgRead, RecordArraysMustFitTheBodyExactly) {
  // count is the value written into iRecNum; records is how many 224-byte slots actually follow
  // it.
  struct Case {
    const char* what;
    int32_t count;
    size_t records;  // records actually present
    bool ok;
  };
  const Case cases[] = {
      {"none", 0, 0, true},
      {"three", 3, 3, true},
      {"count above what is there", 4, 3, false},
      {"count below what is there", 2, 3, false},
      {"negative count", -1, 0, false},
      {"count above the page", 65, 65, false},
      {"count whose product wraps 32 bits", 0x7FFFFFFF, 1, false},
  };
  for (const auto& c : cases) {
    NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE q{};
    q.iRecNum = c.count;
    // The records' contents do not matter here, only their number.
    std::vector<uint8_t> recs(c.records * sizeof(NPC_S_MON_FILE_HEAD_INFO), 0);
    std::vector<uint8_t> msg;
    // The builder only concatenates head, fixed part and records, so it succeeds even when iRecNum
    // disagrees, leaving the check to the reader.
    ASSERT_EQ(NPC_F_PVM_MSG_BuildOrderMsg(&msg, NPC_F_PVM_MSG_OrderHead(ORDER_NSP_QUERY_FILE, 1, 5, 1009, 0), &q,
                                          sizeof q, recs.data(), recs.size()),
              1);
    NPC_S_PVM_ORDER_MSG_VIEW v;
    ASSERT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(msg.data(), static_cast<int64_t>(msg.size()), &v), 1);
    NPC_S_PVM_RECORD_ARRAY a;
    // The body must hold exactly 68 + count × 224 bytes with 0 ≤ count ≤ the page limit: "three"
    // needs 68 + 672 = 740, and the 65-record case fails on the limit even though its bytes agree.
    EXPECT_EQ(NPC_F_PVM_MSG_ReadRecordArray(v, 64, 68, 224, NPC_D_PVM_REC_FILE_PAGE_NUM, &a), c.ok ? 1 : 0) << c.what;
  }
}

TEST(PvmMsgRead, RangeRecordsAreReadFromTheFrontOfFullSlots) {
  NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE_RANGE q{};
  q.iRecNum = 2;
  std::vector<uint8_t> recs(2 * 224, 0);
  // Fills the first 36 bytes of slot 1, at body offsets 224..259 after the fixed part, with 1..36,
  // so a read can show where it started and stopped.
  for (int i = 0; i < 36; ++i) recs[224 + i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> msg;
  ASSERT_EQ(NPC_F_PVM_MSG_BuildOrderMsg(&msg, NPC_F_PVM_MSG_OrderHead(ORDER_NSP_QUERY_FILE_RANGE, 1, 5, 1009, 0), &q,
                                        sizeof q, recs.data(), recs.size()),
            1);
  NPC_S_PVM_ORDER_MSG_VIEW v;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(msg.data(), static_cast<int64_t>(msg.size()), &v), 1);
  NPC_S_PVM_RECORD_ARRAY a;
  // The slot size stays that of the full file-head record, while the range record copied out next
  // is shorter.
  ASSERT_EQ(NPC_F_PVM_MSG_ReadRecordArray(v, 64, 68, sizeof(NPC_S_MON_FILE_HEAD_INFO), 64, &a), 1);
  NPC_S_MON_FILE_RANGE_INFO r;
  // GetRecord copies the record type's size from the start of slot 1, so ucData[0] and ucData[35]
  // are the bytes written as 1 and 36.
  ASSERT_EQ(NPC_F_PVM_MSG_GetRecord(a, 1, &r), 1);
  EXPECT_EQ(r.ucData[0], 1);
  EXPECT_EQ(r.ucData[35], 36);

  // A record type longer than the slots is refused.
  NPC_S_PVM_RECORD_ARRAY small = a;
  // The range record is 36 bytes; with slots of 28 bytes it would reach past its slot, so the copy
  // is refused.
  small.iRecSize = 28;
  EXPECT_EQ(NPC_F_PVM_MSG_GetRecord(small, 0, &r), 0);
}

// ---------------------------------------------------------------------------------------------
// Builders.

TEST(PvmMsgBuild, SwitchChannelCarriesMinusOneAs0xFFFF) {
  NPC_S_PVM_ORDER_BODY_SWITCH_CHANNEL b;
  // Arguments are the camera id, the channel and the stream; -1 means "any" and is stored as the
  // 16-bit 0xFFFF.
  NPC_F_PVM_MSG_SetSwitchChannel(&b, 0x00AA0001, -1, 1);
  std::vector<uint8_t> msg;
  ASSERT_EQ(NPC_F_PVM_MSG_BuildRequest(&msg, ORDER_SWITCH_CHANNEL, 0x80000007u, 1009, &b, sizeof b), 1);
  // 24-byte head + 4-byte camera id + two 16-bit fields = 32 bytes.
  ASSERT_EQ(msg.size(), 32u);
  // Channel -1 appears as FF FF at bytes 28..29, and stream 1 as 01 00 at 30..31, low byte first.
  EXPECT_EQ(msg[28], 0xFF);
  EXPECT_EQ(msg[29], 0xFF);
  EXPECT_EQ(msg[30], 0x01);
  EXPECT_EQ(msg[31], 0x00);
  NPC_F_PVM_MSG_SetSwitchChannel(&b, 0x00AA0001, 3, -1);
  EXPECT_EQ(b.iChNo, 3);
  EXPECT_EQ(b.iStreamNo, 0xFFFF);
}

TEST(PvmMsgBuild, MediaDataIsHundredPlusNAndReadsBack) {
  NPC_S_MON_MEDIA_FRAME_HEAD h{};
  h.iMediaType = NPC_D_MON_MEDIA_TYPE_VIDEO;
  h.iVideoFrameType = NPC_D_MON_VIDEO_FRAME_TYPE_I;
  h.iTimestamp = 123456;
  const uint8_t data[5] = {0, 0, 0, 1, 0x65};
  std::vector<uint8_t> msg;
  // The layout is: head (24), camera id (4), frame head (bytes 28..95), data length (at 96), then
  // the data from byte 100.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildMediaData(&msg, 1009, 0x55550003, h, data, sizeof data), 1);
  ASSERT_EQ(msg.size(), 100u + sizeof data);
  EXPECT_EQ(i32At(msg, 0), ORDER_MEDIA_DATA);
  EXPECT_EQ(i32At(msg, 4), 0);   // notification
  EXPECT_EQ(u32At(msg, 8), 0u);  // nobody waits for it
  // The body length is 76 + N: 4 + 68 + 4 fixed bytes plus the 5 data bytes.
  EXPECT_EQ(i32At(msg, 20), 76 + 5);
  EXPECT_EQ(u32At(msg, 24), 0x55550003u);
  EXPECT_EQ(i32At(msg, 28 + 4), 123456);  // iTimestamp inside the frame head
  EXPECT_EQ(i32At(msg, 96), 5);
  EXPECT_EQ(msg[100 + 4], 0x65);

  NPC_S_PVM_ORDER_MSG_VIEW v;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(msg.data(), static_cast<int64_t>(msg.size()), &v), 1);
  NPC_S_PVM_FRAME_DATA_VIEW f;
  // The frame view points into the message; the data starts at byte 100 and is not copied.
  ASSERT_EQ(NPC_F_PVM_MSG_ReadMediaData(v, &f), 1);
  EXPECT_EQ(f.dwCameraConnId, 0x55550003u);
  EXPECT_EQ(f.tFrameHead.iVideoFrameType, 1);
  EXPECT_EQ(f.iDataLen, 5);
  EXPECT_EQ(f.pData, msg.data() + 100);
  // Another order code is not a media message.
  NPC_S_PVM_FRAME_DATA_VIEW other;
  // The download reader checks the message id first, so a media message is refused.
  EXPECT_EQ(NPC_F_PVM_MSG_ReadRecDownloadData(v, &other), 0);
}

TEST(PvmMsgBuild, EmptyEndFrameReadsAsNoDataWithItsFlag) {
  NPC_S_MON_MEDIA_FRAME_HEAD h{};
  h.iFrameFlag = NPC_D_MON_FRAME_FLAG_END;
  std::vector<uint8_t> msg;
  // With no data, the message is the 100-byte fixed part alone and the frame flag still reads
  // back.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildMediaData(&msg, 1009, 9, h, nullptr, 0), 1);
  ASSERT_EQ(msg.size(), 100u);
  NPC_S_PVM_ORDER_MSG_VIEW v;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(msg.data(), 100, &v), 1);
  NPC_S_PVM_FRAME_DATA_VIEW f;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadMediaData(v, &f), 1);
  EXPECT_EQ(f.iDataLen, 0);
  EXPECT_EQ(f.tFrameHead.iFrameFlag, 2);

  // A media message whose body is shorter than the fixed part is refused.
  std::vector<uint8_t> cut;
  // Copies only 75 of the 76 fixed body bytes under a media id: the outer message holds together,
  // but the media reader needs the whole fixed part.
  NPC_F_PVM_MSG_BuildNotify(&cut, ORDER_MEDIA_DATA, 1009, msg.data() + 24, 75);
  ASSERT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(cut.data(), static_cast<int64_t>(cut.size()), &v), 1);
  EXPECT_EQ(NPC_F_PVM_MSG_ReadMediaData(v, &f), 0);
}

TEST(PvmMsgBuild, DownloadEventsAreKindTwo) {
  NPC_S_MON_MEDIA_FRAME_HEAD h{};
  h.iMediaType = 2;
  const uint8_t data[3] = {7, 8, 9};
  std::vector<uint8_t> msg;
  // The extra 0xD0 argument is a download id stored in the fixed part, making it 104 bytes, 4 more
  // than media data.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildRecDownloadData(&msg, 1009, 0x10, 0xD0, h, data, 3), 1);
  ASSERT_EQ(msg.size(), 104u + 3);
  EXPECT_EQ(i32At(msg, 4), NPC_D_PVM_ORDER_MSG_TYPE_EVENT);
  NPC_S_PVM_ORDER_MSG_VIEW v;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(msg.data(), static_cast<int64_t>(msg.size()), &v), 1);
  NPC_S_PVM_FRAME_DATA_VIEW f;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadRecDownloadData(v, &f), 1);
  EXPECT_EQ(f.dwDownloadId, 0xD0u);
  EXPECT_EQ(f.iDataLen, 3);
  EXPECT_EQ(f.pData[2], 9);

  // Reuses msg; the builder replaces the 107 bytes with the 24 + 16 state message.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildRecDownloadState(&msg, 2060, 0x10, 0xD0, NPC_D_PVM_DOWNLOAD_STATE_STOPPED, 100), 1);
  ASSERT_EQ(msg.size(), 24u + 16);
  EXPECT_EQ(i32At(msg, 0), EVENT_REC_DOWNLOAD_STATE);
  EXPECT_EQ(i32At(msg, 4), NPC_D_PVM_ORDER_MSG_TYPE_EVENT);
  // The stopped state reads back as 4 at body offset 8, and the 100 passed after it at offset 12.
  EXPECT_EQ(i32At(msg, 24 + 8), 4);
  EXPECT_EQ(i32At(msg, 24 + 12), 100);
}

TEST(PvmMsgBuild, NoticeTextsAreBoundedAndTerminated) {
  std::string longText(600, 'a');
  NPC_S_TD_DATE_TIME t{2024, 5, 6, 7, 8, 9, 0};
  std::vector<uint8_t> msg;
  // The 600-byte text goes into a fixed field at body offset 56 inside a 576-byte body.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildAlarmData(&msg, 1009, 1, 3, t, 4, longText.c_str()), 1);
  ASSERT_EQ(msg.size(), 24u + 576);
  // The field keeps 511 bytes and always ends in a terminator, so the copy stops at 511 of the 600
  // bytes.
  EXPECT_EQ(msg[24 + 56 + 510], 'a');
  EXPECT_EQ(msg[24 + 56 + 511], 0);
  EXPECT_EQ(i32At(msg, 24 + 36), 3);
  // The year is stored little-endian at body offset 40, so its low byte comes first.
  EXPECT_EQ(msg[24 + 40], 2024 & 0xFF);

  // 22 three-byte characters (66 bytes): the cause text keeps 21 of them (63 bytes), no half one.
  std::string chinese;
  for (int i = 0; i < 22; ++i) chinese += "断";
  // The cause field starts at body offset 8 of a 72-byte body, and 200 lands at offset 4.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildNotifyDisconnect(&msg, 1009, 1, 200, chinese.c_str()), 1);
  ASSERT_EQ(msg.size(), 24u + 72);
  const char* text = reinterpret_cast<const char*>(msg.data() + 24 + 8);
  // 63 bytes plus the terminator fill the 64-byte field, and 63 is a whole number of 3-byte
  // characters, so no character is split.
  EXPECT_EQ(strlen(text), 63u);
  EXPECT_EQ(std::string(text), chinese.substr(0, 63));
  EXPECT_EQ(i32At(msg, 24 + 4), 200);
}

TEST(PvmMsgBuild, RefusesWhatCannotBeAMessage) {
  std::vector<uint8_t> msg{1, 2, 3};
  const NPC_S_PVM_ORDER_MSG_HEAD h = NPC_F_PVM_MSG_OrderHead(ORDER_CUSTOM, 0, 0, 1009, 0);
  // A null part with a nonzero length is refused, and the output vector, which held three bytes,
  // is emptied.
  EXPECT_EQ(NPC_F_PVM_MSG_BuildOrderMsg(&msg, h, nullptr, 4), 0);  // null part with a length
  EXPECT_TRUE(msg.empty());
  uint8_t body[12] = {};
  // 2^31 bytes of records cannot be counted in the 32-bit body length, so the build is refused
  // before anything is copied.
  EXPECT_EQ(NPC_F_PVM_MSG_BuildOrderMsg(&msg, h, body, sizeof body, body, size_t{1} << 31), 0);  // too long
  EXPECT_EQ(NPC_F_PVM_MSG_BuildMediaData(&msg, 1, 1, NPC_S_MON_MEDIA_FRAME_HEAD{}, body, size_t{1} << 31), 0);

  uint8_t buf[35];
  // PutOrderMsg writes into a caller's buffer and returns the bytes written: 24 + 12 = 36, or 0
  // when only 35 fit.
  EXPECT_EQ(NPC_F_PVM_MSG_PutOrderMsg(buf, sizeof buf, h, body, sizeof body), 0);  // one byte short
  uint8_t fits[36];
  EXPECT_EQ(NPC_F_PVM_MSG_PutOrderMsg(fits, sizeof fits, h, body, sizeof body), 36);
}

TEST(PvmMsgBuild, ServerOrderBodiesHonourTheirLimits) {
  // One entry more than the maximum, so the calls with 10001 have enough entries to read.
  std::vector<NPC_S_PVM_DEV_STATE_ENTRY> entries(NPC_D_PVM_SRV_QUERY_DEV_MAX_NUM + 1);
  std::vector<uint8_t> body;
  // A count of 0 is refused, as is one above the 10000 accepted below; the body is 8 bytes plus 36
  // per entry.
  EXPECT_EQ(NPC_F_PVM_MSG_BuildSrvQueryDevStateBody(&body, entries.data(), 0, 0), 0);
  EXPECT_EQ(NPC_F_PVM_MSG_BuildSrvQueryDevStateBody(&body, entries.data(), 10001, 0), 0);
  ASSERT_EQ(NPC_F_PVM_MSG_BuildSrvQueryDevStateBody(&body, entries.data(), 10000, 0), 1);
  EXPECT_EQ(body.size(), 8u + 36 * 10000);
  // For 2 entries the body is 8 + 2 × 36 = 80 bytes; the last argument (5) does not change the
  // size.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildSrvQueryDevStateBody(&body, entries.data(), 2, 5), 1);
  EXPECT_EQ(body.size(), 8u + 72);

  std::vector<uint8_t> data(NPC_D_PVM_SRV_TRANS_DATA_MAX_LEN + 1, 'x');
  // Zero data bytes are refused, as is one byte over the maximum; at 131072 the body is a 72-byte
  // fixed part plus the data.
  EXPECT_EQ(NPC_F_PVM_MSG_BuildSrvTransDataBody(&body, "dev", 1, data.data(), 0), 0);
  EXPECT_EQ(NPC_F_PVM_MSG_BuildSrvTransDataBody(&body, "dev", 1, data.data(), data.size()), 0);
  ASSERT_EQ(NPC_F_PVM_MSG_BuildSrvTransDataBody(&body, "dev", 1, data.data(), data.size() - 1), 1);
  EXPECT_EQ(body.size(), 72u + 131072);
  // The data length sits at offset 68 of the fixed part, and the device name, terminated, at
  // offset 0.
  EXPECT_EQ(i32At(body, 68), 131072);
  EXPECT_STREQ(reinterpret_cast<const char*>(body.data()), "dev");
}

TEST(PvmMsgBuild, EngineNoticesComeFromVendorZero) {
  std::vector<uint8_t> msg;
  // Engine notices carry transaction id 0 and vendor 0, and the 36-character id is cut to 31
  // characters so that its 32-byte field ends in a terminator.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildDevStateNotify(&msg, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 1), 1);
  ASSERT_EQ(msg.size(), 24u + 36);
  EXPECT_EQ(i32At(msg, 0), DEV_STATE_NOTIFY);
  EXPECT_EQ(i32At(msg, 4), NPC_D_PVM_ORDER_MSG_TYPE_EVENT);
  EXPECT_EQ(u32At(msg, 8), 0u);
  EXPECT_EQ(u32At(msg, 12), 0u);
  EXPECT_EQ(strlen(reinterpret_cast<const char*>(msg.data() + 24)), 31u);
  // The state value follows the 32-byte id field.
  EXPECT_EQ(i32At(msg, 24 + 32), 1);

  NPC_S_PVM_ORDER_BODY_CONN_SRV_INFO_NOTIFY info{};
  info.usAuthSrvPort = 8000;
  ASSERT_EQ(NPC_F_PVM_MSG_BuildConnSrvInfoNotify(&msg, info), 1);
  ASSERT_EQ(msg.size(), 24u + 76);
  // The port is stored little-endian at body offset 18 of the 76-byte body.
  EXPECT_EQ(msg[24 + 18], 8000 & 0xFF);
}

TEST(PvmMsgBuild, TalkExAnswerCarriesTheDeviceFormatLast) {
  NPC_S_PVM_ORDER_BODY_START_TALK_EX b{};
  b.dwCameraConnId = 0x44;
  NPC_S_MON_MEDIA_TALK_FORMAT dev{};
  dev.iAudioCodecId = 21;
  dev.iAudioSampleRate = 8000;
  dev.iVideoFrameType = 1;
  // Places the device format right after the 4-byte camera id, where the reader is shown to find
  // it.
  memcpy(reinterpret_cast<uint8_t*>(&b) + 4, &dev, sizeof dev);
  std::vector<uint8_t> msg;
  ASSERT_EQ(NPC_F_PVM_MSG_BuildOrderMsg(&msg, NPC_F_PVM_MSG_OrderHead(ORDER_START_TALK_EX, 1, 9, 1009, 0), &b, sizeof b),
            1);
  NPC_S_PVM_ORDER_MSG_VIEW v;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(msg.data(), static_cast<int64_t>(msg.size()), &v), 1);
  NPC_S_MON_MEDIA_TALK_FORMAT got;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadTalkExDevFormat(v, &got), 1);
  EXPECT_EQ(got.iAudioCodecId, 21);
  EXPECT_EQ(got.iAudioSampleRate, 8000);
  EXPECT_EQ(got.iVideoFrameType, 1);

  // A body too short to hold the camera id and a format is refused.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildOrderMsg(&msg, NPC_F_PVM_MSG_OrderHead(ORDER_START_TALK_EX, 1, 9, 1009, 0), &b, 44), 1);
  ASSERT_EQ(NPC_F_PVM_MSG_ReadOrderMsg(msg.data(), static_cast<int64_t>(msg.size()), &v), 1);
  EXPECT_EQ(NPC_F_PVM_MSG_ReadTalkExDevFormat(v, &got), 0);
}

// ---------------------------------------------------------------------------------------------
// Network messages.

TEST(PvmNetMsg, TcpConnectRequestAndItsAnswer) {
  NPC_S_PVM_NET_MSG_TCP_CONNECT m;
  NPC_F_PVM_MSG_InitNetTcpConnect(&m);
  EXPECT_EQ(m.tHead.iMsgId, NET_TCP_CONNECT);
  EXPECT_EQ(m.tHead.iMsgType, NPC_D_PVM_NET_MSG_TYPE_REQUEST);
  // The request body is 324 bytes, so the whole message is 20 + 324 = 344 bytes, which is why 343
  // below counts as cut.
  EXPECT_EQ(m.tHead.iBodyLen, 324);
  m.ucConnFlags = NPC_F_PVM_MSG_MakeConnFlags(5, true, 9);
  // 0x9D = 0x90 + 0x08 + 0x05: port index 9 in the high four bits, the no-direct flag, and mode 5
  // in the low bits, each read back by its accessor.
  EXPECT_EQ(m.ucConnFlags, 0x9D);
  EXPECT_EQ(NPC_F_PVM_MSG_ConnFlagsMode(m.ucConnFlags), 5);
  EXPECT_TRUE(NPC_F_PVM_MSG_ConnFlagsNoDirect(m.ucConnFlags));
  EXPECT_EQ(NPC_F_PVM_MSG_ConnFlagsPortIndex(m.ucConnFlags), 9);

  // The engine turns the request into its answer in place.
  auto* bytes = reinterpret_cast<uint8_t*>(&m);
  // Rewrites the request as its answer in the same bytes; the failure constant reads back as
  // iResult 8, and the flags are untouched.
  ASSERT_EQ(NPC_F_PVM_MSG_SetNetResp(bytes, sizeof m, NPC_D_PVM_NET_CONN_SETUP_FAIL), 1);
  NPC_S_PVM_NET_MSG_VIEW v;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadNetMsg(bytes, sizeof m, &v), 1);
  NPC_S_PVM_NET_MSG_TCP_CONNECT got;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadNetFixed(v, &got), 1);
  EXPECT_EQ(got.tHead.iMsgType, NPC_D_PVM_NET_MSG_TYPE_RESPONSE);
  EXPECT_EQ(got.tHead.iResult, 8);
  EXPECT_EQ(got.ucConnFlags, 0x9D);
  EXPECT_EQ(NPC_F_PVM_MSG_SetNetResp(bytes, 343, 0), 0);  // a cut message is not answered
}

TEST(PvmNetMsg, SendDataCarriesEveryByteBehindTheFixedPart) {
  const uint8_t data[4] = {1, 2, 3, 4};
  std::vector<uint8_t> msg;
  // Fixed fields after the 20-byte head: the two ids, the data length, an unchecked field (the 0
  // argument) and the data type at 36; the data starts at byte 40.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildNetSendData(&msg, 0x11, 0x22, 0, NPC_D_PVM_NET_DATA_TYPE_MEDIA, data, 4), 1);
  ASSERT_EQ(msg.size(), 44u);
  EXPECT_EQ(i32At(msg, 0), NET_SEND_DATA);
  // The body length is 20 fixed bytes plus 4 data bytes, and 20 + 24 = 44 bytes overall.
  EXPECT_EQ(i32At(msg, 16), 24);
  EXPECT_EQ(u32At(msg, 20), 0x11u);
  EXPECT_EQ(u32At(msg, 24), 0x22u);
  EXPECT_EQ(i32At(msg, 28), 4);
  EXPECT_EQ(i32At(msg, 36), 1);
  EXPECT_EQ(msg[43], 4);

  // A wrong length field does not change which bytes are the data.
  msg[28] = 99;
  NPC_S_PVM_NET_MSG_VIEW v;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadNetMsg(msg.data(), static_cast<int64_t>(msg.size()), &v), 1);
  NPC_S_PVM_NET_DATA_VIEW d;
  ASSERT_EQ(NPC_F_PVM_MSG_ReadNetSendData(v, &d), 1);
  EXPECT_EQ(d.iDataLen, 4);
  EXPECT_EQ(d.iDataLenField, 99);
  EXPECT_EQ(d.iDataType, 1);
  // The frame reader checks the message id, so a send-data message is refused.
  EXPECT_EQ(NPC_F_PVM_MSG_ReadNetFrameData(v, &d), 0);  // not a frame message

  // Frames reassembled from UDP: body length is the frame length plus 12.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildNetFrameData(&msg, NET_RECV_MEDIA_FRAME, 0x11, 0x22, data, 4), 1);
  EXPECT_EQ(i32At(msg, 16), 16);
  ASSERT_EQ(NPC_F_PVM_MSG_ReadNetMsg(msg.data(), static_cast<int64_t>(msg.size()), &v), 1);
  ASSERT_EQ(NPC_F_PVM_MSG_ReadNetFrameData(v, &d), 1);
  EXPECT_EQ(d.iDataLen, 4);
  EXPECT_EQ(d.pData[0], 1);
}

TEST(PvmNetMsg, IdOnlyMessagesShareOneLayout) {
  // All three codes use the same 8-byte body of two ids, and the third argument lands in
  // dwLogicTcpConnId.
  for (int32_t code : {NET_TCP_DISCONNECT, NET_REDIRECT_DATA, NET_REQU_CLEAR_CACHE}) {
    NPC_S_PVM_NET_MSG_CONN_IDS m;
    NPC_F_PVM_MSG_InitNetConnIds(&m, code, 0xAB, 0xCD);
    EXPECT_EQ(m.tHead.iMsgId, code);
    EXPECT_EQ(m.tHead.iBodyLen, 8);
    EXPECT_EQ(m.dwLogicTcpConnId, 0xCDu);
  }
  NPC_S_PVM_NET_MSG_SWITCH_MEDIA_TRANS_MODE s;
  NPC_F_PVM_MSG_InitNetSwitchMediaTransMode(&s, 1, 2, 3);
  EXPECT_EQ(s.tHead.iMsgId, NET_SWITCH_MEDIA_TRANS_MODE);
  EXPECT_EQ(s.tHead.iBodyLen, 12);
}

// ---------------------------------------------------------------------------------------------
// Tables.

TEST(PvmTables, AliasesAreTheSameOrders) {
  // Alias names are the same numbers as their canonical orders, so a lookup by alias returns the
  // canonical name.
  EXPECT_EQ(ORDER_SEARCHRECFILE, 544);
  EXPECT_EQ(ORDER_SATRT_TALK, 560);
  EXPECT_EQ(ORDER_SATRT_Alarm, 576);
  EXPECT_EQ(ORDER_Stop_Alarm, 577);
  EXPECT_EQ(ORDER_CHANGEPASSWORD, 640);
  EXPECT_EQ(ORDER_P2PPort_Data, 675);
  EXPECT_STREQ(NPC_F_PVM_GetOrderName(ORDER_SEARCHRECFILE), "ORDER_QUERY_RECFILE");
  EXPECT_STREQ(NPC_F_PVM_GetOrderName(676), "ORDER_Dev_PublicIpAddr");
  // Codes without a table row give a null name rather than a placeholder text.
  EXPECT_EQ(NPC_F_PVM_GetOrderName(546), nullptr);
  EXPECT_STREQ(NPC_F_PVM_GetNetMsgName(12), "NET_RECV_MEDIA_FRAME");
  EXPECT_EQ(NPC_F_PVM_GetNetMsgName(7), nullptr);
  EXPECT_STREQ(NPC_F_PVM_GetOrderMsgTypeName(2), "NPC_D_PVM_ORDER_MSG_TYPE_EVENT");
  EXPECT_STREQ(NPC_F_PVM_GetEventTypeName(0), "NPC_D_PVM_EVENT_TYPE_NET_DATA");
}

TEST(PvmTables, VendorIdsInRegistrationOrder) {
  const uint32_t order[] = {1007, 2060, 2140, 2150, 1004, 2050, 2160, 1009, 2170, 1010};
  const char* names[] = {"HMCP", "HZXM", "GZQH", "ALRS", "OWSP", "BJHB", "GZJK", "QXSP", "SZQH", "EPMY"};
  std::vector<uint32_t> listed;
// The vendor list is an X-macro: each entry expands KORVEN_TEST_X(id, name) once, in registration
// order.
#define KORVEN_TEST_X(id, name) listed.push_back(id);
  NPC_PVM_VENDOR_LIST(KORVEN_TEST_X)
#undef KORVEN_TEST_X
  ASSERT_EQ(listed.size(), static_cast<size_t>(NPC_D_PVM_VENDOR_NUM));
  for (int i = 0; i < NPC_D_PVM_VENDOR_NUM; ++i) {
    EXPECT_EQ(listed[i], order[i]);
    EXPECT_STREQ(NPC_F_PVM_GetVendorName(order[i]), names[i]);
  }
  EXPECT_EQ(NPC_D_PVM_VENDOR_ID_QXSP, 1009u);
  // Ids not in the list, including 0, have no name.
  EXPECT_EQ(NPC_F_PVM_GetVendorName(0), nullptr);
  EXPECT_EQ(NPC_F_PVM_GetVendorName(2020), nullptr);
}

// A module record's order table: device work, local answers, and nothing for the rest.
TEST(PvmTables, OrderHandlingFollowsTheRecordsTable) {
  // Handling kinds: work sent to the device, an answer made locally, or not handled.
  const int D = NPC_D_PVM_ORDER_DEV_WORK, L = NPC_D_PVM_ORDER_LOCAL, N = NPC_D_PVM_ORDER_NOT_HANDLED;
  const NPC_S_PVM_ORDER_ROW rows[] = {{513, D, nullptr}, {516, D, nullptr}, {528, D, nullptr}, {534, L, nullptr},
                                      {592, L, nullptr}, {593, L, nullptr}, {771, D, nullptr}};
  NPC_S_PVM_MODULE_RECORD r{};
  r.pOrders = rows;
  r.iOrderNum = static_cast<int>(sizeof rows / sizeof rows[0]);
  const std::pair<int32_t, int> cases[] = {{512, N}, {513, D}, {514, N}, {516, D}, {528, D}, {534, L}, {535, N},
                                           {592, L}, {593, L}, {594, N}, {771, D}, {772, N}, {-1, N}};
  // Each code present in the table returns its row's kind; every absent code, including negative
  // ones and the neighbours of listed codes, is not handled.
  for (const auto& c : cases) EXPECT_EQ(NPC_F_PVM_GetOrderHandling(&r, c.first), c.second) << c.first;
  // The row found is the table's own element, not a copy.
  EXPECT_EQ(NPC_F_PVM_FindOrderRow(&r, 771), &rows[6]);
  EXPECT_EQ(NPC_F_PVM_GetOrderHandling(nullptr, 513), N);
  // A null table with a nonzero count is treated as having no rows.
  r.pOrders = nullptr;  // a null table with a count is no table
  EXPECT_EQ(NPC_F_PVM_GetOrderHandling(&r, 534), N);
}

// ---------------------------------------------------------------------------------------------
// Result codes.

TEST(PvmResult, ResultCodesMapToCameraErrorsAndTexts) {
  struct Case {
    int32_t iResult;
    int32_t cameraError;
    const char* english;
    const char* chinese;
  };
  const Case cases[] = {
      {0, 0, "success", "成功"},
      {1001, 1, "system error", "系统错误"},
      {1002, 112, "dev offline", "设备离线"},
      {1004, 2, "Network connection timeout", "网络连接超时"},
      {1005, 153, "End to end connection closed", "对端关闭连接"},
      {1009, 9, "other fail", "其它失败"},
      {2011, 135, "Resources have not been opened", "资源已未被打开"},
      {2021, 146, "Not support force i frame", "不支持强制I帧"},
      {2024, 13, "Message function error", "消息功能错误"},
      {2027, 151, "Sub stream no error", "子码流号错误"},
      {3002, 138, "Local Resource no idle", "本地无空闲资源可使用"},
      {3006, 23, "RBUDP pipe anomaly", "可靠UDP管道异常"},
      // Codes outside the list: "other" below the custom range, passed through from 6150 on.
      {1008, 9, "other cause：1008.", "其它原因：1008."},
      {8, 9, "other cause：8.", "其它原因：8."},
      {-5, 9, "other cause：-5.", "其它原因：-5."},
      {6149, 9, "other cause：6149.", "其它原因：6149."},
      {6150, 6150, "custom error：6150.", "自定义错误码：6150."},
      {70000, 70000, "custom error：70000.", "自定义错误码：70000."},
  };
  for (const auto& c : cases) {
    char en[128], cn[128];
    // The second argument picks English (1) or Chinese (0) text; both calls must return the same
    // camera error.
    EXPECT_EQ(NPC_F_PVM_TransErrorCode(c.iResult, 1, en, sizeof en), c.cameraError) << c.iResult;
    EXPECT_EQ(NPC_F_PVM_TransErrorCode(c.iResult, 0, cn, sizeof cn), c.cameraError) << c.iResult;
    EXPECT_STREQ(en, c.english) << c.iResult;
    EXPECT_STREQ(cn, c.chinese) << c.iResult;
  }
}

TEST(PvmResult, TheTableIsOneRowPerCodeAndTextsCutCleanly) {
  // The table has 43 rows, each code appears only once, and lookup finds each row in the table
  // itself.
  int n = 0;
  const NPC_S_PVM_ERRORCODE_INFO* t = NPC_F_PVM_GetErrorCodeTable(&n);
  ASSERT_EQ(n, 43);
  std::set<int32_t> codes;
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(codes.insert(t[i].iResult).second) << t[i].iResult;
    EXPECT_EQ(NPC_F_PVM_FindErrorCodeInfo(t[i].iResult), &t[i]);
  }
  EXPECT_STREQ(NPC_F_PVM_FindErrorCodeInfo(2027)->sName, "NPC_D_PVM_ERRORCODE_SUB_STREAM_NO_ERROR");

  // A small buffer keeps whole characters: "设备离线" is 12 bytes, an 8-byte buffer takes two.
  char small[8];
  // 8 bytes leave 7 for text, so two 3-byte characters (6 bytes) fit and the third is dropped
  // whole.
  EXPECT_EQ(NPC_F_PVM_TransErrorCode(1002, 0, small, sizeof small), 112);
  EXPECT_STREQ(small, "设备");
  // "custom error：" cut inside the full-width colon keeps only the ASCII before it.
  char tiny[15];
  // "custom error" is 12 bytes and the full-width colon 3 more; 15 plus a terminator does not fit
  // in 15 bytes, so the text stops before the colon.
  NPC_F_PVM_TransErrorCode(7000, 1, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "custom error");
  // The code alone, without a text.
  EXPECT_EQ(NPC_F_PVM_TransErrorCode(2004, 1, nullptr, 0), 102);
}

// ---------------------------------------------------------------------------------------------
// The module interface: five operations in slot order, no virtual destructor.

class CountingModule final : public NPC_I_PVM_DevProtocol {
 public:
  // Stores the callback and its user pointer, which later calls use; this must run before any
  // order is input.
  int NPC_F_PVM_InitDevProtocolModule(int vendorId, NPC_F_PVM_EVENT_CALLBACK cb, void* user) override {
    vendorId_ = vendorId;
    cb_ = cb;
    user_ = user;
    return 1;
  }
  // Clearing the callback means orders input after this have nowhere to go, so none may be input.
  void NPC_F_PVM_UninitDevProtocolModule() override { cb_ = nullptr; }
  int NPC_F_PVM_InputNetData(unsigned char*, int) override { return 0; }
  // Answers every order in place at once, as a module does for an order without device work.
  int NPC_F_PVM_InputUpOrderData(unsigned char* msg, int len) override {
    // SetOrderResp refuses a malformed message and leaves it unchanged; this module then returns 0
    // and raises no event.
    if (!NPC_F_PVM_MSG_SetOrderResp(msg, len, 0)) return 0;
    // The answer is the caller's own buffer, rewritten in place and passed to the callback with
    // the stored vendor id.
    cb_(user_, NPC_D_PVM_EVENT_TYPE_ORDER_DATA, static_cast<unsigned>(vendorId_), msg, len);
    return 1;
  }
  int NPC_F_PVM_Timer() override { return 0; }

 private:
  int vendorId_ = 0;
  NPC_F_PVM_EVENT_CALLBACK cb_ = nullptr;
  void* user_ = nullptr;
};

TEST(PvmDevProtocol, ModuleAnswersThroughTheCallback) {
  // With no virtual destructor, a module must not be deleted through an NPC_I_PVM_DevProtocol
  // pointer; the test object lives on the stack.
  static_assert(!std::has_virtual_destructor<NPC_I_PVM_DevProtocol>::value, "no virtual destructor");
  static_assert(std::is_abstract<NPC_I_PVM_DevProtocol>::value, "an interface");
  struct Seen {
    int kind = -1;
    unsigned vendor = 0;
    std::vector<uint8_t> msg;
  } seen;
  CountingModule m;
  NPC_I_PVM_DevProtocol* p = &m;
  ASSERT_EQ(p->NPC_F_PVM_InitDevProtocolModule(
                1007,
                [](void* user, int kind, unsigned vendor, unsigned char* msg, int len) {
                  auto* s = static_cast<Seen*>(user);
                  s->kind = kind;
                  s->vendor = vendor;
                  // Copies the bytes, because msg is the caller's buffer and is only borrowed for
                  // the call.
                  s->msg.assign(msg, msg + len);
                },
                &seen),
            1);
  NPC_S_PVM_ORDER_BODY_PTZ b{};
  std::vector<uint8_t> msg;
  ASSERT_EQ(NPC_F_PVM_MSG_BuildRequest(&msg, ORDER_PTZ, 0x80000009u, 1007, &b, sizeof b), 1);
  // Calls through the interface pointer, so the override is reached by the interface's dispatch.
  p->NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
  EXPECT_EQ(seen.kind, NPC_D_PVM_EVENT_TYPE_ORDER_DATA);
  EXPECT_EQ(seen.vendor, 1007u);
  ASSERT_EQ(seen.msg.size(), msg.size());
  // The echoed message shows the response type and the request's transaction id, as SetOrderResp
  // keeps it.
  EXPECT_EQ(i32At(seen.msg, 4), NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE);
  EXPECT_EQ(u32At(seen.msg, 8), 0x80000009u);
  p->NPC_F_PVM_UninitDevProtocolModule();
}

}  // namespace
