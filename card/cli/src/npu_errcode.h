// Result codes of npuctl. The tool mirrors the card library's -8000 series
// in a -9000 series; the code a command returns is the process result, and
// the shell sees its low byte (-9001 exits 215).
#ifndef NPU_ERRCODE_H
#define NPU_ERRCODE_H

#include <cstddef>

enum : int {
    NPU_OK = 0,
    NPU_ERR_PARAM = -9001,        // invalid parameter or input format
    NPU_ERR_PERMISSION = -9002,   // root, container, VM or vNPU rule
    NPU_ERR_MEMORY = -9003,
    NPU_ERR_COPY = -9004,         // a bounded copy or format failed
    NPU_ERR_INTERNAL = -9005,     // also: a library code without a row in the map
    NPU_ERR_FILE = -9014,         // missing, unreadable or refused file
    NPU_ERR_USER_ABORT = -9016,   // the operator answered "n"
    NPU_ERR_HELP = -9017,         // help was printed
    NPU_ERR_NO_PROCESS = -9018,
    NPU_ERR_QUERY = -9019,        // a device query failed
    NPU_ERR_NOT_SUPPORT = -9255,
};

struct npu_errcode_row {
    int library_code;
    int cli_code;
};

extern const npu_errcode_row npu_vcmi_errcode_table[];
extern const size_t npu_vcmi_errcode_table_rows;

// The tool code of a card library code; -9005 for a code without a row.
int npu_convert_vcmi_errcode(int library_code);

#endif
