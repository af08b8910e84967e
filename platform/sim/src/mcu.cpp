#include "sim/mcu.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>

#include "mcu_store.h"

namespace zsim {

namespace {

enum class Enc {
    Int,     // one number in `width` bytes, least significant first
    Bytes,   // a list of byte values
    Words,   // a list of 16-bit values
    Text,    // the value as it is written
};

// Readable names of the objects the card library asks for; `reply.<opcode>`
// and `reply.<opcode>.<sub>` give any other object as bytes.
struct NamedObject {
    const char *key;
    unsigned int opcode;
    Enc enc;
    int width;
};

constexpr NamedObject kNamedObjects[] = {
    {"health", 1, Enc::Int, 1},
    {"errorcodes", 2, Enc::Words, 2},
    {"temperature", 3, Enc::Int, 2},
    {"power", 4, Enc::Int, 2},
    {"voltage", 11, Enc::Int, 2},
    {"board_id", 15, Enc::Int, 2},
    {"pcb_id", 16, Enc::Int, 1},
    {"peripheral_status", 23, Enc::Text, 0},
    {"chip_temperature", 29, Enc::Bytes, 1},
    {"bom_id", 40, Enc::Int, 1},
    {"first_power_on_date", 140, Enc::Int, 4},
    {"type_id", 144, Enc::Int, 2},
    {"boot_area", 1283, Enc::Int, 1},
    {"monitor_enable", 1285, Enc::Int, 1},
    {"boot_sel", 1299, Enc::Int, 1},
    {"customized_info", 1559, Enc::Text, 0},
};

// Opcodes whose frames carry data to the MCU.
constexpr unsigned int kSettingOpcodes[] = {22, 24, 25, 1281, 1286, 1288, 1300, 1558, 1560};

// The label item `sub` is asked with this opcode ("elabel.<item> = text").
constexpr unsigned int kLabelOpcode = 21;

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutLe(std::vector<uint8_t> &out, unsigned long long v, int width)
{
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

std::optional<std::vector<uint8_t>> Encode(const std::string &value, Enc enc, int width)
{
    std::vector<uint8_t> out;
    if (enc == Enc::Text) {
        out.assign(value.begin(), value.end());
        return out;
    }
    if (enc == Enc::Int) {
        auto n = ParseInt(value);
        if (!n) {
            return std::nullopt;
        }
        PutLe(out, static_cast<unsigned long long>(*n), width);
        return out;
    }
    auto list = ParseIntList(value);
    if (!list) {
        return std::nullopt;
    }
    for (long long v : *list) {
        PutLe(out, static_cast<unsigned long long>(v), enc == Enc::Words ? 2 : 1);
    }
    return out;
}

std::optional<long long> IntKey(const Section &s, std::string_view key)
{
    const std::string *v = s.Get(key);
    return v != nullptr ? ParseInt(*v) : std::nullopt;
}

// The answer a query of a sequence gets: "<answer>; <answer>; ..." answers
// the n-th query of this process with the n-th item, the last repeats. A
// sequence is what an MCU that changes state under one command (an upgrade
// that runs, then stops answering) looks like.
std::string NextInSequence(const Section &mcu, const std::string &key, const std::string &items)
{
    static std::mutex lock;
    static std::map<std::string, size_t> asked;  // guarded by lock
    size_t n = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        n = asked[mcu.id + "/" + key]++;
    }
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        size_t next = items.find(';', start);
        if (next == std::string::npos) {
            break;
        }
        start = next + 1;
    }
    size_t end = items.find(';', start);
    std::string item = items.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t first = item.find_first_not_of(" \t");
    size_t last = item.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
}

}  // namespace

std::vector<uint8_t> McuResponse::Encode() const
{
    std::vector<uint8_t> out;
    PutLe(out, error, 2);
    PutLe(out, opcode, 2);
    PutLe(out, total, 4);
    PutLe(out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<McuRequest> DecodeMcuRequest(const uint8_t *frame, size_t len)
{
    if (frame == nullptr || len < kMcuHeaderLen) {
        return std::nullopt;
    }
    McuRequest r;
    r.flag = frame[0];
    r.sub = frame[1];
    r.opcode = static_cast<uint16_t>(frame[2] | frame[3] << 8);
    r.offset = Le32(frame + 4);
    r.length = Le32(frame + 8);
    r.data.assign(frame + kMcuHeaderLen, frame + len);
    return r;
}

const Section *McuOfCard(const Machine &m, long long card)
{
    return m.Find("mcu", std::to_string(card));
}

int McuBus(const Section &mcu)
{
    return static_cast<int>(IntKey(mcu, "bus").value_or(kMcuDefaultBus));
}

int McuAddress(const Section &mcu)
{
    return static_cast<int>(IntKey(mcu, "address").value_or(kMcuDefaultAddress));
}

const Section *McuOnBus(const Machine &m, int bus, int address)
{
    const Section *best = nullptr;
    long long bestCard = 0;
    for (const Section *s : m.All("mcu")) {
        if (McuBus(*s) != bus || McuAddress(*s) != address) {
            continue;
        }
        long long card = ParseInt(s->id).value_or(0);
        if (best == nullptr || card < bestCard) {
            best = s;
            bestCard = card;
        }
    }
    return best;
}

bool McuIsSetting(const Section &mcu, const McuRequest &req)
{
    if (req.flag != 0x80) {
        return true;
    }
    for (unsigned int op : kSettingOpcodes) {
        if (op == req.opcode) {
            return true;
        }
    }
    if (const std::string *extra = mcu.Get("settings")) {
        if (auto list = ParseIntList(*extra)) {
            for (long long op : *list) {
                if (op == req.opcode) {
                    return true;
                }
            }
        }
    }
    return false;
}

uint8_t McuLogByte(unsigned int opcode, size_t index)
{
    return static_cast<uint8_t>((index * 7 + index / 251 + opcode) & 0xff);
}

namespace {

// The length of the log object a query of (opcode, sub-command) reads, when
// that object is a log ("log.<opcode> = <n>") and no reply key stands in
// for it. A log is made byte by byte from its position, so a frame of it is
// made without the rest.
std::optional<size_t> LogLength(const Section &mcu, unsigned int opcode, unsigned int sub)
{
    std::string base = "reply." + std::to_string(opcode);
    if (opcode == kLabelOpcode || mcu.Get(base + "." + std::to_string(sub)) != nullptr || mcu.Get(base) != nullptr) {
        return std::nullopt;
    }
    const std::string *v = mcu.Get("log." + std::to_string(opcode));
    auto n = v != nullptr ? ParseInt(*v) : std::nullopt;
    if (!n || *n < 0) {
        return std::nullopt;
    }
    return static_cast<size_t>(*n);
}

// Bytes [offset, offset + count) of a log of `total` bytes, cut at its end.
std::vector<uint8_t> LogSlice(unsigned int opcode, size_t offset, size_t count, size_t total)
{
    std::vector<uint8_t> bytes;
    if (offset >= total) {
        return bytes;
    }
    count = std::min(count, total - offset);
    bytes.resize(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = McuLogByte(opcode, offset + i);
    }
    return bytes;
}

}  // namespace

std::optional<std::vector<uint8_t>> McuObject(const Section &mcu, unsigned int opcode, unsigned int sub)
{
    std::string base = "reply." + std::to_string(opcode);
    if (const std::string *v = mcu.Get(base + "." + std::to_string(sub))) {
        return Encode(*v, Enc::Bytes, 1);
    }
    if (const std::string *v = mcu.Get(base)) {
        return Encode(*v, Enc::Bytes, 1);
    }
    if (opcode == kLabelOpcode) {
        if (const std::string *v = mcu.Get("elabel." + std::to_string(sub))) {
            return Encode(*v, Enc::Text, 0);
        }
        return std::nullopt;
    }
    if (auto n = LogLength(mcu, opcode, sub)) {
        return LogSlice(opcode, 0, *n, *n);
    }
    if (mcu.Get("log." + std::to_string(opcode)) != nullptr) {
        return std::nullopt;
    }
    for (const NamedObject &o : kNamedObjects) {
        if (o.opcode != opcode) {
            continue;
        }
        const std::string *v = mcu.Get(o.key);
        if (v == nullptr || *v == "unsupported") {
            return std::nullopt;
        }
        return Encode(*v, o.enc, o.width);
    }
    return std::nullopt;
}

// An object the caller wrote earlier in this process: the customized
// information (set with 1560 as kind, length, CRC and text) reads back
// as its text, the boot selection (set with 1300) as its byte.
std::optional<std::vector<uint8_t>> StoredObject(const Section &mcu, unsigned int opcode)
{
    constexpr unsigned int kGetCustomized = 1559;
    constexpr unsigned int kSetCustomized = 1560;
    constexpr unsigned int kGetBootSel = 1299;
    constexpr unsigned int kSetBootSel = 1300;
    constexpr size_t kCustomizedHeader = 8;
    std::optional<std::vector<uint8_t>> out;
    if (opcode == kGetBootSel) {
        WithMcuStore(mcu, [&](McuStore &store) {
            auto it = store.written.find(kSetBootSel);
            if (it != store.written.end() && !it->second.empty()) {
                out.emplace(it->second.begin(), it->second.begin() + 1);
            }
        });
        return out;
    }
    if (opcode != kGetCustomized) {
        return out;
    }
    WithMcuStore(mcu, [&](McuStore &store) {
        auto it = store.written.find(kSetCustomized);
        if (it == store.written.end() || it->second.size() < kCustomizedHeader) {
            return;
        }
        size_t len = it->second[4] | (it->second[5] << 8);
        len = std::min(len, it->second.size() - kCustomizedHeader);
        out.emplace(it->second.begin() + kCustomizedHeader, it->second.begin() + kCustomizedHeader + len);
    });
    return out;
}

namespace {

// "answer_delay_ms = <n>": the MCU takes that long over every answer, as a
// slow device does; the wait is the device's, so the sleep seam leaves it.
void AnswerDelay(const Section &mcu)
{
    auto ms = IntKey(mcu, "answer_delay_ms");
    if (!ms || *ms <= 0) {
        return;
    }
    struct timespec left{static_cast<time_t>(*ms / 1000), static_cast<long>(*ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// "answer_hold.<opcode> = <offset> <file>": a query of that opcode at the
// offset or past it is answered only once the file exists (at most 60 s),
// so a test can keep a transfer at a frame until another process is where
// the test needs it.
void AnswerHold(const Section &mcu, const McuRequest &req)
{
    const std::string *v = mcu.Get("answer_hold." + std::to_string(req.opcode));
    if (v == nullptr) {
        return;
    }
    std::string_view text(*v);
    const size_t blank = text.find(' ');
    const size_t name = text.find_first_not_of(' ', blank);
    auto from = ParseInt(text.substr(0, blank));
    if (!from || name == std::string_view::npos || req.offset < *from) {
        return;
    }
    const std::string file(text.substr(name));
    for (int i = 0; i < 6000 && access(file.c_str(), F_OK) != 0; ++i) {
        struct timespec left{0, 10000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

}  // namespace

McuResponse McuAnswer(const Section &mcu, const uint8_t *frame, size_t len)
{
    AnswerDelay(mcu);
    McuResponse rsp;
    auto req = DecodeMcuRequest(frame, len);
    if (!req) {
        rsp.error = kMcuBadFrame;
        return rsp;
    }
    AnswerHold(mcu, *req);
    rsp.opcode = req->opcode;
    auto forced = IntKey(mcu, "error." + std::to_string(req->opcode));
    if (McuIsSetting(mcu, *req)) {
        if (req->data.size() != req->length) {
            rsp.error = kMcuBadFrame;
            return rsp;
        }
        rsp.error = static_cast<uint16_t>(forced.value_or(kMcuOk));
        if (rsp.error == kMcuOk) {
            McuStoreSetting(mcu, req->opcode, req->offset, req->data);
        }
        return rsp;
    }
    auto object = StoredObject(mcu, req->opcode);
    // A query whose argument picks what it asks (the upgrade status of the
    // MCU or of the voltage regulators) may have an answer per argument.
    if (!object && !req->data.empty()) {
        const std::string arg = std::to_string(req->opcode) + ".arg" + std::to_string(req->data[0]);
        if (const std::string *seq = mcu.Get("replies." + arg)) {
            std::string item = NextInSequence(mcu, "replies." + arg, *seq);
            if (item.rfind("error ", 0) == 0) {
                rsp.error = static_cast<uint16_t>(ParseInt(item.substr(6)).value_or(kMcuUnsupported));
                return rsp;
            }
            object = Encode(item, Enc::Bytes, 1);
        } else if (const std::string *v = mcu.Get("reply." + arg)) {
            object = Encode(*v, Enc::Bytes, 1);
        }
    }
    auto logLen = object ? std::nullopt : LogLength(mcu, req->opcode, req->sub);
    if (logLen) {
        rsp.error = static_cast<uint16_t>(forced.value_or(kMcuOk));
        rsp.total = static_cast<uint32_t>(*logLen);
        rsp.data = LogSlice(req->opcode, req->offset, req->length, *logLen);
        return rsp;
    }
    if (!object) {
        object = McuObject(mcu, req->opcode, req->sub);
    }
    if (!object) {
        rsp.error = static_cast<uint16_t>(forced.value_or(kMcuUnsupported));
        return rsp;
    }
    rsp.error = static_cast<uint16_t>(forced.value_or(kMcuOk));
    rsp.total = static_cast<uint32_t>(object->size());
    if (req->offset < object->size()) {
        size_t n = object->size() - req->offset;
        if (n > req->length) {
            n = req->length;
        }
        rsp.data.assign(object->begin() + req->offset, object->begin() + req->offset + n);
    }
    return rsp;
}

}  // namespace zsim
