// "device_info.<main>.<sub>@<offset> = <type> <values>" and, for a request
// whose first word names what it asks about (a vNPU id),
// "device_info.<main>.<sub>.<word>@<offset> = ...". Types: u8 u16 u32 u64
// i8 i16 i32 i64 (numbers, several written one after another), f32 f64,
// text (the rest of the value, "\n" for a line break, written with its
// terminator) and bytes (numbers, one byte each).
#include "vsmi_device_info_fields.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace vsim {

namespace {

// Turns description keys of the form head@offset into bytes placed in a caller's buffer. Collect
// gathers the matching keys from the sections that apply to a chip, Encode turns each typed value
// into bytes, and WriteDeviceInfoFields copies them to their offsets. Where two fields overlap,
// the one written later wins, so the collection order is what makes a chip override its card and a
// selected request override the general fields. HasDeviceInfoFields runs the same collection
// without encoding, so it can be true for fields that then fail to write.
struct Field {
    size_t offset = 0;
    std::string value;
    std::string key;
};

std::string Prefix(unsigned int mainCmd, unsigned int subCmd)
{
    return "device_info." + std::to_string(mainCmd) + "." + std::to_string(subCmd);
}

// The sections a chip's keys come from, weakest first.
std::vector<const zsim::Section *> ChipSections(const zsim::Machine &m, int logicId)
{
    std::vector<const zsim::Section *> out;
    const zsim::Section *chip = m.Chip(logicId);
    if (chip == nullptr) {
        return out;
    }
    if (const zsim::Section *machine = m.Find("machine")) {
        out.push_back(machine);
    }
    if (const std::string *card = chip->Get("card")) {
        auto n = zsim::ParseInt(*card);
        // A card value that is not a number, or that names no section, adds nothing; the chip
        // still gets the machine's keys and its own.
        if (const zsim::Section *c = n ? m.Find("card", std::to_string(*n)) : nullptr) {
            out.push_back(c);
        }
    }
    out.push_back(chip);
    return out;
}

// Fields whose key is "<head>@<offset>", in the order they are written.
std::vector<Field> Collect(const zsim::Machine &m, int logicId, const std::string &head)
{
    std::vector<Field> out;
    const std::string lead = head + "@";
    for (const zsim::Section *s : ChipSections(m, logicId)) {
        // The keys are sorted, so matches sit together from lower_bound on. The "@" in lead keeps
        // "device_info.52.1" from picking up "device_info.52.10@0" or "device_info.52.1.7@0".
        for (auto it = s->keys.lower_bound(lead); it != s->keys.end() && it->first.rfind(lead, 0) == 0; ++it) {
            auto offset = zsim::ParseInt(std::string_view(it->first).substr(lead.size()));
            Field f;
            // A bad or negative offset becomes SIZE_MAX, so the field is kept and then reported by
            // the writer's range check instead of vanishing here.
            f.offset = offset && *offset >= 0 ? static_cast<size_t>(*offset) : SIZE_MAX;
            f.value = it->second;
            f.key = it->first;
            out.push_back(std::move(f));
        }
    }
    return out;
}

std::string Unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the pair backslash and n is replaced; any other backslash, also one at the very
        // end, is kept as written.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The bytes of one field's value, or false when it does not parse.
bool Encode(const std::string &value, std::vector<unsigned char> *bytes)
{
    std::istringstream in(value);
    std::string type;
    in >> type;
    if (type == "text") {
        // Cut from the raw value rather than read from the stream, so blanks inside the text
        // survive. A bare "text" gives just the terminator.
        size_t at = value.find("text") + 4;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) {
            ++at;
        }
        std::string text = Unescape(value.substr(at));
        bytes->assign(text.begin(), text.end());
        bytes->push_back(0);
        return true;
    }
    size_t width = 0;
    bool isFloat = type == "f32" || type == "f64";
    if (type == "bytes" || type == "u8" || type == "i8") {
        width = 1;
    } else if (type == "u16" || type == "i16") {
        width = 2;
    } else if (type == "u32" || type == "i32" || type == "f32") {
        width = 4;
    } else if (type == "u64" || type == "i64" || type == "f64") {
        width = 8;
    } else {
        return false;
    }
    std::string item;
    while (in >> item) {
        unsigned long long raw = 0;
        if (isFloat) {
            char *end = nullptr;
            double d = std::strtod(item.c_str(), &end);
            // The whole item has to be a number: "1.5x" stops at the x and fails the field.
            if (end == item.c_str() || *end != '\0') {
                return false;
            }
            if (width == 4) {
                // Narrowed before its bits are taken: 1.0 becomes 0x3f800000 and is written as 00
                // 00 80 3f.
                float f = static_cast<float>(d);
                uint32_t w = 0;
                std::memcpy(&w, &f, sizeof(w));
                raw = w;
            } else {
                std::memcpy(&raw, &d, sizeof(raw));
            }
        } else {
            auto n = zsim::ParseInt(item);
            if (!n) {
                return false;
            }
            raw = static_cast<unsigned long long>(*n);
        }
        // Low byte first, and higher bits are cut: u16 258 gives 02 01, u8 300 gives 44.
        for (size_t i = 0; i < width; ++i) {
            bytes->push_back(static_cast<unsigned char>(raw >> (8 * i)));
        }
    }
    return !bytes->empty();
}

}  // namespace

bool HasDeviceInfoFields(const zsim::Machine &m, int logicId, unsigned int mainCmd, unsigned int subCmd,
                         unsigned int selector)
{
    const std::string head = Prefix(mainCmd, subCmd);
    return !Collect(m, logicId, head).empty() ||
           !Collect(m, logicId, head + "." + std::to_string(selector)).empty();
}

bool WriteDeviceInfoFields(const zsim::Machine &m, int logicId, unsigned int mainCmd, unsigned int subCmd,
                           unsigned int selector, unsigned char *buf, unsigned int size)
{
    const std::string head = Prefix(mainCmd, subCmd);
    std::vector<Field> fields = Collect(m, logicId, head);
    std::vector<Field> selected = Collect(m, logicId, head + "." + std::to_string(selector));
    fields.insert(fields.end(), selected.begin(), selected.end());
    for (const Field &f : fields) {
        std::vector<unsigned char> bytes;
        // The offset is tested first so that size - f.offset cannot wrap. In an 8-byte answer a
        // u32 at offset 6 fails, as 4 is more than 2. Fields written before the failing one stay
        // in the buffer.
        if (!Encode(f.value, &bytes) || f.offset > size || bytes.size() > size - f.offset) {
            std::fprintf(stderr, "%s: [chip %d] %s: not a field of a %u-byte answer: \"%s\"\n", m.Name().c_str(),
                         logicId, f.key.c_str(), size, f.value.c_str());
            return false;
        }
        std::memcpy(buf + f.offset, bytes.data(), bytes.size());
    }
    return true;
}

}  // namespace vsim
