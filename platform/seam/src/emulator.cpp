/*
 * Redirects a program start through the emulator when the file's ELF header names the processor
 * this code was compiled for. The command vector is written only after every check has passed, so
 * a false return leaves it untouched.
 */
#include "seam/emulator.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zentra {

namespace {

#if defined(__aarch64__)
constexpr unsigned kOwnMachine = EM_AARCH64;
#elif defined(__x86_64__)
constexpr unsigned kOwnMachine = EM_X86_64;
#else
constexpr unsigned kOwnMachine = EM_NONE;
#endif

bool IsOwnMachineElf(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char head[EI_NIDENT + 4];
    const ssize_t n = read(fd, head, sizeof(head));
    (void)close(fd);
    // A file shorter than these 20 bytes, such as a tiny script, is no match.
    if (n != static_cast<ssize_t>(sizeof(head)) || std::memcmp(head, ELFMAG, SELFMAG) != 0 ||
        head[EI_DATA] != ELFDATA2LSB) {
        return false;
    }
    // e_type (2 bytes) follows the identification, then e_machine.
    const unsigned machine = head[EI_NIDENT + 2] | (head[EI_NIDENT + 3] << 8);
    return machine == kOwnMachine;
}

}  // namespace

bool EmulatedCommand(const char *program, char *const *argv, std::vector<std::string> *command)
{
#ifdef ZENTRA_PLATFORM_SIM
    const char *emulator = std::getenv("ZENTRA_TEST_EMULATOR");
    // The '/' test comes before the file is opened: open would take a bare name from the working
    // folder, not PATH.
    if (emulator == nullptr || emulator[0] == '\0' || program == nullptr || std::strchr(program, '/') == nullptr ||
        kOwnMachine == EM_NONE || !IsOwnMachineElf(program)) {
        return false;
    }
    command->assign({emulator, "-0", argv != nullptr && argv[0] != nullptr ? argv[0] : program, program});
    // In an empty vector index 1 lies past the terminator, so argv[0] is tested first.
    for (size_t i = 1; argv != nullptr && argv[0] != nullptr && argv[i] != nullptr; ++i) {
        command->emplace_back(argv[i]);
    }
    return true;
#else
    (void)program;
    (void)argv;
    (void)command;
    return false;
#endif
}

}  // namespace zentra
