// Callbacks for the library's core tests: they record every log entry the
// library hands out and can make an allocation fail, so the library's own
// rules (level filter, length cut, allocation failures) show directly.
#ifndef CMS_TESTS_RECORDING_CALLBACKS_H
#define CMS_TESTS_RECORDING_CALLBACKS_H

#include <cstdint>
#include <string>
#include <vector>

namespace cmstest {

struct LogEntry {
    uint32_t level;
    std::string func;
    uint32_t code;
    std::string message;
};

std::vector<LogEntry> &LoggedEntries();
// The n-th allocation from now (1 = the next) fails; 0 turns failures off.
void FailAllocation(int n);

}  // namespace cmstest

#endif
