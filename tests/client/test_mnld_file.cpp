// The local file service: round trips through the loop, each way a read can fail with its log
// line, the answer matching (late, stray and foreign answers never taken by the wrong order),
// a failed write, the two check sums, the application side's forms, and the files we write
// checked by the independent Python reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/mnld_file.h"
#include "client/mnld_user.h"
#include "client_fixture.h"
#include "runtime/mem_mg.h"
#include "runtime/systime.h"

namespace {

using korven_client_test::FileServiceTest;

// A read's outcome: ok, head and data.
struct Read {
  int ok = 0;
  NPC_S_MPI_MON_MNLD_FILE_HEAD head{};
  std::vector<uint8_t> data;
};

Read readFile(const char* name) {
  Read r;
  char* buf = nullptr;
  int cap = 0, len = 0;
  r.ok = NPC_F_MPI_MON_MNLD_DM_ReadFileData(name, &r.head, &buf, &cap, &len);
  if (r.ok && len > 0) r.data.assign(buf, buf + len);
  NPC_F_MEM_MG_FreeDataBuf(&buf, &cap, &len);
  return r;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// A stored file of the current format as the application keeps it (masked).
std::vector<uint8_t> storedFile(uint16_t ver, uint32_t count, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> content;
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_BuildFileContent(ver, count, data.data(), data.size(), &content), 1);
  NPC_F_MPI_MON_MNLD_ScrambleData(content.data(), content.size());
  return content;
}

class FileService : public FileServiceTest {};

TEST_F(FileService, WrittenFilesReadBackWithHeadAndData) {
  struct Case {
    size_t len;
    uint16_t ver;
    uint32_t count;
  };
  for (const Case& c : {Case{0, 257, 0}, Case{1, 259, 1}, Case{1580, 257, 0}, Case{4097, 259, 3}}) {
    SCOPED_TRACE(c.len);
    const std::vector<uint8_t> data = pattern(c.len, 3);
    ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteFileData("f.dat", c.ver, c.count, data.data(), static_cast<int>(data.size())),
              1);
    // Stored masked: no byte of the head shows as written.
    const std::vector<uint8_t> raw = stored("f.dat");
    ASSERT_EQ(raw.size(), 32 + c.len);
    EXPECT_EQ(raw[0], 0xCC ^ NPC_F_MPI_MON_MNLD_GetFileMask());
    const Read r = readFile("f.dat");
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.head.dwFileHeadFlag, 0xFFAABBCCu);
    EXPECT_EQ(r.head.dwDataLen, c.len);
    EXPECT_EQ(r.head.usRecordVer, c.ver);
    EXPECT_EQ(r.head.dwRecordNum, c.count);
    EXPECT_EQ(r.head.usCheckSum, c.len ? static_cast<uint16_t>(NPC_F_SYS_CheckSum(data.data(), c.len)) : 0xFFFF);
    EXPECT_EQ(r.data, data);
  }
}

// Every way a read fails, with the line it logs. The file is put stored (masked) after the
// case changes its plain content; faults make the loop answer wrongly.
TEST_F(FileService, DamagedOrMissingFilesFailWithTheirLine) {
  const std::vector<uint8_t> data = pattern(1580, 9);
  struct Case {
    const char* what;
    int fault;
    int faultParam;
    void (*mutate)(std::vector<uint8_t>& plain);
    bool missing;
    const char* line;
  };
  const Case cases[] = {
      {"one flag bit", 0, 0, [](std::vector<uint8_t>& p) { p[3] ^= 0x80; }, false,
       "NPC_F_MPI_MON_MNLD_DM_ReadFileData dwFileHeadFlag error, dwFileHeadFlag: 7faabbcc."},
      {"one data byte", 0, 0, [](std::vector<uint8_t>& p) { p[32 + 700] ^= 0x01; }, false,
       "NPC_F_MPI_MON_MNLD_DM_ReadFileData usCheckSum error."},
      {"head length one more", 0, 0, [](std::vector<uint8_t>& p) { p[4] += 1; }, false,
       "NPC_F_MPI_MON_MNLD_DM_ReadFileData dwDataLen fail."},
      {"head length one less", 0, 0, [](std::vector<uint8_t>& p) { p[4] -= 1; }, false,
       "NPC_F_MPI_MON_MNLD_DM_ReadFileData dwDataLen fail."},
      // A content shorter than the file head: its head would be read beyond the data.
      {"20 bytes", NPC_D_MPI_MON_MNLD_LOOP_SHORT, 20, nullptr, false,
       "NPC_F_MPI_MON_MNLD_DM_ReadFileData dwDataLen fail."},
      {"cut inside the data", NPC_D_MPI_MON_MNLD_LOOP_SHORT, 600, nullptr, false,
       "NPC_F_MPI_MON_MNLD_DM_ReadFileData dwDataLen fail."},
      {"missing", 0, 0, nullptr, true, "NPC_F_MPI_MON_MNLD_DM_ReadFileData dwRet fail."},
      {"nonzero result", NPC_D_MPI_MON_MNLD_LOOP_RESULT, 5, nullptr, false,
       "NPC_F_MPI_MON_MNLD_DM_ReadFileData dwRet fail."},
      {"no answer", NPC_D_MPI_MON_MNLD_LOOP_NO_ANSWER, 0, nullptr, false,
       "NPC_F_MPI_MON_MNLD_DM_ReadFileData NPC_F_TOOLS_QUEUE_GetDataEx fail."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    std::vector<uint8_t> plain;
    NPC_F_MPI_MON_MNLD_BuildFileContent(257, 0, data.data(), data.size(), &plain);
    if (c.mutate) c.mutate(plain);
    NPC_F_MPI_MON_MNLD_ScrambleData(plain.data(), plain.size());
    NPC_F_MPI_MON_MNLD_LOOP_DelFile(loop_, "c.dat");
    if (!c.missing) put("c.dat", plain);
    if (c.fault) fault(c.fault, c.faultParam);
    EXPECT_EQ(readFile("c.dat").ok, 0);
    EXPECT_TRUE(log_.contains(c.line)) << c.line;
  }
  // The service is still sound afterwards.
  put("c.dat", storedFile(257, 0, data));
  EXPECT_EQ(readFile("c.dat").data, data);
}

// An answer that comes after its order gave up is dropped by the next order, which takes its
// own; answers with another request number or answer id are never taken.
TEST_F(FileService, AnswersAreMatchedToTheirOrder) {
  const std::vector<uint8_t> a = pattern(100, 1), b = pattern(200, 2);
  put("a.dat", storedFile(257, 0, a));
  put("b.dat", storedFile(257, 0, b));

  fault(NPC_D_MPI_MON_MNLD_LOOP_LATE, kWaitMs + 100, "a.dat");
  EXPECT_EQ(readFile("a.dat").ok, 0);
  // The loop answers a.dat late, then b.dat: b.dat must get its own data.
  const Read rb = readFile("b.dat");
  ASSERT_EQ(rb.ok, 1);
  EXPECT_EQ(rb.data, b);
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_MNLD_DM_ReadFileData answer dropped"));

  for (int kind : {NPC_D_MPI_MON_MNLD_LOOP_WRONG_REQU, NPC_D_MPI_MON_MNLD_LOOP_WRONG_KIND}) {
    SCOPED_TRACE(kind);
    log_.clear();
    fault(kind);
    EXPECT_EQ(readFile("a.dat").ok, 0);
    EXPECT_TRUE(log_.contains("answer dropped"));
    fault(kind);
    EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteFileData("w.dat", 257, 0, a.data(), 10), 0);
  }
  EXPECT_EQ(readFile("a.dat").data, a);
}

// Two threads reading different files at once each get their own file.
TEST_F(FileService, ConcurrentReadersGetTheirOwnFiles) {
  const std::vector<uint8_t> a = pattern(300, 5), b = pattern(301, 6);
  put("a.dat", storedFile(257, 0, a));
  put("b.dat", storedFile(257, 0, b));
  std::atomic<int> wrong{0};
  auto reader = [&](const char* name, const std::vector<uint8_t>& want) {
    for (int i = 0; i < 100; ++i)
      if (readFile(name).data != want) ++wrong;
  };
  std::thread t1(reader, "a.dat", std::cref(a)), t2(reader, "b.dat", std::cref(b));
  t1.join();
  t2.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FileService, WriteFailsOnAFailedOrMissingAnswer) {
  const std::vector<uint8_t> d = pattern(50, 1);
  fault(NPC_D_MPI_MON_MNLD_LOOP_RESULT, 1);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteFileData("w.dat", 257, 0, d.data(), 50), 0);
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_MNLD_DM_WriteFileData dwRet fail."));
  fault(NPC_D_MPI_MON_MNLD_LOOP_NO_ANSWER);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteFileData("w.dat", 257, 0, d.data(), 50), 0);
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_MNLD_DM_WriteFileData NPC_F_TOOLS_QUEUE_GetDataEx fail."));
}

// Names that would reach outside the application's folder, or do not fit the order head, are
// refused before any order is queued.
TEST_F(FileService, UnsafeNamesAreRefused) {
  const std::string longName(64, 'x');
  for (const char* name : {"", "../npc.dat", "a/b.dat", "a\\b.dat", ".", "..", longName.c_str()}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(name).ok, 0);
    EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteFileData(name, 257, 0, "x", 1), 0);
  }
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_LOOP_GetOrderCount(loop_), 0);
  char name[64];
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_MakeUserFileName("npc_mpi_mon_v5_user_node", "../x", name, sizeof name), 0);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_MakeUserFileName("npc_mpi_mon_v5_user_node", std::string(40, 'u').c_str(), name,
                                                sizeof name),
            0);
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_MakeUserFileName("npc_mpi_mon_v5_user_node", "alice", name, sizeof name), 1);
  EXPECT_STREQ(name, "npc_mpi_mon_v5_user_node_alice.dat");
}

// The 32-bit sum that earlier writers stored for large files is accepted (and logged); the
// current sum is what we write. The long vector was written by the Python reference.
TEST_F(FileService, BothCheckSumsAreAcceptedOnReading) {
  const std::vector<uint8_t> longFile = korven_client_test::vector("v4_node_long_sum32.dat");
  put("n.dat", longFile);
  const Read r = readFile("n.dat");
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.head.dwRecordNum, 2000u);
  EXPECT_TRUE(log_.contains("usCheckSum of a 32-bit sum accepted"));
  EXPECT_NE(static_cast<uint16_t>(NPC_F_SYS_CheckSum(r.data.data(), r.data.size())), r.head.usCheckSum);

  // 1 MiB of random bytes: the two sums differ, each matches as its kind.
  std::vector<uint8_t> mib(1 << 20);
  std::mt19937 gen(17);
  for (auto& b : mib) b = static_cast<uint8_t>(gen());
  const uint16_t cur = static_cast<uint16_t>(NPC_F_SYS_CheckSum(mib.data(), mib.size()));
  const uint16_t old = NPC_F_MPI_MON_MNLD_CheckSum32(mib.data(), mib.size());
  ASSERT_NE(cur, old);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_MatchCheckSum(mib.data(), mib.size(), cur), NPC_D_MPI_MON_MNLD_SUM_CURRENT);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_MatchCheckSum(mib.data(), mib.size(), old), NPC_D_MPI_MON_MNLD_SUM_32BIT);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_MatchCheckSum(mib.data(), mib.size(), static_cast<uint16_t>(cur ^ old ^ 0x8000)),
            NPC_D_MPI_MON_MNLD_SUM_BAD);
  log_.clear();
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteFileData("m.dat", 259, 0, mib.data(), static_cast<int>(mib.size())), 1);
  EXPECT_EQ(readFile("m.dat").head.usCheckSum, cur);
  EXPECT_FALSE(log_.contains("32-bit sum"));
}

// Answers handed in by hand: a total length other than 80 plus the head's count fails the
// read; an answer shorter than its head is refused.
TEST(FileServiceRaw, MalformedAnswersFail) {
  korven_test::LogCapture log;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_InitOpFileEnv(), 1);
  NPC_F_MPI_MON_MNLD_DM_SetAnswerWaitMs(400);
  std::thread app([] {
    for (int i = 0; i < 2; ++i) {
      char* order = nullptr;
      ASSERT_GT(NPC_F_MPI_MON_SFI_GetOpFileOrder(&order, 2000), 0);
      NPC_S_MPI_MON_MNLD_OP_FILE_HEAD h;
      memcpy(&h, order, sizeof h);
      NPC_F_MPI_MON_SFI_ReleaseOpFileOrderBuf(order);
      h.dwOrderId = NPC_D_MPI_MON_MNLD_OP_FILE_READ_RESP;
      if (i == 0) {
        std::vector<uint8_t> answer(80 + 40, 0);
        h.dwDataLen = 41;  // one more than sent
        memcpy(answer.data(), &h, sizeof h);
        NPC_F_MPI_MON_MNLD_DM_ReturnOpFileResp(answer.data(), static_cast<int>(answer.size()));
      } else {
        // Shorter than the order head: refused, so the read sees no answer.
        EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_ReturnOpFileResp(&h, 79), 0);
      }
    }
  });
  EXPECT_EQ(readFile("x.dat").ok, 0);
  EXPECT_TRUE(log.contains("NPC_F_MPI_MON_MNLD_DM_ReadFileData dwDataLen fail."));
  EXPECT_EQ(readFile("x.dat").ok, 0);
  EXPECT_TRUE(log.contains("NPC_F_MPI_MON_MNLD_DM_ReadFileData NPC_F_TOOLS_QUEUE_GetDataEx fail."));
  app.join();
  NPC_F_MPI_MON_MNLD_DM_SetAnswerWaitMs(0);
  NPC_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
}

// The application side without the service, and the codes of the Java loop's answers.
TEST(FileServiceRaw, ApplicationSideForms) {
  NPC_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
  char* order = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(NPC_F_MPI_MON_SFI_GetOpFileOrder(&order, 5000), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
  EXPECT_EQ(order, nullptr);
  EXPECT_EQ(NPC_F_MPI_MON_SFI_ReturnWriteFileResp(0, 1, "a.dat"), 2);
  EXPECT_EQ(NPC_F_MPI_MON_SFI_ReturnReadFileResp(0, 1, "a.dat", "x", 1), 3);

  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_InitOpFileEnv(), 1);
  EXPECT_EQ(NPC_F_MPI_MON_SFI_GetOpFileOrder(&order, 10), 0);
  EXPECT_EQ(NPC_F_MPI_MON_SFI_ReturnReadFileResp(0, 7, "a.dat", "abc", 3), 0);
  EXPECT_EQ(NPC_F_MPI_MON_SFI_ReturnReadFileResp(2, 8, "a.dat", nullptr, 0), 0);
  EXPECT_EQ(NPC_F_MPI_MON_SFI_ReturnReadFileResp(0, 9, "a.dat", nullptr, -1), 3);
  EXPECT_EQ(NPC_F_MPI_MON_SFI_ReturnWriteFileResp(0, 10, "a.dat"), 0);
  NPC_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
}

// Every file kind we write, checked by the independent reader: flag, length, check sum, mask,
// record version and count, and the records.
TEST_F(FileService, WrittenFilesPassThePythonReader) {
  korven_client_test::ScratchDir dir;
  serveFolder(dir.path);
  NPC_S_MPI_MON_CLT_SAVE_CONFIG cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.dwVersion = 258;
  snprintf(cfg.sSrvAddr, sizeof cfg.sSrvAddr, "%s", "10.0.0.1");
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(&cfg), 1);
  std::vector<NPC_S_MPI_MON_DEV_NODE> nodes(3);
  memset(nodes.data(), 0, nodes.size() * sizeof nodes[0]);
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].dwNodeId = static_cast<uint32_t>(i + 1);
    nodes[i].iNodeType = 1;
    nodes[i].usVendorId = 1009;
    nodes[i].ucDevState = 1;
    snprintf(nodes[i].sNodeName, sizeof nodes[i].sNodeName, "Camera %zu", i);
    snprintf(nodes[i].sDevId, sizeof nodes[i].sDevId, "QX%zu", i);
  }
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteUserNodeFile("alice", nodes), 1);
  std::vector<NPC_S_SMP_COM_BODY_MONA_DEV_PARAM> params(2);
  memset(params.data(), 0, params.size() * sizeof params[0]);
  snprintf(params[1].sDevId, sizeof params[1].sDevId, "QX1");
  snprintf(params[1].sConnParam, sizeof params[1].sConnParam, "VendorId=1009,DevId=QX1");
  params[1].iConnMode = 2;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteUserDevParamFile("alice", params), 1);
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteUserNodeFile("bob", {}), 1);

  int rc = -1;
  const std::string out = korven_client_test::checkFiles(
      {"config", dir.path + "/npc_mpi_mon_v5_config.dat", "user_node",
       dir.path + "/npc_mpi_mon_v5_user_node_alice.dat", "dev_param", dir.path + "/npc_mpi_mon_v5_dev_param_alice.dat",
       "user_node", dir.path + "/npc_mpi_mon_v5_user_node_bob.dat"},
      &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("\"name\": \"Camera 2\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"conn\": \"VendorId=1009,DevId=QX1\""), std::string::npos) << out;

  // And they read back as records.
  std::vector<NPC_S_MPI_MON_DEV_NODE> back;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadUserNodeFile("alice", &back), 1);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_STREQ(back[2].sDevId, "QX2");
  NPC_S_MPI_MON_CLT_SAVE_CONFIG cfgBack;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadConfigFile(&cfgBack), 1);
  EXPECT_EQ(memcmp(&cfg, &cfgBack, sizeof cfg), 0);
}

// A configuration file must hold exactly one 1580-byte record; a per-user file whose length
// does not give its record count is damaged and gives nothing.
TEST_F(FileService, RecordFilesOfTheWrongSizeGiveNothing) {
  const std::vector<uint8_t> d = pattern(1579, 1);
  put("npc_mpi_mon_v5_config.dat", storedFile(257, 0, d));
  NPC_S_MPI_MON_CLT_SAVE_CONFIG cfg;
  memset(&cfg, 0x11, sizeof cfg);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadConfigFile(&cfg), 0);
  EXPECT_EQ(cfg.dwVersion, 0x11111111u);

  std::vector<NPC_S_MPI_MON_DEV_NODE> nodes(1);
  put("npc_mpi_mon_v5_user_node_u.dat", storedFile(257, 2, pattern(268 * 2 - 1, 0)));
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadUserNodeFile("u", &nodes), 0);
  EXPECT_EQ(nodes.size(), 1u);
  // Unterminated texts come back cut with their NUL; stray bytes are ignored.
  std::vector<uint8_t> raw(268 + 3, 'A');
  put("npc_mpi_mon_v5_user_node_u.dat", storedFile(257, 1, raw));
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadUserNodeFile("u", &nodes), 1);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(strlen(nodes[0].sNodeName), 127u);
  EXPECT_EQ(strlen(nodes[0].sDevId), 31u);
  EXPECT_TRUE(log_.contains("3 stray bytes ignored"));
}

}  // namespace
