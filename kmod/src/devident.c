// SPDX-License-Identifier: GPL-2.0
/*
 * devident: declares the accelerator card's PCI ids so that the kernel's
 * module aliases load this module when such a device is present. It
 * registers no driver and touches no device; it logs one line when loaded
 * and one when unloaded. The ids come from the build (devident_ids.h).
 */
#include <linux/module.h>
#include <linux/pci.h>
#include <linux/sched.h>

#include "devident_ids.h"

#define DEVIDENT_ROW(vendor, device) { PCI_DEVICE(vendor, device) }

static const struct pci_device_id devident_device_tbl[] = {
	DEVIDENT_ROW(DEVIDENT_VENDOR, DEVIDENT_DEVICE_0),
	DEVIDENT_ROW(DEVIDENT_VENDOR, DEVIDENT_DEVICE_1),
	DEVIDENT_ROW(DEVIDENT_VENDOR, DEVIDENT_DEVICE_2),
	DEVIDENT_ROW(DEVIDENT_VENDOR, DEVIDENT_DEVICE_3),
	DEVIDENT_ROW(DEVIDENT_VENDOR, DEVIDENT_DEVICE_4),
	DEVIDENT_ROW(DEVIDENT_VENDOR, DEVIDENT_DEVICE_5),
	DEVIDENT_ROW(DEVIDENT_VENDOR, DEVIDENT_DEVICE_6),
	DEVIDENT_ROW(DEVIDENT_VENDOR, DEVIDENT_DEVICE_7),
	DEVIDENT_ROW(DEVIDENT_VENDOR, DEVIDENT_DEVICE_8),
	DEVIDENT_ROW(DEVIDENT_OTHER_VENDOR, DEVIDENT_OTHER_DEVICE),
	{ 0 }
};
MODULE_DEVICE_TABLE(pci, devident_device_tbl);

static int __init devident_init(void)
{
	printk(KERN_INFO "[zentra] [%s] [%s %d] <%s:%d:%d> Module init success.\n", "devident", __func__,
	       __LINE__, current->comm, current->tgid, current->pid);
	return 0;
}

static void __exit devident_exit(void)
{
	printk(KERN_INFO "[zentra] [%s] [%s %d] <%s:%d:%d> Module exit success.\n", "devident", __func__,
	       __LINE__, current->comm, current->tgid, current->pid);
}

module_init(devident_init);
module_exit(devident_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("VANTREL driver");
