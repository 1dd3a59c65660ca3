// The local emulation of account requests (see mnld_call.h): one handler per request id, each
// reading its record from the copied body, applying the operation to the local lists and
// filling the answer fields; changes are written to the list files before the answer goes.
#include "client/mnld_call.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "bus/vcp.h"
#include "client/mona_records.h"
#include "net/service_packet.h"
#include "runtime/clock.h"
#include "runtime/ds_cpx.h"
#include "runtime/log.h"
#include "runtime/mem_mg.h"
#include "runtime/random.h"
#include "runtime/text.h"

namespace {

using Dev = NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA;
using Node = NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA;
using Lists = NPC_S_MPI_MON_MNLD_LOCAL_LISTS;

// What one request did: its result, the answer bytes, and which lists it changed.
struct Call {
  // The lists the request works on; CallProcess holds their tLock for the whole call, so handlers
  // read and change them without further locking.
  Lists* lists;
  // Starts as a copy of the request body; withRecord handlers rewrite it in place, tagAnswer
  // replaces it wholly, and an empty body stays an empty answer.
  std::vector<uint8_t> answer;
  // 0 means done; handlers set NPC_D_MPI_MON_MNLD_RESULT_FAIL (1) or
  // NPC_D_MPI_MON_MNLD_RESULT_PARAM (13), and persist writes files only while it is still 0.
  int result = 0;
  // Set by each handler that changed tDevs; persist writes the device list file only when this is
  // set, and the node list file only when nodesChanged is set.
  bool devsChanged = false;
  bool nodesChanged = false;
};

// A login number for a local sign-in: random and never 0, which reads as "no login".
uint32_t newLoginNo() {
  uint32_t n;
  do n = NPC_F_SYS_RANDOM_Next32();
  while (n == 0);
  return n;
}

// Copies a text field of a request into a NUL-terminated local (the peer need not end it).
template <size_t N>
struct In {
  // One byte more than the field, so a field filled to its full length without a NUL still ends in
  // one: a 32-byte device id of 32 characters gives 32 characters plus the terminator.
  char s[N + 1];
  explicit In(const char (&field)[N]) { NPC_F_TEXT_CopyRaw(s, sizeof s, field, N); }
};

template <size_t N>
void setText(char (&dst)[N], const char* src, size_t srcMax) {
  // The destination is zeroed first, so bytes past the copied text are zero rather than what the
  // request body held there.
  memset(dst, 0, N);
  NPC_F_TEXT_CopyRaw(dst, N, src, srcMax);
}

// Runs fn on the answer's record when the body has exactly the record's size; else result 13.
template <typename Rec, typename Fn>
void withRecord(Call* c, Fn fn) {
  // The length must match exactly; a longer body is refused as well as a shorter one, and the
  // answer then goes back as the unchanged request bytes.
  if (c->answer.size() != sizeof(Rec)) {
    c->result = NPC_D_MPI_MON_MNLD_RESULT_PARAM;
    return;
  }
  // The record is copied out and back around fn, so fn works on a typed object. The copy back also
  // runs after fn called fail, so fields set before the failure still reach the answer.
  Rec r;
  memcpy(&r, c->answer.data(), sizeof r);
  fn(r);
  memcpy(c->answer.data(), &r, sizeof r);
}

// The device list entry of a local node, with the fields of the device it shows.
NPC_S_MPI_MON_DEV_LIST_ENTRY entryOf(const Lists* lists, const Node& n) {
  NPC_S_MPI_MON_DEV_LIST_ENTRY e;
  // Zeroed so that a node with no matching device, such as one with an empty device id, gets
  // vendor, connect mode, device type and ucIfPtz all 0.
  memset(&e, 0, sizeof e);
  e.dwNodeId = n.dwNodeId;
  e.dwParentNodeId = n.dwParentNodeId;
  e.ucNodeType = static_cast<uint8_t>(n.iNodeType);
  setText(e.sNodeName, n.sNodeName, sizeof n.sNodeName);
  setText(e.sDevId, n.sDevId, sizeof n.sDevId);
  In<sizeof n.sDevId> devId(n.sDevId);
  if (const Dev* d = NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(lists, devId.s)) {
    e.usVendorId = static_cast<uint16_t>(d->iVendorId);
    e.iConnMode = d->iConnMode;
    e.iDevType = d->iDevType;
    setText(e.sConnParam, d->sConnParam, sizeof d->sConnParam);
    e.ucIfPtz = 1;
  }
  return e;
}

// The tagged answer: for the sign-in the answer head first, then (for both) the node count and
// one entry per node.
bool tagAnswer(Call* c, bool login) {
  char* buf = nullptr;
  int cap = 0, len = 0;
  bool ok;
  // The count comes from the same list the loop walks, so iDevNodeNum or the count word always
  // equals the number of entries that follow.
  const int count = static_cast<int>(c->lists->tNodes.size());
  if (login) {
    NPC_S_MPI_MON_LOGIN_RESP_HEAD h;
    memset(&h, 0, sizeof h);
    h.dwLoginNo = newLoginNo();
    h.dwSrvTime = static_cast<uint32_t>(NPC_F_SYS_GetWallTime());
    h.bIfAllPop = 1;
    h.iDevNodeNum = count;
    ok = NPC_F_MPI_MON_LoginRespHead_Add(&h, &buf, &cap, &len) != 0;
  } else {
    ok = NPC_F_DS_CPX_AddData_INT(count, &buf, &cap, &len) != 0;
  }
  for (const Node& n : c->lists->tNodes) {
    // The loop stops at the first entry that cannot be added; ok stays false and the answer keeps
    // the request body.
    if (!ok) break;
    const NPC_S_MPI_MON_DEV_LIST_ENTRY e = entryOf(c->lists, n);
    ok = NPC_F_MPI_MON_DevListEntry_Add(&e, &buf, &cap, &len) != 0;
  }
  if (ok) {
    // bad_alloc is caught here rather than passed up, so the buffer is still freed below on every
    // path.
    try {
      c->answer.assign(buf, buf + len);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  NPC_F_MEM_MG_FreeDataBuf(&buf, &cap, &len);
  return ok;
}

// Adds a device and the node that shows it (0x30231, 0x30234); the device goes again when the
// node cannot be added.
void addDevNode(Call* c, NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE& r) {
  char devId[32] = "";
  // The In temporaries live until the end of the full call, so their .s pointers stay valid while
  // AddDev reads them.
  if (!NPC_F_MPI_MON_MNLD_DM_AddDev(c->lists, r.iDevType, r.iVendorId, r.iConnMode, In<256>(r.sConnParam).s, devId,
                                    sizeof devId)) {
    c->result = NPC_D_MPI_MON_MNLD_RESULT_FAIL;
    return;
  }
  uint32_t nodeId = 0;
  // A request node type of 0 becomes 1, so this path never adds a node with type 0, the type the
  // directory handler passes.
  const int type = r.iNodeType != 0 ? r.iNodeType : 1;
  if (!NPC_F_MPI_MON_MNLD_DM_AddNode(c->lists, r.dwParentNodeId, type, In<64>(r.sNodeName).s, devId, &nodeId)) {
    // Removing the device again keeps the lists free of a device without a node when the node
    // cannot be added.
    NPC_F_MPI_MON_MNLD_DM_DelDev(c->lists, devId);
    c->result = NPC_D_MPI_MON_MNLD_RESULT_FAIL;
    return;
  }
  r.dwNodeId = nodeId;
  setText(r.sDevId, devId, sizeof devId);
  c->devsChanged = c->nodesChanged = true;
}

// Sets the count word of an empty list answer (at the record's count offset).
template <typename Rec>
void emptyList(Call* c) {
  // Only the count word changes; every other byte of the answer echoes the request.
  withRecord<Rec>(c, [](Rec& r) { r.iCount = 0; });
}

void fail(Call* c) { c->result = NPC_D_MPI_MON_MNLD_RESULT_FAIL; }

// Whether a request works on the lists (which are then loaded before it runs).
bool needsLists(uint32_t msgId) {
  // This list must contain every id handled by dispatch's second switch. An id missing here would
  // run on whatever the lists held before, not on what the files hold now.
  switch (msgId) {
    case MONA_UDMK_GET_DEV_LIST_V1:
    case MONA_QUERY_DEV_LIST_V3:
    case MONA_UDMK_USER_LOGIN:
    case MONA_ADD_NODE:
    case MONA_QUERY_NODE_INFO:
    case MONA_ADD_DEV:
    case MONA_DEL_DEV:
    case MONA_MODIFY_CONN_PARAM:
    case MONA_MODIFY_NODE_NAME:
    case MONA_QUERY_DEV_INFO:
    case MONA_QUERY_DEV_STATE:
    case MONA_QUERY_DEVID_BY_CONNPARAM:
    case MONA_MPR_ADD_DIR_NODE:
    case MONA_MPR_ADD_DEV_NODE:
    case MONA_MPR_DEL_DEV_NODE:
    case MONA_MPR_MODIFY_P2P_DEV_PARAM:
    case MONA_MPR_ADD_CAMERA_NODE:
    case MONA_MPR_MODIFY_DEV_CONN_PARAM:
    case MONA_MPR_MODIFY_NODE_NAME:
    case MONA_GET_DEV_CONNECT_INFO:
      return true;
    default:
      return false;
  }
}

// Applies one request; a request that works on the lists finds them loaded.
void dispatch(Call* c, uint32_t msgId) {
  Lists* lists = c->lists;
  // The first switch answers requests that need no lists; any id it does not handle falls through
  // to the second switch.
  switch (msgId) {
    case MONA_GET_LOGIN_TOKEN:
      withRecord<NPC_S_SMP_COM_BODY_MONA_GET_LOGIN_TOKEN>(c, [](NPC_S_SMP_COM_BODY_MONA_GET_LOGIN_TOKEN& r) {
        memset(r.sToken, 0, sizeof r.sToken);
        // The token is the decimal text of a random number. snprintf truncates it to the field and
        // ends it with a NUL, and the memset clears the bytes after it.
        snprintf(r.sToken, sizeof r.sToken, "%d", NPC_F_SYS_GetRandomNumber());
      });
      return;
    case MONA_LOGIN_EX:
      withRecord<NPC_S_SMP_COM_BODY_MONA_LOGIN_EX>(c, [](NPC_S_SMP_COM_BODY_MONA_LOGIN_EX& r) {
        r.dwLoginNo = newLoginNo();
        r.iLoginFlag = 1;
        r.dwSrvTime = static_cast<uint32_t>(NPC_F_SYS_GetWallTime());
        memset(r.sRedirectAddr, 0, sizeof r.sRedirectAddr);
        r.iRedirectPort = 0;
        memset(r.sNewVerNo, 0, sizeof r.sNewVerNo);
        memset(r.sSrvVerNo, 0, sizeof r.sSrvVerNo);
        memset(&r.tLoginOut, 0, sizeof r.tLoginOut);
        r.tLoginOut.bIfAllPop = 1;
      });
      return;
    case MONA_QUERY_USER_AT_AUTHSRV:
      withRecord<NPC_S_SMP_COM_BODY_MONA_QUERY_USER_AT_AUTHSRV>(
          c, [](NPC_S_SMP_COM_BODY_MONA_QUERY_USER_AT_AUTHSRV& r) { r.iFlag = 1; });
      return;
    case MONA_UDMK_SET_CHARSET:
    case MONA_SET_PTZ_NAME:
    case MONA_REQU_3020A:
      return;  // the body unchanged
    case MONA_QUERY_PTZ_NAME_LIST:
      emptyList<NPC_S_SMP_COM_BODY_MONA_QUERY_PTZ_NAME_LIST>(c);
      return;
    case MONA_QUERY_DEV_LIST:
      emptyList<NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_LIST>(c);
      return;
    case MONA_GET_CUSTOM_VENDOR_TABLE:
      emptyList<NPC_S_SMP_COM_BODY_MONA_GET_CUSTOM_VENDOR_TABLE>(c);
      return;
    case MONA_REQU_3020F:
    case MONA_REQU_30211:
    case MONA_QUERY_DEV_LIST_V4:
    case MONA_REQU_38301:
    case MONA_QUERY_DEV_PARAM_LIST:
      emptyList<NPC_S_SMP_COM_BODY_MONA_LIST_QUERY>(c);
      return;
    default:
      break;
  }

  // Everything below works on the lists, which the caller has loaded.
  switch (msgId) {
    case MONA_UDMK_GET_DEV_LIST_V1:
    case MONA_QUERY_DEV_LIST_V3:
    case MONA_UDMK_USER_LOGIN:
      // Both list downloads and the sign-in build the tagged answer; only the sign-in
      // (MONA_UDMK_USER_LOGIN) puts the login head first.
      if (!tagAnswer(c, msgId == MONA_UDMK_USER_LOGIN)) fail(c);
      return;
    case MONA_ADD_NODE:
      // Inside these lambdas, return fail(c) leaves only the lambda; withRecord still copies the
      // record back into the answer.
      withRecord<NPC_S_SMP_COM_BODY_MONA_NODE_INFO>(c, [&](NPC_S_SMP_COM_BODY_MONA_NODE_INFO& r) {
        uint32_t id = 0;
        if (!NPC_F_MPI_MON_MNLD_DM_AddNode(lists, r.dwParentNodeId, r.iNodeType, In<32>(r.sNodeName).s,
                                           In<32>(r.sDevId).s, &id))
          return fail(c);
        r.dwNodeId = id;
        c->nodesChanged = true;
      });
      return;
    case MONA_QUERY_NODE_INFO:
      withRecord<NPC_S_SMP_COM_BODY_MONA_NODE_INFO>(c, [&](NPC_S_SMP_COM_BODY_MONA_NODE_INFO& r) {
        const Node* n = NPC_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(lists, r.dwNodeId);
        if (!n) return fail(c);
        r.dwParentNodeId = n->dwParentNodeId;
        r.iNodeType = n->iNodeType;
        setText(r.sDevId, n->sDevId, sizeof n->sDevId);
        setText(r.sNodeName, n->sNodeName, sizeof n->sNodeName);
      });
      return;
    case MONA_ADD_DEV:
      withRecord<NPC_S_SMP_COM_BODY_MONA_ADD_DEV>(c, [&](NPC_S_SMP_COM_BODY_MONA_ADD_DEV& r) {
        char id[32] = "";
        if (!NPC_F_MPI_MON_MNLD_DM_AddDev(lists, r.iDevType, r.iVendorId, r.iConnMode, In<1024>(r.sConnParam).s, id,
                                          sizeof id))
          return fail(c);
        setText(r.sDevId, id, sizeof id);
        c->devsChanged = true;
      });
      return;
    case MONA_DEL_DEV:
      withRecord<NPC_S_SMP_COM_BODY_MONA_DEL_DEV>(c, [&](NPC_S_SMP_COM_BODY_MONA_DEL_DEV& r) {
        if (!NPC_F_MPI_MON_MNLD_DM_DelDev(lists, In<32>(r.sDevId).s)) return fail(c);
        c->devsChanged = true;
      });
      return;
    case MONA_MODIFY_CONN_PARAM:
      withRecord<NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM>(c, [&](NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM& r) {
        if (!NPC_F_MPI_MON_MNLD_DM_ModifyCommonDevParam(lists, In<32>(r.sDevId).s, In<1024>(r.sConnParam).s))
          return fail(c);
        c->devsChanged = true;
      });
      return;
    case MONA_MODIFY_NODE_NAME:
      withRecord<NPC_S_SMP_COM_BODY_MONA_MODIFY_NODE_NAME>(c, [&](NPC_S_SMP_COM_BODY_MONA_MODIFY_NODE_NAME& r) {
        if (!NPC_F_MPI_MON_MNLD_DM_ModifyNodeName(lists, r.dwNodeId, In<32>(r.sNodeName).s)) return fail(c);
        c->nodesChanged = true;
      });
      return;
    case MONA_MPR_MODIFY_NODE_NAME:
      withRecord<NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_NODE_NAME>(
          c, [&](NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_NODE_NAME& r) {
            if (!NPC_F_MPI_MON_MNLD_DM_ModifyNodeName(lists, r.dwNodeId, In<128>(r.sNodeName).s)) return fail(c);
            c->nodesChanged = true;
          });
      return;
    case MONA_QUERY_DEV_INFO:
      withRecord<NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO>(c, [&](NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO& r) {
        const In<32> id(r.sDevId);
        const Dev* d = NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(lists, id.s);
        if (!d) return fail(c);
        r.iConnMode = d->iConnMode;
        r.iDevType = d->iDevType;
        r.iVendorId = d->iVendorId;
        setText(r.sConnParam, d->sConnParam, sizeof d->sConnParam);
        // ucIfPtz is 1 for every known device, the same value entryOf gives.
        r.ucIfPtz = 1;
        // Only the first node showing the device is reported. With no such node, the node fields
        // keep the values the request sent.
        for (const Node& n : lists->tNodes) {
          // The bound is the node field's size because the stored id need not end in a NUL.
          if (strncmp(n.sDevId, id.s, sizeof n.sDevId) != 0) continue;
          setText(r.sNodeName, n.sNodeName, sizeof n.sNodeName);
          r.dwNodeId = n.dwNodeId;
          r.dwParentNodeId = n.dwParentNodeId;
          r.iNodeType = n.iNodeType;
          break;
        }
      });
      return;
    case MONA_QUERY_DEV_STATE:
      withRecord<NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_STATE>(c, [&](NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_STATE& r) {
        if (!NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(lists, In<32>(r.sDevId).s)) return fail(c);
        // Any device found in the list is reported with state 1; no device is contacted.
        r.iDevState = 1;
      });
      return;
    case MONA_QUERY_DEVID_BY_CONNPARAM:
      withRecord<NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM>(c, [&](NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM& r) {
        const In<1024> want(r.sConnParam);
        for (const Dev& d : lists->tDevs) {
          // The whole connect parameter text must match. When several devices share it, the first
          // in tDevs wins.
          if (strncmp(d.sConnParam, want.s, sizeof want.s) == 0) {
            setText(r.sDevId, d.sDevId, sizeof d.sDevId);
            return;
          }
        }
        // Reached only when no device matched; on a match the lambda has already returned.
        fail(c);
      });
      return;
    case MONA_MPR_ADD_DIR_NODE:
      withRecord<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DIR_NODE>(c, [&](NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DIR_NODE& r) {
        uint32_t id = 0;
        // A directory node is added with type 0 and an empty device id.
        if (!NPC_F_MPI_MON_MNLD_DM_AddNode(lists, r.dwParentNodeId, 0, In<128>(r.sNodeName).s, "", &id))
          return fail(c);
        r.dwNodeId = id;
        c->nodesChanged = true;
      });
      return;
    case MONA_MPR_ADD_DEV_NODE:
      withRecord<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE>(
          c, [&](NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE& r) { addDevNode(c, r); });
      return;
    case MONA_MPR_ADD_CAMERA_NODE:
      withRecord<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_CAMERA_NODE>(
          c, [&](NPC_S_SMP_COM_BODY_MONA_MPR_ADD_CAMERA_NODE& r) { addDevNode(c, r.tNode); });
      return;
    case MONA_MPR_DEL_DEV_NODE:
      withRecord<NPC_S_SMP_COM_BODY_MONA_MPR_DEL_DEV_NODE>(c, [&](NPC_S_SMP_COM_BODY_MONA_MPR_DEL_DEV_NODE& r) {
        bool devsGone = false;
        // devsGone reports whether device entries went with the node; only then is the device list
        // file written again.
        if (!NPC_F_MPI_MON_MNLD_DM_DelNode(lists, r.dwNodeId, true, &devsGone)) return fail(c);
        c->nodesChanged = true;
        c->devsChanged = devsGone;
      });
      return;
    case MONA_MPR_MODIFY_P2P_DEV_PARAM:
      withRecord<NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_P2P_DEV_PARAM>(
          c, [&](NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_P2P_DEV_PARAM& r) {
            const In<32> user(r.sUserName);
            const In<64> pwd(r.sUserPwd);
            // Only user name, password, channel and stream are set here, while the
            // connect-parameter case below also sets address, port and vendor.
            NPC_S_MPI_MON_MNLD_CONN_PARAM_EDIT edit;
            edit.sUserName = user.s;
            edit.sUserPwd = pwd.s;
            edit.iChNo = r.iChNo;
            edit.iStreamNo = r.iStreamNo;
            if (!NPC_F_MPI_MON_MNLD_DM_ModifyDvrParam(lists, In<32>(r.sDevId).s, &edit)) return fail(c);
            c->devsChanged = true;
          });
      return;
    case MONA_MPR_MODIFY_DEV_CONN_PARAM:
      withRecord<NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_DEV_CONN_PARAM>(
          c, [&](NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_DEV_CONN_PARAM& r) {
            const In<64> ip(r.sDevIp);
            const In<32> user(r.sUserName);
            const In<64> pwd(r.sUserPwd);
            NPC_S_MPI_MON_MNLD_CONN_PARAM_EDIT edit;
            edit.sDevIp = ip.s;
            edit.iDevPort = r.iDevPort;
            edit.sUserName = user.s;
            edit.sUserPwd = pwd.s;
            edit.iChNo = r.iChNo;
            edit.iStreamNo = r.iStreamNo;
            edit.iVendorId = r.iVendorId;
            if (!NPC_F_MPI_MON_MNLD_DM_ModifyDvrParam(lists, In<32>(r.sDevId).s, &edit)) return fail(c);
            c->devsChanged = true;
          });
      return;
    case MONA_GET_DEV_CONNECT_INFO:
      withRecord<NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO>(
          c, [&](NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO& r) {
            const Dev* d = NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(lists, In<32>(r.sDevId).s);
            if (!d) return fail(c);
            r.iConnMode = d->iConnMode;
            r.iVendorId = d->iVendorId;
            setText(r.sConnParam, d->sConnParam, sizeof d->sConnParam);
            // A direct device is reached at the address of its connect parameters, given as
            // both the first and the second address.
            char addr[128] = "";
            int port = 0;
            // On a parse failure the address and port fields keep whatever the request sent, and
            // the call still succeeds.
            if (NPC_F_MPI_MON_VCP_General_GetConnParam(d->sConnParam, nullptr, addr, sizeof addr, &port, nullptr, 0,
                                                       nullptr, 0, nullptr)) {
              setText(r.sDevAddr, addr, sizeof addr);
              setText(r.sDevAddr2, addr, sizeof addr);
              r.iDevPort = r.iDevPort2 = port;
            }
          });
      return;
    default:
      // An id that neither switch handles gets result 1, with the request body echoed as the
      // answer.
      fail(c);
      return;
  }
}

// Writes the lists a call changed. When a write fails the lists go back to the copies taken
// before the call, and a list already written is written again from them, so that memory and
// files keep agreeing; the call then fails.
void persist(Call* c, const std::vector<Dev>& devsBefore, const std::vector<Node>& nodesBefore) {
  // Nothing is written for a failed call or for one that changed nothing.
  if (c->result != 0 || (!c->devsChanged && !c->nodesChanged)) return;
  bool devsWritten = false;
  bool ok = true;
  if (c->devsChanged) ok = devsWritten = NPC_F_MPI_MON_MNLD_DM_DevListWriteFile(c->lists) == 1;
  // The node file is written only after the device file succeeded, so at most one file can hold
  // the new state when a write fails.
  if (ok && c->nodesChanged) ok = NPC_F_MPI_MON_MNLD_DM_NodeListWriteFile(c->lists) == 1;
  if (ok) return;
  NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_MNLD_CallProcess write list file fail.", 2);
  // The lists go back to the snapshots, so memory again matches what the files held before the
  // call.
  c->lists->tDevs = devsBefore;
  c->lists->tNodes = nodesBefore;
  // When the node write is the one that failed, only the device file was written with the new
  // lists, so only it is written again.
  if (devsWritten && !NPC_F_MPI_MON_MNLD_DM_DevListWriteFile(c->lists))
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_MNLD_CallProcess restore dev list file fail.", 2);
  // A handler that succeeded still ends with result 1 here, although its answer fields are already
  // filled.
  c->result = NPC_D_MPI_MON_MNLD_RESULT_FAIL;
}

}  // namespace

int NPC_F_MPI_MON_MNLD_CallProcess(Lists* lists, uint32_t msgId, const char* body, int len, int* result,
                                   char** answer, int* answerCap, int* answerLen, int timeoutMs, int* reserved) {
  (void)timeoutMs;
  (void)reserved;
  // len 0 with a null body is accepted and gives an empty answer.
  if (!lists || !result || !answer || !answerCap || !answerLen || len < 0 || (len > 0 && !body)) return -1;
  // The lock covers the read, dispatch, persist and rollback, so no other call sees lists that
  // were changed but not yet written.
  std::lock_guard<std::mutex> lk(lists->tLock);
  Call c;
  c.lists = lists;
  try {
    c.answer.assign(body, body + len);
    // For list requests the lists are read again from the files before each call; the read's
    // return value is not checked.
    if (needsLists(msgId)) NPC_F_MPI_MON_MNLD_DM_ReadLocalList(lists);
    // Lists as they were, put back when a change cannot be written.
    const std::vector<Dev> devsBefore = lists->tDevs;
    const std::vector<Node> nodesBefore = lists->tNodes;
    dispatch(&c, msgId);
    persist(&c, devsBefore, nodesBefore);
  } catch (const std::bad_alloc&) {
    // A bad_alloc from the copies, snapshots or rollback assignments ends the call with -6 and
    // leaves *result unset.
    return -6;
  }
  *result = c.result;
  // An empty answer leaves the caller's buffer as it was and reports a length of 0.
  if (c.answer.empty()) {
    *answerLen = 0;
    return 0;
  }
  // The answer is copied into the caller's growable buffer, which SetDataToBuf enlarges as needed;
  // a failure there gives -6 after *result is already set.
  if (!NPC_F_MEM_MG_SetDataToBuf(answer, answerCap, answerLen, c.answer.data(), static_cast<int>(c.answer.size())))
    return -6;
  return 0;
}
