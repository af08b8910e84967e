/*
 * The electronic label: a 2360-byte image in a serial EEPROM (address 0x50,
 * offset 512 on wren systems, 128 otherwise, bus /dev/i2c-8 unless changed)
 * holding identity items addressed by an 8-bit item id. The image is the
 * magic 0x454C4142 followed by 26 item areas, each a CRC-16/XMODEM of the
 * data, the data length (both 16-bit little-endian) and the data area.
 *
 * A process loads the image once, at its first read or write, verifies every
 * item and repairs what is damaged: a label without the magic becomes the
 * default image (every item empty); an item with a bad CRC or length is
 * emptied while intact items are kept, and the call reports -8005. Loads
 * and write-backs hold /run/elabel_lock_flag against other processes.
 */
#ifndef VCMI_ELABEL_H
#define VCMI_ELABEL_H

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_ELABEL_SIZE 2360
#define VCMI_ELABEL_MAGIC 0x454C4142u
#define VCMI_ELABEL_ITEM_COUNT 26
#define VCMI_ELABEL_SLAVE 0x50
#define VCMI_ELABEL_OFFSET 128
#define VCMI_ELABEL_OFFSET_WREN 512
#define VCMI_ELABEL_LOCK_CYCLES 1000
#define VCMI_ELABEL_DEFAULT_BUS "/dev/i2c-8"
#define VCMI_ELABEL_NPU_BUS "/dev/i2c-9"

/* Item ids the library's callers know. */
#define VCMI_ELABEL_ITEM_MANUFACTURER 33
#define VCMI_ELABEL_ITEM_PRODUCT_NAME 34
#define VCMI_ELABEL_ITEM_SERIAL_NUMBER 35
#define VCMI_ELABEL_ITEM_MODEL 104

/* Result codes of the item write besides the library's. */
#define VCMI_ELABEL_ERR_ARGUMENT (-6)
#define VCMI_ELABEL_ERR_NO_IMAGE (-4)

struct vcmi_elabel_info_v2;

void vcmi_elabel_set_i2c_path(const char *path);
int vcmi_elabel_init(void);
/* The stored length goes into the low 16 bits of *len. */
int vcmi_elabel_get_data(unsigned char item_id, unsigned char *buf, unsigned short buf_size, unsigned int *len);
/* Writes len bytes at `offset` of the item (offset 0 empties it first); the
 * item's length becomes offset + len; the image is written back. */
int vcmi_elabel_set_data(unsigned char item_id, const unsigned char *data, unsigned short offset, unsigned char len);
int vcmi_elabel_clear(void);
int vcmi_elabel_update(void);
int vcmi_elabel_set_default(void);
int vcmi_elabel_item_set_default(int item_index);

int vcmi_flash_read_elabel(unsigned char *buf, unsigned int len);
int vcmi_flash_erase_elabel(void);
int vcmi_flash_write_elabel(const unsigned char *buf, unsigned int len);

int vcmi_elabel_set_lock(int *fd, int cycles);
void vcmi_elabel_set_unlock(int fd);

/* One item of the label on bus `device` (at most 256 bytes). */
int vcmi_i2c_get_elable_info(const char *device, unsigned char item_id, unsigned char *buf, unsigned int *len);
/* Product name, model, manufacturer and serial number of the label on bus
 * `device`; "NA" for items that fail or are empty. */
int vcmi_i2c_get_npu_device_elable_info(const char *device, struct vcmi_elabel_info_v2 *elabel_info);

#ifdef __cplusplus
}
#endif

#endif
