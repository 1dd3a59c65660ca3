# korven.jar (the com.stream classes, for an application's class path) and the sample program
# of the README's "Trying the Java binding" (java/sample), compiled against the jar. Included
# after jni/jni.cmake, whose javac step compiles the classes.
find_program(KORVEN_JAR_TOOL jar HINTS ${KORVEN_JDK_BIN} NO_DEFAULT_PATH)
if(NOT KORVEN_JAR_TOOL)
  find_program(KORVEN_JAR_TOOL jar)
endif()
if(NOT KORVEN_JAR_TOOL)
  message(STATUS "korven.jar: no jar tool found")
  return()
endif()
set(KORVEN_JAR ${CMAKE_BINARY_DIR}/korven.jar)
set(KORVEN_SAMPLE_CLASSES ${CMAKE_BINARY_DIR}/java_sample)
add_custom_command(
  OUTPUT ${KORVEN_JAR}
  COMMAND ${KORVEN_JAR_TOOL} --create --file ${KORVEN_JAR} -C ${KORVEN_JAVA_CLASS_DIR} com
  DEPENDS ${KORVEN_JNI_HEADERS}
  COMMENT "jar: korven.jar"
  VERBATIM)
add_custom_command(
  OUTPUT ${KORVEN_SAMPLE_CLASSES}/KorvenSample.class
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVEN_SAMPLE_CLASSES}
  COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:all -Werror -cp ${KORVEN_JAR} -d ${KORVEN_SAMPLE_CLASSES}
          ${CMAKE_SOURCE_DIR}/java/sample/KorvenSample.java
  DEPENDS ${KORVEN_JAR} ${CMAKE_SOURCE_DIR}/java/sample/KorvenSample.java
  COMMENT "javac: the Java sample"
  VERBATIM)
add_custom_target(korven_jar ALL DEPENDS ${KORVEN_JAR} ${KORVEN_SAMPLE_CLASSES}/KorvenSample.class)
install(FILES ${KORVEN_JAR} DESTINATION share/java)
