// Entry of the CPU description parser that reads a given file instead of
// /proc/cpuinfo, so the parser can be driven by saved files of other
// machines. Not part of the layer's interface and not exported by the shared
// library: tests reach it through the static copy.
#ifndef MM_CPUINFO_INTERNAL_H
#define MM_CPUINFO_INTERNAL_H

#include "mm_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t portos_internal_cpuinfo_from_file(const char *path, mmCpuInfoEntry **cpuInfo,
                                          int32_t *count);

#ifdef __cplusplus
}
#endif

#endif
