// Runs a program with an argument vector (zentra::Spawn); never through a
// shell. Callers pass fixed program paths through zentra::SysPath first.
#ifndef SEAM_RUN_H
#define SEAM_RUN_H

#include <string>
#include <vector>

namespace zentra {

struct RunOptions {
    // Program to execute; empty means argv[0].
    std::string program;
    // Collect standard output and standard error (merged, as "2>&1") into
    // RunResult::output; otherwise both go to /dev/null when `silent`, or
    // stay the caller's.
    bool capture = false;
    bool silent = false;
    // Search PATH for a name without '/'.
    bool searchPath = false;
    // Keep the caller's standard input instead of /dev/null.
    bool keepStdin = false;
    // Text the child reads on its standard input (at most PIPE_BUF bytes;
    // longer text is refused and nothing runs). Empty: see keepStdin.
    std::string input;
    // Exit status of the child when exec fails; -1 exits with errno instead.
    int execFailStatus = 127;
    // Bytes of output kept at most; the rest is read and dropped.
    size_t maxOutput = 1 << 20;
};

struct RunResult {
    bool started = false;   // a child ran, or the program could not be executed
    bool signaled = false;  // ended by a signal
    int status = -1;        // exit status when it exited
    std::string output;

    bool Succeeded() const { return started && !signaled && status == 0; }
};

// argv[0] is the program path unless opts.program names it. The child gets
// no descriptor but its standard three.
RunResult Run(const std::vector<std::string> &argv, const RunOptions &opts = {});

}  // namespace zentra

#endif
