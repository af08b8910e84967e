// Our own helper programs (stand-ins, demos, test writers and drivers) share
// one command-line contract: -h and --help print the usage on standard
// output and exit 0, never taken as a folder or file name; a bad command
// line exits 2 with the usage on standard error. Which programs are helpers
// the build says (<build>/helper-programs.txt: every program it makes that
// is no product, test, benchmark or fuzz target), so a new one is held to
// the contract as soon as it is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

struct Helper {
    const char *program;
    // Arguments no reading of the command line accepts. A program with more
    // than one such case has a row for each.
    std::vector<std::string> bad;
};

// Programs whose job is to take any argument at all, so no command line is
// bad for them; they still answer -h and --help.
const std::set<std::string> kAnyArguments = {
    // The collector stand-in of the card library's tests: it records
    // whatever command line the library starts a collector with.
    "vcmi_fake_log_report",
};

// Products held to the same answers as the helpers.
const std::set<std::string> kProducts = {"bbox_parse"};

const Helper kHelpers[] = {
    {"zentra_sim_host", {"--no-such-option"}},
    {"zentra_sim_host", {"tree", "extra"}},
    {"zentra_sim_collector", {"--no-such-option"}},
    {"zentra_sim_collector", {"status", "-d", "0"}},
    {"bounds_demo", {"--no-such-option"}},
    {"bbox_parse", {"rdr", "image"}},
    {"bbox_parse", {"no-such-kind", "image", "out"}},
    {"kyn_device_sim", {"root", "extra"}},
    {"bbox_make_corpus", {"--samples"}},
    {"keyvault_demo", {"peers", "pki", "port", "2"}},
    {"vcmi_demo", {"extra"}},
    {"vcmi_mcu_demo", {"extra"}},
    {"vcmi_lock_taker", {"lock", "watched", "text", "many", "10", "mark"}},
    {"npuctl_lock_try", {"folder"}},
    {"npuctl_lock_try", {"folder", "name", "many"}},
    {"npuctl_prompt", {"extra"}},
    {"ztrace_host_client", {"extra"}},
    {"ztrace_server_harness", {"lib.so", "not-a-device"}},
    {"ztrace_client_prog", {"save", "1", "x", "2"}},
    {"ztrace_monitor_prog", {"--no-such-option"}},
    {"ztrace_monitor_prog", {"library", "extra"}},
    {"ztrace_fork_prog", {"0"}},
    {"cms_pki_helper", {"fakekey", "8", "out.der"}},
    {"osal_fifo_peer", {"other", "0", "a", "b"}},
    {"osal_proc_child", {"exit"}},
    {"osal_proc_child", {"exit", "many"}},
    {"osal_proc_child", {"signal", "0"}},
    {"osal_prio_as_user", {"extra"}},
    {"platform_fd_list", {"extra"}},
    {"keyagent_conf_signer", {"conf"}},
    {"keyagent_ksf_worker", {"main", "backup"}},
    {"keyagent_ksf_worker", {"main", "backup", "first", "2"}},
    {"keyagent_log_probe", {"conf", "1"}},
    {"keyagent_log_probe", {"-", "1", "1", "text", "nosuchlog"}},
    {"keyagent_log_probe", {"-", "many", "1", "text"}},
    {"zdump_writer", {"local", "a.bin"}},
    {"zdump_writer", {"--no-such-option"}},
    {"zdump_receiver", {"device", "folder"}},
    {"zdx_test_daemon", {"7", "component"}},
    // A behaviour it does not know, or one without what it needs, is a slip:
    // served, it would answer nothing and look like a component that works.
    {"zdx_test_daemon", {"13", "1=nosuchbehaviour"}},
    {"zdx_test_daemon", {"13", "1=reply"}},
    {"zdx_test_daemon", {"13", "1="}},
    {"zdx_test_daemon", {"13", "1=hold:"}},
    {"zdx_hdc_echo", {"7"}},
    {"zdx_msg_peer", {"send-text"}},
    {"zdx_msg_peer", {"recv-files", "sock", "name", "folder", "many"}},
    {"devprof_load_probe", {"library"}},
    {"prof_aicpu_api_device", {"--library"}},
    // The bad call is refused before the library loads or any call runs.
    {"prof_aicpu_api_device", {"no-such-library.so", "stop", "nosuchcall:1"}},
    {"prof_aicpu_api_device", {"no-such-library.so", "report:t:8:3x"}},
    {"prof_aicpu_reporter", {"module", "tag:many"}},
    {"prof_aicpu_reporter", {"module", "tag:8:3x"}},
    {"prof_dictionary_device", {"pid"}},
    {"prof_host_receiver", {"device", "folder"}},
    {"prof_hwmem_device", {"0"}},
    {"zdprof_collector_device", {"--no-such-option"}},
    {"nanojson_check", {"--sorted"}},
    {"zdprof_channel_read", {"146", "file"}},
    // A size past its 256-byte buffer would let gets_s write beyond it.
    {"bounds_gets_lines", {"257"}},
    {"bounds_gets_lines", {"2147483648"}},
    {"bounds_gets_lines", {"sixteen"}},
    {"bounds_gets_lines", {"-q"}},
    {"bounds_gets_lines", {"16", "extra"}},
    {"bounds_scan_stdin", {"no-such-mode"}},
    {"bounds_scan_stdin", {"words", "extra"}},
};

// The helper programs of the build, one a line as the build wrote them.
std::vector<std::string> BuildHelpers()
{
    std::vector<std::string> names;
    std::ifstream in(testsupport::BuiltPath("helper-programs.txt"));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    return names;
}

bool HasRow(const std::string &program)
{
    return std::any_of(std::begin(kHelpers), std::end(kHelpers),
                       [&program](const Helper &h) { return program == h.program; });
}

// Every helper the build makes is in the table, or said to take any
// argument; every row is of a helper the build makes, or of a product held
// to the same answers.
TEST(HelperPrograms, EveryHelperOfTheBuildIsCovered)
{
    const std::vector<std::string> helpers = BuildHelpers();
    // The list is the build's and not empty: the host tree writer is in it.
    ASSERT_NE(std::find(helpers.begin(), helpers.end(), "zentra_sim_host"), helpers.end())
        << testsupport::BuiltPath("helper-programs.txt");
    for (const std::string &program : helpers) {
        EXPECT_TRUE(HasRow(program) || kAnyArguments.count(program) == 1)
            << program << " is a helper program of the build without a bad command line in kHelpers"
            << " (or, when it takes any argument, a place in kAnyArguments)";
        EXPECT_FALSE(HasRow(program) && kAnyArguments.count(program) == 1)
            << program << " takes any argument, yet has a bad command line";
    }
    const std::set<std::string> built(helpers.begin(), helpers.end());
    for (const Helper &h : kHelpers) {
        EXPECT_TRUE(built.count(h.program) == 1 || kProducts.count(h.program) == 1)
            << h.program << " has a row but is no helper program of the build";
    }
}

// Anything that would wait on a device or a peer is stopped: a helper that
// took the option for a name would be running, not answering.
testsupport::ProgramOptions StoppedIn(const testsupport::Sysroot &root)
{
    testsupport::ProgramOptions opts;
    opts.workDir = root.Root();
    opts.stopWhenOutputHas = "never printed";
    opts.stopDeadlineMs = 20000;
    return opts;
}

TEST(HelperPrograms, Help)
{
    std::set<std::string> programs = kProducts;
    for (const std::string &program : BuildHelpers()) {
        programs.insert(program);
    }
    for (const std::string &name : programs) {
        testsupport::Sysroot root;
        const testsupport::ProgramOptions opts = StoppedIn(root);
        const std::string program = testsupport::BuiltProgram(name);
        for (const char *help : {"-h", "--help"}) {
            testsupport::ProgramResult r = testsupport::RunProgram({program, help}, opts);
            EXPECT_EQ(r.exitStatus, 0) << name << " " << help << "\n" << r.err;
            EXPECT_EQ(r.out.rfind("usage: " + name, 0), 0u) << name << " " << help << "\n" << r.out;
            EXPECT_FALSE(root.Exists(std::string("/") + help)) << name << " made a file or folder of " << help;
        }
    }
}

TEST(HelperPrograms, BadCommandLines)
{
    for (const Helper &h : kHelpers) {
        testsupport::Sysroot root;
        const testsupport::ProgramOptions opts = StoppedIn(root);
        const std::string program = testsupport::BuiltProgram(h.program);
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), h.bad.begin(), h.bad.end());
        testsupport::ProgramResult r = testsupport::RunProgram(argv, opts);
        EXPECT_EQ(r.exitStatus, 2) << h.program << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("usage: ") + h.program), std::string::npos) << h.program << "\n" << r.err;
        EXPECT_EQ(r.out, "") << h.program;
    }
}

// Programs that take no argument list of their own refuse a missing or an
// empty one alike.
TEST(HelperPrograms, MissingArguments)
{
    for (const char *program : {"zentra_sim_host", "zentra_sim_collector", "bbox_parse", "kyn_device_sim", "bbox_make_corpus", "keyvault_demo",
                                "vcmi_lock_taker", "ztrace_server_harness", "ztrace_monitor_prog", "cms_pki_helper",
                                "osal_proc_child", "keyagent_conf_signer", "zdump_writer", "zdump_receiver",
                                "zdx_test_daemon", "devprof_load_probe", "prof_host_receiver", "prof_hwmem_device",
                                "nanojson_check", "zdprof_channel_read"}) {
        testsupport::ProgramResult r = testsupport::RunProgram({testsupport::BuiltProgram(program)});
        EXPECT_EQ(r.exitStatus, 2) << program;
        EXPECT_NE(r.err.find("usage: "), std::string::npos) << program << "\n" << r.err;
    }
}

}  // namespace
