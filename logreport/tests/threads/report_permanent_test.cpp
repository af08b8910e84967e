// The continuous export through the real binary against the simulated
// device end: log packets into rotating files, pushed files aged below the
// export root, fault-event snapshots, devices that go away or lose their
// heartbeat, refused links and the stop by signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kyn_file_mgr.h"
#include "kyn_fixture.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using kyn_test::Hex;
using kyn_test::Host;

constexpr const char *kFailedLine = " ERROR: Continuous export failed, check syslog for more information.\n";
constexpr const char *kEndMsg = "###[HDC_MSG]hdc_end_msg_used_by_framework###";

std::string TwoDevices(const std::string &feed, const std::string &chip1Extra = "")
{
    return "[machine]\nplatform = ep\nfault_event_feed = " + feed +
           "\n\n[card 0]\nslot = 0\n\n[chip 0]\ncard = 0\n\n[chip 1]\ncard = 0\n" + chip1Extra;
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Waits (bounded) until every path exists.
bool AllExist(const std::vector<std::string> &paths)
{
    for (int i = 0; i < 2400; ++i) {
        if (std::all_of(paths.begin(), paths.end(), [](const std::string &p) { return fs::exists(p); })) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// The glob of a relative name pattern: '#' one digit, as many as written.
std::string Glob(const std::string &pattern)
{
    std::string glob;
    for (char c : pattern) {
        glob += c == '#' ? std::string("[0-9]") : std::string(1, c);
    }
    return glob;
}

// Some path below dir matches the pattern, read while a run changes the
// tree (what vanishes meanwhile is passed over).
bool Arrived(const std::string &dir, const std::string &pattern)
{
    const std::string glob = Glob(pattern);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string path = it->path().string();
        if (path.size() > dir.size() && fnmatch(glob.c_str(), path.c_str() + dir.size() + 1, FNM_PATHNAME) == 0) {
            return true;
        }
    }
    return false;
}

// A thread of that name runs in a child of the test (the tool a run
// started).
bool ChildThreadRuns(const std::string &name)
{
    std::error_code ec;
    for (auto task = fs::directory_iterator("/proc/self/task", ec); !ec && task != fs::directory_iterator();
         task.increment(ec)) {
        std::ifstream children(task->path() / "children");
        for (long pid = 0; children >> pid;) {
            const std::string threads = "/proc/" + std::to_string(pid) + "/task";
            std::error_code tec;
            for (auto t = fs::directory_iterator(threads, tec); !tec && t != fs::directory_iterator();
                 t.increment(tec)) {
                std::string comm;
                std::getline(std::ifstream(t->path() / "comm"), comm);
                if (comm == name) {
                    return true;
                }
            }
        }
    }
    return false;
}

class KynPermanent : public ::testing::Test {
protected:
    explicit KynPermanent(const std::string &chip1Extra = "") : host("")
    {
        feed = host.root.Path("/device/fault_events");
        host.root.WriteFile("/sim/test.machine", TwoDevices(feed, chip1Extra));
        host.root.WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
        work = host.root.Path("/work");
        fs::create_directories(work);
    }

    std::vector<std::string> Env() const
    {
        std::vector<std::string> env = host.Env();
        env.push_back("ZENTRA_SIM_UID=0");
        env.push_back("LD_LIBRARY_PATH=" + fs::path(testsupport::BuiltLibrary("libdrvvsmi_host.so")).parent_path().string());
        return env;
    }

    std::vector<std::string> Argv(const std::string &args) const
    {
        std::vector<std::string> argv{testsupport::BuiltProgram("kynpureport"), "report", "--permanent", "--print", "1",
                                      "--log_level", "info"};
        for (const auto &w : kyn_test::Words(args)) {
            argv.push_back(w);
        }
        return argv;
    }

    testsupport::ProgramResult Run(const std::string &args = "")
    {
        testsupport::ProgramOptions opts;
        opts.env = Env();
        opts.workDir = work;
        return testsupport::RunProgram(Argv(args), opts);
    }

    std::string Root() const { return kyn_test::ExportRoot(work); }

    // The export root of a run in progress, once it exists (bounded wait);
    // empty when none came.
    std::string RootWhenMade() const
    {
        for (int i = 0; i < 2400; ++i) {
            std::error_code ec;
            for (const auto &e : fs::directory_iterator(work, ec)) {
                return e.path().string();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return "";
    }

    // A thread that puts "finished" in device 0's folder once the files
    // (relative to the running export's root) exist, or after a bounded
    // wait; a script's "await finished" then ends the device's links, so a
    // run ends only after what the test waits for has arrived.
    std::thread FinishWhen(std::vector<std::string> rels)
    {
        return std::thread([this, rels] {
            std::string root = RootWhenMade();
            std::vector<std::string> paths;
            for (const auto &rel : rels) {
                paths.push_back(root + "/" + rel);
            }
            if (!root.empty()) {
                (void)AllExist(paths);
            }
            host.DeviceFile(0, "finished", "");
        });
    }

    // The same for names given as patterns ('#' a digit, '*' any part of a
    // name), with "finished" put in the folder of every device named.
    std::thread FinishWhenArrived(std::vector<std::string> patterns, std::vector<int> devices)
    {
        return std::thread([this, patterns, devices] {
            std::string root = RootWhenMade();
            if (!root.empty()) {
                (void)testsupport::WaitUntil(
                    [&] {
                        return std::all_of(patterns.begin(), patterns.end(),
                                           [&](const std::string &p) { return Arrived(root, p); });
                    },
                    std::chrono::seconds(60));
            }
            for (int dev : devices) {
                host.DeviceFile(dev, "finished", "");
            }
        });
    }

    // A thread that puts `flag` in device 0's folder once the run's thread
    // of that name has run and ended (bounded waits).
    std::thread FlagWhenThreadEnded(const std::string &thread, const std::string &flag)
    {
        return std::thread([this, thread, flag] {
            if (testsupport::WaitUntil([&] { return ChildThreadRuns(thread); }, std::chrono::seconds(60))) {
                (void)testsupport::WaitUntil([&] { return !ChildThreadRuns(thread); }, std::chrono::seconds(60));
            }
            host.DeviceFile(0, flag, "");
        });
    }

    // Runs kynpureport with `args` (at --stackcore_num 1 unless given) while
    // device 0 pushes the script's files, then `last`, of another class,
    // which tells the test every earlier one was handled (one link, one file
    // after the other). Each file holds `payload`.
    static constexpr const char *kLast = "ylog/dev-os-0/run/device-app-9/last.log";
    testsupport::ProgramResult PushThenLast(const std::string &script, const std::string &args = "-d 0 --stackcore_num 1",
                                            const std::string &last = kLast, const std::string &payload = "core\n")
    {
        host.DeviceFile(0, "payload", payload);
        host.DeviceFile(0, "files/report.script",
                        script + "file " + last + " payload\nawait finished\ngone\n");
        host.DeviceFile(0, "ylogd.script", "accept\nawait finished\ngone\n");
        EXPECT_TRUE(host.StartDevices());
        std::thread finisher = FinishWhen({last});
        auto r = Run(args);
        finisher.join();
        return r;
    }

    // Paths below dir whose relative name matches the pattern ('#' one
    // digit, as many as written).
    std::vector<std::string> Matching(const std::string &dir, const std::string &pattern) const
    {
        const std::string glob = Glob(pattern);
        std::vector<std::string> out;
        for (const auto &rel : kyn_test::Tree(dir)) {
            if (fnmatch(glob.c_str(), rel.c_str(), FNM_PATHNAME) == 0) {
                out.push_back(rel);
            }
        }
        return out;
    }

    std::string Requests() const
    {
        std::string all;
        for (const auto &l : host.Requests()) {
            all += l + "\n";
        }
        return all;
    }

    Host host;
    std::string feed;
    std::string work;
};

TEST_F(KynPermanent, PacketsFilesAndFaultEventsUntilEveryDeviceEnds)
{
    // Every device stays until what the test checks has arrived. Each link
    // is handled in order, so the last item that leaves a mark tells the
    // earlier ones were handled: the firmware packet (after the events),
    // the stored core file (after the one that climbs out) and the raised
    // fault's folder (after the cleared fault).
    host.DeviceFile(0, "payload", "core of 0\n");
    host.DeviceFile(0, "ylogd.script",
                    "accept\n"
                    "packet 3 0 event one\n"
                    "packet 3 0 event two\n"
                    "packet 4 5 firmware\n"
                    "packet 9 0 unknown type\n"
                    "await finished\n"
                    "gone\n");
    host.DeviceFile(0, "files/report.script",
                    "accept\n"
                    "file ../../escape payload\n"
                    "file stackcore/dev-os-0/udf/stackcore.1 payload\n"
                    "fault 0x43 0\n"
                    "fault 0x42 1\n"
                    "await finished\n"
                    "gone\n");
    host.DeviceFile(1, "ylogd.script", "accept\nawait finished\ngone\n");
    host.DeviceFile(1, "files/report.script", "accept\nawait finished\ngone\n");
    ASSERT_TRUE(host.StartDevices());
    std::thread finisher = FinishWhenArrived({"ylog/dev-os-0/debug/device-5/device-5_#################.log",
                                              "stackcore/dev-os-0/udf/stackcore.1",
                                              "system_info/device-0/fault_event_0x42_" + std::string(14, '#') +
                                                  "/event_sched"},
                                             {0, 1});
    auto r = Run();
    finisher.join();
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::string root = Root();
    EXPECT_NE(r.out.find(" Start exporting logs and files to path: " + root + "\n"), std::string::npos) << r.out;
    ASSERT_GE(r.out.size(), std::string(kFailedLine).size());
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(kFailedLine).size()), kFailedLine) << r.out;

    // Packets of one type share a file; the firmware packet names its device.
    auto events = Matching(root, "ylog/dev-os-0/run/event/event_#################.log");
    ASSERT_EQ(events.size(), 1U) << r.out;
    std::ifstream in(root + "/" + events[0]);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "event one\nevent two\n");
    auto firmware = Matching(root, "ylog/dev-os-0/debug/device-5/device-5_#################.log");
    ASSERT_EQ(firmware.size(), 1U);
    EXPECT_NE(r.out.find("invalid log type: 9"), std::string::npos);

    // The pushed file is below the root; the name that climbs out is not.
    EXPECT_TRUE(fs::is_regular_file(root + "/stackcore/dev-os-0/udf/stackcore.1"));
    EXPECT_FALSE(fs::exists(host.root.Path("/escape")));
    EXPECT_FALSE(fs::exists(host.root.Path("/work/escape")));

    // A raised fault event leaves one folder with its sub-folders, a cleared
    // one nothing.
    auto faults = Matching(root, "system_info/device-0/fault_event_0x*_" + std::string(14, '#'));
    ASSERT_EQ(faults.size(), 1U) << r.out;
    EXPECT_EQ(faults[0].substr(0, 38), "system_info/device-0/fault_event_0x42_");
    EXPECT_TRUE(fs::is_directory(root + "/" + faults[0] + "/message"));
    EXPECT_TRUE(fs::is_directory(root + "/" + faults[0] + "/event_sched"));
    EXPECT_NE(r.out.find("Receive fault event, event_id:0x43, device id:0, assertion:0"), std::string::npos);

    // Both devices went away: each file-reporter thread asked for the dump,
    // which writes below vosk_logs of the root.
    EXPECT_TRUE(fs::is_directory(root + "/vosk_logs")) << r.out;
    for (int dev : {0, 1}) {
        std::string d = std::to_string(dev);
        EXPECT_NE(r.out.find("Heart beat lost or link ended, dump device " + d + "."), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Receive log daemon thread exited, device os " + d), std::string::npos);
        EXPECT_NE(r.out.find("Receive ylogd thread exited, dev os " + d + ", logic id " + d + "."), std::string::npos);
    }
}

TEST_F(KynPermanent, FilesThatCanNotBeStoredAreDroppedAndTheLinkStaysInStep)
{
    // Each name passes the name check but its file can not be made; its
    // content is read off the link and dropped, and the next file arrives
    // on the same link.
    const std::string dir = "stackcore/dev-os-0/";
    struct Dropped {
        const char *what;
        std::string name;
    } dropped[] = {
        {"a component over 255 bytes", dir + std::string(300, 'c') + "/big"},
        {"a component over 255 bytes below new folders", "made/on/the/way/" + std::string(300, 'c') + "/big"},
        {"a file name over 255 bytes in new folders", "made/for/it/" + std::string(300, 'f')},
        {"a path part that is a file", dir + "after.1/below"},
        {"a name filling the name buffer", std::string(4096, 'n')},
        {"a name longer than the name buffer", std::string(5000, 'l')},
    };
    host.DeviceFile(0, "payload", "content of a file\n");
    std::string script = "accept\nfile " + dir + "after.0 payload\n";
    int n = 1;
    for (const auto &d : dropped) {
        script += "file " + d.name + " payload\n";
        script += "file " + dir + "after." + std::to_string(n++) + " payload\n";
    }
    host.DeviceFile(0, "files/report.script", script + "await finished\ngone\n");
    // The log link is held: only the file link going away ends the run, so
    // the run ends after every file, however slow the machine.
    host.DeviceFile(0, "ylogd.script", "accept\n");
    ASSERT_TRUE(host.StartDevices());
    std::thread finisher = FinishWhen({dir + "after." + std::to_string(n - 1)});
    auto r = Run("-d 0");
    finisher.join();
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::string root = Root();
    for (int i = 0; i < n; ++i) {
        std::string f = root + "/" + dir + "after." + std::to_string(i);
        EXPECT_TRUE(fs::is_regular_file(f)) << f << "\n" << r.out;
    }
    std::vector<std::string> kept;
    for (const auto &e : fs::directory_iterator(root + "/" + dir)) {
        kept.push_back(e.path().filename().string());
    }
    EXPECT_EQ(kept.size(), static_cast<size_t>(n)) << "nothing but the stored files";
    EXPECT_FALSE(fs::exists(root + "/made")) << "the folders a dropped file made go with it";
    // The link was lost once only: when the device went away at the end.
    EXPECT_EQ(Count(r.out, "Receive data failed, log daemon process exit, try to connect again."), 1U) << r.out;
}

TEST_F(KynPermanent, AgeingThroughFoldersSwappedForLinksLeavesTheirTargetsAlone)
{
    // The first entries of two classes arrive below dev-os-5; their dev-os-5
    // folders are then swapped for links to look-alike folders outside the
    // root, and the next entries (below dev-os-6, same device) age the first
    // ones out. The ageing must not reach through the links.
    host.DeviceFile(0, "payload", "content\n");
    host.DeviceFile(0, "files/report.script",
                    "accept\n"
                    "file ylog/dev-os-5/run/device-app-1/a.log payload\n"
                    "file ylog/dev-os-5/run/device-app-1/b.log payload\n"
                    "file stackcore/dev-os-5/udf/stackcore.first payload\n"
                    "await swapped\n"
                    "file ylog/dev-os-6/run/device-app-2/c.log payload\n"
                    "file stackcore/dev-os-6/udf/stackcore.second payload\n"
                    "await finished\n"
                    "gone\n");
    host.DeviceFile(0, "ylogd.script", "accept\nawait finished\ngone\n");
    const std::string outside = host.root.Path("/outside");
    host.root.WriteFile("/outside/ylog5/run/device-app-1/a.log", "kept\n");
    host.root.WriteFile("/outside/ylog5/run/device-app-1/b.log", "kept\n");
    host.root.WriteFile("/outside/stack5/udf/stackcore.first", "kept\n");
    const std::vector<std::string> outsideTree = kyn_test::Tree(outside);
    ASSERT_TRUE(host.StartDevices());

    std::thread swapper([&] {
        std::string root = RootWhenMade();
        if (!root.empty() &&
            AllExist({root + "/ylog/dev-os-5/run/device-app-1/b.log", root + "/stackcore/dev-os-5/udf/stackcore.first"})) {
            std::error_code ec;  // a failure shows in the checks after the run
            fs::rename(root + "/ylog/dev-os-5", host.root.Path("/moved-ylog"), ec);
            fs::rename(root + "/stackcore/dev-os-5", host.root.Path("/moved-stackcore"), ec);
            fs::create_directory_symlink(outside + "/ylog5", root + "/ylog/dev-os-5", ec);
            fs::create_directory_symlink(outside + "/stack5", root + "/stackcore/dev-os-5", ec);
            host.DeviceFile(0, "swapped", "");
            (void)AllExist({root + "/ylog/dev-os-6/run/device-app-2/c.log",
                            root + "/stackcore/dev-os-6/udf/stackcore.second"});
        }
        host.DeviceFile(0, "swapped", "");
        host.DeviceFile(0, "finished", "");
    });
    auto r = Run("-d 0 --app_dir_num 1 --stackcore_num 1");
    swapper.join();
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::string root = Root();
    ASSERT_TRUE(fs::exists(root + "/stackcore/dev-os-6/udf/stackcore.second")) << r.out;
    ASSERT_TRUE(fs::exists(root + "/ylog/dev-os-6/run/device-app-2/c.log")) << r.out;
    EXPECT_EQ(kyn_test::Tree(outside), outsideTree) << r.out;
    EXPECT_EQ(host.root.ReadFile("/outside/stack5/udf/stackcore.first"), "kept\n");
    // What was swapped out is untouched too: the ageing never found it.
    EXPECT_TRUE(fs::exists(host.root.Path("/moved-ylog/run/device-app-1/a.log")));
    EXPECT_TRUE(fs::exists(host.root.Path("/moved-stackcore/udf/stackcore.first")));
}

TEST_F(KynPermanent, NamesTooLongToBeAgedAreRefusedWithoutAgeingAnything)
{
    // Each long name is one stackcore entry of 300 characters (more than
    // its list can hold); every component stays within 255 bytes, so the
    // file itself could be stored. The store refuses it before making
    // anything.
    const std::string dir = "stackcore/dev-os-0/udf/";
    std::string script = "accept\nfile " + dir + "stackcore.first payload\n";
    std::vector<std::string> longNames;
    for (int i = 0; i < 6; ++i) {
        std::string name = dir + "stackcore." + std::to_string(i) + "/" + std::string(200, 'x') + "/";
        name += std::string(300 - name.size(), 'y');
        ASSERT_EQ(name.size(), 300U);
        longNames.push_back(name);
        script += "file " + name + " payload\n";
    }
    auto r = PushThenLast(script);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ASSERT_TRUE(fs::exists(Root() + "/" + kLast)) << r.out;
    std::string root = Root();
    std::vector<std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(root + "/stackcore")) {
        if (fs::is_regular_file(e.symlink_status())) {
            files.push_back(fs::relative(e.path(), root).string());
        }
    }
    EXPECT_EQ(files, std::vector<std::string>{dir + "stackcore.first"}) << r.out;
    EXPECT_EQ(kyn_test::Tree(root + "/" + dir), std::vector<std::string>{"stackcore.first"})
        << "no folder of a refused name";
    const std::string log = host.Syslog();
    for (const auto &name : longNames) {
        EXPECT_NE(log.find("refuse device file name too long to be aged: " + name), std::string::npos) << name;
    }
}

TEST_F(KynPermanent, PushedNamesAtThePathLimitAreAgedOrNeverStored)
{
    // Pushed names whose absolute paths are 4095, 4096 and 4097 characters
    // long (the root is the work folder and a 19-character time). The store
    // and the drop share one limit: a file the store keeps is tracked or
    // removed, so none stays below the root outside the count.
    const size_t rootLen = fs::canonical(work).string().size() + 1 + 19;
    const std::string dir = "stackcore/dev-os-0/udf/";
    std::string script = "accept\nfile " + dir + "stackcore.first payload\n";
    for (size_t total : {4095U, 4096U, 4097U}) {
        std::string name = dir + "stackcore." + std::to_string(total);
        const size_t pad = total - rootLen - 1 - name.size();
        const size_t parts = (pad + 200) / 201;  // each "/" and at most 200 characters
        for (size_t i = 0, left = pad - parts; i < parts; ++i) {
            const size_t part = left / (parts - i);
            name += "/" + std::string(part, 'p');
            left -= part;
        }
        ASSERT_EQ(rootLen + 1 + name.size(), total);
        script += "file " + name + " payload\n";
    }
    auto r = PushThenLast(script);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::string root = Root();
    ASSERT_EQ(root.size(), rootLen);
    ASSERT_TRUE(fs::exists(root + "/" + kLast)) << r.out;
    // A file left at the limit can not be reached by its absolute path: the
    // walk records that as an entry of its own instead of stopping.
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root + "/stackcore", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            files.push_back("unreadable: " + ec.message());
            break;
        }
        std::error_code st;
        if (!fs::is_directory(it->symlink_status(st)) || st) {
            files.push_back(it->path().string().substr(root.size() + 1));
        }
    }
    EXPECT_EQ(files, std::vector<std::string>{dir + "stackcore.first"}) << r.out;
    EXPECT_EQ(r.out.find("could not be removed"), std::string::npos) << r.out;
}

// Every class the ageing counts, at every depth from its entry itself to
// one past the deepest the store keeps, with names from short to past the
// path limit, pushed more often than each count allows. What stays is the
// newest entries of each class and nothing outside them, every refusal is
// logged and made nothing, and no folder is left empty.
TEST_F(KynPermanent, EveryClassKeepsOnlyWhatItsAgeingCanRemove)
{
    const size_t rootLen = fs::canonical(work).string().size() + 1 + 19;
    struct Class {
        std::string base;  // the folders its pattern names
        std::string stem;  // how its entry's own component starts (digits follow)
        bool folder;       // the entry is a folder, else one file
        bool wholeName;    // the pattern takes the rest of the name
        size_t count;
    };
    const Class classes[] = {
        {"stackcore/dev-os-0/udf/", "stackcore.", false, true, 1},
        {"stackcore/dev-os-0/x/", "stackcore.", false, true, 1},
        {"ylog/dev-os-0/ylogd/", "ylogdlog_", false, false, 1},
        {"ylog/dev-os-0/run/", "device-app-", true, false, 3},
        {"ylog/dev-os-0/debug/", "device-app-", true, false, 3},
        {"system_info/device-0/", "fault_event_0x1_", true, false, 3},
        {"vosk_logs/device-0/", "1-", true, false, 3},
    };
    const char *counts = "--stackcore_num 1 --ylogd_log_num 2 --app_dir_num 3 --fault_event_num 3 --bbox_num 3";
    // Depths count levels below the class's folders, 1 being the entry's
    // own component: the deepest a class keeps is its entry itself, or a
    // file as far below the entry folder as the folder's removal reaches.
    auto deepestKept = [](const Class &k) { return k.folder ? 1 + size_t{KYN_FOLDER_ENTRY_REACH} : 1; };
    enum Length { SHORT, LONGEST, AT_LIMIT, PAST_LIMIT };
    const size_t kMaxPart = 255;

    struct Push {
        size_t cls;
        std::string name;
        std::string entry;
        const char *refusal;  // null when the store keeps it or fails making it
        bool stored;
    };
    std::vector<Push> pushes;
    int number = 100;
    for (size_t depth = 1; depth <= deepestKept(classes[3]) + 1; ++depth) {
        for (Length length : {SHORT, LONGEST, AT_LIMIT, PAST_LIMIT}) {
            for (size_t c = 0; c < std::size(classes); ++c) {
                const Class &k = classes[c];
                if (depth > deepestKept(k) + 1) {
                    continue;
                }
                std::vector<std::string> parts{k.stem + std::to_string(number++)};
                for (size_t level = 2; level <= depth; ++level) {
                    parts.push_back("p" + std::to_string(level));
                }
                if (length != SHORT) {
                    // The entry as long as a slot holds, every other part
                    // as long as a folder name may be.
                    parts[0].resize(std::min(kMaxPart, KYN_FILE_NAME_SLOT - 1 - k.base.size()), '0');
                    for (size_t i = 1; i < parts.size(); ++i) {
                        parts[i].resize(kMaxPart, 'x');
                    }
                }
                auto join = [&] {
                    std::string name = k.base + parts[0];
                    for (size_t i = 1; i < parts.size(); ++i) {
                        name += "/" + parts[i];
                    }
                    return name;
                };
                if (length == AT_LIMIT || length == PAST_LIMIT) {
                    // The last part grows until the absolute path is 4095
                    // characters long, or one more.
                    const size_t total = KYN_ABS_PATH_MAX + (length == PAST_LIMIT ? 1 : 0);
                    parts.back().append(total - rootLen - 1 - join().size(), parts.size() == 1 ? '0' : 'x');
                }
                const std::string name = join();
                Push p{c, name, k.wholeName ? name : name.substr(0, k.base.size() + parts[0].size()), nullptr, false};
                if (rootLen + 1 + name.size() > KYN_ABS_PATH_MAX || p.entry.size() >= KYN_FILE_NAME_SLOT) {
                    p.refusal = "too long to be aged";
                } else if (k.folder && depth == 1) {
                    p.refusal = "in the place of a folder entry";
                } else if (depth > deepestKept(k)) {
                    p.refusal = "too deep to be aged";
                } else {
                    p.stored = std::all_of(parts.begin(), parts.end(), [&](const std::string &x) {
                        return x.size() <= kMaxPart;
                    });
                }
                pushes.push_back(p);
            }
        }
    }
    // Names the classes never age or count under another entry: kept as
    // they come. First, so the entry they take ages out with the rest.
    const std::vector<std::string> aside = {
        "ylog/dev-os-0/ylogd/ylogdlog",
        "vosk_logs/device-0/history.log",
        "ylog/dev-os-0/run/device-app-99x/1/2/3/4/5/6/7/8/9/f",
    };
    const std::string last = "done/last";
    std::string script = "accept\n";
    for (const auto &n : aside) {
        script += "file " + n + " payload\n";
    }
    for (const auto &p : pushes) {
        script += "file " + p.name + " payload\n";
    }
    auto r = PushThenLast(script, std::string("-d 0 ") + counts, last, "pushed\n");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::string root = Root();
    ASSERT_EQ(root.size(), rootLen);
    ASSERT_TRUE(fs::exists(root + "/" + last)) << r.out;

    // What stays: the newest entries of each class, the names kept aside.
    std::set<std::string> expected(aside.begin(), aside.end());
    expected.insert(last);
    std::map<size_t, std::vector<std::string>> entries;
    for (const auto &p : pushes) {
        if (p.stored) {
            entries[p.cls].push_back(p.entry);
        }
    }
    for (size_t c = 0; c < std::size(classes); ++c) {
        ASSERT_GT(entries[c].size(), classes[c].count) << "more entries than the count of class " << c;
    }
    for (const auto &p : pushes) {
        const auto &list = entries[p.cls];
        const auto newest = list.end() - static_cast<long>(classes[p.cls].count);
        if (p.stored && std::find(newest, list.end(), p.entry) != list.end()) {
            expected.insert(p.name);
        }
    }
    std::set<std::string> files;
    std::vector<std::string> emptyFolders;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().string().substr(root.size() + 1);
        if (!it->is_directory()) {
            files.insert(rel);
        } else if (fs::is_empty(it->path())) {
            emptyFolders.push_back(rel);
        }
    }
    ASSERT_FALSE(ec) << ec.message();
    files.erase("vosk_logs/device_info.txt");  // the dump when the device went
    EXPECT_EQ(files, expected) << r.out;
    EXPECT_EQ(emptyFolders, std::vector<std::string>{}) << r.out;

    // Each refusal said which name it was and why (long names are cut in
    // the log line, never before their entry).
    const std::string log = host.Syslog();
    size_t refused = 0;
    for (const auto &p : pushes) {
        if (p.refusal != nullptr) {
            ++refused;
            std::string line = std::string("refuse device file name ") + p.refusal + ": " + p.name.substr(0, 300);
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
    }
    EXPECT_EQ(Count(log, "refuse device file name "), refused) << log;
    EXPECT_EQ(r.out.find("could not be removed"), std::string::npos) << r.out;
}

// The store walks past empty and "." parts of a name, so a name spelled
// past every pattern still lands inside an entry of a class: it is judged,
// counted and aged as the name it lands as.
TEST_F(KynPermanent, NamesSpelledWithEmptyOrDotPartsAreJudgedWhereTheyLand)
{
    const std::string deep = "/1/2/3/4/5/6/7/f";  // a file one level past the reach
    struct Push {
        std::string name;
        const char *refusal;  // null: stored
        std::string landed;   // where a stored one lies, if it stays
    } pushes[] = {
        // The only pushes of device-app-1 and 1-2: aged out by the newer
        // entries below, all of them.
        {"ylog/dev-os-0/run//device-app-1/a", nullptr, ""},
        {"./vosk_logs/device-0/1-2/a", nullptr, ""},
        {"ylog/dev-os-0/run//device-app-1" + deep, "too deep to be aged", ""},
        {"./ylog/dev-os-0/run/device-app-1/x" + deep, "too deep to be aged", ""},
        {"ylog/dev-os-0/./run/device-app-1/y" + deep, "too deep to be aged", ""},
        {"vosk_logs//device-0/1-2" + deep, "too deep to be aged", ""},
        {"ylog/dev-os-0/debug/./device-app-3", "in the place of a folder entry", ""},
        {"ylog/dev-os-0/ylogd//ylogdlog_4/f", "too deep to be aged", ""},
        // The newest entries, one spelled as the one before it.
        {"ylog/dev-os-0/run/device-app-2/a", nullptr, "ylog/dev-os-0/run/device-app-2/a"},
        {"ylog/dev-os-0/run/./device-app-2/b", nullptr, "ylog/dev-os-0/run/device-app-2/b"},
        {"vosk_logs/device-0//3-4/./a", nullptr, "vosk_logs/device-0/3-4/a"},
    };
    const std::string last = "done/last";
    std::string script = "accept\n";
    for (const auto &p : pushes) {
        script += "file " + p.name + " payload\n";
    }
    auto r = PushThenLast(script, "-d 0 --app_dir_num 1 --bbox_num 1", last, "pushed\n");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::string root = Root();
    ASSERT_TRUE(fs::exists(root + "/" + last)) << r.out;

    std::set<std::string> expected{last, "vosk_logs/device_info.txt"};
    for (const auto &p : pushes) {
        if (!p.landed.empty()) {
            expected.insert(p.landed);
        }
    }
    std::set<std::string> files;
    std::vector<std::string> emptyFolders;
    for (const auto &rel : kyn_test::Tree(root)) {
        if (!fs::is_directory(root + "/" + rel)) {
            files.insert(rel);
        } else if (fs::is_empty(root + "/" + rel)) {
            emptyFolders.push_back(rel);
        }
    }
    EXPECT_EQ(files, expected) << r.out;
    EXPECT_EQ(emptyFolders, std::vector<std::string>{}) << r.out;
    const std::string log = host.Syslog();
    for (const auto &p : pushes) {
        if (p.refusal != nullptr) {
            EXPECT_NE(log.find(std::string("refuse device file name ") + p.refusal + ": " + p.name + "\n"),
                      std::string::npos)
                << p.name << "\n" << log;
        }
    }
    EXPECT_EQ(r.out.find("Delete directory"), std::string::npos) << r.out;
}

TEST_F(KynPermanent, FaultEventFilesStayWithinTheReachOfTheirFolder)
{
    // The device's files of a fault event land in the event's folder (or
    // its message folder, one level more): a file deeper than the folder's
    // removal reaches is refused before anything is made, so when a newer
    // event ages the folder out, all of it goes.
    const uint32_t reach = KYN_FOLDER_ENTRY_REACH;
    auto nested = [](const std::string &top, uint32_t depth) {
        std::string name = top;
        for (uint32_t i = 2; i <= depth; ++i) {
            name += "/" + std::to_string(i);
        }
        return name;
    };
    const std::string kept = nested("kept", reach);
    const std::string deep = nested("deep", reach + 1);
    const std::string keptMessage = nested("kept", reach - 1);
    const std::string deepMessage = nested("deep", reach);
    host.DeviceFile(0, "files/pixa/" + kept, "pixa\n");
    host.DeviceFile(0, "files/pixa/" + deep, "pixa\n");
    host.DeviceFile(0, "files/message/" + keptMessage, "message\n");
    host.DeviceFile(0, "files/message/" + deepMessage, "message\n");
    host.DeviceFile(0, "files/report.script",
                    "accept\nfault 0x42 1\nawait second\nfault 0x43 1\nawait finished\ngone\n");
    host.DeviceFile(0, "ylogd.script", "accept\nawait finished\ngone\n");
    ASSERT_TRUE(host.StartDevices());
    const std::string event = "system_info/device-0/fault_event_0x";
    std::thread events([&] {
        std::string root = RootWhenMade();
        // Whether the event's folder holds `below`; the run removes folders
        // meanwhile, so the look never throws.
        auto one = [&](const std::string &id, const std::string &below) {
            std::error_code ec;
            for (fs::directory_iterator it(root + "/system_info/device-0", ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (it->path().filename().string().rfind("fault_event_0x" + id + "_", 0) == 0 &&
                    fs::exists(it->path().string() + below, ec)) {
                    return true;
                }
            }
            return false;
        };
        (void)testsupport::WaitUntil([&] { return one("42", "/message/" + keptMessage); });
        host.DeviceFile(0, "second", "");
        (void)testsupport::WaitUntil([&] { return one("43", "/message/" + keptMessage) && !one("42", ""); });
        host.DeviceFile(0, "finished", "");
    });
    auto r = Run("-d 0 --fault_event_num 1");
    events.join();
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::string root = Root();
    const std::string time(14, '#');
    EXPECT_EQ(Matching(root, event + "42_" + time).size(), 0U) << "aged out whole";
    auto folders = Matching(root, event + "43_" + time);
    ASSERT_EQ(folders.size(), 1U) << r.out;
    std::vector<std::string> files;
    for (const auto &rel : kyn_test::Tree(root + "/" + folders[0])) {
        if (!fs::is_directory(root + "/" + folders[0] + "/" + rel)) {
            files.push_back(rel);
        }
    }
    EXPECT_EQ(files, (std::vector<std::string>{kept, "message/" + keptMessage})) << r.out;
    EXPECT_FALSE(fs::exists(root + "/" + folders[0] + "/deep"));
    EXPECT_FALSE(fs::exists(root + "/" + folders[0] + "/message/deep"));
    const std::string log = host.Syslog();
    EXPECT_EQ(Count(log, "refuse device file name too deep to be aged: " + deep + "\n"), 2U) << log;
    EXPECT_EQ(Count(log, "refuse device file name too deep to be aged: " + deepMessage + "\n"), 2U) << log;
}

TEST_F(KynPermanent, FoldersOfTheFileManagerAndOfPushedFilesHaveTheirModes)
{
    host.DeviceFile(0, "payload", "core\n");
    host.DeviceFile(0, "ylogd.script",
                    "accept\n"
                    "packet 0 0 debug\n"
                    "packet 1 0 security\n"
                    "packet 2 0 run\n"
                    "packet 3 0 event\n"
                    "packet 4 5 firmware\n"
                    "await finished\n"
                    "gone\n");
    host.DeviceFile(0, "files/report.script",
                    "accept\nfile stackcore/dev-os-0/udf/stackcore.1 payload\nawait finished\ngone\n");
    ASSERT_TRUE(host.StartDevices());
    std::thread finisher = FinishWhen({"stackcore/dev-os-0/udf/stackcore.1", "ylog/dev-os-0/debug/device-5"});
    mode_t old = umask(022);
    auto r = Run("-d 0");
    umask(old);
    finisher.join();
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::string root = Root();
    const std::vector<std::pair<std::string, unsigned>> modes = {
        {"", 0700},
        {"ylog", 0750},
        {"ylog/dev-os-0", 0750},
        {"ylog/dev-os-0/debug", 0750},
        {"ylog/dev-os-0/debug/device-os", 0750},
        {"ylog/dev-os-0/debug/device-5", 0750},
        {"ylog/dev-os-0/security", 0750},
        {"ylog/dev-os-0/security/device-os", 0750},
        {"ylog/dev-os-0/run", 0750},
        {"ylog/dev-os-0/run/device-os", 0750},
        {"ylog/dev-os-0/run/event", 0750},
        {"stackcore", 0700},
        {"stackcore/dev-os-0", 0700},
        {"stackcore/dev-os-0/udf", 0700},
    };
    for (const auto &[rel, mode] : modes) {
        struct stat st {};
        ASSERT_EQ(lstat((root + "/" + rel).c_str(), &st), 0) << rel << "\n" << r.out;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << rel;
        EXPECT_EQ(st.st_mode & 07777, mode) << rel;
    }
}

class KynPermanentHeartbeat : public KynPermanent {
protected:
    KynPermanentHeartbeat() : KynPermanent("device_status = 4\n") {}
};

TEST_F(KynPermanentHeartbeat, QuietDeviceWithLostHeartbeatIsDumpedAndEnds)
{
    // Device 0 stays healthy and quiet until it goes, once the log thread
    // of device 1 has ended; device 1 answers nothing and its driver
    // reports the heartbeat lost.
    host.DeviceFile(0, "ylogd.script", "accept\nawait lost-ended\ngone\n");
    host.DeviceFile(0, "files/report.script", "accept\nawait lost-ended\ngone\n");
    ASSERT_TRUE(host.StartDevices());
    std::thread flagger = FlagWhenThreadEnded("KynRecvYlog1", "lost-ended");
    auto r = Run();
    flagger.join();
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(Count(r.out, "Device 1 heart beat lost."), 1U) << r.out;
    EXPECT_EQ(Count(r.out, "heart beat lost."), 1U) << "device 0 is checked and found alive";
    EXPECT_NE(r.out.find("Heart beat lost or link ended, dump device 1."), std::string::npos);
    // The lost device's threads end long before the healthy one goes.
    size_t lost = r.out.find("Receive ylogd thread exited, dev os 1");
    size_t healthy = r.out.find("Receive ylogd thread exited, dev os 0");
    ASSERT_NE(lost, std::string::npos);
    ASSERT_NE(healthy, std::string::npos);
    EXPECT_LT(lost, healthy);
}

TEST_F(KynPermanent, OneDeviceIgnoresFaultEventsOfOtherDeviceOses)
{
    // The device stays until the second event has been handled.
    host.root.WriteFile("/device/fault_events", "1 0x51 1\n0 0x50 1\n");
    host.DeviceFile(0, "files/report.script", "accept\nawait finished\ngone\n");
    ASSERT_TRUE(host.StartDevices());
    std::thread finisher =
        FinishWhenArrived({"system_info/device-0/fault_event_0x50_" + std::string(14, '#') + "/event_sched"}, {0});
    auto r = Run("-d 0");
    finisher.join();
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::string root = Root();
    EXPECT_EQ(Matching(root, "system_info/device-*/fault_event_0x*_" + std::string(14, '#')).size(), 1U) << r.out;
    EXPECT_EQ(Matching(root, "system_info/device-0/fault_event_0x50_" + std::string(14, '#')).size(), 1U);
    // Only the selected device's links were opened.
    for (const auto &line : host.Requests()) {
        auto words = kyn_test::Words(line);
        ASSERT_GE(words.size(), 2U) << line;
        EXPECT_EQ(words[1], "0") << line;
    }
}

TEST_F(KynPermanent, RestartedDeviceProcessIsReconnected)
{
    // The log daemon restarts once, then goes away for good: the reconnect
    // after the restart succeeds and starts the count of failures afresh, so
    // three refused attempts follow before the thread ends.
    host.DeviceFile(0, "ylogd.script.1", "accept\npacket 2 0 before restart\nwait 100\nclose\n");
    host.DeviceFile(0, "ylogd.script.2", "accept\npacket 2 0 after restart\nwait 100\ngone\n");
    // The file reporter goes once the log thread has ended.
    host.DeviceFile(0, "files/report.script", "accept\nawait ylogd-ended\ngone\n");
    ASSERT_TRUE(host.StartDevices());
    std::thread flagger = FlagWhenThreadEnded("KynRecvYlog0", "ylogd-ended");
    auto r = Run("-d 0");
    flagger.join();
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(Count(r.out, "Receive data failed, ylogd process exit, try to connect again."), 2U) << r.out;
    EXPECT_EQ(Count(r.out, "Get start messages failed, devId=0, serverType=5."), 3U) << r.out;
    std::string root = Root();
    auto runs = Matching(root, "ylog/dev-os-0/run/device-os/device-os_" + std::string(17, '#') + ".log");
    ASSERT_EQ(runs.size(), 1U);
    std::ifstream in(root + "/" + runs[0]);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "before restart\nafter restart\n");
    // The ylogd thread ended first; the file reporter followed it.
    EXPECT_LT(r.out.find("Receive ylogd thread exited, dev os 0"),
              r.out.find("Receive log daemon thread exited, device os 0"));
}

// A long run prints what it holds and each change of a link, one console
// line each, with the local time first: both links held at the start, each
// drop, each reconnect.
TEST_F(KynPermanent, LinksHeldDroppedAndReconnectedAreShown)
{
    host.DeviceFile(0, "ylogd.script.1", "accept\nwait 100\nclose\n");
    // The log daemon goes only once the log thread has ended.
    host.DeviceFile(0, "ylogd.script.2", "accept\nawait ylogd-ended\ngone\n");
    host.DeviceFile(0, "files/report.script.1", "accept\nwait 100\nclose\n");
    host.DeviceFile(0, "files/report.script.2", "accept\nwait 300\ngone\n");
    ASSERT_TRUE(host.StartDevices());
    std::thread flagger = FlagWhenThreadEnded("KynRecvYlog0", "ylogd-ended");
    auto r = Run("-d 0");
    flagger.join();
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    struct Line {
        const char *text;
        size_t count;
    };
    const Line lines[] = {
        {" Holding the log link of device os 0 (device 0).\n", 1},
        {" Holding the file link of device os 0 (device 0).\n", 1},
        // Both dropped at the restart; the file link again when the device
        // went away, which ended the log link's thread with it.
        {" The log link of device os 0 dropped, reconnecting.\n", 1},
        {" The file link of device os 0 dropped, reconnecting.\n", 2},
        {" The log link of device os 0 is reconnected.\n", 1},
        {" The file link of device os 0 is reconnected.\n", 1},
    };
    for (const Line &l : lines) {
        EXPECT_EQ(Count(r.out, l.text), l.count) << l.text << "\n" << r.out;
    }
    for (const char *link : {"log", "file"}) {
        std::string name = std::string(" ") + link + " link of device os 0";
        size_t held = r.out.find(" Holding the" + name);
        size_t dropped = r.out.find(" The" + name + " dropped");
        size_t back = r.out.find(" The" + name + " is reconnected");
        EXPECT_LT(held, dropped) << r.out;
        EXPECT_LT(dropped, back) << r.out;
    }
}

TEST_F(KynPermanent, RefusedLinksEndTheDevice)
{
    struct Row {
        const char *ylogd;
        const char *report;
        const char *expect;
        bool dumped;
    };
    const Row rows[] = {
        {"refuse 1 The connection is occupied\n", "accept\n",
         " Another kynpureport process is exporting logs of device os 0.\n", true},
        {"refuse 1 not support container environment\n", "accept\n",
         " Not support export device log in container environment.\n", true},
        {"refuse 1 who are you\n", "accept\n", "Get start messages failed, devId=0, serverType=5.", true},
        {"accept\n", "refuse 5 busy now\n", "Get error message, devId=0, ret=5, errmsg=busy now.", false},
    };
    ASSERT_TRUE(host.StartDevices());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.expect);
        host.DeviceFile(0, "ylogd.script", row.ylogd);
        host.DeviceFile(0, "files/report.script", row.report);
        fs::remove_all(work);
        fs::create_directories(work);
        auto r = Run("-d 0");
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_NE(r.out.find(row.expect), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("dump device 0.") != std::string::npos, row.dumped) << r.out;
        EXPECT_NE(r.out.find(kFailedLine), std::string::npos);
    }
}

TEST_F(KynPermanent, FailedSubscriptionEndsTheRunBeforeAnyLink)
{
    std::string machine = host.root.ReadFile("/sim/test.machine");
    host.root.WriteFile("/sim/test.machine", machine + "\n[force]\nvsmi_subscribe_fault_event = 3\n");
    ASSERT_TRUE(host.StartDevices());
    auto r = Run();
    EXPECT_EQ(r.exitStatus, 255) << r.out;
    EXPECT_NE(r.out.find("Call vsmi_subscribe_fault_event failed, ret:3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kFailedLine), std::string::npos);
    EXPECT_TRUE(host.Requests().empty());
}

TEST_F(KynPermanent, NeedsRootBeforeAnything)
{
    testsupport::ProgramOptions opts;
    opts.env = Env();
    opts.env.push_back("ZENTRA_SIM_UID=1000");
    opts.workDir = work;
    auto r = testsupport::RunProgram(Argv("--device 1"), opts);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_NE(r.out.find("Not have permission to export files."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kFailedLine), std::string::npos);
    EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(KynPermanent, LinkedExportRootIsRefusedBeforeAnyLink)
{
    // Links at the names a run started now would take: the export, and the
    // ageing's removals, would land at the target.
    const std::string target = host.root.Path("/target");
    fs::create_directories(target);
    host.root.WriteFile("/target/keep.log", "kept\n");
    for (const auto &name : kyn_test::NextRootNames(10)) {
        fs::create_directory_symlink(target, work + "/" + name);
    }
    ASSERT_TRUE(host.StartDevices());
    auto r = Run();
    EXPECT_EQ(r.exitStatus, 255) << r.out;
    EXPECT_NE(r.out.find(" already exists and is not a folder of this user closed to others, refused.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(kyn_test::Tree(target), std::vector<std::string>{"keep.log"});
    EXPECT_TRUE(host.Requests().empty()) << Requests();
}

TEST_F(KynPermanent, StopSignalEndsEveryThreadAndKeepsWhatArrived)
{
    host.DeviceFile(0, "ylogd.script", "accept\npacket 2 0 run line one\npacket 2 0 run line two\n");
    ASSERT_TRUE(host.StartDevices());
    for (int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signo);
        fs::remove_all(work);
        fs::create_directories(work);
        std::string outPath = host.root.Path("/permanent.out");
        std::vector<std::string> argv = Argv("-d 0");
        std::vector<std::string> env = Env();
        pid_t pid = fork();
        if (pid == 0) {
            for (auto &e : env) {
                putenv(e.data());
            }
            int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDOUT_FILENO);
            if (chdir(work.c_str()) != 0) {
                _exit(126);
            }
            std::vector<char *> args;
            for (auto &a : argv) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            testsupport::ExecProgram(args.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Wait until both packets are in their file.
        std::string file;
        for (int i = 0; i < 400 && file.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            if (fs::exists(work) && !fs::is_empty(work)) {
                auto runs = Matching(Root(), "ylog/dev-os-0/run/device-os/device-os_#################.log");
                if (!runs.empty() &&
                    fs::file_size(Root() + "/" + runs[0]) == std::string("run line one\nrun line two\n").size()) {
                    file = Root() + "/" + runs[0];
                }
            }
        }
        ASSERT_FALSE(file.empty());
        kill(pid, signo);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::string out = host.root.ReadFile("/permanent.out");
        EXPECT_NE(out.find(" Continuous export stopped by signal " + std::to_string(signo) + ".\n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("dump device"), std::string::npos) << "a stop is not a lost device";
        EXPECT_EQ(out.find(kFailedLine), std::string::npos);
        EXPECT_NE(out.find("Receive ylogd thread exited, dev os 0"), std::string::npos);
        EXPECT_NE(out.find("Receive log daemon thread exited, device os 0"), std::string::npos);
    }
    // Every packet was acknowledged, and the file reporter heard which OS it
    // serves (the device end records what arrives on a held link).
    std::string requests;
    (void)testsupport::WaitUntil([&] {
        requests = Requests();
        return Count(requests, "15 0 " + Hex(kEndMsg) + "\n") >= 4;
    });
    EXPECT_EQ(Count(requests, "15 0 " + Hex(kEndMsg) + "\n"), 4U) << requests;
    EXPECT_EQ(Count(requests, "16 0 " + Hex("dev-os-0") + "\n"), 2U) << requests;
}

}  // namespace
