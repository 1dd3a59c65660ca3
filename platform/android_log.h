// The Android log as the binding calls it. On Android this is <android/log.h>; elsewhere a
// stand-in with the same priorities and signature writes each line to the library's log
// (runtime/log.h), so the binding's lines reach the log hook, the files and the log service.
#ifndef KORVEN_PLATFORM_ANDROID_LOG_H
#define KORVEN_PLATFORM_ANDROID_LOG_H

#if defined(__ANDROID__)
#include <android/log.h>
#else

// Android's priorities, same values.
typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,
} android_LogPriority;

// Formats the message (at most 1023 bytes are kept) and writes "tag: message" to the library's
// log: priorities from ANDROID_LOG_WARN up as a log line (level 2), the rest as an information
// line (level 3); ANDROID_LOG_SILENT writes nothing. One trailing line feed is dropped, since
// the log ends every line itself. Returns the number of bytes written, as Android's does.
extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

#endif
#endif
