# The media suite compares the codecs with spandsp, an independent implementation of G.711
# and IMA ADPCM (libspandsp-dev, installed by scripts/bootstrap). A cross build goes without it:
# the comparisons run natively, and there they are left out (listed as skipped tests).
if(CMAKE_CROSSCOMPILING)
  pkg_check_modules(SPANDSP IMPORTED_TARGET spandsp)
else()
  pkg_check_modules(SPANDSP REQUIRED IMPORTED_TARGET spandsp)
endif()
if(SPANDSP_FOUND)
  target_link_libraries(${SUITE_TARGET} PRIVATE PkgConfig::SPANDSP)
  target_compile_definitions(${SUITE_TARGET} PRIVATE KORVEN_HAVE_SPANDSP=1)
else()
  target_compile_definitions(${SUITE_TARGET} PRIVATE KORVEN_HAVE_SPANDSP=0)
endif()
