# The JVM harness of the Java binding (tests/jni/run_harness.py): the test classes compiled
# with the com.stream classes, the test builds of the library (libKorvenTest.so and
# libKorvenTestTraced.so: the binding plus the hooks of tests/jni/hooks), the export check of libKorven.so, and the harness runs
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
          -d ${KORVEN_JNI_TEST_CLASSES} ${KORVEN_JAVA_SOURCES} ${KORVEN_WRAPPER_JAVA_SOURCES} ${KORVEN_JNI_TEST_JAVA}
  COMMAND ${CMAKE_COMMAND} -E touch ${KORVEN_JNI_TEST_HEADERS}/com_stream_KorvenTestHooks.h
  DEPENDS ${KORVEN_JAVA_SOURCES} ${KORVEN_WRAPPER_JAVA_SOURCES} ${KORVEN_JNI_TEST_JAVA}
  COMMENT "javac: the JVM harness (with the com.korven wrapper)"
  VERBATIM)
add_custom_target(korven_jni_test_classes ALL DEPENDS ${KORVEN_JNI_TEST_HEADERS}/com_stream_KorvenTestHooks.h)
if(TARGET korven_camera_errors)
  add_dependencies(korven_jni_test_classes korven_camera_errors)
endif()

# KorvenTest (the benchmark's) and KorvenTestTraced (the harness's): the binding plus the hooks.
foreach(lib KorvenTest KorvenTestTraced)
  korven_add_jni_library(${lib} ${CMAKE_CURRENT_LIST_DIR}/hooks/korven_test_hooks.cpp)
  add_dependencies(${lib} korven_jni_test_classes)
  target_include_directories(${lib} PRIVATE ${KORVEN_JNI_TEST_HEADERS})
  set_target_properties(${lib} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()
# In the harness's library every function entry of the binding's sources is reported to the
# hooks, which tell the harness which native methods ran (the hooks file itself is not
# instrumented). The C library defines the two entry functions too: -Bsymbolic-functions binds
# the library's calls to the hooks' definitions.
target_compile_options(KorvenTestTraced PRIVATE -finstrument-functions
                       -finstrument-functions-exclude-file-list=korven_test_hooks.cpp,/usr/)
target_link_options(KorvenTestTraced PRIVATE -Wl,-Bsymbolic-functions)

# docs/java.md is generated from the Java sources, the javac -h headers and the field table:
# the java_doc_update target rewrites it, the java_doc test fails when it is out of date.
add_custom_target(java_doc_update
                  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen_java_doc.py ${CMAKE_SOURCE_DIR}
                          ${KORVEN_JNI_HEADER_DIR} ${CMAKE_SOURCE_DIR}/docs/java.md
                  DEPENDS korven_jni_headers VERBATIM)
add_test(NAME java_doc
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen_java_doc.py --check ${CMAKE_SOURCE_DIR}
                 ${KORVEN_JNI_HEADER_DIR} ${CMAKE_SOURCE_DIR}/docs/java.md)
set_tests_properties(java_doc PROPERTIES LABELS jni TIMEOUT 60)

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

# Each run lists the native methods of the three classes, by reflection on the loaded classes,
# into jni_called/<mode>.natives (checking that each is bound) and those it called into
# jni_called/<mode>.txt; jni_natives_called then fails when a listed one ran in none of the runs.
set(KORVEN_JNI_CALLED_DIR ${CMAKE_BINARY_DIR}/jni_called)
foreach(mode main wrapper hooks lan)
  add_test(NAME jni_harness_${mode}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_harness.py --mode ${mode}
                   --java ${Java_JAVA_EXECUTABLE} --classes ${KORVEN_JNI_TEST_CLASSES}
                   --libdir $<TARGET_FILE_DIR:Korven> --src ${CMAKE_SOURCE_DIR} --preload "${KORVEN_JNI_PRELOAD}"
                   --called ${KORVEN_JNI_CALLED_DIR}/${mode}.txt)
  set_tests_properties(jni_harness_${mode} PROPERTIES LABELS jni TIMEOUT 300 FIXTURES_SETUP jni_runs SKIP_RETURN_CODE 77)
endforeach()
add_test(NAME jni_natives_called
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_jni_symbols.py --called
                 ${KORVEN_JNI_CALLED_DIR})
set_tests_properties(jni_natives_called PROPERTIES LABELS jni TIMEOUT 60 FIXTURES_REQUIRED jni_runs)
