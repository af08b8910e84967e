/*
 * Checks that the simulated driver turns the lines of a machine description into what its query
 * calls return. The fixture writes the description and sets the environment before a test body
 * runs; each test then queries device 0 and compares what was filled in. A query without a
 * matching line gives VSMI_ERR_NOT_SUPPORTED, while a buffer too small or a group id out of range
 * gives 22.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drvvsmi_host.h"
#include "testsupport/sysroot.h"

using testsupport::ScopedEnv;
using testsupport::Sysroot;

namespace {

// Resource keys end in the object id: type 9 of process 101 is resource.2.9.101.
const char kMachine[] = R"([machine]
platform = ep

[card 0]
slot = 0
pci_vendor = 0x1e2d
pci_device = 0xd500

[chip 0]
card = 0
device_info.11.0 = 5 6 7
device_info.0.1 = 0x1234
resource.2.8.0 = 101 202
resource.2.9.101 = 0x1122334455667788
memory = 1024 -1 3200 2048 10 4
capability_group.0.1 = 4 0xf0
)";

class MemoryStandInTest : public ::testing::Test {
protected:
    void SetUp() override { root_.WriteFile("/sim/test.machine", kMachine); }

    // Must stay ahead of machine_, whose path is built from it.
    Sysroot root_;
    ScopedEnv machine_{"ZENTRA_SIM_MACHINE", root_.Path("/sim/test.machine")};
    ScopedEnv calls_{"ZENTRA_SIM_CALL_LOG", std::nullopt};
    ScopedEnv force_{"ZENTRA_SIM_FORCE", std::nullopt};
};

TEST_F(MemoryStandInTest, DeviceInfoListsAreOneBytePerNumber)
{
    unsigned char buf[8];
    std::memset(buf, 0xee, sizeof(buf));
    unsigned int size = sizeof(buf);
    ASSERT_EQ(vsmi_get_device_info(0, 11, 0, buf, &size), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(buf[2], 7);
    EXPECT_EQ(buf[3], 0xee) << "nothing past the list";
    // Two bytes for three numbers: the call refuses instead of cutting the list short.
    size = 2;
    EXPECT_EQ(vsmi_get_device_info(0, 11, 0, buf, &size), 22) << "a list longer than the buffer";

    unsigned int value = 0;
    size = sizeof(value);
    ASSERT_EQ(vsmi_get_device_info(0, 0, 1, &value, &size), 0) << "a single number as before";
    EXPECT_EQ(value, 0x1234u);
}

TEST_F(MemoryStandInTest, ResourceAnswersFillTheBuffer)
{
    unsigned int pids[32];
    std::memset(pids, 0xee, sizeof(pids));
    vsmi_resource_para para{VSMI_RESOURCE_PROCESS, 0, 8};
    vsmi_resource_info info{sizeof(pids), pids};
    ASSERT_EQ(vsmi_get_resource_info(0, &para, &info), 0);
    EXPECT_EQ(pids[0], 101u);
    EXPECT_EQ(pids[1], 202u);
    EXPECT_EQ(pids[2], 0u) << "the rest is cleared";

    unsigned long long memory = 0;
    para = {VSMI_RESOURCE_PROCESS, 101, 9};
    info = {sizeof(memory), &memory};
    ASSERT_EQ(vsmi_get_resource_info(0, &para, &info), 0);
    EXPECT_EQ(memory, 0x1122334455667788ULL);
    // Process 202 is in the list of processes but has no resource.2.9.202 line.
    para.object_id = 202;
    EXPECT_EQ(vsmi_get_resource_info(0, &para, &info), VSMI_ERR_NOT_SUPPORTED);
}

TEST_F(MemoryStandInTest, MemoryAndCapabilityGroups)
{
    vsmi_memory_info_v2 mem{};
    ASSERT_EQ(vsmi_get_memory_info_v2(0, &mem), 0);
    // memory_available is the second number of the memory line, hugepages_free the sixth and last.
    EXPECT_EQ(mem.memory_available, ~0ULL) << "-1 is the driver's no value";
    EXPECT_EQ(mem.hugepages_free, 4u);

    vsmi_capability_group_info groups[VSMI_MAX_CAPABILITY_GROUPS] = {};
    // Group -1 asks for all groups at once; only group 1 is described, yet entry 3 still gets its
    // id.
    ASSERT_EQ(vsmi_get_capability_group(0, 0, -1, groups, VSMI_MAX_CAPABILITY_GROUPS), 0);
    EXPECT_EQ(groups[1].aicore_number, 4u);
    EXPECT_EQ(groups[1].aicore_mask, 0xf0u);
    EXPECT_EQ(groups[3].group_id, 3u);
    // Group 2 is a possible id without a line, whereas 4 is past the last id and counts as a bad
    // argument.
    EXPECT_EQ(vsmi_get_capability_group(0, 0, 2, groups, 1), VSMI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(vsmi_get_capability_group(0, 0, 4, groups, 1), 22);
}

}  // namespace
