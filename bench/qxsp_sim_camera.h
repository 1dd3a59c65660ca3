// A protocol-bus camera on the QXSP device simulator (sim/qxsp_device.py) listening on a loopback
// port, for the benchmarks that run camera calls through the whole stack: logged in as the
// simulator's admin account, channel 0, main stream, connecting by address.
#ifndef KORVEN_BENCH_QXSP_SIM_CAMERA_H
#define KORVEN_BENCH_QXSP_SIM_CAMERA_H

#include <string>

#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"

namespace korven_bench {

// A new camera (the caller deletes it); not connected yet.
inline NPC_C_VPI_NXTP_Camera* newQxspSimCamera(NPC_H_NXTP_SYN syn, unsigned port, int timeoutMs) {
  const std::string conn = "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(port) +
                           ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0";
  auto* cam = new NPC_C_VPI_NXTP_Camera(syn, "", 1009u, "", "", "", 0, conn.c_str(), 1, timeoutMs, 0);
  cam->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
  return cam;
}

}  // namespace korven_bench

#endif
