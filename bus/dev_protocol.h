// The interface every device protocol module implements, the callback through which a module
// hands messages to the protocol bus engine, and the one record that describes a module: the
// vendor ids the engine registers modules under, the capability flags the engine and the camera
// branch on, and the record type each module owns one const instance of. A module never owns a
// socket: it receives network messages and orders through this interface and answers through the
// callback.
#ifndef KORVEN_BUS_DEV_PROTOCOL_H
#define KORVEN_BUS_DEV_PROTOCOL_H

#include <cstdint>

// The module callback: eventKind NPC_D_PVM_EVENT_TYPE_NET_DATA (0) hands a network message to
// the engine, NPC_D_PVM_EVENT_TYPE_ORDER_DATA (1) an order message (a response or a
// notification) upward; vendorId is the module's own. The engine copies the message before the
// call returns, so the module may reuse or free its buffer at once.
typedef void (*NPC_F_PVM_EVENT_CALLBACK)(void* user, int eventKind, unsigned int vendorId, unsigned char* msg, int len);

// The engine's wake-up hook as a module receives it (see NPC_S_PVM_MODULE_RECORD::pfnSetWakeUp).
typedef void (*NPC_F_PVM_WAKE_UP_CALLBACK)(void* user);

// The five operations, in this slot order. There is deliberately no virtual destructor: the
// engine destroys a module through its concrete class (picked by vendor id) after calling
// NPC_F_PVM_UninitDevProtocolModule, so the destructor here is protected and never reached
// through the interface. Module classes are declared final, which makes that delete through the
// concrete class well-defined (and keeps -Wdelete-non-virtual-dtor quiet).
//
// The engine calls operations 2 to 5 from its work thread only and never concurrently; it does
// not inspect the results of operations 3 to 5.
class NPC_I_PVM_DevProtocol {
 public:
  // Stores the vendor id, the callback and its user data and allocates the working buffers; no
  // network activity. Non-zero on success, 0 when an allocation fails.
  virtual int NPC_F_PVM_InitDevProtocolModule(int vendorId, NPC_F_PVM_EVENT_CALLBACK callback, void* user) = 0;
  // Releases every device, camera and pending order and stops any timer service of the module's
  // own. No callback follows its return.
  virtual void NPC_F_PVM_UninitDevProtocolModule() = 0;
  // One network message from the engine; codes the module does not handle are ignored.
  virtual int NPC_F_PVM_InputNetData(unsigned char* msg, int len) = 0;
  // One order from above; answered through the callback (event kind 1) at once or when the
  // device has answered. An unknown order code is dropped without an answer.
  virtual int NPC_F_PVM_InputUpOrderData(unsigned char* msg, int len) = 0;
  // Called on every pass of the engine's loop; the module keeps its own time by wall-clock seconds.
  virtual int NPC_F_PVM_Timer() = 0;

 protected:
  NPC_I_PVM_DevProtocol() = default;
  NPC_I_PVM_DevProtocol(const NPC_I_PVM_DevProtocol&) = default;
  NPC_I_PVM_DevProtocol& operator=(const NPC_I_PVM_DevProtocol&) = default;
  ~NPC_I_PVM_DevProtocol() = default;
};

// ---------------------------------------------------------------------------------------------
// Vendors.

// The vendor ids in the engine's fixed registration order: (vendor id, four-letter name).
#define NPC_PVM_VENDOR_LIST(X) \
  X(1007, HMCP)                \
  X(2060, HZXM)                \
  X(2140, GZQH)                \
  X(2150, ALRS)                \
  X(1004, OWSP)                \
  X(2050, BJHB)                \
  X(2160, GZJK)                \
  X(1009, QXSP)                \
  X(2170, SZQH)                \
  X(1010, EPMY)

enum NPC_E_PVM_VENDOR_ID : uint32_t {
#define KORVEN_PVM_X(id, name) NPC_D_PVM_VENDOR_ID_##name = id,
  NPC_PVM_VENDOR_LIST(KORVEN_PVM_X)
#undef KORVEN_PVM_X
};
constexpr int NPC_D_PVM_VENDOR_NUM = 10;

// ---------------------------------------------------------------------------------------------
// The module record.

// Capability flags of a module, for the engine and the camera to branch on instead of vendor ids.
constexpr uint32_t NPC_D_PVM_CAP_PAGED_REC_QUERY = 0x01;  // record search answers in pages of 64
constexpr uint32_t NPC_D_PVM_CAP_ENCRYPT_TYPE = 0x02;     // takes the bus's encryption type
constexpr uint32_t NPC_D_PVM_CAP_DEV_PER_CONNECT = 0x04;  // every camera connect makes a device record of its own
constexpr uint32_t NPC_D_PVM_CAP_LIVE_VIEW = 0x08;        // opens live video (order 528) on its devices

// Options the engine hands a module through the record's pfnSetOption; a capability flag says
// which options a module takes.
constexpr int NPC_D_PVM_MODULE_OPTION_ENCRYPT_TYPE = 1;  // the bus's encryption type (NPC_D_PVM_CAP_ENCRYPT_TYPE)

// How a module treats an order code.
constexpr int NPC_D_PVM_ORDER_NOT_HANDLED = 0;  // dropped without an answer
constexpr int NPC_D_PVM_ORDER_DEV_WORK = 1;     // handled with device work
constexpr int NPC_D_PVM_ORDER_LOCAL = 2;        // answered at once without device work

// Device-management entries of a module record: changes of a device's address, DHCP setting or
// password made without a camera session. Each blocks its caller for a few seconds at most and
// returns 1 on success, 0 otherwise.
typedef int (*NPC_F_PVM_DEVMN_MODIFY_IPADDR)(const char* devId, const char* mac, const char* extra,
                                             const char* address1, const char* address2, const char* address3,
                                             int value);
typedef int (*NPC_F_PVM_DEVMN_MODIFY_DHCP)(const char* devId, const char* mac, const char* interfaceName, int enable);
typedef int (*NPC_F_PVM_DEVMN_MODIFY_PWD)(const char* devId, const char* mac, const char* extra,
                                          const char* oldPassword, const char* newPassword);
// The common LAN requests that repeat a successful change for the vendor.
typedef int (*NPC_F_PVM_DEVMN_COMMON_DHCP)(uint32_t vendorId, const char* devId, const char* mac,
                                           const char* interfaceName, int enable);
typedef int (*NPC_F_PVM_DEVMN_COMMON_PWD)(uint32_t vendorId, const char* devId, const char* mac, const char* user,
                                          const char* password);

struct NPC_S_PVM_ORDER_MSG_VIEW;
class NPC_I_PVM_DevProtocol;
// The handler of one order code in a module (msg is the whole order message, v its view).
typedef void (*NPC_F_PVM_ORDER_HANDLER)(NPC_I_PVM_DevProtocol* module, unsigned char* msg, int len,
                                        const NPC_S_PVM_ORDER_MSG_VIEW& v);

// One order a module takes: its code, how it is treated and who handles it. A module names each
// order once, in one table of these sorted by code; its record points at that table, so what the
// call layer asks of the record and what the module dispatches cannot disagree. A null handler
// leaves the order to the module's generic handling (the session base's connection orders; a
// scripted test module takes every order itself).
struct NPC_S_PVM_ORDER_ROW {
  int32_t iCode;
  int iHandling;  // NPC_D_PVM_ORDER_DEV_WORK or NPC_D_PVM_ORDER_LOCAL
  NPC_F_PVM_ORDER_HANDLER pfnHandler;
};

// Everything there is to know about one module, in one const record that the module owns next to
// its class (as a protocol handler table): the engine registers the module from it, the module
// skeleton sizes its tables by it, and the call layer answers from it which vendors are
// registered and what they can do. protocols/registry.cpp lists the records in the engine's
// registration order.
struct NPC_S_PVM_MODULE_RECORD {
  uint32_t dwVendorId;     // the id the engine registers the module under
  const char* sName;       // four letters, as the engine's registration log names the module
  const char* sClassName;  // the module class
  uint32_t dwCapFlags;     // NPC_D_PVM_CAP_*
  const NPC_S_PVM_ORDER_ROW* pOrders;  // the orders the module takes, sorted by code (none: every order)
  int iOrderNum;
  // The module's own tables.
  int iLogicConnNum;     // logical-connection slots
  int iDevNum;           // device slots
  int iCameraNum;        // camera slots of each device
  int iTransNum;         // transaction slots (0: the module keeps no transactions)
  int iTransExpireSecs;  // transactions older than this many seconds are freed unanswered
  int iScratchLen;       // bytes of the scratch buffer
  // Construction, and destruction through the concrete class (the interface has no virtual
  // destructor). The engine calls pfnDestroy after the module's uninitialisation.
  NPC_I_PVM_DevProtocol* (*pfnCreate)();
  void (*pfnDestroy)(NPC_I_PVM_DevProtocol* module);
  // Optional hooks; null takes the generic default.
  // Hands the module a setting (NPC_D_PVM_MODULE_OPTION_*) that its capability flags ask for.
  // The engine calls it right after the module's registration and again from setters on the
  // caller's thread, so the module keeps the value where its work thread reads it safely. Null:
  // the module takes no option.
  void (*pfnSetOption)(NPC_I_PVM_DevProtocol* module, int iOption, int iValue);
  // Hands the module the engine's wake-up hook: pfnWakeUp(user) makes the engine's loop leave
  // its socket wait at once, so that work a module's own thread (a timer of its own) queued for
  // the module's timer step is handled without waiting out the socket wait. The hook may be
  // called from any thread. The engine calls this right after the module's registration. Null:
  // the module keeps no threads of its own.
  void (*pfnSetWakeUp)(NPC_I_PVM_DevProtocol* module, NPC_F_PVM_WAKE_UP_CALLBACK pfnWakeUp, void* user);
  // Device management (optional, at the end and null by default, so that a record that leaves
  // them out needs no change):
  // the client's address, DHCP and password changes for the vendor. Null: the change returns 0
  // without traffic. A successful DHCP or password change is repeated through the common entry
  // when it is set.
  NPC_F_PVM_DEVMN_MODIFY_IPADDR pfnDevmnModifyIpaddr = nullptr;
  NPC_F_PVM_DEVMN_MODIFY_DHCP pfnDevmnModifyDhcp = nullptr;
  NPC_F_PVM_DEVMN_MODIFY_PWD pfnDevmnModifyPwd = nullptr;
  NPC_F_PVM_DEVMN_COMMON_DHCP pfnDevmnCommonDhcp = nullptr;
  NPC_F_PVM_DEVMN_COMMON_PWD pfnDevmnCommonPwd = nullptr;
};

// The row of an order code in a module's table, or null (a null record, or a code it does not take).
const NPC_S_PVM_ORDER_ROW* NPC_F_PVM_FindOrderRow(const NPC_S_PVM_MODULE_RECORD* record, int32_t iMsgId);
// NPC_D_PVM_ORDER_* for an order code at a module (NOT_HANDLED for a null record).
int NPC_F_PVM_GetOrderHandling(const NPC_S_PVM_MODULE_RECORD* record, int32_t iMsgId);
// The four-letter name of a vendor id of the registration list, or null.
const char* NPC_F_PVM_GetVendorName(uint32_t dwVendorId);

#endif
