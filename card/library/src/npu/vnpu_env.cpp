// Whether a card's first chip is a virtual NPU seen from inside a container
// or a virtual machine: such a chip reaches no MCU and no physical state.
#include <cstring>

#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu_convert.h"

extern "C" {

int vcmi_check_vnpu_in_docker_or_virtual(int card_id)
{
    if (!vcmi_chip_is_egret()) {
        return 0;
    }
    struct vcmi_chip_info_v2 chip;
    std::memset(&chip, 0, sizeof(chip));
    int ret = vcmi_get_npu_chip_info(card_id, 0, &chip);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_npu_chip_info failed. ret is %d.", ret);
        return ret;
    }
    int flag = 0;
    ret = vcmi_get_environment_flag(&flag);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get environment flag failed. ret is %d", ret);
        return ret;
    }
    char name[sizeof(chip.chip_name) + 1];
    std::memcpy(name, chip.chip_name, sizeof(chip.chip_name));
    name[sizeof(chip.chip_name)] = '\0';
    bool virtualChip = std::strstr(name, "vir") != nullptr;
    bool outside = flag == VCMI_ENV_DRIVER_CONTAINER_ON_PHYSICAL || flag == VCMI_ENV_VM ||
                   flag == VCMI_ENV_DRIVER_CONTAINER_IN_VM;
    return virtualChip && outside ? 1 : 0;
}

}  // extern "C"
