// Runs one of the system's programs the way an operator or a script would:
// an argument vector (no shell), text on standard input, standard output and
// error captured, the exit status returned. Used by tests of every subsystem.
#ifndef TESTSUPPORT_RUN_PROGRAM_H
#define TESTSUPPORT_RUN_PROGRAM_H

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ProgramResult {
    int exitStatus = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct ProgramOptions {
    std::string stdinText;
    // Extra environment entries "NAME=value"; the test's own environment is kept.
    std::vector<std::string> env;
    std::string workDir;
    // For a program that runs until stopped (a display loop): once standard
    // output holds this text the program gets SIGTERM; if it has not ended
    // `stopDeadlineMs` after the start it gets SIGKILL. Empty: wait for it.
    std::string stopWhenOutputHas;
    int stopDeadlineMs = 120000;
};

ProgramResult RunProgram(const std::vector<std::string> &argv, const ProgramOptions &opts = {});

// execv for a test's own fork: a program of the build's processor starts
// through the emulator a cross build's test run names (seam/emulator.h).
// Returns only when the exec failed.
int ExecProgram(char *const argv[]);
// The command that starts argv there: argv itself, or argv behind the
// emulator. For a test that starts a program its own way (posix_spawn).
std::vector<std::string> CommandFor(const std::vector<std::string> &argv);

// Path of a built program or library: <build>/bin/<name> or <build>/lib/<name>.
std::string BuiltProgram(const std::string &name);
std::string BuiltLibrary(const std::string &name);
// Names a shared object or program exports (`nm -D --defined-only`); empty
// when nm fails.
std::set<std::string> DefinedDynamicSymbols(const std::string &path);
// Whether `name` is one the clang sanitizer build itself adds to every
// program's exports: the sanitizer runtime's entry points (the patterns of
// cmake/sanitizer-exports.map) and the type information of function types the
// function-type check emits in each instrumented object ("_ZTIF", "_ZTSF").
// Always false in any other build, so export checks stay exact there.
bool SanitizerBuildExport(const std::string &name);
// `names` without those.
std::set<std::string> WithoutSanitizerBuildExports(const std::set<std::string> &names);

// Path below the source tree, and below the build tree (files made at build
// time). Both are looked up when the test runs, so no compiled test carries
// the folder it was built in (a compiler cache then serves every clone).
std::string SourcePath(const std::string &relative);
std::string BuiltPath(const std::string &relative);

}  // namespace testsupport

#endif
