#include "ztrace.h"

extern "C" __attribute__((visibility("default"))) TraStatus ZtraceStackcoreParse(const char *filePath, uint32_t len)
{
    (void)filePath;
    (void)len;
    return -1;
}
