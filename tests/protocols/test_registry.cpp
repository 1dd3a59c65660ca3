// The production table of module records, and the QXSP module's record: registration order,
// names, hooks, capabilities and the orders the module is known by.
#include <gtest/gtest.h>

#include <string>

#include "bus/dev_protocol.h"
#include "bus/pvm_msg.h"
#include "protocols/qxsp/qxsp_protocol.h"
#include "protocols/registry.h"

namespace {

int listPosition(uint32_t vendorId) {
  int i = 0;
#define KORVEN_TEST_X(id, name) \
  if (id == vendorId) return i; \
  ++i;
  NPC_PVM_VENDOR_LIST(KORVEN_TEST_X)
#undef KORVEN_TEST_X
  return -1;
}

// Every module that exists is listed once, in the engine's registration order, under its name,
// with the hooks the engine needs; the option hook is there exactly when a flag asks for it; every
// order of its ranges is one the vocabulary knows, and no order is both device work and local.
TEST(ModuleRegistry, ProductionTableFollowsTheVendorOrder) {
  const NPC_S_NXTP_MODULE_TABLE* table = NPC_F_PVM_GetModuleTable();
  ASSERT_NE(table, nullptr);
  ASSERT_GE(table->iRecordNum, 1);
  int last = -1;
  for (int i = 0; i < table->iRecordNum; ++i) {
    const NPC_S_PVM_MODULE_RECORD* r = table->ppRecords[i];
    ASSERT_NE(r, nullptr);
    const int pos = listPosition(r->dwVendorId);
    ASSERT_GT(pos, last) << "vendor " << r->dwVendorId << " out of order or unknown";
    last = pos;
    EXPECT_STREQ(r->sName, NPC_F_PVM_GetVendorName(r->dwVendorId));
    EXPECT_EQ(std::string(r->sClassName), std::string("NPC_C_PVM_DP_") + r->sName + "_Protocol");
    EXPECT_NE(r->pfnCreate, nullptr);
    EXPECT_NE(r->pfnDestroy, nullptr);
    EXPECT_EQ(r->pfnSetOption != nullptr, (r->dwCapFlags & NPC_D_PVM_CAP_ENCRYPT_TYPE) != 0);
    for (int32_t code = 0; code < 1024; ++code) {
      const int h = NPC_F_PVM_GetOrderHandling(r, code);
      if (h != NPC_D_PVM_ORDER_NOT_HANDLED) {
        EXPECT_NE(NPC_F_PVM_GetOrderName(code), nullptr) << r->sName << code;
      }
    }
    // The table is sorted by code without repeats (the lookup halves it), and every row but the
    // session base's connection orders and the local answers names its handler.
    ASSERT_GT(r->iOrderNum, 0) << r->sName;
    for (int i = 0; i < r->iOrderNum; ++i) {
      const NPC_S_PVM_ORDER_ROW& row = r->pOrders[i];
      if (i > 0) {
        EXPECT_LT(r->pOrders[i - 1].iCode, row.iCode) << r->sName << " row " << i;
      }
      EXPECT_TRUE(row.iHandling == NPC_D_PVM_ORDER_DEV_WORK || row.iHandling == NPC_D_PVM_ORDER_LOCAL) << row.iCode;
      const bool generic = row.iCode >= ORDER_CAMERA_CONNECT && row.iCode <= ORDER_CAMERA_QUERY_CONN_MODE;
      if (!generic && row.iHandling == NPC_D_PVM_ORDER_DEV_WORK) {
        EXPECT_NE(row.pfnHandler, nullptr) << row.iCode;
      }
    }
  }
}

TEST(ModuleRegistry, QxspRecord) {
  const NPC_S_PVM_MODULE_RECORD& r = NPC_D_PVM_DP_QXSP_MODULE_RECORD;
  EXPECT_EQ(r.dwVendorId, 1009u);
  EXPECT_EQ(r.dwCapFlags, NPC_D_PVM_CAP_PAGED_REC_QUERY | NPC_D_PVM_CAP_ENCRYPT_TYPE | NPC_D_PVM_CAP_LIVE_VIEW);
  EXPECT_EQ(r.iLogicConnNum, 2048);
  EXPECT_EQ(r.iDevNum, 512);
  EXPECT_EQ(r.iCameraNum, 256);
  EXPECT_EQ(r.iTransNum, 1024);
  EXPECT_EQ(r.iTransExpireSecs, 119);
  const int D = NPC_D_PVM_ORDER_DEV_WORK, N = NPC_D_PVM_ORDER_NOT_HANDLED;
  const std::pair<int32_t, int> cases[] = {{513, D}, {536, D}, {546, N}, {551, D}, {644, N}, {668, D},
                                           {672, D}, {675, N}, {677, D}, {772, D}, {257, N}};
  for (const auto& c : cases) EXPECT_EQ(NPC_F_PVM_GetOrderHandling(&r, c.first), c.second) << c.first;

  // Made, given the encryption type through the option hook (other options are ignored), destroyed.
  NPC_I_PVM_DevProtocol* m = r.pfnCreate();
  ASSERT_NE(m, nullptr);
  auto* q = static_cast<NPC_C_PVM_DP_QXSP_Protocol*>(m);
  r.pfnSetOption(m, NPC_D_PVM_MODULE_OPTION_ENCRYPT_TYPE, 2);
  EXPECT_EQ(q->NPC_F_PVM_QXSP_GetConsultOption(), 2);
  r.pfnSetOption(m, 77, 0);
  EXPECT_EQ(q->NPC_F_PVM_QXSP_GetConsultOption(), 2);
  r.pfnDestroy(m);
}

}  // namespace
