// The fan-control device /dev/pwm (through the sysroot seam) and the fan
// configuration file that remembers the operator's last choice. Results:
// 0, -9014 when the device or file does not open or write, -9009 when the
// device refuses a request.
#ifndef NPU_PWM_H
#define NPU_PWM_H

#include <cstdint>

#define NPU_PWM_MODE_MANUAL 0
#define NPU_PWM_MODE_AUTO 1
// What the fan file records for automatic mode; 102 asks for the device's
// current duty ratio to be recorded.
#define NPU_PWM_SAVED_AUTO 101
#define NPU_PWM_SAVED_CURRENT 102

int query_pwm_mode(uint32_t *mode);
int get_pwm_duty_ratio(uint32_t *ratio);
int ioctl_set_pwm_mode(int mode);
int ioctl_set_pwm_duty_ratio(uint32_t ratio);
// Switches the PWM output off ahead of a sleep request.
int npu_pwm_disable_output(void);
// Writes "/home/data/fan_config.ini": three digits, mode 0640, never
// through a link.
int save_usr_pwm_set(uint32_t value);

#endif
