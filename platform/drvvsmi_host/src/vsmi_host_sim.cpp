// Stand-in for the driver's device management library: every answer comes
// from the machine description (sim/machine.h). A value the description does
// not give answers VSMI_ERR_NOT_SUPPORTED, so a machine states what it has.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>


#include "drvvsmi_host.h"
#include "sim/sim.h"
#include "vsmi_device_info_fields.h"
#include "vsmi_request_record.h"
#include "vsmi_state.h"

using zsim::ChipAnswer;
using zsim::ChipView;
using zsim::kInvalidArg;
using zsim::kNotSupported;
using zsim::kOk;
using zsim::MachineAnswer;

namespace {

// Answers the C calls of the device management library out of the machine description. The
// exported functions hand their name and arguments to ChipAnswer or MachineAnswer with a lambda
// that checks the caller's pointers, looks up keys, converts the values and returns a status;
// vsmi_get_mainboard_id takes the same steps by hand. PutInt, PutList, Key and PutBytes carry the
// shared parts of that work. The vNPU table and stored user configuration come from the mutable
// state instead, which is read inside a WithState callback.
template <typename T>
int PutInt(const ChipView &c, std::string_view key, T *out)
{
    // The pointer is tested before the key, so a null one gives kInvalidArg even on a chip that
    // lacks the value. On any failure *out is left as it was.
    if (out == nullptr) {
        return kInvalidArg;
    }
    auto v = c.Int(key);
    if (!v) {
        return kNotSupported;
    }
    *out = static_cast<T>(*v);
    return kOk;
}

// Reads a list of at least `n` numbers into out[0..n-1].
template <typename T>
int PutList(const ChipView &c, std::string_view key, T *out, size_t n)
{
    if (out == nullptr) {
        return kInvalidArg;
    }
    auto v = c.IntList(key);
    // A longer list is accepted and its tail ignored; a shorter one counts as not described, and
    // nothing is written.
    if (!v || v->size() < n) {
        return kNotSupported;
    }
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<T>((*v)[i]);
    }
    return kOk;
}

// Builds the name of an indexed key: base "fan_speed" and 2 give "fan_speed.2".
std::string Key(std::string_view base, long long a)
{
    return std::string(base) + "." + std::to_string(a);
}

// Two indexes, first one first: "ip", 0 and 1 give "ip.0.1".
std::string Key(std::string_view base, long long a, long long b)
{
    return Key(base, a) + "." + std::to_string(b);
}

// Writes a number into size bytes, least significant first, as a driver
// fills a caller's scalar buffer.
void PutBytes(unsigned long long v, void *buf, size_t size)
{
    auto *p = static_cast<unsigned char *>(buf);
    for (size_t i = 0; i < size; ++i) {
        // Bytes past the eighth are set to zero explicitly, because shifting a 64-bit value by 64
        // or more is undefined. 258 into four bytes gives 02 01 00 00; -1 into sixteen gives eight
        // ff and then eight zeros, so the sign is not carried on.
        p[i] = i < sizeof(v) ? static_cast<unsigned char>(v >> (8 * i)) : 0;
    }
}

// "a.b.c.d" into the record; false when it does not parse.
bool ParseIpv4(const std::string &text, vsmi_ip_addr *out)
{
    // Cleared before parsing, so text that does not parse leaves a zeroed record and not the
    // caller's old contents.
    std::memset(out, 0, sizeof(*out));
    struct in_addr a;
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return false;
    }
    // inet_pton gives network byte order, and it is stored unchanged: the first number of the
    // address is the first byte in memory.
    out->addr.ip4 = a.s_addr;
    out->ip_type = 0;
    return true;
}

// PCIe address "dddd:bb:dd.f" of a chip.
bool Bdf(const ChipView &c, unsigned int *dom, unsigned int *bus, unsigned int *dev, unsigned int *fn)
{
    auto text = c.Text("pci_address");
    if (!text) {
        return false;
    }
    char extra = 0;
    // All four parts are read as hexadecimal. The extra %c catches trailing text: "0000:81:00.0"
    // converts four items and passes, "0000:81:00.0x" converts five and fails. On failure some of
    // the outputs may be unset, so callers must not use them.
    return std::sscanf(text->c_str(), "%x:%x:%x.%x%c", dom, bus, dev, fn, &extra) == 4;
}

constexpr unsigned int kVnpuCmd = 52;
constexpr unsigned int kVnpuSummary = 1;  // 360 bytes: vNPU count, then their ids
constexpr unsigned int kSriov = 3;        // the SR-IOV switch
// Ninety four-byte words: one for the count and up to 89 ids.
constexpr unsigned int kVnpuSummarySize = 360;

// The vNPU table of a chip, for a description without the key.
int VnpuAnswer(int logicId, unsigned int subCmd, void *buf, unsigned int *size)
{
    // The summary needs its full 360 bytes even when there are few vNPUs; the switch needs one
    // word. A smaller buffer is refused before anything is written.
    unsigned int need = subCmd == kVnpuSummary ? kVnpuSummarySize : sizeof(unsigned int);
    if (*size < need) {
        return kInvalidArg;
    }
    // Id slots beyond the existing vNPUs therefore read as zero.
    std::memset(buf, 0, need);
    auto *words = static_cast<unsigned int *>(buf);
    vsim::WithState([&](vsim::State &s) {
        const vsim::ChipState &chip = s.chips[logicId];
        if (subCmd == kSriov) {
            words[0] = chip.sriov;
            return;
        }
        words[0] = static_cast<unsigned int>(chip.vnpus.size());
        // i + 1 is the word an id goes to, since word 0 holds the count. With need at 360 the
        // limit is 90 words, so the last id that can be written is at index 88, in word 89.
        for (size_t i = 0; i < chip.vnpus.size() && i + 1 < need / sizeof(unsigned int); ++i) {
            words[i + 1] = chip.vnpus[i].id;
        }
    });
    *size = need;
    return kOk;
}

// The answer of one device-information request (vsmi_get_device_info).
int DeviceInfoAnswer(const ChipView &c, int logic_id, unsigned int main_cmd, unsigned int sub_cmd, void *buf,
                     unsigned int *size)
{
    // A plain key without an offset takes precedence: when it parses, both the field layout and
    // the vNPU table are passed over.
    auto v = c.IntList(Key("device_info", main_cmd, sub_cmd));
    unsigned int selector = 0;
    // The buffer carries the request in and the answer out, so its first word has to be saved
    // before the memset below wipes it. A buffer under four bytes leaves the selector at 0. The
    // memcpy makes no demand on the buffer's alignment.
    if (*size >= sizeof(selector)) {
        std::memcpy(&selector, buf, sizeof(selector));
    }
    if (!v && vsim::HasDeviceInfoFields(c.machine(), logic_id, main_cmd, sub_cmd, selector)) {
        // A record answer: the vNPU table under its resource fields, or
        // zeros under them.
        std::memset(buf, 0, *size);
        // The table goes in first so that described fields can overwrite parts of it. VnpuAnswer
        // also sets *size to 360, and the fields are then checked against that and not against the
        // caller's larger buffer: a u32 at offset 356 fits, one at 360 fails the request.
        if (main_cmd == kVnpuCmd && sub_cmd == kVnpuSummary) {
            int ret = VnpuAnswer(logic_id, sub_cmd, buf, size);
            if (ret != kOk) {
                return ret;
            }
        }
        auto *out = static_cast<unsigned char *>(buf);
        // One bad field fails the whole request, although the buffer may by then hold the fields
        // before it.
        return vsim::WriteDeviceInfoFields(c.machine(), logic_id, main_cmd, sub_cmd, selector, out, *size)
                   ? kOk
                   : kInvalidArg;
    }
    // Reached when the description has neither the plain key nor any field for the request. Only
    // the summary and the switch have an answer in the state; other vNPU subcommands fall through
    // to kNotSupported.
    if (!v && main_cmd == kVnpuCmd && (sub_cmd == kVnpuSummary || sub_cmd == kSriov)) {
        return VnpuAnswer(logic_id, sub_cmd, buf, size);
    }
    if (!v || v->empty()) {
        return kNotSupported;
    }
    // The length of the list chooses the layout. Two or more numbers take one byte each, cut to
    // their low eight bits: a list of 8 needs *size of at least 8 and sets it to 8. A list that
    // does not fit is refused, not shortened.
    if (v->size() > 1) {
        if (v->size() > *size) {
            return kInvalidArg;
        }
        auto *out = static_cast<unsigned char *>(buf);
        for (size_t i = 0; i < v->size(); ++i) {
            out[i] = static_cast<unsigned char>((*v)[i]);
        }
        *size = static_cast<unsigned int>(v->size());
        return kOk;
    }
    // A single number fills the buffer up to eight bytes. With *size 4 the low four bytes are
    // written; with *size 64 eight are written, *size becomes 8 and the other 56 bytes keep what
    // they held.
    unsigned int n = *size < 8 ? *size : 8;
    PutBytes(static_cast<unsigned long long>((*v)[0]), buf, n);
    *size = n;
    return kOk;
}

}  // namespace

extern "C" {

// ---- Enumeration and ids -------------------------------------------------

ZSIM_EXPORT int vsmi_get_device_count(int *count)
{
    return MachineAnswer("vsmi_get_device_count", {}, [&](const zsim::Machine &m) {
        if (count == nullptr) {
            return kInvalidArg;
        }
        *count = static_cast<int>(m.ChipIds().size());
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_all_device_count(int *count)
{
    return MachineAnswer("vsmi_get_all_device_count", {}, [&](const zsim::Machine &m) {
        if (count == nullptr) {
            return kInvalidArg;
        }
        const std::string *all = m.MachineValue("all_device_count");
        // A missing or unreadable all_device_count falls back to the number of described chips, so
        // this call then agrees with vsmi_get_device_count.
        auto n = all != nullptr ? zsim::ParseInt(*all) : std::nullopt;
        *count = n ? static_cast<int>(*n) : static_cast<int>(m.ChipIds().size());
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_list_device(int *logic_ids, int count)
{
    return MachineAnswer("vsmi_list_device", {count}, [&](const zsim::Machine &m) {
        const auto &ids = m.ChipIds();
        // Here count is the room in the caller's array and has to hold every chip: with three
        // chips a count of 2 fails and writes nothing. A larger count is fine, but the extra
        // entries are left alone and nothing tells the caller how many were filled.
        if (logic_ids == nullptr || count < 0 || static_cast<size_t>(count) < ids.size()) {
            return kInvalidArg;
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            logic_ids[i] = ids[i];
        }
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_phyid_from_logicid(unsigned int logic_id, unsigned int *phy_id)
{
    return ChipAnswer("vsmi_get_phyid_from_logicid", static_cast<int>(logic_id), {logic_id},
                      [&](const ChipView &c) {
                          if (phy_id == nullptr) {
                              return kInvalidArg;
                          }
                          auto p = c.machine().PhyIdOf(c.logicId());
                          // A chip without a physical id is answered as an internal error, not as
                          // an unsupported value.
                          if (!p) {
                              return zsim::kInternal;
                          }
                          *phy_id = static_cast<unsigned int>(*p);
                          return kOk;
                      });
}

ZSIM_EXPORT int vsmi_get_logicid_from_phyid(unsigned int phy_id, unsigned int *logic_id)
{
    // The caller has no logic id yet, so this goes through MachineAnswer, and an unknown physical
    // id is turned into kNoDevice here.
    return MachineAnswer("vsmi_get_logicid_from_phyid", {phy_id}, [&](const zsim::Machine &m) {
        if (logic_id == nullptr) {
            return kInvalidArg;
        }
        auto l = m.LogicIdOfPhy(phy_id);
        if (!l) {
            return zsim::kNoDevice;
        }
        *logic_id = static_cast<unsigned int>(*l);
        return kOk;
    });
}

// ---- Identity --------------------------------------------------------------

ZSIM_EXPORT int vsmi_get_chip_info(int logic_id, struct vsmi_chip_info *chip_info)
{
    return ChipAnswer("vsmi_get_chip_info", logic_id, {logic_id}, [&](const ChipView &c) {
        if (chip_info == nullptr) {
            return kInvalidArg;
        }
        auto type = c.Text("chip_type");
        auto name = c.Text("chip_name");
        auto ver = c.Text("chip_ver");
        // All three texts are required, and they are tested before the record is cleared, so a
        // failing call leaves the caller's record untouched.
        if (!type || !name || !ver) {
            return kNotSupported;
        }
        std::memset(chip_info, 0, sizeof(*chip_info));
        zsim::CopyText(*type, chip_info->chip_type, sizeof(chip_info->chip_type));
        zsim::CopyText(*name, chip_info->chip_name, sizeof(chip_info->chip_name));
        zsim::CopyText(*ver, chip_info->chip_ver, sizeof(chip_info->chip_ver));
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_board_info(int logic_id, struct vsmi_board_info *board_info)
{
    return ChipAnswer("vsmi_get_board_info", logic_id, {logic_id}, [&](const ChipView &c) {
        if (board_info == nullptr) {
            return kInvalidArg;
        }
        // Only board_id decides whether the call is supported; the other three numbers read as 0
        // when the description leaves them out. The slot number comes from the key "slot".
        auto board = c.Int("board_id");
        if (!board) {
            return kNotSupported;
        }
        board_info->board_id = static_cast<unsigned int>(*board);
        board_info->pcb_id = static_cast<unsigned int>(c.Int("pcb_id").value_or(0));
        board_info->bom_id = static_cast<unsigned int>(c.Int("bom_id").value_or(0));
        board_info->slot_id = static_cast<unsigned int>(c.Int("slot").value_or(0));
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_pcie_info(int logic_id, struct vsmi_pcie_info *pcie_info)
{
    return ChipAnswer("vsmi_get_pcie_info", logic_id, {logic_id}, [&](const ChipView &c) {
        if (pcie_info == nullptr) {
            return kInvalidArg;
        }
        unsigned int dom, bus, dev, fn;
        auto vendor = c.Int("pci_vendor");
        auto device = c.Int("pci_device");
        // Bdf comes last in the test and sets the four locals, which have no initial value. They
        // may be used only past this check, where Bdf has returned true.
        if (!vendor || !device || !Bdf(c, &dom, &bus, &dev, &fn)) {
            return kNotSupported;
        }
        pcie_info->deviceid = static_cast<unsigned int>(*device);
        pcie_info->venderid = static_cast<unsigned int>(*vendor);
        pcie_info->subvenderid = static_cast<unsigned int>(c.Int("pci_subvendor").value_or(0));
        pcie_info->subdeviceid = static_cast<unsigned int>(c.Int("pci_subdevice").value_or(0));
        // The domain is parsed because the address format contains it, but it is not stored here;
        // vsmi_get_pcie_info_v2 reports it.
        pcie_info->bdf_deviceid = dev;
        pcie_info->bdf_busid = bus;
        pcie_info->bdf_funcid = fn;
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_pcie_info_v2(int logic_id, struct vsmi_pcie_info_v2 *pcie_info)
{
    return ChipAnswer("vsmi_get_pcie_info_v2", logic_id, {logic_id}, [&](const ChipView &c) {
        if (pcie_info == nullptr) {
            return kInvalidArg;
        }
        unsigned int dom, bus, dev, fn;
        auto vendor = c.Int("pci_vendor");
        auto device = c.Int("pci_device");
        if (!vendor || !device || !Bdf(c, &dom, &bus, &dev, &fn)) {
            return kNotSupported;
        }
        // Clears members that are not assigned below, and does so only once the required keys are
        // known to be there.
        std::memset(pcie_info, 0, sizeof(*pcie_info));
        pcie_info->venderid = static_cast<unsigned int>(*vendor);
        pcie_info->subvenderid = static_cast<unsigned int>(c.Int("pci_subvendor").value_or(0));
        pcie_info->deviceid = static_cast<unsigned int>(*device);
        pcie_info->subdeviceid = static_cast<unsigned int>(c.Int("pci_subdevice").value_or(0));
        pcie_info->domain = dom;
        pcie_info->bdf_busid = bus;
        pcie_info->bdf_deviceid = dev;
        pcie_info->bdf_funcid = fn;
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_device_die(int logic_id, struct vsmi_die_id *die_id)
{
    return ChipAnswer("vsmi_get_device_die", logic_id, {logic_id}, [&](const ChipView &c) {
        // A null record is passed on as a null array, so PutList gives kInvalidArg and no member
        // of a null pointer is touched. The key has to hold at least five numbers.
        return PutList(c, "die_id", die_id != nullptr ? die_id->soc_die : nullptr, 5);
    });
}

ZSIM_EXPORT int vsmi_get_device_ndie(int logic_id, struct vsmi_die_id *die_id)
{
    return ChipAnswer("vsmi_get_device_ndie", logic_id, {logic_id}, [&](const ChipView &c) {
        return PutList(c, "ndie_id", die_id != nullptr ? die_id->soc_die : nullptr, 5);
    });
}

ZSIM_EXPORT int vsmi_get_work_mode(unsigned int *mode)
{
    return MachineAnswer("vsmi_get_work_mode", {}, [&](const zsim::Machine &m) {
        if (mode == nullptr) {
            return kInvalidArg;
        }
        const std::string *v = m.MachineValue("work_mode");
        auto n = v != nullptr ? zsim::ParseInt(*v) : std::nullopt;
        // Unlike all_device_count this value has no fallback: a missing key and an unreadable
        // number both give kNotSupported.
        if (!n) {
            return kNotSupported;
        }
        *mode = static_cast<unsigned int>(*n);
        return kOk;
    });
}

// ---- Health, errors and events ----------------------------------------------

ZSIM_EXPORT int vsmi_get_device_health(int logic_id, unsigned int *health)
{
    return ChipAnswer("vsmi_get_device_health", logic_id, {logic_id},
                      [&](const ChipView &c) { return PutInt(c, "health", health); });
}

ZSIM_EXPORT int vsmi_get_device_errorcode(int logic_id, int *error_count, unsigned int *error_code_list)
{
    return ChipAnswer("vsmi_get_device_errorcode", logic_id, {logic_id}, [&](const ChipView &c) {
        if (error_count == nullptr || error_code_list == nullptr) {
            return kInvalidArg;
        }
        auto codes = c.IntList("errorcodes");
        if (!codes) {
            return kNotSupported;
        }
        // The call takes no array length, so the caller has to provide VSMI_MAX_ERROR_CODES
        // entries. A longer list in the description is cut there, and the count reports the codes
        // written, not the codes described.
        size_t n = codes->size() < VSMI_MAX_ERROR_CODES ? codes->size() : VSMI_MAX_ERROR_CODES;
        for (size_t i = 0; i < n; ++i) {
            error_code_list[i] = static_cast<unsigned int>((*codes)[i]);
        }
        *error_count = static_cast<int>(n);
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_query_errorstring(int logic_id, unsigned int error_code, unsigned char *error_info, int buf_size)
{
    return ChipAnswer("vsmi_query_errorstring", logic_id, {logic_id, error_code}, [&](const ChipView &c) {
        if (error_info == nullptr || buf_size <= 0) {
            return kInvalidArg;
        }
        char hex[32];
        // The hexadecimal spelling is tried first, in lower case and without leading zeros, then
        // the decimal one: code 255 looks for "errorstring.0xff" and after that "errorstring.255".
        // The longest hexadecimal key needs 23 bytes, so hex has room to spare.
        std::snprintf(hex, sizeof(hex), "errorstring.0x%x", error_code);
        auto text = c.Text(hex);
        if (!text) {
            text = c.Text(Key("errorstring", error_code));
        }
        if (!text) {
            return kNotSupported;
        }
        zsim::CopyText(*text, error_info, static_cast<size_t>(buf_size));
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_pcie_error_rate(int logic_id, struct vsmi_pcie_err_rate *rate)
{
    return ChipAnswer("vsmi_get_pcie_error_rate", logic_id, {logic_id}, [&](const ChipView &c) {
        unsigned int v[4];
        int rc = PutList(c, "pcie_error", v, 4);
        // The list is read into a local array before the pointer is tested, so on a chip without
        // "pcie_error" a null pointer gives kNotSupported and not kInvalidArg. The other calls
        // that unpack a list into a record keep the same order.
        if (rc == kOk && rate == nullptr) {
            return kInvalidArg;
        }
        if (rc == kOk) {
            rate->rx_err_count = v[0];
            rate->tx_err_count = v[1];
            rate->lcrc_err_count = v[2];
            rate->retry_count = v[3];
        }
        return rc;
    });
}

ZSIM_EXPORT int vsmi_get_device_boot_status(int logic_id, unsigned int *boot_status)
{
    return ChipAnswer("vsmi_get_device_boot_status", logic_id, {logic_id},
                      [&](const ChipView &c) { return PutInt(c, "boot_status", boot_status); });
}

// The description's "fault_event = <id> <severity> <name...>" is the event
// every read returns; without one, a read answers 1 (nothing arrived within
// the wait).
ZSIM_EXPORT int vsmi_read_fault_event(int logic_id, int timeout_ms, struct vsmi_event_filter *filter,
                                      struct vsmi_event *event)
{
    return ChipAnswer("vsmi_read_fault_event", logic_id, {logic_id, timeout_ms}, [&](const ChipView &c) {
        if (filter == nullptr || event == nullptr) {
            return kInvalidArg;
        }
        auto text = c.Text("fault_event");
        if (!text) {
            return 1;
        }
        unsigned int id = 0, severity = 0;
        int used = 0;
        // %i also takes 0x numbers. The %n stores how far the text was read, blanks included, and
        // is not counted in the result, so 2 means both numbers were found. For "0x10 2 link down"
        // the id is 16, the severity 2 and used is 7, where the name starts.
        if (std::sscanf(text->c_str(), "%i %u %n", &id, &severity, &used) < 2) {
            return zsim::kInternal;
        }
        std::memset(event, 0, sizeof(*event));
        dms_fault_event &f = event->event_t.dms_event;
        event->type = DMS_FAULT_EVENT;
        f.event_id = id;
        f.deviceid = static_cast<unsigned short>(logic_id);
        f.severity = static_cast<unsigned char>(severity);
        f.assertion = 1;
        zsim::CopyText(text->substr(static_cast<size_t>(used)), f.event_name, sizeof(f.event_name));
        return kOk;
    });
}

// ---- Sensors and load ----------------------------------------------------------

ZSIM_EXPORT int vsmi_get_device_temperature(int logic_id, int *temperature)
{
    return ChipAnswer("vsmi_get_device_temperature", logic_id, {logic_id},
                      [&](const ChipView &c) { return PutInt(c, "temperature", temperature); });
}

ZSIM_EXPORT int vsmi_get_device_voltage(int logic_id, unsigned int *voltage)
{
    return ChipAnswer("vsmi_get_device_voltage", logic_id, {logic_id},
                      [&](const ChipView &c) { return PutInt(c, "voltage", voltage); });
}

ZSIM_EXPORT int vsmi_get_device_power_info(int logic_id, unsigned int *power)
{
    return ChipAnswer("vsmi_get_device_power_info", logic_id, {logic_id},
                      [&](const ChipView &c) { return PutInt(c, "power", power); });
}

ZSIM_EXPORT int vsmi_get_device_frequency(int logic_id, int kind, unsigned int *frequency)
{
    // The kind goes into the key unchecked: kind 1 reads "frequency.1", and a kind the description
    // does not list is simply a missing key, hence kNotSupported. Sensor, fan and root key lookups
    // treat their index the same way.
    return ChipAnswer("vsmi_get_device_frequency", logic_id, {logic_id, kind},
                      [&](const ChipView &c) { return PutInt(c, Key("frequency", kind), frequency); });
}

ZSIM_EXPORT int vsmi_get_soc_sensor_info(int logic_id, int sensor_id, union vsmi_sensor_reply *reply)
{
    return ChipAnswer("vsmi_get_soc_sensor_info", logic_id, {logic_id, sensor_id}, [&](const ChipView &c) {
        if (reply == nullptr) {
            return kInvalidArg;
        }
        // PutInt fills only the iint member, so the rest of the union has to be cleared first. The
        // clearing also happens when the sensor turns out to be missing.
        std::memset(reply, 0, sizeof(*reply));
        return PutInt(c, Key("soc_sensor", sensor_id), &reply->iint);
    });
}

ZSIM_EXPORT int vsmi_get_system_time(int logic_id, unsigned int *time)
{
    return ChipAnswer("vsmi_get_system_time", logic_id, {logic_id},
                      [&](const ChipView &c) { return PutInt(c, "system_time", time); });
}

ZSIM_EXPORT int vsmi_get_fan_count(int logic_id, int *count)
{
    return ChipAnswer("vsmi_get_fan_count", logic_id, {logic_id},
                      [&](const ChipView &c) { return PutInt(c, "fan_count", count); });
}

ZSIM_EXPORT int vsmi_get_fan_speed(int logic_id, int fan_id, int *speed)
{
    return ChipAnswer("vsmi_get_fan_speed", logic_id, {logic_id, fan_id},
                      [&](const ChipView &c) { return PutInt(c, Key("fan_speed", fan_id), speed); });
}

// ---- Flash, compute and firmware components -------------------------------------

ZSIM_EXPORT int vsmi_get_device_flash_count(int logic_id, unsigned int *count)
{
    return ChipAnswer("vsmi_get_device_flash_count", logic_id, {logic_id},
                      [&](const ChipView &c) { return PutInt(c, "flash_count", count); });
}

// "flash.<index> = <flash id> <size> <sector count>"
ZSIM_EXPORT int vsmi_get_device_flash_info(int logic_id, unsigned int index, struct vsmi_flash_info *info)
{
    return ChipAnswer("vsmi_get_device_flash_info", logic_id, {logic_id, index}, [&](const ChipView &c) {
        // Wide enough for all three numbers; only the sector count is narrowed when it is stored.
        unsigned long long v[3];
        int rc = PutList(c, Key("flash", index), v, 3);
        if (rc != kOk) {
            return rc;
        }
        if (info == nullptr) {
            return kInvalidArg;
        }
        std::memset(info, 0, sizeof(*info));
        info->flash_id = v[0];
        info->size = v[1];
        info->sector_count = static_cast<unsigned int>(v[2]);
        // The same for every flash entry; the description has no say in it.
        info->state = 0x8;
        return kOk;
    });
}

// "aicore = <max MHz> <current MHz>"
ZSIM_EXPORT int vsmi_get_aicore_info(int logic_id, struct vsmi_aicore_info *info)
{
    return ChipAnswer("vsmi_get_aicore_info", logic_id, {logic_id}, [&](const ChipView &c) {
        unsigned int v[2];
        int rc = PutList(c, "aicore", v, 2);
        // PutList got the local array and so cannot notice a null info; this check has to come
        // before the assignments.
        if (rc == kOk && info == nullptr) {
            return kInvalidArg;
        }
        if (rc == kOk) {
            info->freq = v[0];
            info->cur_freq = v[1];
        }
        return rc;
    });
}

// "aicpu = <max MHz> <current MHz> <count>"
ZSIM_EXPORT int vsmi_get_aicpu_info(int logic_id, struct vsmi_aicpu_info *info)
{
    return ChipAnswer("vsmi_get_aicpu_info", logic_id, {logic_id}, [&](const ChipView &c) {
        unsigned int v[3];
        int rc = PutList(c, "aicpu", v, 3);
        if (rc == kOk && info == nullptr) {
            return kInvalidArg;
        }
        if (rc == kOk) {
            // Clears the members that the three numbers do not cover.
            std::memset(info, 0, sizeof(*info));
            info->max_freq = v[0];
            info->cur_freq = v[1];
            info->aicpu_num = v[2];
        }
        return rc;
    });
}

ZSIM_EXPORT int vsmi_get_component_count(int logic_id, unsigned int *count)
{
    return ChipAnswer("vsmi_get_component_count", logic_id, {logic_id}, [&](const ChipView &c) {
        if (count == nullptr) {
            return kInvalidArg;
        }
        // The count is the length of the same list that vsmi_get_component_list copies from, so a
        // caller can size its array with it.
        auto list = c.IntList("components");
        if (!list) {
            return kNotSupported;
        }
        *count = static_cast<unsigned int>(list->size());
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_component_list(int logic_id, unsigned int *list, unsigned int count)
{
    return ChipAnswer("vsmi_get_component_list", logic_id, {logic_id, count}, [&](const ChipView &c) {
        auto items = c.IntList("components");
        if (!items) {
            return kNotSupported;
        }
        // Tested after the key, so a chip without components answers kNotSupported whatever the
        // caller passes.
        if (list == nullptr || count == 0) {
            return kInvalidArg;
        }
        // Like the device list, the first `count` entries: a caller that
        // wants only the first component asks for room for one.
        for (size_t i = 0; i < items->size() && i < count; ++i) {
            list[i] = static_cast<unsigned int>((*items)[i]);
        }
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_upgrade_get_component_static_version(int logic_id, unsigned int component,
                                                          unsigned char *version, unsigned int len,
                                                          unsigned int *ret_len)
{
    return ChipAnswer("vsmi_upgrade_get_component_static_version", logic_id, {logic_id, component},
                      [&](const ChipView &c) {
                          if (version == nullptr || len == 0) {
                              return kInvalidArg;
                          }
                          auto text = c.Text(Key("component_version", component));
                          if (!text) {
                              return kNotSupported;
                          }
                          zsim::CopyText(*text, version, len);
                          // The length is optional. It is measured on the copy and not on the
                          // description's text, so it tells what the caller's buffer really holds,
                          // the terminator not counted.
                          if (ret_len != nullptr) {
                              *ret_len = static_cast<unsigned int>(std::strlen(reinterpret_cast<char *>(version)));
                          }
                          return kOk;
                      });
}

// "cgroup = <limit> <max usage> <usage>" in bytes
ZSIM_EXPORT int vsmi_get_device_cgroup_info(int logic_id, struct vsmi_cgroup_info *info)
{
    return ChipAnswer("vsmi_get_device_cgroup_info", logic_id, {logic_id}, [&](const ChipView &c) {
        // 64-bit, so that byte counts of 4 GiB and more are not cut.
        unsigned long long v[3];
        int rc = PutList(c, "cgroup", v, 3);
        if (rc == kOk && info == nullptr) {
            return kInvalidArg;
        }
        if (rc == kOk) {
            info->limit_in_bytes = v[0];
            info->max_usage_in_bytes = v[1];
            info->usage_in_bytes = v[2];
        }
        return rc;
    });
}

// "llc_perf = <write hit %> <read hit %> <throughput>"
ZSIM_EXPORT int vsmi_get_llc_perf_para(int logic_id, struct vsmi_llc_perf_para *para)
{
    return ChipAnswer("vsmi_get_llc_perf_para", logic_id, {logic_id}, [&](const ChipView &c) {
        unsigned int v[3];
        int rc = PutList(c, "llc_perf", v, 3);
        if (rc == kOk && para == nullptr) {
            return kInvalidArg;
        }
        // On failure the caller's record is left as it was, and the code from PutList is returned
        // unchanged.
        if (rc == kOk) {
            para->wr_hit_rate = v[0];
            para->rd_hit_rate = v[1];
            para->throughput = v[2];
        }
        return rc;
    });
}

// ---- Network -------------------------------------------------------------------------

ZSIM_EXPORT int vsmi_get_mac_count(int logic_id, int *count)
{
    return ChipAnswer("vsmi_get_mac_count", logic_id, {logic_id},
                      [&](const ChipView &c) { return PutInt(c, "mac_count", count); });
}

ZSIM_EXPORT int vsmi_get_mac_addr(int logic_id, int mac_id, char *mac, int len)
{
    return ChipAnswer("vsmi_get_mac_addr", logic_id, {logic_id, mac_id, len}, [&](const ChipView &c) {
        if (mac == nullptr || len <= 0) {
            return kInvalidArg;
        }
        auto text = c.Text(Key("mac", mac_id));
        if (!text) {
            return kNotSupported;
        }
        // The driver answers the address's six bytes, as a setting passes
        // them; "aa:bb:cc:dd:ee:ff" in the description is read that way.
        unsigned int b[6] = {};
        char rest = 0;
        // Exactly six conversions mean a complete address with nothing after it; a seventh, into
        // rest, marks trailing text. Such text, like any other that does not match, is handed over
        // as a string further down.
        if (std::sscanf(text->c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                        &rest) == 6) {
            // Six raw bytes are needed here and no terminator is added, so the caller must not
            // treat this answer as a string.
            if (len < 6) {
                return kInvalidArg;
            }
            for (int i = 0; i < 6; ++i) {
                mac[i] = static_cast<char>(b[i]);
            }
            return kOk;
        }
        // For text that is no six-byte address, len is the limit given to the copy, so the
        // six-byte minimum does not apply.
        zsim::CopyText(*text, mac, static_cast<size_t>(len));
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_gateway_addr(int logic_id, int kind, int port, struct vsmi_ip_addr *gateway)
{
    return ChipAnswer("vsmi_get_gateway_addr", logic_id, {logic_id, kind, port}, [&](const ChipView &c) {
        if (gateway == nullptr) {
            return kInvalidArg;
        }
        auto text = c.Text(Key("gateway", kind, port));
        if (!text) {
            return kNotSupported;
        }
        // A gateway that is described but malformed is an internal error, which keeps it apart
        // from a missing key. The record has been zeroed by then.
        return ParseIpv4(*text, gateway) ? kOk : zsim::kInternal;
    });
}

// "ip.<kind>.<port> = <address>/<mask>"; no key means no address is set.
ZSIM_EXPORT int vsmi_get_device_ip_address(int logic_id, int kind, int port, struct vsmi_ip_addr *ip,
                                           struct vsmi_ip_addr *mask)
{
    return ChipAnswer("vsmi_get_device_ip_address", logic_id, {logic_id, kind, port}, [&](const ChipView &c) {
        if (ip == nullptr || mask == nullptr) {
            return kInvalidArg;
        }
        auto text = c.Text(Key("ip", kind, port));
        if (!text) {
            // Answers 1, as vsmi_read_fault_event does without an event, so a caller can tell
            // "nothing set" from kNotSupported.
            return 1;
        }
        size_t slash = text->find('/');
        // Both halves go through ParseIpv4, so the mask has to be written as four dotted numbers;
        // a prefix length such as "/24" gives the internal error. The address is parsed first and
        // may already be filled in when the mask fails.
        if (slash == std::string::npos || !ParseIpv4(text->substr(0, slash), ip) ||
            !ParseIpv4(text->substr(slash + 1), mask)) {
            return zsim::kInternal;
        }
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_network_health(int logic_id, unsigned int *health)
{
    return ChipAnswer("vsmi_get_network_health", logic_id, {logic_id},
                      [&](const ChipView &c) { return PutInt(c, "network_health", health); });
}

// "qccs_up = <logic ids>": the partners whose link reports 1; every other
// partner reports 0.
ZSIM_EXPORT int vsmi_get_qccs_status(int logic_id1, int logic_id2, unsigned int *status)
{
    return ChipAnswer("vsmi_get_qccs_status", logic_id1, {logic_id1, logic_id2}, [&](const ChipView &c) {
        if (status == nullptr) {
            return kInvalidArg;
        }
        // ChipAnswer is given only the first id, so the partner is looked up here. An unknown
        // partner is reported even when the first chip has no "qccs_up" key.
        if (c.machine().Chip(logic_id2) == nullptr) {
            return zsim::kNoDevice;
        }
        auto up = c.IntList("qccs_up");
        if (!up) {
            return kNotSupported;
        }
        *status = 0;
        // The whole list is scanned, so order and repeated ids make no difference. With "qccs_up"
        // holding 1 and 3, partner 3 gets 1 and partner 2 gets 0.
        for (long long id : *up) {
            if (id == logic_id2) {
                *status = 1;
            }
        }
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_rootkey_status(int logic_id, unsigned int key_type, unsigned int *status)
{
    return ChipAnswer("vsmi_get_rootkey_status", logic_id, {logic_id, key_type},
                      [&](const ChipView &c) { return PutInt(c, Key("rootkey_status", key_type), status); });
}

// "mainboard_id" of the chip with that physical id.
ZSIM_EXPORT int vsmi_get_mainboard_id(unsigned int phy_id, unsigned int *mainboard_id)
{
    // Done by hand because the logic id first has to be found from the physical one, while
    // ChipAnswer wants it up front.
    zsim::Call call("vsmi_get_mainboard_id", {phy_id});
    auto logic = call.machine().LogicIdOfPhy(phy_id);
    // A forced result is looked up before the missing device is reported, with -1 standing for no
    // chip, so it can also replace the kNoDevice answer. Each way out passes its code through
    // call.Return.
    if (auto forced = call.Forced(logic ? *logic : -1)) {
        return call.Return(*forced);
    }
    if (!logic) {
        return call.Return(zsim::kNoDevice);
    }
    return call.Return(PutInt(ChipView(call.machine(), *logic), "mainboard_id", mainboard_id));
}

// ---- Command channel and configuration items -----------------------------------------

// "device_info.<main>.<sub> = <number>", written into the caller's buffer
// least significant byte first; a list of several numbers is written one
// byte per number (per-core usage answers).
ZSIM_EXPORT int vsmi_get_device_info(int logic_id, unsigned int main_cmd, unsigned int sub_cmd, void *buf,
                                     unsigned int *size)
{
    return ChipAnswer("vsmi_get_device_info", logic_id, {logic_id, main_cmd, sub_cmd}, [&](const ChipView &c) {
        // size is read as the buffer's length and later written as the answer's length, so it must
        // be given and must not be zero.
        if (buf == nullptr || size == nullptr || *size == 0) {
            return kInvalidArg;
        }
        // Has to run before the answer is built: buf still holds the caller's request here, and
        // DeviceInfoAnswer writes over it.
        vsim::RecordDeviceInfoRequest(main_cmd, sub_cmd, buf, *size);
        int ret = DeviceInfoAnswer(c, logic_id, main_cmd, sub_cmd, buf, size);
        // Runs last and only on success, when *size already holds the length that DeviceInfoAnswer
        // set.
        if (ret == kOk) {
            vsim::AnswerSize(c, main_cmd, sub_cmd, size);
        }
        return ret;
    });
}


// "user_config.<name> = <number>", written into size bytes, or
// "user_config_text.<name> = <text>", the text and its terminator.
ZSIM_EXPORT int vsmi_get_user_config(int logic_id, const char *name, unsigned int size, unsigned char *buf)
{
    return ChipAnswer("vsmi_get_user_config", logic_id, {logic_id, size}, [&](const ChipView &c) {
        // name is checked here because it is used to build strings and search keys below, which a
        // null pointer does not allow.
        if (name == nullptr || buf == nullptr || size == 0) {
            return kInvalidArg;
        }
        // An item held in the state wins over both description keys. The search and the copy stay
        // inside the callback because the iterator and the bytes belong to the state.
        bool written = vsim::WithState([&](vsim::State &s) {
            auto &items = s.chips[logic_id].userConfig;
            auto it = items.find(name);
            if (it == items.end()) {
                return false;
            }
            std::memset(buf, 0, size);
            // A short item is padded with zeros and a long one cut: four stored bytes in a 16-byte
            // buffer leave twelve zeros, and eight in a 4-byte buffer lose the last four.
            std::memcpy(buf, it->second.data(), std::min<size_t>(size, it->second.size()));
            return true;
        });
        if (written) {
            return kOk;
        }
        // Text is tried before the number, so when a name has both keys the text is the answer.
        if (auto text = c.Text(std::string("user_config_text.") + name)) {
            zsim::CopyText(*text, buf, size);
            return kOk;
        }
        auto v = c.Int(std::string("user_config.") + name);
        if (!v) {
            return kNotSupported;
        }
        // The number fills the whole buffer, unlike a single number in DeviceInfoAnswer, which
        // stops at eight bytes: 1 with size 4 gives 01 00 00 00, and with size 12 the last four
        // bytes are zero as well.
        PutBytes(static_cast<unsigned long long>(*v), buf, size);
        return kOk;
    });
}

}  // extern "C"
