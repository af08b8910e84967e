// Computing templates of vNPUs: constant lists chosen by chip kind and
// memory size (finch, heron) or by the bin type of the board (egret), looked
// up by name and turned into the driver's vNPU creation record.
#include <cstring>

#include "boundsafe.h"
#include "vcmi_device.h"
#include "core/vcmi_internal.h"
#include "vcmi_query.h"
#include "vcmi_template.h"

namespace {

using Template = vcmi_computing_template;
// Lists are copied to callers as raw bytes and buffer sizes are given in bytes, so the record size
// is part of the interface. A list of 7 rows needs 420 bytes.
static_assert(sizeof(Template) == 60, "a template record is 60 bytes");

// ---- Template lists ------------------------------------------------------------
// Columns: name, share, AI cores, memory MiB, AI CPU, VPC, VENC, VDEC, JPEGD, JPEGE, PNGD.

// Finch chips with 16385 to 24576 MiB.
constexpr Template kFinchSmall[] = {
    {"vir01", "1/8", 1, 3072, 1, 1, 0, 1, 2, 1, 0},
    {"vir02", "1/4", 2, 6144, 2, 3, 1, 3, 4, 2, 0},
    {"vir02_1c", "1/4", 2, 6144, 1, 3, 0, 3, 4, 2, 0},
    {"vir04", "1/2", 4, 12288, 4, 6, 2, 6, 8, 4, 0},
    {"vir04_3c", "1/2", 4, 12288, 3, 6, 1, 6, 8, 4, 0},
    {"vir04_3c_npixa", "1/2", 4, 12288, 3, 0, 0, 0, 0, 0, 0},
    {"vir04_4c_pixa", "1/2", 4, 12288, 4, 12, 3, 12, 16, 8, 0},
};

// Finch chips with more than 32768 MiB.
constexpr Template kFinchLarge[] = {
    {"vir01", "1/8", 1, 6144, 1, 1, 0, 1, 2, 1, 0},
    {"vir02", "1/4", 2, 12288, 2, 3, 1, 3, 4, 2, 0},
    {"vir02_1c", "1/4", 2, 12288, 1, 3, 0, 3, 4, 2, 0},
    {"vir04", "1/2", 4, 24576, 4, 6, 2, 6, 8, 4, 0},
    {"vir04_3c", "1/2", 4, 24576, 3, 6, 1, 6, 8, 4, 0},
    {"vir04_3c_npixa", "1/2", 4, 24576, 3, 0, 0, 0, 0, 0, 0},
    {"vir04_4c_pixa", "1/2", 4, 24576, 4, 12, 3, 12, 16, 8, 0},
};

// Heron chips with up to 16384 MiB.
constexpr Template kHeronSmall[] = {
    {"vir02", "1/16", 2, 1024, 1, 1, 0, 1, 1, 0, 1.5f},
    {"vir04", "1/8", 4, 2048, 1, 2, 0, 2, 2, 1, 3},
    {"vir08", "1/4", 8, 4096, 3, 4, 0, 4, 4, 2, 6},
    {"vir16", "1/2", 16, 8192, 7, 8, 0, 8, 8, 4, 12},
};

// Heron chips with 24577 to 32768 MiB.
constexpr Template kHeronLarge[] = {
    {"vir02", "1/16", 2, 2048, 1, 1, 0, 1, 1, 0, 1.5f},
    {"vir04", "1/8", 4, 4096, 1, 2, 0, 2, 2, 1, 3},
    {"vir08", "1/4", 8, 8192, 3, 4, 0, 4, 4, 2, 6},
    {"vir16", "1/2", 16, 16384, 7, 8, 0, 8, 8, 4, 12},
};

// Egret working lists by bin type.
constexpr Template kEgretBin1[] = {
    {"vir10_3c_32g", "1/2", 10, 30720, 3, 4, 0, 1, 12, 2, 0},
    {"vir05_1c_16g", "1/4", 5, 15360, 1, 2, 0, 0, 6, 1, 0},
};
// The memory column is lower than in the display list of the same bin type, for example 14336
// against 16384 MiB for vir10_3c_16g. These working figures are the ones that reach the driver's
// creation record.
constexpr Template kEgretBin2[] = {
    {"vir10_3c_16g", "1/2", 10, 14336, 3, 4, 0, 1, 12, 2, 0},
    {"vir10_4c_16g_m", "1/2", 10, 14336, 4, 9, 0, 2, 24, 4, 0},
    {"vir10_3c_16g_nm", "1/2", 10, 14336, 3, 0, 0, 0, 0, 0, 0},
    {"vir05_1c_8g", "1/4", 5, 7168, 1, 2, 0, 0, 6, 1, 0},
};
// Bin types 0 and 3 share this list, so a change here affects the boards of both.
constexpr Template kEgretBin0And3[] = {
    {"vir12_3c_32g", "1/2", 12, 30720, 3, 5, 0, 1, 14, 2, 0},
    {"vir06_1c_16g", "1/4", 6, 15360, 1, 2, 0, 0, 7, 1, 0},
};

// Egret display lists: the memory as whole stacks.
constexpr Template kEgretBin1Show[] = {
    {"vir10_3c_32g", "1/2", 10, 32768, 3, 4, 0, 1, 12, 2, 0},
    {"vir05_1c_16g", "1/4", 5, 16384, 1, 2, 0, 0, 6, 1, 0},
};
// Same names, order and shares as the working list; only the memory column differs. A row added to
// one list belongs in the other as well.
constexpr Template kEgretBin2Show[] = {
    {"vir10_3c_16g", "1/2", 10, 16384, 3, 4, 0, 1, 12, 2, 0},
    {"vir10_4c_16g_m", "1/2", 10, 16384, 4, 9, 0, 2, 24, 4, 0},
    {"vir10_3c_16g_nm", "1/2", 10, 16384, 3, 0, 0, 0, 0, 0, 0},
    {"vir05_1c_8g", "1/4", 5, 8192, 1, 2, 0, 0, 6, 1, 0},
};
constexpr Template kEgretBin0And3Show[] = {
    {"vir12_3c_32g", "1/2", 12, 32768, 3, 5, 0, 1, 14, 2, 0},
    {"vir06_1c_16g", "1/4", 6, 16384, 1, 2, 0, 0, 7, 1, 0},
};

// Takes the array by reference, so the count comes from its type. Passing a plain pointer does not
// compile, which rules out a wrong count.
template <typename T, size_t N>
constexpr size_t Rows(const T (&)[N])
{
    return N;
}
// Adding or removing a row fails the build here until the expected count is changed too.
static_assert(Rows(kFinchSmall) == 7 && Rows(kFinchLarge) == 7, "finch lists have 7 rows");
static_assert(Rows(kHeronSmall) == 4 && Rows(kHeronLarge) == 4, "heron lists have 4 rows");
static_assert(Rows(kEgretBin1) == 2 && Rows(kEgretBin2) == 4 && Rows(kEgretBin0And3) == 2, "egret working lists");
static_assert(Rows(kEgretBin1Show) == 2 && Rows(kEgretBin2Show) == 4 && Rows(kEgretBin0And3Show) == 2,
              "egret display lists");

// A view of one of the constant tables above: it owns nothing, and the rows live as long as the
// program.
struct List {
    const Template *rows;
    size_t count;
};

// Finch and heron: the list by the chip's memory size; the chip kind must
// own it.
struct SizedList {
    unsigned long long loMiB;  // both ends included
    unsigned long long hiMiB;
    // Compared with vcmi_get_chip_kind(); a chip of another kind whose memory falls in the range
    // gets no list.
    int owner;
    List list;
};
// The ranges join without gap or overlap, so exactly one row matches any size. 24576 MiB selects
// the small finch list and 24577 the large heron list. A finch chip with 32768 MiB lands in a
// heron row and is therefore not supported.
constexpr SizedList kSizedLists[] = {
    {0, 16384, VCMI_CHIP_HERON, {kHeronSmall, Rows(kHeronSmall)}},
    {16385, 24576, VCMI_CHIP_FINCH, {kFinchSmall, Rows(kFinchSmall)}},
    {24577, 32768, VCMI_CHIP_HERON, {kHeronLarge, Rows(kHeronLarge)}},
    {32769, ~0ULL, VCMI_CHIP_FINCH, {kFinchLarge, Rows(kFinchLarge)}},
};

// Egret: the lists of each bin type.
struct BinLists {
    int binType;
    List working;
    List display;
};
// Has a row for each bin type that kBoardBins can yield, 0 to 3.
constexpr BinLists kBinLists[] = {
    {0, {kEgretBin0And3, Rows(kEgretBin0And3)}, {kEgretBin0And3Show, Rows(kEgretBin0And3Show)}},
    {1, {kEgretBin1, Rows(kEgretBin1)}, {kEgretBin1Show, Rows(kEgretBin1Show)}},
    {2, {kEgretBin2, Rows(kEgretBin2)}, {kEgretBin2Show, Rows(kEgretBin2Show)}},
    {3, {kEgretBin0And3, Rows(kEgretBin0And3)}, {kEgretBin0And3Show, Rows(kEgretBin0And3Show)}},
};

// Egret bin type by the system board id.
struct BoardBin {
    int boardId;
    int binType;
};
// Each board id appears once, so the first match is the only one. kBoardNames must cover the same
// ids with the names of the same bin type.
constexpr BoardBin kBoardBins[] = {
    {19, 0}, {49, 0}, {58, 0}, {67, 0}, {81, 0},
    {16, 1}, {18, 1}, {50, 1}, {59, 1}, {66, 1}, {83, 1},
    {17, 2}, {40, 2}, {51, 2}, {52, 2}, {56, 2}, {60, 2}, {61, 2}, {62, 2}, {64, 2}, {65, 2}, {82, 2},
    {48, 3}, {57, 3}, {80, 3},
};
static_assert(Rows(kBoardBins) == 25, "25 egret board ids have a bin type");

// The template names each egret board accepts: its bin type's working list.
// The row {0, 0} ends the table.
constexpr const char *kBin0Names[] = {"vir12_3c_32g", "vir06_1c_16g"};
// The names are written out again, not derived from the working lists. A name present only there
// is refused by the name check; one present only here passes the check and then fails in the
// lookup by name.
constexpr const char *kBin1Names[] = {"vir10_3c_32g", "vir05_1c_16g"};
constexpr const char *kBin2Names[] = {"vir10_3c_16g", "vir10_4c_16g_m", "vir10_3c_16g_nm", "vir05_1c_8g"};
constexpr const char *kBin3Names[] = {"vir12_3c_32g", "vir06_1c_16g"};
struct BoardNames {
    unsigned int boardId;
    // Must equal the length of the array behind names, since the search loop has no other bound.
    unsigned int nameCount;
    const char *const *names;
};
// Agrees with kBoardBins: board 17 has bin type 2 there and the four bin 2 names here. The search
// stops at the row with board id 0, so new boards go before it.
constexpr BoardNames kBoardNames[] = {
    {16, 2, kBin1Names}, {17, 4, kBin2Names}, {18, 2, kBin1Names}, {19, 2, kBin0Names}, {40, 4, kBin2Names},
    {48, 2, kBin3Names}, {49, 2, kBin0Names}, {50, 2, kBin1Names}, {51, 4, kBin2Names}, {52, 4, kBin2Names},
    {56, 4, kBin2Names}, {57, 2, kBin3Names}, {58, 2, kBin0Names}, {59, 2, kBin1Names}, {60, 4, kBin2Names},
    {61, 4, kBin2Names}, {62, 4, kBin2Names}, {64, 4, kBin2Names}, {65, 4, kBin2Names}, {66, 2, kBin1Names},
    {67, 2, kBin0Names}, {80, 2, kBin3Names}, {81, 2, kBin0Names}, {82, 4, kBin2Names}, {83, 2, kBin1Names},
    {0, 0, nullptr},
};
static_assert(Rows(kBoardNames) == 26, "25 egret boards and the end row");

constexpr unsigned long long kNoMemory = 0;

// bufSize is in bytes, not rows. The four-row bin 2 list needs 240, and with 239 memcpy_s fails
// and nothing is cut short to fit. *count is set only after a successful copy.
int CopyList(const List &list, Template *out, unsigned int bufSize, unsigned int *count)
{
    int err = memcpy_s(out, bufSize, list.rows, list.count * sizeof(Template));
    if (err != 0) {
        VCMI_LOG_ERR("memcpy_s template_out failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    *count = static_cast<unsigned int>(list.count);
    return VCMI_OK;
}

// Memory size in MiB of the card's first chip that answers.
int ChipMemorySize(int cardId, unsigned long long *sizeMiB)
{
    // The query fills in all three values, but only the chip count is used here.
    int chipCount = 0, mcuId = -1, cpuId = -1;
    int ret = vcmi_get_device_id_in_card(cardId, &chipCount, &mcuId, &cpuId);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_id_in_card card %d failed. err is %d", cardId, ret);
        VCMI_LOG_ERR("vcmi_get_chip_memory_size failed, err is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    // Preset for a card that reports no chips, where the loop never runs. The value shows up only
    // in the log line, as the function returns VCMI_ERR_INTERNAL for any failure.
    ret = VCMI_ERR_NO_DEVICE;
    // A chip that fails to answer is passed over for the next one. The first answer stands for the
    // whole card, and the remaining chips are not asked.
    for (int chip = 0; chip < chipCount; ++chip) {
        struct vcmi_memory_info_v3 memory;
        std::memset(&memory, 0, sizeof(memory));
        ret = vcmi_get_device_memory_info_v3(cardId, chip, &memory);
        if (ret == VCMI_OK) {
            *sizeMiB = memory.memory_size;
            return VCMI_OK;
        }
    }
    VCMI_LOG_ERR("vcmi_get_chip_memory_size failed, err is %d.", ret);
    return VCMI_ERR_INTERNAL;
}

// The egret list of the board, working or display.
int EgretList(bool display, Template *out, unsigned int bufSize, unsigned int *count)
{
    int binType = 0;
    if (vcmi_get_egret_bin_type(&binType) != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_egret_bin_type error.");
        return VCMI_ERR_INTERNAL;
    }
    // The display flag picks the column and the bin type the row. A bin type without a row ends in
    // an internal error.
    for (const BinLists &row : kBinLists) {
        if (row.binType == binType) {
            return CopyList(display ? row.display : row.working, out, bufSize, count);
        }
    }
    return VCMI_ERR_INTERNAL;
}

// Common path of the two egret-named queries. Finch and heron are forwarded to their own query,
// where display plays no part because they have a single list for each memory range. Other kinds
// are refused before the board is looked at.
int TemplateInfo(int cardId, bool display, Template *out, unsigned int bufSize, unsigned int *count)
{
    if (out == nullptr || count == nullptr) {
        VCMI_LOG_ERR("vcmi_get_template_info_for_egret parameter is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    if (vcmi_chip_is_finch() || vcmi_chip_is_heron()) {
        return vcmi_get_template_info_for_finch_heron(cardId, out, bufSize, count);
    }
    if (!vcmi_chip_is_egret()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    return EgretList(display, out, bufSize, count);
}

// Compares whole names with case, so vir04 does not match vir04_3c.
bool NameInList(const char *name, const Template *rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(rows[i].name, name) == 0) {
            return true;
        }
    }
    return false;
}

int ConfParameterInvalid()
{
    VCMI_LOG_ERR("vcmi_get_template_conf parameter is invalid.");
    return VCMI_ERR_INVALID_PARA;
}

int NameMismatch()
{
    VCMI_LOG_ERR("template_name doesn't match any in template.");
    return VCMI_ERR_INVALID_PARA;
}

// Any negative value becomes 0xFFFF. Other values lose their fraction in the cast, so 1.5 would
// give 1.
unsigned short AicpuCount(float aicpu)
{
    // -1 in a template asks the driver for its own share.
    return aicpu < 0 ? 0xFFFF : static_cast<unsigned short>(aicpu);
}

// Which fields of the creation record a chip kind fills.
enum class ConfKind { FinchOrEgret, Heron };

// Looks up the working row by name and turns it into the driver's record. The callers check the
// name first, but the lookup can still fail, for example when the memory size belongs to no list
// of this chip kind. The lookup's own code is only logged, and the caller gets VCMI_ERR_INTERNAL.
int FillConf(int cardId, const char *name, ConfKind kind, vsmi_create_vdev_res *res)
{
    Template t;
    std::memset(&t, 0, sizeof(t));
    int ret = vcmi_get_template_info_by_name(cardId, name, &t);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_template_info_by_name failed. ret is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    // Cleared after the lookup, so a failed lookup leaves the caller's record as it was. Clearing
    // also gives 0 to the fields that the chosen kind does not fill below.
    std::memset(res, 0, sizeof(*res));
    res->memory_size = t.memory_size;
    res->aicore_num = static_cast<float>(t.aicore_num);
    res->jpegd_num = t.jpegd_num;
    res->jpege_num = t.jpege_num;
    res->vpc_num = t.vpc_num;
    res->vdec_num = t.vdec_num;
    // Heron records carry the PNGD share and leave the AI CPU and VENC counts at 0, although heron
    // rows list AI CPUs. Finch and egret do the reverse.
    if (kind == ConfKind::Heron) {
        res->pngd_num = t.pngd_num;
    } else {
        res->aicpu_num = AicpuCount(t.aicpu_num);
        res->venc_num = t.venc_num;
    }
    // strnlen never looks further than the size of the field. A name that fills the field
    // completely leaves no room for the terminator, and strncpy_s then fails instead of storing a
    // cut name.
    int err = strncpy_s(res->name, sizeof(res->name), name, strnlen(name, sizeof(res->name)));
    if (err != 0) {
        VCMI_LOG_ERR("copy template name failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

}  // namespace

extern "C" {

// Reads the memory size from the card, finds its range and copies that range's list. The pointers
// are checked here again because callers can also reach this function directly.
int vcmi_get_template_info_for_finch_heron(int card_id, struct vcmi_computing_template *template_out,
                                           unsigned int buf_size, unsigned int *template_num)
{
    if (template_out == nullptr || template_num == nullptr) {
        VCMI_LOG_ERR("vcmi_get_template_info_for_finch_heron parameter is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    if (!vcmi_chip_is_finch() && !vcmi_chip_is_heron()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    unsigned long long sizeMiB = kNoMemory;
    int ret = ChipMemorySize(card_id, &sizeMiB);
    if (ret != VCMI_OK) {
        return ret;
    }
    for (const SizedList &row : kSizedLists) {
        if (sizeMiB >= row.loMiB && sizeMiB <= row.hiMiB) {
            // The range alone is not enough. A heron chip with 20000 MiB falls in the small finch
            // range and must not be offered finch templates.
            if (row.owner != vcmi_get_chip_kind()) {
                return VCMI_ERR_NOT_SUPPORT;
            }
            return CopyList(row.list, template_out, buf_size, template_num);
        }
    }
    return VCMI_ERR_NOT_SUPPORT;
}

// In spite of its name it also serves finch and heron, through TemplateInfo. The lookup by name
// relies on that for all three chip kinds.
int vcmi_get_template_info_for_egret(int card_id, struct vcmi_computing_template *template_out, unsigned int buf_size,
                                     unsigned int *template_num)
{
    return TemplateInfo(card_id, false, template_out, buf_size, template_num);
}

// Differs from the working query only on egret, where the memory is given as whole stacks. These
// figures are for showing and do not go into a creation record.
int vcmi_get_show_template_info_for_egret(int card_id, struct vcmi_computing_template *template_out,
                                          unsigned int buf_size, unsigned int *template_num)
{
    return TemplateInfo(card_id, true, template_out, buf_size, template_num);
}

// Maps the system board id to a bin type. For a board id outside the table *bin_type is left
// untouched and an internal error is returned.
int vcmi_get_egret_bin_type(int *bin_type)
{
    if (bin_type == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    int boardId = vcmi_get_system_board_id();
    for (const BoardBin &row : kBoardBins) {
        if (row.boardId == boardId) {
            *bin_type = row.binType;
            return VCMI_OK;
        }
    }
    return VCMI_ERR_INTERNAL;
}

int vcmi_get_template_info_by_name(int card_id, const char *template_name,
                                   struct vcmi_computing_template *computing_template)
{
    if (template_name == nullptr || computing_template == nullptr) {
        VCMI_LOG_ERR("vcmi_get_template_info_by_name parameter is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    // Must hold the longest list, at present the 7 finch rows. With a smaller array the copy of
    // that list would fail as a whole, and no name would be found.
    Template all[VCMI_TEMPLATE_MAX_NUM];
    std::memset(all, 0, sizeof(all));
    unsigned int count = 0;
    // Fetches the working list, so the memory handed back is the working figure: 30720 MiB for
    // vir10_3c_32g, not 32768.
    int ret = vcmi_get_template_info_for_egret(card_id, all, sizeof(all), &count);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_template_info_all failed. ret is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    // The second bound keeps the loop inside the local array whatever count says.
    for (unsigned int i = 0; i < count && i < VCMI_TEMPLATE_MAX_NUM; ++i) {
        if (std::strcmp(all[i].name, template_name) != 0) {
            continue;
        }
        int err = memcpy_s(computing_template, sizeof(*computing_template), &all[i], sizeof(all[i]));
        if (err != 0) {
            VCMI_LOG_ERR("memcpy_s computing_template failed. err is %d.", err);
            return VCMI_ERR_SECURE_FUNC;
        }
        return VCMI_OK;
    }
    return VCMI_ERR_NOT_SUPPORT;
}

// The board id is a parameter, so a name can be checked for a board other than the one in use. A
// wrong name gives VCMI_ERR_INVALID_PARA, while a board without templates gives VCMI_ERR_INTERNAL.
int vcmi_check_egret_template_name_inner(int board_id, const char *template_name)
{
    if (template_name == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    for (const BoardNames &row : kBoardNames) {
        // Tested before the ids are compared, so a board_id of 0 is reported as having no template
        // and does not match the end row.
        if (row.boardId == 0) {
            break;
        }
        if (static_cast<int>(row.boardId) != board_id) {
            continue;
        }
        for (unsigned int i = 0; i < row.nameCount; ++i) {
            if (std::strcmp(row.names[i], template_name) == 0) {
                return VCMI_OK;
            }
        }
        // Each board has one row, so once its names are exhausted there is nothing further to
        // search.
        return NameMismatch();
    }
    VCMI_LOG_ERR("board_id %d has no computing template.", board_id);
    return VCMI_ERR_INTERNAL;
}

int vcmi_check_egret_template_name(const char *template_name)
{
    return vcmi_check_egret_template_name_inner(vcmi_get_system_board_id(), template_name);
}

int vcmi_get_template_conf_for_finch(int card_id, const char *template_name, struct vsmi_create_vdev_res *res)
{
    if (template_name == nullptr || res == nullptr) {
        return ConfParameterInvalid();
    }
    // The small list serves for every finch chip because both finch lists hold the same names.
    // FillConf then takes the row for the actual memory size: vir02 gets 6144 MiB on a 24576 MiB
    // chip and 12288 on one with more than 32768. A name added to one list only would break this.
    if (!NameInList(template_name, kFinchSmall, Rows(kFinchSmall))) {
        return NameMismatch();
    }
    return FillConf(card_id, template_name, ConfKind::FinchOrEgret, res);
}

int vcmi_get_template_conf_for_heron(int card_id, const char *template_name, struct vsmi_create_vdev_res *res)
{
    if (template_name == nullptr || res == nullptr) {
        return ConfParameterInvalid();
    }
    // As for finch, both heron lists share their names, so checking one of them is enough and the
    // memory size is settled in FillConf.
    if (!NameInList(template_name, kHeronSmall, Rows(kHeronSmall))) {
        return NameMismatch();
    }
    return FillConf(card_id, template_name, ConfKind::Heron, res);
}

int vcmi_get_template_conf_for_egret(int card_id, const char *template_name, struct vsmi_create_vdev_res *res)
{
    if (template_name == nullptr || res == nullptr) {
        return ConfParameterInvalid();
    }
    // Egret names depend on the board, so the board's own list is checked. The code is passed on
    // unchanged, which keeps a wrong name distinct from an unknown board.
    int ret = vcmi_check_egret_template_name(template_name);
    if (ret != VCMI_OK) {
        return ret;
    }
    return FillConf(card_id, template_name, ConfKind::FinchOrEgret, res);
}

// Chooses the path by chip kind. The pointers are checked first, so a null argument gets the same
// error on every chip, including those that have no templates.
int vcmi_get_template_conf(int card_id, const char *template_name, struct vsmi_create_vdev_res *res)
{
    if (template_name == nullptr || res == nullptr) {
        return ConfParameterInvalid();
    }
    if (vcmi_chip_is_finch()) {
        return vcmi_get_template_conf_for_finch(card_id, template_name, res);
    }
    if (vcmi_chip_is_heron()) {
        return vcmi_get_template_conf_for_heron(card_id, template_name, res);
    }
    if (vcmi_chip_is_egret()) {
        return vcmi_get_template_conf_for_egret(card_id, template_name, res);
    }
    return VCMI_ERR_NOT_SUPPORT;
}

}  // extern "C"
