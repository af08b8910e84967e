// Memory, path and file helpers of the agent. Every file the agent touches
// goes through them: symbolic links are refused anywhere in a path, files
// are opened without following links and created with mode 0600.
#ifndef KEYAGENT_KA_FILE_H
#define KEYAGENT_KA_FILE_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "keyagent/ka_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum KaPathMode {
    KA_PATH_MUST_EXIST = 1,
    KA_PATH_MAY_BE_MISSING = 2,  // its directory must exist
};

enum KaPathType {
    KA_PATH_FILE = 1,
    KA_PATH_DIR = 2,
};

enum KaHashType {
    KA_HASH_SHA256 = 0,
    KA_HASH_SHA384 = 1,
    KA_HASH_SHA512 = 2,
};

#define KA_KSF_ERASE_MAX_LEN 2097152U

bool MemAllocate(void **p, uint32_t size, uint8_t fill);
void FreePtr(void **p);
bool MallocBytes(ByteBuf *b, uint32_t size);
void FreeBytes(ByteBuf *b);
void SecureFreeBytes(ByteBuf *b);

int CheckPathLength(const char *path);
bool IsParentDirReachable(const char *path);
bool IsPathSymlink(const char *path, int mode);
bool IsPathValid(const char *path, int type, int mode);
bool IsTwoFilePathSame(const char *path1, const char *path2);
int GenerateBackupKsfPath(char *out, uint32_t outSize, const char *ksfPath);

bool OpenFileNoFollow(const char *path, const char *mode, FILE **out);
FILE *FopenWrapper(const char *path, const char *mode);
bool GetRealPathAndFopen(const char *path, const char *mode, FILE **out);
FILE *CreateFile(const char *path, int *fd);
void CloseFile(FILE **file);
int ChmodFile(const char *path, mode_t mode);
int CopyFile(const char *src, const char *dst, mode_t mode, uint64_t maxSize);
int SecureEraseFile(const char *path, uint32_t maxLen);
int SecureEraseKsfFile(const char *mainPath, const char *backupPath);
int CheckFileSize(const char *path, uint64_t maxSize);
bool ComputeFileHash(int hashType, const char *path, ByteBuf *digest);
bool ComputeFileHashWithoutRealPath(int hashType, const char *path, ByteBuf *digest);

#ifdef __cplusplus
}
#endif

#endif
