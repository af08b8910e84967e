// Field offsets of the black-box DDR image's head that both the image
// parser and the dump flow read: the top head, the log information and its
// ring of exception records.
#ifndef BBOX_PARSERS_BBOX_RDR_LAYOUT_H
#define BBOX_PARSERS_BBOX_RDR_LAYOUT_H

#include <cstdint>

namespace bbox_rdr {

constexpr uint32_t kTopMagic = 0;
constexpr uint32_t kTopVersion = 4;
// eventFlag (u16), logNum (u8), nextValidIndex (u8).
constexpr uint32_t kLogInfo = 176;
constexpr uint32_t kLogEventFlag = kLogInfo;
constexpr uint32_t kLogNum = kLogInfo + 2;
constexpr uint32_t kLogNextValid = kLogInfo + 3;
// The record ring: a 32-bit record type, then the record.
constexpr uint32_t kLogBuffer = kLogInfo + 4;
constexpr uint32_t kLogRecordLen = 48;
constexpr uint32_t kRecordInfo = 4;
constexpr uint32_t kRecordEType = kRecordInfo + 8;
constexpr uint32_t kRecordDate = kRecordInfo + 16;
constexpr uint32_t kDateLen = 25;

}  // namespace bbox_rdr

#endif
