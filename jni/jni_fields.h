// The binding's field table (jni_fields.def) as data.
#ifndef KORVEN_JNI_JNI_FIELDS_H
#define KORVEN_JNI_JNI_FIELDS_H

struct NPC_S_JNI_FIELD_ROW {
  const char* sClass;
  const char* sField;
  const char* sSig;
};

// The rows, in the file's order; *count gets their number.
const NPC_S_JNI_FIELD_ROW* NPC_F_JNI_FieldTable(int* count);
// True when some row has this field name and signature.
bool NPC_F_JNI_FieldInTable(const char* name, const char* sig);

#endif
