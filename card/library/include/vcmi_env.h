/*
 * Execution environment (root, virtual machine, container), the permission
 * classes of the driver's generic device-information commands, and small
 * utilities the library and the tool share.
 */
#ifndef VCMI_ENV_H
#define VCMI_ENV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Environment flag: how the library and the driver see the machine. */
enum vcmi_env_flag {
    VCMI_ENV_PHYSICAL = 1,
    VCMI_ENV_CONTAINER_ON_PHYSICAL = 2,        /* the library's own container test */
    VCMI_ENV_DRIVER_CONTAINER_ON_PHYSICAL = 3, /* reported by the driver */
    VCMI_ENV_VM = 4,
    VCMI_ENV_CONTAINER_IN_VM = 5,
    VCMI_ENV_DRIVER_CONTAINER_IN_VM = 6
};

/* Permission class of a device-information main command. */
enum vcmi_devinfo_class {
    VCMI_DEVINFO_ANY = 0,
    VCMI_DEVINFO_ROOT_ON_PHYSICAL = 1,
    VCMI_DEVINFO_ROOT = 2,
    VCMI_DEVINFO_PHYSICAL = 3
};

#define VCMI_REALPATH_LEN 4097
#define VCMI_PATH_MAX_CHARS 4096

/* The cache, filled at every vcmi_init. */
void vcmi_init_env_flags(void);
int vcmi_get_nonroot_flag(void);
int vcmi_get_vm_flag(void);
int vcmi_get_container_flag(void);

/* Probes, run when called. */
int vcmi_is_nonroot_user(void);
int vcmi_detect_vm(void);
int vcmi_detect_container_by_files(void);
int vcmi_detect_container_by_tools(void);
int vcmi_is_in_docker_by_cgroup_file(void);
int vcmi_has_dockerenv_file(void);

int vcmi_is_root_on_physical_machine(void);
int vcmi_is_physical_machine(void);
int vcmi_is_root_in_vm(void);
int vcmi_is_root_in_container(void);
int vcmi_check_run_in_privileged_docker(void);
int vcmi_is_root_in_privileged_docker(void);
int vcmi_is_root_in_privileged_docker_not_vm(void);

int vcmi_get_environment_flag(int *env_flag);
/* 1 when the card's first chip is a virtual NPU seen from a container or a
 * virtual machine (egret systems only), 0 otherwise, or a negative code. */
int vcmi_check_vnpu_in_docker_or_virtual(int card_id);
int vcmi_determine_environment_flag(unsigned int host_flag, unsigned int driver_container_flag,
                                    int container_flag, int *env_flag);

int vcmi_get_device_info_permission_type(unsigned int main_cmd, int *permission_type);
int vcmi_device_info_is_support(int permission_type);
int vcmi_check_qccs_cmd_permission(unsigned int main_cmd);
int vcmi_check_lp_sub_cmd_permission(unsigned int main_cmd, unsigned int sub_cmd);
int vcmi_check_device_info_cmd(unsigned int main_cmd, unsigned int sub_cmd);

/* Runs a program (no PATH search, no shell) and waits: 0 for exit status 0,
 * else -8005; -8001 for a null argument. */
int vcmi_execute_program(const char *path, char *const argv[]);
/* Runs argv (searched on PATH) with every standard stream on /dev/null: the
 * exit status, or -1. */
int vcmi_run_silent(char *const argv[]);

int vcmi_file_realpath_disallow_nonexist(const char *path, char *real_path, size_t real_path_len);
int vcmi_file_realpath_allow_nonexist(const char *path, char *real_path, size_t real_path_len);
int vcmi_get_file_length(const char *path, unsigned int *length);
/* Opens a file an operator named for reading: never through a link at its
 * own place, never waiting (a FIFO without a writer would hold the open for
 * ever), and only when it is a regular file. The descriptor, or -1 with
 * errno set (EINVAL for a FIFO, device, folder or other non-regular file). */
int vcmi_open_regular_file(const char *path);
void vcmi_set_default_elabel_str(char *buf, int len);
/* CRC-16/XMODEM; 0 for a null pointer or length 0. */
unsigned short vcmi_crc16(const unsigned char *data, unsigned int len);

#ifdef __cplusplus
}
#endif

#endif
