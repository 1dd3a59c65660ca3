// The camera factory: the builders, vendor ids and their translation, and the base fields.
#include "client/camera_factory.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "bus/vcp.h"
#include "camera/nspb_camera.h"
#include "camera/nxtp_camera.h"
#include "client/mon_client_data.h"
#include "client/vp_com.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "runtime/text.h"

namespace {

// Message id of the remote call that asks the server for a device's connect data; only step 3 of
// NPC_F_MPI_MON_CreateCamera sends it.
constexpr int kMsgGetDevConnectInfo = 0x30301;

// This test picks the camera class in every builder and again in NPC_F_MPI_MON_DestroyCamera. The
// two direct modes get an NSPB camera and all other modes an NXTP camera, so the test must stay
// the same in both places.
bool isDirectMode(int mode) {
  return mode == NPC_D_MPI_MON_CONNECT_MODE_DIRECT_ADDR || mode == NPC_D_MPI_MON_CONNECT_MODE_DIRECT_ID;
}

// A null or empty destination is left alone, and a null source copies as "". strnlen reads no more
// than dstSize bytes of the source, and the length is then cut by NPC_F_TEXT_Utf8CutLen to fit
// dstSize - 1, so the result is always NUL-terminated. For example, dstSize 4 and "abcdef" give at
// most "abc".
void copyText(char* dst, size_t dstSize, const char* src) {
  if (!dst || dstSize == 0) return;
  const char* s = src ? src : "";
  const size_t n = NPC_F_TEXT_Utf8CutLen(s, strnlen(s, dstSize), dstSize - 1);
  memcpy(dst, s, n);
  dst[n] = 0;
}

// A random number for camera identifiers (non-negative).
int randomNumber() { return static_cast<int>(NPC_F_SYS_RANDOM_Next32() & 0x7FFFFFFF); }

// Fills the base fields and logs the success line.
NPC_I_MPI_MON_Camera* finish(NPC_H_MPI_MON_CLIENT c, NPC_I_MPI_MON_Camera* cam, int mode, int vendorId,
                             const char* cameraId, const char* connParam) {
  // The destroy path reads iConnectMode to choose its cast, so it must keep the mode the camera
  // was built for.
  cam->iConnectMode = mode;
  cam->dwVendorId = static_cast<uint32_t>(vendorId);
  cam->pMonClient = c;
  {
    // Reads the connection under the same lock that NPC_F_MPI_MON_CreateCamera holds for its
    // remote call, so the read waits for a call in progress.
    std::lock_guard<std::mutex> lk(c->tSrvConnLock);
    cam->hSrvConn = c->hSrvConn;
  }
  copyText(cam->sCameraId, sizeof cam->sCameraId, cameraId);
  copyText(cam->sConnParam, sizeof cam->sConnParam, connParam);
  // A language value of 0 picks the Chinese line; any other value picks the English one.
  NPC_F_LOG_SR_ShowInfo(c->iMsgLanguage.load() ? "Create camera success!" : "创建摄像机对象成功!");
  return cam;
}

// Ports are narrowed to unsigned short, so 65536 would become 0. Returns null when the allocation
// fails.
NPC_I_MPI_MON_Camera* buildDirect(NPC_H_MPI_MON_CLIENT c, const char* addr, int port, const char* addr2, int port2) {
  return new (std::nothrow) NPC_C_VPI_NSPB_Camera(addr, static_cast<unsigned short>(port), addr2,
                                                  static_cast<unsigned short>(port2), c->iMsgLanguage.load(),
                                                  c->iPlayTimeout.load(), c->iWaitMediaStreamTimeout.load());
}

NPC_I_MPI_MON_Camera* buildBus(NPC_H_MPI_MON_CLIENT c, const char* devId, int vendorId, const char* connParam) {
  // Takes copies of the vendor flags under tLock so that the camera constructor runs without
  // holding the client's lock. The copies are fixed at 32, 32 and 1024 bytes.
  char flag1[32], flag2[32], custom[1024];
  int value;
  {
    std::lock_guard<std::mutex> lk(c->tLock);
    memcpy(flag1, c->sVendorFlag1, sizeof flag1);
    memcpy(flag2, c->sVendorFlag2, sizeof flag2);
    memcpy(custom, c->sCustomFlag, sizeof custom);
    value = c->iVendorFlagValue;
  }
  auto* cam = new (std::nothrow)
      NPC_C_VPI_NXTP_Camera(c->hBus, devId, static_cast<uint32_t>(vendorId), flag1, flag2, custom, value, connParam,
                            c->iMsgLanguage.load(), c->iPlayTimeout.load(), c->iWaitMediaStreamTimeout.load());
  // The client flag is set only on a camera that was actually allocated.
  if (cam) cam->iClientFlag = NPC_F_MPI_MON_CLT_GetClientFlag();
  return cam;
}

NPC_I_MPI_MON_Camera* allocFail(NPC_H_MPI_MON_CLIENT c) {
  // Error code 1 with a fixed text, then null, so that a builder can return the call as its own
  // result.
  NPC_F_MPI_MON_CLT_PR_SetLastError(c, 1, "Create camera fail, Reason: Malloc Fail.", nullptr);
  return nullptr;
}

// True when a camera can do without the bus's server login: in local mode, a device of connect
// mode 0 named by its address alone (no "DevId" in its connect parameters) is reached over a
// direct TCP connection, and a local-mode client may have no server that would ever end the
// login, so waiting for it would only fail the creation after the whole wait ("Srv
// DisConnect."). A device reached by its identifier (mode 2, or a "DevId") goes through the
// servers and still waits for the login, as does every camera of a server-mode client.
bool skipsLoginWait(NPC_H_MPI_MON_CLIENT c, int mode, const char* connParam) {
  // Only mode 0 (by address) of a local-mode client can skip the wait. Every other mode, and every
  // camera of a server-mode client, waits.
  if (mode != NPC_D_MPI_MON_CONNECT_MODE_ADDR || c->iSaveMode.load() != NPC_D_MPI_MON_CLT_LOCAL_MODE) return false;
  NPC_S_MPI_MON_VCP_PARAM_SET set;
  // Connect parameters that cannot be parsed do not skip; the camera waits for the login.
  if (!NPC_F_MPI_MON_VCP_ParseConnParam(connParam ? connParam : "", &set)) return false;
  char devId[NPC_D_MPI_MON_VCP_VALUE_MAX_LEN + 1] = "";
  NPC_F_MPI_MON_VCP_GetParamText(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_ID, devId, sizeof devId);
  // An empty DevId value means the device is named by its address alone, so the camera needs no
  // login.
  return devId[0] == 0;
}

// The builders of modes other than 1 and 3 start once the bus's server login has ended.
bool waitLogin(NPC_H_MPI_MON_CLIENT c) {
  // Blocks for up to NPC_D_MPI_MON_CLT_WAIT_LOGIN_MS. On a timeout or failure the creation fails
  // with error 2.
  if (NPC_F_MPI_MON_CLT_GetBusCalls().pfnWaitLoginServerState(c->hBus, NPC_D_MPI_MON_CLT_WAIT_LOGIN_MS)) return true;
  NPC_F_MPI_MON_CLT_PR_SetLastError(c, 2, "Srv DisConnect.", nullptr);
  return false;
}

// A protocol-bus camera from a P2PGeneral string built of the caller's data.
NPC_I_MPI_MON_Camera* busFromUserData(NPC_H_MPI_MON_CLIENT c, int mode, int vendorId, const char* devId,
                                      const char* addr, int port, const char* user, const char* pwd, int chNo,
                                      int streamNo, const char* cameraId) {
  // If the P2PGeneral string cannot be built, the call stops with error 1 before any vendor
  // translation or allocation.
  char conn[NPC_D_MPI_MON_VCP_CONN_PARAM_SIZE];
  if (!NPC_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, sizeof conn, vendorId, devId, addr, port, user ? user : "",
                                                 pwd ? pwd : "", chNo, streamNo)) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(c, 1, "Set P2P Conn Param Fail.", nullptr);
    return nullptr;
  }
  // The connect string keeps the caller's vendor id. The camera and its base field get the
  // translated id.
  const int vid = NPC_F_MPI_MON_CLT_PR_TransVendorId(c, vendorId);
  NPC_I_MPI_MON_Camera* cam = buildBus(c, devId, vid, conn);
  if (!cam) return allocFail(c);
  return finish(c, cam, mode, vid, cameraId, conn);
}

}  // namespace

// Maps an id to a vendor id by its length and first two bytes, matched with case. A 10-byte
// "zn..." gives 2190, and any other 10-byte id gives 1009. Every 16-byte id gives 2060. A 12-byte
// id gives 2060 for "xm" or "02", 2020 for "dh" and 2190 for "zn". Null and all other ids give
// 1009.
int NPC_F_MPI_MON_CLT_PR_ParserVendorIdByQxid(const char* qxid) {
  if (!qxid) return 1009;
  const size_t n = strlen(qxid);
  if (n == 10) return strncmp(qxid, "zn", 2) == 0 ? 2190 : 1009;
  if (n == 16) return 2060;
  if (n == 12) {
    if (strncmp(qxid, "xm", 2) == 0 || strncmp(qxid, "02", 2) == 0) return 2060;
    if (strncmp(qxid, "dh", 2) == 0) return 2020;
    if (strncmp(qxid, "zn", 2) == 0) return 2190;
  }
  return 1009;
}

// The first entry with the same vendor id decides. An entry with trans id 0 keeps the id: {2060,
// 0} gives 2060, while {2060, 3001} gives 3001. A null client, or no match, returns the id
// unchanged.
int NPC_F_MPI_MON_CLT_PR_TransVendorId(NPC_H_MPI_MON_CLIENT c, int vendorId) {
  if (!c) return vendorId;
  std::lock_guard<std::mutex> lk(c->tCfgLock);
  for (const NPC_S_MPI_MON_CUSTOM_VENDOR_DATA& e : c->tCustomVendors)
    if (e.iVendorId == vendorId) return e.iTransVendorId != 0 ? e.iTransVendorId : vendorId;
  return vendorId;
}

// Looks up the device's entry in the device parameter list first and asks the server only when no
// usable entry exists. Both paths then translate the vendor id and build the camera.
NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_CreateCamera(NPC_H_MPI_MON_CLIENT c, const char* devId) {
  if (!c) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 1, "Monitor Client Handle is NULL.", nullptr);
    return nullptr;
  }
  if (!devId) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(c, 1, "Param Error.", nullptr);
    return nullptr;
  }
  int mode = 0, vendorId = 0;
  char conn[1024] = "";
  char addr[128] = "", addr2[128] = "";
  int port = 0, port2 = 0;
  bool found = false;
  // 2. The device parameter list, unless the entry names a direct mode.
  {
    std::lock_guard<std::mutex> lk(c->tUserDevListLock);
    for (const NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& it : c->tDevParams) {
      // The comparison is bounded by the size of the entry's field, so a field filled to the end
      // is still compared safely.
      if (strncmp(it.tParam.sDevId, devId, sizeof it.tParam.sDevId) != 0) continue;
      // A direct-mode entry ends the search but leaves found false, so the server is asked for
      // such a device.
      if (isDirectMode(it.tParam.iConnMode)) break;
      mode = it.tParam.iConnMode;
      vendorId = it.tParam.iVendorId;
      copyText(conn, sizeof conn, it.tParam.sConnParam);
      found = true;
      break;
    }
  }
  // 3. Otherwise the server.
  if (!found) {
    NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO body;
    memset(&body, 0, sizeof body);
    // The request carries the login number, the device id and the client's server address and
    // port. The same struct is later overwritten by the reply.
    body.dwLoginNo = static_cast<uint32_t>(c->iLoginNum.load());
    copyText(body.sDevId, sizeof body.sDevId, devId);
    {
      std::lock_guard<std::mutex> lk(c->tLock);
      copyText(body.sSrvAddr, sizeof body.sSrvAddr, c->sSrvAddr);
      body.iSrvPort = c->usSrvPort;
    }
    int result = -1, respLen = 0;
    char* resp = nullptr;
    int rc;
    {
      // tSrvConnLock is held for the whole remote call, which can last up to iWaitRespTimeout.
      // During that time, finish and other calls that take the lock wait.
      std::lock_guard<std::mutex> lk(c->tSrvConnLock);
      rc = NPC_F_VP_COM_TRANS_CallRemoteProcess(c->hSrvConn, kMsgGetDevConnectInfo, &body, sizeof body, &result,
                                                &resp, &respLen, nullptr, c->iWaitRespTimeout.load());
    }
    // The reply counts only when the call returned 0, the result is 0 and the data covers the full
    // body. Only then is it copied over the request.
    const bool ok = rc == 0 && result == 0 && resp && respLen >= static_cast<int>(sizeof body);
    if (ok) {
      memcpy(&body, resp, sizeof body);
      mode = body.iConnMode;
      vendorId = body.iVendorId;
      // Wrapping the field in a std::string of strnlen length bounds the read of reply text fields
      // that may lack a terminator.
      copyText(conn, sizeof conn, std::string(body.sConnParam, strnlen(body.sConnParam, sizeof body.sConnParam)).c_str());
      copyText(addr, sizeof addr, std::string(body.sDevAddr, strnlen(body.sDevAddr, sizeof body.sDevAddr)).c_str());
      port = body.iDevPort;
      copyText(addr2, sizeof addr2, std::string(body.sDevAddr2, strnlen(body.sDevAddr2, sizeof body.sDevAddr2)).c_str());
      port2 = body.iDevPort2;
    }
    // The reply buffer is released on both paths, before the early return on failure.
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(resp);
    if (!ok) {
      NPC_F_MPI_MON_CLT_PR_SetLastError(c, 2, "QueryDevConnParam Fail.", nullptr);
      return nullptr;
    }
  }
  // 4. and 5.
  vendorId = NPC_F_MPI_MON_CLT_PR_TransVendorId(c, vendorId);
  // The direct address fields are filled only from a server reply; entries from the device list
  // never reach this branch in direct mode.
  NPC_I_MPI_MON_Camera* cam =
      isDirectMode(mode) ? buildDirect(c, addr, port, addr2, port2) : buildBus(c, devId, vendorId, conn);
  if (!cam) return allocFail(c);
  // The device id doubles as the camera id.
  return finish(c, cam, mode, vendorId, devId, conn);
}

NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_CreateCfgCamera(NPC_H_MPI_MON_CLIENT c, int vendorId, const char* devId,
                                                    const char* user, const char* pwd) {
  if (!c) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 1, "Monitor Client Handle is NULL.", nullptr);
    return nullptr;
  }
  char cameraId[64];
  // Keeps at most 31 bytes of the id and adds ":0", so "abc" becomes "abc:0". Unlike
  // NPC_F_MPI_MON_RTS_CreateCfgCameraOfCloud, this builder does not wait for the login.
  snprintf(cameraId, sizeof cameraId, "%.31s:0", devId ? devId : "");
  return busFromUserData(c, NPC_D_MPI_MON_CONNECT_MODE_P2P, vendorId, devId ? devId : "", "255.255.255.255", 0, user,
                         pwd, 0, 0, cameraId);
}

NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_RTS_CreateCameraOfAddr(NPC_H_MPI_MON_CLIENT c, int vendorId, const char* addr,
                                                           int port, const char* user, const char* pwd, int chNo,
                                                           int streamNo) {
  if (!c) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 1, "Monitor Client Handle is NULL.", nullptr);
    return nullptr;
  }
  char cameraId[64];
  // The identifier is port, channel and a random number: port 8000, channel 1 and random 12345
  // give "8000:1:12345".
  snprintf(cameraId, sizeof cameraId, "%d:%d:%d", port, chNo, randomNumber());
  return busFromUserData(c, NPC_D_MPI_MON_CONNECT_MODE_ADDR, vendorId, "", addr ? addr : "", port, user, pwd, chNo,
                         streamNo, cameraId);
}

NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_RTS_CreateCameraOfCloud(NPC_H_MPI_MON_CLIENT c, const char* devId,
                                                            const char* user, const char* pwd, int chNo,
                                                            int streamNo) {
  if (!c) {
    // The cloud builders report error 12 with the parameter's name, where the others use error 1.
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 12, "Param Error: in_hMonClient.", nullptr);
    return nullptr;
  }
  if (!devId) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(c, 12, "Param Error: in_pQxid.", nullptr);
    return nullptr;
  }
  char cameraId[64];
  snprintf(cameraId, sizeof cameraId, "%d:%d", chNo, randomNumber());
  // The vendor id is derived from the id's form, and busFromUserData then translates it.
  return busFromUserData(c, NPC_D_MPI_MON_CONNECT_MODE_P2P, NPC_F_MPI_MON_CLT_PR_ParserVendorIdByQxid(devId), devId,
                         "", 0, user, pwd, chNo, streamNo, cameraId);
}

NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_RTS_CreateCfgCameraOfCloud(NPC_H_MPI_MON_CLIENT c, const char* devId,
                                                               const char* user, const char* pwd) {
  if (!c) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 12, "Param Error: in_hMonClient.", nullptr);
    return nullptr;
  }
  if (!devId) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(c, 12, "Param Error: in_pQxid.", nullptr);
    return nullptr;
  }
  // This is the only cloud builder that waits for the server login before building.
  if (!waitLogin(c)) return nullptr;
  char cameraId[64];
  snprintf(cameraId, sizeof cameraId, "%d:%d", 0, randomNumber());
  return busFromUserData(c, NPC_D_MPI_MON_CONNECT_MODE_P2P, NPC_F_MPI_MON_CLT_PR_ParserVendorIdByQxid(devId), devId,
                         "", 0, user, pwd, 0, 0, cameraId);
}

NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_RTS_CreateCameraOfStream(NPC_H_MPI_MON_CLIENT c, const char* addr, int port,
                                                             const char* addr2, int port2, const char* connParam) {
  if (!c) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 1, "Monitor Client Handle is NULL.", nullptr);
    return nullptr;
  }
  // Builds a direct camera with vendor id 0 and an empty camera id, without a login wait.
  NPC_I_MPI_MON_Camera* cam = buildDirect(c, addr, port, addr2, port2);
  if (!cam) return allocFail(c);
  return finish(c, cam, NPC_D_MPI_MON_CONNECT_MODE_DIRECT_ADDR, 0, "", connParam);
}

NPC_I_MPI_MON_Camera* NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(NPC_H_MPI_MON_CLIENT c, int mode, int vendorId,
                                                                const char* cameraId, const char* connParam,
                                                                const char* addr, int port) {
  if (!c) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 1, "Monitor Client Handle is NULL.", nullptr);
    return nullptr;
  }
  const int vid = NPC_F_MPI_MON_CLT_PR_TransVendorId(c, vendorId);
  NPC_I_MPI_MON_Camera* cam;
  if (isDirectMode(mode)) {
    // A direct camera needs an address and a non-zero port. The same pair is then passed as both
    // the first and the second address.
    if (!addr || !addr[0] || port == 0) {
      NPC_F_MPI_MON_CLT_PR_SetLastError(c, 1, "Param Error.", nullptr);
      return nullptr;
    }
    cam = buildDirect(c, addr, port, addr, port);
  } else {
    // Because of the short-circuit, the login wait runs only when skipsLoginWait returns false.
    if (!skipsLoginWait(c, mode, connParam) && !waitLogin(c)) return nullptr;
    // The camera id is passed as the bus camera's device id; a null id becomes "".
    cam = buildBus(c, cameraId ? cameraId : "", vid, connParam ? connParam : "");
  }
  if (!cam) return allocFail(c);
  return finish(c, cam, mode, vid, cameraId, connParam);
}

// The client handle is not used. The delete type follows the mode that finish stored, which
// matches the class the builders chose.
void NPC_F_MPI_MON_DestroyCamera(NPC_H_MPI_MON_CLIENT, NPC_I_MPI_MON_Camera* camera) {
  if (!camera) return;
  if (isDirectMode(camera->iConnectMode))
    delete static_cast<NPC_C_VPI_NSPB_Camera*>(camera);
  else
    delete static_cast<NPC_C_VPI_NXTP_Camera*>(camera);
}

// Only forwards to NPC_F_MPI_MON_DestroyCamera.
void NPC_F_MPI_MON_RTS_DestroyCamera(NPC_H_MPI_MON_CLIENT client, NPC_I_MPI_MON_Camera* camera) {
  NPC_F_MPI_MON_DestroyCamera(client, camera);
}
