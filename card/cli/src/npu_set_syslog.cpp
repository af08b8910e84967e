// Continuous device-log collection: sys-log-dump starts one collector per
// card (for its first chip) and records the command so it is replayed at
// boot; clear-syslog-cfg stops them and clears the record. The whole
// handler, prompt included, runs under the syslog configuration lock.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_set_handlers.h"
#include "npu_set_print.h"
#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "vcmi.h"

namespace {

// Turns one validated request, a level and a folder, into running collectors plus a stored
// command. set_sys_log_dump takes the lock, has CheckSysLogArgs vet the input, asks for
// confirmation and hands over to SetSysLog. That function fills a CardList, marks the cards
// already being collected, compares the request with the stored command, starts what is missing
// and saves the command last. The comparison and the save build their text with the same library
// call, so they agree on its form. Clearing is a separate handler that passes straight to the
// library.
constexpr char kLogUnit[] = "npu_set";
constexpr char kSyslogCfgFile[] = "/etc/npu_dev_syslog.cfg";
constexpr int kLineLen = 512;
constexpr unsigned int kSettleMs = 100;
// Two characters, a newline and y, that CommandLine cuts off the built command so the answer plays
// no part in the comparison.
constexpr char kAnswerSuffix[] = "\ny";

// The arrays run in parallel: index i means the same card in cards, logicIds and running. Only
// entries below both count and NPU_MAX_CARDS are meaningful, which is why the loops test both
// limits.
struct CardList {
    int count = 0;
    int cards[NPU_MAX_CARDS] = {0};
    unsigned int logicIds[NPU_MAX_CARDS] = {0};
    bool running[NPU_MAX_CARDS] = {false};
    int runningCount = 0;
};

int GetCardAndLogicIds(CardList *list)
{
    int ret = vcmi_get_card_list(&list->count, list->cards, NPU_MAX_CARDS);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to get card number.");
    }
    // ret sits in the loop condition, so a failed card list skips the loop and the first failed id
    // lookup ends it. The final 0 asks for the card's first chip, whose logic id then stands for
    // the whole card.
    for (int i = 0; ret == VCMI_OK && i < list->count && i < NPU_MAX_CARDS; ++i) {
        ret = vcmi_get_device_logic_id(&list->logicIds[i], list->cards[i], 0);
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("call vcmi_get_device_logic_id failed.ret = %d.", ret);
        }
    }
    if (ret != VCMI_OK) {
        std::printf("Get card id list or logic id list failed. ret = %d.\n", ret);
    }
    return ret;
}

// Asks the library about each card's logic id and takes a non-zero answer as running. It reports
// such cards but does not fail; SetSysLog decides from runningCount and the flags what to do next.
void FindRunningCollectors(CardList *list)
{
    for (int i = 0; i < list->count && i < NPU_MAX_CARDS; ++i) {
        if (vcmi_npu_syslog_collector_running(list->logicIds[i]) != 0) {
            std::printf("Another process is collecting logs continuously for the os where card-id-%d is in.\n",
                        list->cards[i]);
            NPU_LOG_ERR("Another process is collecting logs continuously for the os where card-id-%d is in.",
                        list->cards[i]);
            list->running[i] = true;
            ++list->runningCount;
        }
    }
}

// The stored command as the library builds it, without the replayed answer.
int CommandLine(const npu_cmd_context *ctx, int level, char *line, size_t len)
{
    int ret = vcmi_cfg_build_syslog_cmdline(level, ctx->file_path, line, len);
    if (ret != VCMI_OK) {
        return ret;
    }
    const size_t n = std::strlen(line);
    const size_t suffix = sizeof(kAnswerSuffix) - 1;
    // Only an ending that matches exactly is cut. A 40-character line ending in the suffix gets
    // its terminator at index 38; a line without it, or shorter than two characters, stays as
    // built. The length test comes first so that line + n - suffix cannot point before the buffer.
    if (n >= suffix && std::strcmp(line + n - suffix, kAnswerSuffix) == 0) {
        line[n - suffix] = '\0';
    }
    return VCMI_OK;
}

// Whether the stored configuration names another level or folder.
int CheckSyslogCfg(const npu_cmd_context *ctx, int level, int running, bool *differs)
{
    *differs = false;
    struct stat st;
    // A missing file is normal when no collector runs: nothing is stored, so nothing can differ
    // and a first start goes ahead. With a collector running it is an error, since the new request
    // has no record to be compared with.
    if (stat(zentra::SysPath(kSyslogCfgFile).c_str(), &st) != 0) {
        if (running == 0) {
            return NPU_OK;
        }
        std::puts("ERROR: The configuration file has been deleted, please clear configuration and stop syslog "
                  "collecting process first.");
        NPU_LOG_ERR("sys log cfg does not existed. ret = %d.", NPU_ERR_COPY);
        return NPU_ERR_COPY;
    }
    char stored[kLineLen] = {0};
    // Fills stored and judges its format in one call, so the text is compared only after the
    // library has accepted it.
    int ret = vcmi_check_syslog_cfg_legal(stored, sizeof(stored));
    if (ret != VCMI_OK) {
        std::puts("ERROR: The configuration file has been maliciously modified, please clear configuration and "
                  "stop syslog collecting process first.");
        NPU_LOG_ERR("sys log cfg format error. ret is %d.", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    char line[kLineLen] = {0};
    ret = CommandLine(ctx, level, line, sizeof(line));
    if (ret != VCMI_OK) {
        std::printf("Call sprintf_s failed. ret = %d.\n", ret);
        NPU_LOG_ERR("Call sprintf_s failed. ret = %d.", ret);
        return NPU_ERR_COPY;
    }
    *differs = std::strncmp(line, stored, std::strlen(line)) != 0;
    return NPU_OK;
}

// Stores the command just as the library builds it, answer included, because the replay needs that
// answer; CommandLine's shortened form is for comparison only. The size handed on is that of the
// whole zero-filled buffer, not the text length.
int SaveSysLog(const npu_cmd_context *ctx, int level)
{
    char line[kLineLen] = {0};
    int ret = vcmi_cfg_build_syslog_cmdline(level, ctx->file_path, line, sizeof(line));
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Call sprintf_s failed. ret = %d", ret);
        return NPU_ERR_COPY;
    }
    ret = vcmi_set_syslog_persistence_cfg(line, static_cast<int>(sizeof(line)));
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Save sys log cfg failed. ret = %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    return NPU_OK;
}

// Order matters here: running collectors are found before the configuration check, which needs
// their number, and the command is saved only after the start loop has finished without an error.
int SetSysLog(const npu_cmd_context *ctx, int level)
{
    CardList list;
    int ret = GetCardAndLogicIds(&list);
    if (ret != VCMI_OK) {
        return ret;
    }
    FindRunningCollectors(&list);
    if (list.runningCount == list.count) {
        return NPU_OK;  // every card is collected already
    }
    bool differs = false;
    ret = CheckSyslogCfg(ctx, level, list.runningCount, &differs);
    if (ret != NPU_OK) {
        return ret;
    }
    // One stored command serves all cards, so with some collectors running the others may join
    // only with the same level and folder. If 2 of 4 cards run, an equal request starts the other
    // 2 and a different one is refused. With none running a difference is harmless, as the save
    // follows.
    if (list.runningCount > 0 && differs) {
        std::puts("ERROR:Input configuration is different with existing, please clear configuration and stop "
                  "syslog collecting process first.");
        return NPU_ERR_PERMISSION;
    }
    for (int i = 0; i < list.count && i < NPU_MAX_CARDS; ++i) {
        if (list.running[i]) {
            continue;
        }
        ret = vcmi_set_npu_syslog_dump(list.cards[i], list.logicIds[i], level, ctx->file_path);
        if (ret != VCMI_OK) {
            std::printf("Failed to start collecting syslog for card %d, ret = %d.\n", list.cards[i], ret);
            NPU_LOG_ERR("Failed to start collecting syslog for card %d, ret = %d.", list.cards[i], ret);
            return npu_convert_vcmi_errcode(ret);
        }
    }
    zentra_sleep_ms(kSettleMs);
    ret = SaveSysLog(ctx, level);
    if (ret != NPU_OK) {
        std::puts("Failed to save syslog configuration, please clear configuration andstop syslog collecting "
                  "process first.");
    } else {
        std::puts("Info:Each time the system restarts or a log collection process is started by this command, a new "
                  "timestamp log will generate. System saves a maximum of 3 timestamp logs.");
    }
    return ret;
}

// The level of -s: a decimal 1 to 3, or 0.
int LevelOf(const char *text)
{
    uint32_t level = 0;
    // Zero can mean failure because it lies below the lowest level: "2" gives 2, while "4" or text
    // that does not parse gives 0.
    if (npu_parse_u32(&level, text) != NPU_OK || level < VCMI_SYSLOG_LEVEL_MIN || level > VCMI_SYSLOG_LEVEL_MAX) {
        return 0;
    }
    return static_cast<int>(level);
}

// Writes the level only once the card and path tests have passed, so the caller may use it only
// when NPU_OK comes back.
int CheckSysLogArgs(const npu_cmd_context *ctx, int *level)
{
    if (ctx->card_given) {
        std::puts("This command does not support input card id.");
        return NPU_ERR_PARAM;
    }
    if (ctx->file_path == nullptr) {
        std::puts("This command must input file path and log level.");
        return NPU_ERR_PARAM;
    }
    struct stat st;
    // stat follows links, so a linked folder passes this test and is left to the canonical path
    // check further down. The same st later tells whether the path is a folder.
    if (ctx->file_path[0] != '/' || stat(ctx->file_path, &st) != 0) {
        std::puts("File path does not exist or is not absolute path.");
        return NPU_ERR_PARAM;
    }
    *level = LevelOf(ctx->sdata);
    if (*level == 0) {
        std::puts("Input para of -s is invalid, please input 1 to 3.");
        return NPU_ERR_PARAM;
    }
    // The saved command must name the folder as the library will store it;
    // a folder it would refuse is refused before any collector starts, so
    // no collector runs without its saved command.
    char line[kLineLen] = {0};
    if (!S_ISDIR(st.st_mode) || vcmi_cfg_build_syslog_cmdline(*level, ctx->file_path, line, sizeof(line)) != VCMI_OK) {
        std::puts("File path must be a folder named by its canonical path: no link on the way, no trailing '/', "
                  "only letters, digits and '/', '_', '.', '-'.");
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

}  // namespace

// Once the lock is held there is no early return: each outcome lands in ret and reaches the unlock
// at the end. A new exit in between would have to release fd as well.
int set_sys_log_dump(npu_cmd_context *ctx)
{
    int fd = -1;
    if (vcmi_cfg_syslog_set_lock(&fd, VCMI_CFG_LOCK_CYCLES, VCMI_SYSLOG_CFG_NPUCTL_LOCK_FILE) != VCMI_OK) {
        return VCMI_ERR_CONFLICT;
    }
    int level = 0;
    int ret = CheckSysLogArgs(ctx, &level);
    // The prompt appears only for valid arguments. If they are invalid, both conditions are false
    // and the error from CheckSysLogArgs stays in ret.
    if (ret == NPU_OK && set_sys_log_dump_confirm() != NPU_OK) {
        NPU_LOG_OP("User aborts reset.");
        ret = NPU_ERR_USER_ABORT;
    } else if (ret == NPU_OK) {
        ret = SetSysLog(ctx, level);
    }
    vcmi_cfg_set_unlock(fd);
    return ret;
}

// The library call takes no card, so a given card id could not narrow what is cleared and is
// refused instead of being ignored.
int npu_clear_syslog_cfg_handler(npu_cmd_context *ctx)
{
    if (ctx->card_given) {
        std::puts("This command does not support input card id.");
        return NPU_ERR_PARAM;
    }
    int ret = vcmi_clear_npu_syslog_cfg();
    std::puts(ret != VCMI_OK ? "Failed to clear syslog config." : "Clear syslog config success.");
    return ret;
}
