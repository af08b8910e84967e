// The library's logger: every entry is formatted here and handed to the
// program's CmsvkLogPrint.
#include <stdarg.h>

#include "cmsvk_internal.h"

#include "boundsafe.h"

namespace {
constexpr uint32_t kLogBufSize = CMSVK_LOG_MAX + 1;
}

void CmsvkLogCallback(uint32_t level, const char *fileTag, uint32_t line, const char *func, uint32_t code,
                      const char *format, ...)
{
    if (fileTag == nullptr || func == nullptr || level >= 2) {
        return;
    }
    void *mem = nullptr;
    uint32_t ret = CmsvkMallocWith0(&mem, kLogBufSize);
    if (ret != CMSVK_OK) {
        CmsvkLogPrint(CMSVK_LOG_ERROR, CMSVK_LOG_TAG, __LINE__, __func__, CMSVK_ERR_NO_MEMORY,
                      "Allocate memory for log message failed.");
        CmsvkLogPrint(level, fileTag, line, func, code, format != nullptr ? format : "");
        return;
    }
    char *msg = static_cast<char *>(mem);
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        int n = vsnprintf_s(msg, kLogBufSize, CMSVK_LOG_MAX, format, args);
        va_end(args);
        // A message longer than the buffer keeps its cut text; only a format
        // that produced nothing at all is reported.
        if (n < 1 && msg[0] == '\0' && format[0] != '\0') {
            CmsvkLogPrint(CMSVK_LOG_ERROR, CMSVK_LOG_TAG, __LINE__, __func__, ret, "format log message failed.");
            CmsvkLogPrint(level, fileTag, line, func, code, format);
            CmsvkFree(mem);
            return;
        }
    }
    CmsvkLogPrint(level, fileTag, line, func, code, msg);
    CmsvkFree(mem);
}
