// The LAN search module's datagram handler, fed crafted datagrams on a module without socket or
// thread: the per-form minimum lengths, the length-field rule, entries keyed by MAC and id, the
// form 3 state fields, adapter counts, the bounded custom flag, reachability from the ECHO
// answer and from the answer's own byte, a full table, log lines, SDK answers and table edits.
// The whole search against the device simulator runs in tests/lan/.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/lan_search.h"
#include "test_support.h"

namespace {

using korven_test::LogCapture;

constexpr uint32_t kSender = 0x0A4D0105;  // 10.77.1.5

// Writes v little-endian, low byte first, into a vector that must already be long enough; neither
// helper grows it.
void put16(std::vector<uint8_t>& d, size_t off, uint16_t v) {
  d[off] = static_cast<uint8_t>(v);
  d[off + 1] = static_cast<uint8_t>(v >> 8);
}
// Byte i gets bits 8i to 8i+7, so 0x0A4D0105 lands as 05 01 4D 0A.
void put32(std::vector<uint8_t>& d, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies the characters without a NUL; the zeros of a freshly sized vector end the text unless it
// fills its field.
void putText(std::vector<uint8_t>& d, size_t off, const std::string& s) { std::memcpy(&d[off], s.data(), s.size()); }

// Offsets of the device id and adapters per form; the fixed part ends where the adapters begin.
struct Form {
  // form is the number the table reports as iMsgVerNo; type is the byte written at offset 6.
  int form;
  uint8_t type;
  size_t devId, adapterNum, adapters;
};
// Adapters are 92 bytes each from the adapters offset; form 3's state bytes 424 and 425, custom
// flag at 428 and version at 488 all lie inside its 492-byte fixed part.
constexpr Form kForms[] = {{1, 11, 128, 280, 284}, {2, 18, 144, 384, 420}, {3, 19, 144, 384, 492}};

// A search answer of the given form: MAC ending in macLast, device id, `held` adapters on the
// wire (the first at address `addr`), adapter count field `count`.
std::vector<uint8_t> answer(const Form& f, uint8_t macLast, const std::string& id, int held, int32_t count,
                            uint32_t addr = kSender) {
  // Fixed part plus held adapters, e.g. form 3 with two adapters is 492 + 184 = 676 bytes, which
  // also goes into the length field at 4.
  std::vector<uint8_t> d(f.adapters + static_cast<size_t>(held) * 92);
  put32(d, 0, NPC_D_NSCOMMN_MARK);
  put16(d, 4, static_cast<uint16_t>(d.size()));
  d[6] = f.type;
  // Gives the MAC 02-4B-00-00-00-macLast, the form the trace call in the log-line test matches.
  const uint8_t mac[6] = {2, 0x4B, 0, 0, 0, macLast};
  std::memcpy(&d[20], mac, 6);
  put32(d, 28, 1009);
  putText(d, f.devId, id);
  // The count field is written apart from held, so a case can claim more or fewer adapters than
  // the datagram carries.
  put32(d, f.adapterNum, static_cast<uint32_t>(count));
  for (int i = 0; i < held; ++i) {
    const size_t b = f.adapters + static_cast<size_t>(i) * 92;
    putText(d, b, "eth" + std::to_string(i));
    // Adapter MAC bytes run from b+32: 0xAB, zeros, then i at b+37, which reads back as
    // AB-00-00-00-00-01 for i = 1.
    d[b + 32] = 0xAB;
    d[b + 37] = static_cast<uint8_t>(i);
    put32(d, b + 44, 0x0A4D0001);
    // Each further adapter is 0x100 higher, so adapter 1 of kSender reads back as 10.77.2.5.
    put32(d, b + 52, addr + static_cast<uint32_t>(i) * 0x100);
    put32(d, b + 56, 0xFFFF0000);
  }
  return d;
}

// Byte 7 set to 1 marks an answer; requNo at offset 8 must match the module's probe number, which
// the reachability test finds to be 200 and not 199.
std::vector<uint8_t> echoAnswer(uint32_t requNo) {
  std::vector<uint8_t> d(16);
  put32(d, 0, NPC_D_NSCOMMN_MARK);
  put16(d, 4, 16);
  d[6] = NPC_D_NSCOMMN_ECHO;
  d[7] = 1;
  put32(d, 8, requNo);
  return d;
}

class LanSearchHandler : public ::testing::Test {
 protected:
  // The module has no socket or thread here; every datagram reaches it only through feed.
  void SetUp() override { m_ = NPC_F_MPI_MON_SEARCH_CreateModule(); ASSERT_NE(nullptr, m_); }
  void TearDown() override { NPC_F_MPI_MON_SEARCH_FreeModule(m_); }
  // A fresh module, for a table of cases that each start from an empty table.
  void renew() {
    // Freeing before creating keeps one case's entries out of the next.
    NPC_F_MPI_MON_SEARCH_FreeModule(m_);
    m_ = NPC_F_MPI_MON_SEARCH_CreateModule();
    ASSERT_NE(nullptr, m_);
  }
  void feed(const std::vector<uint8_t>& d, uint32_t from = kSender) {
    // The sender address, kSender by default, is what reachability and the SDK entry's sIpaddr are
    // taken from.
    NPC_F_MPI_MON_SEARCH_DoEvent(m_, d.data(), static_cast<int>(d.size()), from, 28450);
  }
  std::vector<NPC_S_MPI_MON_SEARCH_DEV_DATA> table() {
    // n starts at -1 so an untouched count would show; the entries are copied out, so the vector
    // is independent of later feeds.
    int n = -1;
    NPC_S_MPI_MON_SEARCH_DEV_DATA* t = nullptr;
    EXPECT_EQ(1, NPC_F_MPI_MON_CLT_GetSearchDevTable(m_, &n, &t));
    return std::vector<NPC_S_MPI_MON_SEARCH_DEV_DATA>(t, t + n);
  }
  NPC_H_MPI_MON_SEARCH m_ = nullptr;
};

TEST_F(LanSearchHandler, EachFormNeedsItsWholeFixedPartAndAMatchingLengthField) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.form);
    renew();
    // One byte short of the fixed part, with a length field that matches: dropped, not read
    // at fixed offsets.
    auto shortOne = answer(f, 1, "D1", 0, 0);
    shortOne.pop_back();
    put16(shortOne, 4, static_cast<uint16_t>(shortOne.size()));
    feed(shortOne);
    // 100 bytes is below every form's fixed part, the smallest being 284.
    auto hundred = answer(f, 1, "D1", 0, 0);
    hundred.resize(100);
    put16(hundred, 4, 100);
    feed(hundred);
    // A length field that differs from the received length.
    auto mislabelled = answer(f, 1, "D1", 1, 1);
    put16(mislabelled, 4, static_cast<uint16_t>(mislabelled.size() + 1));
    feed(mislabelled);
    // None of the three rejected datagrams made an entry; the exact fixed part with no adapters is
    // then accepted.
    EXPECT_TRUE(table().empty());
    feed(answer(f, 1, "D1", 0, 0));
    auto t = table();
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ(f.form, t[0].iMsgVerNo);
    EXPECT_STREQ("D1", t[0].sDevId);
    EXPECT_EQ(1009u, t[0].dwVendorId);
  }
}

TEST_F(LanSearchHandler, EntriesAreKeyedByMacAndDeviceId) {
  auto first = answer(kForms[2], 1, "SAME", 1, 1);
  feed(first);
  // Offset 112 holds the device name; the same MAC and id refresh the existing entry in place.
  putText(first, 112, "renamed");
  feed(first);
  ASSERT_EQ(1u, table().size());
  EXPECT_STREQ("renamed", table()[0].sDevName);
  feed(answer(kForms[2], 2, "SAME", 1, 1));  // the same id from another MAC
  feed(answer(kForms[0], 1, "OTHER", 1, 1));
  // A second MAC with the same id and a new id each make a new entry: three in all.
  EXPECT_EQ(3u, table().size());
}

TEST_F(LanSearchHandler, Form3StateFieldsFollowTheProtocolVersion) {
  struct Case {
    int32_t version;
    uint8_t state, result;
    int valid, wantState, wantResult;
  } cases[] = {{257, 2, 3, 0, 0, 0}, {258, 3, 4, 1, 3, 4}, {258, 1, 7, 1, 1, 99}, {300, 4, 5, 1, 0, 99}};
  for (const Case& c : cases) {
    // Trace key such as 258004 for the second case.
    SCOPED_TRACE(c.version * 1000 + c.result);
    renew();
    auto d = answer(kForms[2], 1, "S", 0, 0);
    put32(d, 488, static_cast<uint32_t>(c.version));
    d[424] = c.state;
    d[425] = c.result;
    feed(d);
    auto t = table();
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ(c.valid, t[0].bIfStateValid);
    EXPECT_EQ(c.wantState, t[0].connectState);
    EXPECT_EQ(c.wantResult, t[0].iSrvConnResult);
    EXPECT_EQ(c.version, t[0].iProtocolVer);
  }
}

TEST_F(LanSearchHandler, AdaptersAreClippedToFiveAndToWhatTheDatagramHolds) {
  struct Case {
    int held;
    int32_t count;
    int want;
  } cases[] = {{8, 8, 5}, {2, 8, 2}, {3, 1, 1}, {3, -1, 0}, {0, 0x7FFFFFFF, 0}};
  for (const Form& f : kForms)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(f.form) + "/" + std::to_string(c.held) + "/" + std::to_string(c.count));
      renew();
      feed(answer(f, 9, "A", c.held, c.count));
      auto t = table();
      ASSERT_EQ(1u, t.size());
      EXPECT_EQ(c.want, t[0].iAdapterNum);
    }
  renew();
  feed(answer(kForms[1], 9, "A", 2, 2));
  auto t = table();
  EXPECT_STREQ("eth1", t[0].tAdapter[1].sAdapterName);
  EXPECT_STREQ("AB-00-00-00-00-01", t[0].tAdapter[1].sMacAddr);
  EXPECT_STREQ("10.77.2.5", t[0].tAdapter[1].sIpaddr);
  EXPECT_STREQ("255.255.0.0", t[0].tAdapter[1].sNetmask);
  EXPECT_STREQ("10.77.0.1", t[0].tAdapter[1].sGateway);
}

TEST_F(LanSearchHandler, TextsKeepTheirNul) {
  auto d = answer(kForms[2], 1, std::string(32, 'I'), 0, 0);
  // The id of 32 'I' and the name at 112 also fill their 32-byte fields with no NUL.
  std::memset(&d[428], 'C', 32);  // custom flag without NUL
  std::memset(&d[112], 'N', 32);
  feed(d);
  auto t = table();
  ASSERT_EQ(1u, t.size());
  // Each 32-byte field keeps 31 characters plus the NUL.
  EXPECT_EQ(std::string(31, 'C'), t[0].sCustomFlag);
  EXPECT_EQ(std::string(31, 'N'), t[0].sDevName);
  EXPECT_EQ(std::string(31, 'I'), t[0].sDevId);
}

TEST_F(LanSearchHandler, ReachabilityFromTheEchoAnswerAndFromTheAnswerByte) {
  // Two devices listing 10.77.1.5 (one as its second adapter), one elsewhere.
  feed(answer(kForms[0], 1, "A", 1, 1, kSender));
  feed(answer(kForms[0], 2, "B", 2, 2, kSender - 0x100));
  feed(answer(kForms[0], 3, "C", 1, 1, 0x0A4D0109));
  feed(echoAnswer(199), kSender);  // not the probe's number
  for (const auto& e : table())
    for (int i = 0; i < e.iAdapterNum; ++i) EXPECT_EQ(0, e.tAdapter[i].iReachState);
  feed(echoAnswer(200), kSender);
  auto t = table();
  EXPECT_EQ(2, t[0].tAdapter[0].iReachState);
  EXPECT_EQ(0, t[1].tAdapter[0].iReachState);
  EXPECT_EQ(2, t[1].tAdapter[1].iReachState);
  EXPECT_EQ(0, t[2].tAdapter[0].iReachState);
  // The next answer of the same device keeps what this client learnt.
  feed(answer(kForms[0], 1, "A", 1, 1, kSender));
  EXPECT_EQ(2, table()[0].tAdapter[0].iReachState);

  // Forms 2 and 3: the byte raises the adapter at the sender's address when higher.
  auto d = answer(kForms[2], 4, "D", 2, 2, kSender);
  // Byte 388 of forms 2 and 3; 3 raises only adapter 0, which is at the sender's address.
  d[388] = 3;
  feed(d);
  t = table();
  ASSERT_EQ(4u, t.size());
  EXPECT_EQ(3, t[3].tAdapter[0].iReachState);
  EXPECT_EQ(0, t[3].tAdapter[1].iReachState);
  // A lower byte leaves the 3 in place.
  d[388] = 1;
  feed(d);
  EXPECT_EQ(3, table()[3].tAdapter[0].iReachState);
}

TEST_F(LanSearchHandler, AFullTableDropsNewDevicesWithItsLogLine) {
  LogCapture log;
  // One form 3 answer with MAC ending 0 is reused; only the id changes, so each feed is a new key.
  auto d = answer(kForms[2], 0, "", 0, 0);
  for (int i = 0; i < NPC_D_MPI_MON_SEARCH_TABLE_SIZE + 1; ++i) {
    const std::string id = "F" + std::to_string(i);
    // Clearing the field first leaves exactly the new id in it.
    std::memset(&d[144], 0, 32);
    putText(d, 144, id);
    feed(d);
  }
  EXPECT_EQ(static_cast<size_t>(NPC_D_MPI_MON_SEARCH_TABLE_SIZE), table().size());
  // Only the one device past the limit is refused, logging this line once.
  EXPECT_EQ(1, log.count("NPC_F_MPI_MON_SEARCH_DoUdpMsg_NM_DEV_SEARCH_RSP_V3 NPC_F_MPI_MON_SEARCH_CreateDevData fail."));
  feed(answer(kForms[2], 0, "F7", 0, 0));  // a known device still updates
  EXPECT_EQ(static_cast<size_t>(NPC_D_MPI_MON_SEARCH_TABLE_SIZE), table().size());
  // Updating the known F7 logs nothing more.
  EXPECT_EQ(1, log.count("CreateDevData fail."));
}

TEST_F(LanSearchHandler, ZeroLengthAndForeignDatagrams) {
  LogCapture log;
  feed({});
  EXPECT_TRUE(log.contains("NPC_F_MPI_MON_SEARCH_DoEvent iRecvDataLen <= 0."));
  auto d = answer(kForms[2], 1, "X", 0, 0);
  // A wrong mark at 0 and a 5-byte datagram shorter than the head both leave the table empty.
  put32(d, 0, 0x12345678);
  feed(d);
  feed(std::vector<uint8_t>(5, 0xFF));
  EXPECT_TRUE(table().empty());
}

// A device log line: head, module id (16), sequence (20), MAC (24), text from 32.
std::vector<uint8_t> devLog(uint32_t moduleId, uint32_t seq, const std::string& text) {
  // The MAC at 24 stays zero.
  std::vector<uint8_t> d(32 + text.size());
  put32(d, 0, NPC_D_NSCOMMN_MARK);
  put16(d, 4, static_cast<uint16_t>(d.size()));
  d[6] = NPC_D_NSCOMMN_NM_BROAD_LOG_INFO;
  put32(d, 16, moduleId);
  put32(d, 20, seq);
  putText(d, 32, text);
  return d;
}

TEST_F(LanSearchHandler, LogLinesNeedTracingAndTheModuleId) {
  const uint32_t id = NPC_F_MPI_MON_SEARCH_GetModuleId(m_);
  char text[64];
  // Before tracing is switched on, lines are not kept.
  feed(devLog(id, 1, "before"));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_GetDevLogInfo(m_, text, sizeof text));
  // Five MAC groups are refused; the full six-group string is accepted.
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_TraceDevLogInfo(m_, "02-4B-00-00-00", 1));
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_TraceDevLogInfo(m_, "02-4B-00-00-00-01", 1));
  // Lines for another module id are ignored, and a 32-byte line with no text is not stored.
  feed(devLog(id + 1, 2, "other module"));
  feed(devLog(id, 3, ""));  // 32 bytes: no text
  feed(devLog(id, 42, "hello device"));
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_GetDevLogInfo(m_, text, sizeof text));
  // The sequence is padded to eight characters before the text.
  EXPECT_STREQ("42      hello device", text);
  feed(devLog(id, 43, "a longer line"));
  // A 9-byte buffer holds eight characters and the NUL; the rest of the line is not returned on
  // the next call, which gives 0.
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_GetDevLogInfo(m_, text, 9));
  EXPECT_STREQ("43      ", text);
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_GetDevLogInfo(m_, text, sizeof text));
  // Switching tracing off drops later lines.
  NPC_F_MPI_MON_CLT_TraceDevLogInfo(m_, nullptr, 0);
  feed(devLog(id, 44, "after"));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_GetDevLogInfo(m_, text, sizeof text));
}

// The full form is 128 bytes; fields past a shorter length are simply not written.
std::vector<uint8_t> sdkAnswer(int32_t devNo, size_t len = 128) {
  std::vector<uint8_t> d(len);
  put32(d, 0, NPC_D_DPS_NPD_MARK);
  put16(d, 4, static_cast<uint16_t>(len));
  d[6] = NPC_D_DPS_NPD_SEARCH_RSP;
  if (len >= 12) put32(d, 8, static_cast<uint32_t>(devNo));
  if (len >= 24) std::memset(&d[12], 'T', 12);  // a 12-byte text without NUL
  if (len >= 128) put32(d, 124, 77);
  return d;
}

TEST_F(LanSearchHandler, SdkAnswersAndLogLines) {
  // 127 and 20 bytes are both refused; an empty table still returns 1, with n 0 and a null
  // pointer.
  feed(sdkAnswer(5, 127));
  feed(sdkAnswer(5, 20));
  int n = -1;
  NPC_S_MPI_MON_SEARCH_SDK_DEV_DATA* t = nullptr;
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_GetSearchSdkDevTable(m_, &n, &t));
  EXPECT_EQ(0, n);
  EXPECT_EQ(nullptr, t);
  feed(sdkAnswer(5));
  // A repeated device number adds no second entry.
  feed(sdkAnswer(5));
  feed(sdkAnswer(6));
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_GetSearchSdkDevTable(m_, &n, &t));
  ASSERT_EQ(2, n);
  EXPECT_EQ(5, t[0].iDevNo);
  EXPECT_EQ(6, t[1].iDevNo);
  EXPECT_EQ(1, t[1].iSlotNo);
  EXPECT_STREQ("10.77.1.5", t[0].sIpaddr);
  // The 12-byte text without NUL keeps 11 characters.
  EXPECT_EQ(std::string(11, 'T'), t[0].sText12);
  EXPECT_EQ(77, t[0].iValueB);

  const uint32_t id = NPC_F_MPI_MON_SEARCH_GetModuleId(m_);
  // The SDK log line: 20-byte head, module id at 8, sequence at 12, text from 20.
  std::vector<uint8_t> log(20 + 3);
  put32(log, 0, NPC_D_DPS_NPD_MARK);
  put16(log, 4, static_cast<uint16_t>(log.size()));
  log[6] = NPC_D_DPS_NPD_LOG_INFO;
  put32(log, 8, id);
  put32(log, 12, 7);
  putText(log, 20, "sdk");
  char text[64];
  feed(log);
  // Nothing is kept until tracing is switched on with 5, 1; then the line reads as the padded
  // sequence and the text.
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_GetSdkDevLogInfo(m_, text, sizeof text));
  NPC_F_MPI_MON_CLT_TraceSdkDevLogInfo(m_, 5, 1);
  feed(log);
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_GetSdkDevLogInfo(m_, text, sizeof text));
  EXPECT_STREQ("7       sdk", text);
}

TEST_F(LanSearchHandler, TableEditsChangeTheFirstEntryWithThatId) {
  feed(answer(kForms[2], 1, "ID1", 0, 0));
  feed(answer(kForms[2], 2, "ID1", 0, 0));
  // Both edits reach only the first entry with ID1, the one from MAC ending 1; an unknown id
  // returns 0.
  EXPECT_EQ(1, NPC_F_MPI_MON_CLT_ModifySearchDevName(m_, "ID1", "front door"));
  EXPECT_EQ(1, NPC_F_MPI_MON_CLT_ModifySearchDevId(m_, "ID1", "ID9"));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifySearchDevId(m_, "none", "ID9"));
  auto t = table();
  EXPECT_STREQ("ID9", t[0].sDevId);
  EXPECT_STREQ("front door", t[0].sDevName);
  EXPECT_STREQ("ID1", t[1].sDevId);
  // A null module returns 0.
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifySearchDevName(nullptr, "ID1", "x"));
}

TEST_F(LanSearchHandler, AnIdClaimedByTwoMacAddressesIsReportedOnce) {
  LogCapture log;
  feed(answer(kForms[2], 1, "ID1", 1, 1));
  // Repeats from the same MAC do not count as a second claim.
  feed(answer(kForms[2], 1, "ID1", 1, 1));  // the same device again
  feed(answer(kForms[0], 3, "ID2", 1, 1));
  EXPECT_EQ(0, NPC_F_MPI_MON_SEARCH_IsDevIdClaimedTwice(m_, "ID1"));
  // A second MAC with ID1, even in another form, makes it claimed twice; repeated queries still
  // return 1 while the log line appears once.
  feed(answer(kForms[1], 2, "ID1", 1, 1));
  EXPECT_EQ(1, NPC_F_MPI_MON_SEARCH_IsDevIdClaimedTwice(m_, "ID1"));
  EXPECT_EQ(1, NPC_F_MPI_MON_SEARCH_IsDevIdClaimedTwice(m_, "ID1"));
  EXPECT_EQ(0, NPC_F_MPI_MON_SEARCH_IsDevIdClaimedTwice(m_, "ID2"));
  EXPECT_EQ(0, NPC_F_MPI_MON_SEARCH_IsDevIdClaimedTwice(m_, "none"));
  EXPECT_EQ(0, NPC_F_MPI_MON_SEARCH_IsDevIdClaimedTwice(nullptr, "ID1"));
  EXPECT_EQ(1, log.count("LAN Search Dev Id Claimed By Two MAC Addresses: ID1."));
}

// A peer's ECHO request comes back as the 16-byte head alone, whatever the sender appended.
TEST(LanSearchEcho, OnlyTheHeadIsReflected) {
  // Unlike the fixture, this module is started with its own socket, whose port GetLocalPort gives.
  NPC_H_MPI_MON_SEARCH m = NPC_F_MPI_MON_CLT_StartSearchDev(0, 5);
  ASSERT_NE(nullptr, m);
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(NPC_F_MPI_MON_SEARCH_GetLocalPort(m));
  // 16 bytes is the head alone; 1200 bytes adds 0xEE filler that must not come back.
  for (size_t len : {size_t{16}, size_t{1200}}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> d(len, 0xEE);
    put32(d, 0, NPC_D_NSCOMMN_MARK);
    put16(d, 4, static_cast<uint16_t>(len));
    d[6] = NPC_D_NSCOMMN_ECHO;
    // Byte 7 of 0 marks a request; the reply sets it to 1.
    d[7] = 0;
    put32(d, 8, 0x12345678);
    put32(d, 12, 0);
    ASSERT_EQ(static_cast<ssize_t>(len),
              sendto(sock, d.data(), len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    pollfd p{sock, POLLIN, 0};
    // Waits up to 3000 ms for the reply.
    ASSERT_EQ(1, poll(&p, 1, 3000));
    uint8_t back[2048];
    const ssize_t n = recv(sock, back, sizeof back, 0);
    ASSERT_EQ(16, n);
    // The expected reply is the first 16 bytes sent with the length field set to 16 and byte 7 set
    // to 1.
    std::vector<uint8_t> want(d.begin(), d.begin() + 16);
    put16(want, 4, 16);
    want[7] = 1;
    EXPECT_EQ(want, std::vector<uint8_t>(back, back + 16));
  }
  close(sock);
  NPC_F_MPI_MON_CLT_StopSearchDev(m);
}

}  // namespace
