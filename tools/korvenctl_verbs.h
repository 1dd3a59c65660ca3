// korvenctl's device verbs beyond live view and recordings, each in a file of its own
// (tools/korvenctl_<verb>.cpp), and the table the dispatch and the help walk.
#ifndef KORVEN_TOOLS_KORVENCTL_VERBS_H
#define KORVEN_TOOLS_KORVENCTL_VERBS_H

namespace korvenctl_verbs {

// Each verb gets the command line from the verb word on and returns the process exit code; a
// non-negative code from option parsing or from opening the session is passed straight through.
int RunInfo(int argc, char** argv);     // tools/korvenctl_config.cpp
int RunConfig(int argc, char** argv);   // tools/korvenctl_config.cpp
int RunPtz(int argc, char** argv);      // tools/korvenctl_ptz.cpp
int RunUsers(int argc, char** argv);    // tools/korvenctl_users.cpp
int RunReboot(int argc, char** argv);   // tools/korvenctl_ptz.cpp
int RunDevices(int argc, char** argv);  // tools/korvenctl_devices.cpp
int RunAccount(int argc, char** argv);  // tools/korvenctl_account.cpp
int RunSerial(int argc, char** argv);   // tools/korvenctl_serial.cpp
int RunSnapshot(int argc, char** argv); // tools/korvenctl_snapshot.cpp
int RunRelay(int argc, char** argv);    // tools/korvenctl_relay.cpp
int RunAlarms(int argc, char** argv);   // tools/korvenctl_alarms.cpp
int RunMap(int argc, char** argv);      // tools/korvenctl_map.cpp
int RunBestsrv(int argc, char** argv);  // tools/korvenctl_map.cpp

// One dispatch entry: name is the word matched on the command line, run the function called with
// the arguments.
struct Verb {
  const char* name;
  const char* line;  // one line for korvenctl --help
  int (*run)(int argc, char** argv);
};

// As an inline variable the table has a single definition shared by every file that includes this
// header. Its order is its own and need not follow the declarations above. Adding a verb means
// declaring its function here, defining it in its own file and adding a row.
inline const Verb kVerbs[] = {
    {"devices", "lists the devices the LAN search finds (--watch: the changes)", RunDevices},
    {"account", "signs in to the account service and prints the device tree with states", RunAccount},
    {"info", "device information, system information and versions", RunInfo},
    {"config", "config get TYPE / config set TYPE FILE: a configuration record as JSON", RunConfig},
    {"ptz", "pan, tilt, zoom, focus, iris, stop, and presets (set, go, clear)", RunPtz},
    {"users", "the device's users: get, add, modify (rights), delete", RunUsers},
    {"snapshot", "asks the device for a timed snapshot and prints where it keeps the pictures", RunSnapshot},
    {"serial", "serial-port pass-through: writes bytes (hex or text) to the device's port", RunSerial},
    {"relay", "maps a device's port to a local port (VendorId=1010) and keeps it open", RunRelay},
    {"map", "maps device ports to local ports through the port mapping server (Ctrl-C removes them)", RunMap},
    {"bestsrv", "bestsrv HOST PORT: asks the best-server service which UST server to use", RunBestsrv},
    {"alarms", "finds the alarm server of a client id, logs in and prints state changes and alarms", RunAlarms},
    {"reboot", "restarts the device (asks for --yes)", RunReboot},
};

}  // namespace korvenctl_verbs

#endif
