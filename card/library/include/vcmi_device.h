/*
 * Device addressing: a (card id, device id) pair names an NPU chip of the
 * card (device ids below the card's chip count), its MCU or its CPU. These
 * lookups answer from the card table; the predicates read its header.
 */
#ifndef VCMI_DEVICE_H
#define VCMI_DEVICE_H

#include "vcmi_card_table.h"

#ifdef __cplusplus
extern "C" {
#endif

enum vcmi_device_type {
    VCMI_DEVICE_TYPE_NPU = 0,
    VCMI_DEVICE_TYPE_MCU = 1,
    VCMI_DEVICE_TYPE_CPU = 2,
    VCMI_DEVICE_TYPE_NONE = 255
};

int vcmi_get_card_info(int card_id, struct vcmi_card_record **card_info);
int vcmi_get_device_logic_id(unsigned int *device_logic_id, int card_id, int device_id);
int vcmi_get_device_type(int card_id, int device_id, enum vcmi_device_type *device_type);
int vcmi_get_card_list(int *card_num, int *card_list, int list_len);
int vcmi_get_device_num_in_card(int card_id, int *device_num);
int vcmi_get_device_id_in_card(int card_id, int *device_id_max, int *mcu_id, int *cpu_id);
int vcmi_check_card_id(int card_id);
int vcmi_get_card_board_id(int card_id, int *board_id);
int vcmi_get_card_slot_id(int card_id, int *slot_id);
int vcmi_get_board_id_pos_in_card(int card_id, int *device_id);
int vcmi_get_elabel_pos_in_card(int card_id, int *device_id);
int vcmi_get_card_pcie_info(int card_id, char *pcie_info, int pcie_info_len);
int vcmi_get_card_pcie_slot(int card_id, int *pcie_slot);
int vcmi_get_fault_device_num_in_card(int card_id, int *device_num);
int vcmi_get_device_chip_slot(int card_id, int device_id, int *chip_pos_id);
int vcmi_get_card_id_device_id_from_logicid(int *card_id, int *device_id, unsigned int logic_id);
int vcmi_get_card_id_device_id_from_phyid(int *card_id, int *device_id, unsigned int phy_id);
int vcmi_get_phyid_by_cardid_and_devid(int card_id, int device_id, unsigned int *phy_id);
/* 0 when the chip has booted (always on the device itself, platform flag 0). */
int vcmi_get_boot_status(unsigned int platform_flag, unsigned int logic_id);

/* Electronic label item ids of the host's label: serial number,
 * manufacturer, product name and model. */
int vcmi_get_host_elabel_item_ids(unsigned int *sn_id, unsigned int *mf_id, unsigned int *pn_id,
                                  unsigned int *model_id);

int vcmi_is_main_board_24_25(int main_board_id);
int vcmi_remap_card_id_by_chip_parity(int index, int chip_id);

/* Product names: by the header's product type, or by the (device board id,
 * card MCU board id) pair; NULL when there is no row. */
const char *vcmi_product_name_by_type(int product_type);
const char *vcmi_product_name_by_board_ids(int board_id, int mcu_board_id);

/* Board-kind predicates (1 or 0). */
int vcmi_is_card_mode(void);
int vcmi_is_station_board(void);
int vcmi_is_glint_board(void);
int vcmi_is_plain_model_board(void);
int vcmi_is_soc_sub_type_0(void);
int vcmi_is_soc_sub_type_1(void);
int vcmi_is_server_mode(void);
int vcmi_chip_is_lark(void);
int vcmi_chip_is_finch(void);
int vcmi_chip_is_heron(void);
int vcmi_chip_is_wren(void);
int vcmi_chip_is_egret(void);
int vcmi_chip_is_crane(void);
int vcmi_is_finch_board_200(void);
int vcmi_is_finch_630m_board(void);
int vcmi_is_egret_board_40(void);
int vcmi_is_egret_board_80_83(void);
int vcmi_is_switchless_card(void);
int vcmi_is_pcie_supported(void);
int vcmi_is_pair_card(void);
int vcmi_is_pair_card_family(void);
int vcmi_is_b750_r6_board(void);
int vcmi_is_16_cpu_product(void);
int vcmi_is_product_3_to_6(void);
int vcmi_board_id_is_150_to_249(void);
int vcmi_const_predicate_true(void);
int vcmi_const_predicate_false(void);

#ifdef __cplusplus
}
#endif

#endif
