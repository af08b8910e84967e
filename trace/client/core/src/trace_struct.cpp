/*
 * Builds descriptions of record layouts: a named entry that owns a list of fields, where a field
 * has a name, type, mode and length. An entry gets its list on creation, is filled one field at a
 * time, and is then hung on a buffer type's slot in a tracer's creation attributes. The filling
 * functions return nothing, so a refused name or field shows up in the log alone. Destroying an
 * entry releases the list first and the entry after it.
 */
#include "trace_struct.h"

#include <cstring>

#include "boundsafe.h"
#include "trace_log.h"
#include "zdiag_list.h"
#include "zdiag_utils.h"

namespace {

constexpr uint8_t kMaxPlainType = 8;
constexpr uint8_t kMinArrayType = 100;
constexpr uint8_t kMaxArrayType = 108;
constexpr uint8_t kModeCount = 4;

// Two separate ranges pass, 0 to 8 and 100 to 108, ends included: 8 and 100 are accepted, while 9,
// 99 and 109 are refused.
bool TypeAccepted(uint8_t type)
{
    return type <= kMaxPlainType || (type >= kMinArrayType && type <= kMaxArrayType);
}

bool FieldAccepted(const TraceStructEntry *entry, const char *name, uint8_t type, uint8_t mode)
{
    if (entry == nullptr || entry->list == nullptr) {
        TRACE_LOGE("entry is invalid, please init entry first.");
        return false;
    }
    if (name == nullptr) {
        TRACE_LOGE("field name is invalid.");
        return false;
    }
    if (!TypeAccepted(type)) {
        TRACE_LOGE("struct type[%u] is invalid.", type);
        return false;
    }
    if (mode >= kModeCount) {
        TRACE_LOGE("struct mode[%u] is invalid.", mode);
        return false;
    }
    return true;
}

}  // namespace

void TraceStructListFree(void *list)
{
    // The list is torn down while its header is still allocated, because the destroy call works on
    // that header.
    if (list == nullptr) {
        return;
    }
    (void)ZdiagListDestroy(static_cast<ZdiagList *>(list));
    ZdiagFree(list);
}

void *TracerStructEntryListInit(void)
{
    auto *list = static_cast<ZdiagList *>(ZdiagMalloc(sizeof(ZdiagList)));
    if (list == nullptr) {
        TRACE_LOGE("malloc for struct entry failed.");
        return nullptr;
    }
    if (ZdiagListInit(list) != 0) {
        TRACE_LOGE("init trace list failed.");
        ZdiagFree(list);
        return nullptr;
    }
    return list;
}

void TracerStructEntryName(TraceStructEntry *entry, const char *name)
{
    if (entry == nullptr || name == nullptr) {
        return;
    }
    // A name that cannot be copied leaves the entry with an empty name instead of a partial one,
    // and the entry stays usable.
    if (strcpy_s(entry->name, kStructNameCopySize, name) != 0) {
        TRACE_LOGW("[%s]entry name is invalid.", name);
        (void)memset_s(entry->name, sizeof entry->name, 0, sizeof entry->name);
    }
}

TraceStructEntry *TraceStructEntryCreate(const char *name)
{
    auto *entry = static_cast<TraceStructEntry *>(ZdiagMalloc(sizeof(TraceStructEntry)));
    if (entry == nullptr) {
        return nullptr;
    }
    // The list may come back null and the entry is still returned; FieldAccepted then refuses any
    // field offered to it.
    entry->list = TracerStructEntryListInit();
    TracerStructEntryName(entry, name);
    return entry;
}

void TracerStructEntryExit(TraceStructEntry *entry)
{
    if (entry == nullptr) {
        return;
    }
    TraceStructListFree(entry->list);
    // Clearing the pointer makes a second exit harmless and lets FieldAccepted reject later
    // additions. The entry itself is not freed here.
    entry->list = nullptr;
}

void TraceStructEntryDestroy(TraceStructEntry *entry)
{
    if (entry == nullptr) {
        return;
    }
    TracerStructEntryExit(entry);
    ZdiagFree(entry);
}

void TracerStructItemSet(TraceStructEntry *entry, const char *name, uint8_t type, uint8_t mode, uint16_t length)
{
    if (!FieldAccepted(entry, name, type, mode)) {
        TRACE_LOGE("input is invalid, add ztrace struct item failed.");
        return;
    }
    auto *field = static_cast<TraceStructField *>(ZdiagMalloc(sizeof(TraceStructField)));
    if (field == nullptr) {
        TRACE_LOGE("[%s]malloc for struct field failed, field name = %s.", entry->name, name);
        return;
    }
    if (strcpy_s(field->name, kStructNameCopySize, name) != 0) {
        TRACE_LOGE("[%s]memcpy for struct field failed, field name = %s.", entry->name, name);
        ZdiagFree(field);
        return;
    }
    field->type = type;
    field->mode = mode;
    field->length = length;
    // A successful insert hands the field over to the list; after a failed one it still belongs to
    // this function and must be freed.
    if (ZdiagListInsert(static_cast<ZdiagList *>(entry->list), field) != 0) {
        TRACE_LOGE("[%s]trace struct insert to list failed, field name = %s.", entry->name, name);
        ZdiagFree(field);
    }
}

void TraceStructSetAttr(TraceStructEntry *entry, uint8_t bufferType, TraceAttr *attr)
{
    if (entry == nullptr || attr == nullptr || bufferType >= ZTRACE_STRUCT_ENTRY_NUM) {
        return;
    }
    // The slot keeps the pointer, not a copy, so the entry has to outlive the use of attr. An
    // earlier entry in the slot is replaced without being freed.
    attr->handle[bufferType] = entry;
}
