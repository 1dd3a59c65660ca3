// The QXSP wire format of record search and of the transaction orders (configuration, serial
// port, users, custom calls, ability, reboot, upgrade, snapshot, alarm subscription): the
// search requests, the checks of the search answers, the conversions of the device's file
// records into the bus records, the configuration type table, the device information record,
// and the readers of the device's alarm messages. Like qxsp_packet.h it holds no module state,
// so the tests and the fuzz target reach it directly.
//
// Every reader takes untrusted bytes: counts times record sizes are computed in 64 bits, and
// every offset is checked against the received length before use.
#ifndef KORVEN_PROTOCOLS_QXSP_QXSP_ORDER_PACKET_H
#define KORVEN_PROTOCOLS_QXSP_QXSP_ORDER_PACKET_H

#include <cstddef>
#include <cstdint>

#include "bus/pvm_records.h"
#include "protocols/qxsp/qxsp_live_packet.h"  // the version gates it shares (0x0205)
#include "runtime/systime.h"

// ---------------------------------------------------------------------------------------------
// Record search.

constexpr int NPC_D_PVM_DP_QXSP_QUERY_FILE_LEN = 68;
constexpr int NPC_D_PVM_DP_QXSP_NSP_QUERY_FILE_LEN = 88;
constexpr int NPC_D_PVM_DP_QXSP_QUERY_FILE_RANGE_LEN = 84;
constexpr int NPC_D_PVM_DP_QXSP_QUERY_FILE_DATE_RANGE_LEN = 68;

// The device's records and where the answers carry them.
constexpr int NPC_D_PVM_DP_QXSP_DEV_FILE_REC_LEN = 220;      // P3_QUERY_FILE answer, from 68
constexpr int NPC_D_PVM_DP_QXSP_NSP_DEV_FILE_REC_LEN = 192;  // P3_NSP_QUERY_FILE answer, from 88
constexpr int NPC_D_PVM_DP_QXSP_RANGE_REC_LEN = 36;          // P3_QUERY_FILE_RANGE answer, from 84
constexpr int NPC_D_PVM_DP_QXSP_DATE_REC_LEN = 28;           // P3_QUERY_FILE_DATE_RANGE answer, from 68

// Protocol versions and capability bytes that gate the searches.
constexpr uint16_t NPC_D_PVM_DP_QXSP_VER_0203 = 0x0203;  // at or below: no configuration extras, users, serial, upgrade
constexpr uint16_t NPC_D_PVM_DP_QXSP_VER_0204 = 0x0204;  // at or below: extended searches fall back to P3_QUERY_FILE
constexpr uint16_t NPC_D_PVM_DP_QXSP_VER_0207 = 0x0207;  // at or below: "rqvl" devices refuse custom calls
constexpr uint16_t NPC_D_PVM_DP_QXSP_VER_0215 = 0x0215;  // above: date search
constexpr int NPC_D_PVM_DP_QXSP_ABILITY_FILE_RANGE = 2;  // capability byte of the range search
constexpr int NPC_D_PVM_DP_QXSP_ABILITY_FILE_DATE = 4;   // capability byte of the date search

// Kind, type and subtype of P3_QUERY_FILE for a file-type mask of order 544.
struct NPC_S_PVM_DP_QXSP_QUERY_KIND {
  uint32_t dwKind;
  uint32_t dwType;
  uint32_t dwSubType;
};
NPC_S_PVM_DP_QXSP_QUERY_KIND NPC_F_PVM_QXSP_MaskToQueryKind(uint32_t dwFileTypeMask);

// The alarm-event bytes of an extended search: at most 16, as many as the count says (a
// negative count is 0), each value of 16 or more replaced by 0; the rest of out is zero.
// Returns the number used.
int NPC_F_PVM_QXSP_NormAlarmEvents(const uint8_t in[16], int32_t iNum, uint8_t out[16]);
// The file type of an extended search: 1 and 2 stay, anything else is 0.
uint32_t NPC_F_PVM_QXSP_NormFileType(uint32_t dwFileType);

// Request builders: each writes the whole packet (head included) at p.
void NPC_F_PVM_QXSP_PutQueryFile(uint8_t* p, uint32_t dwTransId, uint32_t dwLoginId, uint32_t dwChannel,
                                 const NPC_S_PVM_DP_QXSP_QUERY_KIND& kind, const NPC_S_TD_DATE_TIME& begin,
                                 const NPC_S_TD_DATE_TIME& end);
void NPC_F_PVM_QXSP_PutNspQueryFile(uint8_t* p, uint32_t dwTransId, uint32_t dwLoginId, int32_t iChannel,
                                    int32_t iStream, uint32_t dwFileType, int32_t iCreateMode,
                                    const uint8_t events[16], int32_t iEventNum, const NPC_S_TD_DATE_TIME& begin,
                                    const NPC_S_TD_DATE_TIME& end);
void NPC_F_PVM_QXSP_PutQueryFileRange(uint8_t* p, uint32_t dwTransId, uint32_t dwLoginId, int32_t iChannel,
                                      int32_t iStream, int32_t iCreateMode, const uint8_t events[16],
                                      int32_t iEventNum, const NPC_S_TD_DATE_TIME& begin,
                                      const NPC_S_TD_DATE_TIME& end);
void NPC_F_PVM_QXSP_PutQueryFileDateRange(uint8_t* p, uint32_t dwTransId, uint32_t dwLoginId, int32_t iChannel,
                                          int32_t iStream, int32_t iCreateMode, const uint8_t events[16],
                                          int32_t iEventNum, const NPC_S_TD_DATE& begin, const NPC_S_TD_DATE& end);

// A search answer: the record count at countOff and the records from countOff + 4. True when the
// packet is exactly countOff + 4 + n x recLen bytes long (computed in 64 bits, so a huge count
// cannot wrap into a short packet); *count then receives n.
bool NPC_F_PVM_QXSP_CheckRecordAnswer(const uint8_t* pkt, size_t len, int countOff, int recLen, uint32_t* count);

// Conversions of one device record (whose full length the caller has checked). The file name
// is copied with at most 127 characters and a NUL at 127, whatever the device sent.
// 220-byte device record -> 224-byte file head; iChNo is the channel the search asked for.
void NPC_F_PVM_QXSP_DevFileToHeadInfo(const uint8_t* rec, int32_t iChNo, NPC_S_MON_FILE_HEAD_INFO* out);
// 192-byte NSP device record -> 224-byte file head.
void NPC_F_PVM_QXSP_NspFileToHeadInfo(const uint8_t* rec, NPC_S_MON_FILE_HEAD_INFO* out);
// 220-byte device record -> the 176-byte record of order 544.
void NPC_F_PVM_QXSP_DevFileToDevRecFile(const uint8_t* rec, NPC_S_MON_DEV_REC_FILE* out);

// ---------------------------------------------------------------------------------------------
// Configuration.

constexpr int32_t NPC_D_PVM_DP_QXSP_CFG_TYPE_DEV_INFO = 21;  // answered by the module itself
constexpr int32_t NPC_D_PVM_DP_QXSP_CFG_TYPE_MOTION = 6;     // the answer is always 1724 bytes
constexpr int NPC_D_PVM_DP_QXSP_DEV_INFO_LEN = 212;
constexpr int NPC_D_PVM_DP_QXSP_CFG_ORDER_MIN_LEN = 36;      // orders 624 and 625, head included

// How a configuration type travels. Types of fixed records know their record length, the read
// request body the device gets, and the bytes a write sends; the pass-through types (1 to 4, 20)
// carry the order's data unchanged.
enum NPC_E_PVM_DP_QXSP_CFG_KIND : int {
  NPC_D_PVM_DP_QXSP_CFG_UNSUPPORTED = 0,
  NPC_D_PVM_DP_QXSP_CFG_PASS = 1,
  NPC_D_PVM_DP_QXSP_CFG_FIXED = 2,
  NPC_D_PVM_DP_QXSP_CFG_DEV_INFO = 3,
};
struct NPC_S_PVM_DP_QXSP_CFG_TYPE {
  int iKind;         // NPC_E_PVM_DP_QXSP_CFG_KIND
  int iRecordLen;    // the library's record (fixed kinds)
  int iRequestLen;   // read request body sent: the channel, then zeros
  int iWriteLen;     // bytes a write sends: the record's first bytes
};
NPC_S_PVM_DP_QXSP_CFG_TYPE NPC_F_PVM_QXSP_GetCfgType(int32_t iCfgType);

// The device information record (type 21, 212 bytes) from what the login answer brought.
struct NPC_S_PVM_DP_QXSP_DEV_INFO_SRC {
  const char* sText[6];  // the first six login texts, in the order they stand in the login answer
  const uint8_t* ucChannelInfo;  // 16 bytes
  const uint32_t* dwValue;       // the three u32 at 536, 540 and 544
  int iAbility0;
  uint16_t usProVersion;
};
void NPC_F_PVM_QXSP_PutDevInfo(uint8_t out[NPC_D_PVM_DP_QXSP_DEV_INFO_LEN], const NPC_S_PVM_DP_QXSP_DEV_INFO_SRC& src);

// ---------------------------------------------------------------------------------------------
// Device messages.

constexpr int NPC_D_PVM_DP_QXSP_ALARM_TEXT_MAX = 512;

// An alarm message of the device (P5_UP_ALARM_INFO or P5_SEND_ALARM_INFO), read within the
// packet: the text is bounded by the packet and by 511 characters.
struct NPC_S_PVM_DP_QXSP_ALARM {
  int32_t iChannel;
  int32_t iAlarmType;
  NPC_S_TD_DATE_TIME tAlarmTime;
  int32_t iAlarmParam;
  char sAlarmText[NPC_D_PVM_DP_QXSP_ALARM_TEXT_MAX];
};
// 0 when the packet is too short for the message's fixed fields (44 bytes for P5_UP_ALARM_INFO,
// 40 for P5_SEND_ALARM_INFO).
int NPC_F_PVM_QXSP_ReadAlarm(const uint8_t* pkt, size_t len, bool bSendAlarm, NPC_S_PVM_DP_QXSP_ALARM* out);

#endif
