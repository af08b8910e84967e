// The CPU device of station, glint and SoC boards. Which source answers
// depends on the board kind: the MCU on station boards, files the board's
// own software keeps on glint boards, the I/O expander and the NPU chip on
// SoC boards.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "seam/sysroot.h"
#include "vcmi_cpu.h"
#include "vcmi_device.h"
#include "vcmi_elabel.h"
#include "vcmi_env.h"
#include "vcmi_i2c.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"
#include "vcmi_npu.h"
#include "vcmi_file.h"

namespace {

// Answers queries about a card's CPU: board ids, health, alarm codes, frequency, die id, label,
// memory size and chip names. The public functions check their output pointers, then pick a source
// by board kind, and a board with no source for a query mostly gets VCMI_ERR_NOT_SUPPORT. The
// single-id getters go through vcmi_cpu_get_board_info, and the glint alarm reader passes its
// lines to vcmi_get_alarm_info for splitting. Nothing is cached here, so a repeated query goes
// back to its file, bus or driver.
constexpr char kExpanderBus[] = "/dev/i2c-0";
constexpr unsigned int kBoardId206 = 206;
constexpr int kCfgLineMax = 256;     // 255 characters and the terminator
constexpr int kAlarmLineBuf = 1024;  // fgets keeps at most 1023 of a line
// The last field of an alarm line must have exactly this many characters, or the line is refused.
constexpr int kAlarmLastFieldLen = 4;
constexpr int kAlarmSummaryFields = 3;
constexpr int kAlarmEntryFields = 6;
constexpr unsigned int kHostLabelDevice = 0x10000;
constexpr unsigned long long kKiBPerGiB = 1024ULL * 1024ULL;
constexpr unsigned long long kMiBPerGiB = 1024ULL;

constexpr unsigned int kReadBoardId = 1;
constexpr unsigned int kReadPcbId = 2;
constexpr unsigned int kReadBomId = 4;
constexpr unsigned int kReadAll = kReadBoardId | kReadPcbId | kReadBomId;

// Gate for the answers that station and glint boards share: frequency, memory size and the die id
// read through /dev/mem.
bool StationOrGlint()
{
    return vcmi_is_station_board() || vcmi_is_glint_board();
}

// The expander's two bytes: board id, then PCB and BOM id packed.
int ExpanderBoardInfo(vcmi_board_info *info)
{
    unsigned char bytes[2] = {0};
    int ret = vcmi_i2c_get_data_9555(kExpanderBus, VCMI_I2C_EXPANDER_ADDR, 0, bytes, sizeof(bytes));
    // Success here is the number of bytes read, not VCMI_OK, so a short read of one byte also
    // counts as a failure.
    if (ret != static_cast<int>(sizeof(bytes))) {
        VCMI_LOG_ERR("call driver_i2c_get_data_9555 failed. err is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    info->board_id = bytes[0];
    if (info->board_id == kBoardId206) {
        // On this board both ids are three bits wide: a second byte of 0x2B (binary 00 101 011)
        // gives PCB id 5 and BOM id 3.
        info->pcb_id = (bytes[1] >> 3) & 0x7u;
        info->bom_id = bytes[1] & 0x7u;
    } else {
        info->pcb_id = (bytes[1] >> 3) & 0xfu;
        info->bom_id = bytes[1] & 0xfu;
    }
    return VCMI_OK;
}

// A decimal alarm field; fields that hold no number count as 0, as the
// board software writes nothing else there.
unsigned int AlarmNumber(const char *field)
{
    return static_cast<unsigned int>(std::strtoul(field, nullptr, 10));
}

// Ties one label item id to the output buffer it fills; the name is used only in log messages.
struct HostLabelField {
    const char *name;
    char *field;
    unsigned int item;
};

}  // namespace

extern "C" {

// Parses the text after a key as one hexadecimal number of at most 32 bits. Only blanks and line
// ends may follow it: "1f\r\n" gives 31, while "1f z" is refused. On failure *value keeps what it
// held, which the caller's read flags rely on.
int vcmi_parse_board_cfg_hex_item(const char *text, unsigned int *value)
{
    if (text == nullptr || value == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so a stale value would make
    // good input fail.
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 16);
    // end == text means no digit was found; without this test an empty value would pass as 0.
    if (end == text || errno != 0 || v > 0xFFFFFFFFUL) {
        return VCMI_ERR_INVALID_PARA;
    }
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') {
        ++end;
    }
    if (*end != '\0') {
        return VCMI_ERR_INVALID_PARA;
    }
    *value = static_cast<unsigned int>(v);
    return VCMI_OK;
}

// Fills the three ids from key=value lines in any order and succeeds only if each was read at
// least once. On failure some fields may already be overwritten, so the caller must not use them.
int vcmi_glint_cpu_get_board_info(struct vcmi_board_info *board_info)
{
    if (board_info == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    std::string path = zentra::SysPath("/run/board_cfg.ini");
    FILE *f = path.empty() ? nullptr : vcmi_fopen_regular(path.c_str());
    if (f == nullptr) {
        VCMI_LOG_ERR("open board cfg file failed.");
        return VCMI_ERR_OPEN_FILE;
    }
    // Each row joins a key to its flag bit and target field. A new id needs a row here, a flag of
    // its own and that flag in kReadAll.
    const struct {
        const char *key;
        unsigned int flag;
        unsigned int *field;
    } items[] = {
        {"board_id=", kReadBoardId, &board_info->board_id},
        {"pcb_id=", kReadPcbId, &board_info->pcb_id},
        {"bom_id=", kReadBomId, &board_info->bom_id},
    };
    unsigned int readFlag = 0;
    char line[kCfgLineMax];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        for (const auto &item : items) {
            size_t keyLen = std::strlen(item.key);
            // The key has to start the line, so an indented or commented-out entry is not matched.
            // If a key appears twice, the last value that parses wins.
            if (std::strncmp(line, item.key, keyLen) == 0 &&
                vcmi_parse_board_cfg_hex_item(line + keyLen, item.field) == VCMI_OK) {
                readFlag |= item.flag;
            }
        }
    }
    std::fclose(f);
    // The flags add up to 7 when all ids are present; a file without a usable bom_id stops at 3,
    // and the log shows that number.
    if (readFlag != kReadAll) {
        VCMI_LOG_ERR("read board info failed!read_flag=(%u).", readFlag);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

// Picks the source by board kind; card_id matters only to the MCU, as the file and the expander
// are read without it.
int vcmi_cpu_get_board_info(int card_id, struct vcmi_board_info *board_info)
{
    if (board_info == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (vcmi_is_station_board()) {
        return vcmi_mcu_get_board_info(card_id, board_info);
    }
    if (vcmi_is_glint_board()) {
        return vcmi_glint_cpu_get_board_info(board_info);
    }
    if (vcmi_is_soc_sub_type_1()) {
        return ExpanderBoardInfo(board_info);
    }
    return VCMI_ERR_NOT_SUPPORT;
}

// Served on SoC sub type 1 only, so the call below ends at the expander. Any failure there is
// reported as VCMI_ERR_INTERNAL, and *board_id is written only on success.
int vcmi_cpu_get_board_id(int card_id, unsigned int *board_id)
{
    if (board_id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (!vcmi_is_soc_sub_type_1()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    struct vcmi_board_info info{};
    int ret = vcmi_cpu_get_board_info(card_id, &info);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_cpu_get_board_info failed. err is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    *board_id = info.board_id;
    return VCMI_OK;
}

int vcmi_cpu_get_pcb_id(int card_id, unsigned int *pcb_id)
{
    if (pcb_id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (!vcmi_is_soc_sub_type_1()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The ids are read together even though one is wanted, so this costs a full expander read per
    // call.
    struct vcmi_board_info info{};
    int ret = vcmi_cpu_get_board_info(card_id, &info);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_cpu_get_board_info failed. err is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    *pcb_id = info.pcb_id;
    return VCMI_OK;
}

// SoC boards pass on the health of NPU device 0. Other boards have no source here and report 0
// without reading anything.
int vcmi_cpu_get_device_health(int card_id, unsigned int *health)
{
    if (health == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (vcmi_is_soc_sub_type_1()) {
        return vcmi_get_npu_device_health(card_id, 0, health);
    }
    *health = 0;
    return VCMI_OK;
}

// Splits one alarm line at '@' into terminated strings and returns their number. For "12@3@4567"
// with length 9 the separators are at 1 and 4, the rest is 9 - (4 + 1) = 4 characters, and
// *field_count becomes 3. The line must be null-terminated as well as measured, because the error
// log prints it as a string. *field_count is written only on success.
int vcmi_get_alarm_info(const char *line, int length, char (*fields)[VCMI_ALARM_FIELD_LEN], int max_fields,
                        int *field_count)
{
    if (line == nullptr || fields == nullptr || field_count == nullptr || length < 0 || max_fields <= 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    int count = 0;
    long long start = 0;
    // Starting at -1 makes the rest equal the whole length when there is no '@', so a bare
    // four-character line is one valid field.
    long long lastPos = -1;
    for (int i = 0; i < length; ++i) {
        if (line[i] != '@') {
            continue;
        }
        // The last field follows the last '@', so this one needs room for it.
        if (count + 1 >= max_fields) {
            // A count above max_fields marks the overflow, so the check after the loop refuses the
            // line whatever the length of the rest. With room for 6 fields, the sixth '@' leads
            // here.
            count = max_fields + 1;
            lastPos = i;
            break;
        }
        // The copy is bounded by the field size, so a field too long for its slot ends the parse
        // with an error instead of being cut.
        int err = strncpy_s(fields[count], VCMI_ALARM_FIELD_LEN, line + start, static_cast<size_t>(i - start));
        if (err != 0) {
            VCMI_LOG_ERR("call strncpy_s failed. err is %d.", err);
            return VCMI_ERR_SECURE_FUNC;
        }
        ++count;
        lastPos = i;
        start = i + 1;
    }
    long long rest = length - (lastPos + 1);
    // This check must come before the last copy: it proves that fields[count] exists and that four
    // characters remain to be read.
    if (count >= max_fields || rest != kAlarmLastFieldLen) {
        VCMI_LOG_ERR("last_pos(%lld, %d) section_count(%d, %d)!", lastPos, length, count, max_fields);
        VCMI_LOG_ERR("alarm_line(%s) format invalid!", line);
        return VCMI_ERR_INTERNAL;
    }
    int err = strncpy_s(fields[count], VCMI_ALARM_FIELD_LEN, line + lastPos + 1, kAlarmLastFieldLen);
    if (err != 0) {
        VCMI_LOG_ERR("call strncpy_s failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    *field_count = count + 1;
    return VCMI_OK;
}

// Reads the active alarms from the board's file. A line of three fields is a summary whose second
// field gives *error_count; a line of six fields is an alarm whose first field goes into the list.
// The reported count therefore comes from the summary, not from the number of codes stored. The
// first malformed line ends the read with an error, though codes stored before it stay in the
// list.
int vcmi_glint_cpu_get_device_errorcode(int *error_count, unsigned int *error_code_list, int list_len)
{
    if (error_count == nullptr || error_code_list == nullptr || list_len <= 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    std::string path = zentra::SysPath("/run/all_active_alarm");
    struct stat st;
    // A missing file means no active alarms and is a success with count 0; a file that exists but
    // can't be opened is an error.
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        VCMI_LOG_INFO("can't open alarm file, maybe not exist.");
        *error_count = 0;
        return VCMI_OK;
    }
    FILE *f = vcmi_fopen_regular(path.c_str());
    if (f == nullptr) {
        VCMI_LOG_ERR("open alarm file failed!\n");
        return VCMI_ERR_OPEN_FILE;
    }
    char line[kAlarmLineBuf];
    char fields[VCMI_ALARM_MAX_FIELDS][VCMI_ALARM_FIELD_LEN];
    int stored = 0;
    int ret = VCMI_OK;
    *error_count = 0;
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        int len = static_cast<int>(std::strlen(line));
        // Blank lines hold just the newline, length 1, and are skipped rather than treated as
        // malformed.
        if (len < 2 || len >= kAlarmLineBuf) {
            VCMI_LOG_ERR("str_len (%d)  is invalid.", len);
            continue;
        }
        // The newline has to go before the split, or the last field would measure five characters
        // and be refused.
        if (line[len - 1] == '\n') {
            line[--len] = '\0';
        }
        int n = 0;
        ret = vcmi_get_alarm_info(line, len, fields, VCMI_ALARM_MAX_FIELDS, &n);
        if (ret != VCMI_OK) {
            break;
        }
        if (n == kAlarmSummaryFields) {
            *error_count = static_cast<int>(AlarmNumber(fields[1]));
        } else if (n == kAlarmEntryFields) {
            // When the list is full, the count is set to the codes really stored, so the caller
            // can still use those despite the error.
            if (stored >= list_len) {
                VCMI_LOG_ERR("alarm_count(%d) reach max length!", stored);
                *error_count = stored;
                ret = VCMI_ERR_INVALID_PARA;
                break;
            }
            error_code_list[stored++] = AlarmNumber(fields[0]);
        } else {
            VCMI_LOG_ERR("alarm_line(%s) format invalid!", line);
            ret = VCMI_ERR_INTERNAL;
            break;
        }
    }
    std::fclose(f);
    return ret;
}

int vcmi_cpu_get_device_errorcode(int card_id, int *error_count, unsigned int *error_code_list, int list_len)
{
    if (vcmi_is_glint_board()) {
        return vcmi_glint_cpu_get_device_errorcode(error_count, error_code_list, list_len);
    }
    return vcmi_mcu_get_device_errorcode(card_id, error_count, error_code_list, list_len);
}

// The frequency is a fixed constant for these boards; nothing is measured and the card number
// plays no part.
int vcmi_cpu_get_device_frequency(int card_id, unsigned int *frequency)
{
    (void)card_id;
    if (frequency == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (!StationOrGlint()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    *frequency = VCMI_CPU_FREQUENCY_MHZ;
    return VCMI_OK;
}

// Copies VCMI_DIE_ID_WORDS words from a physical address by mapping /dev/mem; the caller's array
// must have room for all of them.
int vcmi_petrel_voskmd(unsigned long address, unsigned int *words)
{
    if (words == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    std::string path = zentra::SysPath("/dev/mem");
    // Only read: the mapping needs no write access to physical memory.
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        VCMI_LOG_ERR("memmap():open %s error!", "/dev/mem");
        return VCMI_ERR_OPEN_FILE;
    }
    unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    // mmap accepts only page-aligned file offsets, so the address is split into a page base and an
    // offset within it. The mask works because a page size is a power of two. With 4096-byte
    // pages, 0x12345ffc gives base 0x12345000 and offset 0xffc.
    unsigned long base = address & ~(page - 1);
    unsigned long offset = address - base;
    size_t wanted = VCMI_DIE_ID_WORDS * sizeof(unsigned int);
    // Rounds up to whole pages with the offset included, so that words crossing a page boundary
    // are still mapped. If 20 bytes were wanted at offset 4092, (4092 + 20 + 4095) / 4096 gives 2
    // pages.
    size_t mapLen = ((offset + wanted + page - 1) / page) * page;
    void *map = mmap(nullptr, mapLen, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(base));
    // A mapping stays valid after its descriptor is closed, so closing here covers the failure
    // path below too.
    close(fd);
    if (map == MAP_FAILED) {
        VCMI_LOG_ERR("memmap():mmap @ 0x%x error!", static_cast<unsigned int>(base));
        return VCMI_ERR_MEMORY;
    }
    std::memcpy(words, static_cast<unsigned char *>(map) + offset, wanted);
    // The words are already copied, so a failed unmap is logged but doesn't spoil the result.
    if (munmap(map, mapLen) != 0) {
        VCMI_LOG_ERR("memunmap(): munmap failed!");
    }
    return VCMI_OK;
}

// SoC boards forward any die type to NPU device 0; station and glint boards can answer only for
// VCMI_DIE_TYPE_VDIE.
int vcmi_cpu_get_device_die(int card_id, unsigned int die_type, struct vsmi_die_id *die_id)
{
    if (die_id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (vcmi_is_soc_sub_type_1()) {
        return vcmi_get_npu_device_die(card_id, 0, static_cast<int>(die_type), die_id);
    }
    if (!StationOrGlint() || die_type != VCMI_DIE_TYPE_VDIE) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    int ret = vcmi_petrel_voskmd(VCMI_PETREL_DIE_ID_ADDR, die_id->soc_die);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_petrel_voskmd failed.%d.\n", ret);
    }
    return ret;
}

// Fills four text fields independently: one that can't be read gets the default string and the
// loop goes on, so a single bad item doesn't hide the others.
int vcmi_host_cpu_get_elabel_info(int card_id, struct vcmi_elabel_info_v2 *elabel_info)
{
    (void)card_id;
    if (elabel_info == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int sn = 0, mf = 0, pn = 0, model = 0;
    (void)vcmi_get_host_elabel_item_ids(&sn, &mf, &pn, &model);
    const HostLabelField fields[] = {
        {"sn", elabel_info->serial_number, sn},
        {"mf", elabel_info->manufacturer, mf},
        {"pn", elabel_info->product_name, pn},
        {"model", elabel_info->model, model},
    };
    int result = VCMI_OK;
    for (const HostLabelField &f : fields) {
        // SoC boards ask the driver for the item; other boards take it from the label image, which
        // vcmi_elabel_get_data loads on first use.
        if (vcmi_is_soc_sub_type_1()) {
            int len = VCMI_ELABEL_FIELD_LEN;
            int drv = vsmi_dft_get_elable(static_cast<int>(kHostLabelDevice), static_cast<int>(f.item), f.field, &len);
            if (drv != 0) {
                // An item the driver doesn't support is expected and stays out of the log, but it
                // still gets the default text.
                if (drv != VCMI_DRIVER_NOT_SUPPORTED) {
                    VCMI_LOG_ERR("vsmi_dft_get_elable %s failed.%d.", f.name, drv);
                }
                vcmi_set_default_elabel_str(f.field, VCMI_ELABEL_FIELD_LEN);
            } else {
                // Forces a terminator whatever length the driver wrote.
                f.field[VCMI_ELABEL_FIELD_LEN - 1] = '\0';
            }
            result = vcmi_vsmi_errcode_convert(drv);
            continue;
        }
        unsigned char data[VCMI_ELABEL_FIELD_LEN] = {0};
        unsigned int len = 0;
        // The size passed is one less than the zeroed array, so a zero byte always follows the
        // data. The copy below relies on it: three bytes of text are copied as 3 + 1, terminator
        // included.
        result = vcmi_elabel_get_data(static_cast<unsigned char>(f.item), data, sizeof(data) - 1, &len);
        if (result != VCMI_OK) {
            VCMI_LOG_ERR("call driver_elabel_get_data failed. err is %d.", result);
            vcmi_set_default_elabel_str(f.field, VCMI_ELABEL_FIELD_LEN);
            continue;
        }
        int err = memcpy_s(f.field, VCMI_ELABEL_FIELD_LEN, data, (len & 0xffffu) + 1);
        if (err != 0) {
            vcmi_set_default_elabel_str(f.field, VCMI_ELABEL_FIELD_LEN);
        }
    }
    return result;
}

// Reports the memory size in MiB, rounded up to whole GiB, because MemTotal leaves out memory the
// kernel reserves and so falls short of the fitted size.
int vcmi_cpu_get_memory_info(int card_id, struct vcmi_memory_info_v2 *memory_info)
{
    (void)card_id;
    if (memory_info == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (!StationOrGlint()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    std::string path = zentra::SysPath("/proc/meminfo");
    FILE *f = path.empty() ? nullptr : vcmi_fopen_regular(path.c_str());
    if (f == nullptr) {
        VCMI_LOG_ERR("open /proc/meminfo failed.");
        return VCMI_ERR_OPEN_FILE;
    }
    char line[kCfgLineMax];
    // This starting value doubles as "MemTotal not seen"; a line that fails to parse sets a
    // different code, which keeps the message after the loop truthful.
    int ret = VCMI_ERR_INTERNAL;
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        if (std::strncmp(line, "MemTotal", std::strlen("MemTotal")) != 0) {
            continue;
        }
        long long kib = 0;
        int n = sscanf_s(line, "MemTotal: %lld kB\n", &kib);
        if (n != 1 || kib < 0) {
            VCMI_LOG_ERR("call sscanf_s failed. ret is %d.", n);
            ret = VCMI_ERR_SECURE_FUNC;
            break;
        }
        // Adding one less than a GiB before dividing rounds up: 7900000 kB gives (7900000 +
        // 1048575) / 1048576 = 8 GiB, stored as 8192.
        unsigned long long gib = (static_cast<unsigned long long>(kib) + kKiBPerGiB - 1) / kKiBPerGiB;
        memory_info->memory_size = gib * kMiBPerGiB;
        ret = VCMI_OK;
        break;
    }
    std::fclose(f);
    // A meminfo without its total is no answer; the size is not made up.
    if (ret == VCMI_ERR_INTERNAL) {
        VCMI_LOG_ERR("MemTotal is not in /proc/meminfo.");
    }
    return ret;
}

// The names are fixed texts, the same for every card and board kind; no hardware is asked.
int vcmi_cpu_get_chip_info(int card_id, struct vcmi_chip_info_v2 *chip_info)
{
    (void)card_id;
    if (chip_info == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    const struct {
        char *field;
        const char *text;
    } texts[] = {{chip_info->chip_type, "media"}, {chip_info->chip_name, "petrel"}, {chip_info->chip_ver, "Rev1"}};
    for (const auto &t : texts) {
        int err = strncpy_s(t.field, VCMI_CHIP_NAME_LEN, t.text, std::strlen(t.text));
        if (err != 0) {
            VCMI_LOG_ERR("call strncpy_s failed.%d", err);
        }
    }
    return VCMI_OK;
}

}  // extern "C"
