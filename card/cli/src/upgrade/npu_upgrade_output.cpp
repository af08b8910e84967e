// The upgrade command's output formats.
#include "npu_upgrade_output.h"

#include <cstdio>
#include <cstring>

#include "npu_common.h"
#include "npu_log.h"

namespace {

// Prints the upgrade command's lines in one layout, a tab and a label padded to 30 columns, and
// picks between two wordings by chip class. The progress line is redrawn in place and left without
// a line break, so the next field has to go through the variant that starts with one. VRD version
// records are decoded here as well.
constexpr char kLogUnit[] = "npu_upgrade";
// A record is 10 name bytes and three 16-bit numbers at offsets 10, 12 and 14, which makes 16.
constexpr int kVrdRecordSize = 16;
constexpr int kVrdNameSize = 10;
constexpr int kVrdReadFailed = 0x7FFF;
constexpr int kVrdNotAvailable = 0x7FFD;

bool ShortWording()
{
    int chip = npu_get_chip_type_class();
    return chip == NPU_CHIP_LARK || chip == NPU_CHIP_WREN;
}

// Low byte first, then read as signed: 34 12 gives 0x1234 and FF FF gives -1.
int Le16(const unsigned char *p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

}  // namespace

void npu_upgrade_field(const char *label, const char *value)
{
    std::printf("\t%-30s : %s\n", label, value);
}

void npu_upgrade_field_after_progress(const char *label, const char *value)
{
    std::printf("\n\t%-30s : %s\n", label, value);
}

void npu_upgrade_number(const char *label, int value)
{
    std::printf("\t%-30s : %d\n", label, value);
}

void npu_upgrade_progress(int percent)
{
    std::printf("\rStart upgrade [%d].", percent);
    // With no line break in the text, buffered output might not show until later.
    std::fflush(stdout);
}

void npu_upgrade_failure(const char *message)
{
    npu_upgrade_field("Status", "Fail");
    npu_upgrade_field("Message", message);
}

void npu_upgrade_power_warning(void)
{
    if (!ShortWording()) {
        std::puts("[WARNING]: Do not power off or restart the system during the upgrade.");
    }
}

const char *npu_upgrade_transfer_label(void)
{
    return ShortWording() ? "Transfer" : "transfile";
}

const char *npu_upgrade_transfer_success(void)
{
    return ShortWording() ? "success" : "successfully";
}

const char *npu_upgrade_started_message(void)
{
    return ShortWording() ? "The device upgrade is started successfully" : "Start device upgrade successfully";
}

void npu_upgrade_not_supported(const npu_cmd_context *ctx)
{
    std::printf("This device does not support upgrading %s.\n", ctx->type_name);
}

void npu_upgrade_vnpu_refusal(const npu_cmd_context *ctx, const char *action)
{
    std::printf("In the vNPU scenario, this device does not support %s %s.\n", action, ctx->type_name);
    NPU_LOG_OP("In the vNPU scenario, this device does not support %s %s.", action, ctx->type_name);
}

// Needs a size of at least 1, as the count byte is read first.
void print_vrd_version(const unsigned char *buf, int size)
{
    // The count byte is trusted only as far as the buffer holds records.
    int count = buf[0];
    // A size of 65 leaves (65 - 1) / 16 = 4 records, so a count byte of 9 is cut to 4.
    int fits = (size - 1) / kVrdRecordSize;
    if (count > fits) {
        count = fits;
    }
    if (count == 0 && npu_get_chip_type_class() == NPU_CHIP_EGRET) {
        std::printf("\t%-30s : %s\n\n", "VRD Count", "NA");
        return;
    }
    std::printf("\t%-30s : %d\n\n", "VRD Count", count);
    for (int i = 0; i < count; ++i) {
        const unsigned char *rec = buf + 1 + i * kVrdRecordSize;
        // One byte longer than the field and zeroed, so a name that fills all 10 bytes still ends.
        char name[kVrdNameSize + 1] = {};
        std::memcpy(name, rec, kVrdNameSize);
        int current = Le16(rec + 10);
        int target = Le16(rec + 12);
        int remaining = Le16(rec + 14);
        npu_upgrade_field("VRD Name", name);
        // One marker in any of the three numbers replaces them all, and a failed read wins over a
        // missing value.
        if (current == kVrdReadFailed || target == kVrdReadFailed || remaining == kVrdReadFailed) {
            std::printf(" %s\n", "Failed");
        } else if (current == kVrdNotAvailable || target == kVrdNotAvailable || remaining == kVrdNotAvailable) {
            std::printf(" %s\n", "NA");
        } else {
            npu_upgrade_number("Current Version", current);
            npu_upgrade_number("Target Version", target);
            std::printf("\t%-30s : %d\n\n", "Remaining Upgrade Count", remaining);
        }
    }
}
