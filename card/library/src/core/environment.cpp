// Where the library runs: root or not, virtual machine, container. Every
// probe reads the host through the sysroot seam and runs its tools with an
// argument vector; output is searched here instead of through a shell pipe.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "seam/run.h"
#include "seam/sysroot.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "zentra_hal.h"
#include "vcmi_file.h"

namespace {

// Output (standard output and error together) of a fixed host program.
std::string ToolOutput(const char *program, std::vector<std::string> args = {})
{
    // The resolved path becomes argv[0] and the arguments follow as separate elements, so nothing
    // is split or expanded by a shell. Only the text comes back; the exit status is dropped, so
    // callers judge by content alone.
    std::vector<std::string> argv{zentra::SysPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    zentra::RunOptions opts;
    opts.capture = true;
    return zentra::Run(argv, opts).output;
}

// One needle on one accepted line is enough, and empty text gives false. Matching is
// case-sensitive, which is why callers list spellings such as "xen" and "Xen" separately. A
// filter, when given, sees the line before the needles do.
bool AnyLineHas(const std::string &text, std::initializer_list<const char *> needles,
                bool (*lineFilter)(const std::string &) = nullptr)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // A last line without a newline is still searched: pos then jumps to the end of the text
        // and the loop stops.
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (lineFilter != nullptr && !lineFilter(line)) {
            continue;
        }
        for (const char *n : needles) {
            if (line.find(n) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

bool IsSpace(char c)
{
    // The cast matters: passing a negative char to isspace is undefined, and bytes above 127 can
    // be negative.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A mount line whose mount point is "/": the root file system.
bool MountsRoot(const std::string &line)
{
    // The bounds keep line[i - 1] and line[i + 1] inside the string. "overlay on / type overlay"
    // matches at its lone slash; "/dev/sda1 on /boot type ext4" does not, as neither later slash
    // has blanks on both sides.
    for (size_t i = 1; i + 1 < line.size(); ++i) {
        if (line[i] == '/' && IsSpace(line[i - 1]) && IsSpace(line[i + 1])) {
            return true;
        }
    }
    return false;
}

bool FileExists(const char *fixedPath)
{
    std::string p = zentra::SysPath(fixedPath);
    struct stat st;
    // An empty resolved path counts as a missing file. stat follows links, so a dangling link
    // counts as missing too.
    return !p.empty() && stat(p.c_str(), &st) == 0;
}

int RunSilentTool(const char *program, const char *arg)
{
    std::string path = zentra::SysPath(program);
    // The vector points into path, which must therefore outlive the call; the null entry ends the
    // list.
    std::vector<char *> argv{path.data(), const_cast<char *>(arg), nullptr};
    return vcmi_run_silent(argv.data());
}

}  // namespace

VcmiEnvCache g_vcmiEnv = {0, 0, 0};

extern "C" {

int vcmi_is_nonroot_user(void)
{
    return zentra_geteuid() != 0 ? 1 : 0;
}

// The firmware text is searched first; systemd-detect-virt is run only when no marker was found
// there, and its exit status 0 means a virtual machine.
int vcmi_detect_vm(void)
{
    std::string dmi = ToolOutput("/usr/sbin/dmidecode");
    if (AnyLineHas(dmi, {"xen", "Xen", "VMware", "OpenStack", "KVM Virtual Machine"})) {
        return 1;
    }
    // QEMU counts only directly after its "Manufacturer: " label, so a mention elsewhere in the
    // text is no match.
    if (AnyLineHas(dmi, {"Manufacturer: QEMU", "Manufacturer: qemu"})) {
        return 1;
    }
    return RunSilentTool("/usr/bin/systemd-detect-virt", "-v") == 0 ? 1 : 0;
}

int vcmi_is_in_docker_by_cgroup_file(void)
{
    std::string path = zentra::SysPath("/proc/self/cgroup");
    FILE *f = path.empty() ? nullptr : vcmi_fopen_regular(path.c_str());
    if (f == nullptr) {
        // An unreadable cgroup file is answered with 1: the process is then treated as being in a
        // container, and the later container probes are skipped.
        VCMI_LOG_ERR("vcmi_is_in_docker call open failed.");
        return 1;
    }
    char line[1024];
    int found = 0;
    while (found == 0 && std::fgets(line, sizeof(line), f) != nullptr) {
        // Lowercasing in place lets the two markers match in any case, e.g.
        // "/system.slice/Docker-ab12.scope" through "docker-" and "/docker/ab12" through
        // "docker/".
        for (char *p = line; *p != '\0'; ++p) {
            *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        }
        if (std::strstr(line, "docker-") != nullptr || std::strstr(line, "docker/") != nullptr) {
            found = 1;
        }
    }
    std::fclose(f);
    return found;
}

int vcmi_has_dockerenv_file(void)
{
    return FileExists("/.dockerenv") ? 1 : 0;
}

int vcmi_detect_container_by_files(void)
{
    return (vcmi_is_in_docker_by_cgroup_file() || vcmi_has_dockerenv_file()) ? 1 : 0;
}

int vcmi_detect_container_by_tools(void)
{
    if (RunSilentTool("/usr/bin/systemd-detect-virt", "-c") == 0) {
        return 1;
    }
    for (const char *mount : {"/bin/mount", "/usr/bin/mount"}) {
        std::string out = ToolOutput(mount);
        // Only the root mount is examined. A host that merely runs containers lists mounts such as
        // "/var/lib/docker/overlay2/x/merged", and those must not make it look like a container.
        if (AnyLineHas(out, {"isulad", "docker", "containers"}, MountsRoot)) {
            return 1;
        }
    }
    return 0;
}

void vcmi_init_env_flags(void)
{
    g_vcmiEnv.nonroot = vcmi_is_nonroot_user();
    g_vcmiEnv.vm = vcmi_detect_vm();
    // The file checks come first, and the tools are started only when both files give no sign.
    g_vcmiEnv.container = (vcmi_detect_container_by_files() || vcmi_detect_container_by_tools()) ? 1 : 0;
}

int vcmi_get_nonroot_flag(void)
{
    return g_vcmiEnv.nonroot;
}

int vcmi_get_vm_flag(void)
{
    return g_vcmiEnv.vm;
}

int vcmi_get_container_flag(void)
{
    return g_vcmiEnv.container;
}

int vcmi_is_root_on_physical_machine(void)
{
    // This reads the cache alone, so vcmi_init_env_flags must have run: the initial zeros would
    // also yield 1.
    return (!g_vcmiEnv.nonroot && !g_vcmiEnv.vm && !g_vcmiEnv.container) ? 1 : 0;
}

int vcmi_is_physical_machine(void)
{
    return (!g_vcmiEnv.vm && !g_vcmiEnv.container) ? 1 : 0;
}

int vcmi_is_root_in_vm(void)
{
    // Both answers are probed afresh here, so each call runs the detection tools again instead of
    // reading the cache.
    return (vcmi_detect_vm() && !vcmi_is_nonroot_user()) ? 1 : 0;
}

int vcmi_is_root_in_container(void)
{
    return (g_vcmiEnv.container && !vcmi_is_nonroot_user()) ? 1 : 0;
}

int vcmi_check_run_in_privileged_docker(void)
{
    int flag = 0;
    if (vcmi_get_environment_flag(&flag) != VCMI_OK) {
        VCMI_LOG_ERR("Failed to get environment flag.\n");
        return 0;
    }
    // The driver-container values give 0 here, as does a failed lookup above.
    return (flag == VCMI_ENV_CONTAINER_ON_PHYSICAL || flag == VCMI_ENV_CONTAINER_IN_VM) ? 1 : 0;
}

int vcmi_is_root_in_privileged_docker(void)
{
    return (vcmi_check_run_in_privileged_docker() && !vcmi_is_nonroot_user()) ? 1 : 0;
}

int vcmi_is_root_in_privileged_docker_not_vm(void)
{
    return (vcmi_check_run_in_privileged_docker() && !vcmi_is_nonroot_user() && !g_vcmiEnv.vm) ? 1 : 0;
}

int vcmi_determine_environment_flag(unsigned int host_flag, unsigned int driver_container_flag, int container_flag,
                                    int *env_flag)
{
    if (env_flag == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    // Any host flag other than this one value is treated as a virtual machine.
    bool physical = host_flag == DEVDRV_HOST_PHY_MACH_FLAG;
    // A driver container takes precedence: with driver_container_flag 1 and container_flag 1 on a
    // physical host, the result is VCMI_ENV_DRIVER_CONTAINER_ON_PHYSICAL.
    if (driver_container_flag == 1) {
        *env_flag = physical ? VCMI_ENV_DRIVER_CONTAINER_ON_PHYSICAL : VCMI_ENV_DRIVER_CONTAINER_IN_VM;
    } else if (container_flag != 0) {
        *env_flag = physical ? VCMI_ENV_CONTAINER_ON_PHYSICAL : VCMI_ENV_CONTAINER_IN_VM;
    } else {
        *env_flag = physical ? VCMI_ENV_PHYSICAL : VCMI_ENV_VM;
    }
    return VCMI_OK;
}

int vcmi_get_environment_flag(int *env_flag)
{
    if (env_flag == nullptr) {
        VCMI_LOG_ERR("env_flag is NULL.\n");
        return VCMI_ERR_INVALID_PARA;
    }
    int cards[VCMI_MAX_CARD_NUM] = {0};
    int cardNum = 0;
    int ret = vcmi_get_card_list(&cardNum, cards, VCMI_MAX_CARD_NUM);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get card num list fail. ret is %d\n", ret);
        return ret;
    }
    unsigned int hostFlag = 0;
    bool found = false;
    // Device 0 of the first card that answers speaks for the host. If card one fails and card two
    // succeeds, card three is not asked.
    for (int i = 0; i < cardNum && !found; ++i) {
        unsigned int logicId = 0;
        ret = vcmi_get_device_logic_id(&logicId, cards[i], 0);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("get device logic id fail. ret is %d\n", ret);
            continue;
        }
        ret = devdrv_get_host_phy_mach_flag(logicId, &hostFlag);
        if (ret != 0) {
            VCMI_LOG_INFO("get host phy mach flag fail. ret is %d\n", ret);
            continue;
        }
        found = true;
    }
    // Failure needs at least one card and no answer from any; with an empty card list hostFlag
    // stays 0 and the lookup goes on.
    if (cardNum > 0 && !found) {
        return VCMI_ERR_INTERNAL;
    }
    unsigned int driverContainer = 0;
    ret = dmanage_get_container_flag(&driverContainer);
    if (ret != 0) {
        VCMI_LOG_ERR("dmanage_get_container_flag call error. err is %d\n", ret);
        return VCMI_ERR_INTERNAL;
    }
    // The container part comes from the cache, so the environment flags must be filled before this
    // call.
    ret = vcmi_determine_environment_flag(hostFlag, driverContainer, g_vcmiEnv.container, env_flag);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_determine_environment_flag call error. err is %d\n", ret);
    }
    return ret;
}

}  // extern "C"
