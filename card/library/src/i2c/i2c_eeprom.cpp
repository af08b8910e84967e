// EEPROMs and I/O expanders on the host's I2C buses, through i2c-dev.
//
// Combined transfers (I2C_RDWR) keep the address write and the data read of
// one EEPROM access together, so no other master can move the device's
// address pointer in between.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "vcmi_device.h"
#include "vcmi_i2c.h"
#include "core/vcmi_internal.h"

namespace {

// Moves bytes to and from EEPROMs and register-based parts over one bus at a time, through the
// single process-wide descriptor held here, which is -1 while no bus is open. The get and set
// entries open the bus, wait for it to settle, transfer piece by piece and close it again whatever
// the result. The plain read and the verified page write use whichever bus is open, so
// vcmi_i2c_init must have succeeded before them. Nothing here locks the descriptor, so calls have
// to run one at a time.
int g_i2cFd = -1;

constexpr int kAttempts = 3;
constexpr unsigned int kAfterEveryAttemptMs = 5;
// Indexed by the attempt number, with no entry for the last attempt because nothing follows it.
// Raising kAttempts needs another entry here, or the lookup runs past the end.
constexpr unsigned int kAfterFailedAttemptMs[] = {500, 1000};
constexpr unsigned int kSettleAfterOpenMs = 100;
// Handed to the kernel with I2C_RETRIES. It is separate from kAttempts, which repeats the whole
// ioctl from this side.
constexpr int kRetries = 1;
constexpr int kTimeoutSocSubType1 = 100;  // in 10 ms units
// One unit is 10 ms, against 1 s for the value above.
constexpr int kTimeoutOther = 1;
constexpr int kVerifiedTries = 3;
// Has to be at least VCMI_I2C_READ_CHUNK, since vcmi_i2c_read fills the area by the length it is
// given and cannot see its size.
constexpr size_t kReadArea = 128;

// One I2C_RDWR of `count` messages, with the attempt schedule of every
// transfer: 5 ms after each attempt, 500 ms more after a failed first and
// 1000 ms more after a failed second. True when one attempt went through.
bool TransferWithRetries(struct i2c_msg *msgs, unsigned int count)
{
    struct i2c_rdwr_ioctl_data data;
    data.msgs = msgs;
    data.nmsgs = count;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int ret = ioctl(g_i2cFd, I2C_RDWR, &data);
        // The pause comes before the result is looked at, so a successful write also gets it. That
        // gives an EEPROM time for its internal write cycle before the read-back addresses it
        // again.
        zentra_sleep_ms(kAfterEveryAttemptMs);
        if (ret >= 0) {
            return true;
        }
        // No long wait follows the last attempt. A transfer that fails throughout spends 3 * 5 +
        // 500 + 1000 = 1515 ms in pauses.
        if (attempt < kAttempts - 1) {
            zentra_sleep_ms(kAfterFailedAttemptMs[attempt]);
        }
    }
    return false;
}

// The data of a failed write as hex text for its log line.
void HexText(const unsigned char *data, unsigned int len, char *out, size_t outSize)
{
    static const char kDigits[] = "0123456789abcdef";
    size_t pos = 0;
    // Stops while two digits and the terminator still fit, cutting long data short without a mark.
    // With outSize 8, pos runs 0, 2, 4, so three bytes are shown and the terminator lands at 6.
    for (unsigned int i = 0; i < len && pos + 3 < outSize; ++i) {
        out[pos++] = kDigits[data[i] >> 4];
        out[pos++] = kDigits[data[i] & 0xf];
    }
    out[pos] = '\0';
}

}  // namespace

extern "C" {

int vcmi_i2c_init(const char *i2c_dev_name)
{
    if (i2c_dev_name == nullptr) {
        VCMI_LOG_ERR("i2c_dev_name is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    // A second init replaces the bus. Without this close the old descriptor would be overwritten
    // below and leak.
    vcmi_i2c_close();
    std::string hostPath = zentra::SysPath(i2c_dev_name);
    char real[PATH_MAX];
    // Resolves links and fails when the device node does not exist, so open gets a canonical path.
    if (hostPath.empty() || realpath(hostPath.c_str(), real) == nullptr) {
        VCMI_LOG_ERR("realpath error. errno is %d", errno);
        return VCMI_ERR_INVALID_PARA;
    }
    g_i2cFd = open(real, O_RDWR | O_CLOEXEC);
    if (g_i2cFd < 0) {
        VCMI_LOG_ERR("Failed to open %s.", i2c_dev_name);
        return VCMI_ERR_OPEN_FILE;
    }
    // If this or the timeout call fails, the descriptor stays open. The get and set entries
    // therefore call vcmi_i2c_close after a failed init too.
    if (ioctl(g_i2cFd, I2C_RETRIES, kRetries) < 0) {
        VCMI_LOG_ERR("Failed to set i2c retry.");
        return VCMI_ERR_DRIVER_17;
    }
    int timeout = vcmi_is_soc_sub_type_1() ? kTimeoutSocSubType1 : kTimeoutOther;
    if (ioctl(g_i2cFd, I2C_TIMEOUT, timeout) < 0) {
        VCMI_LOG_ERR("Failed to set i2c timeout.");
        return VCMI_ERR_DRIVER_17;
    }
    return VCMI_OK;
}

void vcmi_i2c_close(void)
{
    if (g_i2cFd >= 0) {
        (void)close(g_i2cFd);
        // Back to -1 so that a repeated close does nothing, rather than closing a number the
        // process has since reused for another file.
        g_i2cFd = -1;
    }
}

// Sends in_buffer, normally the address inside the part, and reads out_len bytes in the same
// transfer. Success returns out_len, so callers recognise failure by a negative result, not by
// comparing with VCMI_OK.
int vcmi_i2c_read(unsigned char slave, const unsigned char *in_buffer, int in_len, unsigned char *out_buffer,
                  int out_len)
{
    if (out_buffer == nullptr || (in_buffer == nullptr && in_len > 0)) {
        VCMI_LOG_ERR("input para in_buffer or out_buffer is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    // The message length field is 16 bits wide: 65536 would be cut to 0 by the casts below.
    if (in_len < 0 || out_len < 0 || in_len > USHRT_MAX || out_len > USHRT_MAX) {
        VCMI_LOG_ERR("input para in_len or out_len is invalid, in_len=%d, out_len=%d.", in_len, out_len);
        return VCMI_ERR_INVALID_PARA;
    }
    struct i2c_msg msgs[2];
    msgs[0].addr = slave;
    msgs[0].flags = 0;
    msgs[0].len = static_cast<__u16>(in_len);
    msgs[0].buf = const_cast<unsigned char *>(in_buffer);
    msgs[1].addr = slave;
    msgs[1].flags = I2C_M_RD;
    msgs[1].len = static_cast<__u16>(out_len);
    msgs[1].buf = out_buffer;
    if (!TransferWithRetries(msgs, 2)) {
        VCMI_LOG_ERR("vcmi_i2c_read: ioctl error.");
        return VCMI_ERR_DRIVER_17;
    }
    return out_len;
}

// Writes one piece and reads it back, for up to three rounds, and returns in_len + 2 (the address
// bytes count) once the contents match. The caller must keep a piece inside one EEPROM page; a
// piece longer than VCMI_I2C_PIECE_MAX is refused by memcpy_s.
int vcmi_i2c_eep_write_inner(unsigned char slave, unsigned int offset, const unsigned char *in_buffer, int in_len)
{
    unsigned char message[2 + VCMI_I2C_PIECE_MAX];
    if (in_buffer == nullptr || in_len < 0) {
        VCMI_LOG_ERR("call memcpy_s failed.%d", VCMI_ERR_INVALID_PARA);
        return VCMI_ERR_INVALID_PARA;
    }
    // The part expects the high address byte first: offset 0x1234 goes out as 0x12, 0x34. Bits
    // above the low 16 are dropped, so the range check belongs to the caller.
    message[0] = static_cast<unsigned char>(offset >> 8);
    message[1] = static_cast<unsigned char>(offset);
    int ret = memcpy_s(message + 2, VCMI_I2C_PIECE_MAX, in_buffer, static_cast<size_t>(in_len));
    if (ret != 0) {
        VCMI_LOG_ERR("call memcpy_s failed.%d", ret);
        return VCMI_ERR_SECURE_FUNC;
    }
    for (int tries = 0; tries < kVerifiedTries; ++tries) {
        struct i2c_msg msg;
        msg.addr = slave;
        msg.flags = 0;
        msg.len = static_cast<__u16>(in_len + 2);
        msg.buf = message;
        if (!TransferWithRetries(&msg, 1)) {
            VCMI_LOG_ERR("vcmi_i2c_read: ioctl error");
            // A failed transfer uses up a round and skips the read-back, which would only compare
            // old contents.
            continue;
        }
        unsigned char readBack[VCMI_I2C_PIECE_MAX] = {0};
        // The two address bytes at the front of the message serve again as the read address, so
        // the comparison covers exactly the bytes just written.
        ret = vcmi_i2c_read(slave, message, 2, readBack, in_len);
        if (ret == in_len && std::memcmp(readBack, in_buffer, static_cast<size_t>(in_len)) == 0) {
            return in_len + 2;
        }
        VCMI_LOG_ERR("\r\nwrite and read not same.ret = %d\r\n", ret);
    }
    return VCMI_ERR_INTERNAL;
}

int vcmi_i2c_get_data(const char *i2c_dev_name, unsigned char slave, unsigned long offset, unsigned char *out_buffer,
                      unsigned int out_len)
{
    int ret = vcmi_i2c_init(i2c_dev_name);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Failed to init i2c.%d", ret);
        vcmi_i2c_close();
        return ret;
    }
    zentra_sleep_ms(kSettleAfterOpenMs);
    // The early returns stay inside this lambda so that the one vcmi_i2c_close after it runs on
    // each of them.
    auto read = [&]() -> int {
        if (out_buffer == nullptr) {
            VCMI_LOG_ERR("the out_buffer paramter is invalid.");
            return VCMI_ERR_INVALID_PARA;
        }
        // Testing offset first keeps the subtraction from going below zero, and subtracting
        // instead of adding keeps a huge offset from overflowing past the check.
        if (offset > VCMI_I2C_EEPROM_END || out_len > VCMI_I2C_EEPROM_END - offset) {
            VCMI_LOG_ERR("offset invalid.(%lx,%x)", offset, out_len);
            return VCMI_ERR_INVALID_PARA;
        }
        for (unsigned int done = 0; done < out_len;) {
            unsigned int chunk = out_len - done < VCMI_I2C_READ_CHUNK ? out_len - done : VCMI_I2C_READ_CHUNK;
            unsigned long at = offset + done;
            unsigned char address[2] = {static_cast<unsigned char>(at >> 8), static_cast<unsigned char>(at)};
            // Each chunk lands here first, so a failed transfer leaves its part of the caller's
            // buffer untouched. Chunks copied earlier stay there.
            unsigned char area[kReadArea] = {0};
            int got = vcmi_i2c_read(slave, address, 2, area, static_cast<int>(chunk));
            if (got < 0) {
                VCMI_LOG_ERR("read i2c failed(0x%x),ret is (0x%x).", slave, static_cast<unsigned int>(got));
                return VCMI_ERR_INTERNAL;
            }
            int cp = memcpy_s(out_buffer + done, out_len - done, area, chunk);
            if (cp != 0) {
                VCMI_LOG_ERR("call memcpy_s failed.%d", cp);
                return VCMI_ERR_SECURE_FUNC;
            }
            done += chunk;
        }
        return VCMI_OK;
    };
    ret = read();
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_i2c_eep_read failed!.%d", ret);
    }
    vcmi_i2c_close();
    return ret;
}

int vcmi_i2c_set_data(const char *i2c_dev_name, unsigned char slave, unsigned long offset,
                      const unsigned char *in_buffer, unsigned int in_len)
{
    int ret = vcmi_i2c_init(i2c_dev_name);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Failed to init i2c.%d", ret);
        vcmi_i2c_close();
        return ret;
    }
    zentra_sleep_ms(kSettleAfterOpenMs);
    auto write = [&]() -> int {
        if (in_buffer == nullptr) {
            VCMI_LOG_ERR("parameter in_buffer invalid.");
            return VCMI_ERR_INVALID_PARA;
        }
        // Addresses are 16 bits wide: a range past the end would wrap to
        // the start of the part and overwrite it.
        if (offset > VCMI_I2C_EEPROM_END || in_len > VCMI_I2C_EEPROM_END - offset) {
            VCMI_LOG_ERR("offset invalid.(%lx,%x)", offset, in_len);
            return VCMI_ERR_INVALID_PARA;
        }
        unsigned int done = 0;
        while (done < in_len) {
            unsigned long at = offset + done;
            // A page write that crosses a page boundary wraps to the start of the same page, so
            // the first piece only reaches the boundary. If pages were 32 bytes, 50 bytes at
            // offset 20 would go as 12, 32 and 6.
            unsigned int toBoundary = VCMI_I2C_PAGE_SIZE - static_cast<unsigned int>(at % VCMI_I2C_PAGE_SIZE);
            unsigned int remain = in_len - done;
            bool last = remain <= toBoundary;
            unsigned int piece = last ? remain : toBoundary;
            int sent = vcmi_i2c_eep_write_inner(slave, static_cast<unsigned int>(at), in_buffer + done,
                                                static_cast<int>(piece));
            if (sent < 0) {
                if (!last) {
                    VCMI_LOG_ERR("write i2c failed(%x). remain_size > write_size_max, slv=0x%x",
                                 static_cast<unsigned int>(sent), slave);
                } else {
                    // Holds the hex text of four pages less one byte; HexText cuts off the rest.
                    // The dump starts at the beginning of the caller's data, not at the piece that
                    // failed.
                    char hex[2 * VCMI_I2C_PAGE_SIZE * 4 + 1];
                    HexText(in_buffer, in_len, hex, sizeof(hex));
                    VCMI_LOG_ERR("write i2c failed remain_size(%u) <= write_size_max(%u), slv=0x%x", remain,
                                 toBoundary, slave);
                    VCMI_LOG_ERR("offset=0x%lx, in_len=0x%x, in_buffer=%s", offset, in_len, hex);
                }
                VCMI_LOG_ERR("call vcmi_i2c_eep_write failed!. %d", VCMI_ERR_INTERNAL);
                // Pieces written before the failure stay in the EEPROM; nothing is rolled back.
                return VCMI_ERR_INTERNAL;
            }
            done += piece;
        }
        return VCMI_OK;
    };
    ret = write();
    vcmi_i2c_close();
    return ret;
}

int vcmi_i2c_read_board_id(unsigned char slave, unsigned char *out_buffer, unsigned int out_len)
{
    return vcmi_i2c_get_data(vcmi_chip_is_wren() ? "/dev/i2c-8" : "/dev/i2c-0", slave, 0, out_buffer, out_len);
}

// The register number is a single byte here, unlike the two-byte EEPROM address. Success returns
// the number of bytes read, not VCMI_OK.
int vcmi_i2c_get_data_9555(const char *i2c_dev_name, unsigned char slave, unsigned char reg,
                           unsigned char *out_buffer, int out_len)
{
    int ret = vcmi_i2c_init(i2c_dev_name);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Failed to init i2c.");
        vcmi_i2c_close();
        return ret;
    }
    zentra_sleep_ms(kSettleAfterOpenMs);
    ret = vcmi_i2c_read(slave, &reg, 1, out_buffer, out_len);
    if (ret < 0) {
        VCMI_LOG_ERR("vcmi_i2c_read error!");
    }
    vcmi_i2c_close();
    return ret;
}

}  // extern "C"
