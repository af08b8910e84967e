// Numbers, paths, install root, card and chip ids, health texts and the
// operator prompt: the helpers every npuctl command shares.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "seam/sysroot.h"
#include "vcmi.h"
#include "vcmi_file.h"

namespace {

// Provides the shared checks and lookups that commands call before they touch a device. Number and
// path helpers validate text strictly and report through a return code, with results going to out
// parameters. The install path helpers build on each other: the root comes from a fixed path or
// from the install info file depending on the board class, and the key script path is joined to it
// and resolved. Board class and chip class must therefore be detected before the path and support
// helpers are used.
constexpr char kLogUnit[] = "npu_common";
constexpr char kInstallInfoFile[] = "/etc/zentra_install.info";
constexpr char kInstallPathKey[] = "Driver_Install_Path_Param=";
constexpr char kKeyManageScript[] = "driver/script/zentra_driver_config.sh";
constexpr int kParamLineLen = 256;     // lines of up to 255 characters
constexpr int kInstallLineLen = 255;   // lines of up to 254 characters
constexpr int kPromptWordLen = 64;     // words of up to 63 characters

// True for an empty string too, so callers have to rule that out themselves.
bool AllDigits(const char *text)
{
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

bool AllZeros(const char *text)
{
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p != '0') {
            return false;
        }
    }
    return true;
}

// Strict decimal text to a value of at most `max`. A value past `max` is
// refused instead of wrapping: a wrapped card id would name another card.
int ParseDecimal(const char *text, unsigned long long max, unsigned long long *out)
{
    if (text == nullptr || out == nullptr || text[0] == '\0' || !AllDigits(text)) {
        return NPU_ERR_PARAM;
    }
    // strtoull sets errno on overflow but does not reset it on success, so an old ERANGE would
    // look like a new one.
    errno = 0;
    unsigned long long v = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE || v > max) {
        return NPU_ERR_PARAM;
    }
    if (v == 0 && !AllZeros(text)) {
        return NPU_ERR_PARAM;
    }
    *out = v;
    return NPU_OK;
}

// Indexed directly by the health number, so the order of the texts is fixed.
const char *const kHealthTexts[] = {"OK", "Warning", "Alarm", "Critical", "UNKNOWN"};
static_assert(sizeof(kHealthTexts) / sizeof(kHealthTexts[0]) == 5, "health numbers 0 to 4");

}  // namespace

// ---- numbers ------------------------------------------------------------------

int npu_parse_u32(uint32_t *out, const char *text)
{
    unsigned long long v = 0;
    int ret = ParseDecimal(text, UINT32_MAX, &v);
    if (ret == NPU_OK) {
        *out = static_cast<uint32_t>(v);
    }
    return ret;
}

int npu_parse_u64(uint64_t *out, const char *text)
{
    unsigned long long v = 0;
    int ret = ParseDecimal(text, ULLONG_MAX, &v);
    if (ret == NPU_OK) {
        *out = static_cast<uint64_t>(v);
    }
    return ret;
}

// Index 0 divides by 1024 and each further step by another 1024, up to index 3, a shift of 40
// bits. The result is rounded down: 1536 bytes with index 0 give 1, and 3145728 bytes with index 1
// give 3.
int npu_convert_unit(uint64_t bytes, uint32_t index, uint64_t *out)
{
    if (out == nullptr || index > 3) {
        return NPU_ERR_PARAM;
    }
    *out = bytes >> (10 * (index + 1));
    return NPU_OK;
}

// ---- paths and files ----------------------------------------------------------

int npu_is_path_char(char c)
{
    return (c == '_' || c == '-' || c == '.' || c == '/') ? 1 : 0;
}

// An allow list: ASCII letters, digits and the four characters of npu_is_path_char. A space, quote
// or dollar sign is refused, while an empty string passes.
int npu_check_path_chars(const char *path)
{
    if (path == nullptr) {
        return -9000;
    }
    for (const char *p = path; *p != '\0'; ++p) {
        bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
        bool digit = *p >= '0' && *p <= '9';
        if (!letter && !digit && !npu_is_path_char(*p)) {
            return -9000;
        }
    }
    return NPU_OK;
}

namespace {

// The output buffer must hold at least NPU_PATH_MAX_CHARS bytes, and strnlen stops one past the
// limit, so an overlong path is refused without scanning it all. Resolving goes to a local buffer
// first, so out is touched only once the path has resolved.
int RealPath(const char *path, char *out, int out_len, bool allowMissing)
{
    if (path == nullptr || out == nullptr || out_len < NPU_PATH_MAX_CHARS ||
        strnlen(path, NPU_PATH_MAX_CHARS + 1) > NPU_PATH_MAX_CHARS) {
        return NPU_ERR_PARAM;
    }
    char real[VCMI_REALPATH_LEN];
    int ret = allowMissing ? vcmi_file_realpath_allow_nonexist(path, real, sizeof(real))
                           : vcmi_file_realpath_disallow_nonexist(path, real, sizeof(real));
    if (ret != VCMI_OK || strcpy_s(out, static_cast<size_t>(out_len), real) != 0) {
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

}  // namespace

int npu_get_real_path(const char *path, char *out, int out_len)
{
    return RealPath(path, out, out_len, false);
}

int npu_get_real_path_allow_missing(const char *path, char *out, int out_len)
{
    return RealPath(path, out, out_len, true);
}

// Prints its own message for a bad path or a failed open, whereas a failed fstat or an oversized
// file is reported by the return code alone.
int npu_get_upgrade_file_size(const char *path, uint32_t *size)
{
    char real[NPU_REAL_PATH_LEN];
    if (size == nullptr || npu_get_real_path(path, real, sizeof(real)) != NPU_OK) {
        if (npu_get_chip_type_class() == NPU_CHIP_EGRET) {
            std::printf("\t%-30s : file path is illegal.\n", "Message");
        } else {
            std::printf("\t%-30s : Upgrade file path is illegal.\n", "Message");
        }
        return NPU_ERR_PARAM;
    }
    int fd = vcmi_open_regular_file(real);
    if (fd < 0) {
        std::printf("open file failed errno is %d.\n", errno);
        return NPU_ERR_FILE;
    }
    struct stat st {};
    // The result is kept so that the descriptor is closed before any of the returns below.
    const int got = fstat(fd, &st);
    (void)close(fd);
    // The size leaves through a 32-bit value: 4294967295 bytes still fit, one more is refused
    // instead of being cut to 0.
    if (got != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        return NPU_ERR_FILE;
    }
    *size = static_cast<uint32_t>(st.st_size);
    return NPU_OK;
}

// Returns a heap copy that the caller must free, or null when the file cannot be opened or the key
// is not found. The first matching line wins. Neither side is trimmed, so "key = x" does not match
// "key".
char *get_param_value(const char *path, const char *key)
{
    if (path == nullptr || key == nullptr) {
        NPU_LOG_ERR("INPUT filename or param_name is NULL.");
        return nullptr;
    }
    FILE *f = vcmi_fopen_regular(path);
    if (f == nullptr) {
        NPU_LOG_ERR("Failed to open file %s.", path);
        return nullptr;
    }
    char line[kParamLineLen];
    char *value = nullptr;
    // fgets hands over a longer line in pieces, and each piece is then examined as if it were a
    // line of its own.
    while (value == nullptr && std::fgets(line, sizeof(line), f) != nullptr) {
        size_t len = std::strlen(line);
        // Only a newline is dropped: a last line without one keeps its end.
        if (len > 0 && line[len - 1] == '\n') {
            line[len - 1] = '\0';
        }
        // Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c".
        char *eq = std::strchr(line, '=');
        if (eq == nullptr) {
            continue;
        }
        *eq = '\0';
        if (std::strcmp(line, key) == 0) {
            value = strdup(eq + 1);
        }
    }
    std::fclose(f);
    return value;
}

// Only the first line starting with the key counts, and reading stops there whether or not its
// value is usable. An empty value gives NPU_ERR_FILE.
int npu_get_driver_install_path_ep(char *out, int out_len)
{
    if (out == nullptr || out_len <= 0) {
        return NPU_ERR_PARAM;
    }
    std::string path = zentra::SysPath(kInstallInfoFile);
    FILE *f = path.empty() ? nullptr : vcmi_fopen_regular(path.c_str());
    if (f == nullptr) {
        NPU_LOG_ERR("open %s failed.", kInstallInfoFile);
        return NPU_ERR_FILE;
    }
    char line[kInstallLineLen];
    // Stays -1 when no line carries the key.
    int ret = -1;
    const size_t keyLen = std::strlen(kInstallPathKey);
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        if (std::strncmp(line, kInstallPathKey, keyLen) != 0) {
            continue;
        }
        int err = strcpy_s(out, static_cast<size_t>(out_len), line + keyLen);
        if (err != 0) {
            NPU_LOG_ERR("call strcpy_s failed. err is %d.", err);
            ret = VCMI_ERR_SECURE_FUNC;
            break;
        }
        size_t len = std::strlen(out);
        if (len > 0 && out[len - 1] == '\n') {
            out[--len] = '\0';
        }
        ret = len == 0 ? NPU_ERR_FILE : NPU_OK;
        break;
    }
    std::fclose(f);
    return ret;
}

int npu_get_default_install_path(char *out, size_t len)
{
    if (out == nullptr || snprintf_s(out, len, len - 1, "%s", "/usr/local/Zentra") < 0) {
        return NPU_ERR_COPY;
    }
    return NPU_OK;
}

// Reads the board class, so detection must have run; with the class still unknown the install info
// file is used even on a SoC board.
int npu_get_install_path(char *out, uint32_t len)
{
    if (npu_is_soc_board()) {
        return npu_get_default_install_path(out, len);
    }
    return npu_get_driver_install_path_ep(out, static_cast<int>(len));
}

int npu_get_key_manage_path(char *out, int out_len)
{
    char root[NPU_REAL_PATH_LEN] = {0};
    int ret = npu_get_install_path(root, sizeof(root));
    if (ret != NPU_OK) {
        NPU_LOG_ERR("get install path failed. ret is %d.", ret);
        return ret;
    }
    // Room for the longest root, the slash and the script name with its terminator, so the join
    // itself cannot overflow.
    char joined[NPU_REAL_PATH_LEN + sizeof(kKeyManageScript) + 1];
    if (sprintf_s(joined, sizeof(joined), "%s/%s", root, kKeyManageScript) < 0) {
        return NPU_ERR_COPY;
    }
    // The order matters: characters are checked before the path is resolved, and access reads out,
    // which npu_get_real_path has to fill first.
    if (npu_check_path_chars(joined) != NPU_OK || npu_get_real_path(joined, out, out_len) != NPU_OK ||
        access(out, F_OK) != 0) {
        NPU_LOG_ERR("npu_get_key_manage_path file check fail.");
        return NPU_ERR_FILE;
    }
    return NPU_OK;
}

// ---- ids and texts ------------------------------------------------------------

int npu_check_card_id(int card)
{
    int count = 0;
    int cards[NPU_MAX_CARDS] = {0};
    int ret = vcmi_get_card_list(&count, cards, NPU_MAX_CARDS);
    if (ret != VCMI_OK) {
        std::puts("Failed to get card number.");
        return ret;
    }
    for (int i = 0; i < count && i < NPU_MAX_CARDS; ++i) {
        if (cards[i] == card) {
            return NPU_OK;
        }
    }
    return NPU_ERR_PARAM;
}

// Accepts any device type except none; use npu_check_npu_chip_id where the chip must be an NPU.
// The library code is returned unconverted here.
int npu_check_chip_id(int card, int chip)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(card, chip, &type);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (type == VCMI_DEVICE_TYPE_NONE) {
        std::puts("invalid chip type");
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

int npu_check_npu_chip_id(int card, int chip)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(card, chip, &type);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_type failed. card %d chip %d err is %d", card, chip, ret);
        return npu_convert_vcmi_errcode(ret);
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        NPU_LOG_ERR("Only support the chip id of NPU_TYPE.");
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

int npu_get_card_device_id(int card, int *chip_count, int *mcu_id, int *cpu_id)
{
    int ret = vcmi_get_device_id_in_card(card, chip_count, mcu_id, cpu_id);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_id_in_card card %d failed. err is %d", card, ret);
        return npu_convert_vcmi_errcode(ret);
    }
    return NPU_OK;
}

int npu_common_get_health_state_str(int health, char *out, int out_len)
{
    // The cast turns a negative number into a very large one, so this one comparison covers both
    // ends of the table.
    if (static_cast<unsigned int>(health) > 4U) {
        return NPU_ERR_PARAM;
    }
    int err = out_len > 0 ? strcpy_s(out, static_cast<size_t>(out_len), kHealthTexts[health]) : -1;
    if (err != 0) {
        NPU_LOG_ERR("call strcpy_s failed. err is %d.", err);
        return NPU_ERR_COPY;
    }
    return NPU_OK;
}

// A failed query counts as no, so callers cannot tell it from another board.
int npu_is_crane_board_21(int card)
{
    unsigned int mainboard = 0;
    int ret = vcmi_get_mainboard_id(card, 0, &mainboard);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to query main board id of card %d. err is %d", card, ret);
        return 0;
    }
    return (mainboard == 21 && npu_get_chip_type_class() == NPU_CHIP_CRANE) ? 1 : 0;
}

// The answer depends on both chip and type name: NPU_CHIP_LARK refuses only "pcie-err" and
// NPU_CHIP_FINCH only "err-count". An unlisted chip gives NPU_ERR_INTERNAL, not a plain refusal.
int npu_check_err_count_support(const npu_cmd_context *ctx)
{
    const bool pcieErr = std::strcmp(ctx->type_name, "pcie-err") == 0;
    const bool errCount = std::strcmp(ctx->type_name, "err-count") == 0;
    switch (npu_get_chip_type_class()) {
        case NPU_CHIP_LARK:
            return pcieErr ? NPU_ERR_NOT_SUPPORT : NPU_OK;
        case NPU_CHIP_FINCH:
            return errCount ? NPU_ERR_NOT_SUPPORT : NPU_OK;
        case NPU_CHIP_HERON:
            return NPU_ERR_NOT_SUPPORT;
        case NPU_CHIP_EGRET:
            return NPU_OK;
        case NPU_CHIP_CRANE:
            return npu_is_crane_board_21(ctx->card_id) ? NPU_OK : NPU_ERR_INTERNAL;
        default:
            return NPU_ERR_INTERNAL;
    }
}

// ---- processes and operator ---------------------------------------------------

int npu_run_silent(char *const argv[])
{
    return vcmi_run_silent(argv);
}

// Asks again until a clear answer comes. Only a single letter in either case counts, so "yes" is
// rejected and the prompt repeats. End of input returns an error, which keeps a closed stdin from
// looping forever or passing as consent.
int npu_confirm_prompt(void)
{
    for (;;) {
        char word[kPromptWordLen] = {0};
        // The question may not end in a newline and would otherwise sit in the buffer while the
        // tool waits for input.
        std::fflush(stdout);
        // The width leaves one byte of the 64 for the terminator, so it has to change together
        // with kPromptWordLen.
        if (scanf_s("%63s", word, static_cast<unsigned int>(sizeof(word))) != 1) {
            return NPU_ERR_INTERNAL;
        }
        if (word[1] == '\0' && (word[0] == 'y' || word[0] == 'Y')) {
            return NPU_OK;
        }
        if (word[1] == '\0' && (word[0] == 'n' || word[0] == 'N')) {
            return NPU_ERR_USER_ABORT;
        }
        std::puts("Error! Please input 'y' or 'n'!");
    }
}

int npu_reject_type(npu_cmd_context *ctx)
{
    std::printf("input parameter error,stype=%s\n", ctx->type_name);
    return NPU_ERR_PARAM;
}

// Clearing the pointer makes a second call harmless, since free accepts null. The path must come
// from the malloc family.
void npu_free_file_path(npu_cmd_context *ctx)
{
    std::free(ctx->file_path);
    ctx->file_path = nullptr;
}
