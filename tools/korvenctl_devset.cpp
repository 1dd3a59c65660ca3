// korvenctl devset: changes a LAN device's address, DHCP setting or password without a camera
// session, through the client's device-management operations (the vendor's protocol decides how:
// a virtual device connection, the HZXM broadcast, the common LAN request).
//
//   korvenctl devset addr --vendor N --id ID --mac MAC --ip A [--mask M] [--gateway G] [--value V]
//   korvenctl devset dhcp --vendor N --id ID --mac MAC --interface IF --on|--off
//   korvenctl devset pwd  --vendor N --id ID --mac MAC [--password-stdin]
//
// The passwords of pwd come from KORVEN_DEV_OLD_PWD and KORVEN_DEV_NEW_PWD, or with
// --password-stdin from two lines of standard input (old, then new); they never come from the
// command line and are never printed. Exit codes: 0 done, 1 refused or no answer, 2 bad arguments
// (an option, a text that is no address or MAC, a vendor that does not take the change).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/lan_search_client.h"
#include "net/broadcast_addr.h"
#include "protocols/common/devmn.h"
#include "protocols/registry.h"
#include "runtime/log.h"
#include "tools/korvenctl_device.h"
#include "tools/korvenctl_verbs.h"

namespace {

using namespace korvenctl_device;

// Printed to standard error when no change is named, which is a usage error, and to standard
// output for an explicit --help, which succeeds.
void devsetUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl devset addr --vendor N --id ID --mac MAC --ip A [--mask M] [--gateway G] [--value V]\n"
          "       korvenctl devset dhcp --vendor N --id ID --mac MAC --interface IF --on|--off\n"
          "       korvenctl devset pwd  --vendor N --id ID --mac MAC [--password-stdin]\n"
          "\n"
          "Changes a LAN device's address, DHCP setting or password without a camera session (vendor\n"
          "1009 address and password, 2060 all three, 2160 the password). The passwords of pwd come\n"
          "from KORVEN_DEV_OLD_PWD and KORVEN_DEV_NEW_PWD or, with --password-stdin, from two lines\n"
          "of standard input (old, then new); they are never printed.\n"
          "\noptions:\n"
          "  --vendor N        the device's vendor id\n"
          "  --id ID           the device id (its virtual device connection)\n"
          "  --mac MAC         the device's MAC address (six hexadecimal pairs joined by \"-\")\n"
          "  --ip A --mask M --gateway G   addr: the new address, netmask and gateway (dotted IPv4)\n"
          "  --value V         addr: the value some protocols take with the address (default 0)\n"
          "  --interface IF    dhcp: the interface (eth0, ...)\n"
          "  --on | --off      dhcp: turn DHCP on or off\n"
          "  --password-stdin  pwd: the old and the new password as two lines of standard input\n"
          "  --lan-search-addr ADDR  where broadcasts go (default 255.255.255.255)\n"
          "  --verbose         show the library's log lines\n"
          "exit codes: 0 done, 1 refused or no answer, 2 bad arguments\n");
}

// The vendor's module record, or null.
const NPC_S_PVM_MODULE_RECORD* vendorRecord(uint32_t vendor) {
  // Scans the registry's module table in order, and the first record whose vendor id matches is
  // returned. A missing table gives null, just as an unknown vendor does.
  const NPC_S_NXTP_MODULE_TABLE* t = NPC_F_PVM_GetModuleTable();
  for (int i = 0; t && i < t->iRecordNum; ++i)
    if (t->ppRecords[i]->dwVendorId == vendor) return t->ppRecords[i];
  return nullptr;
}

// Reads one line of at most 255 bytes and wipes the stack buffer the password passed through. It
// then strips trailing newlines and carriage returns, so "secret\r\n" yields "secret". A longer
// line is split, and the next call reads the rest. It returns false only at end of input or on a
// read error.
bool readLine(std::string* out) {
  char line[256];
  if (!fgets(line, sizeof line, stdin)) return false;
  *out = line;
  NPC_F_MPI_MON_DEVMN_Wipe(line, sizeof line);
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return true;
}

// Prints the reason and returns the usage exit code, so each validation failure is a single return
// statement.
int bad(const char* text) {
  fprintf(stderr, "korvenctl: devset: %s\n", text);
  return kExitUsage;
}

}  // namespace

namespace korvenctl_verbs {

int RunDevset(int argc, char** argv) {
  // With no change named, the usage goes to standard error and the run fails with the usage code.
  // --help in place of the change prints to standard output and exits 0.
  if (argc < 3 || !strcmp(argv[2], "--help") || !strcmp(argv[2], "-h")) {
    devsetUsage(argc < 3 ? stderr : stdout);
    return argc < 3 ? kExitUsage : kExitOk;
  }
  const std::string action = argv[2];
  if (action != "addr" && action != "dhcp" && action != "pwd") return bad("the change is addr, dhcp or pwd");
  // valueText starts as "0", so addr without --value passes the number check below and sends 0.
  std::string vendorText, id, mac, ip, mask, gateway, iface, valueText = "0";
  // Stays -1 until --on or --off is seen, and the later of the two wins. A -1 after parsing means
  // neither was given, which the dhcp branch rejects.
  int dhcp = -1;
  bool pwdStdin = false, verbose = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it. It returns false when the
    // option is the last argument, and the check after the chain reports that as a missing value.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    bool ok = true;
    // --help anywhere among the options ends the run with 0, whatever was parsed before it.
    if (a == "--help" || a == "-h") {
      devsetUsage(stdout);
      return kExitOk;
    } else if (a == "--vendor") {
      ok = value(&vendorText);
    } else if (a == "--id") {
      ok = value(&id);
    } else if (a == "--mac") {
      ok = value(&mac);
    } else if (a == "--ip" && action == "addr") {
      ok = value(&ip);
    } else if (a == "--mask" && action == "addr") {
      ok = value(&mask);
    } else if (a == "--gateway" && action == "addr") {
      ok = value(&gateway);
    } else if (a == "--value" && action == "addr") {
      ok = value(&valueText);
    } else if (a == "--interface" && action == "dhcp") {
      ok = value(&iface);
    } else if ((a == "--on" || a == "--off") && action == "dhcp") {
      dhcp = a == "--on" ? 1 : 0;
    } else if (a == "--password-stdin" && action == "pwd") {
      pwdStdin = true;
    } else if (a == "--lan-search-addr") {
      std::string addr;
      // The broadcast address is applied as soon as it is parsed, before the remaining arguments
      // are checked.
      ok = value(&addr) && NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(addr.c_str());
      if (!ok) return bad("--lan-search-addr must be an IPv4 address");
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      fprintf(stderr, "korvenctl: devset %s: unknown option %s\n", action.c_str(), a.c_str());
      return kExitUsage;
    }
    if (!ok) {
      fprintf(stderr, "korvenctl: devset: %s needs a value\n", a.c_str());
      return kExitUsage;
    }
  }
  char* end = nullptr;
  // Parses base 10. The empty and trailing-text checks reject "" and "12x", and the upper bound
  // keeps the id within the uint32_t the library takes where unsigned long is wider.
  const unsigned long vendor = strtoul(vendorText.c_str(), &end, 10);
  if (vendorText.empty() || !end || *end || vendor > 0xFFFFFFFFul) return bad("--vendor must be a vendor id");
  // Ids longer than 31 characters are refused here, before any request is built.
  if (id.empty() || id.size() > 31) return bad("--id must be a device id of 1 to 31 characters");
  uint8_t macBytes[6];
  if (mac.empty() || !NPC_F_MPI_MON_DEVMN_MacTextToBytes(mac.c_str(), macBytes))
    return bad("--mac must be six hexadecimal pairs joined by \"-\"");
  // A vendor takes a change only when its module record supplies the matching device-management
  // handler. An unknown vendor or a null handler is a usage error, so nothing is sent.
  const NPC_S_PVM_MODULE_RECORD* r = vendorRecord(static_cast<uint32_t>(vendor));
  const bool takes = r && (action == "addr"   ? r->pfnDevmnModifyIpaddr != nullptr
                           : action == "dhcp" ? r->pfnDevmnModifyDhcp != nullptr
                                              : r->pfnDevmnModifyPwd != nullptr);
  if (!takes) {
    fprintf(stderr, "korvenctl: devset %s: vendor %lu does not take this change\n", action.c_str(), vendor);
    return kExitUsage;
  }
  // Library logs go to the console only, and only with --verbose. This is set after parsing, so
  // argument errors are printed the same either way.
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(verbose ? 1 : 0);

  int done = 0;
  if (action == "addr") {
    // v is only scratch: the three conversions validate the texts, and the library is handed the
    // original strings.
    uint32_t v = 0;
    if (ip.empty() || !NPC_F_MPI_MON_DEVMN_AddrTextToU32(ip.c_str(), &v) ||
        !NPC_F_MPI_MON_DEVMN_AddrTextToU32(mask.c_str(), &v) || !NPC_F_MPI_MON_DEVMN_AddrTextToU32(gateway.c_str(), &v))
      return bad("--ip, --mask and --gateway must be dotted IPv4 addresses");
    // end is reused from the vendor parse. strtol accepts a leading sign, so --value -1 passes.
    const long value = strtol(valueText.c_str(), &end, 10);
    if (!end || *end) return bad("--value must be a whole number");
    done = NPC_F_MPI_MON_CLT_ModifyDevIpaddr(static_cast<uint32_t>(vendor), id.c_str(), mac.c_str(), "", ip.c_str(),
                                             mask.c_str(), gateway.c_str(), static_cast<int>(value));
  } else if (action == "dhcp") {
    // The interface is bounded like the device id. The on/off choice is checked here rather than
    // during parsing, so a missing switch is reported together with the interface rule.
    if (iface.empty() || iface.size() > 31 || dhcp < 0)
      return bad("dhcp needs --interface (1 to 31 characters) and --on or --off");
    done = NPC_F_MPI_MON_CLT_EnableDevDhcp(static_cast<uint32_t>(vendor), id.c_str(), mac.c_str(), iface.c_str(), dhcp);
  } else {
    std::string oldPwd, newPwd;
    // The first line is the old password and the second the new one. A missing second line is a
    // usage error, and nothing is sent.
    if (pwdStdin) {
      if (!readLine(&oldPwd) || !readLine(&newPwd)) return bad("--password-stdin: two lines (old, new) are needed");
    } else {
      // Both variables must be set. An empty value is accepted and passed on as an empty password.
      const char* o = getenv("KORVEN_DEV_OLD_PWD");
      const char* n = getenv("KORVEN_DEV_NEW_PWD");
      if (!o || !n) return bad("pwd needs KORVEN_DEV_OLD_PWD and KORVEN_DEV_NEW_PWD, or --password-stdin");
      oldPwd = o;
      newPwd = n;
    }
    done = NPC_F_MPI_MON_CLT_ModifyDevPwd(static_cast<uint32_t>(vendor), id.c_str(), mac.c_str(), "", oldPwd.c_str(),
                                          newPwd.c_str());
    // The local copies are wiped right after the call, whether or not it succeeded.
    NPC_F_MPI_MON_DEVMN_WipeString(&oldPwd);
    NPC_F_MPI_MON_DEVMN_WipeString(&newPwd);
  }
  // A zero result covers both a refusal and a missing answer, and both exit with the local-failure
  // code.
  if (!done) {
    fprintf(stderr, "devset %s: %s refused the change or did not answer\n", action.c_str(), id.c_str());
    return kExitLocal;
  }
  printf("devset %s: %s done\n", action.c_str(), id.c_str());
  return kExitOk;
}

}  // namespace korvenctl_verbs
