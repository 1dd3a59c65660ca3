# The replay sender (bench/replay_sender.cpp): a stand-alone program, not a benchmark and not
# linked with the library, used by bench_live_e2e and by the many-camera live test. Included
# from bench/ and from tests/e2e/, whichever comes first defines it.
if(NOT TARGET replay_sender)
  add_executable(replay_sender ${CMAKE_SOURCE_DIR}/bench/replay_sender.cpp)
endif()
