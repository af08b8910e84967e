// The continuous export's file manager: log packets into rotating files,
// received entries aged by count per device and class, the names that are
// never aged, and packets or names that are refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "kyn_file_mgr.h"
#include "kyn_fixture.h"
#include "kyn_report.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;

std::string Packet(uint16_t logType, const std::string &text, uint8_t devId = 0, uint16_t magic = KYN_LOG_MSG_MAGIC)
{
    std::string p(KYN_LOG_MSG_HEAD_LEN, '\0');
    uint32_t len = static_cast<uint32_t>(text.size());
    p[0] = static_cast<char>(magic & 0xFF);
    p[1] = static_cast<char>(magic >> 8);
    p[2] = static_cast<char>(logType & 0xFF);
    p[3] = static_cast<char>(logType >> 8);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<char>(len >> (8 * i));
    }
    p[8] = static_cast<char>(devId);
    return p + text;
}

// prefix, 17 digits of local time with milliseconds, ".log".
bool TimedName(const std::string &name, const std::string &prefix)
{
    if (name.size() != prefix.size() + 21 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".log") != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end() - 4,
                       [](char c) { return c >= '0' && c <= '9'; });
}

FileAgeingParam Defaults()
{
    return FileAgeingParam{10, 10, 10, 10, 10, 10, 10, 10, 50, 2, 8, 10, 1000};
}

class KynFileMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = host.root.Path("/export/2026-01-01-00-00-00");
        fs::create_directories(root);
    }
    void TearDown() override { KynFileMgrExit(); }

    void Init(const FileAgeingParam &p) { ASSERT_EQ(KynFileMgrInit(&p, root.c_str()), 0); }

    int Write(const std::string &packet, uint32_t master)
    {
        return KynFileMgrWriteDeviceYlog(packet.data(), static_cast<uint32_t>(packet.size()), master);
    }

    // Registers a received file, creating it first.
    int Save(const std::string &name, uint32_t master, bool create = true)
    {
        if (create) {
            fs::create_directories(fs::path(root + "/" + name).parent_path());
            std::ofstream(root + "/" + name) << name;
        }
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back('\0');
        return KynFileMgrSaveFile(buf.data(), static_cast<uint32_t>(buf.size()), master);
    }

    std::vector<std::string> Files(const std::string &dir) const
    {
        std::vector<std::string> out;
        if (!fs::exists(root + "/" + dir)) {
            return out;
        }
        for (const auto &e : fs::directory_iterator(root + "/" + dir)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string Read(const std::string &path) const
    {
        std::ifstream in(root + "/" + path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    kyn_test::Host host;
    std::string root;
};

TEST_F(KynFileMgrTest, PacketsGoIntoRowFilesNamedByTime)
{
    Init(Defaults());
    ASSERT_EQ(Write(Packet(3, "event one\n"), 2), 0);
    ASSERT_EQ(Write(Packet(3, "event two\n"), 2), 0);
    ASSERT_EQ(Write(Packet(4, "firmware\n", 5), 0), 0);
    auto events = Files("ylog/dev-os-2/run/event");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(TimedName(events[0], "event_")) << events[0];
    EXPECT_EQ(Read("ylog/dev-os-2/run/event/" + events[0]), "event one\nevent two\n");
    auto fw = Files("ylog/dev-os-0/debug/device-5");
    ASSERT_EQ(fw.size(), 1U);
    EXPECT_TRUE(TimedName(fw[0], "device-5_")) << fw[0];
    struct stat st {};
    ASSERT_EQ(stat((root + "/ylog/dev-os-2/run/event/" + events[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640U);
    ASSERT_EQ(stat((root + "/ylog/dev-os-2/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750U);
    // Rows 0, 1 and 2 each have their own folder.
    for (uint16_t type : {0, 1, 2}) {
        ASSERT_EQ(Write(Packet(type, "x"), 1), 0);
    }
    EXPECT_EQ(Files("ylog/dev-os-1/debug/device-os").size(), 1U);
    EXPECT_EQ(Files("ylog/dev-os-1/security/device-os").size(), 1U);
    EXPECT_EQ(Files("ylog/dev-os-1/run/device-os").size(), 1U);
}

TEST_F(KynFileMgrTest, PacketsBelowTheExportRootGoOnlyIntoPlainFilesOfTheirOwn)
{
    // As the continuous export runs it: the root is the export root, so a
    // row file is opened folder by folder under the folder lock.
    ASSERT_LT(root.size(), sizeof(g_logPath));
    std::snprintf(g_logPath, sizeof(g_logPath), "%s", root.c_str());
    struct Unset {
        ~Unset() { g_logPath[0] = '\0'; }
    } unset;
    Init(Defaults());
    const std::string outside = host.root.Path("/outside");
    struct Row {
        const char *what;
        void (*plant)(const std::string &at, const std::string &outside);
    } rows[] = {
        {"FIFO", [](const std::string &at, const std::string &) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"second name of a file elsewhere",
         [](const std::string &at, const std::string &outside) { ASSERT_EQ(link(outside.c_str(), at.c_str()), 0); }},
    };
    uint32_t master = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        host.root.WriteFile("/outside", "keep");
        const std::string dir = "ylog/dev-os-" + std::to_string(master) + "/run/event";
        ASSERT_EQ(Write(Packet(3, "first\n"), master), 0);
        auto files = Files(dir);
        ASSERT_EQ(files.size(), 1U);
        const std::string at = root + "/" + dir + "/" + files[0];
        fs::remove(at);
        row.plant(at, outside);
        // The next packet of the same file: refused at once, never waiting
        // for a reader with the folder lock held.
        auto written = std::async(std::launch::async, [&] { return Write(Packet(3, "second\n"), master); });
        bool returned = testsupport::WaitUntil(
            [&] { return written.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        if (!returned) {
            int reader = open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            written.wait();
            if (reader >= 0) {
                (void)close(reader);
            }
        }
        EXPECT_TRUE(returned) << "the write waited at the open";
        EXPECT_EQ(written.get(), -1);
        EXPECT_EQ(host.root.ReadFile("/outside"), "keep");
        fs::remove(at);
        fs::remove(outside);
        ++master;
    }
}

TEST_F(KynFileMgrTest, RotationBySizeAndCount)
{
    FileAgeingParam p = Defaults();
    p.eventLogFileSize = 1;  // MiB
    p.eventLogFileNum = 2;
    Init(p);
    const std::string half(512 * 1024, 'h');
    // Two halves fill a file exactly; the third packet starts a new file.
    ASSERT_EQ(Write(Packet(3, half), 0), 0);
    ASSERT_EQ(Write(Packet(3, half), 0), 0);
    EXPECT_EQ(Files("ylog/dev-os-0/run/event").size(), 1U);
    ASSERT_EQ(Write(Packet(3, "third"), 0), 0);
    auto two = Files("ylog/dev-os-0/run/event");
    ASSERT_EQ(two.size(), 2U);
    EXPECT_EQ(fs::file_size(root + "/ylog/dev-os-0/run/event/" + two[0]), 1024U * 1024U);
    // A payload past the limit takes a new file each time; the oldest goes.
    const std::string big(1024 * 1024 + 1, 'b');
    ASSERT_EQ(Write(Packet(3, big), 0), 0);
    ASSERT_EQ(Write(Packet(3, big), 0), 0);
    auto left = Files("ylog/dev-os-0/run/event");
    ASSERT_EQ(left.size(), 2U);
    for (const auto &f : left) {
        EXPECT_EQ(fs::file_size(root + "/ylog/dev-os-0/run/event/" + f), big.size()) << f;
    }
    // Names stay in time order even when rotations share a millisecond.
    EXPECT_LT(left[0], left[1]);
}

// A firmware log ring is the device's (its list is the device's own), and
// its files lie below the one device OS that first sent it: a packet of the
// same device from another device OS would start files in a folder the
// ring never removes from, so it is dropped.
TEST_F(KynFileMgrTest, FirmwareLogsOfADeviceComeFromOneDeviceOs)
{
    FileAgeingParam p = Defaults();
    p.firmwareLogFileSize = 1;  // MiB
    p.firmwareLogFileNum = 1;
    Init(p);
    const std::string big(1024 * 1024 + 1, 'b');
    for (int i = 0; i < 6; ++i) {
        const uint32_t master = static_cast<uint32_t>(i % 2);
        EXPECT_EQ(Write(Packet(4, big, 5), master), master == 0 ? 0 : -1) << i;
        EXPECT_EQ(Write(Packet(4, "own\n", static_cast<uint8_t>(6 + master)), master), 0) << i;
    }
    EXPECT_EQ(Files("ylog/dev-os-0/debug/device-5").size(), 1U);
    EXPECT_FALSE(fs::exists(root + "/ylog/dev-os-1/debug/device-5"));
    EXPECT_EQ(Files("ylog/dev-os-0/debug/device-6").size(), 1U);
    EXPECT_EQ(Files("ylog/dev-os-1/debug/device-7").size(), 1U);
    EXPECT_NE(host.Syslog().find("firmware log of device 5 comes from device os 0, packet of device os 1 dropped"),
              std::string::npos)
        << host.Syslog();
    // A new run starts with no owner.
    KynFileMgrExit();
    Init(p);
    EXPECT_EQ(Write(Packet(4, "x", 5), 1), 0);
}

TEST_F(KynFileMgrTest, RefusedPackets)
{
    Init(Defaults());
    std::string cut = Packet(3, "payload");
    cut.resize(cut.size() - 1);  // claims one byte more than arrived
    struct Row {
        std::string packet;
        uint32_t master;
        const char *log;
    } rows[] = {
        {Packet(3, "x"), 64, "invalid device id: 64"},
        {Packet(3, "x", 0, 0x1234), 0, "invalid magic num: 4660"},
        {Packet(5, "x"), 0, "invalid log type: 5"},
        {Packet(3, "x").substr(0, 39), 0, "invalid message length: 39"},
        {cut, 0, "invalid message length: 46"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(Write(row.packet, row.master), -1) << row.log;
        EXPECT_NE(host.Syslog().find(row.log), std::string::npos) << row.log;
    }
    EXPECT_EQ(KynFileMgrWriteDeviceYlog(nullptr, 50, 0), -1);
    EXPECT_FALSE(fs::exists(root + "/ylog"));
}

TEST_F(KynFileMgrTest, LongRootMakesEveryPacketFail)
{
    root = host.root.Path("/export/" + std::string(200, 'r') + "/" + std::string(100, 's'));
    fs::create_directories(root);
    Init(Defaults());
    EXPECT_EQ(Write(Packet(3, "x"), 0), -1);
    std::string log = host.Syslog();
    EXPECT_TRUE(log.find("sprintf fullpath failed") != std::string::npos ||
                log.find("sprintf path failed") != std::string::npos)
        << log;
}

TEST_F(KynFileMgrTest, EntriesAgeByCountPerClass)
{
    FileAgeingParam p = Defaults();
    p.deviceAppDirNum = 1;
    p.stackcoreFileNum = 2;
    Init(p);
    // Every file of one application folder is one entry.
    ASSERT_EQ(Save("ylog/dev-os-0/run/device-app-1234/a.log", 0), 0);
    ASSERT_EQ(Save("ylog/dev-os-0/run/device-app-1234/b.log", 0), 0);
    ASSERT_EQ(Save("ylog/dev-os-0/run/device-app-99/c.log", 0), 0);
    EXPECT_EQ(Files("ylog/dev-os-0/run"), std::vector<std::string>{"device-app-99"});
    // Another device keeps its own lists.
    ASSERT_EQ(Save("ylog/dev-os-1/run/device-app-7/d.log", 1), 0);
    EXPECT_EQ(Files("ylog/dev-os-0/run"), std::vector<std::string>{"device-app-99"});
    // Files of one class: the third deletes the first.
    for (const char *f : {"stackcore.1", "stackcore.2", "stackcore.3"}) {
        ASSERT_EQ(Save(std::string("stackcore/dev-os-0/udf/") + f, 0), 0);
    }
    EXPECT_EQ(Files("stackcore/dev-os-0/udf"), (std::vector<std::string>{"stackcore.2", "stackcore.3"}));
    // Black-box events age under the device their name gives.
    p.bboxDirNum = 1;
    Init(p);
    ASSERT_EQ(Save("vosk_logs/device-3/20260101-1/x.txt", 0), 0);
    ASSERT_EQ(Save("vosk_logs/device-2/20260101-5/x.txt", 0), 0);
    ASSERT_EQ(Save("vosk_logs/device-3/20260101-2/y.txt", 1), 0);
    EXPECT_EQ(Files("vosk_logs/device-3"), std::vector<std::string>{"20260101-2"});
    EXPECT_EQ(Files("vosk_logs/device-2"), std::vector<std::string>{"20260101-5"});
    char noId[] = "vosk_logs/device-/1-2/z";
    EXPECT_EQ(KynFileMgrSaveFile(noId, sizeof(noId), 0), -1);
}

TEST_F(KynFileMgrTest, YlogdLogsAndNeverAgedNames)
{
    FileAgeingParam p = Defaults();
    p.ylogdLogFileNum = 1;
    p.bboxDirNum = 1;
    Init(p);
    // A count of one keeps only the live log: each rotated one goes at once.
    ASSERT_EQ(Save("ylog/dev-os-0/ylogd/ylogdlog_1", 0), 0);
    EXPECT_FALSE(fs::exists(root + "/ylog/dev-os-0/ylogd/ylogdlog_1"));
    EXPECT_EQ(Save("ylog/dev-os-0/ylogd/ylogdlog", 0), -1);
    EXPECT_EQ(Save("vosk_logs/device-1/history.log", 0), -1);
    ASSERT_EQ(Save("vosk_logs/device-1/1-1/a", 0), 0);
    ASSERT_EQ(Save("vosk_logs/device-1/1-2/a", 0), 0);
    EXPECT_TRUE(fs::exists(root + "/ylog/dev-os-0/ylogd/ylogdlog"));
    EXPECT_EQ(Files("vosk_logs/device-1"), (std::vector<std::string>{"1-2", "history.log"}));
    // Unknown names stay, unaged.
    EXPECT_EQ(Save("other/file.txt", 0), -1);
    EXPECT_NE(host.Syslog().find("Unexpected file name:other/file.txt"), std::string::npos);
    EXPECT_TRUE(fs::exists(root + "/other/file.txt"));
    // The default of two keeps the newest rotated log beside the live one.
    p.ylogdLogFileNum = 2;
    Init(p);
    ASSERT_EQ(Save("ylog/dev-os-0/ylogd/ylogdlog_2", 0), 0);
    ASSERT_EQ(Save("ylog/dev-os-0/ylogd/ylogdlog_3", 0), 0);
    EXPECT_EQ(Files("ylog/dev-os-0/ylogd"), (std::vector<std::string>{"ylogdlog", "ylogdlog_3"}));
}

TEST_F(KynFileMgrTest, AgingStaysBelowTheRootAndSkipsLinks)
{
    FileAgeingParam p = Defaults();
    p.stackcoreFileNum = 1;
    Init(p);
    fs::create_directories(host.root.Path("/outside"));
    host.root.WriteFile("/outside/keep.txt", "keep", 0400);
    // A name that climbs out of the root is not registered, so never deleted.
    std::string climb = "stackcore/dev-os-0/x/stackcore/../../../../../outside/keep.txt";
    EXPECT_EQ(Save(climb, 0, false), -1);
    // A link in an entry's place is removed itself; its target keeps its
    // content and mode.
    fs::create_directories(root + "/stackcore/dev-os-0/udf");
    fs::create_symlink(host.root.Path("/outside/keep.txt"), root + "/stackcore/dev-os-0/udf/stackcore.link");
    ASSERT_EQ(Save("stackcore/dev-os-0/udf/stackcore.link", 0, false), 0);
    ASSERT_EQ(Save("stackcore/dev-os-0/udf/stackcore.next", 0), 0);
    EXPECT_FALSE(fs::is_symlink(root + "/stackcore/dev-os-0/udf/stackcore.link"));
    EXPECT_EQ(host.root.ReadFile("/outside/keep.txt"), "keep");
    EXPECT_EQ(fs::status(host.root.Path("/outside/keep.txt")).permissions(), fs::perms::owner_read);
}

TEST_F(KynFileMgrTest, AgingStopsAtAFolderSwappedForALink)
{
    // An entry's folder is swapped for a link to a look-alike outside the
    // root after it was registered; ageing it out must not reach the
    // look-alike, for files and folders alike.
    FileAgeingParam p = Defaults();
    p.stackcoreFileNum = 1;
    p.deviceAppDirNum = 1;
    Init(p);
    struct Case {
        const char *first;
        const char *swapped;  // the folder below the root that becomes a link
        const char *next;
    } cases[] = {
        {"stackcore/dev-os-5/udf/stackcore.first", "stackcore/dev-os-5", "stackcore/dev-os-6/udf/stackcore.second"},
        {"ylog/dev-os-5/run/device-app-1/a.log", "ylog/dev-os-5", "ylog/dev-os-6/run/device-app-2/b.log"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(Save(c.first, 0), 0);
        const std::string outside = host.root.Path("/outside/") + c.swapped;
        const std::string rest = std::string(c.first).substr(std::strlen(c.swapped));
        host.root.WriteFile("/outside/" + std::string(c.swapped) + rest, "kept");
        fs::remove_all(root + "/" + c.swapped);
        fs::create_directory_symlink(outside, root + "/" + c.swapped);
        ASSERT_EQ(Save(c.next, 0), 0);
        EXPECT_EQ(host.root.ReadFile("/outside/" + std::string(c.swapped) + rest), "kept");
        EXPECT_TRUE(fs::is_symlink(root + "/" + c.swapped));
    }
}

TEST_F(KynFileMgrTest, EntriesTooLongForTheirSlotAreDroppedWithTheirFile)
{
    FileAgeingParam p = Defaults();
    p.stackcoreFileNum = 1;
    Init(p);
    const std::string dir = "stackcore/dev-os-0/udf/";
    ASSERT_EQ(Save(dir + "stackcore.first", 0), 0);
    // 274 characters still fit the slot; 275 do not. The dropped name's
    // file goes with the folder it made for itself.
    std::string fits = dir + "stackcore.a" + std::string(274 - dir.size() - 11, 'f');
    std::string tooLong = dir + "stackcore.b/" + std::string(275 - dir.size() - 12, 'l');
    ASSERT_EQ(fits.size(), 274U);
    ASSERT_EQ(tooLong.size(), 275U);
    EXPECT_EQ(Save(tooLong, 0), -1);
    EXPECT_FALSE(fs::exists(root + "/" + dir + "stackcore.b"));
    EXPECT_TRUE(fs::exists(root + "/" + dir + "stackcore.first")) << "nothing aged for a dropped name";
    EXPECT_NE(host.Syslog().find("File name too long to be aged (275 characters), file dropped: " + tooLong),
              std::string::npos)
        << host.Syslog();
    ASSERT_EQ(Save(fits, 0), 0);
    EXPECT_TRUE(fs::exists(root + "/" + fits));
    EXPECT_FALSE(fs::exists(root + "/" + dir + "stackcore.first"));
}

// The store and the registration judge a name by one rule: what the
// ageing of its entry can remove. A name it could not is refused by the
// store before anything is made; registered anyway, it is dropped with the
// folders it made for itself, and the list stays as it is.
TEST_F(KynFileMgrTest, NamesTheAgeingCanNotRemoveAreRefusedByOneRule)
{
    FileAgeingParam p = Defaults();
    Init(p);
    auto below = [](const std::string &entry, uint32_t depth) {
        std::string name = entry;
        for (uint32_t i = 1; i < depth; ++i) {
            name += "/" + std::to_string(i);
        }
        return name + "/f";
    };
    const std::string app = "ylog/dev-os-0/run/device-app-";
    const uint32_t reach = KYN_FOLDER_ENTRY_REACH;
    struct Case {
        std::string name;
        const char *refusal;  // null: stored and aged
        const char *gone;     // a folder the dropped name made, gone with it
        std::string landed{};  // the name as stored, when spelled otherwise
    } cases[] = {
        {below(app + "1", 1), nullptr, nullptr},
        {below(app + "2", reach), nullptr, nullptr},
        {below(app + "3", reach + 1), "too deep to be aged", "ylog/dev-os-0/run/device-app-3"},
        {app + "4", "in the place of a folder entry", nullptr},
        {below("system_info/device-1/fault_event_0x2A_20260101000000", reach), nullptr, nullptr},
        {below("vosk_logs/device-1/1-2", reach + 1), "too deep to be aged", "vosk_logs/device-1/1-2"},
        {"ylog/dev-os-0/ylogd/ylogdlog_5", nullptr, nullptr},
        {"ylog/dev-os-0/ylogd/ylogdlog_6/f", "too deep to be aged", "ylog/dev-os-0/ylogd/ylogdlog_6"},
        {"stackcore/dev-os-0/udf/stackcore.1", nullptr, nullptr},
        {"stackcore/dev-os-0/udf/stackcore.2/f", "too deep to be aged", "stackcore/dev-os-0/udf/stackcore.2"},
        {"stackcore/dev-os-0/./stackcore.3/f", "too deep to be aged", "stackcore/dev-os-0/stackcore.3"},
        // Cut to the entry of another name, as the class has it; never aged,
        // not judged.
        {below(app + "5x", reach + 1), nullptr, nullptr},
        {below("other/names", reach + 1), nullptr, nullptr},
        // Spelled past every pattern, judged as it lands.
        {below("ylog/dev-os-0/run//device-app-8", reach + 1), "too deep to be aged", "ylog/dev-os-0/run/device-app-8",
         below(app + "8", reach + 1)},
        {"./" + below(app + "9", reach), nullptr, nullptr},
        {"ylog/dev-os-0/./run/device-app-10", "in the place of a folder entry", nullptr, app + "10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *refusal = KynFileMgrStoreRefusal(root + "/" + c.name);
        EXPECT_EQ(refusal == nullptr ? std::string("stored") : std::string(refusal),
                  c.refusal == nullptr ? std::string("stored") : std::string(c.refusal));
        bool classed = c.name.rfind("other/", 0) != 0;
        EXPECT_EQ(Save(c.name, 0), c.refusal == nullptr && classed ? 0 : -1);
        if (c.refusal != nullptr) {
            const std::string &stored = c.landed.empty() ? c.name : c.landed;
            EXPECT_NE(host.Syslog().find(std::string("File name ") + c.refusal + ", file dropped: " + stored),
                      std::string::npos)
                << host.Syslog();
            EXPECT_FALSE(fs::exists(root + "/" + c.name));
        }
        if (c.gone != nullptr) {
            EXPECT_FALSE(fs::exists(root + "/" + c.gone));
            EXPECT_TRUE(fs::is_directory(fs::path(root + "/" + c.gone).parent_path()));
        }
    }
    // A fault-event snapshot registers its folder, the entry itself.
    fs::create_directories(root + "/system_info/device-1/fault_event_0x2B_20260101000000");
    EXPECT_EQ(Save("system_info/device-1/fault_event_0x2B_20260101000000", 1, false), 0);
    // Nothing below another root, and nothing once the manager is gone.
    EXPECT_EQ(KynFileMgrStoreRefusal(host.root.Path("/elsewhere/") + below(app + "6", reach + 1)), nullptr);
    KynFileMgrExit();
    EXPECT_EQ(KynFileMgrStoreRefusal(root + "/" + below(app + "7", reach + 1)), nullptr);
}

TEST(KynFileMgrTables, SizesAndPatterns)
{
    EXPECT_EQ(sizeof(KYNPUREPORT_YLOG_INFO) / sizeof(KYNPUREPORT_YLOG_INFO[0]), 5U);
    EXPECT_EQ(sizeof(g_logDaemonFileNameRegex) / sizeof(g_logDaemonFileNameRegex[0]), 7U);
    EXPECT_EQ(sizeof(g_notAgingFile) / sizeof(g_notAgingFile[0]), 2U);
    for (uint16_t i = 0; i < 5; ++i) {
        EXPECT_EQ(KYNPUREPORT_YLOG_INFO[i].flag, i);
    }
    FileAgeingParam p = Defaults();
    EXPECT_EQ(KynFileMgrInit(nullptr, "/x"), -1);
    EXPECT_EQ(KynFileMgrInit(&p, nullptr), -1);
    EXPECT_EQ(KynFileMgrInit(&p, std::string(4096, 'r').c_str()), -1);
}

}  // namespace
