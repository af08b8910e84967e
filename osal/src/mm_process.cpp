// Command pipes and child processes of the OS layer.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "portos.h"

namespace {

constexpr int CHILD_START_FAILED = 1;
constexpr mode_t REDIRECT_MODE = 0600;
constexpr int32_t WAIT_OPTIONS_MAX = 2; // 0 wait, 1 WNOHANG, 2 WUNTRACED

// popen's type is exactly one character: read or write.
bool IdeCheckPopenArgs(const char *type)
{
    return type != nullptr && (type[0] == 'r' || type[0] == 'w') && type[1] == '\0';
}

// Runs in the child between fork and exec, so only async-signal-safe calls.
// The file is truncated so that a shorter output never keeps the tail of an
// older one, and a link planted in its place is not followed (the truncation
// would land on the link's target).
void RedirectOutput(const char *file)
{
    int fd = open(file, O_CREAT | O_RDWR | O_TRUNC | O_NOFOLLOW, REDIRECT_MODE);
    if (fd < 0) {
        return;
    }
    (void)dup2(fd, STDOUT_FILENO);
    (void)dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO) {
        (void)close(fd);
    }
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

    pid_t child = fork();
    if (child < 0) {
        return MM_FAILED;
    }
    if (child == 0) {
        if (stdoutRedirectFile != nullptr) {
            RedirectOutput(stdoutRedirectFile);
        }
        (void)execvpe(fileName, argv, envp);
        _exit(CHILD_START_FAILED);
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
