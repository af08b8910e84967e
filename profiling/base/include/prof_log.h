// The one writer of the profiling library's log lines: module 31 of the
// device logging library, each line led by "[file:line] (tid:N) ". Statistics
// and event lines go to module 0x100001F (module 31 with bit 24 set).
#ifndef DEVPROF_PROF_LOG_H
#define DEVPROF_PROF_LOG_H

#include <cstddef>

#include "ylog.h"

namespace analysis::vtvp::common::log {

constexpr int PROF_MODULE_ID = 31;
constexpr int PROF_EVENT_MODULE_ID = 0x100001F;
// Bytes a line holds with its prefix and terminating NUL; the rest is cut.
constexpr size_t PROF_LOG_LINE_MAX = 4096;

// True when lines of this level would be written for the profiling module.
bool ProfLogEnabled(int level);

// Writes one line; `file` may be a full path (only its last part is shown).
void ProfLogWrite(int moduleId, int level, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace analysis::vtvp::common::log

#define PROF_LOG_AT(module, level, fmt, ...) \
    ::analysis::vtvp::common::log::ProfLogWrite((module), (level), __FILE__, __LINE__, fmt, ##__VA_ARGS__)

#define PROF_LOGD(fmt, ...) PROF_LOG_AT(::analysis::vtvp::common::log::PROF_MODULE_ID, DLOG_DEBUG, fmt, ##__VA_ARGS__)
#define PROF_LOGI(fmt, ...) PROF_LOG_AT(::analysis::vtvp::common::log::PROF_MODULE_ID, DLOG_INFO, fmt, ##__VA_ARGS__)
#define PROF_LOGW(fmt, ...) PROF_LOG_AT(::analysis::vtvp::common::log::PROF_MODULE_ID, DLOG_WARN, fmt, ##__VA_ARGS__)
#define PROF_LOGE(fmt, ...) PROF_LOG_AT(::analysis::vtvp::common::log::PROF_MODULE_ID, DLOG_ERROR, fmt, ##__VA_ARGS__)
// Statistics and event lines (info level, event module).
#define PROF_EVENT(fmt, ...) \
    PROF_LOG_AT(::analysis::vtvp::common::log::PROF_EVENT_MODULE_ID, DLOG_INFO, fmt, ##__VA_ARGS__)

#endif
