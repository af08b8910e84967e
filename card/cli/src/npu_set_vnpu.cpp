// vNPU creation and destruction on one chip and the chip's SVM value.
// Creation first checks that the chip's free resources cover the template.
#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "npu_chip_info.h"
#include "npu_common.h"
#include "npu_device_metrics.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"
#include "npu_set_handlers.h"
#include "npu_set_print.h"
#include "npu_vnpu_records.h"
#include "vcmi.h"

namespace {

// Creates and destroys vNPUs and sets the SVM value through the vcmi library. Creation and
// destruction both start with VnpuPreChecks, which tests permission, device type, modes and chip
// class and says whether to go on. Creation then compares the template with the chip's free
// resources and sends a request; destruction parses the id and confirms that the vNPU exists. The
// context's vnpu_arg changes its role with the command: template name, id text, or carrier of a
// mark showing that -v was given.
constexpr char kLogUnit[] = "npu_set";
constexpr unsigned int kVnpuCmd = 52;
constexpr unsigned int kFreeSubCmd = 2;
constexpr unsigned int kSvmCmd = 51;
// Stands for a free AI CPU count that is not known; the check then skips that resource instead of
// comparing with 65535.
constexpr uint16_t kAicpuUnknown = 0xFFFF;

bool IsChip(int chip)
{
    return npu_get_chip_type_class() == chip;
}

// The free resources arrive as raw bytes, so fields are picked by the byte offsets in
// NPU_VNPU_FREE_AT and not through a struct.
float F32(const unsigned char *rec, size_t offset)
{
    return npu_record_field<float>(rec, NPU_VNPU_FREE_LEN, offset);
}

// Reads the free record and the template, then compares them resource by resource and stops at the
// first shortage. It reserves nothing, so the creation call that follows can still fail and its
// result is checked as well.
int CheckCreateVnpuParam(const npu_cmd_context *ctx)
{
    unsigned char freeRec[NPU_VNPU_FREE_LEN] = {0};
    unsigned int size = sizeof(freeRec);
    int ret = vcmi_get_device_info(ctx->card_id, ctx->chip_id, kVnpuCmd, kFreeSubCmd, freeRec, &size);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("get free resource failed. ret is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    struct vcmi_computing_template tmpl = {};
    ret = vcmi_get_template_info_by_name(ctx->card_id, ctx->vnpu_arg, &tmpl);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("get template info by name failed. ret is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    const npu_vnpu_resource_offsets &at = NPU_VNPU_FREE_AT;
    const float freeCores = F32(freeRec, at.aicore);
    // Free cores are cut to a whole number: with 3.7 left, a template of 3 cores passes and one of
    // 4 is refused. The negative test comes first because converting a value such as -1.0 to
    // unsigned is undefined.
    if (freeCores < 0 || tmpl.aicore_num > static_cast<unsigned int>(freeCores)) {
        std::printf("Insufficient number of cores available, unallocated cores number:%f.\n", freeCores);
        NPU_LOG_ERR("card %d chip %d needs %u cores, %f left.", ctx->card_id, ctx->chip_id, tmpl.aicore_num,
                    freeCores);
        return NPU_ERR_NOT_SUPPORT;
    }
    const uint16_t freeAicpu = npu_record_field<uint16_t>(freeRec, NPU_VNPU_FREE_LEN, at.aicpu);
    // Compared as float because a template may ask for part of an AI CPU: 0.5 against 0 free is
    // refused, while cutting it to a whole number would let it pass.
    if (freeAicpu != kAicpuUnknown && tmpl.aicpu_num > static_cast<float>(freeAicpu)) {
        std::printf("Insufficient number of AICPU available, unallocated AICPU number:%u.\n",
                    static_cast<unsigned int>(freeAicpu));
        NPU_LOG_ERR("card %d chip %d needs %f AI CPUs, %u left.", ctx->card_id, ctx->chip_id, tmpl.aicpu_num,
                    static_cast<unsigned int>(freeAicpu));
        return NPU_ERR_NOT_SUPPORT;
    }
    // Media units are compared only on these two chip classes, so a Heron chip is done after cores
    // and AI CPUs. A shortage in one of the five units is enough to refuse.
    if (IsChip(NPU_CHIP_FINCH) || IsChip(NPU_CHIP_EGRET)) {
        const float vpc = F32(freeRec, at.vpc);
        const float venc = F32(freeRec, at.venc);
        const float vdec = F32(freeRec, at.vdec);
        const float jpegd = F32(freeRec, at.jpegd);
        const float jpege = F32(freeRec, at.jpege);
        if (tmpl.vpc_num > vpc || tmpl.venc_num > venc || tmpl.vdec_num > vdec || tmpl.jpegd_num > jpegd ||
            tmpl.jpege_num > jpege) {
            std::printf("Insufficient number of PIXA available, unallocated PIXA number:");
            std::printf("VPC:%f, VENC:%f, VDEC:%f, JPEGD:%f, JPEGE:%f.\n", vpc, venc, vdec, jpegd, jpege);
            NPU_LOG_ERR("card %d chip %d has not enough media units.", ctx->card_id, ctx->chip_id);
            return NPU_ERR_NOT_SUPPORT;
        }
    }
    return NPU_OK;
}

// Checks shared by creation and destruction: -1 ends the handler with 0
// (a refusal has been printed), any other non-zero is returned.
int VnpuPreChecks(const npu_cmd_context *ctx, bool create, int *result)
{
    *result = NPU_OK;
    // This refusal leaves result at NPU_OK and returns -1, so the handler ends without an error
    // code.
    if (npu_check_vnpu_set_allowed(ctx) != NPU_OK) {
        return -1;
    }
    if (create && check_vdev_template_param(ctx->vnpu_arg) != NPU_OK) {
        std::puts("Must input parameter of -f.");
        *result = NPU_ERR_PARAM;
        return 1;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    // Kept as a lambda because the two commands need it at different points; exactly one of the
    // two calls below runs. Destruction tests the device type before the mode checks and creation
    // after them, which decides the error a user sees when several apply.
    auto checkType = [&]() {
        int ret = vcmi_get_device_type(ctx->card_id, ctx->chip_id, &type);
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("vcmi_get_device_type failed. err is %d", ret);
            *result = npu_convert_vcmi_errcode(ret);
            return 1;
        }
        if (type != VCMI_DEVICE_TYPE_NPU) {
            npu_print_set_not_support(ctx);
            *result = NPU_ERR_NOT_SUPPORT;
            return 1;
        }
        return 0;
    };
    if (!create && checkType() != 0) {
        return 1;
    }
    // A mode refusal is explained by print_vnpu_mode_check and counts as handled, unlike the work
    // mode failure below, which hands its code back through result.
    int ret = check_vnpu_docker_mode();
    if (ret != NPU_OK) {
        print_vnpu_mode_check(ret, ctx);
        return -1;
    }
    ret = check_vnpu_workmode(ctx);
    if (ret != NPU_OK) {
        std::puts(ret == NPU_ERR_NOT_SUPPORT ? "NPU is working in SMP mode, does not support vnpu creation."
                                             : "Failed to get npu work mode.");
        *result = ret;
        return 1;
    }
    if (create && checkType() != 0) {
        return 1;
    }
    if (!IsChip(NPU_CHIP_FINCH) && !IsChip(NPU_CHIP_HERON) && !IsChip(NPU_CHIP_EGRET)) {
        *result = NPU_ERR_NOT_SUPPORT;
        return 1;
    }
    return 0;
}

}  // namespace

int set_chip_create_vdevice(npu_cmd_context *ctx)
{
    int result = NPU_OK;
    int pre = VnpuPreChecks(ctx, true, &result);
    if (pre != 0) {
        // A negative answer becomes success because the refusal has already been dealt with; a
        // positive one returns the code left in result.
        return pre < 0 ? NPU_OK : result;
    }
    int ret = CheckCreateVnpuParam(ctx);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("check_create_vnpu_param failed. err is %d", ret);
        return ret;
    }
    struct vcmi_create_vdev_info request = {};
    request.vdev_id = static_cast<unsigned int>(ctx->vnpu_id);
    // A group the user did not give is sent as group 0.
    request.vfg_id = ctx->vgroup_id == NPU_UNSET_U32 ? 0 : ctx->vgroup_id;
    // The copy knows the size of the target, so a name that does not fit ends the handler here and
    // no request with a damaged name is sent.
    if (strcpy_s(request.template_name, sizeof(request.template_name), ctx->vnpu_arg) != 0) {
        NPU_LOG_ERR("copy template name failed.");
        return NPU_ERR_COPY;
    }
    NPU_LOG_INFO("create vnpu: vgroup id %u, vnpu id %u.", request.vfg_id, request.vdev_id);
    struct vcmi_vnpu_created created = {};
    ret = vcmi_create_vdevice(ctx->card_id, ctx->chip_id, &request, &created);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("create vnpu failed. card_id = %d, device_id = %d", ctx->card_id, ctx->chip_id);
        std::puts("create vnpu failed.");
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("create vnpu success. card_id = %d, device_id = %d", ctx->card_id, ctx->chip_id);
    npu_print_status(true);
    npu_print_message("Create vnpu success");
    return NPU_OK;
}

// Takes the id as text from vnpu_arg, while creation reads the number in vnpu_id.
int set_chip_destroy_vdevice(npu_cmd_context *ctx)
{
    int result = NPU_OK;
    int pre = VnpuPreChecks(ctx, false, &result);
    if (pre != 0) {
        return pre < 0 ? NPU_OK : result;
    }
    uint32_t id = 0;
    int ret = npu_parse_u32(&id, ctx->vnpu_arg);
    if (ret != NPU_OK) {
        return ret;
    }
    // Looks for the vNPU before the destroy call, so a wrong id is reported as a bad -v and not as
    // a failed destruction.
    if (check_vdev_exist(ctx, id) != NPU_OK) {
        std::puts("Error parameter of -v.");
        return NPU_ERR_PARAM;
    }
    ret = vcmi_set_destroy_vdevice(ctx->card_id, ctx->chip_id, id);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("destroy vnpu failed. card_id = %d, device_id = %d vnpu_id = %u", ctx->card_id, ctx->chip_id, id);
        std::printf("destroy vnpu %u failed.\n", id);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("destroy vnpu success. card_id = %d, device_id = %d vnpu_id = %u", ctx->card_id, ctx->chip_id, id);
    npu_print_status(true);
    std::printf("\t%-30s : Destroy vnpu %u success\n", "Message", id);
    return NPU_OK;
}

int set_chip_vdevice_svm(npu_cmd_context *ctx)
{
    // A mark byte at a fixed index, not the value in vnpu_svm, tells whether -v was given. The
    // cast matters where char is signed: a byte of 0x80 or more would otherwise compare as
    // negative and not match.
    if (static_cast<unsigned char>(ctx->vnpu_arg[NPU_VNPU_ARG_MARK_INDEX]) != NPU_VNPU_ARG_MARK) {
        std::puts("Must input parameter of -v.");
        return NPU_ERR_PARAM;
    }
    // Narrower than the chip test for creation: Egret chips can hold vNPUs but are refused here.
    if (!IsChip(NPU_CHIP_FINCH) && !IsChip(NPU_CHIP_HERON)) {
        std::printf("This device does not support setting %s npu type is %d.\n", ctx->type_name,
                    npu_get_chip_type_class());
        return NPU_ERR_NOT_SUPPORT;
    }
    const uint64_t svm = ctx->vnpu_svm;
    int ret = vcmi_set_device_info(ctx->card_id, ctx->chip_id, kSvmCmd, 0, &svm, sizeof(svm));
    // Gets the raw result and runs for success and failure alike, so the branches below only log
    // and pick the return code.
    print_set_result(ret, ctx, NPU_OBJ_CHIP, 0);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("set device svm for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    // uint64_t is a different basic type from platform to platform, so the cast makes the argument
    // fit %llu everywhere.
    NPU_LOG_OP("set device svm for chip%d of card%d success. svm: %llu.", ctx->chip_id, ctx->card_id,
               static_cast<unsigned long long>(svm));
    return NPU_OK;
}
