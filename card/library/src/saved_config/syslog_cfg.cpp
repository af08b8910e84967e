// /etc/npu_dev_syslog.cfg: whether device-log collection is permanent, and
// the command a service outside the library runs at boot to start it. That
// command is only ever stored as the library builds it from a checked level
// and a checked path, never as text handed in.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "saved_config/cfg_file.h"
#include "seam/sysroot.h"
#include "vcmi_cfg.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"

namespace {

constexpr char kModeKey[] = "syslog_persistence_config_mode:";
constexpr char kModeEnable[] = "syslog_persistence_config_mode:enable";
constexpr char kModeLineEnable[] = "syslog_persistence_config_mode:enable\n";
constexpr char kModeLineDisable[] = "syslog_persistence_config_mode:disable\n";
constexpr char kCommandHead[] = "/usr/local/bin/npuctl set -t sys-log-dump -s ";
constexpr char kPathOption[] = " -f ";
constexpr char kConfirm[] = "\ny";
constexpr size_t kInsertMargin = 513;
constexpr size_t kPathMax = 255;

bool IsSafePathChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
           c == '.' || c == '-';
}

// An absolute path of safe characters that names an existing file or
// directory by its canonical name (no links, no "." or ".." steps).
bool IsCanonicalSafePath(const std::string &path)
{
    if (path.empty() || path.size() > kPathMax || path[0] != '/') {
        return false;
    }
    for (char c : path) {
        if (!IsSafePathChar(c)) {
            return false;
        }
    }
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return false;
    }
    bool same = path == real;
    std::free(real);
    return same;
}

std::string ModeLine(unsigned int mode)
{
    return mode == 1 ? kModeLineEnable : kModeLineDisable;
}

// The command as stored (without the confirmation): the level and the path
// it names, or false when the text is not exactly such a command.
bool ParseCommand(const std::string &text, int *level, std::string *path)
{
    const size_t head = sizeof(kCommandHead) - 1;
    const size_t opt = sizeof(kPathOption) - 1;
    if (text.size() < head + 1 + opt + 1 || text.compare(0, head, kCommandHead) != 0) {
        return false;
    }
    char digit = text[head];
    if (digit < '0' + VCMI_SYSLOG_LEVEL_MIN || digit > '0' + VCMI_SYSLOG_LEVEL_MAX ||
        text.compare(head + 1, opt, kPathOption) != 0) {
        return false;
    }
    *level = digit - '0';
    *path = text.substr(head + 1 + opt);
    return IsCanonicalSafePath(*path);
}

int LoadSyslogCfg(CfgContent *content)
{
    FILE *f = nullptr;
    int ret = CfgOpen(kSyslogCfg, &f);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_syslog_open_file failed. ret is %d", ret);
        return VCMI_ERR_OPEN_FILE;
    }
    ret = CfgRead(kSyslogCfg, f, content);
    std::fclose(f);
    return ret;
}

int RewriteSyslogCfg(const std::string &text)
{
    int ret = CfgRewrite(kSyslogCfg, text);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_syslog_write_to_file failed, ret is %d", ret);
    }
    return ret;
}

// Line 2 of a legal file: the command as the library stores it, with its
// line end.
bool IsLegalCommandLine(const std::string &line)
{
    if (line.empty() || line.back() != '\n') {
        return false;
    }
    int level = 0;
    std::string path;
    return ParseCommand(line.substr(0, line.size() - 1), &level, &path);
}

}  // namespace

extern "C" {

int vcmi_cfg_create_syslog_lock_dir(void)
{
    return CfgMakeLockDir("npu_dev_syslog_cfg_lock");
}

int vcmi_cfg_syslog_set_lock(int *fd, int cycles, const char *lock_path)
{
    if (fd == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    return CfgLock(kSyslogCfg.lockFunc, lock_path, cycles, fd);
}

int vcmi_cfg_syslog_open_file(FILE **stream)
{
    if (stream == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    return CfgOpen(kSyslogCfg, stream);
}

int vcmi_cfg_syslog_write_to_file(const char *text, unsigned int len)
{
    if (text == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    return CfgRewrite(kSyslogCfg, std::string(text, len));
}

int vcmi_cfg_build_syslog_cmdline(int level, const char *path, char *cmdline, size_t cmdline_len)
{
    if (path == nullptr || cmdline == nullptr || cmdline_len == 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    cmdline[0] = '\0';
    if (level < VCMI_SYSLOG_LEVEL_MIN || level > VCMI_SYSLOG_LEVEL_MAX || !IsCanonicalSafePath(path)) {
        VCMI_LOG_ERR("sys-log-dump level %d or path is invalid.", level);
        return VCMI_ERR_INVALID_PARA;
    }
    if (VcmiFormat(cmdline, cmdline_len, "%s%d%s%s%s", kCommandHead, level, kPathOption, path, kConfirm) != 0) {
        VCMI_LOG_ERR("snprintf_s failed, ret is %d", VCMI_ERR_SECURE_FUNC);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

int vcmi_cfg_insert_syslog_persistence_cmdline(const char *cmdline)
{
    if (cmdline == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    // Only what the library would build itself is stored, rebuilt from the
    // checked values.
    std::string text(cmdline);
    int level = 0;
    std::string path;
    const size_t confirm = sizeof(kConfirm) - 1;
    if (text.size() <= confirm || text.compare(text.size() - confirm, confirm, kConfirm) != 0 ||
        !ParseCommand(text.substr(0, text.size() - confirm), &level, &path)) {
        VCMI_LOG_ERR("sys-log-dump command is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    char built[VCMI_PCIE_TEXT_LEN];
    int ret = vcmi_cfg_build_syslog_cmdline(level, path.c_str(), built, sizeof(built));
    if (ret != VCMI_OK) {
        return ret;
    }
    CfgLockGuard lock(kSyslogCfg);
    if (!lock.Held()) {
        return VCMI_ERR_CONFLICT;
    }
    CfgContent content;
    ret = LoadSyslogCfg(&content);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (content.lines.empty()) {
        VCMI_LOG_ERR("vcmi_cfg_insert_syslog_cmdline_to_buffer cmdline %s failed. ret is %d", built,
                     VCMI_ERR_OPEN_FILE);
        return VCMI_ERR_OPEN_FILE;
    }
    std::string newText = content.lines[0] + built;
    ret = CfgCheckRoom(content, kInsertMargin, newText);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_insert_syslog_cmdline_to_buffer cmdline %s failed. ret is %d", built, ret);
        return ret;
    }
    return RewriteSyslogCfg(newText);
}

int vcmi_set_syslog_cfg_recover_mode(unsigned int mode)
{
    CfgLockGuard lock(kSyslogCfg);
    if (!lock.Held()) {
        VCMI_LOG_ERR("vcmi_cfg_syslog_set_lock failed. ret is %d", VCMI_ERR_CONFLICT);
        return VCMI_ERR_CONFLICT;
    }
    CfgContent content;
    int ret = LoadSyslogCfg(&content);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_syslog_open_file. ret is %d", ret);
        return VCMI_ERR_OPEN_FILE;
    }
    std::string text;
    for (const std::string &line : content.lines) {
        text += line.rfind(kModeKey, 0) == 0 ? ModeLine(mode) : line;
    }
    ret = CfgCheckRoom(content, kInsertMargin, text);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_set_syslog_mode failed. ret is %d", ret);
        return VCMI_ERR_OPEN_FILE;
    }
    return RewriteSyslogCfg(text) == VCMI_OK ? VCMI_OK : VCMI_ERR_OPEN_FILE;
}

int vcmi_cfg_get_syslog_mode(unsigned int *flag)
{
    return CfgReadSwitch(kSyslogCfg, LoadSyslogCfg, kModeKey, kModeEnable, flag);
}

int vcmi_cfg_syslog_clear_file(unsigned int mode)
{
    CfgLockGuard lock(kSyslogCfg);
    if (!lock.Held()) {
        return VCMI_ERR_CONFLICT;
    }
    // A failed write is reported and leaves the old file; collection must
    // not stay permanent behind the caller's back.
    int ret = CfgRewrite(kSyslogCfg, ModeLine(mode));
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("fwrite error.errno is %d", errno);
        return VCMI_ERR_OPEN_FILE;
    }
    VCMI_LOG_OP("vcmi_cfg_syslog_clear_file success");
    return VCMI_OK;
}

int vcmi_check_syslog_cfg_legal(char *cmdline, unsigned int cmdline_len)
{
    if (cmdline == nullptr || cmdline_len == 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    CfgLockGuard lock(kSyslogCfg);
    if (!lock.Held()) {
        return VCMI_ERR_CONFLICT;
    }
    (void)memset_s(cmdline, cmdline_len, 0, cmdline_len);
    std::string real;
    int ret = CfgRealPath(kSyslogCfg, &real);
    FILE *f = ret == VCMI_OK ? CfgOpenForReading(real) : nullptr;
    if (f == nullptr) {
        VCMI_LOG_ERR("vcmi_cfg_check_syslog_cfg_legal failed. ret is %d", VCMI_ERR_OPEN_FILE);
        return VCMI_ERR_OPEN_FILE;
    }
    CfgContent content;
    ret = CfgRead(kSyslogCfg, f, &content);
    std::fclose(f);
    const std::vector<std::string> &lines = content.lines;
    if (ret == VCMI_OK) {
        bool legal = (lines.size() == 1 || lines.size() == 3) &&
                     (lines[0] == kModeLineEnable || lines[0] == kModeLineDisable);
        if (legal && lines.size() == 3) {
            if (!IsLegalCommandLine(lines[1])) {
                VCMI_LOG_ERR("vcmi_cfg_syslog_check_cmdline_legal failed. ret is %d", VCMI_SYSLOG_CFG_NOT_LEGAL);
                legal = false;
            } else if (lines[2] != "y") {
                legal = false;
            }
        }
        ret = legal ? VCMI_OK : VCMI_SYSLOG_CFG_NOT_LEGAL;
        if (legal && lines.size() == 3 && strcpy_s(cmdline, cmdline_len, lines[1].c_str()) != 0) {
            VCMI_LOG_ERR("strcpy_s failed. ret is %d", VCMI_ERR_SECURE_FUNC);
            ret = VCMI_ERR_INTERNAL;
        }
    }
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_check_syslog_cfg_legal failed. ret is %d", ret);
    }
    return ret;
}

}  // extern "C"
