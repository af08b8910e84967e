// What the configuration editor accepts: one validator per key of the
// configuration (the integrity value has none) and the rules that tie a
// key to another key of the same file.
#ifndef KEYAGENT_EDITOR_CONF_ITEMS_H
#define KEYAGENT_EDITOR_CONF_ITEMS_H

#include <cstddef>

namespace keyagent::editor {

// The key stores named on the command line: a configured key store may
// not be either of them.
struct EditKeyStores {
    const char *ksfPath;
    const char *backupKsfPath;
};

using ConfValidator = bool (*)(const char *key, const char *value, const EditKeyStores &stores);

struct ConfItemRow {
    const char *section;  // without brackets
    const char *key;
    ConfValidator validate;
};

extern const ConfItemRow kConfItemCheckTable[];
extern const size_t kConfItemCheckRows;

const ConfItemRow *FindConfItem(const char *section, const char *key);

// 0 when the edit may proceed, else the rule's code. *ruled tells whether
// (section, key) has a rule at all.
int CheckConfDependency(const char *data, const char *section, const char *key, const char *value, bool *ruled);

}  // namespace keyagent::editor

#endif
