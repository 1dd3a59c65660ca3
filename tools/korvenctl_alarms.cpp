// korvenctl alarms: runs an alarm receive server and prints what happens to it.
//
//   korvenctl alarms --alarm-server HOST[:PORT] --client-id ID [--user-text T] [--timeout MS]
//                    [--count N] [--duration MS] [--verbose]
//                    [--account HOST[:PORT] --user NAME [--lan-search-addr ADDR]]
//
// One line per change of the connection state, with the reason, and one line per alarm: its
// message type, device id and name, alarm type, time, state and text (announcements: their text).
// With --account (password from KORVEN_ACCOUNT_PWD) a monitor client also signs in to the account
// service and the account connection's pushed alarms (messages 7, 8 and 11) are printed the same
// way, behind "account". It ends after N alarms (--count), after --duration, or on Ctrl-C. Exit codes: 0 done, 2 bad
// arguments, 3 no alarm server reached within --timeout, 4 the login was refused, 1 the account
// client could not be set up or signed in.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "client/alarm_srv.h"
#include "client/file_loop.h"
#include "client/mon_account.h"
#include "client/mon_client.h"
#include "net/broadcast_addr.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "tools/korvenctl_verbs.h"

namespace {

// Here kNotReached is 3 and kRefused is 4. A failed account setup, or a failed start of the alarm
// receive server, returns the literal 1.
constexpr int kOk = 0, kUsage = 2, kNotReached = 3, kRefused = 4;
// Used when --alarm-server has no ":PORT" part.
constexpr unsigned kDefaultPort = 8300;

// Only the SIGINT and SIGTERM handler sets this, and the main loop reads it. A volatile
// sig_atomic_t is the type a signal handler may write.
volatile std::sig_atomic_t g_alarmsStop = 0;
void onAlarmsSignal(int) { g_alarmsStop = 1; }

void alarmsUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl alarms --alarm-server HOST[:PORT] --client-id ID [--user-text T]\n"
          "\n"
          "Finds the alarm server of the client id through HOST (address query, port default %u),\n"
          "logs in and prints every state change and every alarm it pushes until Ctrl-C.\n"
          "\noptions:\n"
          "  --alarm-server HOST[:PORT]  where the alarm server is asked for\n"
          "  --client-id ID   the client id to log in with\n"
          "  --user-text T    the user text of the query and the login\n"
          "  --timeout MS     give up when no alarm server is reached in this time (default 30000)\n"
          "  --count N        end after N alarms\n"
          "  --duration MS    end after this time\n"
          "  --account HOST[:PORT]  also sign in to this account server (port default 6000; password\n"
          "                   from KORVEN_ACCOUNT_PWD) and print its pushed alarms\n"
          "  --user NAME      the account user (with --account)\n"
          "  --lan-search-addr ADDR  where the account client's LAN search sends its broadcasts\n"
          "  --verbose        show the library's log lines\n"
          "exit codes: 0 done, 1 account client not set up or not signed in, 2 bad arguments,\n"
          "3 no alarm server reached within --timeout, 4 login refused\n",
          kDefaultPort);
}

// Names states 0 to 4; any other value prints as "?".
const char* stateName(int s) {
  static const char* const kNames[] = {"idle", "query", "connecting", "login", "online"};
  return s >= 0 && s <= 4 ? kNames[s] : "?";
}

// Shared by the state callback, the alarm callback and the main loop. mu guards both flags and
// also keeps their printed lines from interleaving.
struct Watch {
  std::mutex mu;
  bool reached = false;  // a connection to an alarm server came up
  bool refused = false;  // the server refused the login
};

// The library calls this with the Watch given in the start options. A state of LOGIN or above
// marks the server as reached. An IDLE state whose reason begins with one of the two login-failure
// texts marks the login as refused, which makes the main loop end with kRefused. The lengths 31
// and 17 are the lengths of those texts, so each check compares a full prefix.
void onState(void* user, int state, const char* why) {
  auto* w = static_cast<Watch*>(user);
  std::lock_guard<std::mutex> lk(w->mu);
  if (state >= NPC_D_MPI_MON_AS_STATE_LOGIN) w->reached = true;
  if (state == NPC_D_MPI_MON_AS_STATE_IDLE && why &&
      (strncmp(why, "Alarm Client Login Fail, Reason", 31) == 0 || strncmp(why, "Login server fail", 17) == 0))
    w->refused = true;
  printf("state %d %s: %s\n", state, stateName(state), why ? why : "");
  fflush(stdout);
}

// Offsets count from 4 bytes before ucBody, so an offset of 4 is the first byte of ucBody. strnlen
// stops at size, so a field that fills all size bytes without a terminator is read no further. An
// empty field prints as "-".
std::string field(const NPC_S_MPI_MON_CLT_PUSH_MSG& m, size_t recordOffset, size_t size) {
  const char* p = reinterpret_cast<const char*>(m.ucBody + recordOffset - 4);
  std::string s(p, strnlen(p, size));
  return s.empty() ? "-" : s;
}

// Reads 4 bytes from the same offset base as field. memcpy works at any alignment and keeps the
// host byte order.
int32_t i32(const NPC_S_MPI_MON_CLT_PUSH_MSG& m, size_t recordOffset) {
  int32_t v;
  memcpy(&v, m.ucBody + recordOffset - 4, 4);
  return v;
}

// The time is two 16-bit values (year, month), then single bytes for day, hour, minute and second
// at t[4] to t[7]: 8 bytes in all.
std::string timeText(const NPC_S_MPI_MON_CLT_PUSH_MSG& m, size_t recordOffset) {
  const uint8_t* t = m.ucBody + recordOffset - 4;
  uint16_t y, mo;
  memcpy(&y, t, 2);
  memcpy(&mo, t + 2, 2);
  char buf[40];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", y, mo, t[4], t[5], t[6], t[7]);
  return buf;
}

// Holds mu for the whole line, so output from the callbacks and the main loop stays one line per
// alarm. Types 7 and 8 print their record fields and type 11 prints its text. For any other type
// only the from prefix is printed before the flush.
void printAlarm(const NPC_S_MPI_MON_CLT_PUSH_MSG& m, std::mutex* mu, const char* from = "") {
  std::lock_guard<std::mutex> lk(*mu);
  printf("%s", from);
  if (m.iMsgType == 7) {
    printf("alarm 7 dev %s name %s type %d time %s state %d text %s\n", field(m, 72, 32).c_str(),
           field(m, 104, 128).c_str(), i32(m, 232), timeText(m, 236).c_str(), i32(m, 248), field(m, 252, 128).c_str());
  } else if (m.iMsgType == 8) {
    printf("alarm 8 dev %s name %s type %d time %s text %s\n", field(m, 4, 32).c_str(), field(m, 68, 128).c_str(),
           i32(m, 196), timeText(m, 200).c_str(), field(m, 216, 128).c_str());
  } else if (m.iMsgType == 11) {
    printf("notice %s\n", field(m, 4, 1024).c_str());
  }
  fflush(stdout);
}

// The alarm callback prints with no prefix, the same way the main loop prints alarms taken from
// the queue.
void onCameraAlarm(void* user, const NPC_S_MPI_MON_CLT_PUSH_MSG* m) {
  auto* w = static_cast<Watch*>(user);
  printAlarm(*m, &w->mu);
}

// Accepts only a whole decimal number within lo..hi inclusive. An empty string or any trailing
// character fails, and out is written only on success.
bool number(const char* v, long lo, long hi, long* out) {
  char* end = nullptr;
  const long n = strtol(v, &end, 10);
  if (!*v || *end != '\0' || n < lo || n > hi) return false;
  *out = n;
  return true;
}

}  // namespace

namespace korvenctl_verbs {

// Parses the options and, if asked, signs in to the account service. It then starts the alarm
// receive server with a state callback and polls both message sources. A count, a duration, a
// refusal, a timeout or a signal ends the polling, and teardown runs in reverse order.
int RunAlarms(int argc, char** argv) {
  std::string host, clientId, userText, account, user;
  unsigned accountPort = 6000;
  unsigned port = kDefaultPort;
  long timeoutMs = 30000, count = 0, durationMs = 0;
  bool verbose = false;
  for (int i = 2; i < argc; ++i) {
    const std::string s = argv[i];
    // v is the next argument, or null at the end of argv; each option that uses it moves i on
    // itself.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    auto need = [&]() {
      if (!v) fprintf(stderr, "korvenctl: %s needs a value\n", s.c_str());
      return v != nullptr;
    };
    // HOST[:PORT]: the host (1 to 127 characters) and, when given, the port (1 to 65535).
    auto hostPort = [&](const std::string& opt, const char* text, std::string* h, unsigned* pt) {
      std::string hp = text;
      const size_t colon = hp.rfind(':');
      long p = 0;
      if (colon != std::string::npos) {
        // A bad port clears hp. The min keeps the resize from padding the cleared string back out
        // to colon characters, so the empty-host check below reports the error; "host:99999" ends
        // there.
        if (!number(hp.c_str() + colon + 1, 1, 65535, &p)) hp.clear();
        hp.resize(std::min(hp.size(), colon));
      }
      if (hp.empty() || hp.size() > 127) {
        fprintf(stderr, "korvenctl: %s takes HOST[:PORT]\n", opt.c_str());
        return false;
      }
      // Without a colon the port keeps its default.
      if (colon != std::string::npos) *pt = static_cast<unsigned>(p);
      *h = hp;
      return true;
    };
    if (s == "--help" || s == "-h") {
      alarmsUsage(stdout);
      return kOk;
    } else if (s == "--alarm-server") {
      if (!need() || !hostPort(s, v, &host, &port)) return kUsage;
      ++i;
    } else if (s == "--account") {
      if (!need() || !hostPort(s, v, &account, &accountPort)) return kUsage;
      ++i;
    } else if (s == "--lan-search-addr") {
      if (!need()) return kUsage;
      if (!NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(v)) {
        fprintf(stderr, "korvenctl: --lan-search-addr must be an IPv4 address\n");
        return kUsage;
      }
      ++i;
    } else if (s == "--user") {
      if (!need()) return kUsage;
      user = v;
      ++i;
    } else if (s == "--client-id") {
      if (!need()) return kUsage;
      clientId = v;
      ++i;
    } else if (s == "--user-text") {
      if (!need()) return kUsage;
      userText = v;
      ++i;
    } else if (s == "--timeout" || s == "--duration" || s == "--count") {
      if (!need()) return kUsage;
      long* out = s == "--timeout" ? &timeoutMs : s == "--duration" ? &durationMs : &count;
      // --count takes 1..1000000, and --timeout and --duration take 100..86400000 ms. count and
      // duration stay 0 when not given, which means no limit.
      if (!number(v, s == "--count" ? 1 : 100, s == "--count" ? 1000000 : 86400000, out)) {
        fprintf(stderr, "korvenctl: bad value for %s\n", s.c_str());
        return kUsage;
      }
      ++i;
    } else if (s == "--verbose") {
      verbose = true;
    } else {
      fprintf(stderr, "korvenctl: unknown argument %s (see korvenctl alarms --help)\n", s.c_str());
      return kUsage;
    }
  }
  if (host.empty() || clientId.empty()) {
    fprintf(stderr, "korvenctl: --alarm-server and --client-id are required\n");
    return kUsage;
  }
  // --account and --user must be given both or neither.
  if (account.empty() != user.empty()) {
    fprintf(stderr, "korvenctl: --account and --user go together\n");
    return kUsage;
  }
  // Only KORVEN_ACCOUNT_PWD is read here, and it is needed only with --account.
  const char* pwd = getenv("KORVEN_ACCOUNT_PWD");
  if (!account.empty() && !pwd) {
    fprintf(stderr, "korvenctl: set KORVEN_ACCOUNT_PWD to the account password\n");
    return kUsage;
  }
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(verbose ? 1 : 0);

  // The account connection, when asked for: its pushes come through the client's message queue.
  void* loop = nullptr;
  NPC_H_MPI_MON_CLIENT c = nullptr;
  if (!account.empty()) {
    // Each step runs only if the one before it succeeded: init, loop, client, connect, login. Any
    // failure leaves ok false.
    bool ok = NPC_F_MPI_MON_CLT_InitClientLog(0) != 0;
    NPC_F_LOG_SR_SetIfShowLog(verbose ? 1 : 0);
    loop = ok ? NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr) : nullptr;
    NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
    c = loop ? NPC_F_MPI_MON_CLT_CreateClient(account.c_str(), static_cast<unsigned short>(accountPort), 0, 0, 1)
             : nullptr;
    NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in;
    memset(&in, 0, sizeof in);
    in.iClientType = 1;
    snprintf(in.sClientLanguage, sizeof in.sClientLanguage, "en");
    snprintf(in.sClientCustomFlag, sizeof in.sClientCustomFlag, "korvenctl");
    snprintf(in.sClientToken, sizeof in.sClientToken, "korvenctl");
    snprintf(in.sClientVerNo, sizeof in.sClientVerNo, "1.0");
    NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out;
    // The account connection uses the same --timeout that bounds the wait for the alarm server.
    ok = c && NPC_F_MPI_MON_CLT_ConnectServer(c, static_cast<int>(timeoutMs)) &&
         NPC_F_MPI_MON_CLT_LoginEx(c, user.c_str(), pwd, "korvenctl", &in, &out);
    // On failure the partial setup is torn down in the same order as the normal teardown, and the
    // run ends with 1.
    if (!ok) {
      fprintf(stderr, "korvenctl: the account service %s:%u could not be signed in to\n", account.c_str(), accountPort);
      if (c) NPC_F_MPI_MON_CLT_DisconnectServer(c);
      NPC_F_MPI_MON_CLT_UninitClientEnv();
      NPC_F_MPI_MON_CLT_SetConnectSpecServer(0);
      NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
      return 1;
    }
    printf("account signed in %s\n", user.c_str());
    fflush(stdout);
  }
  // The handlers are installed only after the account sign-in, so a Ctrl-C before that point ends
  // the process the default way. They are reset to the default before returning.
  std::signal(SIGINT, onAlarmsSignal);
  std::signal(SIGTERM, onAlarmsSignal);

  Watch w;
  // The state callback is set before the worker starts, so that its first state is printed too.
  const NPC_S_MPI_MON_AS_START_OPTIONS options = {verbose ? 1 : 0, onState, &w};
  NPC_H_MPI_MON_ALARM_RECV_SRV h = NPC_F_MPI_MON_AS_StartAlarmRecvServerEx(
      host.c_str(), static_cast<unsigned short>(port), clientId.c_str(), 0, userText.c_str(), "", "", "", &options);
  if (!h) {
    fprintf(stderr, "korvenctl: the alarm receive server could not be started\n");
    return 1;
  }
  // Alarms handed to this callback and alarms taken from the queue below are printed the same way,
  // under the same mutex.
  NPC_F_MPI_MON_AS_SetAlarmCallback(h, onCameraAlarm, &w);
  // This is the start of both the --timeout and the --duration clocks.
  const int64_t start = NPC_F_SYS_GetTickCount64();
  int rc = kOk;
  long got = 0;
  while (!g_alarmsStop) {
    NPC_S_MPI_MON_CLT_PUSH_MSG m;
    // The alarm server's queue is polled first. With an account client it waits only 50 ms, so
    // together with the account queue's 50 ms one pass stays near 100 ms, the same as without one.
    if (NPC_F_MPI_MON_AS_GetAlarmMsg(h, &m, c ? 50 : 100)) {
      printAlarm(m, &w.mu);
      // --count counts alarms from both sources together. For example, --count 3 ends after two
      // alarm-server alarms and one account alarm.
      if (count > 0 && ++got >= count) break;
      continue;
    }
    if (c && NPC_F_MPI_MON_CLT_GetPushMsg(c, &m, 50)) {
      // Account pushes of other types are taken off the queue and dropped without being counted.
      if (m.iMsgType == 7 || m.iMsgType == 8 || m.iMsgType == 11) {
        printAlarm(m, &w.mu, "account ");
        if (count > 0 && ++got >= count) break;
      }
      continue;
    }
    // The limits are checked only on a pass in which neither queue had a message.
    const int64_t now = NPC_F_SYS_GetTickCount64();
    bool reached, refused;
    {
      std::lock_guard<std::mutex> lk(w.mu);
      reached = w.reached;
      refused = w.refused;
    }
    // A refusal is checked before the timeout, so it wins when both apply.
    if (refused) {
      rc = kRefused;
      break;
    }
    // The timeout applies only while no state of LOGIN or above has been seen. With the default
    // 30000, seeing no such state within 30 s ends the run with kNotReached. A server that was
    // reached and later drops keeps the loop running.
    if (!reached && now - start >= timeoutMs) {
      fprintf(stderr, "korvenctl: no alarm server reached within %ld ms\n", timeoutMs);
      rc = kNotReached;
      break;
    }
    // --duration counts from the same start, including the time spent waiting for the server.
    if (durationMs > 0 && now - start >= durationMs) break;
  }
  // The alarm receive server is stopped before the account client is torn down.
  NPC_F_MPI_MON_AS_StopAlarmRecvServer(h);
  if (c) {
    NPC_F_MPI_MON_CLT_DisconnectServer(c);
    NPC_F_MPI_MON_CLT_UninitClientEnv();
    NPC_F_MPI_MON_CLT_SetConnectSpecServer(0);
    NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
  }
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  fflush(stdout);
  return rc;
}

}  // namespace korvenctl_verbs
