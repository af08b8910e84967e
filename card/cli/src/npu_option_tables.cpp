// The option tables of the four commands. A row is an option's exact text
// and the parser of its value; the command's walker finds the row and calls
// the parser, so a new option is a new row.
#include <cstring>

#include "npu_options.h"

// clang-format off
const npu_option_row npu_info_options[] = {
    {"-i", parse_card_id_param},
    {"-t", parse_type_param},
    {"-c", parse_chip_id_param},
    {"-s", parse_watch_item_param},
    {"-d", parse_watch_interval_param},
    {"-l", parse_list_param},
    {"-m", parse_mapping_param},
    {"-h", parse_help_param},
    {"-p", parse_phy_id_param},
    {"-R", parse_chip_qccs_param},
    {"-lane", parse_chip_lane_param},
    {"--help", parse_help_param},
    {"-time", parse_time_param},
    {nullptr, nullptr},
};

// The same letter can mean something else per command: -d is the watch interval in the info table
// and the value to set here, -m the mapping there and the reset mode here.
const npu_option_row npu_set_options[] = {
    {"-t", parse_type_param},
    {"-i", parse_card_id_param},
    {"-c", parse_chip_id_param},
    {"-s", parse_sdata_param},
    {"-d", parse_set_value_param},
    {"-v", parse_multi_param},
    {"-g", parse_virgroup_id_param},
    {"-m", parse_reset_mode_param},
    {"-f", parse_set_file_param},
    {"-h", parse_help_param},
    {"--help", parse_help_param},
    {nullptr, nullptr},
};

const npu_option_row npu_upgrade_options[] = {
    {"-i", parse_card_id_param},
    {"-t", parse_upgrade_type_param},
    {"-f", parse_upgrade_file_param},
    {"-q", parse_upgrade_query_param},
    {"-b", parse_upgrade_version_param},
    {"-a", parse_upgrade_active_param},
    {"-h", parse_help_param},
    {"--help", parse_help_param},
    {nullptr, nullptr},
};

const npu_option_row npu_clear_options[] = {
    {"-t", parse_type_param},
    {"-i", parse_card_id_param},
    {"-c", parse_chip_id_param},
    {"-h", parse_help_param},
    {"--help", parse_help_param},
    {nullptr, nullptr},
};
// clang-format on

#define NPU_ROWS(table) (sizeof(table) / sizeof((table)[0]) - 1)
// The closing null row is not counted: the info table has 14 rows and gives 13.
const size_t npu_info_option_count = NPU_ROWS(npu_info_options);
const size_t npu_set_option_count = NPU_ROWS(npu_set_options);
const size_t npu_upgrade_option_count = NPU_ROWS(npu_upgrade_options);
const size_t npu_clear_option_count = NPU_ROWS(npu_clear_options);
// A new row fails the build until the number here is raised with it.
static_assert(NPU_ROWS(npu_info_options) == 13, "13 info options");
static_assert(NPU_ROWS(npu_set_options) == 11, "11 set options");
static_assert(NPU_ROWS(npu_upgrade_options) == 8, "8 upgrade options");
static_assert(NPU_ROWS(npu_clear_options) == 5, "5 clear options");

// The info walker accepts at most one option of this group per line.
const char *const npu_flag_options[] = {"-t", "-l", "-m", "-h", "-help"};
const size_t npu_flag_option_count = sizeof(npu_flag_options) / sizeof(npu_flag_options[0]);
static_assert(sizeof(npu_flag_options) / sizeof(npu_flag_options[0]) == 5, "five flag options");

// Must agree with the parsers: an option that takes no value but is absent here makes the info
// walker step over the word after it.
const char *const npu_info_valueless_options[] = {"-l", "-m", "-R", "-h", "--help"};
const size_t npu_info_valueless_option_count = sizeof(npu_info_valueless_options) / sizeof(npu_info_valueless_options[0]);
static_assert(sizeof(npu_info_valueless_options) / sizeof(npu_info_valueless_options[0]) == 5,
              "five info options without a value");

namespace {

constexpr int kCreateVnpuTypeId = 37;
// Indexed by type id. Static storage starts at zero, so until the init function has run no type
// allows a group.
unsigned char g_typeOptionMatrix[NPU_TYPE_OPTION_MATRIX_SIZE];

}  // namespace

// Clears the table before it sets the one entry, so running it again gives the same result.
void npu_init_type_option_matrix(void)
{
    std::memset(g_typeOptionMatrix, 0, sizeof(g_typeOptionMatrix));
    g_typeOptionMatrix[kCreateVnpuTypeId] = 1;
}

int npu_type_allows_vgroup(int type_id)
{
    // Read unsigned, so "no type" (-1) falls outside the table.
    unsigned int index = static_cast<unsigned int>(type_id);
    // -1 becomes 4294967295 and gets 0, the answer for a type that does not allow a group.
    return index < NPU_TYPE_OPTION_MATRIX_SIZE ? g_typeOptionMatrix[index] : 0;
}

// Compares the whole text, so -t and -time find different rows. The scan ends at the null row,
// which a table must therefore have; null arguments and unknown options both give null.
const npu_option_row *npu_find_option(const npu_option_row *table, const char *option)
{
    if (table == nullptr || option == nullptr) {
        return nullptr;
    }
    for (const npu_option_row *row = table; row->option != nullptr; ++row) {
        if (std::strcmp(row->option, option) == 0) {
            return row;
        }
    }
    return nullptr;
}
