// Board-kind predicates and product names: read from the card table header,
// no checks.
#include <initializer_list>

#include "vcmi_device.h"

namespace {

// Answers questions about the board from the shared g_board_details, which steps such as the card
// scan write. The predicates read it through T() at the moment of the call and keep no copy, so an
// answer can change once such a step has run. The chip tests are the base of the finer board
// tests, and the switchless test steers how the PCIe scan groups chips into cards. Product names
// come from two constant tables, searched by ids the caller passes in.
const vcmi_board_details &T()
{
    return g_board_details;
}

bool ChipIs(int kind)
{
    return T().chip_kind == kind;
}

// Linear search with an early exit. The chip is not looked at, so callers settle it first: board
// id 200 is listed under both LARK and FINCH below.
bool BoardIdIn(std::initializer_list<int> ids)
{
    for (int id : ids) {
        if (T().board_id == id) {
            return true;
        }
    }
    return false;
}

// Both ends belong to the range: BoardIdBetween(16, 19) accepts 16, 17, 18 and 19.
bool BoardIdBetween(int lo, int hi)
{
    return T().board_id >= lo && T().board_id <= hi;
}

struct ProductByType {
    int productType;
    const char *name;
};

// The types have gaps, such as 3 to 11 and 17, and a lookup of one of those finds no name. Types 3
// and 4 are set by ReadMcuBoardId from MCU board ids 171 and 175, whose names stand in
// kProductsByBoards instead.
constexpr ProductByType kProductsByType[] = {
    {0, "Borea 410 Module 6200"},
    {1, "Borea 630N Module 6200"},
    {2, "Borea 630N Module 6210"},
    {12, "Borea 870S H2"},
    {13, "Borea 870S H2 TMZ"},
    {14, "Borea 410N SoC R5"},
    {15, "Borea 750 R6"},
    {16, "Borea 410N R6"},
    {18, "Borea E980X Rack R5"},
    {19, "Borea E410X Cube R5"},
    {20, "Borea 630X R6"},
    {21, "Borea 630N R6"},
    {22, "Borea 980 R7 MegaRack"},
    {23, "Borea 410N Max"},
};
// A row added or dropped must be matched here, or the build stops.
static_assert(sizeof(kProductsByType) / sizeof(kProductsByType[0]) == 14, "14 product types with a name");

struct ProductByBoards {
    int boardId;
    int mcuBoardId;
    const char *name;
};

// A name needs both ids: board 100 is a "Borea 630N Max" with MCU board 171 but a "Borea 630M Max"
// with 175.
constexpr ProductByBoards kProductsByBoards[] = {
    {100, 171, "Borea 630N Max"}, {104, 171, "Borea 630N Max"}, {100, 175, "Borea 630M Max"},
    {104, 175, "Borea 630M Max"}, {110, 182, "Borea 630M"},     {151, 177, "Borea 630N Pair"},
    {153, 183, "Borea 630N PairB"},
};
static_assert(sizeof(kProductsByBoards) / sizeof(kProductsByBoards[0]) == 7, "7 board pairs with a name");

}  // namespace

extern "C" {

int vcmi_is_card_mode(void) { return T().board_type == VCMI_INIT_MODE_CARD; }
// The sub type has a meaning only within its mode: 1 is a station board under MODEL but another
// kind under SOC, so both fields are tested.
int vcmi_is_station_board(void) { return T().board_type == VCMI_INIT_MODE_MODEL && T().sub_board_type == 1; }
int vcmi_is_glint_board(void) { return T().board_type == VCMI_INIT_MODE_MODEL && T().sub_board_type == 2; }
int vcmi_is_plain_model_board(void) { return T().board_type == VCMI_INIT_MODE_MODEL && T().sub_board_type == 0; }
int vcmi_is_soc_sub_type_0(void) { return T().board_type == VCMI_INIT_MODE_SOC && T().sub_board_type == 0; }
int vcmi_is_soc_sub_type_1(void) { return T().board_type == VCMI_INIT_MODE_SOC && T().sub_board_type == 1; }
int vcmi_is_server_mode(void) { return T().board_type == VCMI_INIT_MODE_SERVER && T().sub_board_type == 3; }

int vcmi_chip_is_lark(void) { return ChipIs(VCMI_CHIP_LARK); }
int vcmi_chip_is_finch(void) { return ChipIs(VCMI_CHIP_FINCH); }
int vcmi_chip_is_heron(void) { return ChipIs(VCMI_CHIP_HERON); }
int vcmi_chip_is_wren(void) { return ChipIs(VCMI_CHIP_WREN); }
int vcmi_chip_is_egret(void) { return ChipIs(VCMI_CHIP_EGRET); }
int vcmi_chip_is_crane(void) { return ChipIs(VCMI_CHIP_CRANE); }

int vcmi_is_finch_board_200(void) { return vcmi_chip_is_finch() && T().board_id == 200; }
int vcmi_is_finch_630m_board(void) { return vcmi_chip_is_finch() && T().board_id == 110; }
int vcmi_is_egret_board_40(void) { return vcmi_chip_is_egret() && T().board_id == 40; }
int vcmi_is_egret_board_80_83(void) { return vcmi_chip_is_egret() && BoardIdBetween(80, 83); }

// The scan uses this answer twice: vcmi_init_for_card takes the card key one level above the chip
// instead of two, and FindScanCard matches cards by id instead of by key. A board id added to or
// dropped from a list therefore changes how chips are grouped into cards.
int vcmi_is_switchless_card(void)
{
    switch (T().chip_kind) {
        case VCMI_CHIP_LARK:
            return BoardIdIn({200});
        case VCMI_CHIP_FINCH:
            return BoardIdIn({100, 104, 110, 151, 153, 200});
        case VCMI_CHIP_HERON:
            return BoardIdIn({1, 3, 6});
        case VCMI_CHIP_EGRET:
            return BoardIdBetween(16, 19) || BoardIdIn({40});
        case VCMI_CHIP_CRANE:
            return BoardIdBetween(176, 179);
        default:
            return 0;
    }
}

int vcmi_is_pcie_supported(void)
{
    switch (T().board_type) {
        case VCMI_INIT_MODE_CARD:
        case VCMI_INIT_MODE_SERVER:
            return 1;
        case VCMI_INIT_MODE_MODEL:
            if (vcmi_is_station_board() || vcmi_is_glint_board()) {
                // vcmi_init_for_card sets npu_flag near its end, so for these two boards the
                // answer can differ before and after the scan.
                return T().npu_flag != 0;
            }
            return 1;
        default:
            return 0;
    }
}

int vcmi_is_pair_card(void) { return T().product_type == 6; }
int vcmi_is_pair_card_family(void) { return T().product_type == 6 || T().product_type == 7; }
int vcmi_is_b750_r6_board(void) { return T().product_type == 15; }
int vcmi_is_16_cpu_product(void) { return T().product_type == 7 || T().product_type == 13 || T().product_type == 14; }
int vcmi_is_product_3_to_6(void) { return T().product_type >= 3 && T().product_type <= 6; }

int vcmi_board_id_is_150_to_249(void)
{
    // The thousands are dropped before the range test: 1200 leaves 200 and passes, 1100 leaves 100
    // and fails. A negative id leaves a remainder of zero or less and fails too.
    int rest = T().board_id % 1000;
    return rest >= 150 && rest <= 249;
}

int vcmi_const_predicate_true(void) { return 1; }
int vcmi_const_predicate_false(void) { return 0; }

// Returns a constant string that the caller must not free, or nullptr for a type without a row.
const char *vcmi_product_name_by_type(int product_type)
{
    for (const ProductByType &row : kProductsByType) {
        if (row.productType == product_type) {
            return row.name;
        }
    }
    return nullptr;
}

const char *vcmi_product_name_by_board_ids(int board_id, int mcu_board_id)
{
    for (const ProductByBoards &row : kProductsByBoards) {
        if (row.boardId == board_id && row.mcuBoardId == mcu_board_id) {
            return row.name;
        }
    }
    return nullptr;
}

}  // extern "C"
