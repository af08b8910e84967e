// The sample images the build ships for bbox_parse: made by
// `bbox_make_corpus --samples` in a scratch folder, each run through the real
// bbox_parse with the command docs/samples.md gives, its status and main text
// checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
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

// Every file below `dir`, relative to it.
std::set<std::string> FilesBelow(const std::string &dir)
{
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory()) {
            files.insert(std::filesystem::relative(it->path(), dir).string());
        }
    }
    return files;
}

TEST(BboxSamples, AnOutputLostAtThePathLimitFailsTheRun)
{
    // Output folders whose absolute paths are around the longest path the
    // parsers can name: whichever folder or file no longer fits, in
    // whichever parser, the run exits 1 when anything it writes with a
    // short folder is missing (2 when OUTDIR itself can not be made).
    testsupport::Sysroot root;
    const std::string samples = root.Path("/samples");
    testsupport::ProgramResult made = testsupport::RunProgram({testsupport::BuiltProgram("bbox_make_corpus"), "--samples", samples});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    auto run = [&](const SampleCase &c, const std::string &out) {
        std::vector<std::string> argv = {testsupport::BuiltProgram("bbox_parse"), c.kind,
                                         samples + "/" + c.kind + "/" + c.image, out};
        if (c.number[0] != '\0') {
            argv.push_back(c.number);
        }
        return testsupport::RunProgram(argv);
    };
    const std::string base = root.Path("/long");
    for (const SampleCase &c : kSamples) {
        const std::string shortOut = root.Path(std::string("/short-") + c.kind);
        testsupport::ProgramResult whole = run(c, shortOut);
        ASSERT_EQ(whole.exitStatus, c.exitStatus) << c.kind << "\n" << whole.out;
        const std::set<std::string> expected = FilesBelow(shortOut);
        for (size_t length = 235; length <= 262; ++length) {
            SCOPED_TRACE(std::string(c.kind) + ", output folder of " + std::to_string(length) + " characters");
            // base/<kind>-<length>/ then one more folder filling the length.
            std::string out = base + "/" + c.kind + "-" + std::to_string(length);
            ASSERT_LT(out.size() + 2, length);
            out += "/" + std::string(length - out.size() - 1, 'd');
            ASSERT_EQ(out.size(), length);
            testsupport::ProgramResult r = run(c, out);
            const std::set<std::string> got = FilesBelow(out);
            if (!std::filesystem::is_directory(out)) {
                // OUTDIR itself can not be made: refused as a bad command line.
                EXPECT_EQ(r.exitStatus, 2) << r.out;
                EXPECT_TRUE(got.empty());
            } else if (got != expected) {
                EXPECT_EQ(r.exitStatus, 1) << r.out;
            } else {
                EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out;
            }
            EXPECT_TRUE(std::includes(expected.begin(), expected.end(), got.begin(), got.end())) << r.out;
        }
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
