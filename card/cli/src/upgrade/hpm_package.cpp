// Reading the MCU upgrade package format from memory.
#include "hpm_package.h"

#include <cstring>

namespace hpm {

namespace {

// Locates the parts of an upgrade package in memory and returns bounded windows on it instead of
// copies, so the caller's bytes must outlive the results. ParseLayout decodes the head and places
// the blocks one after another; its file list window then feeds FindDigestEntry, and its payload
// offset is where FindRecord starts. View::Sub makes the bounds check that the other readers rely
// on. No state is kept between calls.
struct DigestName {
    const char *name;
    uint32_t hashAoid;
};
// Length of each name in the table below; FindDigestEntry compares just this many characters, so a
// name of another length would need a change there.
constexpr size_t kDigestNameChars = 13;
const DigestName kDigestNames[] = {
    {"SHA256-Digest", 43},
    {"SHA384-Digest", 44},
    {"SHA512-Digest", 45},
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

bool View::Sub(uint64_t offset, uint64_t length, View *out) const
{
    // Subtracting avoids the wrap that offset + length could have: with size 100, offset 60 and
    // length 2^64 - 1, the sum would wrap to 59 and pass, while the 40 bytes left refuse it. An
    // empty window at the very end is allowed.
    if (offset > size_ || length > size_ - offset) {
        return false;
    }
    *out = View(data_ + offset, length);
    return true;
}

bool View::ReadLe32(uint64_t offset, uint32_t *out) const
{
    View w;
    if (!Sub(offset, 4, &w)) {
        return false;
    }
    // Joining single bytes works at any alignment and on any host byte order, which matters
    // because the record length sits at an odd offset.
    const uint8_t *p = w.Data();
    *out = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
    return true;
}

uint32_t ParseHeadField(View package, uint32_t index)
{
    View field;
    if (index >= kHeadFields || !package.Sub(static_cast<uint64_t>(index) * kFieldChars, kFieldChars, &field)) {
        return 0;
    }
    std::string_view text = field.Text();
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    // A field has at most eight digits of four bits, so the value cannot overflow 32 bits.
    // "0000001A" gives 26.
    uint32_t value = 0;
    for (; at < text.size() && HexDigit(text[at]) >= 0; ++at) {
        value = value << 4 | static_cast<uint32_t>(HexDigit(text[at]));
    }
    return value;
}

bool ParseHead(View package, Head *head)
{
    if (package.Size() < kHeadSize) {
        return false;
    }
    // The order here is the order of the fields in the package, not just of the struct.
    uint32_t *fields[kHeadFields] = {&head->file_num, &head->file1_id,  &head->file_list_len, &head->file2_id,
                                     &head->cms_sign_len, &head->file3_id, &head->crl_file_len};
    for (uint32_t i = 0; i < kHeadFields; ++i) {
        *fields[i] = ParseHeadField(package, i);
    }
    return true;
}

LayoutError ParseLayout(View package, Layout *layout)
{
    Head &h = layout->head;
    if (!ParseHead(package, &h)) {
        return LayoutError::TooShortForHead;
    }
    if (h.file_num != 3 || h.file1_id != 1 || h.file2_id != 2 || h.file3_id != 3) {
        return LayoutError::BadIds;
    }
    // Three 32-bit lengths added to 56 cannot overflow 64 bits. List, signature and CRL lengths of
    // 100, 200 and 0 put them at 56, 156 and 356, with the payload also at 356.
    uint64_t at = kHeadSize;
    if (!package.Sub(at, h.file_list_len, &layout->fileList)) {
        return LayoutError::TooShort;
    }
    at += h.file_list_len;
    if (!package.Sub(at, h.cms_sign_len, &layout->signature)) {
        return LayoutError::TooShort;
    }
    at += h.cms_sign_len;
    if (!package.Sub(at, h.crl_file_len, &layout->crl)) {
        return LayoutError::TooShort;
    }
    at += h.crl_file_len;
    layout->payloadOffset = at;
    (void)package.Sub(at, package.Size() - at, &layout->payload);
    // Tested after the blocks are placed, so a package that is also too short reports TooShort,
    // and the windows and payload offset are already set when this or the next error is returned.
    if (h.cms_sign_len == 0) {
        return LayoutError::NoSignature;
    }
    if (h.crl_file_len > kMaxCrlLen) {
        return LayoutError::CrlTooLarge;
    }
    return LayoutError::None;
}

ListError FindDigestEntry(View fileList, DigestEntry *entry)
{
    std::string_view text = fileList.Text();
    bool named = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        size_t lineLen = (end == std::string_view::npos ? text.size() : end) - at;
        // Measured before the newline test, so an overlong tail without a newline is also
        // LineTooLong.
        if (lineLen > kMaxListLine) {
            return ListError::LineTooLong;
        }
        if (end == std::string_view::npos) {
            break;  // a last line without its newline is not a line
        }
        std::string_view line = text.substr(at, lineLen);
        at = end + 1;
        if (!named) {
            named = line.substr(0, 6) == "Name: ";
            continue;
        }
        size_t colon = line.find(':');
        // Needs the colon, one separator and at least one digest character. "SHA256-Digest: ab"
        // has its colon at 13 and its digest from 15; with nothing after the blank, only 2
        // characters remain and the line is refused.
        if (colon == std::string_view::npos || line.size() - colon < 3) {
            return ListError::BadDigestLine;
        }
        entry->algorithm.assign(line.substr(0, colon));
        entry->expected.assign(line.substr(colon + 2));
        // An unknown algorithm still returns None with this 0, so callers must test hashAoid
        // themselves.
        entry->hashAoid = 0;
        for (const DigestName &d : kDigestNames) {
            if (line.size() >= kDigestNameChars && line.substr(0, kDigestNameChars) == d.name) {
                entry->hashAoid = d.hashAoid;
            }
        }
        return ListError::None;
    }
    return ListError::NoEntry;
}

std::string HexText(const uint8_t *bytes, size_t len)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (size_t i = 0; i < len; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xf];
    }
    return out;
}

RecordError FindRecord(View package, const Layout &layout, std::string_view pattern, RecordMatch *match)
{
    // Records lie back to back, so each start is known only from the lengths before it. Ending
    // exactly at the file's end, or past it, gives NotFound.
    uint64_t at = layout.payloadOffset + kPayloadHeadSize;
    for (uint32_t index = 0; at < package.Size(); ++index) {
        View header;
        uint32_t length = 0;
        if (!package.Sub(at, kRecordHeaderSize, &header) || !header.ReadLe32(kRecordLengthAt, &length)) {
            match->index = index;
            return RecordError::HeaderCut;
        }
        View nameField;
        (void)header.Sub(kRecordNameAt, kRecordNameMax, &nameField);
        std::string_view name = nameField.Text();
        // The name ends at its first NUL; without one, the whole field is the name.
        name = name.substr(0, name.find('\0'));
        bool generic = name.find("mcu.tar.gz") != std::string_view::npos;
        // An empty pattern would be found in every name, hence the test. A name matching both ways
        // counts as generic.
        if (generic || (!pattern.empty() && name.find(pattern) != std::string_view::npos)) {
            match->index = index;
            match->kind = generic ? 0 : 1;
            match->dataOffset = at + kRecordHeaderSize;
            match->dataLength = length;
            View data;
            // The match is filled in even when its data is cut, so the caller can report which
            // record it was.
            return package.Sub(match->dataOffset, length, &data) ? RecordError::None : RecordError::DataCut;
        }
        // Moves at least 549 bytes even for a zero length, so the walk always ends. A record at
        // 400 with length 1000 puts the next at 1949.
        at += kRecordHeaderSize + static_cast<uint64_t>(length);
    }
    return RecordError::NotFound;
}

}  // namespace hpm
