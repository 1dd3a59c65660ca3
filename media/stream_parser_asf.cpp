// ASFStream (see media/stream_parser_asf.h). A packet is one record of the base algorithm: its
// first 4 bytes are the signature, the rest is skipped, and the next packet must begin right
// behind it. Its payloads are read when it is collected, each length checked against the packet.
#include "media/stream_parser_asf.h"

#include <cstring>

namespace {

constexpr uint32_t kSigns[] = {0x115D0000u, 0x105D0000u};
// The smallest packet that holds a single payload's header.
constexpr uint32_t kMinPacket = 26;
constexpr uint32_t kSingleHeader = 25;
constexpr uint32_t kPayloadHeader = 17;
constexpr uint32_t kAudioHead = 8;

}  // namespace

ASFStream::ASFStream(unsigned char* workBuf, uint32_t packetSize, int videoStream)
    : StreamParser(workBuf),
      m_pInnerBuf(new unsigned char[static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE)]),
      m_pCollect(new unsigned char[static_cast<size_t>(NPC_D_STREAM_ASF_COLLECT_SIZE)]),
      m_dwPacketSize(packetSize),
      m_iVideoStream(videoStream),
      m_tInner(m_pInnerBuf.get()) {}

ASFStream::~ASFStream() {
  if (m_pPending) m_tFrameList.AddToFreeList(m_pPending);
  m_pPending = nullptr;
}

int ASFStream::CheckSign(const unsigned& sign) { return (sign >> 16) == 0x115Du || (sign >> 16) == 0x105Du; }

int ASFStream::CheckIfFrameValid() { return CheckSignPrefix(kSigns, 2, 2); }

int ASFStream::ParseOneFrame() {
  STREAM_FRAME_INFO* f = m_pCurFrame;
  f->pFrameStart = f->pPayload = m_pReadPos - 4;
  f->iType = NPC_D_STREAM_TYPE_OTHER;
  if (m_dwPacketSize < kMinPacket) {
    f->qwPayloadLen = 0;  // no packet of this size can be read: the scan goes on
    return 1;
  }
  f->qwFrameLen = f->qwPayloadLen = m_dwPacketSize;
  m_qwMissing = static_cast<int64_t>(m_dwPacketSize) - 4;
  return 1;
}

void ASFStream::Append(int stream, const unsigned char* p, uint32_t n) {
  unsigned char* out = m_pCollect.get() + m_qwCollected;
  if (stream != m_iVideoStream) {
    // Audio of the 00 00 01 F0 kind: encode type 14, rate code 2, the payload's length.
    const unsigned char head[kAudioHead] = {0, 0, 1, 0xF0, 0x0E, 0x02, static_cast<unsigned char>(n),
                                            static_cast<unsigned char>(n >> 8)};
    memcpy(out, head, kAudioHead);
    out += kAudioHead;
    m_qwCollected += kAudioHead;
  }
  memcpy(out, p, n);
  m_qwCollected += n;
}

bool ASFStream::Collect(const STREAM_FRAME_INFO* packet) {
  if (packet->qwPayloadLen == 0) return true;
  const unsigned char* p = packet->pFrameStart;
  const uint32_t size = m_dwPacketSize;
  const uint32_t padding = Le16(p + 2);
  if (padding > size) return true;
  const uint32_t end = size - padding;  // where the payloads end
  // Where the payloads lie, checked whole before anything is appended.
  struct Payload {
    int stream;
    uint32_t at, len;
  } payloads[32];
  int count = 0;
  if (!(p[0] & 1)) {
    if (end < kSingleHeader) return true;
    payloads[count++] = {p[10] & 0x1F, kSingleHeader, end - kSingleHeader};
  } else {
    const int n = p[10] & 0x1F;
    uint32_t at = 11;
    for (int i = 0; i < n; ++i) {
      if (at > end || end - at < kPayloadHeader) return true;
      const uint32_t len = Le16(p + at + 15);
      if (end - at - kPayloadHeader < len) return true;
      payloads[count++] = {p[at] & 0x7F, at + kPayloadHeader, len};
      at += kPayloadHeader + len;
    }
  }
  int64_t need = 0;
  for (int i = 0; i < count; ++i) need += payloads[i].len + (payloads[i].stream != m_iVideoStream ? kAudioHead : 0);
  if (m_qwCollected + need > NPC_D_STREAM_ASF_COLLECT_SIZE) {
    // It waits for the next batch; a packet larger than the whole buffer is passed over.
    return m_qwCollected == 0 && need > NPC_D_STREAM_ASF_COLLECT_SIZE;
  }
  for (int i = 0; i < count; ++i) Append(payloads[i].stream, p + payloads[i].at, payloads[i].len);
  return true;
}

STREAM_FRAME_INFO* ASFStream::GetNextFrame() {
  for (;;) {
    if (STREAM_FRAME_INFO* f = m_tInner.GetNextFrame()) return f;
    // The inner parser has nothing left: the next packets' payloads go to it.
    m_qwCollected = 0;
    for (;;) {
      STREAM_FRAME_INFO* packet = m_pPending ? m_pPending : m_tFrameList.GetDataNote();
      m_pPending = nullptr;
      if (!packet) break;
      if (!Collect(packet)) {
        m_pPending = packet;
        break;
      }
      m_tFrameList.AddToFreeList(packet);
    }
    if (m_qwCollected == 0) return nullptr;
    m_tInner.ParseData(m_pCollect.get(), static_cast<int>(m_qwCollected));
  }
}

int ASFStream::ParseData(unsigned char* data, int len) {
  if (data && len > 0 && m_pPending) {
    m_tFrameList.AddToFreeList(m_pPending);
    m_pPending = nullptr;
  }
  return StreamParser::ParseData(data, len);
}

int ASFStream::Reset(int flag) {
  if (flag == 2) return 0;
  if (m_pPending) m_tFrameList.AddToFreeList(m_pPending);
  m_pPending = nullptr;
  StreamParser::Reset(flag);
  m_tInner.Reset(flag);
  m_qwCollected = 0;
  return 0;
}
