// The local emulation of account requests: in local mode the account server connection hands
// every request to NPC_F_MPI_MON_MNLD_CallProcess, which answers it from the client's local
// lists (client/mnld_local.h) under the client's local-request mutex.
//
// The answer is a copy of the request body with the request's answer fields filled in (the
// bodies are the records of client/mona_records.h); the sign-in (0x30160) and the list
// downloads (0x30154, 0x3820f) are answered with the local lists in the tagged form. Results:
// 0 done; 1 for a request id without a local meaning, an unknown device or node, or a change
// whose file could not be written (the lists are then put back as they were); 13 for a body
// whose length is not its record's.
#ifndef KORVEN_CLIENT_MNLD_CALL_H
#define KORVEN_CLIENT_MNLD_CALL_H

#include <cstdint>

#include "client/mnld_local.h"

constexpr int NPC_D_MPI_MON_MNLD_RESULT_FAIL = 1;
constexpr int NPC_D_MPI_MON_MNLD_RESULT_PARAM = 13;

// Answers one request: *result gets the request's result and the growable buffer *answer
// (capacity *answerCap, runtime/mem_mg.h; freed by the caller with NPC_F_MEM_MG_FreeDataBuf)
// the answer of *answerLen bytes. Returns 0 when answered, -1 for invalid arguments, -6 when
// memory ran out. timeoutMs and reserved are not used: file work waits as the file service does.
int NPC_F_MPI_MON_MNLD_CallProcess(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, uint32_t msgId, const char* body, int len,
                                   int* result, char** answer, int* answerCap, int* answerLen, int timeoutMs,
                                   int* reserved);

#endif
