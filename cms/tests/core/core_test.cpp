// The library's frame: the verify context and its tags, the input limits,
// the lists and the logger, seen through recording callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cmsvk_internal.h"
#include "recording_callbacks.h"

namespace {

using cmstest::LoggedEntries;

// The log list and the allocation countdown are process-wide, so every test here relies on this
// fixture to start with an empty log and no pending failure. Tests that index LoggedEntries() from
// 0 or check its size would otherwise see entries left by an earlier test.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoggedEntries().clear();
        cmstest::FailAllocation(0);
        // Process id and test name together keep runs apart: two processes running the same test
        // at once get different folders, and neither removes the other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("cms_core_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        // A test may end before its countdown is spent, for instance on a failed ASSERT, so it is
        // disarmed here as well.
        cmstest::FailAllocation(0);
        std::filesystem::remove_all(dir_);
    }
    std::string WriteFile(const std::string &name, size_t size)
    {
        std::string path = (dir_ / name).string();
        // The stream is a temporary that dies at the end of this statement, so the file is flushed
        // and closed before the path reaches a reader.
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }
    std::filesystem::path dir_;
};

CmsvkCreateCtxParams Params(uint64_t size)
{
    CmsvkCreateCtxParams p{};
    p.size = size;
    return p;
}

TEST_F(CoreTest, CreatesContextsOnlyWithTheRightParameterSize)
{
    EXPECT_EQ(sizeof(CmsvkCreateCtxParams), 72u);
    // The sizes 71 and 73 sit one byte either side of the accepted 72. Only the size the caller
    // claims changes, not the structure itself, and a refusal must leave the output pointer null.
    for (uint64_t size : {71u, 73u, 0u}) {
        CmsvkVrfCtx *ctx = nullptr;
        CmsvkCreateCtxParams p = Params(size);
        EXPECT_EQ(CmsvkVerifyCreateCtx(&ctx, &p), CMSVK_ERR_SIZE_TAG) << size;
        EXPECT_EQ(ctx, nullptr);
    }
    CmsvkCreateCtxParams p = Params(72);
    CmsvkVrfCtx *ctx = nullptr;
    EXPECT_EQ(CmsvkVerifyCreateCtx(nullptr, &p), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkVerifyCreateCtx(&ctx, nullptr), CMSVK_ERR_PARAM);
    ASSERT_EQ(CmsvkVerifyCreateCtx(&ctx, &p), CMSVK_OK);
    EXPECT_EQ(ctx->sizeTag, CMSVK_CTX_SIZE_TAG);
    EXPECT_EQ(ctx->usageType, 1u);
    EXPECT_EQ(ctx->verifyTime, 0);
    EXPECT_NE(ctx->store, nullptr);
    EXPECT_EQ(CmsvkVrfCtxFree(ctx), CMSVK_OK);
    EXPECT_EQ(CmsvkVrfCtxFree(nullptr), CMSVK_ERR_PARAM);
}

TEST_F(CoreTest, FailedStoreAllocationFreesTheContext)
{
    CmsvkCreateCtxParams p = Params(72);
    CmsvkVrfCtx *ctx = nullptr;
    cmstest::FailAllocation(2);  // the context succeeds, its store does not
    EXPECT_EQ(CmsvkVerifyCreateCtx(&ctx, &p), CMSVK_ERR_NO_MEMORY);
    EXPECT_EQ(ctx, nullptr);
}

TEST_F(CoreTest, ChecksTheContextTag)
{
    CmsvkCreateCtxParams p = Params(72);
    CmsvkVrfCtx *ctx = nullptr;
    ASSERT_EQ(CmsvkVerifyCreateCtx(&ctx, &p), CMSVK_OK);
    EXPECT_EQ(CmsvkSetSignatureUsageType(nullptr, 1), CMSVK_ERR_NULL_CTX);
    EXPECT_EQ(CmsvkSetSignatureUsageType(ctx, 3), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkSetSignatureUsageType(ctx, 2), CMSVK_OK);
    EXPECT_EQ(ctx->usageType, 2u);
    ctx->sizeTag = 1;
    EXPECT_EQ(CmsvkSetSignatureUsageType(ctx, 1), CMSVK_ERR_SIZE_TAG);
    // The tag is restored before the free, which is expected to succeed and so needs an intact
    // context.
    ctx->sizeTag = CMSVK_CTX_SIZE_TAG;
    EXPECT_EQ(CmsvkVrfCtxFree(ctx), CMSVK_OK);
    EXPECT_STREQ(CmsvkGetVersion(), "Signature Verify VK Library 21.0.1");
}

TEST_F(CoreTest, LimitsInputBuffers)
{
    // The limit is inclusive: 2000000 bytes pass and one more is refused. The single log entry
    // below also shows that the accepted length logged nothing.
    EXPECT_EQ(InternalCheckBufLen(2000000), CMSVK_OK);
    EXPECT_EQ(InternalCheckBufLen(2000001), CMSVK_ERR_BUF_TOO_LARGE);
    ASSERT_EQ(LoggedEntries().size(), 1u);
    EXPECT_EQ(LoggedEntries()[0].func, "InternalCheckBufLen");
    EXPECT_EQ(LoggedEntries()[0].code, CMSVK_ERR_BUF_TOO_LARGE);
}

TEST_F(CoreTest, ReadsWholeFilesWithinTheLimits)
{
    struct Case {
        size_t size;
        uint32_t code;
    };
    for (Case c : {Case{0, CMSVK_ERR_FILE_EMPTY}, Case{2000001, CMSVK_ERR_FILE_TOO_LARGE}, Case{2000000, CMSVK_OK},
                   Case{1, CMSVK_OK}}) {
        std::string path = WriteFile("f" + std::to_string(c.size), c.size);
        uint8_t *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(InternalReadFile(path.c_str(), &buf, &len), c.code) << c.size;
        // Only a successful read hands over a buffer, and the caller then owns it and releases it
        // with CmsvkFree.
        if (c.code == CMSVK_OK) {
            EXPECT_EQ(len, c.size);
            CmsvkFree(buf);
        }
    }
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    // An empty path is refused as a bad argument, while a path to a missing file gives an open
    // error. The size cases above may have logged too, so these checks look at the last entry.
    EXPECT_EQ(InternalReadFile("", &buf, &len), CMSVK_ERR_PARAM);
    EXPECT_EQ(LoggedEntries().back().message, "Empty file path.");
    EXPECT_EQ(InternalReadFile((dir_ / "missing").c_str(), &buf, &len), CMSVK_ERR_FILE_OPEN);
    EXPECT_EQ(LoggedEntries().back().message, "Can not open file.");
}

TEST_F(CoreTest, ListsHoldSixteen)
{
    CmsvkList list{};
    // The list stores addresses and never needs the values, so the array can stay uninitialised.
    // Items 0 to 15 fill the list, and items[16] is the seventeenth, which must be refused without
    // changing the count.
    int items[17];
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(CmsvkListAdd(&list, &items[i]), CMSVK_OK);
    }
    EXPECT_EQ(CmsvkListAdd(&list, &items[16]), CMSVK_ERR_LIST_FULL);
    EXPECT_EQ(list.count, 16);
    EXPECT_EQ(list.items[15], &items[15]);
    EXPECT_EQ(CmsvkListAdd(nullptr, &items[0]), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkListAdd(&list, nullptr), CMSVK_ERR_PARAM);
    // A lambda without captures converts to a plain function pointer, and it can still reach a
    // static. The separate reset matters because the initialiser runs once per process, even if
    // the test is repeated.
    static int freed = 0;
    freed = 0;
    CmsvkListFree(&list, [](void *) { freed++; });
    EXPECT_EQ(freed, 16);
    EXPECT_EQ(list.count, 0);
}

TEST_F(CoreTest, SortKeepsEqualElementsInOrder)
{
    struct Item {
        int key;
        int id;
    };
    Item items[] = {{1, 0}, {3, 1}, {1, 2}, {2, 3}, {3, 4}};
    CmsvkList list{};
    for (Item &it : items) {
        ASSERT_EQ(CmsvkListAdd(&list, &it), CMSVK_OK);
    }
    // Highest key first, as the CRL candidates are ranked.
    CmsvkListSort(&list, [](const void *a, const void *b) {
        // The result is positive when b has the higher key, which puts b first. Swapping the
        // operands would sort lowest first.
        return static_cast<int32_t>(static_cast<const Item *>(b)->key - static_cast<const Item *>(a)->key);
    });
    // Keys 1, 3, 1, 2, 3 sort to 3, 3, 2, 1, 1. Among equal keys the earlier insertion stays
    // ahead: id 1 before 4, and id 0 before 2.
    const int expectedIds[] = {1, 4, 3, 0, 2};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(static_cast<Item *>(list.items[i])->id, expectedIds[i]) << i;
    }
}

TEST_F(CoreTest, LoggerFiltersLevelsAndCutsLongMessages)
{
    // Each of these calls has one reason to be dropped: level 2, level 3, a missing tag, a missing
    // function name.
    CmsvkLogCallback(2, CMSVK_LOG_TAG, 1, "F", 0, "dropped");
    CmsvkLogCallback(3, CMSVK_LOG_TAG, 1, "F", 0, "dropped");
    CmsvkLogCallback(0, nullptr, 1, "F", 0, "dropped");
    CmsvkLogCallback(0, CMSVK_LOG_TAG, 1, nullptr, 0, "dropped");
    EXPECT_TRUE(LoggedEntries().empty());

    CmsvkLogCallback(1, CMSVK_LOG_TAG, 7, "Func", 0x88000001u, "value %d", 42);
    ASSERT_EQ(LoggedEntries().size(), 1u);
    EXPECT_EQ(LoggedEntries()[0].level, 1u);
    EXPECT_EQ(LoggedEntries()[0].message, "value 42");

    std::string longText(3000, 'a');
    // The long text comes in through %s, so the cut is seen on the formatted message, not on the
    // format string. Of 3000 characters, 2047 remain.
    CmsvkLogCallback(0, CMSVK_LOG_TAG, 7, "Func", 0, "%s", longText.c_str());
    ASSERT_EQ(LoggedEntries().size(), 2u);
    EXPECT_EQ(LoggedEntries()[1].message, std::string(2047, 'a'));

    CmsvkLogCallback(0, CMSVK_LOG_TAG, 7, "Func", 0, nullptr);
    EXPECT_EQ(LoggedEntries().back().message, "");
}

TEST_F(CoreTest, LoggerWithoutMemoryStillReports)
{
    // The next allocation is the logger's own. It first reports that failure under its own code,
    // then still delivers the caller's entry with code 5, but with the format unexpanded: "text
    // %d" instead of "text 1".
    cmstest::FailAllocation(1);
    CmsvkLogCallback(0, CMSVK_LOG_TAG, 7, "Func", 5, "text %d", 1);
    ASSERT_EQ(LoggedEntries().size(), 2u);
    EXPECT_EQ(LoggedEntries()[0].message, "Allocate memory for log message failed.");
    EXPECT_EQ(LoggedEntries()[0].code, CMSVK_ERR_NO_MEMORY);
    EXPECT_EQ(LoggedEntries()[1].message, "text %d");
    EXPECT_EQ(LoggedEntries()[1].code, 5u);
}

}  // namespace
