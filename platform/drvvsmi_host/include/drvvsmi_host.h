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

/* One fault event: 360 bytes. */
struct vsmi_event {
    unsigned int event_id;
    unsigned short device_id;
    unsigned char node_type;
    unsigned char severity;
    unsigned long long alarm_raised_time;
    char event_name[VSMI_EVENT_NAME_LEN];
    unsigned char reserve[88];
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

#ifdef __cplusplus
}
#endif

#endif
