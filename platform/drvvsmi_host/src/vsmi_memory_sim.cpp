// Stand-ins for the driver's memory, ECC, HBM, resource, capability-group and
// label queries. Keys of the machine description (docs/simulator.md):
//
//   computing_power.<kind>  = <first word>
//   memory                  = <total KiB> <available KiB> <freq> <huge page size>
//                             <huge pages total> <huge pages free>   (-1: no value)
//   utilization.<kind>      = <percent>
//   hbm                     = <total KiB> <freq> <used KiB> <temperature> <bandwidth %>
//   hbm_manufacturer_id     = <u32>
//   ecc.<kind>              = <enable> <single> <double> [<4 more counters>]
//   ecc_pages.<kind>        = <total single> <total double> <single pages> <double pages>
//   multi_ecc_time          = <time> ...                 (one entry per time)
//   multi_ecc_record.<read type>.<module type> = <record count>
//   resource.<kind>.<item>.<object> = <number> | <u32> <u32> ...
//   capability_group.<ts>.<group>   = <AI core count> <core mask>
//   elabel.<item>           = <text>
#include <cstring>
#include <string>

#include "drvvsmi_host.h"
#include "sim/sim.h"

using zsim::ChipAnswer;
using zsim::ChipView;
using zsim::kInvalidArg;
using zsim::kNotSupported;
using zsim::kOk;

namespace {

// The fold appends a dot and a decimal number for each part, left to right, so Key("resource", 1,
// 2, 0) gives "resource.1.2.0". An unsigned char part is promoted to int and printed as a number,
// not as a character, and a negative part keeps its sign, as in "ecc.-1".
template <typename... Parts>
std::string Key(std::string_view base, Parts... parts)
{
    std::string k(base);
    ((k.append(1, '.').append(std::to_string(parts))), ...);
    return k;
}

// The numbers of `key`, at least `min` of them, else nullopt.
std::optional<std::vector<long long>> Numbers(const ChipView &c, const std::string &key, size_t min)
{
    auto v = c.IntList(key);
    // A missing key and a list that is too short look the same to callers, which may then index
    // the first `min` entries without checking. Longer lists pass unchanged, so a caller must put
    // its own bound on anything past `min`.
    if (!v || v->size() < min) {
        return std::nullopt;
    }
    return v;
}

// A single number fills the buffer least significant byte first (zeros past
// eight bytes); several numbers are written as consecutive u32 words.
int FillBuffer(const std::vector<long long> &values, void *buf, unsigned int len)
{
    auto *out = static_cast<unsigned char *>(buf);
    // Clearing comes first so that every byte the values do not reach reads as zero, whichever
    // branch below runs.
    std::memset(out, 0, len);
    // With len 4, the single value 258 becomes the bytes 02 01 00 00. A negative value is
    // converted to unsigned first, so -1 fills up to eight bytes with ff.
    if (values.size() == 1) {
        auto v = static_cast<unsigned long long>(values[0]);
        // Stopping at len drops the high bytes of a value wider than the buffer and still returns
        // kOk. Stopping at sizeof(v) keeps the shift below 64 bits, beyond which it would be
        // undefined.
        for (unsigned int i = 0; i < len && i < sizeof(v); ++i) {
            out[i] = static_cast<unsigned char>(v >> (8 * i));
        }
        return kOk;
    }
    // Unlike a single value, a list is refused rather than cut: three values need 12 bytes, so a
    // len of 8 gives kInvalidArg, with the buffer already zeroed.
    if (values.size() * sizeof(unsigned int) > len) {
        return kInvalidArg;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        // Each entry keeps only its low 32 bits. The copy goes through memcpy because the caller's
        // buffer need not be aligned for an unsigned int; the words land in host byte order.
        auto w = static_cast<unsigned int>(values[i]);
        std::memcpy(out + i * sizeof(w), &w, sizeof(w));
    }
    return kOk;
}

}  // namespace

extern "C" {

ZSIM_EXPORT int vsmi_get_computing_power_info(int logic_id, unsigned int kind, struct vsmi_computing_power_info *info)
{
    return ChipAnswer("vsmi_get_computing_power_info", logic_id, {logic_id, kind}, [&](const ChipView &c) {
        if (info == nullptr) {
            return kInvalidArg;
        }
        auto v = c.Int(Key("computing_power", kind));
        if (!v) {
            return kNotSupported;
        }
        // Only data1 is described, so the rest of the struct is reported as zero.
        std::memset(info, 0, sizeof(*info));
        info->data1 = static_cast<unsigned int>(*v);
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_memory_info_v2(int logic_id, struct vsmi_memory_info_v2 *info)
{
    return ChipAnswer("vsmi_get_memory_info_v2", logic_id, {logic_id}, [&](const ChipView &c) {
        if (info == nullptr) {
            return kInvalidArg;
        }
        // All six numbers must be present, even those with no value. They are read by position, so
        // a -1 holds the place of an unknown one and keeps the later ones in line.
        auto v = Numbers(c, "memory", 6);
        if (!v) {
            return kNotSupported;
        }
        std::memset(info, 0, sizeof(*info));
        // The unsigned casts turn a described -1 into all one bits: 0xffffffffffffffff in the
        // 64-bit fields and 0xffffffff in freq.
        info->memory_size = static_cast<unsigned long long>((*v)[0]);
        info->memory_available = static_cast<unsigned long long>((*v)[1]);
        info->freq = static_cast<unsigned int>((*v)[2]);
        info->hugepagesize = static_cast<unsigned long long>((*v)[3]);
        info->hugepages_total = static_cast<unsigned long long>((*v)[4]);
        info->hugepages_free = static_cast<unsigned long long>((*v)[5]);
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_device_utilization_rate(int logic_id, int kind, unsigned int *rate)
{
    return ChipAnswer("vsmi_get_device_utilization_rate", logic_id, {logic_id, kind}, [&](const ChipView &c) {
        if (rate == nullptr) {
            return kInvalidArg;
        }
        // The number is passed on as described, with no clamp to 0..100.
        auto v = c.Int(Key("utilization", kind));
        if (!v) {
            return kNotSupported;
        }
        *rate = static_cast<unsigned int>(*v);
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_hbm_info(int logic_id, struct vsmi_hbm_info *info)
{
    return ChipAnswer("vsmi_get_hbm_info", logic_id, {logic_id}, [&](const ChipView &c) {
        if (info == nullptr) {
            return kInvalidArg;
        }
        auto v = Numbers(c, "hbm", 5);
        if (!v) {
            return kNotSupported;
        }
        std::memset(info, 0, sizeof(*info));
        info->memory_size = static_cast<unsigned long long>((*v)[0]);
        info->freq = static_cast<unsigned int>((*v)[1]);
        info->memory_usage = static_cast<unsigned long long>((*v)[2]);
        // The temperature stays signed, so -5 reaches the caller as -5, while the other fields are
        // converted to unsigned.
        info->temp = static_cast<int>((*v)[3]);
        info->bandwith_util_rate = static_cast<unsigned int>((*v)[4]);
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_hbm_manufacturer_id(int logic_id, unsigned int *manufacturer_id)
{
    return ChipAnswer("vsmi_get_hbm_manufacturer_id", logic_id, {logic_id}, [&](const ChipView &c) {
        if (manufacturer_id == nullptr) {
            return kInvalidArg;
        }
        auto v = c.Int("hbm_manufacturer_id");
        // On this path the caller's variable keeps its old value, so the return code has to be
        // checked before it is used.
        if (!v) {
            return kNotSupported;
        }
        *manufacturer_id = static_cast<unsigned int>(*v);
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_ecc_info(int logic_id, int kind, struct vsmi_ecc_info *info)
{
    return ChipAnswer("vsmi_get_ecc_info", logic_id, {logic_id, kind}, [&](const ChipView &c) {
        if (info == nullptr) {
            return kInvalidArg;
        }
        auto v = Numbers(c, Key("ecc", kind), 3);
        if (!v) {
            return kNotSupported;
        }
        // Three to seven numbers are accepted. Starting from zeros means that "1 4 2" yields 1, 4,
        // 2, 0, 0, 0, 0, and the loop bound ignores anything past the seventh.
        unsigned int words[7] = {};
        for (size_t i = 0; i < v->size() && i < 7; ++i) {
            words[i] = static_cast<unsigned int>((*v)[i]);
        }
        // The words are copied over the struct by position, so its fields must stay in the order
        // of the key's numbers. The assertion stops the build if the struct grows or shrinks, but
        // it cannot notice reordered fields.
        static_assert(sizeof(words) == sizeof(*info), "seven words");
        std::memcpy(info, words, sizeof(words));
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_total_ecc_isolated_pages_info(int logic_id, int kind, struct vsmi_ecc_pages_info *info)
{
    return ChipAnswer("vsmi_get_total_ecc_isolated_pages_info", logic_id, {logic_id, kind}, [&](const ChipView &c) {
        if (info == nullptr) {
            return kInvalidArg;
        }
        auto v = Numbers(c, Key("ecc_pages", kind), 4);
        if (!v) {
            return kNotSupported;
        }
        // The struct is not cleared first, unlike in the other queries here, so a field added to
        // it would keep the caller's bytes until it is assigned here as well.
        info->total_single_bit_error_cnt = static_cast<unsigned int>((*v)[0]);
        info->total_double_bit_error_cnt = static_cast<unsigned int>((*v)[1]);
        info->single_bit_isolated_pages_cnt = static_cast<unsigned int>((*v)[2]);
        info->double_bit_isolated_pages_cnt = static_cast<unsigned int>((*v)[3]);
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_multi_ecc_time_info(int logic_id, struct vsmi_multi_ecc_time_data *data)
{
    return ChipAnswer("vsmi_get_multi_ecc_time_info", logic_id, {logic_id}, [&](const ChipView &c) {
        if (data == nullptr) {
            return kInvalidArg;
        }
        // No minimum length is asked for, so an empty list would give kOk with a record count of
        // 0, and only an absent result gives kNotSupported.
        auto v = c.IntList("multi_ecc_time");
        if (!v) {
            return kNotSupported;
        }
        std::memset(data, 0, sizeof(*data));
        size_t n = v->size() < VSMI_MAX_MULTI_ECC_TIMES ? v->size() : VSMI_MAX_MULTI_ECC_TIMES;
        for (size_t i = 0; i < n; ++i) {
            data->multi_ecc_times[i] = static_cast<unsigned int>((*v)[i]);
        }
        // The count is the number of entries stored after the cap, not the number described, so it
        // can serve directly as a loop bound.
        data->multi_record_count = static_cast<unsigned int>(n);
        return kOk;
    });
}

// Record i of a described count carries i as its address and one error.
ZSIM_EXPORT int vsmi_get_multi_ecc_record_info(int logic_id, unsigned int *count, unsigned char read_type,
                                               unsigned char module_type, struct vsmi_ecc_common_data *records)
{
    return ChipAnswer("vsmi_get_multi_ecc_record_info", logic_id, {logic_id, read_type, module_type},
                      [&](const ChipView &c) {
                          if (count == nullptr || records == nullptr) {
                              return kInvalidArg;
                          }
                          auto v = c.Int(Key("multi_ecc_record", read_type, module_type));
                          if (!v) {
                              return kNotSupported;
                          }
                          // A negative count becomes 0 and a large one is cut to
                          // VSMI_MAX_ECC_RECORDS. The incoming *count is not read as a capacity,
                          // so the caller's array must have room for as many records as the
                          // description gives, up to that maximum.
                          long long n = *v < 0 ? 0 : (*v > VSMI_MAX_ECC_RECORDS ? VSMI_MAX_ECC_RECORDS : *v);
                          for (long long i = 0; i < n; ++i) {
                              // Only the first n records are cleared and filled; entries after
                              // them keep what the caller had there.
                              std::memset(&records[i], 0, sizeof(records[i]));
                              records[i].physical_addr_low = static_cast<unsigned int>(i);
                              records[i].ecc_count = 1;
                          }
                          *count = static_cast<unsigned int>(n);
                          return kOk;
                      });
}

ZSIM_EXPORT int vsmi_get_resource_info(int logic_id, struct vsmi_resource_para *para, struct vsmi_resource_info *info)
{
    // The log arguments are built before the callback runs, so a null para has to be handled here
    // too. The -1 values then serve the log alone, since the callback rejects a null para before
    // it forms a key.
    long long kind = para != nullptr ? para->resource_type : -1;
    long long object = para != nullptr ? para->object_id : -1;
    long long item = para != nullptr ? para->info_type : -1;
    return ChipAnswer("vsmi_get_resource_info", logic_id, {logic_id, kind, item, object}, [&](const ChipView &c) {
        if (para == nullptr || info == nullptr || info->buf == nullptr || info->buf_len == 0) {
            return kInvalidArg;
        }
        // The key order is kind, item, object: type 1, info type 2 and object 0 look up
        // "resource.1.2.0". The minimum of one matters because FillBuffer would accept an empty
        // list and return kOk with a zeroed buffer.
        auto v = Numbers(c, Key("resource", kind, item, object), 1);
        if (!v) {
            return kNotSupported;
        }
        // The result is handed back as it is, so a list too long for buf_len reaches the caller as
        // kInvalidArg.
        return FillBuffer(*v, info->buf, info->buf_len);
    });
}

ZSIM_EXPORT int vsmi_get_capability_group(int logic_id, int ts_id, int group_id,
                                          struct vsmi_capability_group_info *groups, int group_count)
{
    return ChipAnswer("vsmi_get_capability_group", logic_id, {logic_id, ts_id, group_id, group_count},
                      [&](const ChipView &c) {
                          // A group_id of -1 asks for a range of groups starting at 0. group_count
                          // must be positive even for a single group, because one entry is written
                          // in either case.
                          if (groups == nullptr || group_count <= 0 || group_id < -1 ||
                              group_id >= VSMI_MAX_CAPABILITY_GROUPS) {
                              return kInvalidArg;
                          }
                          int first = group_id == -1 ? 0 : group_id;
                          // With group_id -1 and group_count 4 the loop covers groups 0 to 3; with
                          // group_id 2 it covers group 2 alone, whatever the count.
                          int last = group_id == -1 ? group_count - 1 : group_id;
                          // This cap can only take effect for -1, since a single id was already
                          // checked against the limit. Array entries past the last group are not
                          // written.
                          if (last >= VSMI_MAX_CAPABILITY_GROUPS) {
                              last = VSMI_MAX_CAPABILITY_GROUPS - 1;
                          }
                          bool any = false;
                          for (int g = first; g <= last; ++g) {
                              // Subtracting first makes a single requested group land in groups[0]
                              // instead of at its own id.
                              vsmi_capability_group_info &out = groups[g - first];
                              // Every entry in the range gets its id, even when the group is not
                              // described. Such an entry keeps state 0 and zero cores, which is
                              // how the caller tells it from a described one.
                              std::memset(&out, 0, sizeof(out));
                              out.group_id = static_cast<unsigned int>(g);
                              auto v = Numbers(c, Key("capability_group", ts_id, g), 2);
                              if (!v) {
                                  continue;
                              }
                              any = true;
                              out.state = 1;
                              out.aicore_number = static_cast<unsigned int>((*v)[0]);
                              out.aicore_mask = static_cast<unsigned int>((*v)[1]);
                          }
                          // One described group is enough for kOk. When none is found the call
                          // returns kNotSupported, though the entries have already been
                          // overwritten.
                          return any ? kOk : kNotSupported;
                      });
}

ZSIM_EXPORT int vsmi_dft_get_elable(int logic_id, int item_type, char *elable_data, int *len)
{
    return ChipAnswer("vsmi_dft_get_elable", logic_id, {logic_id, item_type}, [&](const ChipView &c) {
        // *len works both ways: on entry it is the size of the buffer, on success it becomes the
        // length of the text. A caller that reuses the variable must set it to the buffer size
        // again before the next call.
        if (elable_data == nullptr || len == nullptr || *len <= 0) {
            return kInvalidArg;
        }
        auto text = c.Text(Key("elabel", item_type));
        if (!text) {
            return kNotSupported;
        }
        // Measuring the buffer rather than the source text makes *len match what was really
        // copied, without the terminator. This relies on CopyText ending the string within the
        // given size.
        zsim::CopyText(*text, elable_data, static_cast<size_t>(*len));
        *len = static_cast<int>(std::strlen(elable_data));
        return kOk;
    });
}

}  // extern "C"
