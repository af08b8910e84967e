// Replacing one value of the configuration text.
#include "editor/conf_replace.h"

#include <cstring>

#include "boundsafe.h"
#include "keyagent/ka_conf.h"
#include "keyagent/ka_types.h"

namespace keyagent::editor {

// Builds an edited copy of a configuration text by joining the part before the old value, the new
// value and the rest, starting at the line's newline. The input is left unchanged, and newData
// owns the copy on success.
int ReplaceConfValue(const char *data, CBuffer *newData, uint32_t *newSize, const EditPattern &pattern)
{
    if (data == nullptr || newData == nullptr || newSize == nullptr || pattern.value == nullptr) {
        return KA_ERR_PARAM;
    }
    char *cursor = const_cast<char *>(data);
    int ret = FindLocalForNameOfSection(&cursor, pattern.section, pattern.key);
    if (ret != 0) {
        return ret;
    }
    // For "[S]\nPort = 80\n" and the new value 8080, head is 11, oldValue 2, tail 1 and value 4,
    // so length is 16 and the reported size 17.
    size_t head = static_cast<size_t>(cursor - data);
    size_t oldValue = strcspn(cursor, "\n");
    size_t tail = strlen(cursor + oldValue);
    size_t value = strlen(pattern.value);
    size_t length = head + value + tail;
    if (length > kMaxEditedSize) {
        return KA_ERR_SIZE;
    }
    char *copy = static_cast<char *>(calloc(1, length + 1));
    if (copy == nullptr) {
        return KA_ERR_ALLOC;
    }
    if (memcpy_s(copy, length + 1, data, head) != 0 ||
        (value > 0 && memcpy_s(copy + head, length + 1 - head, pattern.value, value) != 0) ||
        (tail > 0 && memcpy_s(copy + head + value, tail + 1, cursor + oldValue, tail) != 0)) {
        free(copy);
        return KA_ERR_MEMCPY;
    }
    newData->reset(copy);
    *newSize = static_cast<uint32_t>(length + 1);
    return 0;
}

}  // namespace keyagent::editor
