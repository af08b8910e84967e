// The texts of the MCU's error codes: six tables, one per board family,
// chosen by the system's chip kind and board id.
#include <cstring>

#include "boundsafe.h"
#include "core/byte_order.h"
#include "mcu/mcu_internal.h"
#include "vcmi_device.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"

namespace {

// Reads the list of active fault codes from a card's MCU and turns a single code into readable
// text. The two jobs meet only in the caller, which fetches codes with
// vcmi_mcu_get_device_errorcode and passes them one at a time to
// vcmi_mcu_get_device_errorcode_string. Text lookups and the two table queries go through
// ChooseTable, which decides again on each call, so no choice is cached and no setup call is
// needed. The tables are compile-time constants, and the Table values passed around merely point
// into them.
struct ErrorText {
    unsigned int code;
    // A literal that does not fit together with its closing NUL fails to compile, so each row's
    // text is terminated within the array.
    char text[VCMI_MCU_ERROR_TEXT_LEN];  // NUL-padded; always handed out whole
};

// Rows in increasing code order. Supply rails come in pairs: the even code
// is "too high", the next one "too low".
constexpr ErrorText kHeron[] = {
    {7196, "mcu flash1 error"},
    {7199, "mcu flash app error"},
    {7502, "LM75A access failure"},
    {7503, "LM75B access failure"},
    {7520, "heroncore access failure"},
    {7528, "heroncore inner error"},
    {7562, "V_0V8_VDDFIX_R voltage is too high"},
    {7563, "V_0V8_VDDFIX_R voltage is too low"},
    {7564, "V_1V2_HVCC_R voltage is too high"},
    {7565, "V_1V2_HVCC_R voltage is too low"},
    {7566, "V_2V5_DDR_VPP_R voltage is too high"},
    {7567, "V_2V5_DDR_VPP_R voltage is too low"},
    {7568, "V_1V8_DVDD18_R voltage is too high"},
    {7569, "V_1V8_DVDD18_R voltage is too low"},
    {7570, "V_1V2_DDR_VDDQ_R voltage is too high"},
    {7571, "V_1V2_DDR_VDDQ_R voltage is too low"},
    {7572, "V_1V2_VDDQ_HBM02_R voltage is too high"},
    {7573, "V_1V2_VDDQ_HBM02_R voltage is too low"},
    {7574, "V_0V8_VDD_DDR_R voltage is too high"},
    {7575, "V_0V8_VDD_DDR_R voltage is too low"},
    {7576, "V_12V0_24_ATX_DET voltage is too high"},
    {7577, "V_12V0_24_ATX_DET voltage is too low"},
    {7578, "V_3V3_QSFP_R voltage is too high"},
    {7579, "V_3V3_QSFP_R voltage is too low"},
    {7580, "V_0V8_VDD_HBM_R voltage is too high"},
    {7581, "V_0V8_VDD_HBM_R voltage is too low"},
    {7582, "V_0V9_N_AVSVDD_R voltage is too high"},
    {7583, "V_0V9_N_AVSVDD_R voltage is too low"},
    {7584, "V_0V75_VDDAVS_R voltage is too high"},
    {7585, "V_0V75_VDDAVS_R voltage is too low"},
    {7586, "V_1V2_VDDQ_HBM13_R voltage is too high"},
    {7587, "V_1V2_VDDQ_HBM13_R voltage is too low"},
    {7588, "V_3V3_USB_VDD33_R voltage is too high"},
    {7589, "V_3V3_USB_VDD33_R voltage is too low"},
    {7590, "V_3V3_QSFP_1_R voltage is too high"},
    {7591, "V_3V3_QSFP_1_R voltage is too low"},
    {7592, "V_12V_SLOT_DET voltage is too high"},
    {7593, "V_12V_SLOT_DET voltage is too low"},
    {7594, "KTA7828A access failure"},
    {7595, "KTA7828B access failure"},
    {7596, "PCA9555 12V ATX eFUSE overcurrent indication"},
    {7597, "PCA9555 12V ATX eFUSE PG indication"},
    {7598, "PCA9555 VRM PSU abnormal"},
    {7599, "vrd PSU firmware needs to be upgraded"},
    {7600, "vrd PSU firmware upgrade failure"},
};

// The same code names different rails on different boards: 7562 is V_5V_DRMOS_R here but
// V_0V8_VDDFIX_R in kHeron, so a text must not be looked up in another family's table. Nothing is
// listed from 7576 to 7593, and a lookup of such a code ends in VCMI_ERR_INTERNAL.
constexpr ErrorText kEgretRack[] = {
    {7196, "mcu flash1 error"},
    {7199, "mcu flash app error"},
    {7502, "LM75A access failure"},
    {7503, "LM75B access failure"},
    {7520, "egretcore access failure"},
    {7528, "egretcore inner error"},
    {7562, "V_5V_DRMOS_R voltage is too high"},
    {7563, "V_5V_DRMOS_R voltage is too low"},
    {7564, "V_2V5_HBM_R voltage is too high"},
    {7565, "V_2V5_HBM_R voltage is too low"},
    {7566, "V_1V8_DVDD_GPIO_R voltage is too high"},
    {7567, "V_1V8_DVDD_GPIO_R voltage is too low"},
    {7568, "V_1V8_STBY_R voltage is too high"},
    {7569, "V_1V8_STBY_R voltage is too low"},
    {7570, "V_DVDD075_HBMPHY_R voltage is too high"},
    {7571, "V_DVDD075_HBMPHY_R voltage is too low"},
    {7572, "V_AVDD12_HVCC_R voltage is too high"},
    {7573, "V_AVDD12_HVCC_R voltage is too low"},
    {7574, "V_AVDD08_LVCC_R voltage is too high"},
    {7575, "V_AVDD08_LVCC_R voltage is too low"},
    {7594, "ADC access failure"},
    {7599, "vrd PSU firmware needs to be upgraded"},
    {7600, "vrd PSU firmware upgrade failure"},
};

// The rails of the two NPUs are mixed rather than grouped: V_HBM_NPU1_R sits at 7562 and
// V_HBM_NPU0_R at 7576. The rail codes stop at 7587, and 7594 and 7595, which kHeron uses for
// access failures, have no row here.
constexpr ErrorText kEgretCube[] = {
    {7196, "mcu flash1 error"},
    {7199, "mcu flash app error"},
    {7502, "LM75A access failure"},
    {7503, "LM75B access failure"},
    {7520, "egretcore access failure"},
    {7528, "egretcore inner error"},
    {7562, "V_HBM_NPU1_R voltage is too high"},
    {7563, "V_HBM_NPU1_R voltage is too low"},
    {7564, "V_DVDDNPU0_R voltage is too high"},
    {7565, "V_DVDDNPU0_R voltage is too low"},
    {7566, "V_1V8_STBY_R voltage is too high"},
    {7567, "V_1V8_STBY_R voltage is too low"},
    {7568, "V_HVCCNPU0_R voltage is too high"},
    {7569, "V_HVCCNPU0_R voltage is too low"},
    {7570, "V_LVCCNPU0_R voltage is too high"},
    {7571, "V_LVCCNPU0_R voltage is too low"},
    {7572, "V_DMOSNPU1_R voltage is too high"},
    {7573, "V_DMOSNPU1_R voltage is too low"},
    {7574, "V_DMOSNPU0_R voltage is too high"},
    {7575, "V_DMOSNPU0_R voltage is too low"},
    {7576, "V_HBM_NPU0_R voltage is too high"},
    {7577, "V_HBM_NPU0_R voltage is too low"},
    {7578, "V_HBMPHY0_R voltage is too high"},
    {7579, "V_HBMPHY0_R voltage is too low"},
    {7580, "V_LVCCNPU1_R voltage is too high"},
    {7581, "V_LVCCNPU1_R voltage is too low"},
    {7582, "V_HVCCNPU1_R voltage is too high"},
    {7583, "V_HVCCNPU1_R voltage is too low"},
    {7584, "V_HBMPHY1_R voltage is too high"},
    {7585, "V_HBMPHY1_R voltage is too low"},
    {7586, "V_DVDDNPU1_R voltage is too high"},
    {7587, "V_DVDDNPU1_R voltage is too low"},
    {7599, "vrd PSU firmware needs to be upgraded"},
    {7600, "vrd PSU firmware upgrade failure"},
};

// Serves the egret boards that match neither of the other two egret tables. The rail codes run
// without a gap from 7562 to 7593, which makes 32 of the 42 rows.
constexpr ErrorText kEgretOther[] = {
    {7196, "mcu flash1 error"},
    {7199, "mcu flash app error"},
    {7502, "LM75A access failure"},
    {7503, "LM75B access failure"},
    {7520, "egretcore access failure"},
    {7528, "egretcore inner error"},
    {7562, "V_0V8_LVCC_R voltage is too high"},
    {7563, "V_0V8_LVCC_R voltage is too low"},
    {7564, "V_1V2_AVDD_R voltage is too high"},
    {7565, "V_1V2_AVDD_R voltage is too low"},
    {7566, "V_2V5_HBM_R voltage is too high"},
    {7567, "V_2V5_HBM_R voltage is too low"},
    {7568, "V_1V8_DVDD18_R voltage is too high"},
    {7569, "V_1V8_DVDD18_R voltage is too low"},
    {7570, "V_1V2_HBM02_R voltage is too high"},
    {7571, "V_1V2_HBM02_R voltage is too low"},
    {7572, "V_1V2_HBM13_R voltage is too high"},
    {7573, "V_1V2_HBM13_R voltage is too low"},
    {7574, "V_0V75_CORE1_AVS_R voltage is too high"},
    {7575, "V_0V75_CORE1_AVS_R voltage is too low"},
    {7576, "V_12V0_24_ATX_DET voltage is too high"},
    {7577, "V_12V0_24_ATX_DET voltage is too low"},
    {7578, "V_3V3_QSFP_R voltage is too high"},
    {7579, "V_3V3_QSFP_R voltage is too low"},
    {7580, "V_0V75_CORE0_AVS_R voltage is too high"},
    {7581, "V_0V75_CORE0_AVS_R voltage is too low"},
    {7582, "V_0V75_BUS_AVS_R voltage is too high"},
    {7583, "V_0V75_BUS_AVS_R voltage is too low"},
    {7584, "V_0V75_AIC_DVFS_R voltage is too high"},
    {7585, "V_0V75_AIC_DVFS_R voltage is too low"},
    {7586, "V_0V75_HBMPHY_R voltage is too high"},
    {7587, "V_0V75_HBMPHY_R voltage is too low"},
    {7588, "V_3V3_CLK_R voltage is too high"},
    {7589, "V_3V3_CLK_R voltage is too low"},
    {7590, "V_3V3_IN_R voltage is too high"},
    {7591, "V_3V3_IN_R voltage is too low"},
    {7592, "V_12V_SLOT_DET voltage is too high"},
    {7593, "V_12V_SLOT_DET voltage is too low"},
    {7594, "KTA7828A access failure"},
    {7595, "KTA7828B access failure"},
    {7599, "vrd PSU firmware needs to be upgraded"},
    {7600, "vrd PSU firmware upgrade failure"},
};

// Here 7551 is an odd code that reads "too high" and has no partner, so a text cannot be worked
// out from whether the code is even. Codes 7601 to 7603 share one text; a caller that must tell
// them apart has to keep the number as well.
constexpr ErrorText kFinchSingle[] = {
    {7196, "mcu flash1 error"},
    {7199, "mcu flash app error"},
    {7502, "LM75A access failure"},
    {7503, "LM75B access failure"},
    {7504, "12V PSU power access failure"},
    {7505, "3V3 PSU power access failure"},
    {7520, "finchcore access failure"},
    {7528, "finchcore inner error"},
    {7551, "12V PSU power is too high"},
    {7578, "V_0V75_CPU02 voltage is too high"},
    {7579, "V_0V75_CPU02 voltage is too low"},
    {7580, "V_0V75_CPU13 voltage is too high"},
    {7581, "V_0V75_CPU13 voltage is too low"},
    {7582, "V_1V2_HVCC voltage is too high"},
    {7583, "V_1V2_HVCC voltage is too low"},
    {7584, "V_0V75_DDRPHY voltage is too high"},
    {7585, "V_0V75_DDRPHY voltage is too low"},
    {7586, "V_3V8_VSYS voltage is too high"},
    {7587, "V_3V8_VSYS voltage is too low"},
    {7588, "V_0V75_AI voltage is too high"},
    {7589, "V_0V75_AI voltage is too low"},
    {7590, "V_0V75_CORE voltage is too high"},
    {7591, "V_0V75_CORE voltage is too low"},
    {7592, "V_12V0_CON voltage is too high"},
    {7593, "V_12V0_CON voltage is too low"},
    {7594, "KTA7828 access failure"},
    {7600, "vrd PSU firmware upgrade failure"},
    {7601, "finchcore NPU inner error"},
    {7602, "finchcore NPU inner error"},
    {7603, "finchcore NPU inner error"},
};

// Covers boards with two NPUs, so several faults that have one code in kFinchSingle have two here:
// 7520 and 7521 for access, 7528 and 7529 for inner errors, and 7601 to 7603 against 7604 to 7606.
// Shared codes can differ in meaning too: 7586 is V_1V2_QCCS_M here and V_3V8_VSYS there.
constexpr ErrorText kFinchOther[] = {
    {7196, "mcu flash1 error"},
    {7199, "mcu flash app error"},
    {7502, "LM75A access failure"},
    {7503, "LM75B access failure"},
    {7504, "12V PSU power access failure"},
    {7505, "3V3 PSU power access failure"},
    {7520, "finchcore NPU0 access failure"},
    {7521, "finchcore NPU1 access failure"},
    {7528, "finchcore NPU0 inner error"},
    {7529, "finchcore NPU1 inner error"},
    {7551, "12V PSU power is too high"},
    {7562, "V_0V75_CPU02_M voltage is too high"},
    {7563, "V_0V75_CPU02_M voltage is too low"},
    {7564, "V_0V75_CPU13_M voltage is too high"},
    {7565, "V_0V75_CPU13_M voltage is too low"},
    {7566, "V_1V2_PCIEGE_M voltage is too high"},
    {7567, "V_1V2_PCIEGE_M voltage is too low"},
    {7568, "V_0V75_DDRPHY_M voltage is too high"},
    {7569, "V_0V75_DDRPHY_M voltage is too low"},
    {7570, "V_3V8_VSYS_M voltage is too high"},
    {7571, "V_3V8_VSYS_M voltage is too low"},
    {7572, "V_0V75_AI_M voltage is too high"},
    {7573, "V_0V75_AI_M voltage is too low"},
    {7574, "V_0V75_CORE_M voltage is too high"},
    {7575, "V_0V75_CORE_M voltage is too low"},
    {7576, "V_12V0_GFINGER voltage is too high"},
    {7577, "V_12V0_GFINGER voltage is too low"},
    {7578, "V_0V75_CPU02_S voltage is too high"},
    {7579, "V_0V75_CPU02_S voltage is too low"},
    {7580, "V_0V75_CPU13_S voltage is too high"},
    {7581, "V_0V75_CPU13_S voltage is too low"},
    {7582, "V_1V2_QCCS_S voltage is too high"},
    {7583, "V_1V2_QCCS_S voltage is too low"},
    {7584, "V_0V75_DDRPHY_S voltage is too high"},
    {7585, "V_0V75_DDRPHY_S voltage is too low"},
    {7586, "V_1V2_QCCS_M voltage is too high"},
    {7587, "V_1V2_QCCS_M voltage is too low"},
    {7588, "V_0V75_DVDD_AI_S voltage is too high"},
    {7589, "V_0V75_DVDD_AI_S voltage is too low"},
    {7590, "V_0V75_CORE_S voltage is too high"},
    {7591, "V_0V75_CORE_S voltage is too low"},
    {7592, "V_12V0_CON voltage is too high"},
    {7593, "V_12V0_CON voltage is too low"},
    {7594, "KTA7828A access failure"},
    {7595, "KTA7828B access failure"},
    {7600, "vrd PSU firmware upgrade failure"},
    {7601, "finchcore NPU0 inner error"},
    {7602, "finchcore NPU0 inner error"},
    {7603, "finchcore NPU0 inner error"},
    {7604, "finchcore NPU1 inner error"},
    {7605, "finchcore NPU1 inner error"},
    {7606, "finchcore NPU1 inner error"},
};
// Takes the array by reference so that its length is deduced from the type. A plain pointer does
// not compile here, whereas dividing sizeof values would quietly give a wrong count for one.
template <size_t N>
constexpr size_t Rows(const ErrorText (&)[N])
{
    return N;
}
// These counts stop the build when a row is added or lost without the number being changed too.
// For kHeron, 6 general codes, 32 rail codes (7562 to 7593) and 7 more (7594 to 7600) make 45. The
// checks do not look at the order of the rows or at their texts.
static_assert(Rows(kHeron) == 45, "table H");
static_assert(Rows(kEgretRack) == 23, "table E1");
static_assert(Rows(kEgretCube) == 34, "table E2");
static_assert(Rows(kEgretOther) == 42, "table E3");
static_assert(Rows(kFinchSingle) == 30, "table F1");
static_assert(Rows(kFinchOther) == 52, "table F2");

// A view of one table that owns nothing. It can be copied and returned freely because name and
// rows point to data that lives as long as the program. A null rows pointer means that the chip
// kind has no table; name is then null and count 0.
struct Table {
    const char *name;
    const ErrorText *rows;
    size_t count;
};

// Takes the row count from the array's type, so a Table built here cannot carry a count that
// disagrees with its rows.
template <size_t N>
constexpr Table MakeTable(const char *name, const ErrorText (&rows)[N])
{
    return Table{name, rows, N};
}

// Both ends belong to the range: with 48 and 52 as limits, ids 48 and 52 match while 53 does not.
bool BoardIn(int id, int lo, int hi)
{
    return id >= lo && id <= hi;
}

// The chip kind is tested first and the board id only within a kind, so the same id may lead to
// different tables on different chips. Egret and finch each end in a catch-all table; a null table
// comes back only when none of the three chip tests succeeds.
Table ChooseTable()
{
    int board = vcmi_get_system_board_id();
    if (vcmi_chip_is_heron()) {
        return MakeTable("H", kHeron);
    }
    if (vcmi_chip_is_egret()) {
        // The gaps between the ranges are significant: ids 53 to 55 and 63 match none of them and
        // fall through to the E3 table.
        if (BoardIn(board, 48, 52) || BoardIn(board, 56, 62) || BoardIn(board, 64, 67)) {
            return MakeTable("E1", kEgretRack);
        }
        // Tested after the E1 ranges but not overlapping them, so the order of these two checks
        // does not affect the result.
        if (BoardIn(board, 80, 83)) {
            return MakeTable("E2", kEgretCube);
        }
        // An id that no range above lists ends here, so a new egret board gets these texts until
        // its id is added to one of the checks.
        return MakeTable("E3", kEgretOther);
    }
    if (vcmi_chip_is_finch()) {
        // Three single ids, not a range: 101 to 103 lie between them and still get the F2 table.
        if (board == 100 || board == 104 || board == 110) {
            return MakeTable("F1", kFinchSingle);
        }
        return MakeTable("F2", kFinchOther);
    }
    // The string lookup recognises this case by the null rows pointer and answers
    // VCMI_ERR_NOT_SUPPORT.
    return Table{nullptr, nullptr, 0};
}

// Sent with sub_cmd 0 to ask the MCU for its current error codes.
constexpr unsigned short kOpErrorCodes = 2;

}  // namespace

// Callers must be ready for a null name, which may not be passed to strcmp or printed with %s.
const char *VcmiMcuErrorTableName()
{
    return ChooseTable().name;
}

size_t VcmiMcuErrorTableRows()
{
    return ChooseTable().count;
}

extern "C" {

// Reads the complete reply into a local buffer first and decodes it only once the number of codes
// is known to fit. If the request fails, neither output is touched. If the list is too short, the
// count is still reported, so the caller can come back with a larger one.
int vcmi_mcu_get_device_errorcode(int card_id, int *error_count, unsigned int *error_code_list, int list_len)
{
    // A null list is accepted when list_len is 0, which allows a pure count query. Such a call
    // returns VCMI_OK when there are no faults, and VCMI_ERR_INVALID_PARA with *error_count set
    // when there are some.
    if (error_count == nullptr || (error_code_list == nullptr && list_len > 0)) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned char buf[VCMI_MCU_OBJECT_MAX] = {0};
    struct vcmi_mcu_get_req req{};
    req.sub_cmd = 0;
    req.opcode = kOpErrorCodes;
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = buf;
    // Here total_len goes in as the capacity of buf. The amount received is read from data_len
    // afterwards.
    rsp.total_len = sizeof(buf);
    int ret = vcmi_mcu_get_info_dynamic(card_id, &req, &rsp);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_info_dynamic fail %d.", ret);
        return ret;
    }
    // Each code takes two bytes, and the division drops an odd byte at the end: 5 bytes give 2
    // codes.
    int count = static_cast<int>(rsp.data_len / 2);
    // A lone zero code is the MCU's way of saying that nothing is wrong.
    if (rsp.data_len == 2 && buf[0] == 0 && buf[1] == 0) {
        // Applies only to a reply of exactly one code. A zero within a longer reply is counted and
        // passed on like any other code.
        count = 0;
    }
    *error_count = count;
    // The list is never filled in part: 3 codes with a list_len of 2 set *error_count to 3 and
    // leave the list alone. The check also protects the loop below from a null list, since with
    // list_len 0 only a count of 0 gets past it. A negative list_len fails here even when there
    // are no faults.
    if (count > list_len) {
        VCMI_LOG_ERR("*error_count %d is bigger than list_len %d", count, list_len);
        return VCMI_ERR_INVALID_PARA;
    }
    for (int i = 0; i < count; ++i) {
        // The low byte comes first: the bytes 4E 1D form 0x1D4E, which is 7502.
        error_code_list[i] = VcmiLe16(buf + 2 * i);
    }
    return VCMI_OK;
}

// The text depends on the system's chip and board, not on card_id, which is accepted but ignored.
int vcmi_mcu_get_device_errorcode_string(int card_id, unsigned int error_code, unsigned char *error_info,
                                         int buf_size)
{
    (void)card_id;
    // Ruling out zero and negative sizes here is what makes the later cast of buf_size to size_t
    // sound; a negative value would turn into a huge capacity.
    if (error_info == nullptr || buf_size <= 0) {
        VCMI_LOG_ERR("error_info is NULL or buff_size %d.", buf_size);
        return VCMI_ERR_INVALID_PARA;
    }
    Table table = ChooseTable();
    // Keeps "this chip has no texts" apart from "this code is not in the table", which returns
    // VCMI_ERR_INTERNAL at the end.
    if (table.rows == nullptr) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    // A plain scan from the first row. With at most 52 rows it needs no index, and it would still
    // find a code if the rows were out of order; of two rows with the same code, the first would
    // win.
    for (size_t i = 0; i < table.count; ++i) {
        if (table.rows[i].code != error_code) {
            continue;
        }
        // The full fixed length is copied, not just the visible text, so the buffer must hold
        // VCMI_MCU_ERROR_TEXT_LEN bytes however short the message is. A smaller one makes memcpy_s
        // fail, which is reported as VCMI_ERR_SECURE_FUNC. The copied padding also clears old
        // content behind the text.
        int ret = memcpy_s(error_info, static_cast<size_t>(buf_size), table.rows[i].text, VCMI_MCU_ERROR_TEXT_LEN);
        if (ret != 0) {
            VCMI_LOG_ERR("memcpy_s failed, err is %d", ret);
            return VCMI_ERR_SECURE_FUNC;
        }
        return VCMI_OK;
    }
    // The table exists but has no row for this code, as with 7576 on an E1 board. error_info has
    // not been written.
    return VCMI_ERR_INTERNAL;
}

}  // extern "C"
