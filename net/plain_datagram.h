// Plain datagrams: a service packet behind the 28-byte head of the reliable UDP layer with no
// transport flags, as servers take single requests outside any reliable UDP connection (the
// network check's server test and NAT probes, the alarm server address query). One builder,
// shared by every sender of such requests, and the reader of their answers.
#ifndef KORVEN_NET_PLAIN_DATAGRAM_H
#define KORVEN_NET_PLAIN_DATAGRAM_H

#include <cstdint>
#include <vector>

// A request packet (version 0x0100, packet type 0, transaction 0) of funcId with the body.
// False when the packet would be too large.
bool NPC_F_NET_PLAIN_BuildRequest(uint32_t funcId, const void* body, uint32_t bodyLen, std::vector<uint8_t>* out);

// Puts the plain head in front of packet[0..len): packet id (0xEFC1, or the sender's counter),
// magic 0xFFAB, the send tick and wall seconds in the two connection id fields, no flags, and
// the whole length. False when the datagram would exceed 0xFFFF bytes.
bool NPC_F_NET_PLAIN_BuildDatagram(const uint8_t* packet, int len, uint16_t packetId, std::vector<uint8_t>* out);

// Reads a received plain datagram: its head must carry the magic and no transport flag, the
// packet behind it a good frame (flag, size at least 40 and within the datagram) and a body
// inside it. Encrypted bodies are decrypted. On success *packet holds the whole service packet
// (frame head, service head and plain body) and 1 is returned; otherwise 0.
int NPC_F_NET_PLAIN_ReadDatagram(const uint8_t* data, int len, std::vector<uint8_t>* packet);

#endif
