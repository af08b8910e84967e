// Device-log collectors: started with an argument vector (the seam's spawn)
// in a session of their own, so they outlive the caller, found again by their exact
// argument vector in the process list and stopped with kill(2), a kill
// reaching the collector's whole process group. The operator's folder is
// opened once; the card folder is reached, made, pruned and entered by
// descriptor, so no link below the operator's folder is ever followed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "seam/spawn.h"
#include "seam/sysroot.h"
#include "vcmi_cfg.h"
#include "vcmi_devlog.h"
#include "vcmi_device.h"
#include "vcmi_dir.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"
#include "vcmi_env.h"

namespace {

constexpr const char *kOptions[VCMI_DEVLOG_OPTIONS] = {
    "--sys_log_num", "--sys_log_size", "--event_log_num", "--event_log_size", "--sec_log_num",    "--sec_log_size",
    "--fw_log_num",  "--fw_log_size",  "--stackcore_num", "--bbox_num",       "--fault_event_num",
};

constexpr int kLevels[VCMI_DEVLOG_LEVELS][VCMI_DEVLOG_OPTIONS] = {
    {2, 10, 2, 10, 2, 10, 2, 10, 10, 200, 2},
    {5, 10, 5, 10, 5, 10, 5, 10, 25, 500, 5},
    {10, 10, 10, 10, 10, 10, 10, 10, 50, 1000, 10},
};
static_assert(sizeof(kLevels) / sizeof(kLevels[0]) == 3, "three levels");
static_assert(sizeof(kLevels[0]) / sizeof(kLevels[0][0]) == 11, "eleven options a level");

constexpr int kMaxChips = 1024;
constexpr mode_t kCardDirMode = 0750;
constexpr char kSyslogDefault[] = "syslog_persistence_config_mode:disable\n";

std::string ProgramPath() { return zentra::SysPath(VCMI_LOG_REPORT_PROGRAM); }

// The argument vector of a chip's collector; its first five items are the
// key by which a running collector is found.
std::vector<std::string> CollectorArgs(unsigned int logicId, int level)
{
    std::vector<std::string> args{ProgramPath(), "report", "--permanent", "-d", std::to_string(logicId)};
    for (int i = 0; i < VCMI_DEVLOG_OPTIONS; ++i) {
        args.emplace_back(kOptions[i]);
        args.push_back(std::to_string(kLevels[level - 1][i]));
    }
    return args;
}

// The command line of a process as its items. A process may end while its
// file is read (the read then fails with ESRCH): that gives what was read,
// never an exception out of the library. A collector's line is short; more
// than 64 KiB is not read.
std::vector<std::string> CmdlineOf(const std::string &procDir)
{
    std::string raw;
    int fd = vcmi_open_regular_file((procDir + "/cmdline").c_str());
    if (fd >= 0) {
        char buf[4096];
        while (raw.size() < 64 * 1024) {
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            raw.append(buf, static_cast<size_t>(n));
        }
        close(fd);
    }
    std::vector<std::string> items;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) {
            end = raw.size();
        }
        items.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// A collector of the chip with this logic id (any chip when logicId < 0).
bool IsCollector(const std::vector<std::string> &args, long long logicId)
{
    if (args.size() < 5 || args[0] != ProgramPath() || args[1] != "report" || args[2] != "--permanent" ||
        args[3] != "-d") {
        return false;
    }
    return logicId < 0 || args[4] == std::to_string(logicId);
}

// Process ids of the collectors of a chip, in process-list order. The list
// is this machine's own /proc, not a path of the described host: the
// collectors are processes started here, and a signal goes to a process id
// of this machine. A collector is known by its program path, which carries
// the host tree's prefix, so a search only ever finds collectors started
// for the same host tree.
std::vector<pid_t> FindCollectors(long long logicId)
{
    std::vector<pid_t> pids;
    const std::string proc = "/proc";
    DIR *dir = opendir(proc.c_str());
    if (dir == nullptr) {
        return pids;
    }
    while (struct dirent *e = readdir(dir)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 1) {
            continue;
        }
        if (IsCollector(CmdlineOf(proc + "/" + e->d_name), logicId)) {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// A collector started here leads a session (and so a process group) of its
// own: the whole group is killed, so nothing the collector started outlives
// it. One found that leads no group is killed alone.
void KillCollectors(long long logicId)
{
    for (pid_t pid : FindCollectors(logicId)) {
        if (getpgid(pid) != pid || kill(-pid, SIGKILL) != 0) {
            (void)kill(pid, SIGKILL);
        }
    }
}

// Closes a descriptor when it goes out of scope.
struct DirFd {
    int fd = -1;
    ~DirFd()
    {
        if (fd >= 0) {
            (void)close(fd);
        }
    }
};

// Keeps the two newest dump folders of the open card folder, removing the
// older ones with everything in them. Entries are looked at without
// following a link (the listing may not give the type), and a link or a
// plain file with a dump folder's name is left alone.
int PruneDumpDirs(int cardFd)
{
    int listFd = openat(cardFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (dir == nullptr) {
        if (listFd >= 0) {
            (void)close(listFd);
        }
        return VCMI_ERR_OPEN_FILE;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir)) {
        if (names.size() >= VCMI_DUMP_DIRS_MAX) {
            break;
        }
        struct stat st;
        if ((e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) && vcmi_is_dump_dir_name(e->d_name) &&
            fstatat(cardFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i + VCMI_DUMP_DIRS_KEPT < names.size(); ++i) {
        if (vcmi_remove_tree_at(cardFd, names[i].c_str()) != 0) {
            VCMI_LOG_ERR("excute cmd failed. err is %d.", errno);
            return VCMI_ERR_INTERNAL;
        }
    }
    return VCMI_OK;
}

// The operator's folder (or a card folder given whole): a full path is
// opened name by name from "/", so a link anywhere on the way is refused,
// not only one at its last name (the folder is named by its canonical path,
// and a folder on the way may be another user's, who can swap it for a link
// after the path was checked).
int OpenLogFolder(const char *path)
{
    return path[0] == '/' ? vcmi_dir_open_path("/", path + 1, 0, 0) : vcmi_dir_open(path);
}

// What a refused folder is, for the log line.
const char *RefusalOf(int err)
{
    return err == ELOOP ? "a link" : (err == ENOTDIR ? "not a folder" : "not usable");
}

}  // namespace

extern "C" {

const char *vcmi_devlog_option_name(int index)
{
    return index >= 0 && index < VCMI_DEVLOG_OPTIONS ? kOptions[index] : nullptr;
}

int vcmi_devlog_option_value(int level, int index)
{
    if (level < 1 || level > VCMI_DEVLOG_LEVELS || index < 0 || index >= VCMI_DEVLOG_OPTIONS) {
        return -1;
    }
    return kLevels[level - 1][index];
}

int vcmi_is_dump_dir_name(const char *name)
{
    if (name == nullptr || std::strlen(name) != VCMI_DUMP_NAME_LEN) {
        return 0;
    }
    for (int i : {4, 7, 10, 13, 16}) {
        if (name[i] != '-') {
            return 0;
        }
    }
    return 1;
}

int vcmi_delete_extra_dev_syslog(const char *card_directory)
{
    if (card_directory == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    DirFd card;
    card.fd = OpenLogFolder(card_directory);
    if (card.fd < 0) {
        return errno == ENOENT ? VCMI_OK : VCMI_ERR_OPEN_FILE;
    }
    return PruneDumpDirs(card.fd);
}

int vcmi_set_npu_syslog_dump(int card_id, unsigned int logic_id, int level, const char *directory)
{
    if (directory == nullptr || level < 1 || level > VCMI_DEVLOG_LEVELS) {
        VCMI_LOG_ERR("input para is invalid. level=%d", level);
        return VCMI_ERR_INVALID_PARA;
    }
    char cardName[32];
    if (VcmiFormat(cardName, sizeof(cardName), "card-id-%d", card_id) != 0) {
        VCMI_LOG_ERR("call sprintf_s fail.ret is %d.", -1);
        return VCMI_ERR_SECURE_FUNC;
    }
    // The operator's folder is opened once; its card folder is looked at,
    // pruned, made and entered only through that descriptor: a link, FIFO
    // or file in the card folder's place is refused and left as it is.
    DirFd root;
    root.fd = OpenLogFolder(directory);
    if (root.fd < 0 && errno == ENOENT) {
        VCMI_LOG_ERR("Excute cmd failed. err is %d.", errno);
        return VCMI_ERR_INTERNAL;
    }
    if (root.fd < 0) {
        VCMI_LOG_ERR("the log folder is %s, refused. errno is %d.", RefusalOf(errno), errno);
        VCMI_LOG_ERR("delete extra syslog failed.ret is %d.", VCMI_ERR_OPEN_FILE);
        return VCMI_ERR_OPEN_FILE;
    }
    DirFd card;
    card.fd = vcmi_dir_open_child(root.fd, cardName, 0, 0, nullptr);
    int ret = VCMI_OK;
    if (card.fd >= 0) {
        ret = PruneDumpDirs(card.fd);
    } else if (errno != ENOENT) {
        VCMI_LOG_ERR("%s is %s, refused. errno is %d.", cardName, RefusalOf(errno), errno);
        ret = VCMI_ERR_OPEN_FILE;
    }
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("delete extra syslog failed.ret is %d.", ret);
        return ret;
    }
    if (card.fd < 0) {
        card.fd = vcmi_dir_open_child(root.fd, cardName, VCMI_DIR_CREATE, kCardDirMode, nullptr);
        if (card.fd < 0) {
            VCMI_LOG_ERR("Excute cmd failed. err is %d.", errno);
            return VCMI_ERR_INTERNAL;
        }
    }
    std::vector<std::string> args = CollectorArgs(logic_id, level);
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    zentra::SpawnRequest req;
    req.program = argv[0];
    req.argv = argv.data();
    req.stdinFd = null;
    req.stdoutFd = null;
    req.stderrFd = null;
    // The collector starts in the folder that was checked, not in whatever
    // its path names by then.
    req.workDirFd = card.fd;
    req.newSession = true;
    pid_t pid = -1;
    int err = zentra::Spawn(req, &pid);
    if (null >= 0) {
        (void)close(null);
    }
    if (err != 0) {
        VCMI_LOG_ERR("Excute cmd failed. err is %d.", err);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

void vcmi_npu_kyn_env_clean(int card_id)
{
    if (card_id == -1) {
        KillCollectors(-1);
        return;
    }
    int chips = 0;
    int mcu = -1;
    int cpu = -1;
    if (vcmi_get_device_id_in_card(card_id, &chips, &mcu, &cpu) != VCMI_OK || chips <= 0) {
        chips = 1;
    }
    for (int chip = 0; chip < chips; ++chip) {
        unsigned int logicId = 0;
        int ret = vcmi_get_device_logic_id(&logicId, card_id, chip);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
            return;
        }
        KillCollectors(logicId);
    }
}

int vcmi_npu_syslog_collector_running(unsigned int logic_id)
{
    return FindCollectors(static_cast<long long>(logic_id)).empty() ? 0 : 1;
}

int vcmi_clear_npu_syslog_cfg(void)
{
    std::vector<int> ids(kMaxChips);
    int count = 0;
    int ret = vcmi_get_npu_device_list(ids.data(), kMaxChips, &count);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_npu_device_list failed.err is %d", ret);
        return VCMI_ERR_INTERNAL;
    }
    for (int i = 0; i < count; ++i) {
        std::vector<pid_t> pids = FindCollectors(ids[i]);
        if (!pids.empty() && kill(pids.front(), SIGTERM) != 0 && errno != ESRCH) {
            VCMI_LOG_ERR("Failed to run the clear command on system. card_id:%d", ids[i]);
            return VCMI_ERR_INTERNAL;
        }
    }
    return vcmi_clear_syslog_cfg();
}

int vcmi_set_syslog_persistence_cfg(const char *cmdline, int cmdline_len)
{
    if (cmdline == nullptr || cmdline_len <= 0) {
        VCMI_LOG_ERR("cmdline len err, cmdline_len is %d.", cmdline_len);
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = vcmi_cfg_insert_syslog_persistence_cmdline(cmdline);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_insert_syslog_persistence_cmdline failed. err is %d", ret);
    }
    return ret;
}

}  // extern "C"

namespace {

bool SyslogFileExists()
{
    struct stat st;
    std::string path = zentra::SysPath("/etc/npu_dev_syslog.cfg");
    return lstat(path.c_str(), &st) == 0;
}

int WriteSyslogDefault()
{
    int fd = -1;
    if (vcmi_cfg_syslog_set_lock(&fd, VCMI_CFG_LOCK_CYCLES, VCMI_SYSLOG_CFG_LOCK_FILE) != VCMI_OK) {
        return VCMI_ERR_CONFLICT;
    }
    int ret = vcmi_cfg_syslog_write_to_file(kSyslogDefault, sizeof(kSyslogDefault) - 1);
    vcmi_cfg_set_unlock(fd);
    return ret;
}

}  // namespace

extern "C" {

int vcmi_clear_syslog_cfg(void)
{
    char cmdline[512] = {};
    if (!SyslogFileExists() || vcmi_check_syslog_cfg_legal(cmdline, sizeof(cmdline)) != VCMI_OK) {
        return WriteSyslogDefault();
    }
    unsigned int mode = 0;
    int ret = vcmi_cfg_get_syslog_mode(&mode);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_get_config_recover_mode failed. err is %d", ret);
        return ret;
    }
    ret = vcmi_cfg_syslog_clear_file(mode);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_syslog_clear_file failed. err is %d", ret);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

int vcmi_set_syslog_persistence_mode(unsigned int mode)
{
    if (!SyslogFileExists()) {
        int ret = WriteSyslogDefault();
        if (ret != VCMI_OK) {
            return ret;
        }
    }
    char cmdline[512] = {};
    int ret = vcmi_check_syslog_cfg_legal(cmdline, sizeof(cmdline));
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_check_syslog_cfg_legal failed. err is %d", ret);
        return ret;
    }
    ret = vcmi_set_syslog_cfg_recover_mode(mode);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_set_syslog_cfg_recover_mode failed. err is %d", ret);
    }
    return ret;
}

}  // extern "C"
