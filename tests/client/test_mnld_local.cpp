// The local lists: loading every stored format from the vectors the Python reference wrote
// (good, short and odd-length files, the fall-back from version 4 to 3 to the oldest, stray
// bytes, record versions out of range), the write-back of older lists once and in the current
// format (checked by the Python reader), new device ids, and the edits.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/mnld_local.h"
#include "client_fixture.h"
#include "runtime/random.h"

namespace {

using korven_client_test::FileServiceTest;
using korven_client_test::vector;

const char* const kDev4 = NPC_D_MPI_MON_MNLD_DEV_LIST_FILE;
const char* const kNode4 = NPC_D_MPI_MON_MNLD_NODE_LIST_FILE;
const char* const kDev3 = NPC_D_MPI_MON_MNLD_V3_DEV_LIST_FILE;
const char* const kNode3 = NPC_D_MPI_MON_MNLD_V3_NODE_LIST_FILE;
const char* const kDev1 = NPC_D_MPI_MON_MNLD_OLD_DEV_LIST_FILE;
const char* const kNode1 = NPC_D_MPI_MON_MNLD_OLD_NODE_LIST_FILE;

// A current-format stored file of the given record version with n zeroed records of size.
std::vector<uint8_t> currentFile(uint16_t ver, uint32_t n, size_t size) {
  std::vector<uint8_t> data(n * size, 0), out;
  NPC_F_MPI_MON_MNLD_BuildFileContent(ver, n, data.data(), data.size(), &out);
  NPC_F_MPI_MON_MNLD_ScrambleData(out.data(), out.size());
  return out;
}

class LocalLists : public FileServiceTest {
 protected:
  NPC_S_MPI_MON_MNLD_LOCAL_LISTS lists_;
};

TEST_F(LocalLists, EveryStoredFormatLoads) {
  struct Case {
    const char* what;
    std::map<std::string, std::vector<uint8_t>> files;
    size_t devs;
    size_t nodes;
    int format;
    bool migrated;
    const char* line;  // a line the load must log, or null
  };
  const std::vector<Case> cases = {
      {"version-4 file, older records", {{kDev4, vector("v4old_dev.dat")}, {kNode4, vector("v4old_node.dat")}}, 3, 4, 4,
       true, nullptr},
      {"version-4 older records, 7 stray bytes",
       {{kDev4, vector("v4old_dev_odd.dat")}, {kNode4, vector("v4old_node.dat")}}, 3, 4, 4, true,
       "7 stray bytes ignored"},
      {"725 bytes for 2 records", {{kDev4, vector("v4_dev_725.dat")}}, 2, 0, 4, false, "5 stray bytes ignored"},
      {"version-4 file too short: version 3",
       {{kDev4, vector("v4old_dev_short.dat")}, {kDev3, vector("v3_dev.dat")}, {kNode3, vector("v3_node.dat")}}, 3, 4,
       3, true, nullptr},
      {"version-3 odd length: the oldest",
       {{kDev3, vector("v3_dev_odd.dat")}, {kDev1, vector("old_dev.dat")}, {kNode1, vector("old_node.dat")}}, 2, 3, 1,
       true, "NPC_F_MPI_MON_MNLD_DM_ReadOldVer3_DevListFromFile record size error."},
      {"version-3 too short: the oldest, no node file",
       {{kDev3, vector("v3_dev_short.dat")}, {kDev1, vector("old_dev.dat")}}, 2, 0, 1, true,
       "ReadNodeListFromFile NPC_F_MPI_MON_MNLD_DM_ReadOldVerNodeListFromFile Fail."},
      {"version 3 without node file", {{kDev3, vector("v3_dev.dat")}}, 3, 0, 3, true,
       "ReadNodeListFromFile NPC_F_MPI_MON_MNLD_DM_ReadOldVer3_NodeListFromFile Fail."},
      {"oldest odd length", {{kDev1, vector("old_dev_odd.dat")}}, 0, 0, 4, false, nullptr},
      {"oldest too short", {{kDev1, vector("old_dev_short.dat")}}, 0, 0, 4, false, nullptr},
      {"record version 260 reads nothing", {{kDev4, currentFile(260, 2, 360)}, {kDev3, vector("v3_dev.dat")}}, 0, 0, 4,
       false, nullptr},
      {"node file of version 261",
       {{kDev4, currentFile(259, 1, 360)}, {kNode4, currentFile(261, 1, 180)}}, 1, 0, 4, false,
       "NPC_F_MPI_MON_MNLD_DM_ReadNodeListFromFile ver no error."},
      {"device count that the length does not give", {{kDev4, currentFile(259, 2, 359)}}, 0, 0, 4, false,
       "dwRecordNum error."},
      {"long node file with the 32-bit sum", {{kNode4, vector("v4_node_long_sum32.dat")}}, 0, 2000, 4, false,
       "usCheckSum of a 32-bit sum accepted"},
      {"no files", {}, 0, 0, 4, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NPC_F_MPI_MON_MNLD_LOOP_Stop(loop_);
    loop_ = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
    log_.clear();
    for (const auto& f : c.files) put(f.first, f.second);
    NPC_S_MPI_MON_MNLD_LOCAL_LISTS lists;
    ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadLocalList(&lists), 1);
    EXPECT_EQ(lists.tDevs.size(), c.devs);
    EXPECT_EQ(lists.tNodes.size(), c.nodes);
    EXPECT_EQ(lists.iFormat, c.format);
    EXPECT_EQ(writes(kDev4), c.migrated ? 1 : 0);
    EXPECT_EQ(writes(kNode4), c.migrated ? 1 : 0);
    if (c.line) {
      EXPECT_TRUE(log_.contains(c.line)) << c.line;
    }
    // Loaded once: a second call asks for no file.
    const int orders = NPC_F_MPI_MON_MNLD_LOOP_GetOrderCount(loop_);
    ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadLocalList(&lists), 1);
    EXPECT_EQ(NPC_F_MPI_MON_MNLD_LOOP_GetOrderCount(loop_), orders);
  }
}

// Older lists come back in the current format, written once, and read as the Python reader
// reads them: ids, connect parameters, the "DevId" identifier of cloud devices, and the
// converted flag and time of devices from the oldest format.
TEST_F(LocalLists, OlderListsAreWrittenBackInTheCurrentFormat) {
  korven_test::FakeClock clock(1000, 1700000123);
  struct Case {
    const char* what;
    std::map<std::string, std::vector<uint8_t>> files;
    const char* converted;
  };
  const Case cases[] = {
      {"version 3", {{kDev3, vector("v3_dev.dat")}, {kNode3, vector("v3_node.dat")}}, "\"converted\": 0"},
      {"oldest", {{kDev1, vector("old_dev.dat")}, {kNode1, vector("old_node.dat")}}, "\"conv_time\": 1700000123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korven_client_test::ScratchDir dir;
    serveFolder(dir.path);
    for (const auto& f : c.files) put(f.first, f.second);
    NPC_S_MPI_MON_MNLD_LOCAL_LISTS lists;
    ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadLocalList(&lists), 1);
    int rc = -1;
    const std::string out =
        korven_client_test::checkFiles({"dev", dir.path + "/" + kDev4, "node", dir.path + "/" + kNode4}, &rc);
    EXPECT_EQ(rc, 0) << out;
    for (const char* want :
         {"\"id\": \"256\"", "\"id\": \"512\"", "\"p2p_id\": \"QX000001\"", "\"p2p_id\": \"\"",
          "\"conn\": \"VendorId=1009,DevIp=192.168.1.10,DevPort=5800,DevUserName=admin,DevUserPwd=pw0,DevChNo=0\"",
          "\"name\": \"Home\"", "\"name\": \"Camera 2\"", "\"dev\": \"512\"", c.converted})
      EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    // The next client reads the current files and writes nothing.
    NPC_S_MPI_MON_MNLD_LOCAL_LISTS again;
    ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadLocalList(&again), 1);
    EXPECT_EQ(again.iFormat, 4);
    EXPECT_EQ(again.tDevs.size(), lists.tDevs.size());
    EXPECT_EQ(again.tNodes.size(), lists.tNodes.size());
    EXPECT_EQ(writes(kDev4), 1);
    EXPECT_EQ(writes(kNode4), 1);
  }
}

TEST(LocalListIds, NewIdsFollowTheLargestId) {
  korven_test::FakeClock clock(1000, 1700000000);
  struct Case {
    std::vector<const char*> ids;
    int ok;
    unsigned long long base;
  };
  const Case cases[] = {
      {{}, 1, 256},
      {{"256", "770"}, 1, 1024},
      {{"abc", "512", "12x"}, 1, 768},
      {{"99999999999999999999999"}, 1, 256},  // not an unsigned 64-bit number: counts 0
      {{"18446744073709551360"}, 0, 0},      // M + 256 would not fit
  };
  for (const Case& c : cases) {
    NPC_S_MPI_MON_MNLD_LOCAL_LISTS lists;
    for (const char* id : c.ids) {
      NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA d;
      memset(&d, 0, sizeof d);
      snprintf(d.sDevId, sizeof d.sDevId, "%s", id);
      NPC_F_MPI_MON_MNLD_DM_AddDevRecord(&lists, &d);
    }
    NPC_F_SYS_RANDOM_Seed(42);
    const unsigned low = (static_cast<unsigned>(NPC_F_SYS_GetRandomNumber()) + 1700000000u) & 0xFF;
    NPC_F_SYS_RANDOM_Seed(42);
    char id[32] = "";
    ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_NewDevId(&lists, id, sizeof id), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::stoull(id), c.base | low);
    }
  }
}

TEST(LocalListEdits, DevicesAndNodes) {
  NPC_S_MPI_MON_MNLD_LOCAL_LISTS lists;
  char cloud[32], direct[32];
  const std::string tooLong(256, 'x');
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_AddDev(&lists, 1, 1009, 0, tooLong.c_str(), direct, sizeof direct), 0);
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_AddDev(&lists, 1, 1009, 2,
                                         "VendorId=1009,DevId=QX7,DevIp=0.0.0.0,DevPort=0,DevUserName=a,DevUserPwd=b,"
                                         "DevChNo=0",
                                         cloud, sizeof cloud),
            1);
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_AddDev(&lists, 1, 1009, 0, "VendorId=1009,DevId=QX8", direct, sizeof direct), 1);
  EXPECT_STREQ(NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(&lists, cloud)->sP2pDevId, "QX7");
  // The identifier is taken for connect mode 2 only.
  EXPECT_STREQ(NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(&lists, direct)->sP2pDevId, "");
  EXPECT_NE(std::string(cloud), std::string(direct));

  // A tree: folder 1 > folder 2 > node 3 (cloud), and node 4 (cloud) and 5 (direct) at the root.
  uint32_t f1, f2, n3, n4, n5;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_AddNode(&lists, 0, 0, "A", "", &f1), 1);
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_AddNode(&lists, f1, 0, "B", "", &f2), 1);
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_AddNode(&lists, f2, 1, "C", cloud, &n3), 1);
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_AddNode(&lists, 0, 1, "D", cloud, &n4), 1);
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_AddNode(&lists, f1, 1, "E", direct, &n5), 1);
  EXPECT_EQ(f1, 1u);
  EXPECT_EQ(n5, 5u);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_AddNode(&lists, 99, 0, "orphan", "", nullptr), 0);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_AddNode(&lists, 0, 1, "no device", "123", nullptr), 0);

  // Removing folder 1 takes 2, 3 and 5; the direct device goes (only 5 showed it), the cloud
  // one stays (node 4 still shows it).
  bool devsGone = false;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_DelNode(&lists, f1, true, &devsGone), 1);
  EXPECT_TRUE(devsGone);
  ASSERT_EQ(lists.tNodes.size(), 1u);
  EXPECT_EQ(lists.tNodes[0].dwNodeId, n4);
  ASSERT_EQ(lists.tDevs.size(), 1u);
  EXPECT_STREQ(lists.tDevs[0].sDevId, cloud);
  (void)n3;

  // Pair edits keep the other pairs and refresh the identifier.
  NPC_S_MPI_MON_MNLD_CONN_PARAM_EDIT edit;
  edit.sUserPwd = "secret";
  edit.iChNo = 3;
  edit.iStreamNo = 1;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ModifyDvrParam(&lists, cloud, &edit), 1);
  EXPECT_STREQ(lists.tDevs[0].sConnParam,
               "VendorId=1009,DevId=QX7,DevIp=0.0.0.0,DevPort=0,DevUserName=a,DevUserPwd=secret,DevChNo=3,"
               "DevStreamNo=1");
  edit = NPC_S_MPI_MON_MNLD_CONN_PARAM_EDIT();
  edit.sUserName = "a,b";  // would split the pair
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_ModifyDvrParam(&lists, cloud, &edit), 0);
  edit.sUserName = tooLong.c_str();
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_ModifyDvrParam(&lists, cloud, &edit), 0);
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ModifyCommonDevParam(&lists, cloud,
                                                       "VendorId=1009,DevId=QX9,DevIp=1.2.3.4,DevPort=1,DevUserName=a,"
                                                       "DevUserPwd=b,DevChNo=0"),
            1);
  EXPECT_STREQ(lists.tDevs[0].sP2pDevId, "QX9");
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_ModifyCommonDevParam(&lists, cloud, tooLong.c_str()), 0);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_ModifyCommonDevParam(&lists, "404", "VendorId=1"), 0);

  NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA* copy = nullptr;
  int count = 0;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_CopyLocalDevList(&lists, &copy, &count), 1);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(copy[0].sDevId, cloud);
  NPC_F_MPI_MON_MNLD_DM_ReleaseDevList(copy);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_DelDev(&lists, cloud), 1);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_DelDev(&lists, cloud), 0);
}

// Records read from a file keep every record, cut their texts to their fields with a NUL, and
// a loop of parents in a node file does not stop a subtree removal.
TEST(LocalListEdits, RecordsFromFilesAreBounded) {
  std::vector<uint8_t> raw(360, 'A');
  std::vector<NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA> devs;
  const uint32_t one = 1;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DecodeDevRecords(NPC_D_MPI_MON_MNLD_DEV_360, raw.data(), raw.size(), &one, 0, &devs,
                                                nullptr),
            1);
  EXPECT_EQ(strlen(devs[0].sDevId), 31u);
  EXPECT_EQ(strlen(devs[0].sConnParam), 255u);
  EXPECT_EQ(devs[0].qwReserved, 0u);

  NPC_S_MPI_MON_MNLD_LOCAL_LISTS lists;
  for (uint32_t id : {1u, 2u, 3u}) {
    NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA n;
    memset(&n, 0, sizeof n);
    n.dwNodeId = id;
    n.dwParentNodeId = id == 1 ? 3 : id - 1;  // 1 -> 3 -> 2 -> 1
    lists.tNodes.push_back(n);
  }
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_DelNode(&lists, 2, false, nullptr), 1);
  EXPECT_TRUE(lists.tNodes.empty());
  // Node ids: the largest plus 1, or the smallest free one when that would overflow.
  NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA top;
  memset(&top, 0, sizeof top);
  top.dwNodeId = 0xFFFFFFFFu;
  lists.tNodes.push_back(top);
  top.dwNodeId = 1;
  lists.tNodes.push_back(top);
  uint32_t id = 0;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_AddNode(&lists, 0, 0, "x", "", &id), 1);
  EXPECT_EQ(id, 2u);
}

}  // namespace
