# The JVM harness of the Java binding (tests/jni/run_harness.py): the test classes compiled
# with the com.stream classes, the test build of the library (libKorvenTest.so: the binding
# plus the hooks of tests/jni/hooks), the export check of libKorven.so, and the two harness runs
# under java -Xcheck:jni. The sanitizer runtime is preloaded into the JVM (see the runner).
if(NOT TARGET Korven)
  return()
endif()

file(GLOB_RECURSE KORVEN_JNI_TEST_JAVA CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/java/*.java)
set(KORVEN_JNI_TEST_CLASSES ${CMAKE_BINARY_DIR}/jni_test_classes)
set(KORVEN_JNI_TEST_HEADERS ${CMAKE_BINARY_DIR}/jni_test_headers)
add_custom_command(
  OUTPUT ${KORVEN_JNI_TEST_HEADERS}/com_stream_KorvenTestHooks.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVEN_JNI_TEST_HEADERS} ${KORVEN_JNI_TEST_CLASSES}
  COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:all -Werror -h ${KORVEN_JNI_TEST_HEADERS}
          -d ${KORVEN_JNI_TEST_CLASSES} ${KORVEN_JAVA_SOURCES} ${KORVEN_JNI_TEST_JAVA}
  COMMAND ${CMAKE_COMMAND} -E touch ${KORVEN_JNI_TEST_HEADERS}/com_stream_KorvenTestHooks.h
  DEPENDS ${KORVEN_JAVA_SOURCES} ${KORVEN_JNI_TEST_JAVA}
  COMMENT "javac: the JVM harness"
  VERBATIM)
add_custom_target(korven_jni_test_classes ALL DEPENDS ${KORVEN_JNI_TEST_HEADERS}/com_stream_KorvenTestHooks.h)

korven_add_jni_library(KorvenTest ${CMAKE_CURRENT_LIST_DIR}/hooks/korven_test_hooks.cpp)
add_dependencies(KorvenTest korven_jni_test_classes)
target_include_directories(KorvenTest PRIVATE ${KORVEN_JNI_TEST_HEADERS})
set_target_properties(KorvenTest PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_test(NAME jni_symbols
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_jni_symbols.py $<TARGET_FILE:Korven>
                 ${KORVEN_JNI_HEADER_DIR})
set_tests_properties(jni_symbols PROPERTIES LABELS jni TIMEOUT 60)

# The sanitizer runtime the JVM must load first.
set(KORVEN_JNI_PRELOAD "")
if(KORVEN_SANITIZE STREQUAL "address")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE KORVEN_JNI_PRELOAD
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
elseif(KORVEN_SANITIZE STREQUAL "thread")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so OUTPUT_VARIABLE KORVEN_JNI_PRELOAD
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(KORVEN_JNI_PRELOAD)
  get_filename_component(KORVEN_JNI_PRELOAD ${KORVEN_JNI_PRELOAD} REALPATH)
endif()

foreach(mode main hooks)
  add_test(NAME jni_harness_${mode}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_harness.py --mode ${mode}
                   --java ${Java_JAVA_EXECUTABLE} --classes ${KORVEN_JNI_TEST_CLASSES}
                   --libdir $<TARGET_FILE_DIR:Korven> --src ${CMAKE_SOURCE_DIR} --preload "${KORVEN_JNI_PRELOAD}")
  set_tests_properties(jni_harness_${mode} PROPERTIES LABELS jni TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
