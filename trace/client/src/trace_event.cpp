/*
 * Keeps a list of named events and, when one is reported, saves the traces bound to it. A handle
 * is the address of the event's node, and NodeOf looks it up in the list before the node is
 * touched. An event can hold several trace objects and one tracer; reporting checks that something
 * is bound and that the report limit is not used up, then runs the node's process function, which
 * saves them. TraceEventInit has to succeed before events can be created, and TraceEventExit makes
 * existing handles invalid.
 */
#include "trace_event.h"

#include <cstring>

#include "boundsafe.h"
#include "trace_log.h"
#include "tracer_mgr.h"
#include "zdiag_list.h"
#include "zdiag_utils.h"

namespace {

// Declared ahead because the function type takes a node and the node stores a pointer of that
// type.
struct TraceEventNode;
typedef TraStatus (*TraceEventProcessFunc)(TraceEventNode *node);

struct TraceEventNode {
    char eventName[kEventNameSize];
    // The first relatedTraceObjNum slots are in use, without gaps; binding appends and unbinding
    // closes the hole.
    TraHandle relatedTraceObj[kEventObjMax];
    TraceEventProcessFunc processFunc;
    struct {
        int32_t interval;
        void *func;
    } probe;
    TraceEventAttr attr;
    // Null means no tracer is bound.
    Tracer *relatedTracer;
    uint8_t relatedTraceObjNum;
    // As wide as limitedNum, so every limit up to 65535 applies.
    uint16_t reportNum;
};

struct TraceEventsMgr {
    ZdiagList eventList;
    ZdiagList saveList;
};

TraceEventsMgr *g_eventsMgr = nullptr;

// Turns a handle into a node after finding that address in the event list, so a destroyed or
// made-up handle gives null and is not dereferenced. The sign test stops the -1 that a failed
// create returns before any lookup.
TraceEventNode *NodeOf(TraEventHandle event)
{
    if (event <= 0 || g_eventsMgr == nullptr ||
        ZdiagListGetNode(&g_eventsMgr->eventList, reinterpret_cast<void *>(event)) == nullptr) {
        TRACE_LOGE("invalid event handle %lld", static_cast<long long>(event));
        return nullptr;
    }
    return reinterpret_cast<TraceEventNode *>(event);
}

bool NameValid(const char *name)
{
    if (name == nullptr) {
        TRACE_LOGE("invalid name NULL");
        return false;
    }
    // The longest accepted name has kEventNameSize - 1 characters, which leaves room for the
    // terminator. strnlen stops at the limit, so an unterminated name is not read beyond it.
    if (strnlen(name, kEventNameSize) >= kEventNameSize) {
        TRACE_LOGE("size of event name exceeds the upper limit of %u", kEventNameSize);
        return false;
    }
    return true;
}

// List callback in which 0 means a match; its users take a non-null result from the list walk as
// the event found.
ZdiagStatus SameName(const void *data, const void *arg)
{
    return strncmp(static_cast<const TraceEventNode *>(data)->eventName, static_cast<const char *>(arg),
                   kEventNameSize) == 0
               ? 0
               : -1;
}

// Saves the bound tracer first and then the objects in binding order. A failure does not stop the
// rest: with three objects and the second failing, the third is still saved and the result is -1.
TraStatus EventSave(TraceEventNode *node)
{
    TraStatus result = 0;
    if (node->relatedTracer != nullptr) {
        if (TracerSaveTracer(node->relatedTracer) != 0) {
            TRACE_LOGE("save trace for event %s failed", node->eventName);
            result = -1;
        } else {
            TRACE_LOGD("save trace for event %s", node->eventName);
        }
    }
    for (uint32_t i = 0; i < node->relatedTraceObjNum; i++) {
        TracerObject *obj = TracerObjFromHandle(node->relatedTraceObj[i]);
        // TracerSaveObj has to report failure for a null object, because the success branch reads
        // obj->name; the failure branch allows for null.
        if (TracerSaveObj(obj) != 0) {
            TRACE_LOGE("save trace for event %s handle %s failed", node->eventName,
                       obj != nullptr ? obj->name : "");
            result = -1;
        } else {
            TRACE_LOGD("save trace %s for event %s", obj->name, node->eventName);
        }
    }
    return result;
}

}  // namespace

TraStatus TraceEventInit(void)
{
    auto *mgr = static_cast<TraceEventsMgr *>(ZdiagMalloc(sizeof(TraceEventsMgr)));
    if (mgr == nullptr) {
        TRACE_LOGE("malloc g_eventsMgr failed, strerr=%s.", strerror(ZdiagGetErrorCode()));
        return -1;
    }
    TraStatus ret = ZdiagListInit(&mgr->eventList);
    if (ret != 0) {
        TRACE_LOGE("init event list failed, ret=%d.", ret);
        ZdiagFree(mgr);
        return -1;
    }
    ret = ZdiagListInit(&mgr->saveList);
    // The first list is already set up by now, so it is torn down before the block that contains
    // it is freed.
    if (ret != 0) {
        TRACE_LOGE("init save list failed, ret=%d.", ret);
        (void)ZdiagListDestroy(&mgr->eventList);
        ZdiagFree(mgr);
        return -1;
    }
    // Published last, so a failed start-up leaves the global untouched and the other functions
    // never see a half-built manager.
    g_eventsMgr = mgr;
    TRACE_LOGI("init trace event success");
    return 0;
}

void TraceEventExit(void)
{
    // Both lists live inside the manager and must be destroyed before it is freed. With the
    // pointer null afterwards, a second exit does nothing and NodeOf refuses old handles.
    if (g_eventsMgr == nullptr) {
        return;
    }
    (void)ZdiagListDestroy(&g_eventsMgr->eventList);
    (void)ZdiagListDestroy(&g_eventsMgr->saveList);
    ZdiagFree(g_eventsMgr);
    g_eventsMgr = nullptr;
}

TraEventHandle TraceEventCreate(const char *name)
{
    if (!NameValid(name)) {
        TRACE_LOGE("ztrace create event failed");
        return -1;
    }
    if (g_eventsMgr == nullptr) {
        TRACE_LOGE("g_eventsMgr has not been init successfully.");
        return -1;
    }
    // Names stay unique, so TraceEventGetHandle has at most one event to find.
    if (ZdiagListForEach(&g_eventsMgr->eventList, SameName, name) != nullptr) {
        TRACE_LOGE("duplicated trace event name %s", name);
        return -1;
    }
    auto *node = static_cast<TraceEventNode *>(ZdiagMalloc(sizeof(TraceEventNode)));
    if (node == nullptr) {
        TRACE_LOGE("malloc node failed, strerr=%s.", strerror(ZdiagGetErrorCode()));
        return -1;
    }
    int ret = strcpy_s(node->eventName, sizeof node->eventName, name);
    if (ret != 0) {
        TRACE_LOGE("strcpy_s event_name [%s] failed, ret : %d", name, ret);
        ZdiagFree(node);
        return -1;
    }
    // Just the name and this function are set here. The binding count, tracer, limit and report
    // count are later read as ZdiagMalloc left them, so this relies on zeroed memory.
    node->processFunc = EventSave;
    ret = ZdiagListInsert(&g_eventsMgr->eventList, node);
    if (ret != 0) {
        TRACE_LOGE("insert node to event list failed, ret=%d.", ret);
        ZdiagFree(node);
        return -1;
    }
    TRACE_LOGD("insert event %s to event list", name);
    return reinterpret_cast<TraEventHandle>(node);
}

TraEventHandle TraceEventGetHandle(const char *name)
{
    if (!NameValid(name)) {
        TRACE_LOGE("ztrace get event handle failed");
        return -1;
    }
    if (g_eventsMgr == nullptr) {
        return -1;
    }
    void *node = ZdiagListForEach(&g_eventsMgr->eventList, SameName, name);
    // An unknown name gives -1 without an error log.
    return node == nullptr ? -1 : reinterpret_cast<TraEventHandle>(node);
}

void TraceEventDestroy(TraEventHandle event)
{
    TraceEventNode *node = NodeOf(event);
    if (node == nullptr) {
        TRACE_LOGE("ztrace destroy event failed");
        return;
    }
    // The bound objects are told to drop the event while its node is still listed and allocated,
    // so that they do not keep a handle to freed memory.
    for (uint32_t i = 0; i < node->relatedTraceObjNum; i++) {
        (void)TraceUnbindEvent(node->relatedTraceObj[i], event);
    }
    if (ZdiagListRemove(&g_eventsMgr->eventList, node) != 0) {
        TRACE_LOGE("remove event from event list failed.");
    } else {
        TRACE_LOGD("delete event %s from event list", node->eventName);
    }
    ZdiagFree(node);
}

TraStatus TraceEventBindTrace(TraEventHandle event, TraHandle object)
{
    TraceEventNode *node = NodeOf(event);
    if (node == nullptr) {
        TRACE_LOGE("ztrace event bind trace failed");
        return -2;
    }
    if (node->relatedTraceObjNum >= kEventObjMax) {
        TRACE_LOGE("trace bound to event exceeds the upper limit %u", kEventObjMax);
        return -1;
    }
    // The object's side is bound first and the node records it after success. A refusal therefore
    // leaves the node unchanged, and its code goes back to the caller. Room in the array was
    // checked beforehand, so the append cannot fail once the object is bound.
    TraStatus ret = TraceBindEvent(object, event);
    if (ret != 0) {
        return ret;
    }
    node->relatedTraceObj[node->relatedTraceObjNum++] = object;
    return 0;
}

TraStatus TraceEventUnbindTrace(TraEventHandle event, TraHandle object)
{
    TraceEventNode *node = NodeOf(event);
    if (node == nullptr) {
        TRACE_LOGE("ztrace event unbind trace failed");
        return -2;
    }
    if (object < 0) {
        TRACE_LOGE("invalid param handle %lld", static_cast<long long>(object));
        return -2;
    }
    // Compacts the array in place, keeping the order. With handles 10, 20, 30 and 20 removed, kept
    // ends at 2, the array reads 10, 30, 30, and the loop below clears the last slot. Repeated
    // entries of the object all go, and an object that is not bound changes nothing and still
    // returns 0. The object's own side is not touched here.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < node->relatedTraceObjNum; i++) {
        if (node->relatedTraceObj[i] != object) {
            node->relatedTraceObj[kept++] = node->relatedTraceObj[i];
        }
    }
    for (uint32_t i = kept; i < node->relatedTraceObjNum; i++) {
        node->relatedTraceObj[i] = 0;
    }
    node->relatedTraceObjNum = static_cast<uint8_t>(kept);
    return 0;
}

TraStatus TraceEventBindTracer(TraEventHandle event, Tracer *tracer)
{
    TraceEventNode *node = NodeOf(event);
    if (node == nullptr) {
        return -2;
    }
    // An event holds one tracer at a time; binding again is refused, even with the same tracer,
    // until it is unbound.
    if (node->relatedTracer != nullptr) {
        TRACE_LOGE("event %s has been bound to tracer", node->eventName);
        return -1;
    }
    node->relatedTracer = tracer;
    return 0;
}

TraStatus TraceEventUnbindTracer(TraEventHandle event, Tracer *tracer)
{
    TraceEventNode *node = NodeOf(event);
    if (node == nullptr) {
        return -2;
    }
    // The caller must name the tracer that is bound, so one tracer cannot undo another's binding.
    if (node->relatedTracer != tracer) {
        TRACE_LOGE("event %s has not been bound to tracer", node->eventName);
        return -1;
    }
    node->relatedTracer = nullptr;
    return 0;
}

TraStatus TraceEventSetAttr(TraEventHandle event, const TraceEventAttr *attr)
{
    TraceEventNode *node = NodeOf(event);
    if (node == nullptr) {
        return -2;
    }
    if (attr == nullptr) {
        TRACE_LOGE("invalid event attr NULL");
        return -2;
    }
    // Checked before the copy, so a refused attribute leaves the earlier settings in force.
    if (attr->processType > kEventProcessTypeMax) {
        TRACE_LOGE("processType out of range [0, %u]", kEventProcessTypeMax);
        return -2;
    }
    TRACE_LOGI("limitedNum %u, processType %u ", attr->limitedNum, attr->processType);
    // reportNum is not reset, so a new limit includes reports already counted: after 3 counted
    // reports, a limit of 5 leaves 2 more.
    int ret = memcpy_s(&node->attr, sizeof node->attr, attr, sizeof *attr);
    if (ret != 0) {
        TRACE_LOGE("memcpy attr failed, ret : %d", ret);
        return -1;
    }
    TRACE_LOGI("set trace event attr limitedNum: %hu, processType: %hhu", node->attr.limitedNum,
               node->attr.processType);
    return 0;
}

TraStatus TraceEventReport(TraEventHandle event)
{
    TraceEventNode *node = NodeOf(event);
    if (node == nullptr) {
        TRACE_LOGE("ztrace event report failed");
        return -1;
    }
    // An event with nothing bound returns success and uses up none of its limit.
    if (node->relatedTraceObjNum == 0 && node->relatedTracer == nullptr) {
        TRACE_LOGW("trace event [%s] has not been bound to tracer, ignored", node->eventName);
        return 0;
    }
    if (node->attr.limitedNum != 0) {
        // With a limit of 2, the first two reports raise reportNum to 1 and 2 and save; the third
        // finds 2 >= 2 and returns 0 without saving. Counting stops at the limit, so the counter
        // cannot wrap. It goes up before the save, so a failed save uses up a report too. While
        // the limit is 0, reports are not counted.
        if (node->reportNum >= node->attr.limitedNum) {
            TRACE_LOGW("the number of trace event[%s] reports has reached the upper limit %hu, ignored",
                       node->eventName, node->attr.limitedNum);
            return 0;
        }
        node->reportNum++;
    }
    return node->processFunc(node);
}
