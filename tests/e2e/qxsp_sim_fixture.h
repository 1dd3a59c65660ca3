// Fixture for whole-stack camera tests against the QXSP device simulator (sim/qxsp_device.py, its
// own process): the simulator on a loopback port, a synchronous protocol bus with the production
// modules, and the camera under test; torn down camera first, then the bus, then the simulator.
#ifndef KORVEN_TESTS_E2E_QXSP_SIM_FIXTURE_H
#define KORVEN_TESTS_E2E_QXSP_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "sim_process.h"

namespace korven_e2e {

class QxspSimFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    cam_.reset();
    if (syn_) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn_);
    if (sim_) sim_->stop();
  }

  // Starts the simulator on a free port with the given options, and the protocol bus.
  void startSimAndBus(const std::vector<std::string>& simArgs) {
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    sim_ = std::make_unique<korven_test::SimProcess>("sim.qxsp_device", args);
    ASSERT_TRUE(sim_->ok());
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn_ = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    ASSERT_NE(syn_, nullptr);
  }

  // Makes cam_ for channel ch of the simulator's admin account, main stream, connecting by
  // address, and connects it.
  void connectCamera(int ch, int waitMs) {
    const std::string conn = "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(sim_->port()) +
                             ",DevUserName=admin,DevUserPwd=admin123,DevChNo=" + std::to_string(ch) +
                             ",DevStreamNo=0";
    cam_ = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn_, "", 1009u, "", "", "", 0, conn.c_str(), 1, waitMs, 0);
    cam_->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
    ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(waitMs, nullptr, 0, 0), 0);
  }

  std::unique_ptr<korven_test::SimProcess> sim_;
  NPC_H_NXTP_SYN syn_ = nullptr;
  std::unique_ptr<NPC_C_VPI_NXTP_Camera> cam_;
};

}  // namespace korven_e2e

#endif
