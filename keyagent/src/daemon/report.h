// Messages a one-shot command shows its operator: one text, written to a
// log and printed on standard output (the printed copy always ends with a
// newline).
#ifndef KEYAGENT_DAEMON_REPORT_H
#define KEYAGENT_DAEMON_REPORT_H

namespace keyagent {

void RunLogAndPrint(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void OpLogAndPrint(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// True when text holds a byte below 0x20 or 0x7F. A command-line argument
// that would reach a log line or a file is refused with such a byte.
bool HasControlCharacter(const char *text);

}  // namespace keyagent

#endif
