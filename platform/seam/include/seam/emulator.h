#ifndef ZENTRA_SEAM_EMULATOR_H
#define ZENTRA_SEAM_EMULATOR_H

#include <string>
#include <vector>

namespace zentra {

// A cross build's tests run under a user-mode emulator, and the host cannot
// start a program of the build's own processor by itself. When the test run
// names the emulator in ZENTRA_TEST_EMULATOR (simulated-platform builds
// only), a program that is an ELF file for this process's own processor
// starts through it: the command becomes
//   <emulator> -0 <argv[0]> <program> <argv[1]...>
// Returns false (nothing to change) in every other case: no emulator named,
// a host program, a script, a name to look up in PATH.
bool EmulatedCommand(const char *program, char *const *argv, std::vector<std::string> *command);

}  // namespace zentra

#endif
