# bench_camera_ops drives the camera against the scripted device of the camera tests.
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/camera)
