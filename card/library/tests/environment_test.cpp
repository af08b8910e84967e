/*
 * Checks how the library recognises virtual machines, containers and ordinary users, and which
 * calls it permits as a result. The probe tests build a host from a table row out of files and
 * fake tools, let vcmi_init_env_flags look at it, and then read the flags and the predicates based
 * on them. The permission tests skip the probes and set g_vcmiEnv or g_board_details directly,
 * since the checks read these shared variables. Refusals are also followed into the log files.
 */
#include <gtest/gtest.h>

#include <string>

#include "card_fixture.h"

namespace {

using card_test::CardLibTest;
using testsupport::ScopedEnv;

// A host described by its files and tools; absent tools are not installed.
struct Host {
    // Shown by SCOPED_TRACE, so a failure names its row.
    const char *name;
    const char *cgroup;   // nullptr: /proc/self/cgroup does not open
    bool dockerenv;
    const char *dmidecode;  // output; nullptr: not installed
    // Exit status 0 means "detected" and 1 means "not detected".
    int detectVirtV;        // exit status of systemd-detect-virt -v; -1: not installed
    // Takes effect only when detectVirtV is not -1, because one script answers both options and
    // detectVirtV decides whether it is installed.
    int detectVirtC;        // ... of -c
    const char *mount;      // output of /bin/mount; nullptr: not installed
    const char *usrMount;   // output of /usr/bin/mount
    // This and the next field are the expected flags, not part of the host.
    bool vm;
    bool container;
};

const char kPlainCgroup[] = "0::/init.scope\n";
// The root file system lies on a plain disk, so the mount probe finds no container here.
const char kHostMount[] = "/dev/sda1 on / type ext4 (rw,relatime)\nproc on /proc type proc (rw)\n";

// Most rows give a single sign of a VM or container and keep the rest neutral, so a failing row
// points at one probe. A cgroup file that does not open counts as a container, while missing tools
// count as nothing. Docker in the mount list matters only on the line for "/": the row with a disk
// on /var/lib/docker stays a plain host. Other tests use rows 2 and 4 by index, so add new rows at
// the end.
const Host kHosts[] = {
    {"physical", kPlainCgroup, false, "Manufacturer: Dell Inc.\n", 1, 1, kHostMount, nullptr, false, false},
    {"bare, no tools", kPlainCgroup, false, nullptr, -1, -1, nullptr, nullptr, false, false},
    {"kvm by dmi", kPlainCgroup, false, "Product Name: KVM Virtual Machine\n", 0, 1, kHostMount, nullptr, true, false},
    {"xen by dmi", kPlainCgroup, false, "Manufacturer: Xen\n", 1, 1, kHostMount, nullptr, true, false},
    {"qemu by dmi", kPlainCgroup, false, "Manufacturer: QEMU\n", 1, 1, kHostMount, nullptr, true, false},
    {"qemu in lower case", kPlainCgroup, false, "Manufacturer: qemu\n", 1, 1, kHostMount, nullptr, true, false},
    {"vm by detect-virt", kPlainCgroup, false, "Manufacturer: Acme\n", 0, 1, kHostMount, nullptr, true, false},
    {"docker cgroup", "12:cpu:/docker/abc\n", false, nullptr, -1, -1, nullptr, nullptr, false, true},
    {"Docker- in any case", "0::/system.slice/DOCKER-1234.scope\n", false, nullptr, -1, -1, nullptr, nullptr, false,
     true},
    {"cgroup does not open", nullptr, false, nullptr, -1, -1, nullptr, nullptr, false, true},
    {"dockerenv", kPlainCgroup, true, nullptr, -1, -1, nullptr, nullptr, false, true},
    {"container by detect-virt", kPlainCgroup, false, nullptr, 1, 0, nullptr, nullptr, false, true},
    {"root on overlay of docker", kPlainCgroup, false, nullptr, -1, -1,
     "overlay on / type overlay (rw,upperdir=/var/lib/docker/overlay2/x/diff)\n", nullptr, false, true},
    {"root of a container engine, /usr/bin/mount", kPlainCgroup, false, nullptr, -1, -1, nullptr,
     "/dev/mapper/isulad-1 on / type ext4 (rw)\n", false, true},
    {"docker mounted elsewhere", kPlainCgroup, false, nullptr, -1, -1,
     "/dev/sdb on /var/lib/docker type ext4 (rw)\n/dev/sda1 on / type ext4 (rw)\n", nullptr, false, false},
    {"vm and container", "1:name=systemd:/docker/x\n", false, "Manufacturer: QEMU\n", 1, 1, kHostMount, nullptr, true,
     true},
};

void Describe(const testsupport::Sysroot &root, const Host &h)
{
    // Everything a previous row may have installed goes first; a leftover tool or /.dockerenv
    // would decide the next row. Removing /usr covers dmidecode, systemd-detect-virt and the
    // second mount.
    root.Remove("/proc");
    root.Remove("/.dockerenv");
    root.Remove("/usr");
    root.Remove("/bin");
    if (h.cgroup != nullptr) {
        root.WriteFile("/proc/self/cgroup", h.cgroup);
    }
    if (h.dockerenv) {
        root.WriteFile("/.dockerenv", "");
    }
    if (h.dmidecode != nullptr) {
        root.FakeProgram("/usr/sbin/dmidecode", h.dmidecode);
    }
    if (h.detectVirtV >= 0) {
        // The script prints the same word for both options and in every row, so only the exit
        // status can tell the cases apart. With 0 and 1, "-v" exits 0 (a VM) and any other option
        // exits 1 (no container).
        root.FakeScript("/usr/bin/systemd-detect-virt", "echo kvm-or-docker\n[ \"$1\" = -v ] && exit " +
                                                             std::to_string(h.detectVirtV) + "\nexit " +
                                                             std::to_string(h.detectVirtC) + "\n");
    }
    if (h.mount != nullptr) {
        root.FakeProgram("/bin/mount", h.mount);
    }
    if (h.usrMount != nullptr) {
        root.FakeProgram("/usr/bin/mount", h.usrMount);
    }
}

TEST_F(CardLibTest, VirtualMachineAndContainerProbes)
{
    for (const Host &h : kHosts) {
        SCOPED_TRACE(h.name);
        Describe(root, h);
        // All rows run in one process, so this call must work out every flag anew; a VM flag kept
        // from one row would fail the next plain host.
        vcmi_init_env_flags();
        EXPECT_EQ(vcmi_get_vm_flag(), h.vm ? 1 : 0);
        EXPECT_EQ(vcmi_get_container_flag(), h.container ? 1 : 0);
        EXPECT_EQ(vcmi_is_physical_machine(), (!h.vm && !h.container) ? 1 : 0);
        // The user counts as root here, so the expected value depends on the VM and container
        // flags alone.
        EXPECT_EQ(vcmi_is_root_on_physical_machine(), (!h.vm && !h.container) ? 1 : 0);
    }
}

TEST_F(CardLibTest, FirstProbeThatSucceedsWins)
{
    // This host would be a VM by DMI and by systemd-detect-virt alike, so the flag cannot show
    // which probe answered. The recorded calls can.
    Describe(root, kHosts[2]);  // KVM by DMI
    vcmi_init_env_flags();
    EXPECT_EQ(vcmi_get_vm_flag(), 1);
    auto calls = root.Calls("/usr/bin/systemd-detect-virt");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "-v"), 0) << "systemd-detect-virt -v must not run";

    root.Remove("/proc/self/cgroup");
    // With the cgroup file gone the file probe still answers 1, but it logs the failed open.
    EXPECT_EQ(vcmi_detect_container_by_files(), 1);
    auto err = LogLines("LOG_ERR");
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err.back().find("vcmi_is_in_docker call open failed."), std::string::npos);
}

TEST_F(CardLibTest, RootProbeAndRootPredicates)
{
    Describe(root, kHosts[4]);  // QEMU guest
    {
        // The simulated user id holds until the end of this block; the probe after it sees root
        // again.
        ScopedEnv user("ZENTRA_SIM_UID", std::string("1000"));
        vcmi_init_env_flags();
        EXPECT_EQ(vcmi_get_nonroot_flag(), 1);
        EXPECT_EQ(vcmi_is_nonroot_user(), 1);
        // The host is a VM, but the predicate needs root as well.
        EXPECT_EQ(vcmi_is_root_in_vm(), 0);
    }
    vcmi_init_env_flags();
    EXPECT_EQ(vcmi_get_nonroot_flag(), 0);
    EXPECT_EQ(vcmi_is_root_in_vm(), 1);
    EXPECT_EQ(vcmi_is_root_on_physical_machine(), 0);
    EXPECT_EQ(vcmi_is_root_in_container(), 0);
}

TEST_F(CardLibTest, DeviceInfoPermissionClasses)
{
    // Columns: command, return code, permission class. The accepted numbers have gaps: 0x8001 and
    // 0x8003 pass while 0x8002 between them is refused.
    const struct {
        unsigned int mainCmd;
        int ret;
        int cls;
    } rows[] = {
        {0, 0, 0},  {12, 0, 0},      {13, 0, 3},     {17, 0, 0},      {50, 0, 0},      {51, 0, 1},
        {52, 0, 2}, {53, 0, 1},      {55, 0, 0},     {56, 0, 0},      {0x8000, 0, 0},  {0x8001, 0, 0},
        {0x8003, 0, 0}, {18, -8001, -1}, {54, -8001, -1}, {100, -8001, -1}, {0x8002, -8001, -1},
    };
    for (const auto &r : rows) {
        // Set to -1 before each call, so the refused rows also prove that the output is left
        // untouched.
        int cls = -1;
        EXPECT_EQ(vcmi_get_device_info_permission_type(r.mainCmd, &cls), r.ret) << r.mainCmd;
        EXPECT_EQ(cls, r.cls) << r.mainCmd;
    }
    EXPECT_EQ(vcmi_get_device_info_permission_type(0, nullptr), VCMI_ERR_INVALID_PARA);
}

TEST_F(CardLibTest, DeviceInfoPermissionByEnvironment)
{
    // The three numbers in env are the non-root, VM and container flags, in that order. The
    // columns after them are the results for root on a physical machine, root, and physical
    // machine. The middle rule refuses just the plain user on a physical machine and lets the user
    // in a container or VM pass; the last one ignores the user and refuses containers and VMs.
    const struct {
        const char *name;
        VcmiEnvCache env;
        int class1, class2, class3;
    } rows[] = {
        {"root, physical", {0, 0, 0}, 0, 0, 0},
        {"user, physical", {1, 0, 0}, -8002, -8002, 0},
        {"user, container", {1, 0, 1}, -8002, 0, -8002},
        {"root, container", {0, 0, 1}, -8002, 0, -8002},
        {"user, vm", {1, 1, 0}, -8002, 0, -8002},
    };
    for (const auto &r : rows) {
        g_vcmiEnv = r.env;
        EXPECT_EQ(vcmi_device_info_is_support(VCMI_DEVINFO_ANY), 0) << r.name;
        EXPECT_EQ(vcmi_device_info_is_support(VCMI_DEVINFO_ROOT_ON_PHYSICAL), r.class1) << r.name;
        EXPECT_EQ(vcmi_device_info_is_support(VCMI_DEVINFO_ROOT), r.class2) << r.name;
        EXPECT_EQ(vcmi_device_info_is_support(VCMI_DEVINFO_PHYSICAL), r.class3) << r.name;
    }
    // Refusals are audit lines with the rule's text.
    auto op = LogLines("LOG_OP");
    // The first row is refused nothing, so the first audit line comes from "user, physical" and
    // the root-on-physical rule.
    ASSERT_FALSE(op.empty());
    EXPECT_NE(op[0].find("]:Operation not permitted, only root user on physical machine can call this api.\r"),
              std::string::npos)
        << op[0];
    EXPECT_TRUE(LogLines("LOG_ERR").empty());
}

TEST_F(CardLibTest, CommandChecksOnFinchAndEgret)
{
    g_board_details.chip_kind = VCMI_CHIP_FINCH;
    // Command 16 depends on the product type on this chip: 5 is refused and 6 is allowed.
    g_board_details.product_type = 5;
    EXPECT_EQ(vcmi_check_qccs_cmd_permission(16), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(vcmi_check_device_info_cmd(16, 0), VCMI_ERR_NOT_SUPPORT);
    g_board_details.product_type = 6;  // the pair card may
    EXPECT_EQ(vcmi_check_qccs_cmd_permission(16), VCMI_OK);
    // The values sit on the edges of the refused ranges: 11 and 15 pass while 12 and 14 between
    // them do not, and 255 passes while 256 does not.
    const struct {
        unsigned int sub;
        int ret;
    } subs[] = {{0, 0}, {11, 0}, {12, -8255}, {14, -8255}, {15, 0}, {255, 0}, {256, -8255}, {0xffffffff, -8255}};
    for (const auto &s : subs) {
        EXPECT_EQ(vcmi_check_lp_sub_cmd_permission(8, s.sub), s.ret) << s.sub;
        EXPECT_EQ(vcmi_check_device_info_cmd(8, s.sub), s.ret) << s.sub;
    }
    // The limits belong to command 8, so 300 passes with command 9, and below it passes with
    // command 8 on another chip.
    EXPECT_EQ(vcmi_check_lp_sub_cmd_permission(9, 300), VCMI_OK);
    g_board_details.chip_kind = VCMI_CHIP_HERON;
    EXPECT_EQ(vcmi_check_lp_sub_cmd_permission(8, 300), VCMI_OK);
    EXPECT_EQ(vcmi_check_qccs_cmd_permission(16), VCMI_OK);
    auto err = LogLines("LOG_ERR");
    ASSERT_FALSE(err.empty());
    // The last refused value was 0xffffffff, which the log prints as a signed number, -1.
    EXPECT_NE(err.back().find("sub_cmd is not support. main_cmd=8, sub_cmd=-1\r"), std::string::npos) << err.back();
}

TEST_F(CardLibTest, EnvironmentFlagFromDriverAndCache)
{
    // Columns: host flag, container flag from the driver, cached container flag, result. With
    // 0x5a6b7c8d as host flag the results are 1 to 3, with other values 4 to 6; 7 is treated like
    // 0. A container reported by the driver outweighs the cached flag: (0x5a6b7c8d, 1, 0) and
    // (0x5a6b7c8d, 1, 1) both give 3.
    const struct {
        unsigned int host;
        unsigned int driverContainer;
        int cached;
        int flag;
    } rows[] = {
        {0x5a6b7c8d, 0, 0, 1}, {0x5a6b7c8d, 0, 1, 2}, {0x5a6b7c8d, 1, 0, 3}, {0x5a6b7c8d, 1, 1, 3},
        {0, 0, 0, 4},          {0, 0, 1, 5},          {0, 1, 1, 6},          {7, 1, 0, 6},
    };
    for (const auto &r : rows) {
        int flag = 0;
        EXPECT_EQ(vcmi_determine_environment_flag(r.host, r.driverContainer, r.cached, &flag), VCMI_OK);
        EXPECT_EQ(flag, r.flag);
    }
    EXPECT_EQ(vcmi_determine_environment_flag(0, 0, 0, nullptr), VCMI_ERR_INVALID_PARA);

    int flag = 0;
    EXPECT_EQ(vcmi_get_environment_flag(&flag), VCMI_ERR_INTERNAL) << "not initialised: no card list";
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    ASSERT_EQ(vcmi_get_environment_flag(&flag), VCMI_OK);
    EXPECT_EQ(flag, VCMI_ENV_PHYSICAL);
    EXPECT_EQ(vcmi_check_run_in_privileged_docker(), 0);

    // Changing the cached flag alone moves the answer from physical to container on physical, and
    // the privileged-container checks follow it.
    g_vcmiEnv.container = 1;
    ASSERT_EQ(vcmi_get_environment_flag(&flag), VCMI_OK);
    EXPECT_EQ(flag, VCMI_ENV_CONTAINER_ON_PHYSICAL);
    EXPECT_EQ(vcmi_check_run_in_privileged_docker(), 1);
    EXPECT_EQ(vcmi_is_root_in_privileged_docker_not_vm(), 1);

    // With no card in the table the host flag stays 0: a virtual machine.
    g_board_details.card_count = 0;
    g_vcmiEnv.container = 0;
    ASSERT_EQ(vcmi_get_environment_flag(&flag), VCMI_OK);
    EXPECT_EQ(flag, VCMI_ENV_VM);

    // From here to the end of the test the driver's container query fails. The flag query reports
    // the error, while the privileged check answers 0.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("dmanage_get_container_flag=3"));
    EXPECT_EQ(vcmi_get_environment_flag(&flag), VCMI_ERR_INTERNAL);
    EXPECT_EQ(vcmi_check_run_in_privileged_docker(), 0);
}

}  // namespace
