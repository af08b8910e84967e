/*
 * Bounds-checked memory, string, formatted-output and formatted-input
 * functions.
 *
 * Every destination comes with its size (destMax). A call that would not fit
 * is refused with a small error number and leaves the destination in a
 * defined state: untouched for codes 22 and 34, cleared for the codes that
 * carry the +128 mark (copies zero it, fills fill it, string functions write a
 * terminator at its first byte).
 */
#ifndef BOUNDSAFE_H
#define BOUNDSAFE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifndef EOK
#define EOK 0
#endif

/* Result codes of the memory and string functions. */
#define BOUNDS_EOK 0
#define BOUNDS_EINVAL 22                   /* destination pointer is null */
#define BOUNDS_ERANGE 34                   /* destMax is 0 or above the limit */
#define BOUNDS_EINVAL_AND_RESET (22 + 128) /* null source / unterminated dest */
#define BOUNDS_ERANGE_AND_RESET (34 + 128) /* the data does not fit */
#define BOUNDS_EOVERLAP_AND_RESET (54 + 128) /* source and destination overlap */

/* Largest destination size or count any function accepts. */
#define BOUNDS_MAX_SIZE 0x7FFFFFFFUL

#ifdef __cplusplus
extern "C" {
#endif

/* memory */
int memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
int memmove_s(void *dest, size_t destMax, const void *src, size_t count);
int memset_s(void *dest, size_t destMax, int c, size_t count);
int memcpy_sOptAsm(void *dest, size_t destMax, const void *src, size_t count);
int memcpy_sOptTc(void *dest, size_t destMax, const void *src, size_t count);
int memset_sOptAsm(void *dest, size_t destMax, int c, size_t count);
int memset_sOptTc(void *dest, size_t destMax, int c, size_t count);

/* strings */
int strcpy_s(char *strDest, size_t destMax, const char *strSrc);
int strncpy_s(char *strDest, size_t destMax, const char *strSrc, size_t count);
int strcat_s(char *strDest, size_t destMax, const char *strSrc);
int strncat_s(char *strDest, size_t destMax, const char *strSrc, size_t count);
char *strtok_s(char *strToken, const char *strDelimit, char **context);
char *gets_s(char *buffer, size_t destMax);
int strcpy_error(char *strDest, size_t destMax, const char *strSrc);
int strncpy_error(char *strDest, size_t destMax, const char *strSrc, size_t count);

/* formatted output */
int sprintf_s(char *strDest, size_t destMax, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList);
int snprintf_s(char *strDest, size_t destMax, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int vsnprintf_s(char *strDest, size_t destMax, size_t count, const char *format, va_list argList);
int snprintf_truncated_s(char *strDest, size_t destMax, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf_truncated_s(char *strDest, size_t destMax, const char *format, va_list argList);
int SecVsnprintfImpl(char *string, size_t count, const char *format, va_list argList);

/* formatted input: string targets (%c, %s, %[) take a pointer and an
 * unsigned int size in elements. */
struct SecFileStream;
int sscanf_s(const char *buffer, const char *format, ...);
int vsscanf_s(const char *buffer, const char *format, va_list argList);
int scanf_s(const char *format, ...);
int vscanf_s(const char *format, va_list argList);
int fscanf_s(FILE *stream, const char *format, ...);
int vfscanf_s(FILE *stream, const char *format, va_list argList);
int SecInputS(struct SecFileStream *stream, const char *cFormat, va_list argList);
void SecClearDestBuf(const char *buffer, const char *format, va_list argList);

#ifdef __cplusplus
}
#endif


/*
 * Inline forms of the three hottest functions. In optimised builds the
 * success path is expanded at the call site and costs a few comparisons over
 * the C library; every other case calls the library's exported classifier, so
 * codes and clearing are exactly those of the library functions. Define
 * BOUNDS_NO_INLINE to always call the library. `(memcpy_s)(...)` and
 * `&memcpy_s` still name the library functions.
 */
#include <stdint.h>
#include <string.h>

/*
 * Copies a short string, n bytes with its terminator (1 to
 * BOUNDS_SHORT_COPY), with fixed-size moves picked by the length instead of
 * a call: whole 8-byte words when source and destination are both 8-byte
 * aligned, overlapping pieces of 16, 8, 4 or 1 bytes otherwise. Shared by
 * the library's strcpy_s and the inline form below.
 */
#define BOUNDS_SHORT_COPY 32
static inline __attribute__((always_inline)) void BoundsCopyShort(char *d, const char *s, size_t n)
{
    if ((((uintptr_t)d | (uintptr_t)s) & 7) == 0) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            memcpy(d + i, s + i, 8);
        }
        if (i < n && n >= 8) {
            memcpy(d + n - 8, s + n - 8, 8); /* the last word, overlapping */
        } else {
            for (; i < n; ++i) {
                d[i] = s[i];
            }
        }
    } else if (n >= 16) {
        memcpy(d, s, 16);
        memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        memcpy(d, s, 8);
        memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        memcpy(d, s, 4);
        memcpy(d + n - 4, s + n - 4, 4);
    } else {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

#if defined(__OPTIMIZE__) && !defined(BOUNDS_NO_INLINE) && !defined(BOUNDS_BUILDING_LIBRARY)

static inline __attribute__((always_inline)) int BoundsMemcpyInline(void *dest, size_t destMax,
                                                                    const void *src, size_t count)
{
    const char *d = (const char *)dest;
    const char *s = (const char *)src;
    if (__builtin_expect(d != NULL && s != NULL && count - 1 < destMax &&
                             destMax <= BOUNDS_MAX_SIZE &&
                             ((s < d && s + count <= d) || (d < s && d + count <= s)), 1)) {
        memcpy(dest, src, count);
        return BOUNDS_EOK;
    }
    return (memcpy_s)(dest, destMax, src, count);
}

static inline __attribute__((always_inline)) int BoundsMemsetInline(void *dest, size_t destMax,
                                                                    int c, size_t count)
{
    if (__builtin_expect(dest != NULL && destMax <= BOUNDS_MAX_SIZE && count <= destMax, 1)) {
        memset(dest, c, count);
        return BOUNDS_EOK;
    }
    return (memset_s)(dest, destMax, c, count);
}

static inline __attribute__((always_inline)) int BoundsStrcpyInline(char *dest, size_t destMax,
                                                                    const char *src)
{
    if (__builtin_expect(dest != NULL && src != NULL && destMax - 1 < BOUNDS_MAX_SIZE, 1)) {
        size_t n = strnlen(src, destMax) + 1;
        if (__builtin_expect(n <= destMax && (src + n <= dest || dest + n <= src), 1)) {
            /* A source the compiler knows to be shorter than the fixed-size
             * moves (a string literal) is copied with one plain memcpy: its
             * length folds to a constant and no move can reach past it. */
            if (n <= BOUNDS_SHORT_COPY && __builtin_object_size(src, 0) >= BOUNDS_SHORT_COPY) {
                BoundsCopyShort(dest, src, n);
            } else {
                memcpy(dest, src, n);
            }
            return BOUNDS_EOK;
        }
    }
    return (strcpy_s)(dest, destMax, src);
}

#define memcpy_s(dest, destMax, src, count) BoundsMemcpyInline((dest), (destMax), (src), (count))
#define memset_s(dest, destMax, c, count) BoundsMemsetInline((dest), (destMax), (c), (count))
#define strcpy_s(dest, destMax, src) BoundsStrcpyInline((dest), (destMax), (src))
#endif

#endif /* BOUNDSAFE_H */
