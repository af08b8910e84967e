/*
 * Reads a machine description, an ini-like text, into sections and answers lookups on it.
 * Machine::Parse goes line by line, refuses the whole text at the first error and then indexes the
 * chips, so the lookups can rely on checked section ids, card names and forced numbers. ChipValue
 * looks from chip to card to machine, while Forced reads the one section of forced results.
 * Pointers handed out lead into the Machine's own sections and last no longer than it does.
 */
#include "sim/machine.h"

#include <cerrno>
#include <cstdlib>
#include <set>

namespace zsim {

namespace {

std::string_view Trim(std::string_view s)
{
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) {
        ++b;
    }
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) {
        --e;
    }
    return s.substr(b, e - b);
}

// A '#' that starts the line or follows a blank begins a comment.
std::string_view StripComment(std::string_view s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        // "v = a#b" keeps its '#', while "v = a #b" loses it and what follows; the blank left at
        // the end is for Trim.
        if (s[i] == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
            return s.substr(0, i);
        }
    }
    return s;
}

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '@' || c == '-' || c == ':';
}

bool IsName(std::string_view s)
{
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!IsNameChar(c)) {
            return false;
        }
    }
    return true;
}

// Sections whose id is a number the stand-ins index by.
bool NeedsNumericId(std::string_view kind)
{
    return kind == "chip" || kind == "card" || kind == "mcu" || kind == "i2c";
}

}  // namespace

// Null means the key is absent; a key given without a value yields an empty string instead.
const std::string *Section::Get(std::string_view key) const
{
    auto it = keys.find(key);
    return it == keys.end() ? nullptr : &it->second;
}

// The whole text must be one number: "12x", "-" and "" give nullopt. The base is 10 unless the
// digits start with 0x, so "010" is ten and "-0x10" is -16.
std::optional<long long> ParseInt(std::string_view text)
{
    std::string s(Trim(text));
    if (s.empty()) {
        return std::nullopt;
    }
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    int base = 10;
    if (s.size() > i + 1 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
    }
    if (i >= s.size()) {
        return std::nullopt;
    }
    // strtoll sets errno on overflow but does not clear it on success, so a value left from
    // earlier would look like a failure.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, base);
    if (errno != 0 || end == s.c_str() || *end != '\0') {
        // Hex values with the top bit set (0xFFFFFFFFFFFFFFFF) still read.
        if (base == 16 && errno == ERANGE && i == 0) {
            errno = 0;
            unsigned long long u = std::strtoull(s.c_str(), &end, 16);
            if (errno == 0 && *end == '\0') {
                return static_cast<long long>(u);
            }
        }
        return std::nullopt;
    }
    return v;
}

// Runs of blanks and commas count as one separator, so "1, 2,,3" gives 1, 2, 3. Empty text is an
// empty list, not a failure, but one bad item fails the whole list.
std::optional<std::vector<long long>> ParseIntList(std::string_view text)
{
    std::vector<long long> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) {
            ++i;
        }
        size_t b = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != ',') {
            ++i;
        }
        if (b == i) {
            break;
        }
        auto v = ParseInt(text.substr(b, i - b));
        if (!v) {
            return std::nullopt;
        }
        out.push_back(*v);
    }
    return out;
}

std::shared_ptr<const Machine> Machine::Parse(std::string_view text, const std::string &name,
                                               std::string *error)
{
    auto m = std::make_shared<Machine>();
    m->name_ = name;
    std::set<std::pair<std::string, std::string>> seen;
    int lineNo = 0;
    // Captures lineNo by reference, so the message names the line being read at the time of the
    // call.
    auto fail = [&](const std::string &why) {
        if (error != nullptr) {
            *error = name + ":" + std::to_string(lineNo) + ": " + why;
        }
        return nullptr;
    };

    size_t pos = 0;
    // A position equal to the size is still a line, the empty one after a final newline; the last
    // line sets pos to size + 1, which ends the loop.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = (nl == std::string_view::npos) ? text.size() + 1 : nl + 1;
        ++lineNo;
        std::string_view line = Trim(StripComment(raw));
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            // A lone "[" fails here too, so the header has at least two characters and size() - 2
            // below can not wrap.
            if (line.back() != ']') {
                return fail("section header without ']'");
            }
            std::string_view inner = Trim(line.substr(1, line.size() - 2));
            size_t sp = inner.find_first_of(" \t");
            std::string_view kind = inner.substr(0, sp);
            std::string_view id = sp == std::string_view::npos ? std::string_view() : Trim(inner.substr(sp));
            if (!IsName(kind) || (!id.empty() && !IsName(id))) {
                return fail("bad section header [" + std::string(inner) + "]");
            }
            if (NeedsNumericId(kind)) {
                auto n = ParseInt(id);
                // The upper bound is the largest 32-bit int, which keeps the cast in the chip
                // index below exact.
                if (!n || *n < 0 || *n > 0x7fffffff) {
                    return fail("[" + std::string(kind) + "] needs a number from 0 up as its id");
                }
            }
            if (!seen.emplace(std::string(kind), std::string(id)).second) {
                return fail("section [" + std::string(inner) + "] given twice");
            }
            Section s;
            s.kind = std::string(kind);
            s.id = std::string(id);
            s.line = lineNo;
            m->sections_.push_back(std::move(s));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            return fail("expected \"key = value\" or a [section]");
        }
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        if (!IsName(key)) {
            return fail("bad key \"" + std::string(key) + "\"");
        }
        if (m->sections_.empty()) {
            return fail("key \"" + std::string(key) + "\" before any [section]");
        }
        Section &cur = m->sections_.back();
        if (!cur.keys.emplace(std::string(key), std::string(value)).second) {
            return fail("key \"" + std::string(key) + "\" given twice in [" + cur.kind +
                        (cur.id.empty() ? "" : " " + cur.id) + "]");
        }
        // Checked here because Forced dereferences the result of ParseInt without a test.
        if (cur.kind == "force") {
            if (!ParseInt(value)) {
                return fail("forced result of \"" + std::string(key) + "\" is not a number");
            }
        }
    }

    // Index after parsing: sections_ no longer moves.
    for (const Section &s : m->sections_) {
        if (s.kind == "chip") {
            int id = static_cast<int>(*ParseInt(s.id));
            m->chips_[id] = &s;
        }
    }
    for (const auto &[id, s] : m->chips_) {
        m->chipIds_.push_back(id);
        if (const std::string *card = s->Get("card")) {
            auto n = ParseInt(*card);
            // The card is sought by its number in plain decimal, so "card = 0x2" finds [card 2];
            // ChipValue does the same lookup.
            if (!n || m->Find("card", std::to_string(*n)) == nullptr) {
                lineNo = s->line;
                return fail("[chip " + s->id + "] names card " + *card + ", which has no [card] section");
            }
        }
    }
    return m;
}

const Section *Machine::Find(std::string_view kind, std::string_view id) const
{
    for (const Section &s : sections_) {
        if (s.kind == kind && s.id == id) {
            return &s;
        }
    }
    return nullptr;
}

std::vector<const Section *> Machine::All(std::string_view kind) const
{
    std::vector<const Section *> out;
    for (const Section &s : sections_) {
        if (s.kind == kind) {
            out.push_back(&s);
        }
    }
    return out;
}

const Section *Machine::Chip(int logicId) const
{
    auto it = chips_.find(logicId);
    return it == chips_.end() ? nullptr : it->second;
}

const std::string *Machine::MachineValue(std::string_view key) const
{
    const Section *s = Find("machine");
    return s != nullptr ? s->Get(key) : nullptr;
}

// The nearest value wins: the chip's, then its card's, then the machine section's. A key that is
// present but empty also counts and hides those behind it. An unknown chip gives null, not the
// machine's value.
const std::string *Machine::ChipValue(int logicId, std::string_view key) const
{
    const Section *chip = Chip(logicId);
    if (chip == nullptr) {
        return nullptr;
    }
    if (const std::string *v = chip->Get(key)) {
        return v;
    }
    if (const std::string *card = chip->Get("card")) {
        auto n = ParseInt(*card);
        const Section *c = n ? Find("card", std::to_string(*n)) : nullptr;
        if (c != nullptr) {
            if (const std::string *v = c->Get(key)) {
                return v;
            }
        }
    }
    return MachineValue(key);
}

// Looks only in the chip's own section, as a value shared through the card would give several
// chips one id. Without the key the logic id serves as the physical id; nullopt means an unknown
// chip or a phy_id that is not a number.
std::optional<long long> Machine::PhyIdOf(int logicId) const
{
    if (Chip(logicId) == nullptr) {
        return std::nullopt;
    }
    const std::string *v = Chip(logicId)->Get("phy_id");
    if (v == nullptr) {
        return logicId;
    }
    return ParseInt(*v);
}

std::optional<int> Machine::LogicIdOfPhy(long long phyId) const
{
    for (int id : chipIds_) {
        if (PhyIdOf(id) == phyId) {
            return id;
        }
    }
    return std::nullopt;
}

// The entry for one chip goes before the general one: with "f = 5" and "f@1 = 0", chip 1 gets 0
// and chip 0 gets 5. A negative logicId asks for the general entry alone.
std::optional<int> Machine::Forced(std::string_view function, int logicId) const
{
    const Section *f = Find("force");
    if (f == nullptr) {
        return std::nullopt;
    }
    if (logicId >= 0) {
        std::string key = std::string(function) + "@" + std::to_string(logicId);
        if (const std::string *v = f->Get(key)) {
            return static_cast<int>(*ParseInt(*v));
        }
    }
    if (const std::string *v = f->Get(function)) {
        return static_cast<int>(*ParseInt(*v));
    }
    return std::nullopt;
}

}  // namespace zsim
