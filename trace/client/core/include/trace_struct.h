// Struct descriptions: how a reader decodes the binary messages of one
// buffer type. An object's creation moves a description's field list into
// the object's log.
#ifndef ZTRACE_TRACE_STRUCT_H
#define ZTRACE_TRACE_STRUCT_H

#include <cstdint>

#include "trace_types.h"
#include "ztrace.h"

constexpr uint32_t kStructNameSize = 32;
// Entry and field names are copied into 31 bytes: at most 30 characters.
constexpr uint32_t kStructNameCopySize = 31;

struct TraceStructField {
    char name[32];
    uint8_t type;
    uint8_t mode;
    uint16_t length;
    uint8_t reserve[4];
};
static_assert(sizeof(TraceStructField) == 40);
static_assert(sizeof(TraceStructEntry) == 40);
static_assert(sizeof(TraceAttr) == 120);

void *TracerStructEntryListInit(void);
void TracerStructEntryName(TraceStructEntry *entry, const char *name);
TraceStructEntry *TraceStructEntryCreate(const char *name);
void TraceStructEntryDestroy(TraceStructEntry *entry);
void TracerStructEntryExit(TraceStructEntry *entry);
void TracerStructItemSet(TraceStructEntry *entry, const char *name, uint8_t type, uint8_t mode, uint16_t length);
void TraceStructSetAttr(TraceStructEntry *entry, uint8_t bufferType, TraceAttr *attr);
// Destroys and frees a field list (null ignored).
void TraceStructListFree(void *list);

#endif
