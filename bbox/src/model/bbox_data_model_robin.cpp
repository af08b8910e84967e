// The data-model tables of this chip edition: one element array per
// black-box record, the table map (type -> array, output file) and the
// module map (core -> table types). Offsets are relative to the byte range
// an array is run over.
#include "bbox_data_model.h"
#include "bbox_rdr.h"
#include "model/bbox_model_builder.h"

namespace {

// A DIVIDE row takes a character as its second parameter, where an output row takes a byte count.
// The type is uint32_t because both row parameters are.
constexpr uint32_t kEq = '=';
constexpr uint32_t kDash = '-';

// ---------------------------------------------------------------- texts

constexpr auto MODEL_VECTOR_OBJECT_DRIVER =
    ModelTableBuilder<1>().Add("driver info", ELEM_OUTPUT_STR_NL, 0, 131072).Done();
// Each text table is a single row giving the start and length of the text, so these lengths must
// follow the size of the record they are run over.
constexpr auto MODEL_VECTOR_OBJECT_PIXA = ModelTableBuilder<1>().Add("pixa info", ELEM_OUTPUT_STR_NL, 0, 65536).Done();
// The only text table that uses ELEM_OUTPUT_CHAR instead of ELEM_OUTPUT_STR_NL, over 1048576
// bytes.
constexpr auto MODEL_VECTOR_OBJECT_TS = ModelTableBuilder<1>().Add("ts info", ELEM_OUTPUT_CHAR, 0, 1048576).Done();
constexpr auto MODEL_VECTOR_OBJECT_TS_START =
    ModelTableBuilder<1>().Add("ts start info", ELEM_OUTPUT_STR_NL, 0, 51200).Done();
constexpr auto MODEL_VECTOR_OBJECT_BIOS = ModelTableBuilder<1>().Add("bios info", ELEM_OUTPUT_STR_NL, 0, 327680).Done();
constexpr auto MODEL_VECTOR_OBJECT_TEE = ModelTableBuilder<1>().Add("tee info", ELEM_OUTPUT_STR_NL, 0, 65536).Done();
// The text begins after the first 8 bytes. The length is shortened to match: 8 + 65528 = 65536, so
// raising the offset alone would run past that end.
constexpr auto MODEL_VECTOR_OBJECT_TF = ModelTableBuilder<1>().Add("tf info", ELEM_OUTPUT_STR_NL, 8, 65528).Done();
constexpr auto MODEL_VECTOR_OBJECT_DP =
    ModelTableBuilder<1>().Add("os kbox info", ELEM_OUTPUT_STR_NL, 12288, 4182016).Done();

// ---------------------------------------------------------------- low-power controller

// Either a text record (first word "exce") or register sections, each
// opened by the 8-byte label the firmware writes in front of it.
constexpr uint32_t kLpmTextMarker = 0x65637865;
// The first word is compared twice because the two layouts exclude each other: the first jump
// passes over the text row when the marker differs, and the second leaves the table when it
// matches. Its distance of 255 is more than the 141 rows below it, so no register row is printed
// for a text record. Rows added between a jump and its target change where it lands, so recount
// the short jump of 2 after an edit there.
constexpr auto MODEL_VECTOR_OBJECT_LPM3 =
    ModelTableBuilder<146>()
        .Add("if", ELEM_CTRL_COMPARE, 0, 4)
        .Add("", ELEM_CTRL_CMP_JUMP_NE, kLpmTextMarker, 2)
        .Add("lpm info", ELEM_OUTPUT_STR, 0, 256)
        .Add("if", ELEM_CTRL_COMPARE, 0, 4)
        .Add("", ELEM_CTRL_CMP_JUMP_EQ, kLpmTextMarker, 255)
        .Add("****exc****reg**", ELEM_OUTPUT_STR, 0, 8)
        .Add("reset_reason", ELEM_OUTPUT_INT, 128, 4)
        .Add("slice", ELEM_OUTPUT_INT, 132, 4)
        .Add("rtc", ELEM_OUTPUT_INT, 136, 4)
        .Add("r13", ELEM_OUTPUT_INT, 140, 4)
        .Add("lr1", ELEM_OUTPUT_INT, 144, 4)
        .Add("pc", ELEM_OUTPUT_INT, 148, 4)
        .Add("xpsr", ELEM_OUTPUT_INT, 152, 4)
        .Add("cfsr", ELEM_OUTPUT_INT, 156, 4)
        .Add("hfsr", ELEM_OUTPUT_INT, 160, 4)
        .Add("bfar", ELEM_OUTPUT_INT, 164, 4)
        .Add("exc_trace", ELEM_OUTPUT_INT, 168, 1)
        .Add("ddr_exc", ELEM_OUTPUT_INT, 169, 1)
        .Add("irq_id", ELEM_OUTPUT_INT, 170, 2)
        .Add("task_id", ELEM_OUTPUT_INT, 172, 4)
        .Add("NL", ELEM_OUTPUT_NL, 0, 0)
        .Add("****bak****reg**", ELEM_OUTPUT_STR, 504, 8)
        .Seq("bak_reg", 0, 32, "", ELEM_OUTPUT_INT, 512, 4, 4)
        .Add("NL", ELEM_OUTPUT_NL, 0, 0)
        .Add("****runtime*****", ELEM_OUTPUT_STR, 31032, 8)
        .Add("temp_soc", ELEM_OUTPUT_INT, 31040, 4)
        .Add("temp_ddr", ELEM_OUTPUT_INT, 31044, 4)
        .Add("temp_aic", ELEM_OUTPUT_INT, 31048, 4)
        .Add("temp_hbm", ELEM_OUTPUT_INT, 31052, 4)
        .Add("freq_cpu", ELEM_OUTPUT_INT, 31056, 4)
        .Add("freq_aic", ELEM_OUTPUT_INT, 31060, 4)
        .Add("freq_ddr", ELEM_OUTPUT_INT, 31064, 4)
        .Add("freq_bus", ELEM_OUTPUT_INT, 31068, 4)
        .Add("volt_cpu", ELEM_OUTPUT_INT, 31072, 4)
        .Add("volt_aic", ELEM_OUTPUT_INT, 31076, 4)
        .Add("volt_ddr", ELEM_OUTPUT_INT, 31080, 4)
        .Add("volt_bus", ELEM_OUTPUT_INT, 31084, 4)
        .Add("NL", ELEM_OUTPUT_NL, 0, 0)
        .Add("****nv*********", ELEM_OUTPUT_STR, 31096, 8)
        .Seq("nv", 0, 16, "", ELEM_OUTPUT_INT, 31104, 4, 4)
        .Add("NL", ELEM_OUTPUT_NL, 0, 0)
        .Add("****ddr*runtime*", ELEM_OUTPUT_STR, 31160, 8)
        .Seq("ddr_rt_info", 0, 2, "", ELEM_OUTPUT_HEX, 31168, 16, 16)
        .Seq("ddr_rt_stat", 0, 16, "", ELEM_OUTPUT_INT, 31200, 4, 4)
        .Add("NL", ELEM_OUTPUT_NL, 0, 0)
        .Add("****avs********", ELEM_OUTPUT_STR, 31448, 8)
        .Seq("avs_volt", 0, 16, "", ELEM_OUTPUT_INT, 31456, 4, 4)
        .Add("NL", ELEM_OUTPUT_NL, 0, 0)
        .Add("****efuse******", ELEM_OUTPUT_STR, 31520, 8)
        .Seq("efuse", 0, 20, "", ELEM_OUTPUT_INT, 31528, 4, 4)
        .Done();

// The names count from 1 but the offsets from 0, one byte per step: "start_step 1" is byte 0 and
// "start_step 27" is byte 26. The trailing space in the prefix is part of the printed name.
constexpr auto MODEL_VECTOR_OBJECT_LPM3_START =
    ModelTableBuilder<27>().Seq("start_step ", 1, 27, "", ELEM_OUTPUT_INT, 0, 1, 1).Done();

// Offsets are written in full from the start of the range, so this table must be run over a range
// that reaches at least 0x5070, where the last of the 24 registers ends (0x5010 + 24 * 4). The row
// count is 1 divider + 4 counters and flags + 24 registers + 1 new line = 30.
constexpr auto MODEL_VECTOR_OBJECT_LPM3_SRAM = ModelTableBuilder<30>()
                                                   .Add("lpm ddr mntn", ELEM_OUTPUT_DIVIDE, 0, kEq)
                                                   .Add("ddr_reset_flag", ELEM_OUTPUT_INT, 0x5000, 4)
                                                   .Add("ddr_reset_cnt", ELEM_OUTPUT_INT, 0x5004, 4)
                                                   .Add("ddr_retention_flag", ELEM_OUTPUT_INT, 0x5008, 4)
                                                   .Add("ddr_retention_cnt", ELEM_OUTPUT_INT, 0x500C, 4)
                                                   .Seq("ddr_pll_reg", 0, 24, "", ELEM_OUTPUT_INT, 0x5010, 4, 4)
                                                   .Add("NL", ELEM_OUTPUT_NL, 0, 0)
                                                   .Done();

// ---------------------------------------------------------------- SRAM maintenance

constexpr auto MODEL_VECTOR_OBJECT_BIOS_SRAM = ModelTableBuilder<19>()
                                                   .Add("bios mntn", ELEM_OUTPUT_DIVIDE, 0, kEq)
                                                   .Add("bios_version", ELEM_OUTPUT_HEX, 0, 16)
                                                   .Add("boot_start_ts", ELEM_OUTPUT_INT, 0x10, 8)
                                                   .Add("boot_sec_ts", ELEM_OUTPUT_INT, 0x18, 8)
                                                   .Add("boot_ddr_ts", ELEM_OUTPUT_INT, 0x20, 8)
                                                   .Add("boot_pcie_ts", ELEM_OUTPUT_INT, 0x28, 8)
                                                   .Add("boot_os_ts", ELEM_OUTPUT_INT, 0x30, 8)
                                                   .Seq("key_point", 0, 10, "", ELEM_OUTPUT_INT, 0x300, 4, 4)
                                                   .Add("bios_exc_code", ELEM_OUTPUT_INT, 0x350, 4)
                                                   .Add("NL", ELEM_OUTPUT_NL, 0, 0)
                                                   .Done();

// Sixteen ranks of thirteen 16-bit counters, then the channel summary.
constexpr auto BuildDdrSram()
{
    // 227 is the divider and 5 header rows, 16 * 13 = 208 rank rows, 11 channel rows, the crc and
    // the new line. A change to any of these needs a new total here, or Done() stops the build.
    ModelTableBuilder<227> b;
    b.Add("ddr mntn", ELEM_OUTPUT_DIVIDE, 0, kEq)
        .Add("ddr_status", ELEM_OUTPUT_INT, 0, 4)
        .Add("ddr_temperature", ELEM_OUTPUT_INT, 4, 4)
        .Add("channel_num", ELEM_OUTPUT_INT, 8, 1)
        .Add("rank_num", ELEM_OUTPUT_INT, 9, 1)
        .Add("err_threshold", ELEM_OUTPUT_INT, 0xA, 2);
    // The order of the names is the order of the counters in memory, because the index into this
    // array also gives the byte offset. Swapping two names would label the wrong values without
    // any build error.
    constexpr const char *kRankFields[] = {"_ce_cnt",   "_ue_cnt",   "_ce_rate",  "_ue_rate",  "_ce_thresh",
                                           "_ue_thresh", "_rd_err",   "_wr_err",   "_par_err",  "_crc_err",
                                           "_refresh",  "_retrain",  "_status"};
    constexpr uint32_t kRankStart = 0x0C;
    // Thirteen counters of 2 bytes each. It has to grow together with the name list and the inner
    // loop bound, otherwise every rank after the first is read from a shifted place.
    constexpr uint32_t kRankBytes = 26;
    for (uint32_t r = 0; r < 16; ++r) {
        for (uint32_t f = 0; f < 13; ++f) {
            // For example rank 2 with field 1 becomes "rank2_ue_cnt" at 12 + 2 * 26 + 1 * 2 = 66.
            // The last one, "rank15_status", is at 426 and ends at 428.
            b.AddNamed("rank", r, kRankFields[f], ELEM_OUTPUT_INT, kRankStart + r * kRankBytes + f * 2, 2);
        }
    }
    // The channel sums start right behind the last rank, at 12 + 16 * 26 = 428, and take 22 bytes
    // up to 450. Their start follows the rank constants, but the crc offset 0x1DE (478) is fixed
    // and doesn't move with them.
    b.Seq("channel", 0, 11, "_err_sum", ELEM_OUTPUT_INT, kRankStart + 16 * kRankBytes, 2, 2)
        .Add("ddr_crc", ELEM_OUTPUT_INT, 0x1DE, 1)
        .Add("NL", ELEM_OUTPUT_NL, 0, 0);
    return b.Done();
}
constexpr auto MODEL_VECTOR_OBJECT_DDR_SRAM = BuildDdrSram();

// ---------------------------------------------------------------- HDR snapshot

constexpr uint32_t kHdrMagic = 0xEAEA2020;
// Distance between the starts of two boot areas. The four boot modules fill only 0x6000 bytes of
// it, so each area ends with 0x1800 bytes that no table row reads.
constexpr uint32_t kHdrBootAreaStep = 0x7800;
// The run areas are laid out the same way with a smaller step: their modules end at 0x3000 of
// 0x3C00.
constexpr uint32_t kHdrRunAreaStep = 0x3C00;
// Shared by the region descriptors and the region tables. The descriptor's module entries start at
// byte 72 = 16 + 7 * 8, directly after the area entries, so changing this number also means moving
// those offsets and correcting the row counts 82, 68 and 27.
constexpr uint32_t kHdrAreas = 7;

// Root of a tree of tables: this one leads to the log table, which leads to the descriptors and
// regions, then to areas and finally to module records. Each step is a pair of rows, a GOTO with
// the byte range and a RANGE with the type of the table to run over it. Keep the two next to each
// other. The link is a type number, not a pointer, so a target also needs its row in
// g_plaintextTableMap.
constexpr auto MODEL_VECTOR_OBJECT_HDR = ModelTableBuilder<2>()
                                             .Add("HDR_BOOT", ELEM_CTRL_TABLE_GOTO, 0, 461824)
                                             .Add("table_index", ELEM_CTRL_TABLE_RANGE, PLAINTEXT_TABLE_HDR_LOG, 1)
                                             .Done();

// If the first word isn't kHdrMagic, the jump of 255 passes all 18 remaining rows and nothing of
// the snapshot is printed. The byte ranges below are fixed: the descriptors lie near the start, at
// 12 and 368, while the regions they describe begin at 1024 and 308224.
constexpr auto MODEL_VECTOR_OBJECT_HDR_LOG =
    ModelTableBuilder<20>()
        .Add("if", ELEM_CTRL_COMPARE, 0, 4)
        .Add("", ELEM_CTRL_CMP_JUMP_NE, kHdrMagic, 255)
        .Add("head info", ELEM_OUTPUT_DIVIDE, 0, kEq)
        .Add("magic", ELEM_OUTPUT_INT, 0, 4)
        .Add("version", ELEM_OUTPUT_INT, 4, 4)
        .Add("reset count", ELEM_OUTPUT_INT, 8, 4)
        .Add("NL", ELEM_OUTPUT_NL, 0, 0)
        .Add("boot region", ELEM_OUTPUT_DIVIDE, 0, kEq)
        .Add("HDR_BOOT_INFO", ELEM_CTRL_TABLE_GOTO, 12, 360)
        .Add("table_index", ELEM_CTRL_TABLE_RANGE, PLAINTEXT_TABLE_HDR_BOOT_INFO, 1)
        .Add("NL", ELEM_OUTPUT_NL, 0, 0)
        .Add("HDR_BOOT", ELEM_CTRL_TABLE_GOTO, 1024, 40960)
        .Add("table_index", ELEM_CTRL_TABLE_RANGE, PLAINTEXT_TABLE_HDR_BOOT, 1)
        .Add("NL", ELEM_OUTPUT_NL, 0, 0)
        .Add("run region", ELEM_OUTPUT_DIVIDE, 0, kEq)
        .Add("HDR_RUN_INFO", ELEM_CTRL_TABLE_GOTO, 368, 356)
        .Add("table_index", ELEM_CTRL_TABLE_RANGE, PLAINTEXT_TABLE_HDR_RUN_INFO, 1)
        .Add("NL", ELEM_OUTPUT_NL, 0, 0)
        .Add("HDR_RUN", ELEM_CTRL_TABLE_GOTO, 308224, 40960)
        .Add("table_index", ELEM_CTRL_TABLE_RANGE, PLAINTEXT_TABLE_HDR_RUN, 1)
        .Done();

// A region descriptor: its place, the areas' places, the modules' places
// and the control words of every area.
template <size_t N>
constexpr auto BuildRegionInfo(const char *const (&modules)[4], uint32_t ctrlWords)
{
    // N must be 4 region rows + 14 area rows + 8 module rows + ctrlWords: 26 + 56 = 82 for boot
    // and 26 + 42 = 68 for run. It can't be worked out from ctrlWords here, since that is a
    // function parameter and not a constant.
    ModelTableBuilder<N> b;
    // These places are only printed. The jumps in the region and area tables use the constants of
    // this file, so a snapshot with another layout would show its own offsets here and still be
    // read at the old ones.
    b.Add("region offset", ELEM_OUTPUT_INT, 0, 4)
        .Add("region size", ELEM_OUTPUT_INT, 4, 4)
        .Add("area num", ELEM_OUTPUT_INT, 8, 4)
        .Add("module num", ELEM_OUTPUT_INT, 12, 4);
    // An entry is 8 bytes, offset then size. Area 6 is read at 64 and 68, which ends the list at
    // 72.
    for (uint32_t n = 0; n < kHdrAreas; ++n) {
        b.AddNamed("area", n, " offset", ELEM_OUTPUT_INT, 16 + n * 8, 4);
        b.AddNamed("area", n, " size", ELEM_OUTPUT_INT, 20 + n * 8, 4);
    }
    for (uint32_t m = 0; m < 4; ++m) {
        // The index 0xFFFFFFFF equals the builder's private kNoIndex and means "no number", so the
        // name becomes "bios offset". Any other value would be printed between the two parts.
        b.AddNamed(modules[m], 0xFFFFFFFFu, " offset", ELEM_OUTPUT_INT, 72 + m * 8, 4);
        b.AddNamed(modules[m], 0xFFFFFFFFu, " size", ELEM_OUTPUT_INT, 76 + m * 8, 4);
    }
    // The control words begin where the fourth module entry ends, 72 + 4 * 8 = 104. The 56 boot
    // words end at 328 and the 42 run words at 272, inside the 360 and 356 bytes that the log
    // table hands over.
    b.Seq("ctrl word", 0, ctrlWords, "", ELEM_OUTPUT_INT, 104, 4, 4);
    return b.Done();
}
// The order must match the module entries in the descriptor, as the position in the array selects
// the offset. The run list below has other modules in another order, so the two can't be
// exchanged.
constexpr const char *kBootModules[4] = {"bios", "ddr", "tee", "atf"};
constexpr const char *kRunModules[4] = {"tee", "atf", "lpm", "os"};
constexpr auto MODEL_VECTOR_OBJECT_HDR_BOOT_INFO = BuildRegionInfo<82>(kBootModules, 56);
constexpr auto MODEL_VECTOR_OBJECT_HDR_RUN_INFO = BuildRegionInfo<68>(kRunModules, 42);

// Seven areas: a divider, the jump to the area table, a new line between.
constexpr auto BuildRegion(uint32_t areaStep, uint32_t areaTable)
{
    // Seven areas with 3 rows each and 6 new lines between them give 27.
    ModelTableBuilder<27> b;
    for (uint32_t n = 0; n < kHdrAreas; ++n) {
        b.AddNamed("area ", n, "", ELEM_OUTPUT_DIVIDE, 0, kEq);
        // Offsets count from the start of the region, not of the snapshot. With the run step, area
        // 1 begins at 0x3C00 and the area table then sees that point as its byte 0.
        b.Add("AREA", ELEM_CTRL_TABLE_GOTO, n * areaStep, areaStep);
        b.Add("table_index", ELEM_CTRL_TABLE_RANGE, areaTable, 1);
        // No new line follows the last area, because each module in an area already ends with one.
        if (n + 1 < kHdrAreas) {
            b.Add("NL", ELEM_OUTPUT_NL, 0, 0);
        }
    }
    return b.Done();
}
constexpr auto MODEL_VECTOR_OBJECT_HDR_BOOT = BuildRegion(kHdrBootAreaStep, PLAINTEXT_TABLE_HDR_BOOT_AREA);
constexpr auto MODEL_VECTOR_OBJECT_HDR_RUN = BuildRegion(kHdrRunAreaStep, PLAINTEXT_TABLE_HDR_RUN_AREA);

// One module's slot in an area: the heading, the byte range counted from the start of the area,
// and the type of the table that prints the record.
struct AreaModule {
    const char *title;
    uint32_t offset;
    uint32_t size;
    uint32_t table;
};

constexpr auto BuildArea(const AreaModule (&modules)[4])
{
    // Four rows for each of the four modules. The array reference in the parameter fixes the
    // length at 4, so a list of another length doesn't compile.
    ModelTableBuilder<16> b;
    for (const AreaModule &m : modules) {
        b.Add(m.title, ELEM_OUTPUT_DIVIDE, 0, kDash)
            .Add("MODULE", ELEM_CTRL_TABLE_GOTO, m.offset, m.size)
            .Add("table_index", ELEM_CTRL_TABLE_RANGE, m.table, 1)
            .Add("NL", ELEM_OUTPUT_NL, 0, 0);
    }
    return b.Done();
}
// The slots follow each other without a gap, each offset being the previous offset plus size:
// 0x3000, 0x4000, 0x5000, ending at 0x6000. Growing one slot means moving all those behind it.
constexpr AreaModule kBootArea[4] = {{"BIOS INFO", 0, 0x3000, PLAINTEXT_TABLE_HDR_BOOT_BIOS},
                                     {"DDR INFO", 0x3000, 0x1000, PLAINTEXT_TABLE_HDR_BOOT_DDR},
                                     {"TEE INFO", 0x4000, 0x1000, PLAINTEXT_TABLE_HDR_BOOT_TEE},
                                     {"ATF INFO", 0x5000, 0x1000, PLAINTEXT_TABLE_HDR_BOOT_ATF}};
// Offsets add up through the levels. The LPM record of run area 1 starts at 308224 + 0x3C00 +
// 0x1000 = 327680 in the snapshot, and its table counts from there.
constexpr AreaModule kRunArea[4] = {{"TEE INFO", 0, 0x800, PLAINTEXT_TABLE_HDR_RUN_TEE},
                                    {"ATF INFO", 0x800, 0x800, PLAINTEXT_TABLE_HDR_RUN_ATF},
                                    {"LPM INFO", 0x1000, 0x1000, PLAINTEXT_TABLE_HDR_RUN_LPM},
                                    {"OS INFO", 0x2000, 0x1000, PLAINTEXT_TABLE_HDR_RUN_OS}};
constexpr auto MODEL_VECTOR_OBJECT_HDR_BOOT_AREA = BuildArea(kBootArea);
constexpr auto MODEL_VECTOR_OBJECT_HDR_RUN_AREA = BuildArea(kRunArea);

// The head every module record starts with: the rest of a record is
// printed only when its "is used" word is 1.
template <size_t N>
constexpr ModelTableBuilder<N> RecordHead(uint32_t unusedSkip = 255)
{
    // The head takes 8 rows and 28 bytes, so a caller's N is 8 plus its own rows, and its first
    // field can start at byte 28. The builder is returned unfinished for the caller to add to and
    // close with Done().
    ModelTableBuilder<N> b;
    b.Add("magic", ELEM_OUTPUT_INT, 0, 4)
        .Add("version", ELEM_OUTPUT_INT, 4, 4)
        .Add("module id", ELEM_OUTPUT_INT, 8, 4)
        .Add("if", ELEM_CTRL_COMPARE, 12, 4)
        .Add("is used", ELEM_CTRL_CMP_JUMP_NE, 1, unusedSkip)
        .Add("err code", ELEM_OUTPUT_INT, 16, 4)
        .Add("reason", ELEM_OUTPUT_INT, 20, 4)
        .Add("hot reset index", ELEM_OUTPUT_INT, 24, 4);
    return b;
}

// The slot is 0x3000 bytes. The log starts at 1152 and ends at 11264 (0x2C00), so it stays inside.
constexpr auto MODEL_VECTOR_OBJECT_HDR_BOOT_BIOS = RecordHead<15>()
                                                       .Seq("stage point", 0, 5, "", ELEM_OUTPUT_INT, 28, 4, 4)
                                                       .Add("[BIOS info]", ELEM_OUTPUT_STR_NL, 1152, 10112)
                                                       .Add("NL", ELEM_OUTPUT_NL, 0, 0)
                                                       .Done();

// The numbered rows leave no gap from 28 to 164: boot points to 60, train results to 124, four
// single words to 140, then six error counts. The log ends at 512 + 3584 = 4096, exactly the slot
// size, so it can't be lengthened without enlarging the slot in kBootArea.
constexpr auto MODEL_VECTOR_OBJECT_HDR_BOOT_DDR = RecordHead<45>()
                                                      .Seq("boot point", 0, 8, "", ELEM_OUTPUT_INT, 28, 4, 4)
                                                      .Seq("train result", 0, 16, "", ELEM_OUTPUT_INT, 60, 4, 4)
                                                      .Add("ddr freq", ELEM_OUTPUT_INT, 124, 4)
                                                      .Add("ddr size", ELEM_OUTPUT_INT, 128, 4)
                                                      .Add("rank mask", ELEM_OUTPUT_INT, 132, 4)
                                                      .Add("channel mask", ELEM_OUTPUT_INT, 136, 4)
                                                      .Seq("err cnt", 0, 6, "", ELEM_OUTPUT_INT, 140, 4, 4)
                                                      .Add("phy regs", ELEM_OUTPUT_R4_BLOCK, 256, 64)
                                                      .Add("[DDR log]", ELEM_OUTPUT_STR_NL, 512, 3584)
                                                      .Add("NL", ELEM_OUTPUT_NL, 0, 0)
                                                      .Done();

// The fields touch each other from 28 to 324, and the log again fills the slot up to 4096. The two
// points are 32-byte blocks shown in hex, not single numbers.
constexpr auto MODEL_VECTOR_OBJECT_HDR_BOOT_TEE = RecordHead<15>()
                                                      .Add("tee version", ELEM_OUTPUT_INT, 28, 4)
                                                      .Add("[TEE critical info]", ELEM_OUTPUT_STR_NL, 32, 224)
                                                      .Add("boot point", ELEM_OUTPUT_HEX, 256, 32)
                                                      .Add("run point", ELEM_OUTPUT_HEX, 288, 32)
                                                      .Add("secure boot", ELEM_OUTPUT_INT, 320, 4)
                                                      .Add("[TEE last log]", ELEM_OUTPUT_STR_NL, 512, 3584)
                                                      .Add("NL", ELEM_OUTPUT_NL, 0, 0)
                                                      .Done();

// The text starts at 32, not directly after the head, so bytes 28 to 31 aren't printed. It ends at
// 4096, the end of the slot.
constexpr auto MODEL_VECTOR_OBJECT_HDR_BOOT_ATF =
    RecordHead<9>().Add("[ATF info]", ELEM_OUTPUT_STR_NL, 32, 4064).Done();

// The "[OS info]" row is a fixed heading and reads no bytes, hence its zero offset and size.
constexpr auto MODEL_VECTOR_OBJECT_HDR_RUN_OS = RecordHead<13>()
                                                    .Add("[OS info]", ELEM_OUTPUT_STR_CONST, 0, 0)
                                                    .Add("event flag", ELEM_OUTPUT_INT, 28, 4)
                                                    .Add("dump flag", ELEM_OUTPUT_INT, 32, 4)
                                                    .Add("[OS log]", ELEM_OUTPUT_STR_NL, 256, 3840)
                                                    .Add("NL", ELEM_OUTPUT_NL, 0, 0)
                                                    .Done();

// The only record that needs its own skip. It has 294 rows behind the "is used" test, so the
// default 255 would stop among the DDR registers of an unused record; 512 passes them all. The
// parts adjoin: log 64 to 2048, 160 LPM words to 2688, 127 DDR words to 3196.
constexpr auto MODEL_VECTOR_OBJECT_HDR_RUN_LPM = RecordHead<299>(512)
                                                     .Add("[LPM log]", ELEM_OUTPUT_STR_NL, 64, 1984)
                                                     .Add("[LPM data]:", ELEM_OUTPUT_STR_CONST, 0, 0)
                                                     .Seq("lpm reg", 0, 160, "", ELEM_OUTPUT_INT, 2048, 4, 4)
                                                     .Add("[DDR data]:", ELEM_OUTPUT_STR_CONST, 0, 0)
                                                     .Seq("ddr reg", 0, 127, "", ELEM_OUTPUT_INT, 2688, 4, 4)
                                                     .Add("NL", ELEM_OUTPUT_NL, 0, 0)
                                                     .Done();

// The run slots of TEE and ATF are 0x800 bytes, and 32 + 2016 = 2048 uses them to the end.
constexpr auto MODEL_VECTOR_OBJECT_HDR_RUN_TEE = RecordHead<10>()
                                                     .Add("[TEE run info]", ELEM_OUTPUT_STR_NL, 32, 2016)
                                                     .Add("NL", ELEM_OUTPUT_NL, 0, 0)
                                                     .Done();

constexpr auto MODEL_VECTOR_OBJECT_HDR_RUN_ATF =
    RecordHead<9>().Add("[ATF run info]", ELEM_OUTPUT_STR_NL, 32, 2016).Done();

// ---------------------------------------------------------------- maps

template <size_t N>
constexpr BboxPlaintextTableMap Row(uint32_t type, const std::array<ModelElement, N> &table, const char *fname)
{
    // The row count comes from the array's type and so can't differ from the table. Only the
    // address of the elements is kept, so the array passed in must have static storage, as the
    // constants above do; a temporary would leave a dangling pointer.
    return BboxPlaintextTableMap{type, static_cast<uint32_t>(N), table.data(), fname};
}

// Every table needs a row here, the nested ones included, because a RANGE row names its target by
// type and BboxPlaintextGetMap gives null for a type without one. A forgotten row compiles.
// Different types may share a file: the LPM log and start tables both name lpm.txt, and two SRAM
// tables name ddr_mntn.txt. The last row has a null file name and must stay last, since the lookup
// stops there.
const BboxPlaintextTableMap g_plaintextTableMap[] = {
    Row(PLAINTEXT_TABLE_DRIVER, MODEL_VECTOR_OBJECT_DRIVER, "driver.txt"),
    Row(PLAINTEXT_TABLE_TS, MODEL_VECTOR_OBJECT_TS, "ts.txt"),
    Row(PLAINTEXT_TABLE_LPM, MODEL_VECTOR_OBJECT_LPM3, "lpm.txt"),
    Row(PLAINTEXT_TABLE_PIXA, MODEL_VECTOR_OBJECT_PIXA, "pixa.txt"),
    Row(PLAINTEXT_TABLE_BIOS, MODEL_VECTOR_OBJECT_BIOS, "bios.txt"),
    Row(PLAINTEXT_TABLE_TEEOS, MODEL_VECTOR_OBJECT_TEE, "teeos.txt"),
    Row(PLAINTEXT_TABLE_LPM_START, MODEL_VECTOR_OBJECT_LPM3_START, "lpm.txt"),
    Row(PLAINTEXT_TABLE_TF, MODEL_VECTOR_OBJECT_TF, "atf.txt"),
    Row(PLAINTEXT_TABLE_BIOS_SRAM, MODEL_VECTOR_OBJECT_BIOS_SRAM, "bios_mntn.txt"),
    Row(PLAINTEXT_TABLE_TS_START, MODEL_VECTOR_OBJECT_TS_START, "ts.txt"),
    Row(PLAINTEXT_TABLE_LPM_SRAM, MODEL_VECTOR_OBJECT_LPM3_SRAM, "ddr_mntn.txt"),
    Row(PLAINTEXT_TABLE_DDR_SRAM, MODEL_VECTOR_OBJECT_DDR_SRAM, "ddr_mntn.txt"),
    Row(PLAINTEXT_TABLE_DP, MODEL_VECTOR_OBJECT_DP, "kbox.txt"),
    Row(PLAINTEXT_TABLE_HDR_BOOT_BIOS, MODEL_VECTOR_OBJECT_HDR_BOOT_BIOS, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_BOOT_DDR, MODEL_VECTOR_OBJECT_HDR_BOOT_DDR, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_BOOT_ATF, MODEL_VECTOR_OBJECT_HDR_BOOT_ATF, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_BOOT_TEE, MODEL_VECTOR_OBJECT_HDR_BOOT_TEE, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_BOOT_AREA, MODEL_VECTOR_OBJECT_HDR_BOOT_AREA, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_BOOT, MODEL_VECTOR_OBJECT_HDR_BOOT, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_RUN_OS, MODEL_VECTOR_OBJECT_HDR_RUN_OS, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_RUN_LPM, MODEL_VECTOR_OBJECT_HDR_RUN_LPM, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_RUN_ATF, MODEL_VECTOR_OBJECT_HDR_RUN_ATF, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_RUN_TEE, MODEL_VECTOR_OBJECT_HDR_RUN_TEE, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_RUN_AREA, MODEL_VECTOR_OBJECT_HDR_RUN_AREA, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_RUN, MODEL_VECTOR_OBJECT_HDR_RUN, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_LOG, MODEL_VECTOR_OBJECT_HDR_LOG, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_BOOT_INFO, MODEL_VECTOR_OBJECT_HDR_BOOT_INFO, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR_RUN_INFO, MODEL_VECTOR_OBJECT_HDR_RUN_INFO, "hdr.log"),
    Row(PLAINTEXT_TABLE_HDR, MODEL_VECTOR_OBJECT_HDR, "hdr.txt"),
    {PLAINTEXT_TABLE_MAX, 0, nullptr, nullptr},
};

// Only TS and LPM have a separate start table; the other cores repeat their log table. The last
// column is PLAINTEXT_TABLE_NONE for all of them. The SRAM, HDR and kbox tables belong to no core
// here and have to be asked for by type.
const BboxPlaintextModuleMap g_plaintextModuleMap[] = {
    {BBOX_DRIVER, PLAINTEXT_TABLE_DRIVER, PLAINTEXT_TABLE_DRIVER, PLAINTEXT_TABLE_NONE},
    {BBOX_TS, PLAINTEXT_TABLE_TS, PLAINTEXT_TABLE_TS_START, PLAINTEXT_TABLE_NONE},
    {BBOX_ATF, PLAINTEXT_TABLE_TF, PLAINTEXT_TABLE_TF, PLAINTEXT_TABLE_NONE},
    {BBOX_LPM, PLAINTEXT_TABLE_LPM, PLAINTEXT_TABLE_LPM_START, PLAINTEXT_TABLE_NONE},
    {BBOX_PIXA, PLAINTEXT_TABLE_PIXA, PLAINTEXT_TABLE_PIXA, PLAINTEXT_TABLE_NONE},
    {BBOX_BIOS, PLAINTEXT_TABLE_BIOS, PLAINTEXT_TABLE_BIOS, PLAINTEXT_TABLE_NONE},
    {BBOX_TEEOS, PLAINTEXT_TABLE_TEEOS, PLAINTEXT_TABLE_TEEOS, PLAINTEXT_TABLE_NONE},
    {BBOX_CORE_MAX, PLAINTEXT_TABLE_NONE, PLAINTEXT_TABLE_NONE, PLAINTEXT_TABLE_NONE},
};

}  // namespace

// The map is private to this file and handed out as a bare pointer without a length, so a caller
// has to walk it to the end row.
const BboxPlaintextTableMap *BboxGetDataModelMap()
{
    return g_plaintextTableMap;
}

// Also without a length; callers stop at the core id of the end row.
const BboxPlaintextModuleMap *BboxGetModuleTypeMap()
{
    return g_plaintextModuleMap;
}
