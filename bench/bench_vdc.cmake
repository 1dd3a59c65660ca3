# bench_vdc drives the engine with the module of the connection tests' harness.
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/conn)
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
