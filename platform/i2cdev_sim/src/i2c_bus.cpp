#include "i2c_bus.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "sim/mcu.h"

namespace zsim {

namespace {

// A serial EEPROM with two address bytes, most significant first. A write
// message sets the address pointer and stores the bytes after it, wrapping
// inside the page as the parts do; a read continues from the pointer and
// wraps at the end of the memory.
class Eeprom : public I2cDevice {
public:
    Eeprom(size_t size, size_t page, bool readOnly) : mem_(size, 0xff), page_(page), readOnly_(readOnly) {}

    std::vector<uint8_t> &Memory() { return mem_; }

    bool Write(const uint8_t *data, size_t len) override
    {
        if (len < 2) {
            return true;  // an address byte alone moves nothing
        }
        pointer_ = (static_cast<size_t>(data[0]) << 8 | data[1]) % mem_.size();
        size_t pageStart = pointer_ - pointer_ % page_;
        for (size_t i = 2; i < len; ++i) {
            if (!readOnly_) {
                mem_[pointer_] = data[i];
            }
            pointer_ = pageStart + (pointer_ - pageStart + 1) % page_;
        }
        return true;
    }

    bool Read(uint8_t *data, size_t len) override
    {
        for (size_t i = 0; i < len; ++i) {
            data[i] = mem_[pointer_];
            pointer_ = (pointer_ + 1) % mem_.size();
        }
        return true;
    }

private:
    std::vector<uint8_t> mem_;
    size_t page_;
    bool readOnly_;
    size_t pointer_ = 0;
};

// A 16-bit I/O expander: registers 0-1 input ports (read-only), 2-3 output
// ports, 4-5 polarity inversion, 6-7 configuration. The register pointer
// toggles within its pair after each byte.
class Expander : public I2cDevice {
public:
    Expander(uint8_t in0, uint8_t in1) : regs_{in0, in1, 0xff, 0xff, 0x00, 0x00, 0xff, 0xff} {}

    bool Write(const uint8_t *data, size_t len) override
    {
        if (len == 0) {
            return true;
        }
        if (data[0] > 7) {
            return false;
        }
        pointer_ = data[0];
        for (size_t i = 1; i < len; ++i) {
            if (pointer_ >= 2) {
                regs_[pointer_] = data[i];
            }
            pointer_ ^= 1;
        }
        return true;
    }

    bool Read(uint8_t *data, size_t len) override
    {
        for (size_t i = 0; i < len; ++i) {
            uint8_t v = regs_[pointer_];
            data[i] = pointer_ < 2 ? static_cast<uint8_t>(v ^ regs_[pointer_ + 4]) : v;
            pointer_ ^= 1;
        }
        return true;
    }

private:
    uint8_t regs_[8];
    uint8_t pointer_ = 0;
};

// The MCU's SMBus face: a block write of command 0x20 delivers a request
// frame; after any other write (the response command, 0x21) a read returns
// the response's length byte, then the response frame.
class McuDevice : public I2cDevice {
public:
    static constexpr uint8_t kRequestCommand = 0x20;

    explicit McuDevice(Section mcu) : mcu_(std::move(mcu)) {}

    bool Write(const uint8_t *data, size_t len) override
    {
        readPos_ = 0;
        if (len == 0) {
            return true;
        }
        if (data[0] == kRequestCommand && len >= 2) {
            size_t count = data[1] < len - 2 ? data[1] : len - 2;
            std::vector<uint8_t> frame = McuAnswer(mcu_, data + 2, count).Encode();
            reply_.assign(1, static_cast<uint8_t>(frame.size()));
            reply_.insert(reply_.end(), frame.begin(), frame.end());
        }
        return true;
    }

    bool Read(uint8_t *data, size_t len) override
    {
        for (size_t i = 0; i < len; ++i) {
            data[i] = readPos_ < reply_.size() ? reply_[readPos_] : 0;
            ++readPos_;
        }
        return true;
    }

private:
    Section mcu_;  // a copy: the machine it came from may be replaced
    std::vector<uint8_t> reply_;
    size_t readPos_ = 0;
};

std::optional<long long> IntOf(const Section &s, const std::string &key)
{
    const std::string *v = s.Get(key);
    return v != nullptr ? ParseInt(*v) : std::nullopt;
}

// The "<prefix><address>" keys of a section, with their addresses.
std::vector<std::pair<int, std::string>> DeviceKeys(const Section &s, std::string_view prefix)
{
    std::vector<std::pair<int, std::string>> out;
    for (const auto &[key, value] : s.keys) {
        if (key.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        std::string_view rest = std::string_view(key).substr(prefix.size());
        if (rest.find('.') != std::string_view::npos) {
            continue;
        }
        auto addr = ParseInt(rest);
        if (addr && *addr >= 0 && *addr <= 0x7f) {
            out.emplace_back(static_cast<int>(*addr), key);
        }
    }
    return out;
}

}  // namespace

void I2cWorld::Sync(const Machine &m)
{
    // Another description file is another machine: a process that moves to
    // a fresh file (each test of a suite has its own) starts from the
    // described contents, even when the text is the same.
    std::string sig = m.Name() + "\n";
    for (std::string_view kind : {"i2c", "mcu"}) {
        for (const Section *s : m.All(kind)) {
            sig += "[" + s->kind + " " + s->id + "]";
            for (const auto &[k, v] : s->keys) {
                sig += k + "=" + v + "\n";
            }
        }
    }
    if (sig == signature_) {
        return;
    }
    signature_ = sig;
    buses_.clear();
    devices_.clear();
    for (const Section *s : m.All("mcu")) {
        int bus = McuBus(*s);
        buses_[bus] = true;
        auto key = std::make_pair(bus, McuAddress(*s));
        if (devices_.count(key) == 0 && McuOnBus(m, key.first, key.second) == s) {
            devices_[key] = std::make_unique<McuDevice>(*s);
        }
    }
    for (const Section *s : m.All("i2c")) {
        int bus = static_cast<int>(ParseInt(s->id).value_or(-1));
        buses_[bus] = true;
        for (const auto &[addr, base] : DeviceKeys(*s, "eeprom.")) {
            long long size = IntOf(*s, base).value_or(0);
            if (size <= 0 || size > 65536) {
                std::fprintf(stderr, "zentra sim: [i2c %s] %s: size must be 1 to 65536\n", s->id.c_str(),
                             base.c_str());
                continue;
            }
            long long page = IntOf(*s, base + ".page").value_or(16);
            auto eeprom = std::make_unique<Eeprom>(static_cast<size_t>(size), page > 0 ? static_cast<size_t>(page) : 16,
                                                   IntOf(*s, base + ".readonly").value_or(0) != 0);
            if (const std::string *data = s->Get(base + ".data")) {
                auto bytes = ParseIntList(*data);
                for (size_t i = 0; bytes && i < bytes->size() && i < eeprom->Memory().size(); ++i) {
                    eeprom->Memory()[i] = static_cast<uint8_t>((*bytes)[i]);
                }
            }
            devices_[{bus, addr}] = std::move(eeprom);
        }
        for (const auto &[addr, key] : DeviceKeys(*s, "expander.")) {
            auto ports = ParseIntList(*s->Get(key));
            uint8_t in0 = ports && !ports->empty() ? static_cast<uint8_t>((*ports)[0]) : 0xff;
            uint8_t in1 = ports && ports->size() > 1 ? static_cast<uint8_t>((*ports)[1]) : 0xff;
            devices_[{bus, addr}] = std::make_unique<Expander>(in0, in1);
        }
    }
}

bool I2cWorld::HasBus(int bus) const
{
    return buses_.count(bus) != 0;
}

I2cDevice *I2cWorld::Find(int bus, int address)
{
    auto it = devices_.find({bus, address});
    return it == devices_.end() ? nullptr : it->second.get();
}

}  // namespace zsim
