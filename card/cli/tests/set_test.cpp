// The set command through the real binary: the flow and its refusals, the
// prompts, card and chip handlers against the simulated driver (its call
// log shows what reached the chips), the fan device and its file, and the
// device-log collectors started as programs of the host tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "npuctl_fixture.h"
#include "testsupport/wait.h"

namespace npuctl_test {
namespace {

// A SoC board: the library runs on the device, whose board id picks the
// chip kind (10100: wren, product 16; an id without a row: lark).
std::string SocMachine(const std::string &boardId)
{
    // The board id is pasted in as text, so callers pass it as the file should spell it. The
    // machine has one card with one chip, which is why commands run against it use card 0 and chip
    // 0.
    return "[machine]\nplatform = rc\n\n[card 0]\nboard_id = " + boardId +
           "\npci_vendor = 0x1e2d\n\n[chip 0]\ncard = 0\nphy_id = 0\n";
}

// The test tables below hold pointers to these strings, so they must live as long as the program
// and not be temporaries.
const std::string kWrenSoc = SocMachine("10100");
const std::string kLarkSoc = SocMachine("1000");
// A finch card that is not of the pair family.
const std::string kFinchSingle = CardMachine("0xd500", "110");

// Matches may overlap, because each search resumes one character after the last hit: "aa" in "aaa"
// counts as 2. The tests use it to tell one report for a card from one report for each chip.
int CountOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Uses lstat, so a symlink is measured itself and not followed to its target. A missing path fails
// the test and returns 0, because the struct starts zeroed.
mode_t ModeOf(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so a caller can compare with a plain value such as 0640.
    return st.st_mode & 07777;
}

// A host whose driver calls are written to a call log.
class SetHost : public Host {
public:
    explicit SetHost(const std::string &machine = kFinchCard) : Host(machine)
    {
        // The log lies inside this host's own root, so calls from another host in the same test
        // cannot show up here. It must be in the environment before Run starts the binary.
        env.push_back("ZENTRA_SIM_CALL_LOG=" + root.Path("/calls.log"));
    }
    // A run that logged no driver call leaves no file. That reads as empty text, so the tests can
    // search the result without checking for the file first.
    std::string Calls() const { return root.Exists("/calls.log") ? root.ReadFile("/calls.log") : ""; }
};

TEST(SetFlow, Refusals)
{
    // Each row fixes both the start of the output and the exit status, because neither follows
    // from the other: customized-info on this machine prints a refusal and still exits with 0,
    // while most rows end with 215.
    struct {
        const char *args;
        const std::string *machine;
        std::string outStart;
        int status;
    } cases[] = {
        {"set", &kFinchCard, "\nThere has no options.\nUsage: npuctl set <-h|-t type>", 199},
        {"set -t reset", &kFinchCard, "This command must input card id.\nUsage: npuctl set <-h|-t type>", 215},
        {"set -i 0", &kFinchCard, "input parameter error,stype=\nUsage: npuctl set <-h|-t type>", 215},
        {"set -t key-manage", &kFinchCard, "Usage: npuctl set -t key-manage [Options...]\n", 215},
        {"set -t key-manage -s Start", &kFinchCard, "Error parameter of -s\nUsage: npuctl set -t key-manage", 215},
        {"set -t ecc-enable -i 0", &kFinchCard, "Must input parameter of -d.\nUsage: npuctl set -t ecc-enable", 215},
        {"set -t ip -i 0 -c 0 -s 192.168.1.10", &kLarkCard, "string format: XX.XX.XX.XX/XX.XX.XX.XX\n", 215},
        {"set -t ip -i 0 -c 0 -s 256.1.1.1/255.255.255.0", &kLarkCard, "Invalid IP address.\n", 215},
        {"set -t ip -i 0 -c 0 -s 192.168.1.10/255.0.255.0", &kLarkCard,
         "Invalid netmask.\nUsage: npuctl set -t ip [Options...]\n", 215},
        {"set -t customized-info -i 0 -f abc", &kLarkCard,
         "This device does not support setting customized-info.\n", 0},
        {"set -t revocate -i 0", &kHeronCard, "Must input parameter of chip id.\nUsage: npuctl set -t revocate", 215},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        SetHost host(*c.machine);
        auto r = host.Run(Args(c.args));
        // Only the beginning is compared, since a usage text may follow. substr stops at the end
        // of a shorter output, so truncated output fails the comparison instead of throwing.
        EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << r.out;
        EXPECT_EQ(r.exitStatus, c.status);
        // Queries made before the refusal may appear in the log; a call whose name begins with
        // vsmi_set may not.
        EXPECT_EQ(host.Calls().find("vsmi_set"), std::string::npos) << host.Calls();
    }
}

TEST(SetPrompt, DeviceShareAsksFirst)
{
    // The warning comes before the answer is read, so every row expects it in full, whether the
    // user agrees or not.
    const std::string warn = "There are security risks when opening device sharing, Please ensure that only a "
                             "single user uses the chip.\nAre you sure you want to continue setting?(Y/N)\n";
    // The answer must be a single letter: "Y" with a newline and "y" without one are accepted,
    // while "yes" is treated like "n". Empty input also counts as an abort, so a command run
    // without a user never opens sharing by default. An abort ends with 200, not with the 215 of a
    // parameter error.
    struct {
        const char *answer;
        std::string out;
        int status;
        bool sent;
    } cases[] = {
        {"Y\n", warn + "\tStatus                         : OK\n"
                       "\tMessage                        : Set chip device-share successfully\n", 0, true},
        {"y", warn + "\tStatus                         : OK\n"
                     "\tMessage                        : Set chip device-share successfully\n", 0, true},
        {"n\n", warn + "\tStatus                         : Fail\n"
                       "\tMessage                        : User aborts chip device-share.\n", 200, false},
        {"yes\n", warn + "\tStatus                         : Fail\n"
                         "\tMessage                        : User aborts chip device-share.\n", 200, false},
        {"", warn + "\tStatus                         : Fail\n"
                    "\tMessage                        : User aborts chip device-share.\n", 200, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        SetHost host;
        auto r = host.Run(Args("set -t device-share -i 0 -c 0 -d 1"), kRootUid, c.answer);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitStatus, c.status);
        // Comparing the search result with c.sent checks both directions: the call must be there
        // after a yes and must be absent after an abort. The option -d 1 shows in the log as
        // 01000000.
        EXPECT_EQ(host.Calls().find("vsmi_set_device_info 0 32769 0 4 01000000 => 0") != std::string::npos,
                  c.sent)
            << host.Calls();
    }
    // Switching sharing off asks nothing.
    SetHost host;
    // Chip 1 is used here, so the first number in the logged call must follow -c; it was 0 in the
    // rows above. With -d 0 the logged bytes are 00000000.
    auto r = host.Run(Args("set -t device-share -i 0 -c 1 -d 0"));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(host.Calls().find("vsmi_set_device_info 1 32769 0 4 00000000 => 0"), std::string::npos);
}

// A card setting walks the chips in order and stops at the first that
// fails: one report, one audit line, the failure's code.
TEST(SetCard, FirstFailingChipStopsTheLoop)
{
    SetHost host;
    // Makes the call for device 1 return 7, as the log line checked below shows. Device 0 still
    // succeeds, so the failure arrives when one chip has already accepted the setting, and the
    // card as a whole must still report Fail.
    host.force = "vsmi_config_ecc_enable@1=7";
    auto r = host.Run(Args("set -t ecc-enable -i 0 -d 1"));
    EXPECT_EQ(r.out, "\tStatus                         : Fail\n"
                     "\tMessage                        : Failed to set card ecc-enable\n");
    EXPECT_NE(r.exitStatus, 0);
    const std::string calls = host.Calls();
    EXPECT_NE(calls.find("vsmi_config_ecc_enable 0 0 1 => 0"), std::string::npos) << calls;
    EXPECT_NE(calls.find("vsmi_config_ecc_enable 1 0 1 => 7"), std::string::npos) << calls;
    const std::string audit = host.LogText("LOG_OP");
    // Exactly one audit line is expected although two chips were called, so the line belongs to
    // the card and not to the chip. The next check makes sure that this one line records the
    // failure.
    EXPECT_EQ(CountOf(audit, "Set the ECC function for card0"), 1) << audit;
    EXPECT_NE(audit.find("Set the ECC function for card0 failed. enable_flag=1."), std::string::npos);

    SetHost ok;
    r = ok.Run(Args("set -t ecc-enable -i 0 -d 0"));
    EXPECT_EQ(r.out, "\tStatus                         : OK\n"
                     "\tMessage                        : The ecc-enable is set successfully. Reset card for the "
                     "configuration to take effect.\n");
    // Without a failure the loop reaches both chips of the card. The trailing space in the search
    // text keeps a longer function name with the same beginning from being counted.
    EXPECT_EQ(CountOf(ok.Calls(), "vsmi_config_ecc_enable "), 2);
}

TEST(SetChip, SettingsReachTheChip)
{
    // The machine is part of each case, because the commands are run on different boards:
    // aicpu-config on the SoC machine, p2p-mem-cfg on the single finch card. The last field is a
    // fragment of the call log, and its value need not look like the option: -d 4 arrives as
    // "aicpu_config f0", -d 1 for ssh-enable as "ssh_status 01".
    struct {
        const char *args;
        const std::string *machine;
        std::string out;
        std::string call;
    } cases[] = {
        {"set -t ip -i 0 -c 1 -s 192.168.1.10/255.255.255.0", &kLarkCard,
         "\tStatus                         : OK\n"
         "\tMessage                        : The ip of the chip is set successfully.\n",
         "vsmi_set_device_ip_address 1 "},
        {"set -t aicpu-config -i 0 -c 0 -d 4", &kLarkSoc,
         "\tStatus                         : OK\n"
         "\tMessage                        : The aicpu-config of the chip is set successfully. Please reboot "
         "system.\n",
         "aicpu_config f0"},
        {"set -t ssh-enable -i 0 -c 0 -d 1", &kLarkCard,
         "[WARNING]: Enabling SSH will raise the safety risks.\n"
         "\tStatus                         : OK\n"
         "\tMessage                        : The ssh-enable of the chip is set successfully. Reset chip for the "
         "configuration to take effect.\n",
         "ssh_status 01"},
        {"set -t p2p-mem-cfg -i 0 -c 0 -d 0", &kFinchSingle,
         "\tStatus                         : OK\n"
         "\tMessage                        : The p2p-mem-cfg of the card is set successfully. Restart the OS for "
         "the configuration to take effect.\n",
         "p2p_mem_cfg 00000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        SetHost host(*c.machine);
        auto r = host.Run(Args(c.args));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitStatus, 0);
        // The success message alone would not prove that anything was sent, so the log must also
        // show the setting.
        EXPECT_NE(host.Calls().find(c.call), std::string::npos) << host.Calls();
    }
}

// The fan device of the host tree and the file that remembers the choice.
class FanHost : public SetHost {
public:
    explicit FanHost(const std::string &state) : SetHost(kWrenSoc)
    {
        // The device state is plain text with lines such as "mode = 0" and "duty_ratio = 45".
        // Settings sent to the device can be read back from the same file.
        root.WriteFile("/dev/pwm", state);
        // Writing the placeholder creates the folder that the fan file goes into. The fan file
        // itself is left out, so its presence after a run means that the command wrote it.
        root.WriteFile("/home/data/.keep", "");
        ServeDevices();
    }
    std::string FanFile() const { return root.Exists(kFan) ? root.ReadFile(kFan) : "<none>"; }
    static constexpr const char *kFan = "/home/data/fan_config.ini";
};

TEST(SetFan, ModeAndDutyRatioAreRemembered)
{
    // The saved text is the mode digit followed by the duty ratio in two digits. Manual mode with
    // ratio 45 gives "045", and ratio 7 is padded to "007". Switching to auto with no duty_ratio
    // line in the state gives "101". The last two rows, a ratio refused in auto mode and a device
    // that fails, must leave no file, so a choice that did not take effect is not remembered.
    struct {
        const char *state;
        const char *args;
        std::string out;
        int status;
        std::string file;
    } cases[] = {
        {"mode = 0\n", "set -t pwm-mode -d 1",
         "\tStatus                         : OK\n\tMessage                        : Set pwm auto mode success\n", 0,
         "101"},
        {"mode = 1\nduty_ratio = 45\n", "set -t pwm-mode -d 0",
         "\tStatus                         : OK\n\tMessage                        : Set pwm manual mode success\n", 0,
         "045"},
        {"mode = 0\n", "set -t pwm-duty-ratio -d 7",
         "\tStatus                         : OK\n\tMessage                        : Set pwm duty ratio 7 success\n", 0,
         "007"},
        {"mode = 1\n", "set -t pwm-duty-ratio -d 7", "Setting duty ratio is not allowed in the current auto mode.\n",
         ExitOf(-9005), "<none>"},
        {"mode = 0\nfail = 0x40047003\n", "set -t pwm-mode -d 1", "Set pwm mode failed.\n", ExitOf(-9009), "<none>"},
    };
    for (const auto &c : cases) {
        // The same arguments occur in more than one row with a different device state, so the
        // trace names both.
        SCOPED_TRACE(std::string(c.args) + " on " + c.state);
        FanHost host(c.state);
        auto r = host.Run(Args(c.args));
        EXPECT_EQ(r.out, c.out) << r.err;
        EXPECT_EQ(r.exitStatus, c.status);
        EXPECT_EQ(host.FanFile(), c.file);
        // The failing rows leave no file, and ModeOf would fail the test on a missing path.
        if (c.status == 0) {
            EXPECT_EQ(ModeOf(host.root.Path(FanHost::kFan)), 0640u);
        }
    }
    FanHost host("mode = 0\n");
    ASSERT_EQ(host.Run(Args("set -t pwm-duty-ratio -d 30")).exitStatus, 0);
    // The rows above check the remembered file; this one checks that the ratio also reached the
    // device.
    EXPECT_NE(host.root.ReadFile("/dev/pwm").find("duty_ratio = 30"), std::string::npos);
}

TEST(SetFan, LinkInPlaceOfTheFileIsRefused)
{
    FanHost host("mode = 0\n");
    host.root.WriteFile("/etc/shadow", "secret", 0600);
    // The link stands where the fan file would be created and points at a file inside the host
    // tree. If the command wrote through it, the target's content would change; if it only set the
    // mode through it, 0600 would become 0640. Both are checked after the run.
    ASSERT_EQ(symlink(host.root.Path("/etc/shadow").c_str(), host.root.Path(FanHost::kFan).c_str()), 0);
    auto r = host.Run(Args("set -t pwm-mode -d 1"));
    EXPECT_EQ(r.exitStatus, ExitOf(-9014));
    EXPECT_EQ(host.root.ReadFile("/etc/shadow"), "secret");
    EXPECT_EQ(ModeOf(host.root.Path("/etc/shadow")), 0600u);
}

// The device-log collectors: the fake collector program records its
// arguments. A collector counts as running when a process of this machine
// runs with the host tree's collector program as its first argument, so a
// running collector is a real, sleeping process started under that name.
class SyslogHost : public SetHost {
public:
    SyslogHost()
    {
        root.FakeProgram("/usr/local/bin/kynpureport", "");
        root.WriteFile("/logs/.keep", "");
    }
    // The first loop reaches collectors that the command started, which are not children of the
    // test and cannot be waited for here. The second handles the test's own children and reaps
    // them, so no zombies stay behind. A process in both groups is killed twice without harm,
    // because its pid cannot be reused before waitpid has collected it.
    ~SyslogHost()
    {
        for (pid_t pid : LiveCollectors()) {
            (void)kill(pid, SIGKILL);
        }
        for (pid_t pid : running) {
            (void)kill(pid, SIGKILL);
            (void)waitpid(pid, nullptr, 0);
        }
    }
    std::string Dir() const { return root.Path("/logs"); }
    // Collector calls, waiting a little for the background start.
    std::vector<std::string> Collectors() const
    {
        (void)testsupport::WaitUntil([&] { return !root.Calls("/usr/local/bin/kynpureport").empty(); });
        // The wait ends at the first recorded call, and its result is ignored: after a timeout the
        // list is empty and the caller's size check fails. Tests that expect no call read
        // root.Calls directly, so they do not sit through the whole wait.
        return root.Calls("/usr/local/bin/kynpureport");
    }
    // A process that the process list shows as the collector of `logicId`.
    pid_t RunningCollector(const std::string &logicId)
    {
        const std::string program = root.Path("/usr/local/bin/kynpureport");
        // The first element is the collector's path although another program is executed. The
        // process list shows this argument, and the command recognises a collector by it and by
        // the id after -d.
        std::vector<std::string> args{program, "report", "--permanent", "-d", logicId};
        // posix_spawn wants writable char pointers ending in a null pointer. They point into the
        // strings of args, so args must not be changed or destroyed before the spawn.
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        char *envp[] = {nullptr};
        pid_t pid = -1;
        const std::string sleeper = testsupport::BuiltProgram("vcmi_fake_log_report");
        EXPECT_EQ(posix_spawn(&pid, sleeper.c_str(), nullptr, nullptr, argv.data(), envp), 0);
        // Recorded here so that the destructor can kill and reap the child even when a check in
        // the test fails.
        running.push_back(pid);
        // Until its command line reads as the collector's, it is not one yet.
        (void)testsupport::WaitUntil([&] { return CmdlineOf(pid).rfind(program + '\0', 0) == 0; });
        return pid;
    }
    // The collector program is the long-running stand-in: a started
    // collector stays until it is stopped.
    void LongRunningCollectors() const
    {
        const std::string program = root.Path("/usr/local/bin/kynpureport");
        // The constructor has already put the recording fake at this path, and copy_file without
        // an overwrite option fails on an existing target, so the old file has to go first.
        std::filesystem::remove(program);
        std::filesystem::copy_file(testsupport::BuiltProgram("vcmi_fake_log_report"), program);
        chmod(program.c_str(), 0755);
    }
    // A /proc file of a process that may end while it is read (the read
    // then fails with ESRCH): what was read, never an exception.
    static std::string ReadProcFile(pid_t pid, const char *file)
    {
        std::string text;
        // Close-on-exec keeps this descriptor out of programs that the test starts. A process that
        // is already gone makes open fail, and the result is then empty text.
        const int fd = open(("/proc/" + std::to_string(pid) + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return text;
        }
        char buf[4096];
        ssize_t n;
        // Files in /proc report no useful size, so reading goes on until the end or an error; what
        // was read before an error is kept. Appending by length preserves the NUL bytes that
        // separate the arguments in cmdline.
        while ((n = read(fd, buf, sizeof(buf))) > 0) {
            text.append(buf, static_cast<size_t>(n));
        }
        close(fd);
        return text;
    }
    static std::string CmdlineOf(pid_t pid)
    {
        return ReadProcFile(pid, "cmdline");
    }
    // The processes of this machine whose program is the host tree's
    // collector, ended ones (zombies) left out.
    std::vector<pid_t> LiveCollectors() const
    {
        std::vector<pid_t> pids;
        // The added NUL ends the first argument in cmdline, so the comparison covers the whole
        // path and not just its beginning: a program named "kynpureport2" would not match. The
        // path includes this host's root, which leaves out collectors of other hosts.
        const std::string program = root.Path("/usr/local/bin/kynpureport") + '\0';
        for (const auto &e : std::filesystem::directory_iterator("/proc")) {
            const std::string name = e.path().filename();
            // Only names made of digits are processes; entries such as "self" or "meminfo" are
            // skipped. This also means that stol below gets nothing but digits.
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            // rfind with position 0 tests only the start of the text. A process that vanished
            // reads as empty and does not match, and Ended drops one that finished between the two
            // reads.
            if (CmdlineOf(pid).rfind(program, 0) == 0 && !Ended(pid)) {
                pids.push_back(pid);
            }
        }
        return pids;
    }
    static bool Ended(pid_t pid)
    {
        const std::string stat = ReadProcFile(pid, "stat");
        // The stat line reads "pid (name) state ...", and the name may itself contain blanks and
        // parentheses. The last ')' is therefore the reliable mark: in "12 (a) b) Z 1" the state
        // is two characters after it. An unreadable or cut-off line counts as ended.
        const size_t paren = stat.rfind(')');
        return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
    }

    // Children started by RunningCollector, owned by this object until its destructor reaps them.
    std::vector<pid_t> running;
};

TEST(SetSyslog, StartsCollectorsAndRemembersTheCommand)
{
    SyslogHost host;
    auto r = host.Run({"set", "-t", "sys-log-dump", "-s", "2", "-f", host.Dir()}, kRootUid, "Y\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("This command will introduce a permanent process in host to collect system logs "
                         "continuously.\nAre you sure you want to continue this command?(Y/N)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Info:Each time the system restarts"), std::string::npos) << r.out;
    auto calls = host.Collectors();
    ASSERT_EQ(calls.size(), 1u);
    // These are the first 25 characters, up to the dash of the next option. There is one
    // collector, for logic id 0, although ecc-enable calls two chips on this same machine.
    EXPECT_EQ(calls[0].substr(0, 25), "report --permanent -d 0 -");
    // The saved command uses the full program path and is followed by a line with "y", the answer
    // to the prompt it would ask again. It is saved in lower case although the user typed "Y".
    EXPECT_NE(host.root.ReadFile("/etc/npu_dev_syslog.cfg")
                  .find("/usr/local/bin/npuctl set -t sys-log-dump -s 2 -f " + host.Dir() + "\ny"),
              std::string::npos);
    EXPECT_TRUE(host.root.Exists("/logs/card-id-0"));
}

TEST(SetSyslog, RefusedBeforeThePrompt)
{
    // The values 0 and 4 lie just outside the accepted range of 1 to 3. The third row has a valid
    // -s, so the card id alone causes its refusal.
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-s", "0"}, "Input para of -s is invalid, please input 1 to 3.\n"},
        {{"-s", "4"}, "Input para of -s is invalid, please input 1 to 3.\n"},
        {{"-s", "2", "-i", "0"}, "This command does not support input card id.\n"},
    };
    for (const auto &c : cases) {
        SyslogHost host;
        std::vector<std::string> args{"set", "-t", "sys-log-dump", "-f", host.Dir()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The agreeing answer is already waiting on the input, so a command that asked too early
        // would go on and start a collector.
        auto r = host.Run(args, kRootUid, "Y\n");
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
        EXPECT_EQ(r.exitStatus, 215);
        EXPECT_TRUE(host.root.Calls("/usr/local/bin/kynpureport").empty());
    }
    SyslogHost host;
    auto r = host.Run({"set", "-t", "sys-log-dump", "-s", "1", "-f", "logs"}, kRootUid, "Y\n");
    EXPECT_EQ(r.out.substr(0, 50), "File path does not exist or is not absolute path.\n");
    EXPECT_EQ(r.exitStatus, 215);
}

TEST(SetSyslog, RunningCollectorsAreRecognisedExactly)
{
    // A collector of chip 10 is not the collector of chip 1's card; the one
    // of logic id 0 is.
    SyslogHost host;
    // The id 10 contains both "1" and "0", so a comparison by prefix or by substring would take
    // this process for another chip's collector and start nothing.
    host.RunningCollector("10");
    auto r = host.Run({"set", "-t", "sys-log-dump", "-s", "3", "-f", host.Dir()}, kRootUid, "y\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    // The process started above runs a different program and leaves no record, so the single call
    // is the collector that the command started.
    EXPECT_EQ(host.Collectors().size(), 1u);

    SyslogHost busy;
    busy.RunningCollector("0");
    r = busy.Run({"set", "-t", "sys-log-dump", "-s", "3", "-f", busy.Dir()}, kRootUid, "y\n");
    // Finding a collector at work is not an error: the command ends with 0, but it starts nothing
    // and saves nothing.
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("Another process is collecting logs continuously for the os where card-id-0 is in.\n"),
              std::string::npos);
    EXPECT_TRUE(busy.root.Calls("/usr/local/bin/kynpureport").empty());
    EXPECT_FALSE(busy.root.Exists("/etc/npu_dev_syslog.cfg"));

    // The question is still asked while a collector is running, so declining gives the abort
    // status 200.
    r = busy.Run({"set", "-t", "sys-log-dump", "-s", "3", "-f", busy.Dir()}, kRootUid, "n\n");
    EXPECT_EQ(r.exitStatus, 200);
}

// A folder the saved command could not name as given is refused before
// the prompt: no collector starts, nothing is saved.
TEST(SetSyslog, FoldersTheSaveWouldRefuseStartNothing)
{
    const std::string refused =
        "File path must be a folder named by its canonical path: no link on the way, no trailing '/', only letters, "
        "digits and '/', '_', '.', '-'.\n";
    // The option reader already refuses characters outside the path set.
    const std::string special = "\tMessage                        : The file path contains special characters.\n";
    // The folder is a function because its path depends on the root of the host made for that row,
    // and some rows first have to create the folder or link. The output texts are held by
    // reference, so the two strings above must outlive the table.
    struct {
        const char *name;
        std::string (*folder)(const SyslogHost &);
        const std::string &out;
    } cases[] = {
        {"trailing slash", [](const SyslogHost &h) { return h.Dir() + "/"; }, refused},
        {"a blank in the path",
         [](const SyslogHost &h) {
             h.root.WriteFile("/my logs/.keep", "");
             return h.root.Path("/my logs");
         },
         special},
        {"a folder reached through a link",
         [](const SyslogHost &h) {
             // EXPECT is used because ASSERT returns without a value and does not compile in a
             // function that returns a string.
             EXPECT_EQ(symlink(h.Dir().c_str(), h.root.Path("/linked").c_str()), 0);
             return h.root.Path("/linked");
         },
         refused},
        {"a file", [](const SyslogHost &h) { return h.root.Path("/logs/.keep"); }, refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SyslogHost host;
        auto r = host.Run({"set", "-t", "sys-log-dump", "-s", "2", "-f", c.folder(host)}, kRootUid, "Y\n");
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
        EXPECT_EQ(r.exitStatus, 215);
        EXPECT_EQ(r.out.find("Are you sure"), std::string::npos);
        // That nothing starts cannot be waited for, so a short fixed pause gives a wrongly started
        // background collector time to record its call.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(host.root.Calls("/usr/local/bin/kynpureport").empty());
        EXPECT_FALSE(host.root.Exists("/etc/npu_dev_syslog.cfg"));
    }
}

// A collector started by one run is found again by the next, which starts
// no second one, and the clear stops it.
TEST(SetSyslog, RunningCollectorIsFoundAgainAndStoppedByClear)
{
    SyslogHost host;
    host.LongRunningCollectors();
    auto r = host.Run({"set", "-t", "sys-log-dump", "-s", "1", "-f", host.Dir()}, kRootUid, "Y\n");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    // Filled by the wait below, whose last poll leaves its list here. The pids are kept to compare
    // with after the second run.
    std::vector<pid_t> live;
    (void)testsupport::WaitUntil([&] { return !(live = host.LiveCollectors()).empty(); });
    ASSERT_EQ(live.size(), 1u);

    r = host.Run({"set", "-t", "sys-log-dump", "-s", "1", "-f", host.Dir()}, kRootUid, "Y\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("Another process is collecting logs continuously for the os where card-id-0 is in.\n"),
              std::string::npos)
        << r.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Comparing the pids and not just their number also catches a collector that was stopped and
    // replaced by a new one.
    EXPECT_EQ(host.LiveCollectors(), live) << "no second collector";

    r = host.Run({"set", "-t", "clear-syslog-cfg"}, kRootUid, "Y\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("Clear syslog config success."), std::string::npos) << r.out;
    (void)testsupport::WaitUntil([&] { return host.LiveCollectors().empty(); });
    // Zombies are left out of the list, so a collector that was killed but not yet reaped counts
    // as stopped.
    EXPECT_TRUE(host.LiveCollectors().empty());
}

// The persistence mode of the saved collection command: set whether or not
// a dump wrote the file first; its first line says the mode.
TEST(SetSyslog, EnableSetsTheModeLine)
{
    SyslogHost host;
    auto r = host.Run({"set", "-t", "sys-log-enable", "-d", "1"}, kRootUid, "Y\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("Set syslog mode success, mode = 1\n"), std::string::npos) << r.out;
    // Stops the test before the first line is indexed if the file is missing or empty.
    ASSERT_FALSE(host.root.ReadLines("/etc/npu_dev_syslog.cfg").empty());
    EXPECT_EQ(host.root.ReadLines("/etc/npu_dev_syslog.cfg")[0], "syslog_persistence_config_mode:enable");

    r = host.Run({"set", "-t", "sys-log-dump", "-s", "2", "-f", host.Dir()}, kRootUid, "Y\n");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    // The mode was set to enable at the start, so "0" comes first and then "1", which makes the
    // line change in both directions. Each round must rewrite only the first line and leave the
    // saved command on the second.
    for (const char *mode : {"0", "1"}) {
        r = host.Run({"set", "-t", "sys-log-enable", "-d", mode}, kRootUid, "Y\n");
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_NE(r.out.find(std::string("Set syslog mode success, mode = ") + mode + "\n"), std::string::npos)
            << r.out;
        const auto lines = host.root.ReadLines("/etc/npu_dev_syslog.cfg");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string("syslog_persistence_config_mode:") + (mode[0] == '1' ? "enable" : "disable"));
        EXPECT_EQ(lines[1], "/usr/local/bin/npuctl set -t sys-log-dump -s 2 -f " + host.Dir()) << "the command stays";
    }
}

// A FIFO in place of a saved configuration file: every command that reads
// or rewrites it ends at once with the file error instead of waiting for a
// writer, and the FIFO is neither replaced nor removed.
TEST(SetSyslog, SavedFileThatIsAFifoIsRefusedAtOnce)
{
    // The inputs differ because the dump needs a yes to get as far as the saved file, while the
    // other commands are given no answer at all. An empty text matches any output, so the last row
    // relies on its exit code and the error log.
    struct Row {
        const char *file;
        const char *args;  // "@" is the log folder
        const char *input;
        int exitCode;
        const char *text;  // a line of the output, or ""
    };
    const Row rows[] = {
        {"/etc/npu_dev_syslog.cfg", "set -t sys-log-enable -d 1", "", -8014, "Set syslog mode failed.\n"},
        {"/etc/npu_dev_syslog.cfg", "set -t clear-syslog-cfg", "", -8014, "Failed to clear syslog config.\n"},
        {"/etc/npu_dev_syslog.cfg", "set -t sys-log-dump -s 1 -f @", "Y\n", -9014,
         "ERROR: The configuration file has been maliciously modified"},
        {"/etc/vnpu.cfg", "info -t vnpu-cfg-recover", "", -9005, "Failed to query \"vnpu-cfg-recover\" info.\n"},
        {"/etc/vnpu.cfg", "set -t vnpu-cfg-recover -d 1", "", -9005, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.file) + ": " + row.args);
        SyslogHost host;
        // Creates /etc in the host tree, since mkfifo does not make missing parent folders.
        host.root.WriteFile("/etc/.keep", "");
        ASSERT_EQ(mkfifo(host.root.Path(row.file).c_str(), 0600), 0);
        // A command that blocks on the FIFO is ended after 60 seconds, so the test run cannot
        // hang. The limit of 30 seconds below is shorter, so such a run still fails.
        host.wrapper = {"/usr/bin/timeout", "60"};
        std::string command = row.args;
        // The log folder's path is known only once the host exists, so the table carries "@" and
        // it is replaced here. Rows without it are left as they are.
        if (size_t at = command.find('@'); at != std::string::npos) {
            command.replace(at, 1, host.Dir());
        }
        const auto started = std::chrono::steady_clock::now();
        auto r = host.Run(Args(command), kRootUid, row.input);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_EQ(r.exitStatus, ExitOf(row.exitCode)) << r.out;
        EXPECT_NE(r.out.find(row.text), std::string::npos) << r.out;
        // The log names the path as the command knows it, without the prefix of the host tree.
        EXPECT_NE(host.LogText("LOG_ERR").find(std::string(row.file) + " is not a regular file, refused."),
                  std::string::npos)
            << host.LogText("LOG_ERR");
        struct stat st;
        // lstat looks at the entry itself, so a link put in its place would not pass as the FIFO.
        // The assertion also guards st, which is not initialised before this call.
        ASSERT_EQ(lstat(host.root.Path(row.file).c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_TRUE(host.root.Calls("/usr/local/bin/kynpureport").empty());
    }
}

}  // namespace
}  // namespace npuctl_test
