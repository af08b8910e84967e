// The locked FIFO list and its helpers.
#include "zdiag_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "trace_log_capture.h"
#include "zdiag_utils.h"

namespace {

// Drives the list through insertion, lookup, removal and destruction, and checks the log lines of
// refused calls. Destroying a list frees the data still queued in it, so the tests that queue
// addresses of local variables empty the list first; only the destroy test leaves heap blocks
// inside. This counter is shared state: CountElement raises it, and the test that reads it sets it
// to 0 beforehand.
int g_elementCalls = 0;

// Never touches the element, so it can be handed pointers to locals.
ZdiagStatus CountElement(void *)
{
    g_elementCalls++;
    return 0;
}

TEST(ZdiagList, InsertTakeOutIsFirstInFirstOut)
{
    ZdiagList list;
    ASSERT_EQ(ZdiagListInit(&list), 0);
    int a = 1, b = 2, c = 3;
    for (int *p : {&a, &b, &c}) {
        ASSERT_EQ(ZdiagListInsert(&list, p), 0);
    }
    EXPECT_EQ(list.cnt, 3u);
    EXPECT_EQ(ZdiagListTakeOut(&list), &a);
    EXPECT_EQ(ZdiagListTakeOut(&list), &b);
    EXPECT_EQ(ZdiagListTakeOut(&list), &c);
    // An empty list answers with null, and the unsigned count must stay at 0 rather than wrap.
    EXPECT_EQ(ZdiagListTakeOut(&list), nullptr);
    EXPECT_EQ(list.cnt, 0u);
    EXPECT_EQ(ZdiagListDestroy(&list), 0);
}

TEST(ZdiagList, LookupsFindTheOldestMatch)
{
    ZdiagList list;
    ASSERT_EQ(ZdiagListInit(&list), 0);
    // Equal values at different addresses tell the two lookups apart: matching by value must stop
    // at a, the older one, while matching by address must pass a and reach b.
    int a = 7, b = 7, other = 0;
    ASSERT_EQ(ZdiagListInsert(&list, &a), 0);
    ASSERT_EQ(ZdiagListInsert(&list, &b), 0);
    // A result of 0 means a match and ends the walk; -1 lets it go on.
    auto sameValue = [](const void *data, const void *arg) -> ZdiagStatus {
        return *static_cast<const int *>(data) == *static_cast<const int *>(arg) ? 0 : -1;
    };
    int seven = 7;
    EXPECT_EQ(ZdiagListForEach(&list, sameValue, &seven), &a);
    EXPECT_EQ(ZdiagListGetNode(&list, &b), &b);
    EXPECT_EQ(ZdiagListGetNode(&list, &other), nullptr);
    EXPECT_EQ(ZdiagListRemove(&list, &other), -1);
    EXPECT_EQ(list.cnt, 2u);
    EXPECT_EQ(ZdiagListRemove(&list, &a), 0);
    EXPECT_EQ(list.cnt, 1u);
    EXPECT_EQ(ZdiagListTakeOut(&list), &b);
    EXPECT_EQ(ZdiagListRemove(&list, &b), -1);
    EXPECT_EQ(ZdiagListDestroy(&list), 0);
}

TEST(ZdiagList, RemoveAllOfAPointerInsertedTwice)
{
    ZdiagList list;
    ASSERT_EQ(ZdiagListInit(&list), 0);
    int a = 1, b = 2;
    ASSERT_EQ(ZdiagListInsert(&list, &a), 0);
    ASSERT_EQ(ZdiagListInsert(&list, &b), 0);
    ASSERT_EQ(ZdiagListInsert(&list, &a), 0);
    g_elementCalls = 0;
    // With a, b, a queued, both copies of a go in one call, with one callback for each, and b
    // alone remains.
    EXPECT_EQ(ZdiagListRemoveAll(&list, &a, CountElement), 0);
    EXPECT_EQ(g_elementCalls, 2);
    EXPECT_EQ(list.cnt, 1u);
    EXPECT_EQ(ZdiagListRemoveAll(&list, &a, CountElement), -1);
    EXPECT_EQ(ZdiagListTakeOut(&list), &b);
    EXPECT_EQ(ZdiagListDestroy(&list), 0);
}

TEST(ZdiagList, DestroyFreesTheDataAndASecondDestroyDoesNothing)
{
    ZdiagList list;
    ASSERT_EQ(ZdiagListInit(&list), 0);
    // Insertion refuses null data, so this assertion also catches a failed allocation.
    ASSERT_EQ(ZdiagListInsert(&list, ZdiagMalloc(16)), 0);
    ASSERT_EQ(ZdiagListInsert(&list, ZdiagMalloc(16)), 0);
    EXPECT_EQ(ZdiagListDestroy(&list), 0);  // ASan reports the data if it leaked
    EXPECT_FALSE(list.valid);
    EXPECT_EQ(ZdiagListDestroy(&list), 0);
    EXPECT_EQ(ZdiagListDestroy(nullptr), 0);
}

TEST(ZdiagList, NullArgumentsAreRefusedWithTheirNames)
{
    ztrace_test::LogCapture log;
    ZdiagList list;
    ASSERT_EQ(ZdiagListInit(&list), 0);
    int a = 0;
    EXPECT_EQ(ZdiagListInit(nullptr), -1);
    EXPECT_EQ(ZdiagListInsert(nullptr, &a), -1);
    // The bracketed name differs by function, traList for the insert and traceList for the remove
    // below, so these checks depend on the exact wording.
    EXPECT_TRUE(log.Has("invalid ptr parameter [traList](NULL)."));
    EXPECT_EQ(ZdiagListInsert(&list, nullptr), -1);
    EXPECT_TRUE(log.Has("invalid ptr parameter [data](NULL)."));
    EXPECT_EQ(ZdiagListForEach(&list, nullptr, &a), nullptr);
    EXPECT_TRUE(log.Has("invalid ptr parameter [func](NULL)."));
    EXPECT_EQ(ZdiagListRemove(nullptr, &a), -1);
    EXPECT_TRUE(log.Has("invalid ptr parameter [traceList](NULL)."));
    EXPECT_EQ(ZdiagListRemoveAll(&list, nullptr, nullptr), -1);
    // No refused call may have queued &a, or the destroy below would free a stack address.
    EXPECT_EQ(list.cnt, 0u);
    EXPECT_EQ(ZdiagListDestroy(&list), 0);
}

TEST(ZdiagList, LinesCarryTheTraceModuleAndPrefix)
{
    ztrace_test::LogCapture log;
    EXPECT_EQ(ZdiagMalloc(0), nullptr);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It ends at the colon, which keeps it independent of the source line number.
    EXPECT_EQ(lines[0].rfind("71 3 [zdiag_utils.cpp:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("](tid:"), std::string::npos);
    EXPECT_NE(lines[0].find(") size is 0."), std::string::npos);
}

}  // namespace
