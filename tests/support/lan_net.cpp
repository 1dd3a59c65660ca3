// The tests' private LAN (see lan_net.h): registration, re-execution through lan_netns and the
// small facts the tests read inside it.
#include "lan_net.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "test_support.h"

namespace korven_test {

namespace {

int g_pool = 0;
std::string g_unavailable;

}  // namespace

bool requireLanNamespace(int pool) {
  if (pool > g_pool) g_pool = pool;
  return true;
}

bool inLanNamespace() {
  const char* v = getenv("KORVEN_LAN_NETNS");
  return v && std::strcmp(v, "1") == 0;
}

std::string lanUnavailable() { return g_unavailable; }

std::string lanPoolAddr(int n) { return "10.77.1." + std::to_string(n); }

void enterLanNamespaceIfRequired(int argc, char** argv) {
  if (g_pool == 0 || inLanNamespace()) return;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return;
  const std::string script = sourceDir() + "/tests/support/lan_netns";
  // A trial of the whole set-up first (the namespace, the veth pair, the addresses), so that a
  // machine that allows none of it (no user namespaces in a chroot or a container, no veth)
  // runs the program outside, where its tests skip with the script's own reason, instead of
  // failing in the script.
  const std::string probe = "'" + script + "' --pool " + std::to_string(g_pool) + " -- true 2>&1";
  std::string said;
  int status = -1;
  if (FILE* p = popen(probe.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, p)) said = line;
    status = pclose(p);
  }
  if (status != 0) {
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    g_unavailable = "the LAN namespace cannot be made here (" + (said.empty() ? std::string("lan_netns failed") : said) + ")";
    return;
  }
  std::vector<std::string> args = {script, "--pool", std::to_string(g_pool), "--"};
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // Under a cross build's emulator the program runs again through it (programCommand).
  for (const std::string& word : programCommand(n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0])))
    args.push_back(word);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> av;
  for (auto& a : args) av.push_back(&a[0]);
  av.push_back(nullptr);
  fflush(stdout);
  fflush(stderr);
  execv(script.c_str(), av.data());
  g_unavailable = "cannot run " + script;
}

long long lanVethTxPackets() {
  std::ifstream f("/proc/net/dev");
  std::string line;
  while (std::getline(f, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != "kv0") continue;
    std::istringstream in(line.substr(colon + 1));
    long long v[10] = {};
    for (long long& x : v) in >> x;
    return v[9];  // receive: bytes packets errs drop fifo frame compressed multicast; transmit: bytes packets
  }
  return -1;
}

}  // namespace korven_test
