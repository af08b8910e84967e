// Command pipes and child processes of the OS layer.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "portos.h"
#include "seam/spawn.h"

namespace {

constexpr int CHILD_START_FAILED = 1;
constexpr mode_t REDIRECT_MODE = 0600;
constexpr int32_t WAIT_OPTIONS_MAX = 2; // 0 wait, 1 WNOHANG, 2 WUNTRACED

// popen's type is exactly one character: read or write.
bool IdeCheckPopenArgs(const char *type)
{
    return type != nullptr && (type[0] == 'r' || type[0] == 'w') && type[1] == '\0';
}

// The output file is opened here, before the child exists, so a refused open
// leaves the program its inherited output (as a child that failed the open
// would). It is truncated so that a shorter output never keeps the tail of
// an older one, and a link planted in its place is not followed (the
// truncation would land on the link's target).
int OpenRedirect(const char *file)
{
    if (file == nullptr) {
        return -1;
    }
    return open(file, O_CREAT | O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, REDIRECT_MODE);
}

// A program that could not be executed still gives the caller a child to
// wait for, one that exits with CHILD_START_FAILED at once.
pid_t StartFailedChild()
{
    pid_t child = fork();
    if (child == 0) {
        _exit(CHILD_START_FAILED);
    }
    return child;
}

}  // namespace

extern "C" {

FILE *mmPopen(const char *command, const char *type)
{
    if (command == nullptr || !IdeCheckPopenArgs(type)) {
        return nullptr;
    }
    return popen(command, type);
}

int32_t mmPclose(FILE *stream)
{
    if (stream == nullptr) {
        return MM_INVALID_PARAM;
    }
    return pclose(stream);
}

int32_t mmCreateProcess(const char *fileName, const mmArgvEnv *env,
                        const char *stdoutRedirectFile, pid_t *id)
{
    if (fileName == nullptr || id == nullptr) {
        return MM_INVALID_PARAM;
    }
    // Without vectors the program still gets its own name as argv[0] and an
    // empty environment: programs must never see an argument count of 0.
    char *ownName[] = {const_cast<char *>(fileName), nullptr};
    char *noEnv[] = {nullptr};
    char **argv = (env != nullptr && env->argv != nullptr) ? env->argv : ownName;
    char **envp = (env != nullptr && env->envp != nullptr) ? env->envp : noEnv;

    int out = OpenRedirect(stdoutRedirectFile);
    zentra::SpawnRequest req;
    req.program = fileName;
    req.argv = argv;
    req.envp = envp;
    req.searchPath = true;
    req.stdoutFd = out;
    req.stderrFd = out;
    pid_t child = -1;
    int err = zentra::Spawn(req, &child);
    if (out >= 0) {
        (void)close(out);
    }
    if (err != 0) {
        child = zentra::SpawnCouldNotCreate(err) ? -1 : StartFailedChild();
    }
    if (child < 0) {
        return MM_FAILED;
    }
    *id = child;
    return MM_OK;
}

int32_t mmWaitPid(pid_t pid, int32_t *status, int32_t options)
{
    if (options < 0 || options > WAIT_OPTIONS_MAX) {
        return MM_INVALID_PARAM;
    }
    int raw = 0;
    pid_t ret = waitpid(pid, &raw, options);
    if (ret < 0) {
        return MM_FAILED;
    }
    if (ret == 0 || ret != pid) {
        return 0;
    }
    if (status != nullptr) {
        *status = raw;
        if (WIFEXITED(raw)) {
            *status = WEXITSTATUS(raw);
        } else if (WIFSIGNALED(raw)) {
            *status = WTERMSIG(raw);
        }
    }
    return 1;
}

}  // extern "C"
