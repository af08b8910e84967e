// Every folder npuctl and the card library make, prune, enter or write in
// below a root, with something else in its place: a link to a folder
// elsewhere, a FIFO or a plain file. The command refuses it and leaves it
// where it is, and nothing in the other folder is removed, written or given
// another mode; a missing folder is made afresh (or, where the tool never
// makes it, left missing).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "npuctl_fixture.h"
#include "upgrade_fixture.h"

namespace npuctl_test {
namespace {

enum class Planted { Link, Fifo, File, Missing };

const char *NameOf(Planted p)
{
    switch (p) {
        case Planted::Link:
            return "a link to a folder elsewhere";
        case Planted::Fifo:
            return "a FIFO";
        case Planted::File:
            return "a plain file";
        case Planted::Missing:
            return "missing";
    }
    return "";
}

// What a tree holds: every entry below it with its type, mode and bytes.
std::map<std::string, std::string> Snapshot(const std::string &top)
{
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(top)) {
        struct stat st {};
        EXPECT_EQ(lstat(e.path().c_str(), &st), 0);
        std::ostringstream what;
        what << std::oct << st.st_mode;
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(e.path());
            what << ' ' << in.rdbuf();
        }
        out[e.path().string().substr(top.size())] = what.str();
    }
    struct stat st {};
    EXPECT_EQ(lstat(top.c_str(), &st), 0);
    out["."] = std::to_string(st.st_mode);
    return out;
}

// The folder a planted link points to: root's, closed to others, holding
// what each command would write or prune if it followed the link (dated
// dump folders, an image, a CSR, CRLs, lock and configuration files).
void MakeElsewhere(const testsupport::Sysroot &root)
{
    for (const char *dump : {"2024-01-01-00-00-01", "2024-02-01-00-00-00", "2024-03-01-00-00-00",
                             "2024-04-01-00-00-00", "2024-05-01-00-00-00"}) {
        root.WriteFile(std::string("/elsewhere/") + dump + "/slog/a.log", std::string("dump ") + dump);
    }
    for (const char *file : {"mcu.bin", "mcu.tar.gz", "upgrade_image.bin", "cert_type_PKI2.0_tls_0_0.csr",
                             "zentrasip.crl", "zentrasip_new.crl", ".crl.lock", "robind.ini", "vnpu_cfg_lock_flag",
                             "syslog_cfg_lock_flag", "syslog_cfg_npuctl_lock_flag"}) {
        root.WriteFile(std::string("/elsewhere/") + file, std::string("kept: ") + file, 0600);
    }
    ASSERT_EQ(chmod(root.Path("/elsewhere").c_str(), 0700), 0);
}

void Plant(const testsupport::Sysroot &root, const std::string &folder, Planted p)
{
    root.WriteFile(folder + ".parent", "");
    root.Remove(folder + ".parent");
    root.Remove(folder);
    const std::string path = root.Path(folder);
    switch (p) {
        case Planted::Link:
            ASSERT_EQ(symlink(root.Path("/elsewhere").c_str(), path.c_str()), 0);
            break;
        case Planted::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case Planted::File:
            root.WriteFile(folder, "a plain file", 0600);
            break;
        case Planted::Missing:
            break;
    }
}

// The place is as it was planted.
void ExpectLeftInPlace(const testsupport::Sysroot &root, const std::string &folder, Planted p)
{
    if (p == Planted::Missing) {
        EXPECT_FALSE(root.Exists(folder)) << "not made";
        return;
    }
    struct stat st {};
    ASSERT_EQ(lstat(root.Path(folder).c_str(), &st), 0) << "the planted node is left in place";
    switch (p) {
        case Planted::Link:
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            break;
        case Planted::Fifo:
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            break;
        case Planted::File:
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(root.ReadFile(folder), "a plain file");
            break;
        case Planted::Missing:
            break;
    }
}

enum class HostKind { Syslog, Upgrade, Csr, McuLog, Plain, RobindBoard };
enum class WhenMissing { Made, MadeAndRemoved, NotMade, Refused };

constexpr int kAnyFailure = -1;

struct Row {
    const char *folder;  // host path of the folder; "/logs" is the operator's folder
    HostKind setup;
    const char *args;  // "@" is the package
    const char *input;
    int refusedStatus;  // exit status of a refusal, or kAnyFailure
    WhenMissing missing;
    const char *logged;  // in LOG_ERR after a refusal, or ""
};

const Row kRows[] = {
    // The operator's folder itself, then its card folder.
    {"/logs", HostKind::Syslog, "set -t sys-log-dump -s 1 -f /logs", "Y\n", 215, WhenMissing::Refused, ""},
    {"/logs/card-id-0", HostKind::Syslog, "set -t sys-log-dump -s 1 -f /logs", "Y\n", kAnyFailure, WhenMissing::Made,
     "card-id-0 is "},
    {"/run/mcu_update", HostKind::Upgrade, "upgrade -t mcu -i 0 -f @", "", kAnyFailure, WhenMissing::MadeAndRemoved,
     "mkdir /run/mcu_update failed."},
    {"/etc/vlmsipcrl", HostKind::Upgrade, "upgrade -t mcu -i 0 -f @", "", kAnyFailure, WhenMissing::Made,
     "/etc/vlmsipcrl is not a folder of its own, refused."},
    {"/run/csr", HostKind::Csr, "info -t tls-csr-get -i 0 -c 0", "CN|ZJ|HZ|Org|Dept\n", kAnyFailure, WhenMissing::Made,
     "Creat path '/run/csr' failed."},
    {"/run/mcu_log", HostKind::McuLog, "set -t collect-log -i 0", "", kAnyFailure, WhenMissing::Made,
     "/run/mcu_log can not be used."},
    {"/run/vnpu_cfg_lock", HostKind::Plain, "set -t vnpu-cfg-recover -d 1", "", kAnyFailure, WhenMissing::Made,
     "mkdir error."},
    {"/run/npu_dev_syslog_cfg_lock", HostKind::Plain, "set -t sys-log-enable -d 1", "", kAnyFailure,
     WhenMissing::Made, "mkdir error."},
    // The device-share setting stands; only the file beside it is refused.
    {"/home/data/iqz", HostKind::RobindBoard, "set -t device-share -i 0 -c 0 -d 0", "", 0, WhenMissing::NotMade,
     "failed open /home/data/iqz/robind.ini."},
};

// An egret chip that answers the certificate queries and makes a CSR.
const std::string kCertKeys = R"(chip_type = Borea
chip_name = 910B
chip_ver = V2
device_info.32771.2@0 = u32 1
device_info.32771.2@8 = text 2026-01-01 00:00:00\n
device_info.32771.2@40 = text 2027-01-01 00:00:00\n
device_info.32771.2@216 = text npu-0
device_info.32771.0@148 = i32 5
device_info.32771.0@152 = text ABCDE
)";

class FolderLinks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One signed package for every upgrade run, made in a scratch tree.
        testsupport::Sysroot scratch;
        upgrade_test::PackageMaker maker(scratch);
        const std::string image = maker.Sign(upgrade_test::Firmware(3000), upgrade_test::CrlBlock("A"));
        package_ = maker.Package({upgrade_test::Record("mcu.tar.gz", maker.TarGz({{"mcu.bin", image}}))},
                                 upgrade_test::CrlBlock("A"));
    }

    static std::string MachineOf(HostKind setup)
    {
        switch (setup) {
            case HostKind::Upgrade:
                return kFinchCard + "reply.26 = 0 100\n";
            case HostKind::Csr:
                return CardMachine("0xd802", "16", kCertKeys);
            case HostKind::McuLog:
                return TestFile(testsupport::SourcePath("platform/machines/default.machine"));
            default:
                return kFinchCard;
        }
    }

    static void Prepare(Host &host, HostKind setup)
    {
        host.root.WriteFile("/run/.keep", "");
        host.root.WriteFile("/etc/.keep", "");
        switch (setup) {
            case HostKind::Syslog:
                host.root.FakeProgram("/usr/local/bin/kynpureport", "");
                host.root.WriteFile("/logs/.keep", "");
                break;
            case HostKind::Upgrade:
                host.env = {"ZENTRA_SIM_MCU_STORE=" + host.root.Path("/sim")};
                host.root.WriteFile("/bin/.keep", "");
                EXPECT_EQ(symlink("/bin/tar", host.root.Path("/bin/tar").c_str()), 0);
                host.root.WriteFile("/pkg/fw.hpm", package_);
                break;
            case HostKind::McuLog:
                host.ServeDevices();
                break;
            case HostKind::RobindBoard:
                host.BoardCfg("vendor=x\nboard_type=A300I\n");
                host.root.WriteFile("/home/data/.keep", "");
                break;
            default:
                break;
        }
    }

    static std::string package_;
};

std::string FolderLinks::package_;

TEST_F(FolderLinks, EveryFolderBelowARootRefusesWhatIsNotAFolderOfItsOwn)
{
    for (const Row &row : kRows) {
        for (Planted planted : {Planted::Link, Planted::Fifo, Planted::File, Planted::Missing}) {
            SCOPED_TRACE(std::string(row.folder) + " " + NameOf(planted) + ": " + row.args);
            Host host(MachineOf(row.setup));
            Prepare(host, row.setup);
            MakeElsewhere(host.root);
            const auto before = Snapshot(host.root.Path("/elsewhere"));
            Plant(host.root, row.folder, planted);

            std::vector<std::string> args = Args(row.args);
            for (std::string &a : args) {
                if (a == "@") {
                    a = host.root.Path("/pkg/fw.hpm");
                } else if (a == "/logs") {
                    a = host.root.Path("/logs");
                }
            }
            host.wrapper = {"/usr/bin/timeout", "60"};
            const auto started = std::chrono::steady_clock::now();
            auto r = host.Run(args, kRootUid, row.input);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "held by the node";
            EXPECT_NE(r.exitStatus, 124) << "held by the node";

            EXPECT_EQ(Snapshot(host.root.Path("/elsewhere")), before) << "the other folder is untouched";
            const bool refused = planted != Planted::Missing || row.missing == WhenMissing::Refused;
            if (refused) {
                if (row.refusedStatus == kAnyFailure) {
                    EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
                } else {
                    EXPECT_EQ(r.exitStatus, row.refusedStatus) << r.out << r.err;
                }
                if (row.refusedStatus != 0) {
                    EXPECT_EQ(r.out.find("success"), std::string::npos) << r.out;
                }
                ExpectLeftInPlace(host.root, row.folder, planted);
                if (planted != Planted::Missing && row.logged[0] != '\0') {
                    EXPECT_NE(host.LogText("LOG_ERR").find(row.logged), std::string::npos) << host.LogText("LOG_ERR");
                }
                if (row.setup == HostKind::Syslog) {
                    EXPECT_TRUE(host.root.Calls("/usr/local/bin/kynpureport").empty()) << "no collector started";
                    EXPECT_FALSE(host.root.Exists("/etc/npu_dev_syslog.cfg")) << "no command saved";
                }
                continue;
            }
            EXPECT_EQ(r.exitStatus, row.refusedStatus == kAnyFailure ? 0 : row.refusedStatus)
                << r.out << r.err << host.LogText("LOG_ERR");
            struct stat st {};
            const bool present = lstat(host.root.Path(row.folder).c_str(), &st) == 0;
            switch (row.missing) {
                case WhenMissing::Made:
                    EXPECT_TRUE(present && S_ISDIR(st.st_mode)) << "made afresh";
                    break;
                case WhenMissing::MadeAndRemoved:
                    EXPECT_FALSE(present) << "made for the run and removed after it";
                    break;
                case WhenMissing::NotMade:
                case WhenMissing::Refused:
                    EXPECT_FALSE(present);
                    break;
            }
        }
    }
}

// The fixed host folders the folders above lie in (/run, /etc) may be links
// themselves (a distribution's /run): a root is followed, only what is below
// it is not. Each command goes through with its folder made in the root's
// real folder.
TEST_F(FolderLinks, ARootThatIsALinkIsFollowed)
{
    for (const Row &row : kRows) {
        const std::string folder = row.folder;
        const std::string top = folder.substr(0, folder.find('/', 1));
        if (top != "/run" && top != "/etc") {
            continue;
        }
        SCOPED_TRACE(folder + ": " + row.args);
        Host host(MachineOf(row.setup));
        Prepare(host, row.setup);
        std::filesystem::rename(host.root.Path(top), host.root.Path(top + "-real"));
        std::filesystem::create_directory_symlink(host.root.Path(top + "-real"), host.root.Path(top));
        std::vector<std::string> args = Args(row.args);
        for (std::string &a : args) {
            if (a == "@") {
                a = host.root.Path("/pkg/fw.hpm");
            }
        }
        host.wrapper = {"/usr/bin/timeout", "60"};
        auto r = host.Run(args, kRootUid, row.input);
        EXPECT_EQ(r.exitStatus, row.refusedStatus == kAnyFailure ? 0 : row.refusedStatus)
            << r.out << r.err << host.LogText("LOG_ERR");
        struct stat st {};
        const std::string real = host.root.Path(top + "-real" + folder.substr(top.size()));
        const bool present = lstat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        EXPECT_EQ(present, row.missing == WhenMissing::Made) << real;
    }
}

}  // namespace
}  // namespace npuctl_test
