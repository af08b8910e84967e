// The one way the system starts a program: posix_spawn with an argument
// vector, nothing open in the child but its three standard descriptors.
// Closing the rest takes one call (close_range) whatever the descriptor
// limit, and the parent is never copied page table and all (the child shares
// the parent's memory until it executes).
#ifndef SEAM_SPAWN_H
#define SEAM_SPAWN_H

#include <sys/types.h>

namespace zentra {

struct SpawnRequest {
    // Path of the program; with searchPath a name without '/' is looked up
    // in the caller's PATH.
    const char *program = nullptr;
    char *const *argv = nullptr;
    // Null: the caller's environment.
    char *const *envp = nullptr;
    bool searchPath = false;
    // Descriptors (3 and up) that become the child's standard input, output
    // and error; -1 keeps the caller's. The caller still owns and closes
    // them; open them with O_CLOEXEC so no other child inherits them.
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    // The child's working folder (null: the caller's); a folder that can not
    // be entered fails the start.
    const char *workDir = nullptr;
    // The child's working folder as an open descriptor (-1: none), entered
    // with fchdir before anything else is closed: a folder reached by
    // descriptor is entered without its path being looked up again. Used
    // instead of workDir when both are given.
    int workDirFd = -1;
    // The child leads a session of its own, so it outlives the caller's
    // terminal and process group.
    bool newSession = false;
    // The child leads a process group of its own (without a new session):
    // a signal to the group reaches whatever the child starts, so ending
    // the group ends all of it.
    bool newGroup = false;
};

// 0 and the child's id in *pid, or an errno value: the process could not be
// made (SpawnCouldNotCreate) or the program could not be executed (ENOENT,
// EACCES, ENOEXEC ...).
int Spawn(const SpawnRequest &req, pid_t *pid);

// The error says the system had no room for another process, as a failed
// fork would; the program itself was never tried.
bool SpawnCouldNotCreate(int err);

namespace internal {
// Closes every descriptor from `first` up in a child that is about to
// execute, with only async-signal-safe system calls: close_range, or, where
// the kernel lacks it (or `useCloseRange` is false), the numbers listed in
// /proc/self/fd. Used where the C library has no close-from file action.
void CloseDescriptorsFrom(int first, bool useCloseRange);
}  // namespace internal

}  // namespace zentra

#endif
