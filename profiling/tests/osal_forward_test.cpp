// The exported OS calls, seen the way an outside caller sees them: in the
// shared library's dynamic symbol table and through dlopen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

// Names the C functions that the shared library must export, and checks them from outside in two
// ways. The first test compares this table with the library's dynamic symbols; the second has a
// separate program load the library and call a few of them. A new export needs an entry here and a
// change to both counts below.
const char *const kForwarders[] = {
    "OsalSleep", "OsalGetPid", "OsalGetTid", "OsalSocket", "OsalBind", "OsalListen", "OsalAccept",
    "OsalConnect", "OsalSocketSend", "OsalSocketRecv", "OsalGetErrorCode", "OsalCreateProcess",
    "OsalCreateTaskWithThreadAttr", "OsalWaitPid", "OsalJoinTask", "OsalGetTickCount", "OsalGetFileSize",
    "OsalGetDiskFreeSpace", "OsalIsDir", "OsalAccess2", "OsalAccess", "OsalDirName", "OsalBaseName",
    "OsalGetCwd", "OsalMkdir", "OsalChmod", "OsalChdir", "OsalScandir", "OsalScandirFree", "OsalRmdir",
    "OsalUnlink", "OsalRealPath", "OsalGetErrorFormatMessage", "OsalStatGet", "OsalGetEnv", "OsalOpen",
    "OsalClose", "OsalWrite", "OsalSetCurrentThreadName", "OsalGetOptInd", "OsalGetOptArg", "OsalGetOsName",
    "OsalDlopen", "OsalDlsym", "OsalDlclose", "OsalDlerror", "OsalGetOptLong", "OsalGetOsVersion",
    "OsalGetCpuInfo", "OsalCpuInfoFree", "OsalGetLocalTime", "OsalGetTimeOfDay",
};

TEST(DevprofExports, FiftyTwoUnmangledOsalNames)
{
    ASSERT_EQ(std::size(kForwarders), 52u);
    auto names = testsupport::DefinedDynamicSymbols(testsupport::BuiltLibrary("libzentra_devprof.so"));
    ASSERT_FALSE(names.empty());
    size_t osal = 0;
    // Counts names that begin with "Osal". A C++ mangled name begins with "_Z" and would be left
    // out. The count together with the lookup of each table entry makes the two sets equal, so an
    // extra export fails as well as a missing one.
    for (const auto &n : names) {
        osal += n.rfind("Osal", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(osal, 52u);
    for (const char *n : kForwarders) {
        EXPECT_TRUE(names.count(n)) << "missing export " << n;
    }
}

TEST(LoadedDevprof, ForwardersAnswerAsTheOsLayer)
{
    testsupport::Sysroot tree;
    tree.WriteFile("/file", "x");
    auto r = testsupport::RunProgram({testsupport::BuiltProgram("devprof_load_probe"),
                                      testsupport::BuiltLibrary("libzentra_devprof.so"), tree.Root(),
                                      tree.Path("/file")});
    // Stops here on a failed run, showing the program's error output instead of a confusing text
    // difference.
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out,
              "OsalSleep(0) -2\n"
              "OsalIsDir(folder) 0\n"
              "OsalIsDir(file) -1\n"
              "OsalIsDir(null) -2\n"
              "OsalDlopen(libc) handle\n"
              "OsalDlsym(strlen) address\n"
              "OsalDlsym(missing) null\n"
              "OsalDlclose 0\n");
}

}  // namespace
