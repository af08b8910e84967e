// Link traffic of an NPU through the driver's device-information channel:
// the chip-to-chip (QCCS) links sampled over a period and turned into
// rates, and the PCIe bandwidth record passed through.
#include <cstring>

#include "core/byte_order.h"
#include "core/vcmi_internal.h"
#include "drvvsmi_host.h"
#include "vcmi_card_table.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_link.h"
#include "vcmi_vnpu.h"

namespace {

// Reads link traffic through vsmi_get_device_info and guards it with mode, chip and device-type
// checks. For QCCS one buffer carries the sampling period to the driver and brings the counters
// back, which QccsRates turns into GiB per second. For PCIe the driver writes its record directly
// into the caller's bytes. Both queries refuse split mode and devices that are not NPUs, and both
// need the logic id before the driver call.
constexpr unsigned int kQccsMainCmd = 32775;
constexpr unsigned int kPcieMainCmd = 32774;
constexpr unsigned int kSubCmd = 0;
// One word for the period, then one transmit word per link, then one receive word per link. With 8
// links, for instance, that would be 17 words or 68 bytes.
constexpr unsigned int kQccsWords = 1 + 2 * VCMI_QCCS_LINKS;
constexpr unsigned int kQccsRequestLen = kQccsWords * 4;
constexpr double kUnitBytes = 20.0;  // a counter counts 20-byte units
constexpr double kGiB = 1073741824.0;
constexpr double kMsPerSecond = 1000.0;

bool ServerMode()
{
    return g_board_details.board_type == VCMI_INIT_MODE_SERVER && g_board_details.sub_board_type == 3;
}

// Only the explicit "no permission" answer counts as split mode. Other results of the check,
// errors included, let the query go on.
int RefuseSplitMode(int cardId)
{
    if (vcmi_check_chip_is_in_split_mode(cardId) == VCMI_ERR_NO_PERMISSION) {
        VCMI_LOG_ERR("Operation not permitted, this api cannot be called in split mode");
        return VCMI_ERR_NO_PERMISSION;
    }
    return VCMI_OK;
}

// The device must be an NPU; `failure` and `other` are the member's texts.
int RequireNpu(const VcmiSite &site, int cardId, int deviceId, const char *failure, const char *other)
{
    // The caller passes its own site, so the log names the public function. Both texts are used as
    // formats and must take exactly one integer.
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(cardId, deviceId, &type);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, failure, ret);
        return ret;
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, other, type);
        return VCMI_ERR_NOT_SUPPORT;
    }
    return VCMI_OK;
}

// The counters of the answer into rates; the period is the one the answer
// carries. A period of 0 would make every rate infinite, so it is refused.
int QccsRates(const unsigned char *answer, struct vcmi_qccs_bandwidth_info *info)
{
    unsigned int periodMs = VcmiLe32(answer);
    if (periodMs == 0) {
        VCMI_LOG_ERR("profiling time of the answer is 0.");
        return VCMI_ERR_INTERNAL;
    }
    // The period is in milliseconds. A counter of 53687091 units is about 1 GiB, so over 1000 ms
    // it gives a rate near 1.0 and over 500 ms near 2.0.
    double seconds = periodMs / kMsPerSecond;
    for (unsigned int link = 0; link < VCMI_QCCS_LINKS; ++link) {
        double tx = VcmiLe32(answer + 4 * (1 + link)) * kUnitBytes / seconds / kGiB;
        // Receive words start after all transmit words: link 0 is at word 1 + VCMI_QCCS_LINKS, not
        // next to its transmit word.
        double rx = VcmiLe32(answer + 4 * (1 + VCMI_QCCS_LINKS + link)) * kUnitBytes / seconds / kGiB;
        info->tx_bw[link] = tx;
        info->rx_bw[link] = rx;
        info->total_tx_bw += tx;
        info->total_rx_bw += rx;
    }
    return VCMI_OK;
}

int NpuQccsBandwidth(int cardId, int deviceId, struct vcmi_qccs_bandwidth_info *info)
{
    unsigned int logicId = 0;
    // The site is built by hand so that a lookup failure is logged under a public name rather than
    // under this helper's.
    int ret = VcmiLogicIdOf(VcmiSite{VCMI_FILE_NAME, "vcmi_get_npu_qccs_link_bandwidth_info", __LINE__}, cardId,
                            deviceId, &logicId, "Call vcmi_get_device_logic_id failed. err is %d.");
    if (ret != VCMI_OK) {
        return ret;
    }
    // Sized for the answer, not just the request: the driver overwrites it with period and
    // counters. Only the first word is set on the way in; the rest goes out as zeros.
    unsigned char request[kQccsRequestLen] = {0};
    VcmiPutLe32(request, info->profiling_time);
    unsigned int size = kQccsRequestLen;
    int drv = vsmi_get_device_info(static_cast<int>(logicId), kQccsMainCmd, kSubCmd, request, &size);
    if (VcmiDriverFailed(drv)) {
        VCMI_LOG_ERR("Call vsmi_get_device_info failed. err is %d.", drv);
    }
    ret = vcmi_vsmi_errcode_convert(drv);
    // The buffer is read as counters only after success. Otherwise it could still hold the
    // request, whose first word looks like a valid period.
    if (ret != VCMI_OK) {
        return ret;
    }
    return QccsRates(request, info);
}

}  // namespace

extern "C" {

// info is input as well as output: profiling_time must be set before the call, as it is sent to
// the driver as the sampling period.
int vcmi_get_qccs_link_bandwidth_info(int card_id, int device_id, struct vcmi_qccs_bandwidth_info *info)
{
    if (info == nullptr) {
        VCMI_LOG_ERR("Qccs_link_bandwidth_info is NULL\n");
        return VCMI_ERR_INVALID_PARA;
    }
    // Board and chip must both fit: server mode, and either egret or crane.
    if (!ServerMode() || !(vcmi_chip_is_egret() || vcmi_chip_is_crane())) {
        VCMI_LOG_OP("This device does not support get qccs link bandwidth info.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    int ret = RefuseSplitMode(card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = RequireNpu(VCMI_SITE, card_id, device_id, "Vcmi_get_device_type failed. err is %d.\n",
                     "Device_type %d is not support.");
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = NpuQccsBandwidth(card_id, device_id, info);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Vcmi_get_qccs_link_bandwidth_info failed. ret is %d.\n", ret);
    }
    return ret;
}

int vcmi_get_pcie_link_bandwidth_info(int card_id, int device_id, struct vcmi_pcie_bandwidth_info *info)
{
    // Split mode is tested before the null check, so a split card answers "no permission" even
    // when info is null.
    int ret = RefuseSplitMode(card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (info == nullptr) {
        VCMI_LOG_ERR("pcie_link_bandwidth_info is NULL\n");
        return VCMI_ERR_INVALID_PARA;
    }
    // Of the containers, only the ordinary ones (the library's own test on a
    // physical machine or in a virtual machine) may ask.
    int flag = 0;
    ret = vcmi_get_environment_flag(&flag);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_environment_flag failed. err is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    if (flag == VCMI_ENV_DRIVER_CONTAINER_ON_PHYSICAL || flag == VCMI_ENV_DRIVER_CONTAINER_IN_VM) {
        VCMI_LOG_OP("Operation not permitted, only privileged containers are supported. Current env_flag is %d", flag);
        return VCMI_ERR_NO_PERMISSION;
    }
    if (!vcmi_chip_is_egret()) {
        VCMI_LOG_OP("This device does not support get pcie link bandwidth info.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    ret = RequireNpu(VCMI_SITE, card_id, device_id, "vcmi_get_device_type failed. err is %d.\n",
                     "device_type %d is not support.");
    if (ret != VCMI_OK) {
        return ret;
    }
    unsigned int logicId = 0;
    ret = VcmiLogicIdOf(VCMI_SITE, card_id, device_id, &logicId);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Tells the driver how much room info->bytes has. The record lands there unconverted, with no
    // scaling as in the QCCS path.
    unsigned int size = VCMI_PCIE_BANDWIDTH_LEN;
    int drv = vsmi_get_device_info(static_cast<int>(logicId), kPcieMainCmd, kSubCmd, info->bytes, &size);
    if (VcmiDriverFailed(drv)) {
        VCMI_LOG_ERR("call vsmi_get_device_info failed. err is %d.", drv);
    }
    return vcmi_vsmi_errcode_convert(drv);
}

}  // extern "C"
