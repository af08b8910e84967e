// Every file and directory of the black-box output: saving buffers, the DONE
// marker, creating directories with their parents, the fixed sub-directories
// and the final read-only pass. Paths are bounded to 256 bytes.
#ifndef BBOX_FS_H
#define BBOX_FS_H

#include <cstdint>

constexpr uint32_t BBOX_PATH_LEN = 256;
constexpr uint32_t BBOX_FILE_MODE = 0600;
constexpr uint32_t BBOX_DIR_MODE = 0700;
constexpr uint32_t BBOX_READONLY_MODE = 0400;

enum BboxDoneStat : int32_t {
    STORE_STARTING = 0,
    STORE_COMPLETED = 1,
    STORE_DONE = 2,
    STORE_FAILED = 3,
    STORE_MAX = 4,
};

extern const char *const g_doneFileStr[STORE_MAX + 1];

// "%s/%s": characters written, or -1 when it does not fit in len bytes.
int32_t BboxFormatPath(char *buf, uint32_t len, const char *parent, const char *child);
// "%s/device-%u".
int32_t BboxFormatDevicePath(char *buf, uint32_t len, const char *parent, uint32_t dev);
// Creates the directory and every missing parent (at most 255 characters).
int32_t BboxMkdirRecur(const char *dirPath);
int32_t BboxAgeAddFolder(const char *oldPath, const char *folder, char *newPath, uint32_t len);
int32_t BboxCreateBboxSubPath(char *subPath, uint32_t len, const char *logPath);
int32_t BboxCreateMntnSubPath(char *subPath, uint32_t len, const char *logPath);
int32_t BboxCreateLogSubPath(char *subPath, uint32_t len, const char *logPath);
// Writes every byte of buf to logPath/fileName, appending when isAppend is 1
// and replacing otherwise: len, or -1 (a short write is a failure).
int32_t BboxSaveBuf2Fs(const char *logPath, const char *fileName, const void *buf, uint32_t len, uint32_t isAppend);
// The same, into the "log" sub-directory of logPath.
int32_t BboxSaveLogBuf2Fs(const char *logPath, const char *fileName, const void *buf, uint32_t len,
                          uint32_t isAppend);
int32_t BboxWriteDoneFile(const char *path, int32_t stat);
// How many saves and folder creations failed in this process so far (a
// refused link, a failed open or write, a path that does not fit). Some
// parsers log such a loss and still answer 0; a caller that must not
// report success after losing output reads this count.
uint32_t BboxOutputFailures();
void BboxCountOutputFailure();
// Files below logPath get `mode`, directories 0700, at most recNum levels
// deep; links are left alone, and logPath keeps its own mode.
int32_t BboxDirChmod(const char *logPath, int32_t mode, uint32_t recNum);

#endif
