# korvenctl's container output (MP4, Matroska) and its convert command, built on FFmpeg's
# libavformat, libavcodec and libavutil from the Debian -dev packages. Only korvenctl, its tests
# and its benchmark link them: the core library and libKorven.so never do. Without the packages
# the same sources build a writer that says this build has no MP4 support.
pkg_check_modules(KORVEN_FFMPEG QUIET IMPORTED_TARGET libavformat libavcodec libavutil)
add_library(korvenctl_media STATIC ${CMAKE_SOURCE_DIR}/tools/korvenctl_mp4.cpp
                                   ${CMAKE_SOURCE_DIR}/tools/korvenctl_convert.cpp)
target_link_libraries(korvenctl_media PUBLIC korven_core)
if(KORVEN_FFMPEG_FOUND)
  target_compile_definitions(korvenctl_media PRIVATE KORVEN_HAVE_FFMPEG)
  target_link_libraries(korvenctl_media PUBLIC PkgConfig::KORVEN_FFMPEG)
else()
  message(STATUS "FFmpeg development packages not found: korvenctl is built without MP4 output")
endif()
target_link_libraries(korvenctl PRIVATE korvenctl_media)
