// PRBS tests on an NPU's SerDes lanes: the parameter rules, the order in
// which the NPU's and the CDR chip's adaptation are switched around a test,
// the board rule that tells whether a CDR chip is present and the CDR's
// bounded retry while its bus is busy.
#include <cstring>

#include "boundsafe.h"
#include "core/byte_order.h"
#include "core/vcmi_internal.h"
#include "drvvsmi_host.h"
#include "seam/sleep.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_link.h"
#include "vcmi_topo.h"

namespace {

// Sub command 0 writes, and 1 and 2 read. The split matters beyond the driver call, because type
// and direction are only checked for a write.
constexpr unsigned int kSubSet = 0;
constexpr unsigned int kSubReadLast = 2;
constexpr unsigned int kTypeMax = 10;
constexpr unsigned int kDirectionMax = 2;
constexpr unsigned int kDirectionAdaptiveUpdate = 1;
constexpr unsigned int kMacroMax = 1;
constexpr unsigned int kLanes = 4;
// Printed in place of type and direction when a read is refused, as those fields were never
// checked. Each is one above its accepted maximum, 10 and 2, so it cannot be mistaken for a real
// setting.
constexpr unsigned int kReadTypeShown = 11;
constexpr unsigned int kReadDirectionShown = 3;
// Five fields of four bytes each; a field added to the block in vcmi_prbs_operate needs this
// raised by 4.
constexpr size_t kBlockLen = 20;

// The NPU flag and the CDR mode run opposite ways: 0 switches adaptation on for the NPU but off
// for the CDR chip. Do not swap one set of constants for the other.
constexpr unsigned int kFlagAdaptOn = 0;
constexpr unsigned int kFlagAdaptOff = 1;
constexpr unsigned int kFlagAdaptiveUpdate = 2;
constexpr unsigned int kCdrOn = 1;
constexpr unsigned int kCdrOff = 0;
constexpr unsigned int kCdrPort = 0;
// Answer 16 is the only one that is retried. Answer 95 counts as success next to 0, so a plain
// test against 0 would report failures that CdrAnswerOk lets through.
constexpr int kCdrBusy = 16;
constexpr int kCdrAlsoSuccess = 95;
// With a gap of 100 ms after each busy answer, 50 calls can hold the caller for about 5 seconds.
constexpr int kCdrCalls = 50;
constexpr unsigned int kCdrRetryGapMs = 100;
constexpr unsigned int kSettleMs = 5000;

constexpr unsigned int kCdrBoardA = 24;
constexpr unsigned int kCdrBoardB = 25;
constexpr unsigned int kBoardKindMask = 0xF0;
constexpr unsigned int kBoardKindCdr = 0x50;
constexpr unsigned int kBoardKindCdrUnlessBoard04 = 0x30;

bool CdrAnswerOk(int answer)
{
    return answer == 0 || answer == kCdrAlsoSuccess;
}

// Lets a helper log under a function name other than its own. The caller passes __LINE__ itself,
// because inside here it would always give this one line.
VcmiSite Named(const char *function, int line)
{
    return VcmiSite{VCMI_FILE_NAME, function, line};
}

int SerdesWrite(unsigned int logicId, const vcmi_prbs_operate_para &p, unsigned char *result)
{
    // The result buffer is also the input: its first 20 bytes already hold the parameter block
    // when the driver gets it. The sub command is fixed at 0, as this is reached only for writes.
    int drv = vsmi_set_serdes_info(static_cast<int>(logicId), p.main_cmd, kSubSet, result, VCMI_PRBS_RESULT_LEN);
    if (drv != 0) {
        VcmiLogAt(Named("vcmi_prbs_set_operate", __LINE__), VCMI_LOG_LEVEL_ERR,
                  "vsmi_set_serdes_info failed, logic_id=[%d], main_cmd=[%u], sub_cmd=[%u] ret=[%d]",
                  static_cast<int>(logicId), p.main_cmd, kSubSet, drv);
        return vcmi_vsmi_errcode_convert(drv);
    }
    return VCMI_OK;
}

// Adaptation back on, NPU first and then the CDR chip where there is one;
// the first failure is the result, and every step is tried.
int OpenAdapt(unsigned int logicId, unsigned int mainboardId)
{
    const VcmiSite site = Named("vcmi_prbs_set_open_adapt", __LINE__);
    // Must start at 0, since check_cdr_exist only ever sets the flag and leaves it alone on
    // failure. A failed check therefore skips the CDR step below but still lets the NPU be
    // switched.
    unsigned char cdr = 0;
    int ret = check_cdr_exist(logicId, mainboardId, &cdr);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "check_cdr_exist failed, device_logic_id=[%d], ret=[%d]",
                  static_cast<int>(logicId), ret);
    }
    int drv = vsmi_set_prbs_flag(static_cast<int>(logicId), kFlagAdaptOn);
    if (drv != 0) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "npu adaptive open failed, device_logic_id=[%d], ret=[%d]\n",
                  static_cast<int>(logicId), drv);
        // A later failure is logged but does not replace an earlier one. If the CDR check and the
        // NPU switch both fail, the caller sees the code of the check.
        if (ret == VCMI_OK) {
            ret = vcmi_vsmi_errcode_convert(drv);
        }
    }
    if (cdr != 0) {
        int answer = vcmi_set_cdr_mode_operate(logicId, kCdrOn);
        if (!CdrAnswerOk(answer)) {
            VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "cdr adaptive open failed, device_logic_id=[%d], ret=[%d]\n",
                      static_cast<int>(logicId), answer);
            if (ret == VCMI_OK) {
                ret = vcmi_vsmi_errcode_convert(answer);
            }
        }
    }
    return ret;
}

// Adaptation off before a test: an adaptive update first when asked, the
// CDR chip, then the NPU; a failing NPU switch turns the CDR back on.
int CloseAdapt(unsigned int logicId, unsigned int mainboardId, const vcmi_prbs_operate_para &p)
{
    const VcmiSite site = Named("vcmi_prbs_set_close_adapt", __LINE__);
    // Direction 1 asks for the update. When it fails, nothing has been switched off yet, so there
    // is nothing to put back.
    if (p.direction == kDirectionAdaptiveUpdate) {
        int drv = vsmi_set_prbs_flag(static_cast<int>(logicId), kFlagAdaptiveUpdate);
        if (drv != 0) {
            VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "npu adaptive update failed, device_logic_id=[%d], ret=[%d]\n",
                      static_cast<int>(logicId), drv);
            return vcmi_vsmi_errcode_convert(drv);
        }
        VcmiLogAt(site, VCMI_LOG_LEVEL_OP, "npu adapt update, ret=[%d]\n", drv);
    }
    unsigned char cdr = 0;
    // Unlike in OpenAdapt, a failed check ends the work here: going on could start a test with the
    // adaptation of a CDR chip still on.
    int ret = check_cdr_exist(logicId, mainboardId, &cdr);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "check_cdr_exist failed, device_logic_id=[%d], ret=[%d]",
                  static_cast<int>(logicId), ret);
        return ret;
    }
    if (cdr != 0) {
        int answer = vcmi_set_cdr_mode_operate(logicId, kCdrOff);
        if (!CdrAnswerOk(answer)) {
            VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "cdr adaptive close failed, device_logic_id=[%d], ret=[%d]\n",
                      static_cast<int>(logicId), answer);
            // The NPU has not been touched at this point, so the error goes back without any step
            // being undone.
            return vcmi_vsmi_errcode_convert(answer);
        }
    }
    int drv = vsmi_set_prbs_flag(static_cast<int>(logicId), kFlagAdaptOff);
    if (drv != 0) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "npu adaptive close failed, device_logic_id=[%d], ret=[%d]\n",
                  static_cast<int>(logicId), drv);
        (void)vcmi_set_cdr_mode_operate(logicId, kCdrOn);
        return vcmi_vsmi_errcode_convert(drv);
    }
    return VCMI_OK;
}

// Runs in a fixed order: adaptation off, a wait, then the write that starts the test. The wait
// makes this call block for at least 5 seconds once adaptation is off.
int StartTest(unsigned int logicId, unsigned int mainboardId, const vcmi_prbs_operate_para &p, unsigned char *result)
{
    int ret = CloseAdapt(logicId, mainboardId, p);
    if (ret != VCMI_OK) {
        VcmiLogAt(Named("vcmi_prbs_set_close_adapt", __LINE__), VCMI_LOG_LEVEL_ERR,
                  "vcmi_prbs_set_close_adapt failed, logic_id=[%d], main_cmd=[%u], sub_cmd=[%u] ret=[%d]",
                  static_cast<int>(logicId), p.main_cmd, p.sub_cmd, ret);
        return ret;
    }
    zentra_sleep_ms(kSettleMs);
    ret = SerdesWrite(logicId, p, result);
    if (ret != VCMI_OK) {
        // Adaptation was switched off for a test that never started: it is
        // switched back on as a stop would.
        (void)OpenAdapt(logicId, mainboardId);
    }
    // Returns the error of the write; the outcome of switching adaptation back on does not hide
    // it.
    return ret;
}

// The reverse order of a start: the write that stops the test comes first and adaptation returns
// only once the driver has accepted it. If the write fails, adaptation is left as it was.
int StopTest(unsigned int logicId, unsigned int mainboardId, const vcmi_prbs_operate_para &p, unsigned char *result)
{
    int ret = SerdesWrite(logicId, p, result);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = OpenAdapt(logicId, mainboardId);
    if (ret != VCMI_OK) {
        VcmiLogAt(Named("vcmi_prbs_set_open_adapt", __LINE__), VCMI_LOG_LEVEL_ERR,
                  "vcmi_prbs_set_open_adapt failed, logic_id=[%d], main_cmd=[%u], sub_cmd=[%u] ret=[%d]",
                  static_cast<int>(logicId), p.main_cmd, p.sub_cmd, ret);
    }
    return ret;
}

}  // namespace

extern "C" {

int check_prbs_operate_para(const struct vcmi_prbs_operate_para *para)
{
    // Permission is tested before the pointer, so a caller without it gets VCMI_ERR_NO_PERMISSION
    // even for a null record.
    if (!VcmiRuleHolds(VcmiRule::RootAnywhere)) {
        VCMI_LOG_ERR("Operation not permitted, only root user call this api.");
        return VCMI_ERR_NO_PERMISSION;
    }
    if (para == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (para->main_cmd != 0 || para->sub_cmd > kSubReadLast) {
        VCMI_LOG_ERR("vcmi_prbs_operate prams is invalid, sub_cmd=[%u], main_cmd=[%u]", para->sub_cmd,
                     para->main_cmd);
        return VCMI_ERR_INVALID_PARA;
    }
    bool set = para->sub_cmd == kSubSet;
    // A read may carry any type and direction without being refused, while the macro and lane
    // rules below hold for reads and writes alike.
    if (set && (para->type > kTypeMax || para->direction > kDirectionMax)) {
        VCMI_LOG_ERR("serdes_prbs para is invalid, type=[%u], direction=[%u]", para->type, para->direction);
        return VCMI_ERR_INVALID_PARA;
    }
    if (para->macro_id > kMacroMax) {
        VCMI_LOG_ERR("serdes_prbs_macro_id[%u] not support", para->macro_id);
        return VCMI_ERR_INVALID_PARA;
    }
    // The lanes must lie within 0..3. Start 2 with count 2 ends exactly at 4 and passes; start 3
    // with count 2 gives 5 and fails. Both values are bounded before they are added, so the
    // unsigned sum cannot wrap.
    if (para->count < 1 || para->count > kLanes || para->start_id >= kLanes ||
        para->start_id + para->count > kLanes) {
        VCMI_LOG_ERR("operate_para is invalid, SET_CMD=[%u], direc=[%u], m_id=[%u], start_id=[%u], count=[%u]",
                     set ? para->type : kReadTypeShown, set ? para->direction : kReadDirectionShown, para->macro_id,
                     para->start_id, para->count);
        return VCMI_ERR_INVALID_PARA;
    }
    return VCMI_OK;
}

// Writes 1 when a CDR chip is found and otherwise leaves the flag as it was, so the caller must
// clear it beforehand. The two known mainboards are settled without asking the driver.
int check_cdr_exist(unsigned int logic_id, unsigned int mainboard_id, unsigned char *flag)
{
    if (flag == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (mainboard_id == kCdrBoardA || mainboard_id == kCdrBoardB) {
        *flag = 1;
        return VCMI_OK;
    }
    struct vsmi_board_info board;
    // Clearing the record matters when the driver answers "not supported", which is let through: a
    // board id left at 0 gives kind 0, and that means no CDR chip.
    std::memset(&board, 0, sizeof(board));
    int drv = vsmi_get_board_info(static_cast<int>(logic_id), &board);
    if (drv != 0 && drv != VCMI_DRIVER_NOT_SUPPORTED) {
        VCMI_LOG_ERR("call vsmi_get_board_info failed. err is %d.", drv);
        // Other driver errors come back as VCMI_ERR_INVALID_PARA, not as a converted code; the raw
        // one is only in the log.
        return VCMI_ERR_INVALID_PARA;
    }
    // Only the high four bits of the low byte count. Board id 0x52 gives 0x50, a CDR chip on any
    // mainboard; 0x34 gives 0x30, which means a CDR chip on mainboard 7 but none on mainboard 0 or
    // 4.
    unsigned int kind = board.board_id & kBoardKindMask;
    if (kind == kBoardKindCdr || (kind == kBoardKindCdrUnlessBoard04 && mainboard_id != 0 && mainboard_id != 4)) {
        *flag = 1;
    }
    return VCMI_OK;
}

// Returns the raw driver answer, not a VCMI code. Callers have to judge it with CdrAnswerOk and
// convert it themselves, as 95 is a success too.
int vcmi_set_cdr_mode_operate(unsigned int logic_id, unsigned int mode)
{
    unsigned char record[8] = {0};
    // The mode fills bytes 0 to 3, low byte first, and byte 4 is set to 1. Mode 1 thus gives 1, 0,
    // 0, 0, 1, 0, 0, 0.
    VcmiPutLe32(record, mode);
    record[4] = 1;
    int answer = 0;
    // Leaves on the first answer that is not busy, good or bad. The logged count is the number of
    // calls left, from 49 down to 0; after the last one the busy answer itself is returned.
    for (int call = 1; call <= kCdrCalls; ++call) {
        answer = vsmi_set_cdr_mode_cmd(static_cast<int>(logic_id), kCdrPort, record);
        if (answer != kCdrBusy) {
            break;
        }
        VCMI_LOG_INFO("cdr i2c is busy, retry, device_logic_id=[%d], mode=[%d], port=[%d], ret=[%d], count=[%d]",
                      static_cast<int>(logic_id), static_cast<int>(mode), static_cast<int>(kCdrPort), answer,
                      kCdrCalls - call);
        zentra_sleep_ms(kCdrRetryGapMs);
    }
    if (!CdrAnswerOk(answer)) {
        VCMI_LOG_ERR("cdr adaptive set failed, device_logic_id=[%d], mode=[%d], port=[%d], ret=[%d], count=[%d]",
                     static_cast<int>(logic_id), static_cast<int>(mode), static_cast<int>(kCdrPort), answer, 0);
    }
    return answer;
}

int vcmi_prbs_get_dev_mainboard_id(int card_id, int device_id, unsigned int *logic_id, unsigned int *mainboard_id)
{
    if (logic_id == nullptr || mainboard_id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    // The logic id is written to the caller's variable first, so it may be filled in even when the
    // mainboard query then fails. Both outputs count only on VCMI_OK.
    int ret = vcmi_get_device_logic_id(logic_id, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. card_id=[%d], device_id=[%d], ret=[%d]", card_id,
                     device_id, ret);
        return ret;
    }
    ret = vcmi_get_mainboard_id(card_id, device_id, mainboard_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Failed to query main board id of card. err is %d", ret);
        return ret;
    }
    VCMI_LOG_INFO("mainboard_id:%u", *mainboard_id);
    return VCMI_OK;
}

int vcmi_prbs_operate(int card_id, int device_id, const struct vcmi_prbs_operate_para *para, unsigned char *result)
{
    // The record is copied once and the copy is both checked and used, so a change to the caller's
    // record during the call cannot slip past the rules.
    vcmi_prbs_operate_para p{};
    if (para != nullptr) {
        p = *para;
    }
    // Null is passed on and not refused here, so that the permission rule is still applied before
    // the null one.
    int ret = check_prbs_operate_para(para == nullptr ? nullptr : &p);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (result == nullptr) {
        VCMI_LOG_ERR("vcmi_prbs operate_result is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int logicId = 0;
    unsigned int mainboardId = 0;
    ret = vcmi_prbs_get_dev_mainboard_id(card_id, device_id, &logicId, &mainboardId);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Failed to query board id and main board id of card. err is %d", ret);
        return ret;
    }
    unsigned char block[kBlockLen];
    // The order is the layout: macro at byte 0, start lane at 4, count at 8, type at 12 and
    // direction at 16, each with its low byte first.
    const unsigned int fields[] = {p.macro_id, p.start_id, p.count, p.type, p.direction};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
        VcmiPutLe32(block + 4 * i, fields[i]);
    }
    // The caller's buffer must hold VCMI_PRBS_RESULT_LEN bytes; that length is assumed, not
    // measured. Its first 20 bytes are overwritten here even if the driver call later fails.
    ret = memcpy_s(result, VCMI_PRBS_RESULT_LEN, block, sizeof(block));
    if (ret != 0) {
        VCMI_LOG_ERR("memcpy failed, ret=[%d]", ret);
        return VCMI_ERR_MEMORY;
    }
    VCMI_LOG_OP("operate prbs, card_id:%d, device_id:%d, device_logic_id:%d\n", card_id, device_id,
                static_cast<int>(logicId));
    // Reads end inside this branch and never touch adaptation, so they can be made while a test is
    // running without disturbing it.
    if (p.sub_cmd != kSubSet) {
        unsigned int size = VCMI_PRBS_RESULT_LEN;
        int drv = vsmi_get_serdes_info(static_cast<int>(logicId), p.main_cmd, p.sub_cmd, result, &size);
        if (drv != 0) {
            VCMI_LOG_ERR("vsmi_get_serdes_info failed, logic_id=[%d], main_cmd=[%u], sub_cmd=[%u] ret=[%d]",
                         static_cast<int>(logicId), p.main_cmd, p.sub_cmd, drv);
            return vcmi_vsmi_errcode_convert(drv);
        }
        return VCMI_OK;
    }
    // For a write, type 0 stops the test and types 1 to 10 start one. Both paths change
    // adaptation, but on opposite sides of the SerDes write.
    ret = p.type != 0 ? StartTest(logicId, mainboardId, p, result) : StopTest(logicId, mainboardId, p, result);
    if (ret != VCMI_OK) {
        VcmiLogAt(Named("vcmi_prbs_set_operate", __LINE__), VCMI_LOG_LEVEL_ERR,
                  "vcmi_prbs_set_operate failed, logic_id=[%d], main_cmd=[%u], sub_cmd=[%u] ret=[%d]",
                  static_cast<int>(logicId), p.main_cmd, p.sub_cmd, ret);
        VCMI_LOG_ERR("vcmi_prbs_set_operate failed, logic_id=[%d], main_cmd=[%u], sub_cmd=[%u] ret=[%d]",
                     static_cast<int>(logicId), p.main_cmd, p.sub_cmd, ret);
        return ret;
    }
    VCMI_LOG_OP("operate prbs success");
    return VCMI_OK;
}

}  // extern "C"
