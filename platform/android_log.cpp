// The stand-in for the Android log where the platform has none (see android_log.h).
#include "platform/android_log.h"

#if !defined(__ANDROID__)
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/log.h"

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  if (prio == ANDROID_LOG_SILENT || !fmt) return 0;
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  // A negative n is a formatting failure and nothing is logged. A message longer than 1023 bytes
  // is cut, so len is taken from the buffer rather than from n.
  if (n < 0) return 0;
  size_t len = strlen(msg);
  if (len > 0 && msg[len - 1] == '\n') msg[--len] = '\0';
  char line[1100];
  snprintf(line, sizeof line, "%s: %s", tag ? tag : "", msg);
  if (prio >= ANDROID_LOG_WARN) {
    NPC_F_LOG_SR_WriteLog(line, 2);
  } else {
    NPC_F_LOG_SR_ShowInfo(line);
  }
  // The count leaves out the tag and any dropped line feed.
  return static_cast<int>(len);
}
#endif
