// What korvenctl's device verbs (info, config, ptz, users, reboot) share: the options every one
// takes, the session (file service, local-mode client, camera from the connect string,
// connected), the exit codes and their mapping from camera errors, and JSON output.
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

// A connected camera for one run; torn down in reverse order.
class Session {
 public:
  ~Session();
  // Sets everything up and connects. -1 when connected, else the exit code (after one line).
  int open(const Options& o);
  NPC_I_MPI_MON_Camera* camera() const { return cam_; }
  // One line with the failing step and the camera's error text; the exit code.
  int fail(const char* step) const;

 private:
  void* fileLoop_ = nullptr;
  NPC_H_MPI_MON_CLIENT client_ = nullptr;
  NPC_I_MPI_MON_Camera* cam_ = nullptr;
  bool connected_ = false;
};

// JSON text of a string, with quotes.
std::string JsonString(const std::string& s);

}  // namespace korvenctl_device

#endif
