// The tests' hook into a session: a message queued for a (host pid, device)
// pair as a receiver would queue it, for the send thread to carry.
#ifndef ZTRACE_SERVER_TESTS_SESSION_PUSH_H
#define ZTRACE_SERVER_TESTS_SESSION_PUSH_H

#include <cstring>
#include <string>

#include "trace_msg.h"
#include "trace_session.h"
#include "zdiag_utils.h"

namespace ztrace_test {

// A TraceEventMsg with `text` as its data and end flag `flag` (3: a client
// save); the queue's result, -1 when the pair has no session.
inline TraStatus PushToSession(int32_t pid, int32_t dev, int8_t flag, const std::string &text)
{
    TraceServerSessionLock();
    SessionNode *s = TraceServerGetSessionNode(pid, dev);
    auto *msg = static_cast<char *>(ZdiagMalloc(kTraceEventHeadSize + text.size()));
    TraceEventMsg head{};
    head.msgType = kTraceMsgEvent;
    head.seqFlag = static_cast<uint8_t>(flag);
    head.devId = dev;
    head.pid = pid;
    std::strcpy(head.eventName, "pushed");
    head.bufLen = static_cast<uint32_t>(text.size());
    std::memcpy(msg, &head, sizeof head);
    std::memcpy(msg + kTraceEventHeadSize, text.data(), text.size());
    TraStatus ret = s == nullptr ? -1 : TraceTsPushNode(s, flag, msg, kTraceEventHeadSize + text.size());
    if (ret != 0) {
        ZdiagFree(msg);
    }
    TraceServerSessionUnlock();
    return ret;
}

}  // namespace ztrace_test

#endif
