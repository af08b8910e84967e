// Virtual NPUs: creation and destruction through the driver with the saved
// vNPU file kept in step, permission by chip kind, SR-IOV, and the
// split-state questions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "npu_machine.h"

namespace {

using card_test::CardDescription;
using card_test::Finch;
using card_test::NpuMachineTest;
using testsupport::ScopedEnv;

// Fixture for tests that run the library on a simulated machine described by desc. A test calls
// StartCard first, then creates or destroys vNPUs through the library and compares what the driver
// counts, what the saved file holds and what the logs say.
class VnpuTest : public NpuMachineTest {
protected:
    // The chips report 24 GiB, so the small finch templates apply.
    void StartCard(CardDescription d = Finch())
    {
        // Kept in the member so that a test can later change some keys and pass the whole
        // description to Redescribe.
        desc = d;
        // Appended, so the keys the description came with stay. The memory figure is in KiB:
        // 25165824 / 1024 / 1024 = 24 GiB.
        desc.cardKeys += "memory = 25165824 0 3200 2048 0 0\ncomputing_power.1 = 8\n";
        Start(desc);
    }

    // The vNPU count the driver reports for a chip.
    unsigned int DriverCount(unsigned int logicId) const
    {
        unsigned char summary[VCMI_VNPU_SUMMARY_SIZE] = {};
        unsigned int size = sizeof(summary);
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. If the driver
        // writes nothing, the zeroed buffer gives a count of 0.
        EXPECT_EQ(vsmi_get_device_info(static_cast<int>(logicId), 52, 1, summary, &size), 0);
        unsigned int count = 0;
        // The count is the first field of the summary. It is copied out because a byte array need
        // not be aligned for an unsigned int.
        std::memcpy(&count, summary, sizeof(count));
        return count;
    }

    // A missing file reads as empty text, so a check that something was not saved holds with or
    // without the file.
    std::string Saved() const { return root.Exists("/etc/vnpu.cfg") ? root.ReadFile("/etc/vnpu.cfg") : ""; }

    static vcmi_create_vdev_info Request(const char *name, unsigned int id = 0)
    {
        vcmi_create_vdev_info req{};
        req.vdev_id = id;
        // The struct is zeroed and one byte is held back, so the name stays terminated even when
        // it is cut.
        std::strncpy(req.template_name, name, sizeof(req.template_name) - 1);
        return req;
    }

    CardDescription desc;
    ScopedEnv sleepScale{"ZENTRA_SLEEP_SCALE", std::string("0")};
};

// The whole line expected for vir04 on card 0, chip 0, with its newline. The id after -v is 1, the
// one the driver gave, not the 0 in the request.
const char kSavedLine[] = "0:1:npuctl set -t create-vnpu -i 0 -c 0 -f vir04 -v 1 -g 0\n";

TEST_F(VnpuTest, CreationIsSavedAndDestructionRemovesBoth)
{
    StartCard();
    auto req = Request("vir04");
    vcmi_vnpu_created out{};
    ASSERT_EQ(vcmi_create_vdevice(0, 0, &req, &out), VCMI_OK) << LogText("LOG_ERR") << LogText("LOG_OP");
    EXPECT_EQ(out.vdev_id, 1u);
    EXPECT_EQ(DriverCount(0), 1u);
    EXPECT_NE(Saved().find(kSavedLine), std::string::npos) << Saved();
    EXPECT_TRUE(LastLineHas("LOG_OP", "create vnpu success. card_id = 0, device_id = 0, vdev_id = 1, vfg_id = 0, "
                                      "template_name = vir04"));
    EXPECT_TRUE(AnyLineHas("LOG_INFO", "card_id:[0] device_id:[0] template_name:[vir04]"));
    EXPECT_TRUE(AnyLineHas("LOG_INFO", "alloc aic:      [4.000000]"));
    // In MiB: 12288 is half of the 24576 that the chip reports.
    EXPECT_TRUE(AnyLineHas("LOG_INFO", "alloc memory:   [12288]"));

    ASSERT_EQ(vcmi_set_destroy_vdevice(0, 0, out.vdev_id), VCMI_OK);
    EXPECT_EQ(DriverCount(0), 0u);
    // Searching for the template name alone also catches a line left behind in some other form.
    EXPECT_EQ(Saved().find("vir04"), std::string::npos) << Saved();
    EXPECT_TRUE(LastLineHas("LOG_OP", "destroy vnpu success. card_id = 0, device_id = 0 vdev_id = 1"));
}

TEST_F(VnpuTest, TemplateOfAnotherChipKindReachesNoDriver)
{
    StartCard();
    auto req = Request("vir05_1c_16g");
    vcmi_vnpu_created out{};
    EXPECT_NE(vcmi_create_vdevice(0, 0, &req, &out), VCMI_OK);
    // The refusal has to come from the library itself, before the creation call is made.
    EXPECT_FALSE(Called("vsmi_create_vdevice"));
}

// A save that fails undoes the creation and returns the save's code.
TEST_F(VnpuTest, FailedSaveLeavesNoVnpu)
{
    StartCard();
    vcmi_vnpu_created out{};
    auto req = Request("vir04");
    unsigned int mode = 0;
    ASSERT_EQ(vcmi_cfg_get_config_recover_mode(&mode), VCMI_OK);
    // Every rewrite of the file now fails; reading it still works.
    root.WriteFile("/etc/vnpu.cfg.tmp/x", "");
    // Writing a file below each of these names turns the name into a non-empty directory, which
    // can neither be opened for writing nor be replaced by a plain file.
    root.WriteFile("/etc/vnpu.cfg.bak/x", "");
    vcmi_vnpu_created probe{};
    // A direct save shows which code a failing save returns, so the creation below is compared
    // with that code and not with a fixed one.
    int saveCode = vcmi_cfg_insert_creat_vnpu_cmdline(0, &probe, 0, 0, "vir04");
    ASSERT_NE(saveCode, VCMI_OK);
    // Clears the recorded calls, so that the check for the destroy call sees what the creation
    // below did and nothing earlier.
    root.Remove("/sim/calls");
    EXPECT_EQ(vcmi_create_vdevice(0, 0, &req, &out), saveCode);
    // The undo must name the vNPU just created: id 1 on chip 0.
    EXPECT_TRUE(Called("vsmi_destroy_vdevice 0 1"));
    EXPECT_EQ(DriverCount(0), 0u);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "vcmi_save_create_vnpu_cfg failed. err is " + std::to_string(saveCode)));
}

TEST_F(VnpuTest, DestroyingWhatWasNeverSaved)
{
    StartCard();
    ASSERT_EQ(vcmi_cfg_set_config_recover_mode(0), VCMI_OK);
    auto req = Request("vir02");
    vcmi_vnpu_created out{};
    ASSERT_EQ(vcmi_create_vdevice(0, 1, &req, &out), VCMI_OK);
    EXPECT_EQ(Saved().find("vir02"), std::string::npos) << "recover mode 0 saves nothing";
    // Saving is on again before the destruction, which then looks for a saved line and finds none.
    ASSERT_EQ(vcmi_cfg_set_config_recover_mode(1), VCMI_OK);
    // Taken after the mode change, so the comparison covers the destruction alone.
    std::string before = Saved();
    EXPECT_EQ(vcmi_npu_destroy_vdevice(0, 1, out.vdev_id), VCMI_OK);
    EXPECT_EQ(Saved(), before);
    // The driver's answer is the caller's, also without a saved creation.
    EXPECT_EQ(vcmi_npu_destroy_vdevice(0, 1, 77), VCMI_ERR_INVALID_PARA);
}

// Destroying every vNPU fetches no saved creation, so a failed save does not
// create anything again.
TEST_F(VnpuTest, FailedSaveOfDestroyingAllCreatesNothing)
{
    StartCard();
    auto req = Request("vir02");
    vcmi_vnpu_created out{};
    ASSERT_EQ(vcmi_create_vdevice(0, 0, &req, &out), VCMI_OK);
    // A second vNPU, so that the single call below has more than one to destroy. The ids in out
    // are not needed for that call.
    ASSERT_EQ(vcmi_create_vdevice(0, 0, &req, &out), VCMI_OK);
    // Every rewrite of the file now fails; reading it still works.
    root.WriteFile("/etc/vnpu.cfg.tmp/x", "");
    root.WriteFile("/etc/vnpu.cfg.bak/x", "");
    root.Remove("/sim/calls");
    // The caller gets the save's failure although the driver has already destroyed both vNPUs, as
    // the count of 0 below shows.
    EXPECT_NE(vcmi_npu_destroy_vdevice(0, 0, VCMI_VNPU_ID_ALL), VCMI_OK);
    EXPECT_FALSE(Called("vsmi_create_vdevice"));
    EXPECT_EQ(DriverCount(0), 0u);
}

TEST_F(VnpuTest, PermissionByChipKind)
{
    StartCard();
    // The three flags are in the order in which VcmiEnvCache takes them.
    struct Row {
        int chip;
        int nonroot, vm, container;
        int code;
    };
    // Lark is allowed on the plain host and refused in a container. Finch is allowed even with the
    // VM and container flags both set, but not for a non-root user. Heron and egret accept the
    // container and refuse the VM. Wren gets the not-supported code even for root on the host.
    const Row rows[] = {
        {VCMI_CHIP_LARK, 0, 0, 0, VCMI_OK},        {VCMI_CHIP_LARK, 0, 0, 1, VCMI_ERR_NO_PERMISSION},
        {VCMI_CHIP_FINCH, 0, 1, 1, VCMI_OK},       {VCMI_CHIP_FINCH, 1, 0, 0, VCMI_ERR_NO_PERMISSION},
        {VCMI_CHIP_HERON, 0, 0, 1, VCMI_OK},       {VCMI_CHIP_HERON, 0, 1, 0, VCMI_ERR_NO_PERMISSION},
        {VCMI_CHIP_EGRET, 0, 0, 1, VCMI_OK},       {VCMI_CHIP_EGRET, 0, 1, 0, VCMI_ERR_NO_PERMISSION},
        {VCMI_CHIP_CRANE, 1, 0, 1, VCMI_ERR_NO_PERMISSION}, {VCMI_CHIP_WREN, 0, 0, 0, VCMI_ERR_NOT_SUPPORT},
    };
    for (const Row &r : rows) {
        // The last three digits are the flags, so a trace ending in 011 is a row with vm and
        // container set and nonroot clear.
        SCOPED_TRACE(r.chip * 1000 + r.nonroot * 100 + r.vm * 10 + r.container);
        g_board_details.chip_kind = r.chip;
        g_vcmiEnv = VcmiEnvCache{r.nonroot, r.vm, r.container};
        // The simulated user id has to agree with the cached nonroot flag. The scope ends with the
        // row, so the next row sets its own.
        ScopedEnv user("ZENTRA_SIM_UID", std::string(r.nonroot != 0 ? "1000" : "0"));
        EXPECT_EQ(vcmi_check_set_vnpu_permission(), r.code);
    }
    // The heron refusal is repeated after the loop for its log text: LastLineHas looks at the
    // newest line, and the loop's last row ends with a different code.
    g_vcmiEnv = VcmiEnvCache{0, 0, 0};
    g_board_details.chip_kind = VCMI_CHIP_HERON;
    g_vcmiEnv.vm = 1;
    EXPECT_EQ(vcmi_check_set_vnpu_permission(), VCMI_ERR_NO_PERMISSION);
    EXPECT_TRUE(LastLineHas(
        "LOG_OP", "Operation not permitted, only root user on physical machine or privileged docker can call this api."));
}

TEST_F(VnpuTest, EgretSwitchesSriovWithItsVnpus)
{
    CardDescription d = card_test::Egret();
    StartCard(d);
    g_board_details.chip_kind = VCMI_CHIP_EGRET;
    // Set after the start, so that the template list and the creation below work with these egret
    // values.
    g_board_details.board_id = 16;
    unsigned int on = 0;
    unsigned int size = sizeof(on);
    // The egret list of the card's bin type holds this name.
    unsigned int n = 0;
    vcmi_computing_template list[VCMI_TEMPLATE_MAX_NUM];
    ASSERT_EQ(vcmi_get_template_info_for_egret(0, list, sizeof(list), &n), VCMI_OK);
    ASSERT_GT(n, 0u);
    // The name comes from the list itself, so the test does not depend on a particular template; n
    // was asserted to be above 0 for this read.
    auto req = Request(list[0].name);
    vcmi_vnpu_created out{};
    ASSERT_EQ(vcmi_create_vdevice(0, 0, &req, &out), VCMI_OK);
    ASSERT_EQ(vsmi_get_device_info(0, 52, 3, &on, &size), 0);
    // Nothing in the test switches SR-IOV on, so the 1 must come from the creation. Destroying the
    // only vNPU has to bring it back to 0.
    EXPECT_EQ(on, 1u);
    ASSERT_EQ(vcmi_set_destroy_vdevice(0, 0, out.vdev_id), VCMI_OK);
    ASSERT_EQ(vsmi_get_device_info(0, 52, 3, &on, &size), 0);
    EXPECT_EQ(on, 0u) << "the last vNPU gone";
}

// One row of the split-state table. The key strings describe the simulated machine and its two
// chips; the board fields and env are written over the library's globals.
struct SplitCase {
    const char *name;
    const char *machineKeys;
    const char *chip0Keys;
    const char *chip1Keys;
    int boardType, subBoardType, chipKind;
    VcmiEnvCache env;
    bool split;     // vcmi_check_card_is_split_phy(0)
    // A code, not a truth value: VCMI_OK is expected without vNPUs and VCMI_ERR_NO_PERMISSION when
    // chip 0 has some, so it reads the opposite way to split.
    int splitMode;  // vcmi_check_chip_is_in_split_mode(0)
};

// The two heron rows differ in work_mode alone, which changes the card's answer and not the
// chip's. In the container rows the chip is refused when container_flag is 1 and both chips have
// virtual names; without the flag, or with one physical chip, the answer is VCMI_OK.
const SplitCase kSplitCases[] = {
    {"no vNPU", "", "", "", VCMI_INIT_MODE_CARD, 0, VCMI_CHIP_FINCH, {0, 0, 0}, false, VCMI_OK},
    {"a vNPU on chip 0", "", "device_info.52.1 = 2\n", "", VCMI_INIT_MODE_CARD, 0, VCMI_CHIP_FINCH, {0, 0, 0}, true,
     VCMI_ERR_NO_PERMISSION},
    {"heron server in SMP", "work_mode = 1\n", "device_info.52.1 = 2\n", "", VCMI_INIT_MODE_SERVER, 3,
     VCMI_CHIP_HERON, {0, 0, 0}, false, VCMI_ERR_NO_PERMISSION},
    {"heron server in AMP", "work_mode = 0\n", "device_info.52.1 = 2\n", "", VCMI_INIT_MODE_SERVER, 3,
     VCMI_CHIP_HERON, {0, 0, 0}, true, VCMI_ERR_NO_PERMISSION},
    {"non-privileged container, every chip virtual", "container_flag = 1\n", "chip_name = vir04\n",
     "chip_name = vir02\n", VCMI_INIT_MODE_CARD, 0, VCMI_CHIP_FINCH, {0, 0, 1}, false, VCMI_ERR_NO_PERMISSION},
    {"privileged container, every chip virtual", "", "chip_name = vir04\n", "chip_name = vir02\n",
     VCMI_INIT_MODE_CARD, 0, VCMI_CHIP_FINCH, {0, 0, 1}, false, VCMI_OK},
    {"non-privileged container, one physical chip", "container_flag = 1\n", "chip_name = vir04\n", "",
     VCMI_INIT_MODE_CARD, 0, VCMI_CHIP_FINCH, {0, 0, 1}, false, VCMI_OK},
};

TEST_F(VnpuTest, SplitStateTable)
{
    StartCard();
    // Each row begins from this copy, so a board value set for one row does not reach the next.
    const vcmi_board_details started = g_board_details;
    for (const SplitCase &c : kSplitCases) {
        SCOPED_TRACE(c.name);
        // These three strings are replaced while cardKeys keeps the memory and computing power
        // that StartCard added.
        desc.machineKeys = c.machineKeys;
        desc.chip0Keys = c.chip0Keys;
        desc.chip1Keys = c.chip1Keys;
        Redescribe(desc);
        g_board_details = started;
        g_board_details.board_type = c.boardType;
        g_board_details.sub_board_type = c.subBoardType;
        g_board_details.chip_kind = c.chipKind;
        g_vcmiEnv = c.env;
        EXPECT_EQ(vcmi_check_card_is_split_phy(0), c.split);
        EXPECT_EQ(vcmi_check_chip_is_in_split_mode(0), c.splitMode) << LogText("LOG_ERR");
    }
    g_vcmiEnv = VcmiEnvCache{0, 0, 0};
}

TEST_F(VnpuTest, VmModeVnpusFromMdevInfo)
{
    StartCard();
    EXPECT_EQ(vcmi_find_vnpu_in_vm_mode(), VCMI_ERR_INTERNAL) << "no mdev_info file";
    root.WriteFile("/sys/bus/pci/devices/0000:82:00.0/mdev_info", "[vd] name vir02\n[vd] uuid-less line\n");
    // A starting value that neither result below gives, so the 0 shows that the function wrote it.
    int found = 9;
    EXPECT_EQ(vcmi_find_vnpu_in_vm_mode_for_one_chip(0, 1, &found), VCMI_OK);
    EXPECT_EQ(found, 0);
    // With nothing found, the search of one chip succeeds with a count of 0, while the search over
    // all chips returns an error.
    EXPECT_EQ(vcmi_find_vnpu_in_vm_mode(), VCMI_ERR_INTERNAL);
    root.WriteFile("/sys/bus/pci/devices/0000:82:00.0/mdev_info",
                   "[vd] name vir02\n[vd] uuid 3f2a55e0-1b2c-4d5e-8f90-123456789abc\n");
    EXPECT_EQ(vcmi_find_vnpu_in_vm_mode_for_one_chip(0, 1, &found), VCMI_OK);
    // The same name line now counts, because a uuid line follows it.
    EXPECT_EQ(found, 1);
    EXPECT_EQ(vcmi_find_vnpu_in_vm_mode(), VCMI_OK);

    // With VM-mode vNPUs the container mode can not be set.
    ASSERT_EQ(vcmi_set_vdevice_mode(1), VCMI_OK);
    // Mode 1 is VM and mode 0 is container. The first is accepted while VM vNPUs exist, the second
    // conflicts with them.
    EXPECT_EQ(vcmi_set_vdevice_mode(0), VCMI_ERR_CONFLICT);
    EXPECT_TRUE(LastLineHas("LOG_OP", "The vm vnpu exists and cannot be set docker mode."));
}

TEST_F(VnpuTest, DockerVnpusBlockVmMode)
{
    StartCard();
    auto req = Request("vir02");
    vcmi_vnpu_created out{};
    ASSERT_EQ(vcmi_create_vdevice(0, 1, &req, &out), VCMI_OK);
    // VCMI_OK here means that a vNPU was found, not that the mode is free.
    EXPECT_EQ(vcmi_find_vnpu_in_docker_mode(), VCMI_OK);
    EXPECT_TRUE(AnyLineHas("LOG_INFO", "find vnpu. card_id=0 chip_id=1 vdev_num=1"));
    EXPECT_TRUE(vcmi_check_card_is_split_phy(255));
    EXPECT_EQ(vcmi_set_vdevice_mode(1), VCMI_ERR_CONFLICT);
    EXPECT_TRUE(LastLineHas("LOG_OP", "The docker vnpu exists and cannot be set VM mode."));
    // The conflict must be noticed before the driver is asked to switch anything.
    EXPECT_FALSE(Called("vsmi_config_enable"));
}

}  // namespace
