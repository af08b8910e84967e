// Option parsing through the real binary: each row is a command line on a
// simulated card and the exact output and exit status it must give.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

// "\t<label padded to 30> : <text>\n", the tool's labelled line.
std::string Label(const char *label, const std::string &text)
{
    // The label goes through the fixed buffer and the text is appended as a string, so a message
    // of any length comes out whole. Tab, 30 columns, " : " and the terminator take 35 of the 64
    // bytes. snprintf would cut a label longer than 59 characters and lose the colon with it.
    char head[64];
    // The width pads but does not cut: "Status" gets 24 spaces after it, while a label over 30
    // characters would push the colon to the right.
    std::snprintf(head, sizeof(head), "\t%-30s : ", label);
    return head + text + "\n";
}

// One row. The struct keeps a pointer to the machine text, so that string must outlive the
// RunCases call; a test may point at a local string as well as at the fixture's constants.
struct Case {
    const std::string *machine;
    // The whole command line after the program name, split at white space by Args. There is no
    // quoting or shell expansion, so `$` and `;` stay as written and '' stands for an empty
    // argument.
    std::string args;
    std::string out;
    // The exit status as a shell sees it, one byte. ExitOf turns a negative tool code into it:
    // -9017 & 0xff is 199, and -9005 gives 211.
    int status;
};

// A new Host for each row keeps the files and settings of one run away from the next, so rows can
// be added or reordered freely. The checks are EXPECTs: a failing row is reported and the rows
// after it still run.
void RunCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        // The rows share the two EXPECT lines below, so without the trace a failure would not tell
        // which command line it belongs to.
        SCOPED_TRACE(c.args);
        Host host(*c.machine);
        // Runs as root with empty standard input, the defaults of Run. Rows for other users or
        // with typed answers need a call of their own.
        auto r = host.Run(Args(c.args));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitStatus, c.status);
    }
}

// The usage texts are read once, at program start, and shared by the rows. When the tool's help
// changes, the golden file is the place to update, not the rows.
const std::string kInfoUsage = Golden("info_usage.txt");
const std::string kWatchUsage = Golden("info_watch_usage.txt");
const std::string kSetUsage = Golden("set_usage.txt");
const std::string kClearUsage = Golden("clear_usage.txt");
const std::string kUpgradeUsage = Golden("upgrade_usage.txt");
// The first line gives the reason and the second names the option; rows append the usage that
// applies. An id that is missing, malformed or simply not present gets this same answer.
const std::string kBadCard = "Invalid card id.\nError parameter of -i\n";
// Accepted by the options; the chips of these cards do not describe
// themselves, so the handler finds no vNPU support.
const std::string kNoCreate = "This device does not support setting create-vnpu.\n";
// Set types with a usage of their own.
const std::string kEccUsage = Golden("set_ecc_enable_usage.txt");
const std::string kCpuNumUsage = Golden("set_cpu_num_cfg_usage.txt");
// create-vnpu has a usage per chip kind because the accepted template names differ between them.
const std::string kCreateFinchUsage = Golden("set_create_vnpu_finch_usage.txt");
const std::string kCreateEgretUsage = Golden("set_create_vnpu_egret_usage.txt");
const std::string kDestroyUsage = Golden("set_destroy_vnpu_usage.txt");
const std::string kRevocateUsage = Golden("set_revocate_usage.txt");
const std::string kEccSet = Label("Status", "OK") +
                            Label("Message", "The ecc-enable is set successfully. Reset card for the configuration "
                                             "to take effect.");

// Parse errors name the option at fault, print the usage and exit with 215. A query that is
// understood but not supported exits with 0, as `info proc` shows, so the status alone does not
// tell success from "not supported".
TEST(InfoOptions, RepeatedAndUnknownOptions)
{
    // Repeating an option is an error even when the value is the same, as with the second `-i 0`.
    RunCases({
        {&kFinchCard, "info -i 0 -i 0", "Error parameter of -i\n" + kInfoUsage, 215},
        {&kFinchCard, "info -t temp -i 0 -c 0 -c 1", "Error parameter of -c\n" + kInfoUsage, 215},
        // -t, -l, -m, -h belong to one group that may occur once.
        {&kFinchCard, "info -t temp -l", "Error parameter of -l\n" + kInfoUsage, 215},
        // -l reads no value: the -m after it is the group's second option.
        {&kFinchCard, "info -l -m", "Error parameter of -m\n" + kInfoUsage, 215},
        {&kFinchCard, "info -x 1", "Error parameter of -x\n" + kInfoUsage, 215},
        {&kFinchCard, "info -t tem -i 0", "Error parameter of -t\n" + kInfoUsage, 215},
        {&kFinchCard, "info -h", kInfoUsage, 0},
        {&kFinchCard, "info --help", kInfoUsage, 0},
        {&kFinchCard, "info proc", "This device does not support querying proc info.\n", 0},
    });
}

// The machine has card 0 with chips 0 and 1, so card 1 and chip 7 are well-formed ids that do not
// exist. Ids are decimal: `00` is card 0, but `0x1` is refused.
TEST(InfoOptions, CardAndChipIds)
{
    // The row with 4294967296 is the telling one for overflow: cut to 32 bits it becomes 0, a card
    // that exists, so the range must be checked before the value is narrowed. `-i ''` passes an
    // empty argument and `-i` at the end passes none; both must give the same answer.
    RunCases({
        // Card 0 (its chips report no temperature, its MCU no sensors).
        {&kFinchCard, "info -t temp -i 00",
         "\tNPU ID                         : 0\n\tChip Count                     : 2\n\n"
         "\tChip Name                      : MCU\nFailed to query mcu chip: 2 info.\n\n"
         "Failed to query \"temp\" info.\n",
         ExitOf(-9005)},
        {&kFinchCard, "info -t temp -i 1", kBadCard + kInfoUsage, 215},
        {&kFinchCard, "info -t temp -i 0x1", kBadCard + kInfoUsage, 215},
        {&kFinchCard, "info -t temp -i -1", kBadCard + kInfoUsage, 215},
        {&kFinchCard, "info -t temp -i ''", kBadCard + kInfoUsage, 215},
        {&kFinchCard, "info -t temp -i", kBadCard + kInfoUsage, 215},
        // Negative as a 32-bit id, and values past 32 bits that would wrap
        // to card 0 or 1.
        {&kFinchCard, "info -t temp -i 4294967295", kBadCard + kInfoUsage, 215},
        {&kFinchCard, "info -t temp -i 4294967296", kBadCard + kInfoUsage, 215},
        {&kFinchCard, "info -t temp -i 4294967297", kBadCard + kInfoUsage, 215},
        // A chip id is checked against the card parsed before it.
        {&kFinchCard, "info -c 0 -i 0 -t temp", "Invalid chip id.\nError parameter of -c\n" + kInfoUsage, 215},
        {&kFinchCard, "info -t temp -i 0 -c 7", "Invalid chip id.\nError parameter of -c\n" + kInfoUsage, 215},
        {&kFinchCard, "info -t temp -i 0 -c 1", "This device does not support querying temp.\n", 0},
        {&kFinchCard, "info -t temp -c", "Invalid chip id.\nError parameter of -c\n" + kInfoUsage, 215},
        {&kFinchCard, "info -t temp", "\nThis command must input card id.\n" + kInfoUsage, 215},
    });
}

// Once `watch` is read, errors show the watch usage instead of the general one. These rows end in
// option parsing; RunCases leaves stopWhenOutputHas empty, so a row that got through to a display
// loop would have nothing to stop it.
TEST(InfoOptions, WatchItemsAndInterval)
{
    RunCases({
        {&kFinchCard, "info watch -d 0", "Error parameter of -d\n" + kWatchUsage, 215},
        {&kFinchCard, "info watch -d 101", "Error parameter of -d\n" + kWatchUsage, 215},
        {&kFinchCard, "info watch -d 1x", "Error parameter of -d\n" + kWatchUsage, 215},
        {&kFinchCard, "info watch -s ptx", "Error parameter of -s\n" + kWatchUsage, 215},
        {&kFinchCard, "info watch -c 0", "Invalid chip id.\nError parameter of -c\n" + kWatchUsage, 215},
        {&kFinchCard, "info watch -h", kWatchUsage, 0},
        // Outside watch the watch options are errors.
        {&kFinchCard, "info -t temp -s p", "Error parameter of -s\n" + kInfoUsage, 215},
        {&kFinchCard, "info -t temp -d 5", "Error parameter of -d\n" + kInfoUsage, 215},
    });
}

// The usage shown depends on what has been parsed so far: an error after `-t qccs` prints that
// type's text, while the same `-lane` placed before `-t` prints the general one.
TEST(InfoOptions, LaneTimeAndPhysicalId)
{
    const std::string qccs = Golden("info_qccs_usage.txt");
    const std::string qccsBw = Golden("info_qccs_bw_usage.txt");
    // The two `-time` rows around the limit differ in how far they get: 1000 passes the value
    // check and stops at the missing ids, 1001 is refused as a value. In the same way `-lane 0 -i
    // 0` has a valid lane and fails later, on the chip id.
    RunCases({
        // A finch chip has only lane 0; -lane needs -t qccs before it.
        {&kFinchCard, "info -t qccs -lane 1", "Error parameter of -lane\n" + qccs, 215},
        {&kFinchCard, "info -lane 0 -t qccs", "Error parameter of -lane\n" + kInfoUsage, 215},
        {&kFinchCard, "info -t qccs -lane 0 -i 0", "Must input parameter of chip id.\n" + qccs, 215},
        // -t and -h are one group: help for a type is not asked this way, and the
        // refusal shows the type's usage.
        {&kEgretCard, "info -t qccs-bw -h", "Error parameter of -h\n" + qccsBw, 215},
        {&kEgretCard, "info -h -t qccs-bw", kInfoUsage, 0},
        {&kEgretCard, "info -t qccs-bw -time 1000", "\nThis command must input card id and chip id.\n" + qccsBw, 215},
        {&kEgretCard, "info -t qccs-bw -time 1001", "Invalid time.\nError parameter of -time\n" + qccsBw, 215},
        {&kEgretCard, "info -t qccs-bw -time 0", "Invalid time.\nError parameter of -time\n" + qccsBw, 215},
        // No chip has physical id 7, so the host has no driver node for it.
        {&kFinchCard, "info -t phyid-remap -p 7", "Error parameter of -p\n" + kInfoUsage, 215},
        {&kFinchCard, "info -t phyid-remap -p", "Invalid phy id.\nError parameter of -p\n" + kInfoUsage, 215},
        {&kFinchCard, "info -t phyid-remap -i 0 -c 0",
         "This command must input phy id. Input parameter of -p\n" + kInfoUsage, 215},
    });
}

// Uses a Host directly because RunCases has no step for adding a file before the run.
TEST(InfoOptions, PhysicalIdNeedsItsDeviceNode)
{
    Host host;
    // An empty file is enough to stand for the node. It must be there before Run, or `-p 1` would
    // be refused just as `-p 7` is in the test above.
    host.root.WriteFile("/dev/vantrel1", "");
    auto r = host.Run(Args("info -t phyid-remap -p 1"));
    // Physical id 1 maps to chip 1 of card 0. These lines have no space after the colon, so Label
    // can not build them.
    EXPECT_EQ(r.out,
              "\tChip Physical ID              :1\n"
              "\tChip Logic ID                 :1\n"
              "\tNPU ID                        :0\n"
              "\tChip ID                       :1\n");
    EXPECT_EQ(r.exitStatus, 0);
    // Same host, node still in place: a number with a letter behind it gets the one-line refusal,
    // without the "Invalid phy id." line that a missing value adds.
    r = host.Run(Args("info -t phyid-remap -p 03x"));
    EXPECT_EQ(r.out, "Error parameter of -p\n" + kInfoUsage);
}

// A bare `set` exits with 199, unlike the 215 of a wrong option. Without `-t` the ids are still
// parsed first, and the empty type then shows as nothing after `stype=`.
TEST(SetOptions, TypeAndIds)
{
    RunCases({
        {&kFinchCard, "set", "\nThere has no options.\n" + kSetUsage, ExitOf(-9017)},
        {&kFinchCard, "set -h", kSetUsage, 0},
        {&kFinchCard, "set -c 0 -i 0", "Invalid chip id.\nError parameter of -c\n" + kSetUsage, 215},
        {&kFinchCard, "set -i 0 -c 0", "input parameter error,stype=\n" + kSetUsage, 215},
        {&kFinchCard, "set -i 0", "input parameter error,stype=\n" + kSetUsage, 215},
        {&kFinchCard, "set -t reset", "This command must input card id.\n" + kSetUsage, 215},
        {&kFinchCard, "set -t reset -c 0", "Invalid chip id.\nError parameter of -c\n" + kSetUsage, 215},
        // Accepted: on a host without a BMC the out-band reset is refused
        // before anything is asked.
        {&kFinchCard, "set -t reset -i 0 -c 0",
         "\nChip reset is not supported. Please check BMC version and IPMI driver.\n"
         "Please reboot OS to reset chip if there is no BMC.\n" +
             Label("Status", "Fail") + Label("Message", "Failed to reset chip"),
         211},
        {&kFinchCard, "set -t resets -i 0", "Error parameter of -t\n" + kSetUsage, 215},
        {&kFinchCard, "set -t reset -x 0", "Error parameter of -x\n" + kSetUsage, 215},
        {&kFinchCard, "set -t nve-level -i 0", "This device does not support setting nve-level.\n", 0},
        {&kFinchCard, "set -t nve-level -i 0 -c 0", "This device does not support setting nve-level.\n", 0},
        // Card-level rows that exist only to ask for the chip.
        {&kFinchCard, "set -t create-vnpu -i 0", "Must input parameter of chip id.\n" + kCreateFinchUsage, 215},
        {&kEgretCard, "set -t revocate -i 0", "Must input parameter of chip id.\n" + kRevocateUsage, 215},
    });
}

// How far a row gets shows which check it hits: `-m 1` is a valid value and fails on the absent
// `-d`, while `-m 01` is refused itself, although card ids may have leading zeros.
TEST(SetOptions, Values)
{
    // The cpu-num-cfg rows leave the middle, first and last field empty in turn. 3:1:0 has its
    // three fields but adds up to 4, not 8. 257 cut to one byte would read as 1, which is why the
    // size is checked.
    RunCases({
        {&kFinchCard, "set -t ecc-enable -i 0 -d 1", kEccSet, 0},
        {&kFinchCard, "set -t ecc-enable -i 0 -d 2", "Error parameter of -d\n" + kEccUsage, 215},
        {&kFinchCard, "set -t ecc-enable -i 0 -d 10", "Error parameter of -d\n" + kEccUsage, 215},
        {&kFinchCard, "set -t ecc-enable -i 0 -d", "Error parameter of -d\n" + kEccUsage, 215},
        {&kFinchCard, "set -t ecc-enable -i 0 -m 1", "Must input parameter of -d.\n" + kEccUsage, 215},
        {&kFinchCard, "set -t ecc-enable -i 0 -m 01", "Error parameter of -m\n" + kEccUsage, 215},
        {&kFinchCard, "set -t ecc-enable -i 0 -m 2", "Error parameter of -m\n" + kEccUsage, 215},
        {&kFinchCard, "set -t ecc-enable -i 0 -v 1", "Error parameter of -v\n" + kEccUsage, 215},
        {&kFinchCard, "set -t vnpu-svm -i 0 -c 0 -v 12a", "Error parameter of -v\n" + kSetUsage, 215},
        {&kFinchCard, "set -t vnpu-svm -i 0 -c 0 -v 12", Label("Status", "OK") + Label("Message", "Set chip vnpu-svm successfully"), 0},
        // Well formed, but a finch chip has 8 CPUs to share.
        {&kFinchCard, "set -t cpu-num-cfg -i 0 -c 0 -v 3:1:0", "Error parameter of -v\n" + kCpuNumUsage, 215},
        {&kFinchCard, "set -t cpu-num-cfg -i 0 -c 0 -v 3::0", "Error parameter of -v\n" + kCpuNumUsage, 215},
        {&kFinchCard, "set -t cpu-num-cfg -i 0 -c 0 -v :3:1", "Error parameter of -v\n" + kCpuNumUsage, 215},
        {&kFinchCard, "set -t cpu-num-cfg -i 0 -c 0 -v 3:1:", "Error parameter of -v\n" + kCpuNumUsage, 215},
        // A number stored in one byte must fit it.
        {&kFinchCard, "set -t cpu-num-cfg -i 0 -c 0 -v 3:257:0", "Error parameter of -v\n" + kCpuNumUsage, 215},
        // Accepted; this card's chips do not describe themselves, so no vNPUs.
        {&kFinchCard, "set -t destroy-vnpu -i 0 -c 0 -v 5", "This device does not support setting destroy-vnpu.\n", 0},
        {&kFinchCard, "set -t destroy-vnpu -i 0 -c 0 -v v5", "Error parameter of -v\n" + kDestroyUsage, 215},
    });
}

// A row expecting kNoCreate is one where the option was accepted, since that text comes from the
// handler. Group 3 is accepted and 4 is not. A type that takes no `-g` says so and exits with 0,
// without a usage.
TEST(SetOptions, VgroupAndTemplates)
{
    // The same template name can be right or wrong by chip: vir16 is refused on finch and accepted
    // on heron.
    RunCases({
        {&kFinchCard, "set -t create-vnpu -i 0 -c 0 -g 3", kNoCreate, 0},
        {&kFinchCard, "set -t create-vnpu -i 0 -c 0 -g 4", "Error parameter of -g\n" + kCreateFinchUsage, 215},
        {&kFinchCard, "set -t create-vnpu -i 0 -c 0 -g -1", "Error parameter of -g\n" + kCreateFinchUsage, 215},
        {&kFinchCard, "set -t create-vnpu -i 0 -c 0 -g 1x", "Error parameter of -g\n" + kCreateFinchUsage, 215},
        {&kFinchCard, "set -t ecc-enable -i 0 -g 1", "This device does not support setting ecc-enable with -g.\n", 0},
        {&kEgretCard, "set -t create-vnpu -i 0 -c 0 -g 1",
         "This device does not support setting create-vnpu with -g.\n", 0},
        {&kFinchCard, "set -t create-vnpu -i 0 -c 0 -f vir04_3c", kNoCreate, 0},
        {&kFinchCard, "set -t create-vnpu -i 0 -c 0 -f vir16", "Error parameter of -f\n" + kCreateFinchUsage, 215},
        {&kHeronCard, "set -t create-vnpu -i 0 -c 0 -f vir16", kNoCreate, 0},
        // Egret names depend on the board (board id 16 here).
        {&kEgretCard, "set -t create-vnpu -i 0 -c 0 -f vir05_1c_16g", kNoCreate, 0},
        {&kEgretCard, "set -t create-vnpu -i 0 -c 0 -f vir05_1c_8g", "Error parameter of -f\n" + kCreateEgretUsage, 215},
    });
}

TEST(SetOptions, FilePaths)
{
    // Printed ahead of the "Error parameter of -f" line when a path holds a character outside the
    // listed set, such as `$`.
    const std::string special = Label("Message", "The file path contains special characters.") +
                                Label("Available characters", "Letters, Digits, Underscores, Dots, Slash and Hyphens.");
    // The boundary length: 256 letters are refused by the option, and the 255 left by substr(1) go
    // on to the handler.
    const std::string longPath(256, 'a');
    // The handler's refusal has no "Error parameter of -f" line, which is how these rows tell it
    // from a refusal by the option.
    const std::string kNoFolder = "File path does not exist or is not absolute path.\n";
    RunCases({
        // Accepted by the option, refused by the handler: no such folder here.
        {&kFinchCard, "set -t sys-log-dump -f /var/log/npu", kNoFolder + kSetUsage, 215},
        {&kFinchCard, "set -t sys-log-dump -f /var/log/n$pu", special + "Error parameter of -f\n" + kSetUsage, 215},
        {&kFinchCard, "set -t sys-log-dump -f " + longPath,
         Label("Message", "File path is too long. Length should not be greater than 256.") +
             "Error parameter of -f\n" + kSetUsage,
         215},
        {&kFinchCard, "set -t sys-log-dump -f " + longPath.substr(1), kNoFolder + kSetUsage, 215},
    });
}

// For this type `-i` is a vNPU id, not a card id: 7 is accepted although the machine has just card
// 0.
TEST(SetOptions, ResetVnpuTakesAVnpuIdForTheCard)
{
    // Chip 0 of the card lists one vNPU, id 7 (a count, then the ids).
    std::string machine = kEgretCard;
    // Inserting before "[chip 1]" puts the line at the end of the chip 0 section. The low 32 bits
    // of the value are the count, 1, and the high 32 bits the id, 7. If the header text changed,
    // find would return npos and insert would throw.
    machine.insert(machine.find("[chip 1]"), "device_info.52.1 = 0x0000000700000001\n\n");
    // Id 7 gets as far as the question, finds no answer on the empty input and exits with 200. Id
    // 8 is not in the list and is refused before anything is asked.
    RunCases({
        {&machine, "set -t reset-vnpu -i 7",
         "Resetting the vnpu may cause a system hang or abnormal reset during service running.\n"
         "Are you sure you want to continue resetting?(Y/N)\n",
         ExitOf(-9016)},
        {&machine, "set -t reset-vnpu -i 8",
         "Invalid vnpu id.\nError parameter of -i\nUsage: npuctl set -t reset-vnpu [Options...]\n\nOptions:\n"
         "       -i %d          Vnpu ID\n",
         215},
    });
}

// tls-cert-period needs a chip: with the card alone it is an error that names the type, and adding
// `-c 0` makes it succeed. ecc-info works at card level on egret, while lark answers "not
// supported" with status 0.
TEST(ClearOptions, Flow)
{
    RunCases({
        {&kFinchCard, "clear", "\nThere has no options.\n" + kClearUsage, ExitOf(-9017)},
        {&kFinchCard, "clear -h", kClearUsage, 0},
        {&kLarkCard, "clear -t ecc-info -i 0", "This device does not support clearing ecc-info.\n", 0},
        {&kEgretCard, "clear -t ecc-info -i 0", Label("Status", "OK") + Label("Message", "Clear ecc-info successfully."), 0},
        {&kEgretCard, "clear -t tls-cert-period -i 0",
         "Error parameter in clear card info, type: \"tls-cert-period\".\n" + kClearUsage, 215},
        {&kEgretCard, "clear -t tls-cert-period -i 0 -c 0",
         Label("Status", "OK") + Label("Message", "Clear tls-cert-period successfully."), 0},
        {&kEgretCard, "clear -c 0 -i 0", "Invalid chip id.\nError parameter of -c\n" + kClearUsage, 215},
        {&kEgretCard, "clear -i 0", "input parameter error,stype=\n" + kClearUsage, 215},
    });
}

// The statuses differ from the other commands: a bare `upgrade` gives 215 where `set` and `clear`
// give 199, and an unsupported type gives 217 (-9255 & 0xff) rather than 0. Here `-h` may follow
// `-t`, which `info` refuses.
TEST(UpgradeOptions, Flow)
{
    // A missing card id prints the usage, but a missing file path or type gives just its one
    // message.
    RunCases({
        {&kFinchCard, "upgrade", "\nThere has no options.\n" + kUpgradeUsage, 215},
        {&kFinchCard, "upgrade -h", kUpgradeUsage, 0},
        {&kFinchCard, "upgrade -t mcu -h", kUpgradeUsage, 0},
        {&kFinchCard, "upgrade -t mcu -f x", "\nThis command must input card id.\n" + kUpgradeUsage, 215},
        {&kFinchCard, "upgrade -t foo -i 0", "Error parameter of -t\n" + kUpgradeUsage, 215},
        {&kFinchCard, "upgrade -t mcu -i 0 -f a;b",
         Label("Message", "The file path contains special characters.") +
             Label("Available characters", "Letters, Digits, Underscores, Dots, Slash and Hyphens.") +
             "Error parameter of -f\n" + kUpgradeUsage,
         215},
        {&kFinchCard, "upgrade -t bootloader -i 0", "This device does not support upgrading bootloader.\n",
         ExitOf(-9255)},
        {&kFinchCard, "upgrade -t mcu -q mcu -i 0", "This command must input file path.\n", 215},
        {&kFinchCard, "upgrade -i 0", "\nParameter error.\n", 215},
    });
}

}  // namespace
}  // namespace npuctl_test
