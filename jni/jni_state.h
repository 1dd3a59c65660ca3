// Process-wide state of the Java binding shared by its source files.
#ifndef KORVEN_JNI_JNI_STATE_H
#define KORVEN_JNI_JNI_STATE_H

#include <jni.h>

#include <cstdint>
#include <mutex>

#include "client/mon_client.h"

// The client created by the last CLTCreateClient.
extern NPC_H_MPI_MON_CLIENT hMonClient_Main;
// The device prompt list fetched after each successful login (entries of a 32-bit id and a
// 64-byte text, as the account service hands them out).
extern int iDevPromptNum;
extern int32_t* pDevPromptTable;

// Called from JNI_OnLoad (jni_util.cpp).
bool NPC_F_JNI_PR_InitUtil(JavaVM* vm, JNIEnv* env);
// Releases the prompt list (CLTCreateClient and a new login).
void NPC_F_JNI_PR_ClearPromptList();
// Replaces the prompt list (a table of the account service, or null) under the prompt lock,
// which readers of the list hold too.
void NPC_F_JNI_PR_SetPromptList(int count, int32_t* table);
std::mutex& NPC_F_JNI_PR_PromptLock();
// Empties the binding's copy of the LAN search table (CLTCreateClient).
void NPC_F_JNI_PR_ClearSearchCopy();
// Replaces the copy with count entries (the benchmark's seam: a table without a search).
struct NPC_S_MPI_MON_SEARCH_DEV_DATA;
void NPC_F_JNI_PR_SetSearchCopy(const NPC_S_MPI_MON_SEARCH_DEV_DATA* entries, int count);

// Writes a device node into a Java node object (jni_account.cpp). connMode is the connect mode
// of the node's device; a negative one leaves the object's iConnMode as it is.
struct NPC_S_MPI_MON_DEV_NODE;
void NPC_F_JNI_PR_FillNode(JNIEnv* env, jobject o, const NPC_S_MPI_MON_DEV_NODE& n, int connMode);
// Keeps msg as the last pushed message (tPushMsgData) under the push lock, which every reader of
// the two push records takes too (jni_alarms.cpp).
struct NPC_S_MPI_MON_CLT_PUSH_MSG;
void NPC_F_JNI_PR_SetPushMsg(const NPC_S_MPI_MON_CLT_PUSH_MSG& msg);
// Replaces the accepter user table (a block of the sharing query, or null) with count entries,
// freeing the table it replaces (jni_share.cpp); ClearAccepterList empties it (CLTCreateClient).
struct NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER;
void NPC_F_JNI_PR_SetAccepterList(NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER* table, int count);
void NPC_F_JNI_PR_ClearAccepterList();

// Forgets the camera's kept download id (the camera is being destroyed).
void NPC_F_JNI_PR_ForgetDownload(jlong camera);

#endif
