// Lists of named values and their flat serialized form (tag, length, then
// nameLen/name/valueLen/value entries, host byte order). Exported by the
// agent for its plug-ins.
#ifndef KEYAGENT_KA_TLV_H
#define KEYAGENT_KA_TLV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TlvNode {
    uint32_t nameLen;  // with the terminating NUL
    char *name;
    uint32_t valueLen;
    unsigned char *value;
    struct TlvNode *next;
} TlvNode;

// A head node whose fields are all zero; entries follow it, newest first.
typedef TlvNode *TlvBaseList;

#define TLV_MAX_NAME_LEN 128U
#define TLV_MAX_VALUE_LEN 0xC00000U
#define TLV_MAX_BUFFER_LEN 0xC00000U
#define TLV_MAX_TAG 43U
#define TLV_HEADER_LEN 8U

TlvBaseList InitTlvBaseList(void);
int SetData2Tlv(const void *value, uint32_t valueLen, const char *name, TlvBaseList list);
int SetInt2Tlv(int value, const char *name, TlvBaseList list);
int SetFloat2Tlv(float value, const char *name, TlvBaseList list);
int SetChar2Tlv(char value, const char *name, TlvBaseList list);
int SetShort2Tlv(short value, const char *name, TlvBaseList list);
int SetLong2Tlv(int64_t value, const char *name, TlvBaseList list);
int SetDouble2Tlv(double value, const char *name, TlvBaseList list);
int GetIntFromTlv(void *out, const char *name, TlvBaseList list);
int GetUint32FromTlv(void *out, const char *name, TlvBaseList list);
int GetFloatFromTlv(void *out, const char *name, TlvBaseList list);
int GetCharFromTlv(void *out, const char *name, TlvBaseList list);
int GetShortFromTlv(void *out, const char *name, TlvBaseList list);
int GetLongFromTlv(void *out, const char *name, TlvBaseList list);
int GetDoubleFromTlv(void *out, const char *name, TlvBaseList list);
int GetDataAndLenFromTlv(void **value, uint32_t *len, const char *name, TlvBaseList list);
int GetSerializationSize(TlvBaseList list, uint32_t *size);
int TlvSerialization(void **outBuffer, uint32_t tag, uint32_t *size, TlvBaseList list);
uint32_t GetTagFromBuf(const void *buf, uint32_t len);
void FreeList(TlvBaseList *list);
int TlvDeserialization(const void *inBuffer, uint32_t inBufLen, TlvBaseList *list);

#ifdef __cplusplus
}
#endif

#endif
