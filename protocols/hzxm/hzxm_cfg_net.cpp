// HZXM network configuration documents: the DHCP list, the wired settings ("NetWork.NetCommon"),
// the wireless settings ("NetWork.Wifi") with the access-point list of the system-information
// request ("WifiAP"), and the two documents the wireless write sends from fixed templates.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "protocols/hzxm/hzxm_cfg.h"
#include "protocols/hzxm/hzxm_cfg_node.h"
#include "protocols/hzxm/hzxm_packet.h"

using namespace hzxm_cfg;

namespace {

// Copies src into dst, stopping at its terminator, after srcCap bytes or after cap - 1 bytes,
// whichever comes first, and always terminates dst, so cap must be at least 1. For example, with
// cap 16, srcCap 32 and a 20-character source, 15 bytes are copied and dst[15] is set to the
// terminator. A source that fills its own buffer without a terminator is never read past srcCap.
void copyField(char* dst, size_t cap, const char* src, size_t srcCap) {
  const size_t n = strnlen(src, srcCap < cap ? srcCap : cap - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// An address text of the document into a dotted address field (16 bytes).
bool addrField(const char* text, size_t cap, char ip[16]) {
  // The text is first cut to at most 15 characters and terminated in a 16-byte buffer, so the
  // conversion always gets a bounded string. Only a conversion result of 1 counts as success.
  char t[16];
  copyField(t, sizeof t, text, cap);
  return NPC_F_PVM_DP_HZXM_CFG_AddrTextToIp(t, ip) == 1;
}

// A dotted address of a caller's record into a device address text field (16 bytes).
bool textField(const char* ip, size_t cap, char out[16]) {
  // The address is bounded and terminated in the same way before conversion. The converted 11-byte
  // text is copied whole into the first 11 bytes of out, and the remaining 5 bytes of out are left
  // as they were.
  char t[16], a[11];
  copyField(t, sizeof t, ip, cap);
  if (NPC_F_PVM_DP_HZXM_CFG_IpToAddrText(t, a) != 1) return false;
  memcpy(out, a, sizeof a);
  return true;
}

// The body of a document named name: root[name], which must be of the type.
Node* body(const Doc& d, const char* name, int type) {
  // Yields null unless isType accepts the member for the wanted type, so each reader needs to test
  // only this one pointer.
  Node* n = key(d.root(), name);
  return isType(n, type) ? n : nullptr;
}

// The field is read at most up to cap bytes, so a field that fills its buffer without a terminator
// still ends at its capacity before it is escaped and appended.
void esc(std::string* out, const char* field, size_t cap) {
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(out, std::string(field, strnlen(field, cap)).c_str());
}

}  // namespace

int NPC_F_PVM_DP_HZXM_CFG_Read_NetDhcp(const char* text, size_t len, NPC_S_PVM_DP_HZXM_CFG_DHCP* d) {
  if (!d) return 0;
  Doc doc(text, len);
  Node* el[NPC_D_PVM_DP_HZXM_CFG_DHCP_MAX];
  const int n = items(body(doc, "NetWork.NetDHCP", NPC_D_JSON_TYPE_ARRAY), el, NPC_D_PVM_DP_HZXM_CFG_DHCP_MAX);
  // A negative count, or one larger than the arrays can hold, rejects the whole document.
  if (n < 0 || n > NPC_D_PVM_DP_HZXM_CFG_DHCP_MAX) return 0;
  // The list is built in a zeroed temporary, so *d is left unchanged by any failure, including one
  // partway through the entries.
  NPC_S_PVM_DP_HZXM_CFG_DHCP t = {};
  for (int i = 0; i < n; ++i)
    if (!getField(key(el[i], "Interface"), t.sInterface[i], sizeof t.sInterface[i]) ||
        !getFlag(key(el[i], "Enable"), &t.bEnable[i]))
      return 0;
  t.iNum = n;
  // This flag marks the list as read. Until it is set, DhcpFlag answers 0 for every interface.
  t.bIfGetNetDhcp = 1;
  *d = t;
  return 1;
}

// Returns 1 only when the list was read and the entry whose name matches sInterface is enabled. An
// unknown interface gives 0. The loop is also bounded by the array size, so a bad iNum cannot read
// past the entries.
int32_t NPC_F_PVM_DP_HZXM_CFG_DhcpFlag(const NPC_S_PVM_DP_HZXM_CFG_DHCP& d, const char* sInterface) {
  if (!d.bIfGetNetDhcp) return 0;
  for (int i = 0; i < d.iNum && i < NPC_D_PVM_DP_HZXM_CFG_DHCP_MAX; ++i)
    if (strncmp(d.sInterface[i], sInterface, sizeof d.sInterface[i]) == 0) return d.bEnable[i] ? 1 : 0;
  return 0;
}

int NPC_F_PVM_DP_HZXM_CFG_Read_NetCommon(const char* text, size_t len, const NPC_S_PVM_DP_HZXM_CFG_DHCP& dhcp,
                                         NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED* r) {
  if (!r) return 0;
  Doc doc(text, len);
  Node* b = body(doc, "NetWork.NetCommon", NPC_D_JSON_TYPE_OBJECT);
  if (!b) return 0;
  // Every member the device keeps is required, in its type, even those the record has no room for.
  static const char* const kTexts[] = {"DeviceID", "GateWay", "HostIP", "HostName", "MAC", "MonMode",
                                       "Submask", "TransferPlan"};
  static const char* const kInts[] = {"HttpPort", "MaxBps", "SSLPort", "TCPMaxConn", "TCPPort", "UDPPort"};
  // All members are checked before anything is copied, so a document missing any one of them
  // leaves *r unchanged.
  for (const char* k : kTexts)
    if (!getText(key(b, k))) return 0;
  int32_t v = 0;
  for (const char* k : kInts)
    if (!getInt(key(b, k), &v)) return 0;
  if (!isType(key(b, "UseHSDownLoad"), NPC_D_JSON_TYPE_BOOL)) return 0;
  // Starting from the caller's record keeps every field that this document does not set.
  NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED t = *r;
  // The 32 only bounds how far the document text is read; addrField still cuts each address to 15
  // characters.
  if (!addrField(getText(key(b, "HostIP")), 32, t.sIpaddr) || !addrField(getText(key(b, "Submask")), 32, t.sNetmask) ||
      !addrField(getText(key(b, "GateWay")), 32, t.sGateway))
    return 0;
  // The eth0 flag comes from the separately read DHCP list, so it reads 0 unless Read_NetDhcp has
  // filled that list first.
  t.bDhcpEnable = NPC_F_PVM_DP_HZXM_CFG_DhcpFlag(dhcp, "eth0");
  *r = t;
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_Read_Wifi(const char* text, size_t len, NPC_S_PVM_DP_HZXM_CFG_WIFI* w) {
  if (!w) return 0;
  Doc doc(text, len);
  Node* b = body(doc, "NetWork.Wifi", NPC_D_JSON_TYPE_OBJECT);
  // Every member is required. The checks stop at the first missing or wrongly typed one, and *w is
  // written only when all of them pass.
  NPC_S_PVM_DP_HZXM_CFG_WIFI t = {};
  if (!b || !getField(key(b, "Auth"), t.sAuth, sizeof t.sAuth) || !getInt(key(b, "Channel"), &t.iChannel) ||
      !getFlag(key(b, "Enable"), &t.bEnable) || !getField(key(b, "EncrypType"), t.sEncrypType, sizeof t.sEncrypType) ||
      !getField(key(b, "GateWay"), t.sGateWay, sizeof t.sGateWay) ||
      !getField(key(b, "HostIP"), t.sHostIP, sizeof t.sHostIP) || !getInt(key(b, "KeyType"), &t.iKeyType) ||
      !getField(key(b, "Keys"), t.sKeys, sizeof t.sKeys) || !getField(key(b, "NetType"), t.sNetType, sizeof t.sNetType) ||
      !getField(key(b, "SSID"), t.sSSID, sizeof t.sSSID) || !getField(key(b, "Submask"), t.sSubmask, sizeof t.sSubmask))
    return 0;
  *w = t;
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_FillWifi(const NPC_S_PVM_DP_HZXM_CFG_WIFI& w, const NPC_S_PVM_DP_HZXM_CFG_DHCP& dhcp,
                                   NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI* r) {
  if (!r) return 0;
  // Starting from *r keeps the fields that the device's settings do not cover. Any address that
  // fails to convert returns 0 before *r is touched.
  NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI t = *r;
  if (!addrField(w.sHostIP, sizeof w.sHostIP, t.sIpaddr) || !addrField(w.sSubmask, sizeof w.sSubmask, t.sNetmask) ||
      !addrField(w.sGateWay, sizeof w.sGateWay, t.sGateway))
    return 0;
  t.bEnable = w.bEnable;
  copyField(t.sWifiSSID, sizeof t.sWifiSSID, w.sSSID, sizeof w.sSSID);
  copyField(t.sWifiPwd, sizeof t.sWifiPwd, w.sKeys, sizeof w.sKeys);
  // Authentication, encryption and channel are marked as filled, while RSSI is marked as not
  // filled and set to 0 below.
  t.bFieldEnable_AuthType = t.bFieldEnable_EncrypType = t.bFieldEnable_Channel = 1;
  t.bFieldEnable_RSSI = 0;
  copyField(t.sAuthType, sizeof t.sAuthType, w.sAuth, sizeof w.sAuth);
  copyField(t.sEncrypType, sizeof t.sEncrypType, w.sEncrypType, sizeof w.sEncrypType);
  t.iChannel = w.iChannel;
  t.iRSSI = 0;
  t.bIfSetNetParam = 1;
  // The wireless DHCP state is the eth2 entry of the DHCP list, and it reads 0 when that list was
  // not read.
  t.bDhcpEnable = NPC_F_PVM_DP_HZXM_CFG_DhcpFlag(dhcp, "eth2");
  *r = t;
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_Read_WifiAp(const char* text, size_t len, NPC_S_PVM_DP_HZXM_CFG_AP_LIST* l) {
  if (!l) return 0;
  Doc doc(text, len);
  Node* b = body(doc, "WifiAP", NPC_D_JSON_TYPE_OBJECT);
  int32_t num = 0;
  // A count outside the record's room fails: a negative one would make a negative answer length.
  if (!b || !getInt(key(b, "Numbers"), &num) || num < 0 || num > NPC_D_PVM_CFG_WIFI_AP_MAX) return 0;
  Node* el[NPC_D_PVM_CFG_WIFI_AP_MAX];
  // The array must hold at least Numbers entries. Only the first Numbers entries are read, and any
  // extras are ignored.
  if (items(key(b, "WifiAP"), el, NPC_D_PVM_CFG_WIFI_AP_MAX) < num) return 0;
  NPC_S_PVM_DP_HZXM_CFG_AP_LIST t = {};
  for (int i = 0; i < num; ++i) {
    NPC_S_PVM_DP_HZXM_CFG_AP& a = t.tAp[i];
    if (!getField(key(el[i], "Auth"), a.sAuth, sizeof a.sAuth) || !getInt(key(el[i], "Channel"), &a.iChannel) ||
        !getField(key(el[i], "EncrypType"), a.sEncrypType, sizeof a.sEncrypType) ||
        !getField(key(el[i], "NetType"), a.sNetType, sizeof a.sNetType) || !getInt(key(el[i], "RSSI"), &a.iRSSI) ||
        !getField(key(el[i], "SSID"), a.sSSID, sizeof a.sSSID))
      return 0;
  }
  t.iNum = num;
  *l = t;
  return 1;
}

size_t NPC_F_PVM_DP_HZXM_CFG_FillWifiAp(const NPC_S_PVM_DP_HZXM_CFG_AP_LIST& l, NPC_S_PVM_IMD_CFG_WIFI_AP_LIST* r) {
  if (!r) return 0;
  // The whole record is zeroed first, so the entries after the count, and any fields not set
  // below, read as zero.
  memset(r, 0, sizeof *r);
  const int n = l.iNum < 0 ? 0 : l.iNum > NPC_D_PVM_CFG_WIFI_AP_MAX ? NPC_D_PVM_CFG_WIFI_AP_MAX : l.iNum;
  r->iApNum = n;
  for (int i = 0; i < n; ++i) {
    const NPC_S_PVM_DP_HZXM_CFG_AP& a = l.tAp[i];
    NPC_S_PVM_IMD_CFG_WIFI_AP_INFO& e = r->tAp[i];
    copyField(e.sSSID, sizeof e.sSSID, a.sSSID, sizeof a.sSSID);
    copyField(e.sAuthType, sizeof e.sAuthType, a.sAuth, sizeof a.sAuth);
    copyField(e.sEncrypType, sizeof e.sEncrypType, a.sEncrypType, sizeof a.sEncrypType);
    e.iChannel = a.iChannel;
    // RSSI is always reported as 100; the device's own RSSI value is not carried over.
    e.iRSSI = 100;
  }
  // The answer length covers the header up to the entries plus only the used entries. For example,
  // 3 access points give offsetof(tAp) + 3 * sizeof(NPC_S_PVM_IMD_CFG_WIFI_AP_INFO).
  return offsetof(NPC_S_PVM_IMD_CFG_WIFI_AP_LIST, tAp) + sizeof(NPC_S_PVM_IMD_CFG_WIFI_AP_INFO) * static_cast<size_t>(n);
}

// Writes the caller's wireless record back into the device's settings. It starts from *w, so
// members that the record does not set keep the device's values.
int NPC_F_PVM_DP_HZXM_CFG_ApplyWifi(const NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI& r, const NPC_S_PVM_DP_HZXM_CFG_AP* ap,
                                    NPC_S_PVM_DP_HZXM_CFG_WIFI* w) {
  if (!w) return 0;
  NPC_S_PVM_DP_HZXM_CFG_WIFI t = *w;
  t.bEnable = r.bEnable ? 1 : 0;
  // When the record is disabled, only Enable changes, plus the addresses when bIfSetNetParam is
  // set.
  if (r.bEnable) {
    copyField(t.sSSID, sizeof t.sSSID, r.sWifiSSID, sizeof r.sWifiSSID);
    copyField(t.sKeys, sizeof t.sKeys, r.sWifiPwd, sizeof r.sWifiPwd);
    // A null ap keeps the current authentication, encryption and network type.
    if (ap) {
      copyField(t.sAuth, sizeof t.sAuth, ap->sAuth, sizeof ap->sAuth);
      copyField(t.sEncrypType, sizeof t.sEncrypType, ap->sEncrypType, sizeof ap->sEncrypType);
      copyField(t.sNetType, sizeof t.sNetType, ap->sNetType, sizeof ap->sNetType);
    }
  }
  // Addresses are converted only when bIfSetNetParam is set. A failure in any of the three leaves
  // *w unchanged.
  if (r.bIfSetNetParam && (!textField(r.sIpaddr, sizeof r.sIpaddr, t.sHostIP) ||
                           !textField(r.sNetmask, sizeof r.sNetmask, t.sSubmask) ||
                           !textField(r.sGateway, sizeof r.sGateway, t.sGateWay)))
    return 0;
  *w = t;
  return 1;
}

// Keys are written in a fixed order. Each text field is escaped and bounded by its capacity, and a
// null session id becomes an empty string.
std::string NPC_F_PVM_DP_HZXM_CFG_WifiText(const NPC_S_PVM_DP_HZXM_CFG_WIFI& w, const char* sSessionId) {
  std::string s = "{ \"Name\" : \"NetWork.Wifi\", \"NetWork.Wifi\" : { \"Auth\" : \"";
  esc(&s, w.sAuth, sizeof w.sAuth);
  s += "\", \"Channel\" : " + std::to_string(w.iChannel) + ", \"Enable\" : " + (w.bEnable ? "true" : "false") +
       ", \"EncrypType\" : \"";
  esc(&s, w.sEncrypType, sizeof w.sEncrypType);
  s += "\", \"GateWay\" : \"";
  esc(&s, w.sGateWay, sizeof w.sGateWay);
  s += "\", \"HostIP\" : \"";
  esc(&s, w.sHostIP, sizeof w.sHostIP);
  // KeyType is always sent as 1; the value read into iKeyType is never sent.
  s += "\", \"KeyType\" : 1, \"Keys\" : \"";
  esc(&s, w.sKeys, sizeof w.sKeys);
  s += "\", \"NetType\" : \"";
  esc(&s, w.sNetType, sizeof w.sNetType);
  s += "\", \"SSID\" : \"";
  esc(&s, w.sSSID, sizeof w.sSSID);
  s += "\", \"Submask\" : \"";
  esc(&s, w.sSubmask, sizeof w.sSubmask);
  s += "\" }, \"SessionID\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&s, sSessionId ? sSessionId : "");
  s += "\" }";
  return s;
}

std::string NPC_F_PVM_DP_HZXM_CFG_DhcpText(const NPC_S_PVM_DP_HZXM_CFG_DHCP& d, const char* sSessionId) {
  std::string s = "{ \"Name\" : \"NetWork.NetDHCP\", \"NetWork.NetDHCP\" : [ ";
  // The entries the device gave, in its order (a device of four entries gets the template's four).
  const int n = d.iNum < 0 ? 0 : d.iNum > NPC_D_PVM_DP_HZXM_CFG_DHCP_MAX ? NPC_D_PVM_DP_HZXM_CFG_DHCP_MAX : d.iNum;
  for (int i = 0; i < n; ++i) {
    // Each entry after the first is preceded by a comma. For example, two entries give "[ { ... },
    // { ... } ]", and zero entries give "[  ]".
    s += i ? ", { \"Enable\" : " : "{ \"Enable\" : ";
    s += d.bEnable[i] ? "true" : "false";
    s += ", \"Interface\" : \"";
    esc(&s, d.sInterface[i], sizeof d.sInterface[i]);
    s += "\" }";
  }
  s += " ], \"SessionID\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&s, sSessionId ? sSessionId : "");
  s += "\" }";
  return s;
}
