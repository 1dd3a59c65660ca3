// The engine's reliable UDP connection records: one per reliable UDP connection the engine
// opened from its main UDP port (kind 1 the UST server link, kind 2 a logical connection to a
// device), at most 1024, each with a receive stream buffer and a send buffer.
//
// The send buffer. What the engine sends on a connection is queued here as records {time
// queued (8 bytes), length (32-bit), class (32-bit), packet} and handed to the reliable UDP
// module while the module allows sending (its waiting bytes below the congestion window); the
// rest waits for the module's SEND_DATA_NOTIFY or the next timer step. The buffer grows on demand
// and never holds more than 1 MiB: a packet that would pass that is refused, so a peer that
// stops acknowledging cannot make the engine's memory grow without bound.
//
// Ids: 16 random bits above the slot index, never 0, never the slot's previous id. A record is
// also found by the module's connection id. Everything runs on the engine's work thread.
#ifndef KORVEN_CONN_RB_UDP_TABLE_H
#define KORVEN_CONN_RB_UDP_TABLE_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "net/rb_udp.h"
#include "net/service_packet.h"

constexpr int NPC_D_NXTP_RB_UDP_CONN_NUM = 1024;
constexpr int NPC_D_NXTP_RB_UDP_CONN_TYPE_UST = 1;
constexpr int NPC_D_NXTP_RB_UDP_CONN_TYPE_LOGIC = 2;  // NPC_D_NXTP_RB_UDP_CONN_TYPE_LOGIC
// The most a send buffer holds (record heads included).
constexpr size_t NPC_D_NXTP_RB_UDP_SEND_BUF_MAX = 1024 * 1024;
// A queued record's head: time queued (8), length (4), class (4).
constexpr size_t NPC_D_NXTP_RB_UDP_SEND_REC_HEAD = 16;

struct NPC_S_NXTP_RB_UDP_CONN_DATA {
  uint32_t dwId;
  int iSlotIndex;
  uint32_t dwRbUdpConnId;
  char sPeerIpaddr[16];
  unsigned short usPeerPort;
  int iConnType;
  int iDevSlot;              // kind 2: the device connection's slot
  int iLogicSlot;            // kind 2: the logical connection's slot
  uint32_t dwLogicTcpConnId;  // kind 2: the logical connection it carries
  // The receive stream, cut into service packets (kind 2; the UST link keeps its own).
  NPC_S_SMP_COM_FRAMER tRecv;
  // The send buffer: queued records from dwSendStart on.
  std::vector<uint8_t> tSendBuf;
  size_t dwSendStart;
  int iSendRecNum;
  size_t dwQueuedBytes;  // packet bytes queued (heads not counted)
};

struct NPC_S_NXTP_RB_UDP_TABLE {
  NPC_S_NXTP_RB_UDP_CONN_DATA* pConns[NPC_D_NXTP_RB_UDP_CONN_NUM];
  uint16_t usLastTag[NPC_D_NXTP_RB_UDP_CONN_NUM];
  std::unordered_map<uint32_t, int> tByRbUdpConnId;  // module's connection id -> slot
  int iConnNum;
  int iPendingNum;  // records with queued packets (the timer's flush skips when 0)
  uint64_t qwRefusedNum;  // packets refused because a send buffer was full
};

NPC_S_NXTP_RB_UDP_TABLE* NPC_F_NXTP_MC_RBUDP_CreateTable();
// Frees every record (the module's connections are the module's to close).
void NPC_F_NXTP_MC_RBUDP_DestroyTable(NPC_S_NXTP_RB_UDP_TABLE* t);

// A record for the module's connection rbUdpConnId to ip:port, or null when the table is full,
// memory runs out or the connection has a record already.
NPC_S_NXTP_RB_UDP_CONN_DATA* NPC_F_NXTP_MC_RBUDP_CreateConnData(NPC_S_NXTP_RB_UDP_TABLE* t, int type,
                                                                uint32_t rbUdpConnId, const char* ip,
                                                                unsigned short port);
// Removes and frees the record (queued packets are dropped; the connection is not closed).
void NPC_F_NXTP_MC_RBUDP_DeleteConnData(NPC_S_NXTP_RB_UDP_TABLE* t, NPC_S_NXTP_RB_UDP_CONN_DATA* rec);
NPC_S_NXTP_RB_UDP_CONN_DATA* NPC_F_NXTP_MC_RBUDP_QueryById(NPC_S_NXTP_RB_UDP_TABLE* t, uint32_t id);
NPC_S_NXTP_RB_UDP_CONN_DATA* NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(NPC_S_NXTP_RB_UDP_TABLE* t, uint32_t rbUdpConnId);

// Queues one packet and hands what the module allows to it at once. 1 when queued (or sent);
// 0 (logged) when the packet would take the send buffer past 1 MiB or memory runs out.
int NPC_F_NXTP_MC_RBUDP_SendData(NPC_S_NXTP_RB_UDP_TABLE* t, NPC_H_RB_UDP mod, NPC_S_NXTP_RB_UDP_CONN_DATA* rec,
                                 const uint8_t* data, int len, int dataClass, int64_t nowTick);
// Hands queued packets, oldest first, to the module while it allows sending. The packets handed.
int NPC_F_NXTP_MC_RBUDP_Flush(NPC_S_NXTP_RB_UDP_TABLE* t, NPC_H_RB_UDP mod, NPC_S_NXTP_RB_UDP_CONN_DATA* rec);
// Hands every queued packet to the module whatever its window (the connection is being closed:
// the module sends them as its window allows and its FIN after them). The packets handed.
int NPC_F_NXTP_MC_RBUDP_HandOverAll(NPC_S_NXTP_RB_UDP_TABLE* t, NPC_H_RB_UDP mod, NPC_S_NXTP_RB_UDP_CONN_DATA* rec);
// The timer step's send lists: flushes every record with queued packets.
void NPC_F_NXTP_MC_RBUDP_FlushAll(NPC_S_NXTP_RB_UDP_TABLE* t, NPC_H_RB_UDP mod);
// Bytes queued in the record's send buffer (record heads not counted).
size_t NPC_F_NXTP_MC_RBUDP_QueuedBytes(const NPC_S_NXTP_RB_UDP_CONN_DATA* rec);

#endif
