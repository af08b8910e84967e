// Tests that run a device process against prof_host_receiver, the host's end
// of the profiling service, started beside the test in its temporary tree
// (<tree>/host).
#ifndef DEVPROF_TESTS_HOST_RECEIVER_FIXTURE_H
#define DEVPROF_TESTS_HOST_RECEIVER_FIXTURE_H

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "prof_log_fixture.h"
#include "testsupport/run_program.h"
#include "testsupport/wait.h"

namespace devproftest {

class HostReceiverTest : public ProfLogTest {
protected:
    // Starts the receiver beside the test for that many sessions one after
    // the other; returns its process id.
    int StartReceiver(int sessions = 1)
    {
        dir_ = tree_.Path("/host");
        tree_.WriteFile("/host/.keep", "");
        receiver_ = std::thread([this, sessions] {
            receiverResult_ = testsupport::RunProgram(
                {testsupport::BuiltProgram("prof_host_receiver"), "0", dir_, std::to_string(sessions)});
            receiverDone_ = true;
        });
        (void)testsupport::WaitUntil([&] { return tree_.Exists("/host/ready") || receiverDone_; });
        return tree_.Exists("/host/ready") ? std::stoi(tree_.ReadFile("/host/ready")) : -1;
    }
    // Waits for the receiver; a receiver still waiting after the time is ended.
    void JoinReceiver(int pid)
    {
        (void)testsupport::WaitUntil([&] { return receiverDone_.load(); });
        if (!receiverDone_ && pid > 0) {
            kill(pid, SIGKILL);
        }
        receiver_.join();
    }
    std::vector<std::string> ReceiverLines() const { return tree_.ReadLines("/host/receiver.log"); }

    std::string dir_;
    std::thread receiver_;
    std::atomic<bool> receiverDone_{false};
    testsupport::ProgramResult receiverResult_;
};

}  // namespace devproftest

#endif
