/*
 * Device services reached through the driver's device-information channel
 * and SerDes calls: SM3 digests and SM4-CBC ciphers computed by the NPU,
 * the traffic of the chip-to-chip (QCCS) and PCIe links, and PRBS tests on
 * the SerDes lanes with the CDR chip's adaptation mode. Every member
 * returns 0 or a library code.
 */
#ifndef VCMI_LINK_H
#define VCMI_LINK_H

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_SM_DATA_MAX 3072     /* input bytes one request may carry */
#define VCMI_SM_REQUEST_LEN 3296  /* the request buffer the device receives */
#define VCMI_SM_PAYLOAD_OFFSET 96 /* where key, IV and data (or the result) lie in it */
#define VCMI_SM_PAYLOAD_MAX 3200
#define VCMI_SM_IV_MAX 64
#define VCMI_SM_KEY_MAX 16
#define VCMI_SM3_DIGEST_MIN 32 /* output room an SM3 digest needs */

enum vcmi_sm_key_type {
    VCMI_SM3_NORMAL_SUMMARY = 0, /* SM3 digest (encrypt function only) */
    VCMI_SM4_CBC_ENCRYPT = 1,
    VCMI_SM4_CBC_DECRYPT = 2
};

/* Three 32-bit fields, a pad word, then the IV at 16 and the key at 80. */
struct vcmi_sm_key_info {
    unsigned int key_type;
    unsigned int key_len; /* 0 for SM3, 16 for SM4 */
    unsigned int iv_len;  /* 0 for SM3, 16 for SM4 */
    unsigned int reserved;
    unsigned char iv[VCMI_SM_IV_MAX];
    unsigned char key[VCMI_SM_KEY_MAX];
};

struct vcmi_sm_data_info {
    const unsigned char *in_data;
    unsigned int in_len; /* at most VCMI_SM_DATA_MAX */
    unsigned char *out_data;
    unsigned int *out_len; /* in: room at out_data; out: the result's length */
};

int vcmi_sm_encrypt(int card_id, int device_id, const struct vcmi_sm_key_info *key_info,
                    struct vcmi_sm_data_info *data_info);
int vcmi_sm_decrypt(int card_id, int device_id, const struct vcmi_sm_key_info *key_info,
                    struct vcmi_sm_data_info *data_info);
/* Fills a VCMI_SM_REQUEST_LEN-byte request buffer (zeroed by the caller). */
int vcmi_sm_data_copy(unsigned char *buffer, const struct vcmi_sm_key_info *key_info,
                      const struct vcmi_sm_data_info *data_info, unsigned int in_len);

#define VCMI_QCCS_LINKS 16
#define VCMI_PCIE_BANDWIDTH_LEN 88

/* Rates in GB/s; the totals are added to what the caller left there. */
struct vcmi_qccs_bandwidth_info {
    unsigned int profiling_time; /* in: the sampling period in milliseconds */
    double total_tx_bw;
    double total_rx_bw;
    double tx_bw[VCMI_QCCS_LINKS];
    double rx_bw[VCMI_QCCS_LINKS];
};

/* The driver's PCIe bandwidth record, passed through as it is. */
struct vcmi_pcie_bandwidth_info {
    unsigned char bytes[VCMI_PCIE_BANDWIDTH_LEN];
};

/* Server mode (egret or crane chips), not in split mode. */
int vcmi_get_qccs_link_bandwidth_info(int card_id, int device_id, struct vcmi_qccs_bandwidth_info *info);
/* Egret chips, not in split mode; in a container only an ordinary one. */
int vcmi_get_pcie_link_bandwidth_info(int card_id, int device_id, struct vcmi_pcie_bandwidth_info *info);

#define VCMI_PRBS_RESULT_LEN 320 /* the caller's result buffer */

/* A PRBS test operation on the SerDes lanes of an NPU. */
struct vcmi_prbs_operate_para {
    unsigned int main_cmd;  /* 0 */
    unsigned int sub_cmd;   /* 0 set (start or stop), 1 or 2 read */
    unsigned int macro_id;  /* 0 or 1 */
    unsigned int start_id;  /* first lane, 0-3 */
    unsigned int count;     /* lanes, 1-4, start_id + count <= 4 */
    unsigned int type;      /* set: 0 stops the test, 1-10 start one */
    unsigned int direction; /* set: 0-2; 1 asks for an adaptive update first */
};

/* Root only. `result` holds VCMI_PRBS_RESULT_LEN bytes: the parameter block,
 * then what a read answers. */
int vcmi_prbs_operate(int card_id, int device_id, const struct vcmi_prbs_operate_para *para, unsigned char *result);
int check_prbs_operate_para(const struct vcmi_prbs_operate_para *para);
int vcmi_prbs_get_dev_mainboard_id(int card_id, int device_id, unsigned int *logic_id, unsigned int *mainboard_id);
/* Sets *flag to 1 when a CDR chip sits on the chip's path (*flag is the
 * caller's, zeroed first). */
int check_cdr_exist(unsigned int logic_id, unsigned int mainboard_id, unsigned char *flag);
/* The driver's raw answer (16 busy, 0 or 95 success), retried while busy. */
int vcmi_set_cdr_mode_operate(unsigned int logic_id, unsigned int mode);

#ifdef __cplusplus
}
#endif

#endif
