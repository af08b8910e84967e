// The driver's log interface as the trace server uses it: the devices it
// serves, physical ids seen from a virtual function, and the task-scheduler
// trace channel, whose records a test scripts as files.
//
// ZENTRA_SIM_TRACE_DIR names a folder with one sub-folder "dev<id>" per
// device that has the channel; each file in it (taken in name order and
// removed when read) is one delivered block. A device without its folder
// answers -5 (no channel); an empty folder waits out the time-out (sleep
// seam) and answers -2. A file larger than the caller's buffer reports its
// full length with the buffer filled, as a faulty driver would.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "seam/sleep.h"
#include "sim/sim.h"
#include "zentra_hal.h"

namespace {

constexpr int kNotReady = -2;
constexpr int kNoChannel = -5;
constexpr int kTraceChannel = 1;

std::vector<std::string> RecordFiles(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        if (e->d_name[0] != '.') {
            names.emplace_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

int ReadRecord(int devId, char *buf, unsigned int *len, int timeoutMs)
{
    const char *root = std::getenv("ZENTRA_SIM_TRACE_DIR");
    if (root == nullptr || *root == '\0') {
        return kNoChannel;
    }
    const std::string dir = std::string(root) + "/dev" + std::to_string(devId);
    if (access(dir.c_str(), F_OK) != 0) {
        return kNoChannel;
    }
    std::vector<std::string> files = RecordFiles(dir);
    if (files.empty()) {
        zentra_sleep_ms(timeoutMs > 0 ? static_cast<unsigned int>(timeoutMs) : 0);
        return kNotReady;
    }
    const std::string path = dir + "/" + files.front();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return kNotReady;
    }
    std::string bytes;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        bytes.append(chunk, n);
    }
    std::fclose(f);
    (void)unlink(path.c_str());
    std::memcpy(buf, bytes.data(), std::min<size_t>(bytes.size(), *len));
    *len = static_cast<unsigned int>(bytes.size());
    return zsim::kOk;
}

}  // namespace

extern "C" {

// The ids of "log_device_ids" (a machine key, any count), else the chips'.
ZSIM_EXPORT int log_get_device_id(int *ids, int *count, int max)
{
    return zsim::MachineAnswer("log_get_device_id", {max}, [&](const zsim::Machine &m) {
        if (ids == nullptr || count == nullptr || max <= 0) {
            return zsim::kInvalidArg;
        }
        std::vector<long long> list;
        const std::string *v = m.MachineValue("log_device_ids");
        if (v != nullptr) {
            list = zsim::ParseIntList(*v).value_or(std::vector<long long>{});
        } else {
            list.assign(m.ChipIds().begin(), m.ChipIds().end());
        }
        for (size_t i = 0; i < list.size() && i < static_cast<size_t>(max); i++) {
            ids[i] = static_cast<int>(list[i]);
        }
        *count = static_cast<int>(list.size());
        return zsim::kOk;
    });
}

// The chip's physical id, or "local_phy_id.<id>" of the machine for a
// virtual function's device; anything else has none.
ZSIM_EXPORT int drvGetDevIDByLocalDevID(unsigned int localId, unsigned int *phyId)
{
    return zsim::MachineAnswer("drvGetDevIDByLocalDevID", {localId}, [&](const zsim::Machine &m) {
        if (phyId == nullptr) {
            return zsim::kInvalidArg;
        }
        const std::string *v = m.MachineValue("local_phy_id." + std::to_string(localId));
        if (v != nullptr) {
            auto n = zsim::ParseInt(*v);
            if (!n) {
                return zsim::kInvalidArg;
            }
            *phyId = static_cast<unsigned int>(*n);
            return zsim::kOk;
        }
        if (m.Chip(static_cast<int>(localId)) == nullptr) {
            return zsim::kNoDevice;
        }
        *phyId = static_cast<unsigned int>(m.PhyIdOf(static_cast<int>(localId)).value_or(localId));
        return zsim::kOk;
    });
}

ZSIM_EXPORT int log_read_by_type(int devId, char *buf, unsigned int *len, int timeoutMs, int channel)
{
    if (buf == nullptr || len == nullptr) {
        return zsim::kInvalidArg;
    }
    if (channel != kTraceChannel) {
        return kNoChannel;
    }
    return ReadRecord(devId, buf, len, timeoutMs);
}

}  // extern "C"
