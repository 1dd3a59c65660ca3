// A camera for a demo list entry (see mon_demo_camera.h).
#include "client/mon_demo_camera.h"

#include "client/camera_factory.h"
#include "runtime/text.h"

NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_VNS_CreateDemoCamera(NPC_H_MPI_MON_CLIENT client, const char* addr, int port,
                                                         const char* cameraId, int connMode, int vendorId,
                                                         const char* connParam) {
  // A null client returns null before any text is copied, so the factory never sees a null handle.
  if (!client) return nullptr;
  char a[16], id[32], conn[256];
  NPC_F_TEXT_Copy(a, sizeof a, addr);
  NPC_F_TEXT_Copy(id, sizeof id, cameraId);
  NPC_F_TEXT_Copy(conn, sizeof conn, connParam);
  // The factory takes the connect mode and vendor first and the address and port last, unlike this
  // function's own parameter order.
  return NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(client, connMode, vendorId, id, conn, a, port);
}
