// One text for the log and the console, so the two never drift apart.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "daemon/report.h"
#include "keyagent/ka_log.h"

namespace keyagent {
namespace {

using Logger = void (*)(int, const char *, ...);

// Formats a message once, then sends the identical text to the chosen log and to the console. The
// two public wrappers differ only in the logger they pass. Text beyond KA_LOG_LINE_MAX - 1 bytes
// is cut.
void LogAndPrint(Logger log, int level, const char *format, va_list args)
{
    char text[KA_LOG_LINE_MAX] = {0};
    vsnprintf(text, sizeof(text), format, args);
    size_t len = strlen(text);
    // One trailing newline is dropped because printf adds its own: "done\n" and "done" print
    // alike.
    bool newline = len > 0 && text[len - 1] == '\n';
    if (newline) {
        text[len - 1] = '\0';
    }
    log(level, "%s", text);
    printf("%s\n", text);
}

}  // namespace

void RunLogAndPrint(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LogAndPrint(LogMsg, level, format, args);
    va_end(args);
}

void OpLogAndPrint(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LogAndPrint(OpLogMsg, level, format, args);
    va_end(args);
}

bool HasControlCharacter(const char *text)
{
    for (const char *p = text; *p != '\0'; ++p) {
        // Without the cast, a byte such as 0xC3 could be negative and count as a control
        // character, rejecting UTF-8 text.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace keyagent
