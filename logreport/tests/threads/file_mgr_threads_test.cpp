// The file manager called from several link threads at once, as the
// continuous export does: packets of several devices and received entries
// interleave under its one mutex.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kyn_file_mgr.h"
#include "kyn_fixture.h"

namespace {

namespace fs = std::filesystem;

// Builds the packet by hand: a zeroed head of KYN_LOG_MSG_HEAD_LEN bytes with the text after it.
// The magic goes into bytes 0 and 1, low byte first, and byte 2 takes the low byte of the type, so
// a type above 255 would be cut.
std::string Packet(uint16_t logType, const std::string &text)
{
    std::string p(KYN_LOG_MSG_HEAD_LEN, '\0');
    p[0] = static_cast<char>(KYN_LOG_MSG_MAGIC & 0xFF);
    p[1] = static_cast<char>(KYN_LOG_MSG_MAGIC >> 8);
    p[2] = static_cast<char>(logType);
    uint32_t len = static_cast<uint32_t>(text.size());
    // The length covers the text without the head and fills bytes 4 to 7, lowest first: 300 KiB is
    // 307200 or 0x4B000, stored as 00 B0 04 00.
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<char>(len >> (8 * i));
    }
    return p + text;
}

TEST(KynFileMgrThreads, LinkThreadsShareTheManager)
{
    kyn_test::Host host;
    std::string root = host.root.Path("/export/root");
    fs::create_directories(root);
    FileAgeingParam p{3, 1, 3, 1, 3, 1, 3, 1, 2, 2, 2, 2, 2};
    // The manager is set up before the first thread starts and shut down after the last one has
    // joined, so no call runs outside its lifetime.
    ASSERT_EQ(KynFileMgrInit(&p, root.c_str()), 0);
    const std::string chunk(300 * 1024, 'c');
    std::vector<std::thread> threads;
    for (uint32_t dev = 0; dev < 4; ++dev) {
        // dev is copied because the loop changes it while the threads run; chunk and root are
        // shared by reference and stay alive until the joins.
        threads.emplace_back([&, dev] {
            for (int i = 0; i < 20; ++i) {
                EXPECT_EQ(KynFileMgrWriteDeviceYlog(Packet(3, chunk).data(), KYN_LOG_MSG_HEAD_LEN + chunk.size(), dev),
                          0);
            }
        });
        threads.emplace_back([&, dev] {
            for (int i = 0; i < 10; ++i) {
                std::string name = "ylog/dev-os-" + std::to_string(dev) + "/run/device-app-" + std::to_string(i);
                fs::create_directories(root + "/" + name);
                std::ofstream(root + "/" + name + "/log") << i;
                std::string file = name + "/log";
                // The size passed on counts the closing zero byte.
                std::vector<char> buf(file.begin(), file.end());
                buf.push_back('\0');
                EXPECT_EQ(KynFileMgrSaveFile(buf.data(), static_cast<uint32_t>(buf.size()), dev), 0);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    KynFileMgrExit();
    for (uint32_t dev = 0; dev < 4; ++dev) {
        std::string d = root + "/ylog/dev-os-" + std::to_string(dev);
        // 20 packets of 300 KiB in files of 1 MiB: 3 per file, 3 files kept.
        EXPECT_EQ(std::distance(fs::directory_iterator(d + "/run/event"), fs::directory_iterator{}), 3) << d;
        std::vector<std::string> apps;
        for (const auto &e : fs::directory_iterator(d + "/run")) {
            if (e.path().filename() != "event") {
                apps.push_back(e.path().filename().string());
            }
        }
        // A directory listing has no set order. One thread per device saves entries 0 to 9 in
        // turn, so the two newest are 8 and 9.
        std::sort(apps.begin(), apps.end());
        EXPECT_EQ(apps, (std::vector<std::string>{"device-app-8", "device-app-9"})) << d;
    }
}

}  // namespace
