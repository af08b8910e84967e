// The type tables of the four commands (info, set, clear, upgrade) and the
// type selection with its permission and product rules.
#ifndef NPU_TYPES_H
#define NPU_TYPES_H

#include <cstddef>
#include <cstdint>

#include "npu_context.h"

enum npu_type_level : uint32_t {
    NPU_LEVEL_CARD = 1,
    NPU_LEVEL_CHIP = 2,
    NPU_LEVEL_CARD_OR_CHIP = 3,
    NPU_LEVEL_COMMON = 4,  // system-wide: the command's common handler table
};

enum npu_type_flag : uint32_t {
    NPU_TYPE_ANY_USER = 1,      // otherwise root only
    NPU_TYPE_IN_CONTAINER = 2,  // allowed inside a container
    NPU_TYPE_IN_VM = 4,         // allowed on a virtual machine
};

// Every board and chip combination.
constexpr uint32_t NPU_PRODUCT_ALL = 0xFDFF;

struct npu_type_row {
    const char *name;  // null ends a table
    uint32_t id;       // key of the command's handler tables; names may share one
    uint32_t level;
    uint32_t flags;
    uint32_t product_mask;  // bit npu_product_mask_bit() of supported systems
};

extern const npu_type_row npu_info_types[];
extern const npu_type_row npu_set_types[];
extern const npu_type_row npu_clear_types[];
extern const npu_type_row npu_upgrade_types[];
extern const size_t npu_info_type_count;
extern const size_t npu_set_type_count;
extern const size_t npu_clear_type_count;
extern const size_t npu_upgrade_type_count;

// Make a command's table the one set_type searches.
void npu_select_info_types(void);
void npu_select_set_types(void);
void npu_select_clear_types(void);
void npu_select_upgrade_types(void);

// 0; -9001 no such type; -9002 not for this user or environment; -9255 not
// on this system. The id and name are stored before the checks run.
int set_type(npu_cmd_context *ctx, const char *name);
int npu_check_type_permission(const npu_type_row *row);
int npu_check_type_product(const npu_type_row *row);

#endif
