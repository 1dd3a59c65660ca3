// Out-of-band payloads of a peer-to-peer logical connection: what a device sends as unreliable
// datagrams on the connection's reliable UDP link, sorted out by the payload's first byte (media
// pieces into the connection's reassembly list, the media switch acknowledgement, the reliable
// UDP peer report, and anything else handed to the module as NET_OOB_RECV).
//
// Called from the reliable UDP module's out-of-band callback, on the engine's work thread.
#ifndef KORVEN_CONN_OOB_MEDIA_H
#define KORVEN_CONN_OOB_MEDIA_H

#include <cstdint>

#include "conn/nxtp_conn.h"

// One out-of-band payload (after the 28-byte reliable UDP head) of the reliable UDP connection
// rbUdpConnId. Payloads of a connection that no logical connection owns are ignored.
// - 1 video piece, 2 audio piece: added to the logical connection's frames; every frame that
//   became deliverable goes to its module as NET_RECV_MEDIA_FRAME (the 68-byte media frame head,
//   then the data), in frame-number order;
// - 5 the device acknowledged a media mode switch: the switch is no longer resent;
// - 7 a reliable UDP peer report (the module took it): nothing more;
// - any other: NET_OOB_RECV to the module with the payload from its fifth byte on; a payload of
//   fewer than 5 bytes carries nothing and is dropped.
void NPC_F_NXTP_MC_DoRecvOobData(NPC_S_NXTP_CONN_TABLES* tables, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                 uint32_t rbUdpConnId, const uint8_t* payload, int len);

// The reassembly counters of a logical connection (zero when no piece has arrived yet). 1 when
// the connection exists.
int NPC_F_NXTP_MC_GetUdpMediaStats(NPC_S_NXTP_CONN_TABLES* tables, uint32_t logicTcpConnId,
                                   NPC_S_NXTP_UDP_MEDIA_STATS* out);

#endif
