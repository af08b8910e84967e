// MCU log collection: the log read frame by frame into a buffer of the
// type's maximum size under the held MCU lock (yielded every 50 frames),
// then written to a time-stamped file in /run/mcu_log, a folder reached
// from /run by descriptor (no link followed) and written by name in it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"
#include "vcmi_mcu_ops.h"
#include "vcmi_vnpu.h"
#include "vcmi_dir.h"
#include "vcmi_file.h"

namespace {

// Fetches one of the MCU's logs and saves it as a file, repeating the whole job when it fails.
// vcmi_mcu_collect_log checks the caller's rights and arguments, then runs
// vcmi_mcu_collect_log_once, which allocates the buffer, has vcmi_mcu_get_log_info fill it and
// passes it to WriteLogAt. The log type is an index into one constant table that supplies the
// request opcode, the size limit and the start of the file name. The frame loop depends on the
// lock being taken before the first frame and given back on every way out.
struct LogType {
    unsigned short opcode;
    unsigned int maxSize;
    const char *name;
};

// The position of a row is the log_type callers pass in, so reordering rows changes what their
// numbers mean. Each maxSize must stay above zero, because vcmi_mcu_log_max_size uses 0 to signal
// an unknown type.
constexpr LogType kLogTypes[VCMI_MCU_LOG_TYPES] = {
    {12, 204800, "error_log"},
    {38, 103424, "operate_log"},
    {39, 105472, "maintaince_log"},
};
// If VCMI_MCU_LOG_TYPES grew without new rows, the missing ones would be filled with zeros and a
// null name; this stops the build instead.
static_assert(sizeof(kLogTypes) / sizeof(kLogTypes[0]) == 3, "three MCU logs");

// Slept after each failed attempt, the last one included.
constexpr int kRetryWaitMs = 2000;
constexpr mode_t kLogDirMode = 0750;

// The mere existence of the flag file is the signal; its content is not read. Boards other than
// station boards do not look for it.
bool UpgradeRunning()
{
    if (!vcmi_is_station_board()) {
        return false;
    }
    struct stat st;
    std::string path = zentra::SysPath("/run/upgrade_running");
    return stat(path.c_str(), &st) == 0;
}

// The log bytes appended to the regular file `name` of the folder `dir`
// (never through a link), which ends read-only.
int WriteLogAt(int dir, const char *name, const unsigned char *data, unsigned int length)
{
    // The file is writable by its owner only until the data is in; the fchmod at the end then
    // takes write permission away. With O_APPEND, a file that already has this name is extended,
    // not overwritten.
    int fd = vcmi_open_regular_at(dir, name, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) {
        VCMI_LOG_ERR("open file failed errno(%d).", errno);
        return VCMI_ERR_OPEN_FILE;
    }
    int ret = VCMI_OK;
    unsigned int done = 0;
    // write may accept less than it is given, so the loop continues from the bytes already stored:
    // if 4096 of 10000 go through, the next call offers the remaining 5904.
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n <= 0) {
            VCMI_LOG_ERR("call write failed.write_count is %d. log_len is %u.", static_cast<int>(done), length);
            ret = VCMI_ERR_OPEN_FILE;
            // Leaves the loop rather than the function, so a partly written file is still made
            // read-only, synced and closed.
            break;
        }
        done += static_cast<unsigned int>(n);
    }
    (void)fchmod(fd, 0400);
    (void)fsync(fd);
    (void)close(fd);
    return ret;
}

// A length of 0 counts as 100 percent, which avoids a division by zero. The product is formed in
// 64 bits; 51200 of 204800 bytes prints 25. The carriage return redraws the same line, and since
// no newline is sent, the flush is what makes it appear.
void Progress(int type, unsigned int length, unsigned int offset)
{
    unsigned int percent = length == 0 ? 100 : static_cast<unsigned int>(offset * 100ULL / length);
    std::printf("\rtype(%d): file_len(%u)--offset(%u) [%u].", type, length, offset, percent);
    std::fflush(stdout);
}

}  // namespace

extern "C" {

// Doubles as the validity test for log types: the functions below treat a result of 0 as a bad
// argument.
unsigned int vcmi_mcu_log_max_size(int log_type)
{
    return log_type >= 0 && log_type < VCMI_MCU_LOG_TYPES ? kLogTypes[log_type].maxSize : 0;
}

// Requests the first frame and keeps only the total length reported with it; the log bytes that
// arrive are discarded.
int vcmi_mcu_get_log_length(int card_id, int log_type, unsigned int *length)
{
    if (length == nullptr || vcmi_mcu_log_max_size(log_type) == 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned char reply[VCMI_MCU_REPLY_MAX] = {};
    struct vcmi_mcu_get_req req{};
    req.sub_cmd = 0;
    req.opcode = kLogTypes[log_type].opcode;
    req.offset = 0;
    req.length = static_cast<unsigned int>(vcmi_mcu_max_reply_len());
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = reply;
    int ret = vcmi_mcu_get_info(card_id, &req, &rsp);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_info fail.ret is %d", ret);
        return VCMI_ERR_INTERNAL;
    }
    *length = rsp.total_len;
    return VCMI_OK;
}

// A log longer than its type's buffer is refused, never copied past it; and
// each frame is copied only into the room left.
int vcmi_mcu_get_log_info(int card_id, int log_type, unsigned char *buf, unsigned int *length)
{
    // buf comes without a size, so the caller must provide at least
    // vcmi_mcu_log_max_size(log_type) bytes. The length is checked against that limit alone.
    unsigned int maxSize = vcmi_mcu_log_max_size(log_type);
    if (buf == nullptr || length == nullptr || maxSize == 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int total = 0;
    if (vcmi_mcu_get_log_length(card_id, log_type, &total) != VCMI_OK) {
        return VCMI_ERR_INTERNAL;
    }
    if (total > maxSize) {
        VCMI_LOG_ERR("log length %u is bigger than %u.", total, maxSize);
        return VCMI_ERR_INTERNAL;
    }
    // On boards that do not use the lock, the hold call succeeds and leaves this at -1, and the
    // release calls then ignore it.
    int lockFd = -1;
    int ret = vcmi_mcu_hold_lock(&lockFd, VCMI_MCU_LOCK_CYCLES);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_set_lock failed. ret is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    unsigned int step = static_cast<unsigned int>(vcmi_mcu_max_reply_len());
    unsigned char reply[VCMI_MCU_REPLY_MAX];
    struct vcmi_mcu_get_req req{};
    req.opcode = kLogTypes[log_type].opcode;
    req.length = step;
    struct vcmi_mcu_get_rsp rsp{};
    unsigned int offset = 0;
    for (unsigned int frame = 0; offset < total; ++frame) {
        // Checked before each frame, so an upgrade that starts midway ends the read at the next
        // frame and frees the lock.
        if (UpgradeRunning()) {
            VCMI_LOG_ERR("upgrade running");
            vcmi_mcu_release_held_lock(lockFd);
            return VCMI_MCU_ERR_UPGRADE_RUNNING;
        }
        // The last frame may be shorter: with a total of 450 and a step of 200, the shares are
        // 200, 200 and 50.
        unsigned int share = total - offset < step ? total - offset : step;
        req.offset = offset;
        // The reply structure is cleared for each frame so that no length from the previous one
        // survives, which is why its data pointer must be set again.
        rsp = vcmi_mcu_get_rsp{};
        rsp.data = reply;
        ret = vcmi_mcu_get_info(card_id, &req, &rsp);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call vcmi_mcu_get_info fail.ret(%d) offset(%u) len_cur(%u)", ret, offset, share);
            vcmi_mcu_release_held_lock(lockFd);
            return VCMI_ERR_INTERNAL;
        }
        // The request asks for a full step even at the end, so the last reply can hold more than
        // is still wanted. Taking the smaller value keeps the copy within total, and so within the
        // buffer.
        unsigned int got = rsp.data_len < share ? rsp.data_len : share;
        std::memcpy(buf + offset, reply, got);
        offset += share;
        Progress(log_type, total, offset);
        // Frame 0 satisfies this too, so with a period of 50 the lock is yielded after frames 0,
        // 50 and 100. After the final frame there is no point in taking it again.
        if (frame % VCMI_MCU_LOG_YIELD_FRAMES == 0 && offset < total) {
            ret = vcmi_mcu_release_and_get_lock(&lockFd);
            // No release is needed here: the call gave the lock up before it failed to get it
            // back.
            if (ret != VCMI_OK) {
                return ret;
            }
        }
    }
    *length = total;
    vcmi_mcu_release_held_lock(lockFd);
    return VCMI_OK;
}

int wirte_buf_to_file(const char *path, const unsigned char *data, unsigned int length)
{
    char real[VCMI_REALPATH_LEN];
    if (path == nullptr || vcmi_file_realpath_allow_nonexist(path, real, sizeof(real)) != VCMI_OK) {
        VCMI_LOG_ERR("file path is illegal errno(%d).", errno);
        return VCMI_ERR_INVALID_PARA;
    }
    // AT_FDCWD makes the name resolve as in a plain open, so this entry point shares the write
    // loop and the final read-only mode with the collector.
    return WriteLogAt(AT_FDCWD, real, data, length);
}

// The log is read completely before the folder is opened, so a failed read leaves no file behind.
// Each attempt starts over with a new buffer and a new time stamp.
int vcmi_mcu_collect_log_once(int card_id, int log_type)
{
    unsigned int maxSize = vcmi_mcu_log_max_size(log_type);
    if (maxSize == 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    // The buffer starts zeroed, so bytes that a short frame does not supply reach the file as
    // zeros.
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[maxSize]());
    if (!buf) {
        return VCMI_ERR_MEMORY;
    }
    unsigned int length = 0;
    if (vcmi_mcu_get_log_info(card_id, log_type, buf.get(), &length) != VCMI_OK) {
        return VCMI_ERR_INTERNAL;
    }
    const std::string run = zentra::SysPath("/run");
    // An empty base path takes the same error exit as a folder that cannot be opened. From here
    // on, every exit must close dir.
    const int dir = run.empty() ? -1 : vcmi_dir_open_path(run.c_str(), VCMI_MCU_LOG_DIR_NAME, VCMI_DIR_CREATE, kLogDirMode);
    if (dir < 0) {
        std::printf("mcu log will save in %s. But mkdir %s failed.", VCMI_MCU_LOG_DIR "/", VCMI_MCU_LOG_DIR "/");
        VCMI_LOG_ERR("%s can not be used. errno is %d.", VCMI_MCU_LOG_DIR, errno);
        return VCMI_ERR_INTERNAL;
    }
    time_t now = time(nullptr);
    struct tm local{};
    (void)localtime_r(&now, &local);
    char name[VCMI_REALPATH_LEN];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. The padded fields keep the
    // stamp at a fixed width: 9:05:07 becomes 090507, so the names for one card and type sort by
    // time.
    if (VcmiFormat(name, sizeof(name), "%s_%d_%04d%02d%02d%02d%02d%02d.log", kLogTypes[log_type].name, card_id,
                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec) != 0) {
        VCMI_LOG_ERR("call sprintf_s failed. ret is %d", -1);
        (void)close(dir);
        return VCMI_ERR_INTERNAL;
    }
    int ret = WriteLogAt(dir, name, buf.get(), length);
    (void)close(dir);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("wirte_buf_to_file failed. ret is %d.", ret);
    }
    return ret;
}

// A failed check returns at once, since waiting would not change it; only the collection itself is
// retried.
int vcmi_mcu_collect_log(int card_id, int log_type)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (vcmi_check_card_is_split_phy(card_id)) {
        VCMI_LOG_OP("In the vNPU scenario, this device does not support vcmi_mcu_collect_log.");
        return VCMI_ERR_NO_PERMISSION;
    }
    ret = vcmi_check_card_id(card_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("check card id %d failed %d.", card_id, ret);
        return VCMI_ERR_INVALID_PARA;
    }
    if (log_type < 0 || log_type >= VCMI_MCU_LOG_TYPES) {
        VCMI_LOG_ERR("log_type is invalid. logtype=%d", log_type);
        return VCMI_ERR_INVALID_PARA;
    }
    // Any answer other than 1 counts as having no MCU.
    if (vcmi_board_has_mcu() != 1) {
        VCMI_LOG_OP("MCU is not present, this function is not supported.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    // All failures are retried alike, a running upgrade among them, because the single attempt
    // reports any read failure as VCMI_ERR_INTERNAL. The caller receives the result of the last
    // attempt.
    for (int attempt = 1; attempt <= VCMI_MCU_LOG_ATTEMPTS; ++attempt) {
        ret = vcmi_mcu_collect_log_once(card_id, log_type);
        if (ret == VCMI_OK) {
            VCMI_LOG_OP("mcu collect log success. card_id=%d, log_type=%d", card_id, log_type);
            return VCMI_OK;
        }
        zentra_sleep_ms(kRetryWaitMs);
        VCMI_LOG_INFO("mcu collect log retry. card_id=%d, log_type=%d, retry_times=%d, ret=%d", card_id, log_type,
                      attempt, ret);
    }
    VCMI_LOG_OP("mcu collect log failed. card_id=%d, log_type=%d, ret=%d", card_id, log_type, ret);
    return ret;
}

}  // extern "C"
