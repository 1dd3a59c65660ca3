// The HZXM talk, free of module state: the device's talk record (one talk per device record),
// the talk request texts and the packing of the caller's audio into 1432 packets.
#ifndef KORVEN_PROTOCOLS_HZXM_HZXM_TALK_H
#define KORVEN_PROTOCOLS_HZXM_HZXM_TALK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocols/common/module_base.h"

// Talk flow states.
constexpr int NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE = 0;
constexpr int NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT = 1;
constexpr int NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_CLAIM_SENT = 2;
constexpr int NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_START_SENT = 3;
constexpr int NPC_D_PVM_DP_HZXM_TALK_FLOW_STATE_TALKING = 4;

// Library audio codec ids the talk knows.
constexpr int32_t NPC_D_PVM_DP_HZXM_TALK_CODEC_AAC = 20;
constexpr int32_t NPC_D_PVM_DP_HZXM_TALK_CODEC_ALAW = 21;
constexpr int32_t NPC_D_PVM_DP_HZXM_TALK_CODEC_ULAW = 22;
constexpr int32_t NPC_D_PVM_DP_HZXM_TALK_CODEC_PCM = 30;

// A device's talk.
struct NPC_S_PVM_DP_HZXM_TALK_DATA {
  int iTalkFlowState = 0;
  int64_t tTalkStateTime = 0;
  uint32_t dwTalkProTcpConnId = 0;
  int iCameraIndex = -1;             // the talking camera
  int32_t iParam[4] = {};            // the start order's four talk parameters, the codec first
  NPC_S_PVM_DP_PENDING_ORDER tRequ;  // the start order waiting for the claim answer
  NPC_C_PVM_DP_RecvBuf tRecvBuf;     // the device's audio stream
  bool bStreamError = false;
};

// The talk claim (1434) and the talk start or stop (1430): "AAC", 16 bits, 44100 Hz for codec 20,
// "G711_ALAW", 8 bits, 8000 Hz otherwise, bit rate 128.
std::string NPC_F_PVM_DP_HZXM_PGT_TalkClaimText(int iChNo, int32_t iCodec, const char* sSessionId);
std::string NPC_F_PVM_DP_HZXM_PGT_TalkText(const char* sAction, int iChNo, int32_t iCodec, const char* sSessionId);

// The caller's audio as the device takes it: AAC (20) and A-law (21) as they are, PCM (30) and
// mu-law (22) converted to A-law; *out gets the bytes, false for another codec.
bool NPC_F_PVM_DP_HZXM_TalkAudioToDevice(int32_t iCodec, const uint8_t* data, size_t len, std::vector<uint8_t>* out);
// One 0xFA frame of at most 65535 audio bytes: 00 00 01 FA, codec 15 (AAC) or 14, sample-rate
// code 8 (AAC) or 2, u16 length, the bytes. Written to out (8 + n bytes).
void NPC_F_PVM_DP_HZXM_PutTalkFrame(uint8_t* out, int32_t iCodec, const uint8_t* data, uint16_t n);

#endif
