// Our own helper programs (stand-ins, demos, test writers and drivers) share
// one command-line contract: -h and --help print the usage on standard
// output and exit 0, never taken as a folder or file name; a bad command
// line exits 2 with the usage on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

struct Helper {
    const char *program;
    // Arguments no reading of the command line accepts; empty when the
    // program takes any arguments at all (a stand-in that records them). A
    // program with more than one such case has a row for each.
    std::vector<std::string> bad;
};

const Helper kHelpers[] = {
    {"zentra_sim_host", {}},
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
    {"vcmi_fake_log_report", {}},
    {"vcmi_lock_taker", {"lock", "watched", "text", "many", "10", "mark"}},
    {"npuctl_lock_try", {"folder"}},
    {"npuctl_lock_try", {"folder", "name", "many"}},
    {"npuctl_prompt", {"extra"}},
    {"ztrace_host_client", {"extra"}},
    {"ztrace_server_harness", {"lib.so", "not-a-device"}},
    {"ztrace_client_prog", {"save", "1", "x", "2"}},
    {"ztrace_monitor_prog", {}},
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
};

TEST(HelperPrograms, HelpAndBadCommandLines)
{
    for (const Helper &h : kHelpers) {
        testsupport::Sysroot root;
        testsupport::ProgramOptions opts;
        opts.workDir = root.Root();
        // Anything that would wait on a device or a peer is stopped: a helper
        // that took the option for a name would be running, not answering.
        opts.stopWhenOutputHas = "never printed";
        opts.stopDeadlineMs = 20000;
        const std::string program = testsupport::BuiltProgram(h.program);
        for (const char *help : {"-h", "--help"}) {
            testsupport::ProgramResult r = testsupport::RunProgram({program, help}, opts);
            EXPECT_EQ(r.exitStatus, 0) << h.program << " " << help << "\n" << r.err;
            EXPECT_EQ(r.out.rfind(std::string("usage: ") + h.program, 0), 0u) << h.program << " " << help << "\n"
                                                                              << r.out;
            EXPECT_FALSE(root.Exists(std::string("/") + help)) << h.program << " made a file or folder of " << help;
        }
        if (h.bad.empty()) {
            continue;
        }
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
