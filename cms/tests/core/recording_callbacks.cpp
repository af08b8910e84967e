/*
 * Backs the library's memory, file and log callbacks with the C library and adds two pieces of
 * process-wide state for the tests to steer. FailAllocation arms a countdown that CmsvkMalloc
 * spends, and CmsvkLogPrint appends to the list that LoggedEntries returns by reference. Nothing
 * here resets either one between tests, so callers must do it.
 */
#include "recording_callbacks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmsvk/cmsvk_callbacks.h"

namespace cmstest {
namespace {
int g_failIn = 0;
}
std::vector<LogEntry> &LoggedEntries()
{
    static std::vector<LogEntry> entries;
    return entries;
}
void FailAllocation(int n)
{
    g_failIn = n;
}
}  // namespace cmstest

extern "C" {

uint32_t CmsvkMalloc(void **out, uint32_t size)
{
    if (out == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    if (size == 0) {
        return CMSVK_ERR_NO_MEMORY;
    }
    // With a countdown of 2, the first call lowers it to 1 and allocates, the second reaches 0 and
    // fails, and later calls succeed. Null outputs and zero sizes return earlier and don't count.
    if (cmstest::g_failIn > 0 && --cmstest::g_failIn == 0) {
        return CMSVK_ERR_NO_MEMORY;
    }
    *out = malloc(size);
    return *out == nullptr ? CMSVK_ERR_NO_MEMORY : CMSVK_OK;
}
void CmsvkFree(void *p)
{
    free(p);
}
void *CmsvkFileOpen(const char *path, const char *mode)
{
    return fopen(path, mode);
}
uint32_t CmsvkFileRead(void *buf, uint32_t len, void *file)
{
    return static_cast<uint32_t>(fread(buf, 1, len, static_cast<FILE *>(file)));
}
int32_t CmsvkFileClose(void *file)
{
    return fclose(static_cast<FILE *>(file));
}
uint32_t CmsvkFileGetSize(void *file)
{
    FILE *f = static_cast<FILE *>(file);
    long pos = ftell(f);
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, pos, SEEK_SET);
    return size < 0 ? 0 : static_cast<uint32_t>(size);
}
void CmsvkLogPrint(uint32_t level, const char *, uint32_t, const char *func, uint32_t code, const char *message)
{
    cmstest::LoggedEntries().push_back({level, func, code, message});
}
}  // extern "C"
