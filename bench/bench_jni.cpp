// bench_jni: starts a JVM through the invocation API and runs the Java side of the binding's
// benchmark (tests/jni/java/KorvenBench.java) against the test build of the library
// (libKorvenTest.so). Prints its "BENCH" lines: jni_video_pull_ns_4k and jni_video_pull_ns_200k
// (each also against System.arraycopy), jni_bare_call_ns, jni_null_handle_ns, jni_devnode_next_ns,
// jni_search_entry_ns and jni_yuvdeal_1080p_vs_arraycopy; the camera entry points' figures
// (tests/jni/java/CameraBench.java): jni_cfg_get_overhead_ns_3, _6, _71,
// jni_cfg_set_overhead_ns_3, _6, jni_recfile_next_ns and jni_send_voc_overhead_ns.
#include <jni.h>

#include <cstdio>
#include <string>

int main() {
  std::string cp = std::string("-Djava.class.path=") + KORVEN_BENCH_JNI_CLASSES;
  std::string lp = std::string("-Djava.library.path=") + KORVEN_BENCH_JNI_LIBDIR;
  JavaVMOption options[2];
  options[0].optionString = &cp[0];
  options[1].optionString = &lp[0];
  JavaVMInitArgs vmArgs{};
  vmArgs.version = JNI_VERSION_1_8;
  vmArgs.nOptions = 2;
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
