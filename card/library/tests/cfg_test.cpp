// The saved command configuration files: their content after each change,
// their repair, their locks, and rewrites that fail half-way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "planted_link.h"

namespace {

using card_test::CardLibTest;
using testsupport::ScopedEnv;

// Byte for byte what Section("") builds, so recovery starts enabled with nothing saved: 27 + 20 +
// 18 = 65 bytes, the size checked below.
const char kVnpuDefault[] = "vnpu_config_recover:enable\n[vnpu-config start]\n[vnpu-config end]\n";
// This mode starts disabled, unlike the vNPU one: 30 characters of key, a colon, 7 of value and
// the line end make 39 bytes.
const char kSyslogDefault[] = "syslog_persistence_config_mode:disable\n";

// Runs `fn` in a child process and returns its result (0 to 255 as the low
// byte of the library code, or -1 when the child did not exit).
int InChild(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the exit handlers and the stdio buffers inherited from the test process,
        // which would otherwise run or be flushed twice. A negative code loses its upper bytes
        // here: -8001 comes back as 191, so callers must mask the code they expect in the same
        // way.
        _exit(fn() & 0xff);
    }
    int status = 0;
    // The order of the tests matters: after a failed fork waitpid is not reached, where a pid of
    // -1 would wait for any child. A child ended by a signal also gives -1, which no exit byte can
    // equal.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Fixture for tests that compare whole files below `root`. Create runs the library, while Line and
// Section build the expected text by hand, so a mistake in the library's writer cannot hide in the
// expectation.
class CfgTest : public CardLibTest {
protected:
    void SetUp() override
    {
        CardLibTest::SetUp();
        ASSERT_EQ(vcmi_init(), VCMI_OK);  // finch cards; the lock folders
        // Has to follow vcmi_init, which sets up finch cards. Their saved lines end in " -g
        // <group>", which Line does not build, so the comparisons would fail without this.
        g_board_details.chip_kind = VCMI_CHIP_HERON;  // lines without a vNPU group
    }

    std::string Vnpu() const { return root.ReadFile("/etc/vnpu.cfg"); }
    std::string Syslog() const { return root.ReadFile("/etc/npu_dev_syslog.cfg"); }

    // Returns the library's code untouched, so that refusals can be checked as well. The group
    // shows in the saved line for finch chips and is dropped for the heron chips set above.
    static int Create(unsigned int phy, unsigned int vdev, int card, int chip, const char *name, unsigned int group = 0)
    {
        vcmi_vnpu_created created{};
        created.vdev_id = vdev;
        created.vfg_id = group;
        return vcmi_cfg_insert_creat_vnpu_cmdline(phy, &created, card, chip, name);
    }

    // Line(0, 101, 0, 0, "vir02") gives "0:101:npuctl set -t create-vnpu -i 0 -c 0 -f vir02 -v
    // 101". The vNPU id stands in it twice, in the key before the command and after -v.
    static std::string Line(unsigned int phy, unsigned int vdev, int card, int chip, const std::string &name)
    {
        return std::to_string(phy) + ":" + std::to_string(vdev) + ":npuctl set -t create-vnpu -i " +
               std::to_string(card) + " -c " + std::to_string(chip) + " -f " + name + " -v " + std::to_string(vdev) +
               "\n";
    }

    // Each entry of `lines` must bring its own line end, since the end mark is joined on directly.
    // Text that belongs after the section is appended by the caller.
    static std::string Section(const std::string &lines, const std::string &mode = "enable")
    {
        return "vnpu_config_recover:" + mode + "\n[vnpu-config start]\n" + lines + "[vnpu-config end]\n";
    }

    // A directory that exists under its canonical name.
    std::string LogDir() const
    {
        // Writing a file makes the directory, which realpath needs to find. The canonical name is
        // wanted because the command builder refuses a path that differs from its real one, as it
        // would if the test root lay behind a link.
        root.WriteFile("/var/npu-logs/.keep", "");
        char real[PATH_MAX];
        EXPECT_NE(realpath(root.Path("/var/npu-logs").c_str(), real), nullptr);
        return real;
    }

    // Members are constructed before SetUp runs, so the variable is already in place when
    // vcmi_init is called.
    ScopedEnv sleepScale{"ZENTRA_SLEEP_SCALE", std::string("0")};
};

TEST_F(CfgTest, MissingFilesGetTheirDefaultContent)
{
    // 9 is no mode, so a getter that succeeds without storing anything is noticed.
    unsigned int flag = 9;
    ASSERT_EQ(vcmi_cfg_get_config_recover_mode(&flag), VCMI_OK);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(Vnpu(), kVnpuDefault);
    EXPECT_EQ(Vnpu().size(), 65u);
    ASSERT_EQ(vcmi_cfg_get_syslog_mode(&flag), VCMI_OK);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(Syslog(), kSyslogDefault);
    EXPECT_EQ(Syslog().size(), 39u);
    for (const char *file : {"/etc/vnpu.cfg", "/etc/npu_dev_syslog.cfg"}) {
        struct stat st;
        ASSERT_EQ(stat(root.Path(file).c_str(), &st), 0);
        // The mask drops the file type bits of st_mode and leaves the permissions: read and write
        // for the owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    auto op = LogLines("LOG_OP");
    // One entry for each file created, in the order of the two getters. Reading the files back
    // adds none.
    ASSERT_EQ(op.size(), 2u);
    EXPECT_NE(op[0].find("]:vcmi_cfg_write_default_context success\r"), std::string::npos);
    EXPECT_NE(op[1].find("]:vcmi_cfg_syslog_write_default_context success\r"), std::string::npos);
}

TEST_F(CfgTest, InsertsStaySortedInTheirSection)
{
    // The saved lines are ordered by physical id and then by vNPU id, both compared as numbers.
    // The comment after the section end is there to show that text outside the section survives
    // each rewrite.
    root.WriteFile("/etc/vnpu.cfg", Section(Line(0, 101, 0, 0, "vir02") + Line(1, 100, 0, 1, "vir02")) +
                                        "# kept as it is\n");
    ASSERT_EQ(Create(0, 100, 0, 0, "vir01"), VCMI_OK);
    // 7 goes ahead of the saved 100 of the same physical id; compared as text, "100" would come
    // before "7".
    ASSERT_EQ(Create(1, 7, 0, 1, "vir04"), VCMI_OK);
    ASSERT_EQ(Create(2, 1, 1, 0, "vir01"), VCMI_OK);
    // Saving an identical line succeeds and leaves a single copy.
    ASSERT_EQ(Create(0, 100, 0, 0, "vir01"), VCMI_OK) << "the same line again";
    const std::string sorted = Line(0, 100, 0, 0, "vir01") + Line(0, 101, 0, 0, "vir02") + Line(1, 7, 0, 1, "vir04") +
                               Line(1, 100, 0, 1, "vir02") + Line(2, 1, 1, 0, "vir01");
    EXPECT_EQ(Vnpu(), Section(sorted) + "# kept as it is\n");

    // The same vNPU saved with another template: the new line replaces it.
    ASSERT_EQ(Create(0, 101, 0, 0, "vir08"), VCMI_OK);
    EXPECT_EQ(Vnpu(), Section(Line(0, 100, 0, 0, "vir01") + Line(0, 101, 0, 0, "vir08") + Line(1, 7, 0, 1, "vir04") +
                              Line(1, 100, 0, 1, "vir02") + Line(2, 1, 1, 0, "vir01")) +
                          "# kept as it is\n");
    // Neither helper name may outlive a rewrite. A leftover backup would be taken up later by the
    // repair of an empty file.
    EXPECT_FALSE(root.Exists("/etc/vnpu.cfg.bak"));
    EXPECT_FALSE(root.Exists("/etc/vnpu.cfg.tmp"));
}

TEST_F(CfgTest, FinchLinesCarryTheVnpuGroup)
{
    g_board_details.chip_kind = VCMI_CHIP_FINCH;
    ASSERT_EQ(Create(3, 5, 1, 0, "vir02", 9), VCMI_OK);
    // Spelled out in full because Line knows no group: it comes last, after the vNPU id.
    EXPECT_EQ(Vnpu(), Section("3:5:npuctl set -t create-vnpu -i 1 -c 0 -f vir02 -v 5 -g 9\n"));
}

TEST_F(CfgTest, InsertRefusals)
{
    struct Case {
        const char *what;
        std::string before;  // file content
        const char *name;
        int ret;
    };
    // Two kinds of refusal: without a section end there is no place for the line, and a bad name
    // is turned down as a parameter. The name becomes part of a saved command, where a blank would
    // add an option such as "-i 3" and a line end would begin a second saved line, "7:7:npuctl".
    // The long name has 26 letters and 6 digits.
    const Case cases[] = {
        {"no section end: the line could not be saved", "vnpu_config_recover:enable\n[vnpu-config start]\n", "vir01",
         VCMI_ERR_INTERNAL},
        {"no section at all", "vnpu_config_recover:enable\n", "vir01", VCMI_ERR_INTERNAL},
        {"a name that is not one word", kVnpuDefault, "vir01 -i 3", VCMI_ERR_INVALID_PARA},
        {"a name with a line end", kVnpuDefault, "vir01\n7:7:npuctl", VCMI_ERR_INVALID_PARA},
        {"an empty name", kVnpuDefault, "", VCMI_ERR_INVALID_PARA},
        {"a name of 32 characters", kVnpuDefault, "abcdefghijklmnopqrstuvwxyz012345", VCMI_ERR_INVALID_PARA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        root.WriteFile("/etc/vnpu.cfg", c.before, 0600);
        EXPECT_EQ(Create(0, 1, 0, 0, c.name), c.ret);
        EXPECT_EQ(Vnpu(), c.before) << "left as it was";
    }
    EXPECT_EQ(vcmi_cfg_insert_creat_vnpu_cmdline(0, nullptr, 0, 0, "vir01"), VCMI_ERR_INVALID_PARA);
}

TEST_F(CfgTest, RecoverModeAndDestruction)
{
    const std::string three = Line(0, 1, 0, 0, "vir01") + Line(0, 2, 0, 0, "vir01") + Line(4, 1, 1, 1, "vir02");
    root.WriteFile("/etc/vnpu.cfg", Section(three), 0600);
    // The line is picked by physical id and vNPU id together, so 0:1 and 4:1 stay. Dropping it a
    // second time is a success that changes nothing.
    ASSERT_EQ(vcmi_cfg_insert_destroy_vnpu_cmdline(0, 2, 0, 0), VCMI_OK);
    EXPECT_EQ(Vnpu(), Section(Line(0, 1, 0, 0, "vir01") + Line(4, 1, 1, 1, "vir02")));
    ASSERT_EQ(vcmi_cfg_insert_destroy_vnpu_cmdline(0, 2, 0, 0), VCMI_OK) << "nothing to drop";

    ASSERT_EQ(vcmi_cfg_set_config_recover_mode(1), VCMI_OK);
    EXPECT_EQ(Vnpu(), Section(Line(0, 1, 0, 0, "vir01") + Line(4, 1, 1, 1, "vir02"))) << "enable keeps the lines";
    // Disabling does more than change the mode line: it empties the section and keeps its two
    // marks. Enabling again would not bring the lines back.
    ASSERT_EQ(vcmi_cfg_set_config_recover_mode(0), VCMI_OK);
    EXPECT_EQ(Vnpu(), Section("", "disable"));
    unsigned int flag = 9;
    ASSERT_EQ(vcmi_cfg_get_config_recover_mode(&flag), VCMI_OK);
    EXPECT_EQ(flag, 0u);

    root.WriteFile("/etc/vnpu.cfg", Section(three), 0600);
    ASSERT_EQ(vcmi_cfg_insert_destroy_vnpu_cmdline(0, VCMI_VNPU_ID_ALL, 0, 0), VCMI_OK);
    EXPECT_EQ(Vnpu(), Section("")) << "every card's lines";

    // A file that is there but lacks its mode line is an error for getter and setter alike, and
    // neither adds the line. Only a missing or empty file gets the default content.
    root.WriteFile("/etc/vnpu.cfg", "[vnpu-config start]\n[vnpu-config end]\n", 0600);
    EXPECT_EQ(vcmi_cfg_set_config_recover_mode(1), VCMI_ERR_INTERNAL) << "no recover line";
    EXPECT_EQ(vcmi_cfg_get_config_recover_mode(&flag), VCMI_ERR_INTERNAL);
    EXPECT_EQ(Vnpu(), "[vnpu-config start]\n[vnpu-config end]\n");
}

TEST_F(CfgTest, SavedTemplatesAndExistence)
{
    // The lines are chosen to be mistaken for one another: chip 1 beside chip 10, a name of 36
    // characters, and a well-formed line that stands after the section end and so must not count.
    root.WriteFile("/etc/vnpu.cfg",
                   Section(Line(0, 1, 0, 1, "vir04") + Line(5, 3, 0, 10, "vir01") +
                           "6:6:npuctl set -t create-vnpu -i 2 -c 0 -f abcdefghijklmnopqrstuvwxyz0123456789 -v 6\n") +
                       Line(9, 9, 3, 3, "vir01"),
                   0600);
    vcmi_vnpu_create_info info{};
    ASSERT_EQ(vcmi_cfg_get_create_vnpu_template(0, 1, &info), VCMI_OK);
    EXPECT_STREQ(info.template_name, "vir04");
    // Physical id 0 and vNPU id 3 are both saved, but in different lines (0:1 and 5:3). Both must
    // match within one line.
    EXPECT_EQ(vcmi_cfg_get_create_vnpu_template(0, 3, &info), VCMI_ERR_ID_NOT_FOUND);
    EXPECT_EQ(vcmi_cfg_get_create_vnpu_template(9, 9, &info), VCMI_ERR_ID_NOT_FOUND) << "outside the section";
    // A name that does not fit the result is reported rather than cut short, as a cut name would
    // be another template.
    EXPECT_EQ(vcmi_cfg_get_create_vnpu_template(6, 6, &info), VCMI_ERR_SECURE_FUNC) << "a name too long";
    EXPECT_EQ(vcmi_cfg_get_create_vnpu_template(0, 1, nullptr), VCMI_ERR_INVALID_PARA);

    struct Case {
        int card;
        int chip;  // -1: the card question
        int flag;
    };
    // Card 3 appears only after the section end and gives 0. Chip 0 of card 0 gives 0 although
    // "10" ends in that digit, and card 2 has chip 0 but not chip 1.
    const Case cases[] = {{0, -1, 1}, {1, -1, 0}, {3, -1, 0}, {0, 1, 1}, {0, 10, 1}, {0, 0, 0}, {2, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("card " + std::to_string(c.card) + " chip " + std::to_string(c.chip));
        int flag = 9;
        EXPECT_EQ(c.chip < 0 ? vcmi_cfg_card_exist_vnpu_config(c.card, &flag)
                             : vcmi_cfg_chip_exist_vnpu_config(c.card, c.chip, &flag),
                  VCMI_OK);
        // "No" is an answer and not an error: the call returns VCMI_OK and stores 0.
        EXPECT_EQ(flag, c.flag);
    }
    root.Remove("/etc/vnpu.cfg");
    int flag = 9;
    EXPECT_EQ(vcmi_cfg_card_exist_vnpu_config(0, &flag), VCMI_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(root.Exists("/etc/vnpu.cfg")) << "a question creates no file";
}

TEST_F(CfgTest, AnEmptyFileIsRestoredFromItsBackup)
{
    const std::string saved = Section(Line(0, 1, 0, 0, "vir01"));
    const std::string me = std::to_string(getuid());
    struct Case {
        const char *what;
        bool backup;
        std::string uid;  // the caller
        std::string after;
    };
    // The backup is used only if it belongs to the caller. With another user's backup the open
    // still succeeds but the file stays empty, without even the default content, which is written
    // only when there is no backup at all.
    const Case cases[] = {
        {"backup of the caller", true, me, saved},
        {"backup of another user", true, std::to_string(getuid() + 1), ""},
        {"no backup", false, me, kVnpuDefault},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        root.WriteFile("/etc/vnpu.cfg", "", 0600);
        root.Remove("/etc/vnpu.cfg.bak");
        if (c.backup) {
            root.WriteFile("/etc/vnpu.cfg.bak", saved, 0600);
        }
        // The backup belongs to the user running the test. Changing who the caller seems to be
        // gives the mismatch without a chown, which would need root.
        ScopedEnv user("ZENTRA_SIM_UID", c.uid);
        FILE *f = nullptr;
        // The repair is part of opening the file, so the content has changed by the time the call
        // returns.
        ASSERT_EQ(vcmi_cfg_open_file(&f), VCMI_OK);
        std::fclose(f);
        EXPECT_EQ(Vnpu(), c.after);
    }
}

// Lines inside the section that are empty, blank or damaged (a zero byte
// first) are no copy of a new command: the insert saves the command and
// keeps them byte for byte. A saved line that only happens to be part of
// the new command does not stand for it either: the insert fails and the
// file stays as it was.
TEST_F(CfgTest, OddSavedLinesNeverStandForANewCommand)
{
    const std::string after = Line(0, 2, 0, 0, "vir02");
    // The lengths are given because a string built from a plain literal would end at the zero
    // byte, here the very first one, and be empty. They count it: 1 + 7 + 1 = 9 bytes, and 2.
    const std::string damaged[] = {std::string("\0garbage\n", 9), std::string("\0\n", 2), "\n", "  \t\n"};
    for (const std::string &odd : damaged) {
        SCOPED_TRACE("line of " + std::to_string(odd.size()) + " bytes");
        root.WriteFile("/etc/vnpu.cfg", Section(odd + after), 0600);
        ASSERT_EQ(Create(0, 1, 0, 0, "vir01"), VCMI_OK);
        EXPECT_EQ(Vnpu(), Section(odd + Line(0, 1, 0, 0, "vir01") + after));
    }
    // "1" with its line end is the tail of the new line, which ends in "-v 1", so a plain
    // substring search would take the command for saved already.
    const std::string part = Section("1\n" + after);
    root.WriteFile("/etc/vnpu.cfg", part, 0600);
    EXPECT_EQ(Create(0, 1, 0, 0, "vir01"), VCMI_ERR_INTERNAL);
    EXPECT_EQ(Vnpu(), part);
}

// A link in place of a saved file or its backup is refused (and logged):
// nothing is read through it, renamed onto the file or rewritten.
TEST_F(CfgTest, SavedFilesAndBackupsNeverFollowALink)
{
    const std::string saved = Section(Line(0, 1, 0, 0, "vir01"));
    // Each round plants a link with another owner, since the refusal must not depend on who made
    // it.
    for (uid_t owner : card_test::kLinkOwners) {
        SCOPED_TRACE("link owned by " + std::to_string(owner));
        card_test::Victim victim(root, "/root/victim", "first line\nsecond line\n");

        card_test::PlantLink(root, "/etc/npu_dev_syslog.cfg", victim.Path(), owner);
        unsigned int mode = 7;
        // Writing, reading and checking each open the file on their own, so each has to refuse the
        // link.
        EXPECT_EQ(vcmi_set_syslog_cfg_recover_mode(1), VCMI_ERR_OPEN_FILE);
        EXPECT_EQ(vcmi_cfg_get_syslog_mode(&mode), VCMI_ERR_OPEN_FILE);
        char cmd[256];
        EXPECT_EQ(vcmi_check_syslog_cfg_legal(cmd, sizeof(cmd)), VCMI_ERR_OPEN_FILE);
        victim.ExpectUnchanged("/etc/npu_dev_syslog.cfg");

        card_test::PlantLink(root, "/etc/vnpu.cfg", victim.Path(), owner);
        EXPECT_EQ(Create(0, 1, 0, 0, "vir01"), VCMI_ERR_OPEN_FILE);
        int flag = -1;
        // The insert passes the open error on, while this query turns it into its general error.
        // The flag is still set to 0, so it never keeps the -1 it had.
        EXPECT_EQ(vcmi_cfg_card_exist_vnpu_config(0, &flag), VCMI_ERR_INTERNAL);
        EXPECT_EQ(flag, 0);
        victim.ExpectUnchanged("/etc/vnpu.cfg");

        // The repair of an empty file never takes a link for its backup.
        root.Remove("/etc/vnpu.cfg");
        // A regular file of no bytes is what starts the repair; with the link still in place the
        // open would be refused before the backup is looked at.
        root.WriteFile("/etc/vnpu.cfg", "", 0600);
        card_test::PlantLink(root, "/etc/vnpu.cfg.bak", victim.Path(), owner);
        FILE *f = nullptr;
        // The refused backup is not treated like a missing one, which would give the default
        // content. The handle stays null, so there is nothing to close.
        EXPECT_EQ(vcmi_cfg_open_file(&f), VCMI_ERR_OPEN_FILE);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(Vnpu(), "") << "nothing renamed onto the file";
        victim.ExpectUnchanged("/etc/vnpu.cfg.bak");
        // Nor does a rewrite, which would drop the backup name.
        EXPECT_EQ(vcmi_cfg_write_to_file(saved.c_str(), static_cast<unsigned int>(saved.size())),
                  VCMI_ERR_OPEN_FILE);
        // Otherwise the next round would begin with two links, and a refusal could not be put down
        // to the one on the file itself.
        root.Remove("/etc/vnpu.cfg.bak");
    }
    auto errors = LogLines("LOG_ERR");
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [](const std::string &l) { return l.find("symbolic link, refused") != std::string::npos; }));
}

TEST_F(CfgTest, AFailedRewriteLeavesTheOldFile)
{
    const std::string before = Section(Line(0, 1, 0, 0, "vir01"));
    // Both ways of saving are covered. Replacing leaves the old file alone until the new one is
    // complete, whereas writing in place touches the only copy, so the old bytes must be back
    // after a failure.
    for (bool container : {false, true}) {
        SCOPED_TRACE(container ? "in a container: written in place" : "replaced");
        root.WriteFile("/etc/vnpu.cfg", before, 0600);
        g_vcmiEnv.container = container ? 1 : 0;
        // The file may grow to no more than it is now: the new content does
        // not fit.
        int code = InChild([&]() {
            // The old file has 119 bytes and the new line adds 54, so the 173 bytes wanted stop at
            // the limit. Ignoring SIGXFSZ makes the write fail with an error instead of ending the
            // process. The child keeps the lowered limit away from the other tests.
            struct rlimit limit = {before.size(), before.size()};
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limit);
            return Create(0, 2, 0, 0, "vir02");
        });
        EXPECT_EQ(code, VCMI_ERR_OPEN_FILE & 0xff);
        EXPECT_EQ(Vnpu(), before) << "byte for byte";
        EXPECT_FALSE(root.Exists("/etc/vnpu.cfg.tmp"));
        EXPECT_FALSE(root.Exists("/etc/vnpu.cfg.bak"));
        // Without the limit the same change goes through.
        ASSERT_EQ(Create(0, 2, 0, 0, "vir02"), VCMI_OK);
        EXPECT_EQ(Vnpu(), Section(Line(0, 1, 0, 0, "vir01") + Line(0, 2, 0, 0, "vir02")));
    }
}

TEST_F(CfgTest, AHeldLockIsAConflict)
{
    int toParent[2];
    int toChild[2];
    // One pipe for each direction: the child reports that it has the lock, then waits on the other
    // pipe while holding it. Without this exchange the parent might try before the lock is taken.
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = -1;
        char c = vcmi_cfg_set_lock(&fd, 1) == VCMI_OK ? 'y' : 'n';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);  // until the parent is done
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    char held = 0;
    ASSERT_EQ(read(toParent[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    // The insert names the conflict, while the query below reports the same situation as its
    // general error.
    EXPECT_EQ(Create(0, 1, 0, 0, "vir01"), VCMI_ERR_CONFLICT);
    int flag = 9;
    EXPECT_EQ(vcmi_cfg_card_exist_vnpu_config(0, &flag), VCMI_ERR_INTERNAL);
    int fd = -1;
    EXPECT_EQ(vcmi_cfg_set_lock(&fd, 2), VCMI_ERR_INTERNAL);
    // A failed call stores no descriptor, so there is nothing to release.
    EXPECT_EQ(fd, -1);
    // The device-log file has a lock of its own.
    unsigned int mode = 9;
    EXPECT_EQ(vcmi_cfg_get_syslog_mode(&mode), VCMI_OK);
    (void)!write(toChild[1], "x", 1);
    int status = 0;
    // Waiting for the child comes before the retry, because the lock is freed by the end of its
    // process and not by the byte sent to it.
    waitpid(pid, &status, 0);
    EXPECT_EQ(Create(0, 1, 0, 0, "vir01"), VCMI_OK) << "free again once the holder is gone";
    for (int p : {toParent[0], toParent[1], toChild[0], toChild[1]}) {
        close(p);
    }
}

TEST_F(CfgTest, SyslogCommandsAreBuiltFromCheckedValues)
{
    const std::string dir = LogDir();
    // The target is a valid directory, so the path can only be refused for being a link.
    ASSERT_EQ(symlink(dir.c_str(), root.Path("/var/npu-link").c_str()), 0);
    char cmd[512];
    ASSERT_EQ(vcmi_cfg_build_syslog_cmdline(2, dir.c_str(), cmd, sizeof(cmd)), VCMI_OK);
    // The command is followed by a line end and a "y" that confirms it, with no line end after the
    // "y".
    EXPECT_EQ(std::string(cmd), "/usr/local/bin/npuctl set -t sys-log-dump -s 2 -f " + dir + "\ny");
    // The overlong path would make a command of 50 + 301 + 2 characters, which still fits the 512
    // bytes of `cmd`. It is therefore refused as a path, with a code other than that of a small
    // buffer.
    const std::string refused[] = {
        "var/npu-logs",                  // relative
        dir + "/",                       // not canonical
        dir + "/../npu-logs",            // not canonical
        root.Path("/var/npu-link"),      // a link
        dir + "/missing",                // does not exist
        dir + "/a b",                    // a blank
        dir + ";reboot",                 // a character of a shell
        "/" + std::string(300, 'a'),     // too long
    };
    for (const std::string &path : refused) {
        EXPECT_EQ(vcmi_cfg_build_syslog_cmdline(2, path.c_str(), cmd, sizeof(cmd)), VCMI_ERR_INVALID_PARA) << path;
        // The buffer still held the command of the accepted call, so a refusal has to clear it.
        EXPECT_STREQ(cmd, "");
    }
    // Levels 1 to 3 are valid; 0 and 4 are the nearest values outside.
    for (int level : {0, 4, -1}) {
        EXPECT_EQ(vcmi_cfg_build_syslog_cmdline(level, dir.c_str(), cmd, sizeof(cmd)), VCMI_ERR_INVALID_PARA) << level;
    }
    // Level and directory are valid here, but the text before the directory alone takes 50
    // characters.
    EXPECT_EQ(vcmi_cfg_build_syslog_cmdline(1, dir.c_str(), cmd, 20), VCMI_ERR_SECURE_FUNC) << "buffer too small";
}

TEST_F(CfgTest, SyslogFileKeepsItsModeLineAndOneCommand)
{
    const std::string dir = LogDir();
    const std::string command = "/usr/local/bin/npuctl set -t sys-log-dump -s 3 -f " + dir;
    ASSERT_EQ(vcmi_set_syslog_cfg_recover_mode(1), VCMI_OK);
    EXPECT_EQ(Syslog(), "syslog_persistence_config_mode:enable\n");
    ASSERT_EQ(vcmi_cfg_insert_syslog_persistence_cmdline((command + "\ny").c_str()), VCMI_OK);
    EXPECT_EQ(Syslog(), "syslog_persistence_config_mode:enable\n" + command + "\ny");
    unsigned int mode = 9;
    ASSERT_EQ(vcmi_cfg_get_syslog_mode(&mode), VCMI_OK);
    EXPECT_EQ(mode, 1u);

    const std::string stored = Syslog();
    // Each text breaks one rule: no confirmation, a line end after it, a shell character, an extra
    // option, a level out of range, and a program without its full path. The stored command must
    // survive every attempt.
    for (const std::string &text : {command, command + "\ny\n", command + ";reboot\ny", command + " -x\ny",
                                    "/usr/local/bin/npuctl set -t sys-log-dump -s 5 -f " + dir + "\ny",
                                    "npuctl set -t sys-log-dump -s 1 -f " + dir + "\ny"}) {
        EXPECT_EQ(vcmi_cfg_insert_syslog_persistence_cmdline(text.c_str()), VCMI_ERR_INVALID_PARA) << text;
        EXPECT_EQ(Syslog(), stored);
    }
    EXPECT_EQ(vcmi_cfg_insert_syslog_persistence_cmdline(nullptr), VCMI_ERR_INVALID_PARA);

    ASSERT_EQ(vcmi_set_syslog_cfg_recover_mode(0), VCMI_OK);
    // Disabling changes the mode line alone and keeps the command, unlike the vNPU mode, which
    // drops its lines.
    EXPECT_EQ(Syslog(), "syslog_persistence_config_mode:disable\n" + command + "\ny");
    // Clearing drops the command, and its argument sets the mode: the file was disabled just
    // before and ends up enabled.
    ASSERT_EQ(vcmi_cfg_syslog_clear_file(1), VCMI_OK);
    EXPECT_EQ(Syslog(), "syslog_persistence_config_mode:enable\n");
    EXPECT_NE(LogLines("LOG_OP").back().find("]:vcmi_cfg_syslog_clear_file success\r"), std::string::npos);

    root.WriteFile("/etc/npu_dev_syslog.cfg", "mode unknown\n", 0600);
    EXPECT_EQ(vcmi_cfg_get_syslog_mode(&mode), VCMI_ERR_INTERNAL);
}

TEST_F(CfgTest, SyslogLegality)
{
    const std::string dir = LogDir();
    const std::string line = "/usr/local/bin/npuctl set -t sys-log-dump -s 1 -f " + dir + "\n";
    const std::string enable = "syslog_persistence_config_mode:enable\n";
    struct Case {
        const char *what;
        std::string content;
        int ret;
        std::string cmdline;
    };
    // Two shapes are legal: the mode line alone, or mode line, command and a bare "y". The command
    // is handed back with its line end but without the confirmation.
    const Case cases[] = {
        {"the mode line alone", "syslog_persistence_config_mode:disable\n", VCMI_OK, ""},
        {"mode, command, confirmation", enable + line + "y", VCMI_OK, line},
        {"no confirmation", enable + line, VCMI_SYSLOG_CFG_NOT_LEGAL, ""},
        {"a line end after the confirmation", enable + line + "y\n", VCMI_SYSLOG_CFG_NOT_LEGAL, ""},
        {"level 4", enable + "/usr/local/bin/npuctl set -t sys-log-dump -s 4 -f " + dir + "\ny",
         VCMI_SYSLOG_CFG_NOT_LEGAL, ""},
        {"a path that is gone", enable + "/usr/local/bin/npuctl set -t sys-log-dump -s 1 -f " + dir + "/gone\ny",
         VCMI_SYSLOG_CFG_NOT_LEGAL, ""},
        {"more after the path", enable + "/usr/local/bin/npuctl set -t sys-log-dump -s 1 -f " + dir + " ;reboot\ny",
         VCMI_SYSLOG_CFG_NOT_LEGAL, ""},
        {"another mode line", "syslog_persistence_config_mode:on\n", VCMI_SYSLOG_CFG_NOT_LEGAL, ""},
        {"four lines", enable + line + "y\nextra", VCMI_SYSLOG_CFG_NOT_LEGAL, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        root.WriteFile("/etc/npu_dev_syslog.cfg", c.content, 0600);
        // The "-" shows that the buffer is cleared for a file that is not legal, and not merely
        // left alone.
        char cmd[512] = "-";
        EXPECT_EQ(vcmi_check_syslog_cfg_legal(cmd, sizeof(cmd)), c.ret);
        EXPECT_EQ(std::string(cmd), c.cmdline);
    }
    root.Remove("/etc/npu_dev_syslog.cfg");
    char cmd[512];
    // This check only reads. The mode getter would create the missing file with its default
    // content.
    EXPECT_EQ(vcmi_check_syslog_cfg_legal(cmd, sizeof(cmd)), VCMI_ERR_OPEN_FILE) << "no repair here";
    EXPECT_FALSE(root.Exists("/etc/npu_dev_syslog.cfg"));
}

}  // namespace
