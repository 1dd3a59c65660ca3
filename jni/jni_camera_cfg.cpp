// Camera configuration entry points of com.stream.Korven and NewAllStreamParser: one descriptor
// per configuration type (the Java field, its offset and width in the record, its kind) drives one
// generic getter and one generic setter. Offsets are checked against the records of
// bus/pvm_cfg_records.h at compile time, so a descriptor cannot drift from the record.
//
// Getters (configuration style): 0 with the object filled, 2 the camera refused or did not answer,
// 3 no data came back, 4 the data had the wrong size (the object is left untouched), 98 a null
// object, 99 a null camera. Setters: the SetConfig result, 98 when the object is null or lacks a
// field the record needs (checked before anything is sent, so that a missing field never sends a
// zero over a device setting), 99 a null camera.
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bus/pvm_cfg_records.h"
#include "camera/mon_camera.h"
#include "com_stream_Korven.h"
#include "com_stream_NewAllStreamParser.h"
#include "jni/jni_util.h"

namespace {

NPC_I_MPI_MON_Camera* cam(jlong h) { return NPC_F_JNI_FromHandle<NPC_I_MPI_MON_Camera>(h); }

// The kinds of a descriptor field and their Java signatures.
enum Kind : uint8_t {
  kInt,      // int32 <-> int
  kBool,     // int32 <-> boolean (nonzero is true)
  kU16,      // uint16 <-> int
  kU8,       // uint8 <-> int
  kText,     // fixed text field of width bytes <-> String (UTF-8)
  kWords,    // width / 4 uint32 words <- long[] (written only)
  kTexts32,  // width / 32 texts of 32 bytes -> String[] (read only)
  kInts,     // width / 4 int32 words <-> int[] (an array shorter than that is incomplete)
};
enum Dir : uint8_t { kBoth, kGetOnly, kSetOnly };

struct CfgField {
  const char* sJava;
  uint16_t usOffset;
  uint16_t usWidth;
  Kind eKind;
  Dir eDir;
};

struct CfgNest;

// A record (or a part of one): its fields and the objects nested in it. Offsets of a nested
// part's fields count from the part's start.
struct CfgType {
  int iType;
  int iSize;
  const CfgField* pFields;
  int iFieldNum;
  const CfgNest* pNests = nullptr;
  int iNestNum = 0;
};

// An object (iCount 0) or an array of iCount objects of the class sClass in the Java field sJava,
// each laid out by pPart from usOffset, usStride bytes apart. With iCountOffset >= 0 the array
// holds as many entries as the int32 at that offset of the enclosing record says (0..iCount);
// the record is refused as a wrong size when the count lies outside that.
struct CfgNest {
  const char* sJava;
  const char* sClass;
  uint32_t dwOffset;
  uint32_t dwStride;
  int iCount;
  int iCountOffset;
  const CfgType* pPart;
};

const char* sigOf(Kind k) {
  switch (k) {
    case kBool: return "Z";
    case kText: return "Ljava/lang/String;";
    case kWords: return "[J";
    case kTexts32: return "[Ljava/lang/String;";
    case kInts: return "[I";
    default: return "I";
  }
}

// The offset after checking it equals the record member's.
template <size_t Actual, size_t Want>
constexpr uint16_t at() {
  static_assert(Actual == Want, "descriptor offset differs from the record");
  return static_cast<uint16_t>(Want);
}
#define KF(POD, member, off, kind, java) \
  CfgField { java, at<offsetof(POD, member), off>(), static_cast<uint16_t>(sizeof(POD::member)), kind, kBoth }
#define KFD(POD, member, off, kind, java, dir) \
  CfgField { java, at<offsetof(POD, member), off>(), static_cast<uint16_t>(sizeof(POD::member)), kind, dir }

using T2 = NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED;
const CfgField kType2[] = {
    KF(T2, sNetcardName, 0, kText, "sNetcardName"), KF(T2, sMac, 32, kText, "sMac"),
    KF(T2, bDhcpEnable, 64, kBool, "bDhcpEnable"),  KF(T2, sIpaddr, 68, kText, "sIpaddr"),
    KF(T2, sNetmask, 84, kText, "sNetmask"),        KF(T2, sGateway, 100, kText, "sGateway"),
};

using T3 = NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI;
const CfgField kType3[] = {
    KF(T3, sNetcardName, 0, kText, "sNetcardName"),
    KF(T3, sMac, 32, kText, "sMac"),
    KF(T3, bEnable, 64, kBool, "bEnable"),
    KF(T3, sWifiSSID, 68, kText, "sWifiSSID"),
    KF(T3, sWifiPwd, 100, kText, "sWifiPwd"),
    KF(T3, bFieldEnable_AuthType, 132, kBool, "bFieldEnable_AuthType"),
    KF(T3, bFieldEnable_EncrypType, 136, kBool, "bFieldEnable_EncrypType"),
    KF(T3, bFieldEnable_Channel, 140, kBool, "bFieldEnable_Channel"),
    KF(T3, bFieldEnable_RSSI, 144, kBool, "bFieldEnable_RSSI"),
    KF(T3, sAuthType, 148, kText, "sAuthType"),
    KF(T3, sEncrypType, 180, kText, "sEncrypType"),
    KF(T3, iChannel, 212, kInt, "iChannel"),
    KF(T3, iRSSI, 216, kInt, "iRSSI"),
    KF(T3, bIfSetNetParam, 220, kBool, "bIfSetNetParam"),
    KF(T3, bDhcpEnable, 224, kBool, "bDhcpEnable"),
    KF(T3, sIpaddr, 228, kText, "sIpaddr"),
    KF(T3, sNetmask, 244, kText, "sNetmask"),
    KF(T3, sGateway, 260, kText, "sGateway"),
};

// Type 5 with the per-stream names of CameraGetDevCodec / CameraSetDevCodec.
using T5 = NPC_S_PVM_IMD_CFG_DEV_CODEC;
#define KS(stream, base, V, A)                                                                  \
  KF(T5, stream.bVideoEnable, base + 0, kBool, "bVideo" V "_Enable"),                          \
      KF(T5, stream.bAudioEnable, base + 4, kBool, "bAudio" A "_Enable"),                      \
      KF(T5, stream.iVideoCodecId, base + 8, kInt, "iVideo" V "_CodecId"),                     \
      KF(T5, stream.iResolution, base + 12, kInt, "iVideo" V "_Resolution"),                   \
      KF(T5, stream.iBitRateCtrl, base + 16, kInt, "iVideo" V "_BitRateCtrl"),                 \
      KF(T5, stream.iVideoBitRate, base + 20, kInt, "iVideo" V "_BitRate"),                    \
      KF(T5, stream.iVideoFrameRate, base + 24, kInt, "iVideo" V "_FrameRate"),                \
      KF(T5, stream.iGop, base + 28, kInt, "iVideo" V "_Gop"),                                 \
      KF(T5, stream.iQuality, base + 32, kInt, "iVideo" V "_Quality"),                         \
      KF(T5, stream.iAudioCodecId, base + 36, kInt, "iAudio" A "_CodecId"),                    \
      KF(T5, stream.iAudioBitRate, base + 40, kInt, "iAudio" A "_BitRate"),                    \
      KF(T5, stream.iAudioSampleRate, base + 44, kInt, "iAudio" A "_SampleRate"),              \
      KF(T5, stream.iAudioMaxVolume, base + 48, kInt, "iAudio" A "_MaxVolume")
const CfgField kType5[] = {
    KF(T5, iChNo, 0, kInt, "iChNo"),
    KS(tMain, 8, "Main", "Main"),
    KS(tSub, 60, "Sub", "Sub"),
};
#undef KS

// Type 5 with the names of CameraGetDevCode / CameraSetDevCode: the stream, the medium and the
// record field's own name ("mainVideoiCodecId").
#define KS(stream, base, S)                                                                      \
  KF(T5, stream.bVideoEnable, base + 0, kBool, S "VideobEnable"),                               \
      KF(T5, stream.bAudioEnable, base + 4, kBool, S "AudiobEnable"),                           \
      KF(T5, stream.iVideoCodecId, base + 8, kInt, S "VideoiCodecId"),                          \
      KF(T5, stream.iResolution, base + 12, kInt, S "VideoiResolution"),                        \
      KF(T5, stream.iBitRateCtrl, base + 16, kInt, S "VideoiBitRateCtrl"),                      \
      KF(T5, stream.iVideoBitRate, base + 20, kInt, S "VideoiBitRate"),                         \
      KF(T5, stream.iVideoFrameRate, base + 24, kInt, S "VideoiFrameRate"),                     \
      KF(T5, stream.iGop, base + 28, kInt, S "VideoiGop"),                                      \
      KF(T5, stream.iQuality, base + 32, kInt, S "VideoiQuality"),                              \
      KF(T5, stream.iAudioCodecId, base + 36, kInt, S "AudioiCodecId"),                         \
      KF(T5, stream.iAudioBitRate, base + 40, kInt, S "AudioiBitRate"),                         \
      KF(T5, stream.iAudioSampleRate, base + 44, kInt, S "AudioiSampleRate"),                   \
      KF(T5, stream.iAudioMaxVolume, base + 48, kInt, S "AudioiMaxVolume")
const CfgField kType5Code[] = {
    KF(T5, iChNo, 0, kInt, "iChNo"),
    KS(tMain, 8, "main"),
    KS(tSub, 60, "sub"),
};
#undef KS

using T6 = NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT;
const CfgField kType6[] = {
    KF(T6, iChNo, 0, kInt, "iChNo"),
    KF(T6, bIfEnable, 4, kBool, "bIfEnable"),
    KF(T6, bFuncEnable_Level, 8, kBool, "bFuncEnable_Level"),
    KF(T6, bFuncEnable_Region, 12, kBool, "bFuncEnable_Region"),
    KF(T6, bFuncEnable_Photo, 16, kBool, "bFuncEnable_Photo"),
    KF(T6, bFuncEnable_Record, 20, kBool, "bFuncEnable_Record"),
    KF(T6, bFuncEnable_AlarmOut, 24, kBool, "bFuncEnable_AlarmOut"),
    KF(T6, bFuncEnable_Beep, 28, kBool, "bFuncEnable_Beep"),
    KF(T6, iLevel, 36, kInt, "iLevel"),
    KFD(T6, dwRegion, 40, kWords, "iRegion", kSetOnly),
    KF(T6, bPhotoEnable, 168, kBool, "bPhotoEnable"),
    KF(T6, bRecordEnable, 172, kBool, "bRecordEnable"),
    KF(T6, iRecordDelayedTime, 176, kInt, "iRecordDelayedTime"),
    KF(T6, bAlarmOutEnable, 180, kBool, "bAlarmOutEnable"),
    KF(T6, iAlarmOutDelayedTime, 184, kInt, "iAlarmOutDelayedTime"),
    KF(T6, bBeepEnable, 188, kBool, "bBeepEnable"),
    KF(T6, bEmailEnable, 696, kBool, "bEmailEnable"),
    KFD(T6, sRegion, 700, kTexts32, "sRegion", kGetOnly),
};

using T7 = NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE;
const CfgField kType7[] = {
    KF(T7, iChNo, 0, kInt, "iChNo"),
    KF(T7, bIfEnable, 4, kBool, "bIfEnable"),
    KF(T7, bFuncEnable_SensorType, 8, kBool, "bFuncEnable_SensorType"),
    KF(T7, bFuncEnable_Photo, 12, kBool, "bFuncEnable_Photo"),
    KF(T7, bFuncEnable_Record, 16, kBool, "bFuncEnable_Record"),
    KF(T7, bFuncEnable_AlarmOut, 20, kBool, "bFuncEnable_AlarmOut"),
    KF(T7, bFuncEnable_Beep, 24, kBool, "bFuncEnable_Beep"),
    KF(T7, iSensorType, 32, kInt, "iSensorType"),
    KF(T7, bPhotoEnable, 36, kBool, "bPhotoEnable"),
    KF(T7, bRecordEnable, 40, kBool, "bRecordEnable"),
    KF(T7, iRecordDelayedTime, 44, kInt, "iRecordDelayedTime"),
    KF(T7, bAlarmOutEnable, 48, kBool, "bAlarmOutEnable"),
    KF(T7, iAlarmOutDelayedTime, 52, kInt, "iAlarmOutDelayedTime"),
    KF(T7, bBeepEnable, 56, kBool, "bBeepEnable"),
};

using T10 = NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL;
const CfgField kType10[] = {
    KF(T10, sEMailServerName, 0, kText, "sEMailServerName"),
    KF(T10, sUserName, 128, kText, "sUserName"),
    KF(T10, sUserPwd, 256, kText, "sUserPwd"),
    KF(T10, bAanonymity, 384, kBool, "bAanonymity"),
    KF(T10, iPort, 388, kInt, "iPort"),
    KF(T10, sReceiverEMail, 392, kText, "sReceiverEMail"),
    KF(T10, sSendEMail, 520, kText, "sSendEMail"),
    KF(T10, sTitle, 648, kText, "sTitle"),
    KF(T10, bEnableSSL, 800, kBool, "bEnableSSL"),
    KF(T10, bEnable, 804, kBool, "bEnable"),
};

using T12 = NPC_S_PVM_IMD_CFG_DEV_FACE_DETECT;
const CfgField kType12[] = {
    KF(T12, iChNo, 0, kInt, "iChNo"),
    KF(T12, bIfEnable, 4, kBool, "bIfEnable"),
};

using T20 = NPC_S_PVM_IMD_CFG_DEV_SYS_TIME;
const CfgField kType20[] = {
    KF(T20, usYear, 0, kU16, "iYear"),          KF(T20, usMonth, 2, kU16, "iMonth"),
    KF(T20, ucDay, 4, kU8, "iDay"),             KF(T20, ucHour, 5, kU8, "iHour"),
    KF(T20, ucMinute, 6, kU8, "iMinute"),       KF(T20, ucSecond, 7, kU8, "iSecond"),
    KF(T20, iMillisecond, 8, kInt, "iMinsecond"),
};

using T24 = NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO;
const CfgField kType24[] = {
    KF(T24, iAlarmInChannel, 0, kInt, "iAlarmInChannel"),
    KF(T24, iAlarmOutChannel, 4, kInt, "iAlarmOutChannel"),
    KF(T24, iAudioInChannel, 8, kInt, "iAudioInChannel"),
    KF(T24, sBuildTime, 12, kText, "sBuildTime"),
    KF(T24, iCombineSwitch, 44, kInt, "iCombineSwitch"),
    KF(T24, sDeviceRunTime, 48, kText, "sDeviceRunTime"),
    KF(T24, iExtraChannel, 64, kInt, "iExtraChannel"),
    KF(T24, sHardWare, 68, kText, "sHardWare"),
    KF(T24, sSerialNo, 100, kText, "sSerialNo"),
    KF(T24, sSoftWareVersion, 132, kText, "sSoftWareVersion"),
    KF(T24, iTalkInChannel, 196, kInt, "iTalkInChannel"),
    KF(T24, iTalkOutChannel, 200, kInt, "iTalkOutChannel"),
    KF(T24, iVideoInChannel, 204, kInt, "iVideoInChannel"),
    KF(T24, iVideoOutChannel, 208, kInt, "iVideoOutChannel"),
};

using T40 = NPC_S_PVM_IMD_CFG_CAMERA_PARAM;
const CfgField kType40[] = {
    KF(T40, iChNo, 0, kInt, "iChNo"),
    KF(T40, iIfPictureFlip, 4, kInt, "iIfPictureFlip"),
    KF(T40, bIfPictureMirror, 8, kBool, "bIfPictureMirror"),
};

// Type 4097, the key of CameraKeyboard: the key value at 0 and 12 reserved bytes (a text) at 4.
const CfgField kType4097[] = {
    {"i_iKeyValue", 0, 4, kInt, kBoth},
    {"i_sReserve", 4, 12, kText, kBoth},
};
// Type 50, the recording plan. The fields the device's plan document does not carry sit at 4
// (the recording state) and 16..32 (audio, stream and the three recording kinds); the 42 plan
// sections follow the week table, day-major: tDevRecordPlanExWeekSects[7], each with
// tTimeSect[6], each with tBeginTime and tEndTime (iHour, iMinute, iSecond). The sections'
// three mask flags have no Java field: the setter keeps the device's (it reads the plan first).
using T50 = NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN;
using T50S = NPC_S_PVM_IMD_CFG_RECORD_PLAN_SECT;
const CfgField kType50[] = {
    KF(T50, iChNo, 0, kInt, "iChNo"),
    KF(T50, iRecState, 4, kInt, "iRecState"),
    KF(T50, iPacketLength, 8, kInt, "iPacketLength"),
    KF(T50, iPreRecord, 12, kInt, "iPreRecord"),
    KF(T50, bOpenAudio, 16, kBool, "bOpenAudio"),
    KF(T50, iRecStream, 20, kInt, "iRecStream"),
    KF(T50, iReserve[0], 24, kBool, "bOpenGeneral"),
    KF(T50, iReserve[1], 28, kBool, "bOpenCheckAlarm"),
    KF(T50, iReserve[2], 32, kBool, "bOpenInputAlarm"),
    KF(T50, sRecordMode, 876, kText, "sRecordMode"),
    KF(T50, bRedundancy, 908, kBool, "bRedundancy"),
};
const CfgField kPlanTime[] = {
    KF(NPC_S_TD_TIME, ucHour, 0, kU8, "iHour"),
    KF(NPC_S_TD_TIME, ucMinute, 1, kU8, "iMinute"),
    KF(NPC_S_TD_TIME, ucSecond, 2, kU8, "iSecond"),
};
const CfgType kPlanTimePart{50, 4, kPlanTime, 3};
const CfgNest kPlanSectNests[] = {
    {"tBeginTime", "com/Player/Source/TRecordPlanTime", at<offsetof(T50S, tBeginTime), 12>(), 0, 0, -1,
     &kPlanTimePart},
    {"tEndTime", "com/Player/Source/TRecordPlanTime", at<offsetof(T50S, tEndTime), 16>(), 0, 0, -1, &kPlanTimePart},
};
const CfgType kPlanSectPart{50, sizeof(T50S), nullptr, 0, kPlanSectNests, 2};
const CfgNest kPlanDayNests[] = {
    {"tTimeSect", "com/Player/Source/TRecordPlanTimeSect", 0, sizeof(T50S), NPC_D_PVM_CFG_DAY_SECTS, -1,
     &kPlanSectPart},
};
const CfgType kPlanDayPart{50, NPC_D_PVM_CFG_DAY_SECTS * sizeof(T50S), nullptr, 0, kPlanDayNests, 1};
const CfgNest kType50Nests[] = {
    {"tDevRecordPlanExWeekSects", "com/Player/Source/TDevRecordPlanExWeekSect", at<offsetof(T50, tSects), 36>(),
     NPC_D_PVM_CFG_DAY_SECTS * sizeof(T50S), NPC_D_PVM_CFG_WEEK_DAYS, -1, &kPlanDayPart},
};

// Type 71, the video widgets: iChannelNum (0..64) and that many widgets in ivideoWidget, each
// with its title (sName), the title's and the time's encode-blend flags, iCoversNum and eight
// covers in tCovers (bIfPreviewBlend and the four words of tRelativePos each). The colours,
// serial numbers and the title and time positions have no Java field: the setter keeps the
// device's (it reads the table first).
using T71 = NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE;
using T71W = NPC_S_PVM_IMD_CFG_VIDEO_WIDGET;
using T71C = NPC_S_PVM_IMD_CFG_COVERS;
const CfgField kType71[] = {KF(T71, iChannelNum, 0, kInt, "iChannelNum")};
const CfgField kCover[] = {
    KF(T71C, bPreviewBlend, 68, kBool, "bIfPreviewBlend"),
    KF(T71C, tRelativePos, 72, kInts, "tRelativePos"),
};
const CfgType kCoverPart{71, sizeof(T71C), kCover, 2};
const CfgField kWidget[] = {
    KF(T71W, sTitleName, 0, kText, "sName"),
    KF(T71W, bTitleEncodeBlend, 288, kBool, "titlebIfEncodeBlend"),
    KF(T71W, iCoversNum, 1048, kInt, "iCoversNum"),
    KF(T71W, bTimeEncodeBlend, 1084, kBool, "timebIfEncodeBlend"),
};
const CfgNest kWidgetNests[] = {
    {"tCovers", "com/Player/Source/TVideoCover", at<offsetof(T71W, tCovers), 344>(), sizeof(T71C), 8, -1,
     &kCoverPart},
};
const CfgType kWidgetPart{71, sizeof(T71W), kWidget, 4, kWidgetNests, 1};
const CfgNest kType71Nests[] = {
    {"ivideoWidget", "com/Player/Source/TVideoWidget", at<offsetof(T71, tVideoWidget), 4>(), sizeof(T71W),
     NPC_D_PVM_CFG_VIDEO_WIDGET_MAX, 0, &kWidgetPart},
};
#undef KF
#undef KFD

#define KT(type, pod, table) \
  CfgType { type, static_cast<int>(sizeof(pod)), table, static_cast<int>(sizeof table / sizeof table[0]) }
const CfgType kCfg2 = KT(2, T2, kType2);
const CfgType kCfg3 = KT(3, T3, kType3);
const CfgType kCfg5 = KT(5, T5, kType5);
const CfgType kCfg5Code = KT(5, T5, kType5Code);
const CfgType kCfg6 = KT(6, T6, kType6);
const CfgType kCfg7 = KT(7, T7, kType7);
const CfgType kCfg10 = KT(10, T10, kType10);
const CfgType kCfg12 = KT(12, T12, kType12);
const CfgType kCfg20 = KT(20, T20, kType20);
const CfgType kCfg24 = KT(24, T24, kType24);
const CfgType kCfg40 = KT(40, T40, kType40);
const CfgType kCfg4097{4097, 16, kType4097, 2};
const CfgType kCfg50{50, sizeof(T50), kType50, static_cast<int>(sizeof kType50 / sizeof kType50[0]), kType50Nests, 1};
const CfgType kCfg71{71, sizeof(T71), kType71, 1, kType71Nests, 1};
#undef KT

bool wanted(const CfgField& f, bool get) { return f.eDir == kBoth || f.eDir == (get ? kGetOnly : kSetOnly); }

std::string arraySig(const CfgNest& n) {
  return std::string(n.iCount ? "[L" : "L") + n.sClass + ";";
}

// The entries a nested array holds in this record: its fixed count, or the record's count word
// (-1 when that lies outside 0..iCount).
int entries(const CfgNest& n, const uint8_t* rec) {
  if (n.iCountOffset < 0) return n.iCount;
  int32_t c;
  memcpy(&c, rec + n.iCountOffset, 4);
  return c < 0 || c > n.iCount ? -1 : c;
}

// True when every counted array of the record (at any depth) holds a count within its bounds.
bool countsOk(const CfgType& t, const uint8_t* rec) {
  for (int i = 0; i < t.iNestNum; ++i) {
    const CfgNest& n = t.pNests[i];
    const int k = entries(n, rec);
    if (k < 0) return false;
    for (int e = 0; e < (n.iCount ? k : 1); ++e)
      if (!countsOk(*n.pPart, rec + n.dwOffset + static_cast<size_t>(e) * n.dwStride)) return false;
  }
  return true;
}

// A new object of a data class by its "()V" constructor; null (exception cleared) on failure.
jobject newObject(JNIEnv* env, jclass cls) {
  jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
  jobject o = ctor ? env->NewObject(cls, ctor) : nullptr;
  if (!o) env->ExceptionClear();
  return o;
}

void fill(JNIEnv* env, jobject obj, const CfgType& t, const uint8_t* rec);

// Puts new objects (or a new array of them) filled from the record into the nested fields.
void fillNests(JNIEnv* env, jobject obj, const CfgType& t, const uint8_t* rec) {
  for (int i = 0; i < t.iNestNum; ++i) {
    const CfgNest& n = t.pNests[i];
    jclass cls = env->FindClass(n.sClass);
    if (!cls) {
      env->ExceptionClear();
      KORVEN_JNI_LOGD("configuration type %d: class %s not found.", t.iType, n.sClass);
      continue;
    }
    const std::string sig = arraySig(n);
    if (!n.iCount) {
      jobject e = newObject(env, cls);
      if (e) {
        fill(env, e, *n.pPart, rec + n.dwOffset);
        jfieldID id = NPC_F_JNI_FieldId(env, obj, n.sJava, sig.c_str());
        if (id) env->SetObjectField(obj, id, e);
        env->DeleteLocalRef(e);
      }
      env->DeleteLocalRef(cls);
      continue;
    }
    const int k = entries(n, rec);
    jobjectArray arr = env->NewObjectArray(k, cls, nullptr);
    if (!arr) {
      env->ExceptionClear();
      env->DeleteLocalRef(cls);
      continue;
    }
    for (int e = 0; e < k; ++e) {
      jobject o = newObject(env, cls);
      if (!o) break;
      fill(env, o, *n.pPart, rec + n.dwOffset + static_cast<size_t>(e) * n.dwStride);
      env->SetObjectArrayElement(arr, e, o);
      env->DeleteLocalRef(o);
    }
    BS_SetObjectFieldValue_ObjectArray(env, obj, n.sJava, sig.c_str(), arr);
    env->DeleteLocalRef(arr);
    env->DeleteLocalRef(cls);
  }
}

// Fills the object from a record of the type's size (whose counts countsOk accepted).
void fill(JNIEnv* env, jobject obj, const CfgType& t, const uint8_t* rec) {
  {
    NPC_C_JNI_Fields o(env, obj);
    for (int i = 0; i < t.iFieldNum; ++i) {
      const CfgField& f = t.pFields[i];
      if (!wanted(f, true)) continue;
      const uint8_t* p = rec + f.usOffset;
      switch (f.eKind) {
        case kInt: case kBool: {
          int32_t v;
          memcpy(&v, p, 4);
          if (f.eKind == kInt) o.SetInt(f.sJava, v); else o.SetBoolean(f.sJava, v != 0);
          break;
        }
        case kU16: {
          uint16_t v;
          memcpy(&v, p, 2);
          o.SetInt(f.sJava, v);
          break;
        }
        case kU8: o.SetInt(f.sJava, *p); break;
        case kText: o.SetText(f.sJava, reinterpret_cast<const char*>(p), f.usWidth); break;
        case kInts: {
          int v[16];
          const int n = f.usWidth / 4;
          memcpy(v, p, static_cast<size_t>(n) * 4);
          BS_SetObjectFieldValue_IntArray(env, obj, f.sJava, v, n);
          break;
        }
        case kTexts32: {
          const int n = f.usWidth / 32;
          jclass strCls = env->FindClass("java/lang/String");
          jobjectArray arr = strCls ? env->NewObjectArray(n, strCls, nullptr) : nullptr;
          if (!arr) {
            env->ExceptionClear();
            if (strCls) env->DeleteLocalRef(strCls);
            break;
          }
          for (int k = 0; k < n; ++k) {
            char text[33];
            memcpy(text, p + 32 * k, 32);
            text[32] = '\0';
            jstring s = CharTojstring(env, text);
            env->SetObjectArrayElement(arr, k, s);
            if (s) env->DeleteLocalRef(s);
          }
          BS_SetObjectFieldValue_ObjectArray(env, obj, f.sJava, sigOf(f.eKind), arr);
          env->DeleteLocalRef(arr);
          env->DeleteLocalRef(strCls);
          break;
        }
        case kWords: break;
      }
    }
  }
  fillNests(env, obj, t, rec);
}

// The object in a nested field (a local reference, or null).
jobject nested(JNIEnv* env, jclass cls, jobject obj, const CfgNest& n) {
  jfieldID id = env->GetFieldID(cls, n.sJava, arraySig(n).c_str());
  if (!id) {
    env->ExceptionClear();
    return nullptr;
  }
  return env->GetObjectField(obj, id);
}

// The entries of a nested array the setter writes: the fixed count, or the object's count field
// (the int field at the count's offset) when it lies within 0..iCount; -1 otherwise.
int objectEntries(JNIEnv* env, jclass cls, jobject obj, const CfgType& t, const CfgNest& n) {
  if (n.iCountOffset < 0) return n.iCount;
  for (int i = 0; i < t.iFieldNum; ++i) {
    const CfgField& f = t.pFields[i];
    if (f.usOffset != n.iCountOffset || f.eKind != kInt) continue;
    jfieldID id = env->GetFieldID(cls, f.sJava, "I");
    if (!id) {
      env->ExceptionClear();
      return -1;
    }
    const jint c = env->GetIntField(obj, id);
    return c < 0 || c > n.iCount ? -1 : c;
  }
  return -1;
}

// The classes found to declare every field of a record part, so that a setter called again with
// an object of the same class does not look its fields up by name once more (a setter's largest
// cost). Global references, kept for the life of the library; a handful of classes at most.
struct KnownClass {
  jclass cls;
  const CfgType* pType;
};
std::mutex g_knownMu;
std::vector<KnownClass> g_known;

bool knownComplete(JNIEnv* env, jclass cls, const CfgType* t) {
  std::lock_guard<std::mutex> lk(g_knownMu);
  for (const KnownClass& k : g_known)
    if (k.pType == t && env->IsSameObject(k.cls, cls)) return true;
  return false;
}

void rememberComplete(JNIEnv* env, jclass cls, const CfgType* t) {
  jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
  if (!global) return;
  std::lock_guard<std::mutex> lk(g_knownMu);
  if (g_known.size() >= 64) {
    env->DeleteGlobalRef(global);
    return;
  }
  g_known.push_back(KnownClass{global, t});
}

// True when the object declares every field the setter reads, and every nested object and array
// entry it reads is there (arrays at least as long as they must be). The lookup is the plain one
// (the refusal is the answer, logged once here, not a missing field skipped).
bool complete(JNIEnv* env, jobject obj, const CfgType& t) {
  if (!obj) return false;
  jclass cls = env->GetObjectClass(obj);
  bool ok = cls != nullptr;
  const bool known = ok && knownComplete(env, cls, &t);
  for (int i = 0; ok && i < t.iFieldNum; ++i) {
    const CfgField& f = t.pFields[i];
    if (!wanted(f, false) || (known && f.eKind != kInts)) continue;
    jfieldID id = env->GetFieldID(cls, f.sJava, sigOf(f.eKind));
    if (!id) {
      env->ExceptionClear();
      KORVEN_JNI_LOGD("configuration type %d: the object lacks %s, nothing sent", t.iType, f.sJava);
      ok = false;
    } else if (f.eKind == kInts) {
      jarray a = static_cast<jarray>(env->GetObjectField(obj, id));
      ok = a && env->GetArrayLength(a) >= f.usWidth / 4;
      if (a) env->DeleteLocalRef(a);
      if (!ok) KORVEN_JNI_LOGD("configuration type %d: %s is short, nothing sent", t.iType, f.sJava);
    }
  }
  for (int i = 0; ok && i < t.iNestNum; ++i) {
    const CfgNest& n = t.pNests[i];
    jobject v = nested(env, cls, obj, n);
    if (!n.iCount) {
      ok = v && complete(env, v, *n.pPart);
    } else {
      const int k = objectEntries(env, cls, obj, t, n);
      jobjectArray arr = static_cast<jobjectArray>(v);
      ok = k >= 0 && arr && env->GetArrayLength(arr) >= k;
      for (int e = 0; ok && e < k; ++e) {
        jobject o = env->GetObjectArrayElement(arr, e);
        ok = o && complete(env, o, *n.pPart);
        if (o) env->DeleteLocalRef(o);
      }
    }
    if (v) env->DeleteLocalRef(v);
    if (!ok) KORVEN_JNI_LOGD("configuration type %d: %s is incomplete, nothing sent", t.iType, n.sJava);
  }
  if (ok && !known) rememberComplete(env, cls, &t);
  if (cls) env->DeleteLocalRef(cls);
  return ok;
}

// Copies a String field as UTF-8 into a fixed text field of width bytes: at most width - 1 bytes,
// never a character cut in two, NUL-terminated and zero-filled. The JVM's own (modified) UTF-8 is
// UTF-8 for every text without U+0000 and without characters beyond the Basic Multilingual Plane;
// such texts (nearly all) are read from the JVM directly, the others through the charset
// conversion, which costs several times more.
void textField(JNIEnv* env, jobject obj, const char* name, uint8_t* out, int width) {
  memset(out, 0, static_cast<size_t>(width));
  jfieldID id = NPC_F_JNI_FieldId(env, obj, name, "Ljava/lang/String;");
  jstring s = id ? static_cast<jstring>(env->GetObjectField(obj, id)) : nullptr;
  if (!s) return;
  char tmp[1025];
  const jsize n = env->GetStringUTFLength(s);
  bool plain = n < static_cast<jsize>(sizeof tmp);
  if (plain) {
    env->GetStringUTFRegion(s, 0, env->GetStringLength(s), tmp);
    // 0xC0 begins only the JVM's two-byte U+0000, 0xED only its surrogate halves.
    for (jsize i = 0; plain && i < n; ++i) {
      const uint8_t c = static_cast<uint8_t>(tmp[i]);
      plain = c != 0xC0 && c != 0xED;
    }
  }
  if (plain) {
    jsize k = n < width - 1 ? n : width - 1;
    while (k > 0 && k < n && (static_cast<uint8_t>(tmp[k]) & 0xC0) == 0x80) --k;
    memcpy(out, tmp, static_cast<size_t>(k));
  } else {
    BS_GetObjectFieldValue_String(env, obj, name, reinterpret_cast<char*>(out), width);
  }
  env->DeleteLocalRef(s);
}

// Writes the object's fields (complete() accepted it) over the record; bytes no field covers keep
// what the record held.
void build(JNIEnv* env, jobject obj, const CfgType& t, uint8_t* rec) {
  for (int i = 0; i < t.iFieldNum; ++i) {
    const CfgField& f = t.pFields[i];
    if (!wanted(f, false)) continue;
    uint8_t* p = rec + f.usOffset;
    switch (f.eKind) {
      case kInt: {
        const int32_t v = BS_GetObjectFieldValue_Int(env, obj, f.sJava);
        memcpy(p, &v, 4);
        break;
      }
      case kBool: {
        const int32_t v = BS_GetObjectFieldValue_Boolean(env, obj, f.sJava) ? 1 : 0;
        memcpy(p, &v, 4);
        break;
      }
      case kU16: {
        const uint16_t v = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, obj, f.sJava));
        memcpy(p, &v, 2);
        break;
      }
      case kU8: *p = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, obj, f.sJava)); break;
      case kText: textField(env, obj, f.sJava, p, f.usWidth); break;
      case kWords: {
        const int max = f.usWidth / 4;
        std::vector<jlong> v(static_cast<size_t>(max), 0);
        int count = 0;
        BS_GetObjectFieldValue_LongArray(env, obj, f.sJava, max, v.data(), &count);
        memset(p, 0, f.usWidth);
        for (int k = 0; k < count && k < max; ++k) {
          const uint32_t w = static_cast<uint32_t>(v[static_cast<size_t>(k)]);
          memcpy(p + 4 * k, &w, 4);
        }
        break;
      }
      case kInts: {
        jfieldID id = NPC_F_JNI_FieldId(env, obj, f.sJava, "[I");
        jintArray a = id ? static_cast<jintArray>(env->GetObjectField(obj, id)) : nullptr;
        if (a) {
          env->GetIntArrayRegion(a, 0, f.usWidth / 4, reinterpret_cast<jint*>(p));
          env->DeleteLocalRef(a);
        }
        break;
      }
      case kTexts32: break;
    }
  }
  if (!t.iNestNum) return;
  jclass cls = env->GetObjectClass(obj);
  for (int i = 0; cls && i < t.iNestNum; ++i) {
    const CfgNest& n = t.pNests[i];
    jobject v = nested(env, cls, obj, n);
    if (!v) continue;
    if (!n.iCount) {
      build(env, v, *n.pPart, rec + n.dwOffset);
    } else {
      const int k = objectEntries(env, cls, obj, t, n);
      for (int e = 0; e < k; ++e) {
        jobject o = env->GetObjectArrayElement(static_cast<jobjectArray>(v), e);
        if (!o) continue;
        build(env, o, *n.pPart, rec + n.dwOffset + static_cast<size_t>(e) * n.dwStride);
        env->DeleteLocalRef(o);
      }
    }
    env->DeleteLocalRef(v);
  }
  if (cls) env->DeleteLocalRef(cls);
}

// GetConfig of a type into its record: 0, or the getter's code (2 refused or no answer, 3 no
// data, 4 wrong size). The answer is released in every case.
int getRecord(NPC_I_MPI_MON_Camera* c, int type, const void* req, int reqLen, int size, std::vector<uint8_t>* rec) {
  char* buf = nullptr;
  int len = 0;
  const int r = c->NPC_F_MPI_MON_Camera_GetConfig(type, req, reqLen, &buf, &len);
  int code = 0;
  if (r == NPC_D_MPI_MON_ERROR_NO_MEMORY || (r == 0 && (!buf || len <= 0)))
    code = 3;
  else if (r != 0)
    code = 2;
  else if (len != size)
    code = 4;
  else
    rec->assign(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
  if (buf) c->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  return code;
}

// One read of the type into *rec (getRecord's codes), asking for the object's iChNo when
// withChannel (the Ex getters, the recording plan).
int readRecord(JNIEnv* env, jlong h, jobject obj, const CfgType& t, bool withChannel, std::vector<uint8_t>* rec) {
  int32_t ch = withChannel ? BS_GetObjectFieldValue_Int(env, obj, "iChNo") : 0;
  return getRecord(cam(h), t.iType, withChannel ? &ch : nullptr, withChannel ? 4 : 0, t.iSize, rec);
}

// The generic getter. A counted array whose count lies outside its bounds makes the record a
// wrong size (4); the object is written only after every check.
jint cfgGet(JNIEnv* env, jlong h, jobject obj, const CfgType& t, bool withChannel = false) {
  if (!h) return 99;
  if (!obj) return 98;
  std::vector<uint8_t> rec;
  const int code = readRecord(env, h, obj, t, withChannel, &rec);
  if (code != 0) return code;
  if (!countsOk(t, rec.data())) return 4;
  fill(env, obj, t, rec.data());
  return 0;
}

// The record a setter sends, in *rec: 0 with the object's fields written, 98 for a null or
// incomplete object (checked first: a missing field never sends a zero over a device setting).
// Records with device settings no Java field carries (the alarm and e-mail schedules, the
// recording plan's per-section flags, the widgets' colours, positions and serial numbers) are
// read first (readFirst) and the fields
// written over the device's record. A device that does not read the type (refused, or no
// answer) cannot have its setting kept: the fields go over zeros, as every other setter's do.
// A read that came back empty or of the wrong size answers its code (3, 4): nothing to send.
int setRecord(JNIEnv* env, jlong h, jobject obj, const CfgType& t, bool readFirst, bool withChannel,
              std::vector<uint8_t>* rec) {
  if (!complete(env, obj, t)) return 98;
  rec->assign(static_cast<size_t>(t.iSize), 0);
  if (readFirst) {
    const int code = readRecord(env, h, obj, t, withChannel, rec);
    if (code == 2) {
      KORVEN_JNI_LOGD("configuration type %d: the device does not read it, the fields go over zeros", t.iType);
      rec->assign(static_cast<size_t>(t.iSize), 0);
    } else if (code != 0) {
      return code;
    }
  }
  build(env, obj, t, rec->data());
  return 0;
}

// SetConfig of a record from setRecord; the record is wiped after (passwords do not outlive
// the call).
int sendRecord(jlong h, const CfgType& t, std::vector<uint8_t>* rec) {
  const int r = cam(h)->NPC_F_MPI_MON_Camera_SetConfig(t.iType, rec->data(), t.iSize);
  memset(rec->data(), 0, rec->size());
  return r;
}

// The generic setter: the SetConfig result, or setRecord's code, 99 a null camera.
jint cfgSet(JNIEnv* env, jlong h, jobject obj, const CfgType& t, bool readFirst = false, bool withChannel = false) {
  if (!h) return 99;
  std::vector<uint8_t> rec;
  const int code = setRecord(env, h, obj, t, readFirst, withChannel, &rec);
  return code != 0 ? code : sendRecord(h, t, &rec);
}

constexpr int kChNameMax = 64;

}  // namespace

#define KORVEN_CFG_GET(cls, name, table)                                                  \
  JNIEXPORT jint JNICALL Java_com_stream_##cls##_##name(JNIEnv* env, jobject, jlong h, jobject o) { \
    return cfgGet(env, h, o, table);                                                      \
  }
#define KORVEN_CFG_GET_EX(cls, name, table)                                               \
  JNIEXPORT jint JNICALL Java_com_stream_##cls##_##name(JNIEnv* env, jobject, jlong h, jobject o) { \
    return cfgGet(env, h, o, table, true);                                                \
  }
#define KORVEN_CFG_SET(cls, name, table)                                                  \
  JNIEXPORT jint JNICALL Java_com_stream_##cls##_##name(JNIEnv* env, jobject, jlong h, jobject o) { \
    return cfgSet(env, h, o, table);                                                      \
  }

KORVEN_CFG_GET(Korven, CameraGetIpConfig, kCfg2)
KORVEN_CFG_SET(Korven, CameraSetIpConfig, kCfg2)
KORVEN_CFG_GET(Korven, CameraGetWIFIConfig, kCfg3)
KORVEN_CFG_SET(Korven, CameraSetWIFIConfig, kCfg3)
KORVEN_CFG_GET(Korven, CameraGetDevCodec, kCfg5)
KORVEN_CFG_SET(Korven, CameraSetDevCodec, kCfg5)
KORVEN_CFG_GET(Korven, CameraGetDevCode, kCfg5Code)
KORVEN_CFG_SET(Korven, CameraSetDevCode, kCfg5Code)
KORVEN_CFG_GET(Korven, CameraGetAlarmMotion, kCfg6)
KORVEN_CFG_GET_EX(Korven, CameraGetAlarmMotionEx, kCfg6)
KORVEN_CFG_GET(Korven, CameraGetAlarmProbe, kCfg7)
KORVEN_CFG_GET_EX(Korven, CameraGetAlarmProbeEx, kCfg7)
KORVEN_CFG_GET(Korven, CameraGetEmailConfig, kCfg10)

// The alarm records (6, 7) carry the channel's arming schedule (the time-section flag and the
// week table) and the e-mail record (10) its sending schedule; no Java field holds them. The
// setters read the device's record first (6 and 7 for the object's channel) and write the
// object's fields over it, so that a set keeps the schedule instead of sending zeros over it
// (over zeros only for a device that does not read the type).
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSetAlarmMotion(JNIEnv* env, jobject, jlong h, jobject o) {
  return cfgSet(env, h, o, kCfg6, true, true);
}
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSetAlarmProbe(JNIEnv* env, jobject, jlong h, jobject o) {
  return cfgSet(env, h, o, kCfg7, true, true);
}
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSetEmailConfig(JNIEnv* env, jobject, jlong h, jobject o) {
  return cfgSet(env, h, o, kCfg10, true, false);
}
KORVEN_CFG_SET(Korven, CameraSetFaceDetectAlarm, kCfg12)
KORVEN_CFG_GET(Korven, CameraGetDevTime, kCfg20)
KORVEN_CFG_SET(Korven, CameraSetDevTime, kCfg20)
KORVEN_CFG_GET(Korven, CameraGetCameraSystemInfo, kCfg24)
KORVEN_CFG_GET(Korven, CameraGetCameraParam, kCfg40)
KORVEN_CFG_GET_EX(Korven, CameraGetCameraParamEx, kCfg40)
KORVEN_CFG_SET(Korven, CameraSetCameraParam, kCfg40)
KORVEN_CFG_SET(Korven, CameraKeyboard, kCfg4097)
KORVEN_CFG_GET_EX(Korven, CameraGetDevRecordPlan, kCfg50)

// The plan of the object's channel is read, the object's fields written over it, and sent (over
// zeros for a device that does not read plans).
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSetDevRecordPlan(JNIEnv* env, jobject, jlong h, jobject o) {
  return cfgSet(env, h, o, kCfg50, true, true);
}

namespace {
// The widget getter's numbers: 0, -2 refused, -3 no data, -4 wrong size (a count above 64 too),
// -1 null camera; 98 a null object.
jint widgetStyle(jint code) { return code == 99 ? -1 : code == 98 ? 98 : -code; }
}  // namespace

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraGetVideoWidgetAttribute(JNIEnv* env, jobject, jlong h,
                                                                            jobject o) {
  return widgetStyle(cfgGet(env, h, o, kCfg71));
}

// The table is read, the object's widgets (iChannelNum of them) written over it, and sent (over
// zeros for a device that does not read widgets); the device's refusal of the write is -2.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSetVideoWidgetAttribute(JNIEnv* env, jobject, jlong h,
                                                                            jobject o) {
  if (!h) return -1;
  std::vector<uint8_t> rec;
  const int code = setRecord(env, h, o, kCfg71, true, false, &rec);
  if (code != 0) return code == 98 ? 98 : -code;
  return sendRecord(h, kCfg71, &rec) == 0 ? 0 : -2;
}

// The channel count: the 32-bit word at 176 of the type-21 record; 0 on any failure.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraGetDevChNum(JNIEnv*, jobject, jlong h) {
  if (!h) return 0;
  std::vector<uint8_t> rec;
  if (getRecord(cam(h), NPC_D_PVM_CFG_FUNCID_DEV_INFO, nullptr, 0, sizeof(NPC_S_PVM_IMD_CFG_DEV_INFO), &rec) != 0)
    return 0;
  uint32_t n;
  memcpy(&n, rec.data() + offsetof(NPC_S_PVM_IMD_CFG_DEV_INFO, ucChInfo), 4);
  return static_cast<jint>(n);
}

// One channel's title from the type-22 record; null for a channel outside 0..63 or a failure.
JNIEXPORT jstring JNICALL Java_com_stream_Korven_CameraGetChName(JNIEnv* env, jobject, jlong h, jint channel) {
  if (!h || channel < 0 || channel >= kChNameMax) return nullptr;
  std::vector<uint8_t> rec;
  if (getRecord(cam(h), NPC_D_PVM_CFG_FUNCID_CH_NAME, nullptr, 0, sizeof(NPC_S_PVM_IMD_CFG_CH_NAME), &rec) != 0)
    return nullptr;
  NPC_S_PVM_IMD_CFG_CH_NAME n;
  memcpy(&n, rec.data(), sizeof n);
  n.sChName[channel][sizeof n.sChName[0] - 1] = '\0';
  return CharTojstring(env, n.sChName[channel]);
}

// Reads the titles, replaces one, writes them back: 1 success, 98 a channel outside 0..63, 99 a
// null camera, else the getter's code or the SetConfig result.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSetChName(JNIEnv* env, jobject, jlong h, jint channel,
                                                              jstring name) {
  if (!h) return 99;
  if (channel < 0 || channel >= kChNameMax) return 98;
  std::vector<uint8_t> rec;
  const int code =
      getRecord(cam(h), NPC_D_PVM_CFG_FUNCID_CH_NAME, nullptr, 0, sizeof(NPC_S_PVM_IMD_CFG_CH_NAME), &rec);
  if (code != 0) return code;
  NPC_S_PVM_IMD_CFG_CH_NAME n;
  memcpy(&n, rec.data(), sizeof n);
  jstringToChar(env, name, n.sChName[channel], sizeof n.sChName[channel]);
  const int r = cam(h)->NPC_F_MPI_MON_Camera_SetConfig(NPC_D_PVM_CFG_FUNCID_CH_NAME, &n, sizeof n);
  return r == 0 ? 1 : r;
}

// Type 61: the storage serial number as the whole 4-byte record.
namespace {
int formatStorage(jlong h, jint storage) {
  const int32_t v = storage;
  return cam(h)->NPC_F_MPI_MON_Camera_SetConfig(NPC_D_PVM_CFG_FUNCID_DEV_STORAGE_FORMAT, &v, sizeof v);
}
}  // namespace

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraFormateStorage(JNIEnv*, jobject, jlong h, jint storage) {
  if (!h) return 0;
  return formatStorage(h, storage) == 0 ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_CameraFormatStorage(JNIEnv*, jobject, jlong h,
                                                                               jint storage) {
  if (!h) return 99;
  return formatStorage(h, storage);
}

// --- Access points (type 4) and storage (type 60) ---------------------------------------------------

namespace {
// The access points of the last CameraSearchWifiAp, read by CLTGetWifiApInfo.
constexpr int kWifiApMax = 50;
std::mutex g_apMu;
NPC_S_PVM_IMD_CFG_WIFI_AP_INFO pWifiApInfo[kWifiApMax];
int iWifiApNum = 0;
}  // namespace

// The count (int32) and 104-byte entries: a negative count or one the answer does not hold gives
// 0 and keeps nothing; above 50 the first 50 are kept.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSearchWifiAp(JNIEnv*, jobject, jlong h) {
  if (!h) return 0;
  char* buf = nullptr;
  int len = 0;
  const int r = cam(h)->NPC_F_MPI_MON_Camera_GetConfig(NPC_D_PVM_CFG_FUNCID_DEV_WIFI_AP_LIST, &buf, &len);
  int n = 0;
  std::lock_guard<std::mutex> lk(g_apMu);
  iWifiApNum = 0;
  if (r == 0 && buf && len >= 4) {
    int32_t count;
    memcpy(&count, buf, 4);
    const int64_t need = 4 + static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(NPC_S_PVM_IMD_CFG_WIFI_AP_INFO));
    if (count >= 0 && need <= len) {
      n = count > kWifiApMax ? kWifiApMax : count;
      memcpy(pWifiApInfo, buf + 4, static_cast<size_t>(n) * sizeof(NPC_S_PVM_IMD_CFG_WIFI_AP_INFO));
      iWifiApNum = n;
    }
  }
  if (buf) cam(h)->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  return n;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_CLTGetWifiApInfo(JNIEnv* env, jobject, jint index, jobject ap) {
  if (!ap) return nullptr;
  NPC_S_PVM_IMD_CFG_WIFI_AP_INFO e;
  {
    std::lock_guard<std::mutex> lk(g_apMu);
    if (!NPC_F_JNI_IndexOk(index, iWifiApNum)) return nullptr;
    e = pWifiApInfo[index];
  }
  NPC_C_JNI_Fields o(env, ap);
  o.SetText("sSSID", e.sSSID, sizeof e.sSSID);
  o.SetText("sAuthType", e.sAuthType, sizeof e.sAuthType);
  o.SetText("sEncrypType", e.sEncrypType, sizeof e.sEncrypType);
  o.SetInt("iChannel", e.iChannel);
  o.SetInt("iRSSI", e.iRSSI);
  return ap;
}

// Configuration style; the storages go into a new array of com/Player/Source/TDevSdcardInfo in
// tDevSdardInfo. A count below 0 or above 16 is a wrong size (4), the object left untouched.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraGetDevStorage(JNIEnv* env, jobject, jlong h, jobject info) {
  if (!h) return 99;
  if (!info) return 98;
  std::vector<uint8_t> rec;
  const int code = getRecord(cam(h), NPC_D_PVM_CFG_FUNCID_DEV_STORAGE_INFO, nullptr, 0,
                             sizeof(NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO), &rec);
  if (code != 0) return code;
  NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO s;
  memcpy(&s, rec.data(), sizeof s);
  if (s.iStorageNum < 0 || s.iStorageNum > NPC_D_PVM_CFG_STORAGE_PART_MAX) return 4;
  jclass cls = env->FindClass("com/Player/Source/TDevSdcardInfo");
  if (!cls) {
    env->ExceptionClear();
    KORVEN_JNI_LOGD("CameraGetDevStorage com/Player/Source/TDevSdcardInfo not found.");
    return 98;
  }
  jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
  jobjectArray arr = ctor ? env->NewObjectArray(s.iStorageNum, cls, nullptr) : nullptr;
  if (!arr) {
    env->ExceptionClear();
    env->DeleteLocalRef(cls);
    return 98;
  }
  for (int i = 0; i < s.iStorageNum; ++i) {
    jobject e = env->NewObject(cls, ctor);
    if (!e) {
      env->ExceptionClear();
      break;
    }
    BS_SetObjectFieldValue_Int(env, e, "iSerialNo", s.tPart[i].iSerialNo);
    BS_SetObjectFieldValue_Int(env, e, "dwStorageSize", static_cast<int>(s.tPart[i].dwStorageSize));
    BS_SetObjectFieldValue_Int(env, e, "dwRemainSize", static_cast<int>(s.tPart[i].dwRemainSize));
    env->SetObjectArrayElement(arr, i, e);
    env->DeleteLocalRef(e);
  }
  BS_SetObjectFieldValue_Int(env, info, "iStorageNum", s.iStorageNum);
  BS_SetObjectFieldValue_ObjectArray(env, info, "tDevSdardInfo", "[Lcom/Player/Source/TDevSdcardInfo;", arr);
  env->DeleteLocalRef(arr);
  env->DeleteLocalRef(cls);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_CameraQueryCfgMotionDetect(JNIEnv*, jobject, jlong) {
  return 0;
}

// --- Custom functions with blocks of this binding's own layout ------------------------------------
//
// 769 / 770 image colour (16 bytes): i_iChannel (int32) at 0, then i_usBrightness, i_usCustom,
// i_usSaturation, i_usContrast, i_usResolution (16 bits each) from 4; 769 asks with the channel
// (int32). 513 version query: the request is the current version text (64 bytes); the answer
// o_bNeedUpgrade (int32) at 0 and o_sVersion (64 bytes) at 4. 514 upgrade request (648 bytes):
// i_sSysVersion (64) at 0, i_sFileUrl (384) at 64, i_sUserId (64) at 448, i_sUserPwd (64) at
// 512, i_sReserve (68) at 576, i_iFileSize (int32) at 644; its answer o_dwUpgradeId (int32) at
// 0. 515's answer is an int32 at 0. CameraSetLock's block (32 bytes): szKeyValue (20) at 0,
// reserved (int32) at 20, nControl at 24, nNeedKey at 28.

namespace {
const CfgField kColour[] = {
    {"i_iChannel", 0, 4, kInt, kBoth},       {"i_usBrightness", 4, 2, kU16, kBoth},
    {"i_usCustom", 6, 2, kU16, kBoth},       {"i_usSaturation", 8, 2, kU16, kBoth},
    {"i_usContrast", 10, 2, kU16, kBoth},    {"i_usResolution", 12, 2, kU16, kBoth},
};
const CfgType kColourBlock{769, 16, kColour, 6};
const CfgField kVersionAnswer[] = {
    {"o_bNeedUpgrade", 0, 4, kBool, kBoth},
    {"o_sVersion", 4, 64, kText, kBoth},
};
const CfgType kVersionBlock{513, 68, kVersionAnswer, 2};
const CfgField kUpgrade[] = {
    {"i_sSysVersion", 0, 64, kText, kBoth}, {"i_sFileUrl", 64, 384, kText, kBoth},
    {"i_sUserId", 448, 64, kText, kBoth},   {"i_sUserPwd", 512, 64, kText, kBoth},
    {"i_sReserve", 576, 68, kText, kBoth},  {"i_iFileSize", 644, 4, kInt, kBoth},
};
const CfgType kUpgradeBlock{514, 648, kUpgrade, 6};
const CfgField kLock[] = {
    {"szKeyValue", 0, 20, kText, kBoth},
    {"reserved", 20, 4, kInt, kBoth},
    {"nControl", 24, 4, kInt, kBoth},
    {"nNeedKey", 28, 4, kInt, kBoth},
};
const CfgType kLockBlock{0, 32, kLock, 4};

// A custom function's answer of exactly `size` bytes: 0, −2 refused or no answer, −3 no data,
// −4 wrong size.
int customAnswer(jlong h, int function, const void* req, int reqLen, int size, std::vector<uint8_t>* out) {
  char* buf = nullptr;
  int len = 0;
  const int r = cam(h)->NPC_F_MPI_MON_Camera_CallCustomFunc(function, req, reqLen, &buf, &len);
  int code = 0;
  if (r != 0)
    code = -2;
  else if (!buf || len <= 0)
    code = -3;
  else if (len != size)
    code = -4;
  else
    out->assign(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
  if (buf) cam(h)->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  return code;
}

// The custom functions' results in the configuration style's numbers (2, 3, 4).
int configStyle(int code) { return code == 0 ? 0 : -code; }
}  // namespace

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraGetVideoImageColor(JNIEnv* env, jobject, jlong h, jobject o) {
  if (!h) return -1;
  if (!o) return -3;
  const int32_t ch = BS_GetObjectFieldValue_Int(env, o, "i_iChannel");
  std::vector<uint8_t> rec;
  const int code = customAnswer(h, 769, &ch, 4, kColourBlock.iSize, &rec);
  if (code != 0) return code;
  fill(env, o, kColourBlock, rec.data());
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSetVideoImageColor(JNIEnv* env, jobject, jlong h, jobject o) {
  if (!h) return -1;
  std::vector<uint8_t> rec;
  if (setRecord(env, h, o, kColourBlock, false, false, &rec) != 0) return -3;
  char* buf = nullptr;
  int len = 0;
  const int r = cam(h)->NPC_F_MPI_MON_Camera_CallCustomFunc(770, rec.data(), kColourBlock.iSize, &buf, &len);
  if (buf) cam(h)->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  return r == 0 ? 0 : -2;
}

// Configuration style: o_bNeedUpgrade and o_sVersion from the answer.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraQueryDevVersion(JNIEnv* env, jobject, jlong h, jstring current,
                                                                    jobject o) {
  if (!h) return 99;
  if (!o) return 98;
  char req[64];
  jstringToChar(env, current, req, sizeof req);
  std::vector<uint8_t> rec;
  const int code = customAnswer(h, 513, req, sizeof req, kVersionBlock.iSize, &rec);
  if (code != 0) return configStyle(code);
  fill(env, o, kVersionBlock, rec.data());
  return 0;
}

// Configuration style; 98 for an incomplete request object (nothing sent).
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSendUpgrade(JNIEnv* env, jobject, jlong h, jobject o) {
  if (!h) return 99;
  std::vector<uint8_t> req;
  if (setRecord(env, h, o, kUpgradeBlock, false, false, &req) != 0) return 98;
  std::vector<uint8_t> rec;
  const int code = customAnswer(h, 514, req.data(), kUpgradeBlock.iSize, 4, &rec);
  memset(req.data(), 0, req.size());  // the password does not outlive the call
  if (code != 0) return configStyle(code);
  int32_t id;
  memcpy(&id, rec.data(), 4);
  BS_SetObjectFieldValue_Int(env, o, "o_dwUpgradeId", id);
  return 0;
}

// The answer's value; −2 refused, −3 no data, −4 wrong size, −1 null camera.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraDownloadNewVersion(JNIEnv*, jobject, jlong h) {
  if (!h) return -1;
  std::vector<uint8_t> rec;
  const int code = customAnswer(h, 515, nullptr, 0, 4, &rec);
  if (code != 0) return code;
  int32_t v;
  memcpy(&v, rec.data(), 4);
  return v;
}

// The lock block as a custom function: 1 or 0 (an incomplete object is 0, nothing sent).
JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_CameraSetLock(JNIEnv* env, jobject, jlong h, jint function,
                                                                        jobject o) {
  std::vector<uint8_t> req;
  if (!h || setRecord(env, h, o, kLockBlock, false, false, &req) != 0) return 0;
  char* buf = nullptr;
  int len = 0;
  const int r = cam(h)->NPC_F_MPI_MON_Camera_CallCustomFunc(function, req.data(), kLockBlock.iSize, &buf, &len);
  memset(req.data(), 0, req.size());
  if (buf) cam(h)->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  if (r != 0) {
    KORVEN_JNI_LOGD("Java_com_stream_NewAllStreamParser_CameraSetLock NPC_F_MPI_MON_Camera_CallCustomFunc fail.\n");
    return 0;
  }
  return 1;
}

// Type 11: iStreamNum and, from the first two entries, the main and sub stream's resolution
// masks and stream types. A count below 0 or above the record's 4 entries is a wrong size (4).
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraGetCodeSuportParam(JNIEnv* env, jobject, jlong h, jobject o) {
  if (!h) return 99;
  if (!o) return 98;
  std::vector<uint8_t> rec;
  const int code = getRecord(cam(h), NPC_D_PVM_CFG_FUNCID_DEV_ENCODE_CAPABILITY, nullptr, 0,
                             sizeof(NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY), &rec);
  if (code != 0) return code;
  NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY c;
  memcpy(&c, rec.data(), sizeof c);
  if (c.iStreamNum < 0 || c.iStreamNum > 4) return 4;
  NPC_C_JNI_Fields f(env, o);
  f.SetInt("iStreamNum", c.iStreamNum);
  f.SetText("mainResolutionSuport", c.tInfo[0].sResolutionMask, sizeof c.tInfo[0].sResolutionMask);
  f.SetText("subResolutionSuport", c.tInfo[1].sResolutionMask, sizeof c.tInfo[1].sResolutionMask);
  f.SetText("mainStreamType", c.tInfo[0].sStreamType, sizeof c.tInfo[0].sStreamType);
  f.SetText("subStreamType", c.tInfo[1].sStreamType, sizeof c.tInfo[1].sStreamType);
  return 0;
}

// The storages as parallel int arrays (iSerialNo, iStorageSize, iRemainSize) and iStorageNum;
// configuration style, a count outside 0..16 a wrong size (4).
JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_CameraQueryStorageSize(JNIEnv* env, jobject, jlong h,
                                                                                 jobject info) {
  if (!h) return 99;
  if (!info) return 98;
  std::vector<uint8_t> rec;
  const int code = getRecord(cam(h), NPC_D_PVM_CFG_FUNCID_DEV_STORAGE_INFO, nullptr, 0,
                             sizeof(NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO), &rec);
  if (code != 0) return code;
  NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO s;
  memcpy(&s, rec.data(), sizeof s);
  if (s.iStorageNum < 0 || s.iStorageNum > NPC_D_PVM_CFG_STORAGE_PART_MAX) return 4;
  int serial[NPC_D_PVM_CFG_STORAGE_PART_MAX], size[NPC_D_PVM_CFG_STORAGE_PART_MAX],
      remain[NPC_D_PVM_CFG_STORAGE_PART_MAX];
  for (int i = 0; i < s.iStorageNum; ++i) {
    serial[i] = s.tPart[i].iSerialNo;
    size[i] = static_cast<int>(s.tPart[i].dwStorageSize);
    remain[i] = static_cast<int>(s.tPart[i].dwRemainSize);
  }
  BS_SetObjectFieldValue_Int(env, info, "iStorageNum", s.iStorageNum);
  BS_SetObjectFieldValue_IntArray(env, info, "iSerialNo", serial, s.iStorageNum);
  BS_SetObjectFieldValue_IntArray(env, info, "iStorageSize", size, s.iStorageNum);
  BS_SetObjectFieldValue_IntArray(env, info, "iRemainSize", remain, s.iStorageNum);
  return 0;
}
