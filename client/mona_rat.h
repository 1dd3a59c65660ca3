// Adding and changing devices and cameras by the way they are reached: through the P2P cloud
// (connect mode 2, a P2PGeneral string of the device id, user, password, channel and stream)
// or directly (connect mode 0, an extended General string of the address, port, user,
// password, channel and stream). The adds go through requests 0x30231 (devices) and 0x30234
// (cameras), the changes through 0x30235. 1 on success, 0 otherwise.
#ifndef KORVEN_CLIENT_MONA_RAT_H
#define KORVEN_CLIENT_MONA_RAT_H

#include <cstdint>

#include "client/mon_client.h"
#include "client/mona_records.h"

int NPC_F_MPI_MON_CLT_RAT_AddP2pCloudDev(NPC_H_MPI_MON_CLIENT client, uint32_t parentNodeId, const char* name,
                                         int vendorId, const char* devId, const char* user, const char* password,
                                         int chNo, int streamNo, NPC_S_MPI_MON_DEV_NODE* node);
int NPC_F_MPI_MON_CLT_RAT_AddP2pCloudCamera(NPC_H_MPI_MON_CLIENT client, uint32_t parentNodeId, const char* name,
                                            int vendorId, const char* devId, const char* user, const char* password,
                                            int chNo, int streamNo, NPC_S_MPI_MON_DEV_NODE* node);
int NPC_F_MPI_MON_CLT_RAT_AddDirectDev(NPC_H_MPI_MON_CLIENT client, uint32_t parentNodeId, const char* name,
                                       int vendorId, const char* addr, int port, const char* user,
                                       const char* password, int chNo, int streamNo, NPC_S_MPI_MON_DEV_NODE* node);
int NPC_F_MPI_MON_CLT_RAT_AddDirectCamera(NPC_H_MPI_MON_CLIENT client, uint32_t parentNodeId, const char* name,
                                          int vendorId, const char* addr, int port, const char* user,
                                          const char* password, int chNo, int streamNo, NPC_S_MPI_MON_DEV_NODE* node);
int NPC_F_MPI_MON_CLT_RAT_ModifyDirectDev(NPC_H_MPI_MON_CLIENT client, const char* devId, int vendorId,
                                          const char* addr, int port, const char* user, const char* password,
                                          int chNo, int streamNo);
int NPC_F_MPI_MON_CLT_RAT_ModifyDirectCamera(NPC_H_MPI_MON_CLIENT client, const char* devId, int vendorId,
                                             const char* addr, int port, const char* user, const char* password,
                                             int chNo, int streamNo);
int NPC_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(NPC_H_MPI_MON_CLIENT client, const char* devId, int vendorId,
                                            const char* user, const char* password, int chNo, int streamNo);
int NPC_F_MPI_MON_CLT_RAT_ModifyP2pCloudCamera(NPC_H_MPI_MON_CLIENT client, const char* devId, int vendorId,
                                               const char* user, const char* password, int chNo, int streamNo);

#endif
