#include "seam/process_group.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zentra {

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(10);

// Whether the process of /proc/<name>/stat has ended (a zombie, or dead);
// true when it can not be read (the process is gone).
bool Ended(const char *name)
{
    char path[64];
    (void)std::snprintf(path, sizeof(path), "/proc/%s/stat", name);
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) {
        return true;
    }
    char line[512];
    const size_t n = std::fread(line, 1, sizeof(line) - 1, f);
    (void)std::fclose(f);
    line[n] = '\0';
    // The name may hold blanks and parentheses: the state follows the last ')'.
    const char *close = std::strrchr(line, ')');
    char state = 0;
    if (close == nullptr || std::sscanf(close + 1, " %c", &state) != 1) {
        return true;
    }
    return state == 'Z' || state == 'X';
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
    // Members are found by getpgid, which reads no file of the process:
    // reading another process's stat file can take seconds (while that
    // process exits, the reader may be the one left to free its memory),
    // and a group whose ended leader is not yet reaped is looked through at
    // every poll. Only the group's own members' stat files are read.
    bool runs = false;
    while (const dirent *e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') {
            continue;
        }
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || getpgid(static_cast<pid_t>(pid)) != group) {
            continue;
        }
        if (!Ended(e->d_name)) {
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
