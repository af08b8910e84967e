// Stand-in for the driver library's device list, identity and status calls
// that the log report tool and the black-box dump make. Calls that name a
// physical id look its chip up through the chip's `phy_id` key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "hal_qos_sim.h"
#include "sim/sim.h"
#include "zentra_hal.h"
#include "zentra_hal_prof.h"

using zsim::ChipAnswer;
using zsim::ChipView;
using zsim::kInvalidArg;
using zsim::kNotSupported;
using zsim::kOk;
using zsim::MachineAnswer;
using zsim::PhyAnswer;

namespace {

constexpr unsigned int kMaxDevices = 64;

// Writes one file of the host driver log into `dir`; never through a link.
bool WriteLogFile(const std::string &dir, const std::string &name, const std::string &text)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return false;
    }
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::string line = text + "\n";
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return close(fd) == 0 && ok;
}

}  // namespace

extern "C" {

// Logic ids of the chips, increasing, at most `length` of them.
ZSIM_EXPORT int drvGetDevIDs(unsigned int *ids, unsigned int length)
{
    return MachineAnswer("drvGetDevIDs", {length}, [&](const zsim::Machine &m) {
        if (ids == nullptr || length == 0) {
            return kInvalidArg;
        }
        const auto &chips = m.ChipIds();
        for (size_t i = 0; i < chips.size() && i < length; ++i) {
            ids[i] = static_cast<unsigned int>(chips[i]);
        }
        return kOk;
    });
}

// Module type 0, information type 2: the chip's `master_id` (default: its own
// physical id, every chip serving itself). Other pairs: the chip's
// `hal_info.<module>.<info>`.
ZSIM_EXPORT int halGetDeviceInfo(unsigned int phyId, int32_t moduleType, int32_t infoType, int64_t *value)
{
    return PhyAnswer("halGetDeviceInfo", phyId, {phyId, moduleType, infoType}, [&](const ChipView &c) {
        if (value == nullptr) {
            return kInvalidArg;
        }
        std::optional<long long> v;
        if (moduleType == HAL_MODULE_TYPE_SYSTEM && infoType == HAL_INFO_TYPE_MASTERID) {
            if (c.machine().ChipValue(c.logicId(), "master_id") == nullptr) {
                v = c.machine().PhyIdOf(c.logicId()).value_or(c.logicId());
            } else {
                v = c.Int("master_id");
            }
        } else {
            v = c.Int("hal_info." + std::to_string(moduleType) + "." + std::to_string(infoType));
        }
        if (!v) {
            return kNotSupported;
        }
        *value = *v;
        return kOk;
    });
}

// Module type 11, information type 35 with an existing directory in `buf`:
// writes one file per `host_driver_log.<name>` key of [machine] into it (the
// key's text and a line feed). 0xFFFE when the machine has none. Module 9,
// information 33: the QoS stream record (hal_prof_sim.cpp).
ZSIM_EXPORT int halGetDeviceInfoByBuff(unsigned int devId, int32_t moduleType, int32_t infoType, void *buf, int32_t *size)
{
    return MachineAnswer("halGetDeviceInfoByBuff", {devId, moduleType, infoType}, [&](const zsim::Machine &m) {
        if (buf == nullptr || size == nullptr || *size <= 0) {
            return kInvalidArg;
        }
        if (moduleType == HAL_MODULE_TYPE_QOS && infoType == HAL_INFO_TYPE_QOS_STREAM) {
            return zsim::QosStreamAnswer(m, devId, buf, size);
        }
        if (moduleType != HAL_MODULE_TYPE_HOST_LOG || infoType != HAL_INFO_TYPE_HOST_KERNEL_LOG) {
            return kNotSupported;
        }
        std::string dir(static_cast<const char *>(buf), strnlen(static_cast<const char *>(buf),
                                                                static_cast<size_t>(*size)));
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return kInvalidArg;
        }
        const zsim::Section *machine = m.Find("machine");
        const std::string prefix = "host_driver_log.";
        int written = 0;
        if (machine != nullptr) {
            for (const auto &[key, text] : machine->keys) {
                if (key.compare(0, prefix.size(), prefix) != 0) {
                    continue;
                }
                if (!WriteLogFile(dir, key.substr(prefix.size()), text)) {
                    return zsim::kInternal;
                }
                ++written;
            }
        }
        return written == 0 ? static_cast<int>(kNotSupported) : kOk;
    });
}

// `device_status` of the chip; 1 (working) by default.
ZSIM_EXPORT int drvDeviceStatus(unsigned int logicId, drvStatus_t *status)
{
    return ChipAnswer("drvDeviceStatus", static_cast<int>(logicId), {logicId}, [&](const ChipView &c) {
        if (status == nullptr) {
            return kInvalidArg;
        }
        *status = static_cast<drvStatus_t>(c.Int("device_status").value_or(DRV_STATUS_WORK));
        return kOk;
    });
}

// `boot_status` of the chip with that physical id.
ZSIM_EXPORT int drvGetDeviceBootStatus(unsigned int phyId, unsigned int *bootStatus)
{
    return PhyAnswer("drvGetDeviceBootStatus", phyId, {phyId}, [&](const ChipView &c) {
        if (bootStatus == nullptr) {
            return kInvalidArg;
        }
        auto v = c.Int("boot_status");
        if (!v) {
            return kNotSupported;
        }
        *bootStatus = static_cast<unsigned int>(*v);
        return kOk;
    });
}

// `probe_list` of [machine] (physical ids), else every chip's physical id.
// Entries past the list get 0xFFFFFFFF, so an unused entry never reads as
// device 0.
ZSIM_EXPORT int halGetDevProbeList(unsigned int *list, unsigned int count)
{
    return MachineAnswer("halGetDevProbeList", {count}, [&](const zsim::Machine &m) {
        if (list == nullptr || count == 0 || count > kMaxDevices) {
            return kInvalidArg;
        }
        std::vector<long long> ids;
        if (const std::string *v = m.MachineValue("probe_list")) {
            auto parsed = zsim::ParseIntList(*v);
            if (!parsed) {
                return zsim::kInternal;
            }
            ids = *parsed;
        } else {
            for (int logic : m.ChipIds()) {
                ids.push_back(m.PhyIdOf(logic).value_or(logic));
            }
        }
        for (unsigned int i = 0; i < count; ++i) {
            list[i] = i < ids.size() ? static_cast<unsigned int>(ids[i]) : HAL_PROBE_LIST_UNUSED;
        }
        return kOk;
    });
}

}  // extern "C"
