// The committed fuzz seeds are what the image builders make today, so a
// change of a builder or layout shows up here instead of leaving the
// corpora behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(BboxCorpus, CommittedSeedsMatchTheBuilders)
{
    testsupport::Sysroot root;
    testsupport::ProgramResult r =
        testsupport::RunProgram({testsupport::BuiltProgram("bbox_make_corpus"), root.Path("/corpus")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    fs::path committed = testsupport::SourcePath("bbox/fuzz/corpus");
    size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(root.Path("/corpus"))) {
        if (!entry.is_regular_file()) {
            continue;
        }
        fs::path rel = fs::relative(entry.path(), root.Path("/corpus"));
        ASSERT_TRUE(fs::exists(committed / rel)) << rel << ": run bbox_make_corpus bbox/fuzz/corpus";
        EXPECT_EQ(Slurp(entry.path()), Slurp(committed / rel)) << rel << ": run bbox_make_corpus bbox/fuzz/corpus";
        ++files;
    }
    EXPECT_GE(files, 6u);
}

}  // namespace
