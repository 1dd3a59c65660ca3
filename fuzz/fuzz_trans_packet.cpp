// Fuzz target for the transaction client's handling of a packet after framing: decryption of
// an encrypted packet, the echo of a heartbeat request, the copy of an answer into the waiting
// call, and the hand-over to the packet callback. The input goes through the service framer
// first (as the worker's reads do), and every packet it cuts is handed to a client without a
// worker that is connected over a socket pair and holds one waiting call. The packet callback
// checks that what it is handed lies inside the packet and carries its head.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/service_packet.h"
#include "net/trans_client.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void onPacket(void*, const uint8_t* p, int len) {
  check(p != nullptr && len >= NPC_D_SMP_COM_PACKET_HEAD_LEN);
  NPC_S_SMP_COM_PACKET_HEAD h;
  check(NPC_F_SMP_COM_ReadPacketHead(p, static_cast<uint64_t>(len), &h));
  check(static_cast<uint64_t>(h.dwBodyLen) + NPC_D_SMP_COM_PACKET_HEAD_LEN <= static_cast<uint64_t>(len));
  volatile uint8_t sink = 0;
  for (int i = 0; i < len; ++i) sink = sink ^ p[i];  // every byte handed over is readable
}

struct Harness {
  int peer = -1;
  NPC_S_SMP_COM_TRANS_WORK_DATA* client = nullptr;
  Harness() {
    int sv[2];
    check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) == 0);
    peer = sv[1];
    client = NPC_F_SMP_COM_TRANS_TEST_CreateClient(sv[0], &onPacket, nullptr);
    check(client != nullptr);
  }
  ~Harness() {
    NPC_F_SMP_COM_TRANS_StopClient(client);
    close(peer);
  }
  // What the client sent back (heartbeat echoes) is read and dropped, so the pair never fills.
  void drain() {
    uint8_t buf[4096];
    while (read(peer, buf, sizeof buf) > 0) {
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  NPC_S_SMP_COM_FRAMER framer;
  NPC_F_SMP_COM_FRAMER_Append(&framer, data, size);
  uint8_t* packet = nullptr;
  uint32_t len = 0;
  for (int i = 0; i < 64 && NPC_F_SMP_COM_FRAMER_Next(&framer, &packet, &len) == NPC_D_SMP_COM_FRAME_OK; ++i) {
    NPC_F_SMP_COM_TRANS_TEST_HandlePacket(h.client, packet, len);
  }
  h.drain();
  return 0;
}
