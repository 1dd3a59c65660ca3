// Record search, configuration and the other orders end to end: a protocol-bus camera connects
// through the call layer, the engine and the QXSP module to the device simulator
// (sim/qxsp_device.py with sim/qxsp_orders.py, its own process, which builds its records from the
// wire format in its own code) and runs each operation. The searches' records are compared
// field by field with what the simulator is known to hold; configuration records pass through
// unchanged and come back byte for byte; users, serial port, custom calls both ways, upgrade,
// snapshot and alarms each make their round trip.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bus/vcp.h"
#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "qxsp_sim_fixture.h"
#include "sim_process.h"
#include "test_support.h"
#include "tests/camera/ops_support.h"

namespace {

using korven_test::eventually;

constexpr int kWaitMs = 10000;

NPC_S_TD_DATE_TIME dt(int y, int mo, int d, int h, int mi, int s) { return camtest::dateTime(y, mo, d, h, mi, s); }

// The simulator's recording i of channel ch: "chNN_recIII_" then the alphabet, 128 characters
// in the device's field (no NUL), so 127 reach the caller.
std::string simName(int ch, int i) {
  char head[32];
  snprintf(head, sizeof head, "ch%02d_rec%03d_", ch, i);
  std::string s = head;
  std::string alpha = "abcdefghijklmnopqrstuvwxyz";
  while (s.size() < 200) s += alpha;
  return s.substr(0, 127);
}

class QxspOrdersE2E : public korven_e2e::QxspSimFixture {
 protected:
  // Starts the simulator and a connected camera on channel ch.
  void start(const std::vector<std::string>& simArgs, int ch = 1) {
    ASSERT_NO_FATAL_FAILURE(startSimAndBus(simArgs));
    ASSERT_NO_FATAL_FAILURE(connectCamera(ch, kWaitMs));
  }
  std::vector<uint8_t> takeBuf(char* buf, int len) {
    std::vector<uint8_t> out;
    if (buf) {
      out.assign(buf, buf + len);
      cam_->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
    }
    return out;
  }
};

TEST_F(QxspOrdersE2E, RecordSearchPagesAndConverts) {
  // 70 recordings: a full page of 64, then the rest from the 64th's end time.
  start({"--recordings", "70"});
  NPC_S_TD_DATE_TIME b = dt(2024, 3, 1, 0, 0, 0), e = dt(2024, 3, 3, 0, 0, 0);
  NPC_H_MPI_MON_RESULT_LIST list = cam_->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&b, &e, 1);
  ASSERT_NE(list, nullptr);
  std::vector<NPC_S_MPI_MON_REC_FILE> recs;
  NPC_S_MPI_MON_REC_FILE r;
  cam_->NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
  while (cam_->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &r) == 1 && recs.size() < 200) recs.push_back(r);
  cam_->NPC_F_MPI_MON_Camera_SearchColl_Release(list);
  EXPECT_TRUE(sim_->waitFor("QUERY_FILE 1 1 1 3 0", kWaitMs));  // channel 1, mask 1: kind 1, type 3
  ASSERT_GE(recs.size(), 56u);  // every fifth recording is a picture, which kind 1 leaves out
  EXPECT_EQ(std::string(recs[0].sFileName), simName(1, 0));
  EXPECT_EQ(recs[0].iRecTimeLen, 300);
  EXPECT_EQ(recs[0].iFileSize, 1000 * 1024);
  EXPECT_EQ(recs[0].iFileType, 1);
  EXPECT_EQ(recs[0].iFileFormat, 1);
  EXPECT_EQ(recs[0].iParam2, 1);
  EXPECT_EQ(recs[0].tBeginTime.iHour, 8);
  EXPECT_EQ(recs[1].iRecTimeLen, 301);
  EXPECT_EQ(std::string(recs[1].sFileName), simName(1, 1));
}

TEST_F(QxspOrdersE2E, ExtendedSearches) {
  start({"--version", "0x0216", "--ability", "1,1,1,1,1,0,0,0", "--recordings", "4"});
  NPC_S_TD_DATE_TIME b = dt(2024, 3, 1, 0, 0, 0), e = dt(2024, 3, 1, 23, 0, 0);
  unsigned char events[16] = {1, 2, 30};
  // The NSP search of 192-byte records, converted to 224.
  NPC_H_MPI_MON_RESULT_LIST list = cam_->NPC_F_MPI_MON_Camera_QueryFile(-1, 1, 0, 2, events, 3, &b, &e);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(sim_->waitFor("NSP_QUERY 1 1 1 0 2 3 4", kWaitMs));
  std::vector<NPC_S_MON_FILE_HEAD_INFO> files;
  NPC_S_MON_FILE_HEAD_INFO f;
  cam_->NPC_F_MPI_MON_Camera_FileList_MoveFirst(list);
  while (cam_->NPC_F_MPI_MON_Camera_FileList_GetNextFile(list, &f) == 1 && files.size() < 10) files.push_back(f);
  cam_->NPC_F_MPI_MON_Camera_FileList_Release(list);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(std::string(files[2].sFileName), simName(1, 2));
  EXPECT_EQ(files[2].iChNo, 1);
  EXPECT_EQ(files[2].iStreamNo, 1);
  EXPECT_EQ(files[2].iFileKind, 1);
  EXPECT_EQ(files[2].iRecType, 3);
  EXPECT_EQ(files[2].iFileTotalLen, 302000);
  EXPECT_EQ(files[2].iFileSize, 1020);
  EXPECT_EQ(files[2].iHaveVideo, 1);
  EXPECT_EQ(files[2].iVideoCodecId, 10);
  EXPECT_EQ(files[2].iVideoFrameRate, 25);
  EXPECT_EQ(files[2].iVideoBitRate, 1024);
  EXPECT_EQ(files[2].usVideoWidth, 1280);
  EXPECT_EQ(files[2].usVideoHeight, 720);
  EXPECT_EQ(files[2].iAudioCodecId, 21);
  EXPECT_EQ(files[2].iAudioSampleRate, 8000);
  EXPECT_EQ(files[2].iFileFlag, 1);

  // The range search: 36-byte records as the device sent them.
  list = cam_->NPC_F_MPI_MON_Camera_QueryFileTimeRange(-1, 0, 0, 0, events, 0, &b, &e);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(sim_->waitFor("RANGE_QUERY 1 1 0 4", kWaitMs));
  NPC_S_MON_FILE_RANGE_INFO ri;
  cam_->NPC_F_MPI_MON_Camera_FileList_MoveFirst(list);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_FileList_GetNextFileRange(list, &ri), 1);
  cam_->NPC_F_MPI_MON_Camera_FileList_Release(list);
  NPC_S_TD_DATE_TIME rb;
  memcpy(&rb, ri.ucData, sizeof rb);
  EXPECT_EQ(rb.iYear, 2024);
  EXPECT_EQ(rb.iHour, 8);

  // The date search: 28-byte records.
  NPC_S_TD_DATE db{2024, 1, 1}, de{2024, 12, 31};
  list = cam_->NPC_F_MPI_MON_Camera_QueryFileDateRange(-1, 0, 0, 0, events, 0, &db, &de);
  ASSERT_NE(list, nullptr);
  NPC_S_MON_FILE_RECORD_DATE rd;
  cam_->NPC_F_MPI_MON_Camera_FileList_MoveFirst(list);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_FileList_GetNextFileDate(list, &rd), 1);
  cam_->NPC_F_MPI_MON_Camera_FileList_Release(list);
  EXPECT_EQ(rd.ucData[0] | rd.ucData[1] << 8, 2024);
  EXPECT_EQ(rd.ucData[2], 3);
  EXPECT_EQ(rd.ucData[3], 1);
}

TEST_F(QxspOrdersE2E, RangeFallbackOnAnOldDeviceAndRefusedDateSearch) {
  start({"--version", "0x0204", "--ability", "0,0,0,0,0,0,0,0", "--recordings", "2"});
  NPC_S_TD_DATE_TIME b = dt(2024, 3, 1, 0, 0, 0), e = dt(2024, 3, 1, 23, 0, 0);
  NPC_H_MPI_MON_RESULT_LIST list = cam_->NPC_F_MPI_MON_Camera_QueryFileTimeRange(-1, 0, 1, 0, nullptr, 0, &b, &e);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(sim_->waitFor("QUERY_FILE 1 1 1 0 0 2", kWaitMs));
  // The fallback carries whole file records in the 224-byte slots.
  NPC_S_MON_FILE_HEAD_INFO f;
  cam_->NPC_F_MPI_MON_Camera_FileList_MoveFirst(list);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_FileList_GetNextFile(list, &f), 1);
  cam_->NPC_F_MPI_MON_Camera_FileList_Release(list);
  EXPECT_EQ(std::string(f.sFileName), simName(1, 0));
  EXPECT_EQ(f.iChNo, 1);
  EXPECT_EQ(f.iVideoCodecId, 10);
  EXPECT_EQ(f.iAudioCodecId, 21);

  NPC_S_TD_DATE db{2024, 1, 1}, de{2024, 12, 31};
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_QueryFileDateRange(-1, 0, 0, 0, nullptr, 0, &db, &de), nullptr);
}

TEST_F(QxspOrdersE2E, SearchAnswerOfTheWrongLengthIsDropped) {
  start({"--search-fault", "count"});
  NPC_S_TD_DATE_TIME b = dt(2024, 3, 1, 0, 0, 0), e = dt(2024, 3, 2, 0, 0, 0);
  // The camera's call time-out here is the one given at creation; the answer never comes.
  cam_.reset();
  const std::string conn = "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(sim_->port()) +
                           ",DevUserName=admin,DevUserPwd=admin123,DevChNo=1,DevStreamNo=0";
  cam_ = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn_, "", 1009u, "", "", "", 0, conn.c_str(), 1, 1500, 0);
  cam_->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&b, &e, 1), nullptr);
  EXPECT_TRUE(sim_->waitFor("QUERY_FILE", kWaitMs));
}

TEST_F(QxspOrdersE2E, ConfigurationRoundTrips) {
  start({});
  // Type 5 passes through unchanged: what is written comes back byte for byte.
  std::vector<uint8_t> rec(268);
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i * 13 + 5);
  int32_t ch = -1;
  memcpy(rec.data(), &ch, 4);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_SetConfig(5, rec.data(), static_cast<int>(rec.size())), 0);
  EXPECT_TRUE(sim_->waitFor("SET_CONFIG 1 5 1 268", kWaitMs));  // channel -1 went as the camera's
  char* buf = nullptr;
  int len = 0;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_GetConfig(5, &buf, &len), 0);
  std::vector<uint8_t> got = takeBuf(buf, len);
  ASSERT_EQ(got.size(), rec.size());
  EXPECT_EQ(got[0], 1);
  EXPECT_TRUE(std::equal(rec.begin() + 4, rec.end(), got.begin() + 4));

  // Type 6 sends 696 bytes and returns the whole 1724-byte record.
  buf = nullptr;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_GetConfig(6, &buf, &len), 0);
  got = takeBuf(buf, len);
  EXPECT_EQ(got.size(), 1724u);
  EXPECT_TRUE(sim_->waitFor("GET_CONFIG 1 6 1 696", kWaitMs));

  // Type 21 is the module's own: the device is not asked.
  buf = nullptr;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_GetConfig(21, &buf, &len), 0);
  got = takeBuf(buf, len);
  ASSERT_EQ(got.size(), 212u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), 8), "QXSPSIM1");
  EXPECT_EQ(got[208] | got[209] << 8, 0x0214);
  EXPECT_FALSE(sim_->waitFor("GET_CONFIG 1 21", 300));

  // A pass-through type, defaults, export and import.
  const char blob[] = "name=door;zone=2";
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_SetConfig(3, blob, sizeof blob), 0);
  buf = nullptr;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_GetConfig(3, &buf, &len), 0);
  got = takeBuf(buf, len);
  EXPECT_EQ(std::string(got.begin(), got.end()), std::string(blob, sizeof blob));
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_ImportConfig(blob, sizeof blob - 1), 0);
  buf = nullptr;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_ExportConfig(&buf, &len), 0);
  got = takeBuf(buf, len);
  EXPECT_EQ(std::string(got.begin(), got.end()), std::string(blob, sizeof blob - 1));
  buf = nullptr;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_GetDefConfig(40, 0, &buf, &len), 0);
  got = takeBuf(buf, len);
  EXPECT_EQ(got.size(), 12u);

  // An unsupported type, and type 21 written.
  buf = nullptr;
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_GetConfig(8, &buf, &len), 0);
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_SetConfig(21, blob, sizeof blob), 0);
}

TEST_F(QxspOrdersE2E, UsersSerialPortAndPassword) {
  start({});
  const uint32_t rights[3] = {4, 5, 6};
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_AddUser("guest", "pw", 0x21, 3, rights), 0);
  uint32_t flags = 0, got[64] = {};
  int n = 0;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_GetUserPop("guest", &flags, &n, got), 0);
  EXPECT_EQ(flags, 0x21u);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(got[2], 6u);
  const uint32_t more[1] = {9};
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_SetUserPop("guest", 0x1, 1, more), 0);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_GetUserPop("guest", &flags, &n, got), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(got[0], 9u);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_DeleteUser("guest"), 0);
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_GetUserPop("guest", &flags, &n, got), 0);

  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_ComOpen(2, 9600, 8, 0, 1, 0), 0);
  EXPECT_TRUE(sim_->waitFor("COM_OPEN 2 9600 8 0 1 0", kWaitMs));
  const unsigned char bytes[] = {0xA5, 0x01, 0xFF};
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_ComSendData(2, 0, bytes, 3), 0);
  EXPECT_TRUE(sim_->waitFor("COM_DATA 2 a501ff", kWaitMs));
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_ComClose(2, 0), 0);
  EXPECT_TRUE(sim_->waitFor("COM_CLOSE 2", kWaitMs));

  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_ModifyDevPwd("admin", "wrong", "newpw"), 0);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_ModifyDevPwd("admin", "admin123", "newpw"), 0);
  EXPECT_TRUE(sim_->waitFor("MODIFY_PWD admin 0", kWaitMs));
}

TEST_F(QxspOrdersE2E, CustomCallsBothWays) {
  start({});
  char* buf = nullptr;
  int len = 0;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_CallCustomFunc(77, "abc", 3, &buf, &len), 0);
  std::vector<uint8_t> got = takeBuf(buf, len);
  EXPECT_EQ(std::string(got.begin(), got.end()), "ECHO:cba");
  EXPECT_TRUE(sim_->waitFor("CUSTOM 1 77 616263", kWaitMs));

  // A custom request of the device reaches the camera of channel 0 through the pass-through.
  cam_.reset();
  const std::string conn = "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(sim_->port()) +
                           ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0";
  cam_ = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn_, "", 1009u, "", "", "", 0, conn.c_str(), 1, kWaitMs, 0);
  cam_->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  ASSERT_TRUE(sim_->command("{\"cmd\": \"custom\", \"func\": 513, \"hex\": \"0102\"}"));
  NPC_S_MPI_MON_P2PPORT_DATA* d = nullptr;
  ASSERT_TRUE(eventually([&] { return (d = cam_->NPC_F_MPI_MON_Camera_GetP2pPortData(100)) != nullptr; }, kWaitMs));
  ASSERT_GE(d->iDataLen, 14);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(d->pData);
  int32_t func = 0, n = 0;
  memcpy(&func, p + 4, 4);
  memcpy(&n, p + 8, 4);
  EXPECT_EQ(func, 513);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(p[12], 1);
  EXPECT_EQ(p[13], 2);
  cam_->NPC_F_MPI_MON_Camera_ReleaseP2pPortBuf(d);
}

TEST_F(QxspOrdersE2E, AbilityRebootUpgradeAndSnapshot) {
  start({});
  char* buf = nullptr;
  int len = 0;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_QueryAbility(3, &buf, &len), 0);
  std::vector<uint8_t> got = takeBuf(buf, len);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 10), "ability-3:");
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_DevReboot(), 0);
  EXPECT_TRUE(sim_->waitFor("REBOOT", kWaitMs));

  uint16_t versions[4] = {};
  unsigned char vdata[16] = {};
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_QueryDevVerInfo(versions, vdata), 0);
  // The device's 16 bytes land at body offsets 4 to 19: four version numbers, then the first
  // 8 bytes of the version data.
  EXPECT_EQ(versions[0], 2);
  EXPECT_EQ(versions[1], 16);
  EXPECT_EQ(versions[3], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vdata), 8), "SIMFW-r1");
  uint32_t id = 0;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_RequestUpgrade(1, 2, 8, &id), 0);
  EXPECT_EQ(id, 0x7E000001u);
  const unsigned char file[4] = {1, 2, 3, 4};
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_SendUpgradeFileData(id, file, 4), 0);
  int progress = -1;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_QueryUpgradeProgress(id, &progress), 0);
  EXPECT_EQ(progress, 50);
  EXPECT_TRUE(sim_->waitFor("UPGRADE_DATA 2113929217 4 4", kWaitMs));

  buf = nullptr;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_TimerSnapshot(2, &buf, &len), 0);
  got = takeBuf(buf, len);
  ASSERT_EQ(got.size(), 780u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data() + 12)), "snap0-type2");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data() + 204)), "snap3-type2");
}

TEST_F(QxspOrdersE2E, AlarmsReachTheCameraOfTheirChannel) {
  start({});
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);  // alarms are taken while something plays
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_StartGetAlarmInfo(), 1);
  EXPECT_TRUE(sim_->waitFor("GUARD 1", kWaitMs));
  ASSERT_TRUE(sim_->command("{\"cmd\": \"alarm\", \"channel\": 2, \"type\": 5, \"text\": \"other\"}"));
  ASSERT_TRUE(sim_->command("{\"cmd\": \"alarm\", \"channel\": 1, \"type\": 7, \"param\": 3, \"text\": \"motion\"}"));
  NPC_S_MPI_MON_ALARM_DATA* a = cam_->NPC_F_MPI_MON_Camera_GetAlarmInfo(kWaitMs);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->tAlarmHead.nAlarmType, 7);
  EXPECT_EQ(a->tAlarmHead.iAlarmParam, 3);
  EXPECT_EQ(a->tAlarmHead.tAlarmTime.iHour, 9);
  EXPECT_STREQ(a->pAlarmText, "motion");
  cam_->NPC_F_MPI_MON_Camera_ReleaseAlarmBuf(a);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_GetAlarmInfo(300), nullptr);  // channel 2 has no camera
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_StopGetAlarmInfo(), 1);
  EXPECT_TRUE(sim_->waitFor("UNGUARD 1", kWaitMs));
}

}  // namespace
