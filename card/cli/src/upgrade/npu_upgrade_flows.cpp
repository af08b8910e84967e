// MCU, bootloader and VRD upgrade flows over the card library's upgrade
// interface. Every image the MCU receives is first read once into memory
// (and, for MCU firmware, verified); those bytes are written as a root-only
// copy in the work folder and that copy is what is sent.
#include "npu_upgrade_flows.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cmsvk/cmsvk_callbacks.h"
#include "npu_cms_api.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_hpm_parse.h"
#include "npu_log.h"
#include "npu_upgrade_output.h"
#include "seam/sleep.h"
#include "vcmi_device.h"
#include "vcmi_errcode.h"
#include "vcmi_mcu_ops.h"
#include "vcmi_vnpu.h"

namespace {

// Drives an upgrade from the first state checks to the final status. The MCU flows make sure
// nothing is running, stage the image, send it, start the upgrade and watch the status until it
// leaves 1 and 2; the VRD flow does the same without any file. All steps share the command
// context: staging replaces its file path with the copy in the work folder, and the transfer sends
// whatever that path names, so staging has to come first. The work folder object belongs to the
// running flow, and its destructor removes the files when that flow returns.
constexpr char kLogUnit[] = "npu_upgrade";
constexpr int kStatusPolls = 10;
constexpr int kStatePolls = 120;
constexpr int kTransferAttempts = 10;
constexpr int kUpgradeAttempts = 2;
constexpr unsigned int kPollWaitMs = 1000;
constexpr unsigned int kRetryWaitMs = 6000;
constexpr unsigned int kAfterTransferMs = 5000;
constexpr unsigned int kAfterStartMs = 2000;
constexpr unsigned int kAfterBootloaderStartMs = 10000;
// For the MCU, 1 and 2 mean an upgrade is running, while idle and failed both leave it free for a
// new one. For the VRD, 1 is busy, and 4 and 5 both end a watched upgrade well.
constexpr int kMcuIdle = 0;
constexpr int kMcuFailed = 3;
constexpr int kVrdUpgrading = 1;
constexpr int kVrdNotNeeded = 4;
constexpr int kVrdWaitsPowerCycle = 5;
constexpr uint32_t kBoxMcuType = 3;
constexpr char kStagedImage[] = "upgrade_image.bin";

bool SignedPackageClass()
{
    int chip = npu_get_chip_type_class();
    return chip == NPU_CHIP_FINCH || chip == NPU_CHIP_WREN || chip == NPU_CHIP_EGRET || chip == NPU_CHIP_CRANE;
}

// A status poll that ends early when `done` holds; the last call's code and
// status stay in the out values.
template <typename Query, typename Done>
void Poll(int polls, Query query, Done done, int *ret, int *status, int *progress)
{
    for (int i = 0; i < polls; ++i) {
        *ret = query(status, progress);
        if (done(*ret, *status)) {
            return;
        }
        // No wait follows the last poll, so 10 polls wait about 9 seconds. Callers must judge the
        // out values again, because running out of polls looks the same as an early end.
        if (i + 1 < polls) {
            zentra_sleep_ms(kPollWaitMs);
        }
    }
}

using StatusQuery = int (*)(int card, int *status, int *progress);

// Watches a running upgrade: up to 120 polls while it reports 1 or 2,
// showing the progress; a failed poll other than -8002 is tried once more
// after the wait. 0 with the first other status in *status, -9000 after
// the timeout (said), or the library code of the failed poll.
int WatchRunningUpgrade(StatusQuery query, int card, int *status)
{
    // A failed poll after progress was shown ends the progress line first,
    // so neither its message nor the shell prompt lands on it.
    bool shown = false;
    auto endProgressLine = [&shown] {
        if (shown) {
            std::putchar('\n');
        }
    };
    for (int i = 0; i < kStatePolls; ++i) {
        int progress = 0;
        int ret = query(card, status, &progress);
        // A refusal goes straight back, as get_upgrade_state uses it to recognise a split card;
        // other failures get one more try after 6 seconds.
        if (ret != VCMI_OK && ret != VCMI_ERR_NO_PERMISSION) {
            zentra_sleep_ms(kRetryWaitMs);
            ret = query(card, status, &progress);
            if (ret != VCMI_OK) {
                endProgressLine();
                std::puts("Failed to query upgrade progress.");
                // A refusal met only on the second try is turned into an internal error, so the
                // caller does not take it for the split-card case.
                return ret == VCMI_ERR_NO_PERMISSION ? VCMI_ERR_INTERNAL : ret;
            }
        }
        if (ret != VCMI_OK) {
            endProgressLine();
            return ret;
        }
        if (*status != 1 && *status != 2) {
            return NPU_OK;
        }
        npu_upgrade_progress(progress);
        shown = true;
        zentra_sleep_ms(kPollWaitMs);
    }
    // Each of the 120 polls is followed by a 1 second wait, so this is reached after at least two
    // minutes of status 1 or 2. The progress line is still open, hence the leading line break.
    npu_upgrade_field_after_progress("Status", "fail");
    npu_upgrade_field("Message", "Start device upgrade timeout");
    return NPU_ERR_UPGRADE;
}

// The bytes as the root-only file that the MCU is sent, in the work
// folder; the context's file path names it afterwards.
int StageImage(npu_cmd_context *ctx, NpuWorkFolder *work, const npu_file_bytes &bytes)
{
    int ret = work->Open();
    if (ret != NPU_OK) {
        return ret;
    }
    std::string path = work->Path() + "/" + kStagedImage;
    // The terminating zero must fit too: the copy below writes size() + 1 bytes, so NPU_TEXT_LEN -
    // 1 characters is the longest path accepted.
    if (path.size() >= NPU_TEXT_LEN || ctx->file_path == nullptr) {
        NPU_LOG_ERR("call strcpy_s failed.%d.\r\n", NPU_ERR_COPY);
        return NPU_ERR_COPY;
    }
    ret = work->WriteFile(kStagedImage, bytes.data(), bytes.size());
    if (ret != NPU_OK) {
        return ret;
    }
    // The path changes only once the file is written, so after a failure the context still names
    // the earlier file. From here on, a repeated transfer sends the staged copy again.
    std::memcpy(ctx->file_path, path.c_str(), path.size() + 1);
    return NPU_OK;
}

// Sends the file the context names, in up to 10 attempts 6 seconds apart. An attempt succeeds only
// when the library takes the file and a later poll answers with a status other than 3. A refusal
// of the file ends the loop at once.
int npu_transfer_mcu_file(npu_cmd_context *ctx)
{
    int ret = VCMI_OK;
    for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
        if (attempt > 0) {
            zentra_sleep_ms(kRetryWaitMs);
        }
        ret = vcmi_set_mcu_upgrade_file(ctx->card_id, ctx->file_path);
        if (ret == VCMI_ERR_NO_PERMISSION) {
            break;
        }
        if (ret != VCMI_OK) {
            continue;
        }
        // Starts as failed so that a status never filled in can not pass for success.
        int status = kMcuFailed;
        int progress = 0;
        Poll(
            kStatusPolls, [&](int *s, int *p) { return vcmi_get_mcu_upgrade_status(ctx->card_id, s, p); },
            [](int rc, int s) { return rc == VCMI_OK && s != kMcuFailed; }, &ret, &status, &progress);
        if (ret == VCMI_OK && status != kMcuFailed) {
            return NPU_OK;
        }
        if (ret == VCMI_OK) {
            // The MCU kept reporting a failed transfer: not a success.
            NPU_LOG_ERR("mcu state after transfer: %d", status);
            // Without this, the OK of the last poll would be returned as success after the tenth
            // attempt.
            ret = VCMI_ERR_INTERNAL;
        }
    }
    return npu_convert_vcmi_errcode(ret);
}

// One full round of transfer, prepare stage and watching. The transfer is part of it, so a second
// round sends the image again instead of only restarting the upgrade.
int npu_mcu_upgrade_attempt(npu_cmd_context *ctx)
{
    int ret = npu_transfer_mcu_file(ctx);
    if (ret != NPU_OK) {
        npu_upgrade_field(npu_upgrade_transfer_label(), "Fail");
        npu_upgrade_field("Message", "Failed to transfile file");
        return ret;
    }
    npu_upgrade_field(npu_upgrade_transfer_label(), npu_upgrade_transfer_success());
    zentra_sleep_ms(kAfterTransferMs);
    ret = vcmi_set_mcu_upgrade_stage(ctx->card_id, VCMI_MCU_STAGE_PREPARE);
    if (ret == VCMI_ERR_NO_PERMISSION) {
        return ret;
    }
    if (ret != VCMI_OK) {
        zentra_sleep_ms(kRetryWaitMs);
        ret = vcmi_set_mcu_upgrade_stage(ctx->card_id, VCMI_MCU_STAGE_PREPARE);
        if (ret != VCMI_OK) {
            npu_upgrade_failure("Failed to upgrade device");
            return ret;
        }
    }
    npu_upgrade_field("Status", "start to upgrade");
    // A poll made too early could find the MCU still idle, which get_upgrade_state would take for
    // a finished upgrade.
    zentra_sleep_ms(kAfterStartMs);
    return get_upgrade_state(ctx);
}

// Shared by both package forms, entered with file_path naming the image: the user's .bin, or the
// one unpacked from the .hpm. The busy checks come first, so a busy card costs neither
// verification nor a copy.
int do_mcu_package_upgrade(npu_cmd_context *ctx, NpuWorkFolder *work)
{
    int ret = check_upgrade_status(ctx);
    if (ret != NPU_OK) {
        std::puts("Failed to upgrade the MCU firmware.");
        NPU_LOG_ERR("Upgrade the MCU firmware of NPU Board %d failed.", ctx->card_id);
        return ret;
    }
    if (npu_get_chip_type_class() == NPU_CHIP_FINCH) {
        ret = check_vrd_upgrade_status(ctx);
        if (ret != NPU_OK) {
            return ret;
        }
    }
    npu_verified_file image;
    // The image is verified here even when it came out of a verified package. This has to precede
    // staging, which replaces file_path; the bytes staged are the ones just checked, not a second
    // read of the file.
    ret = npu_validate_file(ctx->file_path, &image);
    if (ret != NPU_OK) {
        std::printf("cms_validate_sign operate file err. Error:%d\n", ret);
        return ret;
    }
    ret = StageImage(ctx, work, image.bytes);
    if (ret != NPU_OK) {
        return ret;
    }
    npu_upgrade_field("Validity", "success");
    for (int attempt = 1; attempt <= kUpgradeAttempts; ++attempt) {
        ret = npu_mcu_upgrade_attempt(ctx);
        if (ret == NPU_OK) {
            break;
        }
        std::printf("mcu upgrade failed, retry %d times.\n", attempt);
        NPU_LOG_ERR("mcu upgrade failed, retry %d times.", attempt);
        zentra_sleep_ms(kAfterTransferMs);
    }
    return ret;
}

// Checks the card in the context for a running upgrade, but only when its MCU type id is 3; other
// types pass unasked. NPU_ERR_UPGRADE means busy, NPU_ERR_INTERNAL that the MCU info could not be
// had.
int box_check_upgrade_mcu(npu_cmd_context *ctx)
{
    npu_mcu_upgrade_info info{};
    int ret = get_mcu_upgrade_info(ctx->card_id, &info);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Box get mcu upgrade info failed.%d.\n", ret);
        return NPU_ERR_INTERNAL;
    }
    if (info.type_id != kBoxMcuType) {
        return NPU_OK;
    }
    int status = kMcuIdle;
    int progress = 0;
    Poll(
        kStatusPolls, [&](int *s, int *p) { return vcmi_get_mcu_upgrade_status(ctx->card_id, s, p); },
        [](int rc, int s) { return rc == VCMI_ERR_NO_PERMISSION || (rc == VCMI_OK && s <= kMcuFailed); }, &ret,
        &status, &progress);
    // Only 1 or 2 refuses. The poll's code is not consulted and the status starts as idle, so a
    // query that fails without giving a status does not block the upgrade.
    if (status == 1 || status == 2) {
        npu_upgrade_not_supported(ctx);
        NPU_LOG_ERR("mcu state: %d\n", status);
        return NPU_ERR_UPGRADE;
    }
    return NPU_OK;
}

int UpgradeSignedPackage(npu_cmd_context *ctx)
{
    int ret = determine_file_type(ctx->file_path, "hpm", 3);
    if (ret != NPU_OK) {
        npu_upgrade_failure("File type error");
        return ret;
    }
    npu_verified_file package;
    ret = npu_validate_file(ctx->file_path, &package);
    if (ret != NPU_OK) {
        std::printf("cms_validate_sign operate file err. Error:%d\n", ret);
        NPU_LOG_OP("Upgrade the MCU firmware of NPU Board(%d) failed.", ctx->card_id);
        return ret;
    }
    // Has to outlive the shared flow, which reads the unpacked image from this folder; the
    // destructor removes it on return.
    NpuWorkFolder work;
    char image[NPU_TEXT_LEN] = {};
    if (hpm_file_parse_bin_file(ctx->card_id, &package, &work, image, NPU_TEXT_LEN) != NPU_OK) {
        npu_upgrade_failure("Failed to parse file");
        return NPU_ERR_UPGRADE;
    }
    // Copies the whole buffer, so file_path must have room for NPU_TEXT_LEN bytes.
    std::memcpy(ctx->file_path, image, sizeof(image));
    return do_mcu_package_upgrade(ctx, &work);
}

}  // namespace

// Waits for the MCU to be free. A failed earlier upgrade does not stand in the way of a new one,
// so 3 passes like 0. States 2, 2, 0 pass on the third poll; 2 on every poll is refused after
// about 9 seconds.
int check_upgrade_status(npu_cmd_context *ctx)
{
    int ret = VCMI_OK;
    int status = kMcuIdle;
    int progress = 0;
    Poll(
        kStatusPolls, [&](int *s, int *p) { return vcmi_get_mcu_upgrade_status(ctx->card_id, s, p); },
        [](int rc, int s) { return rc == VCMI_ERR_NO_PERMISSION || (rc == VCMI_OK && (s == kMcuIdle || s == kMcuFailed)); },
        &ret, &status, &progress);
    if (ret == VCMI_ERR_NO_PERMISSION) {
        return npu_convert_vcmi_errcode(ret);
    }
    if (ret == VCMI_OK && (status == kMcuIdle || status == kMcuFailed)) {
        return NPU_OK;
    }
    if (ret != VCMI_OK) {
        npu_upgrade_field("upgrade", "Failed");
        NPU_LOG_ERR("call vcmi_get_mcu_upgrade_status fail.%d.\n", ret);
        return NPU_ERR_UPGRADE;
    }
    npu_upgrade_not_supported(ctx);
    NPU_LOG_ERR("mcu state: %d\n", status);
    return NPU_ERR_UPGRADE;
}

int check_vrd_upgrade_status(npu_cmd_context *ctx)
{
    int ret = VCMI_OK;
    // Starts as upgrading, so a status never filled in refuses instead of passing.
    int status = kVrdUpgrading;
    int progress = 0;
    Poll(
        kStatusPolls, [&](int *s, int *p) { return vcmi_get_vrd_upgrade_status(ctx->card_id, s, p); },
        [](int rc, int s) { return rc == VCMI_ERR_NO_PERMISSION || (rc == VCMI_OK && s != kVrdUpgrading); }, &ret,
        &status, &progress);
    if (ret == VCMI_ERR_NO_PERMISSION) {
        return npu_convert_vcmi_errcode(ret);
    }
    if (ret != VCMI_OK) {
        npu_upgrade_field("upgrade", "Failed");
        NPU_LOG_ERR("call vcmi_get_vrd_upgrade_status fail.%d.\n", ret);
        return NPU_ERR_UPGRADE;
    }
    if (status == kVrdUpgrading) {
        npu_upgrade_not_supported(ctx);
        NPU_LOG_ERR("VRD firmware is being upgraded.\n");
        return NPU_ERR_UPGRADE;
    }
    // With another type name the same state 5 passes, which lets an MCU upgrade go on while the
    // VRD still waits for its power cycle.
    if (std::strcmp(ctx->type_name, "vrd") == 0 && status == kVrdWaitsPowerCycle) {
        std::printf("This device does not support upgrading %s. ", ctx->type_name);
        std::puts("Please power off the server for at least 30 seconds to make the VRD firmware take effect.");
        NPU_LOG_ERR("VRD firmware needs to take effect.\n");
        return NPU_ERR_UPGRADE;
    }
    return NPU_OK;
}

// On these boards the peer's number differs in the lowest bit: 4 ^ 1 is 5 and 5 ^ 1 is 4. Other
// boards pass at once.
int npu_check_peer_mcu(npu_cmd_context *ctx)
{
    if (!vcmi_is_egret_board_80_83()) {
        return NPU_OK;
    }
    int card = ctx->card_id;
    // box_check_upgrade_mcu takes the card from the context, so the number is swapped for the
    // call. It must be put back before returning, or the upgrade would go to the peer.
    ctx->card_id = card ^ 1;
    int ret = box_check_upgrade_mcu(ctx);
    ctx->card_id = card;
    return ret;
}

// Watches a started MCU upgrade, firmware or bootloader, and prints how it ended. Idle is the good
// end; another final state, such as 3, is reported with its number.
int get_upgrade_state(npu_cmd_context *ctx)
{
    int status = 0;
    int ret = WatchRunningUpgrade(vcmi_get_mcu_upgrade_status, ctx->card_id, &status);
    if (ret == VCMI_ERR_NO_PERMISSION) {
        if (vcmi_check_card_is_split_phy(ctx->card_id)) {
            npu_upgrade_vnpu_refusal(ctx, "upgrading");
            return NPU_ERR_PERMISSION;
        }
        return ret;
    }
    if (ret != NPU_OK) {
        // NPU_ERR_UPGRADE is the watch's own timeout code, not a library one, so it skips the
        // conversion.
        return ret == NPU_ERR_UPGRADE ? ret : npu_convert_vcmi_errcode(ret);
    }
    if (status == kMcuIdle) {
        npu_upgrade_progress(100);
        npu_upgrade_field_after_progress("Status", "OK");
        npu_upgrade_field("Message", npu_upgrade_started_message());
        std::printf("\t%-30s : %s %s\n", "Message", "need active", ctx->type_name);
        return NPU_OK;
    }
    npu_upgrade_field_after_progress("Status", "fail");
    std::printf("\t%-30s : %s[%d]\n", "Message", "Start device upgrade fail", status);
    return NPU_ERR_UPGRADE;
}

int do_mcu_upgrade(npu_cmd_context *ctx)
{
    if (vcmi_check_card_is_split_phy(ctx->card_id)) {
        npu_upgrade_vnpu_refusal(ctx, "upgrading");
        return NPU_ERR_PERMISSION;
    }
    npu_upgrade_power_warning();
    // Only a busy peer stops the run; when the peer's MCU info can not be read, the upgrade goes
    // on.
    if (npu_check_peer_mcu(ctx) == NPU_ERR_UPGRADE) {
        return NPU_ERR_PERMISSION;
    }
    int ret;
    if (SignedPackageClass()) {
        ret = UpgradeSignedPackage(ctx);
    } else {
        // Not opened yet: StageImage does that once the image is verified, and the destructor
        // cleans up at the end of this block.
        NpuWorkFolder work;
        ret = determine_file_type(ctx->file_path, "bin", 3);
        if (ret != NPU_OK) {
            npu_upgrade_failure("File type error");
        } else {
            ret = do_mcu_package_upgrade(ctx, &work);
            if (ret == NPU_ERR_PERMISSION) {
                std::puts("Failed to upgrade the MCU firmware.");
            }
        }
    }
    NPU_LOG_OP("Upgrade the MCU firmware of NPU Board(%d) %s, ret(%d).", ctx->card_id,
               ret == NPU_OK ? "success" : "failed", ret);
    return ret;
}

// Bytes 0 to 3 hold the version, 4 to 7 the length and 8 to 39 the digest. Returns 0, or -1 for
// unusable arguments or a failed digest.
int generate_bootloader_file_header(const unsigned char *image, unsigned long long len, unsigned char *header,
                                    int size)
{
    // The length field and the digest call both take 32 bits, so a longer image is refused instead
    // of being cut by the casts.
    if (image == nullptr || header == nullptr || size < NPU_BOOTLOADER_HEADER_LEN || len == 0 || len > UINT32_MAX) {
        NPU_LOG_ERR("call get_file_length failed. file_len: %llu, ret: %d\n", len, -1);
        return -1;
    }
    std::memset(header, 0, NPU_BOOTLOADER_HEADER_LEN);
    const uint32_t words[2] = {1, static_cast<uint32_t>(len)};
    for (int w = 0; w < 2; ++w) {
        for (int b = 0; b < 4; ++b) {
            // Lowest byte first, whatever the host's order: a length of 0x12345 becomes 45 23 01
            // 00.
            header[w * 4 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
        }
    }
    CmsvkMdCtx *md = nullptr;
    uint32_t digestLen = 0;
    const uint32_t digestSize = 64;
    uint8_t digest[64];
    // The chain stops at the first failing call. The digest must be exactly 32 bytes, which is
    // what the copy below takes and what the 40-byte header has left after its first 8.
    bool ok = CmsvkMdCreateCtx(&md) == CMSVK_OK && CmsvkMdInit(md, 43) == CMSVK_OK &&
              CmsvkMdUpdate(md, image, static_cast<uint32_t>(len)) == CMSVK_OK &&
              CmsvkMdFinal(md, digest, &digestLen, &digestSize) == CMSVK_OK && digestLen == 32;
    CmsvkMdDestoryCtx(md);
    if (!ok) {
        NPU_LOG_ERR("computing the SHA-256 of the bootloader failed\n");
        return -1;
    }
    std::memcpy(header + 8, digest, 32);
    return 0;
}

// Reads the image once and uses those bytes both for the staged file and for the header, so the
// two agree even if the user's file changes meanwhile.
int do_mcu_bootloader_upgrade(npu_cmd_context *ctx)
{
    if (npu_get_board_class() != NPU_BOARD_CFG || !npu_board_has_mcu()) {
        npu_upgrade_not_supported(ctx);
        return NPU_ERR_NOT_SUPPORT;
    }
    int ret = check_upgrade_status(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    npu_file_bytes image;
    ret = npu_read_upgrade_file(ctx->file_path, &image);
    NpuWorkFolder work;
    if (ret == NPU_OK) {
        ret = StageImage(ctx, &work, image);
    }
    if (ret == NPU_OK) {
        ret = npu_transfer_mcu_file(ctx);
    }
    if (ret != NPU_OK) {
        npu_upgrade_field("transfile", "Fail");
        npu_upgrade_field("Message", "Failed to transfile file");
        return ret;
    }
    npu_upgrade_field("transfile", "successfully");
    zentra_sleep_ms(kAfterTransferMs);
    unsigned char header[NPU_BOOTLOADER_HEADER_LEN];
    ret = generate_bootloader_file_header(image.data(), image.size(), header, sizeof(header));
    if (ret != 0) {
        std::printf("generate bootloader file header fail. Error:%d\n", ret);
        NPU_LOG_ERR("call generate_bootloader_file_header fail.ret(%d). bootloader: %s\n", ret, ctx->file_path);
        return -1;
    }
    // Comes after the transfer, as the header describes an image already sent. A failed start gets
    // one more try after 6 seconds, without a new transfer.
    ret = vcmi_mcu_start_bootloader_upgrade(ctx->card_id, header, NPU_BOOTLOADER_HEADER_LEN);
    if (ret != VCMI_OK) {
        zentra_sleep_ms(kRetryWaitMs);
        ret = vcmi_mcu_start_bootloader_upgrade(ctx->card_id, header, NPU_BOOTLOADER_HEADER_LEN);
        if (ret != VCMI_OK) {
            npu_upgrade_failure("Failed to upgrade device");
            return ret;
        }
    }
    npu_upgrade_field("Status", "start to upgrade");
    zentra_sleep_ms(kAfterBootloaderStartMs);
    ret = get_upgrade_state(ctx);
    if (ret == NPU_OK) {
        NPU_LOG_OP("Upgrade the bootloader firmware of NPU Board(%d) success.", ctx->card_id);
    } else {
        NPU_LOG_OP("Upgrade the bootloader firmware of NPU Board(%d) failed.", ctx->card_id);
    }
    return ret;
}

namespace {

// Unlike the MCU, the VRD does not end well in state 0: only 5 (power cycle needed) and 4 (nothing
// to upgrade) count as success.
int npu_vrd_upgrade_progress(npu_cmd_context *ctx)
{
    int status = 0;
    int ret = WatchRunningUpgrade(vcmi_get_vrd_upgrade_status, ctx->card_id, &status);
    if (ret != NPU_OK) {
        return ret == NPU_ERR_UPGRADE ? ret : npu_convert_vcmi_errcode(ret);
    }
    if (status == kVrdWaitsPowerCycle) {
        npu_upgrade_progress(100);
        npu_upgrade_field_after_progress("Status", "OK");
        npu_upgrade_field("Message", "Start device upgrade successfully");
        npu_upgrade_field("Message", "Power off the server for at least 30 seconds to make the VRD firmware take effect");
        return NPU_OK;
    }
    if (status == kVrdNotNeeded) {
        npu_upgrade_field_after_progress("Status", "OK");
        npu_upgrade_field("Message", "The VRD firmware does not need to be upgraded");
        return NPU_OK;
    }
    npu_upgrade_field_after_progress("Status", "fail");
    std::printf("\t%-30s : %s[%d]\n", "Message", "Start device upgrade fail", status);
    return NPU_ERR_UPGRADE;
}

// Up to two passes. Only a pass that started and then ended badly is repeated; a stage that can
// not be set, even on its second try, returns at once.
int VrdPasses(npu_cmd_context *ctx)
{
    int ret = NPU_OK;
    for (int pass = 1; pass <= kUpgradeAttempts; ++pass) {
        ret = vcmi_set_vrd_upgrade_stage(ctx->card_id, VCMI_VRD_STAGE);
        if (ret == VCMI_ERR_NO_PERMISSION) {
            return npu_convert_vcmi_errcode(ret);
        }
        if (ret != VCMI_OK) {
            zentra_sleep_ms(kRetryWaitMs);
            ret = vcmi_set_vrd_upgrade_stage(ctx->card_id, VCMI_VRD_STAGE);
            if (ret != VCMI_OK) {
                npu_upgrade_failure("Failed to upgrade device");
                return npu_convert_vcmi_errcode(ret);
            }
        }
        npu_upgrade_field("Status", "start to upgrade");
        zentra_sleep_ms(kAfterStartMs);
        ret = npu_vrd_upgrade_progress(ctx);
        if (ret == NPU_OK) {
            return NPU_OK;
        }
        std::printf("vrd upgrade failed, retry %d times.\n", pass);
        NPU_LOG_ERR("vrd upgrade failed, retry %d times.", pass);
        zentra_sleep_ms(kAfterTransferMs);
    }
    return ret;
}

}  // namespace

// No file is involved: the library is only told to start the stage. The MCU and the VRD must both
// be free first, so a running MCU upgrade also blocks this one.
int do_vrd_upgrade(npu_cmd_context *ctx)
{
    int chip = npu_get_chip_type_class();
    if (chip == NPU_CHIP_EGRET || chip == NPU_CHIP_CRANE) {
        npu_upgrade_not_supported(ctx);
        NPU_LOG_OP("This device does not support upgrading %s.", ctx->type_name);
        return NPU_ERR_NOT_SUPPORT;
    }
    npu_upgrade_power_warning();
    int ret = check_upgrade_status(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    ret = check_vrd_upgrade_status(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    ret = VrdPasses(ctx);
    NPU_LOG_OP("Upgrade the VRD firmware of NPU Board(%d) %s, ret(%d).", ctx->card_id,
               ret == NPU_OK ? "success" : "failed", ret);
    return ret;
}
