// The black-box image parser and the other parse entries, through
// bbox_parse on images made by the builders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bbox_image_builder.h"
#include "bbox_log_fixture.h"
#include "bbox_parse_runner.h"
#include "bbox_rdr.h"

namespace {

using bbox_test::BlockSpec;
using bbox_test::ExcepId;
using bbox_test::Image;
using bbox_test::RdrImage;
using bbox_test::RdrRecord;

// The line of 50 equals signs under each section heading in bbox_info.txt. The tests compare it
// exactly, so a change of its length breaks them.
const std::string kRule = std::string(50, '=');

TEST(RdrImage, LengthAndMagicAreCheckedFirst)
{
    bbox_test::ParseRun run;
    RdrImage small;
    small.Img().Resize(6183);
    EXPECT_EQ(run.Run("rdr", small.Img()).exitStatus, 1);
    EXPECT_TRUE(run.Logged("invalid param, length[6183]."));
    RdrImage bad;
    // Top takes magic, version, area number and product name. The magic is wrong here, so the run
    // ends with status 1 and logs both the magic and the version 0x1.
    bad.Top(0x12345678, 1, 16, "robin");
    EXPECT_EQ(run.Run("rdr", bad.Img()).exitStatus, 1);
    EXPECT_TRUE(run.Logged("magic(0x12345678) and version(0x1) is wrong"));
    // Both failed runs share this output folder, so the one check covers them both.
    EXPECT_FALSE(run.Has("bbox"));
}

TEST(RdrImage, ALinkedOutputFolderIsRefusedWithNothingAtItsTarget)
{
    bbox_test::ParseRun run;
    // The .keep files exist to create both folders: /out has to be there before the link is placed
    // in it, and /target needs known contents for the comparison at the end.
    run.Root().WriteFile("/target/.keep", "");
    run.Root().WriteFile("/out/.keep", "");
    std::filesystem::create_symlink(run.Root().Path("/target"), run.Out() + "/bbox");
    RdrImage img;
    img.Top(0xDEAD8D8D, 0x77, 3, "robin");
    EXPECT_EQ(run.Run("rdr", img.Img()).exitStatus, 1);
    EXPECT_TRUE(run.Logged("path(" + run.Out() + "/bbox) is a link, refused."));
    std::vector<std::string> atTarget;
    // The listing is recursive, so a folder or file written through the link at any depth would
    // appear beside .keep.
    for (const auto &e : std::filesystem::recursive_directory_iterator(run.Root().Path("/target"))) {
        atTarget.push_back(e.path().filename().string());
    }
    EXPECT_EQ(atTarget, std::vector<std::string>{".keep"});
}

TEST(RdrImage, SmallestImageGivesTheHeadAndOsTexts)
{
    bbox_test::ParseRun run;
    RdrImage img;
    // The name has 24 characters, but the head text shows only the first 16, "robin-card-name-".
    img.Top(0xDEAD8D8D, 0x77, 3, "robin-card-name-too-long");
    ASSERT_EQ(run.Run("rdr", img.Img()).exitStatus, 0);
    std::string info = run.Read("bbox/bbox_info.txt");
    // rfind with position 0 finds a match only at the very start, so this is a starts-with test
    // and whatever follows the head is left open.
    EXPECT_EQ(info.rfind("product info:\n" + kRule + "\nproduct version\t 0x77\nproduct name\t robin-card-name-\n"
                         "area number\t 0x3\n",
                         0),
              0u)
        << info;
    EXPECT_TRUE(run.Has("bbox/os/os_info.txt"));
    // The image has no AP entry. That is only logged: the run still ends with 0 and os_info.txt is
    // still written.
    EXPECT_TRUE(run.Logged("no get ap ddr addr."));
}

TEST(RdrImage, InfoSections)
{
    bbox_test::ParseRun run;
    RdrImage img;
    img.Base(0x80020011, 1, 0x55, 54, 1, "20260102030405-000000006", "driver", "a driver fault");
    // The arguments are the event flag, the number of logged records and the ring position. The
    // first two are printed as they are.
    img.LogInfo(3, 5, 0);
    // The first field picks the line format: 1 gives "exception", 2 "undefined exception" with the
    // argument, 3 "recovery". Reason 54 and module 1 are printed by name, while 200 and 99 in the
    // third record have no name and become UNKNOWN.
    img.Record(0, RdrRecord{1, 0, 0x80020011, 54, 1, 0, "d0"});
    img.Record(1, RdrRecord{2, 1, 0x1234, 0, 0, 0x99, "d1"});
    img.Record(2, RdrRecord{3, 0, 0x80060022, 200, 99, 0, "d2"});
    // Kinds 0 and 9 produce no line, though both records lie within the five that are declared.
    img.Record(3, RdrRecord{0, 0, 0x1, 0, 0, 0, "normal"});
    img.Record(4, RdrRecord{9, 0, 0x1, 0, 0, 0, "other"});
    // The last argument of Area is the core id. Id 36 has no name and is listed as "(null)", id 0
    // is left out of the list, and id 20 is listed as BIOS.
    img.ApEntry(0).Area(1, 0x20001000, 0x100, 36).Area(2, 0x20002000, 0x40, 0).Area(3, 0x20003000, 0x80, 20);
    ASSERT_EQ(run.Run("rdr", img.Img()).exitStatus, 0);
    // The whole file is compared, so an extra, missing or reordered line in any section fails the
    // test.
    EXPECT_EQ(run.Read("bbox/bbox_info.txt"),
              "product info:\n" + kRule + "\nproduct version\t 0x1\nproduct name\t robin\narea number\t 0x10\n" +
                  "\ncurrent info:\n" + kRule +
                  "\nexcepid\t\t 0x80020011\ndev\t\t 0x1\narg\t\t 0x55\ncore\t\t 0x1\neType\t\t 0x36\n"
                  "module\t\t driver\ndesc\t\t a driver fault\ndate\t\t 20260102030405-000000006 UTC\n" +
                  "\nlog info (UTC time):\n" + kRule + "\nevent flag\t 3\nlog num\t\t 5\n" +
                  "system exception code[0x80020011]: Device[0], ModuleName[DRIVER], "
                  "ExceptionReason[DRIVER_EXCEPTION], TimeStamp [d0].\n"
                  "system undefined exception code[0x00001234]: Device[1], Arg[0x99], TimeStamp[d1].\n"
                  "system recovery code[0x80060022]: Device[0], ModuleName[UNKNOWN], ExceptionReason[UNKNOWN], "
                  "TimeStamp [d2].\n" +
                  "\narea info:\n" + kRule + "\n" + "AP             \t offset:0x20000000\t length:0x828\n" +
                  "(null)         \t offset:0x20001000\t length:0x100\n" +
                  "BIOS           \t offset:0x20003000\t length:0x80\n");
}

TEST(RdrImage, ExceptionLogRingOrder)
{
    bbox_test::ParseRun run;
    RdrImage img;
    // 60 records were logged into 50 slots, so the ring has wrapped. Position 57 falls on slot 57
    // % 50 = 7, which holds the oldest record; the expected order is therefore 7 to 49, then 0 to
    // 6.
    img.LogInfo(0, 60, 57);
    // Each record carries its slot number as its exception code, so the order of the codes in the
    // text is the order in which the slots were read.
    for (uint32_t slot = 0; slot < 50; ++slot) {
        img.Record(slot, RdrRecord{2, slot, slot, 0, 0, 0, "t"});
    }
    ASSERT_EQ(run.Run("rdr", img.Img()).exitStatus, 0);
    std::string info = run.Read("bbox/bbox_info.txt");
    size_t first = info.find("undefined exception code[0x00000007]");
    size_t wrap = info.find("undefined exception code[0x00000000]");
    size_t last = info.find("undefined exception code[0x00000006]");
    ASSERT_NE(first, std::string::npos);
    // 0x31 is 49, the last slot: it has to come after slot 7 and before the wrap to slot 0.
    EXPECT_LT(first, info.find("code[0x00000031]"));
    EXPECT_LT(info.find("code[0x00000031]"), wrap);
    EXPECT_LT(wrap, last);
    size_t lines = 0;
    for (size_t at = info.find("undefined"); at != std::string::npos; at = info.find("undefined", at + 1)) {
        ++lines;
    }
    // The order checks look at four slots only; the count shows that the walk goes round the ring
    // just once.
    EXPECT_EQ(lines, 50u);
}

// An image with the OS entry and the given module areas.
RdrImage WithModules()
{
    // Module offsets in these tests reach past 22000, hence an image of 32768 bytes. The AP entry
    // comes first because the module areas are placed relative to it.
    RdrImage img(32768);
    img.ApEntry(0);
    return img;
}

TEST(RdrModules, ControlBlocksAndTheirBlocks)
{
    RdrImage img = WithModules();
    // Of the three blocks only the second gives text. The first has an invalid exception id, and
    // the third starts at 4000, past the 600 bytes of the area. The second ends at 544 + 32 = 576
    // and fits.
    Image driver = bbox_test::ModuleCtrl({BlockSpec{0x1234, 512, 32, 0, 0}, BlockSpec{ExcepId(1), 544, 32, 5, 0},
                                          BlockSpec{ExcepId(1), 4000, 32, 0, 0}},
                                         0xFF, 600);
    driver.Text(512, "block zero").Text(544, "block one");
    img.Module(1, BBOX_DRIVER, 4096, driver);
    Image lpm = bbox_test::ProxyCtrl({BlockSpec{0x1234, 512, 27, 0, 0, true}, BlockSpec{0x1234, 512, 27, 0, 0, false}},
                                     9, 600);
    // Step n gets the value n, so a shifted or skipped byte would show in the text: step 27 must
    // read 0x1b.
    for (int i = 0; i < 27; ++i) {
        lpm.U8(512 + i, static_cast<uint8_t>(i + 1));
    }
    img.Module(2, BBOX_LPM, 8192, lpm);
    bbox_test::ParseRun run;
    ASSERT_EQ(run.Run("rdr", img.Img()).exitStatus, 0);
    std::string text = run.Read("bbox/driver.txt");
    EXPECT_EQ(text.find("block zero"), std::string::npos) << "an invalid exception id is skipped";
    EXPECT_EQ(text.rfind("block id: 1, exception id: 0x80020011, time: ", 0), 0u) << text;
    EXPECT_NE(text.find("driver info:\nblock one\n"), std::string::npos);
    // The start-up block is parsed (no header line, its id is not valid);
    // the declared nine blocks are read as six, the rest are empty.
    std::string lpmText = run.Read("bbox/lpm.txt");
    EXPECT_EQ(lpmText.rfind("start_step 1                    : 0x1\n", 0), 0u) << lpmText;
    EXPECT_NE(lpmText.find("start_step 27                   : 0x1b\n"), std::string::npos);
    // The second block has the same invalid id but no start-up flag, so it is skipped and no block
    // header is written.
    EXPECT_EQ(lpmText.find("block id"), std::string::npos);
}

TEST(RdrModules, EachCoreKind)
{
    RdrImage img = WithModules();
    Image pixa(64);
    pixa.Text(0, "media engine");
    img.Module(1, BBOX_PIXA, 4096, pixa);
    // This area is the bare 27 step bytes without a control block, each set to 2, and it is still
    // printed as start-up steps.
    img.Module(2, BBOX_LPM, 4096 + 1024, Image(27).Fill(0, 27, 2));
    // Nine bytes are split into two halves of 9 / 2 = 4, so the 'Z' at byte 8 lies in neither and
    // no atf.txt is written.
    Image tee(9);
    tee.Text(0, "tee").Text(4, "\0\0\0\0").U8(8, 'Z');
    img.Module(3, BBOX_TEEOS, 4096 + 2048, tee);
    Image ts(16);
    ts.Text(0, "ts raw");
    img.Module(4, BBOX_TS, 4096 + 3072, ts);
    Image emptyInfo = bbox_test::DdrModuleInfo(32, 0, 64);
    img.Module(5, BBOX_NETWORK, 4096 + 4096, emptyInfo);
    Image dp(12400);
    // The kbox text is read only when the magic at offset 0 matches; the text itself starts at
    // 12288, 112 bytes before the end of the area.
    dp.U32(0, 0x20190326).Text(12288, "kbox lines");
    img.Module(6, BBOX_AOS_DP, 4096 + 6144, dp);
    // From here each area starts where the one before it ends: 4096 + 6144 + 12400 = 22640, then
    // 22704 and 22720. The zero magic makes the parser skip the area with a log line, without
    // failing the run.
    img.Module(7, BBOX_AOS_CORE, 4096 + 6144 + 12400, Image(64));
    // Core id 4 has no parser. It is logged as unknown, and the area after it is still handled.
    img.Module(8, 4, 4096 + 6144 + 12464, Image(16));
    img.Module(9, BBOX_AOS_SD, 4096 + 6144 + 12480, Image(16));
    bbox_test::ParseRun run;
    ASSERT_EQ(run.Run("rdr", img.Img()).exitStatus, 0);
    EXPECT_EQ(run.Read("bbox/pixa.txt"), "pixa info:\nmedia engine\n");
    EXPECT_EQ(run.Read("bbox/lpm.txt").rfind("start_step 1                    : 0x2\n", 0), 0u);
    EXPECT_EQ(run.Read("bbox/teeos.txt"), "tee info:\ntee\n");
    EXPECT_FALSE(run.Has("bbox/atf.txt")) << "the second half (4 bytes) ends before the text at 8";
    EXPECT_TRUE(run.Logged("output item: offset[8], count[1], out of range: length(4) count(1)"));
    EXPECT_FALSE(run.Has("bbox/ts.txt")) << "a TS area without a control block is not parsed";
    EXPECT_EQ(run.Read("bbox/kbox.txt"), "os kbox info:\nkbox lines\n");
    EXPECT_TRUE(run.Logged("aos-core kbox magic[0x0] invalid, do not parse"));
    EXPECT_TRUE(run.Logged("[WARNING] os kbox magic[0x0] invalid, do not parse"));
    EXPECT_TRUE(run.Logged("unknown coreid[0x4]."));
}

TEST(RdrModules, TaskSchedulerAndBiosBlocks)
{
    RdrImage img = WithModules();
    // The task scheduler's proxy block: a normal block (raw characters) and
    // a start-up block (text).
    Image ts = bbox_test::ProxyCtrl({BlockSpec{ExcepId(3), 512, 6, 0, 0}, BlockSpec{0, 520, 16, 0, 0, true}}, 0xFF, 540);
    // The explicit length 6 keeps the zero byte inside the string. Normal blocks are written as
    // raw characters, so that byte must reach ts.txt, followed by an added newline.
    ts.Text(512, std::string("ab\0cd\n", 6)).Text(520, "starting");
    img.Module(1, BBOX_TS, 4096, ts);
    // The BIOS area with one exception record: its information block.
    Image bios(256);
    // The record holds the exception id at 40, the block offset 128 at 56 and the block length 32
    // at 60. The block ends at 160, inside the 256 bytes.
    bios.U32(0, 0xBABA0514).U32(40, ExcepId(20)).U32(56, 128).U32(60, 32).Text(128, "bios said this");
    img.Module(2, BBOX_BIOS, 8192, bios);
    bbox_test::ParseRun run;
    ASSERT_EQ(run.Run("rdr", img.Img()).exitStatus, 0);
    std::string ts_text = run.Read("bbox/ts.txt");
    EXPECT_NE(ts_text.find("ts info:\nab" + std::string(1, '\0') + "cd\n\n"), std::string::npos) << ts_text;
    EXPECT_NE(ts_text.find("ts start info:\nstarting\n"), std::string::npos) << ts_text;
    std::string biosText = run.Read("bbox/bios.txt");
    EXPECT_EQ(biosText.rfind("block id: 0, exception id: 0x80280011, time: ", 0), 0u) << biosText;
    EXPECT_NE(biosText.find("bios info:\nbios said this\n"), std::string::npos);
}

TEST(RdrModules, AreasAreTakenOnlyInsideTheImage)
{
    RdrImage img(8192);
    img.ApEntry(0);
    Image pixa(32);
    pixa.Text(0, "inside");
    // Same address as the OS area, below it, at the image end, and one
    // whose declared length runs past the image (cut to it).
    img.Area(1, RdrImage::kApBase, 32, BBOX_PIXA);
    img.Area(2, RdrImage::kApBase - 4096, 32, BBOX_DRIVER);
    img.Area(3, RdrImage::kApBase + 4096, 32, BBOX_DRIVER);
    // The offset counts from the OS area, which lies 4096 bytes into the image: 4096 + 4000 =
    // 8096. That leaves 96 of the 8192 bytes for a declared length of 0x100000, enough for the 32
    // bytes of text.
    img.Module(4, BBOX_PIXA, 4000, pixa, 0x100000);
    bbox_test::ParseRun run;
    ASSERT_EQ(run.Run("rdr", img.Img()).exitStatus, 0);
    EXPECT_EQ(run.Read("bbox/pixa.txt"), "pixa info:\ninside\n");
    EXPECT_FALSE(run.Has("bbox/driver.txt"));
}

TEST(RdrOtherAreas, LengthRules)
{
    struct Case {
        const char *kind;
        size_t len;
        const char *number;
        int exit;
        const char *message;
    };
    // Most rows sit on a limit. 49153 bytes fail on length, while 49152 pass it and fail later on
    // the type, which shows that length is checked first. Likewise ylog type 21 is refused as a
    // type, but 16 gets as far as the plaintext map.
    const Case cases[] = {
        {"hdr", 0x80001, "", 1, "data len invalid, now is 524289, at least 524288 bytes."},
        {"cdr-min", 49153, "67", 1, "data len invalid, 49153 bytes, out of range[1 - 49152]."},
        {"cdr-min", 49152, "67", 1, "invalid type 67 for plaintext map."},
        {"cdr-full", 0x500001, "68", 1, "out of range[1 - 5242880]."},
        {"ylog", 64, "21", 1, "invalid ylog log file type 21."},
        {"ylog", 64, "16", 1, "invalid type 16 for plaintext map."},
        {"mntn", 0x354, "12", 0, "bios_mntn"},
    };
    for (const Case &c : cases) {
        bbox_test::ParseRun run;
        EXPECT_EQ(run.Run(c.kind, Image(c.len), c.number).exitStatus, c.exit) << c.kind << " " << c.len;
        // "bios_mntn" is a marker and not a log message: this row succeeds, so its output file is
        // checked instead.
        if (std::string(c.message) == "bios_mntn") {
            EXPECT_NE(run.Read("mntn/bios_mntn.txt").find("bios_version"), std::string::npos);
        } else {
            EXPECT_TRUE(run.Logged(c.message)) << c.kind << " " << c.len;
        }
    }
    bbox_test::ParseRun ylog;
    testsupport::ProgramResult refused = ylog.Run("ylog", Image(64), "21");
    EXPECT_EQ(std::count(refused.out.begin(), refused.out.end(), '\n'), 1) << "no other message:\n" << refused.out;
    // This has to stand before the next run, which uses the same output folder and creates
    // log/ylog/debug for the accepted type 18.
    EXPECT_FALSE(ylog.Has("log"));
    ylog.Run("ylog", Image(64), "18");
    EXPECT_TRUE(ylog.Has("log/ylog/debug"));
}

TEST(RdrOtherAreas, FoldersThatAreLinksAreRefused)
{
    bbox_test::ParseRun run;
    ASSERT_EQ(::mkdir(run.Out().c_str(), 0700), 0);
    std::string elsewhere = run.Root().Root() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (run.Out() + "/bbox").c_str()), 0);
    EXPECT_EQ(run.Run("rdr", RdrImage().Img()).exitStatus, 1);
    EXPECT_TRUE(run.Logged("is a link, refused."));
    EXPECT_FALSE(run.Root().Exists("/elsewhere/bbox_info.txt"));
}

TEST(RdrOtherAreas, AnOutputFolderThatIsALinkFailsTheRunWithNothingBehindIt)
{
    // Parsers that log a text they could not write and still answer 0: the
    // program must not report success all the same.
    RdrImage rdr;
    rdr.Top(0xDEAD8D8D, 0x77, 3, "robin");
    struct Case {
        const char *kind;
        Image image;
        const char *link;  // below OUTDIR
    } cases[] = {
        {"klog", bbox_test::KlogRecordArea({{1000, "a line"}}), "log"},
        {"rdr", rdr.Img(), "bbox/os/regs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        bbox_test::ParseRun plain;
        // The plain run proves that the parser does write to this path. Without it, an empty link
        // target below could simply mean that the path was never used.
        ASSERT_EQ(plain.Run(c.kind, c.image).exitStatus, 0) << plain.Root().Root();
        ASSERT_TRUE(plain.Has(c.link)) << "the parser writes there";

        bbox_test::ParseRun run;
        std::string link = run.Out() + "/" + c.link;
        // Only the parents are created, because the last part of the path must stay free for the
        // link. For "bbox/os/regs" the link thus sits below two real folders.
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        std::string elsewhere = run.Root().Root() + "/elsewhere";
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
        ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
        EXPECT_EQ(run.Run(c.kind, c.image).exitStatus, 1);
        EXPECT_TRUE(run.Logged("path(" + link + ") is a link, refused."));
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    }
}

TEST(RdrOtherAreas, CommandLine)
{
    const std::string prog = testsupport::BuiltProgram("bbox_parse");
    testsupport::Sysroot root;
    root.WriteFile("/img", "abc");
    // In order: no arguments, no output folder, unknown kind, mntn without its number, rdr with a
    // number it does not take, a negative number, trailing characters after a number, a missing
    // image, and a folder as the image.
    const std::vector<std::vector<std::string>> bad = {
        {prog},
        {prog, "rdr", root.Path("/img")},
        {prog, "nope", root.Path("/img"), root.Path("/out")},
        {prog, "mntn", root.Path("/img"), root.Path("/out")},
        {prog, "rdr", root.Path("/img"), root.Path("/out"), "5"},
        {prog, "table", root.Path("/img"), root.Path("/out"), "-1"},
        {prog, "table", root.Path("/img"), root.Path("/out"), "0x1zz"},
        {prog, "rdr", root.Path("/missing"), root.Path("/out")},
        {prog, "rdr", root.Path("/"), root.Path("/out")},
    };
    for (const auto &argv : bad) {
        testsupport::ProgramResult r = testsupport::RunProgram(argv);
        EXPECT_EQ(r.exitStatus, 2) << argv.size() << " " << (argv.size() > 1 ? argv[1] : "");
        EXPECT_FALSE(r.err.empty());
    }
    // Arguments and input are checked before the output folder is made, so none of the refused
    // runs leaves one.
    EXPECT_FALSE(root.Exists("/out"));
    testsupport::ProgramResult ok =
        testsupport::RunProgram({prog, "table", root.Path("/img"), root.Path("/out"), "0x1"});
    EXPECT_EQ(ok.exitStatus, 0);
    // The number may be hexadecimal: 0x1 selects the driver text. Of the three bytes "abc" the
    // last is not printed.
    EXPECT_EQ(root.ReadFile("/out/driver.txt"), "driver info:\nab\n");
}

TEST(RdrNames, CoreAndReasonLookups)
{
    EXPECT_STREQ(BboxGetCoreName(2), "AP");
    EXPECT_STREQ(BboxGetCoreName(29), "SAFETYISLAND");
    // 0x103 & 0xFF is 3, the key of TS.
    EXPECT_STREQ(BboxGetCoreName(0x100 + 3), "TS") << "the low 8 bits are the key";
    EXPECT_EQ(BboxGetCoreName(36), nullptr);
    EXPECT_EQ(BboxGetCoreName(37), nullptr) << "the terminator is never matched";
    EXPECT_STREQ(BboxGetRebootReason(47), "HDR_EXCEPTION");
    EXPECT_STREQ(BboxGetRebootReason(139), "DEVICE_HBL_EXCEPTION");
    EXPECT_EQ(BboxGetRebootReason(96), nullptr);
    EXPECT_EQ(BboxGetRebootReason(255), nullptr);
    // Valid ids carry a core from 1 to 36. Core 36 passes here although it has no name above, so a
    // valid id does not guarantee a name.
    EXPECT_TRUE(BboxCheckExcepId(ExcepId(36)));
    EXPECT_FALSE(BboxCheckExcepId(ExcepId(37)));
    EXPECT_FALSE(BboxCheckExcepId(ExcepId(0)));
    EXPECT_FALSE(BboxCheckExcepId(0xC0020000u));
}

TEST(RdrJoint, CopiesModuleAreasThatFit)
{
    // BboxDdrdumpJointDump is called inside the test process, so the log is captured here and not
    // read from a program run.
    bbox_test::LogCapture log;
    RdrImage current(8192);
    current.ApEntry(0);
    // The area table is taken from the output image, the bytes from the current one at the same
    // offset. Address kApBase + 2048 is image offset 4096 + 2048 in both.
    current.Img().Fill(4096 + 2048, 64, 0xAB);
    RdrImage out(8192);
    out.ApEntry(0).Area(1, RdrImage::kApBase + 2048, 64, BBOX_PIXA);
    ASSERT_EQ(BboxDdrdumpJointDump(current.Img().Data(), out.Img().Data(), 8192), 0);
    EXPECT_EQ(out.Img().Data()[4096 + 2048], 0xAB);
    EXPECT_EQ(out.Img().Data()[4096 + 2048 + 63], 0xAB);
    // The byte just past the 64 declared ones is untouched.
    EXPECT_EQ(out.Img().Data()[4096 + 2048 + 64], 0);

    // An area past the image ends the walk and leaves the output whole.
    out.Area(2, RdrImage::kApBase + 4090, 64, BBOX_PIXA);
    // The area starts at 4096 + 4090 = 8186, so only 6 of its 64 bytes lie in the image. They are
    // marked with 0x11 because a failing memcpy_s can clear its destination; the mark must
    // survive.
    out.Img().Fill(4096 + 4090, 6, 0x11);
    EXPECT_EQ(BboxDdrdumpJointDump(current.Img().Data(), out.Img().Data(), 8192), -1);
    EXPECT_TRUE(log.Has("memcpy_s failed, ret(162)"));
    EXPECT_EQ(out.Img().Data()[8191], 0x11);
    // Without an AP entry there is no base to turn addresses into offsets, so the call returns -1.
    RdrImage noAp(8192);
    EXPECT_EQ(BboxDdrdumpJointDump(current.Img().Data(), noAp.Img().Data(), 8192), -1);
    EXPECT_TRUE(log.Has("ap addr error, NULL."));
}

}  // namespace
