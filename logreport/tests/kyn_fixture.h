// A host for kynpureport runs: a host tree (sysroot) with or without the
// container marker, a simulated machine of four devices (logical ids 0..3)
// and the real binary run against them.
#ifndef LOGREPORT_TESTS_KYN_FIXTURE_H
#define LOGREPORT_TESTS_KYN_FIXTURE_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"
#include "testsupport/wait.h"

namespace kyn_test {

inline std::string Machine(int chips)
{
    std::string text = "[machine]\nplatform = ep\n\n[card 0]\nslot = 0\n";
    for (int i = 0; i < chips; ++i) {
        text += "\n[chip " + std::to_string(i) + "]\ncard = 0\n";
    }
    return text;
}

inline const std::string kFourDevices = Machine(4);

inline std::string Golden(const std::string &name)
{
    std::ifstream in(testsupport::SourcePath("logreport/tests/golden/" + name));
    EXPECT_TRUE(in.good()) << "golden file " << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Bytes as the device end records them: two lower-case hex digits each.
inline std::string Hex(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char b[3];
        std::snprintf(b, sizeof(b), "%02x", c);
        out += b;
    }
    return out;
}

// Every path below dir, relative, in order.
inline std::vector<std::string> Tree(const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        out.push_back(std::filesystem::relative(e.path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The one export root a run made below its working folder.
inline std::string ExportRoot(const std::string &work)
{
    std::vector<std::string> roots;
    for (const auto &e : std::filesystem::directory_iterator(work)) {
        roots.push_back(e.path().string());
    }
    EXPECT_EQ(roots.size(), 1U);
    return roots.empty() ? "" : roots[0];
}

// The export root names (local time, one per second) of the next `seconds`
// seconds, from one second ago: where a run started now will put its root.
inline std::vector<std::string> NextRootNames(int seconds)
{
    std::vector<std::string> out;
    time_t now = time(nullptr);
    for (time_t t = now - 1; t < now + seconds; ++t) {
        struct tm tm {};
        localtime_r(&t, &tm);
        char name[80];  // room for any field value, so the name is never cut
        std::snprintf(name, sizeof(name), "%04d-%02d-%02d-%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        out.push_back(name);
    }
    return out;
}

// "a b c" as {"a", "b", "c"}.
inline std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// The device end of the simulated machine (kyn_device_sim) serving the
// tool's requests from a device folder; stopped with the test. What it
// writes on standard error goes to <device root>/stderr, and to the test's
// standard error when it is stopped.
class DeviceSim {
public:
    DeviceSim(const std::string &deviceRoot, const std::vector<std::string> &env) : errPath_(deviceRoot + "/stderr")
    {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        std::string prog = testsupport::BuiltProgram("kyn_device_sim");
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(127);
            }
            for (const auto &e : env) {
                putenv(const_cast<char *>(e.c_str()));
            }
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (err >= 0) {
                dup2(err, STDERR_FILENO);
            }
            char *const args[] = {prog.data(), const_cast<char *>(deviceRoot.c_str()), nullptr};
            testsupport::ExecProgram(args);
            _exit(127);
        }
        close(out[1]);
        // The tool does not retry a connect: wait until every server listens.
        std::string text;
        pollfd p{out[0], POLLIN, 0};
        while (text.find("ready") == std::string::npos && poll(&p, 1, 20000) > 0) {
            char buf[64];
            ssize_t n = read(out[0], buf, sizeof(buf));
            if (n <= 0) {
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        ready_ = text.find("ready") != std::string::npos;
    }
    // What it wrote on standard error (a sanitizer's report, a script it
    // refused) goes to the test's once it ended, so none of it is lost with
    // the tree.
    ~DeviceSim()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        const std::string errors = Errors();
        if (!errors.empty()) {
            std::fprintf(stderr, "kyn_device_sim, standard error:\n%s", errors.c_str());
        }
    }
    DeviceSim(const DeviceSim &) = delete;
    DeviceSim &operator=(const DeviceSim &) = delete;

    bool Ready() const { return ready_; }

    // Its exit status once it ended by itself within the wait, else -1 (it
    // is still running, or ended by a signal).
    int ExitStatus()
    {
        int status = 0;
        const bool ended = pid_ > 0 && testsupport::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Errors() const
    {
        std::ifstream in(errPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string errPath_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

class Host {
public:
    explicit Host(const std::string &machine = kFourDevices) { root.WriteFile("/sim/test.machine", machine); }

    void Container() const { root.WriteFile("/.dockerenv", ""); }

    std::string MachinePath() const { return root.Path("/sim/test.machine"); }

    std::vector<std::string> Env() const
    {
        return {"ZENTRA_SYSROOT=" + root.Root(), "ZENTRA_SIM_MACHINE=" + MachinePath(), "ZENTRA_SIM_FORCE=",
                "ZENTRA_SIM_CALL_LOG=", "ZENTRA_SIM_YLOG=" + root.Path("/ylog.txt"), "ZENTRA_SLEEP_SCALE=0.01"};
    }

    testsupport::ProgramResult Run(const std::vector<std::string> &args, const std::string &workDir = "") const
    {
        std::vector<std::string> argv{testsupport::BuiltProgram("kynpureport")};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::ProgramOptions opts;
        opts.env = Env();
        // An export writes below the working folder: keep it in the tree.
        opts.workDir = workDir.empty() ? root.Path("/work") : workDir;
        if (workDir.empty() && !root.Exists("/work")) {
            root.WriteFile("/work/.keep", "");
        }
        return testsupport::RunProgram(argv, opts);
    }

    // What a device answers: files below /device/dev<id>/ of the tree.
    void DeviceFile(int device, const std::string &name, const std::string &content) const
    {
        root.WriteFile("/device/dev" + std::to_string(device) + "/" + name, content);
    }

    // Starts the device end; false when it did not come up.
    bool StartDevices()
    {
        root.WriteFile("/device/requests", "");
        std::vector<std::string> env = Env();
        for (auto &e : env) {
            if (e.rfind("ZENTRA_SIM_YLOG=", 0) == 0) {
                e = "ZENTRA_SIM_YLOG=" + root.Path("/device-ylog.txt");
            }
        }
        devices = std::make_unique<DeviceSim>(root.Path("/device"), env);
        return devices->Ready();
    }

    // Requests the devices received: "<component> <device> <payload hex>".
    std::vector<std::string> Requests() const { return root.ReadLines("/device/requests"); }

    std::string Syslog() const { return root.Exists("/var/log/syslog") ? root.ReadFile("/var/log/syslog") : ""; }

    testsupport::Sysroot root;
    std::unique_ptr<DeviceSim> devices;
};

}  // namespace kyn_test

#endif
