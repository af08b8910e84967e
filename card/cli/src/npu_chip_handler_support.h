// What the chip-level info handlers share: the chip class of the running
// system, the device type of a (card, chip) pair with its failure logged,
// and a library failure logged under the calling handler's name and turned
// into the tool's code.
#ifndef NPU_CHIP_HANDLER_SUPPORT_H
#define NPU_CHIP_HANDLER_SUPPORT_H

#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "vcmi.h"

inline bool npu_chip_is(int chip_class)
{
    return npu_get_chip_type_class() == chip_class;
}

inline bool npu_chip_is_egret_or_crane()
{
    return npu_chip_is(NPU_CHIP_EGRET) || npu_chip_is(NPU_CHIP_CRANE);
}

// Chips with HBM memory: heron, egret and crane.
inline bool npu_chip_is_hbm_class()
{
    return npu_chip_is(NPU_CHIP_HERON) || npu_chip_is_egret_or_crane();
}

// vcmi_get_device_type; a failure is logged and its library code returned.
int npu_chip_device_type(int card, int chip, vcmi_device_type *type);

// A library failure of `call`: logged (the line names the calling function)
// and converted to the tool's code. Needs the file's kLogUnit.
#define NPU_QUERY_FAILED(call, ret) (NPU_LOG_ERR("%s failed. err is %d", call, ret), npu_convert_vcmi_errcode(ret))

#endif
