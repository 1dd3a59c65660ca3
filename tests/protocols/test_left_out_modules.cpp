// The four modules whose protocol is left out (OWSP, GZJK, SZQH, BJHB): each takes exactly its
// order set, answers every order of it at once (2016; a disconnect 0; GZJK's downward media
// dropped) and sends nothing towards the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <vector>

#include "module_fixture.h"
#include "protocols/bjhb/bjhb_protocol.h"
#include "protocols/gzjk/gzjk_protocol.h"
#include "protocols/owsp/owsp_protocol.h"
#include "protocols/szqh/szqh_protocol.h"

namespace {

// One module under test: its registration record, the vendor id the record must carry, and the
// exact set of order codes the module claims to handle.
struct Case {
  const NPC_S_PVM_MODULE_RECORD* record;
  uint32_t vendor;
  std::set<int32_t> orders;
};

// Each case checks the record, then the claimed order set, then runs every order of the set
// through a live module on a fake engine.
TEST(LeftOutModules, EveryOrderOfTheSetIsAnsweredAtOnceAndNothingIsSent) {
  const Case cases[] = {
      {&NPC_D_PVM_DP_OWSP_MODULE_RECORD, 1004, {513, 514, 528, 529, 530}},
      {&NPC_D_PVM_DP_GZJK_MODULE_RECORD, 2160,
       {513, 514, 528, 529, 530, 544, 547, 548, 549, 560, 561, 576, 577, 592, 624, 625, 640, 672}},
      {&NPC_D_PVM_DP_SZQH_MODULE_RECORD, 2170, {513, 514, 528, 529, 530, 544, 547, 548, 549, 560, 561, 576, 577, 640}},
      {&NPC_D_PVM_DP_BJHB_MODULE_RECORD, 2050, {513, 514, 528, 529, 530, 560, 576, 577}},
  };
  korven_test::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record->sName);
    EXPECT_EQ(c.record->dwVendorId, c.vendor);
    // None of the four records may carry the live-view capability bit.
    EXPECT_EQ(c.record->dwCapFlags & NPC_D_PVM_CAP_LIVE_VIEW, 0u);
    // Every code below 1024 is scanned, so the test fails both when a module claims a code outside
    // its set and when it refuses one inside it; the streamed code names which one.
    for (int32_t code = 0; code < 1024; ++code) {
      EXPECT_EQ(NPC_F_PVM_GetOrderHandling(c.record, code) != NPC_D_PVM_ORDER_NOT_HANDLED, c.orders.count(code) == 1)
          << code;
    }
    module_test::FakeEngine eng;
    NPC_I_PVM_DevProtocol* mod = c.record->pfnCreate();
    ASSERT_NE(mod, nullptr);
    // Init must return 1 before any order goes in; the fake engine's callback then collects
    // everything the module hands up.
    ASSERT_EQ(mod->NPC_F_PVM_InitDevProtocolModule(static_cast<int>(c.vendor), &module_test::FakeEngine::Callback,
                                                   &eng),
              1);
    // Pre-incremented below, so the first order carries transaction 2 and each answer is matched
    // against its own order's id.
    uint32_t trans = 1;
    for (int32_t code : c.orders) {
      SCOPED_TRACE(code);
      NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body{};
      body.dwCameraConnId = 0x00310001;
      snprintf(body.sConnParam, sizeof body.sConnParam, "VendorId=%u,DevIp=10.0.0.9,DevPort=80,DevChNo=1", c.vendor);
      std::vector<uint8_t> msg;
      // Only the camera-connect order gets its whole body; every other order gets a 16-byte body.
      NPC_F_PVM_MSG_BuildRequest(&msg, code, ++trans, c.vendor, &body, code == ORDER_CAMERA_CONNECT ? sizeof body : 16);
      // Cleared before each order so the event count below covers this order alone.
      eng.events.clear();
      mod->NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
      // One timer tick as well, so an answer or message the module defers to its timer would also
      // show up in the count.
      mod->NPC_F_PVM_Timer();
      // Media data going down is dropped without any answer.
      if (code == ORDER_MEDIA_DATA) {
        EXPECT_TRUE(eng.events.empty());
        continue;
      }
      // Exactly one event, of kind 1, the kind the module base tests see for order messages.
      ASSERT_EQ(eng.events.size(), 1u);
      EXPECT_EQ(eng.events[0].kind, 1);
      NPC_S_PVM_ORDER_MSG_VIEW v;
      ASSERT_TRUE(NPC_F_PVM_MSG_ReadOrderMsg(eng.events[0].msg.data(), static_cast<int64_t>(eng.events[0].msg.size()), &v));
      EXPECT_EQ(v.tHead.dwTransId, trans);
      EXPECT_EQ(v.tHead.iMsgType, NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE);
      EXPECT_EQ(v.tHead.iResult, code == ORDER_CAMERA_DISCONNECT ? 0 : 2016);
    }
    // Uninitialised before the record's destroy function frees the module.
    mod->NPC_F_PVM_UninitDevProtocolModule();
    c.record->pfnDestroy(mod);
  }
}

}  // namespace
