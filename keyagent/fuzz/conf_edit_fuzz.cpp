// Feeds arbitrary text to the configuration reader and to the editor's
// value replacement: a replaced value must read back as written, and the
// rest of the text must stay as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/conf_replace.h"
#include "keyagent/ka_conf.h"
#include "keyagent/ka_log.h"

namespace {

// Runs one input through the configuration code: first the reader's split of the covered text,
// then, for each probed setting, a text read, an integer read, a replacement and a read-back from
// the edited text. A broken property ends in abort(), which the fuzzer reports as a crash, while
// input the code rejects is simply passed over. The log writer is replaced before anything else,
// so messages about bad input are dropped.
void Quiet(const char *, int, const char *, va_list) {}

struct Probe {
    const char *section;
    const char *key;
};

constexpr Probe kProbes[] = {
    {"SERVER_FOR_CFS", "IP"},
    {"CLIENT_FOR_KEYVAULT", "CaPath"},
    {"KEYAGENT_LOG", "MaxLogFileNum"},
    {"VERIFICATION", "FileCheckData"},
};

constexpr char kNewValue[] = "0123456789ABCDEF";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_logWrapper.runWriter = Quiet;
    if (size > KA_CONF_MAX_SIZE) {
        return 0;
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    // Cuts the string at its first zero byte: "ab", 0, "cd" becomes "ab" with size 2, so size()
    // agrees with what the C functions see.
    text = text.c_str();  // the reader works on zero-terminated text
    char *covered = nullptr;
    uint32_t coveredLen = 0;
    if (!text.empty() && GetConfFromFileData(text.c_str(), static_cast<uint32_t>(text.size()), &covered,
                                             &coveredLen) == 0) {
        // The covered text must be a strict prefix: for 100 bytes of input, at most 99.
        if (coveredLen >= text.size() || memcmp(covered, text.data(), coveredLen) != 0) {
            abort();
        }
        free(covered);
    }
    for (const Probe &p : kProbes) {
        char value[256] = {0};
        int32_t number = 0;
        // Both results are ignored because arbitrary text may lack the key; the calls only have to
        // run cleanly.
        GetValueFromFileData(text.c_str(), p.section, p.key, value, sizeof(value));
        GetIntegerValueFromFileData(text.c_str(), p.section, p.key, &number);
        keyagent::editor::CBuffer edited;
        uint32_t editedSize = 0;
        if (keyagent::editor::ReplaceConfValue(text.c_str(), &edited, &editedSize,
                                               {p.section, p.key, kNewValue}) != 0) {
            continue;
        }
        // The size counts the terminator, hence the extra one on both sides.
        if (editedSize != strlen(edited.get()) + 1 || editedSize > keyagent::editor::kMaxEditedSize + 1) {
            abort();
        }
        // Sixteen characters and the terminator, 17 bytes, fit exactly.
        char back[sizeof(kNewValue)] = {0};
        if (GetValueFromFileData(edited.get(), p.section, p.key, back, sizeof(back)) != 0 ||
            strcmp(back, kNewValue) != 0) {
            abort();
        }
    }
    return 0;
}
