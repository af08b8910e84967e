// JSON text: the lenient reader, the compact writer and the document.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "json_access.h"
#include "json_arena.h"
#include "prof_log.h"

namespace NanoJson {
namespace helper {

namespace {

constexpr char kNoMemory[] = "Fail allocating stack memory";
constexpr char kTooLong[] = "The length of input string is out of range(1M)";
constexpr char kEmpty[] = "Input string is empty";
constexpr char kBadText[] = "Input json string error";
constexpr char kNotObject[] = "Cannot assign a JsonValue without Object type to Json";
constexpr size_t kArrayStartCapacity = 4;
// What the map would grow to at its first member anyway; asking for it up
// front spares the growth check its work at that member.
constexpr size_t kObjectStartBuckets = 13;

// What the reader skips, by character: blanks (space, and tab to carriage
// return: tab, line feed, vertical tab, form feed), commas and colons. One
// look-up answers each skipping question.
enum SkipClass : uint8_t {
    kBlank = 1,
    kComma = 2,
    kColon = 4,
};

constexpr std::array<uint8_t, 256> BuildSkipClasses()
{
    std::array<uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
        t[c] = kBlank;
    }
    t[static_cast<unsigned char>(',')] = kComma;
    t[static_cast<unsigned char>(':')] = kColon;
    return t;
}

constexpr std::array<uint8_t, 256> kSkipClasses = BuildSkipClasses();

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Strips every leading character of the classes in `skip`. Separators are
// mostly absent or one character long: the first character is looked at
// before any loop is entered.
inline void StripWhile(std::string_view &text, uint8_t skip)
{
    auto skipped = [skip](char c) { return (kSkipClasses[static_cast<unsigned char>(c)] & skip) != 0; };
    if (text.empty() || !skipped(text.front())) {
        return;
    }
    size_t i = 1;
    while (i < text.size() && skipped(text[i])) {
        ++i;
    }
    text.remove_prefix(i);
}

inline void SkipBlanks(std::string_view &text)
{
    StripWhile(text, kBlank);
}

inline void SkipSeparators(std::string_view &text)
{
    StripWhile(text, kBlank | kComma);
}

inline void SkipBlanksAndColons(std::string_view &text)
{
    StripWhile(text, kBlank | kColon);
}

// Where the first '"' or '\\' of `text` is (its size when there is none).
// Eight bytes are tested at a time: a byte equal to the one sought turns
// into zero after the exclusive or, and the lowest zero byte of a word is
// found exactly by the borrow trick (the bytes after it are not looked at).
size_t QuoteOrEscape(std::string_view text)
{
    const char *p = text.data();
    const size_t n = text.size();
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kOnes = 0x0101010101010101ULL;
        constexpr uint64_t kHigh = 0x8080808080808080ULL;
        for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
            uint64_t word = 0;
            std::memcpy(&word, p + i, sizeof(word));
            const uint64_t quote = word ^ (kOnes * static_cast<unsigned char>('"'));
            const uint64_t escape = word ^ (kOnes * static_cast<unsigned char>('\\'));
            const uint64_t hit = (((quote - kOnes) & ~quote) | ((escape - kOnes) & ~escape)) & kHigh;
            if (hit != 0) {
                return i + static_cast<size_t>(std::countr_zero(hit)) / 8;
            }
        }
    }
    for (; i < n; ++i) {
        if (p[i] == '"' || p[i] == '\\') {
            break;
        }
    }
    return i;
}

bool ParseAt(std::string_view &text, JsonValue &value, int depth);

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

bool ReadHex4(std::string_view text, size_t at, uint32_t &out)
{
    if (at + 4 > text.size()) {
        return false;
    }
    out = 0;
    for (size_t i = 0; i < 4; ++i) {
        int d = HexDigit(text[at + i]);
        if (d < 0) {
            return false;
        }
        out = (out << 4) | static_cast<uint32_t>(d);
    }
    return true;
}

template <typename Text>
void AppendUtf8(uint32_t cp, Text &out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The text of a string or key whose opening quote is already gone, when it
// holds no escape (most texts): `run` is the text up to the closing quote
// and `text` is left after that quote. False, with `text` unchanged, for a
// text with an escape or without a closing quote.
bool TakePlainRun(std::string_view &text, std::string_view &run)
{
    const size_t stop = QuoteOrEscape(text);
    if (stop == text.size() || text[stop] != '"') {
        return false;
    }
    run = text.substr(0, stop);
    text.remove_prefix(stop + 1);
    return true;
}

// Reads the text of a string or key whose opening quote is already gone, up
// to its closing quote, decoding the standard escapes; `text` is left after
// the closing quote. False for a missing quote or a broken escape.
template <typename Text>
bool DecodeQuoted(std::string_view &text, Text &out)
{
    size_t runStart = 0;
    for (;;) {
        const size_t i = runStart + QuoteOrEscape(text.substr(runStart));
        if (i == text.size()) {
            return false;
        }
        out.append(text.data() + runStart, i - runStart);
        if (text[i] == '"') {
            text.remove_prefix(i + 1);
            return true;
        }
        if (i + 1 >= text.size()) {
            return false;
        }
        char e = text[i + 1];
        size_t used = 2;
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = 0;
                if (!ReadHex4(text, i + 2, cp)) {
                    return false;
                }
                used = 6;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                        ReadHex4(text, i + 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        used = 12;
                    } else {
                        return false;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                AppendUtf8(cp, out);
                break;
            }
            default:
                return false;
        }
        runStart = i + used;
    }
}

// DecodeQuoted, with a plain text taken in one piece.
template <typename Text>
bool ReadQuoted(std::string_view &text, Text &out)
{
    if (std::string_view run; TakePlainRun(text, run)) {
        out.assign(run.data(), run.size());
        return true;
    }
    return DecodeQuoted(text, out);
}

bool ReadString(std::string_view &text, JsonValue &value, int)
{
    text.remove_prefix(1);
    SkipBlanks(text);
    // A plain text becomes its storage in one step; one with escapes is
    // decoded into storage made empty.
    std::string_view run;
    const bool plain = TakePlainRun(text, run);
    JsonText *stored = plain ? MakeStorage<JsonText>(ReaderResource(), run.data(), run.size())
                             : MakeStorage<JsonText>(ReaderResource());
    bool read = plain;
    if (stored != nullptr && !plain) {
        try {
            read = DecodeQuoted(text, *stored);
        } catch (...) {
            DropStorage(stored);
            stored = nullptr;
        }
    }
    if (stored == nullptr) {
        value.type_ = JSON_INVALID;
        PROF_LOGE("%s", kNoMemory);
        return false;
    }
    if (!read) {
        DropStorage(stored);
        return false;
    }
    value.type_ = JSON_STRING;
    JsonAccess::Str(value) = stored;
    SkipSeparators(text);
    return true;
}

bool ReadBool(std::string_view &text, JsonValue &value, int)
{
    value.type_ = JSON_BOOL;
    if (text.substr(0, 4) == "true") {
        value = true;
        text.remove_prefix(4);
    } else if (text.substr(0, 5) == "false") {
        value = false;
        text.remove_prefix(5);
    } else {
        return false;
    }
    SkipSeparators(text);
    return true;
}

bool ReadNull(std::string_view &text, JsonValue &value, int)
{
    value.type_ = JSON_NULL;
    if (text.size() < 4) {
        return false;
    }
    text.remove_prefix(4);
    SkipSeparators(text);
    return true;
}

// The value of the eight characters at `p` when all are decimal digits.
// Long integers (times in nanoseconds, say) are read a word at a time: the
// digits are checked together and combined pairwise in three multiplies.
bool EightDigits(const char *p, uint32_t &value)
{
    if constexpr (std::endian::native != std::endian::little) {
        return false;
    }
    uint64_t word = 0;
    std::memcpy(&word, p, sizeof(word));
    // Every byte is 0x30..0x39: its high half is 3, and adding 6 keeps it so.
    constexpr uint64_t kHalf = 0xF0F0F0F0F0F0F0F0ULL;
    constexpr uint64_t kZeros = 0x3030303030303030ULL;
    if ((word & kHalf) != kZeros || ((word + 0x0606060606060606ULL) & kHalf) != kZeros) {
        return false;
    }
    word -= kZeros;
    word = word * 10 + (word >> 8);
    word = (((word & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((word >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
    value = static_cast<uint32_t>(word);
    return true;
}

// Decimal digits that always fit an unsigned 64-bit integer.
constexpr size_t kSafeDigits = 19;

// An integer text too long to be sure of fitting, or a negative one below
// the lowest 64-bit integer: the standard conversion checks the range, and
// a refusal is logged. `end` is where its digits end.
[[gnu::noinline]] bool ReadCheckedInteger(std::string_view &text, size_t end, JsonValue &value)
{
    const char *first = text.data();
    bool ok = false;
    if (text[0] == '-') {
        int64_t i = 0;
        ok = std::from_chars(first, first + end, i).ec == std::errc();
        if (ok) {
            value = i;
        } else {
            PROF_LOGE("Failed to transfer json %s to int.", std::string(text).c_str());
        }
    } else {
        uint64_t u = 0;
        ok = std::from_chars(first, first + end, u).ec == std::errc();
        if (ok) {
            value = u;
        } else {
            PROF_LOGE("Failed to transfer json %s to uint.", std::string(text).c_str());
        }
    }
    if (!ok) {
        return false;
    }
    text.remove_prefix(end);
    SkipSeparators(text);
    return true;
}

// Number text that is not a plain integer (a fraction, an exponent, a lone
// sign): its length is what the double conversion accepts; it is a double
// when that holds a '.', else the integer its text begins with.
[[gnu::noinline]] bool ReadNumberText(std::string_view &text, JsonValue &value)
{
    const char *first = text.data();
    const char *last = first + text.size();
    double d = 0.0;
    auto conv = std::from_chars(first, last, d);
    if (conv.ec != std::errc() || !std::isfinite(d)) {
        return false;
    }
    const std::string_view num(first, static_cast<size_t>(conv.ptr - first));
    if (num.size() > 1 && (num.back() == '.' || num.substr(0, 2) == "00" || num.substr(0, 2) == "-.")) {
        return false;
    }
    // A fraction or an exponent makes the number the double it denotes;
    // read as an integer, "5e-1" would be the 5 before its exponent.
    if (num.find_first_of(".eE") != std::string_view::npos) {
        value = d;
    } else if (num[0] == '-') {
        int64_t i = 0;
        if (std::from_chars(first, last, i).ec != std::errc()) {
            PROF_LOGE("Failed to transfer json %s to int.", std::string(text).c_str());
            return false;
        }
        value = i;
    } else {
        uint64_t u = 0;
        if (std::from_chars(first, last, u).ec != std::errc()) {
            PROF_LOGE("Failed to transfer json %s to uint.", std::string(text).c_str());
            return false;
        }
        value = u;
    }
    text.remove_prefix(num.size());
    SkipSeparators(text);
    return true;
}

bool ReadNumber(std::string_view &text, JsonValue &value, int)
{
    // Plain integer text (the common case) is read once, as an integer: it is
    // exactly the digit run, since no '.', exponent or further digit follows.
    // The run is converted while it is found.
    const size_t sign = text[0] == '-' ? 1 : 0;
    size_t end = sign;
    uint64_t magnitude = 0;
    uint32_t eight = 0;
    while (end + 8 <= text.size() && EightDigits(text.data() + end, eight)) {
        magnitude = magnitude * 100000000 + eight;
        end += 8;
    }
    while (end < text.size() && IsDigit(text[end])) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[end] - '0');
        ++end;
    }
    if (end == sign || (end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E'))) {
        return ReadNumberText(text, value);
    }
    if (sign == 0 && end > 1 && text[0] == '0' && text[1] == '0') {
        return false;
    }
    constexpr uint64_t kLowestMagnitude = uint64_t{1} << 63;
    if (end - sign > kSafeDigits || (sign != 0 && magnitude > kLowestMagnitude)) {
        return ReadCheckedInteger(text, end, value);
    }
    if (sign != 0) {
        value = static_cast<int64_t>(uint64_t{0} - magnitude);
    } else {
        value = magnitude;
    }
    text.remove_prefix(end);
    SkipSeparators(text);
    return true;
}

bool ReadArray(std::string_view &text, JsonValue &value, int depth)
{
    if (depth >= JSON_MAX_DEPTH) {
        return false;
    }
    text.remove_prefix(1);
    SkipBlanks(text);
    value = JsonValue(JSON_ARRAY);
    JsonList *arr = MakeStorage<JsonList>(ReaderResource());
    if (arr == nullptr) {
        value.type_ = JSON_INVALID;
        PROF_LOGE("%s", kNoMemory);
        return false;
    }
    JsonAccess::Arr(value) = arr;
    if (!text.empty() && text.front() != ']') {
        // Short lists are the common case: one allocation instead of a
        // regrowth at the first, second and third element.
        try {
            arr->reserve(kArrayStartCapacity);
        } catch (...) {
            PROF_LOGE("%s", kNoMemory);
            return false;
        }
    }
    while (text.empty() || text.front() != ']') {
        JsonValue element;
        bool ok = false;
        try {
            ok = ParseAt(text, element, depth + 1);
            if (ok && !text.empty()) {
                arr->push_back(std::move(element));
                continue;
            }
        } catch (...) {
            MemoryFree(element);
            throw;
        }
        MemoryFree(element);
        return false;
    }
    SkipBlanks(text);
    text.remove_prefix(1);
    SkipSeparators(text);
    return true;
}

// A large document root (a log of records, say) would otherwise regrow its
// bucket table a dozen times, each time walking every member placed so far.
// The root is the one object whose end is the end of the text, so when much
// text follows its first member it is sized for as many more members of
// that length; a member is taken to be at least kSizingMemberBytes long, so
// an odd short first member costs at most a bucket per that many bytes.
constexpr size_t kSizingMinRest = 64 * 1024;
constexpr size_t kSizingMemberBytes = 32;

void ReserveByFirstMember(JsonObject &obj, size_t memberBytes, size_t restBytes)
{
    if (restBytes < kSizingMinRest) {
        return;
    }
    try {
        obj.reserve(1 + restBytes / std::max(memberBytes, kSizingMemberBytes));
    } catch (...) {
        // Only a hint: the object grows as it fills instead.
    }
}

bool ReadObject(std::string_view &text, JsonValue &value, int depth)
{
    if (depth >= JSON_MAX_DEPTH) {
        return false;
    }
    text.remove_prefix(1);
    SkipBlanks(text);
    value = JsonValue(JSON_OBJECT);
    JsonObject *obj =
        MakeStorage<JsonObject>(depth == 0 ? ReaderRootResource() : ReaderResource(), kObjectStartBuckets);
    if (obj == nullptr) {
        value.type_ = JSON_INVALID;
        PROF_LOGE("%s", kNoMemory);
        return false;
    }
    JsonAccess::Obj(value) = obj;
    bool sized = false;
    while (text.empty() || text.front() != '}') {
        if (text.empty() || text.front() != '"') {
            return false;
        }
        const size_t memberStart = text.size();
        text.remove_prefix(1);
        SkipBlanks(text);
        std::string key;
        if (!ReadQuoted(text, key)) {
            return false;
        }
        SkipBlanksAndColons(text);
        if (!text.empty() && text.front() == ',') {
            SkipSeparators(text);
            continue;
        }
        JsonValue member;
        bool ok = false;
        try {
            ok = ParseAt(text, member, depth + 1);
        } catch (...) {
            MemoryFree(member);
            throw;
        }
        if (!ok) {
            MemoryFree(member);
            return false;
        }
        // A repeated key replaces the earlier value, which is released.
        auto [it, inserted] = obj->try_emplace(std::move(key), std::move(member));
        if (!inserted) {
            it->second = std::move(member);
        }
        if (!sized && depth == 0) {
            sized = true;
            ReserveByFirstMember(*obj, memberStart - text.size(), text.size());
        }
    }
    SkipBlanks(text);
    text.remove_prefix(1);
    SkipSeparators(text);
    return true;
}

constexpr std::array<ReaderFunc, 256> BuildReaders()
{
    std::array<ReaderFunc, 256> t{};
    t[static_cast<unsigned char>('{')] = ReadObject;
    t[static_cast<unsigned char>('[')] = ReadArray;
    t[static_cast<unsigned char>('"')] = ReadString;
    t[static_cast<unsigned char>('t')] = ReadBool;
    t[static_cast<unsigned char>('f')] = ReadBool;
    for (char c = '0'; c <= '9'; ++c) {
        t[static_cast<unsigned char>(c)] = ReadNumber;
    }
    t[static_cast<unsigned char>('-')] = ReadNumber;
    t[static_cast<unsigned char>('n')] = ReadNull;
    return t;
}

bool ParseAt(std::string_view &text, JsonValue &value, int depth)
{
    if (text.size() > JSON_MAX_TEXT) {
        throw std::runtime_error(kTooLong);
    }
    SkipBlanks(text);
    if (text.empty()) {
        throw std::runtime_error(kEmpty);
    }
    ReaderFunc reader = g_fromJsonFuncMap[static_cast<unsigned char>(text.front())];
    return reader != nullptr && reader(text, value, depth);
}

// Writers append to one text, so a tree is written without a text per node.
void Append(const JsonValue &value, std::string &out);

void AppendQuoted(std::string_view s, std::string &out)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t runStart = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(s.data() + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(s.data() + runStart, s.size() - runStart);
    out += '"';
}

void AppendObj(const JsonValue &value, std::string &out)
{
    const JsonObject *obj = value.HoldsStorage() ? JsonAccess::Obj(value) : nullptr;
    if (obj == nullptr || obj->empty()) {
        out += "{}";
        return;
    }
    out += '{';
    bool first = true;
    for (const auto &[key, member] : *obj) {
        if (!first) {
            out += ',';
        }
        first = false;
        AppendQuoted(key, out);
        out += ':';
        Append(member, out);
    }
    out += '}';
}

void AppendArray(const JsonValue &value, std::string &out)
{
    const JsonList *arr = value.HoldsStorage() ? JsonAccess::Arr(value) : nullptr;
    if (arr == nullptr || arr->empty()) {
        out += "[]";
        return;
    }
    out += '[';
    for (size_t i = 0; i < arr->size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        Append((*arr)[i], out);
    }
    out += ']';
}

void AppendStr(const JsonValue &value, std::string &out)
{
    AppendQuoted(value.HoldsStorage() ? std::string_view(*JsonAccess::Str(value)) : std::string_view(), out);
}

void AppendBool(const JsonValue &value, std::string &out)
{
    out += (value.PayloadWord() & 0xFFu) != 0 ? "true" : "false";
}

template <typename T>
void AppendInteger(T v, std::string &out)
{
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    out.append(buf, static_cast<size_t>(res.ptr - buf));
}

void AppendInt(const JsonValue &value, std::string &out)
{
    AppendInteger(JsonAccess::Int(value), out);
}

void AppendUint(const JsonValue &value, std::string &out)
{
    AppendInteger(JsonAccess::Uint(value), out);
}

void AppendDouble(const JsonValue &value, std::string &out)
{
    // "%f" of the largest double needs 317 characters.
    char buf[400];
    int n = std::snprintf(buf, sizeof(buf), "%f", JsonAccess::Double(value));
    if (n > 0) {
        out.append(buf, static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1);
    }
}

void Append(const JsonValue &value, std::string &out)
{
    if (value.type_ == JSON_NULL) {
        out += "null";
        return;
    }
    if (value.type_ <= JSON_INVALID && g_toJsonFuncMap[value.type_] != nullptr) {
        g_toJsonFuncMap[value.type_](value, out);
    }
}

std::string Written(void (*writer)(const JsonValue &, std::string &), const JsonValue &value)
{
    std::string out;
    writer(value, out);
    return out;
}

}  // namespace

const std::array<ReaderFunc, 256> g_fromJsonFuncMap = BuildReaders();

const WriterFunc g_toJsonFuncMap[JSON_INVALID + 1] = {
    AppendStr, AppendArray, AppendObj, AppendDouble, AppendInt, AppendUint, AppendBool, nullptr, nullptr,
};

void RemoveWhitespaces(std::string_view &text)
{
    SkipBlanks(text);
}

void RemoveRedundantSym(std::string_view &text)
{
    SkipSeparators(text);
}

bool Parse(std::string_view &text, JsonValue &value)
{
    // Read into a value of its own, so what `value` held is released and
    // the readers never write over storage.
    JsonValue read;
    const bool ok = ParseAt(text, read, 0);
    value = std::move(read);
    return ok;
}

bool GetJsonStr(std::string_view &text, JsonValue &value)
{
    return ReadString(text, value, 0);
}

bool GetJsonBool(std::string_view &text, JsonValue &value)
{
    return ReadBool(text, value, 0);
}

bool GetJsonNum(std::string_view &text, JsonValue &value)
{
    return ReadNumber(text, value, 0);
}

bool GetJsonNull(std::string_view &text, JsonValue &value)
{
    return ReadNull(text, value, 0);
}

bool GetJsonArray(std::string_view &text, JsonValue &value)
{
    return ReadArray(text, value, 0);
}

bool GetJsonObj(std::string_view &text, JsonValue &value)
{
    return ReadObject(text, value, 0);
}

std::string ToString(const JsonValue &value)
{
    return Written(Append, value);
}

std::string ObjToJson(const JsonValue &value)
{
    return Written(AppendObj, value);
}

std::string ArrayToJson(const JsonValue &value)
{
    return Written(AppendArray, value);
}

std::string StrToJson(const JsonValue &value)
{
    return Written(AppendStr, value);
}

std::string BoolToJson(const JsonValue &value)
{
    return Written(AppendBool, value);
}

std::string IntToJson(const JsonValue &value)
{
    return Written(AppendInt, value);
}

std::string UintToJson(const JsonValue &value)
{
    return Written(AppendUint, value);
}

std::string DoubleToJson(const JsonValue &value)
{
    return Written(AppendDouble, value);
}

void JsonArenaRelease::operator()(JsonArena *arena) const noexcept
{
    arena->ReleaseOwner();
}

}  // namespace helper

Json::Json() : root_(JSON_OBJECT) {}

Json::Json(JsonValue value)
{
    if (value.type_ != JSON_OBJECT) {
        throw std::runtime_error(helper::kNotObject);
    }
    root_ = std::move(value);
}

Json::Json(const std::string &text) : root_(JSON_INVALID)
{
    Parse(text);
}

Json::~Json()
{
    if (arena_ != nullptr) {
        arena_->BeginClosing();
    }
    helper::MemoryFree(root_);
}

Json::Json(Json &&other) noexcept : root_(std::move(other.root_)), arena_(std::move(other.arena_))
{
    other.root_ = JsonValue(JSON_OBJECT);
}

Json &Json::operator=(Json &&other) noexcept
{
    if (this != &other) {
        helper::MemoryFree(root_);
        root_ = std::move(other.root_);
        other.root_ = JsonValue(JSON_OBJECT);
        arena_ = std::move(other.arena_);
    }
    return *this;
}

void Json::Parse(const std::string &text)
{
    helper::MemoryFree(root_);
    if (arena_ == nullptr) {
        // Without an arena the tree comes from the heap, as built values do.
        arena_.reset(helper::JsonArena::Create());
    }
    helper::ScopedReaderArena scope(arena_.get());
    std::string_view rest(text);
    bool ok = false;
    try {
        ok = helper::ParseAt(rest, root_, 0);
    } catch (const std::runtime_error &e) {
        helper::MemoryFree(root_);
        throw std::runtime_error(e.what());
    }
    if (!ok || root_.type_ != JSON_OBJECT) {
        helper::MemoryFree(root_);
        throw std::runtime_error(helper::kBadText);
    }
}

void Json::Insert(JsonValue value)
{
    if (value.type_ != JSON_OBJECT || !value.HoldsStorage()) {
        return;
    }
    // `value` is this call's own: its members move into the document, and
    // a same-named member is overwritten (what it held is released).
    for (auto &[key, member] : *JsonAccess::Obj(value)) {
        root_[key] = std::move(member);
    }
}

Json &Json::RemoveByKey(const std::string &key)
{
    if (root_.type_ == JSON_OBJECT && root_.HoldsStorage()) {
        JsonObject *obj = JsonAccess::Obj(root_);
        auto it = obj->find(key);
        if (it != obj->end()) {
            helper::MemoryFree(it->second);
            obj->erase(it);
        }
    }
    return *this;
}

Json &Json::operator=(JsonValue value)
{
    if (value.type_ != JSON_OBJECT) {
        PROF_LOGE("%s", helper::kNotObject);
        return *this;
    }
    root_ = std::move(value);
    return *this;
}

namespace {
// Begin and End of a document without members come from this one map.
const JsonObject &EmptyObject()
{
    static const JsonObject empty;
    return empty;
}
}  // namespace

JsonObject::const_iterator Json::Begin() const
{
    return root_.HoldsStorage() && root_.type_ == JSON_OBJECT ? JsonAccess::Obj(root_)->cbegin()
                                                             : EmptyObject().cbegin();
}

JsonObject::const_iterator Json::End() const
{
    return root_.HoldsStorage() && root_.type_ == JSON_OBJECT ? JsonAccess::Obj(root_)->cend()
                                                             : EmptyObject().cend();
}

}  // namespace NanoJson
