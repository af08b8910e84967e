// A simulated fan-control device behind <sysroot>/dev/pwm. The node is
// served when its file exists under the sysroot; the file itself holds the
// device's state as "key = value" lines, read before and written after every
// request, so the state outlives a process and tests set it up and read it
// back:
//   mode       = 0 | 1     manual or automatic (1)
//   duty_ratio = <0..100>  duty ratio of channel 2 in percent (100)
//   output     = 0 | 1 | 2 the last enable request (1; 2 switches it off)
//   fail       = <request> a request code (e.g. 0x40047003) that fails (EIO)
// Requests: 0x80047000 query duty ratio {channel, ratio}, 0x40047001 set
// duty ratio {channel, ratio}, 0x80047002 query mode, 0x40047003 set mode,
// 0x40047004 output enable (an int argument).
#ifndef I2CDEV_SIM_PWM_DEV_H
#define I2CDEV_SIM_PWM_DEV_H

namespace zsim {

// Whether `path` names the PWM node of the sysroot and it exists.
bool PwmClaims(const char *path);
void PwmAdopt(int fd);
bool PwmOwns(int fd);
int PwmIoctl(int fd, unsigned long request, void *arg);
void PwmForget(int fd);

}  // namespace zsim

#endif
