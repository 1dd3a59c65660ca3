// HZXM configuration documents: the value encodings the devices use inside their named JSON
// documents, the conversions between those documents and the configuration records of
// bus/pvm_cfg_records.h (readers fill a record from a document's text, writers change the
// document just read with a record's values and return the new text), and the queue that
// matches the device's answers to the requests the configuration list sent.
//
// Everything here is free of module state and takes untrusted text: every member is
// type-checked before it is read, every count and index is checked before use, and no
// exception leaves these functions (the fuzz target reaches them directly).
#ifndef KORVEN_PROTOCOLS_HZXM_HZXM_CFG_H
#define KORVEN_PROTOCOLS_HZXM_HZXM_CFG_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "bus/pvm_cfg_records.h"

// ---------------------------------------------------------------------------------------------
// Result codes of the conversions (the order's iResult).

constexpr int32_t NPC_D_PVM_DP_HZXM_CFG_OK = 0;
constexpr int32_t NPC_D_PVM_DP_HZXM_CFG_READ_REFUSED = 1;   // read answer "Ret" other than 100
constexpr int32_t NPC_D_PVM_DP_HZXM_CFG_WRITE_FAIL = 2;     // writer failed, empty document, not sent
constexpr int32_t NPC_D_PVM_DP_HZXM_CFG_SHORT_ORDER = 1001; // the order is too short for its record
constexpr int32_t NPC_D_PVM_DP_HZXM_CFG_LATE = 1007;        // no answer within the time limit
constexpr int32_t NPC_D_PVM_DP_HZXM_CFG_BAD_DOC = 2001;     // the answer failed to parse
constexpr int32_t NPC_D_PVM_DP_HZXM_CFG_CODEC_CHANNEL = 130;
constexpr int32_t NPC_D_PVM_DP_HZXM_CFG_CODEC_COMPRESSION = 131;
constexpr int32_t NPC_D_PVM_DP_HZXM_CFG_CODEC_RESOLUTION = 132;
constexpr int32_t NPC_D_PVM_DP_HZXM_CFG_CODEC_BITRATE_CTRL = 133;

// ---------------------------------------------------------------------------------------------
// Value encodings. Readers return 1, or 0 when the text breaks the encoding's rule.

// Device address text "0x" + eight hexadecimal digits: the address in network byte order read as
// a little-endian number (0x0100A8C0 is 192.168.0.1). ip receives "%d.%d.%d.%d" (16 bytes).
int NPC_F_PVM_DP_HZXM_CFG_AddrTextToIp(const char* text, char ip[16]);
// The address text of a dotted address; 0 when ip is not one. out receives 11 bytes.
int NPC_F_PVM_DP_HZXM_CFG_IpToAddrText(const char* ip, char out[11]);

// Time of day "%2.2d:%2.2d:%2.2d". Reading skips leading blanks and tabs and takes three
// decimal values separated by colons (a missing value is 0), each kept in its byte.
void NPC_F_PVM_DP_HZXM_CFG_TextToTime(const char* text, NPC_S_TD_TIME* t);
std::string NPC_F_PVM_DP_HZXM_CFG_TimeToText(const NPC_S_TD_TIME& t);

// Time section "%d %s-%s". Reading: flag 1 when the first character is '1', else 0; the begin
// from the third character, the end from the character after the first '-' (no '-': the end
// stays). A text shorter than three characters leaves begin and end as they were.
void NPC_F_PVM_DP_HZXM_CFG_TextToTimeSect(const char* text, NPC_S_PVM_IMD_CFG_TIME_SECT* s);
std::string NPC_F_PVM_DP_HZXM_CFG_TimeSectToText(int bEnable, const NPC_S_TD_TIME& b, const NPC_S_TD_TIME& e);

// Region word: a hexadecimal text; written "0x%8.8X".
uint32_t NPC_F_PVM_DP_HZXM_CFG_RegionWord(const char* text);
std::string NPC_F_PVM_DP_HZXM_CFG_RegionText(uint32_t v);
// Recording-plan mask: read "%x", written "0x%8.8x".
uint32_t NPC_F_PVM_DP_HZXM_CFG_MaskWord(const char* text);
std::string NPC_F_PVM_DP_HZXM_CFG_MaskText(uint32_t v);
// Camera-parameter flag: the decimal value after a leading "0x" (or of the whole text), nonzero
// giving 1; written "0x%8.8x".
int NPC_F_PVM_DP_HZXM_CFG_FlagWord(const char* text);
std::string NPC_F_PVM_DP_HZXM_CFG_FlagText(uint32_t v);

// The channel of a per-channel document name ("Detect.MotionDetect.[3]" gives 3): the number
// after the last '['. 0 for a name that does not end in ']', has no '[', or whose number is -1
// or not a decimal number.
int NPC_F_PVM_DP_HZXM_CFG_ChannelFromName(const char* name, int* ch);

// ---------------------------------------------------------------------------------------------
// Documents to records and back (types 6, 7, 40, 50).
//
// A reader opens the answer's text, finds its "Name" and fills the record from the members under
// that name; members the device may send as boolean or integer (the flags) take both, nonzero
// giving 1. It returns 1, or 0 when a required member is missing, of the wrong type, or a table
// has the wrong size (the answer then counts as unparsable, 2001). Fields without a source in the
// document stay as the caller left them; the valid flags are set to 1.
//
// A writer opens the text just read, changes the members the record carries (flags keep the
// type the device sent them in), deletes the top-level "Ret" and returns 1 with the new text in
// *out; 0 when the document lacks a member it must change (the order then answers 2).

int NPC_F_PVM_DP_HZXM_CFG_Read_MotionDetect(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT* r);
int NPC_F_PVM_DP_HZXM_CFG_Write_MotionDetect(const NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT& r, const char* text,
                                             size_t len, std::string* out);
int NPC_F_PVM_DP_HZXM_CFG_Read_Probe(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE* r);
int NPC_F_PVM_DP_HZXM_CFG_Write_Probe(const NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE& r, const char* text, size_t len,
                                      std::string* out);
int NPC_F_PVM_DP_HZXM_CFG_Read_CameraParam(const char* text, size_t len, NPC_S_PVM_IMD_CFG_CAMERA_PARAM* r);
int NPC_F_PVM_DP_HZXM_CFG_Write_CameraParam(const NPC_S_PVM_IMD_CFG_CAMERA_PARAM& r, const char* text, size_t len,
                                            std::string* out);
int NPC_F_PVM_DP_HZXM_CFG_Read_RecordPlan(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN* r);
int NPC_F_PVM_DP_HZXM_CFG_Write_RecordPlan(const NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN& r, const char* text, size_t len,
                                           std::string* out);

// Type 10, e-mail (document "NetWork.NetEmail", no channel). The writer changes "Enable" and,
// only when the record is enabled, the server, account, receiver, sender, subject and SSL members.
int NPC_F_PVM_DP_HZXM_CFG_Read_Email(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL* r);
int NPC_F_PVM_DP_HZXM_CFG_Write_Email(const NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL& r, const char* text, size_t len,
                                      std::string* out);

// Type 5, codec settings (document "Simplify.Encode", an array with one element per channel),
// over jsoncpp. The reader converts element r->iChNo into the record and returns 0, 130 for a
// channel outside the array (at most 64 elements count), 131, 132 or 133 for an unknown
// compression, resolution or bit-rate control text (the fields before it already filled), or
// -1 for a document of the wrong shape (a member missing or mistyped).
int NPC_F_PVM_DP_HZXM_CFG_Read_Codec(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_CODEC* r);
// The writer makes the channel's element the document "Simplify.Encode.[<ch>]" with the
// record's quality, bit-rate control, frame rate, audio flag (an integer) and resolution, in
// jsoncpp's styled form; 0 for a document of the wrong shape or a text over 1024 bytes (never
// sent cut).
constexpr size_t NPC_D_PVM_DP_HZXM_CFG_CODEC_TEXT_MAX = 1024;
int NPC_F_PVM_DP_HZXM_CFG_Write_Codec(const NPC_S_PVM_IMD_CFG_DEV_CODEC& r, const char* text, size_t len,
                                      std::string* out);

// ---------------------------------------------------------------------------------------------
// Network documents (types 2, 3, 4). The device record keeps the DHCP entries of the last DHCP
// read and, for a wireless write, the wireless document just read.

constexpr int NPC_D_PVM_DP_HZXM_CFG_DHCP_MAX = 4;
struct NPC_S_PVM_DP_HZXM_CFG_DHCP {
  char sInterface[NPC_D_PVM_DP_HZXM_CFG_DHCP_MAX][16];
  int32_t bEnable[NPC_D_PVM_DP_HZXM_CFG_DHCP_MAX];
  int iNum;
  int bIfGetNetDhcp;  // the entries are known
};
// The "NetWork.Wifi" document's eleven members.
struct NPC_S_PVM_DP_HZXM_CFG_WIFI {
  char sAuth[32];
  int32_t iChannel;
  int32_t bEnable;
  char sEncrypType[32];
  char sGateWay[16];
  char sHostIP[16];
  int32_t iKeyType;
  char sKeys[32];
  char sNetType[32];
  char sSSID[64];
  char sSubmask[16];
};
// One access point of the "WifiAP" answer, as the device names it.
struct NPC_S_PVM_DP_HZXM_CFG_AP {
  char sSSID[64];
  char sAuth[32];
  char sEncrypType[32];
  char sNetType[32];
  int32_t iChannel;
  int32_t iRSSI;
};
struct NPC_S_PVM_DP_HZXM_CFG_AP_LIST {
  NPC_S_PVM_DP_HZXM_CFG_AP tAp[NPC_D_PVM_CFG_WIFI_AP_MAX];
  int iNum;
};

// "NetWork.NetDHCP": an array of at most 4 entries with a text "Interface" and a flag "Enable";
// a longer array fails. Sets the known-flag.
int NPC_F_PVM_DP_HZXM_CFG_Read_NetDhcp(const char* text, size_t len, NPC_S_PVM_DP_HZXM_CFG_DHCP* d);
// The DHCP flag of an interface: its entry's "Enable", 0 when the entries are unknown or lack it.
int32_t NPC_F_PVM_DP_HZXM_CFG_DhcpFlag(const NPC_S_PVM_DP_HZXM_CFG_DHCP& d, const char* sInterface);
// "NetWork.NetCommon" into the wired record (every listed member required; the addresses must
// be device address texts); the DHCP flag is eth0's.
int NPC_F_PVM_DP_HZXM_CFG_Read_NetCommon(const char* text, size_t len, const NPC_S_PVM_DP_HZXM_CFG_DHCP& dhcp,
                                         NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED* r);
// "NetWork.Wifi" (all eleven members required), and the wireless record filled from it; the
// DHCP flag is eth2's. The filler returns 0 when an address is not a device address text.
int NPC_F_PVM_DP_HZXM_CFG_Read_Wifi(const char* text, size_t len, NPC_S_PVM_DP_HZXM_CFG_WIFI* w);
int NPC_F_PVM_DP_HZXM_CFG_FillWifi(const NPC_S_PVM_DP_HZXM_CFG_WIFI& w, const NPC_S_PVM_DP_HZXM_CFG_DHCP& dhcp,
                                   NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI* r);
// The system-information answer "WifiAP": "Numbers" (0 to 32, else the parse fails) entries of
// "WifiAP", each with its six members.
int NPC_F_PVM_DP_HZXM_CFG_Read_WifiAp(const char* text, size_t len, NPC_S_PVM_DP_HZXM_CFG_AP_LIST* l);
// The access-point record: the count and that many entries (signal quality 100); returns the
// answer's length, 4 + 104 x count.
size_t NPC_F_PVM_DP_HZXM_CFG_FillWifiAp(const NPC_S_PVM_DP_HZXM_CFG_AP_LIST& l, NPC_S_PVM_IMD_CFG_WIFI_AP_LIST* r);
// The wireless write: the current settings changed by the record ("Enable"; when enabled
// "SSID" and "Keys", and the access point's "Auth", "EncrypType" and "NetType" when one was
// found; the addresses when bIfSetNetParam is set). 0 when a record address is not an address.
int NPC_F_PVM_DP_HZXM_CFG_ApplyWifi(const NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI& r, const NPC_S_PVM_DP_HZXM_CFG_AP* ap,
                                    NPC_S_PVM_DP_HZXM_CFG_WIFI* w);
// The written documents, from their fixed templates with every text escaped.
std::string NPC_F_PVM_DP_HZXM_CFG_WifiText(const NPC_S_PVM_DP_HZXM_CFG_WIFI& w, const char* sSessionId);
std::string NPC_F_PVM_DP_HZXM_CFG_DhcpText(const NPC_S_PVM_DP_HZXM_CFG_DHCP& d, const char* sSessionId);

// ---------------------------------------------------------------------------------------------
// Information documents (types 11, 20, 22, 24, 60) and the video widgets (71).

// "EncodeCapability/EncodeInfo" elements 0 and 1 (both required); count 2, entries 2 and 3 zero.
int NPC_F_PVM_DP_HZXM_CFG_Read_EncodeCapability(const char* text, size_t len,
                                                NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY* r);
// The time query's "OPTimeQuery" text ("YYYY-MM-DD hh:mm:ss").
int NPC_F_PVM_DP_HZXM_CFG_Read_SysTime(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_SYS_TIME* r);
// "ChannelTitle": at most 64 texts (a longer list fails), each cut to 63 characters, into the
// titles in order; *num receives their number. The channel field is left as it was.
int NPC_F_PVM_DP_HZXM_CFG_Read_ChannelTitles(const char* text, size_t len, NPC_S_PVM_IMD_CFG_CH_NAME* r, int* num);
// The title write: the record's first num titles (0 to 64), escaped.
std::string NPC_F_PVM_DP_HZXM_CFG_ChannelTitleText(const NPC_S_PVM_IMD_CFG_CH_NAME& r, int num, const char* sSessionId);
// "SystemInfo" over jsoncpp: a missing member gives 0 or an empty text, a member of another
// type fails; texts are cut to their fields.
int NPC_F_PVM_DP_HZXM_CFG_Read_SystemInfo(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO* r);
// "StorageInfo[0]": "PartNumber" (0 to 16, else the parse fails) partitions of "Partition".
int NPC_F_PVM_DP_HZXM_CFG_Read_StorageInfo(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO* r);
// "AVEnc.VideoWidget": one element per channel (at most 64, else the parse fails), each with
// its title, time title and 8 covers. The writer changes the entries below the record's count
// and fails for a count outside 0 to 64 or past the document's elements.
int NPC_F_PVM_DP_HZXM_CFG_Read_VideoWidget(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE* r);
int NPC_F_PVM_DP_HZXM_CFG_Write_VideoWidget(const NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE& r, const char* text,
                                            size_t len, std::string* out);

// The common members of a configuration answer: 1 when the text opens as JSON and carries an
// integer "Ret"; name receives "Name" when it is a text (else stays empty), cut to cap bytes.
int NPC_F_PVM_DP_HZXM_CFG_ReadAnswerHead(const char* text, size_t len, int* iRet, char* name, size_t cap);

// ---------------------------------------------------------------------------------------------
// The answer queue. Device answers carry no request id, so the configuration list keeps the
// answers it still expects, oldest first: an answer goes to the oldest entry of its message
// number (and, for a read, of its document name); an entry older than the limit is given up.
// The list starts its next order only when the current one has no entry left.

constexpr int NPC_D_PVM_DP_HZXM_CFG_EXPECT_MAX = 2;
// Entry kinds: a configuration read, a configuration write, the serial parameters of a serial
// open (message 1040 as well, so its answer must not be taken for a configuration write's).
constexpr int NPC_D_PVM_DP_HZXM_CFG_EXPECT_READ = 1;
constexpr int NPC_D_PVM_DP_HZXM_CFG_EXPECT_WRITE = 2;
constexpr int NPC_D_PVM_DP_HZXM_CFG_EXPECT_SERIAL = 3;
// The DHCP read before a wired or wireless order's own document (it answers nothing).
constexpr int NPC_D_PVM_DP_HZXM_CFG_EXPECT_DHCP = 4;
// The access-point list of a wireless write.
constexpr int NPC_D_PVM_DP_HZXM_CFG_EXPECT_AP = 5;
// An answer whose order was answered already (the wireless write's DHCP and wireless
// documents): awaited only so that it cannot be taken for a later order's.
constexpr int NPC_D_PVM_DP_HZXM_CFG_EXPECT_DRAIN = 6;
constexpr int64_t NPC_D_PVM_DP_HZXM_CFG_EXPECT_LIMIT_SECS = 30;
constexpr int NPC_D_PVM_DP_HZXM_CFG_EXPECT_NAME_LEN = 64;

struct NPC_S_PVM_DP_HZXM_CFG_EXPECT {
  int iKind;             // the caller's step (read, write, DHCP write, ...)
  uint16_t usMessageId;  // the answer's message number
  char sName[NPC_D_PVM_DP_HZXM_CFG_EXPECT_NAME_LEN];  // a read's document name ("" for none)
  int64_t tSentSecs;
};

struct NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE {
  NPC_S_PVM_DP_HZXM_CFG_EXPECT tEntry[NPC_D_PVM_DP_HZXM_CFG_EXPECT_MAX];
  int iNum;
};

// Appends an entry; 0 when the queue is full or the name does not fit.
int NPC_F_PVM_DP_HZXM_CFG_ExpectPush(NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE* q, int iKind, uint16_t usMessageId,
                                     const char* sName, int64_t nowSecs);
// Takes the oldest entry of the number whose name equals sName (a null sName, for an answer that
// did not parse far enough to name itself, takes the oldest entry of the number). 1 with *out
// filled, 0 when no entry matches (the answer is not ours: drop it).
int NPC_F_PVM_DP_HZXM_CFG_ExpectTake(NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE* q, uint16_t usMessageId, const char* sName,
                                     NPC_S_PVM_DP_HZXM_CFG_EXPECT* out);
// Takes the oldest entry sent more than the limit before now; 1 with *out filled, else 0.
int NPC_F_PVM_DP_HZXM_CFG_ExpectTakeLate(NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE* q, int64_t nowSecs,
                                         NPC_S_PVM_DP_HZXM_CFG_EXPECT* out);

// Where the record-plan writer copies its finished document while debug logging is on:
// "/sdcard/json_dest.txt". Tests point it at a file of their own; null restores the default.
void NPC_F_PVM_DP_HZXM_CFG_SetRecordPlanCopyPath(const char* path);

#endif
