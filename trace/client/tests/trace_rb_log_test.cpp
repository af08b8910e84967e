// The ring-buffer log: sizes, writes, sorted copies and both read forms.
#include "trace_rb_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "trace_log_capture.h"
#include "zdiag_list.h"
#include "zdiag_utils.h"

namespace {

// Lets a log or copy be released at the end of its scope, also when an ASSERT leaves the test
// early.
struct LogDeleter {
    void operator()(RbLog *rb) const { TraceRbLogDestroy(rb); }
};
using LogPtr = std::unique_ptr<RbLog, LogDeleter>;

// Zero for num or size selects the default, 1024 slots or 112 text bytes. The result is null when
// the sizes are refused.
LogPtr Create(uint16_t num, uint16_t size, const char *name = "obj")
{
    TraceAttr attr{};
    attr.msgNum = num;
    attr.msgSize = size;
    return LogPtr(TraceRbLogCreate(name, &attr));
}

LogPtr Copy(RbLog *rb)
{
    RbLog *copy = nullptr;
    EXPECT_EQ(TraceRbLogGetCopyOfRingBuffer(&copy, rb), 0);
    return LogPtr(copy);
}

// Reads until the first status other than 0, which must be the regular end. Reading moves the
// position kept in the copy, so a second pass needs ctrl.readIdx set back to 0. The time buffer
// holds 28 characters and a terminator.
std::vector<std::string> ReadTexts(RbLog *copy)
{
    std::vector<std::string> texts;
    char time[29];
    char *text = nullptr;
    TraStatus ret;
    while ((ret = TraceRbLogReadRbMsg(copy, time, sizeof time, &text)) == 0) {
        texts.emplace_back(text);
    }
    EXPECT_EQ(ret, kRbReadEnd);
    return texts;
}

// Passes the length without the terminator, so a text can fill its slot completely.
TraStatus Write(RbLog *rb, const std::string &text)
{
    return TraceRbLogWriteRbMsg(rb, 0, text.data(), static_cast<uint32_t>(text.size()));
}

// The limit applies to slots times text size plus 16 after rounding up to a power of 2. The
// default, 1024 * 128 = 131072, just fits. 100 slots become 128, and 128 * 1040 = 133120 is
// refused, while 64 * 1040 = 66560 passes.
TEST(RbLog, CreationSizes)
{
    struct Case {
        uint16_t num;
        uint16_t size;
        bool created;
        uint32_t slots;
        uint32_t txt;
        const char *message;
    };
    const Case cases[] = {
        {0, 0, true, 1024, 112, nullptr},
        {3, 0, true, 4, 112, "[obj] buffer size if not power of 2, resize to 4 bytes"},
        {1025, 0, false, 0, 0, "[obj] msg num 1025 out of range [1, 1024]"},
        {0, 63, false, 0, 0, "[obj] msg size 63 out of range [64, 1024] bytes"},
        {0, 1025, false, 0, 0, "[obj] msg size 1025 out of range [64, 1024] bytes"},
        {16, 64, true, 16, 64, nullptr},
        {64, 1024, true, 64, 1024, nullptr},
        {128, 1024, false, 0, 0, "[obj] buffer space 133120 bytes exceed max buffer space 131072 bytes"},
        {100, 1024, false, 0, 0, "[obj] buffer space 133120 bytes exceed max buffer space 131072 bytes"},
    };
    for (const Case &c : cases) {
        ztrace_test::LogCapture log;
        LogPtr rb = Create(c.num, c.size);
        EXPECT_EQ(rb != nullptr, c.created) << c.num << "x" << c.size;
        if (rb) {
            EXPECT_EQ(rb->ctrl.bufSize, c.slots);
            EXPECT_EQ(rb->ctrl.mask, c.slots - 1);
            EXPECT_EQ(rb->ctrl.msgTxtSize, c.txt);
            EXPECT_EQ(rb->ctrl.msgSize, c.txt + 16);
            EXPECT_STREQ(rb->ctrl.name, "obj");
            EXPECT_GT(rb->ctrl.realTime, 0u);
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Has(c.message)) << log.Text();
        }
    }
    ztrace_test::LogCapture log;
    EXPECT_EQ(TraceRbLogCreate(nullptr, nullptr), nullptr);
    const TraceAttr zero{};
    // The zeroed attributes are valid by themselves, so the refusal is due to the name of 32
    // characters.
    EXPECT_EQ(TraceRbLogCreate(std::string(32, 'n').c_str(), &zero), nullptr);
}

// 1030 writes into 1024 slots overwrite messages 0 to 5, so the text at position i must be message
// i + 6.
TEST(RbLog, WrappedLogCopiesTheNewestOldestFirst)
{
    LogPtr rb = Create(0, 0);
    ASSERT_TRUE(rb);
    for (int i = 0; i < 1030; i++) {
        ASSERT_EQ(Write(rb.get(), "message " + std::to_string(i)), 0);
        // The copy orders slots by the counter value of their write: a
        // counter tick (tens of ns on Arm) between writes keeps them apart.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    EXPECT_EQ(TracerRbLogGetMsgNum(rb.get()), 1024u);
    LogPtr copy = Copy(rb.get());
    std::vector<std::string> texts = ReadTexts(copy.get());
    ASSERT_EQ(texts.size(), 1024u);
    for (size_t i = 0; i < texts.size(); i++) {
        ASSERT_EQ(texts[i], "message " + std::to_string(i + 6));
    }
    char time[29];
    char *text = nullptr;
    // Reading past the end is repeatable and also clears the text pointer, so no stale text is
    // left with the caller.
    EXPECT_EQ(TraceRbLogReadRbMsg(copy.get(), time, sizeof time, &text), kRbReadEnd);
    EXPECT_EQ(text, nullptr);
}

// Stamps have a fixed width and start with the year, so comparing them as strings compares times.
// Equal stamps are allowed because two writes can fall into the same tick.
TEST(RbLog, FewMessagesReadInWriteOrderWithTheirTimes)
{
    LogPtr rb = Create(0, 0);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(Write(rb.get(), std::string(1, char('a' + i))), 0);
    }
    EXPECT_EQ(TracerRbLogGetMsgNum(rb.get()), 5u);
    LogPtr copy = Copy(rb.get());
    char time[29];
    char *text = nullptr;
    std::string order;
    std::string last;
    while (TraceRbLogReadRbMsg(copy.get(), time, sizeof time, &text) == 0) {
        order += text;
        EXPECT_EQ(strlen(time), 28u);
        EXPECT_GE(std::string(time), last);
        last = time;
    }
    EXPECT_EQ(order, "abcde");
    // The binary form sees the same five slots, whole.
    copy->ctrl.readIdx = 0;
    char *slot = nullptr;
    uint32_t len = 0;
    int slots = 0;
    while (TraceRbLogReadOriRbMsg(copy.get(), &slot, &len) == 0) {
        EXPECT_EQ(len, 128u);
        slots++;
    }
    EXPECT_EQ(slots, 5);
}

// Both texts occupy all 112 bytes of their slots. The text reader needs the last byte for a
// terminator, so 111 characters come back.
TEST(RbLog, OversizedWriteIsCutAndAFullTextLosesItsLastByteOnRead)
{
    ztrace_test::LogCapture log;
    LogPtr rb = Create(4, 0);
    const std::string big(300, 'x');
    EXPECT_EQ(Write(rb.get(), big), 0);
    EXPECT_TRUE(log.Has("[obj] msg size 300 bytes exceeded ringbuffer msg size 112 bytes, truncated."));
    const std::string full(112, 'y');  // no terminator
    EXPECT_EQ(Write(rb.get(), full), 0);
    LogPtr copy = Copy(rb.get());
    // The copy puts unused slots first and the messages behind them, oldest first: two messages in
    // four slots lie at 2 and 3.
    RbMsgHead *first = TraceRbLogSlot(copy.get(), 2);
    EXPECT_EQ(first->txtSize, 112u);
    std::vector<std::string> texts = ReadTexts(copy.get());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], std::string(111, 'x'));
    EXPECT_EQ(texts[1], std::string(111, 'y'));
}

// A null buffer or a zero length is refused before a slot is claimed, so the message count stays
// 0.
TEST(RbLog, BadWritesCostNothing)
{
    ztrace_test::LogCapture log;
    LogPtr rb = Create(4, 0);
    EXPECT_EQ(TraceRbLogWriteRbMsg(rb.get(), 0, nullptr, 3), -1);
    EXPECT_EQ(TraceRbLogWriteRbMsg(rb.get(), 0, "abc", 0), -1);
    EXPECT_TRUE(log.Has("invalid ptr parameter [buffer](NULL)."));
    EXPECT_TRUE(log.Has("invalid bufSize 0"));
    EXPECT_EQ(TracerRbLogGetMsgNum(rb.get()), 0u);
}

// A write takes its index before it finds the slot busy, so writeIdx advances although the message
// is lost. The fifth write has index 4 and meets slot 0 again.
TEST(RbLog, BusySlotLosesTheMessageAndWarnsOncePerRound)
{
    ztrace_test::LogCapture log;
    LogPtr rb = Create(4, 0);
    // Every slot is owned by a writer that has not finished.
    for (uint32_t i = 0; i < 4; i++) {
        TraceRbLogSlot(rb.get(), i)->busy = 1;
    }
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(Write(rb.get(), "late"), -1);
    }
    EXPECT_EQ(rb->ctrl.errCount, 5u);
    EXPECT_EQ(rb->ctrl.writeIdx, 5u);
    EXPECT_EQ(log.Count("failed, buffer is busy"), 2u);  // collisions 0 and 4
    EXPECT_TRUE(log.Has("[obj] write msg [late] in to index 0 failed, buffer is busy"));
}

// Three messages in four slots lie at 1 to 3 of the first copy, which puts "one" at 1. Once marked
// busy, it must move behind "two" and "three" to slot 3. The text form stops before it, while the
// binary form still hands out all three slots.
TEST(RbLog, TornSlotsSortLastAndNeverReachTheTextForm)
{
    LogPtr rb = Create(4, 0);
    for (const char *t : {"one", "two", "three"}) {
        ASSERT_EQ(Write(rb.get(), t), 0);
    }
    RbLog *copy = nullptr;
    ASSERT_EQ(TraceRbLogGetCopyOfRingBuffer(&copy, rb.get()), 0);
    LogPtr owned(copy);
    // Mark "one" torn and sort again through a second copy of the copy.
    TraceRbLogSlot(copy, 1)->busy = 1;
    LogPtr again = Copy(copy);
    EXPECT_EQ(TraceRbLogSlot(again.get(), 3)->busy, 1);
    std::vector<std::string> texts = ReadTexts(again.get());
    EXPECT_EQ(texts, (std::vector<std::string>{"two", "three"}));
    again->ctrl.readIdx = 0;
    char *slot = nullptr;
    uint32_t len = 0;
    int slots = 0;
    while (TraceRbLogReadOriRbMsg(again.get(), &slot, &len) == 0) {
        slots++;
    }
    EXPECT_EQ(slots, 3);
}

// The lists must be separate objects with equal content; with a shared list, destroying the log or
// the copy would leave the other with a dangling pointer. Type 0 was not set and stays without a
// list.
TEST(RbLog, ACopyHasItsOwnStructLists)
{
    TraceStructEntry entry{};
    entry.list = TracerStructEntryListInit();
    TracerStructItemSet(&entry, "a", 1, 0, 4);
    TracerStructItemSet(&entry, "b", 2, 0, 8);
    strcpy(entry.name, "pair");
    TraceAttr attr{};
    attr.handle[3] = &entry;
    LogPtr rb(TraceRbLogCreate("obj", &attr));
    ASSERT_TRUE(rb);
    LogPtr copy = Copy(rb.get());
    auto *live = static_cast<ZdiagList *>(rb->entry[3].list);
    auto *mine = static_cast<ZdiagList *>(copy->entry[3].list);
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(mine, live);
    EXPECT_EQ(mine->cnt, 2u);
    EXPECT_STREQ(copy->entry[3].name, "pair");
    EXPECT_EQ(copy->entry[0].list, nullptr);
}

// A rate of 0 can not be divided by, so the creation time stands in. With 1000 ticks per ms, 2500
// ticks are 2.5 ms, which adds 2500000 ns to it.
TEST(RbLog, TimeOfAMessageWithoutACounterRateIsTheCreationTime)
{
    LogPtr rb = Create(4, 0);
    rb->ctrl.cpuFreq = 0;
    EXPECT_EQ(TraceRbLogMsgTime(rb.get(), 123456), rb->ctrl.realTime);
    rb->ctrl.cpuFreq = 1000;  // 1000 ticks per ms
    EXPECT_EQ(TraceRbLogMsgTime(rb.get(), 2500), rb->ctrl.realTime + 2500000);
}

// Each of the 16000 calls must advance writeIdx, whether it stored its text or met a busy slot,
// and errCount must agree with the failures the callers saw. The texts are 20 to 90 bytes long, so
// none is cut and a wrong length means a damaged slot.
TEST(RbLog, EightWritersLeaveWholeTextsAndCountEveryCall)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    LogPtr rb = Create(0, 0);
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; t++) {
        writers.emplace_back([&, t] {
            // Each text is one letter repeated, so a torn text shows mixed letters.
            const std::string text(20 + t * 10, char('A' + t));
            for (int i = 0; i < kPerThread; i++) {
                if (Write(rb.get(), text) != 0) {
                    failed++;
                }
            }
        });
    }
    for (auto &w : writers) {
        w.join();
    }
    EXPECT_EQ(rb->ctrl.writeIdx, uint64_t{kThreads} * kPerThread);
    EXPECT_EQ(rb->ctrl.errCount, static_cast<uint32_t>(failed.load()));
    LogPtr copy = Copy(rb.get());
    std::vector<std::string> texts = ReadTexts(copy.get());
    // The bound stays below the 1024 slots, so a few of them may yield no text.
    EXPECT_GT(texts.size(), 900u);
    for (const std::string &t : texts) {
        ASSERT_FALSE(t.empty());
        // The first letter gives away the writer and thus the length: 'C' is writer 2, with 20 + 2
        // * 10 = 40 letters.
        EXPECT_EQ(t, std::string(20 + (t[0] - 'A') * 10, t[0]));
    }
}

}  // namespace
