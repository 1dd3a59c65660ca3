# The tools suite runs the programs themselves: it needs them built and knows where they are.
add_dependencies(${SUITE_TARGET} korvenctl)
target_compile_definitions(${SUITE_TARGET} PRIVATE KORVENCTL_PATH="$<TARGET_FILE:korvenctl>")
# The container writer is tested on its own too (tools/korvenctl_mp4.h).
target_link_libraries(${SUITE_TARGET} PRIVATE korvenctl_media)
