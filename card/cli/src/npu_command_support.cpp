// What the command fronts share: the handler-table search.
#include "npu_commands.h"

const npu_type_handler_row *npu_find_type_handler(const npu_type_handler_row *rows, size_t count, int type_id)
{
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].type_id == type_id) {
            return &rows[i];
        }
    }
    return nullptr;
}
