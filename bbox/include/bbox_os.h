// The OS layer as the black-box dump uses it: files, directories, threads,
// locks and the clock. Results are 0 or -1 unless said otherwise.
#ifndef BBOX_OS_H
#define BBOX_OS_H

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "mm_file.h"
#include "mm_sys.h"
#include "mm_thread.h"

using BboxThreadT = mmThread;
using BboxThreadBlock = mmUserBlock_t;
using BboxLockT = mmMutex_t;
using BboxDirent = mmDirent;
using BboxStat64T = mmStat64_t;
using BboxDiskSize = mmDiskSize;

struct BboxCond {
    mmCond cond;
    mmMutexFC lock;
};

int32_t BboxOpen(const char *path, int32_t flags, mode_t mode);  // descriptor or negative
int32_t BboxClose(int32_t fd);
int32_t BboxChmod(const char *path, mode_t mode);
int32_t BboxMkdir(const char *path, mode_t mode);
int32_t BboxChdir(const char *path);
int32_t BboxScanDir(const char *dir, BboxDirent ***list, mmFilter filter, mmSort compar);  // count or negative
void BboxScanDirFree(BboxDirent **list, int32_t count);
FILE *BboxFopen(const char *path, const char *mode);
int32_t BboxFclose(FILE *stream);
int32_t BboxFgetc(FILE *stream);
off_t BboxLseek(int32_t fd, off_t offset, int32_t whence);
int32_t BboxStat64(const char *path, BboxStat64T *status);
ssize_t BboxWrite(int32_t fd, const void *buf, uint32_t count);  // bytes or negative
ssize_t BboxRead(int32_t fd, void *buf, uint32_t count);
int32_t BboxFsync(int32_t fd);
int32_t BboxStatfs(const char *path, BboxDiskSize *sizes);
int32_t BboxRename(const char *oldPath, const char *newPath);
int32_t BboxUnlink(const char *path);
int32_t BboxMsleep(uint32_t ms);
int32_t BboxGetTimeOfDay(struct timeval *tv);
// Fills second, minute, hour, day of the month, month 1..12 and the full year.
int32_t BboxLocalTimeR(const time_t *t, struct tm *tm);
char *BboxStrTokR(char *s, const char *delim, char **save);

int32_t BboxThreadCreate(BboxThreadT *thread, const BboxThreadBlock *block);
int32_t BboxThreadJoin(BboxThreadT *thread);
int32_t BboxThreadSetName(BboxThreadT *thread, const char *name);
int32_t BboxThreadCondInit(BboxCond *cond);
int32_t BboxThreadCondDestroy(BboxCond *cond);
int32_t BboxThreadCondLock(BboxCond *cond);
int32_t BboxThreadCondUnlock(BboxCond *cond);
int32_t BboxThreadCondSignal(BboxCond *cond);
// -1 also after a time-out.
int32_t BboxThreadCondTimedWait(BboxCond *cond, uint32_t ms);
int32_t BboxLockInit(BboxLockT *lock);
int32_t BboxLockDestroy(BboxLockT *lock);
int32_t BboxLockGet(BboxLockT *lock);
int32_t BboxLockRelease(BboxLockT *lock);

#endif
