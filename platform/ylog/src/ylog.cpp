// The simulated machine's device logging library: one appended line per record
// in the file ZENTRA_SIM_YLOG names, so tests can read what was logged.
#include "ylog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr size_t kMaxText = 4095;

struct Sink {
    std::mutex lock;  // guards path and fd
    std::string path;
    int fd = -1;
};

Sink &TheSink()
{
    static Sink *sink = new Sink;  // never destroyed: threads may log during exit
    return *sink;
}

int WantedLevel()
{
    const char *v = std::getenv("ZENTRA_SIM_YLOG_LEVEL");
    if (v == nullptr || *v == '\0') {
        return DLOG_INFO;
    }
    char *end = nullptr;
    long level = std::strtol(v, &end, 10);
    return (*end == '\0') ? static_cast<int>(level) : DLOG_INFO;
}

void WriteLine(const char *line, size_t len)
{
    const char *path = std::getenv("ZENTRA_SIM_YLOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    Sink &sink = TheSink();
    std::lock_guard<std::mutex> hold(sink.lock);
    if (sink.fd < 0 || sink.path != path) {
        if (sink.fd >= 0) {
            close(sink.fd);
        }
        sink.path = path;
        sink.fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
        if (sink.fd < 0) {
            return;
        }
    }
    ssize_t rc;
    do {
        rc = write(sink.fd, line, len);
    } while (rc < 0 && errno == EINTR);
}

}  // namespace

extern "C" int CheckLogLevel(int moduleId, int level)
{
    (void)moduleId;
    return (level >= DLOG_ERROR || level >= WantedLevel()) ? 1 : 0;
}

extern "C" void DlogRecord(int moduleId, int level, const char *fmt, ...)
{
    if (fmt == nullptr) {
        return;
    }
    char line[kMaxText + 64];
    int head = std::snprintf(line, sizeof(line), "%d %d ", moduleId, level);
    if (head < 0) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    int body = std::vsnprintf(line + head, kMaxText + 1, fmt, ap);
    va_end(ap);
    if (body < 0) {
        return;
    }
    size_t len = static_cast<size_t>(head) + (static_cast<size_t>(body) > kMaxText ? kMaxText : static_cast<size_t>(body));
    // One line per record, whatever the text ends with.
    while (len > static_cast<size_t>(head) && line[len - 1] == '\n') {
        --len;
    }
    line[len++] = '\n';
    WriteLine(line, len);
}

extern "C" void DlogFlush(void)
{
}
