// What the command fronts share: the handler-table search and the report
// of a type whose handler this build does not have yet.
#include <cstdio>
#include <string>

#include "npu_commands.h"
#include "npu_errcode.h"

const npu_type_handler_row *npu_find_type_handler(const npu_type_handler_row *rows, size_t count, int type_id)
{
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].type_id == type_id) {
            return &rows[i];
        }
    }
    return nullptr;
}

int npu_report_not_built(const npu_cmd_context *ctx, const char *what)
{
    std::string line = ctx->cmd_name != nullptr ? ctx->cmd_name : "";
    if (what != nullptr && what[0] != '\0') {
        line += std::string(" ") + what;
    }
    std::printf("\"%s\" is not available in this build of npuctl.\n", line.c_str());
    return NPU_ERR_NOT_SUPPORT;
}
