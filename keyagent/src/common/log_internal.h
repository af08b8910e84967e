// What the log sources share inside the agent's common layer.
#ifndef KEYAGENT_LOG_INTERNAL_H
#define KEYAGENT_LOG_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace keyagent {

constexpr uint32_t kLogPathBufSize = 4097;  // resolved file path with its NUL
constexpr uint32_t kLogDirBufSize = 4096;
constexpr uint32_t kLogDirMaxLen = 3200;

enum LogFile { kRunLog = 0, kSecLog = 1, kOpLog = 2, kLogFileCount = 3 };

// Resolved paths of the three log files (empty until InitLog succeeds).
char *LogFilePath(LogFile which);

// Guards the open-lock-write-unlock-close sequence of every log line and
// the resolved paths.
std::mutex &LogMutex();

const char *LevelTag(int level);   // "[INFO]" ...
const char *LevelName(int level);  // "INFO" ...

// Replaces each control byte of buf[from, len) by a visible "\xNN", so no
// message can start a line of its own or hide text; what would pass `limit`
// bytes of buf is dropped. Returns the new length; buf stays terminated.
size_t EscapeControlBytes(char *buf, size_t from, size_t len, size_t limit);

// InitLog of the agent's logs with the settings of a configuration text
// the caller has verified; the file itself is not read again.
int InitLogFromConfText(int level, const char *text, uint32_t len);

}  // namespace keyagent

#endif
