// A protocol-bus camera on a device simulator of sim/ listening on a loopback port, for the
// benchmarks that run camera calls through the whole stack: logged in as the simulator's admin
// account, main stream, connecting by address.
#ifndef KORVEN_BENCH_SIM_CAMERA_H
#define KORVEN_BENCH_SIM_CAMERA_H

#include <string>

#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"

namespace korven_bench {

// A new camera of channel chNo on the simulator of vendorId (the caller deletes it); not
// connected yet.
inline NPC_C_VPI_NXTP_Camera* newSimCamera(NPC_H_NXTP_SYN syn, unsigned vendorId, unsigned port, int chNo,
                                           int timeoutMs) {
  const std::string conn = "VendorId=" + std::to_string(vendorId) + ",DevIp=127.0.0.1,DevPort=" +
                           std::to_string(port) + ",DevUserName=admin,DevUserPwd=admin123,DevChNo=" +
                           std::to_string(chNo) + ",DevStreamNo=0";
  auto* cam = new NPC_C_VPI_NXTP_Camera(syn, "", vendorId, "", "", "", 0, conn.c_str(), 1, timeoutMs, 0);
  cam->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
  return cam;
}

// Channel 0 of the QXSP device simulator (sim/qxsp_device.py).
inline NPC_C_VPI_NXTP_Camera* newQxspSimCamera(NPC_H_NXTP_SYN syn, unsigned port, int timeoutMs) {
  return newSimCamera(syn, 1009u, port, 0, timeoutMs);
}

// Channel 0 of the HZXM device simulator (sim/hzxm_device.py).
inline NPC_C_VPI_NXTP_Camera* newHzxmSimCamera(NPC_H_NXTP_SYN syn, unsigned port, int timeoutMs) {
  return newSimCamera(syn, 2060u, port, 0, timeoutMs);
}

}  // namespace korven_bench

#endif
