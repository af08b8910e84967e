// Stand-in for the driver's MCU pass-through: a frame handed to a chip
// reaches the [mcu <card>] of the chip's card (sim/mcu.h). A card without
// one answers VSMI_ERR_NOT_SUPPORTED.
#include <cstring>

#include "drvvsmi_host.h"
#include "sim/mcu.h"
#include "sim/sim.h"

using zsim::ChipAnswer;
using zsim::ChipView;
using zsim::kInvalidArg;
using zsim::kNotSupported;
using zsim::kOk;

namespace {

// Assembles four bytes with the lowest first, so 78 56 34 12 (hex) gives 0x12345678. The top byte
// is cast to unsigned before its shift, because a value of 0x80 or more moved up 24 bits would not
// fit a signed int; the result is therefore never negative.
long long Le32(const unsigned char *p)
{
    return static_cast<long long>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned int>(p[3]) << 24);
}

}  // namespace

extern "C" {

// The call log line carries the request kind and the frame header: flag,
// sub-command, opcode, offset and length.
ZSIM_EXPORT int vsmi_passthru_mcu(int logic_id, struct vsmi_passthru_mcu_info *info)
{
    // These stay -1 in the log line when info is null or its length is out of range, so a rejected
    // call is still logged without reading the frame.
    long long kind = -1, flag = -1, sub = -1, opcode = -1, offset = -1, length = -1;
    if (info != nullptr && info->req_len >= zsim::kMcuHeaderLen && info->req_len <= VSMI_MCU_REQ_DATA_LEN) {
        const unsigned char *f = info->req_data;
        kind = info->req_kind;
        flag = f[0];
        sub = f[1];
        // Low byte first: 34 12 (hex) is logged as 0x1234.
        opcode = f[2] | f[3] << 8;
        offset = Le32(f + 4);
        length = Le32(f + 8);
    }
    return ChipAnswer("vsmi_passthru_mcu", logic_id, {logic_id, kind, flag, sub, opcode, offset, length},
                      [&](const ChipView &c) {
                          // The check above only protects the log values and does not end the
                          // call, so the same bounds are tested again before the frame is used.
                          if (info == nullptr || info->req_len < zsim::kMcuHeaderLen ||
                              info->req_len > VSMI_MCU_REQ_DATA_LEN) {
                              return kInvalidArg;
                          }
                          const zsim::Section *chip = c.machine().Chip(logic_id);
                          const std::string *card = chip->Get("card");
                          // A chip without a card key leaves cardId empty, and an empty cardId
                          // leaves mcu null, so both cases end in the same kNotSupported.
                          auto cardId = card != nullptr ? zsim::ParseInt(*card) : std::nullopt;
                          const zsim::Section *mcu = cardId ? zsim::McuOfCard(c.machine(), *cardId) : nullptr;
                          if (mcu == nullptr) {
                              return kNotSupported;
                          }
                          zsim::McuResponse rsp = zsim::McuAnswer(*mcu, info->req_data, info->req_len);
                          // Only the copied bytes are capped to the response buffer; rsp_total_len
                          // below takes rsp.total, not n.
                          size_t n = rsp.data.size() < VSMI_MCU_RSP_DATA_LEN ? rsp.data.size() : VSMI_MCU_RSP_DATA_LEN;
                          // An error reported by the MCU travels in rsp_errcode, while the call
                          // itself still returns kOk.
                          info->rsp_errcode = rsp.error;
                          info->rsp_opcode = rsp.opcode;
                          info->rsp_total_len = rsp.total;
                          info->rsp_data_len = static_cast<unsigned int>(n);
                          // Clearing the whole buffer keeps bytes of an earlier answer from
                          // showing up after the first n.
                          std::memset(info->rsp_data, 0, sizeof(info->rsp_data));
                          // An empty container may return a null data pointer, which memcpy must
                          // not be given even for zero bytes.
                          if (n > 0) {
                              std::memcpy(info->rsp_data, rsp.data.data(), n);
                          }
                          return kOk;
                      });
}

// "mcu_heartbeat = <status> <value>" of the chip (or its card).
ZSIM_EXPORT int vsmi_get_robin2mcu_heartbeat_status(int logic_id, unsigned char *status, unsigned int *value)
{
    return ChipAnswer("vsmi_get_robin2mcu_heartbeat_status", logic_id, {logic_id}, [&](const ChipView &c) {
        if (status == nullptr || value == nullptr) {
            return kInvalidArg;
        }
        auto v = c.IntList("mcu_heartbeat");
        // Both outputs are left untouched when fewer than two numbers are described; numbers after
        // the second are ignored.
        if (!v || v->size() < 2) {
            return kNotSupported;
        }
        *status = static_cast<unsigned char>((*v)[0]);
        *value = static_cast<unsigned int>((*v)[1]);
        return kOk;
    });
}

}  // extern "C"
