// The sample images the build ships for bbox_parse: made by
// `bbox_make_corpus --samples` in a scratch folder, each run through the real
// bbox_parse with the command docs/samples.md gives, its status and main text
// checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

struct SampleCase {
    const char *kind;
    const char *image;   // below <samples>/<kind>/
    const char *number;  // "" for none
    int exitStatus;
    const char *outFile;  // the main text, below OUTDIR; "" when none is written
    const char *text;     // in that file, or in the log when there is no file
};

const SampleCase kSamples[] = {
    {"rdr", "image", "", 0, "bbox/bbox_info.txt", "product name\t robin"},
    {"hdr", "snapshot", "", 0, "snapshot/hdr.log", "[BIOS info]:\nbios log\n"},
    {"klog", "area", "", 0, "log/kernel.log", "[ 1234.567890] first line\n[    2.000000] second line\n"},
    {"ap", "area", "", 0, "os_info.txt", "device num\t0x1"},
    {"mntn", "bios-sram", "12", 0, "mntn/bios_mntn.txt", "boot_start_ts                   : 0x4d2"},
    {"log", "driver", "1", 0, "log/driver.txt", "driver info:\ndriver log text\n"},
    {"ylog", "debug", "18", 1, "", "invalid type 18 for plaintext map."},
    {"cdr-min", "area", "69", 1, "", "invalid type 69 for plaintext map."},
    {"cdr-full", "area", "68", 1, "", "invalid type 68 for plaintext map."},
    {"table", "lpm", "3", 0, "lpm.txt", "lpm info: exception text from the controller\n"},
    {"module", "driver", "1", 0, "bbox/driver.txt", "driver info:\ndriver block\n"},
};

TEST(BboxSamples, EveryKindParsesWithItsDocumentedStatus)
{
    testsupport::Sysroot root;
    const std::string samples = root.Path("/samples");
    testsupport::ProgramResult made = testsupport::RunProgram({testsupport::BuiltProgram("bbox_make_corpus"), "--samples", samples});
    ASSERT_EQ(made.exitStatus, 0) << made.err;

    for (const SampleCase &c : kSamples) {
        const std::string out = root.Path(std::string("/out-") + c.kind);
        std::vector<std::string> argv = {testsupport::BuiltProgram("bbox_parse"), c.kind,
                                         samples + "/" + c.kind + "/" + c.image, out};
        if (c.number[0] != '\0') {
            argv.push_back(c.number);
        }
        testsupport::ProgramResult run = testsupport::RunProgram(argv);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.kind << "\n" << run.out << run.err;
        if (c.outFile[0] == '\0') {
            EXPECT_NE(run.out.find(c.text), std::string::npos) << c.kind << "\n" << run.out;
            continue;
        }
        const std::string rel = std::string("/out-") + c.kind + "/" + c.outFile;
        ASSERT_TRUE(root.Exists(rel)) << c.kind << "\n" << run.out;
        EXPECT_NE(root.ReadFile(rel).find(c.text), std::string::npos) << c.kind << "\n" << root.ReadFile(rel);
    }
}

TEST(BboxSamples, AFolderThatCanNotBeMadeFailsLoudly)
{
    testsupport::Sysroot root;
    root.WriteFile("/file", "x");
    testsupport::ProgramResult blocked =
        testsupport::RunProgram({testsupport::BuiltProgram("bbox_make_corpus"), "--samples", root.Path("/file")});
    EXPECT_EQ(blocked.exitStatus, 1);
    EXPECT_NE(blocked.err.find("bbox_make_corpus: "), std::string::npos) << blocked.err;
}

}  // namespace
