// keyagent: the key agent daemon, its configuration editor and its
// certificate commands, chosen by the command line.
#include <cstdio>
#include <cstring>

#include <openssl/ssl.h>

#include "daemon.h"
#include "keyagent/ka_log.h"
#include "seam/sysroot.h"

namespace keyagent {
namespace {

// Turns the command line into one of the program's roles and returns its result as the exit
// status. KeyagentMain refuses root, prepares OpenSSL and the log, then tests the arguments in an
// order that matters, because the later tests rely on what the earlier ones ruled out.
constexpr int kMaxArgc = 16;

bool IsCertCommand(const char *word)
{
    return strcmp(word, "tls-client") == 0 || strcmp(word, "tls-cfs") == 0;
}

bool IsHelp(const char *word)
{
    return strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0;
}

// Reads argv[1], so argc must be at least 2. Three arguments, program name included, mean the
// daemon unless the first word asks for help; four or more mean the editor.
bool IsModificationArgv(int argc, char **argv)
{
    return IsHelp(argv[1]) || argc > 3;
}

int WrongArgc(const char *program)
{
    PrintHelpInfo(program);
    OpLogMsg(KA_LOG_ERROR, "Init KEY_AGENT failed, wrong argc num");
    return kExitUsage;
}

}  // namespace

int KeyagentMain(int argc, char **argv)
{
    // Checks the real and the effective user, so a set-user-ID start is refused as well.
    if (zentra_getuid() == 0 || zentra_geteuid() == 0) {
        printf("root user is not allowed to run keyagent.\n");
        return kExitUsage;
    }
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT,
                         nullptr) != 1) {
        printf("Init openssl failed!\n");
    }
    InitLog(KA_LOG_TYPE_KEYAGENT, KA_LOG_INFO, nullptr);
    const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "keyagent";
    if (argc == 2) {
        if (strcmp(argv[1], "-V") == 0 || strcmp(argv[1], "--version") == 0) {
            printf("KeyGuard keyagent version: %s\n", kVersion);
            return kExitUsage;
        }
        if (IsHelp(argv[1])) {
            PrintHelpInfo(program);
            return kExitUsage;
        }
        return WrongArgc(program);
    }
    if (argc < 2 || argc > kMaxArgc) {
        return WrongArgc(program);
    }
    // Must precede the editor's test, which would otherwise claim any certificate command with
    // argc above 3.
    if (IsCertCommand(argv[1])) {
        return CertOperation(argc, argv);
    }
    if (IsModificationArgv(argc, argv)) {
        return ModifyConfFile(argc, argv);
    }
    return RunDaemon(argc, argv);
}

}  // namespace keyagent

int main(int argc, char **argv)
{
    return keyagent::KeyagentMain(argc, argv);
}
