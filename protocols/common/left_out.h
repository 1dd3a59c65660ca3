// The shared class of the modules whose device protocol the library does not carry (OWSP, GZJK,
// SZQH, BJHB): each is registered under its vendor id with its order set, so that a camera of such
// a device gets a prompt answer instead of a time-out, but nothing goes on the wire. Every order
// of the set is answered "Not support operate" (2016) at once, a camera disconnect 0 (there is
// nothing to undo), and an order that carries data down without an answer (the talk audio of
// order 672) is dropped. A module of this kind is a final class on NPC_C_PVM_DP_LeftOutBase with
// its order table, and a record made with NPC_D_PVM_DP_LEFT_OUT_RECORD.
#ifndef KORVEN_PROTOCOLS_COMMON_LEFT_OUT_H
#define KORVEN_PROTOCOLS_COMMON_LEFT_OUT_H

#include <new>

#include "protocols/common/session_base.h"

struct NPC_S_PVM_DP_LEFT_OUT_CONN : NPC_S_PVM_DP_LOGIC_CONN_BASE {};
struct NPC_S_PVM_DP_LEFT_OUT_CAMERA : NPC_S_PVM_DP_CAMERA_BASE {};
struct NPC_S_PVM_DP_LEFT_OUT_DEV : NPC_S_PVM_DP_DEV_BASE<NPC_S_PVM_DP_LEFT_OUT_CAMERA> {};

class NPC_C_PVM_DP_LeftOutBase
    : public NPC_C_PVM_DP_SessionBase<NPC_S_PVM_DP_LEFT_OUT_CONN, NPC_S_PVM_DP_LEFT_OUT_DEV,
                                      NPC_S_PVM_DP_LEFT_OUT_CAMERA> {
 public:
  // The three ways an order of the set is treated.
  void NPC_F_PVM_DP_LeftOut_NotSupport(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW&) {
    this->AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
  }
  void NPC_F_PVM_DP_LeftOut_Done(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW&) {
    this->AnswerOrder(msg, len, 0);
  }
  void NPC_F_PVM_DP_LeftOut_Drop(uint8_t*, int, const NPC_S_PVM_ORDER_MSG_VIEW&) {}

 protected:
  explicit NPC_C_PVM_DP_LeftOutBase(const NPC_S_PVM_MODULE_RECORD& record) : NPC_C_PVM_DP_SessionBase(record) {}
};

template <typename M>
NPC_I_PVM_DevProtocol* NPC_F_PVM_DP_LeftOutCreate() {
  return new (std::nothrow) M();
}
template <typename M>
void NPC_F_PVM_DP_LeftOutDestroy(NPC_I_PVM_DevProtocol* module) {
  delete static_cast<M*>(module);
}

// clang-format off
// Rows of a left-out module's order table (the module class is Self); none is device work, so
// what the record says of the module matches what it does.
#define NPC_D_PVM_DP_LEFT_OUT_ROW(code) \
  NPC_D_PVM_DP_ORDER_ROW(code, NPC_D_PVM_ORDER_LOCAL, NPC_F_PVM_DP_LeftOut_NotSupport)
#define NPC_D_PVM_DP_LEFT_OUT_DISCONNECT_ROW \
  NPC_D_PVM_DP_ORDER_ROW(ORDER_CAMERA_DISCONNECT, NPC_D_PVM_ORDER_LOCAL, NPC_F_PVM_DP_LeftOut_Done)
#define NPC_D_PVM_DP_LEFT_OUT_DROP_ROW(code) \
  NPC_D_PVM_DP_ORDER_ROW(code, NPC_D_PVM_ORDER_LOCAL, NPC_F_PVM_DP_LeftOut_Drop)
// The record of a left-out module NAME (its vendor id from the vendor list) of class Class: no
// capabilities, its order table, the smallest tables (no device is ever made).
#define NPC_D_PVM_DP_LEFT_OUT_RECORD(NAME, Class)                                          \
  {NPC_D_PVM_VENDOR_ID_##NAME, #NAME, "NPC_C_PVM_DP_" #NAME "_Protocol", 0, Class::kOrders, \
   static_cast<int>(sizeof Class::kOrders / sizeof Class::kOrders[0]), 1, 1, 1, 0, 119, 0,  \
   &NPC_F_PVM_DP_LeftOutCreate<Class>, &NPC_F_PVM_DP_LeftOutDestroy<Class>, nullptr, nullptr}
// The same with the device-management entries of a protocol whose changes work without a session.
#define NPC_D_PVM_DP_LEFT_OUT_RECORD_DEVMN(NAME, Class, ipaddr, dhcp, pwd)                 \
  {NPC_D_PVM_VENDOR_ID_##NAME, #NAME, "NPC_C_PVM_DP_" #NAME "_Protocol", 0, Class::kOrders, \
   static_cast<int>(sizeof Class::kOrders / sizeof Class::kOrders[0]), 1, 1, 1, 0, 119, 0,  \
   &NPC_F_PVM_DP_LeftOutCreate<Class>, &NPC_F_PVM_DP_LeftOutDestroy<Class>, nullptr, nullptr, \
   ipaddr, dhcp, pwd}
// clang-format on

#endif
