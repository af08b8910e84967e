// The device program zdprof_collector_device run on the simulated machine of
// a temporary tree: a card description for the driver stand-in, and (for the
// control-CPU job) a fake collection program and script in the tree that
// record every call and act out the operations.
#ifndef DEVPROF_TESTS_COLLECTOR_DEVICE_FIXTURE_H
#define DEVPROF_TESTS_COLLECTOR_DEVICE_FIXTURE_H

#include <chrono>
#include <string>
#include <vector>

#include "collect/collector/collector_fixture.h"
#include "prof_log_fixture.h"
#include "testsupport/run_program.h"

namespace devproftest {

class CollectorDeviceTest : public ProfLogTest {
protected:
    static constexpr const char *kFake = "/fake";
    static constexpr const char *kDataDir = "/var/log/npu/profiling/0";

    CollectorDeviceTest()
    {
        tree_.WriteFile("/usr/bin/sudo", "#!/bin/sh\nexec \"$@\"\n", 0755);
        tree_.WriteFile(std::string(kFake) + "/calls", "");
        Script("");
    }

    // The fake script; `recordExtra` runs in the record operation before it
    // waits to be killed. Every call is noted as its arguments joined by '|'.
    // The driver stops the collection after a fixed number of its own
    // periods, however far the record call got: with `recordExtra`, the kill
    // call (which the stop makes) first waits until the record call has
    // acted it out, however slowly it started.
    void Script(const std::string &recordExtra) const
    {
        const std::string fake = tree_.Path(kFake);
        tree_.WriteFile("/var/prof_collect.sh",
                        "#!/bin/sh\n"
                        "F='" + fake + "'\n"
                        "line=''\n"
                        "for a in \"$@\"; do line=\"$line|$a\"; done\n"
                        "echo \"$line\" >> \"$F/calls\"\n"
                        "case \"$1\" in\n"
                        "--record) " + recordExtra + "\n"
                        "  : > \"$F/record.ready\"; echo $$ > \"$F/record.pid\"; exec sleep 60 ;;\n"
                        "--script) cat \"$2\" ;;\n"
                        "--kill) " +
                            (recordExtra.empty() ? std::string()
                                                 : "i=0; while [ ! -e \"$F/record.ready\" ] && [ $i -lt 3000 ]; do "
                                                   "sleep 0.01; i=$((i+1)); done\n  ") +
                            "[ -e \"$F/kill_fails\" ] && exit 1\n"
                        "  [ -e \"$F/record.pid\" ] && kill $(cat \"$F/record.pid\"); rm -f \"$F/record.pid\" ;;\n"
                        "esac\n"
                        "exit 0\n",
                        0755);
    }

    // Script calls of one operation, each as its '|'-joined arguments after
    // the operation.
    std::vector<std::string> CallsOf(const std::string &op) const
    {
        std::vector<std::string> hits;
        const std::string head = "|" + op;
        for (const auto &line : tree_.ReadLines(std::string(kFake) + "/calls")) {
            if (line.compare(0, head.size(), head) == 0 && (line.size() == head.size() || line[head.size()] == '|')) {
                hits.push_back(line.substr(head.size()));
            }
        }
        return hits;
    }

    // Runs the device program on a card whose [machine] section has these
    // keys (besides the report file and the event group), under this sleep
    // scale; `seconds` receives how long it ran.
    testsupport::ProgramResult Run(const std::string &machineKeys, std::vector<std::string> args,
                                   const std::string &sleepScale = "0.1", double *seconds = nullptr)
    {
        tree_.WriteFile("/card.machine", "[machine]\nplatform = rc\nprof_report_file = reported.bin\n"
                                         "esched_grp.prof_zdprof_grp = 12\n" +
                                             machineKeys + "[chip 0]\n");
        args.insert(args.begin(), testsupport::BuiltProgram("zdprof_collector_device"));
        testsupport::ProgramOptions options;
        options.env = {"ZENTRA_SIM_MACHINE=" + tree_.Path("/card.machine"), "ZENTRA_SLEEP_SCALE=" + sleepScale,
                       "ZENTRA_SIM_CALL_LOG=" + tree_.Path("/calls.log")};
        options.stopDeadlineMs = 90000;
        const auto begin = std::chrono::steady_clock::now();
        auto result = testsupport::RunProgram(args, options);
        if (seconds != nullptr) {
            *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        }
        return result;
    }

    // Everything that reached channel 145 for files whose name starts with `prefix`.
    std::string ChannelData(const std::string &prefix, size_t *records = nullptr) const
    {
        size_t torn = 0;
        std::string data;
        size_t count = 0;
        for (const auto &r : ReadChannel145(tree_.Path("/reported.bin"), &torn)) {
            if (r.fileName.compare(0, prefix.size(), prefix) == 0) {
                data += r.data;
                ++count;
            }
        }
        EXPECT_EQ(torn, 0u);
        if (records != nullptr) {
            *records = count;
        }
        return data;
    }
};

}  // namespace devproftest

#endif
