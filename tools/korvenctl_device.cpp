// korvenctl's device verbs: options, session and exit codes (see korvenctl_device.h).
#include "tools/korvenctl_device.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "bus/vcp.h"
#include "client/camera_factory.h"
#include "client/file_loop.h"
#include "engine/nxtp_syn.h"
#include "net/broadcast_addr.h"
#include "runtime/log.h"
#include "tools/korvenctl_connstr.h"
#include "tools/korvenctl_login.h"

namespace korvenctl_device {

// The --timeout range given here is the one ParseArgs enforces through parseInt (100..600000);
// change both together.
const char* const kCommonOptionsHelp =
    "  --conn STRING    connect-parameter string (VendorId, DevIp, DevPort, DevUserName,\n"
    "                   DevUserPwd, DevChNo, DevStreamNo; never printed)\n"
    "  --password-stdin read the device password from standard input (or KORVEN_DEV_PWD)\n"
    "  --timeout MS     time-out of the connect and of every order, 100..600000 (default 10000)\n"
    "  --server HOST[:PORT]  log the bus in to this server first\n"
    "  --data-dir DIR   folder of the library's data files (default: in memory)\n"
    "  --lan-search-addr ADDR  where the LAN search broadcasts go (127.0.0.1 keeps them here)\n"
    "  --json           one JSON object per printed record\n"
    "  --verbose        show the library's log lines\n"
    "  --help           this text\n";

const char* const kExitCodesHelp =
    "exit codes: 0 done, 1 local failure, 2 bad arguments (the connect string's key at fault is\n"
    "named), 3 device unreachable, offline or connection refused, 4 wrong user name or password,\n"
    "or no permission, 5 time-out, 6 the device refused the operation or closed the session\n";

// Codes not listed, including 0, fall to kExitSession. For code 6 the text decides: "call failed
// [-5]" gives kExitTimeout, "call failed [-3]" gives kExitSession. text must not be null, since
// case 6 passes it to strstr.
int ExitCodeFor(int code, const char* text) {
  switch (code) {
    case 101:  // user name
    case 102:  // password
    case 111:  // permission
      return kExitAuth;
    case 2:    // network connection failure
    case 112:  // device off line
    case 153:  // peer closed
      return kExitRefused;
    case 18:  // login or request time-out
      return kExitTimeout;
    case 6:  // the call layer failed; "[-5]" in its text is a time-out
      return strstr(text, "[-5]") ? kExitTimeout : kExitSession;
    default:
      return kExitSession;
  }
}

namespace {

// Accepts only a whole decimal number with nothing after it, inside [lo, hi]. A null or empty s
// fails, so a missing value reported by ParseArgs' value() lands here as a failure. "250ms" fails
// because end stops at 'm'. strtol skips leading blanks, so " 250" passes.
bool parseInt(const char* s, int lo, int hi, int* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  // strtol only sets errno on failure, so it is cleared first; an out-of-range number then shows
  // up as ERANGE instead of a clamped value.
  errno = 0;
  const long v = strtol(s, &end, 10);
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

// argv[1] is the verb, named in the messages. A repeated option keeps its last value. The steps
// after the loop run in order: --conn must be present, the password is merged into it, the merged
// string's length is checked, and then its pairs are checked. The result is kExitOk after help,
// kExitUsage on any bad argument, or -1.
int ParseArgs(int argc, char** argv, Options* o, const std::vector<ExtraOption>& extra, void (*usage)(FILE*)) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i past the value so the loop does not read it as an option. When the value is missing
    // it prints and returns null. For --timeout that null then fails parseInt, and the range
    // message is printed as a second line.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        fprintf(stderr, "korvenctl: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return kExitOk;
    } else if (a == "--conn") {
      const char* v = value("--conn");
      if (!v) return kExitUsage;
      o->conn = v;
    } else if (a == "--timeout") {
      if (!parseInt(value("--timeout"), 100, 600000, &o->timeoutMs)) {
        fprintf(stderr, "korvenctl: --timeout must be a whole number of milliseconds from 100 to 600000\n");
        return kExitUsage;
      }
    } else if (a == "--server") {
      const char* v = value("--server");
      if (!v || !korvenctl_login::SplitHostPort(v, &o->server, &o->serverPort)) {
        fprintf(stderr, "korvenctl: --server takes HOST[:PORT]\n");
        return kExitUsage;
      }
    } else if (a == "--data-dir") {
      const char* v = value("--data-dir");
      struct stat st;
      if (!v || stat(v, &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "korvenctl: --data-dir must name an existing folder\n");
        return kExitUsage;
      }
      o->dataDir = v;
    } else if (a == "--lan-search-addr") {
      const char* v = value("--lan-search-addr");
      // The broadcast address takes effect as soon as it is parsed; it is not kept in Options.
      if (!v || !NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(v)) {
        fprintf(stderr, "korvenctl: --lan-search-addr must be an IPv4 address\n");
        return kExitUsage;
      }
    } else if (a == "--password-stdin") {
      o->passwordStdin = true;
    } else if (a == "--json") {
      o->json = true;
    } else if (a == "--verbose") {
      o->verbose = true;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      const ExtraOption* x = nullptr;
      for (const ExtraOption& e : extra)
        if (a == e.name) x = &e;
      if (!x) {
        fprintf(stderr, "korvenctl: unknown option %s (see korvenctl %s --help)\n", a.c_str(), argv[1]);
        return kExitUsage;
      }
      const char* v = nullptr;
      // Options without a value get a null value passed to take.
      if (x->takesValue && !(v = value(x->name))) return kExitUsage;
      if (!x->take(v)) return kExitUsage;
    } else {
      o->args.push_back(a);
    }
  }
  if (o->conn.empty()) {
    fprintf(stderr, "korvenctl: --conn is required (see korvenctl %s --help)\n", argv[1]);
    return kExitUsage;
  }
  const int took = TakePassword(o->passwordStdin, &o->conn);
  if (took >= 0) return took;
  // The length is checked after the password is merged, so the password pair counts. The limit
  // leaves room for a terminator: a size constant of 512 allows 511 characters.
  if (o->conn.size() >= static_cast<size_t>(NPC_D_MPI_MON_VCP_CONN_PARAM_SIZE)) {
    fprintf(stderr, "korvenctl: --conn is longer than %d characters\n", NPC_D_MPI_MON_VCP_CONN_PARAM_SIZE - 1);
    return kExitUsage;
  }
  std::string why;
  if (!korvenctl_connstr::Check(&o->conn, &why)) {
    fprintf(stderr, "korvenctl: --conn: %s\n", why.c_str());
    return kExitUsage;
  }
  return -1;
}

// Standard input wins over KORVEN_DEV_PWD. With neither, conn is left as given and any DevUserPwd
// pair in it stays.
int TakePassword(bool fromStdin, std::string* conn) {
  std::string pwd;
  if (fromStdin) {
    char line[256];
    // Reads a single line, at most 255 characters of it.
    if (!fgets(line, sizeof line, stdin)) {
      fprintf(stderr, "korvenctl: --password-stdin: no password on standard input\n");
      return kExitUsage;
    }
    pwd = line;
    while (!pwd.empty() && (pwd.back() == '\n' || pwd.back() == '\r')) pwd.pop_back();
  } else if (const char* env = getenv("KORVEN_DEV_PWD")) {
    pwd = env;
  } else {
    return -1;
  }
  // Pairs are separated by commas, so a comma in the password would split it into another pair.
  if (pwd.find(',') != std::string::npos) {
    fprintf(stderr, "korvenctl: the password cannot contain a comma\n");
    return kExitUsage;
  }
  std::string kept;
  size_t pos = 0;
  while (pos <= conn->size()) {
    size_t comma = conn->find(',', pos);
    if (comma == std::string::npos) comma = conn->size();
    const std::string pair = conn->substr(pos, comma - pos);
    if (!pair.empty() && korvenctl_connstr::Trim(pair.substr(0, pair.find('='))) != "DevUserPwd")
      kept += (kept.empty() ? "" : ",") + pair;
    pos = comma + 1;
  }
  *conn = kept + (kept.empty() ? "" : ",") + "DevUserPwd=" + pwd;
  return -1;
}

// The camera is destroyed here only while the set-up still holds it; after releaseCamera it is the
// caller's.
ClientSetup::~ClientSetup() {
  if (cam_) NPC_F_MPI_MON_RTS_DestroyCamera(client_, cam_);
  NPC_F_MPI_MON_CLT_DisconnectServer(client_);
  NPC_F_MPI_MON_CLT_StopClient();
  NPC_F_MPI_MON_MNLD_LOOP_Stop(fileLoop_);
  NPC_F_MPI_MON_CLT_UninitClientEnv();
}

// Logging is set up before anything else. If the file loop does not start, no client is created
// and the result is the "monitor client" failure. The data folder, when given, is served;
// otherwise the file loop gets null.
int ClientSetup::start(const std::string& server, unsigned serverPort, const std::string& dataDir, bool verbose) {
  if (!NPC_F_MPI_MON_CLT_InitClientLog(0)) {
    fprintf(stderr, "korvenctl: the client environment could not be set up\n");
    return kExitLocal;
  }
  NPC_F_LOG_SR_SetIfShowLog(verbose ? 1 : 0);
  fileLoop_ = NPC_F_MPI_MON_MNLD_LOOP_Start(dataDir.empty() ? nullptr : dataDir.c_str());
  if (server.empty()) {
    // No server in use: a device reached by its address needs no server login, so the camera
    // factory is not made to wait for one. The local-mode client never contacts its server;
    // creation still wants an address and a port.
    static const NPC_S_MPI_MON_CLT_BUS_CALLS kNoLogin = {nullptr, nullptr, [](NPC_H_NXTP_SYN, int) { return 1; }};
    NPC_F_MPI_MON_CLT_SetBusCalls(&kNoLogin);
    if (fileLoop_) client_ = NPC_F_MPI_MON_RTS_CreateClientLog("127.0.0.1", 1, 0, 0, 0, 1);
  } else if (fileLoop_) {
    // The given server is both the check host and the UST server; the camera factory waits for
    // the login as an application's would.
    NPC_F_MPI_MON_CLT_SetBusCalls(nullptr);
    client_ = NPC_F_MPI_MON_RTS_CreateClientLog(server.c_str(), static_cast<unsigned short>(serverPort), 1, 0, 0, 1);
  }
  if (!client_) {
    fprintf(stderr, "korvenctl: the monitor client could not be started\n");
    return kExitLocal;
  }
  return -1;
}

// The vendor check applies only in address mode. When it fails, the message lists each loaded
// module as " id (name)", for example " 1 (a) 7 ()" when the second has no name, or " none".
int ClientSetup::createCamera(int connectMode, int vendorId, const char* devId, const std::string& conn,
                              int timeoutMs, const char* addr, int port) {
  if (connectMode == NPC_D_MPI_MON_CONNECT_MODE_ADDR) {
    // Without a module for the vendor nothing would ever answer: say so rather than time out.
    NPC_H_NXTP_SYN syn = NPC_F_MPI_MON_CLT_GetBus(client_);
    if (!NPC_F_NXTP_SYN_QueryVendor(syn, static_cast<uint32_t>(vendorId))) {
      std::string available;
      for (int i = 0; i < NPC_F_NXTP_SYN_GetVendorNum(syn); ++i) {
        const NPC_S_PVM_MODULE_RECORD* r = NPC_F_NXTP_SYN_GetVendorRecord(syn, i);
        if (r) available += " " + std::to_string(r->dwVendorId) + " (" + (r->sName ? r->sName : "") + ")";
      }
      fprintf(stderr, "korvenctl: no device protocol module for VendorId=%d; available:%s\n", vendorId,
              available.empty() ? " none" : available.c_str());
      return kExitUsage;
    }
  }
  // Every order of the camera waits as long as the connect.
  NPC_F_MPI_MON_CLT_SetPlayTimeoutMs(client_, timeoutMs);
  // On failure the text comes from the client's last error, because there is no camera yet to ask.
  cam_ = NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(client_, connectMode, vendorId, devId, conn.c_str(), addr, port);
  if (!cam_) {
    char text[256] = "";
    NPC_F_MPI_MON_CLT_GetLastErrorEx(sizeof text, text);
    fprintf(stderr, "korvenctl: the camera could not be created: %s\n", text);
    return kExitLocal;
  }
  return -1;
}

// The session disconnects only after a successful connect. setup_ is destroyed after this body
// runs, so the camera is disconnected before it is destroyed.
Session::~Session() {
  if (connected_) camera()->NPC_F_MPI_MON_Camera_Disconnect();
}

// Whether the connect string parses is not checked here. A missing VendorId stays 0 and then meets
// the vendor-module check, giving exit code 2 if no module has that id. DevId is read into 32
// bytes.
int Session::open(const Options& o) {
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(o.verbose ? 1 : 0);
  NPC_S_MPI_MON_VCP_PARAM_SET set;
  int vendorId = 0;
  char devId[32] = "";
  NPC_F_MPI_MON_VCP_ParseConnParam(o.conn.c_str(), &set);
  NPC_F_MPI_MON_VCP_GetParamInt(&set, NPC_D_MPI_MON_VCP_PARAM_VENDOR_ID, &vendorId);
  NPC_F_MPI_MON_VCP_GetParamText(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_ID, devId, sizeof devId);
  int rc = setup_.start(o.server, o.serverPort, o.dataDir, o.verbose);
  if (rc < 0) rc = setup_.createCamera(NPC_D_MPI_MON_CONNECT_MODE_ADDR, vendorId, devId, o.conn, o.timeoutMs);
  // A non-negative rc is an exit code from start or createCamera, and the line for it has already
  // been printed.
  if (rc >= 0) return rc;
  // connected_ is still false here, so a user name or password error on connect maps to kExitAuth
  // through fail.
  if (camera()->NPC_F_MPI_MON_Camera_Connect(o.timeoutMs, nullptr, 0, 0) != 0) return fail("connect");
  connected_ = true;
  return -1;
}

int Session::fail(const char* step) const {
  char text[512] = "";
  const int code = camera()->NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text);
  fprintf(stderr, "korvenctl: %s failed: %s [camera error %d]\n", step, text, code);
  // Once signed in, a user name or password error is about the operation's own user (users
  // get of one the device does not have): the device refused the operation.
  if (connected_ && (code == 101 || code == 102)) return kExitSession;
  return ExitCodeFor(code, text);
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace korvenctl_device
