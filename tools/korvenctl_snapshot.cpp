// korvenctl snapshot: the device's timed snapshot.
//
//   korvenctl snapshot --conn "..." [--type T] [--json] [options]
//
// Asks the device for a snapshot of the given type and prints what it answers: four 64-byte
// texts (where the device keeps the pictures, in its own terms), one line each, empty ones left
// out; with --json one object with the four texts.
//
// No camera operation hands out the picture itself: the timed snapshot answers only those texts,
// and neither the configuration records nor the custom calls carry picture data. So --out
// FILE.jpg is refused (exit 2) before anything connects, with the reason.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/korvenctl_device.h"
#include "tools/korvenctl_verbs.h"

namespace {

using namespace korvenctl_device;

constexpr int kBlockSize = 64;
constexpr int kBlocks = 4;
// The four blocks start at these offsets of the answer body.
constexpr int kFirstBlock = 12;

void snapshotUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl snapshot --conn \"<connect-parameter string>\" [--type T] [options]\n"
          "\n"
          "Asks the device for a timed snapshot and prints the four texts it answers with (where it\n"
          "keeps the pictures), one line each. The devices do not hand the picture itself to the\n"
          "library, so there is no picture file to write (--out is refused).\n"
          "\noptions:\n"
          "  --type T         the snapshot type, 0..255 (default 0)\n"
          "%s\n%s",
          kCommonOptionsHelp, kExitCodesHelp);
}

}  // namespace

namespace korvenctl_verbs {

int RunSnapshot(int argc, char** argv) {
  Options o;
  int type = 0;
  const int parsed = ParseArgs(argc, argv, &o,
                               {{"--type", true,
                                 [&](const char* v) {
                                   char* end = nullptr;
                                   const long t = strtol(v, &end, 10);
                                   if (*v && !*end && t >= 0 && t <= 255) {
                                     type = static_cast<int>(t);
                                     return true;
                                   }
                                   fprintf(stderr, "korvenctl: --type must be a whole number from 0 to 255\n");
                                   return false;
                                 }},
                                {"--out", true,
                                 [](const char*) {
                                   fprintf(stderr,
                                           "korvenctl: snapshot --out: no picture to write: the device answers a "
                                           "snapshot with the texts of where it keeps the pictures, not with the "
                                           "picture (run snapshot without --out to print them)\n");
                                   return false;
                                 }}},
                               snapshotUsage);
  if (parsed >= 0) return parsed;
  if (!o.args.empty()) {
    fprintf(stderr, "korvenctl: snapshot takes no words (see korvenctl snapshot --help)\n");
    return kExitUsage;
  }
  Session s;
  const int opened = s.open(o);
  if (opened >= 0) return opened;
  char* buf = nullptr;
  int len = 0;
  if (s.camera()->NPC_F_MPI_MON_Camera_TimerSnapshot(type, &buf, &len) != 0) return s.fail("snapshot");
  std::string texts[kBlocks];
  for (int i = 0; i < kBlocks; ++i) {
    const int at = kFirstBlock + i * kBlockSize;
    if (len >= at + kBlockSize) texts[i] = std::string(buf + at, strnlen(buf + at, kBlockSize));
  }
  s.camera()->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  if (o.json) {
    printf("{\"type\":%d,\"blocks\":[%s,%s,%s,%s]}\n", type, JsonString(texts[0]).c_str(), JsonString(texts[1]).c_str(),
           JsonString(texts[2]).c_str(), JsonString(texts[3]).c_str());
  } else {
    for (int i = 0; i < kBlocks; ++i)
      if (!texts[i].empty()) printf("snapshot %d: %s\n", i + 1, texts[i].c_str());
  }
  return kExitOk;
}

}  // namespace korvenctl_verbs
