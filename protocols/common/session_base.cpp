// The session base's helpers that do not depend on a module's records: the general form of the
// connect-parameter string of a camera connect order read into a login identity, the login texts
// copied whole or not at all, and the comparison of logins.
#include "protocols/common/session_base.h"

#include <cstring>

#include "bus/vcp.h"
#include "runtime/text.h"

void NPC_F_PVM_DP_SetLoginText(char* dst, size_t dstSize, const char* src, size_t* len) {
  const size_t n = src ? strnlen(src, NPC_D_MPI_MON_VCP_CONN_PARAM_SIZE) : 0;
  if (len) *len = n;
  if (!dst || dstSize == 0) return;
  if (n >= dstSize) {
    dst[0] = '\0';
    return;
  }
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The user name and password are parsed into buffers that hold any value the string can carry
// (511 characters), so that their whole lengths are known; the device id and address are cut
// to the record's fields.
int NPC_F_PVM_DP_ParseConnectParams(const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body,
                                    NPC_S_PVM_DP_CONNECT_PARAMS* out) {
  if (!out) return 0;
  *out = NPC_S_PVM_DP_CONNECT_PARAMS{};
  struct Parsed {
    char sConnParam[sizeof(NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT::sConnParam) + 1];
    char sDevId[64];
    char sHost[128];
    char sUser[NPC_D_MPI_MON_VCP_VALUE_MAX_LEN + 1];
    char sPwd[NPC_D_MPI_MON_VCP_VALUE_MAX_LEN + 1];
    int iVendorId, iPort, iChNo, iStreamNo;
  } p;
  memset(&p, 0, sizeof p);
  NPC_F_TEXT_CopyRaw(p.sConnParam, sizeof p.sConnParam, body.sConnParam, sizeof body.sConnParam);
  const int parsed = NPC_F_MPI_MON_VCP_P2PGeneral_GetConnParam(p.sConnParam, &p.iVendorId, p.sDevId, sizeof p.sDevId,
                                                               p.sHost, sizeof p.sHost, &p.iPort, p.sUser,
                                                               sizeof p.sUser, p.sPwd, sizeof p.sPwd, &p.iChNo,
                                                               &p.iStreamNo);
  const bool ok = parsed && p.iPort >= 0 && p.iPort <= 0xFFFF;
  if (ok) {
    NPC_S_PVM_DP_LOGIN_IDENTITY& l = out->tLogin;
    NPC_F_TEXT_CopyRaw(l.sDevId, sizeof l.sDevId, p.sDevId, sizeof p.sDevId);
    NPC_F_TEXT_CopyRaw(l.sDevAddr, sizeof l.sDevAddr, p.sHost, sizeof p.sHost);
    NPC_F_PVM_DP_SetLoginText(l.sUserName, sizeof l.sUserName, p.sUser, &out->qwUserNameLen);
    NPC_F_PVM_DP_SetLoginText(l.sUserPwd, sizeof l.sUserPwd, p.sPwd, &out->qwUserPwdLen);
    l.usDevPort = static_cast<uint16_t>(p.iPort);
    out->iChNo = p.iChNo;
    out->iStreamNo = p.iStreamNo;
  }
  NPC_F_PVM_DP_Wipe(&p, sizeof p);
  return ok ? 1 : 0;
}

bool NPC_F_PVM_DP_SameLogin(const NPC_S_PVM_DP_LOGIN_IDENTITY& a, const NPC_S_PVM_DP_LOGIN_IDENTITY& b) {
  return strncmp(a.sDevId, b.sDevId, sizeof a.sDevId) == 0 && strncmp(a.sDevAddr, b.sDevAddr, sizeof a.sDevAddr) == 0 &&
         a.usDevPort == b.usDevPort && strncmp(a.sUserName, b.sUserName, sizeof a.sUserName) == 0 &&
         strncmp(a.sUserPwd, b.sUserPwd, sizeof a.sUserPwd) == 0;
}
