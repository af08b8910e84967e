// Stream reader of the configuration's log settings.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "keyagent/ka_conf_stream.h"
#include "keyagent/ka_types.h"
#include "int_text.h"

namespace {

// Finds one setting in a sectioned "key = value" file by scanning it from the start on each call,
// so lookups may come in any order. ConfigGetInteger parses the text that ConfigGetString finds
// and passes its error codes on.
constexpr size_t kLineBufSize = 4097;

}  // namespace

extern "C" {

int ConfigGetString(const char *section, const char *key, FILE *file, char *out, uint32_t size)
{
    if (section == nullptr || key == nullptr || file == nullptr || out == nullptr || size == 0) {
        return 1;
    }
    if (fseek(file, 0, SEEK_SET) != 0) {
        return 1;
    }
    clearerr(file);
    char line[kLineBufSize];
    bool inside = false;
    while (fgets(line, sizeof(line), file) != nullptr) {
        size_t len = strlen(line);
        // A line may hold 4095 characters plus its newline; a longer one, or a last line without a
        // newline, ends the search with an error.
        if (len == 0 || line[len - 1] != '\n') {
            return KA_ERR_CONF_LINE;
        }
        if (line[0] == '#' || line[0] == '\n') {
            continue;
        }
        line[--len] = '\0';
        if (line[0] == '[') {
            // The next header after the wanted section ends the search, so a later section of the
            // same name is not read.
            if (inside) {
                return KA_ERR_CONF_SECTION_END;
            }
            const char *close = strchr(line + 1, ']');
            std::string name = close == nullptr ? std::string() : std::string(line + 1, static_cast<size_t>(close - (line + 1)));
            inside = name == section;
            continue;
        }
        if (!inside) {
            continue;
        }
        const char *eq = strchr(line, '=');
        if (eq == nullptr) {
            continue;
        }
        std::string lineKey(line, static_cast<size_t>(eq - line));
        // Only spaces before the equals sign are trimmed; an indented key does not match.
        while (!lineKey.empty() && lineKey.back() == ' ') {
            lineKey.pop_back();
        }
        if (lineKey != key) {
            continue;
        }
        const char *value = eq + 1;
        while (*value == ' ') {
            ++value;
        }
        if (*value == '\0') {
            return 1;
        }
        // The first match wins, and the value must fit into size with its terminator.
        if (strcpy_s(out, size, value) != 0) {
            return KA_ERR_STRCPY;
        }
        return 0;
    }
    return 1;
}

int ConfigGetInteger(const char *section, const char *key, FILE *file, int32_t *out)
{
    if (out == nullptr) {
        return 1;
    }
    char value[256] = {0};
    int ret = ConfigGetString(section, key, file, value, sizeof(value));
    if (ret != 0) {
        return ret;
    }
    return keyagent::ParseInt32Setting(value, out) ? 0 : 1;
}

}  // extern "C"
