// Stack-core files: a crash dumper outside this library writes "<name>.bin"
// in a fixed layout; the parser turns it into the report "<name>.txt".
#ifndef ZTRACE_TRACE_STACKCORE_H
#define ZTRACE_TRACE_STACKCORE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "trace_types.h"

constexpr size_t kScFileSize = 8431152;
constexpr size_t kScHeadSize = 1028;
constexpr size_t kScProcessOffset = 1032;
constexpr size_t kScProcessSize = 552;
constexpr size_t kScThreadOffset = 1584;
constexpr size_t kScThreadSize = 8216;
constexpr uint32_t kScThreadNum = 1024;
constexpr size_t kScLogOffset = 8414768;
constexpr uint16_t kScMagic = 0xAC23;
constexpr uint16_t kScVersion = 1;
constexpr size_t kScTaskSize = 256;
constexpr size_t kScThreadNameSize = 16;
constexpr uint32_t kScFrameNum = 32;
constexpr size_t kScFrameSize = 256;
constexpr uint32_t kScRegNum = 32;
constexpr uint32_t kScPathMax = 4096;

static_assert(kScThreadOffset + kScThreadNum * kScThreadSize == kScLogOffset);
static_assert(kScLogOffset + 16384 == kScFileSize);

TraStatus TraceStackParse(const char *filePath, uint32_t len);
// Writes the report of one whole stack-core image (kScFileSize bytes) to fd
// with the kernel line given (empty: unknown); -1 when a piece could not be
// written.
TraStatus TraceStackReportWrite(const uint8_t *image, const std::string &kernelLine, int fd);
TraStatus TraceWrite(int fd, const void *data, size_t len);

#endif
