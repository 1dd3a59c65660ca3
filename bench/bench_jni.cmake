# bench_jni runs the JVM in-process (invocation API) with the test build of the library and the
# harness classes of tests/jni.
if(NOT TARGET Korven)
  return()
endif()
if(NOT TARGET KorvenTest)
  include(${CMAKE_SOURCE_DIR}/tests/jni/harness.cmake)
else()
  # The test suites included the harness in their own directory scope: its classes folder is
  # this one (tests/jni/harness.cmake).
  set(KORVEN_JNI_TEST_CLASSES ${CMAKE_BINARY_DIR}/jni_test_classes)
endif()
target_include_directories(${BENCH_TARGET} PRIVATE ${JNI_INCLUDE_DIRS})
target_link_libraries(${BENCH_TARGET} PRIVATE ${JAVA_JVM_LIBRARY})
get_filename_component(KORVEN_JVM_LIBDIR ${JAVA_JVM_LIBRARY} DIRECTORY)
set_target_properties(${BENCH_TARGET} PROPERTIES BUILD_RPATH ${KORVEN_JVM_LIBDIR})
add_dependencies(${BENCH_TARGET} KorvenTest korven_jni_test_classes)
target_compile_definitions(${BENCH_TARGET} PRIVATE KORVEN_BENCH_JNI_CLASSES="${KORVEN_JNI_TEST_CLASSES}"
                                                   KORVEN_BENCH_JNI_LIBDIR="${CMAKE_BINARY_DIR}")
