// What the library's source files share and its callers do not see: the log
// site of a message, the one helper for driver results, the one helper for
// permission rules, bounded formatting and the library's state.
#ifndef VCMI_INTERNAL_H
#define VCMI_INTERNAL_H

#include <cstdarg>
#include <cstddef>

#include "vcmi_card_table.h"
#include "vcmi_device.h"
#include "vcmi_errcode.h"
#include "vcmi_log.h"

// Source file, function and line that a log line names.
struct VcmiSite {
    const char *file;
    const char *func;
    int line;
};
#define VCMI_SITE (VcmiSite{VCMI_FILE_NAME, __func__, __LINE__})

// One log line attributed to `site`: "[file,function,line]:" + text + "\r\n".
void VcmiLogAt(const VcmiSite &site, const char *level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Bounded formatting into a fixed buffer: 0, or -1 when the text does not fit
// or the format fails (dst then holds an empty string).
int VcmiFormat(char *dst, size_t dstSize, const char *format, ...) __attribute__((format(printf, 3, 4)));
// As VcmiFormat, but a text that does not fit is cut to dstSize - 1
// characters: the count written, or -1 when the format fails.
int VcmiFormatTruncated(char *dst, size_t dstSize, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The end of every driver call: a failure line naming the driver function
// (never for 0 or the driver's "not supported"), then the code conversion.
int VcmiDriverResult(const VcmiSite &site, const char *driverFunc, int driverCode);

// The common road of an NPU back-end member: logic id of (card id, device
// id), the driver call, VcmiDriverResult. `lookupFailure` replaces the
// lookup's own code when it is not 0.
template <typename Call>
int VcmiNpuCall(const VcmiSite &site, const char *driverFunc, int cardId, int deviceId, Call &&call,
                int lookupFailure = 0);

// Permission rules. Each refusal is one audit line (LOG_OP) with the rule's
// text and -8002.
enum class VcmiRule {
    RootOnPhysicalMachine,     // "only root user on physical machine"
    RootOnPhysicalMachineApi,  // the same rule with the lookup functions' text
    RootUnlessVirtual,         // refused only to a non-root user on a physical machine
    PhysicalMachine,
    NotInContainer,
    RootInContainer,           // refused only to a non-root user in a container
    UserOnPhysicalMachine,     // any user, on a physical machine
    RootPhysicalOrVm,          // root on a physical or a virtual machine
    RootPhysicalOrVmRecover,   // the same rule with the recover mode's text
    RootPhysicalOrPrivileged,  // root on a physical machine or in a privileged container (not in a VM)
    RootPhysicalOrPrivilegedPlain,  // the same rule with the root-physical text
    RootAnywhere,              // any root user
    RootNotInVm,               // root on a physical machine or in a container
    RootPhysicalOrPrivilegedVnpu,   // RootPhysicalOrPrivileged with the vNPU texts
    Root,                      // any root user, with the plain root text
};
bool VcmiRuleHolds(VcmiRule rule);
// `level` is the log a refusal goes to (LOG_OP unless a caller's rule says
// otherwise).
int VcmiRequire(VcmiRule rule, const VcmiSite &site, const char *level = VCMI_LOG_LEVEL_OP);

// The device type a setter or getter needs: 0 for an NPU chip, the
// lookup's code (logged "vcmi_get_device_type failed. err is %d."), or
// -8255 after `refusal` (which takes the type) at `level`.
int VcmiRequireNpu(const VcmiSite &site, int cardId, int deviceId, const char *level, const char *refusal);

// The audit line of a setting: `failure` (its arguments, then the code) at
// `failureLevel` or `success` (its arguments) at LOG_OP. Returns ret.
template <typename... Args>
int VcmiAudit(const VcmiSite &site, int ret, const char *failureLevel, const char *failure, const char *success,
              Args... args)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (ret != VCMI_OK) {
        VcmiLogAt(site, failureLevel, failure, args..., ret);
    } else {
        VcmiLogAt(site, VCMI_LOG_LEVEL_OP, success, args...);
    }
#pragma GCC diagnostic pop
    return ret;
}

// Cross-process lock files: an fcntl write lock on the whole file at a host
// path (created 0600), tried 100 times per cycle with 1 ms between cycles.
// Such a lock belongs to the process, so taking it again while holding it
// succeeds, and closing any descriptor of the file releases it.
enum class VcmiLockResult { Taken, OpenFailed, Busy };
VcmiLockResult VcmiLockFile(const char *hostPath, int cycles, int *fd);
void VcmiUnlockFile(int fd);

// A card of the table by its id, or null; no log line.
vcmi_card_record *VcmiFindCard(int cardId);

// Environment cache and the initialised flag.
struct VcmiEnvCache {
    int nonroot;
    int vm;
    int container;
};
extern VcmiEnvCache g_vcmiEnv;

// Reads at most the first 1023 bytes of /run/board_cfg.ini (through the
// sysroot seam) into buf (1024 bytes). 1 read, 0 no file; -1 the file opened
// but could not be positioned, -2 it read empty (the caller reports these).
int VcmiReadBoardCfgHead(char *buf, size_t bufSize);
// Identity of /run/board_cfg.ini (through the sysroot seam) as one stat sees
// it: device, inode, size and change times, all zero when there is no file.
// Two equal identities mean the file was not replaced or rewritten between.
struct VcmiFileStamp {
    unsigned long long dev, ino, size;
    long long mtimeSec, mtimeNsec, ctimeSec, ctimeNsec;
    bool operator==(const VcmiFileStamp &) const = default;
};
VcmiFileStamp VcmiBoardCfgStamp();
// The value of "key=" at the start of a line of `text`, or null.
const char *VcmiFindLineKey(const char *text, const char *key);

// The vNPU memory that a main 52 sub 5 device-information answer carries
// (npu_convert.cpp); bufSize is the caller's buffer size.
int VcmiAddVnpuMemory(int cardId, int deviceId, void *buf, unsigned int bufSize);

// Forgets the table, the flags and the cache: tests start each case from a
// process that has not called vcmi_init.
void VcmiResetStateForTests();
// Forgets the electronic label image this process loaded.
void VcmiElabelResetForTests();

// A driver answer that is neither success nor "not supported".
inline bool VcmiDriverFailed(int drv)
{
    return drv != 0 && drv != VCMI_DRIVER_NOT_SUPPORTED;
}

// The driver's logic id of (card, device); a failure is logged under the
// caller's site with `failureFormat` (one %d, the code) and returned.
int VcmiLogicIdOf(const VcmiSite &site, int cardId, int deviceId, unsigned int *logicId,
                  const char *failureFormat = "call vcmi_get_device_logic_id failed. err is %d.");

// ---- template body -----------------------------------------------------------

template <typename Call>
int VcmiNpuCall(const VcmiSite &site, const char *driverFunc, int cardId, int deviceId, Call &&call,
                int lookupFailure)
{
    unsigned int logicId = 0;
    int ret = VcmiLogicIdOf(site, cardId, deviceId, &logicId);
    if (ret != VCMI_OK) {
        return lookupFailure != 0 ? lookupFailure : ret;
    }
    return VcmiDriverResult(site, driverFunc, call(static_cast<int>(logicId)));
}

#endif
