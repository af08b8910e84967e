// The schedule tracer: its manager's slots, delete and exit lists, and saves.
#include <cstring>

#include "boundsafe.h"
#include "trace_event.h"
#include "trace_log.h"
#include "trace_save.h"
#include "trace_signal.h"
#include "trace_time.h"
#include "tracer_mgr.h"
#include "zdiag_utils.h"

namespace {

// Runs the schedule tracer's objects from creation to their last save. TracerScheduleRegister
// allocates the manager and publishes the operations, and ScheduleInit must then set up the lock,
// the lists and the inner event before objects are used. A slot goes from INIT to WORKING on
// create, to IDLE on destroy, and back to INIT once its delete node is released. Saves work on a
// copy of the log. Logs marked exitSave move to the exit list, which ScheduleExit writes out
// before it takes the manager's parts down.
constexpr const char *kInnerEventName = "trace_inner_event";
constexpr const char *kOccasionSchedule = "schedule";
constexpr const char *kOccasionExit = "exit";

// Queued for a slot that is IDLE. It only names the slot; the log still belongs to the object or
// has moved to the exit list.
struct TracerDeleteNode {
    uint64_t interval;
    TraHandle handle;
};

// Owns its log. The name is a copy because the slot's own name is wiped when the slot is released.
struct TracerExitNode {
    char objName[kTracerObjNameSize];
    RbLog *data;
};

const char *YesNo(bool v)
{
    return v ? "true" : "false";
}

// Holds the manager's lock for a scope, so the early returns below release it too. The lock must
// have been set up by ScheduleInit. Copying is barred because a second destructor would release
// the lock again.
class MgrLock {
public:
    explicit MgrLock(TracerMgr *mgr) : mgr_(mgr) { (void)ZdiagLockGet(&mgr_->lock); }
    ~MgrLock() { (void)ZdiagLockRelease(&mgr_->lock); }
    MgrLock(const MgrLock &) = delete;
    MgrLock &operator=(const MgrLock &) = delete;

private:
    TracerMgr *mgr_;
};

// One entry with a non-empty list is enough. A list that exists but holds nothing counts as no
// description.
bool HasStructDescriptions(const RbLog *copy)
{
    for (const TraceStructEntry &entry : copy->entry) {
        if (entry.list != nullptr && static_cast<const ZdiagList *>(entry.list)->cnt != 0) {
            return true;
        }
    }
    return false;
}

// Copies a log and sends it in the form its descriptions call for.
TraStatus SaveLog(RbLog *log, const char *timeStr, const char *occasion, const char *objName)
{
    // The copy belongs to this function and is destroyed below; the original log stays with its
    // owner. The result tells only whether the copy could be made.
    RbLog *copy = nullptr;
    if (TraceRbLogGetCopyOfRingBuffer(&copy, log) != 0) {
        TRACE_LOGE("get copy of ring buffer failed.");
        return -1;
    }
    if (HasStructDescriptions(copy)) {
        TracerScheduleSaveObjBinData(copy, timeStr, occasion, objName);
    } else {
        TracerScheduleSaveObjData(copy, timeStr, occasion, objName);
    }
    TraceRbLogDestroy(copy);
    return 0;
}

// buf must have room for kTraceTimeStrSize bytes, since that size is passed on regardless of the
// caller's array.
TraStatus NowText(char *buf)
{
    TraStatus ret = TimestampToFileStr(GetRealTime(), buf, kTraceTimeStrSize);
    if (ret != 0) {
        TRACE_LOGE("get time string failed, ret=%d, strerr=%s.", ret, strerror(ZdiagGetErrorCode()));
    }
    return ret;
}

// Yields 0 for a match and -1 otherwise. The compare stops after 32 bytes, the full width of the
// name field.
ZdiagStatus SameExitName(const void *data, const void *arg)
{
    return strncmp(static_cast<const TracerExitNode *>(data)->objName, static_cast<const char *>(arg),
                   kTracerObjNameSize) == 0
               ? 0
               : -1;
}

// The log goes first because the node holds the only pointer to it. Use this only for a node that
// really owns its log.
void FreeExitNode(TracerExitNode *node)
{
    TraceRbLogDestroy(node->data);
    ZdiagFree(node);
}

// Hands an object's log to the exit list; the manager's lock is held.
TraStatus HandToExitList(TracerMgr *mgr, TracerObject *obj)
{
    // A forked child does not take over logs of objects its parent created. As with the other
    // failures here, the log stays with the object.
    if (obj->pid != TraceGetPid()) {
        return -1;
    }
    if (obj->data == nullptr) {
        TRACE_LOGE("object is invalid.");
        return -1;
    }
    auto *node = static_cast<TracerExitNode *>(ZdiagMalloc(sizeof(TracerExitNode)));
    if (node == nullptr) {
        TRACE_LOGE("malloc exit node failed.");
        return -1;
    }
    (void)memcpy_s(node->objName, sizeof node->objName, obj->name, sizeof obj->name);
    node->data = obj->data;
    // The list keeps one log per name: an earlier node of the same name is removed and freed with
    // its log, so the newer log is the one saved at exit.
    auto *old = static_cast<TracerExitNode *>(ZdiagListForEach(&mgr->exitList, SameExitName, obj->name));
    if (old != nullptr) {
        TRACE_LOGI("object[%s] has been inserted to exit list.", obj->name);
        (void)ZdiagListRemove(&mgr->exitList, old);
        FreeExitNode(old);
    }
    TraStatus ret = ZdiagListInsert(&mgr->exitList, node);
    if (ret != 0) {
        TRACE_LOGE("insert node to exit list failed, ret=%d.", ret);
        // Frees the node alone, not through FreeExitNode, because the log still belongs to the
        // object at this point.
        ZdiagFree(node);
        return -1;
    }
    // Ownership has moved to the node. Without this, the callers' later TraceRbLogDestroy on the
    // slot would free a log that the list still needs.
    obj->data = nullptr;
    return 0;
}

// The last save of every kept log, all under one stamp.
void RunExitSaves(TracerMgr *mgr)
{
    const uint64_t now = GetRealTime();
    TracerExitNode *node;
    // Nodes are taken out before they are saved, so the list ends up empty, and each node is freed
    // even when its save failed.
    while ((node = static_cast<TracerExitNode *>(ZdiagListTakeOut(&mgr->exitList))) != nullptr) {
        char timeStr[kTraceTimeStrSize] = {};
        TraStatus ret = TimestampToFileStr(now, timeStr, sizeof timeStr);
        if (ret != 0) {
            TRACE_LOGE("get time string failed, ret=%d, strerr=%s.", ret, strerror(ZdiagGetErrorCode()));
        } else if ((ret = SaveLog(node->data, timeStr, kOccasionExit, node->objName)) != 0) {
            TRACE_LOGW("can not save obj[%s] when exit, ret=%d.", node->objName, ret);
        }
        FreeExitNode(node);
    }
}

// Takes one node off the delete list and returns its slot to INIT, from which ScheduleCreate can
// pick it again. It takes the lock itself, which is why ScheduleDestroy calls it after its own
// locked block has ended.
void ReleaseOldestDeleted(TracerMgr *mgr)
{
    MgrLock hold(mgr);
    auto *node = static_cast<TracerDeleteNode *>(ZdiagListTakeOut(&mgr->deleteList));
    if (node == nullptr) {
        return;
    }
    auto *obj = reinterpret_cast<TracerObject *>(node->handle);
    (void)memset_s(obj->name, sizeof obj->name, 0, sizeof obj->name);
    obj->status = OBJ_STATUS_INIT;
    TraceRbLogDestroy(obj->data);
    obj->data = nullptr;
    ZdiagFree(node);
}

// A skipped slot counts as success, so free or idle slots do not stop a save of the whole tracer.
TraStatus SaveOneObject(TracerObject *obj, const char *timeStr)
{
    if (obj->status != OBJ_STATUS_WORKING || obj->pid != TraceGetPid()) {
        return 0;  // a forked child does not save its parent's objects
    }
    return SaveLog(obj->data, timeStr, kOccasionSchedule, obj->name);
}

// Serves as both the save and the report operation. The time text is made once, before the lock is
// taken, so all slots in one save share a stamp and a failed conversion saves nothing. With a null
// obj the walk stops at the first slot that fails.
TraStatus ScheduleSave(Tracer *tracer, TracerObject *obj)
{
    TracerMgr *mgr = tracer->mgr;
    char timeStr[kTraceTimeStrSize] = {};
    if (NowText(timeStr) != 0) {
        return -1;
    }
    MgrLock hold(mgr);
    if (obj != nullptr) {
        return SaveOneObject(obj, timeStr) == 0 ? 0 : -1;
    }
    for (TracerObject &slot : mgr->obj) {
        if (SaveOneObject(&slot, timeStr) != 0) {
            return -1;
        }
    }
    return 0;
}

TraStatus CrashSave(void *arg, uint64_t timeStamp)
{
    (void)timeStamp;
    return arg == nullptr ? -2 : 0;
}

TraStatus ScheduleInitEvent(Tracer *tracer)
{
    TracerMgr *mgr = tracer->mgr;
    TraStatus ret = TraceDumperSetCallback(CrashSave, tracer);
    if (ret != 0) {
        TRACE_LOGE("schedule tracer set callback failed, ret=%d.", ret);
        return -1;
    }
    TraEventHandle event = TraceEventCreate(kInnerEventName);
    if (event < 0) {
        TRACE_LOGE("create trace inner event failed, ret=%lld", static_cast<long long>(event));
        return -1;
    }
    if (TraceEventBindTracer(event, tracer) != 0) {
        TRACE_LOGE("bind inner event to tracer failed");
        // The event is not yet recorded in the manager, so ScheduleExit would not find it; it has
        // to be destroyed here.
        TraceEventDestroy(event);
        mgr->innerEvent = 0;
        return -1;
    }
    mgr->innerEvent = event;
    return 0;
}

TraStatus ScheduleInit(Tracer *tracer)
{
    TracerMgr *mgr = tracer->mgr;
    mgr->rbType = 0;
    mgr->ouputType = 0;
    if (ZdiagLockInit(&mgr->lock) != 0) {
        return -1;
    }
    TraStatus ret = ZdiagListInit(&mgr->deleteList);
    if (ret != 0) {
        TRACE_LOGE("tracer init delete list failed, ret=%d.", ret);
        return -1;
    }
    ret = ZdiagListInit(&mgr->exitList);
    if (ret != 0) {
        TRACE_LOGE("tracer init exit list failed, ret=%d.", ret);
        return -1;
    }
    // Comes last so that the lock and both lists exist before there is an event through which
    // TracerSave can start a save.
    ret = ScheduleInitEvent(tracer);
    if (ret != 0) {
        TRACE_LOGE("tracer init event failed, ret=%d.", ret);
        return -1;
    }
    return 0;
}

void DestroyAllWithExitSaves(TracerMgr *mgr)
{
    MgrLock hold(mgr);
    for (TracerObject &obj : mgr->obj) {
        if (obj.status == OBJ_STATUS_INIT) {
            continue;
        }
        obj.status = OBJ_STATUS_INIT;
        // Must come before the name is wiped and the log destroyed, because the exit node copies
        // the name and takes over the log. After a successful handover data is null, so only logs
        // that were not kept are destroyed below.
        if (obj.exitSave) {
            (void)HandToExitList(mgr, &obj);
        }
        (void)memset_s(obj.name, sizeof obj.name, 0, sizeof obj.name);
        TraceRbLogDestroy(obj.data);
        obj.data = nullptr;
    }
    RunExitSaves(mgr);
}

TraStatus ScheduleExit(Tracer *tracer)
{
    TracerMgr *mgr = tracer->mgr;
    // Has to run first, while the lock and the exit list still work. It also resets slots that are
    // IDLE.
    DestroyAllWithExitSaves(mgr);
    if (mgr->innerEvent > 0) {
        (void)TraceEventUnbindTracer(mgr->innerEvent, tracer);
        TraceEventDestroy(mgr->innerEvent);
    }
    mgr->innerEvent = 0;
    // Delete nodes hold handles, not heap data of their own: empty it first.
    void *node;
    while ((node = ZdiagListTakeOut(&mgr->deleteList)) != nullptr) {
        ZdiagFree(node);
    }
    TraStatus ret = ZdiagListDestroy(&mgr->deleteList);
    if (ret != 0) {
        TRACE_LOGE("destroy delete list failed, ret=%d.", ret);
    }
    // RunExitSaves has normally emptied this list already. Nodes found here own their logs, hence
    // FreeExitNode rather than the plain free used for delete nodes.
    while ((node = ZdiagListTakeOut(&mgr->exitList)) != nullptr) {
        FreeExitNode(static_cast<TracerExitNode *>(node));
    }
    ret = ZdiagListDestroy(&mgr->exitList);
    if (ret != 0) {
        TRACE_LOGE("destroy exit list failed, ret=%d.", ret);
    }
    (void)ZdiagLockDestroy(&mgr->lock);
    return 0;
}

TraHandle ScheduleCreate(Tracer *tracer, const char *name, const TraceAttr *attr)
{
    TracerMgr *mgr = tracer->mgr;
    MgrLock hold(mgr);
    TracerObject *obj = nullptr;
    for (TracerObject &slot : mgr->obj) {
        // Only INIT slots qualify; an IDLE one is still waiting for its release. With all 100
        // slots taken, the create fails with -1.
        if (slot.status == OBJ_STATUS_INIT) {
            obj = &slot;
            break;
        }
    }
    if (obj == nullptr) {
        return -1;
    }
    // The log is made before any field of the slot is written, so a failure leaves the slot free.
    RbLog *log = TraceRbLogCreate(name, attr);
    if (log == nullptr) {
        return -1;
    }
    (void)strcpy_s(obj->name, sizeof obj->name, name);  // the log already took a name of this size
    obj->data = log;
    obj->status = OBJ_STATUS_WORKING;
    obj->pid = TraceGetPid();
    obj->exitSave = attr->exitSave;
    obj->tracerType = TRACER_TYPE_SCHEDULE;
    obj->relatedEventNum = 0;
    TRACE_RUN_LOGI("create object %s success, exitSave(%s).", name, YesNo(obj->exitSave));
    // The handle is the slot's address, the form that TracerObjFromHandle checks.
    return reinterpret_cast<TraHandle>(obj);
}

TraHandle ScheduleGet(Tracer *tracer, const char *name)
{
    TracerMgr *mgr = tracer->mgr;
    MgrLock hold(mgr);
    for (TracerObject &slot : mgr->obj) {
        // An IDLE slot still carries its name, so the status test keeps destroyed objects from
        // being found. If several objects share a name, the lowest slot wins.
        if (slot.status == OBJ_STATUS_WORKING && strncmp(slot.name, name, kTracerObjNameSize) == 0) {
            return reinterpret_cast<TraHandle>(&slot);
        }
    }
    return -1;
}

// TracerObjSubmit writes to the log itself and does not call through op, so this forwarding cannot
// loop.
TraStatus ScheduleSubmit(Tracer *tracer, TraHandle handle, uint8_t bufferType, const void *buffer, uint32_t size)
{
    (void)tracer;
    return TracerObjSubmit(handle, bufferType, buffer, size);
}

// Casts the handle unchecked, so it must already have been resolved, as TracerObjDestroy does.
void ScheduleDestroy(Tracer *tracer, TraHandle handle)
{
    TracerMgr *mgr = tracer->mgr;
    auto *obj = reinterpret_cast<TracerObject *>(handle);
    {
        MgrLock hold(mgr);
        // From here on new submits are refused and ScheduleGet no longer finds the object, while
        // ScheduleCreate cannot reuse the slot yet.
        obj->status = OBJ_STATUS_IDLE;
        if (obj->exitSave) {
            (void)HandToExitList(mgr, obj);
        }
        auto *node = static_cast<TracerDeleteNode *>(ZdiagMalloc(sizeof(TracerDeleteNode)));
        if (node == nullptr) {
            TRACE_LOGE("malloc delete node failed.");
            return;
        }
        node->interval = 0;
        node->handle = handle;
        if (ZdiagListInsert(&mgr->deleteList, node) != 0) {
            TRACE_LOGE("insert node to list failed.");
            ZdiagFree(node);
            return;
        }
        TRACE_RUN_LOGI("destroy object %s, exitSave(%s).", obj->name, YesNo(obj->exitSave));
    }
    ReleaseOldestDeleted(mgr);
}

}  // namespace

TraStatus TracerScheduleRegister(Tracer *tracer)
{
    auto *mgr = static_cast<TracerMgr *>(ZdiagMalloc(sizeof(TracerMgr)));
    if (mgr == nullptr) {
        return -1;
    }
    // The values are matched by position and must keep the field order of TracerOperate.
    mgr->op = TracerOperate{ScheduleInit, ScheduleExit, ScheduleSave,   ScheduleSave,
                            ScheduleCreate, ScheduleGet, ScheduleSubmit, ScheduleDestroy};
    tracer->mgr = mgr;
    return 0;
}

// Must follow ScheduleExit, since the lock and lists live inside the freed block. Clearing mgr
// makes the dispatch functions refuse later calls, and a repeated call does nothing.
TraStatus TracerScheduleUnregister(Tracer *tracer)
{
    if (tracer->mgr != nullptr) {
        tracer->mgr->op = TracerOperate{};
        ZdiagFree(tracer->mgr);
        tracer->mgr = nullptr;
    }
    return 0;
}
