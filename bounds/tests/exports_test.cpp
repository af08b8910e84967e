/*
 * Compares the dynamic symbols defined by the built libboundsafe.so with a fixed set of names. The
 * sets must be equal, so a leaked helper fails as surely as a missing function, and adding or
 * removing an export needs a matching change here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testsupport/run_program.h"

namespace {

// The library's whole interface: nothing more may be exported.
const std::set<std::string> kInterface = {
    "memcpy_s", "memmove_s", "memset_s", "memcpy_sOptAsm", "memcpy_sOptTc", "memset_sOptAsm",
    "memset_sOptTc", "strcpy_s", "strncpy_s", "strcat_s", "strncat_s", "strtok_s", "gets_s",
    "strcpy_error", "strncpy_error", "sprintf_s", "vsprintf_s", "snprintf_s", "vsnprintf_s",
    "snprintf_truncated_s", "vsnprintf_truncated_s", "SecVsnprintfImpl", "sscanf_s", "vsscanf_s",
    "scanf_s", "vscanf_s", "fscanf_s", "vfscanf_s", "SecInputS", "SecClearDestBuf",
};

using testsupport::DefinedDynamicSymbols;

TEST(Exports, LibraryExportsExactlyItsInterface)
{
    EXPECT_EQ(DefinedDynamicSymbols(testsupport::BuiltLibrary("libboundsafe.so")), kInterface);
}

}  // namespace
