// bench_jni: starts a JVM through the invocation API and runs the Java side of the binding's
// benchmark (tests/jni/java/KorvenBench.java) against the test build of the library
// (libKorvenTest.so). Prints its "BENCH" lines: jni_video_pull_ns_4k and jni_video_pull_ns_200k
// (each also against System.arraycopy; and the 200k pull of frames just written, a few at a
// time, jni_video_pull_ns_200k_fresh, also against the copy of arrays another thread just wrote),
// jni_bare_call_ns, jni_null_handle_ns, jni_devnode_next_ns,
// jni_search_entry_ns and jni_yuvdeal_1080p_vs_arraycopy; the camera entry points' figures
// (tests/jni/java/CameraBench.java): jni_cfg_get_overhead_ns_3, _6, _71,
// jni_cfg_set_overhead_ns_3, _6, jni_recfile_next_ns and jni_send_voc_overhead_ns; and the
// com.korven frame listener's (tests/jni/java/com/korven/ListenerBench.java).
//
// java_listener_latency_p99_ms needs a real client on the QXSP device simulator, and
// jni_dnp_state_ns a port mapping server's client; a client
// starts the LAN search: the library the JVM loads is a copy of its own, which this program's
// loopback broadcast target does not reach, so the program runs in a private network namespace
// (scripts/netns_run, which it re-executes itself under unless it runs there already). Where the
// machine allows none, the simulator is not started and those figures are left out.
#include <jni.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

bool inPrivateNamespace() {
  const char* v = getenv("KORVEN_PRIVATE_NETNS");
  return v && strcmp(v, "1") == 0;
}

// Runs this program again under scripts/netns_run, once (the marker stops a second try where
// netns_run had to run it on the machine's network).
void enterNamespace(char** argv) {
  if (inPrivateNamespace() || getenv("KORVEN_BENCH_JNI_NETNS_TRIED")) return;
  setenv("KORVEN_BENCH_JNI_NETNS_TRIED", "1", 1);
  const char* src = getenv("KORVEN_SOURCE_DIR");
  std::string script = std::string(src && *src ? src : KORVEN_SOURCE_DIR) + "/scripts/netns_run";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = 0;
  std::vector<char*> av = {&script[0], self};
  for (char** a = argv + 1; *a; ++a) av.push_back(*a);
  av.push_back(nullptr);
  fflush(stdout);
  execv(script.c_str(), av.data());
  fprintf(stderr, "bench_jni: cannot run %s\n", script.c_str());
}

}  // namespace

int main(int, char** argv) {
  enterNamespace(argv);
  korven_bench::Simulator qxsp;
  std::string qxspPort = "-Dkorven.bench.qxsp=";
  if (!inPrivateNamespace()) {
    fprintf(stderr, "bench_jni: no private network namespace; java_listener_latency_p99_ms left out\n");
  } else if (qxsp.start("sim.qxsp_device", {"--quiet", "--bench-fps", "25"})) {
    qxspPort += std::to_string(qxsp.port());
  } else {
    fprintf(stderr, "bench_jni: the QXSP simulator did not start\n");
    return 1;
  }
  std::string cp = std::string("-Djava.class.path=") + KORVEN_BENCH_JNI_CLASSES;
  std::string lp = std::string("-Djava.library.path=") + KORVEN_BENCH_JNI_LIBDIR;
  JavaVMOption options[3];
  options[0].optionString = &cp[0];
  options[1].optionString = &lp[0];
  options[2].optionString = &qxspPort[0];
  JavaVMInitArgs vmArgs{};
  vmArgs.version = JNI_VERSION_1_8;
  vmArgs.nOptions = 3;
  vmArgs.options = options;
  vmArgs.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &vmArgs) != JNI_OK) {
    fprintf(stderr, "bench_jni: the JVM did not start\n");
    return 1;
  }
  int rc = 1;
  jclass cls = env->FindClass("KorvenBench");
  jmethodID mainId = cls ? env->GetStaticMethodID(cls, "main", "([Ljava/lang/String;)V") : nullptr;
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray noArgs = stringClass ? env->NewObjectArray(0, stringClass, nullptr) : nullptr;
  if (mainId && noArgs) {
    env->CallStaticVoidMethod(cls, mainId, noArgs);
    rc = env->ExceptionCheck() ? 1 : 0;
  }
  if (env->ExceptionCheck()) env->ExceptionDescribe();
  vm->DestroyJavaVM();
  return rc;
}
