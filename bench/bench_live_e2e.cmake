# bench_live_e2e drives its cameras from the replay sender.
add_dependencies(${BENCH_TARGET} replay_sender)
target_compile_definitions(${BENCH_TARGET} PRIVATE KORVEN_REPLAY_SENDER="$<TARGET_FILE:replay_sender>")
