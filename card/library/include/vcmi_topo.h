/*
 * The PCIe and chip-to-chip fabric around a chip: one byte of a PCI
 * function's configuration space, the CPUs of the chip's NUMA node, the
 * topology between two chips, whether a chip has a working QCCS link, the
 * root-key status of a chip and the main board id of a card. Every member
 * returns 0 or a library code.
 */
#ifndef VCMI_TOPO_H
#define VCMI_TOPO_H

#ifdef __cplusplus
extern "C" {
#endif

/* The relation between two chips, with its legend in the topology matrix. */
enum vcmi_topo_type {
    VCMI_TOPO_TYPE_SELF = 0,    /* X: the same chip */
    VCMI_TOPO_TYPE_SYS = 1,     /* SYS: through PCIe and between NUMA nodes */
    VCMI_TOPO_TYPE_PHB = 2,     /* PHB: through PCIe and a CPU's host bridge */
    VCMI_TOPO_TYPE_QCCS = 3,    /* QCCS: direct chip-to-chip interconnect */
    VCMI_TOPO_TYPE_PXB = 4,     /* PXB: through several PCIe switches */
    VCMI_TOPO_TYPE_PIX = 5,     /* PIX: through one PCIe switch */
    VCMI_TOPO_TYPE_SIO = 6,     /* SIO: through the SIO bus */
    VCMI_TOPO_TYPE_QCCS_SW = 7, /* QCCS_SW: interconnect through a switch */
    VCMI_TOPO_TYPE_NA = 8       /* NA: not known */
};

#define VCMI_TOPO_LINE_LEN 32 /* a line read from a sysfs file, terminator included */

/* Writes the low byte of value at `offset` of the configuration space of
 * the function "0000:bb:dd.f" (or "bb:dd.f"). */
int pcidr_write_conf_byte(const char *pcie_addr, unsigned int offset, unsigned int value);
/* Sets (set != 0) or clears the bits of `mask` in the byte at `offset`,
 * leaving the byte's other bits as they are. */
int pcidr_update_conf_bits(const char *pcie_addr, unsigned int offset, unsigned int mask, int set);
/* Opens /proc/bus/pci/0000:<bus>/<dev>.<fn> read-write: the descriptor or a
 * negative code. */
int vcmi_pci_dev_open(unsigned int bus, unsigned int devfn);
/* The first line of a file, without its line end (at most 31 characters). */
int vcmi_topo_read_line_info_from_file(const char *path, char *info);

/* CPU list of the chip's NUMA node ("0-23,48-71") into cpu_list
 * (VCMI_TOPO_LINE_LEN bytes); its length into *length. */
int vcmi_get_cpu_affinity_by_device_id(int card_id, int device_id, char *cpu_list, int *length);
/* The same for egret NPU chips, with the public checks. */
int vcmi_get_affinity_cpu_info_by_device_id(int card_id, int device_id, char *affinity_cpu, int *length);

int vcmi_get_topo_info_by_device_id(int card_id1, int device_id1, int card_id2, int device_id2,
                                    enum vcmi_topo_type *topo_type);
/* 1 when the chip has a working link to some booted chip, else 0. */
int vcmi_get_qccs_status(int card_id, int device_id, unsigned int *status);
/* Key type 0 only; egret NPU chips. */
int vcmi_get_rootkey_status(int card_id, int device_id, unsigned int key_type, unsigned int *status);
/* Egret and crane NPU chips. */
int vcmi_get_mainboard_id(int card_id, int device_id, unsigned int *mainboard_id);

#ifdef __cplusplus
}
#endif

#endif
