// The HZXM wire format as the HZXM module speaks it: the 20-byte packet head, the message numbers
// as one list, the packet builder, the JSON text helpers (every text put into JSON is escaped),
// the request texts of the session, the packet reader (framing and resynchronisation over a
// receive buffer) and one checked parser per answer on the JSON reader. Everything here is free
// of module state, so the fuzz target and the tests reach it directly.
//
// All integers on the wire are little-endian. The reader takes untrusted bytes: every length is
// read unsigned and summed in 64 bits, and every JSON member is type-checked before use.
#ifndef KORVEN_PROTOCOLS_HZXM_HZXM_PACKET_H
#define KORVEN_PROTOCOLS_HZXM_HZXM_PACKET_H

#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------------------------
// Head.

constexpr uint8_t NPC_D_PVM_DP_HZXM_HEAD_FLAG = 0xFF;
constexpr uint8_t NPC_D_PVM_DP_HZXM_VERSION = 1;
constexpr uint8_t NPC_D_PVM_DP_HZXM_VERSION_RAW = 0;        // serial data and talk audio to the device
constexpr uint8_t NPC_D_PVM_DP_HZXM_VERSION_TRANS = 0x23;   // the serial pass-through request
constexpr int NPC_D_PVM_DP_HZXM_HEAD_LEN = 20;
// A packet of this many bytes or more (head included) is never taken: the buffer is emptied.
constexpr uint64_t NPC_D_PVM_DP_HZXM_MAX_PACKET_LEN = 0x200000;  // 2 MiB
// A resynchronisation candidate must declare less data than this.
constexpr uint64_t NPC_D_PVM_DP_HZXM_MAX_RESYNC_DATA_LEN = 0x100000;  // 1 MiB
// The scan for a packet start waits while the candidate is within this many bytes of the end.
constexpr int NPC_D_PVM_DP_HZXM_RESYNC_TAIL = 22;
// Custom requests carry a transaction id of at least this in the sequence field; a received
// packet whose sequence is 2 or more answers one.
constexpr uint32_t NPC_D_PVM_DP_HZXM_CUSTOM_SEQUENCE_MIN = 2;

struct NPC_S_PVM_DP_HZXM_PRO_HEAD {
  uint8_t ucHeadFlag;     // 0xFF
  uint8_t ucVersion;      // 1; 0 for raw data to the device, 0x23 for the pass-through request
  uint8_t ucReserve[2];
  uint32_t dwSessionId;   // 0 in the login request, then the device's session id
  uint32_t dwSequence;    // 0, or the transaction id of a custom request
  uint8_t ucTotalPacket;  // force I-frame: the channel
  uint8_t ucCurPacket;    // force I-frame: the stream; playback data: 1 marks the end
  uint16_t usMessageId;
  uint32_t dwDataLen;     // bytes that follow the head (read unsigned: a device may send anything)
};
static_assert(sizeof(NPC_S_PVM_DP_HZXM_PRO_HEAD) == 20, "HZXM head is 20 bytes");
static_assert(offsetof(NPC_S_PVM_DP_HZXM_PRO_HEAD, dwSessionId) == 4, "dwSessionId at 4");
static_assert(offsetof(NPC_S_PVM_DP_HZXM_PRO_HEAD, dwSequence) == 8, "sequence at 8");
static_assert(offsetof(NPC_S_PVM_DP_HZXM_PRO_HEAD, usMessageId) == 14, "usMessageId at 14");
static_assert(offsetof(NPC_S_PVM_DP_HZXM_PRO_HEAD, dwDataLen) == 16, "iDataLen at 16");

// Reads the head at pkt (0 when fewer than 20 bytes).
int NPC_F_PVM_DP_HZXM_ReadHead(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_HZXM_PRO_HEAD* out);

// ---------------------------------------------------------------------------------------------
// Message numbers: (number, name, how a received packet of the number is read).
//   Q  a request of the module (a device sending it gets its JSON opened, then "Msg Error.")
//   R  a JSON answer that must carry an integer "Ret"
//   J  a JSON text that must open; members are read by its handler
//   L  the login answer; K the device's keep-alive request
//   B  raw binary data, passed on whole
#define NPC_PVM_DP_HZXM_MSG_LIST(X)           \
  X(1000, C1_LOGIN_REQ, Q)                    \
  X(1001, C1_LOGIN_RSP, L)                    \
  X(1006, C1_KEEPALIVE_REQ, K)                \
  X(1007, C1_KEEPALIVE_RSP, J)                \
  X(1020, C2_SYSINFO_REQ, Q)                  \
  X(1021, C2_SYSINFO_RSP, J)                  \
  X(1040, C3_CONFIG_SET, Q)                   \
  X(1041, C3_CONFIG_SET_RSP, R)               \
  X(1042, C3_CONFIG_GET, Q)                   \
  X(1043, C3_CONFIG_GET_RSP, J)               \
  X(1046, C3_CONFIG_CHANNELTILE_SET, Q)       \
  X(1047, C3_CONFIG_CHANNELTILE_SET_RSP, R)   \
  X(1048, C3_CONFIG_CHANNELTILE_GET, Q)       \
  X(1049, C3_CONFIG_CHANNELTILE_GET_RSP, J)   \
  X(1360, C12_ABILITY_GET, Q)                 \
  X(1361, C12_ABILITY_RSP, J)                 \
  X(1400, C13_PTZ_REQ, Q)                     \
  X(1401, C13_PTZ_RSP, R)                     \
  X(1410, C14_MONITOR_REQ, Q)                 \
  X(1411, C14_MONITOR_RSP, R)                 \
  X(1412, C14_MONITOR_DATA, B)                \
  X(1413, C14_MONITOR_CLAIM, Q)               \
  X(1414, C14_MONITOR_CLAIM_RSP, R)           \
  X(1420, C15_PLAY_REQ, Q)                    \
  X(1421, C15_PLAY_RSP, R)                    \
  X(1422, C15_PLAY_DATA, B)                   \
  X(1423, C15_PLAY_EOF, J)                    \
  X(1424, C15_PLAY_CLAIM, Q)                  \
  X(1425, C15_PLAY_CLAIM_RSP, R)              \
  X(1426, C15_DOWNLOAD_DATA, B)               \
  X(1430, C16_TALK_REQ, Q)                    \
  X(1431, C16_TALK_RSP, R)                    \
  X(1432, C16_TALK_CU_PU_DATA, B)             \
  X(1433, C16_TALK_PU_CU_DATA, B)             \
  X(1434, C16_TALK_CLAIM, Q)                  \
  X(1435, C16_TALK_CLAIM_RSP, R)              \
  X(1440, C17_FILESEARCH_REQ, Q)              \
  X(1441, C17_FILESEARCH_RSP, J)              \
  X(1444, C17_TIMESECT_FILESEARCH_REQ, Q)     \
  X(1445, C17_TIMESECT_FILESEARCH_RSP, J)     \
  X(1450, C18_SYSMANAGER_REQ, Q)              \
  X(1451, C18_SYSMANAGER_RSP, J)              \
  X(1452, C18_TIMEQUERY_REQ, Q)               \
  X(1453, C18_TIMEQUERY_RSP, J)               \
  X(1460, C19_DSIKMANAGER_REQ, Q)             \
  X(1461, C19_DSIKMANAGER_RSP, J)             \
  X(1488, C20_MODIFYPASSWORD_REQ, Q)          \
  X(1489, C20_MODIFYPASSWORD_RSP, R)          \
  X(1500, C21_GUARD_REQ, Q)                   \
  X(1501, C21_GUARD_RSP, R)                   \
  X(1502, C21_UNGUARD_REQ, Q)                 \
  X(1503, C21_UNGUARD_RSP, R)                 \
  X(1504, C21_ALARM_REQ, J)                   \
  X(1505, C21_ALARM_RSP, Q)                   \
  X(1562, C26_FORCE_IFRAME_REQ, Q)            \
  X(1563, C26_RAW_1563, B)                    \
  X(1576, C27_RS485_WRITE_REQ, B)             \
  X(1577, C27_RS485_WRITE_RSP, R)             \
  X(1578, C27_TRANSPARENT_COMM_REQ, Q)        \
  X(1579, C27_TRANSPARENT_COMM_RSP, R)        \
  X(2140, C17_PIC_THUMB_DATA, B)

#define KORVEN_HZXM_MSG_ENUM(num, name, kind) NPC_D_PVM_DP_HZXM_MSG_##name = num,
enum NPC_E_PVM_DP_HZXM_MSG : uint16_t { NPC_PVM_DP_HZXM_MSG_LIST(KORVEN_HZXM_MSG_ENUM) };
#undef KORVEN_HZXM_MSG_ENUM

// How a received packet of a number is read.
enum NPC_E_PVM_DP_HZXM_READ_KIND {
  NPC_D_PVM_DP_HZXM_READ_UNKNOWN = 0,  // not in the list
  NPC_D_PVM_DP_HZXM_READ_Q,
  NPC_D_PVM_DP_HZXM_READ_R,
  NPC_D_PVM_DP_HZXM_READ_J,
  NPC_D_PVM_DP_HZXM_READ_L,
  NPC_D_PVM_DP_HZXM_READ_K,
  NPC_D_PVM_DP_HZXM_READ_B,
};
int NPC_F_PVM_DP_HZXM_MsgReadKind(uint16_t usMessageId);
// The list's name of a number ("C1_LOGIN_RSP"), or null.
const char* NPC_F_PVM_DP_HZXM_MsgName(uint16_t usMessageId);
// The raw media numbers: never custom answers, whatever their sequence field says.
bool NPC_F_PVM_DP_HZXM_IsRawMediaMsg(uint16_t usMessageId);

// ---------------------------------------------------------------------------------------------
// Building packets.

// Writes head and data into out (outSize bytes): version 1 unless given. Returns the packet
// length, or 0 when it does not fit or would reach the 2 MiB packet limit.
size_t NPC_F_PVM_DP_HZXM_PGT_CreateProDataPacket(uint16_t usMessageId, uint32_t dwSessionId, const void* data,
                                                 size_t dataLen, uint8_t* out, size_t outSize, uint32_t dwSequence,
                                                 uint8_t ucVersion = NPC_D_PVM_DP_HZXM_VERSION,
                                                 uint8_t ucTotalPacket = 0, uint8_t ucCurPacket = 0);

// Appends text to out as the inside of a JSON string: '"' and '\' behind a backslash, control
// characters as \u00XX; other bytes (UTF-8 included) as they are.
void NPC_F_PVM_DP_HZXM_PGT_EscapeJson(std::string* out, const char* text);
std::string NPC_F_PVM_DP_HZXM_PGT_Escaped(const char* text);
// One JSON member: the name in double quotes, " : ", then the value: a text in double quotes
// (escaped), an integer in decimal, or a real with six decimals whose trailing zeros are removed
// (one digit after the point stays). Appended to out.
void NPC_F_PVM_DP_HZXM_PGT_SetNameValueByString(std::string* out, const char* name, const char* value);
void NPC_F_PVM_DP_HZXM_PGT_SetNameValueByString(std::string* out, const char* name, int value);
void NPC_F_PVM_DP_HZXM_PGT_SetNameValueByString(std::string* out, const char* name, double value);

// The session's request texts; every text argument is escaped here.
std::string NPC_F_PVM_DP_HZXM_PGT_LoginText(const char* sUserName, const char* sShortPwd);
std::string NPC_F_PVM_DP_HZXM_PGT_KeepAliveText(const char* sSessionId);
std::string NPC_F_PVM_DP_HZXM_PGT_KeepAliveAnswerText(int iRet, const char* sSessionId);
std::string NPC_F_PVM_DP_HZXM_PGT_ModifyPasswordText(const char* sNewShortPwd, const char* sOldShortPwd,
                                                     const char* sSessionId, const char* sUserName);
// The serial pass-through request (1578): "Start" or "Stop" on "RS485" or "RS232".
std::string NPC_F_PVM_DP_HZXM_PGT_TransCommText(const char* sAction, const char* sCommName, const char* sSessionId);
// The serial parameters (1040) for "Uart.RS485.[0]" or "Uart.RS232.[0]".
std::string NPC_F_PVM_DP_HZXM_PGT_SerialParamText(bool bRs485, int iBaudRate, int iDataBits, const char* sSessionId);
// A custom request text: when text is a JSON object with a "SessionID" member, that member
// becomes sSessionId; otherwise the text as it is. Returns 0 when text is null.
int NPC_F_PVM_DP_HZXM_PGT_CustomText(const char* text, size_t len, const char* sSessionId, std::string* out);

// ---------------------------------------------------------------------------------------------
// Reading packets out of a receive buffer.

enum NPC_E_PVM_DP_HZXM_FRAME {
  NPC_D_PVM_DP_HZXM_FRAME_NEED_MORE = 0,  // wait for more bytes (after dropping *skip junk bytes)
  NPC_D_PVM_DP_HZXM_FRAME_PACKET = 1,     // a whole packet of *packetLen bytes starts the buffer
  NPC_D_PVM_DP_HZXM_FRAME_SKIP = 2,       // drop *skip bytes: a packet start follows them
  NPC_D_PVM_DP_HZXM_FRAME_TOO_LONG = 3,   // the head at the start declares 2 MiB or more: empty the buffer
};

// Looks at the buffered bytes:
// - a buffer starting with 0xFF holds a packet of 20 + data length bytes: whole (PACKET), not yet
//   (NEED_MORE), or 2 MiB or more (TOO_LONG, whatever is buffered);
// - otherwise the stream is out of step: the first position q (with 22 bytes after it) whose byte
//   is 0xFF, whose message number is in the list and whose data length is below 1 MiB is a
//   candidate. When the candidate's packet is not followed by another head and a later
//   candidate inside its span is, the later one wins; otherwise the first. SKIP drops the bytes
//   before it. With no candidate the bytes that can no longer start one are dropped and the
//   reader waits (NEED_MORE with *skip), so junk never piles up.
int NPC_F_PVM_DP_HZXM_PPR_ParserNextProPacket(const uint8_t* data, size_t len, uint32_t* packetLen, size_t* skip);

// ---------------------------------------------------------------------------------------------
// Parsed packets.

constexpr int NPC_D_PVM_DP_HZXM_SESSION_ID_LEN = 32;
constexpr int NPC_D_PVM_DP_HZXM_DEVICE_TYPE_LEN = 12;

struct NPC_S_PVM_DP_HZXM_BODY_C1_LOGIN_RSP {
  int iRet;
  int iAliveInterval;
  int iChannelNum;
  int iExtraChannel;
  char sDeviceType[NPC_D_PVM_DP_HZXM_DEVICE_TYPE_LEN + 1];
  char sSessionId[NPC_D_PVM_DP_HZXM_SESSION_ID_LEN + 1];
};

struct NPC_S_PVM_DP_HZXM_BODY_C1_KEEPALIVE_REQ {
  char sName[NPC_D_PVM_DP_HZXM_SESSION_ID_LEN + 1];
  char sSessionId[NPC_D_PVM_DP_HZXM_SESSION_ID_LEN + 1];
};

// One packet as the parser leaves it (one reusable record per module).
struct NPC_S_PVM_DP_HZXM_PARSED {
  NPC_S_PVM_DP_HZXM_PRO_HEAD tHead;
  int iReadKind;       // NPC_D_PVM_DP_HZXM_READ_*; B also for custom answers
  bool bCustom;        // sequence 2 or more on a number that is not raw media
  int bHasRet;         // "Ret" was an integer
  int iRet;
  NPC_S_PVM_DP_HZXM_BODY_C1_LOGIN_RSP tLogin;
  NPC_S_PVM_DP_HZXM_BODY_C1_KEEPALIVE_REQ tKeepAlive;
  const uint8_t* pPacket;  // the whole packet (raw and custom packets), inside the caller's buffer
  size_t qwPacketLen;
};

// Parse failures.
enum NPC_E_PVM_DP_HZXM_PARSE {
  NPC_D_PVM_DP_HZXM_PARSE_OK = 1,
  NPC_D_PVM_DP_HZXM_PARSE_FAIL = 0,            // a member missing or of the wrong type
  NPC_D_PVM_DP_HZXM_PARSE_UNKNOWN_MSG = -1,    // the number is not in the list
  NPC_D_PVM_DP_HZXM_PARSE_BAD_JSON = -2,       // the text does not open as JSON
  NPC_D_PVM_DP_HZXM_PARSE_BAD_PACKET = -3,     // head and length disagree
};

// Parses one whole packet (as the reader cut it): raw and custom packets are passed whole,
// the others opened with the JSON reader and read by the parser of their number.
int NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_HZXM_PARSED* out);

// The answer parsers, over the JSON text of one packet (len bytes, no NUL needed).
int NPC_F_PVM_DP_HZXM_PPR_ParserBody_C1_LOGIN_RSP(const char* text, size_t len, NPC_S_PVM_DP_HZXM_BODY_C1_LOGIN_RSP* out);
int NPC_F_PVM_DP_HZXM_PPR_ParserBody_C1_KEEPALIVE_REQ(const char* text, size_t len,
                                                     NPC_S_PVM_DP_HZXM_BODY_C1_KEEPALIVE_REQ* out);
// An answer that carries "Ret" (bRequired: missing or mistyped fails).
int NPC_F_PVM_DP_HZXM_PPR_ParserBody_Ret(const char* text, size_t len, bool bRequired, int* bHasRet, int* iRet);

// The device kind of a "DeviceType " text: 1 "DVR", 2 "DVS", 3 "IPC", 4 "HVR", 0 anything else.
int NPC_F_PVM_DP_HZXM_DevKind(const char* sDeviceType);

// ---------------------------------------------------------------------------------------------
// Device management: the address change by broadcast on UDP 34569 (1530 query, 1531 the
// device's network settings, 1532 the change, 1533 its answer), and the DHCP and password changes
// over a virtual device connection after a login. The functions block their caller and keep no
// state between calls.

constexpr uint16_t NPC_D_PVM_DP_HZXM_MSG_DEVMN_ADDR_QUERY = 1530;
constexpr uint16_t NPC_D_PVM_DP_HZXM_MSG_DEVMN_ADDR_ANSWER = 1531;
constexpr uint16_t NPC_D_PVM_DP_HZXM_MSG_DEVMN_ADDR_MODIFY = 1532;
constexpr uint16_t NPC_D_PVM_DP_HZXM_MSG_DEVMN_ADDR_MODIFY_RSP = 1533;
constexpr unsigned short NPC_D_PVM_DP_HZXM_DEVMN_BROADCAST_PORT = 34569;
constexpr int64_t NPC_D_PVM_DP_HZXM_DEVMN_WAIT_MS = 3000;  // each broadcast answer, and the login

// The members of "NetWork.NetCommon" in a 1531 answer, as the device sent them.
struct NPC_S_MPI_MON_DEVMN_HZXM_NET_COMMON {
  std::string sDeviceID, sGateWay, sHostIP, sHostName, sMAC, sMonMode, sSubmask, sTransferPlan;
  int32_t iHttpPort = 0, iMaxBps = 0, iSSLPort = 0, iTCPMaxConn = 0, iTCPPort = 0, iUDPPort = 0;
  bool bUseHSDownLoad = false;
};

// Reads one datagram of the broadcast port as the 1531 answer of the device with this MAC:
//   1  it is (first byte 0xFF, message 1531, its "NetWork.NetCommon" "MAC" text names mac) and
//      every member is there in its type: *out filled;
//   0  it is not that device's answer (another message, another device, no JSON): skip it;
//  -1  it is that device's answer but a member is missing or mistyped: the change ends.
int NPC_F_MPI_MON_DEVMN_HZXM_ParserMsg(const uint8_t* data, size_t len, const uint8_t mac[6],
                                       NPC_S_MPI_MON_DEVMN_HZXM_NET_COMMON* out);
// The 1532 document: the values read, with "HostIP", "Submask" and "GateWay" taken from the
// three address texts ("0x%8.8X" of the address with its bytes reversed; an empty text is 0);
// every text escaped. 0 when an address text is not a dotted IPv4 address.
int NPC_F_MPI_MON_DEVMN_HZXM_ModifyAddrText(const NPC_S_MPI_MON_DEVMN_HZXM_NET_COMMON& c, const char* sHostIP,
                                            const char* sSubmask, const char* sGateWay, std::string* out);
// Reads a JSON answer of message usMessageId: 1 with its integer "Ret" in *iRet, else 0.
int NPC_F_MPI_MON_DEVMN_HZXM_ReadRet(const uint8_t* pkt, size_t len, uint16_t usMessageId, int* iRet);
// The DHCP write for the change of interfaceName to enable, from the device's "NetWork.NetDHCP"
// answer (text, len): 1 with the write's text in *out (every entry of the list, the named one
// changed); 0 when no change is needed (the interface is absent, or already so); -1 when the
// answer does not hold a list of at most four entries with "Interface" and "Enable".
int NPC_F_MPI_MON_DEVMN_HZXM_DhcpChangeText(const char* text, size_t len, const char* interfaceName, int enable,
                                            const char* sSessionId, std::string* out);
// The framer of a device's byte stream for the device-management reads.
int NPC_F_MPI_MON_DEVMN_HZXM_Frame(const uint8_t* data, size_t len, size_t* n);

// The address change: three address texts (host address, netmask, gateway); extra and value are
// not used. Binds UDP 34569 (a second change while it is bound fails), asks by broadcast, takes
// the device's 1531 by its MAC and the 1533 only from the address that sent that 1531.
int NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr(const char* devId, const char* mac, const char* extra,
                                             const char* address1, const char* address2, const char* address3,
                                             int value);
int NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevDhcp(const char* devId, const char* mac, const char* interfaceName, int enable);
int NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevPwd(const char* devId, const char* mac, const char* extra,
                                          const char* oldPassword, const char* newPassword);

#endif
