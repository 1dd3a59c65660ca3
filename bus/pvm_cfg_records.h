// The device configuration records of the configuration orders (624 read, 625 write), keyed by
// configuration type. Callers exchange these fixed binary layouts; the device protocol modules
// convert them to and from their devices' own forms. Every record is a little-endian POD whose
// size and field offsets are pinned below, so the bytes the caller hands in are the bytes read.
// Texts are zero-terminated in fixed fields; a reader of a record handed in by a caller never
// trusts that terminator and copies with a bound.
#ifndef KORVEN_BUS_PVM_CFG_RECORDS_H
#define KORVEN_BUS_PVM_CFG_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Configuration types.
enum NPC_E_PVM_CFG_FUNCID : int32_t {
  // The enumerator values are the type codes that the configuration orders carry, so the gaps
  // between them are part of the exchange. Renumbering one would make callers and modules read
  // each other's records under a different type.
  NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIRED = 2,
  NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIFI = 3,
  NPC_D_PVM_CFG_FUNCID_DEV_WIFI_AP_LIST = 4,
  NPC_D_PVM_CFG_FUNCID_DEV_CODEC = 5,
  NPC_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT = 6,
  NPC_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE = 7,
  NPC_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL = 10,
  NPC_D_PVM_CFG_FUNCID_DEV_ENCODE_CAPABILITY = 11,
  NPC_D_PVM_CFG_FUNCID_DEV_FACE_DETECT = 12,
  NPC_D_PVM_CFG_FUNCID_DEV_SYS_TIME = 20,
  NPC_D_PVM_CFG_FUNCID_DEV_INFO = 21,
  NPC_D_PVM_CFG_FUNCID_CH_NAME = 22,
  NPC_D_PVM_CFG_FUNCID_DEV_SYSTEM_INFO = 24,
  NPC_D_PVM_CFG_FUNCID_CAMERA_PARAM = 40,
  NPC_D_PVM_CFG_FUNCID_DEV_RECORD_PLAN = 50,
  NPC_D_PVM_CFG_FUNCID_DEV_STORAGE_INFO = 60,
  NPC_D_PVM_CFG_FUNCID_DEV_STORAGE_FORMAT = 61,
  NPC_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET = 71,
};

// A time of day: hour, minute, second and one zero byte.
struct NPC_S_TD_TIME {
  // Four single bytes need no padding and give exactly 4 bytes. Two times can therefore follow an
  // int32 flag with no gap.
  uint8_t ucHour;
  uint8_t ucMinute;
  uint8_t ucSecond;
  uint8_t ucReserve;
};
static_assert(sizeof(NPC_S_TD_TIME) == 4, "time of day is 4 bytes");

// A time section: enable flag, begin, end.
struct NPC_S_PVM_IMD_CFG_TIME_SECT {
  // Flags here, as everywhere in these records, are int32_t rather than bool, because the size of
  // bool is left to the compiler while int32_t is exactly 4 bytes. 4 + 4 + 4 gives the pinned 12.
  int32_t bEnable;
  NPC_S_TD_TIME tBeginTime;
  NPC_S_TD_TIME tEndTime;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_TIME_SECT) == 12, "time section is 12 bytes");

// Week tables: 7 days of 6 sections, day-major (day d, section s at 6 d + s).
constexpr int NPC_D_PVM_CFG_WEEK_DAYS = 7;
// Example: day 2, section 3 is entry 6 × 2 + 3 = 15, which starts 15 × 12 = 180 bytes into a week
// table of time sections. The whole table is 42 entries, or 504 bytes.
constexpr int NPC_D_PVM_CFG_DAY_SECTS = 6;
constexpr int NPC_D_PVM_CFG_WEEK_SECTS = NPC_D_PVM_CFG_WEEK_DAYS * NPC_D_PVM_CFG_DAY_SECTS;

// Type 2, wired network.
struct NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED {
  // The two 32-byte texts put bDhcpEnable at 32 + 32 = 64. The three 16-byte address texts then
  // run from 68 to 116, the size the assert pins.
  char sNetcardName[32];
  char sMac[32];
  int32_t bDhcpEnable;
  // Text sizes count their terminator: 16 bytes hold the longest dotted IPv4 address, 15
  // characters, plus the zero byte.
  char sIpaddr[16];
  char sNetmask[16];
  char sGateway[16];
};
// These asserts fail the build if padding or an edited field moves any byte, so a record's byte
// image stays the same on every compiler that builds this header.
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED) == 116, "type 2 is 116 bytes");
static_assert(offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED, bDhcpEnable) == 64 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED, sIpaddr) == 68 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED, sNetmask) == 84 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED, sGateway) == 100,
              "type 2 offsets");

// Type 3, wireless network.
struct NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI {
  // The offsets chain with no padding. 64 + 4 puts the SSID at 68, then the password sits at 100
  // and the four field flags at 132 to 144. Two 32-byte texts follow at 148 and 180, then four
  // words from 212, leaving the address texts at 228, 244 and 260 and a total of 276.
  char sNetcardName[32];
  char sMac[32];
  int32_t bEnable;
  char sWifiSSID[32];
  char sWifiPwd[32];
  int32_t bFieldEnable_AuthType;
  int32_t bFieldEnable_EncrypType;
  int32_t bFieldEnable_Channel;
  int32_t bFieldEnable_RSSI;
  char sAuthType[32];
  char sEncrypType[32];
  int32_t iChannel;
  int32_t iRSSI;
  int32_t bIfSetNetParam;
  int32_t bDhcpEnable;
  char sIpaddr[16];
  char sNetmask[16];
  char sGateway[16];
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI) == 276, "type 3 is 276 bytes");
static_assert(offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, bEnable) == 64 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, sWifiSSID) == 68 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, sWifiPwd) == 100 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, bFieldEnable_AuthType) == 132 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, bFieldEnable_RSSI) == 144 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, sAuthType) == 148 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, sEncrypType) == 180 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, iChannel) == 212 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, iRSSI) == 216 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, bIfSetNetParam) == 220 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, bDhcpEnable) == 224 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, sIpaddr) == 228 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, sNetmask) == 244 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI, sGateway) == 260,
              "type 3 offsets");

// Type 4, access-point list: a count, then that many entries.
struct NPC_S_PVM_IMD_CFG_WIFI_AP_INFO {
  char sSSID[32];
  char sAuthType[32];
  char sEncrypType[32];
  int32_t iChannel;
  int32_t iRSSI;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_WIFI_AP_INFO) == 104, "access point is 104 bytes");
static_assert(offsetof(NPC_S_PVM_IMD_CFG_WIFI_AP_INFO, iChannel) == 96, "access point offsets");
constexpr int NPC_D_PVM_CFG_WIFI_AP_MAX = 32;  // a device list longer than this is refused
struct NPC_S_PVM_IMD_CFG_WIFI_AP_LIST {
  // iApNum counts the filled entries of tAp; only values 0 to 32 index inside the array. The
  // record is 4 + 104 × 32 = 3332 bytes whatever the count.
  int32_t iApNum;
  NPC_S_PVM_IMD_CFG_WIFI_AP_INFO tAp[NPC_D_PVM_CFG_WIFI_AP_MAX];
};
static_assert(offsetof(NPC_S_PVM_IMD_CFG_WIFI_AP_LIST, tAp) == 4 &&
                  sizeof(NPC_S_PVM_IMD_CFG_WIFI_AP_LIST) == 4 + 104 * NPC_D_PVM_CFG_WIFI_AP_MAX,
              "type 4 layout");

// Type 5, codec settings: per stream thirteen words.
struct NPC_S_PVM_IMD_CFG_CODEC_STREAM {
  // Thirteen 4-byte words make 52 bytes. iQuality is word 8, so it sits 32 bytes into a stream,
  // which gives the pinned 8 + 32 = 40 for the main stream and 60 + 32 = 92 for the sub stream.
  int32_t bVideoEnable;
  int32_t bAudioEnable;
  int32_t iVideoCodecId;   // 10 H.264, 11 MPEG4, 12 MJPG
  int32_t iResolution;     // 1 "1080P" ... 13 "UXGA"
  int32_t iBitRateCtrl;    // 1 CBR, 2 VBR, 3 MBR
  int32_t iVideoBitRate;
  int32_t iVideoFrameRate;
  int32_t iGop;
  int32_t iQuality;
  int32_t iAudioCodecId;
  int32_t iAudioBitRate;
  int32_t iAudioSampleRate;
  int32_t iAudioMaxVolume;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_CODEC_STREAM) == 52, "codec stream is 52 bytes");
struct NPC_S_PVM_IMD_CFG_DEV_CODEC {
  int32_t iChNo;
  int32_t iReserve;
  NPC_S_PVM_IMD_CFG_CODEC_STREAM tMain;
  NPC_S_PVM_IMD_CFG_CODEC_STREAM tSub;
  // The 8-byte header and two 52-byte streams end at 112, and 112 + 156 = 268 is the pinned size.
  uint8_t ucReserve[156];
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_CODEC) == 268, "type 5 is 268 bytes");
static_assert(offsetof(NPC_S_PVM_IMD_CFG_DEV_CODEC, tMain) == 8 && offsetof(NPC_S_PVM_IMD_CFG_DEV_CODEC, tSub) == 60 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_CODEC, tMain.iQuality) == 40 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_CODEC, tSub.iQuality) == 92 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_CODEC, tSub.iAudioMaxVolume) == 108,
              "type 5 offsets");

// Type 6, motion detection.
struct NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT {
  int32_t iChNo;
  int32_t bIfEnable;
  int32_t bFuncEnable_Level;
  int32_t bFuncEnable_Region;
  int32_t bFuncEnable_Photo;
  int32_t bFuncEnable_Record;
  int32_t bFuncEnable_AlarmOut;
  int32_t bFuncEnable_Beep;
  int32_t bFuncEnable_TimeSect;
  int32_t iLevel;
  // The 32 words of dwRegion run from 40 to 168, where bPhotoEnable starts; the six words after it
  // end at 192.
  uint32_t dwRegion[32];
  int32_t bPhotoEnable;
  int32_t bRecordEnable;
  int32_t iRecordDelayedTime;
  int32_t bAlarmOutEnable;
  int32_t iAlarmOutDelayedTime;
  int32_t bBeepEnable;
  // The week table starts at 192 and takes 42 × 12 = 504 bytes, putting bEmailEnable at 696. The
  // 32 texts of 32 bytes in sRegion then run from 700 to 1724.
  NPC_S_PVM_IMD_CFG_TIME_SECT tWeekSects[NPC_D_PVM_CFG_WEEK_SECTS];
  int32_t bEmailEnable;
  char sRegion[32][32];
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT) == 1724, "type 6 is 1724 bytes");
static_assert(offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT, bFuncEnable_TimeSect) == 32 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT, iLevel) == 36 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT, dwRegion) == 40 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT, bPhotoEnable) == 168 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT, bBeepEnable) == 188 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT, tWeekSects) == 192 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT, bEmailEnable) == 696 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT, sRegion) == 700,
              "type 6 offsets");

// Type 7, probe alarm.
struct NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE {
  // This record has the same layout as motion detection but without the level, region and e-mail
  // fields. Fifteen leading words (60 bytes) put the week table at 60, and 60 + 504 = 564 is the
  // pinned size.
  int32_t iChNo;
  int32_t bIfEnable;
  int32_t bFuncEnable_SensorType;
  int32_t bFuncEnable_Photo;
  int32_t bFuncEnable_Record;
  int32_t bFuncEnable_AlarmOut;
  int32_t bFuncEnable_Beep;
  int32_t bFuncEnable_TimeSect;
  int32_t iSensorType;  // 0 "NC", 1 "NO"
  int32_t bPhotoEnable;
  int32_t bRecordEnable;
  int32_t iRecordDelayedTime;
  int32_t bAlarmOutEnable;
  int32_t iAlarmOutDelayedTime;
  int32_t bBeepEnable;
  NPC_S_PVM_IMD_CFG_TIME_SECT tWeekSects[NPC_D_PVM_CFG_WEEK_SECTS];
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE) == 564, "type 7 is 564 bytes");
static_assert(offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE, bFuncEnable_TimeSect) == 28 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE, iSensorType) == 32 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE, bBeepEnable) == 56 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE, tWeekSects) == 60,
              "type 7 offsets");

// Type 10, e-mail.
struct NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL {
  // Three 128-byte texts put bAanonymity at 384 and iPort at 388. Three more texts run from 392 to
  // 776, where the schedule starts.
  char sEMailServerName[128];
  char sUserName[128];
  char sUserPwd[128];
  int32_t bAanonymity;
  int32_t iPort;
  char sReceiverEMail[128];
  char sSendEMail[128];
  char sTitle[128];
  // The schedule has two 12-byte sections rather than a week table, so the 6 d + s indexing does
  // not apply. It ends at 800, leaving bEnableSSL at 800 and bEnable at 804.
  NPC_S_PVM_IMD_CFG_TIME_SECT tSchedule[2];
  int32_t bEnableSSL;
  int32_t bEnable;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL) == 808, "type 10 is 808 bytes");
static_assert(offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL, bAanonymity) == 384 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL, iPort) == 388 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL, sReceiverEMail) == 392 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL, sSendEMail) == 520 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL, sTitle) == 648 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL, tSchedule) == 776 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL, bEnableSSL) == 800 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL, bEnable) == 804,
              "type 10 offsets");

// Type 11, encode capability: a count (2 from HZXM devices) and room for 4 entries.
struct NPC_S_PVM_IMD_CFG_ENCODE_CAP_INFO {
  // Each entry has 32 + 4 + 4 = 40 bytes before sResolutionMask and 104 in all.
  char sCompressionMask[32];
  int32_t bEnable;
  int32_t bHaveAudio;
  char sResolutionMask[32];
  char sStreamType[32];
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_ENCODE_CAP_INFO) == 104, "capability entry is 104 bytes");
struct NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY {
  // iStreamNum counts the filled entries of tInfo; only values 0 to 4 index inside it. The record
  // is 4 + 4 × 104 = 420 bytes.
  int32_t iStreamNum;
  NPC_S_PVM_IMD_CFG_ENCODE_CAP_INFO tInfo[4];
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY) == 420, "type 11 is 420 bytes");
static_assert(offsetof(NPC_S_PVM_IMD_CFG_ENCODE_CAP_INFO, sResolutionMask) == 40, "type 11 offsets");

// Type 12, face (human) detection.
struct NPC_S_PVM_IMD_CFG_DEV_FACE_DETECT {
  int32_t iChNo;
  int32_t bIfEnable;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_FACE_DETECT) == 8, "type 12 is 8 bytes");

// Type 20, system time.
struct NPC_S_PVM_IMD_CFG_DEV_SYS_TIME {
  // Two 16-bit words and four bytes fill exactly 8 bytes, so ucDay falls at 4 and iMillisecond at
  // 8 on its natural alignment. Reordering these fields would break the pinned layout.
  uint16_t usYear;
  uint16_t usMonth;
  uint8_t ucDay;
  uint8_t ucHour;
  uint8_t ucMinute;
  uint8_t ucSecond;
  int32_t iMillisecond;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_SYS_TIME) == 12 && offsetof(NPC_S_PVM_IMD_CFG_DEV_SYS_TIME, ucDay) == 4 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_SYS_TIME, iMillisecond) == 8,
              "type 20 layout");

// Type 21, device information: six login texts, 16 bytes of channel information (the first
// byte the channel count where a module knows no more), three words, a capability and a version.
struct NPC_S_PVM_IMD_CFG_DEV_INFO {
  // In memory the texts lie in the order 1, 2, 3, 5, 6, 4. Their sizes 8 + 36 + 32 + 36 + 32 + 32
  // sum to 176, where ucChInfo starts.
  char sText1[8];
  char sText2[36];
  char sText3[32];
  char sText5[36];
  char sText6[32];
  char sText4[32];
  uint8_t ucChInfo[16];
  // The three words sit at 192, 196 and 200, followed by iCapability0 at 204 and the 16-bit
  // usProVersion at 208. ucReserve rounds the record to 212.
  uint32_t dwValue536;
  uint32_t dwValue540;
  uint32_t dwValue544;
  int32_t iCapability0;
  uint16_t usProVersion;
  uint8_t ucReserve[2];
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_INFO) == 212 && offsetof(NPC_S_PVM_IMD_CFG_DEV_INFO, ucChInfo) == 176 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_INFO, dwValue536) == 192 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_INFO, iCapability0) == 204 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_INFO, usProVersion) == 208,
              "type 21 layout");

// Type 22, channel titles.
struct NPC_S_PVM_IMD_CFG_CH_NAME {
  int32_t iChNo;
  // 64 titles of 64 bytes after the channel number give 4 + 4096 = 4100 bytes. Each title holds at
  // most 63 characters plus its terminator.
  char sChName[64][64];
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_CH_NAME) == 4100, "type 22 is 4100 bytes");

// Type 24, system information.
struct NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO {
  // Three words end at 12 and sBuildTime runs to 44. Every later text is a multiple of 4 long, so
  // each int32 stays aligned and the offsets up to iVideoOutChannel at 208 need no padding.
  int32_t iAlarmInChannel;
  int32_t iAlarmOutChannel;
  int32_t iAudioInChannel;  // not filled from HZXM documents
  char sBuildTime[32];
  int32_t iCombineSwitch;
  char sDeviceRunTime[16];
  int32_t iExtraChannel;
  char sHardWare[32];
  char sSerialNo[32];
  char sSoftWareVersion[64];
  int32_t iTalkInChannel;
  int32_t iTalkOutChannel;
  int32_t iVideoInChannel;
  int32_t iVideoOutChannel;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO) == 212 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO, sBuildTime) == 12 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO, iCombineSwitch) == 44 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO, sDeviceRunTime) == 48 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO, iExtraChannel) == 64 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO, sHardWare) == 68 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO, sSerialNo) == 100 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO, sSoftWareVersion) == 132 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO, iTalkInChannel) == 196 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO, iVideoOutChannel) == 208,
              "type 24 offsets");

// Type 40, camera parameters.
struct NPC_S_PVM_IMD_CFG_CAMERA_PARAM {
  int32_t iChNo;
  int32_t iIfPictureFlip;
  int32_t bIfPictureMirror;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_CAMERA_PARAM) == 12, "type 40 is 12 bytes");

// Type 50, recording plan. Each plan section carries one flag per low bit of the device's mask
// word, in the order bit 0, bit 2, bit 1.
struct NPC_S_PVM_IMD_CFG_RECORD_PLAN_SECT {
  // The fields follow the mask-bit order 0, 2, 1 rather than ascending bits, so mapping by
  // position in the struct would swap bits 1 and 2. Three flags (12 bytes) and two times (8) make
  // the 20-byte section.
  int32_t bMaskBit0;
  int32_t bMaskBit2;
  int32_t bMaskBit1;
  NPC_S_TD_TIME tBeginTime;
  NPC_S_TD_TIME tEndTime;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_RECORD_PLAN_SECT) == 20, "plan section is 20 bytes");
struct NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN {
  int32_t iChNo;
  int32_t iRecState;
  int32_t iPacketLength;
  int32_t iPreRecord;
  int32_t bOpenAudio;
  int32_t iRecStream;
  int32_t iReserve[3];
  // Nine leading words place tSects at 36, and 36 + 42 × 20 = 876 is where sRecordMode begins.
  // bRedundancy follows its 32 bytes at 908.
  NPC_S_PVM_IMD_CFG_RECORD_PLAN_SECT tSects[NPC_D_PVM_CFG_WEEK_SECTS];
  char sRecordMode[32];
  int32_t bRedundancy;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN) == 912 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN, iPacketLength) == 8 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN, iPreRecord) == 12 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN, tSects) == 36 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN, sRecordMode) == 876 &&
                  offsetof(NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN, bRedundancy) == 908,
              "type 50 layout");

// Type 60, storage information.
struct NPC_S_PVM_IMD_CFG_STORAGE_PART {
  int32_t iSerialNo;
  uint32_t dwStorageSize;
  uint32_t dwRemainSize;
};
constexpr int NPC_D_PVM_CFG_STORAGE_PART_MAX = 16;
struct NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO {
  // iStorageNum counts the filled entries of tPart; only values 0 to 16 index inside it. The
  // record is 4 + 16 × 12 = 196 bytes.
  int32_t iStorageNum;
  NPC_S_PVM_IMD_CFG_STORAGE_PART tPart[NPC_D_PVM_CFG_STORAGE_PART_MAX];
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO) == 196 && sizeof(NPC_S_PVM_IMD_CFG_STORAGE_PART) == 12,
              "type 60 layout");

// Type 71, video widgets.
struct NPC_S_PVM_IMD_CFG_RELATIVE_POS {
  int32_t iPos[4];
};
struct NPC_S_PVM_IMD_CFG_COVERS {
  // 32 + 4 puts sFrontColor at 36. After its 32 bytes and bPreviewBlend at 68, the four position
  // words run from 72 to 88.
  char sBackColor[32];
  int32_t bEncodeBlend;
  char sFrontColor[32];
  int32_t bPreviewBlend;
  NPC_S_PVM_IMD_CFG_RELATIVE_POS tRelativePos;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_COVERS) == 88 && offsetof(NPC_S_PVM_IMD_CFG_COVERS, sFrontColor) == 36 &&
                  offsetof(NPC_S_PVM_IMD_CFG_COVERS, tRelativePos) == 72,
              "cover layout");
struct NPC_S_PVM_IMD_CFG_VIDEO_WIDGET {
  // The two 128-byte texts and sTitleBackColor end at 288, where bTitleEncodeBlend starts. The
  // title part closes with tTitlePos from 328 to 344.
  char sTitleName[128];
  char sSerialNo[128];
  char sTitleBackColor[32];
  int32_t bTitleEncodeBlend;
  char sTitleFrontColor[32];
  int32_t bTitlePreviewBlend;
  NPC_S_PVM_IMD_CFG_RELATIVE_POS tTitlePos;
  // Eight 88-byte covers take 704 bytes, from 344 to 1048.
  NPC_S_PVM_IMD_CFG_COVERS tCovers[8];
  // iCoversNum counts the filled entries of tCovers, so only 0 to 8 index inside it.
  int32_t iCoversNum;
  // The time part repeats the title's color-and-blend layout. 1052 + 32 gives bTimeEncodeBlend at
  // 1084, 1088 + 32 gives bTimePreviewBlend at 1120, and tTimePos ends the record at 1140.
  char sTimeBackColor[32];
  int32_t bTimeEncodeBlend;
  char sTimeFrontColor[32];
  int32_t bTimePreviewBlend;
  NPC_S_PVM_IMD_CFG_RELATIVE_POS tTimePos;
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_VIDEO_WIDGET) == 1140 &&
                  offsetof(NPC_S_PVM_IMD_CFG_VIDEO_WIDGET, bTitleEncodeBlend) == 288 &&
                  offsetof(NPC_S_PVM_IMD_CFG_VIDEO_WIDGET, tTitlePos) == 328 &&
                  offsetof(NPC_S_PVM_IMD_CFG_VIDEO_WIDGET, tCovers) == 344 &&
                  offsetof(NPC_S_PVM_IMD_CFG_VIDEO_WIDGET, iCoversNum) == 1048 &&
                  offsetof(NPC_S_PVM_IMD_CFG_VIDEO_WIDGET, bTimeEncodeBlend) == 1084 &&
                  offsetof(NPC_S_PVM_IMD_CFG_VIDEO_WIDGET, bTimePreviewBlend) == 1120 &&
                  offsetof(NPC_S_PVM_IMD_CFG_VIDEO_WIDGET, tTimePos) == 1124,
              "video widget offsets");
constexpr int NPC_D_PVM_CFG_VIDEO_WIDGET_MAX = 64;
struct NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE {
  // iChannelNum counts the filled widgets, 0 to 64 within the array. At 4 + 64 × 1140 = 72964
  // bytes this is the largest record here.
  int32_t iChannelNum;
  NPC_S_PVM_IMD_CFG_VIDEO_WIDGET tVideoWidget[NPC_D_PVM_CFG_VIDEO_WIDGET_MAX];
};
static_assert(sizeof(NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE) == 72964, "type 71 is 72964 bytes");

// Trivially copyable is what lets a record be copied byte for byte to and from a message buffer.
// Standard layout is what makes the offsetof checks above well-defined.
static_assert(std::is_trivially_copyable<NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE>::value &&
                  std::is_standard_layout<NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT>::value &&
                  std::is_standard_layout<NPC_S_PVM_IMD_CFG_DEV_CODEC>::value,
              "configuration records are PODs");

#endif
