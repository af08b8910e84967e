/*
 * Cuts a buffer into fixed-size records and decodes each into a plain struct. Both public readers
 * pass a record size and a decoder to one shared loop, which keeps what the decoder accepts and
 * counts what it refuses. The decoders consume fields strictly in layout order, so the sequence of
 * reads and skips is itself the format.
 */
#include "channel_records.h"

#include <cstring>

#include "report_records.h"
#include "zdprof_drv_route.h"
#include "zdx_byte_reader.h"

namespace devproftools {

namespace {

using analysis::vtvp::common::config::PROF_TLV_CHUNK_LEN;
using analysis::vtvp::common::config::PROF_TLV_EXTRA_INFO_LEN;
using analysis::vtvp::common::config::PROF_TLV_FILE_NAME_LEN;
using analysis::vtvp::common::config::PROF_TLV_HEAD;
using analysis::vtvp::common::config::PROF_TLV_ID_LEN;
using analysis::vtvp::common::config::PROF_TLV_SIZE;

constexpr size_t AICPU_RECORD_SIZE = sizeof(KyprofAdditionalInfo);
// The 256-byte record less its 8-byte header leaves 248 bytes of payload.
constexpr size_t AICPU_PAYLOAD_SIZE = sizeof(KyprofAdditionalInfo::payload);

// A text field: its bytes up to the first NUL inside the field.
bool ReadText(Zdx::ByteReader &in, size_t width, std::string *out)
{
    const uint8_t *field = nullptr;
    if (!in.Take(width, &field)) {
        return false;
    }
    const char *text = reinterpret_cast<const char *>(field);
    // The width bounds the search, so a field filled to its end without a NUL is taken whole.
    out->assign(text, strnlen(text, width));
    return true;
}

// One record from exactly its own bytes; false when it is not a collector
// record or claims more data than it holds.
bool ReadCollectorRecord(const uint8_t *bytes, CollectorRecord *out)
{
    Zdx::ByteReader in(bytes, PROF_TLV_SIZE);
    uint32_t head = 0;
    uint8_t last = 0;
    uint64_t chunkSize = 0;
    const uint8_t *chunk = nullptr;
    // The one-byte flag and the three skipped bytes fill four, which puts the module at byte 20.
    // The chain stops at the first read that fails.
    bool ok = in.Read(&head) && in.Skip(3 * sizeof(uint32_t)) && in.Read(&last) && in.Skip(3) &&
              in.Read(&out->module) && in.Read(&chunkSize) && in.Read(&out->offset) &&
              in.Take(PROF_TLV_CHUNK_LEN, &chunk) && ReadText(in, PROF_TLV_FILE_NAME_LEN, &out->fileName) &&
              ReadText(in, PROF_TLV_EXTRA_INFO_LEN, &out->extraInfo) && in.Skip(PROF_TLV_ID_LEN);
    // Leftover bytes mean the field widths no longer add up to the record size. The size check
    // must precede the copy below, which would otherwise run past the chunk field.
    if (!ok || in.Left() != 0 || head != PROF_TLV_HEAD || chunkSize > PROF_TLV_CHUNK_LEN) {
        return false;
    }
    out->last = last != 0;
    out->data.assign(reinterpret_cast<const char *>(chunk), chunkSize);
    return true;
}

// Fields are stored before the magic is checked, so after false the output may be partly filled
// and must be dropped.
bool ReadAicpuRecord(const uint8_t *bytes, AicpuRecord *out)
{
    Zdx::ByteReader in(bytes, AICPU_RECORD_SIZE);
    const uint8_t *payload = nullptr;
    if (!in.Read(&out->magic) || !in.Read(&out->level) || !in.Read(&out->type) ||
        !in.Take(AICPU_PAYLOAD_SIZE, &payload) || in.Left() != 0 || out->magic != KYPROF_REPORT_MAGIC) {
        return false;
    }
    out->payload.assign(payload, payload + AICPU_PAYLOAD_SIZE);
    return true;
}

template <typename Record, typename ReadOne>
ChannelRecords<Record> ReadRecords(const void *bytes, size_t size, size_t recordSize, ReadOne readOne)
{
    ChannelRecords<Record> result;
    Zdx::ByteReader in(bytes, size);
    const uint8_t *recordBytes = nullptr;
    // Each turn advances by a full record whatever the decoder says, so a bad one can not shift
    // its successors. With 256-byte records, 600 bytes give two turns and 88 torn bytes.
    while (in.Left() >= recordSize && in.Take(recordSize, &recordBytes)) {
        Record record;
        if (readOne(recordBytes, &record)) {
            result.records.push_back(std::move(record));
        } else {
            ++result.badRecords;
        }
    }
    result.tornBytes = in.Left();
    return result;
}

}  // namespace

ChannelRecords<CollectorRecord> ReadCollectorRecords(const void *bytes, size_t size)
{
    return ReadRecords<CollectorRecord>(bytes, size, PROF_TLV_SIZE, ReadCollectorRecord);
}

ChannelRecords<AicpuRecord> ReadAicpuRecords(const void *bytes, size_t size)
{
    return ReadRecords<AicpuRecord>(bytes, size, AICPU_RECORD_SIZE, ReadAicpuRecord);
}

}  // namespace devproftools
