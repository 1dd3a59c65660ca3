# The README's examples of com.korven and client/korven.hpp: extracted from README.md when CMake
# configures (a change of the README configures again), compiled, and run against the QXSP
# device simulator by tests/jni/readme_examples.py.
set(KORVEN_README_DIR ${CMAKE_BINARY_DIR}/readme_examples)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/readme_examples.py extract
                        ${CMAKE_SOURCE_DIR}/README.md ${KORVEN_README_DIR}
                RESULT_VARIABLE _readme_rc)
if(NOT _readme_rc EQUAL 0)
  message(FATAL_ERROR "README.md: its examples could not be extracted")
endif()

add_executable(readme_cpp_example ${KORVEN_README_DIR}/korven_example.cpp)
target_link_libraries(readme_cpp_example PRIVATE korven_core)
add_test(NAME readme_cpp_example
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/readme_examples.py run --which cpp
                 --src ${CMAKE_SOURCE_DIR} --exe $<TARGET_FILE:readme_cpp_example>)
set_tests_properties(readme_cpp_example PROPERTIES LABELS "readme" TIMEOUT 180 SKIP_RETURN_CODE 77)

if(NOT TARGET Korven OR NOT TARGET korven_wrapper)
  return()
endif()
set(KORVEN_README_CLASSES ${KORVEN_README_DIR}/classes)
add_custom_command(
  OUTPUT ${KORVEN_README_CLASSES}/KorvenExample.class
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVEN_README_CLASSES}
  COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:all -Werror -cp ${KORVEN_JAR}:${KORVEN_WRAPPER_JAR}
          -d ${KORVEN_README_CLASSES} ${KORVEN_README_DIR}/KorvenExample.java
  DEPENDS ${KORVEN_README_DIR}/KorvenExample.java korven_wrapper ${KORVEN_JAR}
  COMMENT "javac: the README's Java example"
  VERBATIM)
add_custom_target(readme_java_example ALL DEPENDS ${KORVEN_README_CLASSES}/KorvenExample.class)
add_dependencies(readme_java_example korven_wrapper korven_jar)
add_test(NAME readme_java_example
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/readme_examples.py run --which java
                 --src ${CMAKE_SOURCE_DIR} --java ${Java_JAVA_EXECUTABLE}
                 --cp ${KORVEN_JAR}:${KORVEN_WRAPPER_JAR}:${KORVEN_README_CLASSES}
                 --libdir $<TARGET_FILE_DIR:Korven> --preload "${KORVEN_JNI_PRELOAD}")
set_tests_properties(readme_java_example PROPERTIES LABELS "jni;readme" TIMEOUT 180 SKIP_RETURN_CODE 77)
