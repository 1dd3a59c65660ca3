// The parts of spandsp the media tests use as an independent reference: the G.711 inline
// coders and the IMA ADPCM coder (DVI4 variant, which frames its output with a 4-byte head).
//
// A build without spandsp (the AArch64 cross build: the comparisons run natively) leaves the
// comparisons out. A test that only compares is compiled out and stays listed as a skipped test
// (KORVEN_SPANDSP_LEFT_OUT); a test that also checks other things runs those and ends skipped
// (KORVEN_SPANDSP_SKIP_IF_LEFT_OUT), so the run names every comparison it left out.
#ifndef KORVEN_TESTS_MEDIA_SPANDSP_REF_H
#define KORVEN_TESTS_MEDIA_SPANDSP_REF_H

#include <cstdint>

#include <gtest/gtest.h>

#ifndef KORVEN_HAVE_SPANDSP
#define KORVEN_HAVE_SPANDSP 1
#endif

#define KORVEN_SPANDSP_LEFT_OUT_TEXT "left out: the comparison with spandsp, which this build lacks, runs natively"

#if KORVEN_HAVE_SPANDSP
// spandsp's headers are C headers that expect these to be included first.
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
#include <spandsp/ima_adpcm.h>

#define KORVEN_SPANDSP_LEFT_OUT(suite, name)
#define KORVEN_SPANDSP_SKIP_IF_LEFT_OUT() \
  do {                                    \
  } while (0)
#else
#define KORVEN_SPANDSP_LEFT_OUT(suite, name) \
  TEST(suite, name) { GTEST_SKIP() << KORVEN_SPANDSP_LEFT_OUT_TEXT; }
#define KORVEN_SPANDSP_SKIP_IF_LEFT_OUT() GTEST_SKIP() << KORVEN_SPANDSP_LEFT_OUT_TEXT
#endif

#endif
