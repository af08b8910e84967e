// The command context: one record per run, on the dispatcher's stack, that
// the option parsers fill and every command and type handler reads.
#ifndef NPU_CONTEXT_H
#define NPU_CONTEXT_H

#include <cstdint>

#define NPU_TEXT_LEN 256
#define NPU_WATCH_ITEM_NUM 7
#define NPU_VNPU_ARG_MARK_INDEX (NPU_TEXT_LEN - 1)
#define NPU_VNPU_ARG_MARK 0xFF

// A type id that no table row carries: no -t was given.
constexpr int NPU_NO_TYPE = -1;
// The pseudo type of "info watch".
constexpr int NPU_WATCH_TYPE_ID = 104;
constexpr uint32_t NPU_UNSET_U32 = 0xFFFFFFFFu;
constexpr uint64_t NPU_UNSET_U64 = ~0ULL;

enum npu_watch_selector : unsigned char {
    NPU_SELECTOR_NONE = 0,
    NPU_SELECTOR_WATCH = 1,
    NPU_SELECTOR_PROC = 2,
};

// Zero-filled by the dispatcher, then every numeric option that was not
// given holds -1 (all bits set); a flag byte says the rest.
struct npu_cmd_context {
    unsigned char watch_proc;      // npu_watch_selector
    unsigned char list_flag;       // info -l
    unsigned char upgrade_flag;    // upgrade -t
    unsigned char query_flag;      // upgrade -q
    unsigned char active_flag;     // upgrade -a
    unsigned char version_flag;    // upgrade -b
    unsigned char chip_given;      // -c or info -p parsed
    unsigned char data_string_flag;  // set -f stored a text, not a path
    unsigned char mapping_flag;    // info -m
    unsigned char common_level;    // the type is system-wide (level 4)
    unsigned char qccs_flag;       // info -R
    unsigned char card_given;      // -i parsed
    unsigned char no_arg_flag;     // "info" with nothing after it
    uint32_t reset_mode;           // set -m; only 1 is accepted
    const char *cmd_name;          // the command table's text
    const char *cmd_help;
    char *file_path;               // NPU_TEXT_LEN bytes on the heap, owned here
    int32_t card_id;               // for set -t reset-vnpu: the vNPU id
    int32_t chip_id;
    uint32_t lane_id;              // info -lane
    int32_t type_id;
    int32_t set_value;             // set -d
    uint32_t watch_interval;       // info -d, seconds
    char type_name[NPU_TEXT_LEN];
    uint32_t time_value;           // info -time, ms
    int32_t watch_items[NPU_WATCH_ITEM_NUM];  // 1 selected, -1 not; 0 without -s
    char sdata[NPU_TEXT_LEN];      // set -s (and set -f for a text)
    // Template name, vNPU id text or CPU numbers; the last byte marks a
    // set -v value of vnpu-svm or cpu-num-cfg.
    char vnpu_arg[NPU_TEXT_LEN];
    uint64_t vnpu_svm;
    uint64_t phy_id;               // info -p
    uint64_t vnpu_id;              // set -v of create-vnpu
    uint32_t vgroup_id;            // set -g
};

// Frees and forgets the file path of set -f and upgrade -f.
void npu_free_file_path(npu_cmd_context *ctx);

#endif
