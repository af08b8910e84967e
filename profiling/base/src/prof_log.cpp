#include "prof_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mm_thread.h"

namespace analysis::vtvp::common::log {

namespace {

constexpr size_t kLineMax = 4096;

const char *ShortName(const char *file)
{
    if (file == nullptr) {
        return "";
    }
    const char *slash = std::strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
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
    char text[kLineMax];
    int head = std::snprintf(text, sizeof(text), "[%s:%d] (tid:%ld) ", ShortName(file), line,
                             static_cast<long>(mmGetTid()));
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
