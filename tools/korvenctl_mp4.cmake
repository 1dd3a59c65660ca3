# korvenctl's container output (MP4, Matroska) and its convert command, built on FFmpeg's
# libavformat, libavcodec and libavutil from the Debian -dev packages. Only korvenctl, its tests
# and its benchmark link them: the core library and libKorven.so never do. Without the packages
# (or with -DKORVEN_MP4=OFF) the same sources build a writer that says this build has no MP4
# support.
option(KORVEN_MP4 "Build korvenctl's MP4/Matroska output when the FFmpeg development packages are found" ON)
set(korven_have_ffmpeg OFF)
if(KORVEN_MP4)
  pkg_check_modules(KORVEN_FFMPEG QUIET IMPORTED_TARGET libavformat libavcodec libavutil)
  set(korven_have_ffmpeg ${KORVEN_FFMPEG_FOUND})
endif()
set(korvenctl_media_sources ${CMAKE_SOURCE_DIR}/tools/korvenctl_mp4.cpp ${CMAKE_SOURCE_DIR}/tools/korvenctl_convert.cpp)
add_library(korvenctl_media STATIC ${korvenctl_media_sources})
target_link_libraries(korvenctl_media PUBLIC korven_core)
if(korven_have_ffmpeg)
  target_compile_definitions(korvenctl_media PRIVATE KORVEN_HAVE_FFMPEG)
  target_link_libraries(korvenctl_media PUBLIC PkgConfig::KORVEN_FFMPEG)
  # The form built without FFmpeg is compiled too, so that it keeps building where the packages
  # are installed (two objects, linked into nothing).
  add_library(korvenctl_media_without_ffmpeg OBJECT ${korvenctl_media_sources})
  target_link_libraries(korvenctl_media_without_ffmpeg PRIVATE korven_core)
else()
  message(STATUS "FFmpeg development packages not found or KORVEN_MP4=OFF: korvenctl is built without MP4 output")
endif()
target_link_libraries(korvenctl PRIVATE korvenctl_media)
