// Device memory readers: the chunking rules with a recording read function,
// and each area reader's memory region through the driver library stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbox_log_fixture.h"
#include "bbox_mem_reader.h"
#include "testsupport/sysroot.h"

namespace {

using testsupport::ScopedEnv;

// Checks how device memory is read in pieces and which region each area reader uses. The chunking
// tests pass in recording functions that note the offset and length of each request in shared
// globals, fill the buffer with 0x5A and can fail at a chosen piece. The region test instead
// describes a simulated device in files and calls the real area readers. The fixture resets the
// globals before each test, and tests clear them again between calls.
struct Piece {
    uint32_t offset;
    uint32_t length;
};

std::vector<Piece> g_pieces;
size_t g_failAt = SIZE_MAX;  // index of the piece whose read fails

// The piece is recorded before the failure check, so a failed read is counted too. The 7 is an
// arbitrary error code that the tests look for in the log; on failure the buffer is left
// untouched.
drvError_t RecordPcie(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len)
{
    (void)phyId;
    g_pieces.push_back({offset, len});
    if (g_pieces.size() - 1 == g_failAt) {
        return 7;
    }
    std::memset(value, 0x5A, len);
    return DRV_ERROR_NONE;
}

// The DMA signature has size before buffer, the reverse of the PCIe one, so the arguments are
// swapped on the way through.
drvError_t RecordDma(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer)
{
    return RecordPcie(phyId, offset, buffer, size);
}

class BboxReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The globals outlive a test, so pieces or a failure index from an earlier one would spoil
        // the counts.
        g_pieces.clear();
        g_failAt = SIZE_MAX;
    }

    bbox_test::LogCapture log_;
};

TEST_F(BboxReaders, PcieReadsGoIn512BytePieces)
{
    struct Row {
        uint32_t size;
        std::vector<uint32_t> lengths;
    };
    const Row rows[] = {
        {1024, {512, 512}}, {1000, {512, 488}}, {512, {512}}, {1, {1}}, {1537, {512, 512, 512, 1}},
    };
    for (const Row &row : rows) {
        g_pieces.clear();
        std::vector<uint8_t> buf(row.size);
        ASSERT_EQ(BboxPcieDumpData(3, 0x100, row.size, buf.data(), RecordPcie), 0) << row.size;
        ASSERT_EQ(g_pieces.size(), row.lengths.size()) << row.size;
        for (size_t i = 0; i < g_pieces.size(); ++i) {
            // Pieces must be contiguous from the start offset; for 1537 bytes they start at 0x100,
            // 0x300, 0x500 and 0x700, the last one byte long.
            EXPECT_EQ(g_pieces[i].offset, 0x100 + i * 512) << row.size;
            EXPECT_EQ(g_pieces[i].length, row.lengths[i]) << row.size;
        }
        EXPECT_EQ(buf, std::vector<uint8_t>(row.size, 0x5A));
    }
}

TEST_F(BboxReaders, PcieStopsAtTheFirstFailedPiece)
{
    g_failAt = 2;
    std::vector<uint8_t> buf(2048, 0);
    EXPECT_EQ(BboxPcieDumpData(3, 0x40, 2048, buf.data(), RecordPcie), -1);
    // Two good pieces and the failed third; nothing is requested after it. The good ones fill
    // bytes 0 to 1023, which is why byte 1024 is still zero.
    EXPECT_EQ(g_pieces.size(), 3u);
    EXPECT_EQ(buf[1023], 0x5A) << "earlier pieces stay";
    EXPECT_EQ(buf[1024], 0);
    EXPECT_TRUE(log_.Has("Get pcie bar data failed with 7. device[3], offset[0x40], size[0x800]"));

    g_pieces.clear();
    EXPECT_EQ(BboxPcieDumpData(3, 0, 0, buf.data(), RecordPcie), -1);
    EXPECT_EQ(BboxPcieDumpData(3, 0, 1, nullptr, RecordPcie), -1);
    EXPECT_EQ(BboxPcieDumpData(3, 0, 1, buf.data(), nullptr), -1);
    EXPECT_TRUE(g_pieces.empty()) << "argument errors come before any read";
    EXPECT_TRUE(log_.Has("Invalid parameter [size](0)."));
    EXPECT_TRUE(log_.Has("Invalid ptr parameter [readFunc](NULL)."));
}

TEST_F(BboxReaders, DmaReadsGoInWholeMiB)
{
    std::vector<uint8_t> buf(0xF00000);
    ASSERT_EQ(BboxDmaDumpData(0, 0, 0xF00000, buf.data(), RecordDma), 0);
    ASSERT_EQ(g_pieces.size(), 15u);
    for (size_t i = 0; i < g_pieces.size(); ++i) {
        EXPECT_EQ(g_pieces[i].offset, i * 0x100000);
        EXPECT_EQ(g_pieces[i].length, 0x100000u);
    }

    g_pieces.clear();
    // One byte short of a MiB is refused before any read, while 1.5 MiB below passes that check,
    // reads its first MiB and then fails.
    EXPECT_EQ(BboxDmaDumpData(0, 0, 0xFFFFF, buf.data(), RecordDma), -1);
    EXPECT_TRUE(g_pieces.empty());
    EXPECT_TRUE(log_.Has("Invalid parameter [size](1048575)."));

    EXPECT_EQ(BboxDmaDumpData(0, 0, 0x180000, buf.data(), RecordDma), -1);
    EXPECT_EQ(g_pieces.size(), 1u) << "the half MiB tail is never read";

    g_pieces.clear();
    g_failAt = 1;
    EXPECT_EQ(BboxDmaDumpData(0, 0, 0x300000, buf.data(), RecordDma), -1);
    EXPECT_EQ(g_pieces.size(), 2u);
    EXPECT_TRUE(log_.Has("dump ddr data failed(7)"));
}

TEST_F(BboxReaders, ImuAndUefiAreasReadNothing)
{
    // The readers report success without touching the buffer, so the fill value must survive.
    std::vector<uint8_t> buf(700, 0xEE);
    EXPECT_EQ(BboxPcieDumpImuData(0, 0, 700, buf.data()), 0);
    EXPECT_EQ(BboxPcieDumpUefiData(0, 0, 700, buf.data()), 0);
    EXPECT_EQ(buf, std::vector<uint8_t>(700, 0xEE));

    uint32_t master = 0;
    EXPECT_EQ(BboxDrvGetMasterDevId(7, &master), DRV_ERROR_NONE);
    EXPECT_EQ(master, 7u);
}

// Each area reader reads its own region of the device with physical id 6.
TEST_F(BboxReaders, AreaReadersReadTheirRegion)
{
    testsupport::Sysroot root;
    std::string machine = "[chip 0]\nphy_id = 6\n";
    struct Row {
        const char *name;
        BboxAreaRead read;
        uint32_t memType;
        // The PCIe readers get 600 bytes, which takes a full and a partial piece; the DMA readers
        // need a whole MiB.
        uint32_t size;
    };
    const Row rows[] = {
        {"sram", BboxPcieDumpSramData, MEM_TYPE_PCIE_SRAM, 600},
        {"hdr", BboxPcieDumpHdrData, MEM_TYPE_BBOX_HDR, 600},
        {"cdr", BboxPcieDumpCdrData, MEM_TYPE_REG_SRAM, 600},
        {"klog", BboxPcieDumpKlogData, MEM_TYPE_PCIE_DDR, 600},
        {"bbox", BboxDmaDumpBboxData, MEM_TYPE_BBOX_DDR, 0x100000},
        {"cdr-ddr", BboxDmaDumpCdrData, MEM_TYPE_REG_DDR, 0x100000},
        {"ts", BboxDmaDumpTsLogData, MEM_TYPE_TS_LOG, 0x100000},
        {"run-os", BboxDmaDumpRunDevOsLogData, MEM_TYPE_RUN_OS_LOG, 0x100000},
        {"debug-os", BboxDmaDumpDebugDevOsLogData, MEM_TYPE_DEBUG_OS_LOG, 0x100000},
        {"debug-dev", BboxDmaDumpDebugDevLogData, MEM_TYPE_DEBUG_DEV_LOG, 0x100000},
        {"run-event", BboxDmaDumpRunEventLogData, MEM_TYPE_RUN_EVENT_LOG, 0x100000},
        {"sec", BboxDmaDumpSecLogData, MEM_TYPE_SEC_LOG, 0x100000},
    };
    for (const Row &row : rows) {
        std::string type = std::to_string(row.memType);
        // Each image holds its own reader's name, so a reader that used another memory type would
        // return the wrong text.
        root.WriteFile(std::string("/sim/") + row.name + ".img", std::string(row.name) + " region");
        machine += "memory." + type + " = " + row.name + ".img\nmemory." + type + ".size = " +
                   std::to_string(row.size) + "\n";
    }
    root.WriteFile("/sim/test.machine", machine);
    ScopedEnv env("ZENTRA_SIM_MACHINE", root.Path("/sim/test.machine"));
    ScopedEnv force("ZENTRA_SIM_FORCE", std::nullopt);
    for (const Row &row : rows) {
        // Filled with 0xEE so that the zero checked after the text must come from the read, not
        // from a fresh buffer.
        std::vector<uint8_t> buf(row.size, 0xEE);
        ASSERT_EQ(row.read(6, 0, row.size, buf.data()), 0) << row.name;
        std::string want = std::string(row.name) + " region";
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + want.size()), want) << row.name;
        EXPECT_EQ(buf[want.size()], 0) << row.name << ": the region past its image reads as zero";
    }
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(BboxPcieDumpSramData(7, 0, 512, buf.data()), -1) << "no device with physical id 7";
}

}  // namespace
