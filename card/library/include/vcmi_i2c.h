/*
 * Small I2C devices of the host board through the Linux i2c-dev interface:
 * serial EEPROMs with two address bytes (most significant first) and 16-bit
 * I/O expanders.
 *
 * Device paths are the host's ("/dev/i2c-0"); the library places them under
 * the test host tree itself. One bus device is open at a time: vcmi_i2c_init
 * opens it, and every operation that takes a device path closes it again
 * before it returns, whatever the outcome. Not reentrant.
 */
#ifndef VCMI_I2C_H
#define VCMI_I2C_H

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_I2C_EEPROM_END 65534UL   /* offset + length of a read stays at or below */
#define VCMI_I2C_READ_CHUNK 64        /* bytes per EEPROM read transfer */
#define VCMI_I2C_PAGE_SIZE 16         /* EEPROM writes never cross such a boundary */
#define VCMI_I2C_PIECE_MAX 78         /* data bytes one write message carries at most */
#define VCMI_I2C_EXPANDER_ADDR 0x20   /* the board's I/O expander */

/* Opens the bus device and sets its retries and timeout. */
int vcmi_i2c_init(const char *i2c_dev_name);
/* Closes the bus device opened by vcmi_i2c_init, if any. */
void vcmi_i2c_close(void);

/* On the open bus: one combined transfer, write then read. The read length,
 * or a negative code. */
int vcmi_i2c_read(unsigned char slave, const unsigned char *in_buffer, int in_len, unsigned char *out_buffer,
                  int out_len);
/* On the open bus: writes one page piece at `offset` and reads it back.
 * The bytes sent (length + 2), or a negative code. */
int vcmi_i2c_eep_write_inner(unsigned char slave, unsigned int offset, const unsigned char *in_buffer, int in_len);

/* EEPROM range read and write. */
int vcmi_i2c_get_data(const char *i2c_dev_name, unsigned char slave, unsigned long offset, unsigned char *out_buffer,
                      unsigned int out_len);
int vcmi_i2c_set_data(const char *i2c_dev_name, unsigned char slave, unsigned long offset,
                      const unsigned char *in_buffer, unsigned int in_len);
/* The board id area at offset 0: /dev/i2c-8 on wren systems, else /dev/i2c-0. */
int vcmi_i2c_read_board_id(unsigned char slave, unsigned char *out_buffer, unsigned int out_len);
/* I/O expander registers from `reg` on: the read length, or a negative code. */
int vcmi_i2c_get_data_9555(const char *i2c_dev_name, unsigned char slave, unsigned char reg,
                           unsigned char *out_buffer, int out_len);

#ifdef __cplusplus
}
#endif

#endif
