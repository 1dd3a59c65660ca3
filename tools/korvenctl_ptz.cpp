// korvenctl ptz and reboot.
//
//   korvenctl ptz ACTION [N] --conn "..." [--speed S] [--seconds T] [options]
//   korvenctl reboot --conn "..." --yes [options]
//
// ptz starts the live view (the camera takes PTZ orders only while it plays) and sends one PTZ
// order: a movement (up, down, left, right, left-up, right-up, left-down, right-down, zoom-in,
// zoom-out, focus-far, focus-near, iris-open, iris-close) at --speed for --seconds, then the
// stop; or stop; or a preset action (preset-set N, preset-go N, preset-clear N). The codes are
// the device protocol modules' common PTZ codes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/korvenctl_device.h"
#include "tools/korvenctl_verbs.h"

namespace {

using namespace korvenctl_device;

// Pairs a verb word with the code sent to the camera; preset decides whether the number sent is
// the preset number or the speed, and whether RunPtz requires a second word.
struct PtzAction {
  const char* name;
  int code;
  bool preset;  // takes a preset number instead of a speed
};

// Code 0 is the stop order, which RunPtz also sends by itself after a timed movement; preset
// entries and code 0 are the only ones that get no timed stop. The help lists the names in this
// order.
const PtzAction kActions[] = {
    {"stop", 0, false},          {"preset-set", 8, true},     {"preset-clear", 9, true},
    {"zoom-in", 11, false},      {"zoom-out", 12, false},     {"focus-far", 13, false},
    {"focus-near", 14, false},   {"iris-open", 15, false},    {"iris-close", 16, false},
    {"up", 21, false},           {"down", 22, false},         {"left", 23, false},
    {"right", 24, false},        {"left-up", 25, false},      {"right-up", 26, false},
    {"left-down", 27, false},    {"right-down", 28, false},   {"preset-go", 39, true},
};

void ptzUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl ptz ACTION [PRESET] --conn \"<connect-parameter string>\" [--speed S] [--seconds T]\n"
          "\n"
          "Starts the live view and sends one PTZ order. ACTION is one of:");
  // The action list is printed from the table, so a new entry shows up in the help without other
  // changes.
  for (const PtzAction& a : kActions) fprintf(out, " %s", a.name);
  fprintf(out,
          ".\nA movement runs at --speed for --seconds, then the stop is sent; preset-set, preset-go\n"
          "and preset-clear take the preset number.\n"
          "\noptions:\n"
          "  --speed S        movement speed, 1..255 (default 4)\n"
          "  --seconds T      how long a movement runs, 0..60 (default 1; 0: no stop is sent)\n"
          "%s\n%s",
          kCommonOptionsHelp, kExitCodesHelp);
}

void rebootUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl reboot --conn \"<connect-parameter string>\" --yes [options]\n"
          "\n"
          "Restarts the device. Without --yes nothing is sent.\n"
          "\noptions:\n  --yes            really restart the device\n%s\n%s",
          kCommonOptionsHelp, kExitCodesHelp);
}

// Accepts only a whole decimal string with nothing after it, inside lo..hi; null and empty are
// refused. For example, "4x" fails on the trailing character and "300" fails for hi 255. On
// failure *out is left alone, so the caller's default stays.
bool number(const char* s, int lo, int hi, int* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  const long v = strtol(s, &end, 10);
  if (*end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

namespace korvenctl_verbs {

int RunPtz(int argc, char** argv) {
  Options o;
  // These defaults are the ones the help text promises (speed 4, one second).
  int speed = 4, seconds = 1;
  const int parsed = ParseArgs(
      argc, argv, &o,
      {{"--speed", true,
        [&](const char* v) {
          if (number(v, 1, 255, &speed)) return true;
          fprintf(stderr, "korvenctl: --speed must be a whole number from 1 to 255\n");
          return false;
        }},
       {"--seconds", true,
        [&](const char* v) {
          if (number(v, 0, 60, &seconds)) return true;
          fprintf(stderr, "korvenctl: --seconds must be a whole number from 0 to 60\n");
          return false;
        }}},
      ptzUsage);
  // A non-negative result is already the exit code (help shown or a bad option); only a negative
  // one lets the verb go on.
  if (parsed >= 0) return parsed;
  const PtzAction* act = nullptr;
  // Every entry is compared and the last match wins; with no words act stays null.
  for (const PtzAction& a : kActions)
    if (!o.args.empty() && o.args[0] == a.name) act = &a;
  if (!act) {
    // The unknown word is added to the message only when a word was given.
    fprintf(stderr, "korvenctl: ptz needs an action (see korvenctl ptz --help)%s%s\n",
            o.args.empty() ? "" : "; unknown action ", o.args.empty() ? "" : o.args[0].c_str());
    return kExitUsage;
  }
  int preset = 0;
  // A preset action needs exactly two words with a number 1..255 ("preset-go 3" passes, "preset-go
  // 0" does not); every other action needs exactly one word, so "up 3" is refused.
  if (act->preset ? (o.args.size() != 2 || !number(o.args[1].c_str(), 1, 255, &preset)) : o.args.size() != 1) {
    fprintf(stderr, act->preset ? "korvenctl: ptz %s takes a preset number from 1 to 255\n"
                                : "korvenctl: ptz %s takes no number\n",
            act->name);
    return kExitUsage;
  }
  Session s;
  const int opened = s.open(o);
  // As with ParseArgs, a non-negative result is the exit code of a failed open.
  if (opened >= 0) return opened;
  NPC_I_MPI_MON_Camera* cam = s.camera();
  // The live view has to be playing before PtzControl; if Play fails the verb returns without
  // calling Stop.
  if (cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0) != 0) return s.fail("live view");
  // The single number sent: "preset-go 3" sends 3, "up" with default options sends 4.
  const uint32_t p1 = static_cast<uint32_t>(act->preset ? preset : speed);
  int rc = kExitOk;
  if (cam->NPC_F_MPI_MON_Camera_PtzControl(act->code, p1, 0, 0, o.timeoutMs) != 0) {
    rc = s.fail("ptz");
  } else {
    // Only real movements are followed by a stop; stop itself and the preset actions are single
    // orders.
    const bool moves = !act->preset && act->code != 0;
    printf(act->preset ? "ptz: %s %u\n" : "ptz: %s, speed %u\n", act->name, p1);
    // With --seconds 0 the movement is left running and no stop is sent.
    if (moves && seconds > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      if (cam->NPC_F_MPI_MON_Camera_PtzControl(0, 0, 0, 0, o.timeoutMs) != 0) {
        rc = s.fail("ptz stop");
      } else {
        printf("ptz: stop after %d s\n", seconds);
      }
    }
  }
  // Stop runs whether the PTZ orders worked or not; its result is ignored so rc keeps the PTZ
  // outcome.
  cam->NPC_F_MPI_MON_Camera_Stop(o.timeoutMs);
  return rc;
}

int RunReboot(int argc, char** argv) {
  Options o;
  const int parsed = ParseArgs(argc, argv, &o,
                               {{"--yes", false,
                                 [&](const char*) {
                                   o.yes = true;
                                   return true;
                                 }}},
                               rebootUsage);
  if (parsed >= 0) return parsed;
  if (!o.args.empty()) {
    fprintf(stderr, "korvenctl: reboot takes no words (see korvenctl reboot --help)\n");
    return kExitUsage;
  }
  // The --yes check comes before the session opens, so without it nothing connects.
  if (!o.yes) {
    fprintf(stderr, "korvenctl: reboot restarts the device: give --yes to do it\n");
    return kExitUsage;
  }
  Session s;
  const int opened = s.open(o);
  if (opened >= 0) return opened;
  // No stop or close is done here; success is reported as soon as the reboot order is accepted.
  if (s.camera()->NPC_F_MPI_MON_Camera_DevReboot() != 0) return s.fail("reboot");
  printf("reboot: the device is restarting\n");
  return kExitOk;
}

}  // namespace korvenctl_verbs
