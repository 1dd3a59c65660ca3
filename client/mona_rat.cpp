// Devices and cameras by the way they are reached (see mona_rat.h).
#include "client/mona_rat.h"

#include "bus/vcp.h"
#include "client/mona_requests.h"

namespace {

// The connect modes and node types passed to the add functions. Cloud entries take mode 2 and
// direct ones mode 0. Devices are type 1 and cameras type 2.
constexpr int kModeDirect = 0;
constexpr int kModeCloud = 2;
constexpr int kNodeDev = 1;
constexpr int kNodeCamera = 2;

// This signature matches both KPS_AddCommonDev and KPS_AddCommonCamera, so one helper per connect
// mode serves devices and cameras alike.
typedef int (*AddFn)(NPC_H_MPI_MON_CLIENT, uint32_t, int, int, int, int, const char*, const char*,
                     NPC_S_MPI_MON_DEV_NODE*);

// Null texts are replaced by empty ones. A null client, or a string that cannot be built into the
// buffer, returns 0 before any request is sent.
int addCloud(AddFn add, int nodeType, NPC_H_MPI_MON_CLIENT c, uint32_t parent, const char* name, int vendorId,
             const char* devId, const char* user, const char* password, int chNo, int streamNo,
             NPC_S_MPI_MON_DEV_NODE* node) {
  char conn[NPC_D_MPI_MON_VCP_CONN_PARAM_SIZE];
  // The P2PGeneral string gets the device id, an empty text and 0 in the slots after it, then the
  // user, password, channel and stream.
  if (!c || !NPC_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, sizeof conn, vendorId, devId ? devId : "", "", 0,
                                                       user ? user : "", password ? password : "", chNo, streamNo))
    return 0;
  // The add carries connect mode 2 and 0 for the argument after it, along with the built string.
  return add(c, parent, nodeType, vendorId, kModeCloud, 0, name, conn, node);
}

// This is the direct counterpart of addCloud. It builds an extended General string from the
// address and port instead of a device id.
int addDirect(AddFn add, int nodeType, NPC_H_MPI_MON_CLIENT c, uint32_t parent, const char* name, int vendorId,
              const char* addr, int port, const char* user, const char* password, int chNo, int streamNo,
              NPC_S_MPI_MON_DEV_NODE* node) {
  char conn[NPC_D_MPI_MON_VCP_CONN_PARAM_SIZE];
  if (!c || !NPC_F_MPI_MON_VCP_General_SetConnParamEx(conn, sizeof conn, vendorId, addr ? addr : "", port,
                                                      user ? user : "", password ? password : "", chNo, streamNo))
    return 0;
  // The add carries connect mode 0 and the built string.
  return add(c, parent, nodeType, vendorId, kModeDirect, 0, name, conn, node);
}

}  // namespace

// The device and camera entry points differ only in the add function and the node type they pass.
int NPC_F_MPI_MON_CLT_RAT_AddP2pCloudDev(NPC_H_MPI_MON_CLIENT c, uint32_t parent, const char* name, int vendorId,
                                         const char* devId, const char* user, const char* password, int chNo,
                                         int streamNo, NPC_S_MPI_MON_DEV_NODE* node) {
  return addCloud(NPC_F_MPI_MON_CLT_KPS_AddCommonDev, kNodeDev, c, parent, name, vendorId, devId, user, password, chNo,
                  streamNo, node);
}

int NPC_F_MPI_MON_CLT_RAT_AddP2pCloudCamera(NPC_H_MPI_MON_CLIENT c, uint32_t parent, const char* name, int vendorId,
                                            const char* devId, const char* user, const char* password, int chNo,
                                            int streamNo, NPC_S_MPI_MON_DEV_NODE* node) {
  return addCloud(NPC_F_MPI_MON_CLT_KPS_AddCommonCamera, kNodeCamera, c, parent, name, vendorId, devId, user, password,
                  chNo, streamNo, node);
}

int NPC_F_MPI_MON_CLT_RAT_AddDirectDev(NPC_H_MPI_MON_CLIENT c, uint32_t parent, const char* name, int vendorId,
                                       const char* addr, int port, const char* user, const char* password, int chNo,
                                       int streamNo, NPC_S_MPI_MON_DEV_NODE* node) {
  return addDirect(NPC_F_MPI_MON_CLT_KPS_AddCommonDev, kNodeDev, c, parent, name, vendorId, addr, port, user, password,
                   chNo, streamNo, node);
}

int NPC_F_MPI_MON_CLT_RAT_AddDirectCamera(NPC_H_MPI_MON_CLIENT c, uint32_t parent, const char* name, int vendorId,
                                          const char* addr, int port, const char* user, const char* password,
                                          int chNo, int streamNo, NPC_S_MPI_MON_DEV_NODE* node) {
  return addDirect(NPC_F_MPI_MON_CLT_KPS_AddCommonCamera, kNodeCamera, c, parent, name, vendorId, addr, port, user,
                   password, chNo, streamNo, node);
}

// Direct devices and cameras go through the same change call. vendorId moves to the last argument.
int NPC_F_MPI_MON_CLT_RAT_ModifyDirectDev(NPC_H_MPI_MON_CLIENT c, const char* devId, int vendorId, const char* addr,
                                          int port, const char* user, const char* password, int chNo, int streamNo) {
  return NPC_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(c, devId, addr, port, user, password, chNo, streamNo, vendorId);
}

int NPC_F_MPI_MON_CLT_RAT_ModifyDirectCamera(NPC_H_MPI_MON_CLIENT c, const char* devId, int vendorId, const char* addr,
                                             int port, const char* user, const char* password, int chNo,
                                             int streamNo) {
  return NPC_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(c, devId, addr, port, user, password, chNo, streamNo, vendorId);
}

// A cloud device has no address: the change carries an empty one and port 0.
int NPC_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(NPC_H_MPI_MON_CLIENT c, const char* devId, int vendorId, const char* user,
                                            const char* password, int chNo, int streamNo) {
  return NPC_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(c, devId, "", 0, user, password, chNo, streamNo, vendorId);
}

// Cloud cameras are changed like cloud devices, with an empty address and port 0.
int NPC_F_MPI_MON_CLT_RAT_ModifyP2pCloudCamera(NPC_H_MPI_MON_CLIENT c, const char* devId, int vendorId,
                                               const char* user, const char* password, int chNo, int streamNo) {
  return NPC_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(c, devId, "", 0, user, password, chNo, streamNo, vendorId);
}
