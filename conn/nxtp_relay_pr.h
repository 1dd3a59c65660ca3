// Shared inside conn/: what the peer-to-peer transport (conn/p2p.cpp) and the relay
// (conn/relay.cpp) offer each other. A device record of kind 2 starts peer-to-peer; when that is
// impossible the relay takes it over (iNetDevConnMode 1): it asks the UST server for a transfer
// server, connects to it over TCP and attaches, and from then on the record's STCP_ packets travel
// on that one TCP connection instead of one reliable UDP connection per logical connection. The
// STCP_ handlers themselves stay in conn/p2p.cpp, shared by both links.
// Everything runs on the engine's work thread.
#ifndef KORVEN_CONN_NXTP_RELAY_PR_H
#define KORVEN_CONN_NXTP_RELAY_PR_H

#include <cstddef>
#include <cstdint>

#include "conn/nxtp_conn.h"
#include "conn/ust_link.h"
#include "net/service_packet.h"

// iNetDevConnMode of a kind-2 record.
constexpr int NPC_D_NXTP_DEV_CONN_MODE_P2P = 0;
constexpr int NPC_D_NXTP_DEV_CONN_MODE_RELAY = 1;
// The connection mode a logical connection's final NET_TCP_CONNECT response reports.
constexpr int32_t NPC_D_NXTP_CONN_MODE_REPORT_P2P = 1;
constexpr int32_t NPC_D_NXTP_CONN_MODE_REPORT_RELAY = 2;
// Flow states of a kind-2 record that the relay owns, and the established state it shares.
constexpr int NPC_D_NXTP_DEV_CONN_FLOW_RELAY_REQUESTED = 6;
constexpr int NPC_D_NXTP_DEV_CONN_FLOW_RELAY_CONNECTING = 7;
constexpr int NPC_D_NXTP_DEV_CONN_FLOW_RELAY_ATTACHING = 8;
constexpr int NPC_D_NXTP_DEV_CONN_FLOW_ESTABLISHED = 9;

inline bool NPC_F_NXTP_RELAY_PR_IsRelayed(const NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  return dev && dev->iRecordKind == NPC_D_NXTP_DEV_KIND_SERVER && dev->iNetDevConnMode == NPC_D_NXTP_DEV_CONN_MODE_RELAY;
}

// Whether the server link is logged in: requests to the UST server go only then.
inline bool NPC_F_NXTP_P2P_PR_LoggedIn(const NPC_S_NXTP_CONN_CONTEXT* ctx) {
  return ctx->pUstLink && ctx->pUstLink->iState == NPC_D_NXTP_UST_STATE_LOGGED_IN;
}

// Moves a kind-2 record to a flow state; the state's wait and its steps count from now.
inline void NPC_F_NXTP_P2P_PR_SetFlow(NPC_S_NXTP_NET_DEV_CONN_DATA* dev, int state, int64_t now) {
  dev->iDevConnFlowState = state;
  dev->tP2p.qwFlowTick = now;
  dev->tP2p.qwLastStepTick = now;
}

// --- The relay (conn/relay.cpp) ------------------------------------------------------------------

// Starts the relay for the record (state 6): the mode becomes relayed and
// STCP_REQU_SETUP_TCP_TRANS_CONNECT goes to the UST server. Without a logged-in link, or when
// the request cannot be sent, the record is torn down with 1003.
void NPC_F_NXTP_MC_DTT_StartDevTcpTransConnectFlow(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                   NPC_S_NXTP_NET_DEV_CONN_DATA* dev);
// The UST server's answer to STCP_REQU_SETUP_TCP_TRANS_CONNECT (body of bodyLen bytes).
void NPC_F_NXTP_MC_DTT_DoTransConnectAnswer(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, int32_t result,
                                            const uint8_t* body, uint32_t bodyLen);
// One STCP_ packet of a logical connection on the record's transfer connection (built, and
// encrypted with the link's type where the body allows, here); transId and seqNo are its
// transaction key (a response passes its request's). 1 when queued; 0 (logged) when the link is
// not established or the socket refuses it.
int NPC_F_NXTP_MC_DTT_SendOnLogic(const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
                                  uint32_t funcId, uint16_t type, uint32_t transId, int32_t result, const uint8_t* body,
                                  uint32_t bodyLen, int prio, uint32_t seqNo = 0);
// The record is going: its transfer connection is closed (no message to anyone).
void NPC_F_NXTP_MC_DTT_ReleaseDev(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                  NPC_S_NXTP_NET_DEV_CONN_DATA* dev);

// --- The peer-to-peer side the relay uses (conn/p2p.cpp) ---------------------------------------

// Tears the record down: its transfer connection closes and every logical connection is deleted
// with code (each module hears once).
void NPC_F_NXTP_P2P_PR_Teardown(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                NPC_S_NXTP_NET_DEV_CONN_DATA* dev, int32_t code);
// Sends STCP_TCP_CONNECT for a logical connection on an established link (state 3 of it).
void NPC_F_NXTP_P2P_PR_StartLogicTcpConnect(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                            NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic);
// Writes the head of a request for the record to the UST server: the device id (32 bytes) at 0
// and the caller's user information (a field of userLen bytes) at 32.
void NPC_F_NXTP_P2P_PR_PutDevAndUser(uint8_t* body, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                     const NPC_S_NXTP_NET_DEV_CONN_DATA* dev, size_t userLen);
// Whether the two ids at the start of an STCP_ body (len bytes) name the logical connection:
// the peer's connection id and the logical connection id, in either order. The layout puts the
// peer's id at 0 and the logical connection's at 4 as the client reads it; a device that writes
// them from its own side puts them the other way round, and both are taken. Both must match.
bool NPC_F_NXTP_P2P_PR_NamesLogic(const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, const uint8_t* body, uint32_t len);
// One STCP_ packet that names the logical connection: the handlers both links share.
void NPC_F_NXTP_P2P_PR_DoLogicPacket(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                     NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, const NPC_S_SMP_COM_PACKET_HEAD& h,
                                     const uint8_t* body, uint32_t len);
// Splices over the device's link (conn/splice.cpp): reads what the logical connection's reliable
// UDP connection holds (reading stops while the connection's splice is paused; a relayed
// connection has nothing of its own to read); and the bytes that wait toward the device on the
// connection's way there: the data held for its acceptance, and its reliable UDP send buffer and
// window, or, relayed, the transfer connection's queue, which the link's other connections share.
void NPC_F_NXTP_P2P_PR_ReadLogic(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                 NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic);
int64_t NPC_F_NXTP_P2P_PR_WaitingToward(const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                        const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic);

#endif
