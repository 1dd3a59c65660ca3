# The many-camera live test drives the library from the replay sender (bench/replay_sender.cpp).
include(${CMAKE_SOURCE_DIR}/bench/replay_sender.cmake)
add_dependencies(${SUITE_TARGET} replay_sender)
target_compile_definitions(${SUITE_TARGET} PRIVATE KORVEN_REPLAY_SENDER="$<TARGET_FILE:replay_sender>")
