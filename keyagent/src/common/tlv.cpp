// Named-value lists and their serialized form.
#include <cstdlib>
#include <cstring>

#include "boundsafe.h"
#include "byte_reader.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_tlv.h"
#include "keyagent/ka_types.h"

namespace {

using keyagent::ByteReader;

// Keeps named values in a singly linked list behind an empty head node, and turns that list into
// one flat buffer and back. The typed setters end in SetData2Tlv, which copies name and value into
// a new node; the typed getters end in GetFixedDataFromTlv. TlvSerialization and
// TlvDeserialization must agree on the layout: tag, body length, then for each entry name length,
// name, value length and value. A list starts with InitTlvBaseList or TlvDeserialization and ends
// with FreeList. Nothing here takes a lock, so threads that share a list must do so themselves.
int CheckTlvName(const char *name)
{
    if (name == nullptr) {
        LogMsg(KA_LOG_ERROR, "Data name is NULL.");
        return KA_ERR_PARAM;
    }
    // Looks at most one byte past the limit, so an overlong name is refused without scanning all
    // of it. The limit does not count the NUL.
    size_t len = strnlen(name, TLV_MAX_NAME_LEN + 1);
    if (len == 0 || len > TLV_MAX_NAME_LEN) {
        LogMsg(KA_LOG_ERROR, "The length of name is invalid.");
        return KA_ERR_PARAM;
    }
    return 0;
}

// The head carries no data, so a list that has just its head is as empty as a null one.
bool ListEmpty(TlvBaseList list)
{
    return list == nullptr || list->next == nullptr;
}

// The list must not be null. The node returned still belongs to the list, and if a name occurs
// twice the entry nearest the head, which was linked last, is the one found.
const TlvNode *FindNode(const char *name, TlvBaseList list)
{
    for (const TlvNode *n = list->next; n != nullptr; n = n->next) {
        if (n->name != nullptr && strcmp(n->name, name) == 0) {
            return n;
        }
    }
    return nullptr;
}

// Also takes half-built nodes: they come from calloc, so members not yet filled are null and free
// ignores them.
void FreeNode(TlvNode *node)
{
    if (node == nullptr) {
        return;
    }
    free(node->name);
    free(node->value);
    free(node);
}

// Puts the new node first, so the list runs against the order of insertion: adding a, b, c gives
// c, b, a. Serializing keeps that order and parsing turns it round again, so the parsed list reads
// a, b, c.
void LinkBehindHead(TlvBaseList list, TlvNode *node)
{
    node->next = list->next;
    list->next = node;
}

int GetFixedDataFromTlv(void *out, uint32_t outSize, const char *name, TlvBaseList list)
{
    if (out == nullptr) {
        LogMsg(KA_LOG_ERROR, "Data value is NULL.");
        return KA_ERR_PARAM;
    }
    int ret = CheckTlvName(name);
    if (ret != 0) {
        return ret;
    }
    if (ListEmpty(list)) {
        LogMsg(KA_LOG_ERROR, "List is NULL.");
        return KA_ERR_PARAM;
    }
    const TlvNode *node = FindNode(name, list);
    if (node == nullptr) {
        LogMsg(KA_LOG_ERROR, "The data (%s) is not exist in this list", name);
        return KA_ERR_TLV_NOT_FOUND;
    }
    // outSize is an upper bound, not an exact width: a 2-byte value read with room for 4 fills the
    // first two bytes and leaves the others as they were. A longer value is refused before
    // anything is copied.
    if (node->value == nullptr || node->valueLen > outSize ||
        memcpy_s(out, outSize, node->value, node->valueLen) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to copy the %s value.", name);
        return KA_ERR_MEMCPY;
    }
    return 0;
}

// Size of the serialized list, summed in 64 bits so a long list can never
// wrap around to a small total.
bool SerializedSize(TlvBaseList list, uint64_t *total)
{
    uint64_t sum = TLV_HEADER_LEN;
    for (const TlvNode *n = list->next; n != nullptr; n = n->next) {
        // An entry costs two length words plus its bytes: the name "ab", stored as 3 bytes with
        // its NUL, and a 4-byte int add 4 + 3 + 4 + 4 = 15.
        sum += 4ULL + n->nameLen + 4ULL + n->valueLen;
        // Once the limit is passed the exact total no longer matters, so the walk stops; the
        // caller compares the total with the same limit.
        if (sum > TLV_MAX_BUFFER_LEN) {
            *total = sum;
            return true;
        }
    }
    *total = sum;
    return true;
}

void PutU32(unsigned char *buf, size_t *off, uint32_t v)
{
    // Stores the number in the host's byte order. memcpy is needed because an odd name length
    // leaves the offset unaligned; the caller must have sized the buffer for it.
    memcpy(buf + *off, &v, sizeof(v));
    *off += sizeof(v);
}

// One entry of a buffer being parsed; a name must carry its NUL within its
// own bytes so later string comparisons stay inside them.
int ParseEntry(ByteReader &reader, TlvNode **out)
{
    uint32_t nameLen = 0;
    const unsigned char *name = nullptr;
    if (!reader.ReadU32(&nameLen)) {
        LogMsg(KA_LOG_ERROR, "There is an error in message about nameLen.");
        LogMsg(KA_LOG_ERROR, "Failed to get the tlv name or nameLen.");
        return KA_ERR_TLV_MALFORMED;
    }
    // The order of the tests counts: Take must have granted nameLen bytes before memchr looks
    // through them. With length 3 the bytes a, b, NUL pass; with length 2 the bytes a, b are
    // refused.
    if (nameLen == 0 || !reader.Take(nameLen, &name) || memchr(name, '\0', nameLen) == nullptr) {
        LogMsg(KA_LOG_ERROR, "There is a invalid nameLen.");
        LogMsg(KA_LOG_ERROR, "Failed to get the tlv name or nameLen.");
        return KA_ERR_TLV_MALFORMED;
    }
    uint32_t valueLen = 0;
    const unsigned char *value = nullptr;
    if (!reader.ReadU32(&valueLen)) {
        LogMsg(KA_LOG_ERROR, "There is a error in message about valueLen.");
        LogMsg(KA_LOG_ERROR, "Failed to get the tlv info.");
        return KA_ERR_TLV_MALFORMED;
    }
    // An empty value is refused here just as SetData2Tlv refuses to store one.
    if (valueLen == 0 || !reader.Take(valueLen, &value)) {
        LogMsg(KA_LOG_ERROR, "There is a invalid valueLen.");
        LogMsg(KA_LOG_ERROR, "Failed to get the tlv info.");
        return KA_ERR_TLV_MALFORMED;
    }
    TlvNode *node = static_cast<TlvNode *>(calloc(1, sizeof(TlvNode)));
    if (node == nullptr) {
        LogMsg(KA_LOG_ERROR, "Malloc tlvNode failed.");
        return KA_ERR_TLV_MALFORMED;
    }
    // Both lengths have been met by bytes in the input before anything is allocated, so a length
    // larger than the buffer never reaches malloc.
    node->name = static_cast<char *>(malloc(nameLen));
    node->value = static_cast<unsigned char *>(malloc(valueLen));
    if (node->name == nullptr || node->value == nullptr) {
        LogMsg(KA_LOG_ERROR, node->name == nullptr ? "Malloc name failed." : "Malloc value failed.");
        FreeNode(node);
        return KA_ERR_TLV_MALFORMED;
    }
    // name and value still point into the input buffer; copying them lets the list outlive it.
    memcpy(node->name, name, nameLen);
    memcpy(node->value, value, valueLen);
    node->nameLen = nameLen;
    node->valueLen = valueLen;
    *out = node;
    return 0;
}

}  // namespace

extern "C" {

TlvBaseList InitTlvBaseList(void)
{
    TlvNode *head = static_cast<TlvNode *>(calloc(1, sizeof(TlvNode)));
    if (head == nullptr) {
        LogMsg(KA_LOG_ERROR, "Malloc list head failed.");
    }
    return head;
}

// Adds but does not replace: a name already in the list is refused. Value and name are copied, so
// the caller keeps its own, and the node is linked once it is complete, so a failure leaves the
// list unchanged.
int SetData2Tlv(const void *value, uint32_t valueLen, const char *name, TlvBaseList list)
{
    if (value == nullptr || valueLen == 0 || valueLen > TLV_MAX_VALUE_LEN) {
        LogMsg(KA_LOG_ERROR, "Value is null or valueLen is invalid.");
        return KA_ERR_PARAM;
    }
    int ret = CheckTlvName(name);
    if (ret != 0) {
        return ret;
    }
    if (list == nullptr) {
        LogMsg(KA_LOG_ERROR, "List is NULL.");
        return KA_ERR_PARAM;
    }
    if (FindNode(name, list) != nullptr) {
        LogMsg(KA_LOG_ERROR, "Data repeated.");
        return KA_ERR_TLV_REPEATED;
    }
    TlvNode *node = static_cast<TlvNode *>(calloc(1, sizeof(TlvNode)));
    if (node == nullptr) {
        LogMsg(KA_LOG_ERROR, "Malloc tlvNode failed.");
        return KA_ERR_ALLOC;
    }
    node->value = static_cast<unsigned char *>(malloc(valueLen));
    if (node->value == nullptr) {
        LogMsg(KA_LOG_ERROR, "Malloc value failed.");
        FreeNode(node);
        return KA_ERR_ALLOC;
    }
    if (memcpy_s(node->value, valueLen, value, valueLen) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to copy the %s value.", name);
        FreeNode(node);
        return KA_ERR_MEMCPY;
    }
    node->valueLen = valueLen;
    // The stored length counts the NUL, because ParseEntry demands one within the name's own
    // bytes.
    size_t nameLen = strlen(name) + 1;
    node->name = static_cast<char *>(malloc(nameLen));
    if (node->name == nullptr) {
        LogMsg(KA_LOG_ERROR, "Malloc name failed.");
        FreeNode(node);
        return KA_ERR_ALLOC;
    }
    if (memcpy_s(node->name, nameLen, name, nameLen) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to copy the %s name.", name);
        FreeNode(node);
        return KA_ERR_MEMCPY;
    }
    node->nameLen = static_cast<uint32_t>(nameLen);
    LinkBehindHead(list, node);
    return 0;
}

// The typed setters store the bytes of the value as they lie in memory and record no type, so the
// reader has to pick the getter that matches. An int stored here and read as a float would give
// the same bits with another meaning.
int SetInt2Tlv(int value, const char *name, TlvBaseList list)
{
    return SetData2Tlv(&value, sizeof(value), name, list);
}

int SetFloat2Tlv(float value, const char *name, TlvBaseList list)
{
    return SetData2Tlv(&value, sizeof(value), name, list);
}

int SetChar2Tlv(char value, const char *name, TlvBaseList list)
{
    return SetData2Tlv(&value, sizeof(value), name, list);
}

int SetShort2Tlv(short value, const char *name, TlvBaseList list)
{
    return SetData2Tlv(&value, sizeof(value), name, list);
}

// Takes int64_t and not long, so that the value has the 8 bytes GetLongFromTlv makes room for on
// platforms where long is shorter.
int SetLong2Tlv(int64_t value, const char *name, TlvBaseList list)
{
    return SetData2Tlv(&value, sizeof(value), name, list);
}

int SetDouble2Tlv(double value, const char *name, TlvBaseList list)
{
    return SetData2Tlv(&value, sizeof(value), name, list);
}

// The number passed on by each typed getter is the room the caller must provide at out, 4 bytes
// here; out is a void pointer, so the compiler cannot check it.
int GetIntFromTlv(void *out, const char *name, TlvBaseList list)
{
    return GetFixedDataFromTlv(out, 4, name, list);
}

int GetUint32FromTlv(void *out, const char *name, TlvBaseList list)
{
    return GetFixedDataFromTlv(out, 4, name, list);
}

int GetFloatFromTlv(void *out, const char *name, TlvBaseList list)
{
    return GetFixedDataFromTlv(out, 4, name, list);
}

int GetCharFromTlv(void *out, const char *name, TlvBaseList list)
{
    return GetFixedDataFromTlv(out, 1, name, list);
}

int GetShortFromTlv(void *out, const char *name, TlvBaseList list)
{
    return GetFixedDataFromTlv(out, 2, name, list);
}

int GetLongFromTlv(void *out, const char *name, TlvBaseList list)
{
    return GetFixedDataFromTlv(out, 8, name, list);
}

int GetDoubleFromTlv(void *out, const char *name, TlvBaseList list)
{
    return GetFixedDataFromTlv(out, 8, name, list);
}

// Hands out a copy made with malloc, which the caller must free. *value has to be null on entry,
// so that a buffer still held there is not lost, and both outputs are written on success alone.
int GetDataAndLenFromTlv(void **value, uint32_t *len, const char *name, TlvBaseList list)
{
    if (value == nullptr) {
        LogMsg(KA_LOG_ERROR, "The value should not be NULL.");
        return KA_ERR_PARAM;
    }
    if (*value != nullptr) {
        LogMsg(KA_LOG_ERROR, "The *value should be NULL.");
        return KA_ERR_PARAM;
    }
    if (ListEmpty(list)) {
        LogMsg(KA_LOG_ERROR, "List is NULL.");
        return KA_ERR_PARAM;
    }
    int ret = CheckTlvName(name);
    if (ret != 0) {
        return ret;
    }
    if (len == nullptr) {
        LogMsg(KA_LOG_ERROR, "Value is NULL.");
        return KA_ERR_PARAM;
    }
    const TlvNode *node = FindNode(name, list);
    if (node == nullptr) {
        LogMsg(KA_LOG_ERROR, "The data (%s) is not exist in this list", name);
        return KA_ERR_TLV_NOT_FOUND;
    }
    if (node->value == nullptr) {
        LogMsg(KA_LOG_ERROR, "Data value is NULL.");
        return KA_ERR_TLV_NOT_FOUND;
    }
    void *copy = malloc(node->valueLen);
    if (copy == nullptr) {
        LogMsg(KA_LOG_ERROR, "Malloc value head failed.");
        return KA_ERR_ALLOC;
    }
    if (memcpy_s(copy, node->valueLen, node->value, node->valueLen) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to copy the value.");
        free(copy);
        return KA_ERR_MEMCPY;
    }
    *value = copy;
    *len = node->valueLen;
    return 0;
}

int GetSerializationSize(TlvBaseList list, uint32_t *size)
{
    if (list == nullptr || size == nullptr) {
        return KA_ERR_PARAM;
    }
    uint64_t total = 0;
    SerializedSize(list, &total);
    // Tested before the cast to 32 bits, while the total is still exact. A list with just a head
    // passes and gives TLV_HEADER_LEN.
    if (total > TLV_MAX_BUFFER_LEN) {
        return KA_ERR_SIZE;
    }
    *size = static_cast<uint32_t>(total);
    return 0;
}

// The caller owns the buffer and releases it with free. *outBuffer must be null on entry, and
// outputs are set once the whole list has been written. An empty list is refused, although
// GetSerializationSize can size one.
int TlvSerialization(void **outBuffer, uint32_t tag, uint32_t *size, TlvBaseList list)
{
    if (outBuffer == nullptr) {
        LogMsg(KA_LOG_ERROR, "The outBuffer should not be null.");
        return KA_ERR_PARAM;
    }
    if (*outBuffer != nullptr) {
        LogMsg(KA_LOG_ERROR, "The *outBuffer should be null.");
        return KA_ERR_PARAM;
    }
    if (tag > TLV_MAX_TAG) {
        LogMsg(KA_LOG_ERROR, "The tag of tlv is invalid.");
        return KA_ERR_PARAM;
    }
    if (size == nullptr) {
        LogMsg(KA_LOG_ERROR, "The size should not be null.");
        return KA_ERR_PARAM;
    }
    if (ListEmpty(list)) {
        LogMsg(KA_LOG_ERROR, "List is NULL.");
        return KA_ERR_PARAM;
    }
    uint32_t total = 0;
    if (GetSerializationSize(list, &total) != 0 || total == 0) {
        LogMsg(KA_LOG_ERROR, "Get buffer size failed.");
        return KA_ERR_PARAM;
    }
    // The writes below are not checked against total, so SerializedSize and the loop must count
    // the same fields; a field added to one has to be added to the other.
    unsigned char *buf = static_cast<unsigned char *>(calloc(1, total));
    if (buf == nullptr) {
        LogMsg(KA_LOG_ERROR, "Malloc outBuffer failed.");
        return KA_ERR_ALLOC;
    }
    size_t off = 0;
    PutU32(buf, &off, tag);
    // The body length leaves out the header: a list with the single 15-byte entry "ab" stores 15
    // here.
    PutU32(buf, &off, total - TLV_HEADER_LEN);
    for (const TlvNode *n = list->next; n != nullptr; n = n->next) {
        PutU32(buf, &off, n->nameLen);
        memcpy(buf + off, n->name, n->nameLen);
        off += n->nameLen;
        PutU32(buf, &off, n->valueLen);
        memcpy(buf + off, n->value, n->valueLen);
        off += n->valueLen;
    }
    *outBuffer = buf;
    *size = total;
    return 0;
}

uint32_t GetTagFromBuf(const void *buf, uint32_t len)
{
    if (buf == nullptr || len < 4) {
        LogMsg(KA_LOG_ERROR, "Get buffer is NULL or length is too short.");
        return KA_ERR_PARAM;
    }
    uint32_t tag = 0;
    // memcpy because the caller's buffer need not be aligned; the byte order is the one PutU32
    // wrote.
    memcpy(&tag, buf, sizeof(tag));
    return tag;
}

// Frees the head as well and leaves *list null, so a second call finds nothing to free and the
// variable can be passed to TlvDeserialization again.
void FreeList(TlvBaseList *list)
{
    if (list == nullptr) {
        LogMsg(KA_LOG_ERROR, "The tlvBaseList is NULL.");
        return;
    }
    if (*list == nullptr) {
        LogMsg(KA_LOG_INFO, "List is NULL.");
        return;
    }
    while (*list != nullptr) {
        // Read before the node is freed, since its next pointer goes with it.
        TlvNode *next = (*list)->next;
        FreeNode(*list);
        *list = next;
    }
}

int TlvDeserialization(const void *inBuffer, uint32_t inBufLen, TlvBaseList *list)
{
    if (inBuffer == nullptr) {
        LogMsg(KA_LOG_ERROR, "InBuffer is NULL.");
        return KA_ERR_PARAM;
    }
    if (inBufLen < TLV_HEADER_LEN || inBufLen > TLV_MAX_BUFFER_LEN) {
        LogMsg(KA_LOG_ERROR, "InBufLen is invalid.");
        return KA_ERR_TLV_LENGTH;
    }
    ByteReader reader(inBuffer, inBufLen);
    uint32_t tag = 0;
    uint32_t bodyLen = 0;
    // The results can go unchecked because the length test above has made sure that the header is
    // there.
    reader.ReadU32(&tag);
    reader.ReadU32(&bodyLen);
    // The sum is made in 64 bits, because a bodyLen near 2^32 would wrap in 32 bits and could
    // match a small inBufLen. Demanding equality refuses both a cut-off buffer and one with extra
    // bytes at the end.
    if (static_cast<uint64_t>(bodyLen) + TLV_HEADER_LEN != inBufLen) {
        LogMsg(KA_LOG_ERROR, "The inBufferLen is invalid: inBufLen = %u, valueLen = %u", inBufLen, bodyLen);
        return KA_ERR_TLV_LENGTH;
    }
    if (list == nullptr) {
        LogMsg(KA_LOG_ERROR, "The tlvBaseList is NULL.");
        return KA_ERR_PARAM;
    }
    if (*list != nullptr) {
        LogMsg(KA_LOG_ERROR, "The *tlvBaseList is not NULL.");
        return KA_ERR_PARAM;
    }
    *list = InitTlvBaseList();
    if (*list == nullptr) {
        LogMsg(KA_LOG_ERROR, "List is NULL.");
        return KA_ERR_TLV_HEAD;
    }
    // A body length of zero skips the loop and succeeds with an empty list.
    while (reader.Left() > 0) {
        TlvNode *node = nullptr;
        if (ParseEntry(reader, &node) != 0) {
            LogMsg(KA_LOG_ERROR, "Failed to get the tlv.");
            // Drops the entries parsed so far and sets *list back to null, so the caller does not
            // see part of a list.
            FreeList(list);
            return KA_ERR_TLV_MALFORMED;
        }
        LinkBehindHead(*list, node);
    }
    return 0;
}

}  // extern "C"
