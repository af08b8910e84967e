// The library's own Base64 decoder (standard alphabet, '=' padding, line
// ends skipped).
#include "cmsvk_codec.h"
#include "cmsvk_internal.h"

namespace {

// Both markers lie above 63, the largest Base64 value, so one table byte can hold either a value
// or a marker.
constexpr uint8_t kInvalid = 127;
constexpr uint8_t kPad = 64;

constexpr uint8_t ValueOf(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return static_cast<uint8_t>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<uint8_t>(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0' + 52);
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return c == '=' ? kPad : kInvalid;
}

// Filled at compile time from ValueOf, with entries for 0 to 127 only, so a lookup needs the c >=
// 0x80 test before it.
struct Base64Table {
    uint8_t v[128];
    constexpr Base64Table() : v{}
    {
        for (int i = 0; i < 128; i++) {
            v[i] = ValueOf(static_cast<char>(i));
        }
    }
};
constexpr Base64Table kTable;

bool IsSpace(uint8_t c)
{
    return (c >= 9 && c <= 13) || c == ' ';
}

// Trailing blanks must go before the padding check, which measures the place of '=' from the end
// of the text.
uint32_t TrimmedLength(const uint8_t *text, uint32_t len)
{
    while (len > 0 && IsSpace(text[len - 1])) {
        len--;
    }
    return len;
}

// Length of a line end at i (LF, or CR directly followed by LF), else 0.
uint32_t LineEnd(const uint8_t *text, uint32_t len, uint32_t i)
{
    if (text[i] == '\n') {
        return 1;
    }
    if (text[i] == '\r' && i + 1 < len && text[i + 1] == '\n') {
        return 2;
    }
    return 0;
}

}  // namespace

// Works in two passes: the first counts characters and checks where they stand, the second decodes
// groups of four. With out null or *size too small it stores the needed size, writes no bytes and
// returns CMSVK_OK, so a caller must compare sizes to know whether anything was decoded.
uint32_t CmsvkBase64Decode(const uint8_t *text, uint32_t len, uint8_t *out, uint32_t *size)
{
    if (text == nullptr || len == 0 || size == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    len = TrimmedLength(text, len);
    uint32_t count = 0;
    uint32_t pads = 0;
    for (uint32_t i = 0; i < len;) {
        uint32_t eol = LineEnd(text, len, i);
        if (eol != 0) {
            i += eol;
            continue;
        }
        uint8_t c = text[i];
        // '=' may stand only in the last two positions of the trimmed text. In "QQ==" the first
        // one is at i = 2, and 2 + 2 < 4 is false, so it passes.
        if (c == ' ' || c >= 0x80 || (c == '=' && i + 2 < len)) {
            return CMSVK_ERR_BASE64;
        }
        if (c == '=') {
            pads++;
        }
        count++;
        i++;
    }
    if (count % 4 != 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_BASE64, "invalid base64 length. (count=%u)", count);
        return CMSVK_ERR_BASE64;
    }
    // Four characters give (24 + 7) / 8 = 3 bytes, less one for each '=', so "QQ==" needs 3 - 2 =
    // 1. The product is formed in 64 bits because count * 6 can exceed 32.
    uint64_t needed64 = (static_cast<uint64_t>(count) * 6 + 7) / 8;
    uint32_t needed = static_cast<uint32_t>(needed64 >= pads ? needed64 - pads : 0);
    if (out == nullptr || *size < needed) {
        *size = needed;
        return CMSVK_OK;
    }
    if (len < 4) {
        return CMSVK_ERR_BASE64;
    }
    uint32_t written = 0;
    uint32_t i = 0;
    while (i < len) {
        uint8_t v[4];
        uint32_t got = 0;
        while (got < 4 && i < len) {
            uint32_t eol = LineEnd(text, len, i);
            if (eol != 0 || text[i] == '\r' || text[i] == '\n') {
                i += eol != 0 ? eol : 1;
                continue;
            }
            uint8_t c = text[i++];
            if (c >= 0x80 || kTable.v[c] == kInvalid) {
                return CMSVK_ERR_BASE64;
            }
            v[got++] = kTable.v[c];
        }
        if (got == 0) {
            break;
        }
        if (got < 4 || v[0] == kPad || v[1] == kPad) {
            return CMSVK_ERR_BASE64;
        }
        auto put = [&](uint32_t byte) -> bool {
            if (written >= *size) {
                return false;
            }
            out[written++] = static_cast<uint8_t>(byte);
            return true;
        };
        // "QUJD" has the values 16, 20, 9 and 3: 16 * 4 + 20 / 16 = 65, then 4 * 16 + 9 / 4 = 66,
        // then 1 * 64 + 3 = 67, which is "ABC".
        if (!put(v[0] * 4u + v[1] / 16u)) {
            return CMSVK_ERR_BASE64;
        }
        if (v[2] == kPad) {
            break;
        }
        if (!put((v[1] % 16u) * 16u + v[2] / 4u)) {
            return CMSVK_ERR_BASE64;
        }
        if (v[3] == kPad) {
            break;
        }
        if (!put((v[2] % 4u) * 64u + v[3])) {
            return CMSVK_ERR_BASE64;
        }
    }
    *size = written;
    return CMSVK_OK;
}

// Asks for the size first, then allocates and decodes. *out is set only on success and then
// belongs to the caller, to be released with CmsvkFree. Text made of line ends alone needs 0 bytes
// and is an error here.
uint32_t InternalBase64Decode(const uint8_t *text, uint32_t len, uint8_t **out, uint32_t *outLen)
{
    if (out == nullptr || outLen == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    uint32_t needed = 0;
    uint32_t ret = CmsvkBase64Decode(text, len, nullptr, &needed);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (needed == 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_PEM, "base64 text decodes to nothing.");
        return CMSVK_ERR_PEM;
    }
    void *mem = nullptr;
    ret = CmsvkMalloc(&mem, needed);
    if (ret != CMSVK_OK) {
        return ret;
    }
    uint32_t size = needed;
    ret = CmsvkBase64Decode(text, len, static_cast<uint8_t *>(mem), &size);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "base64 decode failed.");
        CmsvkFree(mem);
        return ret;
    }
    *out = static_cast<uint8_t *>(mem);
    *outLen = size;
    return CMSVK_OK;
}
