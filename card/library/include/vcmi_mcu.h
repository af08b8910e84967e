/*
 * A card's management microcontroller (MCU): the request/response channel,
 * the queries and settings built on it, and the texts of its error codes.
 *
 * The channel has two transports, chosen per call by the card table's
 * MCU-via-NPU flag: 1 hands each frame to the driver, which relays it
 * through one NPU chip of the card (vsmi_passthru_mcu); any other value
 * writes it to the MCU over SMBus (/dev/i2c-9, /dev/i2c-6 on wren systems,
 * address 0x64). Frames are little-endian:
 *
 *   request:  flag(1) sub-command(1) opcode(2) offset(4) length(4) data(<=20)
 *   response: error code(2) opcode(2) total length(4) data length(4) data
 *
 * Flag 0x80 marks the last (or only) frame of a request. Every function
 * returns 0 or a negative library code (vcmi_errcode.h).
 */
#ifndef VCMI_MCU_H
#define VCMI_MCU_H

#include "drvvsmi_host.h"
#include "vcmi_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_MCU_FRAME_HEADER_LEN 12
#define VCMI_MCU_FRAME_DATA_MAX 20   /* data bytes in one request frame */
#define VCMI_MCU_REPLY_MAX 20        /* reply bytes one frame may ask for, at most */
#define VCMI_MCU_OBJECT_MAX 256      /* a multi-frame query object */
#define VCMI_MCU_FLAG_LAST 0x80
#define VCMI_MCU_FLAG_MORE 0x00

#define VCMI_MCU_SMBUS_ADDR 0x64
#define VCMI_MCU_SMBUS_WRITE_CMD 0x20
#define VCMI_MCU_SMBUS_READ_CMD 0x21
#define VCMI_MCU_SMBUS_BLOCK_MAX 32
#define VCMI_MCU_LOCK_CYCLES 50

/* A query frame. The first twelve bytes are the frame header. */
struct vcmi_mcu_get_req {
    unsigned char flag; /* set to 0x80 by the channel */
    unsigned char sub_cmd;
    unsigned short opcode;
    unsigned int offset;
    unsigned int length;  /* reply bytes asked for */
    int arg_len;          /* clamped in place to 20 */
    const unsigned char *arg;
};

/* The reply of a query. `data` holds at least VCMI_MCU_REPLY_MAX bytes for a
 * single frame; for a dynamic query `total_len` gives its capacity on entry.
 * `errcode` is the MCU's error code, filled by the pass-through only (zero
 * it first). */
struct vcmi_mcu_get_rsp {
    unsigned int data_len;
    unsigned int total_len;
    unsigned char *data;
    unsigned short errcode;
};

/* A setting frame. */
struct vcmi_mcu_set_req {
    unsigned char flag;
    unsigned char reserved; /* always sent as 0 */
    unsigned short opcode;
    unsigned int offset;
    unsigned int length;  /* data bytes of this frame, at most 20 */
    const unsigned char *data;
};

struct vcmi_mcu_version {
    int count;
    const unsigned char *bytes;
};

/* ---- channel -------------------------------------------------------------- */

/* Reply bytes one frame asks for: 15 on finch, heron, wren, egret and crane
 * systems, 20 on the others. */
int vcmi_mcu_max_reply_len(void);

int vcmi_passthru_mcu(int logic_id, struct vsmi_passthru_mcu_info *info, unsigned short opcode);
int vcmi_get_mcu_connect_device_logic_id(unsigned int *logic_id, int *chip_slot, int card_id);
int vcmi_mcu_get_info(int card_id, struct vcmi_mcu_get_req *req, struct vcmi_mcu_get_rsp *rsp);
int vcmi_mcu_get_info_fix(int card_id, struct vcmi_mcu_get_req *req, struct vcmi_mcu_get_rsp *rsp);
int vcmi_mcu_set_info(int card_id, const struct vcmi_mcu_set_req *req);

int vcmi_mcu_get_fix_word(int card_id, unsigned char sub_cmd, unsigned short opcode, unsigned int length,
                          unsigned int *word);
int vcmi_mcu_get_info_dynamic(int card_id, struct vcmi_mcu_get_req *req, struct vcmi_mcu_get_rsp *rsp);
int vcmi_mcu_set_info_dynamic(int card_id, unsigned short opcode, unsigned int total_len, const unsigned char *data);
int vcmi_mcu_set_info_simple(int card_id, unsigned short opcode, unsigned int len, const unsigned char *data);
/* Version bytes as dotted decimal ("3.2.10"). */
int vcmi_mcu_version_parse(char *buf, int buf_len, const struct vcmi_mcu_version *version);

/* The cross-process lock of the SMBus exchange (/run/mcu_lock_flag), used on
 * station boards and the B750 R6 board only. A long operation holds it
 * across frames with vcmi_mcu_hold_lock and must end with
 * vcmi_mcu_release_held_lock. */
int vcmi_mcu_set_lock(int *fd, int cycles);
void vcmi_mcu_set_unlock(int fd);
int vcmi_mcu_hold_lock(int *fd, int cycles);
void vcmi_mcu_release_held_lock(int fd);
int vcmi_mcu_release_and_get_lock(int *fd);

/* SMBus block transfers on /dev/i2c-<bus> (bus 0 to 11). The read buffer
 * holds VCMI_MCU_SMBUS_BLOCK_MAX bytes. */
int vcmi_smbus_init(int bus);
int vcmi_smbus_write_block(int bus, unsigned char slave, unsigned char command, int length,
                           const unsigned char *data);
int vcmi_smbus_read_block(int bus, unsigned char slave, unsigned char command, int length, unsigned char *buffer);

/* ---- queries and settings ------------------------------------------------- */

#define VCMI_MCU_I2C_CHECK_WORDS 6
#define VCMI_MCU_CUSTOMIZED_INFO_MAX 255

int vcmi_mcu_get_board_id(int card_id, unsigned int *board_id);
int vcmi_mcu_get_bom_id(int card_id, unsigned int *bom_id);
int vcmi_mcu_get_mcu_type_id(int card_id, unsigned short *type_id);
int vcmi_mcu_get_first_power_on_date(int card_id, unsigned int *date);
int vcmi_mcu_get_temperature(int card_id, int *temperature);
int vcmi_mcu_get_voltage(int card_id, unsigned int *voltage);
int vcmi_mcu_get_health(int card_id, unsigned int *health);
int vcmi_mcu_get_power_info(int card_id, int *power);
/* Board, PCB and BOM id; `slot_id` is not written. */
int vcmi_mcu_get_board_info(int card_id, struct vcmi_board_info *board_info);
/* Type, name and version texts; the other fields are not written. */
int vcmi_mcu_get_chip_info(int card_id, struct vcmi_chip_info_v2 *chip_info);
int vcmi_mcu_get_chip_temperature(int card_id, unsigned char *buffer, int size, int *count);
int vcmi_mcu_get_monitor_enable(int card_id, int device_id, unsigned int *enable);
int vcmi_mcu_set_monitor_enable(int card_id, int device_id, int enable_flag);
int vcmi_mcu_set_disk_power(int card_id, int device_id, int power_flag);
int vcmi_mcu_get_boot_area(int card_id, unsigned int *boot_area);
int vcmi_mcu_switch_boot_area(int card_id);
int vcmi_mcu_get_boot_sel(int card_id, int device_id, unsigned int *boot_select);
int vcmi_mcu_set_boot_sel(int card_id, int device_id, int boot_select);
int vcmi_mcu_set_customized_info(int card_id, const char *info, int len);
int vcmi_mcu_get_customized_info(int card_id, char *buffer, int size, int *len);
int vcmi_set_check_customized_is_exist(int card_id);
int vcmi_mcu_get_elabel_info(int card_id, struct vcmi_elabel_info_v2 *elabel);
int vcmi_mcu_get_iic_to_robinD_status(int card_id, struct vcmi_mcu_get_rsp *rsp);

/* The I2C self-test of lark cards: which chip the MCU is connected to, and
 * the six channel words (0 OK, 1 fault). */
int vcmi_switch_robin2mcu_channel(int card_id, int *slot_before, int *slot_after);
int vcmi_mcu_get_i2c_peripheral_test_result(int card_id, int *words);
int vcmi_mcu_check_i2c(int card_id, int *words, int word_count);

/* ---- error codes ------------------------------------------------------------ */

#define VCMI_MCU_ERROR_TEXT_LEN 48
#define VCMI_MCU_MAX_ERROR_CODES 128

int vcmi_mcu_get_device_errorcode(int card_id, int *error_count, unsigned int *error_code_list, int list_len);
/* Copies the code's whole 48-byte text field into the buffer. */
int vcmi_mcu_get_device_errorcode_string(int card_id, unsigned int error_code, unsigned char *error_info,
                                         int buf_size);

#ifdef __cplusplus
}
#endif

#endif
