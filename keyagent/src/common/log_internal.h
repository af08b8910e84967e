// What the log sources share inside the agent's common layer.
#ifndef KEYAGENT_LOG_INTERNAL_H
#define KEYAGENT_LOG_INTERNAL_H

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

}  // namespace keyagent

#endif
