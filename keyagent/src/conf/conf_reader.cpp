// The in-memory reader of the configuration file. A key is found only
// inside its own section and only as a whole key at the start of a line,
// so "IP" never takes the value of "ConnectIP" and a comment never matches.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "keyagent/ka_conf.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "int_text.h"

namespace {

// Searched for with a newline in front, so a header on the very first line of the text does not
// count as the end of the covered bytes.
constexpr const char kVerificationHeader[] = "[VERIFICATION]";

// Counts up to the newline or the terminator, so a last line without a newline still has its full
// length; GetLineLen returns 0 for that case.
size_t LineLength(const char *p)
{
    return strcspn(p, "\n");
}

}  // namespace

extern "C" {

// On success the caller owns *data and must free it. *data has to be null on entry, so an earlier
// buffer cannot be overwritten and leaked, and both outputs are written only once everything has
// succeeded.
int GetFileData(const char *path, char **data, uint32_t *len)
{
    if (path == nullptr || data == nullptr || len == nullptr || *data != nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to get file data because invalid param.");
        return KA_ERR_PARAM;
    }
    FILE *f = FopenWrapper(path, "r");
    if (f == nullptr) {
        return KA_ERR_OPEN;
    }
    int ret = 0;
    char *buf = nullptr;
    long size = 0;
    // The loop runs once; each break leads to the same CloseFile and, on an error, to the free of
    // buf, which may still be null there.
    do {
        if (fseek(f, 0, SEEK_END) != 0) {
            LogMsg(KA_LOG_ERROR, "Config file Get file len failed, fseek errno = %d.", errno);
            ret = KA_ERR_SEEK;
            break;
        }
        size = ftell(f);
        if (size < 0) {
            LogMsg(KA_LOG_ERROR, "Config file Get file len failed, ftell errno = %d.", errno);
            ret = KA_ERR_SEEK;
            break;
        }
        // An empty file is refused along with one over the limit, so the code below can rely on at
        // least one byte.
        if (size == 0 || size > static_cast<long>(KA_CONF_MAX_SIZE)) {
            LogMsg(KA_LOG_ERROR, "Config file Get file len success, len is %ld and exceeds %d.", size,
                   static_cast<int>(KA_CONF_MAX_SIZE));
            ret = KA_ERR_SEEK;
            break;
        }
        if (fseek(f, 0, SEEK_SET) != 0) {
            LogMsg(KA_LOG_ERROR, "Config file Get file data failed, fseek errno = %d.", errno);
            ret = 1;
            break;
        }
        // The extra zeroed byte terminates the text for the string functions that parse it later;
        // *len does not count it.
        buf = static_cast<char *>(calloc(1, static_cast<size_t>(size) + 1));
        if (buf == nullptr) {
            ret = KA_ERR_ALLOC;
            break;
        }
        // A file that shrinks between the measuring and the read ends here instead of being
        // returned with a zero-filled tail.
        if (fread(buf, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
            ret = KA_ERR_SHORT_READ;
            break;
        }
    } while (false);
    CloseFile(&f);
    if (ret != 0) {
        free(buf);
        return ret;
    }
    *data = buf;
    *len = static_cast<uint32_t>(size);
    return 0;
}

// Walks the text line by line and, on the first match, moves *cursor to the first character of the
// value. The cursor stays where it was on any failure, and the value it points to ends at the
// newline, not at a terminator.
int FindLocalForNameOfSection(char **cursor, const char *section, const char *key)
{
    if (cursor == nullptr || *cursor == nullptr || section == nullptr || key == nullptr || section[0] == '\0' ||
        key[0] == '\0') {
        return KA_ERR_PARAM;
    }
    size_t secLen = strlen(section);
    size_t keyLen = strlen(key);
    bool inside = false;
    char *p = *cursor;
    while (*p != '\0') {
        size_t len = LineLength(p);
        if (p[0] == '[') {
            // Every line starting with '[' sets the flag afresh, so any other header closes the
            // section. For "TLS" the line must be 5 characters long with ']' at index 4; testing
            // the length first keeps memcmp within the line.
            inside = len == secLen + 2 && p[secLen + 1] == ']' && memcmp(p + 1, section, secLen) == 0;
        } else if (inside && p[0] != '#' && len >= keyLen + 3 && memcmp(p, key, keyLen) == 0 && p[keyLen] == ' ' &&
                   p[keyLen + 1] == '=' && p[keyLen + 2] == ' ') {
            *cursor = p + keyLen + 3;
            return 0;
        }
        // The last line may lack a newline; stepping past its terminator would read beyond the
        // text.
        if (p[len] == '\0') {
            break;
        }
        p += len + 1;
    }
    return KA_ERR_CONF_KEY;
}

uint32_t GetLineLen(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    const char *nl = strchr(text, '\n');
    return nl == nullptr ? 0 : static_cast<uint32_t>(nl - text);
}

int GetValueFromFileData(const char *data, const char *section, const char *key, char *out, uint32_t size)
{
    if (data == nullptr || out == nullptr || size == 0) {
        return KA_ERR_PARAM;
    }
    char *cursor = const_cast<char *>(data);
    int ret = FindLocalForNameOfSection(&cursor, section, key);
    if (ret != 0) {
        return ret;
    }
    size_t len = LineLength(cursor);
    // The terminator needs one byte, so a size of 12 takes at most 11 characters. A longer value
    // is refused, not cut short.
    if (len > size - 1) {
        return KA_ERR_MEMCPY;
    }
    // An empty value ("key = " and nothing more) skips the copy and still succeeds with an empty
    // string.
    if (len > 0 && memcpy_s(out, size, cursor, len) != 0) {
        return KA_ERR_MEMCPY;
    }
    out[len] = '\0';
    return 0;
}

int GetIntegerValueFromFileData(const char *data, const char *section, const char *key, int32_t *out)
{
    if (out == nullptr) {
        return KA_ERR_PARAM;
    }
    // Fits the longest 32-bit decimal, "-2147483648", with its 11 characters and the terminator.
    char value[12] = {0};
    int ret = GetValueFromFileData(data, section, key, value, sizeof(value));
    if (ret != 0) {
        return ret;
    }
    return keyagent::ParseInt32Setting(value, out) ? 0 : KA_ERR_PARAM;
}

// The covered bytes end before the newline in front of the "[VERIFICATION]"
// header line.
int GetConfFromFileData(const char *data, uint32_t dataLen, char **covered, uint32_t *coveredLen)
{
    if (data == nullptr || dataLen == 0 || covered == nullptr || coveredLen == nullptr) {
        return KA_ERR_PARAM;
    }
    // The search stops at dataLen or at the first zero byte, whichever comes first.
    std::string text(data, strnlen(data, dataLen));
    size_t at = text.find(std::string("\n") + kVerificationHeader);
    if (at == std::string::npos) {
        return KA_ERR_SEEK;
    }
    size_t offset = at + 1;
    // An offset of 1 means the text starts with the newline before the header, which leaves
    // nothing to cover.
    if (offset <= 1) {
        return KA_ERR_SEEK;
    }
    // In "[A]\nk = v\n[VERIFICATION]" the newline is found at 9, so offset is 10 and n is 9: the
    // copy is "[A]\nk = v". The caller frees it.
    uint32_t n = static_cast<uint32_t>(offset - 1);
    char *copy = static_cast<char *>(calloc(1, n + 1));
    if (copy == nullptr) {
        return KA_ERR_ALLOC;
    }
    if (memcpy_s(copy, n + 1, data, n) != 0) {
        free(copy);
        return KA_ERR_MEMCPY;
    }
    *covered = copy;
    *coveredLen = n;
    return 0;
}

}  // extern "C"
