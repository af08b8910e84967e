// Collects the run log's lines in memory for the duration of a test.
#ifndef KEYAGENT_TESTS_LOG_CAPTURE_H
#define KEYAGENT_TESTS_LOG_CAPTURE_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "keyagent/ka_log.h"

namespace katest {

inline std::vector<std::string> &CapturedLines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void CaptureLine(const char *, int, const char *format, va_list args)
{
    char buf[512];
    vsnprintf(buf, sizeof(buf), format, args);
    CapturedLines().push_back(buf);
}

inline bool Logged(const std::string &text)
{
    for (const std::string &l : CapturedLines()) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Sends every run-log line of any level to CapturedLines() until destroyed.
class LogCapture {
public:
    LogCapture()
    {
        CapturedLines().clear();
        g_logWrapper.runWriter = CaptureLine;
        g_logWrapper.level = KA_LOG_DEBUG;
    }
    ~LogCapture()
    {
        g_logWrapper = {KA_LOG_INFO, KA_LOG_TYPE_KEYGUARD, DefaultLogMsg, DefaultLogMsg, DefaultOpLogMsg};
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
};

}  // namespace katest

#endif
