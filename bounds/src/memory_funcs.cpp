// memcpy_s, memmove_s, memset_s and their trusted-caller / small-size forms.
//
// The success path is one comparison chain and one call of the C library;
// every failure goes to a separate classifier so the hot path stays short.
#include <array>
#include <cstring>
#include <utility>

#include "bounds_internal.h"

using bounds::kMaxSize;

namespace {

// Fixed-size copies and fills compile to straight-line stores; a table of
// them, indexed by the count, replaces the library call for small sizes.
using CopyFn = void (*)(void *, const void *);
using FillFn = void (*)(void *, int);

// N = 0 is instantiated too and copies nothing, so a zero count needs no branch of its own.
template <size_t N>
void CopyN(void *d, const void *s) { std::memcpy(d, s, N); }
template <size_t N>
void FillN(void *d, int c) { std::memset(d, c, N); }

// The index pack expands in order, so entry i is CopyN<i> and the count itself is the index: a
// 13-byte copy goes through entry 13.
template <size_t... I>
constexpr std::array<CopyFn, sizeof...(I)> MakeCopyTable(std::index_sequence<I...>)
{
    return {&CopyN<I>...};
}
template <size_t... I>
constexpr std::array<FillFn, sizeof...(I)> MakeFillTable(std::index_sequence<I...>)
{
    return {&FillN<I>...};
}

// Both limits are inclusive. The + 1 below gives 65 and 33 entries, for counts 0..64 and 0..32;
// without it a count of exactly 64 or 32 would read past the end of its table.
constexpr size_t kSmallCopy = 64;
constexpr size_t kSmallFill = 32;
constexpr auto kCopyTable = MakeCopyTable(std::make_index_sequence<kSmallCopy + 1>{});
constexpr auto kFillTable = MakeFillTable(std::make_index_sequence<kSmallFill + 1>{});

inline void CopyBytes(void *d, const void *s, size_t n)
{
    if (n <= kSmallCopy) {
        kCopyTable[n](d, s);
    } else {
        std::memcpy(d, s, n);
    }
}

inline void FillBytes(void *d, int c, size_t n)
{
    if (n <= kSmallFill) {
        kFillTable[n](d, c);
    } else {
        std::memset(d, c, n);
    }
}

// Ranges that merely touch are disjoint: with dest = src + 4, a count of 4 passes and 5 fails.
// Equal pointers satisfy neither strict comparison and give false even for count 0, which
// SecMemcpyError then has to sort out.
inline bool Disjoint(const void *dest, const void *src, size_t count)
{
    auto d = reinterpret_cast<const char *>(dest);
    auto s = reinterpret_cast<const char *>(src);
    return (s < d && s + count <= d) || (d < s && d + count <= s);
}

// Failure classifier of memcpy_s and its forms: only reached when the fast
// path's conditions do not all hold.
__attribute__((noinline, cold)) int SecMemcpyError(void *dest, size_t destMax, const void *src,
                                                  size_t count)
{
    // Size and pointer are both checked before the first write, because the resets below clear
    // destMax bytes at dest.
    if (destMax == 0 || destMax > kMaxSize) {
        return BOUNDS_ERANGE;
    }
    if (dest == nullptr) {
        return BOUNDS_EINVAL;
    }
    if (src == nullptr) {
        std::memset(dest, 0, destMax);
        return BOUNDS_EINVAL_AND_RESET;
    }
    if (count > destMax) {
        std::memset(dest, 0, destMax);
        return BOUNDS_ERANGE_AND_RESET;
    }
    // Disjoint is false for equal pointers, so that case is taken out first; otherwise a copy onto
    // itself would wipe the data.
    if (dest != src && count != 0 && !Disjoint(dest, src, count)) {
        std::memset(dest, 0, destMax);
        return BOUNDS_EOVERLAP_AND_RESET;
    }
    return BOUNDS_EOK;  // dest == src or count == 0: nothing to do
}

__attribute__((noinline, cold)) int SecMemsetError(void *dest, size_t destMax, int c, size_t count)
{
    (void)count;
    if (destMax == 0 || destMax > kMaxSize) {
        return BOUNDS_ERANGE;
    }
    if (dest == nullptr) {
        return BOUNDS_EINVAL;
    }
    // The tests above leave count > destMax as the sole reason to be here, which is why count goes
    // unused. The whole destination gets the caller's byte c, not zero as in SecMemcpyError.
    std::memset(dest, c, destMax);  // count > destMax
    return BOUNDS_ERANGE_AND_RESET;
}

// A false checkMax leaves out just the kMaxSize ceiling. destMax == 0 needs no test, since a
// non-zero count that is <= destMax implies destMax >= 1.
inline bool MemcpyFast(void *dest, size_t destMax, const void *src, size_t count, bool checkMax)
{
    return BOUNDS_LIKELY(dest != nullptr && src != nullptr && count <= destMax &&
                         (!checkMax || destMax <= kMaxSize) && count != 0 &&
                         Disjoint(dest, src, count));
}

}  // namespace

extern "C" {

int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (MemcpyFast(dest, destMax, src, count, true)) {
        std::memcpy(dest, src, count);
        return BOUNDS_EOK;
    }
    return SecMemcpyError(dest, destMax, src, count);
}

int memcpy_sOptAsm(void *dest, size_t destMax, const void *src, size_t count)
{
    if (MemcpyFast(dest, destMax, src, count, true)) {
        CopyBytes(dest, src, count);
        return BOUNDS_EOK;
    }
    return SecMemcpyError(dest, destMax, src, count);
}

// The ceiling is skipped on the fast path, but a call that fails for another reason still meets it
// in SecMemcpyError and then returns BOUNDS_ERANGE with nothing cleared.
int memcpy_sOptTc(void *dest, size_t destMax, const void *src, size_t count)
{
    if (MemcpyFast(dest, destMax, src, count, false)) {
        CopyBytes(dest, src, count);
        return BOUNDS_EOK;
    }
    return SecMemcpyError(dest, destMax, src, count);
}

int memmove_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (destMax == 0 || destMax > kMaxSize) {
        return BOUNDS_ERANGE;
    }
    if (dest == nullptr) {
        return BOUNDS_EINVAL;
    }
    if (src == nullptr) {
        std::memset(dest, 0, destMax);
        return BOUNDS_EINVAL_AND_RESET;
    }
    if (count > destMax) {
        std::memset(dest, 0, destMax);
        return BOUNDS_ERANGE_AND_RESET;
    }
    // Overlap is legal here, so there is no Disjoint test and memmove does the copy.
    if (dest != src && count != 0) {
        std::memmove(dest, src, count);
    }
    return BOUNDS_EOK;
}

int memset_s(void *dest, size_t destMax, int c, size_t count)
{
    if (BOUNDS_LIKELY(dest != nullptr && destMax <= kMaxSize && count <= destMax)) {
        std::memset(dest, c, count);
        return BOUNDS_EOK;
    }
    return SecMemsetError(dest, destMax, c, count);
}

int memset_sOptAsm(void *dest, size_t destMax, int c, size_t count)
{
    if (BOUNDS_LIKELY(dest != nullptr && destMax <= kMaxSize && count <= destMax)) {
        FillBytes(dest, c, count);
        return BOUNDS_EOK;
    }
    return SecMemsetError(dest, destMax, c, count);
}

int memset_sOptTc(void *dest, size_t destMax, int c, size_t count)
{
    // An oversized destMax with a fitting count succeeds here, unlike in memset_s.
    if (BOUNDS_LIKELY(dest != nullptr && count <= destMax)) {
        FillBytes(dest, c, count);
        return BOUNDS_EOK;
    }
    return SecMemsetError(dest, destMax, c, count);
}

}  // extern "C"
