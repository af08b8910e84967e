// The file, process, time and system functions are exported by the shared
// library under exactly these names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testsupport/run_program.h"

namespace {

// Names are compared as exact text, so uneven spellings such as mmOpenNamePipe are part of the
// interface and must stay as they are. A function that lost its C linkage would appear under a
// mangled name and count as missing.
const char *const FILE_FUNCTIONS[] = {
    "mmOpen", "mmOpen2", "mmClose", "mmCloseFile", "mmRead", "mmWrite", "mmReadFile",
    "mmWriteFile", "mmOpenFile", "mmLseek", "mmFtruncate", "mmDup", "mmDup2", "mmFsync",
    "mmFsync2", "mmFileno", "mmIoctl", "mmUmask", "mmStatGet", "mmStat64Get", "mmFStatGet",
    "mmGetFileSize", "mmIsDir", "mmAccess2", "mmAccess", "mmMkdir", "mmRmdir", "mmUnlink",
    "mmChmod", "mmChdir", "mmGetCwd", "mmGetRealPath", "mmRealPath", "mmDirName", "mmBaseName",
    "mmScandir", "mmScandir2", "mmScandirFree", "mmScandirFree2", "mmMmap", "mmMunMap",
    "mmShmOpen", "mmShmUnlink", "mmCreateNamedPipe", "mmOpenNamePipe", "mmCloseNamedPipe",
    "mmCreatePipe", "mmOpenPipe", "mmClosePipe", "mmPopen", "mmPclose", "mmCreateProcess",
    "mmWaitPid",
};

// The same holds here for mmSetOpOpt, whose spelling differs from its neighbours.
const char *const SYS_FUNCTIONS[] = {
    "mmGetTimeOfDay", "mmGetLocalTime", "mmGetSystemTime", "mmLocalTimeR", "mmGetTickCount",
    "mmSleep", "mmGetEnv", "mmSetEnv", "mmGetOsType", "mmGetOsName", "mmGetOsVersion",
    "mmGetMac", "mmGetMacFree", "mmGetCpuInfo", "mmCpuInfoFree", "mmGetPageSize",
    "mmGetDiskFreeSpace", "mmGetErrorFormatMessage", "mmStrTokR", "mmGetOpt", "mmGetOptLong",
    "mmGetOptArg", "mmSetOptArg", "mmGetOptInd", "mmSetOptInd", "mmGetOptErr", "mmSetOptErr",
    "mmGetOptOpt", "mmSetOpOpt", "mmDlopen", "mmDlsym", "mmDlclose", "mmDlerror",
};

using testsupport::DefinedDynamicSymbols;

TEST(FileSysExportsTest, EveryFunctionIsExported)
{
    // The fixed counts catch an entry dropped from a table by accident, which the loops below
    // could not notice. Adding or removing a function means changing the table and its number
    // together.
    EXPECT_EQ(std::size(FILE_FUNCTIONS), 53u);
    EXPECT_EQ(std::size(SYS_FUNCTIONS), 33u);
    auto names = DefinedDynamicSymbols(testsupport::BuiltLibrary("libportos.so"));
    for (const char *n : FILE_FUNCTIONS) {
        // Each failure names its function and the loop goes on, so one run lists all the missing
        // names.
        EXPECT_TRUE(names.count(n)) << "missing export " << n;
    }
    for (const char *n : SYS_FUNCTIONS) {
        EXPECT_TRUE(names.count(n)) << "missing export " << n;
    }
    // The parser's file entry is for tests only.
    EXPECT_FALSE(names.count("portos_internal_cpuinfo_from_file"));
}

}  // namespace
