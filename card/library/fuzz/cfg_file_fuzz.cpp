// The readers of the saved configuration files on any content: byte 0 picks
// the file (/etc/vnpu.cfg or /etc/npu_dev_syslog.cfg), the rest is what it
// holds. Every reader and change of that file runs on it in a host tree of
// the fuzzer's own (ZENTRA_SYSROOT), with the file written afresh each time.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vcmi.h"

namespace {

std::string g_root;

void WriteFile(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::abort();
    }
    std::fclose(f);
}

void VnpuReaders()
{
    unsigned int flag = 0;
    (void)vcmi_cfg_get_config_recover_mode(&flag);
    int exist = 0;
    (void)vcmi_cfg_card_exist_vnpu_config(0, &exist);
    (void)vcmi_cfg_chip_exist_vnpu_config(0, 1, &exist);
    vcmi_vnpu_create_info info{};
    (void)vcmi_cfg_get_create_vnpu_template(0, 1, &info);
    vcmi_vnpu_created created{};
    created.vdev_id = 2;
    (void)vcmi_cfg_insert_creat_vnpu_cmdline(0, &created, 0, 0, "vir02");
    (void)vcmi_cfg_insert_destroy_vnpu_cmdline(0, 1, 0, 0);
    (void)vcmi_cfg_set_config_recover_mode(0);
}

void SyslogReaders()
{
    unsigned int mode = 0;
    (void)vcmi_cfg_get_syslog_mode(&mode);
    char cmd[512];
    (void)vcmi_check_syslog_cfg_legal(cmd, sizeof(cmd));
    (void)vcmi_set_syslog_cfg_recover_mode(1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char dir[] = "/tmp/cfg-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::abort();
    }
    g_root = dir;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_root, ec);
    });
    for (const char *sub : {"/etc", "/run", "/var", "/var/log", "/proc", "/proc/self"}) {
        mkdir((g_root + sub).c_str(), 0700);
    }
    WriteFile(g_root + "/proc/self/cgroup", reinterpret_cast<const uint8_t *>("0::/\n"), 5);
    setenv("ZENTRA_SYSROOT", g_root.c_str(), 1);
    setenv("ZENTRA_SLEEP_SCALE", "0", 1);
    if (vcmi_cfg_create_lock_dir() != VCMI_OK || vcmi_cfg_create_syslog_lock_dir() != VCMI_OK) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    bool vnpu = (data[0] & 1) == 0;
    WriteFile(g_root + (vnpu ? "/etc/vnpu.cfg" : "/etc/npu_dev_syslog.cfg"), data + 1, size - 1);
    if (vnpu) {
        VnpuReaders();
    } else {
        SyslogReaders();
    }
    // The log lines of the readers' complaints would only grow.
    unlink((g_root + "/var/log/cardtools_LOG_ERR.log").c_str());
    unlink((g_root + "/var/log/cardtools_LOG_OP.log").c_str());
    unlink((g_root + "/var/log/cardtools_LOG_INFO.log").c_str());
    return 0;
}
