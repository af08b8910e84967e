// Option values: the setters that check a value's form and range and store
// it in the context, and the value checks the set handlers call later
// (template names, vNPU ids, addresses and masks).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"
#include "seam/sysroot.h"
#include "vcmi.h"

namespace {

constexpr char kLogUnit[] = "npu_option_value";

constexpr uint32_t kWatchIntervalMin = 1;
constexpr uint32_t kWatchIntervalMax = 100;
constexpr size_t kPhyPathLen = 64;

// Type ids whose set -d value has its own rule.
constexpr int kTypeNveLevel = 32;
constexpr int kTypeAicpuConfig = 33;
constexpr int kTypeMacAddr = 62;
constexpr int kTypePwmDutyRatio = 107;
constexpr int kTypePowerState = 112;
constexpr int kTypeBootSelect = 119;

// The vNPU resources of a chip: main command 52, sub-command 1, a count
// and then the ids, 32 bits each.
constexpr unsigned int kVnpuResourceCmd = 52;
constexpr unsigned int kVnpuResourceSubCmd = 1;
constexpr size_t kVnpuResourceLen = 360;
// (360 - 4) / 4 = 89 ids fit behind the count.
constexpr size_t kVnpuIdMax = (kVnpuResourceLen - sizeof(uint32_t)) / sizeof(uint32_t);

// Watch letters, in column order.
const char *const kWatchLetters[NPU_WATCH_ITEM_NUM] = {"p", "t", "a", "i", "c", "m", "b"};

const char *const kHeronTemplates[] = {"vir02", "vir04", "vir08", "vir16"};
const char *const kFinchTemplates[] = {"vir01",    "vir02",          "vir02_1c",     "vir04",
                                       "vir04_3c", "vir04_3c_npixa", "vir04_4c_pixa"};

// Takes the array by reference so its length is deduced; the lists need no closing null entry.
template <size_t N>
bool InList(const char *const (&list)[N], const char *name)
{
    for (const char *item : list) {
        if (std::strcmp(item, name) == 0) {
            return true;
        }
    }
    return false;
}

// The vNPU ids of one chip; library code.
int ReadVnpuIds(int card, int chip, uint32_t *ids, size_t *count)
{
    // Zeroed, so bytes the library leaves unwritten read as a count or id of 0.
    unsigned char buf[kVnpuResourceLen] = {0};
    unsigned int len = sizeof(buf);
    int ret = vcmi_get_device_info(card, chip, kVnpuResourceCmd, kVnpuResourceSubCmd, buf, &len);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The count is cut to 89 before the copy: a reported 200 would otherwise read past buf and
    // write past ids, which callers size to kVnpuIdMax. Copying with memcpy also avoids an
    // unaligned read of the byte buffer.
    uint32_t n = 0;
    std::memcpy(&n, buf, sizeof(n));
    *count = n < kVnpuIdMax ? n : kVnpuIdMax;
    std::memcpy(ids, buf + sizeof(uint32_t), *count * sizeof(uint32_t));
    return VCMI_OK;
}

}  // namespace

// ---- setters ------------------------------------------------------------------

namespace {

// Parses unsigned and then checks the sign of the stored result: 2147483648 turns negative and is
// refused. The field has been overwritten by then, so a caller must stop on the error and not go
// on with the context.
int SetId(int32_t *field, const char *text)
{
    uint32_t value = 0;
    int ret = npu_parse_u32(&value, text);
    if (ret != NPU_OK) {
        return ret;
    }
    *field = static_cast<int32_t>(value);
    return *field < 0 ? NPU_ERR_PARAM : NPU_OK;
}

}  // namespace

int npu_set_card_id(npu_cmd_context *ctx, const char *text)
{
    return SetId(&ctx->card_id, text);
}

int npu_set_chip_id(npu_cmd_context *ctx, const char *text)
{
    return SetId(&ctx->chip_id, text);
}

// An id is accepted when its device node exists. It is stored before that test, so after a refusal
// phy_id still holds the refused number.
int npu_set_phy_id(npu_cmd_context *ctx, const char *text)
{
    uint64_t id = 0;
    int ret = npu_parse_u64(&id, text);
    if (ret != NPU_OK) {
        return ret;
    }
    ctx->phy_id = id;
    char path[kPhyPathLen];
    // The longest 64-bit number has 20 digits, which with the 12 characters before it fits the 64
    // bytes; a negative result would mean the text was cut.
    if (snprintf_s(path, sizeof(path), sizeof(path) - 1, "/dev/vantrel%llu", static_cast<unsigned long long>(id)) <
        0) {
        return NPU_ERR_PARAM;
    }
    // F_OK tests that the node exists, not that this user may open it. An empty mapped path counts
    // as missing.
    std::string dev = zentra::SysPath(path);
    if (dev.empty() || access(dev.c_str(), F_OK) != 0) {
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

// Parses straight into the context and checks the range afterwards, both ends included: 1 and 100
// pass, while 0 and 101 are refused but stay stored.
int npu_set_watch_interval(npu_cmd_context *ctx, const char *text)
{
    int ret = npu_parse_u32(&ctx->watch_interval, text);
    if (ret != NPU_OK) {
        return ret;
    }
    if (ctx->watch_interval < kWatchIntervalMin || ctx->watch_interval > kWatchIntervalMax) {
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

// The length includes the terminator, so a text that fills sdata exactly without it is refused by
// memcpy_s, not cut.
int set_sdata(npu_cmd_context *ctx, const char *text)
{
    int err = memcpy_s(ctx->sdata, sizeof(ctx->sdata), text, std::strlen(text) + 1);
    if (err != 0) {
        NPU_LOG_ERR("call memcpy_s failed.%d.", err);
        return NPU_ERR_COPY;
    }
    return NPU_OK;
}

// Stores a heap copy that the context owns. The old path is released after all checks and the copy
// have succeeded, so a failed call leaves the earlier path in place.
int set_path(npu_cmd_context *ctx, const char *path)
{
    // A path of exactly NPU_TEXT_LEN characters is refused too, since the terminator needs the
    // last byte.
    if (std::strlen(path) >= NPU_TEXT_LEN) {
        std::printf("\t%-30s : File path is too long. Length should not be greater than %d.\n", "Message",
                    NPU_TEXT_LEN);
        return NPU_ERR_PARAM;
    }
    if (npu_check_path_chars(path) != NPU_OK) {
        std::printf("\t%-30s : The file path contains special characters.\n", "Message");
        std::printf("\t%-30s : Letters, Digits, Underscores, Dots, Slash and Hyphens.\n", "Available characters");
        return NPU_ERR_PARAM;
    }
    char *copy = static_cast<char *>(std::calloc(NPU_TEXT_LEN, 1));
    if (copy == nullptr) {
        return NPU_ERR_MEMORY;
    }
    if (strcpy_s(copy, NPU_TEXT_LEN, path) != 0) {
        std::free(copy);
        return NPU_ERR_COPY;
    }
    npu_free_file_path(ctx);  // a second -f replaces the first
    ctx->file_path = copy;
    return NPU_OK;
}

// Compares text, not a number, so "01" is refused as well as "0".
int npu_set_flag_one(npu_cmd_context *ctx, const char *text)
{
    if (std::strcmp(text, "1") != 0) {
        return NPU_ERR_PARAM;
    }
    ctx->reset_mode = 1;
    return NPU_OK;
}

// Holds the allowed values per type id; the number has already been parsed, and nothing is stored
// here.
int npu_check_set_value(int type_id, uint32_t value)
{
    bool ok;
    switch (type_id) {
        case kTypeNveLevel: {
            // The limit depends on the chip: 0 to 3 on Lark, 0 to 3 or 0 to 1 on Wren by board id,
            // and no value at all on other chips.
            const int chip = npu_get_chip_type_class();
            if (chip == NPU_CHIP_LARK) {
                ok = value <= 3;
            } else if (chip == NPU_CHIP_WREN) {
                ok = value <= (vcmi_board_id_is_150_to_249() ? 3U : 1U);
            } else {
                ok = false;
            }
            break;
        }
        case kTypeMacAddr:
            ok = value <= 3;
            break;
        case kTypeAicpuConfig:
            ok = value == 2 || value == 4 || value == 6;
            break;
        case kTypePwmDutyRatio:
            ok = value <= 100;
            break;
        case kTypePowerState:
            ok = value >= 200 && value <= 604800000;
            break;
        case kTypeBootSelect:
            ok = value == 3 || value == 4;
            break;
        // Types without a rule of their own, including "no type", take 0 or 1.
        default:
            ok = value <= 1;
            break;
    }
    return ok ? NPU_OK : NPU_ERR_PARAM;
}

// The rule is picked by type_id, so -t has to come before -d on the line; otherwise the 0 or 1
// rule applies. The text length is limited before parsing: "01" is refused for a switch although
// it would parse to 1, while the duty ratio may use three characters, enough for "100".
int npu_set_value(npu_cmd_context *ctx, const char *text)
{
    size_t maxLen = 1;
    if (ctx->type_id == kTypePwmDutyRatio) {
        maxLen = 3;
    } else if (ctx->type_id == kTypePowerState) {
        maxLen = 10;
    }
    uint32_t value = 0;
    if (std::strlen(text) > maxLen || npu_parse_u32(&value, text) != NPU_OK ||
        npu_check_set_value(ctx->type_id, value) != NPU_OK) {
        return NPU_ERR_PARAM;
    }
    // The cast cannot overflow: the largest value the check lets through is 604800000.
    ctx->set_value = static_cast<int32_t>(value);
    return NPU_OK;
}

// The allowed lanes depend on the hardware: 0 on Finch, 2 to 7 on main boards 28 and 29, and 1 to
// 7 on the others. lane_id is written after the check, so a refused lane leaves it unchanged.
int set_lane_id(npu_cmd_context *ctx, const char *text)
{
    long lane = std::strtol(text, nullptr, 10);
    if (npu_get_chip_type_class() == NPU_CHIP_FINCH) {
        if (lane != 0) {
            NPU_LOG_ERR("Qccs finch lane id not within the correct range,err id is:%ld", lane);
            return NPU_ERR_PARAM;
        }
    } else {
        // The main board is looked up through ctx->card_id, so -i must have been parsed before the
        // lane.
        unsigned int mainboard = 0;
        int ret = vcmi_get_mainboard_id(ctx->card_id, 0, &mainboard);
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("Failed to query main board id of card. err is %d", ret);
            return NPU_ERR_PARAM;
        }
        if (mainboard == 28 || mainboard == 29) {
            if (lane < 2 || lane > 7) {
                NPU_LOG_ERR("Qccs 9800 lane id not within the correct range,err id is:%ld", lane);
                return NPU_ERR_PARAM;
            }
        } else if (lane < 1 || lane > 7) {
            NPU_LOG_ERR("Qccs 980 lane id not within the correct range,err id is:%ld", lane);
            return NPU_ERR_PARAM;
        }
    }
    ctx->lane_id = static_cast<uint32_t>(lane);
    return NPU_OK;
}

int npu_set_svm_value(npu_cmd_context *ctx, const char *text)
{
    if (npu_parse_u64(&ctx->vnpu_svm, text) != NPU_OK) {
        return NPU_ERR_INTERNAL;
    }
    // The same mark in the same slot that set_cpu_num_param leaves behind its numbers.
    ctx->vnpu_arg[NPU_VNPU_ARG_MARK_INDEX] = static_cast<char>(NPU_VNPU_ARG_MARK);
    return NPU_OK;
}

// A parse failure is turned into the internal error; the parser's own code is not passed on.
int npu_set_create_vdev_id(npu_cmd_context *ctx, const char *text)
{
    return npu_parse_u64(&ctx->vnpu_id, text) != NPU_OK ? NPU_ERR_INTERNAL : NPU_OK;
}

// The number is parsed just to prove the text is one; what gets stored is the text itself, in
// vnpu_arg, and not the binary id.
int npu_set_destroy_vdev_id(npu_cmd_context *ctx, const char *text)
{
    uint32_t id = 0;
    int ret = npu_parse_u32(&id, text);
    if (ret != NPU_OK) {
        return ret;
    }
    if (strcpy_s(ctx->vnpu_arg, sizeof(ctx->vnpu_arg), text) != 0) {
        return NPU_ERR_COPY;
    }
    return NPU_OK;
}

// Accepts groups of digits parted by single colons: "4" and "4:8:2" pass, while "", ":4", "4:" and
// "4::8" fail. Size and number of the groups are left to set_cpu_num_param.
int npu_check_cpu_num_format(const char *text)
{
    if (text == nullptr || text[0] == '\0' || text[0] == ':') {
        return NPU_ERR_PARAM;
    }
    char prev = '\0';
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == ':' && prev == ':') {
            return NPU_ERR_PARAM;
        }
        if (*p != ':' && (*p < '0' || *p > '9')) {
            return NPU_ERR_PARAM;
        }
        prev = *p;
    }
    return prev == ':' ? NPU_ERR_PARAM : NPU_OK;
}

// Turns "4:8" into the bytes 4 and 8 in the first two slots of vnpu_arg, then sets the mark. The
// work is done on a copy because strtok_s writes into the text it splits.
int set_cpu_num_param(npu_cmd_context *ctx, const char *text)
{
    char buf[NPU_TEXT_LEN];
    int err = strcpy_s(buf, sizeof(buf), text);
    if (err != 0) {
        NPU_LOG_ERR("strcpy_s failed.ret:%d", err);
        return NPU_ERR_COPY;
    }
    // Must come before the split: strtok_s treats neighbouring colons as one, so "4::8" would pass
    // as two numbers.
    if (npu_check_cpu_num_format(buf) != NPU_OK) {
        NPU_LOG_ERR("multi_param_check failed.");
        return NPU_ERR_PARAM;
    }
    // Numbers that are not given must read as 0, not as bytes of an earlier value.
    std::memset(ctx->vnpu_arg, 0, sizeof(ctx->vnpu_arg));
    // Stays below the mark's slot, so a number cannot overwrite the mark; one number too many is
    // refused. On such an error the earlier slots are already filled but the mark is not set.
    size_t slot = 0;
    char *save = nullptr;
    for (char *part = strtok_s(buf, ":", &save); part != nullptr; part = strtok_s(nullptr, ":", &save)) {
        uint32_t n = 0;
        if (npu_parse_u32(&n, part) != NPU_OK) {
            return NPU_ERR_INTERNAL;
        }
        // One byte per number: a larger count would be stored as another one.
        if (n > 0xFF || slot >= NPU_VNPU_ARG_MARK_INDEX) {
            return NPU_ERR_PARAM;
        }
        ctx->vnpu_arg[slot++] = static_cast<char>(n);
    }
    ctx->vnpu_arg[NPU_VNPU_ARG_MARK_INDEX] = static_cast<char>(NPU_VNPU_ARG_MARK);
    return NPU_OK;
}

int npu_set_template_name(npu_cmd_context *ctx, const char *name)
{
    int ret = check_vdev_template_param(name);
    if (ret != NPU_OK) {
        return ret;
    }
    // vnpu_arg is shared: the template name, the id to destroy and the CPU numbers all go into
    // this buffer, and a later one overwrites an earlier one.
    if (strcpy_s(ctx->vnpu_arg, sizeof(ctx->vnpu_arg), name) != 0) {
        return NPU_ERR_COPY;
    }
    return NPU_OK;
}

// Resets all columns to -1, then sets 1 for each letter found: "pa" selects columns 0 and 2. Order
// and repeats do not matter, and an empty text selects nothing yet succeeds. An unknown letter
// fails, with the columns before it already set.
int npu_parse_watch_items(npu_cmd_context *ctx, const char *letters)
{
    for (int32_t &item : ctx->watch_items) {
        item = -1;
    }
    for (const char *p = letters; *p != '\0'; ++p) {
        bool matched = false;
        // The outer loop moves on by one character per match, so entries of kWatchLetters have to
        // stay one character long.
        for (int col = 0; col < NPU_WATCH_ITEM_NUM && !matched; ++col) {
            const char *letter = kWatchLetters[col];
            if (std::strncmp(p, letter, std::strlen(letter)) == 0) {
                ctx->watch_items[col] = 1;
                matched = true;
            }
        }
        if (!matched) {
            return NPU_ERR_PARAM;
        }
    }
    return NPU_OK;
}

// ---- value checks -------------------------------------------------------------

int check_vdev_template_param(const char *name)
{
    if (name == nullptr) {
        return NPU_ERR_PARAM;
    }
    // The valid names depend on the chip: Heron and Finch have lists here, Egret names are checked
    // by the library, and other chips have no templates. "vir08" thus passes on Heron and fails on
    // Finch.
    switch (vcmi_get_chip_kind()) {
        case VCMI_CHIP_HERON:
        case VCMI_CHIP_FINCH: {
            bool known = vcmi_get_chip_kind() == VCMI_CHIP_HERON ? InList(kHeronTemplates, name)
                                                                : InList(kFinchTemplates, name);
            if (!known) {
                NPU_LOG_ERR("template_name doesn't match any in template.");
                return NPU_ERR_PARAM;
            }
            return NPU_OK;
        }
        case VCMI_CHIP_EGRET: {
            int ret = vcmi_check_egret_template_name(name);
            if (ret != VCMI_OK) {
                NPU_LOG_ERR("vcmi_check_egret_template_name failed, ret is %d", ret);
                return npu_convert_vcmi_errcode(ret);
            }
            return NPU_OK;
        }
        default:
            return NPU_ERR_NOT_SUPPORT;
    }
}

// Looks for the id on the one chip the context names, so card_id and chip_id must be set first. At
// most 89 ids are compared.
int check_vdev_exist(const npu_cmd_context *ctx, uint32_t vdev_id)
{
    uint32_t ids[kVnpuIdMax] = {0};
    size_t count = 0;
    int ret = ReadVnpuIds(ctx->card_id, ctx->chip_id, ids, &count);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("get total resource failed. ret is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    bool found = false;
    // Does not stop at a match, so the log shows every id that was read.
    for (size_t i = 0; i < count; ++i) {
        NPU_LOG_INFO("vdev_id[%zu] is %u.", i, ids[i]);
        found = found || ids[i] == vdev_id;
    }
    if (!found) {
        NPU_LOG_ERR("vdev_id[%u] is not found!", vdev_id);
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

int npu_check_ip_address(const uint32_t *octets, int count)
{
    if (octets == nullptr || count <= 0) {
        return 0;
    }
    bool allZero = true;
    bool allFull = true;
    for (int i = 0; i < count; ++i) {
        if (octets[i] > 255) {
            return 0;
        }
        allZero = allZero && octets[i] == 0;
        allFull = allFull && octets[i] == 255;
    }
    return (allZero || allFull) ? 0 : 1;
}

int npu_check_netmask(const uint32_t *octets, int count)
{
    if (octets == nullptr || count <= 0) {
        return 0;
    }
    bool zeroSeen = false;
    for (int i = 0; i < count; ++i) {
        if (octets[i] > 255) {
            return 0;
        }
        for (int bit = 7; bit >= 0; --bit) {
            bool one = ((octets[i] >> bit) & 1U) != 0;
            if (one && zeroSeen) {
                return 0;
            }
            zeroSeen = zeroSeen || !one;
        }
    }
    return 1;
}

// Searches chip 0 of each listed card. A failed card list returns the library's own code
// unconverted, while an id that is not found gives NPU_ERR_PARAM.
int npu_check_vdev_id(uint32_t vdev_id)
{
    int count = 0;
    int cards[NPU_MAX_CARDS] = {0};
    int ret = vcmi_get_card_list(&count, cards, NPU_MAX_CARDS);
    if (ret != VCMI_OK) {
        std::puts("Failed to get card number.");
        return ret;
    }
    for (int c = 0; c < count && c < NPU_MAX_CARDS; ++c) {
        uint32_t ids[kVnpuIdMax] = {0};
        size_t n = 0;
        ret = ReadVnpuIds(cards[c], 0, ids, &n);
        if (ret != VCMI_OK) {
            NPU_LOG_INFO("get vnpu resources of card %d failed. ret is %d", cards[c], ret);
            // One unreadable card does not end the search; an id that exists just there is then
            // reported as not found.
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            if (ids[i] == vdev_id) {
                return NPU_OK;
            }
        }
    }
    return NPU_ERR_PARAM;
}

int npu_check_reset_vnpu_id(npu_cmd_context *ctx)
{
    int env = 0;
    int ret = vcmi_get_environment_flag(&env);
    if (ret != VCMI_OK) {
        return npu_convert_vcmi_errcode(ret);
    }
    // The reset is allowed on the physical host and in a container that runs directly on it.
    if (env != VCMI_ENV_PHYSICAL && env != VCMI_ENV_CONTAINER_ON_PHYSICAL) {
        std::puts("This command cannot be executed on a VM or container.");
        return NPU_ERR_PERMISSION;
    }
    // For this command card_id holds a vNPU id, not a card number.
    ret = npu_check_vdev_id(static_cast<uint32_t>(ctx->card_id));
    if (ret == NPU_ERR_PARAM) {
        std::puts("Invalid vnpu id.");
    }
    return ret;
}
