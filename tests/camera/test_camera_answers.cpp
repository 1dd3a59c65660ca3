// The camera catalogue beyond codes and texts: answers of and not of their size, short answers
// and record counts that do not match the answer, the result lists, paging of the recording
// search, the download slots, PTZ without waiting, pause and resume against the media time-out,
// the connect-mode query of Play, the alarm flag, the public address copy, the data sent down,
// the time-outs of the orders, allocation failures, and every Chinese text as GB2312.
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bus/pvm_msg.h"
#include "bus/pvm_result.h"
#include "camera/nxtp_camera.h"
#include "camera/nspb_camera_ops.h"
#include "camera/nxtp_camera_ops.h"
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
using korven_test::eventually;
using korven_test::FakeClock;
using korven_test::LogCapture;

// The begin of recording k of a day: one recording a minute from midnight, 30 s long.
NPC_S_TD_DATE_TIME recBegin(int k) { return dateTime(2024, 5, 6, k / 60, k % 60, 0); }
NPC_S_TD_DATE_TIME recEnd(int k) { return dateTime(2024, 5, 6, k / 60, k % 60, 30); }

// A device file record (176 bytes) as a search answer carries it.
Bytes& devRecord(Bytes& b, int k, const NPC_S_TD_DATE_TIME& end) {
  const std::string name = "rec-" + std::to_string(k) + ".h264";
  return b.text(name.c_str(), 128).i32(30).i32(1000 + k).i32(0).i32(1).dt(recBegin(k)).dt(end).u16(2).u16(3).i32(k);
}

// A search answer: the request's fixed part with the count (n unless given), then records
// first..first+n-1, the last one ending as recording lastEndAs where that is given.
constexpr int kAsMany = INT32_MIN;
std::vector<uint8_t> searchPage(int first, int n, int count = kAsMany, int lastEndAs = -1) {
  Bytes b;
  b.u32(0).dt(recBegin(0)).dt(recEnd(200)).u32(0).i32(count == kAsMany ? n : count);
  for (int k = first; k < first + n; ++k)
    devRecord(b, k, k == first + n - 1 && lastEndAs >= 0 ? recEnd(lastEndAs) : recEnd(k));
  return b;
}

class AnswerTest : public CameraTest {
 protected:
  void connect() { ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Connect(kCallTimeoutMs, nullptr, 0, 0), 0) << lastError(); }
  int searchCount(NPC_H_MPI_MON_RESULT_LIST list) {
    int n = 0;
    NPC_S_MPI_MON_REC_FILE r;
    cam->NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
    while (cam->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &r)) ++n;
    return n;
  }
};

// --- Answer sizes ------------------------------------------------------------------------------------

TEST_F(AnswerTest, AnswersOfAndNotOfTheirSize) {
  start();
  connect();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  struct Case {
    const char* what;
    int order;
    std::vector<uint8_t> answer;
    std::function<int()> call;
    int ret;
    int stored;  // -1: not checked (success)
    const char* text;
  };
  int ch = -1, st = -1, level = -1, rights = -1, progress = -1;
  uint16_t versions[4] = {};
  unsigned char verData[16] = {};
  uint32_t flags = 0, rightTable[64] = {}, upgradeId = 0;
  NPC_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST levels{};
  char* buf = nullptr;
  int len = -1;
  Bytes levelAnswer;
  levelAnswer.u32(0).i32(9);
  // The first name fills its 16 bytes without a NUL.
  for (int i = 0; i < 8; ++i)
    levelAnswer.text(i == 0 ? "ABCDEFGHIJKLMNOP" : ("L" + std::to_string(i)).c_str(), 16).i32(i * 10).zeros(8);
  const Case cases[] = {
      {"533 of 8", ORDER_QUERY_CUR_CHSTREAMNO, Bytes().u32(0).u16(4).u16(1),
       [&] { return cam->NPC_F_MPI_MON_Camera_QueryChannelStreamNo(&ch, &st); }, 0, -1, nullptr},
      {"533 of 7", ORDER_QUERY_CUR_CHSTREAMNO, Bytes().u32(0).u16(4).u8(1),
       [&] { return cam->NPC_F_MPI_MON_Camera_QueryChannelStreamNo(&ch, &st); }, 6, 6, "应答消息错误."},
      {"533 of 9", ORDER_QUERY_CUR_CHSTREAMNO, Bytes().u32(0).u16(4).u16(1).u8(0),
       [&] { return cam->NPC_F_MPI_MON_Camera_QueryChannelStreamNo(&ch, &st); }, 6, 6, "应答消息错误."},
      {"535 of 8", ORDER_GET_VIDEO_QUALITY_LEVEL, Bytes().u32(0).i32(4),
       [&] { return cam->NPC_F_MPI_MON_Camera_GetCurVideoQualityLevel(&level); }, 0, -1, nullptr},
      {"535 of 12", ORDER_GET_VIDEO_QUALITY_LEVEL, Bytes().u32(0).i32(4).i32(0),
       [&] { return cam->NPC_F_MPI_MON_Camera_GetCurVideoQualityLevel(&level); }, 5, 6, "应答消息错误."},
      {"665 of 28", ORDER_DUP_QUERY_DEV_VER_INFO, Bytes().u32(0).u16(1).u16(2).u16(3).u16(4).str("v1.2.3-build-xyz"),
       [&] { return cam->NPC_F_MPI_MON_Camera_QueryDevVerInfo(versions, verData); }, 0, -1, nullptr},
      {"665 of 27", ORDER_DUP_QUERY_DEV_VER_INFO, Bytes().zeros(27),
       [&] { return cam->NPC_F_MPI_MON_Camera_QueryDevVerInfo(versions, verData); }, 19, 19,
       "Query dev ver info: resp msg format error."},
      {"232 with 9 levels", ORDER_GET_VIDEO_QUALITY_CAP, levelAnswer,
       [&] { return cam->NPC_F_MPI_MON_Camera_GetVideoQualityCapList(&levels); }, 0, -1, nullptr},
      {"534 of 231", ORDER_GET_VIDEO_QUALITY_CAP, Bytes().zeros(231),
       [&] { return cam->NPC_F_MPI_MON_Camera_GetVideoQualityCapList(&levels); }, 5, 6, "应答消息错误."},
      {"300 with 70 rights", ORDER_UNS_GET_USER_POP,
       [] {
         Bytes b;
         b.u32(0).text("bob", 32).u32(0x55).i32(70);
         for (int i = 0; i < 64; ++i) b.u32(100 + i);
         return std::vector<uint8_t>(b);
       }(),
       [&] { return cam->NPC_F_MPI_MON_Camera_GetUserPop("bob", &flags, &rights, rightTable); }, 0, -1, nullptr},
      {"647 of 299", ORDER_UNS_GET_USER_POP, Bytes().zeros(299),
       [&] { return cam->NPC_F_MPI_MON_Camera_GetUserPop("bob", &flags, &rights, rightTable); }, 19, 19,
       "Get user pop: resp msg format error."},
      {"666 of 16", ORDER_DUP_REQU_UPGRADE, Bytes().u32(0).u16(1).u16(2).i32(3).u32(0xABCD),
       [&] { return cam->NPC_F_MPI_MON_Camera_RequestUpgrade(1, 2, 3, &upgradeId); }, 0, -1, nullptr},
      {"667 of 12", ORDER_DUP_QUERY_PROGRESS, Bytes().u32(0).u32(5).i32(42),
       [&] { return cam->NPC_F_MPI_MON_Camera_QueryUpgradeProgress(5, &progress); }, 0, -1, nullptr},
      {"667 of 16", ORDER_DUP_QUERY_PROGRESS, Bytes().zeros(16),
       [&] { return cam->NPC_F_MPI_MON_Camera_QueryUpgradeProgress(5, &progress); }, 19, 19,
       "Query upgrade progess: resp msg format error."},
      {"624 of 12", ORDER_GET_CONFIG, Bytes().zeros(12),
       [&] { return cam->NPC_F_MPI_MON_Camera_GetConfig(1, &buf, &len); }, 9, 9, "Config data len error."},
      {"626 of 16", ORDER_GET_DEF_CONFIG, Bytes().zeros(16),
       [&] { return cam->NPC_F_MPI_MON_Camera_GetDefConfig(1, 0, &buf, &len); }, 9, 9, "Config data len error."},
      {"628 of 8", ORDER_IEC_EXP_CONFIG, Bytes().zeros(8),
       [&] { return cam->NPC_F_MPI_MON_Camera_ExportConfig(&buf, &len); }, 9, 9, "Config data len error."},
      {"662 of 12", ORDER_RMY_QUERY_ABILITY, Bytes().zeros(12),
       [&] { return cam->NPC_F_MPI_MON_Camera_QueryAbility(1, &buf, &len); }, 9, 9, "Query ability len error."},
      {"656 of 11", ORDER_CUSTOM, Bytes().zeros(11),
       [&] { return cam->NPC_F_MPI_MON_Camera_CallCustomFunc(1, nullptr, 0, &buf, &len); }, 9, 9,
       "Call custom func len error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev().setAnswerBody(c.order, c.answer);
    EXPECT_EQ(c.call(), c.ret);
    int code = 0;
    const std::string text = lastError(&code);
    if (c.stored >= 0) {
      EXPECT_EQ(code, c.stored);
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(buf, nullptr);
  }
  EXPECT_EQ(ch, 4);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(versions[0], 1);
  EXPECT_EQ(versions[3], 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(verData), 16), "v1.2.3-build-xyz");
  // Nine levels are cut to eight.
  EXPECT_EQ(levels.iLevelNum, 8);
  EXPECT_STREQ(levels.tLevel[7].sLevelName, "L7");
  EXPECT_STREQ(levels.tLevel[0].sLevelName, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(levels.tLevel[7].iLevelValue, 70);
  // Seventy rights give 64, all the answer holds.
  EXPECT_EQ(rights, 64);
  EXPECT_EQ(flags, 0x55u);
  EXPECT_EQ(rightTable[63], 163u);
  EXPECT_EQ(upgradeId, 0xABCDu);
  EXPECT_EQ(progress, 42);
}

// An answer of exactly 12 bytes fails GetConfig but passes CallCustomFunc with empty data.
TEST_F(AnswerTest, TwelveByteAnswerFailsGetConfigAndPassesCallCustomFunc) {
  start();
  connect();
  char* buf = nullptr;
  int len = -1;
  dev().setAnswerBody(ORDER_GET_CONFIG, Bytes().zeros(12));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetConfig(3, &buf, &len), 9);
  EXPECT_EQ(lastError(), "Config data len error.");
  dev().setAnswerBody(ORDER_CUSTOM, Bytes().zeros(12));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_CallCustomFunc(3, nullptr, 0, &buf, &len), 0);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf[0], 0);
  cam->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
}

TEST_F(AnswerTest, ShortAnswersAndRecordCountsThatDoNotMatch) {
  start();
  connect();
  uint32_t id = 0;
  struct Case {
    const char* what;
    int order;
    std::vector<uint8_t> answer;
    std::function<bool()> call;  // true when the operation reported failure
    int stored;
    const char* text;
  };
  const NPC_S_TD_DATE_TIME t1 = recBegin(0), t2 = recEnd(10);
  auto search = [&] {
    NPC_H_MPI_MON_RESULT_LIST l = cam->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&t1, &t2, 0);
    cam->NPC_F_MPI_MON_Camera_SearchColl_Release(l);
    return l == nullptr;
  };
  auto query = [&](int which) {
    return [&, which] {
      NPC_H_MPI_MON_RESULT_LIST l =
          which == 0   ? cam->NPC_F_MPI_MON_Camera_QueryFile(0, 0, 0, 0, nullptr, 0, &t1, &t2)
          : which == 1 ? cam->NPC_F_MPI_MON_Camera_QueryFileTimeRange(0, 0, 0, 0, nullptr, 0, &t1, &t2)
                       : cam->NPC_F_MPI_MON_Camera_QueryFileDateRange(0, 0, 0, 0, nullptr, 0, nullptr, nullptr);
      cam->NPC_F_MPI_MON_Camera_FileList_Release(l);
      return l == nullptr;
    };
  };
  const Case cases[] = {
      {"608 of 160", ORDER_REC_DOWNLOAD_START, Bytes().zeros(160),
       [&] { return cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("f", 0, nullptr, nullptr, &id) == 0; }, 19,
       "Start download file: resp msg format error."},
      {"610 of 164", ORDER_REC_DOWNLOAD_START_BY_TIME, Bytes().zeros(164),
       [&] { return cam->NPC_F_MPI_MON_Camera_RecFile_StartDownByTime(&t1, &t2, 0, 0, &id) == 0; }, 19,
       "Start download file (by time): resp msg format error."},
      {"544 of 35", ORDER_QUERY_RECFILE, Bytes().zeros(35), search, 19, "Query file: resp msg format error."},
      {"544 counting 2 with 1", ORDER_QUERY_RECFILE, searchPage(0, 1, 2), search, 9,
       "Query file: resp msg format error."},
      {"544 counting -1", ORDER_QUERY_RECFILE, searchPage(0, 1, -1), search, 9, "Query file: resp msg format error."},
      {"544 counting 2^31-1", ORDER_QUERY_RECFILE, searchPage(0, 1, 0x7FFFFFFF), search, 9,
       "Query file: resp msg format error."},
      {"545 of 67", ORDER_NSP_QUERY_FILE, Bytes().zeros(67), query(0), 19, "Query file: resp msg format error."},
      {"545 counting 1 with 223", ORDER_NSP_QUERY_FILE, Bytes().zeros(64).i32(1).zeros(223), query(0), 9,
       "Query file: resp msg format error."},
      {"771 counting 1 with 225", ORDER_NSP_QUERY_FILE_RANGE, Bytes().zeros(64).i32(1).zeros(225), query(1), 9,
       "Query file range: resp msg format error."},
      {"772 counting 2 with 1", ORDER_NSP_QUERY_FILE_DATE, Bytes().zeros(48).i32(2).zeros(28), query(2), 9,
       "Query file date range: resp msg format error."},
      {"772 of 51", ORDER_NSP_QUERY_FILE_DATE, Bytes().zeros(51), query(2), 19,
       "Query file date range: resp msg format error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev().setAnswerBody(c.order, c.answer);
    EXPECT_TRUE(c.call());
    int code = 0;
    EXPECT_EQ(lastError(&code), c.text);
    EXPECT_EQ(code, c.stored);
  }
  // Neither download took a slot, and nothing was stopped.
  for (uint32_t d = 1; d <= 4; ++d) EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_PR_CreateDownWork(d), 1);
  EXPECT_TRUE(dev().bodiesOf(ORDER_REC_DOWNLOAD_STOP).empty());
}

// The last 44 bytes of a 562 answer are the device's format, copied whenever an answer came
// that holds them (an error answer too); a successful answer too short for them is 19 and
// copies nothing.
TEST_F(AnswerTest, StartTalkExCopiesTheDevicesFormatOnlyFromAnAnswerThatHoldsIt) {
  start();
  connect();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  NPC_S_MON_MEDIA_TALK_INFO info{};
  info.tRequFormat = {7, 8000, 16, 0, 1, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> devFormat =
      Bytes().i32(8).i32(16000).i32(16).i32(0).i32(1).i32(96).i32(320).i32(240).i32(256).i32(15).i32(1);
  // A short answer.
  dev().setAnswerBody(ORDER_START_TALK_EX, Bytes().zeros(40));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_StartTalkEx(&info, 1), 19);
  EXPECT_EQ(lastError(), "Start talk: resp msg format error.");
  EXPECT_EQ(info.tDevFormat.iAudioCodecId, 0);
  // An error answer that holds the format: copied, and the mapped code returned.
  dev().setAnswerBody(ORDER_START_TALK_EX, Bytes().u32(0).raw(devFormat));
  dev().setResult(ORDER_START_TALK_EX, 2022);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_StartTalkEx(&info, 1), 147);
  EXPECT_EQ(lastError(), "Start talk: Not support talk.");
  EXPECT_EQ(info.tDevFormat.iAudioCodecId, 8);
  // A longer successful answer: its last 44 bytes.
  info.tDevFormat = {};
  dev().setResult(ORDER_START_TALK_EX, 0);
  dev().setAnswerBody(ORDER_START_TALK_EX, Bytes().zeros(20).raw(devFormat));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_StartTalkEx(&info, 1), 0);
  EXPECT_EQ(info.tDevFormat.iAudioSampleRate, 16000);
  EXPECT_EQ(info.tDevFormat.iVideoFrameType, 1);
}

// --- Result lists and paging --------------------------------------------------------------------------

TEST_F(AnswerTest, ResultListsHandOutTheRecords) {
  start();
  connect();
  const NPC_S_TD_DATE_TIME t1 = recBegin(0), t2 = recEnd(10);
  dev().setAnswerBody(ORDER_QUERY_RECFILE, searchPage(5, 2));
  NPC_H_MPI_MON_RESULT_LIST list = cam->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&t1, &t2, 0);
  ASSERT_NE(list, nullptr);
  NPC_S_MPI_MON_REC_FILE r;
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &r), 1);
  // The device's field order becomes the caller's.
  EXPECT_STREQ(r.sFileName, "rec-5.h264");
  EXPECT_EQ(r.iRecTimeLen, 30);
  EXPECT_EQ(r.iFileSize, 1005);
  EXPECT_EQ(r.iFileType, 1);
  EXPECT_EQ(r.tBeginTime.iMinute, 5);
  EXPECT_EQ(r.tEndTime.iSecond, 30);
  EXPECT_EQ(r.iFileFormat, 2);
  EXPECT_EQ(r.iParam1, 3);
  EXPECT_EQ(r.iParam2, 5);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &r), 1);
  EXPECT_STREQ(r.sFileName, "rec-6.h264");
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &r), 0);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(list), 1);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &r), 1);
  EXPECT_STREQ(r.sFileName, "rec-5.h264");
  cam->NPC_F_MPI_MON_Camera_SearchColl_Release(list);

  // File records pass through whole; a range list hands out their first 36 bytes.
  Bytes rec224;
  for (int i = 0; i < 224; ++i) rec224.u8(static_cast<uint8_t>(i));
  dev().setAnswerBody(ORDER_NSP_QUERY_FILE_RANGE, Bytes().zeros(64).i32(1).raw(rec224));
  list = cam->NPC_F_MPI_MON_Camera_QueryFileTimeRange(0, 0, 0, 0, nullptr, 0, &t1, &t2);
  ASSERT_NE(list, nullptr);
  NPC_S_MON_FILE_RANGE_INFO range;
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_FileList_GetNextFileRange(list, &range), 1);
  EXPECT_EQ(std::vector<uint8_t>(range.ucData, range.ucData + 36),
            std::vector<uint8_t>(rec224.v.begin(), rec224.v.begin() + 36));
  cam->NPC_F_MPI_MON_Camera_FileList_MoveFirst(list);
  NPC_S_MON_FILE_HEAD_INFO head;
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_FileList_GetNextFile(list, &head), 1);
  EXPECT_EQ(memcmp(&head, rec224.v.data(), sizeof head), 0);
  cam->NPC_F_MPI_MON_Camera_FileList_Release(list);

  // Date records are 28 bytes: a date list hands them out, but no 224-byte record.
  dev().setAnswerBody(ORDER_NSP_QUERY_FILE_DATE, Bytes().zeros(48).i32(2).text("date-one", 28).text("date-two", 28));
  list = cam->NPC_F_MPI_MON_Camera_QueryFileDateRange(0, 0, 0, 0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  NPC_S_MON_FILE_RECORD_DATE date;
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_FileList_GetNextFile(list, &head), 0);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_FileList_GetNextFileDate(list, &date), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(date.ucData), "date-two");
  cam->NPC_F_MPI_MON_Camera_FileList_Release(list);

  // An empty answer is an empty list, not a failure.
  dev().setAnswerBody(ORDER_NSP_QUERY_FILE, Bytes().zeros(68));
  list = cam->NPC_F_MPI_MON_Camera_QueryFile(0, 0, 0, 0, nullptr, 0, &t1, &t2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_FileList_GetNextFile(list, &head), 0);
  cam->NPC_F_MPI_MON_Camera_FileList_Release(list);
  // The list operations take a null list.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_FileList_MoveFirst(nullptr), 0);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(nullptr, &r), 0);
  cam->NPC_F_MPI_MON_Camera_SearchColl_Release(nullptr);
}

TEST_F(AnswerTest, SearchPagesFollowTheModulesCapability) {
  struct Case {
    const char* what;
    uint32_t vendor;
    const char* name;
    uint32_t caps;  // the registered module's capability flags
    std::vector<std::vector<uint8_t>> pages;
    int records;                             // -1: the search fails (null)
    std::vector<NPC_S_TD_DATE_TIME> begins;  // the begin time of every order sent
    int stored;                              // the last error after the search (0: none)
  };
  const NPC_S_TD_DATE_TIME t0 = recBegin(0), tEnd = recEnd(200);
  const uint32_t paged = NPC_D_PVM_CAP_PAGED_REC_QUERY;
  const Case cases[] = {
      {"64 + 64 + 2 from a paging module",
       1009,
       "QXSP",
       paged,
       {searchPage(0, 64), searchPage(64, 64), searchPage(128, 2)},
       130,
       {t0, recEnd(63), recEnd(127)},
       0},
      // The device answers the second ask with the first page again: its last record does not
      // end later than the new begin, and asking on would loop for ever.
      {"a full page that does not advance", 1009, "QXSP", paged, {searchPage(0, 64)}, 128, {t0, recEnd(63)}, 0},
      {"a module without paging", 1004, "OWSP", 0, {searchPage(0, 64)}, 64, {t0}, 0},
      {"a failing later page keeps the records",
       2060,
       "HZXM",
       paged,
       {searchPage(0, 64), searchPage(64, 64, 65)},
       64,
       {t0, recEnd(63)},
       9},
      {"a failing first page", 2060, "HZXM", paged, {searchPage(0, 64, 63)}, -1, {t0}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev().reset();
    start(1, kCallTimeoutMs, camtest::kConnParam, c.vendor, c.name, c.caps);
    connect();
    dev().setAnswerBodies(ORDER_QUERY_RECFILE, c.pages);
    NPC_H_MPI_MON_RESULT_LIST list = cam->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&t0, &tEnd, 5);
    if (c.records < 0) {
      EXPECT_EQ(list, nullptr);
    } else {
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(searchCount(list), c.records);
      cam->NPC_F_MPI_MON_Camera_SearchColl_Release(list);
    }
    const auto bodies = dev().bodiesOf(ORDER_QUERY_RECFILE);
    ASSERT_EQ(bodies.size(), c.begins.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
      const std::vector<uint8_t> expected =
          Bytes().u32(cam->NPC_F_MPI_MON_Camera_GetCameraConnId()).dt(c.begins[i]).dt(tEnd).u32(5).i32(0);
      EXPECT_EQ(bodies[i], expected) << i;
    }
    int code = 0;
    lastError(&code);
    EXPECT_EQ(code, c.stored);
    cam.reset();
    NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
    syn = nullptr;
  }
}

TEST_F(AnswerTest, ResultListFailuresGiveFourAndFive) {
  start();
  connect();
  const NPC_S_TD_DATE_TIME t1 = recBegin(0), t2 = recEnd(10);
  NPC_F_THREAD_TEST_FailNext("NPC_F_MPI_MON_Camera_PR_CreateResultList malloc", 1);
  const size_t sent = dev().orderCodes().size();
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_QueryFileTimeRange(0, 0, 0, 0, nullptr, 0, &t1, &t2), nullptr);
  int code = 0;
  EXPECT_EQ(lastError(&code), "Query file range create list fail.");
  EXPECT_EQ(code, 4);
  EXPECT_EQ(dev().orderCodes().size(), sent);

  dev().setAnswerBody(ORDER_QUERY_RECFILE, searchPage(0, 2));
  NPC_F_THREAD_TEST_FailNext("NPC_F_MPI_MON_Camera_PR_AddResultData malloc", 1);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&t1, &t2, 0), nullptr);
  EXPECT_EQ(lastError(&code), "Query file add data to list fail.");
  EXPECT_EQ(code, 5);
}

// --- Downloads -----------------------------------------------------------------------------------------

TEST_F(AnswerTest, FifthDownloadFailsBeforeSendingAndAStopFreesASlot) {
  start();
  connect();
  const NPC_S_TD_DATE_TIME t1 = recBegin(0), t2 = recEnd(10);
  std::vector<std::vector<uint8_t>> answers;
  for (uint32_t d = 1; d <= 5; ++d) answers.push_back(Bytes().zeros(160).u32(100 + d));
  dev().setAnswerBodies(ORDER_REC_DOWNLOAD_START, answers);
  for (uint32_t d = 1; d <= 4; ++d) {
    uint32_t id = 0;
    ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("f", 0, nullptr, nullptr, &id), 1) << lastError();
    EXPECT_EQ(id, 100 + d);
  }
  uint32_t id = 0;
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDownByTime(&t1, &t2, 0, 0, &id), 0);
  int code = 0;
  EXPECT_EQ(lastError(&code), "Start download file (by time) create down fail.");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("f", 0, nullptr, nullptr, &id), 0);
  EXPECT_EQ(lastError(&code), "Start download file create down fail.");
  EXPECT_EQ(dev().bodiesOf(ORDER_REC_DOWNLOAD_START).size(), 4u);
  EXPECT_TRUE(dev().bodiesOf(ORDER_REC_DOWNLOAD_START_BY_TIME).empty());

  // A stop frees its slot whatever the device answers.
  dev().setResult(ORDER_REC_DOWNLOAD_STOP, 2014);
  cam->NPC_F_MPI_MON_Camera_RecFile_StopDown(102);
  EXPECT_EQ(lastError(), "Stop download file: Resource not exist.");
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("f", 0, nullptr, nullptr, &id), 1);
  EXPECT_EQ(id, 105u);
}

// The module pulls a download's first data at once: frames and notices that come before the
// start's answer is read belong to the download the answer names; those of other ids are gone
// once the start has ended.
TEST_F(AnswerTest, DownloadDataBeforeTheStartsAnswerIsKept) {
  start();
  connect();
  const uint32_t camId = cam->NPC_F_MPI_MON_Camera_GetCameraConnId();
  dev().setAnswerBody(ORDER_REC_DOWNLOAD_START, Bytes().zeros(160).u32(0x77));
  dev().setDelay(ORDER_REC_DOWNLOAD_START, 200);
  uint32_t id = 0;
  std::thread starter([&] { EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("f", 0, nullptr, nullptr, &id), 1); });
  ASSERT_TRUE(eventually([&] { return !dev().bodiesOf(ORDER_REC_DOWNLOAD_START).empty(); }));
  std::vector<uint8_t> msg;
  NPC_S_MON_MEDIA_FRAME_HEAD h{};
  h.iMediaType = 1;
  for (int ts : {1, 2}) {
    h.iTimestamp = ts;
    NPC_F_PVM_MSG_BuildRecDownloadData(&msg, camtest::kVendor, camId, ts == 1 ? 0x77 : 0x99, h, "early", 5);
    dev().emit(msg);
  }
  NPC_F_PVM_MSG_BuildRecDownloadState(&msg, camtest::kVendor, camId, 0x77, 2, 30);
  dev().emit(msg);
  starter.join();
  ASSERT_EQ(id, 0x77u);
  NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(0x77, 1000);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->tFrameHead.iTimestamp, 1);
  cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(0x77), 30);
  // The other id's frame was not kept for a later download of that id.
  dev().setAnswerBody(ORDER_REC_DOWNLOAD_START, Bytes().zeros(160).u32(0x99));
  dev().setDelay(ORDER_REC_DOWNLOAD_START, 0);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("f", 0, nullptr, nullptr, &id), 1);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(0x99, 0), nullptr);
}

// The device has started a download that the camera cannot keep: it is stopped again.
TEST_F(AnswerTest, DownloadWhoseWorkDataCannotBeMadeIsStoppedAgain) {
  start();
  connect();
  dev().setAnswerBody(ORDER_REC_DOWNLOAD_START, Bytes().zeros(160).u32(0x5A5A));
  NPC_F_THREAD_TEST_FailNext("NPC_F_VPI_TOOLS_MFL_CreateFrameList malloc", 1);
  uint32_t id = 0;
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("f", 0, nullptr, nullptr, &id), 0);
  int code = 0;
  EXPECT_EQ(lastError(&code), "Start download file create down fail.");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(id, 0u);
  ASSERT_TRUE(eventually([&] { return !dev().bodiesOf(ORDER_REC_DOWNLOAD_STOP).empty(); }));
  EXPECT_EQ(dev().lastBody(ORDER_REC_DOWNLOAD_STOP),
            std::vector<uint8_t>(Bytes().u32(cam->NPC_F_MPI_MON_Camera_GetCameraConnId()).u32(0x5A5A)));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_QueryDownState(0x5A5A), 0);
}

// --- PTZ, pause and resume, Play's connect-mode query, alarms -------------------------------------------

TEST_F(AnswerTest, PtzControlWithTimeOutZeroPostsAndReportsSuccessAtOnce) {
  start();
  connect();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  dev().drop(ORDER_PTZ);
  LogCapture log;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_PtzControl(3, 4, 5, 6, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kCallTimeoutMs));
  EXPECT_TRUE(log.contains("Ptz ctrl success!"));
  ASSERT_TRUE(eventually([&] { return !dev().lastBody(ORDER_PTZ).empty(); }));
  EXPECT_EQ(dev().lastBody(ORDER_PTZ),
            std::vector<uint8_t>(Bytes().u32(cam->NPC_F_MPI_MON_Camera_GetCameraConnId()).i32(3).u32(4).u32(5).u32(6)));
  // Whatever the device answers.
  dev().drop(ORDER_PTZ, false);
  dev().setResult(ORDER_PTZ, 2020);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_PtzControl(3, 4, 5, 6, 0), 0);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_PtzControl(3, 4, 5, 6, kCallTimeoutMs), 145);
}

// An order the module's record does not list is dropped by the module unanswered: the camera
// refuses it at once as "Not support operate" instead of sending it and waiting out its time-out.
// A record that lists nothing takes every order, and a listed order still goes to the device.
TEST_F(AnswerTest, OrdersTheModuleDoesNotListFailAtOnceWithoutBeingSent) {
  struct Case {
    const char* what;
    std::vector<int32_t> listed;
    int expected;  // the PTZ call's result
    bool sent;
  };
  const Case cases[] = {
      {"PTZ not listed", {513, 514, 528, 529}, 141, false},
      {"PTZ listed", {513, 514, 528, 529, 530}, 0, true},
      {"a record that lists nothing", {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev().reset();
    devOrders = c.listed;
    start(1, 60000);
    connect();
    ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0) << lastError();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_PtzControl(3, 4, 5, 6, 60000), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    int code = 0;
    const std::string err = lastError(&code);
    if (c.expected != 0) {
      EXPECT_EQ(code, c.expected);
      EXPECT_NE(err.find("Not support operate"), std::string::npos) << err;
    }
    settle();
    EXPECT_EQ(dev().bodiesOf(ORDER_PTZ).empty(), !c.sent);
    cam.reset();
    NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
    syn = nullptr;
  }
}

// A resume after a long pause used to end the playback at once: while paused the media time-out
// forgets the first frame and then counted its 29 s from the original start.
TEST_F(AnswerTest, ResumeAfterAFortySecondPauseKeepsPlaying) {
  FakeClock clock;
  start();
  connect();
  const NPC_S_MPI_MON_REC_FILE file{};
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_StartPlayFile(&file, 0), 0);
  sendFrame(0, 1, {1});
  ASSERT_TRUE(eventually([&] { return cam->NPC_F_MPI_MON_Camera_GetResidualFrameNum(0) == 1; }));
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_PlayControl(NPC_D_PVM_PLAY_CTRL_PAUSE, 0), 0);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetPlayState(), NPC_D_MPI_MON_CAMERA_PLAY_STATE_PAUSED);
  for (int i = 0; i < 4; ++i) {
    clock.advance(10000);
    settle();
  }
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_CONNECTED);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_PlayControl(NPC_D_PVM_PLAY_CTRL_RESUME, 0), 0);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetPlayState(), NPC_D_MPI_MON_CAMERA_PLAY_STATE_PLAYING);
  clock.advance(1000);
  settle();
  clock.advance(20000);
  settle();
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_CONNECTED);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetPlayState(), NPC_D_MPI_MON_CAMERA_PLAY_STATE_PLAYING);
  // The count restarted, it did not stop: no frame for more than 29 s after the resume ends it.
  clock.advance(10000);
  ASSERT_TRUE(eventually([&] { return cam->NPC_F_MPI_MON_Camera_GetState() == 3; }));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetDisconnectCause(), NPC_D_MPI_MON_CAMERA_DISCAUSE_MEDIA_TIMEOUT);
}

TEST_F(AnswerTest, PlayAsksTheConnectModeOnlyWithAutoSub) {
  start();
  connect();
  dev().setConnMode(2);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  EXPECT_EQ(dev().orderCodes(), (std::vector<int>{ORDER_CAMERA_CONNECT, ORDER_OPEN_REALPLAY}));
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Stop(kCallTimeoutMs), 0);
  // A module that refuses the query: the stream asked for is played.
  dev().setResult(ORDER_CAMERA_QUERY_CONN_MODE, 2016);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 1), 0);
  EXPECT_EQ(dev().lastBody(ORDER_OPEN_REALPLAY),
            std::vector<uint8_t>(Bytes().u32(cam->NPC_F_MPI_MON_Camera_GetCameraConnId()).i32(0).i32(0)));
}

// The catalogue's own edge case: a valid selector clears the alarm flag, so CheckAlarmState
// reports 0 afterwards although the device still sends alarms.
TEST_F(AnswerTest, CtrlMediaStreamWithAValidSelectorClearsTheAlarmFlag) {
  start();
  connect();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_StartGetAlarmInfo(), 1);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_CheckAlarmState(), 1);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_CtrlMediaStream(1, 3), 107);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_CheckAlarmState(), 1);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_CtrlMediaStream(1, 2), 0);
  std::vector<uint8_t> msg;
  NPC_F_PVM_MSG_BuildAlarmData(&msg, camtest::kVendor, cam->NPC_F_MPI_MON_Camera_GetCameraConnId(), 1, recBegin(0), 0,
                               "still alarming");
  dev().emit(msg);
  NPC_S_MPI_MON_ALARM_DATA* a = cam->NPC_F_MPI_MON_Camera_GetAlarmInfo(5000);
  ASSERT_NE(a, nullptr);
  cam->NPC_F_MPI_MON_Camera_ReleaseAlarmBuf(a);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_CheckAlarmState(), 0);
}

// The caller's buffer holds 136 bytes: a longer answer is cut, a failed copy is 9.
TEST_F(AnswerTest, PublicAddressCopiesAtMostTheOrdersBodySize) {
  start();
  connect();
  Bytes answer;
  for (int i = 0; i < 200; ++i) answer.u8(static_cast<uint8_t>(i + 1));
  dev().setAnswerBody(ORDER_Dev_PublicIpAddr, answer);
  std::vector<char> buf(200, '\xEE');
  int len = 0;
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Dev_PublicIpAddr(buf.data(), &len), 0);
  EXPECT_EQ(len, 136);
  EXPECT_EQ(memcmp(buf.data(), answer.v.data(), 136), 0);
  EXPECT_EQ(buf[136], '\xEE');
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Dev_PublicIpAddr(nullptr, &len), 9);
  int code = 0;
  EXPECT_EQ(lastError(&code), "q dev ip info NPC_F_MEM_MG_SetDataToBuf fail.");
}

// --- Data sent down ------------------------------------------------------------------------------------

TEST_F(AnswerTest, DataSentDownCarriesTheTalkFormatAndPassThroughComesBack) {
  start();
  connect();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  const uint32_t id = cam->NPC_F_MPI_MON_Camera_GetCameraConnId();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_StartTalk(7, 16, 8000, -1), 0);
  const unsigned char voice[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_SendVocData(1234, voice, 5, 0), 0);
  // Head: type 1, timestamp, codec, bits per sample in the bit-rate slot, sample rate, one channel.
  ASSERT_TRUE(eventually([&] { return !dev().lastBody(ORDER_MEDIA_DATA).empty(); }));
  EXPECT_EQ(dev().lastBody(ORDER_MEDIA_DATA),
            std::vector<uint8_t>(
                Bytes().u32(id).i32(1).i32(1234).zeros(32).i32(7).i32(16).i32(8000).i32(1).zeros(12).i32(5).raw(
                    {1, 2, 3, 4, 5})));
  // After StartTalkEx the media template: its audio codec, rate and channels and four video fields.
  NPC_S_MON_MEDIA_TALK_INFO info{};
  info.tRequFormat = {8, 16000, 16, 64, 2, 96, 640, 480, 512, 25, 1};
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_StartTalkEx(&info, 0), 0);
  const size_t before = dev().bodiesOf(ORDER_MEDIA_DATA).size();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_SendMediaData(99, 0, 1, voice, 2, 0), 0);
  ASSERT_TRUE(eventually([&] { return dev().bodiesOf(ORDER_MEDIA_DATA).size() == before + 1; }));
  EXPECT_EQ(dev().lastBody(ORDER_MEDIA_DATA), std::vector<uint8_t>(Bytes()
                                                                       .u32(id)
                                                                       .i32(0)
                                                                       .i32(99)
                                                                       .i32(0)
                                                                       .i32(96)
                                                                       .i32(640)
                                                                       .i32(480)
                                                                       .i32(512)
                                                                       .i32(0)
                                                                       .i32(1)
                                                                       .i32(0)
                                                                       .i32(8)
                                                                       .i32(0)
                                                                       .i32(16000)
                                                                       .i32(2)
                                                                       .zeros(12)
                                                                       .i32(2)
                                                                       .raw({1, 2})));
  // Pass-through data travels down and the scripted device echoes it up to the list.
  const unsigned char port[4] = {'p', 'i', 'n', 'g'};
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_SendP2PPortData(port, 4, 1000), 0);
  NPC_S_MPI_MON_P2PPORT_DATA* p = cam->NPC_F_MPI_MON_Camera_GetP2pPortData(5000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->iDataLen, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p->pData), 4), "ping");
  cam->NPC_F_MPI_MON_Camera_ReleaseP2pPortBuf(p);
  EXPECT_EQ(dev().lastBody(ORDER_RAW_DATA), std::vector<uint8_t>(Bytes().u32(id).i32(4).str("ping")));
  // Force an I frame: sent without waiting.
  dev().drop(ORDER_FORCE_I_FRAME);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RequForceIFrame(), 0);
  ASSERT_TRUE(eventually([&] { return !dev().lastBody(ORDER_FORCE_I_FRAME).empty(); }));
}

// A device that ends a talk after its start was answered (the module's talk-end notice): the
// talk flag drops, the last error names the reason, and the talk's sends fail with it without
// sending until a new start. Without a notice the talk goes on.
TEST_F(AnswerTest, TalkEndedByTheDeviceFailsTheNextSend) {
  struct Case {
    int32_t reason;  // the notice's result; 0: no notice
    int code;        // the camera code the send fails with (0: it succeeds)
    const char* text;
  };
  const Case cases[] = {{0, 0, ""}, {2016, 141, "Not support operate"}, {2022, 147, "Not support talk"}};
  start();
  connect();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  const uint32_t id = cam->NPC_F_MPI_MON_Camera_GetCameraConnId();
  const unsigned char voice[4] = {1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_StartTalk(7, 16, 8000, -1), 0);
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetTalkFlag(), 1);
    if (c.reason != 0) {
      std::vector<uint8_t> msg;
      ASSERT_EQ(NPC_F_PVM_MSG_BuildTalkEnd(&msg, camtest::kVendor, id, c.reason), 1);
      dev().emit(msg);
      ASSERT_TRUE(eventually([&] { return cam->NPC_F_MPI_MON_Camera_GetTalkFlag() == 0; }));
      int code = 0;
      EXPECT_NE(lastError(&code).find(c.text), std::string::npos);
      EXPECT_EQ(code, c.code);
    }
    const size_t before = dev().bodiesOf(ORDER_MEDIA_DATA).size();
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SendVocData(1, voice, 4, 0), c.code);
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SendMediaData(1, 1, 0, voice, 4, 0), c.code);
    if (c.code != 0) {
      int code = 0;
      EXPECT_NE(lastError(&code).find(c.text), std::string::npos);
      EXPECT_EQ(code, c.code);
    }
    settle();
    EXPECT_EQ(dev().bodiesOf(ORDER_MEDIA_DATA).size(), before + (c.code == 0 ? 2 : 0));
    cam->NPC_F_MPI_MON_Camera_StopTalk();
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetTalkFlag(), 0);
  }
  // A stop forgets the end: data goes down again (the module decides what to do with it).
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SendVocData(2, voice, 4, 0), 0);
}

// Negative lengths are refused before anything is sent: the sends return 1.
TEST_F(AnswerTest, SendsRefuseNegativeLengths) {
  start();
  connect();
  const unsigned char d[4] = {};
  struct Case {
    const char* text;
    std::function<int()> call;
  } cases[] = {
      {"NPC_F_MPI_MON_Camera_SendVocData param error.",
       [&] { return cam->NPC_F_MPI_MON_Camera_SendVocData(0, d, -1, 0); }},
      {"NPC_F_MPI_MON_Camera_SendMediaData param error.",
       [&] { return cam->NPC_F_MPI_MON_Camera_SendMediaData(0, 1, 0, d, -4, 0); }},
      {"NPC_F_MPI_MON_Camera_SendP2PPortData param error.",
       [&] { return cam->NPC_F_MPI_MON_Camera_SendP2PPortData(d, -2, 1000); }},
      {"NPC_F_MPI_MON_Camera_SendP2PPortData param error.",
       [&] { return cam->NPC_F_MPI_MON_Camera_SendP2PPortData(nullptr, 2, 1000); }},
  };
  const size_t sent = dev().orderCodes().size();
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), 1) << c.text;
    int code = 0;
    EXPECT_EQ(lastError(&code), c.text);
    EXPECT_EQ(code, 1);
  }
  settle();
  EXPECT_EQ(dev().orderCodes().size(), sent);
}

// --- Time-outs and allocation failures ----------------------------------------------------------------

// The talk orders wait 30 s, other orders the camera's call time-out.
TEST_F(AnswerTest, TalkOrdersOutwaitTheCallTimeOut) {
  start(1, 150);
  connect();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  dev().setDelay(ORDER_START_TALK, 600);
  dev().setDelay(ORDER_RMY_QUERY_ABILITY, 600);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_StartTalk(1, 16, 8000, 0), 0) << lastError();
  char* buf = nullptr;
  int len = 0;
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_QueryAbility(1, &buf, &len), 6);
  EXPECT_EQ(lastError(), "Query ability call fail, [-5]Wait timeout.");
}

TEST_F(AnswerTest, AllocationFailures) {
  start();
  connect();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  const unsigned char d[4] = {1, 2, 3, 4};
  char* buf = nullptr;
  int len = 0;
  struct Case {
    const char* point;
    std::function<int()> call;
    int ret;
    int stored;        // -1: no last error
    const char* text;  // the last error, or the information line
  } cases[] = {
      {"NPC_F_MPI_MON_Camera_PR_JoinBody malloc", [&] { return cam->NPC_F_MPI_MON_Camera_SetConfig(1, d, 4); }, 9, 107,
       "Set config malloc fail."},
      {"NPC_F_MPI_MON_Camera_PR_JoinBody malloc",
       [&] { return cam->NPC_F_MPI_MON_Camera_GetConfig(1, d, 4, &buf, &len); }, 1, -1,
       "NPC_F_MPI_MON_Camera_GetConfig fail, malloc fail!"},
      {"NPC_F_MPI_MON_Camera_PR_JoinBody malloc",
       [&] { return cam->NPC_F_MPI_MON_Camera_StartTalkV2(2, 4, d, 0, 1, 16, 8000); }, 9, 9,
       "Call custom func malloc fail."},
      {"NPC_F_MPI_MON_Camera_PR_JoinBody malloc",
       [&] { return cam->NPC_F_MPI_MON_Camera_CallCustomFunc(1, d, 4, &buf, &len); }, 9, 9,
       "Call custom func malloc fail."},
      {"NPC_F_MPI_MON_Camera_PR_JoinBody malloc", [&] { return cam->NPC_F_MPI_MON_Camera_ImportConfig(d, 4); }, 1, 1,
       "Import config: malloc fail."},
      {"NPC_F_MPI_MON_Camera_PR_JoinBody malloc", [&] { return cam->NPC_F_MPI_MON_Camera_SendVocData(0, d, 4, 0); }, 1,
       1, "NPC_F_MPI_MON_Camera_SendVocData malloc fail."},
      {"NPC_F_MPI_MON_Camera_PR_TakeAnswerData malloc",
       [&] { return cam->NPC_F_MPI_MON_Camera_ExportConfig(&buf, &len); }, 9, 9,
       "Export config data NPC_F_MEM_MG_SetDataToBuf fail."},
  };
  dev().setAnswerBody(ORDER_IEC_EXP_CONFIG, Bytes().zeros(8).str("blob"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    const size_t sent = dev().orderCodes().size();
    int before = 0;
    const std::string textBefore = lastError(&before);
    NPC_F_THREAD_TEST_FailNext(c.point, 1);
    EXPECT_EQ(c.call(), c.ret);
    NPC_F_THREAD_TEST_FailNext(c.point, 0);
    int code = 0;
    const std::string text = lastError(&code);
    if (c.stored >= 0) {
      EXPECT_EQ(code, c.stored);
      EXPECT_EQ(text, c.text);
    } else {
      EXPECT_EQ(code, before);
      EXPECT_EQ(text, textBefore);
      EXPECT_TRUE(log.contains(c.text));
    }
    if (c.point == std::string("NPC_F_MPI_MON_Camera_PR_JoinBody malloc")) {
      EXPECT_EQ(dev().orderCodes().size(), sent);
    }
    EXPECT_EQ(buf, nullptr);
  }
}

// --- Texts ------------------------------------------------------------------------------------------

// The Java side decodes last errors as GB2312: every Chinese text of the catalogue must convert
// from UTF-8 without loss.
TEST(CameraTexts, EveryChineseTextConvertsToGb2312) {
  iconv_t cd = iconv_open("GB2312", "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::vector<const char*> texts;
  int n = 0;
  const NPC_S_VPI_NXTP_OP* ops = NPC_F_VPI_NXTP_GetOpTable(&n);
  for (int i = 0; i < n; ++i) {
    const NPC_S_VPI_NXTP_OP& o = ops[i];
    for (const NPC_S_VPI_NXTP_TEXT* t : {&o.tCallName, &o.tErrorName, &o.tNoConnect, &o.tPlayState, &o.tIndex,
                                         &o.tParam, &o.tSuccess, &o.tAllocFail, &o.tDataFail, &o.tCopyFail})
      if (t->sChinese) texts.push_back(t->sChinese);
  }
  const NPC_S_VPI_NXTP_TEXT* shared = NPC_F_VPI_NXTP_GetTextTable(&n);
  for (int i = 0; i < n; ++i) texts.push_back(shared[i].sChinese);
  // The direct camera's rows and texts.
  const NPC_S_VPI_NSPB_OP* direct = NPC_F_VPI_NSPB_GetOpTable(&n);
  for (int i = 0; i < n; ++i) {
    const NPC_S_VPI_NSPB_OP& o = direct[i];
    for (const NPC_S_VPI_NXTP_TEXT* t : {&o.tName, &o.tNoConnect, &o.tPlayState, &o.tParam, &o.tFail, &o.tSuccess,
                                         &o.tAlready})
      if (t->sChinese) texts.push_back(t->sChinese);
  }
  const NPC_S_VPI_NXTP_TEXT* directTexts = NPC_F_VPI_NSPB_GetTextTable(&n);
  for (int i = 0; i < n; ++i) texts.push_back(directTexts[i].sChinese);
  const NPC_S_PVM_ERRORCODE_INFO* results = NPC_F_PVM_GetErrorCodeTable(&n);
  for (int i = 0; i < n; ++i) texts.push_back(results[i].sChineseText);
  EXPECT_GT(texts.size(), 300u);
  for (const char* t : texts) {
    std::string in(t);
    std::vector<char> out(in.size() * 2 + 4);
    char* ip = &in[0];
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << t;
    EXPECT_EQ(il, 0u) << t;
  }
  iconv_close(cd);
}

}  // namespace
