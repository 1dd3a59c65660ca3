// korvenctl: a command-line program on the library.
//
//   korvenctl netcheck --server HOST[:PORT] [--skip-test] [--verbose] [--timeout S]
//                  (tools/korvenctl_netcheck.h)
//   korvenctl arm|records|share|thumb ... --account HOST[:PORT] --user NAME
//                  (account requests, tools/korvenctl_account.h)
//   korvenctl preconnect --server HOST[:PORT] --list FILE.json [--live UID] (tools/korvenctl_preconnect.h)
//   korvenctl live --conn "<connect-parameter string>" [--seconds N] [--out FILE.h264]
//                  [--audio FILE.wav] [--timeout MS] [--data-dir DIR] [--lan-search-addr ADDR]
//                  [--server HOST[:PORT]]
//                  [--quiet] [--verbose]
//   korvenctl search --conn "<connect-parameter string>" --from "YYYY-MM-DD hh:mm:ss"
//                  --to "YYYY-MM-DD hh:mm:ss" [--type MASK] [--timeout MS] [--data-dir DIR]
//                  [--lan-search-addr ADDR] [--server HOST[:PORT]] [--verbose]
//   korvenctl talk --conn "<connect-parameter string>" --wav FILE.wav [--timeout MS]
//                  [--data-dir DIR] [--lan-search-addr ADDR] [--quiet] [--verbose]
//
// "talk" connects, starts the live view (talk runs beside it), starts a talk and sends the WAV
// file's 16-bit mono PCM with SendVocData in 40 ms pieces at the file's own pace, printing a line
// per second (packets, bytes); a WAV file of another format is refused before anything is sent.
//   korvenctl playback|download --conn "<connect-parameter string>" (--file NAME | --from TIME
//                  --to TIME) [--seconds N] [--out FILE.h264] [--audio FILE.wav] [options as live]
//
// "playback" plays a recording back (by file name, or by time section) and "download" downloads
// it; both write the frames as "live" does, until the recording's last frame (or --seconds).
// "download" shows the device's progress notices as a bar. Same exit codes as "live".
//
// With --out FILE.mp4 (or .mkv) live, playback and download write one container file with the
// video and the audio in step (tools/korvenctl_mp4.h; --fragmented for a fragmented MP4);
// "korvenctl convert IN.vuru OUT.mp4" turns a downloaded record container into one.
//
// "search" connects the same way and lists the channel's recordings of a time span (the camera
// asks page after page), one line each, then a line with the total.
//
// The commands play the application's part: they serve the library's file orders from a folder
// (--data-dir) or from memory, create a local-mode monitor client (whose protocol bus reaches the
// device directly) and the camera with NPC_F_MPI_MON_RTS_CreateCameraOfConnParam (connect mode
// 0, vendor and device id taken from the string).
//
// "live" connects, starts the live view, pulls frames for N
// seconds and writes the video as an Annex-B H.264 elementary stream and the 16-bit PCM audio as
// a WAV file. While it runs it shows a progress line (frames, frames per second, kbit/s, key
// frames) and at the end a summary. Failures print one line with the camera's error text and
// end with an exit code that tells refused connections, wrong credentials and time-outs apart.
//
// With --direct HOST:PORT[,HOST2:PORT2] live, search, playback, download and talk use the direct
// camera (connect mode 1) to the channel's media service instead of the protocol bus, with the
// same output and exit codes; --conn still gives the user name, password and VendorId.
//
// The bus searches the LAN in the background by broadcast; --lan-search-addr sends those
// datagrams to another address (127.0.0.1 keeps them on this machine, as the tests and the demo
// do).
//
// The device verbs (devices, account, info, config, ptz, users, snapshot, serial, reboot) live in
// files of their own (tools/korvenctl_verbs.h lists them); they share the options and the exit
// codes of live. Every connect string is checked before anything connects
// (tools/korvenctl_connstr.h), and every verb decodes G.711 and IMA audio into its WAV file
// (tools/korvenctl_audio.h).
//
// The connect-parameter string carries the device password: it is never printed. To keep it out
// of the process list and the shell history, leave DevUserPwd out of --conn and give it in the
// environment (KORVEN_DEV_PWD) or on standard input (--password-stdin, one line).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "bus/vcp.h"
#include "camera/mon_camera.h"
#include "camera/nspb_camera.h"
#include "camera/nxtp_camera.h"
#include "client/camera_factory.h"
#include "client/file_loop.h"
#include "client/korven.hpp"
#include "client/mon_client.h"
#include "engine/nxtp_syn.h"
#include "net/broadcast_addr.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/systime.h"
#include "tools/korvenctl_account.h"
#include "tools/korvenctl_audio.h"
#include "tools/korvenctl_connstr.h"
#include "tools/korvenctl_device.h"
#include "tools/korvenctl_live.h"
#include "tools/korvenctl_login.h"
#include "tools/korvenctl_mp4.h"
#include "tools/korvenctl_netcheck.h"
#include "tools/korvenctl_preconnect.h"
#include "tools/korvenctl_verbs.h"

namespace {

// Exit codes (kExitOk 0 done, kExitLocal 1, kExitUsage 2, kExitRefused 3, kExitAuth 4,
// kExitTimeout 5, kExitSession 6), the same for every verb.
using korvenctl_device::kExitAuth;
using korvenctl_device::kExitLocal;
using korvenctl_device::kExitOk;
using korvenctl_device::kExitRefused;
using korvenctl_device::kExitSession;
using korvenctl_device::kExitTimeout;
using korvenctl_device::kExitUsage;

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

void usage(FILE* out) {
  fprintf(out, "usage: korvenctl VERB [options]   (korvenctl VERB --help: the verb's options)\n\nverbs:\n");
  fprintf(out, "  %-9s %s\n", "live", "records a channel's live view (H.264 and WAV)");
  fprintf(out, "  %-9s %s\n", "search", "lists the recordings of a time span");
  fprintf(out, "  %-9s %s\n", "playback", "plays a recording back and writes it as live does");
  fprintf(out, "  %-9s %s\n", "download", "downloads a recording and writes it as live does");
  fprintf(out, "  %-9s %s\n", "talk", "sends a WAV file to the device's speaker");
  for (const korvenctl_verbs::Verb& v : korvenctl_verbs::kVerbs) fprintf(out, "  %-9s %s\n", v.name, v.line);
  fprintf(out, "  %-9s %s\n", "arm", "arms or disarms a device of the account, or shows its arming");
  fprintf(out, "  %-9s %s\n", "records", "lists or deletes a device's alarm records on the account");
  fprintf(out, "  %-9s %s\n", "share", "shares a device with another user, lists or cancels shares");
  fprintf(out, "  %-9s %s\n", "thumb", "shows a camera's thumbnail address, or the user's list");
  fprintf(out, "  %-9s %s\n", "convert", "converts a record container (.vuru) to MP4 or Matroska");
  fprintf(out, "  %-9s %s\n", "preconnect", "keeps a device list connected in the background");
  fprintf(out, "  %-9s %s\n", "netcheck", "the network check against a UST server host (NAT class)");
  fprintf(out, "  %-9s %s\n", "login", "logs a protocol bus in to a UST server");
  fprintf(out, "  %-9s %s\n", "devstate", "asks a UST server for device states");
  fprintf(out, "\n");
  fprintf(out,
          "usage: korvenctl live --conn \"<connect-parameter string>\" [options]\n"
          "       korvenctl search --conn \"<connect-parameter string>\" --from TIME --to TIME [options]\n"
          "       korvenctl talk --conn \"<connect-parameter string>\" --wav FILE [options]\n"
          "       korvenctl playback|download --conn \"<connect-parameter string>\"\n"
          "                 (--file NAME | --from TIME --to TIME) [options]\n"
          "       korvenctl arm|records|share|thumb ... --account HOST[:PORT] --user NAME (see korvenctl arm --help)\n"
          "       korvenctl convert IN.vuru OUT.mp4 [--fragmented] [--quiet]\n"
          "       korvenctl preconnect --server HOST[:PORT] --list FILE.json [--live UID] (see preconnect --help)\n"
          "\n"
          "live: connects to one device channel, starts the live view and records it.\n"
          "search: lists the channel's recordings from --from to --to, one line each, and the total.\n"
          "talk: starts a talk and sends a WAV file of 8 kHz 16-bit mono PCM to the device in real time.\n"
          "playback, download: play back or download a recording (by name, or the time span) and\n"
          "write it as live does, until its end or --seconds (default 86400 for these two).\n"
          "  --file NAME      playback, download: the recording's name as search lists it\n"
          "\n"
          "options:\n"
          "  --conn STRING    connect-parameter string, for example\n"
          "                   \"VendorId=1009,DevIp=192.168.1.20,DevPort=5800,DevUserName=admin,\n"
          "                   DevUserPwd=...,DevChNo=0,DevStreamNo=0\" (required; never printed)\n"
          "  --direct HOST:PORT[,HOST2:PORT2]\n"
          "                   reach the channel through its media service at this address (the\n"
          "                   second one is tried when the first cannot be reached) instead of the\n"
          "                   protocol bus; --conn then gives the user name, password and VendorId;\n"
          "                   playback and download take --file only\n"
          "  --password-stdin read the device password from the first line of standard input\n"
          "                   instead of DevUserPwd in --conn; KORVEN_DEV_PWD in the environment\n"
          "                   does the same (both keep it out of ps and the shell history)\n"
          "  --seconds N      how long to receive, 1..86400 (default 10)\n"
          "  --out FILE       write the video as an Annex-B H.264 stream (playable by ffplay, VLC);\n"
          "                   FILE.mp4 (or .mkv) writes one file with the video and the audio (AAC)\n"
          "  --fragmented     with --out FILE.mp4: a fragmented MP4, playable up to its last\n"
          "                   fragment even when the run is cut short\n"
          "  --audio FILE     write the audio as 16-bit PCM WAV\n"
          "  --timeout MS     time-out of the connect and of every order, 100..600000 (default 10000)\n"
          "  --server HOST[:PORT]\n"
          "                   log the bus in to this server first (port default 6100), so devices\n"
          "                   are also reached by id through it; without it nothing leaves for a server\n"
          "  --media-mode N   the camera's media transport mode sent with the connect, 0..7 (default 0;\n"
          "                   1 asks a device reached peer-to-peer for its media out of band)\n"
          "  --lan-search-addr ADDR\n"
          "                   where the LAN search broadcasts go (default 255.255.255.255;\n"
          "                   127.0.0.1 keeps them on this machine)\n"
          "  --from TIME      search: begin of the span, \"YYYY-MM-DD hh:mm:ss\" (required)\n"
          "  --to TIME        search: end of the span, \"YYYY-MM-DD hh:mm:ss\" (required)\n"
          "  --type MASK      search: file-type mask, 0..65535 (default 0: every video recording)\n"
          "  --wav FILE       talk: the audio to send, a WAV file of 16-bit mono PCM at 8000 Hz\n"
          "                   (required; another rate is refused, exit code 2)\n"
          "  --data-dir DIR   folder of the library's data files (configuration, local device\n"
          "                   lists); without it they are kept in memory for the run\n"
          "  --quiet          no progress line\n"
          "  --verbose        show the library's log lines\n"
          "  --help           this text\n"
          "\n"
          "exit codes:\n"
          "  0  done\n"
          "  1  local failure (an output file, the client, the protocol bus)\n"
          "  2  bad arguments: an option, the connect string (the key at fault is named), a WAV\n"
          "     file, a span whose --from is not before --to, or a vendor without a module\n"
          "  3  device unreachable, offline, or the connection refused or closed while connecting\n"
          "  4  wrong user name or password, or the user has no permission for the channel\n"
          "  5  time-out: no answer in time, the media stopped, or no video frame came at all\n"
          "  6  the device refused the live view, search, talk, playback or download, or closed\n"
          "     the session, or failed it for another reason it named\n");
}

struct Options {
  std::string conn;
  // --server: the bus logs in to this server (network check host, and UST server as given)
  std::string server;
  unsigned serverPort = korvenctl_login::kDefaultUstPort;
  int seconds = 10;
  std::string out;
  std::string audio;
  int timeoutMs = 10000;
  std::string dataDir;
  bool quiet = false;
  bool verbose = false;
  bool passwordStdin = false;
  // playback and download
  std::string file;
  bool secondsGiven = false;
  // search
  std::string from;
  std::string to;
  int typeMask = 0;
  // talk
  std::string wav;
  // the camera's media transport mode (SetRealMediaTransMode)
  int mediaMode = 0;
  // --direct: the media service's address and an optional second one (port 0: none)
  std::string directHost, directHost2;
  int directPort = 0, directPort2 = 0;
  // --out FILE.mp4: a fragmented MP4
  bool fragmented = false;
};


// Reads a decimal number in [lo, hi]; false for anything else.
bool parseInt(const char* s, int lo, int hi, int* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(s, &end, 10);
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Reads "HOST:PORT" (port 1..65535); false for anything else.
bool parseHostPort(const std::string& s, std::string* host, int* port) {
  const size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon >= 127) return false;
  *host = s.substr(0, colon);
  return parseInt(s.c_str() + colon + 1, 1, 65535, port);
}

// Parses the arguments after the command name. Returns -1 to go on, otherwise an exit code.
int parseArgs(int argc, char** argv, Options* o) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        fprintf(stderr, "korvenctl: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return kExitOk;
    } else if (a == "--conn") {
      const char* v = value("--conn");
      if (!v) return kExitUsage;
      o->conn = v;
    } else if (a == "--direct") {
      const char* v = value("--direct");
      if (!v) return kExitUsage;
      const std::string d = v;
      const size_t comma = d.find(',');
      if (!parseHostPort(d.substr(0, comma), &o->directHost, &o->directPort) ||
          (comma != std::string::npos && !parseHostPort(d.substr(comma + 1), &o->directHost2, &o->directPort2))) {
        fprintf(stderr, "korvenctl: --direct wants HOST:PORT[,HOST2:PORT2]\n");
        return kExitUsage;
      }
    } else if (a == "--seconds") {
      const char* v = value("--seconds");
      if (!v) return kExitUsage;
      if (!parseInt(v, 1, 86400, &o->seconds)) {
        fprintf(stderr, "korvenctl: --seconds must be a whole number from 1 to 86400\n");
        return kExitUsage;
      }
      o->secondsGiven = true;
    } else if (a == "--file") {
      const char* v = value("--file");
      if (!v) return kExitUsage;
      if (strlen(v) == 0 || strlen(v) > 127) {
        fprintf(stderr, "korvenctl: --file must name a recording of 1 to 127 characters\n");
        return kExitUsage;
      }
      o->file = v;
    } else if (a == "--out") {
      const char* v = value("--out");
      if (!v) return kExitUsage;
      o->out = v;
    } else if (a == "--audio") {
      const char* v = value("--audio");
      if (!v) return kExitUsage;
      o->audio = v;
    } else if (a == "--timeout") {
      const char* v = value("--timeout");
      if (!v) return kExitUsage;
      if (!parseInt(v, 100, 600000, &o->timeoutMs)) {
        fprintf(stderr, "korvenctl: --timeout must be a whole number of milliseconds from 100 to 600000\n");
        return kExitUsage;
      }
    } else if (a == "--server") {
      const char* v = value("--server");
      if (!v) return kExitUsage;
      if (!korvenctl_login::SplitHostPort(v, &o->server, &o->serverPort)) {
        fprintf(stderr, "korvenctl: --server takes HOST[:PORT]\n");
        return kExitUsage;
      }
    } else if (a == "--media-mode") {
      if (!parseInt(value("--media-mode"), 0, 7, &o->mediaMode)) {
        fprintf(stderr, "korvenctl: --media-mode must be a whole number from 0 to 7\n");
        return kExitUsage;
      }
    } else if (a == "--lan-search-addr") {
      const char* v = value("--lan-search-addr");
      if (!v) return kExitUsage;
      if (!NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(v)) {
        fprintf(stderr, "korvenctl: --lan-search-addr must be an IPv4 address\n");
        return kExitUsage;
      }
    } else if (a == "--password-stdin") {
      o->passwordStdin = true;
    } else if (a == "--from" || a == "--to") {
      const char* v = value(a.c_str());
      if (!v) return kExitUsage;
      NPC_S_TD_DATE_TIME t;
      if (!NPC_F_SYS_StrTime_To_TdTime(v, &t)) {
        fprintf(stderr, "korvenctl: %s must be a time as \"YYYY-MM-DD hh:mm:ss\"\n", a.c_str());
        return kExitUsage;
      }
      (a == "--from" ? o->from : o->to) = v;
    } else if (a == "--type") {
      const char* v = value("--type");
      if (!v) return kExitUsage;
      if (!parseInt(v, 0, 65535, &o->typeMask)) {
        fprintf(stderr, "korvenctl: --type must be a whole number from 0 to 65535\n");
        return kExitUsage;
      }
    } else if (a == "--data-dir") {
      const char* v = value("--data-dir");
      if (!v) return kExitUsage;
      struct stat st;
      if (stat(v, &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "korvenctl: --data-dir must name an existing folder\n");
        return kExitUsage;
      }
      o->dataDir = v;
    } else if (a == "--wav") {
      const char* v = value("--wav");
      if (!v) return kExitUsage;
      o->wav = v;
    } else if (a == "--fragmented") {
      o->fragmented = true;
    } else if (a == "--quiet") {
      o->quiet = true;
    } else if (a == "--verbose") {
      o->verbose = true;
    } else {
      fprintf(stderr, "korvenctl: unknown option %s (see korvenctl --help)\n", a.c_str());
      return kExitUsage;
    }
  }
  if (o->conn.empty()) {
    fprintf(stderr, "korvenctl: --conn is required (see korvenctl --help)\n");
    return kExitUsage;
  }
  // The password from standard input or the environment replaces any DevUserPwd of --conn.
  const int took = korvenctl_device::TakePassword(o->passwordStdin, &o->conn);
  if (took >= 0) return took;
  if (o->conn.size() >= static_cast<size_t>(NPC_D_MPI_MON_VCP_CONN_PARAM_SIZE)) {
    fprintf(stderr, "korvenctl: --conn is longer than %d characters\n", NPC_D_MPI_MON_VCP_CONN_PARAM_SIZE - 1);
    return kExitUsage;
  }
  {
    std::string why;
    if (!korvenctl_connstr::Check(&o->conn, &why, o->directPort != 0)) {
      fprintf(stderr, "korvenctl: --conn: %s\n", why.c_str());
      return kExitUsage;
    }
  }
  if (!o->from.empty() && !o->to.empty()) {
    NPC_S_TD_DATE_TIME from, to;
    NPC_F_SYS_StrTime_To_TdTime(o->from.c_str(), &from);
    NPC_F_SYS_StrTime_To_TdTime(o->to.c_str(), &to);
    if (NPC_F_SYS_TdTime_To_Timet(&from) >= NPC_F_SYS_TdTime_To_Timet(&to)) {
      fprintf(stderr, "korvenctl: --from (%s) must be before --to (%s)\n", o->from.c_str(), o->to.c_str());
      return kExitUsage;
    }
  }
  if (std::string(argv[1]) == "search" && (o->from.empty() || o->to.empty())) {
    fprintf(stderr, "korvenctl: search needs --from and --to (see korvenctl --help)\n");
    return kExitUsage;
  }
  if (std::string(argv[1]) == "talk" && o->wav.empty()) {
    fprintf(stderr, "korvenctl: talk needs --wav (see korvenctl --help)\n");
    return kExitUsage;
  }
  const std::string cmd = argv[1];
  if ((cmd == "playback" || cmd == "download") && o->file.empty() == (o->from.empty() || o->to.empty())) {
    fprintf(stderr, "korvenctl: %s needs either --file or both --from and --to (see korvenctl --help)\n",
            cmd.c_str());
    return kExitUsage;
  }
  if ((cmd == "playback" || cmd == "download") && o->directPort && o->file.empty()) {
    fprintf(stderr, "korvenctl: with --direct, %s takes --file only\n", cmd.c_str());
    return kExitUsage;
  }
  if ((cmd == "playback" || cmd == "download") && !o->secondsGiven) o->seconds = 86400;
  return -1;
}

// One line with the failing step and the camera's error text; returns the exit code.
int failWith(const korven::Error& e, const char* step) {
  fprintf(stderr, "\nkorvenctl: %s failed: %s [camera error %d]\n", step, e.text().c_str(), e.code());
  return korvenctl_device::ExitCodeFor(e.code(), e.text().c_str());
}
int failWith(NPC_I_MPI_MON_Camera* cam, const char* step) {
  return failWith(korven::Camera::errorOf(cam, step), step);
}

// --- The client ----------------------------------------------------------------------------------

// The application's part of one run (korvenctl_device::ClientSetup) and its camera: through the
// protocol bus, or the direct camera of --direct.
class ClientSession {
 public:
  // Sets everything up. -1 when the camera is ready, else the exit code (after one line).
  int open(const Options& o, int vendorId, const char* devId) {
    int rc = setup_.start(o.server, o.serverPort, o.dataDir, o.verbose);
    if (rc >= 0) return rc;
    if (o.directPort) {
      // The direct camera (connect mode 1) to the media service of --direct; no protocol module
      // is involved, the vendor id only travels in the connect request.
      rc = setup_.createCamera(NPC_D_MPI_MON_CONNECT_MODE_DIRECT_ADDR, vendorId, devId, o.conn, o.timeoutMs,
                               o.directHost.c_str(), o.directPort);
      if (rc >= 0) return rc;
      // The factory gives the one address twice; the second of --direct replaces it.
      auto* direct = static_cast<NPC_C_VPI_NSPB_Camera*>(setup_.camera());
      snprintf(direct->sAddress2, sizeof direct->sAddress2, "%s", o.directPort2 ? o.directHost2.c_str() : "");
      direct->usPort2 = static_cast<unsigned short>(o.directPort2);
      return -1;
    }
    rc = setup_.createCamera(NPC_D_MPI_MON_CONNECT_MODE_ADDR, vendorId, devId, o.conn, o.timeoutMs);
    if (rc >= 0) return rc;
    setup_.camera()->NPC_F_MPI_MON_Camera_SetRealMediaTransMode(o.mediaMode);
    return -1;
  }
  NPC_I_MPI_MON_Camera* camera() const { return setup_.camera(); }
  NPC_H_MPI_MON_CLIENT client() const { return setup_.client(); }
  // Hands the camera over to a korven::Camera, which stops, disconnects and destroys it when it
  // ends (declared after the session, it ends first).
  korven::Camera takeCamera() { return korven::Camera(setup_.client(), setup_.releaseCamera(), true); }

 private:
  korvenctl_device::ClientSetup setup_;
};

// --- Output files --------------------------------------------------------------------------------

bool hasStartCode(const uint8_t* p, int n) {
  return (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) || (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1);
}

// Writes one access unit as Annex-B: as it is when it already starts with a start code; NAL
// units with 4-byte big-endian lengths that cover the frame exactly are rewritten with start
// codes; anything else is taken as one bare NAL unit.
bool writeAnnexB(FILE* f, const uint8_t* p, int n) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  if (n <= 0) return true;
  if (hasStartCode(p, n)) return fwrite(p, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
  int64_t pos = 0;
  bool lengthPrefixed = true;
  while (pos < n) {
    if (n - pos < 4) {
      lengthPrefixed = false;
      break;
    }
    const uint32_t len = (uint32_t(p[pos]) << 24) | (uint32_t(p[pos + 1]) << 16) | (uint32_t(p[pos + 2]) << 8) | p[pos + 3];
    if (len == 0 || len > static_cast<uint64_t>(n - pos - 4)) {
      lengthPrefixed = false;
      break;
    }
    pos += 4 + static_cast<int64_t>(len);
  }
  if (!lengthPrefixed) {
    return fwrite(kStart, 1, 4, f) == 4 && fwrite(p, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
  }
  for (pos = 0; pos < n;) {
    const uint32_t len = (uint32_t(p[pos]) << 24) | (uint32_t(p[pos + 1]) << 16) | (uint32_t(p[pos + 2]) << 8) | p[pos + 3];
    if (fwrite(kStart, 1, 4, f) != 4 || fwrite(p + pos + 4, 1, len, f) != len) return false;
    pos += 4 + static_cast<int64_t>(len);
  }
  return true;
}

void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A 16-bit PCM WAV file whose header is written again with the real sizes at the end.
struct WavFile {
  FILE* f = nullptr;
  uint32_t dataBytes = 0;
  int sampleRate = 0;
  int channels = 0;

  bool writeHeader() {
    const int rate = sampleRate > 0 ? sampleRate : 8000;
    const int ch = channels > 0 ? channels : 1;
    uint8_t h[44];
    memcpy(h, "RIFF", 4);
    putLe32(h + 4, 36 + dataBytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    putLe32(h + 16, 16);
    putLe16(h + 20, 1);  // PCM
    putLe16(h + 22, static_cast<uint16_t>(ch));
    putLe32(h + 24, static_cast<uint32_t>(rate));
    putLe32(h + 28, static_cast<uint32_t>(rate * ch * 2));
    putLe16(h + 32, static_cast<uint16_t>(ch * 2));
    putLe16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    putLe32(h + 40, dataBytes);
    return fseek(f, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, f) == sizeof h && fseek(f, 0, SEEK_END) == 0;
  }
  // Appends one audio frame decoded to PCM (korvenctl_audio): 1 written, 0 a codec that cannot
  // be decoded (left out), -1 the write failed. The first frame written sets the format.
  int addFrame(const NPC_S_MON_MEDIA_FRAME_HEAD& h, const uint8_t* p, int n) {
    pcm.clear();
    if (!korvenctl_audio::AppendPcm(h.iAudioCodecId, p, n, &pcm)) return 0;
    if (sampleRate == 0) {
      sampleRate = h.iAudioSampleRate > 0 ? h.iAudioSampleRate : korvenctl_audio::kDefaultRate;
      channels = h.iAudioChNum > 0 ? h.iAudioChNum : 1;
    }
    if (fwrite(pcm.data(), 1, pcm.size(), f) != pcm.size()) return -1;
    dataBytes += static_cast<uint32_t>(pcm.size());
    return 1;
  }
  std::vector<uint8_t> pcm;
};

// iAudioCodecId of 16-bit PCM as the modules hand decoded audio up.
constexpr int kAudioCodecPcm = 30;
// The sample rate of talk audio (both the QXSP and the HZXM talk run at 8 kHz).
constexpr int kTalkRate = 8000;

struct Stats {
  int64_t videoFrames = 0;
  int64_t keyFrames = 0;
  int64_t audioFrames = 0;
  int64_t videoBytes = 0;
  int64_t audioBytes = 0;
  int64_t otherAudioFrames = 0;
};

std::string mib(int64_t bytes) {
  char b[32];
  snprintf(b, sizeof b, "%.2f MB", static_cast<double>(bytes) / 1e6);
  return b;
}

// The connection mode the engine reached (1 peer-to-peer, 2 relay, 3 direct TCP) for the summary.
const char* connectModeText(int mode, bool byDeviceId) {
  switch (mode) {
    case 1:
      return "P2P (by device id through the server)";
    case 2:
      return "relay (by device id through a transfer server)";
    case 3:
      return byDeviceId ? "LAN (by device id, direct to its LAN address)" : "direct to the device's address";
    default:
      return byDeviceId ? "by device id through the server" : "direct to the device's address";
  }
}

// The live command.
int runLive(const Options& o) {
  NPC_S_MPI_MON_VCP_PARAM_SET set;
  int vendorId = 0;
  char devId[32] = "";
  int streamNo = 0;
  if (!NPC_F_MPI_MON_VCP_ParseConnParam(o.conn.c_str(), &set) ||
      !NPC_F_MPI_MON_VCP_GetParamInt(&set, NPC_D_MPI_MON_VCP_PARAM_VENDOR_ID, &vendorId) || vendorId <= 0) {
    fprintf(stderr, "korvenctl: --conn has no VendorId=<number> pair\n");
    return kExitUsage;
  }
  NPC_F_MPI_MON_VCP_GetParamText(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_ID, devId, sizeof devId);
  NPC_F_MPI_MON_VCP_GetParamInt(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_STREAM_NO, &streamNo);

  FILE* video = nullptr;
  WavFile wav;
  std::unique_ptr<korvenctl_mp4::Writer> mp4;
  if (korvenctl_mp4::IsContainerName(o.out)) {
    std::string why;
    if (!(mp4 = korvenctl_mp4::Open(o.out, korvenctl_mp4::Settings{o.fragmented, nullptr}, &why))) {
      fprintf(stderr, "korvenctl: %s\n", why.c_str());
      return korvenctl_mp4::Available() ? kExitLocal : kExitUsage;
    }
  } else if (!o.out.empty() && !(video = fopen(o.out.c_str(), "wb"))) {
    fprintf(stderr, "korvenctl: cannot write %s: %s\n", o.out.c_str(), strerror(errno));
    return kExitLocal;
  }
  if (!o.audio.empty()) {
    if (!(wav.f = fopen(o.audio.c_str(), "wb+")) || !wav.writeHeader()) {
      fprintf(stderr, "korvenctl: cannot write %s: %s\n", o.audio.c_str(), strerror(errno));
      if (video) fclose(video);
      if (wav.f) fclose(wav.f);
      return kExitLocal;
    }
  }

  ClientSession session;
  int opened = session.open(o, vendorId, devId);
  // Through the protocol bus, a module without live view is refused before anything connects.
  if (opened < 0 && !o.directPort) {
    opened = korvenctl_live::RequireLiveView(NPC_F_MPI_MON_CLT_GetBus(session.client()), vendorId);
  }
  if (opened >= 0) {
    if (video) fclose(video);
    if (wav.f) fclose(wav.f);
    return opened;
  }
  korven::Camera cam = session.takeCamera();

  int rc = kExitOk;
  Stats st;
  bool writeFailed = false;
  // How the device was reached, as the engine reported the connection mode (peer-to-peer, relay,
  // or direct TCP: to the LAN address of a device asked for by id, else to the given address),
  // and how long the connect took.
  const int64_t connectStart = NPC_F_SYS_GetTickCount64();
  bool connected = false;
  try {
    cam.connect(o.timeoutMs);
    connected = true;
  } catch (const korven::Error& e) {
    rc = failWith(e, "connect");
  }
  bool playing = false;
  if (connected) {
    const long long ms = static_cast<long long>(NPC_F_SYS_GetTickCount64() - connectStart);
    int mode = 0;
    const bool byId = devId[0] && !o.server.empty();
    if (cam->NPC_F_MPI_MON_Camera_GetDevConnectMode(&mode) != 0) mode = 0;
    printf("connect: %s, %lld ms\n", connectModeText(mode, byId), ms);
    try {
      cam.play(streamNo);
      playing = true;
    } catch (const korven::Error& e) {
      rc = failWith(e, "live view");
    }
  }
  if (playing) {
    const int64_t start = NPC_F_SYS_GetTickCount64();
    const int64_t end = start + static_cast<int64_t>(o.seconds) * 1000;
    int64_t lastShow = start;
    int64_t framesAtShow = 0, bytesAtShow = 0;
    // Writes one frame to its file and counts it (the Frame releases it when it ends).
    auto handle = [&](const korven::Frame& frame) {
      const NPC_S_MPI_MON_MEDIA_FRAME* f = frame.get();
      const NPC_S_MON_MEDIA_FRAME_HEAD& h = f->tFrameHead;
      if (h.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO && f->iFrameDataLen > 0) {
        ++st.videoFrames;
        if (h.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I) ++st.keyFrames;
        st.videoBytes += f->iFrameDataLen;
        if (video && !writeAnnexB(video, f->pFrameData, f->iFrameDataLen)) writeFailed = true;
        if (mp4 && !mp4->Add(korvenctl_mp4::FrameOf(*f))) writeFailed = true;
      } else if (h.iMediaType == NPC_D_MON_MEDIA_TYPE_AUDIO && f->iFrameDataLen > 0) {
        ++st.audioFrames;
        st.audioBytes += f->iFrameDataLen;
        if (mp4 && !mp4->Add(korvenctl_mp4::FrameOf(*f))) writeFailed = true;
        if (wav.f) {
          const int added = wav.addFrame(h, f->pFrameData, f->iFrameDataLen);
          if (added < 0) writeFailed = true;
          if (added == 0) ++st.otherAudioFrames;
        }
      }
    };
    while (!g_stop) {
      const int64_t now = NPC_F_SYS_GetTickCount64();
      if (now >= end) break;
      if (cam->NPC_F_MPI_MON_Camera_GetState() == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED) {
        // The frames that came before the end are still queued (a device that closes right
        // after its last frames leaves up to a whole list of them): they belong to the
        // recording.
        while (!writeFailed) {
          korven::Frame f = cam.waitFrame(0);
          if (!f) break;
          handle(f);
        }
        const int cause = cam->NPC_F_MPI_MON_Camera_GetDisconnectCause();
        if (writeFailed) {
          fprintf(stderr, "\nkorvenctl: writing the output failed: %s\n",
                mp4 && !mp4->Error().empty() ? mp4->Error().c_str() : strerror(errno));
          rc = kExitLocal;
        } else if (cause == NPC_D_MPI_MON_CAMERA_DISCAUSE_MEDIA_TIMEOUT) {
          fprintf(stderr, "\nkorvenctl: live view failed: no media from the device for too long\n");
          rc = kExitTimeout;
        } else {
          fprintf(stderr, "\nkorvenctl: live view failed: the device closed the session\n");
          rc = kExitSession;
        }
        break;
      }
      const int64_t wait = std::min<int64_t>(200, end - now);
      if (korven::Frame f = cam.waitFrame(static_cast<int>(wait))) handle(f);
      if (writeFailed) {
        fprintf(stderr, "\nkorvenctl: writing the output failed: %s\n",
                mp4 && !mp4->Error().empty() ? mp4->Error().c_str() : strerror(errno));
        rc = kExitLocal;
        break;
      }
      const int64_t t = NPC_F_SYS_GetTickCount64();
      if (!o.quiet && t - lastShow >= 1000) {
        const double secs = static_cast<double>(t - lastShow) / 1000.0;
        fprintf(stderr, "\rframes %lld  fps %.1f  kbit/s %.1f  key %lld   ", static_cast<long long>(st.videoFrames),
                static_cast<double>(st.videoFrames - framesAtShow) / secs,
                static_cast<double>(st.videoBytes - bytesAtShow) * 8.0 / 1000.0 / secs,
                static_cast<long long>(st.keyFrames));
        fflush(stderr);
        lastShow = t;
        framesAtShow = st.videoFrames;
        bytesAtShow = st.videoBytes;
      }
    }
    const double secs = static_cast<double>(NPC_F_SYS_GetTickCount64() - start) / 1000.0;
    if (!o.quiet) fprintf(stderr, "\n");
    // A run that got no video frame at all recorded nothing: that is a failure, not a success.
    if (rc == kExitOk && st.videoFrames == 0) {
      fprintf(stderr, "korvenctl: live view failed: no media from the device\n");
      rc = kExitTimeout;
    }
    cam.stop(o.timeoutMs);
    // The frames the frame list had to drop (a protocol-bus camera counts them).
    auto* busCam = dynamic_cast<NPC_C_VPI_NXTP_Camera*>(cam.get());
    const int64_t dropped = busCam ? busCam->NPC_F_MPI_MON_Camera_GetDroppedFrameNum() : 0;
    printf("live: %.1f s, %lld video frames (%lld key), %lld audio frames, video %s, %.1f fps, %.1f kbit/s, "
           "%lld frames dropped\n",
           secs, static_cast<long long>(st.videoFrames), static_cast<long long>(st.keyFrames),
           static_cast<long long>(st.audioFrames), mib(st.videoBytes).c_str(),
           secs > 0 ? static_cast<double>(st.videoFrames) / secs : 0.0,
           secs > 0 ? static_cast<double>(st.videoBytes) * 8.0 / 1000.0 / secs : 0.0,
           static_cast<long long>(dropped));
    if (video) printf("video written to %s\n", o.out.c_str());
    if (mp4 && !mp4->Finish() && rc == kExitOk) {
      fprintf(stderr, "korvenctl: %s\n", mp4->Error().c_str());
      rc = kExitLocal;
    }
    if (mp4) korvenctl_mp4::PrintSummary(*mp4, stdout);
    if (wav.f) {
      printf("audio written to %s\n", o.audio.c_str());
      if (st.otherAudioFrames > 0)
        printf("note: %lld audio frames of a codec korvenctl cannot decode were left out of the WAV file\n",
               static_cast<long long>(st.otherAudioFrames));
    }
  }
  cam.reset();  // stops, disconnects and destroys it before the files are closed
  if (video && fclose(video) != 0 && rc == kExitOk) rc = kExitLocal;
  if (wav.f) {
    if ((!wav.writeHeader() || fclose(wav.f) != 0) && rc == kExitOk) rc = kExitLocal;
  }
  return rc;
}

// The search command: the recordings of the span, one line each ("begin  end  seconds  bytes
// type  name"), then the total.
int runSearch(const Options& o) {
  NPC_S_MPI_MON_VCP_PARAM_SET set;
  int vendorId = 0;
  char devId[32] = "";
  if (!NPC_F_MPI_MON_VCP_ParseConnParam(o.conn.c_str(), &set) ||
      !NPC_F_MPI_MON_VCP_GetParamInt(&set, NPC_D_MPI_MON_VCP_PARAM_VENDOR_ID, &vendorId) || vendorId <= 0) {
    fprintf(stderr, "korvenctl: --conn has no VendorId=<number> pair\n");
    return kExitUsage;
  }
  NPC_F_MPI_MON_VCP_GetParamText(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_ID, devId, sizeof devId);
  NPC_S_TD_DATE_TIME from, to;
  NPC_F_SYS_StrTime_To_TdTime(o.from.c_str(), &from);
  NPC_F_SYS_StrTime_To_TdTime(o.to.c_str(), &to);

  ClientSession session;
  const int opened = session.open(o, vendorId, devId);
  if (opened >= 0) return opened;
  NPC_I_MPI_MON_Camera* cam = session.camera();
  int rc = kExitOk;
  NPC_H_MPI_MON_RESULT_LIST list = nullptr;
  if (cam->NPC_F_MPI_MON_Camera_Connect(o.timeoutMs, nullptr, 0, 0) != 0) {
    rc = failWith(cam, "connect");
  } else if (!(list = cam->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, static_cast<uint32_t>(o.typeMask)))) {
    rc = failWith(cam, "search");
  } else {
    int64_t count = 0, seconds = 0, bytes = 0;
    NPC_S_MPI_MON_REC_FILE r;
    cam->NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
    while (cam->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &r) == 1) {
      char b[NPC_D_SYS_TIME_STR_LEN] = "", e[NPC_D_SYS_TIME_STR_LEN] = "";
      NPC_F_SYS_TdTime_To_TimeStr(&r.tBeginTime, b);
      NPC_F_SYS_TdTime_To_TimeStr(&r.tEndTime, e);
      printf("%s  %s  %6d s  %10u bytes  type %d  %.*s\n", b, e, r.iRecTimeLen, static_cast<uint32_t>(r.iFileSize),
             r.iFileType, static_cast<int>(strnlen(r.sFileName, sizeof r.sFileName)), r.sFileName);
      ++count;
      seconds += r.iRecTimeLen;
      bytes += static_cast<uint32_t>(r.iFileSize);
    }
    cam->NPC_F_MPI_MON_Camera_SearchColl_Release(list);
    printf("total: %lld recordings, %lld s, %s\n", static_cast<long long>(count), static_cast<long long>(seconds),
           mib(bytes).c_str());
  }
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  return rc;
}

// --- talk --------------------------------------------------------------------------------------

// The samples of a WAV file of 16-bit mono PCM. Anything else gives false with a one-line reason
// that names what the file holds.
bool readPcmWav(const std::string& path, std::vector<uint8_t>* pcm, int* sampleRate, std::string* why) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    *why = std::string("cannot be read: ") + strerror(errno);
    return false;
  }
  std::vector<uint8_t> b;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0 && b.size() < (size_t{256} << 20)) b.insert(b.end(), chunk, chunk + n);
  fclose(f);
  auto le16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); };
  auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
  if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0) {
    *why = "not a WAV file (no RIFF/WAVE header)";
    return false;
  }
  int format = -1, channels = 0, bits = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t len = le32(at + 4);
    const size_t body = at + 8;
    if (len > b.size() - body) {
      *why = "a WAV chunk runs past the end of the file";
      return false;
    }
    if (memcmp(b.data() + at, "fmt ", 4) == 0 && len >= 16) {
      format = static_cast<int>(le16(body));
      channels = static_cast<int>(le16(body + 2));
      *sampleRate = static_cast<int>(le32(body + 4));
      bits = static_cast<int>(le16(body + 14));
      if (format == 0xFFFE && len >= 26) format = static_cast<int>(le16(body + 24));  // extensible
    } else if (memcmp(b.data() + at, "data", 4) == 0 && format >= 0) {
      if (format != 1 || channels != 1 || bits != 16 || *sampleRate < 1 || *sampleRate > 65535) {
        char t[160];
        snprintf(t, sizeof t, "not 16-bit mono PCM: found format 0x%04x, %d channel(s), %d bits, %d Hz", format,
                 channels, bits, *sampleRate);
        *why = t;
        return false;
      }
      pcm->assign(b.begin() + static_cast<long>(body), b.begin() + static_cast<long>(body + (len & ~1u)));
      return true;
    }
    at = body + len + (len & 1);
  }
  *why = format < 0 ? "no fmt chunk before the data" : "no data chunk";
  return false;
}

// The talk command: the WAV file's PCM through StartTalk and SendVocData, 40 ms per piece, paced
// by the file's sample rate; one line per second with the packets and bytes sent so far.
int runTalk(const Options& o) {
  std::vector<uint8_t> pcm;
  int rate = 0;
  std::string why;
  if (!readPcmWav(o.wav, &pcm, &rate, &why)) {
    fprintf(stderr, "korvenctl: --wav %s: %s\n", o.wav.c_str(), why.c_str());
    return kExitUsage;
  }
  // The devices take talk audio at 8 kHz and the library passes the samples on as they are:
  // audio at another rate would play at the wrong speed, so it is refused before anything is sent.
  if (rate != kTalkRate) {
    fprintf(stderr,
            "korvenctl: --wav %s: the audio is at %d Hz; talk takes %d Hz (resample it first, for example "
            "with: ffmpeg -i IN.wav -ar %d -ac 1 OUT.wav)\n",
            o.wav.c_str(), rate, kTalkRate, kTalkRate);
    return kExitUsage;
  }
  NPC_S_MPI_MON_VCP_PARAM_SET set;
  int vendorId = 0, streamNo = 0;
  char devId[32] = "";
  if (!NPC_F_MPI_MON_VCP_ParseConnParam(o.conn.c_str(), &set) ||
      !NPC_F_MPI_MON_VCP_GetParamInt(&set, NPC_D_MPI_MON_VCP_PARAM_VENDOR_ID, &vendorId) || vendorId <= 0) {
    fprintf(stderr, "korvenctl: --conn has no VendorId=<number> pair\n");
    return kExitUsage;
  }
  NPC_F_MPI_MON_VCP_GetParamText(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_ID, devId, sizeof devId);
  NPC_F_MPI_MON_VCP_GetParamInt(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_STREAM_NO, &streamNo);

  ClientSession session;
  const int opened = session.open(o, vendorId, devId);
  if (opened >= 0) return opened;
  NPC_I_MPI_MON_Camera* cam = session.camera();
  int rc = kExitOk;
  if (cam->NPC_F_MPI_MON_Camera_Connect(o.timeoutMs, nullptr, 0, 0) != 0) {
    rc = failWith(cam, "connect");
  } else if (cam->NPC_F_MPI_MON_Camera_Play(streamNo, 0, 0) != 0) {
    rc = failWith(cam, "live view");
  } else if (cam->NPC_F_MPI_MON_Camera_StartTalk(kAudioCodecPcm, 16, rate, -1) != 0) {
    rc = failWith(cam, "start talk");
  } else {
    // 40 ms of samples per piece (at least one sample).
    const size_t piece = std::max<size_t>(2, static_cast<size_t>(rate) * 2 / 25 & ~size_t{1});
    const auto start = std::chrono::steady_clock::now();
    auto nextLine = start + std::chrono::seconds(1);
    int64_t packets = 0, bytes = 0;
    for (size_t at = 0; at < pcm.size() && !g_stop; at += piece) {
      // Each piece is due when the samples before it have played.
      const auto due = start + std::chrono::microseconds(static_cast<int64_t>(at / 2) * 1000000 / rate);
      std::this_thread::sleep_until(due);
      const int n = static_cast<int>(std::min(piece, pcm.size() - at));
      const int ts = static_cast<int>(static_cast<int64_t>(at / 2) * 1000 / rate);
      if (cam->NPC_F_MPI_MON_Camera_SendVocData(ts, pcm.data() + at, n, 0) != 0) {
        rc = failWith(cam, "send talk audio");
        break;
      }
      ++packets;
      bytes += n;
      const auto now = std::chrono::steady_clock::now();
      if (!o.quiet && now >= nextLine) {
        printf("talk: %lld s, %lld packets, %lld bytes\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()),
               static_cast<long long>(packets), static_cast<long long>(bytes));
        fflush(stdout);
        nextLine += std::chrono::seconds(1);
      }
    }
    // The talk lasts as long as its audio: the last piece plays out before the talk stops, and
    // the engine has sent what was queued before the talk connection closes.
    if (rc == kExitOk && !g_stop)
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(pcm.size() / 2) * 1000000 / rate));
    if (rc == kExitOk) {
      printf("talk: done, %lld packets, %lld bytes%s\n", static_cast<long long>(packets), static_cast<long long>(bytes),
             g_stop ? " (stopped)" : "");
    }
    cam->NPC_F_MPI_MON_Camera_StopTalk();
  }
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  return rc;
}

// The playback and download commands: the recording by name or by time, its frames written as
// live writes them until the frame flagged last (or --seconds); a download shows the device's
// progress notices as a bar.
int runRecording(const Options& o, bool download) {
  const char* what = download ? "download" : "playback";
  NPC_S_MPI_MON_VCP_PARAM_SET set;
  int vendorId = 0;
  char devId[32] = "";
  if (!NPC_F_MPI_MON_VCP_ParseConnParam(o.conn.c_str(), &set) ||
      !NPC_F_MPI_MON_VCP_GetParamInt(&set, NPC_D_MPI_MON_VCP_PARAM_VENDOR_ID, &vendorId) || vendorId <= 0) {
    fprintf(stderr, "korvenctl: --conn has no VendorId=<number> pair\n");
    return kExitUsage;
  }
  NPC_F_MPI_MON_VCP_GetParamText(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_ID, devId, sizeof devId);
  NPC_S_TD_DATE_TIME from{}, to{};
  const bool byTime = o.file.empty();
  if (byTime) {
    NPC_F_SYS_StrTime_To_TdTime(o.from.c_str(), &from);
    NPC_F_SYS_StrTime_To_TdTime(o.to.c_str(), &to);
  }
  FILE* video = nullptr;
  WavFile wav;
  std::unique_ptr<korvenctl_mp4::Writer> mp4;
  if (korvenctl_mp4::IsContainerName(o.out)) {
    std::string why;
    if (!(mp4 = korvenctl_mp4::Open(o.out, korvenctl_mp4::Settings{o.fragmented, nullptr}, &why))) {
      fprintf(stderr, "korvenctl: %s\n", why.c_str());
      return korvenctl_mp4::Available() ? kExitLocal : kExitUsage;
    }
  } else if (!o.out.empty() && !(video = fopen(o.out.c_str(), "wb"))) {
    fprintf(stderr, "korvenctl: cannot write %s: %s\n", o.out.c_str(), strerror(errno));
    return kExitLocal;
  }
  if (!o.audio.empty() && (!(wav.f = fopen(o.audio.c_str(), "wb+")) || !wav.writeHeader())) {
    fprintf(stderr, "korvenctl: cannot write %s: %s\n", o.audio.c_str(), strerror(errno));
    if (video) fclose(video);
    if (wav.f) fclose(wav.f);
    return kExitLocal;
  }
  ClientSession session;
  const int opened = session.open(o, vendorId, devId);
  if (opened >= 0) {
    if (video) fclose(video);
    if (wav.f) fclose(wav.f);
    return opened;
  }
  NPC_I_MPI_MON_Camera* cam = session.camera();
  int rc = kExitOk;
  Stats st;
  bool writeFailed = false, ended = false;
  uint32_t downloadId = 0;
  NPC_S_MPI_MON_REC_FILE file{};
  memcpy(file.sFileName, o.file.data(), std::min<size_t>(o.file.size(), sizeof file.sFileName - 1));
  int started = -1;
  if (cam->NPC_F_MPI_MON_Camera_Connect(o.timeoutMs, nullptr, 0, 0) != 0) {
    rc = failWith(cam, "connect");
  } else if (download) {
    started = byTime ? cam->NPC_F_MPI_MON_Camera_RecFile_StartDownByTime(&from, &to, -1, 0, &downloadId)
                     : cam->NPC_F_MPI_MON_Camera_RecFile_StartDown(file.sFileName, 0, nullptr, nullptr, &downloadId);
    started = started == 1 ? 0 : 1;
  } else {
    started = byTime ? cam->NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(&from, &to, nullptr, 0, -1, 0, nullptr, 0)
                     : cam->NPC_F_MPI_MON_Camera_StartPlayFile(&file, 0);
  }
  if (rc == kExitOk && started != 0) rc = failWith(cam, what);
  if (rc == kExitOk) {
    const int64_t start = NPC_F_SYS_GetTickCount64();
    const int64_t end = start + static_cast<int64_t>(o.seconds) * 1000;
    int64_t lastShow = 0;
    while (!g_stop && !ended && !writeFailed) {
      const int64_t now = NPC_F_SYS_GetTickCount64();
      if (now >= end) break;
      if (cam->NPC_F_MPI_MON_Camera_GetState() == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED) {
        fprintf(stderr, "\nkorvenctl: %s failed: the device closed the session\n", what);
        rc = kExitSession;
        break;
      }
      const int wait = static_cast<int>(std::min<int64_t>(200, end - now));
      NPC_S_MPI_MON_MEDIA_FRAME* f = download ? cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(downloadId, wait)
                                              : cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(wait);
      if (f) {
        const NPC_S_MON_MEDIA_FRAME_HEAD& h = f->tFrameHead;
        if (h.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO && f->iFrameDataLen > 0) {
          ++st.videoFrames;
          if (h.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I) ++st.keyFrames;
          st.videoBytes += f->iFrameDataLen;
          if (video && !writeAnnexB(video, f->pFrameData, f->iFrameDataLen)) writeFailed = true;
          if (mp4 && !mp4->Add(korvenctl_mp4::FrameOf(*f))) writeFailed = true;
        } else if (h.iMediaType == NPC_D_MON_MEDIA_TYPE_AUDIO && f->iFrameDataLen > 0) {
          ++st.audioFrames;
          st.audioBytes += f->iFrameDataLen;
          if (mp4 && !mp4->Add(korvenctl_mp4::FrameOf(*f))) writeFailed = true;
          if (wav.f) {
            const int added = wav.addFrame(h, f->pFrameData, f->iFrameDataLen);
            if (added < 0) writeFailed = true;
            if (added == 0) ++st.otherAudioFrames;
          }
        }
        ended = h.iFrameFlag != 0;
        cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
      } else if (download && cam->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(downloadId) == 100) {
        ended = true;  // no frame flagged last: the device's notice said done and nothing is left
      }
      const int64_t t = NPC_F_SYS_GetTickCount64();
      if (!o.quiet && (t - lastShow >= 200 || ended)) {
        if (download) {
          const int pct = std::max(0, std::min(100, cam->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(downloadId)));
          const int bar = pct * 40 / 100;
          fprintf(stderr, "\r[%.*s%.*s] %3d%%  frames %lld   ", bar, "########################################",
                  40 - bar, "                                        ", pct, static_cast<long long>(st.videoFrames));
        } else {
          fprintf(stderr, "\rframes %lld  key %lld   ", static_cast<long long>(st.videoFrames),
                  static_cast<long long>(st.keyFrames));
        }
        fflush(stderr);
        lastShow = t;
      }
    }
    if (writeFailed) {
      fprintf(stderr, "\nkorvenctl: writing the output failed: %s\n",
                mp4 && !mp4->Error().empty() ? mp4->Error().c_str() : strerror(errno));
      rc = kExitLocal;
    } else if (rc == kExitOk && !ended && !g_stop && NPC_F_SYS_GetTickCount64() < end) {
      rc = kExitTimeout;
    }
    if (!o.quiet) fprintf(stderr, "\n");
    if (download) {
      cam->NPC_F_MPI_MON_Camera_RecFile_StopDown(downloadId);
    } else {
      cam->NPC_F_MPI_MON_Camera_Stop(o.timeoutMs);
    }
    const double secs = static_cast<double>(NPC_F_SYS_GetTickCount64() - start) / 1000.0;
    printf("%s: %.1f s, %lld video frames (%lld key), %lld audio frames, video %s%s\n", what, secs,
           static_cast<long long>(st.videoFrames), static_cast<long long>(st.keyFrames),
           static_cast<long long>(st.audioFrames), mib(st.videoBytes).c_str(), ended ? ", to the end" : "");
    if (video) printf("video written to %s\n", o.out.c_str());
    if (mp4 && !mp4->Finish() && rc == kExitOk) {
      fprintf(stderr, "korvenctl: %s\n", mp4->Error().c_str());
      rc = kExitLocal;
    }
    if (mp4) korvenctl_mp4::PrintSummary(*mp4, stdout);
    if (wav.f) {
      printf("audio written to %s\n", o.audio.c_str());
      if (st.otherAudioFrames > 0)
        printf("note: %lld audio frames of a codec korvenctl cannot decode were left out of the WAV file\n",
               static_cast<long long>(st.otherAudioFrames));
    }
  }
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  if (video && fclose(video) != 0 && rc == kExitOk) rc = kExitLocal;
  if (wav.f && (!wav.writeHeader() || fclose(wav.f) != 0) && rc == kExitOk) rc = kExitLocal;
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return kExitUsage;
  }
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    usage(stdout);
    return kExitOk;
  }
  if (cmd == "netcheck") return korvenctl_netcheck::Run(argc, argv);
  if (cmd == "login" || cmd == "devstate") return korvenctl_login::Run(argc, argv);
  if (cmd == "arm" || cmd == "records" || cmd == "share" || cmd == "thumb") return korvenctl_account::Run(argc, argv);
  if (cmd == "convert") return korvenctl_mp4::RunConvert(argc, argv);
  if (cmd == "preconnect") return korvenctl_preconnect::Run(argc, argv);
  for (const korvenctl_verbs::Verb& v : korvenctl_verbs::kVerbs) {
    if (cmd != v.name) continue;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return v.run(argc, argv);
  }
  if (cmd != "live" && cmd != "search" && cmd != "talk" && cmd != "playback" && cmd != "download") {
    fprintf(stderr, "korvenctl: unknown command %s (see korvenctl --help)\n", cmd.c_str());
    return kExitUsage;
  }
  Options o;
  const int parsed = parseArgs(argc, argv, &o);
  if (parsed >= 0) return parsed;

  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(o.verbose ? 1 : 0);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  if (cmd == "talk") return runTalk(o);
  if (cmd == "playback" || cmd == "download") return runRecording(o, cmd == "download");
  return cmd == "search" ? runSearch(o) : runLive(o);
}
