// Shared helpers of the bounds-checked functions. Internal: nothing here is
// exported from the library.
#ifndef BOUNDS_INTERNAL_H
#define BOUNDS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "boundsafe.h"

namespace bounds {

inline constexpr size_t kMaxSize = BOUNDS_MAX_SIZE;

// destMax (or a count) inside 1..kMaxSize.
inline bool SizeInRange(size_t n) { return n - 1 < kMaxSize; }

// True when [a, a + alen) and [b, b + blen) share at least one byte.
inline bool Overlaps(const void *a, size_t alen, const void *b, size_t blen)
{
    auto pa = reinterpret_cast<uintptr_t>(a);
    auto pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb ? pb - pa < alen : pa - pb < blen;
}

}  // namespace bounds

#if defined(__GNUC__)
#define BOUNDS_LIKELY(x) __builtin_expect(!!(x), 1)
#define BOUNDS_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define BOUNDS_LIKELY(x) (x)
#define BOUNDS_UNLIKELY(x) (x)
#endif

#endif
