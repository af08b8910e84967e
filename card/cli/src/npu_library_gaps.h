// Card library queries npuctl calls that the library does not offer yet.
// Each answers as the library will on a board without the feature ("not
// supported"), so the tool's rules around them already run; when the
// library gains the call, its body becomes a forward and then the callers
// call the library directly.
#ifndef NPU_LIBRARY_GAPS_H
#define NPU_LIBRARY_GAPS_H

// Boot status of an NPU chip as the driver reports it (16: booted); other
// devices -8255.
int npu_lib_get_device_boot_status(int card, int device, unsigned int *status);

// The system's vNPU mode (0 container, 1 virtual machine).
int npu_lib_get_vdevice_mode(unsigned int *mode);

// Non-zero when the card's chips are split into vNPUs; 0 (never split) for
// now.
int npu_lib_check_chip_is_in_split_mode(int card);

// Persistence mode of the device-log collection commands; -8255 for now.
int npu_lib_set_syslog_persistence_mode(int mode);

// ECC switch of one NPU chip (memory kind 0): the library's
// vcmi_set_device_ecc_enable.
int npu_lib_set_device_ecc_enable(int card, int device, int device_type, int enable_flag);

#endif
