/*
 * Thin wrappers over the mm platform layer and C stdio that give callers one set of names and,
 * where only success matters, one result convention. ZeroOrFail folds a non-zero status into -1,
 * while calls whose result carries a value, such as a descriptor, an offset or a byte count, hand
 * it on unchanged. The condition functions work on a BboxCond, which pairs a condition with its
 * own lock: it is initialised first, locked around a wait and destroyed last. The time functions
 * copy the mm types into the system's structs.
 */
#include "bbox_os.h"

#include <cstdio>

#include "bbox_log.h"

namespace {

// Positive error codes fail too: 5 becomes -1 just as -5 does, so the detail is lost to the
// caller.
int32_t ZeroOrFail(int32_t ret)
{
    return ret == 0 ? 0 : -1;
}

}  // namespace

int32_t BboxOpen(const char *path, int32_t flags, mode_t mode)
{
    return mmOpen2(path, flags, mode);
}

// Descriptor 0 is valid and gets closed; only negative values are turned away.
int32_t BboxClose(int32_t fd)
{
    if (fd < 0) {
        BBOX_ERR("fd is less than 0.");
        return -1;
    }
    return ZeroOrFail(mmClose(fd));
}

int32_t BboxChmod(const char *path, mode_t mode)
{
    return ZeroOrFail(mmChmod(path, static_cast<int32_t>(mode)));
}

int32_t BboxMkdir(const char *path, mode_t mode)
{
    return ZeroOrFail(mmMkdir(path, mode));
}

int32_t BboxChdir(const char *path)
{
    return ZeroOrFail(mmChdir(path));
}

int32_t BboxScanDir(const char *dir, BboxDirent ***list, mmFilter filter, mmSort compar)
{
    return mmScandir(dir, list, filter, compar);
}

// Takes the list and the count that one BboxScanDir call produced; the two belong together.
void BboxScanDirFree(BboxDirent **list, int32_t count)
{
    mmScandirFree(list, count);
}

// Callers read errno right after a null result, so nothing that could change it may be added
// behind the fopen.
FILE *BboxFopen(const char *path, const char *mode)
{
    return std::fopen(path, mode);
}

int32_t BboxFclose(FILE *stream)
{
    // fclose on a null stream is undefined, hence the check here.
    if (stream == nullptr) {
        BBOX_ERR("stream is NULL.");
        return -1;
    }
    return std::fclose(stream);
}

// The result stays an int so that EOF differs from a byte of 0xFF; storing it in a char would mix
// the two.
int32_t BboxFgetc(FILE *stream)
{
    return std::fgetc(stream);
}

off_t BboxLseek(int32_t fd, off_t offset, int32_t whence)
{
    return mmLseek(fd, offset, whence);
}

int32_t BboxStat64(const char *path, BboxStat64T *status)
{
    return ZeroOrFail(mmStat64Get(path, status));
}

// Not folded through ZeroOrFail, because the result is a byte count: a write of 512 bytes would
// come out as -1.
ssize_t BboxWrite(int32_t fd, const void *buf, uint32_t count)
{
    return mmWrite(fd, buf, count);
}

ssize_t BboxRead(int32_t fd, void *buf, uint32_t count)
{
    return mmRead(fd, buf, count);
}

int32_t BboxFsync(int32_t fd)
{
    return ZeroOrFail(mmFsync2(fd));
}

int32_t BboxStatfs(const char *path, BboxDiskSize *sizes)
{
    return ZeroOrFail(mmGetDiskFreeSpace(path, sizes));
}

int32_t BboxRename(const char *oldPath, const char *newPath)
{
    return std::rename(oldPath, newPath);
}

int32_t BboxUnlink(const char *path)
{
    return ZeroOrFail(mmUnlink(path));
}

int32_t BboxMsleep(uint32_t ms)
{
    return ZeroOrFail(mmSleep(ms));
}

int32_t BboxGetTimeOfDay(struct timeval *tv)
{
    if (tv == nullptr) {
        return -1;
    }
    // The clock is read into the mm type first, so tv stays untouched when the call fails.
    mmTimeval now {};
    if (mmGetTimeOfDay(&now, nullptr) != 0) {
        return -1;
    }
    tv->tv_sec = static_cast<time_t>(now.tv_sec);
    tv->tv_usec = static_cast<suseconds_t>(now.tv_usec);
    return 0;
}

int32_t BboxLocalTimeR(const time_t *t, struct tm *tm)
{
    if (t == nullptr || tm == nullptr) {
        return -1;
    }
    mmDateTime cal {};
    if (mmLocalTimeR(t, &cal) != 0) {
        return -1;
    }
    // Year and month are copied as the mm layer gives them, without the 1900 and 1 offsets of a
    // standard struct tm. The date formatter prints them as they stand, so the two must change
    // together. Fields not listed here keep the caller's values.
    tm->tm_sec = cal.wSecond;
    tm->tm_min = cal.wMinute;
    tm->tm_hour = cal.wHour;
    tm->tm_mday = cal.wDay;
    tm->tm_mon = cal.wMonth;
    tm->tm_year = cal.wYear;
    return 0;
}

char *BboxStrTokR(char *s, const char *delim, char **save)
{
    return mmStrTokR(s, delim, save);
}

int32_t BboxThreadCreate(BboxThreadT *thread, const BboxThreadBlock *block)
{
    return ZeroOrFail(mmCreateTask(thread, block));
}

int32_t BboxThreadJoin(BboxThreadT *thread)
{
    return ZeroOrFail(mmJoinTask(thread));
}

int32_t BboxThreadSetName(BboxThreadT *thread, const char *name)
{
    return ZeroOrFail(mmSetThreadName(thread, name));
}

int32_t BboxThreadCondInit(BboxCond *cond)
{
    if (cond == nullptr) {
        return -1;
    }
    int32_t ret = mmCondInit(&cond->cond);
    if (ret != 0) {
        BBOX_ERR("call mmCondInit failed(%d).", ret);
        return -1;
    }
    ret = mmCondLockInit(&cond->lock);
    if (ret != 0) {
        BBOX_ERR("call mmCondLockInit failed(%d).", ret);
        (void)mmCondDestroy(&cond->cond);
        return -1;
    }
    return 0;
}

// Both parts are destroyed even when the first one fails; the result is -1 if either did.
int32_t BboxThreadCondDestroy(BboxCond *cond)
{
    if (cond == nullptr) {
        return -1;
    }
    int32_t result = 0;
    int32_t ret = mmCondDestroy(&cond->cond);
    if (ret != 0) {
        BBOX_ERR("call mmCondDestroy failed(%d).", ret);
        result = -1;
    }
    ret = mmCondLockDestroy(&cond->lock);
    if (ret != 0) {
        BBOX_ERR("call mmCondLockDestroy failed(%d).", ret);
        result = -1;
    }
    return result;
}

int32_t BboxThreadCondLock(BboxCond *cond)
{
    return cond == nullptr ? -1 : ZeroOrFail(mmCondLock(&cond->lock));
}

int32_t BboxThreadCondUnlock(BboxCond *cond)
{
    return cond == nullptr ? -1 : ZeroOrFail(mmCondUnLock(&cond->lock));
}

int32_t BboxThreadCondSignal(BboxCond *cond)
{
    return cond == nullptr ? -1 : ZeroOrFail(mmCondNotify(&cond->cond));
}

// The caller must hold the lock through BboxThreadCondLock, since the wait gives it up while
// sleeping and takes it back before returning. The return value doesn't say why a wait failed, and
// a wake-up can come without a signal, so recheck the awaited state afterwards.
int32_t BboxThreadCondTimedWait(BboxCond *cond, uint32_t ms)
{
    return cond == nullptr ? -1 : ZeroOrFail(mmCondTimedWait(&cond->cond, &cond->lock, ms));
}

int32_t BboxLockInit(BboxLockT *lock)
{
    return ZeroOrFail(mmMutexInit(lock));
}

int32_t BboxLockDestroy(BboxLockT *lock)
{
    return ZeroOrFail(mmMutexDestroy(lock));
}

int32_t BboxLockGet(BboxLockT *lock)
{
    return ZeroOrFail(mmMutexLock(lock));
}

int32_t BboxLockRelease(BboxLockT *lock)
{
    return ZeroOrFail(mmMutexUnLock(lock));
}
