// Hex text, field splitting and the plain decimal-number check.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boundsafe.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"

namespace {

// Turns bytes into lower-case hex and back, cuts text at a delimiter into separate heap copies,
// and checks that a string is a plain decimal number. The functions check their arguments first
// and share no state. Hex text and split fields come from the C heap, so the caller releases them
// with free. The hex functions report failure by return code, while SplitStr returns nothing and
// signals it by a real count of 0.
constexpr int kHexParse = 75;

void SplitCountMessage(const char *delim, uint32_t maxCount)
{
    LogMsg(KA_LOG_ERROR, "The number of subStr split by \"%s\" is invalid, which can not more than %u.", delim,
           maxCount);
}

// Clears the pointers as well, so the caller's array holds no dangling entries once a split has
// been undone.
void FreeFields(char **outArr, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        free(outArr[i]);
        outArr[i] = nullptr;
    }
}

int HexValue(char c)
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

extern "C" {

int Byte2Hex(const unsigned char *bytes, uint32_t len, char **hex)
{
    if (bytes == nullptr || len == 0 || hex == nullptr) {
        LogMsg(KA_LOG_ERROR, "Byte to hex error: input byte is invalid.");
        return KA_ERR_PARAM;
    }
    // Two digits per byte plus the terminator: 3 bytes need 7 characters.
    size_t size = static_cast<size_t>(len) * 2 + 1;
    char *text = static_cast<char *>(calloc(1, size));
    if (text == nullptr) {
        LogMsg(KA_LOG_ERROR, "Byte to hex error: failed to allocate memory.");
        return KA_ERR_ALLOC;
    }
    for (uint32_t i = 0; i < len; ++i) {
        // The 02 keeps the leading zero, so byte 10 becomes 0a and the expected count is 2
        // whatever the value.
        if (sprintf_s(text + 2 * i, size - 2 * i, "%02x", bytes[i]) != 2) {
            LogMsg(KA_LOG_ERROR, "Byte to hex error: sprintf failed.");
            free(text);
            return KA_ERR_SPRINTF;
        }
    }
    *hex = text;
    return 0;
}

int Hex2Byte(const char *hex, ByteBuf *out)
{
    if (hex == nullptr || out == nullptr) {
        LogMsg(KA_LOG_ERROR, "Invalid param: hex is null.");
        return KA_ERR_PARAM;
    }
    size_t len = strlen(hex);
    // An odd length would leave half a byte over, and the last test keeps the cast to uint32_t
    // below from cutting the size.
    if (len == 0 || len % 2 != 0 || len / 2 > UINT32_MAX) {
        LogMsg(KA_LOG_ERROR, "Hex to byte error: invalid param");
        return KA_ERR_PARAM;
    }
    if (!MallocBytes(out, static_cast<uint32_t>(len / 2))) {
        LogMsg(KA_LOG_ERROR, "Failed to allocate memory for dest.");
        return KA_ERR_ALLOC;
    }
    for (size_t i = 0; i < len / 2; ++i) {
        int hi = HexValue(hex[2 * i]);
        int lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            LogMsg(KA_LOG_ERROR, "Sscanf error.");
            FreeBytes(out);
            return kHexParse;
        }
        // For the pair 7f this is 7 * 16 + 15 = 127.
        out->data[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return 0;
}

// Works in place on str, putting a terminator on the first byte of a delimiter before copying the
// piece in front of it. With the delimiter | the text a|b|c gives three fields, and text without a
// delimiter gives one.
void SplitStr(char *str, const char *delim, char **outArr, uint32_t maxCount, uint32_t *realCount)
{
    if (realCount == nullptr) {
        LogMsg(KA_LOG_ERROR, "Invalid arr real size.");
        return;
    }
    *realCount = 0;
    const char *problem = nullptr;
    if (str == nullptr) {
        problem = "Invlaid str.";
    } else if (delim == nullptr) {
        problem = "Invalid split.";
    } else if (outArr == nullptr) {
        problem = "Invalid outArr.";
    } else if (maxCount == 0 || maxCount > KA_SPLIT_MAX_FIELDS) {
        problem = "Invalid arr max size.";
    } else if (strlen(delim) == 0 || strlen(delim) >= strlen(str)) {
        problem = "Invalid split len.";
    } else {
        size_t dl = strlen(delim);
        size_t sl = strlen(str);
        // A delimiter at either end would produce an empty first or last field.
        if (strncmp(str, delim, dl) == 0 || strcmp(str + sl - dl, delim) == 0) {
            problem = "Invalid split format.";
        }
    }
    if (problem != nullptr) {
        LogMsg(KA_LOG_ERROR, "%s", problem);
        LogMsg(KA_LOG_ERROR, "Split str failed because invalid param.");
        return;
    }
    size_t dl = strlen(delim);
    uint32_t count = 0;
    char *cursor = str;
    while (true) {
        char *next = strstr(cursor, delim);
        if (next != nullptr) {
            *next = '\0';
        }
        // Tested before the store, so outArr[maxCount] is not written: with a limit of 2, a|b|c
        // fails at the third piece and the first two are freed.
        if (count == maxCount) {
            SplitCountMessage(delim, maxCount);
            FreeFields(outArr, count);
            return;
        }
        outArr[count] = strdup(cursor);
        if (outArr[count] == nullptr) {
            LogMsg(KA_LOG_ERROR, "Call strdup failed when split str.");
            SplitCountMessage(delim, maxCount);
            FreeFields(outArr, count);
            return;
        }
        ++count;
        if (next == nullptr) {
            break;
        }
        cursor = next + dl;
        // Two delimiters in a row would mean an empty field, so a||b is refused.
        if (strncmp(cursor, delim, dl) == 0) {
            LogMsg(KA_LOG_ERROR, "Invalid split format.");
            SplitCountMessage(delim, maxCount);
            FreeFields(outArr, count);
            return;
        }
    }
    *realCount = count;
}

bool IsStringAValidNum(const char *str, size_t len, uint32_t maxLen)
{
    // strnlen stops at a terminator, so a len longer than the text is refused.
    if (str == nullptr || len == 0 || len > maxLen || strnlen(str, len) != len) {
        return false;
    }
    if (len == 1) {
        return str[0] >= '0' && str[0] <= '9';
    }
    // Longer numbers may not start with zero: 0 and 10 pass, 07 does not.
    if (str[0] < '1' || str[0] > '9') {
        return false;
    }
    for (size_t i = 1; i < len; ++i) {
        if (str[i] < '0' || str[i] > '9') {
            return false;
        }
    }
    return true;
}

}  // extern "C"
