// korvenctl account: signs in to the account service and prints the user's device tree.
//
//   korvenctl account --server HOST:PORT --user USER [--password-stdin] [--logout] [--json]
//                     [--data-dir DIR] [--timeout MS] [--lan-search-addr ADDR] [--verbose]
//
// The password comes from standard input (--password-stdin) or KORVEN_ACCOUNT_PWD, never from
// the command line, and is never printed. The tree is printed one node a line, indented by depth:
// node id, name, device id and state ("online", "offline") for devices and cameras; with --json
// one object per node. --logout signs out afterwards. Exit codes: 0 done, 1 local failure, 2 bad
// arguments, 3 server unreachable, 4 wrong user name or password, or the account refused, 5 no
// answer in time, 6 another refusal of the server.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/file_loop.h"
#include "client/mon_account.h"
#include "client/mon_client.h"
#include "net/broadcast_addr.h"
#include "runtime/last_error.h"
#include "runtime/log.h"
#include "tools/korvenctl_device.h"
#include "tools/korvenctl_login.h"
#include "tools/korvenctl_verbs.h"

namespace {

using namespace korvenctl_device;

void accountUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl account --server HOST:PORT --user USER [--password-stdin] [--logout] [--json]\n"
          "\n"
          "Signs in to the account service and prints the user's device tree with each device's\n"
          "state. The password comes from standard input (--password-stdin) or KORVEN_ACCOUNT_PWD.\n"
          "\noptions:\n"
          "  --server HOST:PORT  the account server\n"
          "  --user USER      the account's user id\n"
          "  --password-stdin read the password from the first line of standard input\n"
          "  --logout         sign out afterwards\n"
          "  --json           one JSON object per node\n"
          "  --timeout MS     time-out of the connection and of every request, 100..600000 (default 10000)\n"
          "  --data-dir DIR   folder of the library's data files (default: in memory)\n"
          "  --lan-search-addr ADDR  where the LAN search broadcasts go\n"
          "  --verbose        show the library's log lines\n"
          "exit codes: 0 done, 1 local failure, 2 bad arguments, 3 server unreachable, 4 wrong user\n"
          "name or password, or the account refused, 5 no answer in time, 6 another refusal\n");
}

// The exit code of the last error of an account call.
int exitOfLastError(const char* step) {
  char text[512] = "";
  int code = 0;
  NPC_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
  fprintf(stderr, "korvenctl: %s failed: %s [error %d]\n", step, text, code);
  // The message is printed first, then the code is mapped in this order: 2 gives kExitRefused, the
  // listed codes give kExitAuth, and code 6 is split by a marker in the text. For example, code 6
  // with "[-5]" in the text gives kExitTimeout, code 6 with "[-2]" gives kExitRefused, and code 6
  // without a marker falls through to kExitSession.
  if (code == 2) return kExitRefused;
  if (code == 101 || code == 102 || code == 103 || (code >= 113 && code <= 116) || code == 127 || code == 128 ||
      code == 131)
    return kExitAuth;
  if (code == 6 && strstr(text, "[-5]")) return kExitTimeout;
  if (code == 6 && (strstr(text, "[-2]") || strstr(text, "[-4]"))) return kExitRefused;
  return kExitSession;
}

// Only node types 1 to 3 get a state and a device id in the output; every other node is printed by
// id and name alone.
bool isDevice(const NPC_S_MPI_MON_DEV_NODE& n) { return n.iNodeType >= 1 && n.iNodeType <= 3; }

template <size_t N>
std::string text(const char (&f)[N]) {
  // strnlen stops at N, so a field that fills all N bytes without a terminator still yields
  // exactly N characters.
  return std::string(f, strnlen(f, N));
}

// Walks the tree depth first and prints each node before its children. count is incremented once
// per printed node across all levels.
void printTree(NPC_H_MPI_MON_CLIENT c, uint32_t parent, int depth, bool json, int* count) {
  NPC_H_MPI_MON_CLT_DEV_LIST l = NPC_F_MPI_MON_CLT_DevList_Query(c, parent);
  // A failed query prints nothing for this parent, and there is no list to release.
  if (!l) return;
  while (const NPC_S_MPI_MON_DEV_NODE* x = NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(l)) {
    // The node is copied out of the list before the nested query below runs on the same client.
    const NPC_S_MPI_MON_DEV_NODE n = *x;
    ++*count;
    const char* state = isDevice(n) ? (n.ucDevState ? "online" : "offline") : "";
    if (json) {
      printf("{\"node\":%u,\"parent\":%u,\"type\":%d,\"name\":%s,\"devId\":%s,\"state\":%s}\n", n.dwNodeId,
             n.dwParentNodeId, n.iNodeType, JsonString(text(n.sNodeName)).c_str(), JsonString(text(n.sDevId)).c_str(),
             isDevice(n) ? JsonString(state).c_str() : "null");
    } else {
      // The indent is two spaces per level. For example, at depth 1, device node 7 named Cam with
      // id X1 online prints "  7 Cam  [X1, online]", and a non-device node prints "  7 Cam".
      printf("%*s%u %s%s%s%s%s\n", depth * 2, "", n.dwNodeId, text(n.sNodeName).c_str(), isDevice(n) ? "  [" : "",
             isDevice(n) ? text(n.sDevId).c_str() : "", isDevice(n) ? ", " : "", isDevice(n) ? (std::string(state) + "]").c_str() : "");
    }
    // Nodes are nested by parent; a node that names itself as parent would loop.
    if (n.dwNodeId != parent && n.dwNodeId != 0 && depth < 32) printTree(c, n.dwNodeId, depth + 1, json, count);
  }
  // Released only after every child has been walked, so each level holds its own list until its
  // loop ends.
  NPC_F_MPI_MON_CLT_DevList_Release(l);
}

}  // namespace

namespace korvenctl_verbs {

// Returns one of the kExit codes. Argument errors return before any library call, and every path
// after the environment is set up reaches the teardown at the end.
int RunAccount(int argc, char** argv) {
  std::string server, user, dataDir;
  unsigned port = 0;
  int timeoutMs = 10000;
  bool pwdStdin = false, logout = false, json = false, verbose = false;
  // Starts at 2 to skip the program name and the verb.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // When this is false, the value checks below fail before argv[++i] is evaluated, so i never
    // runs past argc.
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      accountUsage(stdout);
      return kExitOk;
    } else if (a == "--server") {
      // Port 0 is refused even when the split succeeds.
      if (!hasValue || !korvenctl_login::SplitHostPort(argv[++i], &server, &port) || port == 0) {
        fprintf(stderr, "korvenctl: --server takes HOST:PORT\n");
        return kExitUsage;
      }
    } else if (a == "--user") {
      // The value is checked before i is advanced, and it must be 1 to 31 characters long.
      if (!hasValue || !*argv[i + 1] || strlen(argv[i + 1]) > 31) {
        fprintf(stderr, "korvenctl: --user takes a user id of 1 to 31 characters\n");
        return kExitUsage;
      }
      user = argv[++i];
    } else if (a == "--timeout") {
      char* end = nullptr;
      const long v = hasValue ? strtol(argv[++i], &end, 10) : 0;
      // end stays null when no value follows, so a missing value falls into the same error.
      // Trailing text such as "500ms" leaves *end non-zero and is also refused.
      if (!end || *end || v < 100 || v > 600000) {
        fprintf(stderr, "korvenctl: --timeout must be a whole number of milliseconds from 100 to 600000\n");
        return kExitUsage;
      }
      timeoutMs = static_cast<int>(v);
    } else if (a == "--data-dir") {
      if (!hasValue) {
        fprintf(stderr, "korvenctl: --data-dir needs a value\n");
        return kExitUsage;
      }
      dataDir = argv[++i];
    } else if (a == "--lan-search-addr") {
      if (!hasValue || !NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(argv[++i])) {
        fprintf(stderr, "korvenctl: --lan-search-addr must be an IPv4 address\n");
        return kExitUsage;
      }
    } else if (a == "--password-stdin") {
      pwdStdin = true;
    } else if (a == "--logout") {
      logout = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      fprintf(stderr, "korvenctl: unknown option %s (see korvenctl account --help)\n", a.c_str());
      return kExitUsage;
    }
  }
  // Checked before the password is read, so standard input is not consumed when the arguments are
  // already wrong.
  if (server.empty() || user.empty()) {
    fprintf(stderr, "korvenctl: account needs --server and --user (see korvenctl account --help)\n");
    return kExitUsage;
  }
  std::string pwd;
  if (pwdStdin) {
    char line[256];
    // fgets reads at most 255 characters of the first line.
    if (!fgets(line, sizeof line, stdin)) {
      fprintf(stderr, "korvenctl: --password-stdin: no password on standard input\n");
      return kExitUsage;
    }
    // Trailing CR and LF are stripped, so "secret\r\n" becomes "secret".
    pwd = line;
    while (!pwd.empty() && (pwd.back() == '\n' || pwd.back() == '\r')) pwd.pop_back();
  } else if (const char* env = getenv("KORVEN_ACCOUNT_PWD")) {
    pwd = env;
  } else {
    fprintf(stderr, "korvenctl: account needs the password on standard input (--password-stdin) or in "
                    "KORVEN_ACCOUNT_PWD\n");
    return kExitUsage;
  }
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(verbose ? 1 : 0);
  if (!NPC_F_MPI_MON_CLT_InitClientLog(0)) {
    fprintf(stderr, "korvenctl: the client environment could not be set up\n");
    return kExitLocal;
  }
  NPC_F_LOG_SR_SetIfShowLog(verbose ? 1 : 0);
  // An empty --data-dir passes null, which keeps the data files in memory.
  void* loop = NPC_F_MPI_MON_MNLD_LOOP_Start(dataDir.empty() ? nullptr : dataDir.c_str());
  int rc = kExitOk;
  // Set here and cleared again at the very end of teardown.
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
  NPC_H_MPI_MON_CLIENT c =
      loop ? NPC_F_MPI_MON_CLT_CreateClient(server.c_str(), static_cast<unsigned short>(port), 0, 0, 1) : nullptr;
  if (!c) {
    fprintf(stderr, "korvenctl: the monitor client could not be started\n");
    rc = kExitLocal;
  } else {
    // The same --timeout bounds the connection attempt and every later request.
    NPC_F_MPI_MON_CLT_SetWaitRespTimeout(c, timeoutMs);
    if (!NPC_F_MPI_MON_CLT_ConnectServer(c, timeoutMs)) {
      rc = exitOfLastError("connect");
    } else {
      NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in;
      // Zeroing leaves every field that is not set below empty.
      memset(&in, 0, sizeof in);
      in.iClientType = 1;
      strcpy(in.sClientLanguage, "en");
      strcpy(in.sClientCustomFlag, "korvenctl");
      strcpy(in.sClientToken, "korvenctl");
      strcpy(in.sClientVerNo, "1.0");
      NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out;
      const int ok = NPC_F_MPI_MON_CLT_LoginEx(c, user.c_str(), pwd.c_str(), "korvenctl", &in, &out);
      // The password is overwritten as soon as the sign-in call returns, whether it succeeded or
      // not.
      std::fill(pwd.begin(), pwd.end(), '\0');
      if (!ok) {
        rc = exitOfLastError("sign-in");
      } else {
        int count = 0;
        // The walk starts at parent 0 and depth 0.
        printTree(c, 0, 0, json, &count);
        // The summary is written only in text mode, so --json output stays one object per line.
        if (!json) printf("account %s: %d nodes\n", user.c_str(), count);
        if (logout) {
          if (NPC_F_MPI_MON_CLT_Logout(c)) {
            if (!json) printf("account %s: signed out\n", user.c_str());
          } else {
            // A failed sign-out replaces the code 0, even though the tree was already printed.
            rc = exitOfLastError("sign-out");
          }
        }
      }
    }
  }
  // Torn down in reverse order: the client, the loop (while the file service still runs), the
  // environment.
  if (c) NPC_F_MPI_MON_CLT_DisconnectServer(c);
  // These calls run on every path past the argument checks, including when the loop or the client
  // never started.
  NPC_F_MPI_MON_CLT_StopClient();
  NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
  NPC_F_MPI_MON_CLT_UninitClientEnv();
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(0);
  return rc;
}

}  // namespace korvenctl_verbs
