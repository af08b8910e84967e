/*
 * The card table: every card and NPU chip the library manages, built once by
 * vcmi_init and read by every later call.
 */
#ifndef VCMI_CARD_TABLE_H
#define VCMI_CARD_TABLE_H

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_MAX_CARD_NUM 64
#define VCMI_MAX_CHIP_NUM_IN_CARD 16
#define VCMI_PCIE_TEXT_LEN 512
#define VCMI_PCIE_INFO_LEN 64
#define VCMI_UNDETERMINED 255

enum vcmi_init_mode {
    VCMI_INIT_MODE_MODEL = 0,
    VCMI_INIT_MODE_SOC = 1,
    VCMI_INIT_MODE_CARD = 2,
    VCMI_INIT_MODE_SERVER = 3,
    VCMI_INIT_MODE_UNKNOWN = 255
};

enum vcmi_chip_kind {
    VCMI_CHIP_LARK = 0,
    VCMI_CHIP_FINCH = 1,
    VCMI_CHIP_HERON = 2,
    VCMI_CHIP_WREN = 3,
    VCMI_CHIP_EGRET = 4,
    VCMI_CHIP_CRANE = 5,
    VCMI_CHIP_UNKNOWN = 255
};

/* Position of a card's electronic label or board id before
 * vcmi_flush_device_id turns it into a device id. */
enum vcmi_card_pos_type {
    VCMI_POS_MCU = 0,
    VCMI_POS_FIRST_CHIP = 1,
    VCMI_POS_CPU = 2
};

struct vcmi_device_record {
    int chip_slot;
    unsigned int logic_id;
    unsigned int phy_id;
    char pcie_addr[VCMI_PCIE_TEXT_LEN];
    char parent_port[VCMI_PCIE_TEXT_LEN];
};

struct vcmi_card_record {
    int card_id;      /* -1 marks an invalid server card */
    int slot_id;      /* -1 when not determined */
    int chip_count;
    int mcu_id;       /* device id of the MCU, -1 when none */
    int cpu_id;       /* device id of the CPU, -1 when none */
    int elabel_pos;
    int board_id_pos;
    int fault_device_count;
    int mcu_board_id;
    unsigned char pcie_info[VCMI_PCIE_INFO_LEN];
    char card_key[VCMI_PCIE_TEXT_LEN];
    struct vcmi_device_record devices[VCMI_MAX_CHIP_NUM_IN_CARD];
};

struct vcmi_board_details {
    int board_type;     /* enum vcmi_init_mode */
    int sub_board_type;
    int product_type;
    int chip_kind;      /* enum vcmi_chip_kind */
    int board_id;
    int bom_id;
    int card_count;
    int device_count;
    int chip_num_in_one_card;
    int mcu_flag;
    int npu_flag;
    int mcu_via_npu;
    struct vcmi_card_record cards[VCMI_MAX_CARD_NUM];
};

extern struct vcmi_board_details g_board_details;

int vcmi_get_init_flag(void);
void vcmi_set_init_flag(void);

/* Resets the table to its defaults: everything zero, the kinds undetermined,
 * board and BOM id 65535, one chip per card. */
void vcmi_init_board_details(void);

int vcmi_get_init_mode(void);
int vcmi_get_sub_type(void);
int vcmi_get_product_type_id(void);
int vcmi_get_chip_kind(void);
int vcmi_get_system_board_id(void);
int vcmi_get_chips_per_card(void);
int vcmi_board_has_mcu(void);
int vcmi_get_mcu_access_mode(void);

#ifdef __cplusplus
}
#endif

#endif
