// The collector's key:value arguments and how their values become profiling
// switches and intervals. Arguments come from the program that starts the
// collector, so every text is checked before it is used.
#ifndef DEVPROF_ZDPROF_ARGS_H
#define DEVPROF_ZDPROF_ARGS_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Analysis::Vtvp::JobWrapper {

using ZdprofParams = std::map<std::string, std::string>;

// The program name and at least three pairs.
inline constexpr int ZDPROF_MIN_ARGC = 4;

// Splits argv[1..argc-1] at their first ':' into `params` (a later equal key
// replaces the value). 0, or -1 with its error line for too few arguments, a
// missing vector or an argument without ':'.
int ParseZdprofArgs(int argc, const char *const *argv, ZdprofParams &params);

// The first run of non-blank characters (empty when the text is blank).
std::string ZdprofFirstWord(std::string_view text);

// A text field takes the first word of `key`'s value; a number field the
// whole value as a signed 32-bit decimal. A missing key or a value that is
// not a number leaves the field as it was, with a warning.
void ModifyZdprofParam(const ZdprofParams &params, std::string &field, const std::string &key);
void ModifyZdprofParam(const ZdprofParams &params, int32_t &field, const std::string &key);

// The device id and host process id of a start: the device id all decimal
// digits within a signed 32-bit id, the host pid a signed 32-bit decimal.
// 0, or -1 with its error line.
int ZdprofDeviceId(const ZdprofParams &params, uint32_t &devId);
int ZdprofHostPid(const ZdprofParams &params, int32_t &hostPid);

}  // namespace Analysis::Vtvp::JobWrapper

#endif
