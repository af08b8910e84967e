/*
 * Memory-error history of an NPU beyond the ECC counters (times of multi-bit
 * ECC events, records of isolated pages) and the manufacturer of its HBM
 * stacks. The records are the driver's.
 */
#ifndef VCMI_ECC_HBM_H
#define VCMI_ECC_HBM_H

#include "drvvsmi_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which records to read: read type 1 or 2, module type 2 is HBM. */
struct vcmi_ecc_record_option {
    unsigned int read_type;
    unsigned int module_type;
};

#define VCMI_ECC_MODULE_HBM 2

/* 0, -8013 when the device is a vNPU seen from a driver-reported container,
 * or the failure of one of its lookups. */
int vcmi_check_vnpu_in_docker(int card_id, int device_id);

int vcmi_get_multi_ecc_time_info_v2(int card_id, int device_id, struct vsmi_multi_ecc_time_data *multi_ecc_time_data);
/* Device 0 of the card. */
int vcmi_get_multi_ecc_time_info(int card_id, struct vsmi_multi_ecc_time_data *multi_ecc_time_data);

/* ecc_common_data_s holds VSMI_MAX_ECC_RECORDS records. */
int vcmi_get_multi_ecc_record_info_v2(int card_id, int device_id, struct vcmi_ecc_record_option option,
                                      unsigned int *ecc_count, struct vsmi_ecc_common_data *ecc_common_data_s);
/* Device 0 of the card. */
int vcmi_get_multi_ecc_record_info(int card_id, unsigned int *ecc_count, unsigned char read_type,
                                   unsigned char module_type, struct vsmi_ecc_common_data *ecc_common_data_s);

/* Manufacturer code of the HBM stacks (egret and crane). */
int vcmi_get_device_hbm_product_info(int card_id, int device_id, unsigned short *hbm_product_info);
/* 0 when the lowest byte is the XOR of the three upper bytes, else -8005. */
int vcmi_check_hbm_manufacturer_id(unsigned int manufacturer_id);

#ifdef __cplusplus
}
#endif

#endif
