// UDP media reassembly: the pieces of audio and video frames that a device sends out of band on
// a logical connection's reliable UDP link, collected per logical connection, delivered strictly
// in frame-number order as whole frames with a media frame head, and resynchronised on video key
// frames when pieces are lost.
//
// One list (NPC_S_NXTP_UDP_MEDIA_LIST) belongs to one logical connection and goes with it. It
// knows nothing of modules or messages: a whole frame is handed to a sink as the buffer of a
// NET_RECV_MEDIA_FRAME message whose first 32 bytes (the network head, the two ids and the
// length) are left for the sink to fill, the 68-byte media frame head at 32 and the data from
// 100. The sink may change the buffer while it holds it; it must not keep it.
//
// Ordering. Frame numbers are 32-bit and wrap. Once a frame has gone up, a piece is taken only
// when (number - next expected) mod 2^32 lies in 0..1000, and the list is ordered by that
// distance, so the frames after the wrap sort behind those before it. Before the first frame
// went up the list is ordered by the signed distance to the first number seen.
//
// Bounds. A piece count of 0 or above 2048 is refused, and the list never holds more than
// 16 MiB (data, piece tables and record overhead counted by what is allocated): over that, frames
// are dropped from the front and the list waits for the next video key frame, as at the start.
//
// Everything runs on the engine's work thread; a list has no lock.
#ifndef KORVEN_CONN_UDP_MEDIA_H
#define KORVEN_CONN_UDP_MEDIA_H

#include <cstddef>
#include <cstdint>

// Out-of-band payload types (the payload's first byte).
constexpr uint8_t NPC_D_NXTP_OOB_TYPE_VIDEO = 1;
constexpr uint8_t NPC_D_NXTP_OOB_TYPE_AUDIO = 2;
constexpr uint8_t NPC_D_NXTP_OOB_TYPE_SWITCH_ACK = 5;
constexpr uint8_t NPC_D_NXTP_OOB_TYPE_PEER_REPORT = 7;
// Piece heads in front of the piece data.
constexpr int NPC_D_NXTP_OOB_VIDEO_HEAD_LEN = 24;
constexpr int NPC_D_NXTP_OOB_AUDIO_HEAD_LEN = 20;
// An "other" payload hands the module its bytes from the fifth on; a shorter one carries none.
constexpr int NPC_D_NXTP_OOB_OTHER_MIN_LEN = 5;

// Limits of one list.
constexpr uint32_t NPC_D_NXTP_UDP_MEDIA_WINDOW = 1000;        // frames beyond the next expected one
constexpr uint32_t NPC_D_NXTP_UDP_MEDIA_MAX_PIECES = 2048;    // pieces of one frame
constexpr uint64_t NPC_D_NXTP_UDP_MEDIA_MAX_HELD = 16u << 20;  // bytes held by one list
constexpr int NPC_D_NXTP_UDP_MEDIA_MAX_WAIT_KEY = 4;          // incomplete video key frames kept waiting
// Room in front of a frame's data for the message head (32) and the media frame head (68).
constexpr size_t NPC_D_NXTP_UDP_MEDIA_HEAD_ROOM = 100;

// Media kinds of a piece.
constexpr int NPC_D_NXTP_UDP_MEDIA_KIND_VIDEO = 0;
constexpr int NPC_D_NXTP_UDP_MEDIA_KIND_AUDIO = 1;

// The head of one piece, read from a video or audio piece head.
struct NPC_S_NXTP_UDP_MEDIA_FRAME_HEAD {
  uint32_t dwFrameNo;
  uint16_t usFramePackNum;
  uint16_t usFramePackIndex;
  uint32_t dwTimestamp;
  int iMediaKind;  // NPC_D_NXTP_UDP_MEDIA_KIND_*
  uint16_t usMediaCodec;
  uint16_t usVideoFrameType;  // video: 1 a key frame
  uint16_t usFrameRate;
  uint16_t usWidth;
  uint16_t usHeight;
  uint16_t usAudioParam1;  // audio: the 8-bit parameter (carried up as the channel count)
  uint16_t usAudioParam2;  // audio: the 16-bit parameter (carried up as the sample rate)
};

struct NPC_S_NXTP_UDP_MEDIA_LIST;

// Counters of one list, for tests, benchmarks and reports.
struct NPC_S_NXTP_UDP_MEDIA_STATS {
  int iFrameNum;                // frames being collected
  uint64_t qwHeldBytes;         // bytes held now
  uint64_t qwPeakHeldBytes;     // the most held at any time
  uint64_t qwDeliveredFrames;   // frames handed to the sink
  uint64_t qwDroppedFrames;     // frames removed without going up (resynchronisation, caps, refused)
  uint64_t qwRefusedPieces;     // pieces refused (bad count or index, out of the window, too big)
  int bDelivered;               // a frame has left the front
  uint32_t dwNextFrameNo;       // the next expected number, once bDelivered
  int bStarted;                 // a video key frame has gone up since the start or the last cap drop
};

// Receives one whole frame: msg holds len bytes, the first 32 for the sink's message head.
typedef void (*NPC_F_NXTP_UDP_MEDIA_SINK)(void* user, uint8_t* msg, int len);

NPC_S_NXTP_UDP_MEDIA_LIST* NPC_F_NXTP_MC_UDP_MEDIA_CreateList();
// Frees every frame still being collected, with its pieces, and the list. Null is ignored.
void NPC_F_NXTP_MC_UDP_MEDIA_ReleaseAllMediaFrame(NPC_S_NXTP_UDP_MEDIA_LIST* list);
int NPC_F_NXTP_MC_UDP_MEDIA_GetStats(const NPC_S_NXTP_UDP_MEDIA_LIST* list, NPC_S_NXTP_UDP_MEDIA_STATS* out);

// Reads a video (type 1) or audio (type 2) piece: its head into head, its data (at least one
// byte behind the head) into data and dataLen. 0 for any other payload or one too short.
int NPC_F_NXTP_MC_UDP_MEDIA_ParsePiece(const uint8_t* payload, int len, NPC_S_NXTP_UDP_MEDIA_FRAME_HEAD* head,
                                       const uint8_t** data, int* dataLen);

// Adds one piece (its data copied) and hands every frame that became deliverable to sink, in
// frame-number order. 1 when the piece was taken or was a duplicate; 0 when it was refused
// (logged where the reason is not routine).
int NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(NPC_S_NXTP_UDP_MEDIA_LIST* list,
                                              const NPC_S_NXTP_UDP_MEDIA_FRAME_HEAD* head, const uint8_t* data,
                                              int len, NPC_F_NXTP_UDP_MEDIA_SINK sink, void* user);

// Frees a logical connection's list with the connection (the record holds it through this).
struct NPC_S_NXTP_UDP_MEDIA_LIST_DELETER {
  void operator()(NPC_S_NXTP_UDP_MEDIA_LIST* list) const { NPC_F_NXTP_MC_UDP_MEDIA_ReleaseAllMediaFrame(list); }
};

#endif
