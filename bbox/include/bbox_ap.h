// The OS (application processor) area of a black-box image: the current
// exception, the last ten exception records and the register regions the
// device copied, written as "os_info.txt" and, for "pmu" regions, hex dumps
// in "regs/reset_regs.txt".
#ifndef BBOX_AP_H
#define BBOX_AP_H

#include <cstdint>

constexpr uint32_t BBOX_AP_DUMP_MAGIC = 0x19283746;
constexpr uint32_t BBOX_AP_END_MAGIC = 0x1F2E3D4C;
constexpr uint32_t BBOX_AP_DEVICE_MAX = 4;
constexpr uint32_t BBOX_AP_LOG_NUM = 10;
constexpr uint32_t BBOX_AP_REGION_MAX = 10;

// `ap` holds `len` bytes of the area; failures are logged.
void BboxDdrdumpAp(const void *ap, uint32_t len, const char *logPath);

#endif
