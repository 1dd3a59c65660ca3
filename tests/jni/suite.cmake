# The C++-side tests of the binding link its sources into the suite itself, so that the
# sanitizers' leak check sees the native methods' allocations (it is off in the JVM host).
# Without the JDK (no Korven target) the suite has nothing to link.
if(NOT TARGET Korven)
  set_target_properties(${SUITE_TARGET} PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
target_sources(${SUITE_TARGET} PRIVATE ${KORVEN_JNI_SOURCES})
add_dependencies(${SUITE_TARGET} korven_jni_headers)
target_include_directories(${SUITE_TARGET} PRIVATE ${JNI_INCLUDE_DIRS} ${KORVEN_JNI_HEADER_DIR}
                                                   ${CMAKE_CURRENT_SOURCE_DIR}/client)
