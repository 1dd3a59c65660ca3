# bench_mp4 measures korvenctl's container writer (FFmpeg, linked by korvenctl's parts only).
target_link_libraries(${BENCH_TARGET} PRIVATE korvenctl_media)
