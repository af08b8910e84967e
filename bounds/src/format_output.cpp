// sprintf_s, vsprintf_s, snprintf_s, vsnprintf_s, snprintf_truncated_s,
// vsnprintf_truncated_s, SecVsnprintfImpl and their engine SecOutput.
//
// Every entry point formats through SecOutput into a counted buffer that
// refuses the first byte past its size, so nothing is ever written beyond
// destMax. The engine keeps no global state and takes no lock; floating-point
// conversions are handed to the C library's formatter.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "bounds_internal.h"

using bounds::SizeInRange;

namespace {

// Counted output buffer: bytes still free and the write cursor. Once count
// has gone negative the buffer is full and nothing more is written.
struct SecPrintfStream {
    int count;
    char *cur;
};

// Flags of one conversion specification.
enum : unsigned {
    kFlagLeft = 1u << 0,
    kFlagSign = 1u << 1,
    kFlagSpace = 1u << 2,
    kFlagAlternate = 1u << 3,
    kFlagZero = 1u << 4,
};

// Length-modifier bits; they accumulate over the modifier letters.
enum : unsigned {
    kLenShort = 1u << 0,
    kLenChar = 1u << 1,       // hh
    kLenLong = 1u << 2,       // l: 64-bit, or wide with c and s
    kLenLongLong = 1u << 3,   // ll
    kLenInt64 = 1u << 4,      // L q z Z t j I64 I
    kLenLongDouble = 1u << 5, // L q
    kLenWide = 1u << 6,       // w
};
constexpr unsigned kLen64Bit = kLenLong | kLenLongLong | kLenInt64;

// States of the format parser.
enum : unsigned char {
    kStateNormal = 0,
    kStatePercent = 1,
    kStateFlag = 2,
    kStateWidth = 3,
    kStateDot = 4,
    kStatePrecision = 5,
    kStateLength = 6,
    kStateConversion = 7,
    kStateInvalid = 8,
};

// Limits checked before any arithmetic so width and precision never overflow.
constexpr int kMaxWidthBeforeDigit = 21474836;  // one more digit could pass INT_MAX
constexpr int kMaxStarWidth = 214748360;
constexpr int kMaxIntPrecision = 512;
constexpr int kIntBufferSize = kMaxIntPrecision + 8;  // digits, octal '0', spare

// Floating-point text buffer: precision plus room for the longest value of
// the type, or the width when that is larger.
constexpr int kFloatRoom = 351;
constexpr int kLongDoubleRoom = 4974;
constexpr int kMaxFloatPrecision = 214748011;
constexpr int kMaxLongDoublePrecision = 214743388;
constexpr size_t kFloatStackBuffer = 512;

// Bodies shorter than this are copied byte by byte: cheaper than a call.
constexpr int kSmallCopy = 12;

// The 17th character is the letter of the hexadecimal prefix.
const char g_itoaLowerDigits[] = "0123456789abcdefx";
const char g_itoaUpperDigits[] = "0123456789ABCDEFX";
const char strNullString[] = "(null)";
const wchar_t wStrNullString[] = L"(null)";
const char strNullPointer[] = "(nil)";

// Writes len bytes. When they do not all fit, as many as fit are written and
// the count goes negative, which stops formatting.
inline bool SecWrite(SecPrintfStream *s, const char *p, int len)
{
    if (BOUNDS_LIKELY(len <= s->count)) {
        s->count -= len;
        if (len < kSmallCopy) {
            for (int i = 0; i < len; ++i) {
                s->cur[i] = p[i];
            }
        } else {
            std::memcpy(s->cur, p, static_cast<size_t>(len));
        }
        s->cur += len;
        return true;
    }
    std::memcpy(s->cur, p, static_cast<size_t>(s->count));
    s->cur += s->count;
    s->count = -1;
    return false;
}

inline bool SecWriteChar(SecPrintfStream *s, char c)
{
    if (BOUNDS_LIKELY(s->count > 0)) {
        --s->count;
        *s->cur++ = c;
        return true;
    }
    s->count = -1;
    return false;
}

// Writes n copies of c (nothing for n <= 0).
bool SecWriteFill(SecPrintfStream *s, char c, int64_t n)
{
    if (n <= 0) {
        return true;
    }
    if (n <= s->count) {
        std::memset(s->cur, c, static_cast<size_t>(n));
        s->cur += n;
        s->count -= static_cast<int>(n);
        return true;
    }
    std::memset(s->cur, c, static_cast<size_t>(s->count));
    s->cur += s->count;
    s->count = -1;
    return false;
}

// One conversion specification as the parser collects it.
struct SecFormatAttr {
    unsigned flags;
    unsigned lengthBits;
    int width;
    int precision;  // -1: none
    bool widthFromStar;
    bool precisionFromStar;
};

// Outcome of writing one conversion: go on, buffer full, or a character the
// locale cannot encode (a format error).
enum class WriteResult { Ok, Full, BadChar };

// Width fill, prefix, zero fill, body, trailing fill: the one layout every
// non-float conversion shares. bodyLen counts characters (wide ones for a
// wide body).
WriteResult SecWriteFormatted(SecPrintfStream *s, const SecFormatAttr &attr, const char *prefix,
                              int prefixLen, const char *body, const wchar_t *wideBody,
                              int bodyLen)
{
    int64_t fill = static_cast<int64_t>(attr.width) - bodyLen - prefixLen;
    bool left = (attr.flags & kFlagLeft) != 0;
    bool zero = !left && (attr.flags & kFlagZero) != 0;
    if (!left && !zero && !SecWriteFill(s, ' ', fill)) {
        return WriteResult::Full;
    }
    if (prefixLen > 0 && !SecWrite(s, prefix, prefixLen)) {
        return WriteResult::Full;
    }
    if (zero && !SecWriteFill(s, '0', fill)) {
        return WriteResult::Full;
    }
    if (wideBody == nullptr) {
        if (!SecWrite(s, body, bodyLen)) {
            return WriteResult::Full;
        }
    } else {
        // A local conversion state: the hidden one of wctomb would be shared
        // between threads.
        std::mbstate_t state{};
        char mb[MB_LEN_MAX];
        for (int i = 0; i < bodyLen; ++i) {
            size_t n = std::wcrtomb(mb, wideBody[i], &state);
            if (n == static_cast<size_t>(-1)) {
                return WriteResult::BadChar;
            }
            if (!SecWrite(s, mb, static_cast<int>(n))) {
                return WriteResult::Full;
            }
        }
    }
    if (left && !SecWriteFill(s, ' ', fill)) {
        return WriteResult::Full;
    }
    return WriteResult::Ok;
}

// Digits of value in the given base, right to left, ending at end. Returns
// the start of the digits; a value of 0 gives no digits.
template <typename U>
inline char *SecFormatUnsigned(char *end, U value, unsigned base, const char *digits)
{
    char *p = end;
    switch (base) {
    case 10:
        while (value != 0) {
            *--p = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        break;
    case 16:
        while (value != 0) {
            *--p = digits[value & 0xF];
            value >>= 4;
        }
        break;
    default:
        while (value != 0) {
            *--p = static_cast<char>('0' + (value & 7));
            value >>= 3;
        }
        break;
    }
    return p;
}

// Formats an integer conversion (d i u o x X p) whose value is already read.
WriteResult SecWriteInteger(SecPrintfStream *s, SecFormatAttr &attr, char conv, uint64_t magnitude,
                            bool negative, bool is64)
{
    char prefix[2];
    int prefixLen = 0;
    unsigned base = 10;
    const char *digits = g_itoaLowerDigits;

    switch (conv) {
    case 'd':
    case 'i':
        if (negative) {
            prefix[prefixLen++] = '-';
        } else if (attr.flags & kFlagSign) {
            prefix[prefixLen++] = '+';
        } else if (attr.flags & kFlagSpace) {
            prefix[prefixLen++] = ' ';
        }
        break;
    case 'o':
        base = 8;
        break;
    case 'X':
        digits = g_itoaUpperDigits;
        [[fallthrough]];
    case 'x':
        base = 16;
        if ((attr.flags & kFlagAlternate) && magnitude != 0) {
            prefix[prefixLen++] = '0';
            prefix[prefixLen++] = digits[16];
        }
        break;
    case 'p':
        base = 16;
        prefix[prefixLen++] = '0';
        prefix[prefixLen++] = digits[16];
        break;
    default:  // 'u'
        break;
    }

    if (conv == 'p') {
        attr.precision = 0;  // no leading zeros; the '0' flag still pads
    } else if (attr.precision < 0) {
        attr.precision = 1;
    } else {
        attr.flags &= ~kFlagZero;
        if (attr.precision > kMaxIntPrecision) {
            attr.precision = kMaxIntPrecision;
        }
    }

    char buf[kIntBufferSize];
    char *end = buf + sizeof buf;
    char *p = is64 ? SecFormatUnsigned<uint64_t>(end, magnitude, base, digits)
                   : SecFormatUnsigned<uint32_t>(end, static_cast<uint32_t>(magnitude), base,
                                                 digits);
    char *firstDigit = end - attr.precision;
    while (p > firstDigit) {
        *--p = '0';
    }
    if (conv == 'o' && (attr.flags & kFlagAlternate) && (p == end || *p != '0')) {
        *--p = '0';
    }
    return SecWriteFormatted(s, attr, prefix, prefixLen, p, nullptr, static_cast<int>(end - p));
}

// Runs the C library's formatter on a floating-point value.
__attribute__((format(printf, 3, 4))) int SecFormatFloat(char *buf, size_t size, const char *format,
                                                         ...)
{
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    return n;
}

// The exact decimal expansion of a double ends within 1074 digits after the
// point (767 significant digits), that of an x87 long double within 16445.
// Digits past these precisions are zeros and need no rounding, so a larger
// precision is formatted at the cap and the zeros are written as fill.
constexpr int kFloatExactDigits = 1100;
constexpr int kLongDoubleExactDigits = 16500;

// Where the fill zeros of a precision beyond the exact digits go: before the
// exponent of an e-style text, else at its end.
int ZeroInsertPoint(const char *text, int len)
{
    for (int i = 0; i < len; ++i) {
        if (text[i] == 'e' || text[i] == 'E') {
            return i;
        }
    }
    return len;
}

// e E f F g G. The C library formats the value without the field width, at
// a precision no larger than the type's exact digits; the field (width fill,
// zero padding after the sign, the zeros of a larger precision) is laid out
// here and written straight into the destination. Time and memory so depend
// on the destination's size, not on the width or precision asked for. The C
// library only sees a specification built here from the parsed flags, so no
// outside format text reaches it and the arguments it reads are exactly the
// ones passed.
bool SecWriteFloat(SecPrintfStream *s, const SecFormatAttr &attr, char conv, bool longDouble,
                   double value, long double longValue)
{
    int precision = attr.precision < 0 ? 6 : attr.precision;
    if (precision > (longDouble ? kMaxLongDoublePrecision : kMaxFloatPrecision)) {
        return true;  // prints nothing, formatting goes on
    }
    const int exactDigits = longDouble ? kLongDoubleExactDigits : kFloatExactDigits;
    const bool finite = longDouble ? std::isfinite(longValue) : std::isfinite(value);
    const bool alternate = (attr.flags & kFlagAlternate) != 0;
    int formatPrecision = precision < exactDigits ? precision : exactDigits;
    // Zeros past the exact digits: none for infinity and NaN, none for g
    // without '#', which drops trailing zeros.
    int64_t extraZeros = 0;
    if (finite && precision > formatPrecision && (alternate || (conv != 'g' && conv != 'G'))) {
        extraZeros = precision - formatPrecision;
    }

    char spec[16];
    int n = 0;
    spec[n++] = '%';
    if (attr.flags & kFlagSign) spec[n++] = '+';
    if (attr.flags & kFlagSpace) spec[n++] = ' ';
    if (alternate) spec[n++] = '#';
    spec[n++] = '.';
    spec[n++] = '*';
    if (longDouble) spec[n++] = 'L';
    spec[n++] = conv;
    spec[n] = '\0';

    int size = formatPrecision + (longDouble ? kLongDoubleRoom : kFloatRoom);
    char stackBuf[kFloatStackBuffer];
    char *buf = stackBuf;
    if (static_cast<size_t>(size) > sizeof stackBuf) {
        buf = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
        if (buf == nullptr) {
            return true;  // prints nothing, formatting goes on
        }
    }
    int len = longDouble ? SecFormatFloat(buf, static_cast<size_t>(size), spec, formatPrecision, longValue)
                         : SecFormatFloat(buf, static_cast<size_t>(size), spec, formatPrecision, value);
    bool ok = true;
    if (len >= 0 && len < size) {
        int64_t fill = static_cast<int64_t>(attr.width) - len - extraZeros;
        bool left = (attr.flags & kFlagLeft) != 0;
        // '0' pads after the sign; infinity and NaN are padded with blanks.
        bool zeroPad = !left && finite && (attr.flags & kFlagZero) != 0;
        int signLen = zeroPad && (buf[0] == '+' || buf[0] == '-' || buf[0] == ' ') ? 1 : 0;
        int split = ZeroInsertPoint(buf, len);
        ok = (left || zeroPad || SecWriteFill(s, ' ', fill)) && SecWrite(s, buf, signLen) &&
             (!zeroPad || SecWriteFill(s, '0', fill)) && SecWrite(s, buf + signLen, split - signLen) &&
             SecWriteFill(s, '0', extraZeros) && SecWrite(s, buf + split, len - split) &&
             (!left || SecWriteFill(s, ' ', fill));
    }
    if (buf != stackBuf) {
        std::free(buf);
    }
    return ok;
}

// Length of a narrow string body: bounded by the precision when there is one.
inline size_t SecStringLength(const char *str, int precision)
{
    return precision < 0 ? std::strlen(str) : strnlen(str, static_cast<size_t>(precision));
}

inline size_t SecWideStringLength(const wchar_t *str, int precision)
{
    return precision < 0 ? std::wcslen(str) : wcsnlen(str, static_cast<size_t>(precision));
}

// Takes a '*' width or precision argument against its limit. Returns false
// when the value is refused.
inline bool SecStarValue(int arg, int &magnitude, bool &negative)
{
    negative = arg < 0;
    int64_t v = negative ? -static_cast<int64_t>(arg) : arg;
    if (v > kMaxStarWidth) {
        return false;
    }
    magnitude = static_cast<int>(v);
    return true;
}

// The format engine. Returns the number of characters written, or -1 on a
// format error or when the buffer is full (the count tells which).
int SecOutput(SecPrintfStream *stream, const char *format, va_list argList)
{
    // First 256 bytes: the class of each character. Then a 9 x 9 table:
    // next state = stateTable[256 + class * 9 + current state].
    static constexpr unsigned char stateTable[] = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 00
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 10
        6, 0, 0, 6, 0, 1, 0, 0, 0, 0, 3, 6, 0, 6, 2, 0,  // 20  ' ' # % * + - .
        4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0,  // 30  digits
        0, 0, 0, 8, 0, 8, 8, 8, 0, 7, 0, 0, 7, 0, 7, 0,  // 40  C E F G I L N
        0, 0, 0, 8, 0, 0, 0, 0, 8, 0, 7, 0, 0, 0, 0, 0,  // 50  S X Z
        0, 0, 0, 8, 8, 8, 8, 8, 7, 8, 7, 0, 7, 0, 0, 8,  // 60  c d e f g h i j l o
        8, 7, 0, 8, 7, 8, 0, 7, 8, 0, 7, 0, 0, 0, 0, 0,  // 70  p q s t u w x z
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 80
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 90
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // A0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // B0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // C0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // D0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // E0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // F0
        // state: 0  1  2  3  4  5  6  7  8
        0, 8, 8, 8, 8, 8, 8, 0, 0,  // other
        1, 0, 8, 8, 8, 8, 8, 1, 0,  // '%'
        0, 4, 4, 4, 8, 8, 8, 0, 0,  // '.'
        0, 3, 3, 8, 5, 8, 8, 0, 0,  // '*'
        0, 2, 2, 3, 5, 5, 8, 0, 0,  // '0'
        0, 3, 3, 3, 5, 5, 8, 0, 0,  // '1'-'9'
        0, 2, 2, 2, 8, 8, 8, 0, 0,  // flags
        0, 6, 6, 6, 6, 6, 6, 0, 0,  // length
        0, 7, 7, 7, 7, 7, 7, 0, 0,  // conversion
    };
    static_assert(sizeof stateTable == 256 + 9 * 9);

    va_list ap;
    va_copy(ap, argList);
    const int start = stream->count;
    const char *f = format;
    unsigned state = kStateNormal;
    SecFormatAttr attr{};
    int result = 0;

    for (;;) {
        if (state == kStateNormal || state == kStateConversion) {
            // Literal text up to the next '%' goes out in one piece.
            const char *run = f;
            while (*f != '\0' && *f != '%') {
                ++f;
            }
            if (f != run) {
                state = kStateNormal;
                if (!SecWrite(stream, run, static_cast<int>(f - run))) {
                    result = -1;
                    break;
                }
            }
            if (*f == '\0') {
                break;
            }
            ++f;
            state = kStatePercent;
            attr = SecFormatAttr{0, 0, 0, -1, false, false};
            continue;
        }

        const unsigned char ch = static_cast<unsigned char>(*f);
        if (ch == '\0') {
            break;
        }
        const unsigned last = state;
        state = stateTable[256 + stateTable[ch] * 9 + last];
        switch (state) {
        case kStateNormal:  // the second '%' of %%
            if (!SecWriteChar(stream, '%')) {
                result = -1;
            }
            break;
        case kStateFlag:
            switch (ch) {
            case ' ': attr.flags |= kFlagSpace; break;
            case '#': attr.flags |= kFlagAlternate; break;
            case '+': attr.flags |= kFlagSign; break;
            case '-': attr.flags |= kFlagLeft; break;
            default: attr.flags |= kFlagZero; break;
            }
            break;
        case kStateWidth:
            if (ch == '*') {
                bool negative;
                if (!SecStarValue(va_arg(ap, int), attr.width, negative)) {
                    result = -1;
                    break;
                }
                if (negative) {
                    attr.flags |= kFlagLeft;
                }
                attr.widthFromStar = true;
            } else if (last != kStateWidth) {
                attr.width = ch - '0';  // a flag before restarts the width
                attr.widthFromStar = false;
            } else if (!attr.widthFromStar) {
                if (attr.width > kMaxWidthBeforeDigit) {
                    result = -1;
                    break;
                }
                attr.width = attr.width * 10 + (ch - '0');
            }
            break;
        case kStateDot:
            attr.precision = 0;
            break;
        case kStatePrecision:
            if (ch == '*') {
                int arg = va_arg(ap, int);
                bool negative;
                if (arg < 0) {
                    attr.precision = -1;
                } else if (!SecStarValue(arg, attr.precision, negative)) {
                    result = -1;
                    break;
                }
                attr.precisionFromStar = true;
            } else if (!attr.precisionFromStar) {
                if (attr.precision > kMaxWidthBeforeDigit) {
                    result = -1;
                    break;
                }
                attr.precision = attr.precision * 10 + (ch - '0');
            }
            break;
        case kStateLength:
            switch (ch) {
            case 'h':
                attr.lengthBits |= (attr.lengthBits & kLenShort) ? kLenChar : kLenShort;
                break;
            case 'l':
                attr.lengthBits |= (attr.lengthBits & kLenLong) ? kLenLongLong : kLenLong;
                break;
            case 'L':
            case 'q':
                attr.lengthBits |= kLenInt64 | kLenLongDouble;
                break;
            case 'z':
            case 'Z':
            case 't':
            case 'j':
                attr.lengthBits |= kLenInt64;
                break;
            case 'w':
                attr.lengthBits |= kLenWide;
                break;
            case 'I':
                if (f[1] == '6' && f[2] == '4') {
                    attr.lengthBits |= kLenInt64;
                    f += 2;
                } else if (f[1] == '3' && f[2] == '2') {
                    attr.lengthBits &= ~kLen64Bit;
                    f += 2;
                } else if (f[1] != '\0' && std::strchr("diouxX", f[1]) != nullptr) {
                    attr.lengthBits |= kLenInt64;
                } else {
                    // Not a size: the letter is ordinary text and the
                    // specification is dropped.
                    state = kStateNormal;
                    if (!SecWriteChar(stream, 'I')) {
                        result = -1;
                    }
                }
                break;
            default:  // 'N'
                break;
            }
            break;
        case kStateConversion: {
            WriteResult wr = WriteResult::Ok;
            const unsigned bits = attr.lengthBits;
            const bool is64 = (bits & kLen64Bit) != 0;
            switch (ch) {
            case 'c':
            case 'C': {
                attr.flags &= ~kFlagZero;
                bool wide = (bits & (kLenLong | kLenWide)) ||
                            (ch == 'C' && !(bits & kLenShort));
                if (wide) {
                    wchar_t wc = static_cast<wchar_t>(va_arg(ap, wint_t));
                    wr = SecWriteFormatted(stream, attr, nullptr, 0, nullptr, &wc, 1);
                } else {
                    char c = static_cast<char>(va_arg(ap, int));
                    wr = SecWriteFormatted(stream, attr, nullptr, 0, &c, nullptr, 1);
                }
                break;
            }
            case 's':
            case 'S': {
                attr.flags &= ~kFlagZero;
                bool wide = (bits & (kLenLong | kLenWide)) ||
                            (ch == 'S' && !(bits & kLenShort));
                if (wide) {
                    const wchar_t *ws = va_arg(ap, const wchar_t *);
                    if (ws == nullptr) {
                        ws = wStrNullString;
                    }
                    size_t len = SecWideStringLength(ws, attr.precision);
                    if (len < 0x20000000) {
                        wr = SecWriteFormatted(stream, attr, nullptr, 0, nullptr, ws,
                                               static_cast<int>(len));
                    }
                } else {
                    const char *str = va_arg(ap, const char *);
                    if (str == nullptr) {
                        str = strNullString;
                    }
                    size_t len = SecStringLength(str, attr.precision);
                    if (len < 0x80000000UL) {
                        wr = SecWriteFormatted(stream, attr, nullptr, 0, str, nullptr,
                                               static_cast<int>(len));
                    }
                }
                break;
            }
            case 'd':
            case 'i': {
                int64_t v;
                if (is64) {
                    v = va_arg(ap, long long);
                } else if (bits & kLenChar) {
                    v = static_cast<signed char>(va_arg(ap, int));
                } else if (bits & kLenShort) {
                    v = static_cast<short>(va_arg(ap, int));
                } else {
                    v = va_arg(ap, int);
                }
                uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                wr = SecWriteInteger(stream, attr, static_cast<char>(ch), magnitude, v < 0, is64);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                uint64_t v;
                if (is64) {
                    v = va_arg(ap, unsigned long long);
                } else if (bits & kLenChar) {
                    v = static_cast<unsigned char>(va_arg(ap, unsigned));
                } else if (bits & kLenShort) {
                    v = static_cast<unsigned short>(va_arg(ap, unsigned));
                } else {
                    v = va_arg(ap, unsigned);
                }
                wr = SecWriteInteger(stream, attr, static_cast<char>(ch), v, false, is64);
                break;
            }
            case 'p': {
                const void *ptr = va_arg(ap, const void *);
                if (ptr == nullptr) {
                    wr = SecWriteFormatted(stream, attr, nullptr, 0, strNullPointer, nullptr,
                                           sizeof strNullPointer - 1);
                } else {
                    wr = SecWriteInteger(stream, attr, 'p', reinterpret_cast<uintptr_t>(ptr), false,
                                         true);
                }
                break;
            }
            default: {  // e E f F g G
                bool longDouble = (bits & kLenLongDouble) != 0;
                double d = 0;
                long double ld = 0;
                if (longDouble) {
                    ld = va_arg(ap, long double);
                } else {
                    d = va_arg(ap, double);
                }
                if (!SecWriteFloat(stream, attr, static_cast<char>(ch), longDouble, d, ld)) {
                    wr = WriteResult::Full;
                }
                break;
            }
            }
            if (wr != WriteResult::Ok) {
                result = -1;
            }
            break;
        }
        default:  // kStateInvalid
            result = -1;
            break;
        }
        if (result != 0) {
            break;
        }
        ++f;
    }
    va_end(ap);

    if (result != 0 || (state != kStateNormal && state != kStateConversion)) {
        return -1;
    }
    return start - stream->count;
}

// Clears dest when it can be written at all.
inline int SecFail(char *dest, size_t destMax)
{
    if (dest != nullptr && SizeInRange(destMax)) {
        dest[0] = '\0';
    }
    return -1;
}

// Result of SecVsnprintfImpl for output that did not fit.
constexpr int kPrintfTruncated = -2;

}  // namespace

extern "C" {

int SecVsnprintfImpl(char *string, size_t count, const char *format, va_list argList)
{
    if (string == nullptr || format == nullptr || !SizeInRange(count)) {
        return SecFail(string, count);
    }
    SecPrintfStream stream{static_cast<int>(count), string};
    int ret = SecOutput(&stream, format, argList);
    if (ret >= 0) {
        if (stream.count > 0) {
            *stream.cur = '\0';
            return ret;
        }
        string[count - 1] = '\0';
        return kPrintfTruncated;
    }
    if (stream.count >= 0) {  // the format was refused
        string[0] = '\0';
        return -1;
    }
    string[count - 1] = '\0';
    return kPrintfTruncated;
}

int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList)
{
    if (format == nullptr || strDest == nullptr || !SizeInRange(destMax)) {
        return SecFail(strDest, destMax);
    }
    int ret = SecVsnprintfImpl(strDest, destMax, format, argList);
    if (ret < 0) {
        strDest[0] = '\0';
        return -1;
    }
    return ret;
}

int sprintf_s(char *strDest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int ret = vsprintf_s(strDest, destMax, format, ap);
    va_end(ap);
    return ret;
}

int vsnprintf_s(char *strDest, size_t destMax, size_t count, const char *format, va_list argList)
{
    if (format == nullptr || strDest == nullptr || !SizeInRange(destMax) ||
        count > bounds::kMaxSize - 1) {
        return SecFail(strDest, destMax);
    }
    int ret;
    if (count < destMax) {
        ret = SecVsnprintfImpl(strDest, count + 1, format, argList);
        if (ret == kPrintfTruncated) {
            return -1;  // the cut text stays, terminated
        }
    } else {
        ret = SecVsnprintfImpl(strDest, destMax, format, argList);
    }
    if (ret < 0) {
        strDest[0] = '\0';
        return -1;
    }
    return ret;
}

int snprintf_s(char *strDest, size_t destMax, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int ret = vsnprintf_s(strDest, destMax, count, format, ap);
    va_end(ap);
    return ret;
}

int vsnprintf_truncated_s(char *strDest, size_t destMax, const char *format, va_list argList)
{
    if (format == nullptr || strDest == nullptr || !SizeInRange(destMax)) {
        return SecFail(strDest, destMax);
    }
    int ret = SecVsnprintfImpl(strDest, destMax, format, argList);
    if (ret == kPrintfTruncated) {
        return static_cast<int>(destMax - 1);
    }
    if (ret < 0) {
        strDest[0] = '\0';
        return -1;
    }
    return ret;
}

int snprintf_truncated_s(char *strDest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int ret = vsnprintf_truncated_s(strDest, destMax, format, ap);
    va_end(ap);
    return ret;
}

}  // extern "C"
