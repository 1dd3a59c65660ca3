# The tools suite runs the programs themselves: it needs them built and knows where they are.
add_dependencies(${SUITE_TARGET} korvenctl)
target_compile_definitions(${SUITE_TARGET} PRIVATE KORVENCTL_PATH="$<TARGET_FILE:korvenctl>")
# The container writer is tested on its own too (tools/korvenctl_mp4.h).
target_link_libraries(${SUITE_TARGET} PRIVATE korvenctl_media)

# The README's and docs' examples that start a simulator in the background, run from a script as
# written (tests/tools/doc_examples.py); they use fixed ports, so they need a private namespace.
if(NOT KORVEN_SANITIZE STREQUAL "thread")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME doc_examples
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/doc_examples.py --src ${CMAKE_SOURCE_DIR}
                   --korvenctl $<TARGET_FILE:korvenctl>)
  set_tests_properties(doc_examples PROPERTIES LABELS tools TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
