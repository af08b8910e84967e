// Struct descriptions: field codes, names and the hand-over to a log.
#include "trace_struct.h"

#include <gtest/gtest.h>

#include <string>

#include "trace_log_capture.h"
#include "trace_rb_log.h"
#include "zdiag_list.h"
#include "zdiag_utils.h"

namespace {

// Builds struct descriptions field by field and checks what the field list, the captured log and a
// consuming log object hold afterwards. Fields go into a list hanging off the entry, and
// FieldCount reads its length, taking an entry without a list as 0. The last test follows the
// hand-over: the entry is placed in a TraceAttr, and TraceRbLogCreate takes its list away. From
// then on the entry accepts no fields and can not feed a second log.
uint32_t FieldCount(const TraceStructEntry *entry)
{
    return entry->list == nullptr ? 0 : static_cast<const ZdiagList *>(entry->list)->cnt;
}

TEST(TraceStruct, FieldCodesAcceptedAndRefused)
{
    struct Case {
        uint8_t type;
        uint8_t mode;
        bool added;
        const char *message;
    };
    // Accepted and refused values sit side by side: types 8 and 108 pass while 9, 99 and 109 do
    // not, and mode 3 passes while 4 does not. A refused row has only one bad value, so its
    // message can come from that value alone.
    const Case cases[] = {
        {0, 0, true, nullptr},
        {8, 3, true, nullptr},
        {100, 1, true, nullptr},
        {108, 2, true, nullptr},
        {9, 0, false, "struct type[9] is invalid."},
        {99, 0, false, "struct type[99] is invalid."},
        {109, 0, false, "struct type[109] is invalid."},
        {0, 4, false, "struct mode[4] is invalid."},
    };
    for (const Case &c : cases) {
        ztrace_test::LogCapture log;
        TraceStructEntry *entry = TraceStructEntryCreate("record");
        ASSERT_NE(entry, nullptr);
        TracerStructItemSet(entry, "field", c.type, c.mode, 4);
        // The casts make a failure print numbers; a uint8_t would be streamed as a character.
        EXPECT_EQ(FieldCount(entry), c.added ? 1u : 0u) << int(c.type) << "/" << int(c.mode);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Has(c.message)) << c.message;
            EXPECT_TRUE(log.Has("input is invalid, add ztrace struct item failed."));
        }
        TraceStructEntryDestroy(entry);
    }
}

TEST(TraceStruct, NamesHoldThirtyCharacters)
{
    ztrace_test::LogCapture log;
    const std::string thirty(30, 'f');
    const std::string thirtyOne(31, 'f');
    TraceStructEntry *entry = TraceStructEntryCreate(thirty.c_str());
    ASSERT_NE(entry, nullptr);
    // Building the string stops at the first zero, so equality also shows that a terminator
    // follows the 30 characters.
    EXPECT_EQ(std::string(entry->name), thirty);
    TracerStructItemSet(entry, thirty.c_str(), 1, 0, 2);
    TracerStructItemSet(entry, thirtyOne.c_str(), 1, 0, 2);
    EXPECT_EQ(FieldCount(entry), 1u);
    EXPECT_TRUE(log.Has("[" + thirty + "]memcpy for struct field failed, field name = " + thirtyOne + "."));
    TracerStructEntryName(entry, thirtyOne.c_str());
    // A refused rename leaves the name empty instead of keeping the old one, so the field message
    // above, which quotes the entry name, has to be provoked first.
    EXPECT_EQ(entry->name[0], '\0');
    EXPECT_TRUE(log.Has("[" + thirtyOne + "]entry name is invalid."));
    TraceStructEntryDestroy(entry);
}

TEST(TraceStruct, FieldsKeepTheirOrderAndValues)
{
    TraceStructEntry entry{};
    entry.list = TracerStructEntryListInit();
    ASSERT_NE(entry.list, nullptr);
    TracerStructItemSet(&entry, "a", 1, 0, 4);
    TracerStructItemSet(&entry, "b", 101, 3, 16);
    auto *list = static_cast<ZdiagList *>(entry.list);
    auto *first = static_cast<TraceStructField *>(ZdiagListTakeOut(list));
    auto *second = static_cast<TraceStructField *>(ZdiagListTakeOut(list));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first->name, "a");
    EXPECT_EQ(second->type, 101);
    EXPECT_EQ(second->mode, 3);
    EXPECT_EQ(second->length, 16);
    // Taking a field out passes its ownership to the caller, so the test frees both itself.
    ZdiagFree(first);
    ZdiagFree(second);
    TracerStructEntryExit(&entry);
    EXPECT_EQ(entry.list, nullptr);
    // Repeating the exit on an entry whose list is already null must do no harm.
    TracerStructEntryExit(&entry);
}

TEST(TraceStruct, SetAttrIgnoresBufferTypeTen)
{
    TraceAttr attr{};
    TraceStructEntry entry{};
    TraceStructSetAttr(&entry, 10, &attr);
    for (auto *h : attr.handle) {
        EXPECT_EQ(h, nullptr);
    }
    TraceStructSetAttr(&entry, 9, &attr);
    // The handle is the entry's own address, not a copy, so the entry has to outlive its use
    // through attr.
    EXPECT_EQ(attr.handle[9], &entry);
    TraceStructSetAttr(&entry, 3, nullptr);
}

TEST(TraceStruct, AnEntryWhoseListALogTookRefusesNewFields)
{
    ztrace_test::LogCapture log;
    TraceStructEntry *entry = TraceStructEntryCreate("taken");
    TracerStructItemSet(entry, "x", 2, 0, 4);
    TraceAttr attr{};
    TraceStructSetAttr(entry, 0, &attr);
    RbLog *rb = TraceRbLogCreate("obj", &attr);
    ASSERT_NE(rb, nullptr);
    // The list has moved to rb->entry[0], so the log and the entry can each be destroyed without
    // freeing it twice.
    EXPECT_EQ(entry->list, nullptr);
    EXPECT_STREQ(rb->entry[0].name, "taken");
    EXPECT_EQ(static_cast<ZdiagList *>(rb->entry[0].list)->cnt, 1u);
    TracerStructItemSet(entry, "y", 2, 0, 4);
    EXPECT_TRUE(log.Has("entry is invalid, please init entry first."));
    // A second log can not take the same description.
    EXPECT_EQ(TraceRbLogCreate("again", &attr), nullptr);
    EXPECT_TRUE(log.Has("[again] struct list is invalid."));
    TraceRbLogDestroy(rb);
    TraceStructEntryDestroy(entry);
}

}  // namespace
