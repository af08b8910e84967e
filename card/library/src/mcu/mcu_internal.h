// What the MCU sources share with the library's tests.
#ifndef VCMI_MCU_INTERNAL_H
#define VCMI_MCU_INTERNAL_H

#include <cstddef>

// The error-text table the system's chip kind and board id choose: its name
// ("H", "E1", "E2", "E3", "F1", "F2") and row count, or null and 0 when the
// chip kind has none.
const char *VcmiMcuErrorTableName();
size_t VcmiMcuErrorTableRows();

#endif
