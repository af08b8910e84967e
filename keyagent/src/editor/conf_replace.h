// One value of the configuration text replaced in a new copy.
#ifndef KEYAGENT_EDITOR_CONF_REPLACE_H
#define KEYAGENT_EDITOR_CONF_REPLACE_H

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace keyagent::editor {

struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using CBuffer = std::unique_ptr<char, FreeDeleter>;

// The {section, key, value} of one replacement.
struct EditPattern {
    const char *section;
    const char *key;
    const char *value;
};

// The largest configuration text an edit may produce.
constexpr uint32_t kMaxEditedSize = 0xFFFFF;

// A zero-terminated copy of data (itself zero-terminated) in which the
// value of the pattern's key, found inside its own section, runs from
// after "key = " to the end of its line as the pattern's value. *newSize is
// the new length plus one. 0, or 111/219 from the lookup, 151 (too large),
// 71 or 72.
int ReplaceConfValue(const char *data, CBuffer *newData, uint32_t *newSize, const EditPattern &pattern);

}  // namespace keyagent::editor

#endif
