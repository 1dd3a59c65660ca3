// A camera for an entry of the demo list: made by the camera factory from the entry's connect
// parameters, released with NPC_F_MPI_MON_DestroyCamera.
#ifndef KORVEN_CLIENT_MON_DEMO_CAMERA_H
#define KORVEN_CLIENT_MON_DEMO_CAMERA_H

#include "camera/mon_camera.h"
#include "client/mon_client.h"

// The address (15 characters kept), camera id (31) and connect parameters (255) are cut
// before the factory sees them. The camera, or null.
NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_VNS_CreateDemoCamera(NPC_H_MPI_MON_CLIENT client, const char* addr, int port,
                                                         const char* cameraId, int connMode, int vendorId,
                                                         const char* connParam);

#endif
