// korvenctl live against the ALRS device simulator (VendorId=2150).
#include <gtest/gtest.h>

#include <string>

#include "korvenctl_live_check.h"
#include "live_vectors.h"
#include "sim_process.h"

namespace {

// The same vector check as the other device tests, run against the ALRS simulator. The simulator
// streams the video and A-law vectors at maximum rate from a free port, and the shared helper gets
// the connect string and the "alrs" label.
TEST(KorvenctlAlrs, LiveRecordsTheVectors) {
  korven_test::SimProcess sim("sim.alrs_device", {"--port", "0", "--video", korven_test::kLiveVideo, "--audio",
                                                  korven_test::kLiveAlaw, "--rate", "max"});
  ASSERT_TRUE(sim.ok());
  korven_test::expectLiveRecordsTheVectors("VendorId=2150,DevIp=127.0.0.1,DevPort=" + std::to_string(sim.port()) +
                                               ",DevUserName=admin,DevUserPwd=admin123,DevChNo=1,DevStreamNo=0",
                                           "alrs");
}

}  // namespace
