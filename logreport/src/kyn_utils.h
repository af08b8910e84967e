// Common helpers of the log report tool: zeroing allocators, strict number
// parsing, text helpers, the container test, directory removal and the
// compact time text.
#ifndef LOGREPORT_KYN_UTILS_H
#define LOGREPORT_KYN_UTILS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

void *KynMalloc(size_t size);
// As KynMalloc, but says on standard output why it failed.
void *KynXmalloc(size_t size);
void KynFree(void *p);
void LogFree(void *p);

// Owns a block of KynMalloc/KynXmalloc.
struct KynFreeDeleter {
    void operator()(void *p) const { KynFree(p); }
};
using KynBuf = std::unique_ptr<char, KynFreeDeleter>;

void KynToUpper(char *str, uint32_t len);
// The length, or all ones when it does not fit 32 bits.
uint32_t LogStrlen(const char *str);
// Whole-text decimal parsing; 0 or -1. The value is stored even on failure.
int32_t LogStrToInt(const char *str, int64_t *num);
int32_t LogStrToUint(const char *str, uint32_t *num);

// True when "/.dockerenv" exists.
bool KynIsDockerEnv();

// Removes a directory tree at most 7 levels deep (callers pass level 0);
// links are removed, never followed. 0 or -1.
int32_t KynRemoveDir(const char *dirName, int32_t level);
// The same for the folder `name` of the open folder parentFd, which is
// entered without following a link.
int32_t KynRemoveDirAt(int parentFd, const char *name, int32_t level);
constexpr int32_t KYN_REMOVE_DIR_MAX_LEVEL = 7;
// Removes the folder dirFd and then its parents while each is empty:
// names[i] is the name of the parent of names[i + 1], the last one that of
// dirFd itself. Each is removed through its parent, reached as ".." of the
// folder below it (never a link) and checked to still hold that folder; a
// folder that holds anything, was moved or can not be reached stops the
// climb, all under the folder lock (seam/folder_lock.h). The caller keeps
// dirFd.
void KynRemoveEmptyDirsUp(int dirFd, const std::vector<std::string> &names);

// Local time as "YYYYMMDDhhmmss"; 0 or -1.
int32_t KynGetTimeStr(char *timeBuffer, uint32_t bufLen);

#endif
