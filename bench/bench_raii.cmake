# bench_raii drives a camera against the scripted device of the camera tests.
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/camera)
