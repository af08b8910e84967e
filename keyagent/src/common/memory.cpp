// Allocation helpers shared by the agent and its plug-ins.
#include <cstdlib>
#include <cstring>

#include "boundsafe.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"

extern "C" {

// Allocates filled buffers and releases them, clearing the owner's pointer so that a repeated free
// does nothing. MemAllocate refuses a non-null *p, which would otherwise lose a live block, and a
// size of zero. MallocBytes builds on it, and SecureFreeBytes wipes the content before handing
// over to FreeBytes.
bool MemAllocate(void **p, uint32_t size, uint8_t fill)
{
    if (p == nullptr || *p != nullptr || size == 0) {
        LogMsg(KA_LOG_ERROR, "MemAlloc error: invalid param.\n");
        return false;
    }
    void *mem = malloc(size);
    if (mem == nullptr) {
        LogMsg(KA_LOG_ERROR, "MemAlloc error: failed to allocate memory.\n");
        return false;
    }
    memset(mem, fill, size);
    *p = mem;
    return true;
}

void FreePtr(void **p)
{
    if (p != nullptr && *p != nullptr) {
        free(*p);
        *p = nullptr;
    }
}

bool MallocBytes(ByteBuf *b, uint32_t size)
{
    if (b == nullptr) {
        LogMsg(KA_LOG_ERROR, "MallocBytes error: invalid param.\n");
        return false;
    }
    // The fresh null pointer satisfies MemAllocate, but b->data is overwritten unseen, so a buffer
    // still held there must be freed first.
    void *mem = nullptr;
    if (!MemAllocate(&mem, size, 0)) {
        return false;
    }
    b->data = static_cast<unsigned char *>(mem);
    b->len = size;
    return true;
}

void FreeBytes(ByteBuf *b)
{
    if (b == nullptr) {
        return;
    }
    free(b->data);
    b->data = nullptr;
    b->len = 0;
}

void SecureFreeBytes(ByteBuf *b)
{
    if (b == nullptr) {
        return;
    }
    if (b->data != nullptr && b->len != 0) {
        // Unlike a memset before free, this call is not optimised away.
        explicit_bzero(b->data, b->len);
    }
    FreeBytes(b);
}

}  // extern "C"
