// Tracer objects and events through the exports.
#include <string>

#include "ztrace_fixture.h"

namespace {

using ztrace_test::ZtraceTest;

// Drives objects and events through the exported functions and checks return codes, log lines and
// limits. A handle is the address of its TracerObject, so the tests can look inside an object
// through Obj and compare handles to tell slots apart. The fixture cleans up whatever its Create
// and Event made, while calls expected to fail often go straight to the export.
TracerObject *Obj(TraHandle h)
{
    return reinterpret_cast<TracerObject *>(h);
}

TEST_F(ZtraceTest, HundredSlotsAndTheLowestFreeOneIsReused)
{
    std::vector<TraHandle> made;
    for (int i = 0; i < 100; i++) {
        TraHandle h = Create("obj" + std::to_string(i));
        ASSERT_GT(h, 0) << i;
        made.push_back(h);
    }
    // All 100 slots are taken, so the 101st object is refused.
    EXPECT_EQ(Create("one_too_many"), -1);
    Destroy(made[7]);
    Destroy(made[3]);
    TraHandle again = Create("again");
    // Slots 3 and 7 are both free and the lower one is taken. Equal handles prove the same slot,
    // because the handle is its address.
    EXPECT_EQ(again, made[3]);
    EXPECT_STREQ(Obj(again)->name, "again");
}

TEST_F(ZtraceTest, TypesNamesAndSaves)
{
    EXPECT_EQ(ZtraceCreate(TRACER_TYPE_PROGRESS, "p"), -1);
    EXPECT_TRUE(log_.Has("1, g_tracers[tracerType].mgr "));
    EXPECT_EQ(ZtraceCreate(TRACER_TYPE_STATISTICS, "s"), -1);
    EXPECT_EQ(ZtraceCreate(TRACER_TYPE_MAX, "m"), -1);
    EXPECT_TRUE(log_.Has("tracer type 3 is invalid."));
    EXPECT_EQ(ZtraceSave(TRACER_TYPE_PROGRESS, true), -1);
    // A type outside the range gives -2 here, while a valid type that has no manager gives -1
    // above.
    EXPECT_EQ(ZtraceSave(TRACER_TYPE_MAX, true), -2);
    EXPECT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, false), 0);
    EXPECT_EQ(ZtraceSave(TRACER_TYPE_SCHEDULE, true), 0);
    // The longest name has 31 characters, which leaves one byte of 32 for the terminator.
    EXPECT_GT(Create(std::string(31, 'n')), 0);
    EXPECT_EQ(Create(std::string(32, 'n')), -1);
    EXPECT_EQ(ZtraceCreate(TRACER_TYPE_SCHEDULE, nullptr), -1);
    EXPECT_EQ(ZtraceCreateWithAttr(TRACER_TYPE_SCHEDULE, "x", nullptr), -1);
    EXPECT_TRUE(log_.Has("invalid ptr parameter [attr](NULL)."));
}

TEST_F(ZtraceTest, GetFindsTheLowerOfTwoNamesakes)
{
    TraHandle a = Create("twin");
    TraHandle b = Create("twin");
    // The lookup below is expected to return the lower slot, so the order of the two handles is
    // settled first.
    ASSERT_GT(b, a);
    EXPECT_EQ(ZtraceGetHandle(TRACER_TYPE_SCHEDULE, "twin"), a);
    Destroy(a);
    EXPECT_EQ(ZtraceGetHandle(TRACER_TYPE_SCHEDULE, "twin"), b);
    EXPECT_EQ(ZtraceGetHandle(TRACER_TYPE_SCHEDULE, "nobody"), -1);
}

TEST_F(ZtraceTest, SubmitRefusesBadHandlesSilentlyOrByName)
{
    TraHandle h = Create("sub");
    // Drops whatever creating the object logged, so that the empty text below speaks for the two
    // refused submissions alone.
    log_.Clear();
    EXPECT_EQ(ZtraceSubmit(-1, "x", 1), -1);
    EXPECT_EQ(ZtraceSubmit(0, "x", 1), -1);
    EXPECT_EQ(log_.Text(), "");
    EXPECT_EQ(ZtraceSubmitByType(h, 9, "x", 1), 0);
    Destroy(h);
    // The stale handle still points at a slot, so the refusal can log its state: the name is empty
    // and the status is 0.
    EXPECT_EQ(ZtraceSubmit(h, "x", 1), -1);
    EXPECT_TRUE(log_.Has("object[] is not working, status=0."));
    int local = 0;
    EXPECT_EQ(ZtraceSubmit(reinterpret_cast<TraHandle>(&local), "x", 1), -1);  // no slot: refused
}

TEST_F(ZtraceTest, EventBindingsLimitsAndDuplicates)
{
    TraEventHandle ev = Event("ev");
    ASSERT_GT(ev, 0);
    EXPECT_EQ(ZtraceEventCreate("ev"), -1);
    EXPECT_TRUE(log_.Has("duplicated trace event name ev"));
    EXPECT_EQ(ZtraceEventGetHandle("ev"), ev);
    EXPECT_EQ(ZtraceEventCreate(std::string(32, 'e').c_str()), -1);
    EXPECT_GT(Event(std::string(31, 'e')), 0);
    EXPECT_EQ(ZtraceEventBindTrace(ev, 0), -2);
    EXPECT_EQ(ZtraceEventBindTrace(-1, Create("z")), -2);
    std::vector<TraHandle> objs;
    for (int i = 0; i < 6; i++) {
        objs.push_back(Create("b" + std::to_string(i)));
    }
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(ZtraceEventBindTrace(ev, objs[i]), 0);
    }
    EXPECT_EQ(ZtraceEventBindTrace(ev, objs[5]), -1);
    EXPECT_TRUE(log_.Has("trace bound to event exceeds the upper limit 5"));
    // The refused sixth binding must leave no trace on the object either, or the two sides would
    // disagree about who is bound.
    EXPECT_EQ(Obj(objs[5])->relatedEventNum, 0);
    EXPECT_EQ(Obj(objs[0])->relatedEventNum, 1);
    EXPECT_EQ(ZtraceEventReport(-1), -1);
    TraceEventAttr bad{};
    bad.processType = 3;
    EXPECT_EQ(ZtraceEventSetAttr(ev, &bad), -2);
    EXPECT_EQ(ZtraceEventSetAttr(ev, nullptr), -2);
}

TEST_F(ZtraceTest, AnObjectBoundToSixtyFourEventsTakesNoMore)
{
    TraHandle h = Create("busy");
    for (int i = 0; i < 64; i++) {
        // Every binding uses a new event, so the limit of 5 objects per event is never reached and
        // only the object's own limit of 64 counts.
        ASSERT_EQ(ZtraceEventBindTrace(Event("e" + std::to_string(i)), h), 0);
    }
    EXPECT_EQ(ZtraceEventBindTrace(Event("e64"), h), -1);
    EXPECT_TRUE(log_.Has("event bound to tracer exceeds the upper limit 64"));
}

TEST_F(ZtraceTest, ReportsAndLimits)
{
    TraEventHandle lonely = Event("lonely");
    EXPECT_EQ(ZtraceEventReport(lonely), 0);
    EXPECT_TRUE(log_.Has("trace event [lonely] has not been bound to tracer, ignored"));

    TraEventHandle ev = Event("many");
    ASSERT_EQ(ZtraceEventBindTrace(ev, Create("m")), 0);
    TraceEventAttr attr{};
    // In 8 bits 300 would wrap to 44, and the limit would strike far too early.
    attr.limitedNum = 300;  // beyond an 8-bit counter
    ASSERT_EQ(ZtraceEventSetAttr(ev, &attr), 0);
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(ZtraceEventReport(ev), 0);
    }
    EXPECT_FALSE(log_.Has("reports has reached the upper limit"));
    // Report 301 is the first one over the limit. It is ignored with a log line but still returns
    // 0.
    EXPECT_EQ(ZtraceEventReport(ev), 0);
    EXPECT_TRUE(log_.Has("the number of trace event[many] reports has reached the upper limit 300, ignored"));
}

TEST_F(ZtraceTest, ADestroyedObjectLeavesItsEvents)
{
    TraEventHandle ev = Event("watch");
    TraHandle a = Create("a");
    TraHandle b = Create("b");
    ASSERT_EQ(ZtraceEventBindTrace(ev, a), 0);
    ASSERT_EQ(ZtraceEventBindTrace(ev, b), 0);
    // Binding the same object again succeeds. If it left a second entry, the event would still
    // count as bound after both objects are gone, and the last log check would fail.
    ASSERT_EQ(ZtraceEventBindTrace(ev, a), 0);
    Destroy(a);
    EXPECT_EQ(ZtraceEventReport(ev), 0);  // saves b only
    Destroy(b);
    EXPECT_EQ(ZtraceEventReport(ev), 0);
    EXPECT_TRUE(log_.Has("trace event [watch] has not been bound to tracer, ignored"));
    // Destroying the event unbinds it from the objects still bound.
    TraHandle c = Create("c");
    TraEventHandle other = Event("other");
    ASSERT_EQ(ZtraceEventBindTrace(other, c), 0);
    ZtraceEventDestroy(other);
    // The event was destroyed through the export, so it is taken off the fixture's list by hand to
    // keep TearDown from destroying it again.
    std::erase(events_, other);
    EXPECT_EQ(Obj(c)->relatedEventNum, 0);
    EXPECT_EQ(ZtraceEventReport(other), -1);
}

TEST_F(ZtraceTest, GlobalAttributesNeedABlock)
{
    EXPECT_EQ(ZtraceSetGlobalAttr(nullptr), -1);
    EXPECT_FALSE(ZtraceIsSocketFdValid());
}

}  // namespace
