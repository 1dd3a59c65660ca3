# korven-wrapper.jar: the com.korven classes (java/com/korven), an idiomatic layer over the public
# native methods of com.stream (AutoCloseable handles, typed exceptions, a frame listener). It has
# no native method of its own. Compiled for Java 8 (--release 8) against the com.stream sources
# (read as sources for type checks only, -implicit:none), which it does not contain: an
# application puts korven.jar beside it. CameraErrors.java is
# generated from the library's lists of camera codes. Included after java/korven_jar.cmake.
include(UseJava)
if(NOT Python3_EXECUTABLE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
set(KORVEN_WRAPPER_GEN_DIR ${CMAKE_BINARY_DIR}/java_wrapper_gen)
set(KORVEN_CAMERA_ERRORS_JAVA ${KORVEN_WRAPPER_GEN_DIR}/com/korven/CameraErrors.java)
add_custom_command(
  OUTPUT ${KORVEN_CAMERA_ERRORS_JAVA}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVEN_WRAPPER_GEN_DIR}/com/korven
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/java/gen_camera_errors.py ${CMAKE_SOURCE_DIR}/camera/mon_camera.h
          ${CMAKE_SOURCE_DIR}/bus/pvm_result.h ${KORVEN_CAMERA_ERRORS_JAVA}
  DEPENDS ${CMAKE_SOURCE_DIR}/java/gen_camera_errors.py ${CMAKE_SOURCE_DIR}/camera/mon_camera.h
          ${CMAKE_SOURCE_DIR}/bus/pvm_result.h
  COMMENT "com.korven: camera code names"
  VERBATIM)
add_custom_target(korven_camera_errors DEPENDS ${KORVEN_CAMERA_ERRORS_JAVA})
file(GLOB KORVEN_WRAPPER_JAVA_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/java/com/korven/*.java)
list(APPEND KORVEN_WRAPPER_JAVA_SOURCES ${KORVEN_CAMERA_ERRORS_JAVA})
set(CMAKE_JAVA_COMPILE_FLAGS -encoding UTF-8 --release 8 -Xlint:all -Werror -implicit:none
    -sourcepath ${CMAKE_SOURCE_DIR}/java)
add_jar(korven_wrapper
        SOURCES ${KORVEN_WRAPPER_JAVA_SOURCES}
        OUTPUT_NAME korven-wrapper
        OUTPUT_DIR ${CMAKE_BINARY_DIR})
add_dependencies(korven_wrapper korven_jar korven_camera_errors)
set(KORVEN_WRAPPER_JAR ${CMAKE_BINARY_DIR}/korven-wrapper.jar)
install_jar(korven_wrapper DESTINATION share/java)
