// korvenctl users: the device's user accounts.
//
//   korvenctl users get USER --conn "..." [--json] [options]
//   korvenctl users add USER --conn "..." [--flags F] [--rights N,N,...] [--user-password-stdin]
//   korvenctl users modify USER --conn "..." [--flags F] [--rights N,N,...]
//   korvenctl users delete USER --conn "..."
//
// There is no "users list": the devices offer no request that lists their users, only the rights
// of a user named (get). "users list" says so and exits 2 before anything connects; the account's
// users a device is shared with are listed by "korvenctl share DEV --list".
//
// The new user's password of add comes from KORVEN_USER_PWD or standard input
// (--user-password-stdin; the line after the device password when --password-stdin is given
// too), never from the command line, and is never printed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/korvenctl_device.h"
#include "tools/korvenctl_verbs.h"

namespace {

using namespace korvenctl_device;

constexpr int kMaxRights = 64;

void usersUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl users get USER --conn \"<connect-parameter string>\" [options]\n"
          "       korvenctl users add USER --conn \"...\" [--flags F] [--rights N,N,...] [--user-password-stdin]\n"
          "       korvenctl users modify USER --conn \"...\" [--flags F] [--rights N,N,...]\n"
          "       korvenctl users delete USER --conn \"...\"\n"
          "\n"
          "get prints a user's flags and rights; add creates a user with a password from\n"
          "KORVEN_USER_PWD or standard input; modify sets the flags and rights; delete removes it.\n"
          "The devices have no request that lists their users: ask for a user by name (get).\n"
          "\noptions:\n"
          "  --flags F        the user's flag word, 0..4294967295 (default 0)\n"
          "  --rights LIST    the user's right numbers, comma-separated, at most 64\n"
          "  --user-password-stdin  add: the new user's password from the next line of standard input\n"
          "%s\n%s",
          kCommonOptionsHelp, kExitCodesHelp);
}

bool parseRights(const char* v, std::vector<uint32_t>* out) {
  out->clear();
  std::string s = v ? v : "";
  size_t pos = 0;
  while (!s.empty() && pos <= s.size()) {
    size_t comma = s.find(',', pos);
    if (comma == std::string::npos) comma = s.size();
    const std::string n = s.substr(pos, comma - pos);
    char* end = nullptr;
    const unsigned long x = strtoul(n.c_str(), &end, 10);
    if (n.empty() || *end || x > UINT32_MAX || out->size() >= static_cast<size_t>(kMaxRights)) return false;
    out->push_back(static_cast<uint32_t>(x));
    pos = comma + 1;
  }
  return true;
}

}  // namespace

namespace korvenctl_verbs {

int RunUsers(int argc, char** argv) {
  Options o;
  uint32_t flags = 0;
  std::vector<uint32_t> rights;
  bool pwdStdin = false;
  const int parsed = ParseArgs(
      argc, argv, &o,
      {{"--flags", true,
        [&](const char* v) {
          char* end = nullptr;
          const unsigned long x = strtoul(v, &end, 0);
          if (*v && !*end && x <= UINT32_MAX) {
            flags = static_cast<uint32_t>(x);
            return true;
          }
          fprintf(stderr, "korvenctl: --flags must be a whole number from 0 to 4294967295\n");
          return false;
        }},
       {"--rights", true,
        [&](const char* v) {
          if (parseRights(v, &rights)) return true;
          fprintf(stderr, "korvenctl: --rights takes at most %d whole numbers, comma-separated\n", kMaxRights);
          return false;
        }},
       {"--user-password-stdin", false,
        [&](const char*) {
          pwdStdin = true;
          return true;
        }}},
      usersUsage);
  if (parsed >= 0) return parsed;
  const std::string action = o.args.empty() ? "" : o.args[0];
  if (action == "list") {
    fprintf(stderr, "korvenctl: users list: the device offers no list of its users, only the rights of a user "
                    "named (korvenctl users get USER); the account users a device is shared with: korvenctl share "
                    "DEV --list\n");
    return kExitUsage;
  }
  if ((action != "get" && action != "add" && action != "modify" && action != "delete") || o.args.size() != 2 ||
      o.args[1].empty() || o.args[1].size() > 31) {
    fprintf(stderr, "korvenctl: users takes get, add, modify or delete and a user name of 1 to 31 characters\n");
    return kExitUsage;
  }
  const std::string user = o.args[1];
  std::string pwd;
  if (action == "add") {
    if (pwdStdin) {
      char line[256];
      if (!fgets(line, sizeof line, stdin)) {
        fprintf(stderr, "korvenctl: --user-password-stdin: no password on standard input\n");
        return kExitUsage;
      }
      pwd = line;
      while (!pwd.empty() && (pwd.back() == '\n' || pwd.back() == '\r')) pwd.pop_back();
    } else if (const char* env = getenv("KORVEN_USER_PWD")) {
      pwd = env;
    } else {
      fprintf(stderr, "korvenctl: users add needs the new user's password in KORVEN_USER_PWD or on standard input "
                      "(--user-password-stdin)\n");
      return kExitUsage;
    }
  }
  Session s;
  const int opened = s.open(o);
  if (opened >= 0) return opened;
  NPC_I_MPI_MON_Camera* cam = s.camera();
  if (action == "get") {
    uint32_t f = 0, got[kMaxRights] = {};
    int n = 0;
    if (cam->NPC_F_MPI_MON_Camera_GetUserPop(user.c_str(), &f, &n, got) != 0) return s.fail("users get");
    if (n < 0) n = 0;
    if (n > kMaxRights) n = kMaxRights;
    std::string list;
    for (int i = 0; i < n; ++i) list += (i ? "," : "") + std::to_string(got[i]);
    if (o.json)
      printf("{\"user\":%s,\"flags\":%u,\"rights\":[%s]}\n", JsonString(user).c_str(), f, list.c_str());
    else
      printf("user %s: flags 0x%x, rights %s\n", user.c_str(), f, list.empty() ? "none" : list.c_str());
    return kExitOk;
  }
  int rc;
  if (action == "add") {
    rc = cam->NPC_F_MPI_MON_Camera_AddUser(user.c_str(), pwd.c_str(), flags, static_cast<int>(rights.size()),
                                          rights.data());
    std::fill(pwd.begin(), pwd.end(), '\0');
  } else if (action == "modify") {
    rc = cam->NPC_F_MPI_MON_Camera_SetUserPop(user.c_str(), flags, static_cast<int>(rights.size()), rights.data());
  } else {
    rc = cam->NPC_F_MPI_MON_Camera_DeleteUser(user.c_str());
  }
  if (rc != 0) return s.fail(("users " + action).c_str());
  printf("users %s: %s done\n", action.c_str(), user.c_str());
  return kExitOk;
}

}  // namespace korvenctl_verbs
