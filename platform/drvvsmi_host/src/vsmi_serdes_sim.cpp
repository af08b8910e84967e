// Stand-in for the driver's SerDes calls: every call goes to the call log
// with what tells the sequence apart (the parameter block of a SerDes write,
// the PRBS flag, the CDR mode), so tests read the order of the steps; a read
// answers "serdes_info = <bytes>" after the parameter block. Busy CDR buses
// and failures are forced results (ZENTRA_SIM_FORCE).
#include <cstring>

#include "drvvsmi_host.h"
#include "sim/sim.h"

using zsim::ChipAnswer;
using zsim::ChipView;
using zsim::kInvalidArg;
using zsim::kNotSupported;
using zsim::kOk;

namespace {

constexpr size_t kParameterBlock = 20;

}  // namespace

extern "C" {

ZSIM_EXPORT int vsmi_get_serdes_info(int logic_id, unsigned int main_cmd, unsigned int sub_cmd, void *buf,
                                     unsigned int *size)
{
    return ChipAnswer("vsmi_get_serdes_info", logic_id, {logic_id, main_cmd, sub_cmd}, [&](const ChipView &c) {
        if (buf == nullptr || size == nullptr || *size < kParameterBlock) {
            return kInvalidArg;
        }
        auto bytes = c.IntList("serdes_info");
        if (!bytes) {
            return kNotSupported;
        }
        auto *out = static_cast<unsigned char *>(buf);
        for (size_t i = 0; i < bytes->size() && kParameterBlock + i < *size; ++i) {
            out[kParameterBlock + i] = static_cast<unsigned char>((*bytes)[i]);
        }
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_set_serdes_info(int logic_id, unsigned int main_cmd, unsigned int sub_cmd, const void *buf,
                                     unsigned int size)
{
    size_t shown = buf == nullptr ? 0 : (size < kParameterBlock ? size : kParameterBlock);
    return ChipAnswer("vsmi_set_serdes_info", logic_id, {logic_id, main_cmd, sub_cmd, size},
                      zsim::HexBytes(buf, shown), [&](const ChipView &) {
                          return buf == nullptr || size < kParameterBlock ? kInvalidArg : kOk;
                      });
}

ZSIM_EXPORT int vsmi_set_prbs_flag(int logic_id, unsigned int flag)
{
    return ChipAnswer("vsmi_set_prbs_flag", logic_id, {logic_id, flag}, [&](const ChipView &) { return kOk; });
}

ZSIM_EXPORT int vsmi_set_cdr_mode_cmd(int logic_id, unsigned int port, const void *mode_record)
{
    long long mode = -1;
    if (mode_record != nullptr) {
        unsigned int m = 0;
        std::memcpy(&m, mode_record, sizeof(m));
        mode = m;
    }
    return ChipAnswer("vsmi_set_cdr_mode_cmd", logic_id, {logic_id, port, mode},
                      [&](const ChipView &) { return mode_record == nullptr ? kInvalidArg : kOk; });
}

}  // extern "C"
