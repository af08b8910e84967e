/*
 * The driver's device management library, libdrvvsmi_host.
 *
 * Every function returns 0 on success, VSMI_ERR_NOT_SUPPORTED (65534) when the
 * device does not offer what is asked, and any other value on failure. Chips
 * are addressed by their logic id. The records below are this library's own;
 * callers pass them through or read only the fields they name.
 */
#ifndef DRVVSMI_HOST_H
#define DRVVSMI_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

#define VSMI_OK 0
#define VSMI_ERR_NOT_SUPPORTED 65534
/* The device argument that names every chip. */
#define VSMI_ALL_DEVICES 0xFFFFFFFFu

#define VSMI_CHIP_TEXT_LEN 32
#define VSMI_MAX_ERROR_CODES 128
#define VSMI_EVENT_NAME_LEN 256

struct vsmi_chip_info {
    unsigned char chip_type[VSMI_CHIP_TEXT_LEN];
    unsigned char chip_name[VSMI_CHIP_TEXT_LEN];
    unsigned char chip_ver[VSMI_CHIP_TEXT_LEN];
};

/* The board id comes first; the slot id is the card's PCIe slot. */
struct vsmi_board_info {
    unsigned int board_id;
    unsigned int pcb_id;
    unsigned int bom_id;
    unsigned int slot_id;
};

/* Version 1: seven words. */
struct vsmi_pcie_info {
    unsigned int deviceid;
    unsigned int venderid;
    unsigned int subvenderid;
    unsigned int subdeviceid;
    unsigned int bdf_deviceid;
    unsigned int bdf_busid;
    unsigned int bdf_funcid;
};

/* Version 2: 64 bytes; vendor id first, device id third, then the domain,
 * bus, device and function of the chip's PCI function. */
struct vsmi_pcie_info_v2 {
    unsigned int venderid;
    unsigned int subvenderid;
    unsigned int deviceid;
    unsigned int subdeviceid;
    unsigned int domain;
    unsigned int bdf_busid;
    unsigned int bdf_deviceid;
    unsigned int bdf_funcid;
    unsigned char reserve[32];
};

struct vsmi_pcie_err_rate {
    unsigned int rx_err_count;
    unsigned int tx_err_count;
    unsigned int lcrc_err_count;
    unsigned int retry_count;
};

struct vsmi_die_id {
    unsigned int soc_die[5];
};

struct vsmi_flash_info {
    unsigned long long flash_id;
    unsigned short device_id;
    unsigned short vendor;
    unsigned int state;
    unsigned long long size;
    unsigned int sector_count;
    unsigned short manufacturer_id;
};

struct vsmi_aicore_info {
    unsigned int freq;
    unsigned int cur_freq;
};

struct vsmi_aicpu_info {
    unsigned int max_freq;
    unsigned int cur_freq;
    unsigned int aicpu_num;
    unsigned int util_rate[16];
};

struct vsmi_cgroup_info {
    unsigned long long limit_in_bytes;
    unsigned long long max_usage_in_bytes;
    unsigned long long usage_in_bytes;
};

struct vsmi_llc_perf_para {
    unsigned int wr_hit_rate;
    unsigned int rd_hit_rate;
    unsigned int throughput;
};

/* ip_type 0 IPv4 (addr.ip4 in network order), 1 IPv6. */
struct vsmi_ip_addr {
    union {
        unsigned char ip6[16];
        unsigned int ip4;
    } addr;
    int ip_type;
};

union vsmi_sensor_reply {
    unsigned char uchar;
    unsigned short ushort;
    unsigned int uint;
    int iint;
    signed char temp[2];
    int ntc_tmp[4];
};

/* Which events a reader wants: 48 bytes. */
struct vsmi_event_filter {
    unsigned long long filter_flag;
    unsigned int event_id;
    unsigned char severity;
    unsigned char node_type;
    unsigned char reserve[34];
};

/* The fault part of an event: 352 bytes. assertion is non-zero while the
 * fault is raised and 0 when it clears; deviceid is the logic id. */
struct dms_fault_event {
    unsigned int event_id;
    unsigned short deviceid;
    unsigned char node_type;
    unsigned char node_id;
    unsigned char sub_node_type;
    unsigned char sub_node_id;
    unsigned char severity;
    unsigned char assertion;
    int event_serial_num;
    int notify_serial_num;
    unsigned int reserve0;
    unsigned long long alarm_raised_time;
    char event_name[VSMI_EVENT_NAME_LEN];
    unsigned char additional_info[64];
};

enum vsmi_event_type { DMS_FAULT_EVENT = 0, DMS_SEC_EVENT = 1 };

/* One event: 360 bytes, the kind first and its record at byte 8. */
struct vsmi_event {
    unsigned int type;
    unsigned int reserve;
    union {
        struct dms_fault_event dms_event;
        unsigned char sec_event_info[352];
    } event_t;
};

/* Computing power; for kind 1 the first word is the AI core count. */
struct vsmi_computing_power_info {
    unsigned int data1;
    unsigned int reserve[3];
};

/* Memory: 80 bytes, sizes in KiB; an available size of all ones means the
 * driver has no value. */
struct vsmi_memory_info_v2 {
    unsigned long long memory_size;
    unsigned long long memory_available;
    unsigned int freq;
    unsigned int reserve0;
    unsigned long long hugepagesize;
    unsigned long long hugepages_total;
    unsigned long long hugepages_free;
    unsigned char reserve[32];
};

/* HBM: sizes in KiB as the driver reports them. */
struct vsmi_hbm_info {
    unsigned long long memory_size;
    unsigned int freq;
    unsigned int reserve0;
    unsigned long long memory_usage;
    int temp;
    unsigned int bandwith_util_rate;
};

/* ECC counters of one memory kind (0 DDR, 2 HBM ...). */
struct vsmi_ecc_info {
    int enable_flag;
    unsigned int single_bit_error_cnt;
    unsigned int double_bit_error_cnt;
    unsigned int total_single_bit_error_cnt;
    unsigned int total_double_bit_error_cnt;
    unsigned int single_bit_isolated_pages_cnt;
    unsigned int double_bit_isolated_pages_cnt;
};

/* Totals and isolated pages since the chip was made: 16 bytes. */
struct vsmi_ecc_pages_info {
    unsigned int total_single_bit_error_cnt;
    unsigned int total_double_bit_error_cnt;
    unsigned int single_bit_isolated_pages_cnt;
    unsigned int double_bit_isolated_pages_cnt;
};

/* Multi-bit ECC history. A record buffer holds VSMI_MAX_ECC_RECORDS records
 * (1792 bytes); the driver never writes more. */
#define VSMI_MAX_ECC_RECORDS 64
#define VSMI_MAX_MULTI_ECC_TIMES 64
struct vsmi_multi_ecc_time_data {
    unsigned int multi_record_count;
    unsigned int multi_ecc_times[VSMI_MAX_MULTI_ECC_TIMES];
};
struct vsmi_ecc_common_data {
    unsigned int physical_addr_low;
    unsigned int physical_addr_high;
    unsigned int stack_pc_id;
    unsigned int reg_addr_row;
    unsigned int reg_addr_column;
    unsigned int reg_addr_bank;
    unsigned int ecc_count;
};

/* Resource query: what to ask (kind, object, item) and where the answer goes
 * (buffer length, then the buffer at byte 8). */
struct vsmi_resource_para {
    unsigned int resource_type;
    unsigned int object_id;
    unsigned int info_type;
};
struct vsmi_resource_info {
    unsigned int buf_len;
    void *buf;
};
#define VSMI_RESOURCE_VDEV 1       /* items 6 total DDR, 7 free DDR of a vNPU */
#define VSMI_RESOURCE_PROCESS 2    /* items 8 process ids, 9 memory of one process */

/* One capability group of a task scheduler: 64 bytes. */
struct vsmi_capability_group_info {
    unsigned int group_id;
    unsigned int state;
    unsigned int extend_attribute;
    unsigned int aicore_number;
    unsigned int aivector_number;
    unsigned int sdma_number;
    unsigned int aicpu_number;
    unsigned int active_sq_number;
    unsigned int aicore_mask;
    unsigned int reserve[7];
};
#define VSMI_MAX_CAPABILITY_GROUPS 4

/* What a vNPU is made of, as vsmi_create_vdevice takes it; every byte not
 * named is 0. */
struct vsmi_create_vdev_res {
    char name[16];
    unsigned char reserve0[24];
    unsigned int vfg_id;
    unsigned char reserve1[36];
    unsigned long long memory_size; /* MiB */
    float aicore_num;
    unsigned char reserve2[16];
    unsigned short aicpu_num;
    unsigned char reserve3[34];
    float jpegd_num;
    float jpege_num;
    float vpc_num;
    float vdec_num;
    float pngd_num;
    float venc_num;
    unsigned char reserve4[88];
};

/* One request to a card's MCU through a chip of the card, and its answer:
 * 2056 bytes. The request is a whole MCU frame; the driver fills the
 * response fields when it answers 0. */
#define VSMI_MCU_REQ_DATA_LEN 1024
#define VSMI_MCU_RSP_DATA_LEN 1012
struct vsmi_passthru_mcu_info {
    unsigned int req_len;  /* frame bytes: 12 + data */
    unsigned int req_kind;
    unsigned char req_data[VSMI_MCU_REQ_DATA_LEN];
    unsigned short rsp_errcode; /* the MCU's error code */
    unsigned short rsp_opcode;
    unsigned int rsp_total_len;
    unsigned int rsp_data_len;
    unsigned char rsp_data[VSMI_MCU_RSP_DATA_LEN];
};

/* Enumeration and ids. Lists hold logic ids. */
int vsmi_get_device_count(int *count);
int vsmi_get_all_device_count(int *count);
int vsmi_list_device(int *logic_ids, int count);
int vsmi_get_phyid_from_logicid(unsigned int logic_id, unsigned int *phy_id);
int vsmi_get_logicid_from_phyid(unsigned int phy_id, unsigned int *logic_id);

/* Identity. */
int vsmi_get_chip_info(int logic_id, struct vsmi_chip_info *chip_info);
int vsmi_get_board_info(int logic_id, struct vsmi_board_info *board_info);
int vsmi_get_pcie_info(int logic_id, struct vsmi_pcie_info *pcie_info);
int vsmi_get_pcie_info_v2(int logic_id, struct vsmi_pcie_info_v2 *pcie_info);
int vsmi_get_device_die(int logic_id, struct vsmi_die_id *die_id);
int vsmi_get_device_ndie(int logic_id, struct vsmi_die_id *die_id);
int vsmi_get_work_mode(unsigned int *mode);

/* Health, errors and events. */
int vsmi_get_device_health(int logic_id, unsigned int *health);
int vsmi_get_device_errorcode(int logic_id, int *error_count, unsigned int *error_code_list);
int vsmi_query_errorstring(int logic_id, unsigned int error_code, unsigned char *error_info, int buf_size);
int vsmi_get_pcie_error_rate(int logic_id, struct vsmi_pcie_err_rate *rate);
int vsmi_get_device_boot_status(int logic_id, unsigned int *boot_status);
int vsmi_read_fault_event(int logic_id, int timeout_ms, struct vsmi_event_filter *filter, struct vsmi_event *event);

/* Sensors and load. */
int vsmi_get_device_temperature(int logic_id, int *temperature);
int vsmi_get_device_voltage(int logic_id, unsigned int *voltage);
int vsmi_get_device_power_info(int logic_id, unsigned int *power);
int vsmi_get_device_frequency(int logic_id, int kind, unsigned int *frequency);
int vsmi_get_soc_sensor_info(int logic_id, int sensor_id, union vsmi_sensor_reply *reply);
int vsmi_get_system_time(int logic_id, unsigned int *time);
int vsmi_get_fan_count(int logic_id, int *count);
int vsmi_get_fan_speed(int logic_id, int fan_id, int *speed);

/* Flash, compute and firmware components. */
int vsmi_get_device_flash_count(int logic_id, unsigned int *count);
int vsmi_get_device_flash_info(int logic_id, unsigned int index, struct vsmi_flash_info *info);
int vsmi_get_aicore_info(int logic_id, struct vsmi_aicore_info *info);
int vsmi_get_aicpu_info(int logic_id, struct vsmi_aicpu_info *info);
int vsmi_get_component_count(int logic_id, unsigned int *count);
int vsmi_get_component_list(int logic_id, unsigned int *list, unsigned int count);
int vsmi_upgrade_get_component_static_version(int logic_id, unsigned int component, unsigned char *version,
                                              unsigned int len, unsigned int *ret_len);
int vsmi_get_device_cgroup_info(int logic_id, struct vsmi_cgroup_info *info);
int vsmi_get_llc_perf_para(int logic_id, struct vsmi_llc_perf_para *para);

/* Network. vsmi_get_device_ip_address answers 1 when no address is set. */
int vsmi_get_mac_count(int logic_id, int *count);
int vsmi_get_mac_addr(int logic_id, int mac_id, char *mac, int len);
int vsmi_get_gateway_addr(int logic_id, int kind, int port, struct vsmi_ip_addr *gateway);
int vsmi_get_device_ip_address(int logic_id, int kind, int port, struct vsmi_ip_addr *ip, struct vsmi_ip_addr *mask);
int vsmi_get_network_health(int logic_id, unsigned int *health);

/* Command channel and named configuration items. */
int vsmi_get_device_info(int logic_id, unsigned int main_cmd, unsigned int sub_cmd, void *buf, unsigned int *size);
int vsmi_get_user_config(int logic_id, const char *name, unsigned int size, unsigned char *buf);

/* Memory, ECC and compute resources. */
int vsmi_get_computing_power_info(int logic_id, unsigned int kind, struct vsmi_computing_power_info *info);
int vsmi_get_memory_info_v2(int logic_id, struct vsmi_memory_info_v2 *info);
int vsmi_get_device_utilization_rate(int logic_id, int kind, unsigned int *rate);
int vsmi_get_hbm_info(int logic_id, struct vsmi_hbm_info *info);
int vsmi_get_hbm_manufacturer_id(int logic_id, unsigned int *manufacturer_id);
int vsmi_get_ecc_info(int logic_id, int kind, struct vsmi_ecc_info *info);
int vsmi_get_total_ecc_isolated_pages_info(int logic_id, int kind, struct vsmi_ecc_pages_info *info);
int vsmi_get_multi_ecc_time_info(int logic_id, struct vsmi_multi_ecc_time_data *data);
int vsmi_get_multi_ecc_record_info(int logic_id, unsigned int *count, unsigned char read_type,
                                   unsigned char module_type, struct vsmi_ecc_common_data *records);
int vsmi_get_resource_info(int logic_id, struct vsmi_resource_para *para, struct vsmi_resource_info *info);
/* Fills up to group_count groups (group id -1: every group). */
int vsmi_get_capability_group(int logic_id, int ts_id, int group_id, struct vsmi_capability_group_info *groups,
                              int group_count);
/* One electronic label item; *len is the buffer size in and the length out. */
int vsmi_dft_get_elable(int logic_id, int item_type, char *elable_data, int *len);

/* The card's MCU: one frame through the chip, and the chip's MCU link
 * (status 1 connected, 0 not; the value orders two connected chips). */
int vsmi_passthru_mcu(int logic_id, struct vsmi_passthru_mcu_info *info);
int vsmi_get_robin2mcu_heartbeat_status(int logic_id, unsigned char *status, unsigned int *value);

/* Interconnect and security: the QCCS link between two chips (1 up, 0
 * down), the status of a root key, and the main board id of the board that
 * holds the chip with this physical id. */
int vsmi_get_qccs_status(int logic_id1, int logic_id2, unsigned int *status);
int vsmi_get_rootkey_status(int logic_id, unsigned int key_type, unsigned int *status);
int vsmi_get_mainboard_id(unsigned int phy_id, unsigned int *mainboard_id);

/* ---- Settings and virtual NPUs ---------------------------------------- */

/* What vsmi_create_vdevice reports: the new vNPU's id first, its group id
 * at byte 16. */
struct vsmi_create_vdev_out {
    unsigned int vdev_id;
    unsigned int reserve0[3];
    unsigned int vfg_id;
};

/* A chip's sleep or power state request: 44 bytes. */
struct vsmi_power_state_info_v2 {
    unsigned int type;
    unsigned int mode;
    unsigned int value;
    unsigned int reserve[8];
};

/* Called once per fault event that passes a subscription's filter. */
typedef void (*vsmi_fault_event_callback)(struct vsmi_event *event);

/* The device-wide switch of vsmi_get_enable / vsmi_config_enable that holds
 * the vNPU mode (0 container, 1 virtual machine). */
#define VSMI_ENABLE_TYPE_VDEV_MODE 3

/* vdev_id 0 lets the driver choose the id; 0xFFFF destroys every vNPU. */
int vsmi_create_vdevice(int logic_id, unsigned int vdev_id, struct vsmi_create_vdev_res *res,
                        struct vsmi_create_vdev_out *out);
int vsmi_destroy_vdevice(int logic_id, unsigned int vdev_id);

int vsmi_set_device_info(int logic_id, unsigned int main_cmd, unsigned int sub_cmd, const void *buf,
                         unsigned int size);
int vsmi_set_user_config(int logic_id, const char *name, unsigned int size, const unsigned char *buf);
int vsmi_clear_user_config(int logic_id, const char *name);
/* Device -1 (every chip) for the device-wide switches. */
int vsmi_get_enable(int logic_id, int enable_type, int sub_type, unsigned int *value);
int vsmi_config_enable(int logic_id, int enable_type, int sub_type, unsigned int value);

int vsmi_clear_pcie_error_rate(int logic_id);
int vsmi_clear_ecc_isolated_statistics_info(int logic_id);
int vsmi_config_ecc_enable(int logic_id, int kind, int enable_flag);
int vsmi_set_sec_revocation(int logic_id, int kind, const unsigned char *buf, unsigned int len);
int vsmi_set_mac_addr(int logic_id, int mac_id, const char *mac, int len);
int vsmi_set_gateway_addr(int logic_id, int kind, int port, struct vsmi_ip_addr *gateway);
int vsmi_set_device_ip_address(int logic_id, int kind, int port, struct vsmi_ip_addr *ip, struct vsmi_ip_addr *mask);
/* Device VSMI_ALL_DEVICES subscribes every chip. */
int vsmi_subscribe_fault_event(unsigned int logic_id, struct vsmi_event_filter *filter,
                               vsmi_fault_event_callback callback);
int vsmi_create_capability_group(int logic_id, int ts_id, struct vsmi_capability_group_info *group);
int vsmi_delete_capability_group(int logic_id, int ts_id, int group_id);
int vsmi_set_power_state_v2(int device_id, struct vsmi_power_state_info_v2 *state);

/* Resets: 0 once the driver has taken the request. Device 255 (lark, finch
 * and heron) or VSMI_ALL_DEVICES asks for every chip. */
int vsmi_hot_reset_soc_v2(unsigned int device_id, unsigned int flag);
/* Hot reset of one vNPU by its id. */
int vsmi_hot_reset_soc(unsigned int vdev_id);
int vsmi_pre_reset_soc_v2(unsigned int device_id, unsigned int flag);
int vsmi_rescan_soc(unsigned int device_id);

/* Versions and the driver's own state. */
int vsmi_get_version(int logic_id, char *version, unsigned int len, unsigned int *ret_len);
int vsmi_get_driver_health(unsigned int *health);
/* Fills at most 128 codes. */
int vsmi_get_driver_errorcode(int *count, unsigned int *codes);
int vsmi_enable_container_service(void);

/* SerDes lanes: the 320-byte buffer starts with the operation's parameter
 * block; reads answer into it. The PRBS flag: 0 adaptation on, 1 off, 2 an
 * adaptive update. The CDR chip's mode record: the mode as u32, then 1, then
 * three zero bytes; answers 16 while its I2C bus is busy. */
#define VSMI_SERDES_BUF_LEN 320
int vsmi_get_serdes_info(int logic_id, unsigned int main_cmd, unsigned int sub_cmd, void *buf, unsigned int *size);
int vsmi_set_serdes_info(int logic_id, unsigned int main_cmd, unsigned int sub_cmd, const void *buf,
                         unsigned int size);
int vsmi_set_prbs_flag(int logic_id, unsigned int flag);
int vsmi_set_cdr_mode_cmd(int logic_id, unsigned int port, const void *mode_record);

#ifdef __cplusplus
}
#endif

#endif
