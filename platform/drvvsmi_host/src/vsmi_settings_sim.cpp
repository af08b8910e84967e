// Stand-in for the driver's setters and its virtual NPUs. Setters check
// their arguments, remember what a later query reads back (vNPUs, SR-IOV,
// named items, the vNPU mode) and show the request in the call log: item
// names and the request bytes as hex after the numbers.
//
// Chip keys:
//   vnpu_max      = <count>   vNPUs a chip takes (default 16)
//   vnpus         = <ids>     vNPUs the chip holds when a process starts
// Machine keys:
//   vdevice_mode  = 0 | 1     vNPU mode before any setting (default 0)
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "drvvsmi_host.h"
#include "sim/sim.h"
#include "vsmi_fault_feed.h"
#include "vsmi_state.h"

using zsim::ChipAnswer;
using zsim::ChipView;
using zsim::kInvalidArg;
using zsim::kOk;

namespace vsim {

// WithState holds this one lock for the states of all machines. It is not recursive, so a function
// run by WithState must not call WithState again.
std::mutex &StateLock()
{
    static std::mutex *mu = new std::mutex();  // outlives every caller
    return *mu;
}

// A new state starts with the vNPUs the description gives its chips
// (`vnpus`), as if an earlier process had made them.
State &StateOfCurrentMachine()
{
    // Keyed by description path: moving to another path selects another state, and coming back
    // finds what was left there. Nothing here locks the map, so the caller must already hold
    // StateLock, as WithState does. Adding a path does not move the other entries, so references
    // to them stay valid.
    static auto *states = new std::map<std::string, State>();
    // Only the first use of a path is fresh. Reading `vnpus` again on later calls would bring back
    // vNPUs that were destroyed since.
    auto [it, fresh] = states->try_emplace(zsim::MachinePath());
    if (fresh) {
        auto machine = zsim::Current();
        // Without a current machine the list is empty, and the new state simply starts with no
        // chips.
        for (int id : machine != nullptr ? machine->ChipIds() : std::vector<int>{}) {
            const std::string *list = machine->ChipValue(id, "vnpus");
            std::istringstream words(list != nullptr ? *list : "");
            std::string word;
            while (words >> word) {
                // A word that ParseInt rejects is skipped and the rest still count. Only the id is
                // known here, so vfgId, memory and aicore keep their zero defaults.
                if (auto n = zsim::ParseInt(word)) {
                    Vnpu v;
                    v.id = static_cast<unsigned int>(*n);
                    it->second.chips[id].vnpus.push_back(v);
                }
            }
        }
    }
    return it->second;
}

}  // namespace vsim

namespace {

// Answered when a chip is full, a requested vNPU id is taken, or a capability group is already
// described.
constexpr int kConflict = 87;
// Destroying this id removes every vNPU of the chip, so creation refuses it as a requested id.
constexpr unsigned int kAllVnpus = 0xFFFF;
constexpr long long kDefaultVnpuMax = 16;
constexpr size_t kMaxNoteBytes = 64;

// Callers build the note before they check their arguments, so a null pointer has to be handled
// here.
std::string BytesNote(const void *buf, size_t len)
{
    if (buf == nullptr) {
        return "null";
    }
    // 64 bytes are shown whole; 65 bytes show the first 64 followed by "...".
    std::string note = zsim::HexBytes(buf, std::min(len, kMaxNoteBytes));
    return len > kMaxNoteBytes ? note + "..." : note;
}

// Key of ChipState::deviceInfo: main 52 and sub 3 give "52.3".
std::string DeviceInfoKey(unsigned int mainCmd, unsigned int subCmd)
{
    return std::to_string(mainCmd) + "." + std::to_string(subCmd);
}

// A setter that only checks its pointer and takes the request.
int Accept(const void *p) { return p == nullptr ? kInvalidArg : kOk; }

}  // namespace

extern "C" {

// ---- Virtual NPUs --------------------------------------------------------------------

ZSIM_EXPORT int vsmi_create_vdevice(int logic_id, unsigned int vdev_id, struct vsmi_create_vdev_res *res,
                                   struct vsmi_create_vdev_out *out)
{
    // strnlen stops at the end of the array, so a name that fills it without a terminating zero is
    // not read past its end.
    std::string note = res != nullptr ? std::string(res->name, strnlen(res->name, sizeof(res->name))) : "null";
    return ChipAnswer("vsmi_create_vdevice", logic_id, {logic_id, vdev_id}, note, [&](const ChipView &c) {
        if (res == nullptr || out == nullptr || vdev_id == kAllVnpus) {
            return kInvalidArg;
        }
        // The limit is read from the description on each call, not kept in the state.
        long long max = c.Int("vnpu_max").value_or(kDefaultVnpuMax);
        return vsim::WithState([&](vsim::State &s) {
            vsim::ChipState &chip = s.chips[logic_id];
            auto has = [&](unsigned int id) {
                return std::any_of(chip.vnpus.begin(), chip.vnpus.end(),
                                   [&](const vsim::Vnpu &v) { return v.id == id; });
            };
            // A full chip is refused first, whatever id is asked for. Using >= also covers a chip
            // whose `vnpus` list starts it above the limit. Id 0 asks for a free id, so it skips
            // the duplicate test.
            if (static_cast<long long>(chip.vnpus.size()) >= max || (vdev_id != 0 && has(vdev_id))) {
                return kConflict;
            }
            unsigned int id = vdev_id;
            // The work is in the loop header. A requested id ends the loop at once and is kept; id
            // 0 searches upward from 1 for the first gap. With vNPUs 1, 2 and 4 on the chip it
            // picks 3.
            for (id = vdev_id != 0 ? vdev_id : 1; vdev_id == 0 && has(id); ++id) {
            }
            vsim::Vnpu v;
            v.id = id;
            v.vfgId = res->vfg_id;
            v.memory = res->memory_size;
            v.aicore = res->aicore_num;
            chip.vnpus.push_back(v);
            // Clearing the whole struct first makes everything but the two ids set below read as
            // zero, instead of what the caller had there.
            std::memset(out, 0, sizeof(*out));
            out->vdev_id = v.id;
            out->vfg_id = v.vfgId;
            return kOk;
        });
    });
}

ZSIM_EXPORT int vsmi_destroy_vdevice(int logic_id, unsigned int vdev_id)
{
    return ChipAnswer("vsmi_destroy_vdevice", logic_id, {logic_id, vdev_id}, [&](const ChipView &) {
        return vsim::WithState([&](vsim::State &s) {
            vsim::ChipState &chip = s.chips[logic_id];
            auto before = chip.vnpus.size();
            // remove_if moves the vNPUs that stay to the front and erase cuts off the tail. The
            // freed ids can be handed out again by a later create.
            chip.vnpus.erase(std::remove_if(chip.vnpus.begin(), chip.vnpus.end(),
                                            [&](const vsim::Vnpu &v) { return vdev_id == kAllVnpus || v.id == vdev_id; }),
                             chip.vnpus.end());
            // The size shows whether anything matched. An unknown id is an invalid argument, while
            // destroying all on an empty chip still succeeds.
            return chip.vnpus.size() != before || vdev_id == kAllVnpus ? kOk : kInvalidArg;
        });
    });
}

// ---- Command channel and named items ---------------------------------------------------

// Main 52 sub 3 is the chip's SR-IOV switch (a 4-byte value).
ZSIM_EXPORT int vsmi_set_device_info(int logic_id, unsigned int main_cmd, unsigned int sub_cmd, const void *buf,
                                     unsigned int size)
{
    return ChipAnswer("vsmi_set_device_info", logic_id, {logic_id, main_cmd, sub_cmd, size}, BytesNote(buf, size),
                      [&](const ChipView &) {
                          if (buf == nullptr || size == 0) {
                              return kInvalidArg;
                          }
                          return vsim::WithState([&](vsim::State &s) {
                              vsim::ChipState &chip = s.chips[logic_id];
                              const auto *p = static_cast<const unsigned char *>(buf);
                              // assign replaces the earlier bytes of this command pair, so a
                              // shorter request leaves no tail of a longer one.
                              chip.deviceInfo[DeviceInfoKey(main_cmd, sub_cmd)].assign(p, p + size);
                              if (main_cmd == 52 && sub_cmd == 3) {
                                  unsigned int v = 0;
                                  // Copies at most four bytes, so a longer buffer cannot overrun v
                                  // and a shorter one is not read past its end. Bytes not supplied
                                  // stay zero: on a little-endian host the single byte 01 gives 1.
                                  std::memcpy(&v, buf, std::min<size_t>(size, sizeof(v)));
                                  chip.sriov = v;
                              }
                              return kOk;
                          });
                      });
}

ZSIM_EXPORT int vsmi_set_user_config(int logic_id, const char *name, unsigned int size, const unsigned char *buf)
{
    // A std::string cannot be built from a null pointer, and this line runs before the check that
    // rejects one.
    std::string note = (name != nullptr ? std::string(name) : "null") + " " + BytesNote(buf, size);
    return ChipAnswer("vsmi_set_user_config", logic_id, {logic_id, size}, note, [&](const ChipView &) {
        if (name == nullptr || buf == nullptr || size == 0) {
            return kInvalidArg;
        }
        return vsim::WithState([&](vsim::State &s) {
            // Creates the item if the name is new and replaces its bytes otherwise. The bytes are
            // copied, so the caller may reuse buf afterwards.
            s.chips[logic_id].userConfig[name].assign(buf, buf + size);
            return kOk;
        });
    });
}

ZSIM_EXPORT int vsmi_clear_user_config(int logic_id, const char *name)
{
    return ChipAnswer("vsmi_clear_user_config", logic_id, {logic_id}, name != nullptr ? name : "null",
                      [&](const ChipView &) {
                          if (name == nullptr) {
                              return kInvalidArg;
                          }
                          return vsim::WithState([&](vsim::State &s) {
                              // Erasing a name that was never set does nothing, so clearing it
                              // twice succeeds both times.
                              s.chips[logic_id].userConfig.erase(name);
                              return kOk;
                          });
                      });
}

ZSIM_EXPORT int vsmi_get_enable(int logic_id, int enable_type, int sub_type, unsigned int *value)
{
    // The mode belongs to the machine, not to a chip: logic_id is passed on with the arguments but
    // does not select a value.
    return zsim::MachineAnswer("vsmi_get_enable", {logic_id, enable_type, sub_type}, [&](const zsim::Machine &m) {
        if (value == nullptr || enable_type != VSMI_ENABLE_TYPE_VDEV_MODE) {
            // A null pointer is reported as such even when the type is unsupported too.
            return value == nullptr ? kInvalidArg : zsim::kNotSupported;
        }
        // The value is chosen in order: a mode set in this process, then the described one, then
        // 0. With vdevice_mode = 1 and a later setting of 0 the answer is 0, because an optional
        // holding 0 still has a value.
        const std::string *initial = m.MachineValue("vdevice_mode");
        auto n = initial != nullptr ? zsim::ParseInt(*initial) : std::nullopt;
        *value = vsim::WithState([&](vsim::State &s) { return s.vdevMode.value_or(n ? static_cast<unsigned int>(*n) : 0); });
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_config_enable(int logic_id, int enable_type, int sub_type, unsigned int value)
{
    return zsim::MachineAnswer("vsmi_config_enable", {logic_id, enable_type, sub_type, value},
                               [&](const zsim::Machine &) {
                                   if (enable_type != VSMI_ENABLE_TYPE_VDEV_MODE) {
                                       return zsim::kNotSupported;
                                   }
                                   // Stored as given, without a range check, and read back by
                                   // vsmi_get_enable for any logic_id.
                                   vsim::WithState([&](vsim::State &s) { s.vdevMode = value; });
                                   return kOk;
                               });
}

// ---- Counters, addresses and switches ---------------------------------------------------

ZSIM_EXPORT int vsmi_clear_pcie_error_rate(int logic_id)
{
    return ChipAnswer("vsmi_clear_pcie_error_rate", logic_id, {logic_id}, [](const ChipView &) { return kOk; });
}

ZSIM_EXPORT int vsmi_clear_ecc_isolated_statistics_info(int logic_id)
{
    return ChipAnswer("vsmi_clear_ecc_isolated_statistics_info", logic_id, {logic_id},
                      [](const ChipView &) { return kOk; });
}

ZSIM_EXPORT int vsmi_config_ecc_enable(int logic_id, int kind, int enable_flag)
{
    // kind and enable_flag are neither checked nor stored; they only go along as call arguments.
    return ChipAnswer("vsmi_config_ecc_enable", logic_id, {logic_id, kind, enable_flag},
                      [](const ChipView &) { return kOk; });
}

ZSIM_EXPORT int vsmi_set_sec_revocation(int logic_id, int kind, const unsigned char *buf, unsigned int len)
{
    // Only a null buffer is refused here; a length of 0 is accepted.
    return ChipAnswer("vsmi_set_sec_revocation", logic_id, {logic_id, kind, len}, BytesNote(buf, len),
                      [&](const ChipView &) { return Accept(buf); });
}

ZSIM_EXPORT int vsmi_set_mac_addr(int logic_id, int mac_id, const char *mac, int len)
{
    // A negative len cast straight to size_t would become a huge count, so the note uses 0 for it.
    // The check for exactly 6 bytes comes after the note is built.
    return ChipAnswer("vsmi_set_mac_addr", logic_id, {logic_id, mac_id, len},
                      BytesNote(mac, len > 0 ? static_cast<size_t>(len) : 0), [&](const ChipView &) {
                          return mac == nullptr || len != 6 ? kInvalidArg : kOk;
                      });
}

ZSIM_EXPORT int vsmi_set_gateway_addr(int logic_id, int kind, int port, struct vsmi_ip_addr *gateway)
{
    // sizeof(*gateway) is worked out from the type without reading the pointer, so it holds for
    // null as well.
    return ChipAnswer("vsmi_set_gateway_addr", logic_id, {logic_id, kind, port},
                      BytesNote(gateway, sizeof(*gateway)), [&](const ChipView &) { return Accept(gateway); });
}

ZSIM_EXPORT int vsmi_set_device_ip_address(int logic_id, int kind, int port, struct vsmi_ip_addr *ip,
                                           struct vsmi_ip_addr *mask)
{
    return ChipAnswer("vsmi_set_device_ip_address", logic_id, {logic_id, kind, port},
                      BytesNote(ip, sizeof(*ip)) + " " + BytesNote(mask, sizeof(*mask)),
                      [&](const ChipView &) { return ip == nullptr || mask == nullptr ? kInvalidArg : kOk; });
}

// ---- Events, groups and power --------------------------------------------------------------

ZSIM_EXPORT int vsmi_subscribe_fault_event(unsigned int logic_id, struct vsmi_event_filter *filter,
                                           vsmi_fault_event_callback callback)
{
    // The steps are written out here because logic_id may mean all devices, which has no single
    // chip to look up. A forced result comes first, then the chip check, then the pointer checks.
    zsim::Call call("vsmi_subscribe_fault_event", {static_cast<long long>(logic_id)});
    call.Note(BytesNote(filter, sizeof(*filter)));
    // -1 stands for every chip, both for the forced result and for the subscription.
    int logic = logic_id == VSMI_ALL_DEVICES ? -1 : static_cast<int>(logic_id);
    if (auto forced = call.Forced(logic)) {
        return call.Return(*forced);
    }
    if (logic >= 0 && call.machine().Chip(logic) == nullptr) {
        return call.Return(zsim::kNoDevice);
    }
    if (filter == nullptr || callback == nullptr) {
        return call.Return(kInvalidArg);
    }
    // Reached only after all checks and without a forced result, so a failed call registers no
    // callback. The filter is not passed on; its bytes appear only in the note.
    vsim::AddFaultSubscriber(logic, callback);
    return call.Return(kOk);
}

ZSIM_EXPORT int vsmi_create_capability_group(int logic_id, int ts_id, struct vsmi_capability_group_info *group)
{
    // The argument list is built before the null check, so a missing group is given as -1.
    return ChipAnswer("vsmi_create_capability_group", logic_id,
                      {logic_id, ts_id, group != nullptr ? group->group_id : -1LL}, [&](const ChipView &c) {
                          if (group == nullptr || group->group_id >= VSMI_MAX_CAPABILITY_GROUPS) {
                              return kInvalidArg;
                          }
                          // Group 2 of ts_id 0 is looked up as "capability_group.0.2". Only the
                          // description is consulted and nothing is stored, so creating an
                          // undescribed group twice succeeds twice.
                          std::string key = "capability_group." + std::to_string(ts_id) + "." +
                                            std::to_string(group->group_id);
                          return c.Text(key) ? kConflict : kOk;
                      });
}

ZSIM_EXPORT int vsmi_delete_capability_group(int logic_id, int ts_id, int group_id)
{
    return ChipAnswer("vsmi_delete_capability_group", logic_id, {logic_id, ts_id, group_id},
                      [&](const ChipView &) {
                          // Only the range is checked: deleting a group that the description does
                          // not list succeeds too.
                          return group_id < 0 || group_id >= VSMI_MAX_CAPABILITY_GROUPS ? kInvalidArg : kOk;
                      });
}

// The device id is the chip's own id here, not a logic id of the card table.
ZSIM_EXPORT int vsmi_set_power_state_v2(int device_id, struct vsmi_power_state_info_v2 *state)
{
    return ChipAnswer("vsmi_set_power_state_v2", device_id, {device_id}, BytesNote(state, sizeof(*state)),
                      [&](const ChipView &) { return Accept(state); });
}

}  // extern "C"
