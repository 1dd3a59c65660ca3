// The talk part of the QXSP wire format, free of module state: the three start requests
// (P4_TALK_START, P4_TALK_START_EX, P4_TALK_V2_START) and the control request, the checked
// readers of the start answers, the media packets the module sends to the device on a talk
// connection (PE_AUDIO_FRAME, PE_VIDEO_FRAME), and the talk audio packer that turns the audio of
// ORDER_MEDIA_DATA into the device's pieces (passed unchanged, µ-law in 640-byte pieces, 16-bit
// PCM into G.711 in 320-byte pieces or into 256-byte IMA ADPCM blocks), keeping what does not
// fill a piece for the next order. Tests and the fuzz target reach all of it directly.
//
// Every reader takes untrusted bytes and checks each offset against the received length before
// it reads.
#ifndef KORVEN_PROTOCOLS_QXSP_QXSP_TALK_PACKET_H
#define KORVEN_PROTOCOLS_QXSP_QXSP_TALK_PACKET_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/adpcm.h"

// Request lengths (head included).
constexpr int NPC_D_PVM_DP_QXSP_TALK_START_LEN = 44;
constexpr int NPC_D_PVM_DP_QXSP_TALK_START_EX_LEN = 140;
constexpr int NPC_D_PVM_DP_QXSP_TALK_V2_START_FIXED_LEN = 116;  // then n bytes of extra data
constexpr int NPC_D_PVM_DP_QXSP_TALK_CTRL_EX_LEN = 36;

// What an answer must hold to be read: P4_TALK_START's audio format (four i32 from 28) and
// P4_TALK_START_EX's 44-byte talk format (bytes 64 to 107).
constexpr int NPC_D_PVM_DP_QXSP_TALK_START_RESP_LEN = 44;
constexpr int NPC_D_PVM_DP_QXSP_TALK_START_EX_RESP_LEN = 108;
constexpr int NPC_D_PVM_DP_QXSP_TALK_FORMAT_AT = 64;
constexpr int NPC_D_PVM_DP_QXSP_TALK_FORMAT_LEN = 44;

// Capability byte that lets a version-2 start go out as P4_TALK_V2_START.
constexpr int NPC_D_PVM_DP_QXSP_ABILITY_TALK_V2 = 6;

// Talk kinds: which start the order asked for.
constexpr int NPC_D_PVM_DP_QXSP_TALK_KIND_PLAIN = 0;  // 560
constexpr int NPC_D_PVM_DP_QXSP_TALK_KIND_EX = 1;     // 562
constexpr int NPC_D_PVM_DP_QXSP_TALK_KIND_V2 = 2;     // 564

// Talk flow states.
constexpr int NPC_D_PVM_DP_QXSP_TALK_STATE_IDLE = 0;
constexpr int NPC_D_PVM_DP_QXSP_TALK_STATE_CONNECTING = 1;  // talk connection requested
constexpr int NPC_D_PVM_DP_QXSP_TALK_STATE_WAIT_START = 3;  // start request sent
constexpr int NPC_D_PVM_DP_QXSP_TALK_STATE_TALKING = 4;
// States 1 to 3 that last this long end the talk with 1007.
constexpr int NPC_D_PVM_DP_QXSP_TALK_START_TIMEOUT_SECS = 32;

// Device audio codecs of PE_AUDIO_FRAME.
constexpr int NPC_D_PVM_DP_QXSP_DEV_AUDIO_RAW = 1;
constexpr int NPC_D_PVM_DP_QXSP_DEV_AUDIO_G711A = 2;
constexpr int NPC_D_PVM_DP_QXSP_DEV_AUDIO_G711U = 3;
constexpr int NPC_D_PVM_DP_QXSP_DEV_AUDIO_ADPCM = 4;
constexpr int NPC_D_PVM_DP_QXSP_DEV_AUDIO_RAW6 = 6;

// Audio codec ids of the talk order's frame head.
constexpr int32_t NPC_D_PVM_DP_QXSP_TALK_CODEC_RAW = 20;
constexpr int32_t NPC_D_PVM_DP_QXSP_TALK_CODEC_G711A = 21;
constexpr int32_t NPC_D_PVM_DP_QXSP_TALK_CODEC_G711U = 22;
constexpr int32_t NPC_D_PVM_DP_QXSP_TALK_CODEC_RAW25 = 25;
constexpr int32_t NPC_D_PVM_DP_QXSP_TALK_CODEC_PCM = 30;  // 16-bit linear

// Piece sizes.
constexpr int NPC_D_PVM_DP_QXSP_TALK_G711U_PIECE = 640;   // µ-law passed on in pieces of this size
constexpr int NPC_D_PVM_DP_QXSP_TALK_G711_PCM_PIECE = 640;  // PCM bytes coded into one 320-byte piece
constexpr int NPC_D_PVM_DP_QXSP_TALK_G711_OUT_PIECE = 320;
constexpr int NPC_D_PVM_DP_QXSP_TALK_ADPCM_PCM_BLOCK = 1010;  // 505 samples
constexpr int NPC_D_PVM_DP_QXSP_TALK_ADPCM_BLOCK = 256;
constexpr int NPC_D_PVM_DP_QXSP_TALK_ADPCM_SAMPLES = 505;

// The device codec a version-2 start implies for the order's codec (20, 21, 22, 25 -> 1, 2, 3,
// 6); 0 for a codec that names none (16-bit PCM among them).
int NPC_F_PVM_QXSP_TalkDevCodecOfOrderCodec(int32_t iAudioCodecId);

// --- Requests: each writes the whole packet (head included, dwTransId 0) at p. ---

// P4_TALK_START (44): login id at 20, talk channel at 24.
void NPC_F_PVM_QXSP_PutTalkStart(uint8_t* p, uint32_t dwLoginId, int32_t iTalkChNo);
// P4_TALK_START_EX (140): login id, talk channel, then from 28 audio codec, audio bit rate,
// sample rate, channels, video codec, width, height, video bit rate and the order's last field.
struct NPC_S_PVM_DP_QXSP_TALK_EX_FORMAT {
  int32_t iAudioCodecId, iAudioBitRate, iAudioSampleRate, iAudioChNum;
  int32_t iVideoCodecId, iVideoWidth, iVideoHeight, iVideoBitRate, iLastField;
};
void NPC_F_PVM_QXSP_PutTalkStartEx(uint8_t* p, uint32_t dwLoginId, int32_t iTalkChNo,
                                   const NPC_S_PVM_DP_QXSP_TALK_EX_FORMAT& f);
// The fixed 116 bytes of P4_TALK_V2_START for n bytes of extra data (which the caller sends
// behind them): login id, talk channel, talk mode, n; the packet length counts the extra data.
void NPC_F_PVM_QXSP_PutTalkV2StartFixed(uint8_t* p, uint32_t dwLoginId, int32_t iTalkChNo, int32_t iTalkMode,
                                        int32_t n);
// P4_TALK_CTRL_EX (36): login id, channel, media type, control type.
void NPC_F_PVM_QXSP_PutTalkCtrlEx(uint8_t* p, uint32_t dwLoginId, int32_t iChNo, int32_t iMediaType,
                                  int32_t iCtrlType);

// --- Answers. ---

// P4_TALK_START's device audio format (codec, bit rate, sample rate, channels from 28); 0 when
// the packet is shorter than 44 bytes.
struct NPC_S_PVM_DP_QXSP_TALK_AUDIO_FORMAT {
  int32_t iCodecId, iBitRate, iSampleRate, iChNum;
};
int NPC_F_PVM_QXSP_ReadTalkStartResp(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_TALK_AUDIO_FORMAT* out);
// P4_TALK_START_EX's talk format: the 44 bytes at 64 as they stand, and the fields read from them
// (audio codec at 68, bit rate 72, sample rate 76, channels 80, video codec 88, width 92, height
// 96, video bit rate 100, frame rate 104). 0 when the packet is shorter than 108 bytes.
struct NPC_S_PVM_DP_QXSP_TALK_DEV_FORMAT {
  uint8_t ucRaw[NPC_D_PVM_DP_QXSP_TALK_FORMAT_LEN];
  int32_t iAudioCodecId, iAudioBitRate, iAudioSampleRate, iAudioChNum;
  int32_t iVideoCodecId, iVideoWidth, iVideoHeight, iVideoBitRate, iVideoFrameRate;
};
int NPC_F_PVM_QXSP_ReadTalkStartExResp(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_TALK_DEV_FORMAT* out);

// --- Media to the device (32-byte head of fields; the data follows). ---

// PE_AUDIO_FRAME head: u32 at 20 (bits 0-3 codec, 4-19 sample rate, 20-31 bits per sample 16),
// u16 bit rate at 24, u16 channel count (bits 0-1) at 26, timestamp at 28; the packet length
// counts n data bytes.
void NPC_F_PVM_QXSP_PutTalkAudioHead(uint8_t* p, int32_t iCodecId, int32_t iSampleRate, int32_t iBitRate,
                                     int32_t iChNum, uint32_t dwTimestamp, int32_t n);
// PE_VIDEO_FRAME head: u32 at 20 (bits 0-3 codec, 4-7 frame type, 8-19 width, 20-31 height), u32
// at 24 (bits 0-6 frame rate, 7-21 bit rate), timestamp at 28.
void NPC_F_PVM_QXSP_PutTalkVideoHead(uint8_t* p, int32_t iCodecId, int32_t iFrameType, int32_t iWidth,
                                     int32_t iHeight, int32_t iFrameRate, int32_t iBitRate, uint32_t dwTimestamp,
                                     int32_t n);

// --- The talk audio packer. ---

// Paths of talk audio (which codec pair produced what the send buffer holds).
enum NPC_E_PVM_DP_QXSP_TALK_PATH : int {
  NPC_D_PVM_DP_QXSP_TALK_PATH_NONE = 0,
  NPC_D_PVM_DP_QXSP_TALK_PATH_PASS = 1,     // unchanged, one packet per order
  NPC_D_PVM_DP_QXSP_TALK_PATH_ULAW = 2,     // µ-law collected into 640-byte pieces
  NPC_D_PVM_DP_QXSP_TALK_PATH_PCM_ALAW = 3,  // PCM collected, coded to A-law in 320-byte pieces
  NPC_D_PVM_DP_QXSP_TALK_PATH_PCM_ULAW = 4,  // PCM collected, coded to µ-law in 320-byte pieces
  NPC_D_PVM_DP_QXSP_TALK_PATH_PCM_ADPCM = 5,  // PCM collected, 505-sample blocks, one packet per order
};
// Why audio is dropped (the log line the module writes for each).
enum NPC_E_PVM_DP_QXSP_TALK_DROP : int {
  NPC_D_PVM_DP_QXSP_TALK_DROP_NONE = 0,
  NPC_D_PVM_DP_QXSP_TALK_DROP_NO_ACC = 1,      // 20 to a device without codec 1: "dev no acc."
  NPC_D_PVM_DP_QXSP_TALK_DROP_NO_PCMU = 2,     // 22 to a device without codec 3: "dev no PCMU."
  NPC_D_PVM_DP_QXSP_TALK_DROP_DEV_CODEC = 3,   // 21, 25 or 30 the device cannot take
  NPC_D_PVM_DP_QXSP_TALK_DROP_ORDER_CODEC = 4,  // a codec the table does not name
};
// The path for an order codec and the device codec, or NONE with the reason in *drop.
int NPC_F_PVM_QXSP_TalkAudioPath(int32_t iOrderCodec, int32_t iDevCodec, int* drop);

// The talk's packer state: bytes waiting for a whole piece, the path they belong to, and the
// step index the ADPCM block encoder carries from block to block.
struct NPC_S_PVM_DP_QXSP_TALK_PACKER {
  std::vector<uint8_t> tSendBuf;
  int iPath = NPC_D_PVM_DP_QXSP_TALK_PATH_NONE;
  adpcm_hdr tAdpcm = {0};
  void Reset() {
    tSendBuf.clear();
    tSendBuf.shrink_to_fit();
    iPath = NPC_D_PVM_DP_QXSP_TALK_PATH_NONE;
    tAdpcm.index = 0;
  }
};
// Packs n bytes of talk audio on a path: the data of each packet to send goes into *out, one
// after the other, and each packet's length into *lens, in order; the bytes that do not fill a
// piece stay in the packer. Audio of another path than the one the buffer holds empties the
// buffer first (pieces never mix codecs). Returns the number of packets, or -1 when memory runs
// out (the packer is then emptied).
int NPC_F_PVM_QXSP_TalkPackAudio(NPC_S_PVM_DP_QXSP_TALK_PACKER* pk, int iPath, const uint8_t* data, int64_t n,
                                 std::vector<uint8_t>* out, std::vector<int>* lens);

#endif
