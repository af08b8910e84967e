// Builders of the device images the black-box parsers read: a byte buffer
// written field by field at offsets (growing as needed), and helpers for
// each layout (RDR image with its head, log ring, area table and OS area;
// module control blocks; kernel log areas in both forms; the HDR snapshot).
// The tests and the fuzz corpus generator make every image through these.
#ifndef BBOX_TESTS_BBOX_IMAGE_BUILDER_H
#define BBOX_TESTS_BBOX_IMAGE_BUILDER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bbox_plaintext.h"

namespace bbox_test {

// A data-model element for tables of a test's own.
inline ModelElement Elem(const char *name, uint32_t type, uint32_t a1, uint32_t a2)
{
    ModelElement e{};
    std::strncpy(e.name, name, sizeof(e.name) - 1);
    e.type = type;
    e.arg1 = a1;
    e.arg2 = a2;
    return e;
}

class Image {
public:
    explicit Image(size_t size = 0) : bytes_(size, 0) {}

    Image &U8(size_t off, uint8_t v) { return Le(off, v, 1); }
    Image &U16(size_t off, uint16_t v) { return Le(off, v, 2); }
    Image &U32(size_t off, uint32_t v) { return Le(off, v, 4); }
    Image &U64(size_t off, uint64_t v) { return Le(off, v, 8); }
    Image &Bytes(size_t off, const void *data, size_t n)
    {
        Grow(off + n);
        if (n != 0) {
            std::memcpy(bytes_.data() + off, data, n);
        }
        return *this;
    }
    Image &Text(size_t off, const std::string &text) { return Bytes(off, text.data(), text.size()); }
    Image &Fill(size_t off, size_t n, uint8_t v)
    {
        Grow(off + n);
        std::memset(bytes_.data() + off, v, n);
        return *this;
    }
    Image &Place(size_t off, const Image &other) { return Bytes(off, other.Data(), other.Size()); }
    Image &Resize(size_t n)
    {
        bytes_.resize(n, 0);
        return *this;
    }

    const uint8_t *Data() const { return bytes_.data(); }
    uint8_t *Data() { return bytes_.data(); }
    size_t Size() const { return bytes_.size(); }
    std::vector<uint8_t> &Vec() { return bytes_; }
    std::string Str() const { return std::string(bytes_.begin(), bytes_.end()); }

private:
    void Grow(size_t n)
    {
        if (bytes_.size() < n) {
            bytes_.resize(n, 0);
        }
    }
    Image &Le(size_t off, uint64_t v, size_t width)
    {
        Grow(off + width);
        for (size_t i = 0; i < width; ++i) {
            bytes_[off + i] = static_cast<uint8_t>(v >> (8 * i));
        }
        return *this;
    }

    std::vector<uint8_t> bytes_;
};

// An exception id of core `core`: top bits binary 10.
inline uint32_t ExcepId(uint8_t core, uint32_t low = 0x11)
{
    return 0x80000000u | (static_cast<uint32_t>(core) << 17) | (low & 0x1FFFF);
}

// ---------------------------------------------------------------- OS (AP) area

struct ApRecord {
    uint32_t devid;
    uint32_t excepid;
    uint8_t eType;
    uint8_t coreid;
    std::string date;
};

struct ApRegion {
    std::string name;
    uint32_t size;
    uint64_t base;
    uint64_t dumpAddr;
};

class ApArea {
public:
    static constexpr size_t kSize = 2088;
    ApArea() : img_(kSize)
    {
        img_.U32(0, 0x19283746).U32(4, 0x2).U32(8, 1).U32(12, 8).U32(20, 0x1F2E3D4C);
        MapAddr(0x10000000, 0x10000);
    }
    ApArea &Top(uint32_t magic, uint32_t version, uint32_t deviceNum, uint32_t cpuNum, uint32_t endMagic)
    {
        img_.U32(0, magic).U32(4, version).U32(8, deviceNum).U32(12, cpuNum).U32(20, endMagic);
        return *this;
    }
    ApArea &Current(uint32_t devid, uint32_t excepid, uint8_t eType, uint8_t coreid)
    {
        img_.U32(24, devid).U32(28, excepid).U8(32, eType).U8(33, coreid);
        return *this;
    }
    ApArea &Log(uint16_t eventFlag, uint8_t logNum, uint8_t next)
    {
        img_.U16(56, eventFlag).U8(58, logNum).U8(59, next);
        return *this;
    }
    ApArea &Record(uint32_t slot, const ApRecord &r)
    {
        size_t at = 60 + slot * 40;
        img_.U32(at, r.devid).U32(at + 4, r.excepid).U8(at + 8, r.eType).U8(at + 9, r.coreid);
        img_.Fill(at + 12, 25, 0).Text(at + 12, r.date.substr(0, 25));
        return *this;
    }
    ApArea &MapAddr(uint64_t mapAddr, uint32_t areaLen)
    {
        img_.U64(464, mapAddr).U64(472, mapAddr).U32(480, areaLen);
        return *this;
    }
    ApArea &Regions(uint32_t n)
    {
        img_.U32(484, n);
        return *this;
    }
    ApArea &Region(uint32_t dev, uint32_t reg, const ApRegion &r)
    {
        size_t at = 488 + (dev * 10 + reg) * 40;
        img_.Fill(at, 12, 0).Text(at, r.name.substr(0, 12)).U32(at + 12, r.size).U64(at + 16, r.base);
        img_.U64(at + 24, r.base).U64(at + 32, r.dumpAddr);
        return *this;
    }
    Image &Img() { return img_; }

private:
    Image img_;
};

// ---------------------------------------------------------------- RDR image

struct RdrRecord {
    uint32_t type;
    uint32_t devid;
    uint32_t excepid;
    uint8_t eType;
    uint8_t coreid;
    uint32_t arg;
    std::string date;
};

class RdrImage {
public:
    static constexpr uint64_t kApBase = 0x20000000;
    static constexpr size_t kApOffset = 4096;

    explicit RdrImage(size_t size = 6184) : img_(size)
    {
        img_.U32(0, 0xDEAD8D8D).U32(4, 1).U32(8, 16).Text(16, "robin");
        img_.Place(kApOffset, ap_.Img());
    }
    RdrImage &Top(uint32_t magic, uint32_t version, uint32_t areaNumber, const std::string &product)
    {
        img_.U32(0, magic).U32(4, version).U32(8, areaNumber).Fill(16, 16, 0).Text(16, product.substr(0, 16));
        return *this;
    }
    RdrImage &Base(uint32_t excepid, uint32_t devid, uint32_t arg, uint8_t eType, uint8_t coreid,
                   const std::string &date, const std::string &module, const std::string &desc)
    {
        img_.U32(32, excepid).U32(36, devid).U32(40, arg).U8(44, eType).U8(45, coreid);
        img_.Fill(52, 25, 0).Text(52, date.substr(0, 25));
        img_.Fill(96, 16, 0).Text(96, module.substr(0, 16)).Fill(112, 48, 0).Text(112, desc.substr(0, 48));
        return *this;
    }
    RdrImage &LogInfo(uint16_t eventFlag, uint8_t logNum, uint8_t nextValid)
    {
        img_.U16(176, eventFlag).U8(178, logNum).U8(179, nextValid);
        return *this;
    }
    RdrImage &Record(uint32_t slot, const RdrRecord &r)
    {
        size_t at = 180 + slot * 48;
        img_.U32(at, r.type).U32(at + 4, r.devid).U32(at + 8, r.excepid).U8(at + 12, r.eType).U8(at + 13, r.coreid);
        img_.U32(at + 16, r.arg).Fill(at + 20, 25, 0).Text(at + 20, r.date.substr(0, 25));
        return *this;
    }
    RdrImage &Area(uint32_t i, uint64_t offset, uint32_t length, uint8_t coreid)
    {
        size_t at = 2584 + i * 16;
        img_.U64(at, offset).U32(at + 8, length).U8(at + 12, coreid);
        return *this;
    }
    // The OS area entry at kApBase, the base every other area is placed by.
    RdrImage &ApEntry(uint32_t i = 0)
    {
        return Area(i, kApBase, static_cast<uint32_t>(ApArea::kSize), 2);
    }
    // Area i of core `core` at `pos` bytes past the OS area, holding `data`.
    RdrImage &Module(uint32_t i, uint8_t core, size_t pos, const Image &data, uint32_t length = 0)
    {
        Area(i, kApBase + pos, length != 0 ? length : static_cast<uint32_t>(data.Size()), core);
        img_.Place(kApOffset + pos, data);
        return *this;
    }
    RdrImage &Ap(ApArea &ap)
    {
        img_.Place(kApOffset, ap.Img());
        return *this;
    }
    Image &Img() { return img_; }

private:
    Image img_;
    ApArea ap_;
};

// ---------------------------------------------------------------- module areas

struct BlockSpec {
    uint32_t excepId;
    uint32_t offset;
    uint32_t len;
    uint64_t sec = 0;
    uint64_t nsec = 0;
    bool startUp = false;
};

// A module control block (version 1.2) with its blocks.
inline Image ModuleCtrl(const std::vector<BlockSpec> &blocks, uint8_t declared = 0xFF, size_t size = 512)
{
    Image img(size);
    img.U32(0, 0x56312E32).U8(4, declared != 0xFF ? declared : static_cast<uint8_t>(blocks.size()));
    for (size_t b = 0; b < blocks.size() && b < 6; ++b) {
        size_t at = 8 + b * 32;
        img.U64(at, blocks[b].sec).U64(at + 8, blocks[b].nsec).U32(at + 16, blocks[b].excepId);
        img.U32(at + 20, blocks[b].offset).U32(at + 28, blocks[b].len);
    }
    return img;
}

// A proxy control block (version 1.1) with its blocks.
inline Image ProxyCtrl(const std::vector<BlockSpec> &blocks, uint8_t declared = 0xFF, size_t size = 512)
{
    Image img(size);
    img.U32(0, 0x56312E31).U8(4, declared != 0xFF ? declared : static_cast<uint8_t>(blocks.size()));
    for (size_t b = 0; b < blocks.size() && b < 6; ++b) {
        size_t info = 8 + b * 12;
        img.U32(info, blocks[b].startUp ? 2 : 1).U32(info + 4, blocks[b].offset).U32(info + 8, blocks[b].len);
        size_t ctrl = 80 + b * 40;
        img.U64(ctrl, blocks[b].sec).U64(ctrl + 8, blocks[b].nsec).U32(ctrl + 16, blocks[b].excepId);
    }
    return img;
}

// An L-module information head: the information bytes at infoOffset.
inline Image DdrModuleInfo(uint32_t infoOffset, uint32_t infoLen, size_t size)
{
    Image img(size);
    img.U32(0, 0xBABA0514).U32(12, infoOffset).U32(16, infoLen);
    return img;
}

// ---------------------------------------------------------------- kernel log

constexpr size_t kKlogHead = 12288;
constexpr uint64_t kKlogMarker = 0xA5A5A5A55A5A5A5AULL;

struct KlogRecord {
    uint64_t tsNsec;
    std::string text;
    uint16_t len = 0;  // 0: head + text rounded up to 8
};

// The older record buffer: records laid one after another from index 0.
inline Image KlogRecordArea(const std::vector<KlogRecord> &records, uint64_t bufSize = 0)
{
    Image img(kKlogHead);
    size_t idx = 0;
    for (const KlogRecord &r : records) {
        uint16_t len = r.len != 0 ? r.len : static_cast<uint16_t>((16 + r.text.size() + 7) / 8 * 8);
        img.U64(kKlogHead + idx, r.tsNsec).U16(kKlogHead + idx + 8, len);
        img.U16(kKlogHead + idx + 10, static_cast<uint16_t>(r.text.size())).Text(kKlogHead + idx + 16, r.text);
        idx += len;
    }
    uint64_t size = bufSize != 0 ? bufSize : idx + 64;
    img.Resize(kKlogHead + size);
    img.U64(4096, 0).U64(4096 + 8, idx).U64(4096 + 24, size).U64(4096 + 32, kKlogMarker);
    return img;
}

// A record chain that loops without passing its start: the walk starts at
// 64 (an empty record, so the next is 0), the record at 0 leads to 24, whose
// empty record leads back to 0; the end index is never reached.
inline Image KlogLoopingRecordArea()
{
    Image img = KlogRecordArea({{1000, "looped"}}, 256);
    img.U64(4096, 64).U64(4096 + 8, 200);
    return img;
}

enum class RbState : uint64_t { Reserved = 0, Committed = 1, Finalized = 2, Reusable = 3 };

struct RbEntry {
    uint64_t seq;
    RbState state;
    uint64_t tsNsec;
    std::string text;
    bool lost = false;   // begin = next = 1
    bool empty = false;  // begin = next = 3
};

// The lockless ring: 2^countBits descriptors, 2^sizeBits data bytes; entry k
// gets descriptor id k and its text laid out in order in the data ring.
inline Image KlogRingArea(uint32_t countBits, uint32_t sizeBits, const std::vector<RbEntry> &entries,
                          uint64_t tailId = 0, uint64_t headId = 0)
{
    uint64_t count = 1ULL << countBits;
    uint64_t dataSize = 1ULL << sizeBits;
    Image img(kKlogHead + count * 112 + dataSize);
    img.U32(4096, countBits).U64(4096 + 24, headId != 0 ? headId : entries.size()).U64(4096 + 32, tailId);
    img.U32(4096 + 40, sizeBits).U64(4096 + 96, kKlogMarker);
    size_t descs = kKlogHead;
    size_t infos = descs + count * 24;
    size_t data = infos + count * 88;
    uint64_t lpos = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const RbEntry &e = entries[k];
        uint64_t idx = e.seq % count;
        uint64_t begin = 0;
        uint64_t next = 0;
        if (e.lost) {
            begin = next = 1;
        } else if (e.empty) {
            begin = next = 3;
        } else {
            uint64_t blockLen = (8 + e.text.size() + 7) / 8 * 8;
            begin = lpos;
            next = lpos + blockLen;
            img.U64(data + (begin % dataSize), e.seq).Text(data + (begin % dataSize) + 8, e.text);
            lpos = next;
        }
        img.U64(descs + idx * 24, (static_cast<uint64_t>(e.state) << 62) | e.seq);
        img.U64(descs + idx * 24 + 8, begin).U64(descs + idx * 24 + 16, next);
        img.U64(infos + idx * 88, e.seq).U64(infos + idx * 88 + 8, e.tsNsec);
        img.U16(infos + idx * 88 + 16, static_cast<uint16_t>(e.text.size()));
    }
    return img;
}

// ---------------------------------------------------------------- HDR snapshot

constexpr size_t kHdrSize = 0x80000;

// A module record of the HDR snapshot: head and "is used" word.
inline void HdrRecord(Image &img, size_t at, uint32_t moduleId, uint32_t used)
{
    img.U32(at, 0x5AA5A55A).U32(at + 4, 1).U32(at + 8, moduleId).U32(at + 12, used).U32(at + 16, 0xE0);
}

inline size_t HdrBootModule(uint32_t area, uint32_t module)
{
    static const size_t kOffsets[] = {0, 0x3000, 0x4000, 0x5000};
    return 1024 + area * 0x7800 + kOffsets[module];
}

inline size_t HdrRunModule(uint32_t area, uint32_t module)
{
    static const size_t kOffsets[] = {0, 0x800, 0x1000, 0x2000};
    return 0x4B400 + area * 0x3C00 + kOffsets[module];
}

}  // namespace bbox_test

#endif
