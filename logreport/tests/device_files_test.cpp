// Fetching files from the simulated device end: label lists and named
// requests, names that would leave the destination, links in the way, a
// transfer that stops half-way, and the folders failed files take back
// while other files and the black-box dump are on their way into them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bbox_fs.h"
#include "kyn_device_files.h"
#include "zdx_client.h"
#include "kyn_fixture.h"
#include "seam/folder_lock.h"
#include "zdx_msg_proto.h"

namespace {

namespace fs = std::filesystem;
using kyn_test::Host;
using kyn_test::Tree;

class KynDeviceFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine_ = std::make_unique<testsupport::ScopedEnv>("ZENTRA_SIM_MACHINE", host.MachinePath());
        ylog_ = std::make_unique<testsupport::ScopedEnv>("ZENTRA_SIM_YLOG", host.root.Path("/ylog.txt"));
        dest = host.root.Path("/export/dest");
        fs::create_directories(dest);
    }

    void Start() { ASSERT_TRUE(host.StartDevices()); }

    std::string Read(const std::string &path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    mode_t Mode(const std::string &path) const
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    Host host;
    std::string dest;
    std::unique_ptr<testsupport::ScopedEnv> machine_;
    std::unique_ptr<testsupport::ScopedEnv> ylog_;
};

TEST_F(KynDeviceFiles, LabelFetchStoresEveryFileReadOnly)
{
    host.DeviceFile(1, "files/ylog/app.log", "first file\n");
    host.DeviceFile(1, "files/ylog/run/deep/sys.log", std::string(1200000, 'x') + "end");
    Start();
    EXPECT_EQ(ZdxGetDeviceFile(1, dest.c_str(), "ylog"), 0);
    EXPECT_EQ(Read(dest + "/app.log"), "first file\n");
    EXPECT_EQ(Read(dest + "/run/deep/sys.log"), std::string(1200000, 'x') + "end");
    EXPECT_EQ(Mode(dest + "/app.log"), 0400U);
    EXPECT_EQ(Mode(dest + "/run/deep"), 0700U);
    // The label travels with its terminator.
    EXPECT_EQ(host.Requests(), std::vector<std::string>{"6 1 796c6f6700"});
}

TEST_F(KynDeviceFiles, EndAtOnceAndContainerRefusal)
{
    host.DeviceFile(0, "files/ylog_single.script", "text MESSAGE_CONTAINER_NO_SUPPORT\n");
    host.DeviceFile(0, "files/message.script", "text MESSAGE_CONTAINER_NO_SUPPORT\n");
    Start();
    EXPECT_EQ(ZdxGetDeviceFile(0, dest.c_str(), "stackcore"), 0);
    EXPECT_EQ(ZdxGetDeviceFile(0, dest.c_str(), "message"), KYN_FETCH_CONTAINER);
    EXPECT_EQ(ZdxGetSpecifiedFile(0, dest.c_str(), "ylog_single", HDC_SERVICE_TYPE_LOG, COMPONENT_SYS_GET),
              KYN_FETCH_CONTAINER);
    EXPECT_TRUE(Tree(dest).empty());
}

TEST_F(KynDeviceFiles, NamesNeverLeaveTheDestination)
{
    host.DeviceFile(0, "payload", "evil");
    host.DeviceFile(0, "files/ylog.script",
                    "file ../escaped payload\n"
                    "file /abs/escaped payload\n"
                    "file a/../../escaped payload\n"
                    "file sub/.. payload\n"
                    "file kept.log payload\n"
                    "end\n");
    Start();
    // Refused names are failed files; their content is taken off the link
    // and the list goes on.
    EXPECT_EQ(ZdxGetDeviceFile(0, dest.c_str(), "ylog"), 0);
    EXPECT_EQ(Tree(host.root.Path("/export")), (std::vector<std::string>{"dest", "dest/kept.log"}));
    EXPECT_FALSE(fs::exists(host.root.Path("/abs")));
    EXPECT_FALSE(fs::exists("/abs/escaped"));
    EXPECT_EQ(Read(dest + "/kept.log"), "evil");
}

TEST_F(KynDeviceFiles, LinksInTheTreeAreNotFollowed)
{
    fs::create_directories(host.root.Path("/outside"));
    host.root.WriteFile("/outside/target.log", "keep me");
    fs::create_symlink(host.root.Path("/outside"), dest + "/sub");
    fs::create_symlink(host.root.Path("/outside/target.log"), dest + "/leaf.log");
    host.DeviceFile(2, "payload", "device bytes");
    host.DeviceFile(2, "files/ylog.script", "file sub/new.log payload\nfile leaf.log payload\nfile ok.log payload\nend\n");
    Start();
    EXPECT_EQ(ZdxGetDeviceFile(2, dest.c_str(), "ylog"), 0);
    EXPECT_EQ(Tree(host.root.Path("/outside")), std::vector<std::string>{"target.log"});
    EXPECT_EQ(Read(host.root.Path("/outside/target.log")), "keep me");
    EXPECT_TRUE(fs::is_symlink(dest + "/leaf.log"));
    EXPECT_EQ(Read(dest + "/ok.log"), "device bytes");
}

TEST_F(KynDeviceFiles, HalfSentFileStaysAsReceived)
{
    host.DeviceFile(0, "payload", "0123456789abcdef");
    host.DeviceFile(0, "files/ylog.script", "cut part.log payload 6\n");
    host.DeviceFile(0, "files/ylog_single.script", "cut part.log payload 6\n");
    Start();
    // The link ends after six bytes: the label fetch keeps them, read-only,
    // and then fails on the ended link.
    EXPECT_EQ(ZdxGetDeviceFile(0, dest.c_str(), "ylog"), IDE_DAEMON_UNKNOW_ERROR);
    EXPECT_EQ(Read(dest + "/part.log"), "012345");
    EXPECT_EQ(Mode(dest + "/part.log"), 0400U);
    EXPECT_NE(host.Syslog().find("maybe multiple kynpureports executed at the same time"), std::string::npos);
    // A named request removes a file it could not finish.
    std::string named = host.root.Path("/export/named");
    EXPECT_EQ(ZdxGetSpecifiedFile(0, named.c_str(), "ylog_single", HDC_SERVICE_TYPE_LOG, COMPONENT_SYS_GET), -1);
    EXPECT_FALSE(fs::exists(named + "/part.log"));
}

TEST_F(KynDeviceFiles, NamedRequestStoresAcknowledgedFiles)
{
    host.DeviceFile(3, "files/ylog_single/ylog/device.log", "named\n");
    host.DeviceFile(3, "files/ylog_single/big.bin", std::string(600000, 'b'));
    Start();
    EXPECT_EQ(ZdxGetSpecifiedFile(3, dest.c_str(), "ylog_single", HDC_SERVICE_TYPE_LOG, COMPONENT_SYS_GET), 0);
    EXPECT_EQ(Read(dest + "/ylog/device.log"), "named\n");
    EXPECT_EQ(Read(dest + "/big.bin"), std::string(600000, 'b'));
    EXPECT_EQ(Mode(dest + "/big.bin"), 0400U);
    // The request text goes without its terminator.
    EXPECT_EQ(host.Requests(), std::vector<std::string>{"14 3 796c6f675f73696e676c65"});
}

TEST_F(KynDeviceFiles, NamedRequestNameLengths)
{
    std::string name99(99, 'n');
    host.DeviceFile(0, "payload", "p");
    host.DeviceFile(0, "files/ok99.script", "file " + name99 + " payload\nend\n");
    host.DeviceFile(0, "files/long100.script", "text " + std::string(100, 'n') + "\n");
    host.DeviceFile(0, "files/long101.script", "text " + std::string(101, 'n') + "\n");
    host.DeviceFile(0, "files/escape.script", "file ../x payload\n");
    Start();
    EXPECT_EQ(ZdxGetSpecifiedFile(0, dest.c_str(), "ok99", HDC_SERVICE_TYPE_LOG, COMPONENT_SYS_GET), 0);
    EXPECT_EQ(Read(dest + "/" + name99), "p");
    EXPECT_EQ(ZdxGetSpecifiedFile(0, dest.c_str(), "long100", HDC_SERVICE_TYPE_LOG, COMPONENT_SYS_GET), -1);
    EXPECT_EQ(ZdxGetSpecifiedFile(0, dest.c_str(), "long101", HDC_SERVICE_TYPE_LOG, COMPONENT_SYS_GET), -1);
    EXPECT_EQ(ZdxGetSpecifiedFile(0, dest.c_str(), "escape", HDC_SERVICE_TYPE_LOG, COMPONENT_SYS_GET), -1);
    EXPECT_FALSE(fs::exists(host.root.Path("/export/x")));
}

TEST_F(KynDeviceFiles, RefusedArgumentsAndDevices)
{
    EXPECT_EQ(ZdxGetDeviceFile(0, nullptr, "ylog"), -1);
    EXPECT_EQ(ZdxGetDeviceFile(0, dest.c_str(), nullptr), -1);
    EXPECT_EQ(ZdxGetSpecifiedFile(0, dest.c_str(), nullptr, HDC_SERVICE_TYPE_LOG, COMPONENT_SYS_GET), -1);
    // No physical id 9 on the machine; nobody listens on device 0.
    EXPECT_EQ(ZdxGetDeviceFile(9, dest.c_str(), "ylog"), -1);
    EXPECT_EQ(ZdxGetDeviceFile(0, dest.c_str(), "ylog"), -1);
    EXPECT_NE(host.Syslog().find("get device logic id failed"), std::string::npos);
    EXPECT_NE(host.Syslog().find("send file hdc client connect failed"), std::string::npos);
    char name[16];
    CommHandle h{};
    EXPECT_EQ(ZdxRecvDevFileTimeout(nullptr, dest.c_str(), 10, name, sizeof(name)), -1);
    EXPECT_EQ(ZdxRecvDevFileTimeout(&h, nullptr, 10, name, sizeof(name)), -1);
    EXPECT_EQ(ZdxRecvDevFileTimeout(&h, dest.c_str(), 10, nullptr, sizeof(name)), -1);
}

TEST_F(KynDeviceFiles, HeldLinkReceivesOneAnnouncedFileAtATime)
{
    host.DeviceFile(1, "payload", "reported");
    host.DeviceFile(1, "files/report.script",
                    "file stackcore/dev-os-1/udf/stackcore.1 payload\n"
                    "file aaaaaaaaaaaaaaaa payload\n"
                    "file ../../escape payload\n"
                    "end\n");
    Start();
    ZdxCommHandle h = ZdxCreateCommHandle(HDC_SERVICE_TYPE_IDE_FILE_TRANS, 1, COMPONENT_FILE_REPORT);
    ASSERT_NE(h, nullptr);
    char name[4096] = {0};
    EXPECT_EQ(ZdxRecvDevFileTimeout(h, dest.c_str(), 5000, name, sizeof(name)), 0);
    EXPECT_STREQ(name, "stackcore/dev-os-1/udf/stackcore.1");
    EXPECT_EQ(Read(dest + "/stackcore/dev-os-1/udf/stackcore.1"), "reported");
    EXPECT_EQ(Mode(dest + "/stackcore/dev-os-1/udf/stackcore.1"), 0400U);
    // A name that fills the whole buffer has no room for its end; its
    // content is dropped with it, so the next name is read in step.
    char small[16];
    EXPECT_EQ(ZdxRecvDevFileTimeout(h, dest.c_str(), 5000, small, sizeof(small)), -1);
    // A name that leaves the destination stores nothing.
    EXPECT_EQ(ZdxRecvDevFileTimeout(h, dest.c_str(), 5000, name, sizeof(name)), -1);
    EXPECT_FALSE(fs::exists(host.root.Path("/escape")));
    // Its content was taken off the link: the end marker comes next, then
    // nothing within the wait.
    EXPECT_EQ(ZdxRecvDevFileTimeout(h, dest.c_str(), 5000, name, sizeof(name)), -1);
    EXPECT_STREQ(name, FRAMEWORK_END_MSG);
    EXPECT_EQ(ZdxRecvDevFileTimeout(h, dest.c_str(), 100, name, sizeof(name)), IDE_DAEMON_HDC_TIMEOUT);
    ZdxDestroyCommHandle(h);
}

// A script line whose number is none (a word, digits with anything else,
// out of range, missing) ends the device end when the script is read, before
// any of its lines ran: where and what on standard error with the usage,
// exit status 2, never a pause of 0 or a crash.
TEST_F(KynDeviceFiles, ScriptNumbersThatAreNoneEndTheDeviceEnd)
{
    struct Row {
        const char *script;  // files/report.script (a long link) or files/ylog.script (a label)
        std::string text;
        std::string fault;
    };
    const std::string wait = "wait: the milliseconds must be a number from 0 to 60000";
    const Row rows[] = {
        {"files/report.script", "fault 10 1\nwait soon\n", "line 2: " + wait + ", not \"soon\""},
        {"files/report.script", "accept\nwait 100ms\n", "line 2: " + wait + ", not \"100ms\""},
        {"files/report.script", "wait 60001\n", "line 1: " + wait + ", not \"60001\""},
        {"files/report.script", "wait -5\n", "line 1: " + wait + ", not \"-5\""},
        {"files/report.script", "wait\n", "line 1: " + wait + ", and there is none"},
        {"files/report.script", "wait 100 200\n", "line 1: wait: one number of milliseconds, nothing after it"},
        {"files/report.script", "refuse busy now\n", "line 1: refuse: the code must be a number from -2147483648 to 2147483647, not \"busy\""},
        {"files/report.script", "refuse 2147483648 busy\n", "not \"2147483648\""},
        {"files/report.script", "packet 2x 0 text\n", "line 1: packet: the type must be a number from 0 to 65535, not \"2x\""},
        {"files/report.script", "packet 65536 0 text\n", "not \"65536\""},
        {"files/report.script", "packet 2 256 text\n", "line 1: packet: the device must be a number from 0 to 255, not \"256\""},
        {"files/report.script", "accept\ncut a.log payload 6x\n", "line 2: cut: the bytes to send must be a number from 0 to 67108864, not \"6x\""},
        {"files/ylog.script", "file a.log payload\ncut b.log payload six\n", "line 2: cut: the bytes to send must be a number from 0 to 67108864, not \"six\""},
        {"files/ylog.script", "cut b.log payload 67108865\n", "not \"67108865\""},
    };
    host.DeviceFile(0, "payload", "0123456789");
    for (const Row &row : rows) {
        host.DeviceFile(0, row.script, row.text);
        host.root.Remove("/device/fault_events");
        Start();
        if (std::string(row.script) == "files/report.script") {
            ZdxCommHandle h = ZdxCreateCommHandle(HDC_SERVICE_TYPE_IDE_FILE_TRANS, 0, COMPONENT_FILE_REPORT);
            EXPECT_EQ(host.devices->ExitStatus(), 2) << row.text;
            if (h != nullptr) {
                ZdxDestroyCommHandle(h);
            }
        } else {
            EXPECT_NE(ZdxGetDeviceFile(0, dest.c_str(), "ylog"), 0) << row.text;
            EXPECT_EQ(host.devices->ExitStatus(), 2) << row.text;
        }
        const std::string errors = host.devices->Errors();
        EXPECT_NE(errors.find("kyn_device_sim: " + host.root.Path("/device/dev0/") + row.script + ": "), std::string::npos)
            << row.text << errors;
        EXPECT_NE(errors.find(row.fault), std::string::npos) << row.text << errors;
        EXPECT_NE(errors.find("usage: kyn_device_sim"), std::string::npos) << row.text << errors;
        EXPECT_FALSE(host.root.Exists("/device/fault_events")) << row.text << ": a line ran before the slip";
        EXPECT_TRUE(Tree(dest).empty()) << row.text;
        host.root.Remove("/device/dev0/" + std::string(row.script));
    }
}

// What the device end says on its standard error reaches the test's when it
// is stopped: a script it refused here, a sanitizer's report in the same way.
TEST_F(KynDeviceFiles, DeviceEndStandardErrorReachesTheTest)
{
    host.DeviceFile(0, "files/report.script", "wait soon\n");
    Start();
    ZdxCommHandle h = ZdxCreateCommHandle(HDC_SERVICE_TYPE_IDE_FILE_TRANS, 0, COMPONENT_FILE_REPORT);
    EXPECT_EQ(host.devices->ExitStatus(), 2);
    if (h != nullptr) {
        ZdxDestroyCommHandle(h);
    }
    testing::internal::CaptureStderr();
    host.devices.reset();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("kyn_device_sim, standard error:\n"), std::string::npos) << said;
    EXPECT_NE(said.find("line 1: wait: the milliseconds must be a number from 0 to 60000, not \"soon\""),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("usage: kyn_device_sim"), std::string::npos) << said;
}

// A file that fails takes back the folders it made once they are empty,
// while other files are on their way into the same folders: none of those
// may fail for it.
TEST(KynDeviceFileFolders, FilesTakingBackTheirFoldersNeverFailOthersOnTheirWay)
{
    testsupport::Sysroot scratch;
    const std::string dest = scratch.Path("/dest");
    fs::create_directories(dest);
    constexpr int kThreads = 4;
    constexpr int kFiles = 10000;
    std::atomic<int> failed{0};
    auto push = [&](int who) {
        for (int i = 0; i < kFiles; ++i) {
            KynDeviceFile file;
            if (file.Open(dest, "shared/" + std::to_string(who)) != 0) {
                ++failed;
                continue;
            }
            file.Remove();
        }
    };
    std::vector<std::thread> threads;
    for (int who = 0; who < kThreads; ++who) {
        threads.emplace_back(push, who);
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(failed.load(), 0);
    // A folder whose maker found another file in it when its own went may
    // stay, empty; every file has gone.
    for (const auto &rel : Tree(dest)) {
        EXPECT_TRUE(fs::is_directory(dest + "/" + rel)) << rel;
    }
}

// The black-box dump makes its folders below the same root, beside files
// pushed into "vosk_logs" that fail and take back the folders they made:
// no folder the dump found there may be taken back before what it makes
// in it exists.
TEST(KynDeviceFileFolders, BlackBoxFoldersAndSavesNeverFailForFilesTakingBackTheirFolders)
{
    testsupport::Sysroot scratch;
    const std::string dest = scratch.Path("/dest");
    fs::create_directories(dest);
    const std::string dumpRoot = dest + "/vosk_logs";
    const std::string device = dumpRoot + "/device-3";
    constexpr int kPushers = 2;
    constexpr int kDumps = 1000;
    std::atomic<bool> dumping{true};
    std::atomic<int> pushFailed{0};
    auto push = [&](int who) {
        while (dumping) {
            KynDeviceFile file;
            if (file.Open(dest, "vosk_logs/device-3/" + std::to_string(who) + "-1/f") != 0) {
                ++pushFailed;
                continue;
            }
            file.Remove();
        }
    };
    std::vector<std::thread> pushers;
    for (int who = 0; who < kPushers; ++who) {
        pushers.emplace_back(push, who);
    }
    int lost = 0;
    std::string firstLost;
    for (int i = 0; i < kDumps; ++i) {
        // As a dump goes: the dump root, the device table in it, the event
        // folder, the device's history beside it, the marker in it.
        const std::string event = device + "/20261219120000-" + std::to_string(i);
        const char *step = nullptr;
        if (BboxMkdirRecur(dumpRoot.c_str()) != 0) {
            step = "dump root";
        } else if (BboxSaveBuf2Fs(dumpRoot.c_str(), "device_info.txt", "t\n", 2, 0) != 2) {
            step = "device table";
        } else if (BboxMkdirRecur(event.c_str()) != 0) {
            step = "event folder";
        } else if (BboxSaveBuf2Fs(device.c_str(), "history.log", "h\n", 2, 1) != 2) {
            step = "history";
        } else if (BboxWriteDoneFile(event.c_str(), STORE_STARTING) != 0) {
            step = "marker";
        }
        if (step != nullptr && lost++ == 0) {
            firstLost = std::string(step) + " of dump " + std::to_string(i);
        }
        // Taken away again, as any pruner does, so the pushed files make
        // the folders anew.
        std::lock_guard<std::recursive_mutex> pruning(zentra::FolderLock());
        std::error_code ec;
        fs::remove(dumpRoot + "/device_info.txt", ec);
        fs::remove(device + "/history.log", ec);
        fs::remove_all(event, ec);
        fs::remove(device, ec);
        fs::remove(dumpRoot, ec);
    }
    dumping = false;
    for (auto &t : pushers) {
        t.join();
    }
    EXPECT_EQ(lost, 0) << "first: " << firstLost;
    EXPECT_EQ(pushFailed.load(), 0);
}

TEST(KynDeviceFileName, OnlyNamesBelowTheDestination)
{
    struct Row {
        const char *name;
        bool ok;
    } rows[] = {
        {"a.log", true},         {"dir/a.log", true},     {"./a.log", true},     {"a..b", true},
        {"..a/b", true},         {"", false},             {"/etc/passwd", false}, {"..", false},
        {"../a", false},         {"a/../b", false},       {"a/..", false},       {"dir/", false},
        {".", false},            {"a/.", false},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(KynDeviceFileNameValid(row.name), row.ok) << row.name;
    }
}

}  // namespace
