// Signs a configuration file for the tests: starts the key management
// component on the key store (creating it and its backup_ twin when
// missing) and writes the HMAC of the covered bytes into FileCheckData.
//   keyagent_conf_signer <config> <key store>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "keyagent/ka_conf.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_quill.h"
#include "krypa.h"
#include "testsupport/helper_cli.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to, "usage: keyagent_conf_signer CONFIG KEY-STORE\nWrites the HMAC of the configuration's covered bytes into its FileCheckData,\nstarting the key store (and its backup twin) when missing.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc != 3) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    char backup[4096] = {0};
    if (GenerateBackupKsfPath(backup, sizeof(backup), argv[2]) != 0) {
        return 1;
    }
    // The component has to be running before the HMAC can be computed, and is stopped only after
    // that.
    KsfPaths paths = {argv[2], backup, 0};
    if (InitQuill(&paths) != 0) {
        fprintf(stderr, "key store start failed\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    char *covered = nullptr;
    uint32_t coveredLen = 0;
    // Returns an allocated copy of the bytes the HMAC covers, which is freed here after use. A
    // failure means the file cannot be signed, and it is left untouched.
    if (GetConfFromFileData(text.c_str(), static_cast<uint32_t>(text.size()), &covered, &coveredLen) != 0) {
        fprintf(stderr, "no [VERIFICATION] section\n");
        return 1;
    }
    unsigned char mac[64];
    uint32_t macLen = sizeof(mac);
    int ret = KrypaHmac(0, KRYPA_HMAC_ALG, reinterpret_cast<unsigned char *>(covered), coveredLen, mac, &macLen);
    free(covered);
    UnInitQuill();
    if (ret != 0) {
        return 1;
    }
    std::string hex;
    // Two hex digits and the terminator; a 32-byte HMAC would give 64 digits in all.
    char byte[3];
    for (uint32_t i = 0; i < macLen; ++i) {
        snprintf(byte, sizeof(byte), "%02X", mac[i]);
        hex += byte;
    }
    // Starting at coveredLen skips a key of the same name earlier in the text, and the leading
    // newline accepts the key only at the start of a line.
    size_t at = text.find("\nFileCheckData =", coveredLen);
    if (at == std::string::npos) {
        fprintf(stderr, "no FileCheckData line\n");
        return 1;
    }
    size_t end = text.find('\n', at + 1);
    // Replaces the line but keeps the newlines around it: with at = 100 and end = 140, the 39
    // characters from 101 to 139 go. Without a final newline, everything to the end of the text is
    // replaced.
    text.replace(at + 1, (end == std::string::npos ? text.size() : end) - at - 1, "FileCheckData = " + hex);
    std::ofstream(argv[1], std::ios::binary | std::ios::trunc) << text;
    return 0;
}
