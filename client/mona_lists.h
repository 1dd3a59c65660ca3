// Account requests whose answers are lists (the custom configuration and vendor tables, the demo
// list) and the second form of registration without activation.
//
// List answers: the request record, then an int32 count at the record's size, then the entries.
#ifndef KORVEN_CLIENT_MONA_LISTS_H
#define KORVEN_CLIENT_MONA_LISTS_H

#include <cstddef>
#include <cstdint>

#include "client/mon_client.h"
#include "client/mona_requests.h"

// 0x30117: the texts in the order of the operation's arguments, each in a field of its cut.
struct NPC_S_SMP_COM_BODY_MONA_REGISTER_ACCOUNT_NO_ACTIVE_V2 {
  char sUserId[128];
  int32_t iType;
  char sUserPwd[64];
  char sEmail[64];
  char sPhone[128];
  char sNickName[128];
  char sCode[32];
  char sExtra[32];
  uint8_t ucReserved[104];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_REGISTER_ACCOUNT_NO_ACTIVE_V2, 684);

// 0x3a10e and 0x30401: login number, the caller's number and two texts.
struct NPC_S_SMP_COM_BODY_MONA_CUSTOM_TABLE_QUERY {
  uint32_t dwLoginNo;
  int32_t iValue;
  char sText1[256];
  char sText2[32];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_CUSTOM_TABLE_QUERY, 296);

// One custom configuration entry: a parameter name and its value.
struct NPC_S_MPI_MON_CUSTOM_CONFIG_ITEM {
  char sParamName[64];
  char sParamValue[256];
};
KORVEN_MONA_BODY(NPC_S_MPI_MON_CUSTOM_CONFIG_ITEM, 320);
// One custom vendor entry (the client's vendor translation record, 40 bytes on the wire).
KORVEN_MONA_BODY(NPC_S_MPI_MON_CUSTOM_VENDOR_DATA, 40);

// 0x30304: a text, then two numbers.
struct NPC_S_SMP_COM_BODY_MONA_DEMO_LIST_QUERY {
  char sText[48];
  int32_t iValue1;
  int32_t iValue2;
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_DEMO_LIST_QUERY, 56);
struct NPC_S_MPI_MON_DEMO_DEV {
  char sDevName[64];
  char sShareName[64];
  char sCameraId[32];
  int32_t iVendorId;
  int32_t iConnMode;
  char sConnParam[256];
  char sPicLink[256];
};
KORVEN_MONA_BODY(NPC_S_MPI_MON_DEMO_DEV, 680);

int NPC_F_MPI_MON_CLT_RegisterAccountByNoActive_V2(NPC_H_MPI_MON_CLIENT client, const char* user, int type,
                                                   const char* password, const char* email, const char* phone,
                                                   const char* nickName, const char* code, const char* extra);

// A list of fixed entries walked with MoveFirst / GetNext and freed with Release. Every text of
// an entry is terminated within its field.
struct NPC_S_MPI_MON_CLT_ITEM_LIST;
typedef NPC_S_MPI_MON_CLT_ITEM_LIST* NPC_H_MPI_MON_CLT_ITEM_LIST;
void NPC_F_MPI_MON_CLT_ItemList_MoveFirst(NPC_H_MPI_MON_CLT_ITEM_LIST list);
// The next entry (of the list's entry type) or null at the end.
const void* NPC_F_MPI_MON_CLT_ItemList_GetNext(NPC_H_MPI_MON_CLT_ITEM_LIST list);
int NPC_F_MPI_MON_CLT_ItemList_GetCount(NPC_H_MPI_MON_CLT_ITEM_LIST list);
void NPC_F_MPI_MON_CLT_ItemList_Release(NPC_H_MPI_MON_CLT_ITEM_LIST list);

// Lists of NPC_S_MPI_MON_CUSTOM_CONFIG_ITEM and of NPC_S_MPI_MON_CUSTOM_VENDOR_DATA; the vendor
// table also replaces the client's copy used for vendor translation. Null on failure.
NPC_H_MPI_MON_CLT_ITEM_LIST NPC_F_MPI_MON_CLT_GetCustomConfigTable(NPC_H_MPI_MON_CLIENT client, int value,
                                                                   const char* text1, const char* text2);
NPC_H_MPI_MON_CLT_ITEM_LIST NPC_F_MPI_MON_CLT_GetCustomVendorTable(NPC_H_MPI_MON_CLIENT client, int value,
                                                                   const char* text1, const char* text2);
// A list of NPC_S_MPI_MON_DEMO_DEV. Null on failure.
NPC_H_MPI_MON_CLT_ITEM_LIST NPC_F_MPI_MON_CLT_DemoList_QueryVideodemoList(NPC_H_MPI_MON_CLIENT client,
                                                                          const char* text, int value1, int value2);

#endif
