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

# The binding's fixed keys (net/keys/java_keys.txt) as a generated header of string literals,
# checked here so that a malformed key stops the configure step.
set(KORVEN_JAVA_KEYS_FILE ${CMAKE_SOURCE_DIR}/net/keys/java_keys.txt)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORVEN_JAVA_KEYS_FILE})
set(_jk_body "")
foreach(_jk qrcode_key local_rsa_public local_rsa_private net_rsa_public rsa_public)
  file(STRINGS ${KORVEN_JAVA_KEYS_FILE} _jk_lines REGEX "^${_jk}=")
  list(LENGTH _jk_lines _jk_n)
  if(NOT _jk_n EQUAL 1)
    message(FATAL_ERROR "${KORVEN_JAVA_KEYS_FILE}: needs exactly one ${_jk}= line")
  endif()
  string(LENGTH "${_jk}=" _jk_skip)
  string(SUBSTRING "${_jk_lines}" ${_jk_skip} -1 _jk_value)
  if(_jk STREQUAL "qrcode_key")
    if(NOT _jk_value MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
      message(FATAL_ERROR "${KORVEN_JAVA_KEYS_FILE}: qrcode_key must be 16 hexadecimal digits")
    endif()
  elseif(NOT _jk_value MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${KORVEN_JAVA_KEYS_FILE}: ${_jk} must be Base64")
  endif()
  string(APPEND _jk_body "static const char kJavaKey_${_jk}[] = \"${_jk_value}\";\n")
endforeach()
file(CONFIGURE OUTPUT ${KORVEN_JNI_HEADER_DIR}/java_keys_gen.h
     CONTENT "// Generated from net/keys/java_keys.txt by jni/jni.cmake: do not edit.\n${_jk_body}")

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
