/*
 * Log lines go to one of two sinks chosen by printMode: 0 sends them to syslog with thread id and
 * source position, other values write a stamped line to the dump log file, or to stdout while no
 * file is open. BboxLogWrite filters by level, formats the text and passes it to Emit;
 * BboxLogErrno adds the system's error text and takes the same path. The file pointer is shared
 * between threads under g_streamLock, which is not recursive, so code that may itself log has to
 * run outside that lock.
 */
#include "bbox_log.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "bbox_common.h"
#include "bbox_os.h"
#include "boundsafe.h"
#include "seam/syslog.h"

BboxLogConfig g_bboxLogConfig = {0, BBOX_LOG_INFO};

namespace {

constexpr size_t kTimeTextSize = 32;
constexpr size_t kErrTextSize = 128;
constexpr size_t kLineSize = 1024;

// Guards the dump log file: opened and closed by the dump's owner while the
// dump thread writes.
std::mutex g_streamLock;
FILE *g_logFp = nullptr;

// Set while this thread forms its time stamp, so a line logged on the way
// takes the stamp as it stands instead of asking for another one.
thread_local bool t_formingStamp = false;

const char *ClassTag(uint32_t level)
{
    switch (level) {
        case BBOX_LOG_ERROR:
            return "[BBOX][ERROR]";
        case BBOX_LOG_WARNING:
            return "[BBOX][WARNING]";
        default:
            return "[BBOX][INFO]";
    }
}

int Priority(uint32_t level)
{
    switch (level) {
        case BBOX_LOG_ERROR:
            return LOG_ERR;
        case BBOX_LOG_WARNING:
            return LOG_WARNING;
        default:
            return LOG_INFO;
    }
}

// Turns "a/b/c.cpp" into "c.cpp"; a name without a slash is returned whole and null becomes an
// empty text, so the result can go straight to %s.
const char *BaseName(const char *file)
{
    const char *slash = file != nullptr ? std::strrchr(file, '/') : nullptr;
    return slash != nullptr ? slash + 1 : (file != nullptr ? file : "");
}

void Emit(uint32_t level, const char *file, int line, const char *text)
{
    if (g_bboxLogConfig.printMode == 0) {
        zentra_syslog(Priority(level), "[tid:%ld] %s:%d: %s", static_cast<long>(syscall(SYS_gettid)),
                      BaseName(file), line, text);
        return;
    }
    // The stamp is taken before the lock because forming it can log an error, which comes back
    // into Emit; with the lock already held that inner call would deadlock.
    const char *stamp = BboxDumpLogGetTime();
    std::lock_guard<std::mutex> lock(g_streamLock);
    FILE *out = g_logFp != nullptr ? g_logFp : stdout;
    std::fprintf(out, "%s %s %s\n", stamp, ClassTag(level), text);
    // Flushed line by line so that the text has left the stdio buffer if the process dies during a
    // dump.
    std::fflush(out);
}

}  // namespace

void BboxDumpLogSetLogConfig(uint32_t printMode, uint32_t level)
{
    g_bboxLogConfig.printMode = printMode;
    g_bboxLogConfig.level = level;
}

uint32_t BboxPrintGetLogLevel()
{
    return g_bboxLogConfig.level;
}

uint32_t BboxPrintGetLogMode()
{
    return g_bboxLogConfig.printMode;
}

FILE *BboxDumpLogGetStream()
{
    std::lock_guard<std::mutex> lock(g_streamLock);
    return g_logFp != nullptr ? g_logFp : stdout;
}

void BboxDumpLogOpenStream(const char *path, const char *logFile)
{
    BBOX_CHK_NULL_PTR(path, return);
    BBOX_CHK_NULL_PTR(logFile, return);
    char file[256] = {0};
    if (sprintf_s(file, sizeof(file), "%s/%s", path, logFile) < 0) {
        BBOX_ERR("get log file[%s] failed.", logFile);
        return;
    }
    // The new file is opened before the old one is touched, so a failed open leaves logging on the
    // current stream. Mode "a" keeps what earlier runs wrote.
    FILE *fp = BboxFopen(file, "a");
    if (fp == nullptr) {
        BBOX_ERRNO("fopen", file, errno);
        return;
    }
    {
        // The lock covers just the swap; the messages below take the same lock again through Emit
        // when they log.
        std::lock_guard<std::mutex> lock(g_streamLock);
        if (g_logFp != nullptr) {
            std::fclose(g_logFp);
        }
        g_logFp = fp;
    }
    std::fprintf(stdout, "%s [%s] %s:%d: create dump log[%s].\n", BboxDumpLogGetTime(), "INFO", __func__, __LINE__,
                 file);
    std::fflush(stdout);
    if (fchmod(fileno(fp), 0600) != 0) {
        BBOX_WAR("change file(%s) mode failed.", file);
    }
}

void BboxDumpLogCloseStream()
{
    std::lock_guard<std::mutex> lock(g_streamLock);
    if (g_logFp != nullptr) {
        std::fclose(g_logFp);
        g_logFp = nullptr;
    }
}

// The returned text belongs to the calling thread and changes with that thread's next call. It is
// empty if a line is logged while the very first stamp is being formed.
const char *BboxDumpLogGetTime()
{
    // Per thread: the caller's thread and the dump thread log at once.
    thread_local char stamp[kTimeTextSize] = "";
    if (t_formingStamp) {
        return stamp;
    }
    t_formingStamp = true;
    struct timeval tv {};
    if (BboxGetTimeOfDay(&tv) != 0) {
        BBOX_ERRNO("gettimeofday", "", errno);
        // A failed clock read still yields a stamp, formed from second 0.
        tv = {};
    }
    char text[kTimeTextSize] = {0};
    BboxLogTime2Str(text, sizeof(text), &tv);
    // The text is built in a local buffer and copied at the end, so a line logged while formatting
    // sees the previous stamp whole.
    std::memcpy(stamp, text, sizeof(stamp));
    t_formingStamp = false;
    return stamp;
}

void BboxLogWrite(uint32_t level, const char *file, int line, const char *format, ...)
{
    // A line passes when its level is not above the configured one, so raising the configured
    // value lets more through.
    if (g_bboxLogConfig.level < level || format == nullptr) {
        return;
    }
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut; vsnprintf still writes the terminator.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Emit(level, file, line, text);
}

void BboxLogErrno(const char *file, int line, const char *call, const char *path, int err)
{
    char buf[kErrTextSize] = {0};
    // This is the GNU form of strerror_r: it returns the text and may leave buf unused, so the
    // returned pointer is what gets printed.
    const char *text = strerror_r(err, buf, sizeof(buf));
    BboxLogWrite(BBOX_LOG_ERROR, file, line, "[%s]%s:(%d)%s", call, path != nullptr ? path : "", err,
                 text != nullptr ? text : buf);
}
