// The exported OS calls, seen the way an outside caller sees them: in the
// shared library's dynamic symbol table and through dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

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
    for (const auto &n : names) {
        osal += n.rfind("Osal", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(osal, 52u);
    for (const char *n : kForwarders) {
        EXPECT_TRUE(names.count(n)) << "missing export " << n;
    }
}

class LoadedDevprof : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle_ = dlopen(testsupport::BuiltLibrary("libzentra_devprof.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    template <typename F>
    F Fn(const char *name)
    {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    void *handle_ = nullptr;
};

TEST_F(LoadedDevprof, ForwardersAnswerAsTheOsLayer)
{
    auto sleep = Fn<int32_t (*)(uint32_t)>("OsalSleep");
    auto isDir = Fn<int32_t (*)(const char *)>("OsalIsDir");
    auto dlopenFn = Fn<void *(*)(const char *, int32_t)>("OsalDlopen");
    auto dlsymFn = Fn<void *(*)(void *, const char *)>("OsalDlsym");
    auto dlcloseFn = Fn<int32_t (*)(void *)>("OsalDlclose");
    ASSERT_TRUE(sleep && isDir && dlopenFn && dlsymFn && dlcloseFn);

    EXPECT_EQ(sleep(0), -2);

    testsupport::Sysroot tree;
    tree.WriteFile("/file", "x");
    EXPECT_EQ(isDir(tree.Root().c_str()), 0);
    EXPECT_EQ(isDir(tree.Path("/file").c_str()), -1);
    EXPECT_EQ(isDir(nullptr), -2);

    void *libc = dlopenFn("libc.so.6", RTLD_NOW);
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(dlsymFn(libc, "strlen"), nullptr);
    EXPECT_EQ(dlsymFn(libc, "no_such_function_here"), nullptr);
    EXPECT_EQ(dlcloseFn(libc), 0);
}

}  // namespace
