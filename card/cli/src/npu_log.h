// The tool's lines in the card library's log files. Each source file names
// its unit once (constexpr char kLogUnit[] = "npu_..."); a line reads
// "[unit,function,line]:text".
#ifndef NPU_LOG_H
#define NPU_LOG_H

#include "vcmi_log.h"

#define NPU_LOG(level, fmt, ...) \
    vcmi_log_write(level, "[%s,%s,%d]:" fmt "\r\n", kLogUnit, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define NPU_LOG_ERR(fmt, ...) NPU_LOG(VCMI_LOG_LEVEL_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define NPU_LOG_OP(fmt, ...) NPU_LOG(VCMI_LOG_LEVEL_OP, fmt __VA_OPT__(, ) __VA_ARGS__)
#define NPU_LOG_INFO(fmt, ...) NPU_LOG(VCMI_LOG_LEVEL_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

#endif
