// libmediaapi as its callers see it: the exported names and what the stubs
// answer.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "media_api.h"
#include "testsupport/run_program.h"

namespace {

// Compares the built library's dynamic symbols with a checked-in list, then calls a sample of the
// stubs directly. This helper turns both the list and the tool output into sets of non-empty
// lines, so order and repeats do not matter. Repeats do occur: a constructor's complete and base
// variants demangle to the same text.
std::set<std::string> Lines(const std::string &text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.insert(line);
        }
    }
    return lines;
}

// `nm -DC --defined-only` equals the checked-in list: the signatures are the
// interface, and no bounds-checked name is exported.
TEST(MediaApi, ExportsExactlyTheCheckedInSignatures)
{
    std::ifstream listFile(testsupport::SourcePath("aux/mediaapi/mediaapi.symbols"));
    ASSERT_TRUE(listFile.good());
    std::set<std::string> expected = Lines(std::string(std::istreambuf_iterator<char>(listFile), {}));
    auto r = testsupport::RunProgram({"/usr/bin/nm", "-DC", "--defined-only", testsupport::BuiltLibrary("libmediaapi.so")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::set<std::string> exported;
    for (const std::string &line : Lines(r.out)) {
        // Sixteen address digits, a space, the type letter and a space make 19 characters, so the
        // name starts at index 19. A shorter line is kept whole and shows up as a mismatch.
        exported.insert(line.size() > 19 ? line.substr(19) : line);  // "<address> <type> "
    }
    // The clang sanitizer build's own additions, named the way nm -C names them.
    std::string added;
    for (const std::string &name : testsupport::DefinedDynamicSymbols(testsupport::BuiltLibrary("libmediaapi.so"))) {
        if (testsupport::SanitizerBuildExport(name)) {
            added += name + "\n";
        }
    }
    // The names collected here are mangled but the exported set is demangled, so they go through
    // c++filt before they can be erased from it.
    if (!added.empty()) {
        testsupport::ProgramOptions demangle;
        demangle.stdinText = added;
        auto names = testsupport::RunProgram({"/usr/bin/c++filt"}, demangle);
        ASSERT_EQ(names.exitStatus, 0) << names.err;
        for (const std::string &name : Lines(names.out)) {
            exported.erase(name);
        }
    }
    EXPECT_EQ(exported, expected);
    // Also guards the list itself: if one of these names were added to both the library and the
    // list, the comparison above would still pass.
    for (const char *name : {"memcpy_s", "memset_s", "strcpy_s", "strncpy_s", "strncat_s", "sprintf_s"}) {
        EXPECT_EQ(exported.count(name), 0u) << name;
    }
}

TEST(MediaApi, StubsAnswerTheirFixedResults)
{
    // An arbitrary non-null value that is never dereferenced; it only shows whether a stub writes
    // to the handle.
    IPIXAAPI *handle = reinterpret_cast<IPIXAAPI *>(0x1234);
    EXPECT_EQ(CreatePixaApi(handle), 0);
    EXPECT_EQ(handle, reinterpret_cast<IPIXAAPI *>(0x1234)) << "the handle is left as it was";
    EXPECT_EQ(CreateVdecApi(handle, 3), 0);
    EXPECT_EQ(VdecCtl(handle, 1, nullptr, 3), 0);
    EXPECT_EQ(RunVenc(1, nullptr), 0);

    FrameData frame;
    frame.SetCompressStatus(false);
    EXPECT_TRUE(frame.IsCompressData());
    frame.SetChanId(9);
    EXPECT_EQ(frame.ChanId(), 0);
    EXPECT_EQ(frame.OutBuffer(), nullptr);

    VdecInMsg msg;
    msg.SetKoaiDataSp(std::shared_ptr<KOAI_DATA_SP>());
    EXPECT_EQ(msg.KoaiDataSp(), nullptr);
    // Checked besides the null comparison because a shared_ptr can hold a null pointer and still
    // share ownership.
    EXPECT_EQ(msg.KoaiDataSp().use_count(), 0) << "owns nothing";
    msg.SetEos(true);
    EXPECT_FALSE(msg.IsEos());
    EXPECT_EQ(msg.FrameReturn(), nullptr);

    AutoBuffer buffer;
    EXPECT_EQ(buffer.allocBuffer(64), nullptr);
    JpegCalBackFree a;
    JpegCalBackFree b(a);
    EXPECT_EQ(&(b = a), &a) << "assignment hands back its argument";
}

}  // namespace
