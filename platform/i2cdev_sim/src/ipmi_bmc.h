// A simulated BMC behind the Linux IPMI device nodes (<sysroot>/dev/ipmi0,
// /dev/ipmi/0, /dev/ipmidev0, /dev/ipmidev/0), answering the OEM requests of
// the card library from the machine description's [bmc] section. A node is
// served when its file exists under the sysroot; a node file without any
// read permission bit refuses the open with EACCES, as a node the caller may
// not read.
//
// [bmc] keys:
//   completion    = <code>       completion code of every answer (0)
//   reset_state   = <list>       the n-th reset-state request answers the
//                                n-th item (the last one repeats; 0)
//   cpld.<n>      = <byte>       CPLD value n (0)
//   answer_length = <count>      answers are cut to this many bytes
//   fail          = address | send | receive   that request fails (EIO)
//
// ZENTRA_SIM_IPMI_LOG names a file that gets one line per request:
//   netfn 0x<netfn> cmd 0x<cmd> <send|settime> msgid <id>: <data bytes in hex>
#ifndef I2CDEV_SIM_IPMI_BMC_H
#define I2CDEV_SIM_IPMI_BMC_H

#include <string>

namespace zsim {

// Whether `path` names an IPMI node of the sysroot that exists.
bool IpmiClaims(const char *path);
// 0 when the node may be opened, else the errno of the refusal.
int IpmiOpenError(const char *path);
void IpmiAdopt(int fd);
bool IpmiOwns(int fd);
int IpmiIoctl(int fd, unsigned long request, void *arg);
void IpmiForget(int fd);

}  // namespace zsim

#endif
