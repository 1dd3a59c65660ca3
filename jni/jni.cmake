# The JNI shared object: the Java classes of java/ compiled with javac -h, whose generated
# headers jni/ includes, and libKorven.so linked with a version script that exports only the
# JNI entry points. The JDK is Debian's default-jdk-headless (/usr/lib/jvm/default-java) where
# it is installed, else the javac on the path; FindJNI then takes that same JDK's headers and JVM.
if(NOT DEFINED JAVA_HOME AND EXISTS /usr/lib/jvm/default-java/bin/javac)
  set(JAVA_HOME /usr/lib/jvm/default-java)
endif()
find_package(Java 11 REQUIRED COMPONENTS Development Runtime)
get_filename_component(KORVEN_JAVAC_REAL ${Java_JAVAC_EXECUTABLE} REALPATH)
get_filename_component(KORVEN_JDK_BIN ${KORVEN_JAVAC_REAL} DIRECTORY)
get_filename_component(KORVEN_JDK_HOME ${KORVEN_JDK_BIN} DIRECTORY)
set(JAVA_HOME ${KORVEN_JDK_HOME})
find_package(JNI REQUIRED COMPONENTS JVM)

file(GLOB KORVEN_JAVA_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/java/com/stream/*.java)
set(KORVEN_JNI_HEADER_DIR ${CMAKE_BINARY_DIR}/jni_headers)
set(KORVEN_JAVA_CLASS_DIR ${CMAKE_BINARY_DIR}/java_classes)
set(KORVEN_JNI_HEADERS
    ${KORVEN_JNI_HEADER_DIR}/com_stream_Korven.h
    ${KORVEN_JNI_HEADER_DIR}/com_stream_NewAllStreamParser.h
    ${KORVEN_JNI_HEADER_DIR}/com_stream_FileDownloadParser.h)
add_custom_command(
  OUTPUT ${KORVEN_JNI_HEADERS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVEN_JNI_HEADER_DIR} ${KORVEN_JAVA_CLASS_DIR}
  COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:all -Werror -h ${KORVEN_JNI_HEADER_DIR}
          -d ${KORVEN_JAVA_CLASS_DIR} ${KORVEN_JAVA_SOURCES}
  COMMAND ${CMAKE_COMMAND} -E touch ${KORVEN_JNI_HEADERS}
  DEPENDS ${KORVEN_JAVA_SOURCES}
  COMMENT "javac -h: the com.stream classes and their JNI headers"
  VERBATIM)
add_custom_target(korven_jni_headers DEPENDS ${KORVEN_JNI_HEADERS})

# The binding's sources as a function, so that a test build of the library (tests/jni) links
# the same sources with hooks of its own.
function(korven_add_jni_library name)
  add_library(${name} SHARED ${KORVEN_JNI_SOURCES} ${ARGN})
  add_dependencies(${name} korven_jni_headers)
  target_include_directories(${name} PRIVATE ${JNI_INCLUDE_DIRS} ${KORVEN_JNI_HEADER_DIR})
  target_link_libraries(${name} PRIVATE korven_core)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
endfunction()

korven_add_jni_library(Korven)
target_link_options(Korven PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/jni/korven.map)
set_target_properties(Korven PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/jni/korven.map)
