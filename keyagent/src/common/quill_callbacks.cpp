// The callbacks the key management component works through: key store
// files, locks, log, entropy and time. Its process locks also hold an fcntl
// lock on a file beside the main key store, because the daemon and the
// certificate commands open the same key stores from separate processes.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "keyagent/ka_log.h"
#include "keyagent/ka_quill.h"
#include "keyagent/ka_random.h"
#include "ksf_hook.h"
#include "quill.h"
#include "quill_internal.h"

namespace keyagent {
namespace {

// Fills one table with function pointers in RegFunCallback and registers it, after which control
// enters through those pointers. The calls come in pairs: open and close, create and destroy, lock
// and unlock. Two settings are shared: the open hook, and the lock file path, which SetKsfLockFile
// writes and ProcLockCallback copies under a mutex. A process lock taken while no path is set
// keeps out just the threads of this process, so the path has to be set before the first lock that
// must hold against other processes.
KsfOpenHook g_ksfOpenHook = nullptr;

std::mutex g_lockFileMutex;
std::string g_lockFilePath;  // guarded by g_lockFileMutex

// The object behind a process lock handle. After creation, fd and oldCancelState belong to the
// thread that holds mutex and are touched only while it is held.
struct ProcLock {
    pthread_mutex_t mutex;
    // Stays -1 while no lock file is open; ProcUnlockCallback then has just the mutex to release.
    int fd = -1;
    int oldCancelState = PTHREAD_CANCEL_ENABLE;  // the holder's, put back at unlock
};

struct OpenType {
    int flags;
    const char *mode;
};

// Indexed by the type argument of FopenCallback, so the order of the rows matters and the range
// check there must follow their count. Flags and mode of a row have to agree: fdopen neither
// creates nor truncates, so it is O_TRUNC that empties the file for type 1.
constexpr OpenType kOpenTypes[] = {
    {O_RDONLY, "rb"},
    {O_WRONLY | O_CREAT | O_TRUNC, "wb"},
    {O_RDWR, "rb+"},
};

bool NewMutex(void **lock)
{
    if (lock == nullptr) {
        return false;
    }
    auto *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    if (m == nullptr || pthread_mutex_init(m, nullptr) != 0) {
        // free accepts the null left by a failed malloc, so one branch serves both failures.
        free(m);
        *lock = nullptr;
        return false;
    }
    *lock = m;
    return true;
}

int FcntlLock(int fd, short type)
{
    // Start and length stay zero, and a length of zero reaches to the end of the file however it
    // grows, so even an empty lock file can be locked.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    int ret;
    do {
        // F_SETLKW waits for the other holder; a signal that interrupts the wait gives EINTR, and
        // the wait starts again.
        ret = fcntl(fd, F_SETLKW, &fl);
    } while (ret != 0 && errno == EINTR);
    return ret;
}

}  // namespace

void SetKsfOpenHook(KsfOpenHook hook)
{
    g_ksfOpenHook = hook;
}

void SetKsfLockFile(const char *mainKsf)
{
    std::lock_guard<std::mutex> guard(g_lockFileMutex);
    // A null store name clears the path, which turns the file lock off and leaves the mutex.
    g_lockFilePath = mainKsf == nullptr ? std::string() : std::string(mainKsf) + ".lock";
}

}  // namespace keyagent

using namespace keyagent;

extern "C" {

FILE *FopenCallback(const char *path, int type)
{
    if (path == nullptr || path[0] == '\0' || type < 0 || type > 2) {
        return nullptr;
    }
    if (g_ksfOpenHook != nullptr) {
        g_ksfOpenHook(path, type);
    }
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of programs started with exec. The mode 0600 matters just
    // when type 1 creates the file.
    int fd = open(path, kOpenTypes[type].flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        LogMsg(KA_LOG_ERROR, "Failed to open ksf file, errno = %d.", errno);
        return nullptr;
    }
    FILE *f = fdopen(fd, kOpenTypes[type].mode);
    if (f == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to fdopen ksf file, errno = %d.", errno);
        // Without a stream nothing else owns the descriptor; once fdopen succeeds, fclose closes
        // both.
        close(fd);
    }
    return f;
}

int FcloseCallback(FILE *file)
{
    return file == nullptr ? EOF : fclose(file);
}

int FreadCallback(void *buf, uint32_t len, FILE *file)
{
    // Asks for one item of len bytes, so the result is 1 for a complete read and 0 otherwise, not
    // a byte count: 16 bytes asked for with 10 left gives 0. FwriteCallback counts the same way.
    return static_cast<int>(fread(buf, len, 1, file));
}

int FwriteCallback(const void *data, uint32_t len, FILE *file)
{
    return static_cast<int>(fwrite(data, len, 1, file));
}

int FflushCallback(FILE *file)
{
    return fflush(file);
}

int FremoveCallback(const char *path)
{
    return remove(path);
}

long FtellCallback(FILE *file)
{
    return ftell(file);
}

int FseekCallback(FILE *file, long offset, int whence)
{
    return fseek(file, offset, whence);
}

// The answer goes out through eof; the return value just tells whether the arguments were usable.
// feof turns true after a read has run into the end, not on reaching the last byte.
int FeofCallback(FILE *file, int *eof)
{
    if (file == nullptr || eof == nullptr) {
        return -1;
    }
    *eof = feof(file) != 0 ? 1 : 0;
    return 0;
}

int FerrnoCallback(FILE *file)
{
    return file == nullptr ? -1 : ferror(file);
}

bool FexistCallback(const char *path)
{
    return path != nullptr && access(path, F_OK) == 0;
}

bool CreateLockCallback(void **lock)
{
    return NewMutex(lock);
}

void DestroyLockCallback(void *lock)
{
    if (lock != nullptr) {
        pthread_mutex_destroy(static_cast<pthread_mutex_t *>(lock));
        free(lock);
    }
}

void LockCallback(void *lock)
{
    if (lock != nullptr) {
        pthread_mutex_lock(static_cast<pthread_mutex_t *>(lock));
    }
}

void UnlockCallback(void *lock)
{
    if (lock != nullptr) {
        pthread_mutex_unlock(static_cast<pthread_mutex_t *>(lock));
    }
}

bool CreateProcLockCallback(void **lock)
{
    if (lock == nullptr) {
        return false;
    }
    // Built with new so that fd and oldCancelState get their default values, which means
    // DestroyProcLockCallback has to use delete and not free.
    auto *p = new (std::nothrow) ProcLock;
    if (p == nullptr || pthread_mutex_init(&p->mutex, nullptr) != 0) {
        delete p;
        *lock = nullptr;
        return false;
    }
    *lock = p;
    return true;
}

void DestroyProcLockCallback(void *lock)
{
    auto *p = static_cast<ProcLock *>(lock);
    if (p == nullptr) {
        return;
    }
    pthread_mutex_destroy(&p->mutex);
    delete p;
}

// The mutex excludes the threads of this process, the fcntl lock other
// processes; cancellation stays off while both are held.
void ProcLockCallback(void *lock)
{
    auto *p = static_cast<ProcLock *>(lock);
    if (p == nullptr) {
        return;
    }
    int oldState = 0;
    // Cancellation goes off before the mutex is taken, because open and the waiting fcntl are
    // cancellation points and a thread ended there would leave the mutex locked. The old state
    // waits in a local, as the field still belongs to the current holder.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
    pthread_mutex_lock(&p->mutex);
    p->oldCancelState = oldState;
    std::string path;
    {
        // The path is copied so that its mutex is not held during the open and the possibly long
        // wait for another process.
        std::lock_guard<std::mutex> guard(g_lockFileMutex);
        path = g_lockFilePath;
    }
    // A write lock needs a descriptor open for writing, hence O_RDWR although nothing is written.
    p->fd = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (p->fd < 0) {
        if (!path.empty()) {
            LogMsg(KA_LOG_ERROR, "Failed to open ksf lock file, errno = %d.", errno);
        }
    } else if (FcntlLock(p->fd, F_WRLCK) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to lock ksf lock file, errno = %d.", errno);
    }
}

void ProcUnlockCallback(void *lock)
{
    auto *p = static_cast<ProcLock *>(lock);
    if (p == nullptr) {
        return;
    }
    if (p->fd >= 0) {
        // The file lock and descriptor go first, while the mutex still protects fd; the next
        // thread then finds -1.
        FcntlLock(p->fd, F_UNLCK);
        close(p->fd);
        p->fd = -1;
    }
    // A thread that runs with cancellation off must not find it on again.
    int oldState = p->oldCancelState;
    // The saved state was copied out beforehand, since the next holder may overwrite the field as
    // soon as the mutex is free. Cancellation comes back last, with both locks released.
    pthread_mutex_unlock(&p->mutex);
    pthread_setcancelstate(oldState, nullptr);
}

void QuillLogFunc(int level, const char *, const char *, int, const char *message)
{
    if (message == nullptr) {
        return;
    }
    // Level 1 becomes a warning and level 2 an error; other levels are dropped. The message goes
    // through "%s", so percent signs in it are printed and not taken as conversions.
    if (level == 1) {
        LogMsg(KA_LOG_WARN, "%s", message);
    } else if (level == 2) {
        LogMsg(KA_LOG_ERROR, "%s", message);
    }
}

void WriteLogCallback(void *, int level, const char *file, const char *function, int line, const char *message)
{
    QuillLogFunc(level, file, function, line, message);
}

void RecvNotify(void) {}

void DoEvents(void) {}

bool GmTimeSafeCallback(const time_t *t, struct tm *out)
{
    return t != nullptr && out != nullptr && gmtime_r(t, out) != nullptr;
}

int RegFunCallback(void)
{
    // Slots not assigned below stay null. The casts to void pointers switch off the compiler's
    // signature checks, so a changed callback must be compared with its slot by hand.
    void *table[QSEC_CALLBACK_SLOTS] = {};
    table[QSEC_CB_FOPEN] = reinterpret_cast<void *>(FopenCallback);
    table[QSEC_CB_FCLOSE] = reinterpret_cast<void *>(FcloseCallback);
    table[QSEC_CB_FREAD] = reinterpret_cast<void *>(FreadCallback);
    table[QSEC_CB_FWRITE] = reinterpret_cast<void *>(FwriteCallback);
    table[QSEC_CB_FFLUSH] = reinterpret_cast<void *>(FflushCallback);
    table[QSEC_CB_FREMOVE] = reinterpret_cast<void *>(FremoveCallback);
    table[QSEC_CB_FTELL] = reinterpret_cast<void *>(FtellCallback);
    table[QSEC_CB_FSEEK] = reinterpret_cast<void *>(FseekCallback);
    table[QSEC_CB_FEOF] = reinterpret_cast<void *>(FeofCallback);
    table[QSEC_CB_FERRNO] = reinterpret_cast<void *>(FerrnoCallback);
    table[QSEC_CB_FEXIST] = reinterpret_cast<void *>(FexistCallback);
    table[QSEC_CB_CREATE_LOCK] = reinterpret_cast<void *>(CreateLockCallback);
    table[QSEC_CB_DESTROY_LOCK] = reinterpret_cast<void *>(DestroyLockCallback);
    table[QSEC_CB_LOCK] = reinterpret_cast<void *>(LockCallback);
    table[QSEC_CB_UNLOCK] = reinterpret_cast<void *>(UnlockCallback);
    table[QSEC_CB_CREATE_PROC_LOCK] = reinterpret_cast<void *>(CreateProcLockCallback);
    table[QSEC_CB_DESTROY_PROC_LOCK] = reinterpret_cast<void *>(DestroyProcLockCallback);
    table[QSEC_CB_PROC_LOCK] = reinterpret_cast<void *>(ProcLockCallback);
    table[QSEC_CB_PROC_UNLOCK] = reinterpret_cast<void *>(ProcUnlockCallback);
    table[QSEC_CB_LOG] = reinterpret_cast<void *>(QuillLogFunc);
    table[QSEC_CB_RECV_NOTIFY] = reinterpret_cast<void *>(RecvNotify);
    table[QSEC_CB_DO_EVENTS] = reinterpret_cast<void *>(DoEvents);
    table[QSEC_CB_GET_ENTROPY] = reinterpret_cast<void *>(GetEntropyCallback);
    table[QSEC_CB_CLEANUP_ENTROPY] = reinterpret_cast<void *>(CleanupEntropyCallback);
    table[QSEC_CB_GMTIME] = reinterpret_cast<void *>(GmTimeSafeCallback);
    return QsecRegFuncEx(table);
}

}  // extern "C"
