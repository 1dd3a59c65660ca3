// The camera factory: decides which camera to build for a device (connect modes 1 and 3 the
// direct camera, every other mode the protocol-bus camera), builds its connect-parameter string
// where the caller gives user data, translates the vendor id through the client's custom vendor
// table, and fills the camera's base fields. Every successful creation logs "Create camera
// success!" ("创建摄像机对象成功!" in Chinese).
//
// Cameras are released with NPC_F_MPI_MON_DestroyCamera through the class their connect mode
// chose. A camera belongs to its client and is destroyed before the client stops.
#ifndef KORVEN_CLIENT_CAMERA_FACTORY_H
#define KORVEN_CLIENT_CAMERA_FACTORY_H

#include <cstdint>

#include "camera/mon_camera.h"
#include "client/mon_client.h"

// How long the builders of modes other than 1 and 3 wait for the bus's server login.
constexpr int NPC_D_MPI_MON_CLT_WAIT_LOGIN_MS = 20000;

// The vendor id a device identifier implies (the table of identifier lengths and prefixes).
int NPC_F_MPI_MON_CLT_PR_ParserVendorIdByQxid(const char* qxid);
// The vendor id after the client's custom vendor table (unchanged without a match, or when the
// match translates to 0).
int NPC_F_MPI_MON_CLT_PR_TransVendorId(NPC_H_MPI_MON_CLIENT client, int vendorId);

NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_CreateCamera(NPC_H_MPI_MON_CLIENT client, const char* devId);
NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_CreateCfgCamera(NPC_H_MPI_MON_CLIENT client, int vendorId, const char* devId,
                                                    const char* user, const char* pwd);
NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_RTS_CreateCameraOfAddr(NPC_H_MPI_MON_CLIENT client, int vendorId,
                                                           const char* addr, int port, const char* user,
                                                           const char* pwd, int chNo, int streamNo);
NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_RTS_CreateCameraOfCloud(NPC_H_MPI_MON_CLIENT client, const char* devId,
                                                            const char* user, const char* pwd, int chNo,
                                                            int streamNo);
NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_RTS_CreateCfgCameraOfCloud(NPC_H_MPI_MON_CLIENT client, const char* devId,
                                                               const char* user, const char* pwd);
NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_RTS_CreateCameraOfStream(NPC_H_MPI_MON_CLIENT client, const char* addr,
                                                             int port, const char* addr2, int port2,
                                                             const char* connParam);
NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(NPC_H_MPI_MON_CLIENT client, int mode,
                                                                int vendorId, const char* cameraId,
                                                                const char* connParam, const char* addr, int port);
// Releases a camera through the class its connect mode chose (null is ignored).
void NPC_F_MPI_MON_DestroyCamera(NPC_H_MPI_MON_CLIENT client, NPC_I_MPI_MON_Camera* camera);
void NPC_F_MPI_MON_RTS_DestroyCamera(NPC_H_MPI_MON_CLIENT client, NPC_I_MPI_MON_Camera* camera);

#endif
