// The one-shot export through the real binary: the export tree, which labels
// each report type fetches from which device, the register export, refusals
// and the parts that fail without stopping the rest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kyn_fixture.h"

namespace {

namespace fs = std::filesystem;
using kyn_test::Hex;
using kyn_test::Host;
using kyn_test::Tree;
using kyn_test::Words;

// An export tree without the black-box dump's folder and what it holds.
std::vector<std::string> WithoutDump(std::vector<std::string> tree)
{
    // The match is the folder itself or a path that starts with its name and a slash, so an entry
    // such as "vosk_logs2" would stay in the tree and fail a comparison.
    tree.erase(std::remove_if(tree.begin(), tree.end(),
                              [](const std::string &p) { return p == "vosk_logs" || p.rfind("vosk_logs/", 0) == 0; }),
               tree.end());
    return tree;
}

// The request of a label fetch as the device end records it.
std::string LabelRequest(int device, const std::string &label)
{
    // The label travels with its closing zero byte, hence the "00" at the end: "tee" asked of
    // device 2 is recorded as "6 2 74656500".
    return "6 " + std::to_string(device) + " " + Hex(label) + "00";
}

// Holds the simulated host and an empty work folder that the tool runs in. A test prepares device
// files first, starts the device end if it wants one, runs the tool through Report, and then reads
// the outcome from three places: the printed output and syslog, the tree below Root, and the
// requests the device end recorded.
class KynReportExport : public ::testing::Test {
protected:
    // The machine text is a parameter so that a derived fixture can use the same helpers with
    // another layout of devices.
    explicit KynReportExport(const std::string &machine = kyn_test::kFourDevices) : host(machine)
    {
        work = host.root.Path("/work");
        fs::create_directories(work);
    }

    // Runs the built tool in the work folder and waits for its result. The entries in env are
    // added after the host's own, which lets a test change the environment of one run, such as the
    // simulated user.
    testsupport::ProgramResult Report(const std::string &args, const std::vector<std::string> &env = {})
    {
        std::vector<std::string> argv{testsupport::BuiltProgram("kynpureport")};
        for (const auto &w : Words(args)) {
            argv.push_back(w);
        }
        testsupport::ProgramOptions opts;
        opts.env = host.Env();
        opts.env.insert(opts.env.end(), env.begin(), env.end());
        opts.workDir = work;
        auto r = testsupport::RunProgram(argv, opts);
        // The tool writes nothing there: what is there (a sanitizer's
        // report, a crash) is the cause of whatever else fails.
        EXPECT_EQ(r.err, "") << args;
        return r;
    }

    std::string Root() const { return kyn_test::ExportRoot(work); }

    // Requests per device, in arrival order.
    std::map<int, std::vector<std::string>> RequestsByDevice() const
    {
        // Links of several devices are served side by side, so their lines may interleave in the
        // record; splitting them by device gives lists that can be compared in order. A device
        // that was asked nothing has no key, and indexing the map then yields an empty list.
        std::map<int, std::vector<std::string>> out;
        for (const auto &line : host.Requests()) {
            // The device is the second word: in "14 3 ..." the first space is at 2, the rest
            // starts with "3 ", and stoi stops at the next space.
            out[std::stoi(line.substr(line.find(' ') + 1))].push_back(line);
        }
        return out;
    }

    Host host;
    std::string work;
};

// Puts a file behind different labels of different devices and compares the complete tree, so a
// file that lands in the wrong folder fails the test just as a missing one does.
TEST_F(KynReportExport, DefaultExportWritesTheTree)
{
    host.DeviceFile(0, "files/ylog/app.log", "device 0 app\n");
    host.DeviceFile(0, "files/ylog_single/ylog/single.log", "single\n");
    host.DeviceFile(1, "files/message/messages", "device 1 messages\n");
    host.DeviceFile(2, "files/stackcore/udf/core.txt", "stack\n");
    host.DeviceFile(3, "files/pixa/pixa.txt", "pixa\n");
    host.DeviceFile(3, "files/event_sched/sched.txt", "sched\n");
    std::string machine = kyn_test::kFourDevices;
    // The 14 characters replaced are "platform = ep" and its newline; the driver log key goes
    // directly below that line and so stays in the same section. The file is rewritten before the
    // device end and the tool start, since both are to see this machine.
    machine.replace(machine.find("platform = ep\n"), 14, "platform = ep\nhost_driver_log.kern.log = host\n");
    host.root.WriteFile("/sim/test.machine", machine);
    ASSERT_TRUE(host.StartDevices());
    auto r = Report("report");
    ASSERT_EQ(r.exitStatus, 0) << r.out << host.Syslog();
    std::string root = Root();
    EXPECT_NE(r.out.find(" Start exporting logs and files to path: " + root + "\n"), std::string::npos) << r.out;
    // The closing line is 18 characters with its leading space and newline, and nothing may be
    // printed after it.
    EXPECT_EQ(r.out.substr(r.out.size() - 18), " Export finished.\n");
    // The folder is named by the local time of the start.
    EXPECT_EQ(fs::path(root).filename().string().size(), 19U);
    std::vector<std::string> expect{"message", "stackcore", "system_info", "ylog", "ylog/host", "ylog/host/kern.log"};
    // The label folders exist for all four device OSes, also where a device had no file to send.
    // With 6 fixed entries, 5 folders for each OS and the 8 paths below, the tree has 34 entries.
    for (int os = 0; os < 4; ++os) {
        std::string d = "/dev-os-" + std::to_string(os);
        for (const char *top : {"message", "stackcore", "system_info", "ylog"}) {
            expect.push_back(top + d);
        }
        expect.push_back("system_info" + d + "/event_sched");
    }
    // The labels do not map one to one to folders: ylog_single lands inside the ylog folder of its
    // device, pixa files lie directly in system_info, and event_sched files get a folder of their
    // own there.
    for (const char *f : {"ylog/dev-os-0/app.log", "ylog/dev-os-0/ylog", "ylog/dev-os-0/ylog/single.log",
                          "message/dev-os-1/messages", "stackcore/dev-os-2/udf", "stackcore/dev-os-2/udf/core.txt",
                          "system_info/dev-os-3/pixa.txt", "system_info/dev-os-3/event_sched/sched.txt"}) {
        expect.push_back(f);
    }
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(WithoutDump(Tree(root)), expect);
    struct stat st {};
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    // Every device, every label of type 0 but "hal", in order.
    for (int dev = 0; dev < 4; ++dev) {
        std::string d = std::to_string(dev);
        // Seven requests per device. The one for ylog_single differs in form: it starts with 14
        // and carries no closing zero byte, so LabelRequest can not build it.
        EXPECT_EQ(RequestsByDevice()[dev],
                  (std::vector<std::string>{LabelRequest(dev, "ylog"), "14 " + d + " " + Hex("ylog_single"),
                                            LabelRequest(dev, "stackcore"), LabelRequest(dev, "message"),
                                            LabelRequest(dev, "pixa"), LabelRequest(dev, "tee"),
                                            LabelRequest(dev, "event_sched")}));
    }
    // The black-box dump ran beside the export: none of these devices has
    // finished its boot, so each got a host-side event.
    EXPECT_TRUE(fs::exists(root + "/vosk_logs/device_info.txt"));
    for (int dev = 0; dev < 4; ++dev) {
        EXPECT_TRUE(fs::exists(root + "/vosk_logs/device-" + std::to_string(dev) + "/history.log")) << dev;
    }
    EXPECT_NE(host.Syslog().find("bbox dump thread stopped."), std::string::npos);
}

// Runs three report types against one device end and checks two things for each: what device 0 was
// asked for, in order, and which top folders the root holds. No row lists vosk_logs, so a
// black-box dump made by one of these types would fail it.
TEST_F(KynReportExport, TypesChooseLabelsAndFolders)
{
    ASSERT_TRUE(host.StartDevices());
    struct Row {
        const char *args;
        std::vector<std::string> labels;  // device 0's label requests
        std::vector<std::string> tops;
    } rows[] = {
        {"report -t 1", {"ylog", "ylog_single", "message", "pixa", "hal", "tee", "event_sched"},
         {"message", "system_info", "ylog"}},
        {"report -t 3", {"stackcore"}, {"stackcore"}},
        {"report -t 5", {"hal"}, {"system_info"}},
    };
    for (const auto &row : rows) {
        // Both leftovers of the previous row must go: the old export root, because Root looks in
        // the work folder, and the recorded requests, because the device end keeps running and
        // adds to the same record.
        fs::remove_all(work);
        fs::create_directories(work);
        host.root.WriteFile("/device/requests", "");
        auto r = Report(row.args);
        EXPECT_EQ(r.exitStatus, 0) << row.args << "\n" << r.out;
        std::vector<std::string> labels;
        auto byDevice = RequestsByDevice();
        for (const auto &req : byDevice[0]) {
            // A request of neither known kind leaves an empty label in the list, so it fails the
            // comparison instead of being passed over.
            labels.push_back(req.rfind("14 ", 0) == 0 ? "ylog_single" : "");
            if (req.rfind("6 ", 0) == 0) {
                // Drops the 4 characters of "6 0 " and the closing "00": "6 0 74656500" has 12
                // characters, the 6 from position 4 are "746565", and the loop turns those pairs
                // into "tee". The fixed 4 holds because device 0 has a single digit.
                std::string hex = req.substr(4, req.size() - 6);
                std::string text;
                for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
                }
                labels.back() = text;
            }
        }
        EXPECT_EQ(labels, row.labels) << row.args;
        std::vector<std::string> tops;
        for (const auto &e : fs::directory_iterator(Root())) {
            tops.push_back(e.path().filename().string());
        }
        std::sort(tops.begin(), tops.end());
        EXPECT_EQ(tops, row.tops) << row.args;
    }
}

// Device 1 refuses the register export while the other three accept it; the refusal is a warning,
// and the run still succeeds and goes on to the dump.
TEST_F(KynReportExport, RegisterExportThenDump)
{
    host.DeviceFile(1, "config.error", "register export refused");
    ASSERT_TRUE(host.StartDevices());
    auto r = Report("report -t 2 --print 1");
    // The register answers come first, then the forced black-box dump.
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    for (int dev : {0, 2, 3}) {
        EXPECT_NE(r.out.find("Export register success, device id:" + std::to_string(dev) + ".\n"), std::string::npos)
            << r.out;
        // The whole list is compared, so this also shows that the type asks for no label at all.
        EXPECT_EQ(RequestsByDevice()[dev], std::vector<std::string>{"12 " + std::to_string(dev) +
                                                                      " 020000000000000001000000" + "00"});
    }
    EXPECT_NE(r.out.find("[KYNPUREPORT][WARNING] register export refused, device id:1.\n"), std::string::npos);
    size_t reboots = 0;
    // The search starts again one character past the last hit; without that step it would find the
    // same warning forever. Three warnings are due, one for each device that accepted and none for
    // device 1.
    for (size_t at = 0; (at = r.out.find("[KYNPUREPORT][WARNING] Need reboot after export register.\n", at)) !=
                        std::string::npos;
         ++at) {
        ++reboots;
    }
    EXPECT_EQ(reboots, 3U);
    size_t dumpStart = r.out.find("[BBOX][INFO] start bbox dump thread.");
    EXPECT_NE(dumpStart, std::string::npos);
    // Comparing with the last reboot warning, not the first, shows that the dump waited for all
    // the register answers.
    EXPECT_GT(dumpStart, r.out.rfind("Need reboot after export register."));
    EXPECT_NE(r.out.find("Export finished."), std::string::npos);
    EXPECT_TRUE(WithoutDump(Tree(Root())).empty());
    EXPECT_TRUE(fs::exists(Root() + "/vosk_logs/device_info.txt"));
}

// Device 0 refuses two labels with different effects: after ylog the run goes on with the next
// label, while pixa takes the two labels behind it along. The run still counts as a success
// because other labels were exported.
TEST_F(KynReportExport, FailuresOfOneLabelLeaveTheOthers)
{
    // pixa refused: hal and tee are skipped, event_sched still asked for.
    host.DeviceFile(0, "files/pixa.script", "text MESSAGE_CONTAINER_NO_SUPPORT\n");
    host.DeviceFile(0, "files/ylog.script", "text MESSAGE_CONTAINER_NO_SUPPORT\n");
    ASSERT_TRUE(host.StartDevices());
    auto r = Report("report -t 1");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    std::vector<std::string> expect{LabelRequest(0, "ylog"), "14 0 " + Hex("ylog_single"), LabelRequest(0, "message"),
                                    LabelRequest(0, "pixa"), LabelRequest(0, "event_sched")};
    EXPECT_EQ(RequestsByDevice()[0], expect);
    // Device 1 refuses nothing and gets the full list of type 1: ylog, ylog_single, message, pixa,
    // hal, tee and event_sched. A failure on one device does not shorten the list of another.
    EXPECT_EQ(RequestsByDevice()[1].size(), 7U);
    std::string log = host.Syslog();
    EXPECT_NE(log.find("export files failed, can not export files in docker."), std::string::npos);
    EXPECT_NE(log.find("export device app failed, device os 0"), std::string::npos);
    EXPECT_NE(log.find("export system_info failed, device os 0"), std::string::npos);
    EXPECT_NE(r.out.find("Export finished."), std::string::npos);
}

// The user is checked before the export root is made, so the work folder stays empty. The console
// gets a general line and the reason is in syslog.
TEST_F(KynReportExport, RefusedWithoutRoot)
{
    auto r = Report("report", {"ZENTRA_SIM_UID=1000"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, "ERROR: Process failed, check syslog for more information.\n");
    EXPECT_NE(host.Syslog().find("Not have permission to export files."), std::string::npos);
    EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(KynReportExport, NothingExportedWithoutADeviceEndFailsTheRun)
{
    // No device end: every label of every device fails.
    auto r = Report("report -t 1");
    EXPECT_EQ(r.exitStatus, 255) << r.out;
    for (int os = 0; os < 4; ++os) {
        // hal and tee are not named as failed: they are skipped once pixa has failed, so they were
        // never tried.
        EXPECT_NE(r.out.find(" Nothing exported from device os " + std::to_string(os) +
                             ": ylog, ylog_single, message, pixa, event_sched failed.\n"),
                  std::string::npos)
            << r.out;
    }
    EXPECT_EQ(r.out.find("Export finished."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR: Process failed, check syslog for more information.\n"), std::string::npos);
    EXPECT_NE(host.Syslog().find("every label of every device failed, nothing exported."), std::string::npos);
}

TEST_F(KynReportExport, ExportRootOfAnotherKindIsRefused)
{
    // Whatever a run started now would take as its root is planted first:
    // a link to a folder elsewhere, a folder others may write into, a
    // folder of another user. The run refuses it and leaves it as it was.
    ASSERT_TRUE(host.StartDevices());
    const std::string target = host.root.Path("/target");
    struct Row {
        const char *what;
        // The lambdas capture nothing, which lets them convert to a plain function pointer; that
        // is why the target is handed in as an argument even where it goes unused.
        void (*plant)(const std::string &path, const std::string &target);
    } rows[] = {
        {"link", [](const std::string &path, const std::string &target) { fs::create_directory_symlink(target, path); }},
        {"group-writable folder",
         [](const std::string &path, const std::string &) {
             fs::create_directory(path);
             // The mode is set in a step of its own because the one given at creation is narrowed
             // by the umask, which could take the group's write bit away and leave an acceptable
             // folder.
             fs::permissions(path, fs::perms::owner_all | fs::perms::group_all);
         }},
        {"folder of another user",
         [](const std::string &path, const std::string &) {
             fs::create_directory(path);
             fs::permissions(path, fs::perms::owner_all);
             ASSERT_EQ(chown(path.c_str(), 1000, 1000), 0);
         }},
    };
    for (const auto &row : rows) {
        // Giving a folder to another user takes root rights, so this row is left out when the test
        // itself runs as an ordinary user.
        if (std::string(row.what) == "folder of another user" && geteuid() != 0) {
            continue;
        }
        fs::remove_all(work);
        fs::create_directories(work);
        fs::remove_all(target);
        fs::create_directories(target);
        // The root's name comes from the clock at the start of the run, which the test can not
        // know exactly, so ten candidate names are planted and the run meets one of them.
        for (const auto &name : kyn_test::NextRootNames(10)) {
            row.plant(work + "/" + name, target);
        }
        auto r = Report("report -t 1");
        EXPECT_EQ(r.exitStatus, 255) << row.what << "\n" << r.out;
        EXPECT_NE(r.out.find("ERROR: Export path " + work + "/"), std::string::npos) << row.what << "\n" << r.out;
        EXPECT_NE(r.out.find(" already exists and is not a folder of this user closed to others, refused.\n"),
                  std::string::npos)
            << row.what;
        EXPECT_EQ(r.out.find("Start exporting logs and files"), std::string::npos) << row.what;
        EXPECT_TRUE(fs::is_empty(target)) << row.what;
        for (const auto &e : fs::directory_iterator(work)) {
            // A link is passed over here because is_empty would follow it to the target, which has
            // been checked above. symlink_status looks at the entry itself.
            if (!fs::is_symlink(e.symlink_status())) {
                EXPECT_TRUE(fs::is_empty(e.path())) << row.what << " " << e.path();
            }
        }
        // The record is not cleared between rows; it stays empty throughout because a refused run
        // stops before it contacts a device.
        EXPECT_TRUE(host.Requests().empty()) << row.what;
    }
    // A folder of this user closed to others, as a run of the same second
    // leaves it, is taken as the root.
    fs::remove_all(work);
    fs::create_directories(work);
    for (const auto &name : kyn_test::NextRootNames(10)) {
        fs::create_directory(work + "/" + name);
        fs::permissions(work + "/" + name, fs::perms::owner_all);
    }
    auto r = Report("report -t 3");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("Export finished."), std::string::npos);
}

// Here the root itself is acceptable and the links lie one level deeper, so the run starts and the
// refusal falls on each label. With no label left to export, the result is the same failure as
// without a device end.
TEST_F(KynReportExport, LabelFoldersThatAreLinksFailTheRun)
{
    // A reused root (a run of the same second) whose label folders are
    // links: no label can be fetched, so the run is no success.
    ASSERT_TRUE(host.StartDevices());
    const std::string target = host.root.Path("/target");
    struct Row {
        const char *type;
        std::vector<std::string> tops;  // the top folders whose dev-os-<n> are links
        const char *failed;             // the labels each device OS reports
    } rows[] = {
        {"1", {"ylog", "message", "system_info"}, "ylog, ylog_single, message, pixa, event_sched"},
        {"3", {"stackcore"}, "stackcore"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.type);
        fs::remove_all(work);
        fs::create_directories(work);
        fs::remove_all(target);
        fs::create_directories(target);
        for (const auto &name : kyn_test::NextRootNames(10)) {
            fs::create_directory(work + "/" + name);
            fs::permissions(work + "/" + name, fs::perms::owner_all);
            for (const auto &top : row.tops) {
                fs::create_directory(work + "/" + name + "/" + top);
                // All four device OSes get links, since one label fetched from one of them would
                // be enough to make the run a success.
                for (int os = 0; os < 4; ++os) {
                    fs::create_directory_symlink(target, work + "/" + name + "/" + top + "/dev-os-" + std::to_string(os));
                }
            }
        }
        // The record grows over the rows, so the count before the run is compared with the count
        // after it.
        size_t before = host.Requests().size();
        auto r = Report(std::string("report -t ") + row.type);
        EXPECT_EQ(r.exitStatus, 255) << r.out;
        for (int os = 0; os < 4; ++os) {
            EXPECT_NE(r.out.find(" Nothing exported from device os " + std::to_string(os) + ": " + row.failed +
                                 " failed.\n"),
                      std::string::npos)
                << r.out;
        }
        EXPECT_EQ(r.out.find("Export finished."), std::string::npos) << r.out;
        EXPECT_TRUE(fs::is_empty(target));
        EXPECT_EQ(host.Requests().size(), before) << "no device was asked";
    }
}

// These modes make the black-box dump as part of a run that also exports logs. The loop checks the
// dump for all three; the log file is checked for "-f" in a run of its own at the end.
TEST_F(KynReportExport, DumpModesExportTheLogsToo)
{
    host.DeviceFile(0, "files/ylog/app.log", "kept\n");
    ASSERT_TRUE(host.StartDevices());
    for (const char *args : {"report -a", "report -f", "report -t 4"}) {
        fs::remove_all(work);
        fs::create_directories(work);
        auto r = Report(args);
        EXPECT_EQ(r.exitStatus, 0) << args;
        EXPECT_TRUE(fs::exists(Root() + "/vosk_logs/device_info.txt")) << args;
    }
    // No host driver log on this machine: a warning only.
    EXPECT_NE(host.Syslog().find("Current environment not support export host driver log."), std::string::npos);
    // The work folder still holds the root of the last pass, so this looks at the dump of "-t 4".
    EXPECT_TRUE(fs::exists(Root() + "/vosk_logs/device-0/history.log"));
    fs::remove_all(work);
    fs::create_directories(work);
    EXPECT_EQ(Report("report -f").exitStatus, 0);
    EXPECT_TRUE(fs::exists(Root() + "/ylog/dev-os-0/app.log"));
}

// Three logical devices with two master ids, 0 and 2, so the number of devices and the number of
// device OSes differ.
class KynReportSharedOs : public KynReportExport {
protected:
    // Logical devices 0 and 1 served by one device OS, 2 by another.
    KynReportSharedOs()
        : KynReportExport("[machine]\nplatform = ep\n\n[card 0]\nslot = 0\n\n[chip 0]\ncard = 0\nmaster_id = 0\n\n"
                          "[chip 1]\ncard = 0\nmaster_id = 0\n\n[chip 2]\ncard = 0\nmaster_id = 2\n")
    {
    }
};

// The export is done once per device OS and goes through its master: device 1 shares the OS of
// device 0, so it gets no request and no dev-os-1 folder. Asking it as well would fetch the same
// files twice.
TEST_F(KynReportSharedOs, OneThreadPerDeviceOs)
{
    ASSERT_TRUE(host.StartDevices());
    auto r = Report("report -t 3");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    auto byDevice = RequestsByDevice();
    EXPECT_EQ(byDevice[0], std::vector<std::string>{LabelRequest(0, "stackcore")});
    EXPECT_TRUE(byDevice[1].empty());
    EXPECT_EQ(byDevice[2], std::vector<std::string>{LabelRequest(2, "stackcore")});
    // The tree is compared without WithoutDump, so this type must also leave no vosk_logs folder.
    EXPECT_EQ(Tree(Root()), (std::vector<std::string>{"stackcore", "stackcore/dev-os-0", "stackcore/dev-os-2"}));
}

}  // namespace
