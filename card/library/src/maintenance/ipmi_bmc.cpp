// OEM requests to the server's BMC through the Linux IPMI device: one open,
// address query, send and receive per request, on the first device node of
// the four the driver may have made.
#include <fcntl.h>
#include <linux/ipmi.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "core/vcmi_internal.h"
#include "vcmi_reset.h"

#ifndef VCMI_BMC_ENTERPRISE_NUMBER
// The #ifndef around this lets the build supply another number. PutEnterprise sends the low 24
// bits, so a replacement has to fit in three bytes.
#define VCMI_BMC_ENTERPRISE_NUMBER 0x00B2A0
#endif

namespace {

constexpr unsigned char kOemNetFn = 0x30;
constexpr unsigned char kChipCmd = 0x93;
constexpr unsigned char kCpldCmd = 0x92;
constexpr unsigned char kResetSub = 0x53;
constexpr unsigned char kResetStateSub = 0x54;
constexpr unsigned char kCpldSub = 0x22;
// Size of the chip callers' buffers and also the length ChipRequest clears, so a buffer handed to
// ChipRequest must be at least this long.
constexpr size_t kChipAnswerSize = 80;
constexpr size_t kCpldAnswerSize = 5;
constexpr size_t kAnswerByte = 4;  // reset state or CPLD value
// The driver's receive call does not block, so this pause is what gives the BMC time to answer. It
// is spent in full on an exchange even when the answer comes sooner.
constexpr int kExchangeWaitMs = 1000;

// Tried in this order with a 0 appended: /dev/ipmi/0, /dev/ipmidev/0, /dev/ipmi0, /dev/ipmidev0.
const char *const kNodePrefixes[] = {"/dev/ipmi/", "/dev/ipmidev/", "/dev/ipmi", "/dev/ipmidev"};

long g_msgId = 0;

// The three bytes every OEM request starts with, least significant first.
void PutEnterprise(unsigned char *data)
{
    // With the default 0x00B2A0 the bytes become a0, b2, 00.
    constexpr unsigned int number = VCMI_BMC_ENTERPRISE_NUMBER;
    data[0] = static_cast<unsigned char>(number & 0xff);
    data[1] = static_cast<unsigned char>((number >> 8) & 0xff);
    data[2] = static_cast<unsigned char>((number >> 16) & 0xff);
}

// One exchange: the response bytes into rsp (capacity bytes), their count
// into *rspLen.
int Exchange(unsigned char cmd, unsigned char *data, unsigned short dataLen, unsigned char *rsp, unsigned int capacity,
             unsigned int *rspLen)
{
    int fd = -1;
    int ret = vcmi_open_ipmi(&fd);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_open_ipmi failed. err is %d", ret);
        return ret;
    }
    unsigned int myAddress = 0;
    if (ioctl(fd, IPMICTL_GET_MY_ADDRESS_CMD, &myAddress) < 0) {
        VCMI_LOG_ERR("ipmi ioctl IPMICTL_GET_MY_ADDRESS_CMD failed. ret is %d", -1);
        (void)close(fd);
        return VCMI_ERR_DRIVER_17;
    }
    // Cleared first so that no field or padding reaches the driver unset, then pointed at the BMC
    // itself on the local system interface, logical unit 0.
    struct ipmi_system_interface_addr bmc;
    std::memset(&bmc, 0, sizeof(bmc));
    bmc.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    bmc.channel = IPMI_BMC_CHANNEL;
    bmc.lun = 0;
    // This wraps the plain request and adds retry settings, so one structure serves both send
    // calls below. The clearing leaves the retry count at 0.
    struct ipmi_req_settime req;
    std::memset(&req, 0, sizeof(req));
    req.req.addr = reinterpret_cast<unsigned char *>(&bmc);
    req.req.addr_len = sizeof(bmc);
    req.req.msgid = g_msgId++;
    req.req.msg.netfn = kOemNetFn;
    req.req.msg.cmd = cmd;
    req.req.msg.data = data;
    req.req.msg.data_len = dataLen;
    // Byte 3 holds the subcommand in the requests built here, and the length test guards the read.
    // A reset (0x53) goes out through the SETTIME call with its zero retry count, while a state
    // query (0x54) or a CPLD read (0x22) takes the plain send.
    bool reset = dataLen > 3 && data[3] == kResetSub;
    int sent = reset ? ioctl(fd, IPMICTL_SEND_COMMAND_SETTIME, &req) : ioctl(fd, IPMICTL_SEND_COMMAND, &req.req);
    if (sent < 0) {
        if (reset) {
            VCMI_LOG_ERR("ipmi ioctl IPMICTL_SEND_COMMAND_SETTIME failed. ret is %d", sent);
        } else {
            VCMI_LOG_ERR("ipmi ioctl IPMICTL_SEND_COMMAND failed. ret is %d", sent);
        }
        (void)close(fd);
        return VCMI_ERR_DRIVER_27;
    }
    zentra_sleep_ms(kExchangeWaitMs);
    unsigned char from[40];
    struct ipmi_recv recv;
    std::memset(&recv, 0, sizeof(recv));
    recv.addr = from;
    recv.addr_len = sizeof(from);
    recv.msg.data = rsp;
    recv.msg.data_len = static_cast<unsigned short>(capacity);
    ret = VCMI_OK;
    // The TRUNC variant fills the buffer with what fits and reports EMSGSIZE when the message was
    // longer. That counts as success with a length of capacity, so the 5-byte CPLD buffer still
    // yields its value byte from a longer answer. Other errors, including no message after the
    // wait, become VCMI_ERR_KEY_NOT_FOUND. errno is read before logging or close can change it.
    if (ioctl(fd, IPMICTL_RECEIVE_MSG_TRUNC, &recv) < 0) {
        if (errno == EMSGSIZE) {
            *rspLen = capacity;
        } else {
            VCMI_LOG_ERR("vcmi_ipmi_recv_rsp failed. ret is %d", VCMI_ERR_KEY_NOT_FOUND);
            ret = VCMI_ERR_KEY_NOT_FOUND;
        }
    } else {
        *rspLen = recv.msg.data_len;
    }
    // A failed close is logged but does not alter the result, since the answer has already been
    // copied out.
    if (close(fd) != 0) {
        VCMI_LOG_ERR("vcmi_close_ipmi failed. ret is %d", -1);
    }
    return ret;
}

// The chip requests: reset (0x53) or reset state (0x54) of (slot, chip).
int ChipRequest(unsigned char sub, int slot, int chipNumber, unsigned char *rsp, unsigned int *rspLen)
{
    // Bytes 4 to 7 stay zero. Chips count from 1 on the wire, so with the default enterprise
    // number a reset of slot 3, chip 0 is a0 b2 00 53 00 00 00 00 03 01 01.
    unsigned char data[11] = {};
    PutEnterprise(data);
    data[3] = sub;
    data[8] = static_cast<unsigned char>(slot);
    data[9] = static_cast<unsigned char>(chipNumber + 1);
    data[10] = 1;
    // Both callers pass an uninitialised buffer and log rsp[0] even when the length is 0, so it
    // must hold a defined value before the exchange.
    std::memset(rsp, 0, kChipAnswerSize);
    return Exchange(kChipCmd, data, sizeof(data), rsp, kChipAnswerSize, rspLen);
}

}  // namespace

extern "C" {

int vcmi_open_ipmi(int *fd)
{
    if (fd == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    // A node that cannot be opened is passed over, except when permission is denied: that ends the
    // search, so the caller learns the real cause instead of a general open failure. On success
    // the caller owns the descriptor and must close it; on failure *fd is left alone.
    for (const char *prefix : kNodePrefixes) {
        char node[32];
        if (VcmiFormat(node, sizeof(node), "%s%d", prefix, 0) != 0) {
            return VCMI_ERR_SECURE_FUNC;
        }
        std::string path = zentra::SysPath(node);
        // Read-only access is enough for the ioctl calls made here, and O_CLOEXEC keeps the
        // descriptor out of programs the process starts.
        int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (opened >= 0) {
            *fd = opened;
            return VCMI_OK;
        }
        if (errno == EPERM || errno == EACCES) {
            return VCMI_ERR_NO_PERMISSION;
        }
    }
    return VCMI_ERR_OPEN_FILE;
}

// Success means that the BMC answered the request with completion code 0. How the reset is getting
// on is a separate question, put through vcmi_ipmi_get_npu_reset_state.
int vcmi_ipmi_reset_npu(int slot, int chip_number)
{
    unsigned char rsp[kChipAnswerSize];
    unsigned int len = 0;
    int ret = ChipRequest(kResetSub, slot, chip_number, rsp, &len);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("reset slot %d chip %d failed. ret is %d", slot, chip_number, ret);
        return ret;
    }
    // The first answer byte is the IPMI completion code, where 0 means success. An empty answer is
    // refused as well, because the cleared buffer would otherwise read as 0.
    if (len < 1 || rsp[0] != 0) {
        VCMI_LOG_ERR("wrong complete code[0x%02x].", rsp[0]);
        return VCMI_ERR_KEY_NOT_FOUND;
    }
    return VCMI_OK;
}

// An answer without its state byte is a failure, not state 0.
int vcmi_ipmi_get_npu_reset_state(int slot, int chip_number, unsigned char *state)
{
    if (state == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned char rsp[kChipAnswerSize];
    unsigned int len = 0;
    int ret = ChipRequest(kResetStateSub, slot, chip_number, rsp, &len);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get slot %d chip %d reset state failed. ret is %d", slot, chip_number, ret);
        return ret;
    }
    if (len < 1 || rsp[0] != 0) {
        VCMI_LOG_ERR("wrong complete code[0x%02x]", rsp[0]);
        return VCMI_ERR_KEY_NOT_FOUND;
    }
    // Index 4 needs at least five bytes: an answer of 4 is refused, one of 5 is accepted. *state
    // is written only after this check.
    if (len <= kAnswerByte) {
        VCMI_LOG_ERR("get slot %d chip %d reset state failed. answer of %u bytes", slot, chip_number, len);
        return VCMI_ERR_KEY_NOT_FOUND;
    }
    *state = rsp[kAnswerByte];
    return VCMI_OK;
}

// Shares Exchange with the chip requests but builds its own 12-byte request, whose last byte stays
// zero.
int vcmi_ipmi_get_cpld_value(unsigned int value_number, unsigned char *value)
{
    if (value == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned char data[12] = {};
    PutEnterprise(data);
    data[3] = kCpldSub;
    data[4] = 0x01;
    data[5] = 0x01;
    // The low 16 bits of the number travel least significant byte first: 0x0123 gives 23 in byte 8
    // and 01 in byte 9. Higher bits are dropped.
    data[8] = static_cast<unsigned char>(value_number & 0xff);
    data[9] = static_cast<unsigned char>((value_number >> 8) & 0xff);
    data[10] = 1;
    // Just long enough to reach the value at index 4. Zeroed so that the log line below has a
    // defined rsp[0] when nothing was received.
    unsigned char rsp[kCpldAnswerSize] = {};
    unsigned int len = 0;
    int ret = Exchange(kCpldCmd, data, sizeof(data), rsp, sizeof(rsp), &len);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Get cpld value failed. %d", ret);
        return ret;
    }
    if (len < 1 || rsp[0] != 0) {
        VCMI_LOG_ERR("Wrong complete code[%02x]", rsp[0]);
        return VCMI_ERR_KEY_NOT_FOUND;
    }
    if (len <= kAnswerByte) {
        VCMI_LOG_ERR("Get cpld value failed. answer of %u bytes", len);
        return VCMI_ERR_KEY_NOT_FOUND;
    }
    *value = rsp[kAnswerByte];
    return VCMI_OK;
}

}  // extern "C"
