// The private LAN of the tests that need broadcast, fixed ports or several hosts: the test
// executable runs itself inside a network namespace made by tests/support/lan_netns (a veth pair
// with the client at 10.77.0.1/16 and a pool of device addresses from 10.77.1.1), so nothing it
// sends can leave.
//
// A suite asks for it with a static registration in one of its files:
//     static const bool kLan = korven_test::requireLanNamespace(16);
// The shared test main then re-executes the program through lan_netns before any test runs
// (not for --gtest_list_tests). Where namespaces cannot be made, the program runs outside and
// lanUnavailable() gives the reason: tests skip, except under CI, where they fail.
#ifndef KORVEN_TESTS_SUPPORT_LAN_NET_H
#define KORVEN_TESTS_SUPPORT_LAN_NET_H

#include <cstdlib>
#include <string>

namespace korven_test {

// Registers the need for the namespace with pool addresses 10.77.1.1 .. 10.77.1.<pool>.
bool requireLanNamespace(int pool);
// Called by the test main: re-executes through lan_netns when a suite registered the need and
// the process is not inside yet. Returns only when no re-execution happened.
void enterLanNamespaceIfRequired(int argc, char** argv);
// True inside the namespace.
bool inLanNamespace();
// Why the namespace could not be made ("" when it was, or was not asked for).
std::string lanUnavailable();
// The client's address and the n-th pool address (1-based).
constexpr const char* kLanClientAddr = "10.77.0.1";
std::string lanPoolAddr(int n);
// Packets sent out of the veth end kv0 so far (from /proc/net/dev), -1 when unreadable.
long long lanVethTxPackets();

}  // namespace korven_test

// In a fixture's SetUp: skips (or, under CI, fails) the test outside the namespace.
#define KORVEN_REQUIRE_LAN_NAMESPACE()                                                      \
  do {                                                                                      \
    if (!::korven_test::inLanNamespace()) {                                                 \
      if (getenv("CI")) FAIL() << "network namespace needed: " << ::korven_test::lanUnavailable(); \
      GTEST_SKIP() << "network namespace unavailable: " << ::korven_test::lanUnavailable(); \
    }                                                                                       \
  } while (0)

#endif
