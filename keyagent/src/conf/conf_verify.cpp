// The configuration's integrity value: an HMAC of the covered bytes held as
// hexadecimal text in FileCheckData, or, for the editor only, an unsigned
// file that equals the defaults.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "keyagent/ka_conf.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"
#include "krypa.h"

namespace {

constexpr size_t kDefaultLineMax = 256;
// Must stay the same text as in conf_reader.cpp: the tail check and GetConfFromFileData have to
// split the file at the same place.
constexpr const char kVerificationHeader[] = "[VERIFICATION]";
constexpr const char kCheckKey[] = "FileCheckData";

// Nothing after the header is covered by the HMAC, so nothing there may
// carry a setting: only the integrity value, comments and blank lines.
bool TailIsOnlyTheCheckValue(const char *data, uint32_t len)
{
    std::string text(data, strnlen(data, len));
    // The same first-match search as in GetConfFromFileData, so the tail begins right after the
    // newline that ends the covered bytes.
    size_t at = text.find(std::string("\n") + kVerificationHeader);
    if (at == std::string::npos) {
        return false;
    }
    size_t pos = at + 1;
    bool header = true;
    int values = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        if (header) {
            // The search matches only a prefix, so "[VERIFICATION]x" gets this far; the whole line
            // has to equal the header.
            if (line != kVerificationHeader) {
                return false;
            }
            header = false;
        } else if (!line.empty() && line[0] != '#') {
            // The compared prefix is "FileCheckData =", 13 + 2 characters. Any other key, a
            // further section header or a second check value fails the tail.
            if (line.compare(0, strlen(kCheckKey) + 2, std::string(kCheckKey) + " =") != 0 || ++values > 1) {
                return false;
            }
        }
        if (eol == std::string::npos) {
            break;
        }
        pos = eol + 1;
    }
    return true;
}

// Reads the file in step with g_defaultConf: row is the next expected setting, and it moves on
// only when a key line matches. Settings therefore have to come in table order, while blank lines
// and comments may stand anywhere between them.
int CompareWithDefaults(const char *path)
{
    FILE *f = FopenWrapper(path, "r");
    if (f == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to open file when verify default conf.");
        LogMsg(KA_LOG_ERROR, "Verify file default conf failed, ret = %d.", KA_ERR_OPEN);
        return KA_ERR_OPEN;
    }
    // Holds 256 characters including the newline, plus the terminator.
    char line[kDefaultLineMax + 1];
    size_t lineNo = 0;
    size_t row = 0;
    std::string currentSection;
    int ret = 0;
    while (fgets(line, sizeof(line), f) != nullptr) {
        ++lineNo;
        size_t len = strlen(line);
        if (len <= 1 || line[0] == '#') {
            continue;
        }
        // No newline means that the line was too long for the buffer or that the file ends without
        // one; both are refused.
        if (line[len - 1] != '\n') {
            LogMsg(KA_LOG_ERROR, "The %zuth line is incorrectly configured", lineNo);
            ret = KA_ERR_CONF_DEFAULTS;
            break;
        }
        line[len - 1] = '\0';
        // Null once the used rows are spent, so any further header or setting is an error.
        const ConfDefaultRow *expected = row < KA_CONF_USED_ROWS ? &g_defaultConf[row] : nullptr;
        if (line[0] == '[') {
            // A header must name the section of the next expected row, brackets included, and may
            // not repeat the one already open.
            if (expected == nullptr || strcmp(line, expected->section) != 0 || currentSection == line) {
                LogMsg(KA_LOG_ERROR, "The %zuth line is incorrectly configured, should be section %s", lineNo,
                       expected == nullptr ? "" : expected->section);
                ret = KA_ERR_CONF_DEFAULTS;
                break;
            }
            currentSection = line;
            continue;
        }
        // The line must match "key = value" character for character, so an extra space or a
        // changed value counts as a difference.
        std::string want = expected == nullptr ? std::string()
                                                : std::string(expected->key) + " = " + expected->value;
        // The section test catches a key whose own header has not appeared yet, for instance when
        // the table has moved on to a new section but the file has not.
        if (expected == nullptr || want != line || currentSection != expected->section) {
            LogMsg(KA_LOG_ERROR, "The %zuth line is incorrectly configured, should be section %s and name %s.",
                   lineNo, expected == nullptr ? "" : expected->section, expected == nullptr ? "" : expected->key);
            ret = KA_ERR_CONF_DEFAULTS;
            break;
        }
        ++row;
    }
    CloseFile(&f);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Verify file default conf failed, ret = %d.", ret);
    }
    return ret;
}

}  // namespace

extern "C" {

// Returns 0 when the content is accepted. A non-empty check value is decided by the HMAC alone; an
// empty one is refused in mode 1 and sent to the comparison with the defaults in mode 0. The
// covered copy is freed on every path once it exists.
int VerifyFileContent(const char *path, const char *data, uint32_t len, uint32_t mode)
{
    // The path is checked even though the content is already in memory, because the comparison
    // with the defaults opens the file by name.
    if (data == nullptr || len == 0 || mode > 1 || !IsPathValid(path, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        return KA_ERR_PARAM;
    }
    char *covered = nullptr;
    uint32_t coveredLen = 0;
    int ret = GetConfFromFileData(data, len, &covered, &coveredLen);
    if (ret != 0) {
        return ret;
    }
    // Done before the value is used, since a matching HMAC says nothing about lines after the
    // header.
    if (!TailIsOnlyTheCheckValue(data, len)) {
        LogMsg(KA_LOG_ERROR, "Only FileCheckData may follow the [VERIFICATION] section header.");
        free(covered);
        return KA_ERR_INTEGRITY;
    }
    char value[KA_CONF_FIELD] = {0};
    ret = GetValueFromFileData(data, "VERIFICATION", kCheckKey, value, sizeof(value));
    if (ret != 0) {
        free(covered);
        return ret;
    }
    size_t hexLen = strlen(value);
    // The key itself must be present even in an unsigned file; without it the lookup above has
    // already failed.
    if (hexLen != 0) {
        ByteBuf mac{nullptr, 0};
        if (Hex2Byte(value, &mac) != 0) {
            free(covered);
            return 1;
        }
        int q = KrypaVerifyHmac(0, reinterpret_cast<const unsigned char *>(covered), coveredLen, mac.data, mac.len);
        FreeBytes(&mac);
        free(covered);
        // Any non-zero result, whether a mismatch or a failure to compute, becomes the one
        // integrity error; the log line keeps the original code.
        if (q != 0) {
            LogMsg(KA_LOG_ERROR, "Verify file content failed, quill ret = %lu.", static_cast<unsigned long>(q));
            return KA_ERR_INTEGRITY;
        }
        return 0;
    }
    free(covered);
    if (mode == 1) {
        return KA_ERR_INTEGRITY;
    }
    return CompareWithDefaults(path);
}

}  // extern "C"
