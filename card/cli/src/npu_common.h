// What every npuctl command shares: numbers, paths, the board and chip
// classes of the running system, the environment (root, container, virtual
// machine), card and chip id checks, silent programs and the yes/no prompt.
#ifndef NPU_COMMON_H
#define NPU_COMMON_H

#include <cstddef>
#include <cstdint>

#include "npu_context.h"

// Board class of the running system, decided once at start.
enum npu_board_class_value : int {
    NPU_BOARD_MODEL = 0,
    NPU_BOARD_SOC = 1,
    NPU_BOARD_CFG = 2,
    NPU_BOARD_GLINT = 3,
    NPU_BOARD_CARD = 4,
    NPU_BOARD_SERVER = 5,
    NPU_BOARD_UNKNOWN = 255,
};

// Chip class: the numbering of the library's chip kinds.
enum npu_chip_class_value : int {
    NPU_CHIP_LARK = 0,
    NPU_CHIP_FINCH = 1,
    NPU_CHIP_HERON = 2,
    NPU_CHIP_WREN = 3,
    NPU_CHIP_EGRET = 4,
    NPU_CHIP_CRANE = 5,
    NPU_CHIP_UNKNOWN = 255,
};

#define NPU_TOOL_NAME "npuctl"
#define NPU_MAX_CARDS 64
#define NPU_PATH_MAX_CHARS 4096
#define NPU_REAL_PATH_LEN 4097

// ---- numbers ------------------------------------------------------------------
int npu_parse_u32(uint32_t *out, const char *text);
int npu_parse_u64(uint64_t *out, const char *text);
int npu_convert_unit(uint64_t bytes, uint32_t index, uint64_t *out);

// ---- paths and files ----------------------------------------------------------
int npu_is_path_char(char c);
int npu_check_path_chars(const char *path);
int npu_get_real_path(const char *path, char *out, int out_len);
int npu_get_real_path_allow_missing(const char *path, char *out, int out_len);
int npu_get_upgrade_file_size(const char *path, uint32_t *size);
// Value of "key=value" in a file, malloc'ed for the caller, or NULL.
char *get_param_value(const char *path, const char *key);
int npu_get_driver_install_path_ep(char *out, int out_len);
int npu_get_default_install_path(char *out, size_t len);
int npu_get_install_path(char *out, uint32_t len);
int npu_get_key_manage_path(char *out, int out_len);

// ---- board and chip classes ---------------------------------------------------
int npu_get_board_type_by_config(void);
int npu_get_board_type_by_board_id(void);
int npu_get_first_ready_device(int *card, int *device);
int npu_init_chip_type(int card, int device);
int npu_get_board_class(void);
int npu_get_chip_type_class(void);
int npu_is_model_board(void);
int npu_is_soc_board(void);
int npu_is_cfg_board(void);
int npu_is_glint_board(void);
int npu_is_card_board(void);
int npu_is_server_board(void);
int npu_is_npu_present(void);
int npu_is_pcie_supported(void);
int npu_board_has_mcu(void);
// Bit of the running system in a type's product mask, or -1 for none.
int npu_product_mask_bit(void);

// ---- environment --------------------------------------------------------------
int npu_check_root(void);
int npu_is_in_docker_by_cgroup_file(void);
int npu_in_docker_env(void);
int npu_in_container_by_mount(void);
int npu_is_in_container(void);
int npu_is_in_vm(void);
int npu_is_in_vm_or_container(void);
void npu_str_tolower(char *text, int len);

// ---- ids and texts ------------------------------------------------------------
int npu_check_card_id(int card);
int npu_check_chip_id(int card, int chip);
int npu_check_npu_chip_id(int card, int chip);
int npu_get_card_device_id(int card, int *chip_count, int *mcu_id, int *cpu_id);
int npu_common_get_health_state_str(int health, char *out, int out_len);
int npu_check_err_count_support(const npu_cmd_context *ctx);
int npu_is_crane_board_21(int card);

// ---- processes and operator ---------------------------------------------------
int npu_run_silent(char *const argv[]);
int npu_confirm_prompt(void);
int npu_reject_type(npu_cmd_context *ctx);

// ---- for tests: forget the classes decided at start ----------------------------
void npu_set_classes_for_tests(int board_class, int chip_class);

#endif
