#include "seam/process_group.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zentra {

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(10);

// The state and process group of /proc/<name>/stat; false when it can not
// be read (the process is gone).
bool StateAndGroup(const char *name, char &state, long &group)
{
    char path[64];
    (void)std::snprintf(path, sizeof(path), "/proc/%s/stat", name);
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) {
        return false;
    }
    char line[512];
    const size_t n = std::fread(line, 1, sizeof(line) - 1, f);
    (void)std::fclose(f);
    line[n] = '\0';
    // The name may hold blanks and parentheses: the fields follow the last ')'.
    const char *close = std::strrchr(line, ')');
    long parent = 0;
    return close != nullptr && std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) == 3;
}

}  // namespace

bool GroupRuns(pid_t group)
{
    // No member at all, zombies included: the common answer, without a
    // look through the process table.
    if (group <= 0 || kill(-group, 0) != 0) {
        return false;
    }
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return true;
    }
    bool runs = false;
    while (const dirent *e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') {
            continue;
        }
        char state = 0;
        long member = 0;
        if (StateAndGroup(e->d_name, state, member) && member == group && state != 'Z' && state != 'X') {
            runs = true;
            break;
        }
    }
    closedir(proc);
    return runs;
}

int ExitedUnreaped(pid_t pid, bool hang)
{
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (hang ? 0 : WNOHANG)) == 0) {
            return info.si_pid == pid ? 1 : 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool GroupGoneWithin(pid_t group, uint64_t waitUs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(waitUs);
    while (GroupRuns(group)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kLookEvery);
    }
    return true;
}

GroupEnd EndGroup(pid_t group, uint64_t termWaitUs, uint64_t killWaitUs, const GroupSignalNote &note)
{
    if (!GroupRuns(group)) {
        return GroupEnd::NothingLeft;
    }
    const struct {
        int sig;
        uint64_t waitUs;
    } steps[] = {{SIGTERM, termWaitUs}, {SIGKILL, killWaitUs}};
    for (const auto &step : steps) {
        const int err = (kill(-group, step.sig) == 0 || errno == ESRCH) ? 0 : errno;
        if (note) {
            note(step.sig, err);
        }
        if (err != 0) {
            // SIGKILL would be refused the same way.
            return GroupRuns(group) ? GroupEnd::LeftBehind : GroupEnd::Ended;
        }
        if (GroupGoneWithin(group, step.waitUs)) {
            return GroupEnd::Ended;
        }
    }
    return GroupEnd::LeftBehind;
}

}  // namespace zentra
