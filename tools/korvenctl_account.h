// korvenctl arm, records, share and thumb: a monitor client signs in to the account service and
// arms a device, reads or deletes its alarm records, shares it with other users, or shows
// camera thumbnails.
//
//   korvenctl arm DEV on|off|info --account HOST[:PORT] --user NAME [options]
//   korvenctl records DEV [--from TIME --to TIME] [--delete ID | --delete-all] --account ... --user ...
//   korvenctl share DEV [USER RIGHTS | --list | --cancel USERS] --account ... --user ...
//   korvenctl thumb CAMERA | --all --account ... --user ...
//
// The password comes from the environment (KORVEN_ACCOUNT_PWD, or KORVEN_PASSWORD), never from an argument, so that it
// stays out of the process list; it is never printed. "login" and --server of the other commands
// are the UST server's; --account names the account server. Each result is one line; exit codes
// as "live": 0 done, 1 no client, 2 bad arguments, 3 the account server cannot be reached,
// 4 the sign-in was refused, 5 no answer in time, 6 the server refused the request or answered
// malformed.
#ifndef KORVEN_TOOLS_KORVENCTL_ACCOUNT_H
#define KORVEN_TOOLS_KORVENCTL_ACCOUNT_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/file_loop.h"
#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client/mona_arm.h"
#include "client/mona_share.h"
#include "net/broadcast_addr.h"
#include "runtime/last_error.h"
#include "runtime/log.h"

namespace korvenctl_account {

// Exit codes of the arm, records, share and thumb commands. Here kRefused (3) means the account
// server was not reached, and kAuth (4) means the sign-in was refused.
constexpr int kOk = 0, kLocal = 1, kUsage = 2, kRefused = 3, kAuth = 4, kTimeout = 5, kRequest = 6;
// Used when --account has no ":PORT" part.
constexpr unsigned kDefaultAccountPort = 6000;

inline void Usage(FILE* out) {
  fprintf(out,
          "usage: korvenctl arm DEV on|off|info                          --account HOST[:PORT] --user NAME\n"
          "       korvenctl records DEV [--from TIME --to TIME] [--delete ID | --delete-all]   (same options)\n"
          "       korvenctl share DEV [USER RIGHTS | --list | --cancel USERS]                  (same options)\n"
          "       korvenctl thumb CAMERA | --all                                               (same options)\n"
          "\n"
          "Signs in to the account service (password from KORVEN_ACCOUNT_PWD) and arms or disarms a\n"
          "device or shows its arming; lists its alarm records (TIME \"YYYY-MM-DD hh:mm:ss\") or deletes\n"
          "them; grants USER the RIGHTS on it, lists who holds rights and who granted it, or takes\n"
          "rights back (USERS comma-separated); shows a camera's thumbnail or all of the user's.\n"
          "\n"
          "options:\n"
          "  --account HOST[:PORT]  account server (port default 6000)\n"
          "  --user NAME            account user\n"
          "  --timeout MS           wait for each answer (default 10000)\n"
          "  --lan-search-addr ADDR where the client's LAN search sends its broadcasts\n"
          "  --verbose              show the log lines\n"
          "exit codes: 0 done, 1 no client, 2 bad arguments, 3 account server not reached,\n"
          "            4 sign-in refused, 5 no answer in time, 6 request refused or malformed answer\n");
}

// Parse fills this in one pass over argv. The flags list, all, deleteAll and cancel are only ever
// set under their own command, so the Run* functions read them without checking the command again.
struct Args {
  std::string cmd, host, user, from, to, deleteId;
  unsigned port = kDefaultAccountPort;
  // Milliseconds, used both for connecting and for each answer; Parse keeps it within 100..600000.
  int timeoutMs = 10000;
  bool verbose = false, list = false, all = false, deleteAll = false, cancel = false;
  std::vector<std::string> pos;  // the positional arguments after the command
};

// Reads "YYYY-MM-DD hh:mm:ss" into t and returns false for any other shape or any field out of
// range. The trailing %c makes sscanf return 7 when anything follows the seconds, so the check for
// exactly 6 rejects trailing text. Fields are only checked against fixed ranges (day 1..31, year
// from 1970), not against each other. On failure t is untouched; on success it is zeroed first and
// then filled.
inline bool ParseTime(const std::string& s, NPC_S_TD_DATE_TIME* t) {
  int y, mo, d, h, mi, se;
  char tail;
  if (sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail) != 6) return false;
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59 || h < 0 || mi < 0 || se < 0)
    return false;
  memset(t, 0, sizeof *t);
  t->iYear = static_cast<uint16_t>(y);
  t->iMonth = static_cast<uint16_t>(mo);
  t->iDay = static_cast<uint8_t>(d);
  t->iHour = static_cast<uint8_t>(h);
  t->iMinute = static_cast<uint8_t>(mi);
  t->iSecond = static_cast<uint8_t>(se);
  return true;
}

// -1 when the arguments are good, else the exit code (after one line).
inline int Parse(int argc, char** argv, Args* a) {
  // argv[1] is the command, so the caller must pass an argc of at least 2; the options start at
  // argv[2].
  a->cmd = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string s = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again. At the end of argv it prints one line and returns null.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 < argc) return argv[++i];
      fprintf(stderr, "korvenctl: %s needs a value\n", name);
      return nullptr;
    };
    // Help returns kOk, and Run returns at once for any value of 0 or more.
    if (s == "--help" || s == "-h") {
      Usage(stdout);
      return kOk;
    } else if (s == "--account") {
      const char* v = value("--account");
      if (!v) return kUsage;
      std::string hp = v;
      // The last colon splits off the port. "host:" gives an empty number, which strtoul reads as
      // 0, so it is rejected; "host:70000" is over 65535 and is rejected too.
      const size_t colon = hp.rfind(':');
      if (colon != std::string::npos) {
        char* end = nullptr;
        const unsigned long p = strtoul(hp.c_str() + colon + 1, &end, 10);
        if (*end != '\0' || p == 0 || p > 65535) {
          fprintf(stderr, "korvenctl: --account takes HOST[:PORT]\n");
          return kUsage;
        }
        a->port = static_cast<unsigned>(p);
        hp.resize(colon);
      }
      // The host alone must be 1 to 127 characters.
      if (hp.empty() || hp.size() > 127) {
        fprintf(stderr, "korvenctl: --account takes HOST[:PORT]\n");
        return kUsage;
      }
      a->host = hp;
    } else if (s == "--user") {
      const char* v = value("--user");
      if (!v) return kUsage;
      a->user = v;
    } else if (s == "--timeout") {
      const char* v = value("--timeout");
      if (!v) return kUsage;
      char* end = nullptr;
      const long ms = strtol(v, &end, 10);
      if (*end != '\0' || ms < 100 || ms > 600000) {
        fprintf(stderr, "korvenctl: --timeout takes 100..600000 ms\n");
        return kUsage;
      }
      a->timeoutMs = static_cast<int>(ms);
    } else if (s == "--lan-search-addr") {
      const char* v = value("--lan-search-addr");
      if (!v) return kUsage;
      // The library stores the address while the arguments are parsed, before any client is
      // created.
      if (!NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(v)) {
        fprintf(stderr, "korvenctl: --lan-search-addr must be an IPv4 address\n");
        return kUsage;
      }
    } else if (s == "--verbose") {
      a->verbose = true;
    } else if (s == "--from" || s == "--to") {
      // --from and --to are accepted for every command but checked only for records; the other
      // commands ignore them.
      const char* v = value(s.c_str());
      if (!v) return kUsage;
      (s == "--from" ? a->from : a->to) = v;
    } else if (s == "--delete" && a->cmd == "records") {
      const char* v = value("--delete");
      if (!v) return kUsage;
      a->deleteId = v;
    } else if (s == "--delete-all" && a->cmd == "records") {
      a->deleteAll = true;
    } else if (s == "--list" && a->cmd == "share") {
      a->list = true;
    } else if (s == "--cancel" && a->cmd == "share") {
      a->cancel = true;
    } else if (s == "--all" && a->cmd == "thumb") {
      a->all = true;
    } else if (s.rfind("--", 0) == 0) {
      fprintf(stderr, "korvenctl: unknown option %s (see korvenctl %s --help)\n", s.c_str(), a->cmd.c_str());
      return kUsage;
    } else {
      a->pos.push_back(s);
    }
  }
  if (a->host.empty() || a->user.empty()) {
    fprintf(stderr, "korvenctl: --account and --user are required\n");
    return kUsage;
  }
  // want is how many positional arguments each command needs. arm needs DEV and on|off|info.
  // records needs DEV. share needs DEV with --list, DEV USERS with --cancel, otherwise DEV USER
  // RIGHTS. thumb needs CAMERA, or none with --all. Any command name not listed here keeps 1.
  size_t want = 1;
  bool ok = true;
  if (a->cmd == "arm") {
    want = 2;
    ok = a->pos.size() == 2 && (a->pos[1] == "on" || a->pos[1] == "off" || a->pos[1] == "info");
  } else if (a->cmd == "records") {
    // The two times must be given together, and --delete and --delete-all exclude each other. Both
    // times are parsed into the scratch t only to prove they are well formed.
    NPC_S_TD_DATE_TIME t;
    ok = a->from.empty() == a->to.empty() && !(a->deleteAll && !a->deleteId.empty()) &&
         (a->from.empty() || (ParseTime(a->from, &t) && ParseTime(a->to, &t)));
  } else if (a->cmd == "share") {
    // --list and --cancel together are refused; want is then counted as for --list.
    want = a->list ? 1 : a->cancel ? 2 : 3;
    ok = !(a->list && a->cancel);
  } else if (a->cmd == "thumb") {
    want = a->all ? 0 : 1;
  }
  if (!ok || a->pos.size() != want) {
    fprintf(stderr, "korvenctl: bad arguments for %s (see korvenctl %s --help)\n", a->cmd.c_str(), a->cmd.c_str());
    return kUsage;
  }
  // -1 cannot be an exit code, so it tells Run to go on.
  return -1;
}

// The exit code for the last error of a failed account operation, after one line.
inline int Fail(const char* what) {
  // Fetches the library's last error code and text. For code 6 the text decides: "[-5]" in it
  // gives kTimeout, any other text gives kRefused. Every other code gives kRequest, which Run
  // turns into kAuth when the sign-in failed.
  char text[512] = "";
  int code = 0;
  NPC_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
  fprintf(stderr, "korvenctl: %s failed: %s [%d]\n", what, text, code);
  if (code == 6) return strstr(text, "[-5]") ? kTimeout : kRefused;
  return kRequest;
}

// Null or empty strings print as "-", so every printed line keeps the same number of
// space-separated fields.
inline std::string Text(const char* s) { return s && s[0] ? s : "-"; }

// Parse has already checked that pos[1] is on, off or info. On and off call ArmCtrl with 1 and 0.
// Info prints one summary line, then one line per notify entry and one per action.
inline int RunArm(NPC_H_MPI_MON_CLIENT c, const Args& a) {
  const char* dev = a.pos[0].c_str();
  if (a.pos[1] == "on") {
    if (!NPC_F_MPI_MON_CLT_ARM_ArmCtrl(c, dev, 1)) return Fail("arm");
    printf("armed %s\n", dev);
  } else if (a.pos[1] == "off") {
    if (!NPC_F_MPI_MON_CLT_ARM_ArmCtrl(c, dev, 0)) return Fail("disarm");
    printf("disarmed %s\n", dev);
  } else {
    NPC_S_MPI_MON_CLT_ARM_INFO info;
    if (!NPC_F_MPI_MON_CLT_ARM_QueryArmInfo(c, dev, &info)) return Fail("arming information");
    printf("device %s armed %d arm_state %d notify_state %d action_state %d\n", dev, info.bArmed, info.iArmState,
           info.iNotifyState, info.iActionState);
    // The counts come from the server's answer and bound the loops over tNotify and tAction.
    for (int i = 0; i < info.iNotifyNum; ++i)
      printf("notify %d %s\n", info.tNotify[i].iNotifyType, Text(info.tNotify[i].sNotifyParam).c_str());
    for (int i = 0; i < info.iActionNum; ++i) {
      const NPC_S_MPI_MON_CLT_ARM_ACTION& x = info.tAction[i];
      printf("action %d %d %d %d %d\n", x.iActionType, x.iStopType, x.iPhotoInterval, x.iValue1, x.iValue2);
    }
  }
  return kOk;
}

// Exactly one action is taken, in this order: delete one record by id, delete all records of DEV,
// or list them. A --delete given together with a time range deletes the record and ignores the
// range.
inline int RunRecords(NPC_H_MPI_MON_CLIENT c, const Args& a) {
  const char* dev = a.pos[0].c_str();
  if (!a.deleteId.empty()) {
    if (!NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(c, a.deleteId.c_str())) return Fail("delete");
    printf("deleted %s\n", a.deleteId.c_str());
    return kOk;
  }
  if (a.deleteAll) {
    if (!NPC_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(c, 0, dev)) return Fail("delete all");
    printf("deleted all %s\n", dev);
    return kOk;
  }
  NPC_S_TD_DATE_TIME from, to;
  const bool range = !a.from.empty();
  if (range) {
    // Both calls succeed here because Parse already parsed the same strings, so their results are
    // not checked again.
    ParseTime(a.from, &from);  // checked with the arguments
    ParseTime(a.to, &to);
  }
  // Without a range both time pointers are null. The returned list is walked with GetNext and
  // released with ReleaseList after the walk.
  void* l = NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Query(c, dev, 0, range ? &from : nullptr, range ? &to : nullptr);
  if (!l) return Fail("alarm records");
  NPC_S_MPI_MON_CLT_ALARM_RECORD r;
  int n = 0;
  while (NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(l, &r)) {
    ++n;
    printf("record %s %04u-%02u-%02u %02u:%02u:%02u type %d state %d value %d %s: %s\n", r.sAlarmRecordId,
           r.tAlarmTime.usYear, r.tAlarmTime.usMonth, r.tAlarmTime.ucDay, r.tAlarmTime.ucHour, r.tAlarmTime.ucMinute,
           r.tAlarmTime.ucSecond, r.iAlarmType, r.iAlarmState, r.iValue, Text(r.sDevName).c_str(),
           Text(r.sAlarmInfo).c_str());
  }
  NPC_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(l);
  // The count line is printed even for an empty list, as "total 0".
  printf("total %d\n", n);
  return kOk;
}

// With --list it prints the users who hold rights on DEV, then the user who granted it. With
// --cancel it takes back the rights of the comma-separated USERS in pos[1]. Otherwise it grants
// the rights in pos[2] to the user in pos[1].
inline int RunShare(NPC_H_MPI_MON_CLIENT c, const Args& a) {
  const char* dev = a.pos[0].c_str();
  if (a.list) {
    NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER* e = nullptr;
    int n = 0;
    if (!NPC_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(c, dev, &e, &n)) return Fail("accepter list");
    for (int i = 0; i < n; ++i) printf("accepter %s %s\n", e[i].sUserId, Text(e[i].sPopIdTable).c_str());
    // The accepter array is released before the granter query. If the granter query fails, the
    // accepter lines are already printed and the exit code comes from Fail.
    NPC_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(e);
    char granter[NPC_D_MPI_MON_CLT_EMP_USER_ID_SIZE];
    if (!NPC_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(c, dev, granter)) return Fail("granter");
    printf("granter %s\n", Text(granter).c_str());
    return kOk;
  }
  if (a.cancel) {
    if (!NPC_F_MPI_MON_CLT_EMP_CancelDevEmpower(c, dev, a.pos[1].c_str())) return Fail("cancel");
    printf("cancelled %s %s\n", dev, a.pos[1].c_str());
    return kOk;
  }
  if (!NPC_F_MPI_MON_CLT_EMP_DevEmpower(c, dev, a.pos[1].c_str(), a.pos[2].c_str())) return Fail("grant");
  printf("granted %s %s %s\n", dev, a.pos[1].c_str(), a.pos[2].c_str());
  return kOk;
}

// For one camera it prints one line from QueryCameraThumbUrl. With --all it asks for every camera
// of the signed-in --user, prints one line per list entry and releases the list after the walk.
inline int RunThumb(NPC_H_MPI_MON_CLIENT c, const Args& a) {
  char url[NPC_D_MPI_MON_CLT_THUMB_URL_SIZE];
  int flag = 0;
  if (!a.all) {
    if (!NPC_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(c, a.pos[0].c_str(), &flag, url)) return Fail("thumbnail");
    printf("thumb %s %d %s\n", a.pos[0].c_str(), flag, Text(url).c_str());
    return kOk;
  }
  void* l = NPC_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(c, a.user.c_str());
  if (!l) return Fail("thumbnails");
  char cam[32];
  while (NPC_F_MPI_MON_CLT_THUMB_GetNext(l, cam, url, &flag)) printf("thumb %s %d %s\n", cam, flag, Text(url).c_str());
  NPC_F_MPI_MON_CLT_THUMB_ReleaseList(l);
  return kOk;
}

// The steps run in this order: parse, read the password, set up logging and the client
// environment, start the loop, create the client, connect, sign in and run the command. Teardown
// then runs in reverse.
inline int Run(int argc, char** argv) {
  Args a;
  const int parsed = Parse(argc, argv, &a);
  // Help (0) and every error code end the run here, before anything is set up.
  if (parsed >= 0) return parsed;
  // KORVEN_ACCOUNT_PWD, as for korvenctl account; KORVEN_PASSWORD is taken too.
  const char* pwd = getenv("KORVEN_ACCOUNT_PWD");
  // KORVEN_ACCOUNT_PWD wins when both variables are set.
  if (!pwd) pwd = getenv("KORVEN_PASSWORD");
  if (!pwd) {
    fprintf(stderr, "korvenctl: set KORVEN_ACCOUNT_PWD to the account password\n");
    return kUsage;
  }
  // The log settings are made before InitClientLog. The show setting is applied again after it, so
  // the --verbose choice is the last one set.
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(a.verbose ? 1 : 0);
  if (!NPC_F_MPI_MON_CLT_InitClientLog(0)) {
    fprintf(stderr, "korvenctl: the client environment could not be set up\n");
    return kLocal;
  }
  NPC_F_LOG_SR_SetIfShowLog(a.verbose ? 1 : 0);
  // If the loop does not start, no client is created and the run ends with kLocal.
  void* loop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
  // Turned on before CreateClient and turned off again during teardown.
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
  NPC_H_MPI_MON_CLIENT c =
      loop ? NPC_F_MPI_MON_CLT_CreateClient(a.host.c_str(), static_cast<unsigned short>(a.port), 0, 0, 1) : nullptr;
  int rc = kOk;
  if (!c) {
    fprintf(stderr, "korvenctl: the monitor client could not be started\n");
    rc = kLocal;
  } else {
    // Every later request on this client waits up to --timeout for its answer.
    NPC_F_MPI_MON_CLT_SetWaitRespTimeout(c, a.timeoutMs);
    NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in;
    memset(&in, 0, sizeof in);
    in.iClientType = 1;
    strcpy(in.sClientLanguage, "en");
    strcpy(in.sClientCustomFlag, "korvenctl");
    strcpy(in.sClientToken, "korvenctl");
    strcpy(in.sClientVerNo, "1.0");
    NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out;
    // The same --timeout also bounds the connection attempt.
    if (!NPC_F_MPI_MON_CLT_ConnectServer(c, a.timeoutMs)) {
      fprintf(stderr, "korvenctl: the account server %s:%u could not be reached\n", a.host.c_str(), a.port);
      rc = kRefused;
    } else if (!NPC_F_MPI_MON_CLT_LoginEx(c, a.user.c_str(), pwd, "korvenctl", &in, &out)) {
      const int f = Fail("sign-in");
      // At sign-in, Fail's generic kRequest becomes kAuth. A timeout or an unreachable server
      // keeps its own code.
      rc = f == kRequest ? kAuth : f;
    } else if (a.cmd == "arm") {
      rc = RunArm(c, a);
    } else if (a.cmd == "records") {
      rc = RunRecords(c, a);
    } else if (a.cmd == "share") {
      rc = RunShare(c, a);
    } else {
      rc = RunThumb(c, a);
    }
    // Output is flushed before the disconnect, so the result line is written before teardown
    // starts.
    fflush(stdout);
    NPC_F_MPI_MON_CLT_DisconnectServer(c);
  }
  // This teardown runs on every path past InitClientLog, including when no loop or client was
  // created.
  NPC_F_MPI_MON_CLT_UninitClientEnv();
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(0);
  NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
  return rc;
}

}  // namespace korvenctl_account

#endif
