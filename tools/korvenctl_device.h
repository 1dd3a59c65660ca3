// What korvenctl's verbs share: the options every device verb takes, the client set-up (file
// service, monitor client, camera) that live, search, talk, playback and download use too, the
// connected session of the device verbs, the exit codes and their mapping from camera errors,
// and JSON output.
//
// Options as live takes them: --conn, --password-stdin (or KORVEN_DEV_PWD), --server, --data-dir,
// --timeout, --lan-search-addr, --verbose, and --json for one JSON object per printed record.
// The connect string is checked before anything connects (tools/korvenctl_connstr.h); the
// password is never printed.
#ifndef KORVEN_TOOLS_KORVENCTL_DEVICE_H
#define KORVEN_TOOLS_KORVENCTL_DEVICE_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "camera/mon_camera.h"
#include "client/mon_client.h"

namespace korvenctl_device {

// Exit codes, the same as live's.
constexpr int kExitOk = 0;
constexpr int kExitLocal = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;
constexpr int kExitAuth = 4;
constexpr int kExitTimeout = 5;
constexpr int kExitSession = 6;

// The exit code of a camera error (code and text as the camera stored them).
int ExitCodeFor(int code, const char* text);

struct Options {
  std::string conn;
  std::string server;
  unsigned serverPort = 6100;
  int timeoutMs = 10000;
  std::string dataDir;
  bool json = false;
  bool verbose = false;
  bool yes = false;
  bool passwordStdin = false;
  std::vector<std::string> args;  // the verb's words after the verb, options taken out
};

// One extra option of a verb: its name, whether it takes a value, and what to do with it (false:
// the value is bad; the handler has printed why).
struct ExtraOption {
  const char* name;
  bool takesValue;
  std::function<bool(const char* value)> take;
};

// Parses argv from index 2 on. usage prints the verb's help. -1 to go on, else the exit code.
int ParseArgs(int argc, char** argv, Options* o, const std::vector<ExtraOption>& extra, void (*usage)(FILE*));

// The common options' lines of a verb's help.
extern const char* const kCommonOptionsHelp;
extern const char* const kExitCodesHelp;

// Puts the device password from standard input (fromStdin) or KORVEN_DEV_PWD into *conn in place
// of any DevUserPwd pair there. -1 to go on, else the exit code (after one line).
int TakePassword(bool fromStdin, std::string* conn);

// The application's part of one run, the same for every verb that opens a camera: the file
// service served from the data folder (or from memory), a monitor client (local mode, or logged
// in to a server) and at most one camera of it. Torn down in reverse order: the camera, the
// client, the file loop (while the file service still runs), the environment.
class ClientSetup {
 public:
  ~ClientSetup();
  // Sets up the environment, the file loop and the client. Without a server no server login is
  // waited for (a device reached by its address needs none). -1 when ready, else the exit code
  // (after one line).
  int start(const std::string& server, unsigned serverPort, const std::string& dataDir, bool verbose);
  // Creates the camera of a connect string in the given connect mode (address and port: the
  // direct camera's media service), every order waiting timeoutMs. Through the protocol bus
  // (connectMode 0) the vendor must have a module: otherwise the ones there are are named and
  // the exit code is 2. -1 when created, else the exit code (after one line).
  int createCamera(int connectMode, int vendorId, const char* devId, const std::string& conn, int timeoutMs,
                   const char* addr = nullptr, int port = 0);
  NPC_H_MPI_MON_CLIENT client() const { return client_; }
  NPC_I_MPI_MON_Camera* camera() const { return cam_; }
  // Hands the camera over; the caller destroys it (before this set-up ends).
  NPC_I_MPI_MON_Camera* releaseCamera() {
    NPC_I_MPI_MON_Camera* c = cam_;
    cam_ = nullptr;
    return c;
  }

 private:
  void* fileLoop_ = nullptr;
  NPC_H_MPI_MON_CLIENT client_ = nullptr;
  NPC_I_MPI_MON_Camera* cam_ = nullptr;
};

// A connected camera for one run; torn down in reverse order.
class Session {
 public:
  ~Session();
  // Sets everything up and connects. -1 when connected, else the exit code (after one line).
  int open(const Options& o);
  NPC_I_MPI_MON_Camera* camera() const { return setup_.camera(); }
  // One line with the failing step and the camera's error text; the exit code.
  int fail(const char* step) const;

 private:
  ClientSetup setup_;
  bool connected_ = false;
};

// JSON text of a string, with quotes.
std::string JsonString(const std::string& s);

}  // namespace korvenctl_device

#endif
