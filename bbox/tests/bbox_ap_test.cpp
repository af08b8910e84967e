// The OS (AP) area parser through bbox_parse: os_info.txt and the PMU
// register dumps.
#include <gtest/gtest.h>

#include <string>

#include "bbox_ap.h"
#include "bbox_image_builder.h"
#include "bbox_log_fixture.h"
#include "bbox_parse_runner.h"

namespace {

using bbox_test::ApArea;
using bbox_test::ApRecord;
using bbox_test::ApRegion;
using bbox_test::ExcepId;

const std::string kRule = std::string(50, '=');
// Base address for the region addresses below: an address of kMap + n stands for byte n of the
// area image.
constexpr uint64_t kMap = 0x10000000;

TEST(ApArea, InfoText)
{
    ApArea ap;
    ap.Top(0x19283746, 0x5, 2, 8, 0x1F2E3D4C).Current(1, ExcepId(2), 36, 2).Log(7, 2, 2);
    ap.Record(0, ApRecord{0, ExcepId(2), 36, 2, "20260101000000-000000001"});
    // Ids that match no known module or reason print as UNKNOWN. The text shows 25 characters of
    // this date, one more than the 24 of the well-formed date in record 0.
    ap.Record(1, ApRecord{1, 0x40000000, 200, 99, "a date that is far too long for its field"});
    // The expected text keeps 12 characters of this name, "pmu_regs_xyz".
    ap.Regions(1).Region(0, 0, ApRegion{"pmu_regs_xyz_and_more", 0x40, 0xFE000000, 0});
    bbox_test::ParseRun run;
    ASSERT_EQ(run.Run("ap", ap.Img()).exitStatus, 0);
    EXPECT_EQ(run.Read("os_info.txt"),
              "basic info:\n" + kRule + "\nversion\t\t0x5\ndevice num\t0x2\ncpu num\t\t0x8\n\ncurrent info:\n" + kRule +
                  "\ndevice id\t0x1\nexcep id\t0x80040011\nexcep type\t0x24\ncore id\t\t0x2\n" +
                  "\nlog info (UTC time):\n" + kRule + "\nevent flag\t7\nlog num\t\t2\n" +
                  "system exception code[0x80040011]: Device[0], ModuleName[AP], ExceptionReason[OS_PANIC], "
                  "TimeStamp [20260101000000-000000001].\n"
                  "system exception code[0x40000000]: Device[1], ModuleName[UNKNOWN], ExceptionReason[UNKNOWN], "
                  "TimeStamp [a date that is far too lo].\n" +
                  "\nregister: \t1\n" + kRule + "\nreg_name\tpmu_regs_xyz\nreg_size\t0x40\nreg_base\t0xfe000000\n");
}

std::string LogOrder(uint8_t logNum, uint8_t next)
{
    ApArea ap;
    ap.Log(0, logNum, next);
    for (uint32_t slot = 0; slot < 10; ++slot) {
        // Each record carries its slot number as device id, so the printed Device[n] fields spell
        // out the order in which slots were read.
        ap.Record(slot, ApRecord{slot, slot, 0, 0, "t"});
    }
    bbox_test::ParseRun run;
    EXPECT_EQ(run.Run("ap", ap.Img()).exitStatus, 0);
    std::string text = run.Read("os_info.txt");
    std::string order;
    for (size_t at = text.find("Device["); at != std::string::npos; at = text.find("Device[", at + 1)) {
        // 7 is the length of "Device[". Taking one character is enough because slots run from 0 to
        // 9.
        order.push_back(text[at + 7]);
    }
    return order;
}

TEST(ApArea, LogRecordsOldestFirst)
{
    // With three records the ring has not filled, so printing starts at slot 0 and the next slot
    // of 7 plays no part.
    EXPECT_EQ(LogOrder(3, 7), "012");
    // More records than the ten slots means the ring has wrapped: the next slot, 4, holds the
    // oldest record, and reading goes from 4 to 9 and then 0 to 3.
    EXPECT_EQ(LogOrder(12, 4), "4567890123");
    EXPECT_EQ(LogOrder(10, 14), "4567890123") << "the next slot is taken modulo 10";
}

TEST(ApArea, InvalidAreasWriteNothing)
{
    struct Case {
        const char *what;
        uint32_t magic, deviceNum, endMagic;
        size_t len;
        const char *message;
    };
    // Each case spoils one value and leaves the others valid, so the logged message belongs to
    // that check. 2088 bytes is accepted as a length and 2087 is not.
    const Case cases[] = {
        {"short", 0x19283746, 1, 0x1F2E3D4C, 2087, "Invalid parameter [len](2087)."},
        {"magic", 0x19283747, 1, 0x1F2E3D4C, 2088, "data is invalid. magic(0x19283747) version(0x2)"},
        {"end magic", 0x19283746, 1, 0x1F2E3D4D, 2088, "end magic(0x1f2e3d4d)"},
        {"five devices", 0x19283746, 5, 0x1F2E3D4C, 2088, "deviceNum(5)"},
    };
    for (const Case &c : cases) {
        ApArea ap;
        ap.Top(c.magic, 2, c.deviceNum, 1, c.endMagic);
        ap.Img().Resize(c.len);
        bbox_test::ParseRun run;
        // A refused area still gives exit status 0, so the log and the absent os_info.txt are what
        // tell it from a parsed one.
        EXPECT_EQ(run.Run("ap", ap.Img()).exitStatus, 0) << c.what;
        EXPECT_TRUE(run.Logged(c.message)) << c.what;
        EXPECT_FALSE(run.Has("os_info.txt")) << c.what;
    }
}

TEST(ApArea, PmuRegisterDumps)
{
    ApArea ap;
    ap.Top(0x19283746, 1, 2, 1, 0x1F2E3D4C).MapAddr(kMap, 0x1000).Regions(12);
    // The image length, 4096, equals the mapped length 0x1000 given above.
    ap.Img().Resize(4096);
    // Region pmu1 points at kMap + 3000, so these four bytes come out as the hex digits 0102abff.
    ap.Img().Bytes(3000, "\x01\x02\xab\xff", 4);
    // Device 1: one dumped region, and regions that are not dumped: not a
    // pmu name, the map address itself, a copy reaching the area's end, an
    // address past the area.
    ap.Region(1, 0, ApRegion{"pmu1", 4, 0xFE000000, kMap + 3000});
    ap.Region(1, 1, ApRegion{"gic", 4, 0xFE100000, kMap + 3000});
    ap.Region(1, 2, ApRegion{"pmu2", 4, 0xFE200000, kMap});
    // 4000 + 96 is exactly 4096: a copy that ends on the last byte of the area is already refused.
    ap.Region(1, 3, ApRegion{"pmu3", 96, 0xFE300000, kMap + 4000});
    ap.Region(1, 4, ApRegion{"pmu4", 4, 0xFE400000, kMap + 0x1001});
    // Device 0: too large for one text line, so nothing of it.
    ap.Region(0, 0, ApRegion{"pmu0", 200, 0xFE500000, kMap + 100});
    bbox_test::ParseRun run;
    ASSERT_EQ(run.Run("ap", ap.Img()).exitStatus, 0);
    // One line is expected although device 0 fails, so a region that cannot be printed does not
    // take the other device's output with it.
    EXPECT_EQ(run.Read("regs/reset_regs.txt"), "pmu-1[4]: 0102abff\n");
    EXPECT_TRUE(run.Logged("BboxDataPrint pmu regs value failed"));
    std::string info = run.Read("os_info.txt");
    // The header repeats the stored count of 12, while the listing below it stops at ten entries.
    EXPECT_NE(info.find("register: \t12\n"), std::string::npos);
    size_t regions = 0;
    for (size_t at = info.find("reg_name"); at != std::string::npos; at = info.find("reg_name", at + 1)) {
        ++regions;
    }
    EXPECT_EQ(regions, 10u) << "at most ten regions of device 0";

    ApArea none;
    // A device count of 0 passes the area checks: the text is written, but no device's regions are
    // visited and so no dump file appears.
    none.Top(0x19283746, 1, 0, 1, 0x1F2E3D4C).Regions(1).Region(0, 0, ApRegion{"pmu0", 4, 0, kMap + 100});
    bbox_test::ParseRun noDevices;
    ASSERT_EQ(noDevices.Run("ap", none.Img()).exitStatus, 0);
    EXPECT_TRUE(noDevices.Has("os_info.txt"));
    EXPECT_FALSE(noDevices.Has("regs/reset_regs.txt"));
}

TEST(ApArea, NullArguments)
{
    bbox_test::LogCapture log;
    // Called in this process instead of through ParseRun, because a null pointer has to be handed
    // over directly and LogCapture reads the message back.
    BboxDdrdumpAp(nullptr, 4096, log.root.Root().c_str());
    EXPECT_TRUE(log.Has("Invalid ptr parameter [ap](NULL)."));
    ApArea ap;
    BboxDdrdumpAp(ap.Img().Data(), 2088, nullptr);
    EXPECT_TRUE(log.Has("Invalid ptr parameter [logPath](NULL)."));
}

}  // namespace
