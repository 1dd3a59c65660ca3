// korvenctl serial: serial-port pass-through.
//
//   korvenctl serial send (--hex HEX | --text TEXT) --conn "..." [--port P] [--baud B]
//                    [--data-bits N] [options]
//
// Opens the device's serial port with the line settings, writes the bytes, and closes the port.
// The open order's parameters are the port, 0, the baud rate and the data bits (an HZXM device
// takes port 0 as its RS232 port and any other as RS485; a QXSP device reads them itself).
//
// Nothing the device's serial port receives comes back: the library passes no serial data up
// (a QXSP device's serial data messages are ignored and an HZXM device's serial answers only
// logged; the camera's pass-through list carries a QXSP device's custom requests, not serial
// data). korvenctl prints what it sent and says that no answer can be shown.
#include <cctype>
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

void serialUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl serial send (--hex HEX | --text TEXT) --conn \"<connect-parameter string>\" [options]\n"
          "\n"
          "Opens the device's serial port, writes the bytes and closes the port. What the port\n"
          "receives is not passed up by the library, so no answer is printed.\n"
          "\noptions:\n"
          "  --hex HEX        the bytes as hex digits (\"a501ff\")\n"
          "  --text TEXT      the bytes as text\n"
          "  --port P         the device's serial port, 0..255 (default 0; HZXM: 0 RS232, others RS485)\n"
          "  --baud B         baud rate, 50..4000000 (default 9600)\n"
          "  --data-bits N    data bits, 5..8 (default 8)\n"
          "%s\n%s",
          kCommonOptionsHelp, kExitCodesHelp);
}

bool number(const char* s, long lo, long hi, int* out) {
  char* end = nullptr;
  const long v = strtol(s, &end, 10);
  if (!*s || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

bool hexBytes(const std::string& s, std::vector<uint8_t>* out) {
  if (s.empty() || s.size() % 2) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    char pair[3] = {s[i], s[i + 1], 0};
    char* end = nullptr;
    const long v = strtol(pair, &end, 16);
    if (*end || !isxdigit(static_cast<unsigned char>(pair[0]))) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

}  // namespace

namespace korvenctl_verbs {

int RunSerial(int argc, char** argv) {
  Options o;
  std::vector<uint8_t> bytes;
  bool given = false;
  int port = 0, baud = 9600, dataBits = 8;
  auto num = [](const char* name, long lo, long hi, int* out) {
    return [=](const char* v) {
      if (number(v, lo, hi, out)) return true;
      fprintf(stderr, "korvenctl: %s must be a whole number from %ld to %ld\n", name, lo, hi);
      return false;
    };
  };
  const int parsed = ParseArgs(
      argc, argv, &o,
      {{"--hex", true,
        [&](const char* v) {
          bytes.clear();
          if (given || !hexBytes(v, &bytes) || bytes.size() > 1024) {
            fprintf(stderr, "korvenctl: --hex takes 1 to 1024 bytes as pairs of hex digits (one of --hex, --text)\n");
            return false;
          }
          return given = true;
        }},
       {"--text", true,
        [&](const char* v) {
          const size_t n = strlen(v);
          if (given || n == 0 || n > 1024) {
            fprintf(stderr, "korvenctl: --text takes 1 to 1024 bytes (one of --hex, --text)\n");
            return false;
          }
          bytes.assign(v, v + n);
          return given = true;
        }},
       {"--port", true, num("--port", 0, 255, &port)},
       {"--baud", true, num("--baud", 50, 4000000, &baud)},
       {"--data-bits", true, num("--data-bits", 5, 8, &dataBits)}},
      serialUsage);
  if (parsed >= 0) return parsed;
  if (o.args.size() != 1 || o.args[0] != "send" || !given) {
    fprintf(stderr, "korvenctl: serial takes \"send\" with --hex or --text (see korvenctl serial --help)\n");
    return kExitUsage;
  }
  Session s;
  const int opened = s.open(o);
  if (opened >= 0) return opened;
  NPC_I_MPI_MON_Camera* cam = s.camera();
  // Open: the port, 0, the baud rate, the data bits.
  if (cam->NPC_F_MPI_MON_Camera_ComOpen(port, 0, baud, dataBits, 0, 0) != 0) return s.fail("serial open");
  int rc = kExitOk;
  if (cam->NPC_F_MPI_MON_Camera_ComSendData(port, 0, bytes.data(), static_cast<int>(bytes.size())) != 0) {
    rc = s.fail("serial send");
  } else {
    printf("serial: %zu bytes sent to port %d (%d baud, %d data bits)\n", bytes.size(), port, baud, dataBits);
    fprintf(stderr, "korvenctl: note: the device's serial answers are not passed up by the library; none shown\n");
  }
  if (cam->NPC_F_MPI_MON_Camera_ComClose(port, 0) != 0 && rc == kExitOk) rc = s.fail("serial close");
  return rc;
}

}  // namespace korvenctl_verbs
