/*
 * Hands out zeroed malloc blocks, which callers release with IdeXfree; a zero size or a failure
 * gives null.
 */
#include <cstdlib>

#include "boundsafe.h"
#include "zdx_log.h"
#include "zdx_types.h"

namespace Zdx {

void *IdeXmalloc(size_t size)
{
    if (size == 0) {
        return nullptr;
    }
    void *p = std::malloc(size);
    if (p == nullptr) {
        ZDX_LOGE("ran out of memory while trying to allocate %zu bytes", size);
        return nullptr;
    }
    int err = memset_s(p, size, 0, size);
    if (err != 0) {
        std::free(p);
        ZDX_LOGE("memory clear failed, err: %d", err);
        return nullptr;
    }
    return p;
}

// Copies into a new block and leaves old for the caller to free. Going from 8 bytes to 12 copies 8
// and leaves the last 4 zero.
void *IdeXrmalloc(const void *old, size_t oldLength, size_t newSize)
{
    if (newSize == 0) {
        return nullptr;
    }
    void *p = IdeXmalloc(newSize);
    if (p == nullptr || old == nullptr) {
        return p;
    }
    size_t keep = oldLength < newSize ? oldLength : newSize;
    if (keep > 0 && memcpy_s(p, newSize, old, keep) != 0) {
        IdeXfree(p);
        return nullptr;
    }
    return p;
}

void IdeXfree(void *p)
{
    if (p != nullptr) {
        std::free(p);
    }
}

}  // namespace Zdx
