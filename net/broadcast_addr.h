// The process-wide broadcast target. Every datagram that the library means for "all hosts on
// the LAN" (LAN search requests, trace settings, transaction requests, the socket layer's
// broadcast helper) goes to this one address instead of naming 255.255.255.255 itself, so a
// program that runs outside a private network (tests, benchmarks, korvenctl on a developer's
// machine) sets it to "127.0.0.1" first and nothing leaves loopback.
#ifndef KORVEN_NET_BROADCAST_ADDR_H
#define KORVEN_NET_BROADCAST_ADDR_H

#include <cstdint>

// The address used until a program sets another.
constexpr const char* NPC_D_MPI_MON_SEARCH_DEFAULT_BROADCAST_ADDR = "255.255.255.255";

// Sets the broadcast target (an IPv4 address text); null or empty restores the default.
// Returns 1, or 0 (and keeps the current target) for a text that is not an IPv4 address.
int NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(const char* addr);
// Copies the current target's text into buf (bounded, NUL-terminated).
void NPC_F_MPI_MON_SEARCH_GetBroadcastAddr(char* buf, int bufLen);
// The current target in host byte order (0xFFFFFFFF by default).
uint32_t NPC_F_MPI_MON_SEARCH_GetBroadcastAddrValue();

// The guard of test and benchmark processes (their mains arm it; an application never does).
// Once armed, reading a target outside 127.0.0.0/8 for a send (the two getters above) ends the
// process with a message on standard error, unless the process says that it runs in a private
// network namespace of its own: KORVEN_PRIVATE_NETNS, KORVEN_LAN_NETNS or KORVEN_JNI_NETNS set
// to "1" in its environment. So a test or benchmark that forgot the loopback target fails
// instead of broadcasting onto the machine's real network.
void NPC_F_MPI_MON_SEARCH_ArmBroadcastGuard(int on);

#endif
