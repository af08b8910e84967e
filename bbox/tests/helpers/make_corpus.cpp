// Writes the seed corpora of the black-box fuzz targets, or sample images
// of every kind bbox_parse takes, made with the tests' own image builders:
//
//   bbox_make_corpus <bbox/fuzz/corpus>
//   bbox_make_corpus --samples <folder>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bbox_image_builder.h"
#include "bbox_plaintext.h"
#include "testsupport/helper_cli.h"

namespace {

namespace fs = std::filesystem;
using bbox_test::Image;

// Throws with the file's name when the folder or the file can not be
// written whole; main reports it.
void Write(const fs::path &dir, const std::string &name, const Image &img)
{
    // A folder that already exists is no error here, so several seeds can share one.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        throw std::runtime_error(dir.string() + ": " + ec.message());
    }
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(img.Data()), static_cast<std::streamsize>(img.Size()));
    // Closing flushes the buffered bytes, so a full disk may show only now. The check after it
    // covers a failed open, write or flush at once.
    out.close();
    if (!out) {
        throw std::runtime_error((dir / name).string() + ": write failed");
    }
}

constexpr auto E = bbox_test::Elem;

// Map row index, mode 0, then the data.
Image MappedSeed(uint8_t row, const Image &data)
{
    Image img;
    img.U8(0, row).U8(1, 0).Place(2, data);
    return img;
}

Image TableSeed(const std::vector<ModelElement> &table, const Image &data)
{
    // Byte 0 holds the row count, so a table can have at most 255 rows, and byte 1 is mode 1,
    // where MappedSeed has 0. The rows are copied as they lie in memory: a changed ModelElement
    // layout makes stored seeds stale, and they must be written again.
    Image img;
    img.U8(0, static_cast<uint8_t>(table.size())).U8(1, 1);
    img.Bytes(2, table.data(), table.size() * sizeof(ModelElement));
    img.Place(2 + table.size() * sizeof(ModelElement), data);
    return img;
}

void Plaintext(const fs::path &dir)
{
    Write(dir, "driver", MappedSeed(0, Image(64).Text(0, "driver text\n")));
    Write(dir, "lpm-text", MappedSeed(2, Image(300).Text(0, "exception text")));
    Write(dir, "lpm-regs", MappedSeed(2, Image(1024).Text(0, "EXC_REG").U32(128, 0x55)));
    Write(dir, "lpm-start", MappedSeed(6, Image(27).Fill(0, 27, 3)));
    Write(dir, "bios-sram", MappedSeed(8, Image(0x354).U64(0x10, 1234)));
    Write(dir, "ddr-sram", MappedSeed(11, Image(0x1DF).U32(0, 1)));
    // The values are chosen to meet the rows of the table below: the word 7 at offset 0 goes with
    // the 7 of the jump row, the byte 2 at offset 4 with the case 2, and the text at offset 8 with
    // the string row that names 8.
    Image data(64);
    data.U32(0, 7).U8(4, 2).Text(8, "text");
    Write(dir, "controls",
          TableSeed({E("if", ELEM_CTRL_COMPARE, 0, 4), E("j", ELEM_CTRL_CMP_JUMP_NE, 7, 1),
                     E("mode", ELEM_CTRL_SWITCH, 4, 1), E("a", ELEM_CTRL_OUT_CASE, 2, 0),
                     E("d", ELEM_CTRL_OUT_DCASE, 0, 0), E("s", ELEM_OUTPUT_STR, 8, 16),
                     E("r", ELEM_OUTPUT_R4_BLOCK, 0, 20), E("h", ELEM_OUTPUT_HEX, 0, 8),
                     E("=", ELEM_OUTPUT_DIVIDE, 0, '-'), E("g", ELEM_CTRL_TABLE_GOTO, 0, 27),
                     E("t", ELEM_CTRL_TABLE_RANGE, PLAINTEXT_TABLE_LPM_START, 1)},
                    data));
    // The 54 of the loop row is twice the 27 of the row after it, and both stay inside the 64
    // bytes of data.
    Write(dir, "loop-block",
          TableSeed({E("b", ELEM_CTRL_LOOP_BLOCK, 0, 54), E("v", ELEM_CTRL_BLOCK_VALUE, 2, 27),
                     E("t", ELEM_CTRL_BLOCK_TABLE, PLAINTEXT_TABLE_LPM_START, 0)},
                    data));
}

void CommLog(const fs::path &dir)
{
    Image chars;
    chars.U8(0, 0).U32(1, 10).U32(5, 200).U32(9, 0).U32(13, 0).U8(17, 1);
    for (int i = 0; i < 512; ++i) {
        // The text starts at offset 33, behind one leading byte and 32 bytes of header. The
        // alphabet repeats every 26 bytes, so a shifted or cut output is easy to spot.
        chars.U8(1 + 32 + i, static_cast<uint8_t>('a' + i % 26));
    }
    Write(dir, "char-log", chars);
    Image list;
    list.U8(0, 1).U32(1, 0).U32(5, 1024).U32(9, 1024).U8(13, 0);
    for (int k = 0; k < 16; ++k) {
        // Sixteen entries, 64 bytes apart, fill the 1024 bytes named in the header: entry 0 starts
        // at 33, entry 1 at 97, entry 15 at 993.
        size_t at = 1 + 32 + k * 64;
        // Entries 0, 3, 6, 9, 12 and 15 carry 128 instead of 64 at their offset 6, twice the
        // distance to the next entry.
        list.U32(at, 0x4C4F4721).U16(at + 4, 8).U16(at + 6, k % 3 == 0 ? 128 : 64).Text(at + 16, "entry..");
    }
    // The last entry's text ends before its 64 bytes do, so the image is brought to the full 1057
    // bytes here.
    list.Resize(1 + 32 + 1024);
    Write(dir, "list-log", list);
}

// The compact klog form: 128 management bytes, then the data.
Image CompactKlog(const Image &area)
{
    // The bytes between the 128 at offset 4096 and kKlogHead are dropped. The area must reach at
    // least kKlogHead and 4224 bytes, or the copies would read past its end.
    Image img;
    img.Bytes(0, area.Data() + 4096, 128);
    img.Bytes(128, area.Data() + bbox_test::kKlogHead, area.Size() - bbox_test::kKlogHead);
    return img;
}

void Klog(const fs::path &dir)
{
    Write(dir, "records",
          CompactKlog(bbox_test::KlogRecordArea({{1234567890123ULL, "first line"}, {2000000000ULL, "second"}})));
    Write(dir, "looping-chain", CompactKlog(bbox_test::KlogLoopingRecordArea()));
    using bbox_test::RbEntry;
    using bbox_test::RbState;
    // One ring mixes finalized, reusable and committed entries with one that has no text, so a
    // single seed reaches several cases of the reader.
    Write(dir, "ring",
          CompactKlog(bbox_test::KlogRingArea(2, 8,
                                              {RbEntry{0, RbState::Finalized, 1000, "boot"},
                                               RbEntry{1, RbState::Reusable, 2000, "gone"},
                                               RbEntry{2, RbState::Finalized, 3000, "", false, true},
                                               RbEntry{3, RbState::Committed, 4000, "open"}})));
}

bbox_test::ApArea SampleAp()
{
    // Three images use this area: the ap seed, the ap sample and the OS part of SampleRdr. A
    // change here alters all of them.
    bbox_test::ApArea ap;
    ap.Current(0, bbox_test::ExcepId(2), 36, 2).Log(1, 3, 3);
    ap.Record(0, {0, bbox_test::ExcepId(2), 36, 2, "20260101000000-000000001"});
    ap.Record(1, {0, bbox_test::ExcepId(3), 51, 3, "20260101000000-000000002"});
    ap.Regions(2).Region(0, 0, {"pmu0", 4, 0xFE000000, 0x10000000 + 2000});
    ap.Region(0, 1, {"gic", 16, 0xFE100000, 0x10000000 + 2010});
    // These four bytes are the content of region pmu0, whose address is 0x10000000 + 2000 and
    // whose size is 4. The gic region starts at 2010, clear of them.
    ap.Img().Bytes(2000, "\x01\x02\xab\xff", 4);
    return ap;
}

void Ap(const fs::path &dir)
{
    bbox_test::ApArea ap = SampleAp();
    Write(dir, "area", ap.Img());
}

// A black-box DDR image with one record per ring, the OS area and four
// cores' modules.
Image SampleRdr()
{
    bbox_test::RdrImage rdr(16384);
    rdr.Base(bbox_test::ExcepId(1), 0, 5, 54, 1, "20260101000000-000000001", "driver", "driver exception");
    rdr.LogInfo(1, 2, 0);
    rdr.Record(0, {1, 0, bbox_test::ExcepId(1), 54, 1, 0, "20260101000000-000000001"});
    rdr.Record(1, {2, 0, 0x1234, 0, 0, 9, "20260101000000-000000002"});
    bbox_test::ApArea ap = SampleAp();
    rdr.Ap(ap).ApEntry(0);
    using bbox_test::BlockSpec;
    // The block lies at 512 with 64 bytes, which gives the image size of 576. The text written at
    // 512 is therefore the block's content.
    Image driver = bbox_test::ModuleCtrl({BlockSpec{bbox_test::ExcepId(1), 512, 64, 1, 0}}, 0xFF, 576);
    driver.Text(512, "driver block");
    // The module offsets must leave room for each image: driver uses 576 of the 1024 bytes from
    // 4096, lpm 600 of the 1024 from 5120, and tee exactly the 512 from 6144 up to 6656, where
    // kbox begins.
    rdr.Module(1, 1, 4096, driver);
    Image lpm = bbox_test::ProxyCtrl({BlockSpec{0, 512, 27, 0, 0, true}}, 0xFF, 600);
    rdr.Module(2, 12, 4096 + 1024, lpm);
    Image tee(512);
    tee.Text(0, "tee text").Text(256 + 8, "atf text");
    rdr.Module(3, 21, 4096 + 2048, tee);
    Image kbox(13000);
    kbox.U32(0, 0x20190326).Text(12288, "kbox text");
    rdr.Module(4, 33, 4096 + 2560, kbox, 13000);
    return rdr.Img();
}

void Rdr(const fs::path &dir)
{
    Write(dir, "image", SampleRdr());
    Write(dir, "head-only", bbox_test::RdrImage().Img());
}

// Sparse pieces: (u32 offset, u16 length, bytes).
void Piece(Image &img, size_t &at, uint32_t off, const Image &bytes)
{
    // The caller's position moves on by the 6 header bytes and the data, so pieces follow without
    // a gap: the first one in Hdr, 12 bytes long, moves it from 0 to 18. The length field has 16
    // bits, so a piece must stay below 65536 bytes.
    img.U32(at, off).U16(at + 4, static_cast<uint16_t>(bytes.Size())).Place(at + 6, bytes);
    at += 6 + bytes.Size();
}

void Hdr(const fs::path &dir)
{
    Image img;
    size_t at = 0;
    Piece(img, at, 0, Image(12).U32(0, 0xEAEA2020).U32(4, 1).U32(8, 3));
    // The same 32-byte record serves a boot module and a run module; only the offset of its piece
    // differs.
    Image rec(32);
    rec.U32(0, 0x5AA5A55A).U32(4, 1).U32(8, 7).U32(12, 1);
    Piece(img, at, static_cast<uint32_t>(bbox_test::HdrBootModule(0, 0)), rec);
    Piece(img, at, static_cast<uint32_t>(bbox_test::HdrBootModule(0, 0) + 1152), Image(16).Text(0, "bios log"));
    Piece(img, at, static_cast<uint32_t>(bbox_test::HdrRunModule(1, 2)), rec);
    Write(dir, "snapshot", img);
}

// Black-box heads whose record ring the dump walks for out-of-memory dates.
void Head(const fs::path &dir)
{
    // Two filled records at the front of the ring make the first seed; the second has a single
    // record at slot 27 and larger LogInfo counters. Both images are brought to 2584 bytes.
    bbox_test::RdrImage few;
    few.LogInfo(1, 2, 2).Record(0, {1, 0, 0xA4040001, 42, 2, 0, "20261201101010-000042"});
    few.Record(1, {1, 0, 0x68020002, 139, 1, 0, "20261201111111-000043"});
    Write(dir, "few-records", few.Img().Resize(2584));
    bbox_test::RdrImage wrapped;
    wrapped.LogInfo(1, 200, 77).Record(27, {1, 0, 0xA4040001, 42, 2, 0, "20261202000000-000001"});
    Write(dir, "wrapped", wrapped.Img().Resize(2584));
}

void Corpus(const fs::path &root)
{
    // An exception from Write ends the run at once, and the files written before it stay in place.
    Plaintext(root / "plaintext");
    CommLog(root / "comm_log");
    Klog(root / "klog");
    Ap(root / "ap");
    Rdr(root / "rdr");
    Hdr(root / "hdr");
    Head(root / "head");
}

// The sample images, each in the form bbox_parse reads as it is (the fuzz
// seeds above are in their targets' compact forms). docs/samples.md gives
// each one's command; bbox_sample_test runs them all.
void Samples(const fs::path &root)
{
    Write(root / "rdr", "image", SampleRdr());

    // Here the records sit at their real offsets in an image of full size, where the fuzz seed
    // packs the same kind of content as pieces.
    Image hdr(bbox_test::kHdrSize);
    hdr.U32(0, 0xEAEA2020).U32(4, 1).U32(8, 3);
    bbox_test::HdrRecord(hdr, bbox_test::HdrBootModule(0, 0), 7, 1);
    hdr.Text(bbox_test::HdrBootModule(0, 0) + 1152, "bios log");
    bbox_test::HdrRecord(hdr, bbox_test::HdrRunModule(1, 2), 7, 1);
    Write(root / "hdr", "snapshot", hdr);

    // The whole record area is written, without the cut that CompactKlog makes for the fuzz
    // target.
    Write(root / "klog", "area",
          bbox_test::KlogRecordArea({{1234567890123ULL, "first line"}, {2000000000ULL, "second line"}}));
    Write(root / "ap", "area", SampleAp().Img());
    // This is the data of the bios-sram seed without the row and mode bytes in front.
    Write(root / "mntn", "bios-sram", Image(0x354).U64(0x10, 1234));
    Write(root / "log", "driver", Image(64).Text(0, "driver log text\n"));
    Write(root / "ylog", "debug", Image(64).Text(0, "debug log text\n"));
    Write(root / "cdr-min", "area", Image(4096));
    Write(root / "cdr-full", "area", Image(65536));
    Write(root / "table", "lpm", Image(32768).Text(0, "exception text from the controller"));
    using bbox_test::BlockSpec;
    // This is the driver module that SampleRdr embeds at 4096, here as a file of its own, so its
    // offsets count from the start of the file.
    Image driver = bbox_test::ModuleCtrl({BlockSpec{bbox_test::ExcepId(1), 512, 64, 1, 0}}, 0xFF, 576);
    driver.Text(512, "driver block");
    Write(root / "module", "driver", driver);
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: bbox_make_corpus CORPUS-FOLDER\n"
                 "       bbox_make_corpus --samples FOLDER\n"
                 "Writes the black-box fuzz targets' seed corpora, or with --samples one\n"
                 "image of every kind bbox_parse takes, a folder per kind.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    const bool samples = argc == 3 && first == "--samples";
    // A single argument that starts with a dash is refused, so a lone --samples or a mistyped
    // option prints the usage and does not become a folder name.
    if (!(samples || (argc == 2 && !first.empty() && first[0] != '-'))) {
        return testsupport::BadCommandLine(Usage);
    }
    try {
        if (samples) {
            Samples(argv[2]);
        } else {
            Corpus(argv[1]);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bbox_make_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
