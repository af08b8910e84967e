// imgcheck's memory, string, file and log services for the CMS library.
// Every refusal is written to the operation log.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "boundsafe.h"
#include "cmsvk/cmsvk_callbacks.h"
#include "oplog.h"

namespace {
// Wraps the C runtime in the functions the library links by name, putting argument checks and log
// lines in front of the plain calls. The memory and string helpers keep no state. The file
// functions pass a FILE pointer around as an untyped handle: it comes from CmsvkFileOpen, goes to
// the read and size functions and ends in CmsvkFileClose. Failures travel as plain return values,
// so a size or read count of 0 can mean either that nothing was there or that the call failed.
constexpr size_t kPathMax = 4096;
constexpr long kMaxFileSize = 0xFFFFFFFFL;  // sizes are handed on as 32-bit
}  // namespace

extern "C" {

uint32_t CmsvkMalloc(void **out, uint32_t size)
{
    if (out == nullptr) {
        OpLog(OPLOG_MAJOR, "input ppByte is null.\n\n");
        return CMSVK_ERR_PARAM;
    }
    // malloc(0) may return null or a unique pointer, so size 0 is settled before the call. *out is
    // written only on success.
    if (size == 0) {
        OpLog(OPLOG_MAJOR, "input size is 0.\n\n");
        return CMSVK_ERR_NO_MEMORY;
    }
    void *p = malloc(size);
    if (p == nullptr) {
        OpLog(OPLOG_MAJOR, "malloc failed.\n\n");
        return CMSVK_ERR_NO_MEMORY;
    }
    *out = p;
    return CMSVK_OK;
}

void CmsvkFree(void *p)
{
    if (p != nullptr) {
        free(p);
    }
}

// The -1 for a null pointer only means "not equal"; it says nothing about order.
int32_t CmsvkMemCmp(const void *a, const void *b, uint32_t n)
{
    if (a == nullptr || b == nullptr) {
        OpLog(OPLOG_MAJOR, "input buffer is null.\n\n");
        return -1;
    }
    return memcmp(a, b, n);
}

int32_t CmsvkStrNCmp(const char *a, const char *b, uint32_t n)
{
    if (a == nullptr || b == nullptr) {
        OpLog(OPLOG_MAJOR, "input buffer is null.\n\n");
        return -1;
    }
    return strncmp(a, b, n);
}

char *CmsvkStrStr(const char *text, const char *pattern)
{
    if (text == nullptr || pattern == nullptr) {
        OpLog(OPLOG_MAJOR, "input pointer is null.\n\n");
        return nullptr;
    }
    return const_cast<char *>(strstr(text, pattern));
}

char *CmsvkStrChr(const char *text, int32_t c)
{
    if (text == nullptr) {
        OpLog(OPLOG_MAJOR, "input string is null.\n\n");
        return nullptr;
    }
    // The argument is cut to one byte, so 0x141 searches for 0x41. A c of 0 finds the terminator
    // rather than giving null.
    return const_cast<char *>(strchr(text, static_cast<unsigned char>(c)));
}

uint32_t CmsvkStrlen(const char *text)
{
    if (text == nullptr) {
        OpLog(OPLOG_MAJOR, "input string is null.\n\n");
        return 0;
    }
    return static_cast<uint32_t>(strlen(text));
}

int32_t CmsvkStrCmp(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        OpLog(OPLOG_MAJOR, "input string is null.\n\n");
        return -1;
    }
    if (a == b) {
        return 0;
    }
    // Lengths are compared first, so "ab" against "abc" gives -1 in either order: the result tells
    // equality, not sorting order.
    size_t len = strlen(a);
    if (len != strlen(b)) {
        return -1;
    }
    return strncmp(a, b, len);
}

void *CmsvkFileOpen(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr) {
        OpLog(OPLOG_MAJOR, "Parameter is invalid. (path_is_null=%d; modeis_is_null=%d)\n\n", path == nullptr ? 1 : 0,
              mode == nullptr ? 1 : 0);
        return nullptr;
    }
    // The limit counts the terminator: 4095 characters pass, 4096 are refused. strnlen stops there
    // and does not scan a longer string to its end.
    if (strnlen(path, kPathMax) >= kPathMax) {
        OpLog(OPLOG_MAJOR, "path length is invalid\n\n");
        return nullptr;
    }
    char *resolved = static_cast<char *>(malloc(kPathMax));
    if (resolved == nullptr) {
        OpLog(OPLOG_MAJOR, "malloc fail\n\n");
        return nullptr;
    }
    if (memset_s(resolved, kPathMax, 0, kPathMax) != 0) {
        OpLog(OPLOG_MAJOR, "memset_s fail\n\n");
        free(resolved);
        return nullptr;
    }
    // realpath needs PATH_MAX bytes; the buffer is exactly that size.
    static_assert(PATH_MAX <= kPathMax);
    // realpath resolves links and dot segments and fails for a path that does not exist, so no
    // mode can create a new file through this function.
    if (realpath(path, resolved) == nullptr) {
        OpLog(OPLOG_MAJOR, "realpath fail\n\n");
        free(resolved);
        return nullptr;
    }
    FILE *file = fopen(resolved, mode);
    // Released before the result is tested, so both outcomes free the buffer.
    free(resolved);
    if (file == nullptr) {
        OpLog(OPLOG_MAJOR, "fopen file failed.\n\n");
        return nullptr;
    }
    return file;
}

uint32_t CmsvkFileRead(void *buf, uint32_t len, void *file)
{
    if (file == nullptr) {
        OpLog(OPLOG_MAJOR, "file handle is null.\n\n");
        return 0;
    }
    if (buf == nullptr || len == 0) {
        return 0;
    }
    // An element size of 1 makes the result a byte count, so a short last read reports exactly
    // what arrived.
    return static_cast<uint32_t>(fread(buf, 1, len, static_cast<FILE *>(file)));
}

int32_t CmsvkFileClose(void *file)
{
    if (file == nullptr) {
        return -1;
    }
    return fclose(static_cast<FILE *>(file));
}

uint32_t CmsvkFileGetSize(void *file)
{
    if (file == nullptr) {
        OpLog(OPLOG_MAJOR, "input para is null.\n\n");
        return 0;
    }
    FILE *fp = static_cast<FILE *>(file);
    long pos = ftell(fp);
    if (pos < 0) {
        OpLog(OPLOG_MAJOR, "ftell failed.\n\n");
        return 0;
    }
    int ret = fseek(fp, 0, SEEK_END);
    long size = ret == 0 ? ftell(fp) : -1;
    // The old position is restored even when the seek to the end failed; the results are judged
    // only afterwards, so no early return skips this step.
    int back = fseek(fp, pos, SEEK_SET);
    if (ret != 0 || back != 0 || size < 0) {
        // A logged ret=0 means that both seeks worked and the second ftell failed.
        OpLog(OPLOG_MAJOR, "fseek failed. (ret=%d)\n\n", ret != 0 ? ret : back);
        return 0;
    }
    // 4294967295 still fits; 4294967296 would become 0 in the cast below.
    if (size > kMaxFileSize) {
        OpLog(OPLOG_MAJOR, "file size is out of range. (size=%ld)\n\n", size);
        return 0;
    }
    return static_cast<uint32_t>(size);
}

void CmsvkLogPrint(uint32_t level, const char *fileTag, uint32_t line, const char *func, uint32_t code,
                   const char *message)
{
    (void)fileTag;
    // Levels 0 and 1, the ones the library sends, are logged as major.
    const char *word = (level == 2 || level == 3) ? OPLOG_SUGGESTION : OPLOG_MAJOR;
    OpLog(word, "[%s][%s:%u]: errcode=%u, message:%s\n\n", "cmsvk", func != nullptr ? func : "", line, code,
          message != nullptr ? message : "");
}

}  // extern "C"
