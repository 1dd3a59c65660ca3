// korvenctl preconnect: the preconnect service keeps a device list connected in the background.
//
//   korvenctl preconnect --server HOST[:PORT] --list FILE.json [--live UID] [--seconds N]
//                        [--timeout MS] [--lan-search-addr ADDR] [--verbose]
//
// The client logs in to the UST server (--server, as for live) and hands the list (the
// service's JSON: {"datas": [{"uid": ..., "user": ..., "passwd": ...}, ...]}) to a preconnect
// service. It prints "state <uid> <n>" whenever a device's state changes (1 waiting, 2 due, 3
// connecting, 4 connected) and "summary <connected>/<devices> connected" every 10 s, until
// --seconds have passed (0, the default: until Ctrl-C). With --live UID, once that device is
// connected it opens a live view on a camera of its own, prints "live <uid> first frame <ms> ms"
// (from the camera's creation to its first video frame) and ends.
// Exit codes: 0 done, 1 local failure, 2 bad arguments, 3 the live camera could not connect or
// play, 5 the live device was not connected or gave no frame in time.
#ifndef KORVEN_TOOLS_KORVENCTL_PRECONNECT_H
#define KORVEN_TOOLS_KORVENCTL_PRECONNECT_H

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "camera/mon_camera.h"
#include "client/camera_factory.h"
#include "client/file_loop.h"
#include "client/mon_client.h"
#include "client/preconnect.h"
#include "net/broadcast_addr.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "tools/korvenctl_login.h"

namespace korvenctl_preconnect {

inline volatile std::sig_atomic_t g_stop = 0;
inline void OnSignal(int) { g_stop = 1; }

inline void Usage(FILE* out) {
  fprintf(out,
          "usage: korvenctl preconnect --server HOST[:PORT] --list FILE.json [--live UID] [--seconds N]\n"
          "                            [--timeout MS] [--lan-search-addr ADDR] [--verbose]\n"
          "\n"
          "Keeps the devices of the list connected in the background and shows each state change\n"
          "(\"state <uid> <n>\": 1 waiting, 2 due, 3 connecting, 4 connected) and a summary every 10 s.\n"
          "\n"
          "options:\n"
          "  --server HOST[:PORT]  the UST server (port default 6100)\n"
          "  --list FILE.json      the device list: {\"datas\":[{\"uid\":..,\"user\":..,\"passwd\":..}]}\n"
          "  --live UID            once that device is connected, play it on a camera of its own, print\n"
          "                        the time to its first frame and end\n"
          "  --seconds N           how long to run, 0 until Ctrl-C (default 0)\n"
          "  --timeout MS          how long --live waits for the device, its connect and its first frame\n"
          "                        (default 30000)\n"
          "  --lan-search-addr ADDR  where the LAN search broadcasts go (127.0.0.1 keeps them here)\n"
          "  --verbose             show the library's log lines\n"
          "exit codes: 0 done, 1 local failure, 2 bad arguments, 3 live connect or play failed,\n"
          "5 no live frame in time\n");
}

struct Options {
  std::string server;
  unsigned serverPort = korvenctl_login::kDefaultUstPort;
  std::string listFile;
  std::string live;
  long seconds = 0;
  long timeoutMs = 30000;
  bool verbose = false;
};

inline bool ParseNumber(const char* v, long lo, long hi, long* out) {
  char* end = nullptr;
  const long n = strtol(v, &end, 10);
  if (!*v || *end || n < lo || n > hi) return false;
  *out = n;
  return true;
}

// -1 when the options are good, else the exit code (after one line).
inline int ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    if (a == "--verbose") {
      o->verbose = true;
      continue;
    }
    if (!v) {
      fprintf(stderr, "korvenctl: %s needs a value\n", a.c_str());
      return 2;
    }
    ++i;
    if (a == "--server") {
      if (!korvenctl_login::SplitHostPort(v, &o->server, &o->serverPort)) {
        fprintf(stderr, "korvenctl: --server takes HOST[:PORT]\n");
        return 2;
      }
    } else if (a == "--list") {
      o->listFile = v;
    } else if (a == "--live") {
      o->live = v;
    } else if (a == "--seconds") {
      if (!ParseNumber(v, 0, 86400, &o->seconds)) {
        fprintf(stderr, "korvenctl: --seconds must be a whole number from 0 to 86400\n");
        return 2;
      }
    } else if (a == "--timeout") {
      if (!ParseNumber(v, 1, 3600000, &o->timeoutMs)) {
        fprintf(stderr, "korvenctl: --timeout must be a whole number of milliseconds from 1 to 3600000\n");
        return 2;
      }
    } else if (a == "--lan-search-addr") {
      if (!NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(v)) {
        fprintf(stderr, "korvenctl: --lan-search-addr must be an IPv4 address\n");
        return 2;
      }
    } else {
      fprintf(stderr, "korvenctl: unknown option %s (see korvenctl preconnect --help)\n", a.c_str());
      return 2;
    }
  }
  if (o->server.empty() || o->listFile.empty()) {
    fprintf(stderr, "korvenctl: preconnect needs --server and --list\n");
    return 2;
  }
  return -1;
}

// The list file's text (at most 1 MB); false when it cannot be read.
inline bool ReadList(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && out->size() <= (1u << 20)) out->append(buf, n);
  const bool ok = !ferror(f) && out->size() <= (1u << 20);
  fclose(f);
  return ok;
}

// The uids of the list, in order (for the state lines).
inline std::vector<std::string> ListUids(const std::string& text) {
  std::vector<NPC_S_MPI_MON_PC_DEV_ITEM> items;
  std::vector<std::string> uids;
  if (NPC_F_MPI_MON_PC_PR_ParseDevList(text.c_str(), &items))
    for (const auto& it : items) uids.emplace_back(it.sUid);
  return uids;
}

// Plays the device on a camera of its own until the first video frame: the exit code.
inline int PlayFirstFrame(NPC_H_MPI_MON_CLIENT client, const Options& o, const std::string& text) {
  std::vector<NPC_S_MPI_MON_PC_DEV_ITEM> items;
  NPC_F_MPI_MON_PC_PR_ParseDevList(text.c_str(), &items);
  const NPC_S_MPI_MON_PC_DEV_ITEM* dev = nullptr;
  for (const auto& it : items)
    if (o.live == it.sUid) dev = &it;
  if (!dev) return 2;
  const int64_t start = NPC_F_SYS_GetTickCount64();
  NPC_I_MPI_MON_Camera* cam = NPC_F_MPI_MON_RTS_CreateCameraOfCloud(client, dev->sUid, dev->sUser, dev->sPasswd, 0, 0);
  if (!cam) {
    fprintf(stderr, "korvenctl: the live camera could not be created\n");
    return 1;
  }
  int rc = 3;
  if (cam->NPC_F_MPI_MON_Camera_Connect(static_cast<int>(o.timeoutMs), nullptr, 0, 0) != 0) {
    fprintf(stderr, "korvenctl: live %s: connect failed\n", dev->sUid);
  } else if (cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0) != 0) {
    fprintf(stderr, "korvenctl: live %s: the live view was refused\n", dev->sUid);
  } else {
    rc = 5;
    const int64_t end = start + o.timeoutMs;
    while (!g_stop && rc == 5) {
      const int64_t now = NPC_F_SYS_GetTickCount64();
      if (now >= end) break;
      NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(static_cast<int>(end - now));
      if (!f) continue;
      if (f->tFrameHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO && f->iFrameDataLen > 0) {
        printf("live %s first frame %lld ms\n", dev->sUid,
               static_cast<long long>(NPC_F_SYS_GetTickCount64() - start));
        rc = 0;
      }
      cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    if (rc == 5) fprintf(stderr, "korvenctl: live %s: no video frame in time\n", dev->sUid);
    cam->NPC_F_MPI_MON_Camera_Stop(5000);
  }
  NPC_F_MPI_MON_RTS_DestroyCamera(client, cam);
  return rc;
}

inline int Run(int argc, char** argv) {
  Options o;
  const int parsed = ParseArgs(argc, argv, &o);
  if (parsed >= 0) return parsed;
  std::string text;
  if (!ReadList(o.listFile, &text)) {
    fprintf(stderr, "korvenctl: the list %s could not be read\n", o.listFile.c_str());
    return 1;
  }
  const std::vector<std::string> uids = ListUids(text);
  if (uids.empty()) {
    fprintf(stderr, "korvenctl: the list names no device (it needs a \"datas\" array of objects with a \"uid\")\n");
    return 2;
  }
  if (!o.live.empty() && std::find(uids.begin(), uids.end(), o.live) == uids.end()) {
    fprintf(stderr, "korvenctl: --live %s is not in the list\n", o.live.c_str());
    return 2;
  }
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  if (!NPC_F_MPI_MON_CLT_InitClientLog(0)) {
    fprintf(stderr, "korvenctl: the client environment could not be set up\n");
    return 1;
  }
  NPC_F_LOG_SR_SetIfShowLog(o.verbose ? 1 : 0);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  void* fileLoop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
  NPC_F_MPI_MON_CLT_SetBusCalls(nullptr);
  NPC_H_MPI_MON_CLIENT client =
      fileLoop ? NPC_F_MPI_MON_RTS_CreateClientLog(o.server.c_str(), static_cast<unsigned short>(o.serverPort), 1, 0,
                                                   0, 1)
               : nullptr;
  NPC_H_MPI_MON_PC pc = client ? NPC_F_MPI_MON_PC_Init(client, NPC_D_MPI_MON_PC_MAX_DEV, text.c_str()) : nullptr;
  int rc = 0;
  if (!pc || NPC_F_MPI_MON_PC_Start(pc) != 0) {
    fprintf(stderr, "korvenctl: the preconnect service could not be started\n");
    rc = 1;
  } else {
    std::map<std::string, int> shown;
    const int64_t start = NPC_F_SYS_GetTickCount64();
    int64_t nextSummary = start + 10000;
    const int64_t liveDeadline = start + o.timeoutMs;
    for (;;) {
      int connected = 0;
      for (const std::string& u : uids) {
        int s = -1;
        if (NPC_F_MPI_MON_PC_GetDevState(pc, u.c_str(), &s) != 0) continue;
        connected += s == NPC_D_MPI_MON_PC_STATE_CONNECTED;
        auto it = shown.find(u);
        if (it == shown.end() || it->second != s) {
          shown[u] = s;
          printf("state %s %d\n", u.c_str(), s);
          fflush(stdout);
        }
      }
      const int64_t now = NPC_F_SYS_GetTickCount64();
      if (now >= nextSummary) {
        printf("summary %d/%zu connected\n", connected, shown.size());
        fflush(stdout);
        nextSummary += 10000;
      }
      if (g_stop || (o.seconds > 0 && now - start >= o.seconds * 1000)) break;
      if (!o.live.empty()) {
        if (shown[o.live] == NPC_D_MPI_MON_PC_STATE_CONNECTED) {
          rc = PlayFirstFrame(client, o, text);
          break;
        }
        if (now >= liveDeadline) {
          fprintf(stderr, "korvenctl: live %s: not connected in time\n", o.live.c_str());
          rc = 5;
          break;
        }
      }
      // A tool's display pace: the service itself waits on events.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  NPC_F_MPI_MON_PC_UnInit(pc);
  if (client) {
    NPC_F_MPI_MON_CLT_DisconnectServer(client);
    NPC_F_MPI_MON_CLT_StopClient();
  }
  NPC_F_MPI_MON_MNLD_LOOP_Stop(fileLoop);
  NPC_F_MPI_MON_CLT_UninitClientEnv();
  return rc;
}

}  // namespace korvenctl_preconnect

#endif
