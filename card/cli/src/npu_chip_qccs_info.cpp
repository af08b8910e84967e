// The info type qccs of one chip: the three interconnect records read
// through the device-information command 16, handed to the QCCS printers.
#include <cstring>

#include "npu_chip_handler_support.h"
#include "npu_chip_info.h"
#include "npu_info_printers.h"

namespace {

constexpr char kLogUnit[] = "npu_info";

// Sub-commands of main command 16, one for each array of npu_qccs_records.
constexpr unsigned int kQccsMainCmd = 16;
constexpr unsigned int kQccsStatusSub = 0;
constexpr unsigned int kQccsLaneSub = 1;
constexpr unsigned int kQccsStatsSub = 3;

// Reads one record of len bytes into buf. A failure is logged and converted here, so callers only
// compare with NPU_OK and pass the code on.
int ReadRecord(const npu_cmd_context *ctx, unsigned int sub, void *buf, unsigned int len)
{
    unsigned int size = len;
    int ret = vcmi_get_device_info(ctx->card_id, ctx->chip_id, kQccsMainCmd, sub, buf, &size);
    return ret == VCMI_OK ? NPU_OK : vcmi_get_device_info_failed(sub, ret);
}

}  // namespace

int vcmi_get_device_info_failed(unsigned int sub_cmd, int code)
{
    // The logged main command is fixed at 16, so this helper fits only reads made through that
    // command.
    NPU_LOG_ERR("Call vcmi_get_device_info failed. ret is %d. main_cmd is %u, sub_cmd is %u.", code, kQccsMainCmd,
                sub_cmd);
    return npu_convert_vcmi_errcode(code);
}

int get_chip_qccs_lane_records(const npu_cmd_context *ctx, npu_qccs_records *records)
{
    // The statistics come first because they are the only record read on Finch, which returns here
    // with status and lane exactly as the caller left them. On other chips the first failing read
    // ends the sequence.
    int ret = ReadRecord(ctx, kQccsStatsSub, records->stats, sizeof(records->stats));
    if (ret != NPU_OK || npu_chip_is(NPU_CHIP_FINCH)) {
        return ret;
    }
    ret = ReadRecord(ctx, kQccsStatusSub, records->status, sizeof(records->status));
    if (ret != NPU_OK) {
        return ret;
    }
    return ReadRecord(ctx, kQccsLaneSub, records->lane, sizeof(records->lane));
}

int get_env_offset_info(const npu_cmd_context *ctx)
{
    unsigned int mainboard = 0;
    // Chip 0 is asked whatever chip id the context holds, so the answer is the same for each chip
    // of a card.
    int ret = vcmi_get_mainboard_id(ctx->card_id, 0, &mainboard);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to query main board id of card. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    return mainboard == 28 || mainboard == 29 ? 2 : 1;
}

int show_zentra_chip_qccs_lane_info(npu_cmd_context *ctx)
{
    // Either condition is enough: a pair card passes even when its chip is neither Egret nor
    // Crane.
    if (!npu_chip_is_egret_or_crane() && !vcmi_is_pair_card()) {
        NPU_LOG_ERR("This device does not support get qccs lane info.");
        return NPU_ERR_NOT_SUPPORT;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(ctx->card_id, ctx->chip_id, &type);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Call vcmi_get_device_type failed. ret is %d.", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        NPU_LOG_ERR("device_type %d is not support.", static_cast<int>(type));
        return NPU_ERR_NOT_SUPPORT;
    }
    npu_qccs_records records;
    // Clearing is needed because a Finch read succeeds with only the statistics filled; without it
    // the printer would get indeterminate status and lane data.
    std::memset(&records, 0, sizeof(records));
    ret = get_chip_qccs_lane_records(ctx, &records);
    if (ret != NPU_OK) {
        return ret;
    }
    return chip_qccs_lane_info_show(ctx, &records);
}
