// Card table builders of the boards that are not PCIe cards in a host:
// model boards (one card per chip, or the single card of a station or glint
// board), SoC boards (every chip on card 0) and servers (cards of a fixed
// number of chips, placed by physical id).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "drvvsmi_host.h"
#include "seam/sysroot.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_init.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"
#include "vcmi_npu.h"

namespace {

// A chip that answers its board query with this code still invalidates its card, but no error is
// logged. In the PCIe pass such a chip is skipped without a log line too.
constexpr int kBoardQueryConflict = 87;
// Card positions run from 0 to 255. With 4 chips per card that covers physical ids 0 to 1023; a
// chip above the limit marks no position and so gets no place on a card.
constexpr int kServerCardPositions = 256;

// Board ids (normalised) whose chips all sit on one SoC card; the other SoC
// boards are built like plain model boards.
constexpr int kSocCardBoards[] = {70, 401, 450, 455, 475};

bool RobindNotPresent()
{
    std::string path = zentra::SysPath("/run/robind_not_present");
    // An empty path counts as "the file is not there", so the caller then assumes that the chip's
    // driver is present.
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

void LogBoardQueryFailure(int ret, int logicId)
{
    VCMI_LOG_ERR("vsmi_get_board_info failed.%d. %s %d %s.", ret, "get chip", logicId,
                 "board information failed. Reboot OS to repair if necessary");
}

// Station and glint boards: one card, its CPU carrying label and board id.
int BuildCpuBoard()
{
    vcmi_board_details &t = g_board_details;
    t.mcu_via_npu = 0;
    vcmi_card_record &card = t.cards[0];
    std::memset(&card, 0, sizeof(card));
    card.card_id = 0;
    card.chip_count = 1;
    card.elabel_pos = VCMI_POS_CPU;
    card.board_id_pos = VCMI_POS_CPU;
    card.devices[0].logic_id = 0;
    t.card_count = 1;

    // The flag is compared with 1 because vcmi_get_mcu_flag can also return an error code, which
    // must not count as an MCU. Glint boards and containers get 0 whatever the configuration file
    // says.
    t.mcu_flag = (vcmi_is_station_board() && vcmi_get_mcu_flag() == 1 && !vcmi_get_container_flag()) ? 1 : 0;
    int ret = vcmi_flush_device_id();
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_flush_device_id failed. ret is %d", ret);
        return ret;
    }
    // Without the chip's driver the board keeps its card, MCU and CPU.
    int chips = RobindNotPresent() ? 0 : 1;
    // When the marker file exists, the device count, the NPU flag and the card's chip count all
    // become 0, while card_count stays 1 so the card can still be found.
    t.device_count = chips;
    t.npu_flag = chips;
    card.chip_count = chips;

    // Both MCU queries are optional: a failure is logged, the old value stays in the table and the
    // build still succeeds. The second query runs even when the first has failed.
    if (vcmi_is_station_board()) {
        unsigned int value = 0;
        ret = vcmi_mcu_get_board_id(0, &value);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call vcmi_mcu_get_board_id fail! ret = %d.", ret);
        } else {
            t.board_id = static_cast<int>(value);
        }
        ret = vcmi_mcu_get_bom_id(0, &value);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call vcmi_mcu_get_bom_id fail! ret = %d.", ret);
        } else {
            t.bom_id = static_cast<int>(value);
        }
    }
    return VCMI_OK;
}

// Plain model boards and SoC boards built like them: one card per chip that
// answers, numbered by the chip's place in the driver's list.
int BuildCardPerChip(const int *logicIds, int count)
{
    vcmi_board_details &t = g_board_details;
    // This counts the listed chips, including those the loop skips, so card_count can end up
    // smaller.
    t.device_count = count;
    t.mcu_flag = 0;
    t.npu_flag = 1;
    t.mcu_via_npu = VCMI_UNDETERMINED;
    int posType = vcmi_is_soc_sub_type_1() ? VCMI_POS_CPU : VCMI_POS_FIRST_CHIP;
    for (int i = 0; i < count; ++i) {
        struct vsmi_board_info board;
        std::memset(&board, 0, sizeof(board));
        int ret = vsmi_get_board_info(logicIds[i], &board);
        if (ret != 0) {
            LogBoardQueryFailure(ret, logicIds[i]);
            continue;
        }
        // The first listed chip alone sets the board id. If its query fails, the value found by
        // board detection stays.
        if (i == 0) {
            t.board_id = static_cast<int>(board.board_id);
        }
        if (t.card_count >= VCMI_MAX_CARD_NUM) {
            VCMI_LOG_ERR("the card table is full; chip %d left out.", logicIds[i]);
            continue;
        }
        unsigned int phyId = 0;
        ret = vsmi_get_phyid_from_logicid(static_cast<unsigned int>(logicIds[i]), &phyId);
        if (ret != 0) {
            VCMI_LOG_ERR("vsmi_get_phyid_from_logicid failed. err is %d.", ret);
            // Unlike a failed board query, a missing physical id ends the whole build. Cards added
            // before it stay in the table.
            return vcmi_vsmi_errcode_convert(ret);
        }
        // The count grows only after both driver queries have succeeded, so a skipped chip leaves
        // no half-filled record.
        vcmi_card_record &card = t.cards[t.card_count++];
        std::memset(&card, 0, sizeof(card));
        // The id is the chip's place in the list, not the index in the table. With three chips of
        // which the second does not answer, cards[0] has id 0 and cards[1] has id 2.
        card.card_id = i;
        card.chip_count = 1;
        card.elabel_pos = posType;
        card.board_id_pos = posType;
        card.devices[0].logic_id = static_cast<unsigned int>(logicIds[i]);
        card.devices[0].phy_id = phyId;
    }
    return VCMI_OK;
}

// SoC boards whose chips form one card behind one MCU.
int BuildSocCard(const int *logicIds, int count)
{
    vcmi_board_details &t = g_board_details;
    bool wren = vcmi_chip_is_wren() != 0;
    t.mcu_flag = 1;
    t.npu_flag = 1;
    t.mcu_via_npu = wren ? 0 : 1;
    vcmi_card_record &card = t.cards[0];
    std::memset(&card, 0, sizeof(card));
    // The devices array of a card has a fixed size, so surplus chips are logged and left out,
    // although device_count still reports all of them.
    int chips = std::min(count, VCMI_MAX_CHIP_NUM_IN_CARD);
    if (chips < count) {
        VCMI_LOG_ERR("%d chips listed; card 0 holds %d.", count, chips);
    }
    card.card_id = 0;
    card.chip_count = chips;
    card.board_id_pos = VCMI_POS_MCU;
    card.elabel_pos = wren ? VCMI_POS_FIRST_CHIP : VCMI_POS_MCU;
    t.device_count = count;
    t.card_count = 1;
    for (int i = 0; i < chips; ++i) {
        struct vsmi_board_info board;
        std::memset(&board, 0, sizeof(board));
        int ret = vsmi_get_board_info(logicIds[i], &board);
        if (ret != 0) {
            LogBoardQueryFailure(ret, logicIds[i]);
            continue;
        }
        if (i == 0) {
            t.board_id = static_cast<int>(board.board_id);
        }
        unsigned int phyId = 0;
        ret = vsmi_get_phyid_from_logicid(static_cast<unsigned int>(logicIds[i]), &phyId);
        if (ret != 0) {
            VCMI_LOG_ERR("vsmi_get_phyid_from_logicid failed. err is %d.", ret);
            return vcmi_vsmi_errcode_convert(ret);
        }
        // The list position is also the slot on the card, so a chip that did not answer does not
        // shift the ones after it.
        card.devices[i].logic_id = static_cast<unsigned int>(logicIds[i]);
        card.devices[i].phy_id = phyId;
    }
    return VCMI_OK;
}

// What the server builder learns of the chips before it places them.
struct ServerChips {
    std::vector<long long> phyIds;  // by position in the driver's list; -1 unknown
    // True once at least one chip's physical id falls into that position. Gaps are allowed, and
    // CardLogicIds skips them when it counts cards.
    bool present[kServerCardPositions] = {};
    int perCard = 1;
};

// The logic ids of card index `index`: the index-th present card position,
// chip l being the chip whose physical id is position × chips per card + l.
// -1 where no listed chip has that physical id.
std::vector<int> CardLogicIds(int index, const ServerChips &s, const int *logicIds)
{
    std::vector<int> out(static_cast<size_t>(s.perCard), -1);
    // Starting at -1 makes the first present position card index 0. With 4 chips per card and
    // physical ids 0 to 3 and 8 to 11, positions 0 and 2 are present, so index 1 selects position
    // 2 and looks for ids 8 to 11.
    int seen = -1;
    for (int p = 0; p < kServerCardPositions; ++p) {
        // The order of the two tests matters: the counter must advance on present positions only,
        // which the short circuit ensures.
        if (!s.present[p] || ++seen != index) {
            continue;
        }
        for (int l = 0; l < s.perCard; ++l) {
            // The wanted id is never negative, so the -1 of a chip with unknown physical id cannot
            // match.
            long long want = static_cast<long long>(p) * s.perCard + l;
            for (size_t k = 0; k < s.phyIds.size(); ++k) {
                if (s.phyIds[k] == want) {
                    // The chip's own logic id: positions in the driver's list
                    // equal logic ids only while no chip is missing.
                    out[static_cast<size_t>(l)] = logicIds[k];
                    break;
                }
            }
        }
        break;
    }
    return out;
}

}  // namespace

extern "C" {

int vcmi_get_mcu_flag(void)
{
    char text[1024];
    int rc = VcmiReadBoardCfgHead(text, sizeof(text));
    // Without a configuration file that can be opened, the board is taken to have an MCU. A file
    // that was read must say so itself.
    if (rc == 0) {
        return 1;
    }
    if (rc == -1) {
        VCMI_LOG_ERR("call fseek failed.");
        return VCMI_ERR_OPEN_FILE;
    }
    if (rc == -2) {
        VCMI_LOG_ERR("call fread failed.read_count=%d", 0);
        return VCMI_ERR_OPEN_FILE;
    }
    static constexpr char kKey[] = "mcu_flag=";
    const char *p = std::strstr(text, kKey);
    if (p == nullptr) {
        return 0;
    }
    int value = 0;
    // A missing number or a number other than 1 gives 0, so "mcu_flag=2" means no MCU.
    if (sscanf_s(p + sizeof(kKey) - 1, "%d", &value) != 1) {
        return 0;
    }
    return value == 1 ? 1 : 0;
}

int vcmi_init_for_model(const int *logic_id_list, int count)
{
    if (logic_id_list == nullptr || count < 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (vcmi_is_station_board() || vcmi_is_glint_board()) {
        return BuildCpuBoard();
    }
    return BuildCardPerChip(logic_id_list, count);
}

int vcmi_init_for_socfinch_wren(const int *logic_id_list, int count)
{
    if (logic_id_list == nullptr || count < 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    // Raw ids must be folded before the comparison. Board id 50200 becomes 70, which is in the
    // list and gives one shared card; 10200 becomes 66, which is not, and gives one card per chip.
    int normalized = vcmi_normalize_board_id(g_board_details.board_id);
    for (int board : kSocCardBoards) {
        if (board == normalized) {
            return BuildSocCard(logic_id_list, count);
        }
    }
    return BuildCardPerChip(logic_id_list, count);
}

// The entry keeps its index and is only marked with ids of -1, so the cards after it do not move.
void vcmi_invalidate_card(int card_index)
{
    if (card_index < 0 || card_index >= VCMI_MAX_CARD_NUM) {
        return;
    }
    vcmi_card_record &card = g_board_details.cards[card_index];
    card.card_id = -1;
    card.slot_id = -1;
    card.mcu_id = -1;
    card.cpu_id = -1;
    card.board_id_pos = VCMI_POS_FIRST_CHIP;
}

int vcmi_init_for_server(const int *logic_id_list, int count)
{
    if (logic_id_list == nullptr || count < 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    vcmi_board_details &t = g_board_details;
    bool mcuBoard = vcmi_chip_is_egret() || vcmi_chip_is_crane();
    t.mcu_flag = mcuBoard ? 1 : 0;
    t.npu_flag = 1;
    t.mcu_via_npu = mcuBoard ? 1 : VCMI_UNDETERMINED;
    t.device_count = count;
    ServerChips s;
    s.perCard = t.chip_num_in_one_card;
    // This must come before the divisions below, which would otherwise divide by zero. The result
    // is an empty card table and success.
    if (s.perCard <= 0) {
        t.card_count = 0;
        return VCMI_OK;
    }
    // Only full cards count: 10 chips at 4 per card make 2 cards.
    t.card_count = std::min(count / s.perCard, VCMI_MAX_CARD_NUM);

    s.phyIds.assign(static_cast<size_t>(count), -1);
    for (int k = 0; k < count; ++k) {
        unsigned int phyId = 0;
        int ret = vsmi_get_phyid_from_logicid(static_cast<unsigned int>(logic_id_list[k]), &phyId);
        if (ret != 0) {
            VCMI_LOG_ERR("vsmi_get_phyid_from_logicid failed. err is %d, logic_id is %d.", ret, logic_id_list[k]);
            continue;
        }
        s.phyIds[static_cast<size_t>(k)] = phyId;
        // With 4 chips per card, physical id 13 belongs to position 3, where CardLogicIds later
        // finds it as chip 1.
        unsigned int position = phyId / static_cast<unsigned int>(s.perCard);
        if (position < static_cast<unsigned int>(kServerCardPositions)) {
            s.present[position] = true;
        }
    }

    for (int i = 0; i < t.card_count; ++i) {
        vcmi_card_record &card = t.cards[i];
        std::memset(&card, 0, sizeof(card));
        std::vector<int> chips = CardLogicIds(i, s, logic_id_list);
        bool failed = false;
        int lastSlot = -1;
        // The second bound protects the fixed devices array, since perCard comes from the board
        // table.
        for (int l = 0; l < s.perCard && l < VCMI_MAX_CHIP_NUM_IN_CARD; ++l) {
            int logicId = chips[static_cast<size_t>(l)];
            struct vsmi_board_info board;
            std::memset(&board, 0, sizeof(board));
            int ret = vsmi_get_board_info(logicId, &board);
            if (ret != 0) {
                if (ret != kBoardQueryConflict) {
                    VCMI_LOG_ERR("call vsmi_get_board_info get chip %d board info failed %d.", logicId, ret);
                }
                // One failing chip makes the whole card invalid, but the loop goes on so that the
                // other chips are queried and their failures logged as well.
                failed = true;
                continue;
            }
            vcmi_device_record &dev = card.devices[l];
            dev.logic_id = static_cast<unsigned int>(logicId);
            dev.chip_slot = l;
            unsigned int phyId = 0;
            ret = vsmi_get_phyid_from_logicid(static_cast<unsigned int>(logicId), &phyId);
            if (ret != 0) {
                VCMI_LOG_ERR("vsmi_get_phyid_from_logicid failed. err is %d.", ret);
                failed = true;
                continue;
            }
            dev.phy_id = phyId;
            // Each chip overwrites this, so the last one queried names the card's slot, which also
            // becomes its card id.
            lastSlot = static_cast<int>(board.slot_id);
        }
        if (failed) {
            vcmi_invalidate_card(i);
            continue;
        }
        card.card_id = lastSlot;
        card.slot_id = lastSlot;
        card.chip_count = std::min(s.perCard, VCMI_MAX_CHIP_NUM_IN_CARD);
        card.mcu_id = -1;
        card.cpu_id = -1;
        card.board_id_pos = mcuBoard ? VCMI_POS_MCU : VCMI_POS_FIRST_CHIP;
    }

    // PCIe data is gathered in a second pass over the same indexes, so CardLogicIds yields the
    // same chips again. Failures here only leave the address unset and do not invalidate a card.
    for (int i = 0; i < t.card_count; ++i) {
        vcmi_card_record &card = t.cards[i];
        std::vector<int> chips = CardLogicIds(i, s, logic_id_list);
        for (int l = 0; l < s.perCard && l < VCMI_MAX_CHIP_NUM_IN_CARD; ++l) {
            int logicId = chips[static_cast<size_t>(l)];
            if (logicId < 0) {
                continue;  // no chip has that place
            }
            struct vsmi_pcie_info pcie;
            std::memset(&pcie, 0, sizeof(pcie));
            int ret = vsmi_get_pcie_info(logicId, &pcie);
            if (ret == kBoardQueryConflict) {
                continue;
            }
            if (ret != 0) {
                VCMI_LOG_INFO("call vsmi_get_pcie_info get chip %d pcie info failed %d.", logicId, ret);
                continue;
            }
            static_assert(sizeof(pcie) <= VCMI_PCIE_INFO_LEN, "a version-1 record fits the card's field");
            (void)memcpy_s(card.pcie_info, sizeof(card.pcie_info), &pcie, sizeof(pcie));
            // Bus 0x3b, device 0, function 0 gives "3b:00.0".
            if (VcmiFormat(card.devices[l].pcie_addr, sizeof(card.devices[l].pcie_addr), "%02x:%02x.%1x",
                           pcie.bdf_busid, pcie.bdf_deviceid, pcie.bdf_funcid) != 0) {
                VCMI_LOG_ERR("call snprintf_s failed %d.", VCMI_ERR_SECURE_FUNC);
            }
        }
    }
    return VCMI_OK;
}

}  // extern "C"
