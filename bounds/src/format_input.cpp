// sscanf_s, vsscanf_s, scanf_s, vscanf_s, fscanf_s, vfscanf_s and their one
// engine, SecInputS.
//
// Every string target (%c, %s, %[) comes as a pointer followed by its size in
// elements as an unsigned int, and nothing is ever stored beyond that size: a
// field that does not fit empties its target and ends the call, keeping the
// fields converted before it.
//
// The engine reads from three kinds of source: a string, a FILE read in blocks
// of 1024 bytes (put back at the end of the call just behind what was
// consumed), and standard input read one character at a time so that nothing
// beyond the call's input is taken from a terminal or pipe.
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "bounds_internal.h"
#include "format_input.h"

using bounds::kMaxSize;
using bounds::kScanBlockSize;
using bounds::kScanBomSize;
using bounds::kScanFileBlock;
using bounds::kScanFileBuffered;
using bounds::kScanFileChar;

namespace {

constexpr int kEngineBadFormat = -2;
// Pseudo character of a field whose width is used up: nothing was read, so
// nothing is pushed back.
constexpr int kWidthEnd = -2;
// A width digit that would push the width past 214748369 is a bad format.
constexpr int kMaxWidthBeforeDigit = 21474836;
constexpr size_t kMaxNarrowTarget = 0x7FFFFFFF;
constexpr size_t kMaxWideTarget = 0x1FFFFFFF;
constexpr size_t kFloatLocalSize = 350;
constexpr size_t kFloatGrowLimit = 214748360;
constexpr size_t kMaxMultiByte = 6;

// Integer size classes: char, short, int, long, long long (and long double).
constexpr int kSizeChar = -1;
constexpr int kSizeInt = 1;
constexpr int kSizeLong = 2;
constexpr int kSizeLongLong = 3;

constexpr int kWide = 1;
constexpr int kNarrow = -1;

// One conversion specification and the state of the field it reads.
struct ScanSpec {
    bool widthSet;
    bool suppress;
    bool is64;
    bool negative;
    bool overflow;
    bool digitSeen;
    int width;
    int sizeClass;
    int charWidth;  // kWide, kNarrow, or 0 while no modifier has said
    int conv;       // conversion letter, folded to lower case
    uint64_t value;
    void *target;
    unsigned int targetSize;
};

enum class Field {
    Assigned,  // converted and stored
    Done,      // converted, nothing to store (suppressed)
    Matched,   // %% or another letter matched its input character
    Stop,      // nothing converted: the call ends
    Bad,       // bad format or null target: the call ends with -2
};

struct Scanner {
    SecFileStream *stream;
    long long charCount;  // characters read so far, for %n
    int lastCh;           // last value read, EOF included
};

// glibc keeps a stream's read buffer in public fields. Block mode takes no
// more than that buffer already holds, so what the call did not consume is
// still there at its end and the stream is put back by stepping the read
// pointer back, as an fseek inside the buffer would, but without the system
// call glibc's fseek makes on every call. Other C libraries, and streams with
// pending writes or pushed-back characters, read full blocks and seek.
#if defined(__GLIBC__)
size_t StdioBuffered(const FILE *f)
{
    if (f->_IO_write_ptr > f->_IO_write_base || f->_IO_read_ptr == nullptr) {
        return 0;
    }
    return static_cast<size_t>(f->_IO_read_end - f->_IO_read_ptr);
}

bool StdioStepBack(FILE *f, size_t n)
{
    if (f->_IO_save_base != nullptr || f->_IO_write_ptr > f->_IO_write_base ||
        f->_IO_read_ptr == nullptr || static_cast<size_t>(f->_IO_read_ptr - f->_IO_read_base) < n) {
        return false;
    }
    f->_IO_read_ptr -= n;
    f->_flags &= ~_IO_EOF_SEEN;
    return true;
}
#else
size_t StdioBuffered(const FILE *) { return 0; }
bool StdioStepBack(FILE *, size_t) { return false; }
#endif

// Up to one block from the stream; an empty stdio buffer is refilled.
size_t ReadBlock(FILE *f, char *dest)
{
    size_t want = StdioBuffered(f);
    if (want == 0 || want > kScanBlockSize) {
        want = kScanBlockSize;
    }
    return std::fread(dest, 1, want, f);
}

// Block mode: refill the buffer, or on the first read decide between block
// and character mode and drop a UTF-8 byte-order mark at the start of a file.
int SecFillBlock(SecFileStream *s)
{
    if (s->fileEnded) {
        return EOF;
    }
    size_t kept = 0;
    if (s->oriFilePos < 0) {
        long pos = std::ftell(s->pf);
        if (pos < 0) {
            // Pipes and terminals cannot be put back by seeking.
            s->flag = kScanFileChar;
            return std::fgetc(s->pf);
        }
        s->oriFilePos = pos;
        if (pos == 0) {
            kept = std::fread(s->base, 1, kScanBomSize, s->pf);
            if (kept == kScanBomSize && std::memcmp(s->base, "\xEF\xBB\xBF", kScanBomSize) == 0) {
                kept = 0;
                s->fileRealRead = kScanBomSize;
            } else {
                s->fileRealRead = kept;
            }
        }
    }
    size_t n = ReadBlock(s->pf, s->base + kept);
    s->fileRealRead += n;
    s->count = kept + n;
    s->cur = s->base;
    s->base[s->count] = '\0';
    if (s->count == 0) {
        s->fileEnded = true;
        return EOF;
    }
    s->flag |= kScanFileBuffered;
    --s->count;
    return static_cast<unsigned char>(*s->cur++);
}

int SecGetCharSlow(SecFileStream *s)
{
    if ((s->flag & kScanFileChar) != 0) {
        return std::fgetc(s->pf);
    }
    if ((s->flag & kScanFileBlock) != 0) {
        return SecFillBlock(s);
    }
    return EOF;  // string used up
}

// String and block mode keep count == 0 once their characters are used up,
// and character mode always does, so one test picks the fast path.
inline int SecGetChar(Scanner *sc)
{
    ++sc->charCount;
    SecFileStream *s = sc->stream;
    int ch;
    if (BOUNDS_LIKELY(s->count > 0)) {
        --s->count;
        ch = static_cast<unsigned char>(*s->cur++);
    } else {
        ch = SecGetCharSlow(s);
    }
    sc->lastCh = ch;
    return ch;
}

inline void SecUnGetChar(Scanner *sc, int ch)
{
    --sc->charCount;
    if (ch == EOF) {
        return;
    }
    SecFileStream *s = sc->stream;
    if ((s->flag & kScanFileChar) != 0) {
        std::ungetc(ch, s->pf);
    } else {
        --s->cur;
        ++s->count;
    }
}

// The next character of a field, or kWidthEnd once its width is used up.
inline int NextInField(Scanner *sc, int *left)
{
    if (*left <= 0) {
        return kWidthEnd;
    }
    --*left;
    return SecGetChar(sc);
}

// A field stops before the character in hand; it goes back to the input.
inline void EndField(Scanner *sc, int ch)
{
    if (ch != kWidthEnd) {
        SecUnGetChar(sc, ch);
    }
}

inline bool IsDecimal(int ch) { return ch >= '0' && ch <= '9'; }

inline int HexValue(int ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

// %s ends at this fixed set, whatever the locale says.
inline bool IsFieldSpace(int ch)
{
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

inline bool IsSpace(int ch) { return ch != EOF && std::isspace(ch) != 0; }

bool SecDecodeScanFlag(const unsigned char **format, ScanSpec *spec)
{
    *spec = ScanSpec{};
    spec->sizeClass = kSizeInt;
    const unsigned char *f = *format;
    for (;;) {
        unsigned c = *f;
        if (c >= '0' && c <= '9') {
            if (spec->width > kMaxWidthBeforeDigit) {
                return false;
            }
            spec->width = spec->width * 10 + static_cast<int>(c - '0');
            spec->widthSet = true;
            ++f;
            continue;
        }
        switch (c) {
        case '*':
            spec->suppress = true;
            ++f;
            continue;
        case 'F':
        case 'N':
            ++f;
            continue;
        case 'I':
            if (f[1] == '6' && f[2] == '4') {
                spec->is64 = true;
                f += 3;
            } else if (f[1] == '3' && f[2] == '2') {
                f += 3;
            } else if (f[1] != '\0' && std::strchr("dixXo", f[1]) != nullptr) {
                spec->is64 = true;
                ++f;
            } else {
                // A lone I is itself the conversion: a 64-bit %i.
                spec->is64 = true;
                spec->charWidth = kNarrow;
                spec->conv = 'i';
                *format = f + 1;
                return true;
            }
            continue;
        case 'L':
        case 'j':
        case 'q':
        case 't':
        case 'z':
            spec->sizeClass = kSizeLongLong;
            spec->is64 = true;
            ++f;
            continue;
        case 'l':
            if (f[1] == 'l') {
                spec->sizeClass = kSizeLongLong;
                f += 2;
            } else {
                spec->sizeClass = kSizeLong;
                spec->charWidth = kWide;
                ++f;
            }
            spec->is64 = true;
            continue;
        case 'h':
            if (spec->sizeClass > kSizeChar) {
                --spec->sizeClass;
            }
            spec->charWidth = kNarrow;
            ++f;
            continue;
        case 'w':
            spec->charWidth = kWide;
            ++f;
            continue;
        case '\0':
            return false;
        default:
            break;
        }
        break;
    }
    unsigned c = *f;
    if (spec->charWidth == 0) {
        spec->charWidth = (c == 'C' || c == 'S') ? kWide : kNarrow;
    }
    spec->conv = (c >= 'A' && c <= 'Z') ? static_cast<int>(c - 'A' + 'a') : static_cast<int>(c);
    *format = f + 1;
    return true;
}

// Takes a string target and its size; false when the pointer is null.
bool SecDecodeClearArg(ScanSpec *spec, va_list *ap)
{
    spec->target = va_arg(*ap, void *);
    spec->targetSize = va_arg(*ap, unsigned int);
    return spec->target != nullptr;
}

void ClearTarget(const ScanSpec *spec)
{
    if (spec->charWidth == kWide) {
        *static_cast<wchar_t *>(spec->target) = L'\0';
    } else {
        *static_cast<char *>(spec->target) = '\0';
    }
}

// %[ set: one bit per byte value.
struct CharSet {
    uint8_t bits[32];
    bool invert;

    void Add(unsigned c) { bits[c >> 3] = static_cast<uint8_t>(bits[c >> 3] | (1u << (c & 7))); }
    bool Has(int ch) const
    {
        auto c = static_cast<unsigned>(ch);
        return (((bits[c >> 3] >> (c & 7)) & 1u) != 0) != invert;
    }
};

// Leaves *format behind the closing ']'; false when there is none.
bool BuildSet(const unsigned char **format, CharSet *set)
{
    std::memset(set, 0, sizeof *set);
    const unsigned char *f = *format;
    if (*f == '^') {
        set->invert = true;
        ++f;
    }
    if (*f == ']') {
        set->Add(']');
        ++f;
    }
    bool havePrev = false;
    unsigned prev = 0;
    while (*f != '\0' && *f != ']') {
        unsigned c = *f;
        if (c == '-' && havePrev && f[1] != ']' && f[1] != '\0') {
            unsigned last = f[1];
            if (prev <= last) {
                for (unsigned x = prev; x <= last; ++x) {
                    set->Add(x);
                }
            } else {
                // z-a: the start is in already; '-' and the end join it.
                set->Add('-');
                set->Add(last);
            }
            havePrev = false;  // a '-' right after a range is itself a member
            f += 2;
            continue;
        }
        set->Add(c);
        prev = c;
        havePrev = true;
        ++f;
    }
    if (*f != ']') {
        return false;
    }
    *format = f + 1;
    return true;
}

bool SetIsClosed(const char *afterBracket)
{
    const char *f = afterBracket;
    if (*f == '^') {
        ++f;
    }
    if (*f == ']') {
        ++f;
    }
    return std::strchr(f, ']') != nullptr;
}

// A character for a wide target. Bytes of a multibyte character are read
// until they form one; bytes that cannot start or continue a character are
// stored as '?'.
wchar_t SecDecodeWide(Scanner *sc, int ch)
{
    if (ch < 0x80) {
        return static_cast<wchar_t>(ch);
    }
    char bytes[kMaxMultiByte];
    size_t n = 0;
    bytes[n++] = static_cast<char>(ch);
    size_t most = MB_CUR_MAX < kMaxMultiByte ? MB_CUR_MAX : kMaxMultiByte;
    for (;;) {
        std::mbstate_t state{};
        wchar_t wc = L'?';
        size_t r = std::mbrtowc(&wc, bytes, n, &state);
        if (r != static_cast<size_t>(-1) && r != static_cast<size_t>(-2)) {
            return wc;
        }
        if (r == static_cast<size_t>(-1) || n >= most) {
            return L'?';
        }
        int next = SecGetChar(sc);
        if (next == EOF) {
            SecUnGetChar(sc, next);
            return L'?';
        }
        bytes[n++] = static_cast<char>(next);
    }
}

// %c, %s and %[. ch is the field's first character, already read.
Field ScanString(Scanner *sc, ScanSpec *spec, const unsigned char **format, int ch, va_list *ap)
{
    size_t room = SIZE_MAX;
    if (!spec->suppress) {
        if (!SecDecodeClearArg(spec, ap)) {
            SecUnGetChar(sc, ch);
            return Field::Bad;
        }
        size_t limit = spec->charWidth == kWide ? kMaxWideTarget : kMaxNarrowTarget;
        if (spec->targetSize == 0 || spec->targetSize > limit) {
            SecUnGetChar(sc, ch);
            return Field::Stop;
        }
        room = spec->conv == 'c' ? spec->targetSize : spec->targetSize - 1;
    }
    CharSet set;
    if (spec->conv == '[' && !BuildSet(format, &set)) {
        if (!spec->suppress) {
            ClearTarget(spec);
        }
        SecUnGetChar(sc, ch);
        return Field::Stop;
    }
    int width = spec->widthSet ? spec->width : (spec->conv == 'c' ? 1 : INT_MAX);
    int left = width - 1;
    bool wide = spec->charWidth == kWide;
    size_t stored = 0;
    bool any = false;
    for (;;) {
        if (ch == EOF || ch == kWidthEnd) {
            break;
        }
        if ((spec->conv == 's' && IsFieldSpace(ch)) || (spec->conv == '[' && !set.Has(ch))) {
            break;
        }
        if (!spec->suppress && stored == room) {
            ClearTarget(spec);
            SecUnGetChar(sc, ch);
            return Field::Stop;
        }
        if (wide) {
            wchar_t wc = SecDecodeWide(sc, ch);
            if (!spec->suppress) {
                static_cast<wchar_t *>(spec->target)[stored++] = wc;
            }
        } else if (!spec->suppress) {
            static_cast<char *>(spec->target)[stored++] = static_cast<char>(ch);
        }
        any = true;
        ch = NextInField(sc, &left);
    }
    EndField(sc, ch);
    if (!any) {
        return Field::Stop;
    }
    if (spec->suppress) {
        return Field::Done;
    }
    if (spec->conv != 'c') {
        if (wide) {
            static_cast<wchar_t *>(spec->target)[stored] = L'\0';
        } else {
            static_cast<char *>(spec->target)[stored] = '\0';
        }
    }
    return Field::Assigned;
}

// Append one digit to the value; the flag is set once it would pass 2^64 - 1.
inline void SecDecodeNumber64Decimal(ScanSpec *spec, int ch)
{
    auto d = static_cast<uint64_t>(ch - '0');
    if (spec->value > 0x1999999999999999ULL || (spec->value == 0x1999999999999999ULL && d > 5)) {
        spec->overflow = true;
        return;
    }
    spec->value = spec->value * 10 + d;
}

inline void SecDecodeNumber64Hex(ScanSpec *spec, int digit)
{
    if (spec->value > 0x0FFFFFFFFFFFFFFFULL) {
        spec->overflow = true;
        return;
    }
    spec->value = (spec->value << 4) + static_cast<uint64_t>(digit);
}

inline void SecDecodeNumber64Octal(ScanSpec *spec, int ch)
{
    if (spec->value > 0x1FFFFFFFFFFFFFFFULL) {
        spec->overflow = true;
        return;
    }
    spec->value = (spec->value << 3) + static_cast<uint64_t>(ch - '0');
}

constexpr uint64_t kTwoTo63 = 0x8000000000000000ULL;
constexpr uint64_t kTwoTo32 = 0x100000000ULL;
constexpr uint64_t kAllBits = ~0ULL;

inline bool IsSigned(const ScanSpec *spec) { return spec->conv == 'd' || spec->conv == 'i'; }

// Sign and limits for 64-bit targets.
uint64_t SecFinishNumber64(const ScanSpec *spec)
{
    uint64_t v = spec->value;
    if (IsSigned(spec)) {
        if (spec->negative) {
            return (spec->overflow || v > kTwoTo63) ? kTwoTo63 : 0 - v;
        }
        return (spec->overflow || v > static_cast<uint64_t>(INT64_MAX)) ? INT64_MAX : v;
    }
    if (spec->overflow) {
        return kAllBits;
    }
    return spec->negative ? 0 - v : v;
}

// Sign and limits for int, short and char targets; the caller cuts the
// result to the target's width.
uint64_t SecFinishNumber(const ScanSpec *spec)
{
    uint64_t v = spec->value;
    bool isInt = spec->sizeClass == kSizeInt;
    if (IsSigned(spec)) {
        if (spec->negative) {
            if (spec->overflow) {
                return 0;
            }
            if (v > kTwoTo63) {
                return isInt ? 0 : kTwoTo63;
            }
            return 0 - v;
        }
        if (spec->overflow) {
            return kAllBits;
        }
        if (v > static_cast<uint64_t>(INT64_MAX)) {
            return isInt ? kAllBits : INT64_MAX;
        }
        return v;
    }
    if (spec->overflow) {
        return kAllBits;
    }
    if (spec->negative) {
        if (isInt && v > kTwoTo32) {
            return 0xFFFFFFFFULL;
        }
        return 0 - v;
    }
    return v;
}

bool StoresSixtyFourBits(const ScanSpec *spec) { return spec->is64 || spec->sizeClass >= kSizeLong; }

// Stores the low bytes of v at the target's width; the target may be any
// integer type of that width, so the bytes are copied rather than typed.
void SecAssignNumber(void *target, const ScanSpec *spec, uint64_t v)
{
    if (StoresSixtyFourBits(spec)) {
        std::memcpy(target, &v, sizeof v);
    } else if (spec->sizeClass == kSizeInt) {
        auto n = static_cast<uint32_t>(v);
        std::memcpy(target, &n, sizeof n);
    } else if (spec->sizeClass == kSizeChar) {
        auto n = static_cast<uint8_t>(v);
        std::memcpy(target, &n, sizeof n);
    } else {
        auto n = static_cast<uint16_t>(v);
        std::memcpy(target, &n, sizeof n);
    }
}

// %d %i %o %u %x %p. ch is the field's first character, already read.
Field ScanInteger(Scanner *sc, ScanSpec *spec, int ch, va_list *ap)
{
    int left = (spec->widthSet ? spec->width : INT_MAX) - 1;
    int conv = spec->conv;
    if (conv == 'p') {
        spec->is64 = true;
    }
    if (ch == '+' || ch == '-') {
        spec->negative = ch == '-';
        ch = NextInField(sc, &left);
    }
    int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'p') ? 16 : 10;
    if ((conv == 'i' || conv == 'x') && ch == '0') {
        int next = NextInField(sc, &left);
        if (next == 'x' || next == 'X') {
            base = 16;
            ch = NextInField(sc, &left);
        } else {
            if (conv == 'i') {
                base = 8;
            }
            spec->digitSeen = true;
            ch = next;
        }
    }
    for (;;) {
        if (base == 10) {
            if (!IsDecimal(ch)) {
                break;
            }
            SecDecodeNumber64Decimal(spec, ch);
        } else if (base == 16) {
            int d = HexValue(ch);
            if (d < 0) {
                break;
            }
            SecDecodeNumber64Hex(spec, d);
        } else {
            if (ch < '0' || ch > '7') {
                break;
            }
            SecDecodeNumber64Octal(spec, ch);
        }
        spec->digitSeen = true;
        ch = NextInField(sc, &left);
    }
    EndField(sc, ch);
    if (!spec->digitSeen) {
        return Field::Stop;
    }
    if (spec->suppress) {
        return Field::Done;
    }
    void *target = va_arg(*ap, void *);
    if (target == nullptr) {
        return Field::Bad;
    }
    SecAssignNumber(target, spec, spec->is64 ? SecFinishNumber64(spec) : SecFinishNumber(spec));
    return Field::Assigned;
}

// Text of one floating-point field: a local buffer, moved to the heap when a
// field is longer. Both are cleared at the end of the call.
struct FloatText {
    char local[kFloatLocalSize];
    char *text;
    size_t capacity;
    size_t length;
    bool usedLocal;
    char *heap;
};

void FloatTextInit(FloatText *ft)
{
    ft->text = ft->local;
    ft->capacity = kFloatLocalSize;
    ft->length = 0;
    ft->usedLocal = false;
    ft->heap = nullptr;
}

bool SecExtendFloatLen(FloatText *ft)
{
    if (ft->capacity * 2 >= kFloatGrowLimit) {
        return false;
    }
    size_t capacity = ft->capacity * 2 + 1;
    auto *bigger = static_cast<char *>(std::malloc(capacity));
    if (bigger == nullptr) {
        return false;
    }
    std::memcpy(bigger, ft->text, ft->length);
    if (ft->heap != nullptr) {
        memset_s(ft->heap, ft->capacity, 0, ft->capacity);
        std::free(ft->heap);
    }
    ft->heap = bigger;
    ft->text = bigger;
    ft->capacity = capacity;
    return true;
}

// Room is always kept for the terminator.
inline bool FloatAppend(FloatText *ft, int ch)
{
    if (ft->length + 1 >= ft->capacity && !SecExtendFloatLen(ft)) {
        return false;
    }
    ft->text[ft->length++] = static_cast<char>(ch);
    return true;
}

// Collects an optional sign: '-' is kept, '+' dropped.
bool SecInputFloatSign(Scanner *sc, FloatText *ft, int *ch, int *left)
{
    if (*ch == '-') {
        if (!FloatAppend(ft, *ch)) {
            return false;
        }
        *ch = NextInField(sc, left);
    } else if (*ch == '+') {
        *ch = NextInField(sc, left);
    }
    return true;
}

// Collects a run of decimal digits; *seen tells whether there was one.
bool SecInputFloatDigit(Scanner *sc, FloatText *ft, int *ch, int *left, bool *seen)
{
    while (IsDecimal(*ch)) {
        if (!FloatAppend(ft, *ch)) {
            return false;
        }
        *seen = true;
        *ch = NextInField(sc, left);
    }
    return true;
}

bool CollectFloat(Scanner *sc, FloatText *ft, int *ch, int *left, bool *digitSeen)
{
    if (!SecInputFloatSign(sc, ft, ch, left) || !SecInputFloatDigit(sc, ft, ch, left, digitSeen)) {
        return false;
    }
    if (*ch == '.') {
        if (!FloatAppend(ft, *ch)) {
            return false;
        }
        *ch = NextInField(sc, left);
        if (!SecInputFloatDigit(sc, ft, ch, left, digitSeen)) {
            return false;
        }
    }
    if (*digitSeen && (*ch == 'e' || *ch == 'E')) {
        if (!FloatAppend(ft, *ch)) {
            return false;
        }
        *ch = NextInField(sc, left);
        bool expDigit = false;
        if (*ch == '+' || *ch == '-') {
            if (!FloatAppend(ft, *ch)) {
                return false;
            }
            *ch = NextInField(sc, left);
        }
        if (!SecInputFloatDigit(sc, ft, ch, left, &expDigit)) {
            return false;
        }
    }
    return true;
}

// %e %f %g. ch is the field's first character, already read.
Field ScanFloat(Scanner *sc, ScanSpec *spec, FloatText *ft, int ch, va_list *ap)
{
    int left = (spec->widthSet ? spec->width : INT_MAX) - 1;
    ft->length = 0;
    if (ft->text == ft->local) {
        ft->usedLocal = true;
    }
    bool digitSeen = false;
    bool collected = CollectFloat(sc, ft, &ch, &left, &digitSeen);
    EndField(sc, ch);
    if (!collected || !digitSeen) {
        return Field::Stop;
    }
    ft->text[ft->length] = '\0';
    char *end = nullptr;
    long double ld = 0;
    double d = 0;
    if (spec->sizeClass == kSizeLongLong) {
        ld = std::strtold(ft->text, &end);
    } else {
        d = std::strtod(ft->text, &end);
    }
    if (end == ft->text) {
        return Field::Stop;
    }
    if (spec->suppress) {
        return Field::Done;
    }
    void *target = va_arg(*ap, void *);
    if (target == nullptr) {
        return Field::Bad;
    }
    if (spec->sizeClass == kSizeLongLong) {
        *static_cast<long double *>(target) = ld;
    } else if (spec->sizeClass == kSizeLong) {
        *static_cast<double *>(target) = d;
    } else {
        *static_cast<float *>(target) = static_cast<float>(d);
    }
    return Field::Assigned;
}

// %n: characters read so far; not a field.
Field StoreCount(const Scanner *sc, const ScanSpec *spec, va_list *ap)
{
    if (spec->suppress) {
        return Field::Done;
    }
    void *target = va_arg(*ap, void *);
    if (target == nullptr) {
        return Field::Bad;
    }
    SecAssignNumber(target, spec, static_cast<uint64_t>(sc->charCount));
    return Field::Done;
}

// Clears the float text buffers; false when a clear failed.
bool ReleaseFloatText(FloatText *ft)
{
    bool ok = true;
    if (ft->usedLocal && memset_s(ft->local, kFloatLocalSize, 0, kFloatLocalSize) != BOUNDS_EOK) {
        ok = false;
    }
    if (ft->heap != nullptr) {
        if (memset_s(ft->heap, ft->capacity, 0, ft->capacity) != BOUNDS_EOK) {
            ok = false;
        }
        std::free(ft->heap);
        ft->heap = nullptr;
    }
    return ok;
}

// Block mode: put the stream back just behind the characters consumed, unless
// everything up to the end of the file was.
void ReleaseBlock(SecFileStream *s)
{
    if ((s->flag & kScanFileBuffered) == 0) {
        return;
    }
    if (s->count == 0 && std::feof(s->pf)) {
        return;
    }
    if (StdioStepBack(s->pf, s->count)) {
        return;
    }
    std::fseek(s->pf, s->oriFilePos + static_cast<long>(s->fileRealRead - s->count), SEEK_SET);
}

int VscanfCommon(SecFileStream *s, const char *format, va_list argList)
{
    int r = SecInputS(s, format, argList);
    return r < 0 ? -1 : r;
}

}  // namespace

extern "C" {

int SecInputS(SecFileStream *stream, const char *cFormat, va_list argList)
{
    if (stream == nullptr || cFormat == nullptr) {
        return kEngineBadFormat;
    }
    va_list ap;
    va_copy(ap, argList);
    Scanner sc{stream, 0, 0};
    FloatText ft;
    FloatTextInit(&ft);
    int assigned = 0;
    int completed = 0;
    bool bad = false;
    auto fmt = reinterpret_cast<const unsigned char *>(cFormat);
    // Block mode works on the stream's buffer between reads: no other thread
    // may read the stream until it is put back.
    bool locked = (stream->flag & kScanFileBlock) != 0;
    if (locked) {
        flockfile(stream->pf);
    }

    while (*fmt != '\0') {
        if (IsSpace(*fmt)) {
            int ch;
            do {
                ch = SecGetChar(&sc);
            } while (IsSpace(ch));
            SecUnGetChar(&sc, ch);
            do {
                ++fmt;
            } while (IsSpace(*fmt));
            continue;
        }
        if (*fmt != '%') {
            int ch = SecGetChar(&sc);
            if (ch != *fmt) {
                SecUnGetChar(&sc, ch);
                break;
            }
            ++fmt;
            continue;
        }
        ++fmt;
        ScanSpec spec;
        if (!SecDecodeScanFlag(&fmt, &spec)) {
            bad = true;
            break;
        }
        if ((spec.widthSet && spec.width == 0) || spec.conv == '{') {
            break;
        }
        Field field;
        if (spec.conv == 'n') {
            field = StoreCount(&sc, &spec, &ap);
            if (field == Field::Bad) {
                bad = true;
                break;
            }
            continue;
        }
        int ch;
        if (spec.conv == 'c' || spec.conv == '[') {
            ch = SecGetChar(&sc);
        } else {
            do {
                ch = SecGetChar(&sc);
            } while (IsSpace(ch));
        }
        if (ch == EOF) {
            SecUnGetChar(&sc, ch);
            break;
        }
        switch (spec.conv) {
        case 'c':
        case 's':
        case '[':
            field = ScanString(&sc, &spec, &fmt, ch, &ap);
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'p':
            field = ScanInteger(&sc, &spec, ch, &ap);
            break;
        case 'e':
        case 'f':
        case 'g':
            field = ScanFloat(&sc, &spec, &ft, ch, &ap);
            break;
        default:
            // %% and any other letter match themselves.
            if (ch != spec.conv) {
                SecUnGetChar(&sc, ch);
                field = Field::Bad;
            } else {
                field = Field::Matched;
            }
            break;
        }
        if (field == Field::Bad) {
            bad = true;
            break;
        }
        if (field == Field::Stop) {
            break;
        }
        if (field == Field::Matched) {
            continue;
        }
        ++completed;
        if (field == Field::Assigned) {
            ++assigned;
        }
    }

    bool cleared = ReleaseFloatText(&ft);
    if ((stream->flag & kScanFileBlock) != 0) {
        ReleaseBlock(stream);
    }
    if (locked) {
        funlockfile(stream->pf);
    }
    va_end(ap);

    if (!cleared) {
        return 0;
    }
    if (sc.lastCh == EOF) {
        return (assigned == 0 && completed == 0) ? -1 : assigned;
    }
    return bad ? kEngineBadFormat : assigned;
}

void SecClearDestBuf(const char *buffer, const char *format, va_list argList)
{
    if (buffer == nullptr || format == nullptr) {
        return;
    }
    const char *percent = std::strchr(format, '%');
    if (percent == nullptr) {
        return;
    }
    auto f = reinterpret_cast<const unsigned char *>(percent + 1);
    ScanSpec spec;
    if (!SecDecodeScanFlag(&f, &spec) || spec.suppress) {
        return;
    }
    bool empty = buffer[0] == '\0';
    switch (spec.conv) {
    case 'c':
        if (!empty) {
            return;
        }
        break;
    case '[':
        if (!empty || !SetIsClosed(reinterpret_cast<const char *>(f))) {
            return;
        }
        break;
    case 's':
        if (!empty && strnlen(buffer, kMaxSize + 1) <= kMaxSize) {
            return;
        }
        break;
    default:
        return;
    }
    va_list ap;
    va_copy(ap, argList);
    SecDecodeClearArg(&spec, &ap);
    va_end(ap);
    if (spec.target != nullptr && spec.targetSize != 0) {
        ClearTarget(&spec);
    }
}

int vsscanf_s(const char *buffer, const char *format, va_list argList)
{
    if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    size_t length = strnlen(buffer, kMaxSize + 1);
    if (length == 0 || length > kMaxSize) {
        SecClearDestBuf(buffer, format, argList);
        return -1;
    }
    SecFileStream s;
    bounds::ScanInitString(&s, buffer, length);
    return VscanfCommon(&s, format, argList);
}

int sscanf_s(const char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vsscanf_s(buffer, format, ap);
    va_end(ap);
    return r;
}

int vscanf_s(const char *format, va_list argList)
{
    if (stdin == nullptr || format == nullptr) {
        return -1;
    }
    SecFileStream s;
    bounds::ScanInitFile(&s, stdin, kScanFileChar);
    return VscanfCommon(&s, format, argList);
}

int scanf_s(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vscanf_s(format, ap);
    va_end(ap);
    return r;
}

int vfscanf_s(FILE *stream, const char *format, va_list argList)
{
    if (stream == nullptr || format == nullptr) {
        return -1;
    }
    if (stream == stdin) {
        return vscanf_s(format, argList);
    }
    SecFileStream s;
    bounds::ScanInitFile(&s, stream, kScanFileBlock);
    return VscanfCommon(&s, format, argList);
}

int fscanf_s(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vfscanf_s(stream, format, ap);
    va_end(ap);
    return r;
}

}  // extern "C"
