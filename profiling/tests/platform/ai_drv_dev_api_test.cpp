// Device facts through the driver stand-in: counts, ids, status, the
// halGetDeviceInfo table, device time and clocks, and the driver's
// "not supported" answer that is never a failure.
#include "ai_drv_dev_api.h"

#include <gtest/gtest.h>

#include "driver_fixture.h"

namespace {

namespace drv = analysis::vtvp::driver;

// Tests script the driver in two ways. UseMachine describes the chips in text, and Force makes one
// named driver call return a given code; Force("") lifts it again. The checks then read both the
// returned values and the log lines through LogWith.
class DriverInfoTest : public devproftest::DriverTest {};

// Sections are numbered from 0 and carry no keys, so Chips(2) gives "[chip 0]\n[chip 1]\n".
std::string Chips(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "[chip " + std::to_string(i) + "]\n";
    }
    return text;
}

TEST_F(DriverInfoTest, DeviceCountIsCappedAtSixtyFour)
{
    UseMachine(Chips(64));
    EXPECT_EQ(drv::DrvGetDevNum(), 64);
    EXPECT_EQ(LogWith("Succeeded to drvGetDevNum, numDev=64").size(), 1u);
    // With 65 chips the driver call itself succeeds, as ret=0 in the log shows. It is the count
    // that is refused, and the caller gets -1 rather than a count cut down to 64.
    UseMachine(Chips(65));
    EXPECT_EQ(drv::DrvGetDevNum(), -1);
    EXPECT_EQ(LogWith("Failed to drvGetDevNum, ret=0, num=65").size(), 1u);
    // The code 65534 means "not supported" and counts as zero devices, not as an error. The same
    // answer is what makes DrvCheckIfHelperHost true; another failure code, such as 7 below, gives
    // -1 and false.
    Force("drvGetDevNum=65534");
    EXPECT_EQ(drv::DrvGetDevNum(), 0);
    EXPECT_EQ(LogWith("Driver doesn't support drvGetDevNum interface, ret=65534").size(), 1u);
    EXPECT_TRUE(drv::DrvCheckIfHelperHost());
    EXPECT_EQ(LogWith("Kyprof work in Helper.").size(), 1u);
    Force("drvGetDevNum=7");
    EXPECT_EQ(drv::DrvGetDevNum(), -1);
    EXPECT_FALSE(drv::DrvCheckIfHelperHost());
}

TEST_F(DriverInfoTest, DeviceIdsAndTheirText)
{
    // Chip 1 is left out so that the ids must come from the driver; counting from 0 to 2 would
    // give a wrong list.
    UseMachine("[chip 0]\n[chip 2]\n[chip 3]\n");
    // The old entry 9 must be gone afterwards, which shows that the list is replaced and not
    // appended to.
    std::vector<int> ids = {9};
    ASSERT_EQ(drv::DrvGetDevIds(3, ids), 0);
    EXPECT_EQ(ids, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(drv::DrvGetDevIdsStr(), "0,2,3");
    // Counts outside 1 to 64 are refused, and the list is emptied even then, so a caller never
    // sees the stale 9.
    for (int bad : {0, -1, 65}) {
        ids = {9};
        EXPECT_EQ(drv::DrvGetDevIds(bad, ids), -1) << bad;
        EXPECT_TRUE(ids.empty()) << bad;
    }
    Force("drvGetDevIDs=7");
    EXPECT_EQ(drv::DrvGetDevIds(3, ids), -1);
    EXPECT_EQ(LogWith("Failed to drvGetDevIDs, ret=7").size(), 1u);
    EXPECT_EQ(drv::DrvGetDevIdsStr(), "");
    UseMachine("");
    // The forced failure has to be lifted here, otherwise the empty text would again come from the
    // failing call and not from a machine without chips.
    Force("");
    EXPECT_EQ(drv::DrvGetDevIdsStr(), "");
}

TEST_F(DriverInfoTest, StatusAndPlatformInfo)
{
    UseMachine("[machine]\nplatform = rc\n[chip 0]\n[chip 1]\ndevice_status = 4\n");
    EXPECT_TRUE(drv::DrvGetDeviceStatus(0));
    EXPECT_FALSE(drv::DrvGetDeviceStatus(1));
    EXPECT_EQ(LogWith("Device 1 status is communication lost.").size(), 1u);
    // Device 5 is not described, so its status query fails. That reads as false, like a lost
    // device, but with a different log line.
    EXPECT_FALSE(drv::DrvGetDeviceStatus(5));
    EXPECT_EQ(LogWith("Failed to get device 5 status.").size(), 1u);
    // Device 1 still has status 4, yet an unsupported status query reports it as usable.
    Force("drvDeviceStatus=65534");
    EXPECT_TRUE(drv::DrvGetDeviceStatus(1));

    // The preset 2 tells a written result from an untouched one: it becomes 0 here, but survives
    // the unsupported answer below although that call also returns 0.
    uint32_t info = 2;
    EXPECT_EQ(drv::DrvGetPlatformInfo(info), 0);
    EXPECT_EQ(info, 0u);
    Force("drvGetPlatformInfo=65534");
    info = 2;
    EXPECT_EQ(drv::DrvGetPlatformInfo(info), 0);
    EXPECT_EQ(info, 2u);
    Force("drvGetPlatformInfo=3");
    EXPECT_EQ(drv::DrvGetPlatformInfo(info), -1);
    EXPECT_EQ(LogWith("Failed to drvGetPlatformInfo, ret=3").size(), 1u);
}

TEST_F(DriverInfoTest, EachFactAsksItsOwnPair)
{
    // The module and info numbers form the key hal_info.<module>.<info> under which the machine
    // description holds the value.
    struct Fact {
        int (*fn)(uint32_t, int64_t &);
        const char *name;
        int module;
        int info;
    };
    const Fact facts[] = {
        {drv::DrvGetEnvType, "DrvGetEnvType", 0, 0},
        {drv::DrvGetCtrlCpuId, "DrvGetCtrlCpuId", 2, 9},
        {drv::DrvGetCtrlCpuCoreNum, "DrvGetCtrlCpuCoreNum", 2, 3},
        {drv::DrvGetCtrlCpuEndianLittle, "DrvGetCtrlCpuEndianLittle", 2, 11},
        {drv::DrvGetAiCpuCoreNum, "DrvGetAiCpuCoreNum", 1, 3},
        {drv::DrvGetAiCpuCoreId, "DrvGetAiCpuCoreId", 1, 9},
        {drv::DrvGetAiCpuOccupyBitmap, "DrvGetAiCpuOccupyBitmap", 1, 8},
        {drv::DrvGetTsCpuCoreNum, "DrvGetTsCpuCoreNum", 5, 3},
        {drv::DrvGetAiCoreId, "DrvGetAiCoreId", 4, 9},
        {drv::DrvGetAiCoreNum, "DrvGetAiCoreNum", 4, 3},
        {drv::DrvGetAivNum, "DrvGetAivNum", 7, 3},
    };
    // Platform type 2 so the vector-core count is asked of the driver too.
    std::string described = "[machine]\nhal_info.0.1 = 512\n[chip 0]\n";
    // Each row gets its own value, 100 plus its index, so a getter that asks for another row's
    // pair is caught. Row 1, DrvGetCtrlCpuId, is described as hal_info.2.9 = 101.
    for (size_t i = 0; i < std::size(facts); ++i) {
        described += "hal_info." + std::to_string(facts[i].module) + "." + std::to_string(facts[i].info) + " = " +
                     std::to_string(100 + i) + "\n";
    }
    UseMachine(described);
    // The chip type has to be read again after the machine changes, because DrvGetAivNum depends
    // on it.
    ASSERT_EQ(RereadChip(), 0);
    for (size_t i = 0; i < std::size(facts); ++i) {
        const std::string name = facts[i].name;
        int64_t value = -5;
        EXPECT_EQ(facts[i].fn(0, value), 0) << name;
        EXPECT_EQ(value, static_cast<int64_t>(100 + i)) << name;
        EXPECT_EQ(LogWith("Succeeded to " + name + ", deviceId=0").size(), 1u) << name;
    }
    // These two getters also log the value under a name of their own; rows 9 and 10 give 109 and
    // 110.
    EXPECT_EQ(LogWith("Succeeded to DrvGetAiCoreNum, deviceId=0, aicNum=109").size(), 1u);
    EXPECT_EQ(LogWith("Succeeded to DrvGetAivNum, deviceId=0, aivNum=110").size(), 1u);

    // The type stays the same but no fact is described, so each getter meets the unsupported
    // answer: it returns 0 and leaves the caller's -5 alone.
    UseMachine("[machine]\nhal_info.0.1 = 512\n[chip 0]\n");
    for (const auto &fact : facts) {
        int64_t value = -5;
        EXPECT_EQ(fact.fn(0, value), 0) << fact.name;
        EXPECT_EQ(value, -5) << fact.name;
        EXPECT_EQ(LogWith(std::string("Driver doesn't support ") + fact.name +
                          " by halGetDeviceInfo interface, deviceId=0, ret=65534").size(), 1u)
            << fact.name;
    }
    Force("halGetDeviceInfo=9");
    int64_t value = 0;
    EXPECT_EQ(drv::DrvGetEnvType(0, value), -1);
    EXPECT_EQ(LogWith("Failed to DrvGetEnvType, deviceId=0, ret=9").size(), 1u);
}

TEST_F(DriverInfoTest, VectorCoresAreNotAskedOnChipsWithoutThem)
{
    for (int type : {0, 1, 4}) {
        UseMachine(ChipsOfType(type) + "hal_info.7.3 = 12\n");
        ASSERT_EQ(RereadChip(), 0);
        // The log is emptied on each round so that the count of one below belongs to this chip
        // type only.
        ClearLog();
        // On these types the result is set to 0 even though the description offers 12. This
        // differs from an unsupported driver answer, which would leave the 33 in place.
        int64_t value = 33;
        EXPECT_EQ(drv::DrvGetAivNum(0, value), 0) << type;
        EXPECT_EQ(value, 0) << type;
        EXPECT_EQ(LogWith("Driver doesn't support DrvGetAivNum by halGetDeviceInfo interface").size(), 1u);
    }
    UseMachine(ChipsOfType(7) + "hal_info.7.3 = 12\n");
    ASSERT_EQ(RereadChip(), 0);
    int64_t value = 0;
    EXPECT_EQ(drv::DrvGetAivNum(0, value), 0);
    EXPECT_EQ(value, 12);
}

TEST_F(DriverInfoTest, DeviceTimeTakesBothValuesOrStopsAtAFailure)
{
    UseMachine("[chip 0]\nhal_info.0.14 = 123456789\nhal_info.0.13 = 42\n");
    uint64_t mono = 1, cnt = 1;
    EXPECT_EQ(drv::DrvGetDeviceTime(0, mono, cnt), 0);
    EXPECT_EQ(mono, 123456789u);
    EXPECT_EQ(cnt, 42u);
    EXPECT_EQ(LogWith("Succeeded to DrvGetDeviceTime startMono, devId=0, startMono=123456789 ns").size(), 1u);
    EXPECT_EQ(LogWith("Succeeded to DrvGetDeviceTime cntvct, devId=0, cntvct=42").size(), 1u);

    // Without the start time the call still returns 0 and mono keeps its 7, so a caller can't tell
    // from the result alone that the value is missing.
    UseMachine("[chip 0]\nhal_info.0.13 = 42\n");
    mono = 7;
    EXPECT_EQ(drv::DrvGetDeviceTime(0, mono, cnt), 0);
    EXPECT_EQ(mono, 7u);
    EXPECT_EQ(LogWith("Driver doesn't support DrvGetDeviceTime startMono").size(), 1u);

    // A real failure on the first value ends the call: both outputs keep their 5 and no failure is
    // logged for cntvct.
    Force("halGetDeviceInfo=3");
    mono = cnt = 5;
    EXPECT_EQ(drv::DrvGetDeviceTime(0, mono, cnt), -1);
    EXPECT_EQ(mono, 5u);
    EXPECT_EQ(cnt, 5u);
    EXPECT_EQ(LogWith("Failed to DrvGetDeviceTime startMono, deviceId=0, ret=3").size(), 1u);
    EXPECT_TRUE(LogWith("cntvct, deviceId=0, ret=3").empty());
}

TEST_F(DriverInfoTest, ClocksAreMegahertzWithSixDecimals)
{
    // The host flag is the expected result of both getters, not only of the host one.
    struct Case {
        const char *khz;  // nullptr: not described
        bool host;
        const char *want;
    };
    // The driver gives kilohertz, so 2500 / 1000 becomes "2.500000". A clock of 0 is refused just
    // like one that is not described.
    const Case cases[] = {
        {"1800000", true, "1800.000000"},
        {"2500", true, "2.500000"},
        {"0", false, ""},
        {nullptr, false, ""},
    };
    for (const auto &c : cases) {
        std::string m = "[chip 0]\n";
        if (c.khz != nullptr) {
            m += std::string("hal_info.0.24 = ") + c.khz + "\nhal_info.0.25 = " + c.khz + "\n";
        }
        UseMachine(m);
        std::string host = "before";
        EXPECT_EQ(drv::DrvGetHostFreq(host), c.host);
        EXPECT_EQ(host, c.want);
        std::string dev = "before";
        EXPECT_EQ(drv::DrvGetDeviceFreq(0, dev), c.host);
        // On failure the two getters differ: the host text is cleared, while the device text keeps
        // what the caller had in it.
        EXPECT_EQ(dev, c.host ? c.want : "before");
    }
}

}  // namespace
