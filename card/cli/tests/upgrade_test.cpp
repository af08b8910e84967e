// npuctl upgrade through the real binary: signed MCU packages on a finch
// card (signature, digest, local CRLs, record choice, what reaches the
// simulated MCU), the bootloader of a station board's MCU over SMBus, the
// VRD flow, version, progress and activation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "node_kinds.h"
#include "npuctl_fixture.h"
#include "upgrade_fixture.h"

namespace {

using npuctl_test::Args;
using npuctl_test::ExitOf;
using npuctl_test::Host;
using upgrade_test::CrlBlock;
using upgrade_test::Firmware;
using upgrade_test::OpensslDigest;
using upgrade_test::PackageMaker;
using upgrade_test::Record;

// The MCU reports "idle" for both its own and the VRD upgrade status.
const std::string kIdleMcu = "reply.26 = 0 100\n";

// Reads the mode with lstat, so a link reports its own mode and not that of its target. The mask
// drops the file type and keeps the permission, setuid, setgid and sticky bits. If lstat fails,
// the zeroed struct gives mode 0, so the caller's comparison fails along with the expectation
// here.
mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Shared setup for the finch card tests. GoogleTest builds a new fixture for each TEST_F, so no
// test sees another's CRL store, work folder or sent image. Within one test these do persist
// between runs, and a loop that needs a fresh start must remove them itself.
class UpgradeTest : public ::testing::Test {
protected:
    // The keys are appended to the card's machine text when the host is built. A derived fixture
    // that needs other MCU replies therefore has to pass them here and can't add them later.
    explicit UpgradeTest(const std::string &mcuKeys = kIdleMcu) : host(npuctl_test::kFinchCard + mcuKeys)
    {
        // The simulated MCU saves what it receives in this folder, and Sent() reads the image back
        // from there. The value has to be the mapped path under the test root, not plain /sim.
        host.env = {"ZENTRA_SIM_MCU_STORE=" + host.root.Path("/sim")};
        // The placeholder file is there for the sake of its folder.
        host.root.WriteFile("/run/.keep", "");
        // The host's tar is the one the tool runs.
        host.root.WriteFile("/bin/.keep", "");
        // symlink does not create parent folders, so /bin has to exist in the test root before
        // this call.
        EXPECT_EQ(symlink("/bin/tar", host.root.Path("/bin/tar").c_str()), 0);
    }

    // The signed firmware image and a package holding it as mcu.bin.
    std::string GoodPackage(const std::string &image, const std::string &hierarchy = "A")
    {
        // The image has to be signed by the caller already. The hierarchy goes both into the CRL
        // block and to Package, so a package made for B carries B's CRL and not A's.
        return maker.Package({Record("mcu.tar.gz", maker.TarGz({{"mcu.bin", image}}))}, CrlBlock(hierarchy),
                             hierarchy);
    }

    // Each call overwrites the same package file, so a test may call this repeatedly with
    // different bytes. It does not clear the MCU store: after a refused second run, Sent() would
    // still return the first run's image.
    testsupport::ProgramResult Upgrade(const std::string &package)
    {
        // The .hpm ending matters: with another ending the tool stops at its file type check and
        // never gets to the signature.
        host.root.WriteFile("/pkg/fw.hpm", package);
        return host.Run({"upgrade", "-t", "mcu", "-i", "0", "-f", host.root.Path("/pkg/fw.hpm")});
    }

    // Returns an empty string both when the MCU stored nothing and when it stored an empty image.
    // The tests use this as their sign that nothing was sent.
    std::string Sent() const { return host.root.Exists("/sim/mcu0.24") ? host.root.ReadFile("/sim/mcu0.24") : ""; }

    // Has to stay declared before maker, which is initialised from host.root; members are
    // constructed in the order of declaration.
    Host host;
    PackageMaker maker{host.root};
};

TEST_F(UpgradeTest, GoodPackageReachesTheMcuAndWaitsForActivation)
{
    // Sign returns the image with its signature, and that whole string is what the MCU is expected
    // to hold in the end.
    std::string image = maker.Sign(Firmware(5000), CrlBlock("A"));
    auto r = Upgrade(GoodPackage(image));
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err << host.LogText("LOG_ERR");
    EXPECT_NE(r.out.find("\tValidity                       : success\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Start upgrade [100]."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tMessage                        : need active mcu\n"), std::string::npos) << r.out;
    // Compared inside EXPECT_TRUE so that a failure does not dump thousands of binary bytes into
    // the log.
    EXPECT_TRUE(Sent() == image) << "the MCU holds the package's firmware";
    EXPECT_FALSE(host.root.Exists("/run/mcu_update")) << "work folder removed";
    // The local store starts without this file, so the package's CRL block is installed unchanged
    // as the first one.
    EXPECT_TRUE(host.root.ReadFile("/etc/vlmsipcrl/zentrasip.crl") == CrlBlock("A"));
    EXPECT_EQ(ModeOf(host.root.Path("/etc/vlmsipcrl/zentrasip.crl")), 0644u);
    EXPECT_EQ(ModeOf(host.root.Path("/etc/vlmsipcrl")), 0755u);
    // A package of hierarchy A leaves the file used for hierarchy B alone.
    EXPECT_FALSE(host.root.Exists("/etc/vlmsipcrl/zentrasip_new.crl"));
    EXPECT_NE(host.LogText("LOG_OP").find("Upgrade the MCU firmware of NPU Board(0) success, ret(0)."),
              std::string::npos);
}

// An MCU that runs the upgrade and then stops answering: the progress shown
// so far ends its line before the failure is said.
class StallingUpgradeTest : public UpgradeTest {
protected:
    // The arg1 replies are used up one per query: idle first, which lets the upgrade start, then
    // 40 and 60 percent, then an error. The arg2 reply answers for the VRD and stays the same
    // throughout.
    StallingUpgradeTest() : UpgradeTest("replies.26.arg1 = 0 100; 1 40; 1 60; error 1\nreply.26.arg2 = 4 0\n") {}
};

TEST_F(StallingUpgradeTest, ProgressLineEndsBeforeTheFailure)
{
    auto r = Upgrade(GoodPackage(maker.Sign(Firmware(800), CrlBlock("A"))));
    EXPECT_NE(r.exitStatus, 0);
    // The carriage return redraws the progress in place, so the last value shown has no line end
    // of its own. Without the newline after [60]. the failure text would run on in the same line.
    EXPECT_NE(r.out.find("\rStart upgrade [60].\nFailed to query upgrade progress.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

TEST_F(UpgradeTest, PssHierarchyUpdatesOnlyItsOwnCrlFile)
{
    // Image and package both use hierarchy B, here with SHA-512 as the digest. The CRL then has to
    // land in zentrasip_new.crl, and zentrasip.crl must not be created.
    std::string image = maker.Sign(Firmware(3000), CrlBlock("B"), "B", "sha512");
    auto r = Upgrade(GoodPackage(image, "B"));
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(Sent() == image);
    EXPECT_TRUE(host.root.ReadFile("/etc/vlmsipcrl/zentrasip_new.crl") == CrlBlock("B"));
    EXPECT_FALSE(host.root.Exists("/etc/vlmsipcrl/zentrasip.crl"));
}

TEST_F(UpgradeTest, RefusedPackagesSendNothing)
{
    std::string image = maker.Sign(Firmware(2000), CrlBlock("A"));
    std::string good = GoodPackage(image);
    std::string changedPayload = good;
    // Flips one bit ten bytes before the end, where the archive's data lies. The size and the
    // signed file list stay as they were, so only the digest of the payload can give the change
    // away.
    changedPayload[changedPayload.size() - 10] ^= 0x01;
    std::string changedList = good;
    changedList[60] ^= 0x01;  // inside the signed file list
    std::string wrongCount = good;
    // The first eight characters hold the item count as digits. The package has one record, so
    // this makes the count disagree with what follows.
    wrongCount.replace(0, 8, "00000002");
    // Keeps the first 156 bytes, far too few to hold the archive.
    std::string cut = good.substr(0, 56 + 100);
    struct Row {
        const char *name;
        std::string package;
        const char *line;
    };
    // Each row spoils one thing in a package that is otherwise good. The file list row leaves the
    // error number open, since its text ends at "Error:". The size row pads the good package with
    // zeros to 0x800001 bytes, which is 8 MiB plus one, and expects -9001 where the others name
    // -9005.
    const Row rows[] = {
        {"payload byte", changedPayload, "cms_validate_sign operate file err. Error:-9005\n"},
        {"file list byte", changedList, "cms_validate_sign operate file err. Error:"},
        {"item count", wrongCount, "cms_validate_sign operate file err. Error:-9005\n"},
        {"cut short", cut, "cms_validate_sign operate file err. Error:-9005\n"},
        {"too large", good + std::string(0x800001 - good.size(), '\0'),
         "cms_validate_sign operate file err. Error:-9001\n"},
        // Signed, but the list's digest is one the tool does not offer.
        {"MD5 digest", maker.Sign(std::string(44, 'H') + Record("mcu.tar.gz", "x"), CrlBlock("A"), "A", "md5"),
         "cms_validate_sign operate file err. Error:-9005\n"},
    };
    // The rows can share one host because none of them may send anything: the store is empty at
    // the start and has to be empty after each row.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto r = Upgrade(row.package);
        EXPECT_NE(r.exitStatus, 0);
        EXPECT_NE(r.out.find(row.line), std::string::npos) << r.out;
        // The Validity line belongs to packages that pass the check, so a refused one must not
        // print it at all.
        EXPECT_EQ(r.out.find("Validity"), std::string::npos);
        EXPECT_EQ(Sent(), "");
        EXPECT_FALSE(host.root.Exists("/run/mcu_update"));
    }
}

TEST_F(UpgradeTest, RevokedSignerIsRefusedWithOrWithoutItsCrlBlock)
{
    // The local store already knows the signer is revoked.
    const std::string revoking = CrlBlock("A", "caA.revPast.crl.der");
    host.root.WriteFile("/etc/vlmsipcrl/zentrasip.crl", revoking);
    // The image carries no CRL of its own, so the revocation can only be learned from the local
    // store.
    std::string image = maker.Sign(Firmware(1000), "");
    std::string tar = maker.TarGz({{"mcu.bin", image}});
    // An empty string makes a package without a CRL block. The second round depends on the first
    // having left the local file alone, which the last expectation of each round checks.
    for (const std::string &crl : {std::string(), CrlBlock("A")}) {
        SCOPED_TRACE(crl.empty() ? "no CRL block" : "older CRL block");
        auto r = Upgrade(maker.Package({Record("mcu.tar.gz", tar)}, crl));
        EXPECT_NE(r.exitStatus, 0);
        EXPECT_NE(r.out.find("cms_validate_sign operate file err."), std::string::npos) << r.out;
        EXPECT_EQ(Sent(), "");
        EXPECT_TRUE(host.root.ReadFile("/etc/vlmsipcrl/zentrasip.crl") == revoking) << "the newer local CRL stays";
    }
}

TEST_F(UpgradeTest, PackageWithoutCrlVerifiesAgainstTheLocalStore)
{
    std::string image = maker.Sign(Firmware(1500), CrlBlock("A"));
    std::string good = GoodPackage(image);
    // This run installs the CRL that the later steps rely on, so the test stops here if it fails.
    ASSERT_EQ(Upgrade(good).exitStatus, 0);
    // A package CRL equal to the local one must count as acceptable, or installing the same
    // package twice would fail.
    EXPECT_EQ(Upgrade(good).exitStatus, 0) << "the same CRL again";
    // Only the package's own block is left out; the image inside was signed with a CRL block and
    // still has it.
    std::string bare = maker.Package({Record("mcu.tar.gz", maker.TarGz({{"mcu.bin", image}}))}, "");
    auto r = Upgrade(bare);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(host.root.ReadFile("/etc/vlmsipcrl/zentrasip.crl") == CrlBlock("A"));
}

TEST_F(UpgradeTest, NewerPackageCrlReplacesTheLocalFileWhole)
{
    // A longer, older local file (twenty revoked entries): the newer and
    // shorter package CRL replaces it entirely.
    const std::string old = CrlBlock("A", "caA20.crl.der");
    // Written with mode 0600 so that the 0644 expected at the end shows the mode being set on
    // replacement and not carried over from the old file.
    host.root.WriteFile("/etc/vlmsipcrl/zentrasip.crl", old, 0600);
    std::string image = maker.Sign(Firmware(800), "");
    const std::string newer = CrlBlock("A", "caA.v2.crl.der");
    auto r = Upgrade(maker.Package({Record("mcu.tar.gz", maker.TarGz({{"mcu.bin", image}}))}, newer));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(host.root.ReadFile("/etc/vlmsipcrl/zentrasip.crl") == newer);
    // Guards the test's premise. Only when the new content is shorter would a write without
    // truncation leave old bytes at the end for the comparison above to catch.
    EXPECT_LT(newer.size(), old.size());
    EXPECT_EQ(ModeOf(host.root.Path("/etc/vlmsipcrl/zentrasip.crl")), 0644u);
}

TEST_F(UpgradeTest, RecordChoiceFollowsTheBoard)
{
    // The card's MCU board id is 177 (b1) and it reports no MCU type id.
    std::string generic = maker.Sign(Firmware(700, 1), "");
    // The second argument differs between the three images, so their bytes differ and Sent() shows
    // which record was chosen.
    std::string board = maker.Sign(Firmware(700, 2), "");
    std::string other = maker.Sign(Firmware(700, 3), "");
    std::string genericTar = maker.TarGz({{"mcu.bin", generic}});
    // The image goes by another name in each archive: mcu.bin, default.bin or 1a_05.bin.
    std::string boardTar = maker.TarGz({{"default.bin", board}});
    std::string otherTar = maker.TarGz({{"1a_05.bin", other}});
    struct Row {
        const char *name;
        std::vector<std::string> records;
        std::string sent;  // empty: refused
    };
    // The board id 177 is b1 in hex, so b1_ fits this card, while 1a is 26 and does not. The
    // generic mcu.tar.gz is used when no board record fits. The last row holds 3145729 bytes, one
    // more than 3 * 1024 * 1024. The packages are properly signed, so a refusal comes from the
    // choice of record.
    const Row rows[] = {
        {"board record first", {Record("b1_.tar.gz", boardTar), Record("mcu.tar.gz", genericTar)}, board},
        {"other board, then generic", {Record("1a_05.tar.gz", otherTar), Record("mcu.tar.gz", genericTar)}, generic},
        {"no record fits", {Record("1a_05.tar.gz", otherTar)}, ""},
        {"no records", {}, ""},
        {"record over 3 MiB", {Record("mcu.tar.gz", std::string(3145729, 'z'))}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A refused row expects nothing sent, and without this it would find the image of the row
        // before.
        host.root.Remove("/sim/mcu0.24");
        auto r = Upgrade(maker.Package(row.records, CrlBlock("A")));
        // On failure only the size is printed, as the image itself is binary.
        EXPECT_TRUE(Sent() == row.sent) << Sent().size();
        if (row.sent.empty()) {
            EXPECT_EQ(r.exitStatus, ExitOf(-9000)) << r.out;
            EXPECT_NE(r.out.find("\tMessage                        : Failed to parse file\n"), std::string::npos);
        } else {
            EXPECT_EQ(r.exitStatus, 0) << r.out;
        }
        EXPECT_FALSE(host.root.Exists("/run/mcu_update"));
    }
}

TEST_F(UpgradeTest, CommandRulesAndFileChecks)
{
    // One byte is enough, as the tool is expected to turn these files away by their ending or by
    // the device before the content matters.
    host.root.WriteFile("/pkg/fw.bin", "x");
    host.root.WriteFile("/pkg/fw.HPM", "x");
    struct Row {
        const char *args;
        int uid;
        int exit;
        const char *text;
    };
    // The order of the checks shows in the rows. fw.hpm is never created, yet the first row gets
    // the root error and not the missing file error, so the user is checked before the path.
    // fw.HPM is refused like fw.bin, so the ending is matched with its case.
    const Row rows[] = {
        {"upgrade -t mcu -i 0 -f /pkg/fw.hpm", npuctl_test::kUserUid, -9002,
         "This command can be executed only by the root user."},
        {"upgrade -t mcu -i 0", 0, -9001, "This command must input file path."},
        {"upgrade -t mcu -i 0 -f /pkg/missing.hpm", 0, -1, "File path does not exist. Error:-1"},
        {"upgrade -t mcu -i 0 -f /pkg/fw.bin", 0, -9004, "\tMessage                        : File type error\n"},
        {"upgrade -t mcu -i 0 -f /pkg/fw.HPM", 0, -9004, "File type error"},
        {"upgrade -q vrd -i 0", 0, -9255, "This device does not support querying upgrade progress."},
        {"upgrade -a vrd -i 0", 0, -9255, "This device does not support activating vrd."},
        {"upgrade -t bootloader -i 0 -f /pkg/fw.bin", 0, -9255, "This device does not support upgrading bootloader."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        std::vector<std::string> args = Args(row.args);
        for (std::string &a : args) {
            // The rows spell paths as seen inside the test root. Only these arguments are mapped
            // to real paths; options and values pass through unchanged.
            if (a.rfind("/pkg/", 0) == 0) {
                a = host.root.Path(a);
            }
        }
        auto r = host.Run(args, row.uid);
        // The rows hold the tool's own error numbers, which don't fit into a process exit status,
        // so ExitOf converts them.
        EXPECT_EQ(r.exitStatus, ExitOf(row.exit)) << r.out;
        EXPECT_NE(r.out.find(row.text), std::string::npos) << r.out;
    }
}

// A package path that is a FIFO or a folder is refused with the
// file error at once; nothing waits for a writer that never comes.
TEST_F(UpgradeTest, PackageThatIsNoRegularFileIsRefusedAtOnce)
{
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and here
    // nobody does. The .hpm ending gets it past the file type check.
    ASSERT_EQ(mkfifo(host.root.Path("/fifo.hpm").c_str(), 0600), 0);
    host.root.WriteFile("/folder.hpm/.keep", "");
    // Ends a hung tool after 60 seconds. The limit checked below is 30, so a run stopped this way
    // still fails the test instead of passing late.
    host.wrapper = {"/usr/bin/timeout", "60"};
    for (const std::string &path : {host.root.Path("/fifo.hpm"), host.root.Path("/folder.hpm")}) {
        SCOPED_TRACE(path);
        // The steady clock is not moved by changes to the system time.
        const auto started = std::chrono::steady_clock::now();
        auto r = host.Run({"upgrade", "-t", "mcu", "-i", "0", "-f", path});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_EQ(r.exitStatus, ExitOf(-9014)) << r.out;
        EXPECT_NE(r.out.find("operate file err. Error:-9014"), std::string::npos) << r.out;
    }
}

// A work folder left by an earlier run: a node where the archive goes is
// refused and left in place with whatever else was there; a run that goes
// through removes only what it put there, and the folder stays.
TEST_F(UpgradeTest, WorkFolderOfAnEarlierRunKeepsWhatThisRunDidNotMake)
{
    const std::string package = GoodPackage(maker.Sign(Firmware(1200), CrlBlock("A")));
    // The link row has something to point at here. Its content and its 0600 mode are compared
    // after each row, so both a write and a chmod through the link would show.
    host.root.WriteFile("/target", "kept", 0600);
    host.wrapper = {"/usr/bin/timeout", "60"};
    using npuctl_test::Kind;
    for (Kind kind : {Kind::Fifo, Kind::Socket, Kind::Device, Kind::Link}) {
        SCOPED_TRACE(std::string("mcu.tar.gz as a ") + npuctl_test::NameOf(kind));
        // Each kind starts from a fresh work folder, or the node of the previous row would still
        // be in the way.
        host.root.Remove("/run/mcu_update");
        host.root.WriteFile("/run/mcu_update/notes", "an earlier run's", 0600);
        std::string why;
        const std::string node = host.root.Path("/run/mcu_update/mcu.tar.gz");
        // Only a device node may fail to be made, and only without root. In that case the row is
        // skipped; any other failure ends the test, so a kind can't go untested unnoticed.
        if (!npuctl_test::Plant(kind, node, host.root.Path("/target"), &why)) {
            ASSERT_TRUE(kind == Kind::Device && geteuid() != 0) << why;
            continue;  // device nodes need root
        }
        auto r = Upgrade(package);
        EXPECT_EQ(r.exitStatus, ExitOf(-9000)) << r.out;
        EXPECT_NE(r.out.find("\tMessage                        : Failed to parse file\n"), std::string::npos) << r.out;
        struct stat st {};
        // lstat looks at the node itself. With stat, a link would be reported as the regular file
        // it points to.
        ASSERT_EQ(lstat(node.c_str(), &st), 0) << "the node is left in place";
        EXPECT_TRUE(npuctl_test::IsKind(kind, st));
        EXPECT_EQ(host.root.ReadFile("/run/mcu_update/notes"), "an earlier run's");
        EXPECT_EQ(host.root.ReadFile("/target"), "kept");
        EXPECT_EQ(ModeOf(host.root.Path("/target")), 0600u);
        EXPECT_TRUE(Sent().empty());
    }

    // Second half: no node is in the way now. The folder holds an unrelated file and an older
    // mcu.bin, which the archive's entry of the same name overwrites.
    host.root.Remove("/run/mcu_update");
    host.root.WriteFile("/run/mcu_update/notes", "an earlier run's", 0644);
    host.root.WriteFile("/run/mcu_update/mcu.bin", "an earlier image", 0600);
    auto r = Upgrade(package);
    EXPECT_EQ(r.exitStatus, 0) << r.out << host.LogText("LOG_ERR");
    EXPECT_EQ(ModeOf(host.root.Path("/run/mcu_update")), 0700u) << "closed to others for the run";
    // Only notes may be left. The archive and the unpacked image are gone, the latter although a
    // file of that name was there before the run.
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(host.root.Path("/run/mcu_update"))) {
        left.push_back(e.path().filename());
    }
    // The image this run unpacked over the earlier one is this run's.
    EXPECT_EQ(left, std::vector<std::string>{"notes"});
}

// A work folder left by an earlier run that holds a link where the archive
// unpacks a folder (tar goes through a link it finds on the way): the run
// is refused before anything is unpacked, the link and the earlier run's
// files stay, and nothing is written in the folder the link names.
TEST_F(UpgradeTest, WorkFolderOfAnEarlierRunWithALinkOnTheArchivesWayIsRefused)
{
    // Beside the image the archive holds two nested files, so unpacking needs the folders docs and
    // docs/deep.
    const std::string image = maker.Sign(Firmware(1200), CrlBlock("A"));
    const std::string package = maker.Package(
        {Record("mcu.tar.gz", maker.TarGz({{"mcu.bin", image}, {"docs/notes.txt", "n"}, {"docs/deep/x.txt", "x"}}))},
        CrlBlock("A"), "A");
    host.wrapper = {"/usr/bin/timeout", "60"};
    struct Row {
        const char *link;  // in the work folder, to /elsewhere
        const char *real;  // a real folder made before it, or ""
    };
    // The link stands in for the first folder, for a folder below a real one, and for the image
    // file itself. Checking only the top level would miss the second row.
    const Row rows[] = {{"docs", ""}, {"docs/deep", "docs"}, {"mcu.bin", ""}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.link);
        host.root.Remove("/run/mcu_update");
        host.root.Remove("/elsewhere");
        host.root.WriteFile("/elsewhere/kept", "kept", 0600);
        host.root.WriteFile("/run/mcu_update/notes", "an earlier run's", 0600);
        // The parent has to be a real folder before the link can be made inside it.
        if (row.real[0] != '\0') {
            host.root.WriteFile(std::string("/run/mcu_update/") + row.real + "/.keep", "");
        }
        const std::string link = host.root.Path(std::string("/run/mcu_update/") + row.link);
        ASSERT_EQ(symlink(host.root.Path("/elsewhere").c_str(), link.c_str()), 0);
        auto r = Upgrade(package);
        EXPECT_EQ(r.exitStatus, ExitOf(-9000)) << r.out;
        std::vector<std::string> there;
        // The folder behind the link is listed in full, so a file unpacked there under whatever
        // name would show up beside kept.
        for (const auto &e : std::filesystem::directory_iterator(host.root.Path("/elsewhere"))) {
            there.push_back(e.path().filename());
        }
        EXPECT_EQ(there, std::vector<std::string>{"kept"}) << "nothing unpacked through the link";
        struct stat st {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0) << "the link is left in place";
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(host.root.ReadFile("/run/mcu_update/notes"), "an earlier run's");
        EXPECT_TRUE(Sent().empty());
    }

    // Without a link the run goes through; in a folder the earlier run left
    // only what this run unpacked is removed, the earlier files stay.
    host.root.Remove("/run/mcu_update");
    // The earlier run's docs folder is also one the archive unpacks into, so cleaning up has to
    // tell apart files of both runs in the same folder.
    host.root.WriteFile("/run/mcu_update/notes", "an earlier run's", 0600);
    host.root.WriteFile("/run/mcu_update/docs/old.txt", "an earlier run's", 0600);
    auto r = Upgrade(package);
    EXPECT_EQ(r.exitStatus, 0) << r.out << host.LogText("LOG_ERR");
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::recursive_directory_iterator(host.root.Path("/run/mcu_update"))) {
        // Cuts off the work folder's path with its trailing slash, which turns the entry into a
        // relative name such as docs/old.txt.
        left.push_back(e.path().string().substr(host.root.Path("/run/mcu_update/").size()));
    }
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    // The folder docs stays because old.txt is still in it. docs/notes.txt, docs/deep with x.txt,
    // mcu.bin and the archive came from this run and are gone.
    EXPECT_EQ(left, (std::vector<std::string>{"docs", "docs/old.txt", "notes"}));
}

// What the MCU keeps (ZENTRA_SIM_MCU_STORE): the image of the transfer and
// the 40-byte header that starts the bootloader upgrade.
TEST(BootloaderUpgrade, ImageAndHeaderReachTheMcu)
{
    const std::string station = npuctl_test::TestMachine("station_bootloader.machine");
    struct Row {
        const char *name;
        std::string image;
        int exit;
        const char *text;
    };
    // 3001 bytes make 150 full frames and one byte over, so the last frame is short; the one-byte
    // image is a single short frame. The empty image has to fail in the transfer.
    const Row rows[] = {
        // Not a whole number of 20-byte frames.
        {"image", Firmware(3001, 4), 0, "\tMessage                        : need active bootloader\n"},
        {"one byte", "b", 0, "\tMessage                        : need active bootloader\n"},
        {"empty image", "", -9005, "\tMessage                        : Failed to transfile file\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new host for each row gives it an empty MCU store, so a header or image found later
        // can only come from this row.
        Host host(station);
        host.ServeDevices();
        // Appended and not assigned, so entries already in the environment are kept.
        host.env.push_back("ZENTRA_SIM_MCU_STORE=" + host.root.Path("/sim"));
        host.root.WriteFile("/sim/.keep", "");
        host.root.WriteFile("/run/.keep", "");
        host.root.WriteFile("/pkg/boot.bin", row.image);
        auto r = host.Run({"upgrade", "-t", "bootloader", "-i", "0", "-f", host.root.Path("/pkg/boot.bin")});
        EXPECT_NE(r.out.find(row.text), std::string::npos) << r.out << host.LogText("LOG_ERR");
        EXPECT_FALSE(host.root.Exists("/run/mcu_update")) << "work folder removed";
        EXPECT_EQ(r.exitStatus, ExitOf(row.exit)) << r.out << host.LogText("LOG_ERR");
        // This file holds the header that starts the upgrade, so its presence tells whether the
        // tool got past the transfer.
        const bool started = host.root.Exists("/sim/mcu0.1288");
        // After a failed transfer the start must never be sent. The checks below need a header and
        // an image, so the row ends here.
        if (row.exit != 0) {
            EXPECT_FALSE(started);
            continue;
        }
        EXPECT_NE(r.out.find("\ttransfile                      : successfully\n"), std::string::npos) << r.out;
        EXPECT_TRUE(host.root.ReadFile("/sim/mcu0.24") == row.image) << "the MCU holds the image";
        // The length is given because the bytes contain zeros; built from the literal alone, the
        // string would end after the first byte.
        std::string header("\x01\x00\x00\x00", 4);
        // Adds the length as four bytes, lowest first. For 3001, which is 0x0BB9, these are b9 0b
        // 00 00. With the version's four bytes and the 32 of the digest this makes the 40-byte
        // header.
        for (int b = 0; b < 4; ++b) {
            header += static_cast<char>(row.image.size() >> (8 * b));
        }
        header += OpensslDigest("sha256", host.root.Path("/pkg/boot.bin"));
        ASSERT_TRUE(started);
        EXPECT_TRUE(host.root.ReadFile("/sim/mcu0.1288") == header) << "version 1, length, SHA-256 of the image";
        EXPECT_NE(host.LogText("LOG_OP").find("Upgrade the bootloader firmware of NPU Board(0) success."),
                  std::string::npos);
    }
}

// Fixture for an MCU in the middle of an upgrade: status 1 at 42 percent, which the progress query
// shows as Running and 42. The same reply later makes a new upgrade fail, so the one fixture
// serves both the queries and the refusal.
class McuQueryTest : public UpgradeTest {
protected:
    McuQueryTest()
        : UpgradeTest("reply.26 = 1 42\nreply.5 = 1 2 10\n"
                      // Two VRD records, then a count byte that claims more
                      // than the buffer holds.
                      "reply.1692 = 2 "
                      "86 82 68 48 0 0 0 0 0 0 3 0 4 0 1 0 "
                      "86 82 68 49 0 0 0 0 0 0 253 127 4 0 1 0\n")
    {
    }
};

TEST_F(McuQueryTest, VersionsProgressAndActivation)
{
    // Run as an ordinary user: unlike the upgrade itself, asking for the version does not need
    // root.
    auto r = host.Run(Args("upgrade -b mcu -i 0"), npuctl_test::kUserUid);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out, "\tVersion                        : 1.2.10\n");

    // The second VRD record prints its name and then only NA, in place of the versions and the
    // remaining count.
    r = host.Run(Args("upgrade -b vrd -i 0"));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out,
              "\tVRD Count                      : 2\n\n"
              "\tVRD Name                       : VRD0\n"
              "\tCurrent Version                : 3\n"
              "\tTarget Version                 : 4\n"
              "\tRemaining Upgrade Count        : 1\n\n"
              "\tVRD Name                       : VRD1\n"
              " NA\n");

    r = host.Run(Args("upgrade -q mcu -i 0"));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out, "\tConclusion                     : Running\n\tSchedule                       : 42\n");

    r = host.Run(Args("upgrade -a mcu -i 0"));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out, "\tStatus                         : OK\n"
                     "\tMessage                        : The upgrade has taken effect after performed reboot "
                     "successfully.\n\n");
    // Activation shows up at the MCU as a single byte of value 3.
    EXPECT_EQ(host.root.ReadFile("/sim/mcu0.25"), std::string(1, '\x03')) << "stage 3 set";

    // Upgrade wins over the progress query; a busy MCU refuses it.
    host.root.WriteFile("/pkg/fw.hpm", GoodPackage(maker.Sign(Firmware(600), CrlBlock("A"))));
    // Both -t and -q are given. The package is well formed and signed, so the busy MCU is what
    // stands in the way.
    r = host.Run({"upgrade", "-t", "mcu", "-q", "mcu", "-i", "0", "-f", host.root.Path("/pkg/fw.hpm")});
    EXPECT_EQ(r.exitStatus, ExitOf(-9000)) << r.out;
    EXPECT_NE(r.out.find("This device does not support upgrading mcu.\n"), std::string::npos) << r.out;
}

TEST_F(McuQueryTest, VrdCountIsClampedToTheBuffer)
{
    // The reply claims 200 records but brings only 255 bytes after the count. At 16 bytes a
    // record, 15 of them take 240 bytes and the 15 left over are no whole record, so 15 is the
    // count to show.
    std::string keys = "reply.1692 = 200";
    for (int i = 0; i < 255; ++i) {
        keys += " 65";
    }
    // The fixture's host was built with its own replies, so a separate one is needed for this
    // machine text.
    Host big(npuctl_test::kFinchCard + keys + "\n");
    auto r = big.Run(Args("upgrade -b vrd -i 0"));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("\tVRD Count                      : 15\n"), std::string::npos) << r.out;
}

TEST_F(UpgradeTest, VrdUpgradeByRegulatorStatus)
{
    struct Row {
        const char *status;  // what the regulators report, always
        int exit;
        const char *text;
    };
    // Status 4 means nothing to do and counts as success. Status 5 asks for a power off, and 1
    // with 50 is an upgrade already running. The newline right after "vrd." in that row keeps it
    // from matching the longer status 5 message. Status 7 is a failed start, which is retried.
    const Row rows[] = {
        {"4 0", 0, "\tMessage                        : The VRD firmware does not need to be upgraded\n"},
        {"5 0", -9000, "This device does not support upgrading vrd. Please power off the server for at least 30 "
                       "seconds to make the VRD firmware take effect.\n"},
        {"1 50", -9000, "This device does not support upgrading vrd.\n"},
        {"7 0", -9000, "\tMessage                        : Start device upgrade fail[7]\n"
                       "vrd upgrade failed, retry 2 times.\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.status);
        // Only the arg2 reply varies. The MCU's own status stays idle, so it can't be the cause of
        // a refusal.
        Host vrd(npuctl_test::kFinchCard + "reply.26.arg1 = 0 100\nreply.26.arg2 = " + row.status + "\n");
        // No -f is given: unlike the mcu upgrade, the vrd one runs without a package path.
        auto r = vrd.Run(Args("upgrade -t vrd -i 0"));
        EXPECT_EQ(r.exitStatus, ExitOf(row.exit)) << r.out;
        EXPECT_NE(r.out.find(row.text), std::string::npos) << r.out;
    }
}

}  // namespace
