# The Java sample of the README run against the QXSP device simulator (tests/jni/run_sample.py),
# with korven.jar and libKorven.so as an application would use them.
if(NOT TARGET Korven OR NOT TARGET korven_jar)
  return()
endif()
add_test(NAME java_sample
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_sample.py --java ${Java_JAVA_EXECUTABLE}
                 --jar ${KORVEN_JAR} --classes ${KORVEN_SAMPLE_CLASSES} --libdir $<TARGET_FILE_DIR:Korven>
                 --src ${CMAKE_SOURCE_DIR} --preload "${KORVEN_JNI_PRELOAD}")
set_tests_properties(java_sample PROPERTIES LABELS jni TIMEOUT 180 SKIP_RETURN_CODE 77)
