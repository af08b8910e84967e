// MCU log collection and the MCU, VRD and bootloader upgrade control, over
// the simulated MCU of a finch pair card (frames through the driver).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcu_fixture.h"
#include "sim/mcu.h"
#include "testsupport/wait.h"
#include "vcmi_mcu_ops.h"

namespace {

using card_test::McuLibTest;
using testsupport::ScopedEnv;

// The process is blocked on a POSIX lock someone else holds: the kernel
// lists its request as "<n>: -> POSIX ADVISORY WRITE <pid> ...".
bool WaitsForALock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string n, arrow, kind, advisory, mode;
        long holder = -1;
        if (words >> n >> arrow >> kind >> advisory >> mode >> holder && arrow == "->" && kind == "POSIX" &&
            holder == pid) {
            return true;
        }
    }
    return false;
}

class McuOpsTest : public McuLibTest {
protected:
    std::vector<std::string> LogFiles() const
    {
        std::vector<std::string> files;
        if (root.Exists("/run/mcu_log")) {
            for (const auto &e : std::filesystem::directory_iterator(root.Path("/run/mcu_log"))) {
                files.push_back(e.path().filename());
            }
        }
        return files;
    }

    std::string Image(size_t n) const
    {
        std::string bytes(n, '\0');
        for (size_t i = 0; i < n; ++i) {
            bytes[i] = static_cast<char>((i * 13 + 5) & 0xff);
        }
        return bytes;
    }

    ScopedEnv store{"ZENTRA_SIM_MCU_STORE", root.Path("/sim")};
};

TEST_F(McuOpsTest, LogsAreWrittenByteForByte)
{
    unsigned int frame = static_cast<unsigned int>(vcmi_mcu_max_reply_len());
    struct Row {
        int type;
        unsigned short opcode;
        unsigned int length;
        const char *stem;
    };
    const Row rows[] = {
        {0, 12, 0, "error_log_0_"},
        {1, 38, frame * 4, "operate_log_0_"},
        {2, 39, 105472, "maintaince_log_0_"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        root.Remove("/run/mcu_log");
        UseMcu(card_test::kMcuKeys + "log." + std::to_string(r.opcode) + " = " + std::to_string(r.length) + "\n");
        ASSERT_EQ(vcmi_mcu_collect_log(0, r.type), VCMI_OK);
        auto files = LogFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].rfind(r.stem, 0), 0u) << files[0];
        EXPECT_EQ(files[0].size(), std::string(r.stem).size() + 14 + 4);
        std::string path = "/run/mcu_log/" + files[0];
        std::string content = root.ReadFile(path);
        ASSERT_EQ(content.size(), r.length);
        bool same = true;
        for (size_t i = 0; i < content.size() && same; ++i) {
            same = static_cast<unsigned char>(content[i]) == zsim::McuLogByte(r.opcode, i);
        }
        EXPECT_TRUE(same);
        struct stat st;
        ASSERT_EQ(stat(root.Path(path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0400u);
    }
}

TEST_F(McuOpsTest, LongestLogAndOneByteMore)
{
    ScopedEnv noCalls("ZENTRA_SIM_CALL_LOG", std::nullopt);
    UseMcu(card_test::kMcuKeys + "log.12 = 204800\n");
    ASSERT_EQ(vcmi_mcu_collect_log(0, 0), VCMI_OK);
    ASSERT_EQ(LogFiles().size(), 1u);
    EXPECT_EQ(root.ReadFile("/run/mcu_log/" + LogFiles()[0]).size(), 204800u);
    root.Remove("/run/mcu_log");
    UseMcu(card_test::kMcuKeys + "log.12 = 204801\n");
    EXPECT_EQ(vcmi_mcu_collect_log(0, 0), VCMI_ERR_INTERNAL) << "refused, never written past the buffer";
    EXPECT_TRUE(LogFiles().empty());
    EXPECT_NE(root.ReadFile("/var/log/cardtools_LOG_OP.log")
                  .find("mcu collect log failed. card_id=0, log_type=0, ret=-8005"),
              std::string::npos);
}

TEST_F(McuOpsTest, RefusalsReachNoMcu)
{
    EXPECT_EQ(vcmi_mcu_collect_log(0, 3), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_mcu_collect_log(5, 0), VCMI_ERR_INVALID_PARA);
    g_vcmiEnv.nonroot = 1;
    EXPECT_EQ(vcmi_mcu_collect_log(0, 0), VCMI_ERR_NO_PERMISSION);
    EXPECT_EQ(vcmi_mcu_start_bootloader_upgrade(0, reinterpret_cast<const unsigned char *>("x"), 1),
              VCMI_ERR_NO_PERMISSION);
    g_vcmiEnv.nonroot = 0;
    EXPECT_TRUE(Passthru().empty());
}

TEST_F(McuOpsTest, ImagesGoOutInTwentyByteFrames)
{
    struct Row {
        size_t size;
        std::vector<std::string> frames;  // "flag offset length"
    };
    const Row rows[] = {
        {40, {"0 0 20", "128 20 20"}},
        {41, {"0 0 20", "0 20 20", "128 40 1"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.size);
        std::string image = Image(r.size);
        root.WriteFile("/fw/mcu.bin", image);
        root.Remove("/sim/calls");
        ASSERT_EQ(vcmi_set_mcu_upgrade_file(0, root.Path("/fw/mcu.bin").c_str()), VCMI_OK);
        std::vector<std::string> frames;
        for (const std::string &l : Passthru()) {
            // vsmi_passthru_mcu <logic> <kind> <flag> <sub> <opcode> <offset> <length> => <rc>
            std::vector<std::string> f;
            size_t at = 0;
            while (at < l.size()) {
                size_t end = l.find(' ', at);
                f.push_back(l.substr(at, end == std::string::npos ? std::string::npos : end - at));
                at = end == std::string::npos ? l.size() : end + 1;
            }
            ASSERT_GE(f.size(), 8u);
            EXPECT_EQ(f[5], "24");
            frames.push_back(f[3] + " " + f[6] + " " + f[7]);
        }
        EXPECT_EQ(frames, r.frames);
        EXPECT_EQ(root.ReadFile("/sim/mcu0.24"), image) << "reassembled as sent";
    }
}

TEST_F(McuOpsTest, LargestImageIsReassembledAsTheFile)
{
    ScopedEnv noCalls("ZENTRA_SIM_CALL_LOG", std::nullopt);
    std::string image = Image(VCMI_MCU_UPGRADE_FILE_MAX);
    root.WriteFile("/fw/mcu.bin", image);
    ASSERT_EQ(vcmi_set_mcu_upgrade_file(0, root.Path("/fw/mcu.bin").c_str()), VCMI_OK);
    EXPECT_TRUE(root.ReadFile("/sim/mcu0.24") == image) << "37274 frames joined at their offsets";
}

// A station board's MCU is shared over SMBus: the log read holds the MCU
// lock and lets it go after frame 0 and every 50th, so another process that
// waits for it gets it after frame 50 and before frame 51, and the read
// still completes.
TEST_F(McuOpsTest, AnotherProcessTakesTheLockBetweenFrames50And51)
{
    ScopedEnv realWaits("ZENTRA_SLEEP_SCALE", std::nullopt);  // the library waits for the lock
    g_board_details.board_type = VCMI_INIT_MODE_MODEL;
    g_board_details.sub_board_type = 1;
    UseSmbus();
    unsigned int step = static_cast<unsigned int>(vcmi_mcu_max_reply_len());
    unsigned int length = step * 53;
    // The MCU answers frame 2 only once the other process waits for the
    // lock, however late that process starts.
    UseMcu(card_test::kMcuKeys + "log.38 = " + std::to_string(length) + "\nanswer_hold.38 = " +
           std::to_string(step * 2) + " " + root.Path("/sim/other-waits") + "\n");
    root.Remove("/sim/bus");
    // It starts waiting once frame 1 went out (the length query, frame 0,
    // frame 1: three block writes), so the lock is first free to it after
    // frame 50. It keeps the lock no longer than it takes to note both
    // steps: the library waits about 50 ms for it to come back, and a
    // process that holds it on purpose on top of that may, on a loaded
    // machine, make the library give up and read the log once more.
    pid_t pid = card_test::StartProgram({testsupport::BuiltProgram("vcmi_lock_taker"), root.Path("/run/mcu_lock_flag"),
                                         root.Path("/sim/bus"), "block-write", "3", "0", root.Path("/sim/bus")});
    ASSERT_GT(pid, 0);
    bool waited = false;
    std::thread opener([&] {
        waited = testsupport::WaitUntil([pid] { return WaitsForALock(pid); });
        root.WriteFile("/sim/other-waits", "");
    });
    EXPECT_EQ(vcmi_mcu_collect_log(0, 1), VCMI_OK);
    opener.join();
    EXPECT_TRUE(waited) << "the other process never waited for the lock";
    EXPECT_EQ(card_test::WaitProgram(pid), 0);

    std::vector<std::string> order;  // frame offsets and the other process's marks
    for (const std::string &l : BusLog()) {
        unsigned int b[12];
        if (l.rfind("other process", 0) == 0) {
            order.push_back(l);
        } else if (std::sscanf(l.c_str(), "i2c-%*d 0x64 block-write 0x20 %*d: %x %x %x %x %x %x %x %x %x %x %x %x",
                               &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9], &b[10],
                               &b[11]) == 12) {
            order.push_back(std::to_string((b[4] | b[5] << 8 | b[6] << 16) / step));
        }
    }
    auto at = [&order](const std::string &item) {
        size_t last = order.size();
        for (size_t i = 0; i < order.size(); ++i) {
            if (order[i] == item) {
                last = i;
            }
        }
        return last;
    };
    ASSERT_LT(at("other process took the lock"), order.size()) << testing::PrintToString(order);
    EXPECT_EQ(at("other process took the lock"), at("50") + 1) << testing::PrintToString(order);
    EXPECT_EQ(at("other process released the lock"), at("50") + 2) << testing::PrintToString(order);
    EXPECT_EQ(at("51"), at("50") + 3) << testing::PrintToString(order);
    auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(root.ReadFile("/run/mcu_log/" + files[0]).size(), length);
}

TEST_F(McuOpsTest, RefusedImageSizes)
{
    root.WriteFile("/fw/big.bin", Image(VCMI_MCU_UPGRADE_FILE_MAX + 1));
    root.WriteFile("/fw/empty.bin", "");
    EXPECT_EQ(vcmi_set_mcu_upgrade_file(0, root.Path("/fw/big.bin").c_str()), VCMI_ERR_INTERNAL);
    EXPECT_EQ(vcmi_set_mcu_upgrade_file(0, root.Path("/fw/empty.bin").c_str()), VCMI_ERR_INTERNAL);
    EXPECT_FALSE(root.Exists("/sim/mcu0.24")) << "nothing sent";
}

TEST_F(McuOpsTest, StagesStatusVersionAndVrd)
{
    UseMcu(card_test::kMcuKeys + "reply.26 = 3 255\nreply.5 = 1 2 10\nreply.1692 = 86 82 68\n");
    EXPECT_EQ(vcmi_set_mcu_upgrade_stage(0, 2), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_set_mcu_upgrade_stage(0, 1), VCMI_OK);
    EXPECT_EQ(vcmi_set_vrd_upgrade_stage(0, 10), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_set_vrd_upgrade_stage(0, 11), VCMI_OK);
    int status = 0, progress = 0;
    ASSERT_EQ(vcmi_get_mcu_upgrade_status(0, &status, &progress), VCMI_OK);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(progress, 255);
    char text[64] = {};
    ASSERT_EQ(vcmi_get_mcu_version(0, text, sizeof(text)), VCMI_OK);
    EXPECT_STREQ(text, "1.2.10");
    g_board_details.chip_kind = VCMI_CHIP_CRANE;
    EXPECT_EQ(vcmi_set_vrd_upgrade_stage(0, 11), VCMI_ERR_NOT_SUPPORT);
    std::memset(text, 0, sizeof(text));
    ASSERT_EQ(vcmi_get_vrd_info(0, text, sizeof(text)), VCMI_OK);
    EXPECT_STREQ(text, "VRD");
    g_board_details.chip_kind = VCMI_CHIP_FINCH;
    const unsigned char boot[45] = {7};
    ASSERT_EQ(vcmi_mcu_start_bootloader_upgrade(0, boot, sizeof(boot)), VCMI_OK);
    EXPECT_EQ(root.ReadFile("/sim/mcu0.1288").size(), sizeof(boot));
}

}  // namespace
