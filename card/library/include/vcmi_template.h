/*
 * Computing templates: the named shares of a chip (AI cores, memory, AI CPUs
 * and media engines) that a vNPU is made from. One list per chip kind and
 * memory size, and on egret boards per bin type; a template is found by name
 * and turned into the driver's vNPU creation record.
 */
#ifndef VCMI_TEMPLATE_H
#define VCMI_TEMPLATE_H

#include "drvvsmi_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_TEMPLATE_NAME_LEN 16
#define VCMI_TEMPLATE_RATIO_LEN 8
/* The most rows any list has, and the buffer that holds them. */
#define VCMI_TEMPLATE_MAX_NUM 10

/* 60 bytes. */
struct vcmi_computing_template {
    char name[VCMI_TEMPLATE_NAME_LEN];
    char ratio[VCMI_TEMPLATE_RATIO_LEN]; /* share of the chip: "1/16" ... "1/2" */
    unsigned int aicore_num;
    unsigned int memory_size; /* MiB */
    float aicpu_num;
    float vpc_num;
    float venc_num;
    float vdec_num;
    float jpegd_num;
    float jpege_num;
    float pngd_num;
};

/* Lists: buf_size is the buffer's size in bytes; *template_num gets the
 * number of records copied. The egret forms hand finch and heron cards to
 * vcmi_get_template_info_for_finch_heron. */
int vcmi_get_template_info_for_egret(int card_id, struct vcmi_computing_template *template_out, unsigned int buf_size,
                                     unsigned int *template_num);
/* The same with egret memory sizes rounded up to whole stacks, for display. */
int vcmi_get_show_template_info_for_egret(int card_id, struct vcmi_computing_template *template_out,
                                          unsigned int buf_size, unsigned int *template_num);
int vcmi_get_template_info_for_finch_heron(int card_id, struct vcmi_computing_template *template_out,
                                           unsigned int buf_size, unsigned int *template_num);

/* Bin type of the system's egret board: 0 or -8005. */
int vcmi_get_egret_bin_type(int *bin_type);

/* The first template of the card's list with exactly this name; -8255 when
 * none has it. */
int vcmi_get_template_info_by_name(int card_id, const char *template_name,
                                   struct vcmi_computing_template *computing_template);

/* The driver's creation record of a template (memory and vfg id as the
 * template gives them; the caller sets what the request needs). */
int vcmi_get_template_conf(int card_id, const char *template_name, struct vsmi_create_vdev_res *res);
int vcmi_get_template_conf_for_finch(int card_id, const char *template_name, struct vsmi_create_vdev_res *res);
int vcmi_get_template_conf_for_heron(int card_id, const char *template_name, struct vsmi_create_vdev_res *res);
int vcmi_get_template_conf_for_egret(int card_id, const char *template_name, struct vsmi_create_vdev_res *res);

/* Whether the system's egret board accepts the name: 0, -8001 when its list
 * lacks the name, -8005 when the board has no list. */
int vcmi_check_egret_template_name(const char *template_name);
int vcmi_check_egret_template_name_inner(int board_id, const char *template_name);

#ifdef __cplusplus
}
#endif

#endif
