// A file-service loop that plays the application's part of the local file service
// (client/mnld_file.h) on a thread of its own: it takes each file order and answers it from a
// folder on disk or from files kept in memory, one order at a time, in order. Tests script
// faults into it (no answer, a late, short or failed answer, a wrong request number or answer
// id); korvenctl and the demo serve a folder with it. The file service must be initialised
// before the loop starts and stay so until it stops.
//
// Only one loop should run at a time: the order queue is process-wide, so two loops would
// share the orders between them.
#ifndef KORVEN_CLIENT_FILE_LOOP_H
#define KORVEN_CLIENT_FILE_LOOP_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Scripted faults, each applied to one order (the next one, or the next one for a file name).
enum NPC_E_MPI_MON_MNLD_LOOP_FAULT : int {
  NPC_D_MPI_MON_MNLD_LOOP_NO_ANSWER = 1,   // the order is taken and never answered
  NPC_D_MPI_MON_MNLD_LOOP_LATE = 2,        // answered after param ms (the loop serves nothing meanwhile)
  NPC_D_MPI_MON_MNLD_LOOP_SHORT = 3,       // a read answered with only the first param bytes of the file
  NPC_D_MPI_MON_MNLD_LOOP_RESULT = 4,      // the file work fails: answered with result param, no data
  NPC_D_MPI_MON_MNLD_LOOP_WRONG_REQU = 5,  // answered with another request number, and only so
  NPC_D_MPI_MON_MNLD_LOOP_WRONG_KIND = 6,  // answered with the other answer id (3 for a read, 2 for a write)
};

// Starts the loop: with a folder, files are read from and written to it (written through a
// temporary file renamed over the old one); with null, they live in memory. Returns the loop,
// or null when the thread cannot be started.
void* NPC_F_MPI_MON_MNLD_LOOP_Start(const char* folder);
// Stops the loop (an order being served is finished first) and frees it.
void NPC_F_MPI_MON_MNLD_LOOP_Stop(void* loop);

// Queues a fault for the next order, or for the next order on the file name when name is not
// null. 1, or 0 for an unknown kind.
int NPC_F_MPI_MON_MNLD_LOOP_AddFault(void* loop, int kind, int param, const char* name);

// The files the loop serves, as stored (scrambled as the library wrote them). Put and Del
// change them; Get gives a copy (1) or 0 when there is no such file.
int NPC_F_MPI_MON_MNLD_LOOP_PutFile(void* loop, const char* name, const void* data, size_t len);
int NPC_F_MPI_MON_MNLD_LOOP_GetFile(void* loop, const char* name, std::vector<uint8_t>* out);
int NPC_F_MPI_MON_MNLD_LOOP_DelFile(void* loop, const char* name);

// Counters: orders served so far (all, or the writes of one file name).
int NPC_F_MPI_MON_MNLD_LOOP_GetOrderCount(void* loop);
int NPC_F_MPI_MON_MNLD_LOOP_GetWriteCount(void* loop, const char* name);

#endif
