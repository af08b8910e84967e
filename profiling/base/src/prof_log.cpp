#include "prof_log.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mm_thread.h"

namespace analysis::vtvp::common::log {

namespace {

const char *ShortName(const char *file)
{
    if (file == nullptr) {
        return "";
    }
    const char *slash = std::strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

// The thread id of the line prefix, asked of the system once per thread: a
// system call per line made every refused record of a full report ring
// several times dearer than an accepted one. A forked child (its one thread
// is the one that forked) asks again.
thread_local long t_tid = 0;

void ForgetTid()
{
    t_tid = 0;
}

long CachedTid()
{
    static const int atFork = pthread_atfork(nullptr, nullptr, ForgetTid);
    (void)atFork;
    if (t_tid == 0) {
        t_tid = static_cast<long>(mmGetTid());
    }
    return t_tid;
}

}  // namespace

bool ProfLogEnabled(int level)
{
    return CheckLogLevel(PROF_MODULE_ID, level) == 1;
}

void ProfLogWrite(int moduleId, int level, const char *file, int line, const char *fmt, ...)
{
    if (fmt == nullptr || CheckLogLevel(moduleId, level) != 1) {
        return;
    }
    char text[PROF_LOG_LINE_MAX];
    int head = std::snprintf(text, sizeof(text), "[%s:%d] (tid:%ld) ", ShortName(file), line, CachedTid());
    if (head < 0 || static_cast<size_t>(head) >= sizeof(text)) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    int body = std::vsnprintf(text + head, sizeof(text) - static_cast<size_t>(head), fmt, ap);
    va_end(ap);
    if (body < 0) {
        return;
    }
    DlogRecord(moduleId, level, "%s", text);
    if (level >= DLOG_ERROR) {
        DlogFlush();
    }
}

}  // namespace analysis::vtvp::common::log
