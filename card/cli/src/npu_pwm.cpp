/*
 * Controls a fan's PWM through ioctl requests on a device node and saves a duty ratio to a
 * configuration file. Each operation opens the device, issues one request and closes it, so no
 * descriptor is shared between calls. Saving can first query the current ratio, which makes it
 * depend on the device as well as the file.
 */
#include "npu_pwm.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "npu_errcode.h"
#include "npu_file_operate.h"
#include "npu_log.h"
#include "seam/sysroot.h"

namespace {

constexpr char kLogUnit[] = "npu_set";
constexpr char kPwmDevice[] = "/dev/pwm";
constexpr char kFanConfig[] = "/home/data/fan_config.ini";
constexpr mode_t kFanConfigMode = 0640;
constexpr int kIoctlFailed = -9009;
constexpr uint32_t kFanChannel = 2;
constexpr int kDisableOutput = 2;

// Request codes of the fan driver (type 'p', 32-bit argument size).
constexpr unsigned long kQueryDutyRatio = 0x80047000UL;
constexpr unsigned long kSetDutyRatio = 0x40047001UL;
constexpr unsigned long kQueryMode = 0x80047002UL;
constexpr unsigned long kSetMode = 0x40047003UL;
constexpr unsigned long kSetEnable = 0x40047004UL;

// The driver reads and fills this struct through its address, so field order and width are part of
// the ioctl interface.
struct DutyRatioArg {
    uint32_t channel;
    uint32_t ratio;
};

int OpenPwm(int flags)
{
    std::string path = zentra::SysPath(kPwmDevice);
    // An empty resolved path is treated as a failed open. O_CLOEXEC keeps the descriptor from
    // leaking into a program started by exec.
    int fd = path.empty() ? -1 : open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        NPU_LOG_ERR("open pwm dev failed.");
    }
    return fd;
}

// One request on a freshly opened device; the device is closed again.
int Request(int flags, unsigned long request, void *arg, const char *what)
{
    int fd = OpenPwm(flags);
    if (fd < 0) {
        return NPU_ERR_FILE;
    }
    int ret = ioctl(fd, request, arg);
    close(fd);
    if (ret != 0) {
        NPU_LOG_ERR("ioctl %s failed. err is %d", what, ret);
        return kIoctlFailed;
    }
    return NPU_OK;
}

}  // namespace

int query_pwm_mode(uint32_t *mode)
{
    return Request(O_RDONLY, kQueryMode, mode, "query pwm mode");
}

int get_pwm_duty_ratio(uint32_t *ratio)
{
    // The query needs the channel as input and returns the ratio in the same struct. The local
    // copy leaves *ratio unchanged on failure.
    DutyRatioArg arg = {kFanChannel, 0};
    int ret = Request(O_RDONLY, kQueryDutyRatio, &arg, "query pwm duty ratio");
    if (ret == NPU_OK) {
        *ratio = arg.ratio;
    }
    return ret;
}

int ioctl_set_pwm_mode(int mode)
{
    return Request(O_WRONLY, kSetMode, &mode, "set pwm mode");
}

int ioctl_set_pwm_duty_ratio(uint32_t ratio)
{
    DutyRatioArg arg = {kFanChannel, ratio};
    return Request(O_WRONLY, kSetDutyRatio, &arg, "set pwm duty ratio");
}

int npu_pwm_disable_output(void)
{
    int fd = OpenPwm(O_WRONLY);
    if (fd < 0) {
        return NPU_ERR_FILE;
    }
    // Passes the number itself as the ioctl argument, whereas Request passes a pointer, hence the
    // separate open and close.
    int ret = ioctl(fd, kSetEnable, kDisableOutput);
    close(fd);
    if (ret != 0) {
        NPU_LOG_ERR("ioctl close pwm enable failed. err is %d", ret);
        return kIoctlFailed;
    }
    return NPU_OK;
}

int save_usr_pwm_set(uint32_t value)
{
    // This special value asks for the ratio now in force; the query overwrites the local
    // parameter, and a failure returns before the file is touched.
    if (value == NPU_PWM_SAVED_CURRENT) {
        int ret = get_pwm_duty_ratio(&value);
        if (ret != NPU_OK) {
            NPU_LOG_ERR("get pwm duty ratio error.");
            return ret;
        }
    }
    // Always three digits with leading zeros and no terminator: 7 is stored as 007, 100 as 100.
    const char digits[3] = {static_cast<char>('0' + value / 100 % 10), static_cast<char>('0' + value / 10 % 10),
                            static_cast<char>('0' + value % 10)};
    // Written by root: a link in the file's place is refused, not followed.
    std::string path = zentra::SysPath(kFanConfig);
    if (path.empty() || npu_write_file(path.c_str(), digits, sizeof(digits), kFanConfigMode) != NPU_OK) {
        NPU_LOG_ERR("fwrite error.errno is %d", errno);
        return NPU_ERR_FILE;
    }
    return NPU_OK;
}
