// Type tables and the type selection. A row says who may select the type
// (flags) and on which systems it exists (product mask); set_type applies
// both before any handler runs.
#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_types.h"

namespace {

constexpr char kLogUnit[] = "npu_type";

}  // namespace

// clang-format off
const npu_type_row npu_info_types[] = {
    {"flash", 6, 3, 7, 0xFDFF},
    {"usages", 10, 3, 7, 0xFDFF},
    {"ecc-enable", 7, 3, 7, 0xFDFF},
    {"p2p-enable", 8, 3, 7, 0x301F},
    {"ecc", 12, 3, 7, 0xFDFF},
    {"common", 11, 3, 7, 0xFDFF},
    {"i2c_check", 14, 3, 7, 0x0010},
    {"ssh-enable", 9, 3, 7, 0x005C},
    {"err-count", 21, 3, 7, 0x0010},
    {"pcie-err", 21, 3, 7, 0xCC40},
    {"mcu-monitor", 15, 3, 7, 0x000C},
    {"boot-area", 19, 3, 7, 0x000C},
    {"board", 0, 3, 7, 0xFDFF},
    {"health", 4, 3, 7, 0xFDFF},
    {"volt", 1, 3, 7, 0xFDFF},
    {"temp", 2, 3, 7, 0xFDFF},
    {"power", 3, 3, 7, 0xFDFF},
    {"memory", 5, 3, 7, 0xFDFF},
    {"product", 25, 3, 7, 0x315F},
    {"mac-addr", 62, 3, 3, 0x3000},
    {"ip", 20, 3, 7, 0x001C},
    {"device-share", 22, 3, 7, 0x3146},
    {"nve-level", 32, 3, 7, 0x3002},
    {"aicpu-config", 33, 3, 7, 0x0002},
    {"sensors", 23, 3, 7, 0xCCE0},
    {"sys-time", 24, 3, 7, 0xCCE0},
    {"customized-info", 16, 3, 7, 0x0140},
    {"info-vnpu", 39, 3, 6, 0x0CE0},
    {"vnpu-mode", 36, 4, 0, 0x0CE0},
    {"pkcs-enable", 105, 4, 0, 0x0040},
    {"vnpu-svm", 42, 3, 0, 0x00E0},
    {"key-manage", 43, 4, 4, 0x0CFD},
    {"first-power-on-date", 44, 1, 1, 0x8940},
    {"tls-csr-get", 45, 2, 0, 0x0C40},
    {"tls-cert", 47, 2, 7, 0x0C40},
    {"tls-cert-period", 49, 2, 7, 0x0C40},
    {"rootkey", 50, 2, 7, 0x0C40},
    {"proc-mem", 51, 3, 7, 0xCCFD},
    {"cpu-num-cfg", 98, 2, 7, 0x3140},
    {"phyid-remap", 101, 2, 7, 0xFDFF},
    {"vnpu-cfg-recover", 102, 4, 4, 0x0CE0},
    {"template-info", 103, 4, 4, 0x0CE0},
    {"pwm-mode", 106, 4, 0, 0x1000},
    {"pwm-duty-ratio", 107, 4, 0, 0x1000},
    {"p2p-mem-cfg", 109, 3, 7, 0x0040},
    {"work-mode", 118, 1, 7, 0x0020},
    {"boot-select", 119, 3, 7, 0x2000},
    {"topo", 124, 4, 7, 0xCCE0},
    {"qccs", 127, 2, 7, 0xCD40},
    {"spod-info", 131, 2, 7, 0xC000},
    {"sio-info", 128, 2, 7, 0xC000},
    {"qccs-bw", 132, 4, 7, 0xCC00},
    {"cpu-freq-up", 133, 3, 7, 0x0040},
    {nullptr, 0, 0, 0, 0},
};

// No row carries NPU_TYPE_ANY_USER, so each set type needs root. errcount-clear and clear-pcie-err
// share id 30, but their masks 0x0010 and 0x0040 do not overlap, so one system accepts at most one
// of them. An id has meaning only within its command: vnpu-svm is 41 here and 42 in the info
// table.
const npu_type_row npu_set_types[] = {
    {"ecc-enable", 7, 3, 0, 0x315F},
    {"collect-log", 27, 3, 0, 0xEDDC},
    {"reset", 28, 3, 6, 0xCCF1},
    {"ssh-enable", 9, 3, 0, 0x005C},
    {"errcount-clear", 30, 3, 0, 0x0010},
    {"clear-pcie-err", 30, 3, 0, 0x0040},
    {"mcu-monitor", 15, 3, 0, 0x000C},
    {"boot-area", 19, 3, 0, 0x000C},
    {"disk-power", 29, 3, 0, 0x300C},
    {"ip", 20, 3, 0, 0x001C},
    {"device-share", 22, 3, 0, 0x314E},
    {"nve-level", 32, 3, 0, 0x3002},
    {"aicpu-config", 33, 3, 0, 0x0002},
    {"mac-addr", 62, 2, 0, 0x3000},
    {"revocate", 34, 3, 0, 0xCCA0},
    {"customized-info", 16, 3, 0, 0x0140},
    {"clear-ecc-info", 35, 3, 0, 0xCCE0},
    {"vnpu-mode", 36, 4, 0, 0xCCE0},
    {"pkcs-enable", 105, 4, 0, 0x0040},
    {"create-vnpu", 37, 3, 4, 0x0CE0},
    {"destroy-vnpu", 38, 3, 4, 0x0CE0},
    {"vnpu-svm", 41, 3, 0, 0x00E0},
    {"tls-cert", 47, 2, 0, 0x0C40},
    {"tls-cert-period", 49, 2, 0, 0x0C40},
    {"key-manage", 43, 4, 4, 0x0CFD},
    {"cpu-num-cfg", 98, 2, 0, 0x3140},
    {"vnpu-cfg-recover", 102, 4, 4, 0x0CE0},
    {"pwm-mode", 106, 4, 0, 0x1000},
    {"pwm-duty-ratio", 107, 4, 0, 0x1000},
    {"p2p-mem-cfg", 109, 3, 0, 0x0040},
    {"power-state", 112, 2, 0, 0x1000},
    {"boot-select", 119, 3, 0, 0x2000},
    {"reset-vnpu", 40, 1, 2, 0x0C00},
    {"cpu-freq-up", 133, 3, 0, 0x0040},
    {"sys-log-dump", 134, 4, 4, 0xCC40},
    {"clear-syslog-cfg", 135, 4, 4, 0xCC40},
    {"sys-log-enable", 136, 4, 4, 0xCC40},
    {nullptr, 0, 0, 0, 0},
};

// Flags 0 in both rows means root on a physical machine.
const npu_type_row npu_clear_types[] = {
    {"ecc-info", 13, 3, 0, 0xCCE0},
    {"tls-cert-period", 49, 2, 0, 0x0C40},
    {nullptr, 0, 0, 0, 0},
};

// The ids equal kTypeMcu, kTypeBootloader and kTypeVrd in npu_upgrade.cpp and have to change
// together with them. Flags 7 puts no limit on user or environment here; the stricter rule for -t,
// -q and -a comes from npu_upgrade_main.
const npu_type_row npu_upgrade_types[] = {
    {"mcu", 26, 3, 7, 0xEDDC},
    {"bootloader", 31, 3, 7, 0x000C},
    {"vrd", 99, 3, 7, 0xCD40},
    {nullptr, 0, 0, 0, 0},
};
// clang-format on

#define NPU_ROWS(table) (sizeof(table) / sizeof((table)[0]) - 1)
// NPU_ROWS subtracts the closing null row, so these counts cover selectable types and a loop over
// them does not meet a null name.
const size_t npu_info_type_count = NPU_ROWS(npu_info_types);
const size_t npu_set_type_count = NPU_ROWS(npu_set_types);
const size_t npu_clear_type_count = NPU_ROWS(npu_clear_types);
const size_t npu_upgrade_type_count = NPU_ROWS(npu_upgrade_types);
// Adding or removing a row means changing the number here as well, otherwise the build stops.
static_assert(NPU_ROWS(npu_info_types) == 53, "53 info types");
static_assert(NPU_ROWS(npu_set_types) == 37, "37 set types");
static_assert(NPU_ROWS(npu_clear_types) == 2, "2 clear types");
static_assert(NPU_ROWS(npu_upgrade_types) == 3, "3 upgrade types");

namespace {

// Shared by the whole process and read by set_type without a lock. Until a select function runs,
// names are looked up among the info types.
const npu_type_row *g_currentTypes = npu_info_types;

}  // namespace

// The choice stays in force until another select call, so a command has to select its table before
// its options reach set_type.
void npu_select_info_types(void) { g_currentTypes = npu_info_types; }
void npu_select_set_types(void) { g_currentTypes = npu_set_types; }
void npu_select_clear_types(void) { g_currentTypes = npu_clear_types; }
void npu_select_upgrade_types(void) { g_currentTypes = npu_upgrade_types; }

// Root is checked first, then the environment. For example, flags 3 (mac-addr in the info table)
// admit any user and a container but refuse a VM, while flags 6 (reset in the set table) need root
// and then pass anywhere.
int npu_check_type_permission(const npu_type_row *row)
{
    if ((row->flags & NPU_TYPE_ANY_USER) == 0 && npu_check_root() != NPU_OK) {
        return NPU_ERR_PERMISSION;
    }
    const bool container = (row->flags & NPU_TYPE_IN_CONTAINER) != 0;
    const bool vm = (row->flags & NPU_TYPE_IN_VM) != 0;
    if (!container && !vm) {
        // With neither place allowed, one combined test gives one message that names both, instead
        // of a message for whichever single check fails first.
        if (npu_is_in_vm_or_container()) {
            std::puts("This command cannot be executed on a VM or container.");
            return NPU_ERR_PERMISSION;
        }
        return NPU_OK;  // neither place: the two single checks below agree
    }
    if (!container && npu_is_in_container()) {
        std::puts("This command cannot be executed on a container.");
        return NPU_ERR_PERMISSION;
    }
    if (!vm && npu_is_in_vm()) {
        std::puts("This command cannot be executed on a VM.");
        return NPU_ERR_PERMISSION;
    }
    return NPU_OK;
}

// Returns 1 for supported and 0 for not, the opposite sense to the permission check, where 0 means
// success.
int npu_check_type_product(const npu_type_row *row)
{
    // The full mask is accepted before the system is identified, so these types work even where
    // npu_product_mask_bit gives a negative value.
    if (row->product_mask == NPU_PRODUCT_ALL) {
        return 1;
    }
    int bit = npu_product_mask_bit();
    // The sign test comes first because shifting by a negative count is undefined. With mask
    // 0x3000, bits 12 and 13 are set: bit 12 gives 1, bit 6 gives 0.
    return (bit >= 0 && (row->product_mask & (1U << bit)) != 0) ? 1 : 0;
}

int set_type(npu_cmd_context *ctx, const char *name)
{
    if (ctx == nullptr || name == nullptr) {
        return NPU_ERR_PARAM;
    }
    const npu_type_row *row = g_currentTypes;
    // The null name has to be tested before strcmp; it ends the search, and the row it leaves
    // behind tells the code below that nothing matched.
    while (row->name != nullptr && std::strcmp(row->name, name) != 0) {
        ++row;
    }
    if (row->name == nullptr) {
        return NPU_ERR_PARAM;
    }
    // Stored ahead of the checks so that a caller can still name the type in its message after a
    // refusal.
    ctx->type_id = static_cast<int32_t>(row->id);
    int copied = memcpy_s(ctx->type_name, sizeof(ctx->type_name), name, std::strlen(name) + 1);
    // A failed copy does not stop the selection here. Its code is returned at the end, so a
    // permission or product refusal takes precedence over it.
    if (copied != 0) {
        NPU_LOG_ERR("memcpy_s failed. ret is %d.", copied);
    }
    if (npu_check_type_permission(row) != NPU_OK) {
        return NPU_ERR_PERMISSION;
    }
    if (!npu_check_type_product(row)) {
        return NPU_ERR_NOT_SUPPORT;
    }
    // Levels 1 to 3 leave common_level as it was; nothing here resets it.
    if (row->level == NPU_LEVEL_COMMON) {
        ctx->common_level = 1;
    }
    return copied != 0 ? copied : NPU_OK;
}
