// The MCU upgrade package format: a head of seven 8-character hexadecimal
// fields, the signed file list, the detached CMS signature over it, an
// optional CRL and the payload (a 44-byte head, then upgrade records of a
// 549-byte header and gzip'ed tar data each).
//
// Everything here reads a package already in memory through one bounded
// view; nothing does I/O, so the same code runs in the fuzz target.
#ifndef UPGRADE_HPM_PACKAGE_H
#define UPGRADE_HPM_PACKAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hpm {

constexpr uint64_t kMaxPackageSize = 0x800000;  // 8 MiB
constexpr uint32_t kHeadFields = 7;
constexpr uint32_t kFieldChars = 8;
constexpr uint64_t kHeadSize = kHeadFields * kFieldChars;  // 3 items: 3 * 16 + 8
constexpr uint32_t kMaxCrlLen = 0x7FFF;
constexpr uint64_t kPayloadHeadSize = 44;
constexpr uint64_t kRecordHeaderSize = 549;
constexpr uint64_t kRecordLengthAt = 297;
constexpr uint64_t kRecordNameAt = 301;
constexpr uint64_t kRecordNameMax = 248;
constexpr uint64_t kMaxRecordData = 3145728;  // 3 MiB
constexpr size_t kMaxListLine = 256;

// A bounded window on bytes that outlive it; every read of package bytes
// goes through one of these.
class View {
public:
    View() = default;
    View(const uint8_t *data, uint64_t size) : data_(data), size_(size) {}

    uint64_t Size() const { return size_; }
    const uint8_t *Data() const { return data_; }
    // The window [offset, offset + length), or false when it passes the end.
    bool Sub(uint64_t offset, uint64_t length, View *out) const;
    bool ReadLe32(uint64_t offset, uint32_t *out) const;
    std::string_view Text() const { return {reinterpret_cast<const char *>(data_), static_cast<size_t>(size_)}; }

private:
    const uint8_t *data_ = nullptr;
    uint64_t size_ = 0;
};

struct Head {
    uint32_t file_num = 0;
    uint32_t file1_id = 0;
    uint32_t file_list_len = 0;
    uint32_t file2_id = 0;
    uint32_t cms_sign_len = 0;
    uint32_t file3_id = 0;
    uint32_t crl_file_len = 0;
};

// Field `index` (0..6) as "%x" reads it: leading blanks, hexadecimal
// digits up to the first other character; a field without digits is 0.
uint32_t ParseHeadField(View package, uint32_t index);
// All seven fields; false when the package is shorter than the head.
bool ParseHead(View package, Head *head);

enum class LayoutError {
    None,
    TooShortForHead,  // less than the 56-byte head
    BadIds,           // not 3 items with ids 1, 2, 3
    TooShort,         // the head's lengths pass the end of the file
    NoSignature,      // cms_sign_len 0
    CrlTooLarge,      // crl_file_len above 0x7FFF
};

// Offsets of the blocks, in 64-bit arithmetic.
struct Layout {
    Head head;
    View fileList;
    View signature;
    View crl;      // empty when the package carries none
    View payload;  // from the payload head to the end of the file
    uint64_t payloadOffset = 0;
};

LayoutError ParseLayout(View package, Layout *layout);

// The first "Name: " entry of the file list and the digest line after it.
struct DigestEntry {
    std::string algorithm;  // text before the ':'
    std::string expected;   // text from the second character after the ':'
    uint32_t hashAoid = 0;  // 43, 44, 45; 0 for an unknown algorithm
};

enum class ListError {
    None,
    LineTooLong,  // a line of more than 256 characters
    NoEntry,      // no "Name: " line followed by a digest line
    BadDigestLine,
};

// Lines count only when their newline lies inside the file list: every
// byte that decides the digest is a signed byte.
ListError FindDigestEntry(View fileList, DigestEntry *entry);

// Lower-case hexadecimal text of bytes.
std::string HexText(const uint8_t *bytes, size_t len);

struct RecordMatch {
    uint32_t index = 0;   // records passed before this one
    uint32_t kind = 0;    // 0 the generic "mcu.tar.gz", 1 board-specific
    uint64_t dataOffset = 0;
    uint32_t dataLength = 0;
};

enum class RecordError {
    None,
    HeaderCut,   // a record header passes the end of the file
    NotFound,    // no record matched before the end
    DataCut,     // the matched record's data passes the end of the file
};

// Walks the upgrade records from the payload head on; the first record whose
// name holds "mcu.tar.gz" or `pattern` wins.
RecordError FindRecord(View package, const Layout &layout, std::string_view pattern, RecordMatch *match);

}  // namespace hpm

#endif
