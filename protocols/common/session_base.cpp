// The session base's helpers that do not depend on a module's records: the connect-parameter
// string of a camera connect order read into a login identity, and the comparison of logins.
#include "protocols/common/session_base.h"

#include <cstring>

#include "bus/vcp.h"
#include "runtime/text.h"

// The text is parsed into buffers as wide as the connect parameters allow, then cut to the
// record's fields: what identifies a login is what the record can hold.
int NPC_F_PVM_DP_ParseConnectParams(const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body,
                                    NPC_S_PVM_DP_CONNECT_PARAMS* out) {
  if (!out) return 0;
  *out = NPC_S_PVM_DP_CONNECT_PARAMS{};
  struct Parsed {
    char sConnParam[sizeof(NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT::sConnParam) + 1];
    char sDevId[64];
    char sHost[128];
    char sUser[64];
    char sPwd[64];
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
    NPC_F_TEXT_CopyRaw(l.sUserName, sizeof l.sUserName, p.sUser, sizeof p.sUser);
    NPC_F_TEXT_CopyRaw(l.sUserPwd, sizeof l.sUserPwd, p.sPwd, sizeof p.sPwd);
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
