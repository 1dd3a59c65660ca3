# The C++-side tests of the binding link its sources into the suite itself, so that the
# sanitizers' leak check sees the native methods' allocations (it is off in the JVM host).
# Without the binding (KORVEN_JNI off, no JDK) the suite builds with no tests.
if(NOT TARGET Korven)
  target_compile_definitions(${SUITE_TARGET} PRIVATE KORVEN_TEST_NO_JNI)
  return()
endif()
target_sources(${SUITE_TARGET} PRIVATE ${KORVEN_JNI_SOURCES})
add_dependencies(${SUITE_TARGET} korven_jni_headers)
target_include_directories(${SUITE_TARGET} PRIVATE ${JNI_INCLUDE_DIRS} ${KORVEN_JNI_HEADER_DIR}
                                                   ${CMAKE_CURRENT_SOURCE_DIR}/client)
