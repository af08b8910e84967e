// Text and number helpers: splitting, trimming, strict number checks and
// conversions that report failure by result and an error line.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "prof_log.h"
#include "utils.h"

namespace analysis::vtvp::common::utils {

// Cuts, trims and recases text, splits dotted names, and turns decimal text into numbers. The
// conversions answer success as a bool and hand the value back through a reference, so a caller
// must test the result first. The unsigned ones let IsAllDigit screen the text and then share
// DigitsToUint64, while the signed and floating ones rely on the C library's own parsing and
// inspect where it stopped. The range checks compare digits as text and convert nothing. The
// functions keep no state between calls, though the conversions reset and read errno.
std::vector<std::string> Utils::Split(const std::string &text, bool filter, const std::string &filterValue,
                                      const std::string &sep)
{
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    if (sep.empty()) {
        // Nothing to cut at: the whole text is the one piece.
        if (!(filter && text == filterValue)) {
            pieces.push_back(text);
        }
        return pieces;
    }
    // The added separator closes the last piece, so the loop needs no special case for the tail.
    // With ",", "a,,b" becomes "a,,b," and yields "a", "" and "b"; empty pieces stay unless the
    // filter value is empty and filtering is on.
    const std::string work = text + sep;
    size_t pos = 0;
    for (size_t hit = work.find(sep, pos); hit != std::string::npos; hit = work.find(sep, pos)) {
        std::string piece = work.substr(pos, hit - pos);
        if (!(filter && piece == filterValue)) {
            pieces.push_back(std::move(piece));
        }
        pos = hit + sep.size();
    }
    return pieces;
}

// `chars` is a set, not a prefix: "xyxa" with "xy" gives "a". A text made up wholly of such
// characters gives an empty string.
std::string Utils::LeftTrim(const std::string &text, const std::string &chars)
{
    size_t start = text.find_first_not_of(chars);
    return start == std::string::npos ? std::string() : text.substr(start);
}

std::string Utils::Trim(const std::string &text)
{
    size_t start = text.find_first_not_of(' ');
    // A text of spaces only must leave here, because substr throws when its start is npos. Only
    // the space character counts; tabs and line ends stay.
    if (start == std::string::npos) {
        return {};
    }
    size_t end = text.find_last_not_of(' ');
    return text.substr(start, end - start + 1);
}

std::string Utils::ToUpper(const std::string &text)
{
    std::string out = text;
    for (auto &c : out) {
        // toupper is defined only for EOF and unsigned char values, so a negative char has to be
        // cast first. The C locale in force decides which bytes change.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string Utils::ToLower(const std::string &text)
{
    std::string out = text;
    for (auto &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Takes off one character at most: "a//" with '/' becomes "a/". The empty check comes first
// because back() on an empty string is undefined.
void Utils::RemoveEndCharacter(std::string &text, char c)
{
    if (!text.empty() && text.back() == c) {
        text.pop_back();
    }
}

// Cuts at the last dot, so "a.b.c" gives "a.b" here and "c" from GetInfoSuffix. Without a dot both
// give an empty string rather than the whole text.
std::string Utils::GetInfoPrefix(const std::string &text)
{
    size_t dot = text.rfind('.');
    return dot == std::string::npos ? std::string() : text.substr(0, dot);
}

std::string Utils::GetInfoSuffix(const std::string &text)
{
    size_t dot = text.rfind('.');
    return dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

std::string Utils::PackDotInfo(const std::string &prefix, const std::string &suffix)
{
    return prefix + "." + suffix;
}

std::string Utils::GetEventsStr(const std::vector<std::string> &events, const std::string &sep)
{
    return UtilsStringBuilder<std::string>().Join(events, sep);
}

std::string Utils::GetCoresStr(const std::vector<int> &cores, const std::string &sep)
{
    return UtilsStringBuilder<int>().Join(cores, sep);
}

// Accepts ASCII digits only, whatever the locale. Signs and blanks fail here, which matters
// because strtoull would skip leading blanks and accept a minus sign.
bool Utils::IsAllDigit(const std::string &text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Compares as text, so a number of any length cannot overflow. `largest` must be plain digits
// without leading zeros, since its length serves as the first limit. Leading zeros in `number`
// count towards that length: an eleven-character "00000000001" is refused against a ten-digit
// limit.
bool Utils::CheckStringNumRange(const std::string &number, const std::string &largest)
{
    if (number.empty()) {
        return false;
    }
    if (number.size() > largest.size()) {
        PROF_LOGE("[Utils::CheckStringIsNonNegativeIntNum]numberStr(%s) is too long", number.c_str());
        return false;
    }
    if (!IsAllDigit(number)) {
        PROF_LOGE("[Utils::CheckStringIsNonNegativeIntNum]numberStr(%s) is not a positive integer", number.c_str());
        return false;
    }
    if (number.size() == largest.size()) {
        for (size_t i = 0; i < number.size(); ++i) {
            // With equal lengths the first differing digit decides. "2147483648" against
            // "2147483647" matches for nine digits, then 8 > 7 refuses it.
            if (number[i] > largest[i]) {
                PROF_LOGE("[Utils::CheckStringIsNonNegativeIntNum]numberStr(%s) is over than %s", number.c_str(),
                          largest.c_str());
                return false;
            }
            // A smaller digit settles the matter, and later digits must not be looked at. For
            // "1999999999" against "2147483647", 1 < 2 ends the loop; going on would compare 9
            // with 1 and refuse a valid number.
            if (number[i] < largest[i]) {
                break;
            }
        }
    }
    return true;
}

bool Utils::CheckStringIsNonNegativeIntNum(const std::string &number)
{
    return CheckStringNumRange(number, "2147483647");
}

bool Utils::CheckStringIsUnsignedIntNum(const std::string &number)
{
    return CheckStringNumRange(number, "4294967295");
}

namespace {

// Base-10 unsigned conversion of an all-digit text; false when it overflows.
bool DigitsToUint64(const std::string &text, uint64_t &out, const char *what)
{
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise look like a failure of this call.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE) {
        PROF_LOGE("%s failed, the input string is '%s', message: %s.", what, text.c_str(), std::strerror(ERANGE));
        return false;
    }
    out = v;
    return true;
}

}  // namespace

bool Utils::StrToUint64(uint64_t &out, const std::string &text)
{
    if (!IsAllDigit(text)) {
        PROF_LOGE("StrToUint64 failed, the input string is not digit.");
        return false;
    }
    return DigitsToUint64(text, out, "StrToUint64");
}

// Converts through 64 bits so that a value just past the 32-bit range is still seen: "4294967296"
// fits uint64_t and is then refused by the UINT32_MAX test instead of wrapping to 0. `out` is
// written only on success.
bool Utils::StrToUint32(uint32_t &out, const std::string &text)
{
    if (!IsAllDigit(text)) {
        PROF_LOGE("StrToUint32 failed, the input string is not digit.");
        return false;
    }
    uint64_t v = 0;
    if (!DigitsToUint64(text, v, "StrToUint32")) {
        return false;
    }
    if (v > UINT32_MAX) {
        PROF_LOGE("StrToUint32 failed, the input string is '%s', message: %s.", text.c_str(), std::strerror(ERANGE));
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

bool Utils::StrToInt32(int32_t &out, const std::string &text)
{
    if (text.empty()) {
        PROF_LOGE("StrToInt32 failed, the input string is empty.");
        return false;
    }
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // No progress of `end` means no digits were found. The explicit limits are needed where long
    // has 64 bits; where it has 32, ERANGE reports the overflow. Leading blanks and a sign are
    // accepted, so " -5" is read as -5.
    if (end == text.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        const char *why = (end == text.c_str()) ? "no number found" : std::strerror(ERANGE);
        PROF_LOGE("StrToInt32 failed, the input string is '%s', message: %s.", text.c_str(), why);
        return false;
    }
    out = static_cast<int32_t>(v);
    if (*end != '\0') {
        PROF_LOGE("StrToInt32 failed, the input string is '%s'.", text.c_str());
        return false;
    }
    return true;
}

bool Utils::StrToDouble(double &out, const std::string &text)
{
    if (text.empty()) {
        PROF_LOGE("StrToDouble failed, the input string is empty.");
        return false;
    }
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // ERANGE covers values too large for a double and may also report ones too close to zero.
    // strtod takes exponents, "inf" and "nan" as well, so a successful result need not be finite.
    if (end == text.c_str() || errno == ERANGE) {
        const char *why = (end == text.c_str()) ? "no number found" : std::strerror(ERANGE);
        PROF_LOGE("StrToDouble failed, the input string is '%s', message: %s.", text.c_str(), why);
        return false;
    }
    out = v;
    if (*end != '\0') {
        PROF_LOGE("StrToDouble failed, the input string is '%s'.", text.c_str());
        return false;
    }
    return true;
}

// Pads to at least four characters and never shortens: 7 gives "0007" and 12345 stays as it is.
std::string Utils::ConvertIntToStr(int value)
{
    std::string digits = std::to_string(value);
    // The fill goes before the sign: -5 gives 00-5.
    return digits.size() >= 4 ? digits : std::string(4 - digits.size(), '0') + digits;
}

}  // namespace analysis::vtvp::common::utils
