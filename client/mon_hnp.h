// The password-reset client: a connection of its own to an account server, made without a
// monitor client or a sign-in, that asks for a user's registered e-mail address (request
// 0x30114) and has the server send the password reset e-mail (0x30115).
#ifndef KORVEN_CLIENT_MON_HNP_H
#define KORVEN_CLIENT_MON_HNP_H

struct NPC_S_MPI_MON_HNP_CLIENT;
typedef NPC_S_MPI_MON_HNP_CLIENT* NPC_H_MPI_MON_HNP;

// Connects to addr:port. *code gets 0 on success, else 1 (bad arguments) or 2 (no
// connection); the handle or null. text1, value and text2 are accepted for the callers' sake
// and not used.
NPC_H_MPI_MON_HNP NPC_F_MPI_MON_HNP_CreateClient(const char* addr, unsigned short port, const char* text1, int value,
                                                 const char* text2, int* code);
void NPC_F_MPI_MON_HNP_DestroyClient(NPC_H_MPI_MON_HNP client);
// 0 with the address (cut to emailLen - 1) in email; else the server's result, or a negative
// call error (the transaction client's), or -1 for bad arguments.
int NPC_F_MPI_MON_HNP_QueryRegEmail(NPC_H_MPI_MON_HNP client, const char* user, char* email, int emailLen);
// 0 when the server took it; else as QueryRegEmail. The language is not part of the request.
int NPC_F_MPI_MON_HNP_SendResetPasswordEmail(NPC_H_MPI_MON_HNP client, const char* user, const char* language);

#endif
