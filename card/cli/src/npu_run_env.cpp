// Where npuctl runs: root or not, container, virtual machine. The probes
// read the host through the sysroot seam; the tool programs they ask are
// run by the card library's probes (argument vector, no shell).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "seam/sysroot.h"
#include "vcmi.h"
#include "vcmi_file.h"

namespace {

constexpr char kLogUnit[] = "npu_run_env";
constexpr int kCgroupLineLen = 1024;  // lines of up to 1023 characters

}  // namespace

int npu_check_root(void)
{
    if (zentra_geteuid() == 0) {
        return NPU_OK;
    }
    std::puts("This command can be executed only by the root user.");
    return NPU_ERR_PERMISSION;
}

void npu_str_tolower(char *text, int len)
{
    if (text == nullptr) {
        return;
    }
    for (int i = 0; i < len && text[i] != '\0'; ++i) {
        if (text[i] >= 'A' && text[i] <= 'Z') {
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
        }
    }
}

int npu_is_in_docker_by_cgroup_file(void)
{
    std::string path = zentra::SysPath("/proc/self/cgroup");
    FILE *f = path.empty() ? nullptr : vcmi_fopen_regular(path.c_str());
    if (f == nullptr) {
        NPU_LOG_ERR("npu_is_in_docker call open failed.");
        return VCMI_ERR_OPEN_FILE;
    }
    char line[kCgroupLineLen];
    int found = 0;
    while (found == 0 && std::fgets(line, sizeof(line), f) != nullptr) {
        npu_str_tolower(line, sizeof(line));
        found = std::strstr(line, "docker") != nullptr ? 1 : 0;
    }
    std::fclose(f);
    return found;
}

int npu_in_docker_env(void)
{
    // An unreadable cgroup file counts as a container: the safe answer for
    // every rule that asks.
    if (npu_is_in_docker_by_cgroup_file() != 0) {
        return 1;
    }
    std::string marker = zentra::SysPath("/.dockerenv");
    return (!marker.empty() && access(marker.c_str(), F_OK) == 0) ? 1 : 0;
}

int npu_in_container_by_mount(void)
{
    return vcmi_detect_container_by_tools();
}

int npu_is_in_container(void)
{
    return (npu_in_docker_env() || npu_in_container_by_mount()) ? 1 : 0;
}

int npu_is_in_vm(void)
{
    // Only cards and servers can sit in a guest; elsewhere no probe runs.
    if (!npu_is_card_board() && !npu_is_server_board() && vcmi_get_product_type_id() != 17) {
        return 0;
    }
    return vcmi_detect_vm();
}

int npu_is_in_vm_or_container(void)
{
    return (npu_is_in_container() || npu_is_in_vm()) ? 1 : 0;
}
