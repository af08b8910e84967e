/* The card management library: everything a program using it includes. */
#ifndef VCMI_H
#define VCMI_H

#include "vcmi_card_table.h"
#include "vcmi_cfg.h"
#include "vcmi_config.h"
#include "vcmi_cpu.h"
#include "vcmi_device.h"
#include "vcmi_devinfo.h"
#include "vcmi_devlog.h"
#include "vcmi_ecc_hbm.h"
#include "vcmi_elabel.h"
#include "vcmi_env.h"
#include "vcmi_errcode.h"
#include "vcmi_i2c.h"
#include "vcmi_init.h"
#include "vcmi_link.h"
#include "vcmi_log.h"
#include "vcmi_mcu.h"
#include "vcmi_mcu_ops.h"
#include "vcmi_npu.h"
#include "vcmi_npu_convert.h"
#include "vcmi_npu_set.h"
#include "vcmi_older.h"
#include "vcmi_query.h"
#include "vcmi_records.h"
#include "vcmi_reset.h"
#include "vcmi_template.h"
#include "vcmi_topo.h"
#include "vcmi_version.h"
#include "vcmi_vnpu.h"

#endif
