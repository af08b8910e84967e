// Lines for a person at a console (argument and executable checks): one
// line on standard output, optionally after a level prefix, at most 1024
// characters of message. Nothing here goes to the device log.
#ifndef DEVPROF_CMD_LOG_H
#define DEVPROF_CMD_LOG_H

namespace analysis::vtvp::common::cmdlog {

class CmdLog {
public:
    static void CmdLogNoLevel(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static void CmdErrorLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static void CmdInfoLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static void CmdWarningLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
};

}  // namespace analysis::vtvp::common::cmdlog

#endif
