// Saves in-process: when and where a datagram goes, and the payload builders
// on small capacities.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "../support/datagram_sink.h"
#include "trace_attr.h"
#include "ztrace_fixture.h"

namespace {

using ztrace_test::DatagramSink;
using ztrace_test::Save;
using ztrace_test::TraceSocketHostPath;
using ztrace_test::ZtraceTest;

// Bytes in front of a text in the text payload: the stamp has '-' at offset 4 and ends in a space
// at offset 27, so a message body begins 28 bytes after its stamp.
constexpr size_t kStamp = 28;

// Unlike the later cases, nothing here sets the globals first. The save still returns 0, so the
// proof lies in the sink and in the descriptor: the sink is bound before the save and would hold a
// stray datagram, and the socket was not even opened.
TEST_F(ZtraceTest, NothingIsSentBeforeTheCallerAsksForIt)
{
    DatagramSink sink(TraceSocketHostPath());
    TraHandle h = Create("quiet");
    ASSERT_EQ(Submit(h, "hello"), 0);
    ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
    EXPECT_TRUE(sink.Drain().empty());
    EXPECT_FALSE(ZtraceIsSocketFdValid());
}

// The globals are set and the sink is bound, so the missing messages are what stops the save. The
// log line names the object that was passed over.
TEST_F(ZtraceTest, AnEmptyLogSendsNothing)
{
    DatagramSink sink(TraceSocketHostPath());
    SetGlobal(1, 0, 77);
    Create("empty");
    ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
    EXPECT_TRUE(sink.Drain().empty());
    EXPECT_TRUE(log_.Has("no date need to save, objName = empty."));
}

// Ids 0 to 31 share the plain path, while 32 to 63 get a socket of their own with the id as
// suffix: 31 goes to the plain path, 32 to the one ending in "_32". Each round binds its sink just
// at the expected path, so a datagram sent elsewhere shows up as a missing save.
TEST_F(ZtraceTest, DeviceIdChoosesTheSocket)
{
    struct Case {
        uint8_t dev;
        int vf;  // socket suffix, -1 plain
    };
    for (Case c : {Case{0, -1}, Case{31, -1}, Case{32, 32}, Case{40, 40}, Case{63, 63}}) {
        DatagramSink sink(TraceSocketHostPath(c.vf));
        SetGlobal(1, c.dev, 9);
        TraHandle h = Create("dev");
        ASSERT_EQ(Submit(h, "x"), 0);
        ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
        std::vector<Save> saves = sink.Drain();
        ASSERT_EQ(saves.size(), 1u) << int(c.dev);
        EXPECT_EQ(saves[0].head.deviceId, c.dev);
        // Both steps keep the rounds apart: a surviving object would add its own datagram to the
        // next save, and an open socket would still point at the sink of this round.
        Destroy(h);
        ZtraceCloseSocket();
    }
}

// 64 is the first id past the suffixed range. ZtraceSave still returns 0, so the failure can be
// seen in the log and in the descriptor, not in the return value.
TEST_F(ZtraceTest, DeviceSixtyFourHasNoSocket)
{
    SetGlobal(1, 64, 9);
    TraHandle h = Create("far");
    ASSERT_EQ(Submit(h, "x"), 0);
    ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
    EXPECT_FALSE(ZtraceIsSocketFdValid());
    EXPECT_TRUE(log_.Has("get socket path failed, ret=-1"));
    EXPECT_TRUE(log_.Has("create socket failed, objName = far, device id = 64."));
}

// No sink exists during the first save, so its connect fails and the descriptor stays invalid, yet
// the call returns 0. The message remains in the ring, which is why the second save can deliver it
// without another Submit.
TEST_F(ZtraceTest, AbsentServerDropsTheSaveAndALaterSaveConnects)
{
    SetGlobal(1, 2, 9);
    TraHandle h = Create("later");
    ASSERT_EQ(Submit(h, "x"), 0);
    ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
    EXPECT_TRUE(log_.Has("connect to trace server failed, path "));
    EXPECT_FALSE(ZtraceIsSocketFdValid());
    DatagramSink sink(TraceSocketHostPath());
    ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
    EXPECT_EQ(sink.Drain().size(), 1u);
}

// One Submit feeds every save here, because saving does not consume the live log. A full queue
// must count as a passing failure: the same descriptor has to work again once the server has read.
TEST_F(ZtraceTest, AFailedSendKeepsTheSocketForTheNextSave)
{
    DatagramSink sink(TraceSocketHostPath());
    SetGlobal(1, 0, 9);
    TraHandle h = Create("full");
    ASSERT_EQ(Submit(h, "x"), 0);
    ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
    const int fd = ZtraceGetSocketFd();
    // The server reads nothing: its queue fills and the non-blocking send fails.
    for (int i = 0; i < 40 && !log_.Has("write trace data to socket failed, objName = full."); i++) {
        ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
    }
    // The loop also ends after 40 saves, so this check tells a queue that really filled from a
    // loop that merely ran out.
    ASSERT_TRUE(log_.Has("write trace data to socket failed, objName = full."));
    EXPECT_EQ(ZtraceGetSocketFd(), fd);
    EXPECT_FALSE(sink.Drain().empty());
    // Draining made room in the queue. With the old failure line cleared and the sink empty, the
    // next save must arrive as exactly one datagram over the unchanged descriptor.
    log_.Clear();
    ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
    EXPECT_EQ(sink.Drain().size(), 1u);
    EXPECT_EQ(ZtraceGetSocketFd(), fd);
}

// hostPid comes from the globals, devicePid from the running process. A newline is added just
// where the text lacks one, so "abc" and "abc\n" take the same 4 bytes in the payload.
TEST_F(ZtraceTest, TextSaveHeadAndLines)
{
    DatagramSink sink(TraceSocketHostPath());
    SetGlobal(1, 5, 4242);
    TraHandle h = Create("lines");
    for (const char *t : {"abc", "abc\n", "x"}) {
        ASSERT_EQ(Submit(h, t), 0);
    }
    ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
    std::vector<Save> saves = sink.Drain();
    ASSERT_EQ(saves.size(), 1u);
    const ZtraceMsg &m = saves[0].head;
    EXPECT_EQ(m.magic, 0xB812);
    EXPECT_EQ(m.version, 2);
    EXPECT_EQ(m.hostPid, 4242u);
    EXPECT_EQ(m.devicePid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(m.deviceId, 5u);
    EXPECT_STREQ(m.objName, "lines");
    EXPECT_EQ(strlen(m.eventTime), 20u);
    EXPECT_EQ(m.saveType, 0);
    EXPECT_EQ(m.tracerType, 0);
    const std::string &p = saves[0].payload;
    ASSERT_EQ(m.dataLength, p.size());
    // 3 * 28 + 10 = 94 bytes. The second text starts at 2 * 28 + 4 = 60, behind two stamps and the
    // first line, and the third at 3 * 28 + 8 = 92.
    ASSERT_EQ(p.size(), 3 * kStamp + 4 + 4 + 2);
    EXPECT_EQ(p.substr(kStamp, 4), "abc\n");
    EXPECT_EQ(p.substr(2 * kStamp + 4, 4), "abc\n");
    EXPECT_EQ(p.substr(3 * kStamp + 8), "x\n");
    EXPECT_EQ(p[4], '-');
    EXPECT_EQ(p[kStamp - 1], ' ');
}

// Slots follow each other at text size + 16 bytes, so a text size that is
// not a multiple of 8 puts most slot headers off their natural alignment
// (Arm faults on an atomic access there). The ring wraps, so the save also
// has to order the slots it copied.
TEST_F(ZtraceTest, TextSizesOffAlignmentSaveAndReadBack)
{
    // With the 16-byte head the slots lie 116, 81 and 1037 bytes apart, none of them a multiple of
    // 8.
    for (uint32_t size : {100u, 65u, 1021u}) {
        DatagramSink sink(TraceSocketHostPath());
        SetGlobal(1, 0, 31);
        TraceAttr attr{};
        attr.msgNum = 8;
        attr.msgSize = size;
        const std::string name = "odd" + std::to_string(size);
        TraHandle h = Create(name, &attr);
        ASSERT_GT(h, 0) << size;
        for (int i = 0; i < 11; i++) {
            ASSERT_EQ(Submit(h, "message " + std::to_string(i)), 0) << size;
            // The save orders slots by the counter value of their write: a
            // counter tick (tens of ns on Arm) between writes keeps them apart.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0) << size;
        std::vector<Save> saves = sink.Drain();
        ASSERT_EQ(saves.size(), 1u) << size;
        EXPECT_STREQ(saves[0].head.objName, name.c_str());
        const std::string &p = saves[0].payload;
        std::vector<std::string> lines;
        // The search for the line end starts behind the stamp, and the next record begins right
        // after the newline. This works because the messages hold no newline of their own.
        for (size_t at = 0; at < p.size();) {
            const size_t end = p.find('\n', at + kStamp);
            ASSERT_NE(end, std::string::npos) << size;
            lines.push_back(p.substr(at + kStamp, end - at - kStamp));
            at = end + 1;
        }
        std::vector<std::string> expected;
        // Eleven writes into eight slots overwrite messages 0 to 2, so 3 to 10 must come back,
        // oldest first.
        for (int i = 3; i < 11; i++) {
            expected.push_back("message " + std::to_string(i));
        }
        EXPECT_EQ(lines, expected) << size;
        Destroy(h);
        ZtraceCloseSocket();
    }
}

// The payload is a 48-byte control head, the struct segment, a 16-byte data head and then the
// slots. The segment takes 40 bytes for its head and 40 for each struct head or item: pair with
// two items and one with a single item make 40 + 5 * 40 = 240.
TEST_F(ZtraceTest, BinarySaveDescribesItsStructs)
{
    DatagramSink sink(TraceSocketHostPath());
    SetGlobal(1, 5, 1);
    TraceAttr attr{};
    attr.msgNum = 8;
    TraceStructEntry *pair = ZtraceStructEntryCreate("pair");
    ZtraceStructItemSet(pair, "l", 3, 0, 4);
    ZtraceStructItemSet(pair, "r", 3, 0, 4);
    TraceStructEntry *one = ZtraceStructEntryCreate("one");
    ZtraceStructItemSet(one, "v", 7, 1, 8);
    ZtraceStructSetAttr(pair, 0, &attr);
    ZtraceStructSetAttr(one, 3, &attr);
    TraHandle h = Create("bin", &attr);
    // The entries go before anything is submitted or saved, so the names and item counts in the
    // payload must come from what the log took over at creation.
    ZtraceStructEntryDestroy(pair);
    ZtraceStructEntryDestroy(one);
    ASSERT_GT(h, 0);
    uint32_t rec[2] = {10, 20};
    ASSERT_EQ(ZtraceSubmitByType(h, 0, rec, sizeof rec), 0);
    ASSERT_EQ(ZtraceSubmitByType(h, 3, rec, 4), 0);
    ASSERT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
    std::vector<Save> saves = sink.Drain();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].head.saveType, 1);
    const std::string &p = saves[0].payload;
    TraceCtrlHead ctrl;
    ASSERT_GE(p.size(), sizeof ctrl);
    memcpy(&ctrl, p.data(), sizeof ctrl);
    EXPECT_EQ(ctrl.magic, 0xD928u);
    EXPECT_EQ(ctrl.version, 3u);
    EXPECT_EQ(ctrl.pos, 0x80);
    EXPECT_EQ(ctrl.structSize, 240u);
    // Two used slots of 112 + 16 bytes give 256. The six unused slots are not sent, and the
    // 16-byte data head is not counted here.
    EXPECT_EQ(ctrl.dataSize, 128u * 2);
    TraceStructSegmentHead seg;
    memcpy(&seg, p.data() + 48, sizeof seg);
    EXPECT_EQ(seg.structCount, 2u);
    TraceStructHead first, second;
    memcpy(&first, p.data() + 88, sizeof first);
    // Three 40-byte records precede the second struct head: the head of pair and its two items.
    // Struct type 1 and 2 were not set and take no room.
    memcpy(&second, p.data() + 88 + 3 * 40, sizeof second);
    EXPECT_STREQ(first.structName, "pair");
    EXPECT_EQ(first.itemNum, 2u);
    EXPECT_EQ(first.structType, 0);
    EXPECT_STREQ(second.structName, "one");
    EXPECT_EQ(second.structType, 3);
    TraceStructDataHead data;
    const size_t dataAt = 48 + 240;
    memcpy(&data, p.data() + dataAt, sizeof data);
    EXPECT_EQ(data.msgSize, 128u);
    EXPECT_EQ(data.msgTxtSize, 112u);
    EXPECT_EQ(data.msgNum, 2u);
    ASSERT_EQ(p.size(), dataAt + 16 + 2 * 128);
    RbMsgHead slot;
    memcpy(&slot, p.data() + dataAt + 16 + 128, sizeof slot);
    EXPECT_EQ(slot.txtSize, 4u);
    EXPECT_EQ(slot.bufferType, 3);
}

class PayloadCapacity : public ZtraceTest {
protected:
    // Builds a log of eight slots with the default text size and returns a copy that outlives it.
    // The caller owns the copy and must destroy it. The checks are EXPECT because ASSERT can not
    // be used in a function that returns a value.
    RbLog *CopyOf(const std::vector<std::string> &texts)
    {
        TraceAttr attr{};
        attr.msgNum = 8;
        RbLog *rb = TraceRbLogCreate("cap", &attr);
        for (const std::string &t : texts) {
            EXPECT_EQ(TraceRbLogWriteRbMsg(rb, 0, t.data(), static_cast<uint32_t>(t.size())), 0);
        }
        RbLog *copy = nullptr;
        EXPECT_EQ(TraceRbLogGetCopyOfRingBuffer(&copy, rb), 0);
        TraceRbLogDestroy(rb);
        return copy;
    }
};

TEST_F(PayloadCapacity, TextPiecesThatDoNotFitAreSkipped)
{
    struct Case {
        uint32_t cap;
        std::vector<std::string> texts;
        std::string shape;  // T: a stamp, other characters as they stand
    };
    // The first case needs 28 + 8 + 28 + 3 = 67 of its 68 bytes, newlines included. The last fills
    // its 90 bytes to the end: three stamps and three 2-byte lines. In the third, 30 bytes remain
    // after the first stamp, too few for 41; the second stamp leaves 2, just enough for "x\n".
    const Case cases[] = {
        {kStamp * 2 + 12, {"aaaaaaa", "bb"}, "Taaaaaaa\nTbb\n"},
        {kStamp + 3, {"abcdef", "xy"}, "T"},          // text of the first does not fit, stamp stays
        {kStamp * 2 + 2, {std::string(40, 'a'), "x"}, "TTx\n"},  // a later, shorter text fills the tail
        {kStamp - 1, {"a"}, ""},                      // no stamp fits
        {kStamp * 3 + 6, {"a", "b", "c"}, "Ta\nTb\nTc\n"},
    };
    for (const Case &c : cases) {
        RbLog *copy = CopyOf(c.texts);
        std::string out(c.cap, '\0');
        uint32_t len = TraceBuildTextPayload(copy, out.data(), c.cap);
        out.resize(len);
        std::string shape;
        for (size_t i = 0; i < out.size();) {
            // Stamps vary with the clock, so they are folded to 'T' by their two fixed marks. The
            // texts contain neither '-' nor a space and can not be taken for one.
            if (i + kStamp <= out.size() && out[i + 4] == '-' && out[i + kStamp - 1] == ' ') {
                shape += 'T';
                i += kStamp;
            } else {
                shape += out[i++];
            }
        }
        EXPECT_EQ(shape, c.shape) << c.cap;
        EXPECT_LE(len, c.cap);
        TraceRbLogDestroy(copy);
    }
}

TEST_F(PayloadCapacity, BinarySlotsThatDoNotFitAreSkipped)
{
    RbLog *copy = CopyOf({"one", "two"});
    // Control head, segment head without any struct, and data head: 104 bytes before the first
    // slot.
    const uint32_t heads = 48 + 40 + 16;
    std::string out(heads + 128 + 100, '\0');
    EXPECT_EQ(TraceBuildBinPayload(copy, out.data(), heads + 128 + 100), heads + 128);
    // Building moves the read position of the copy, so it is set back before the same slots are
    // offered again. In the call above, 228 bytes were left for slots: one of 128 went in and the
    // remaining 100 could not hold the second.
    copy->ctrl.readIdx = 0;
    EXPECT_EQ(TraceBuildBinPayload(copy, out.data(), heads + 100), 0);  // no slot fits: nothing to send
    copy->ctrl.readIdx = 0;
    // One byte less than the control head needs is an error, -1, whereas heads without a slot gave
    // 0 above.
    EXPECT_EQ(TraceBuildBinPayload(copy, out.data(), 47), -1);
    EXPECT_TRUE(log_.Has("get log ctrl failed."));
    TraceRbLogDestroy(copy);
}

// The test body starts nothing itself, so the pid and the 20-character time must already be in
// place when it runs.
TEST_F(ZtraceTest, StartUpRecordedTheProcess)
{
    const TraceCoreAttr *core = TraceAttrGetCore();
    EXPECT_EQ(core->pid, getpid());
    EXPECT_EQ(strlen(core->timeStamp), 20u);
}

}  // namespace
