// The end of what a child started. A child that leads a process group of
// its own (SpawnRequest::newGroup) takes whatever it starts into that group:
// a background job, a double-forked helper, a child that ignores SIGTERM.
// Once the child itself has ended, and before it is reaped (so no other
// process can take the group's id meanwhile), whatever of its group still
// runs is ended here. A process that left the group (a session of its own) is out
// of reach of the group and is not found.
#ifndef SEAM_PROCESS_GROUP_H
#define SEAM_PROCESS_GROUP_H

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace zentra {

// Whether a process of group `group` still runs. Ended ones count no more,
// even before whoever adopted them reaps them. This machine's own process
// table is read, never a sysroot's: the signals go to this machine's
// processes. Only the group's members' stat files are read (others are
// passed over by getpgid), so a look takes no longer for what else runs.
bool GroupRuns(pid_t group);

// Waits up to `waitUs` (looking every 10 ms) until no process of `group`
// runs; true once none does.
bool GroupGoneWithin(pid_t group, uint64_t waitUs);

// Whether child `pid` has ended, without reaping it (with `hang`, waits for
// that): 1 when it has, 0 when it still runs, -1 when it is no child to wait
// for. An ended child left unreaped keeps its id, and so the id of the group
// it led: no other process can take that id while what it left is ended.
// Reap it only after EndGroup.
int ExitedUnreaped(pid_t pid, bool hang);

// How EndGroup went.
enum class GroupEnd {
    NothingLeft,  // no process of the group ran
    Ended,        // what ran has ended
    LeftBehind,   // still runs after SIGKILL and its wait, or could not be signalled
};

// Told of each signal EndGroup sends to the group, right after the send:
// the signal and 0, or the errno of a send that failed.
using GroupSignalNote = std::function<void(int sig, int err)>;

// Ends what runs of `group`: SIGTERM, then up to `termWaitUs` for it to go,
// then SIGKILL and up to `killWaitUs`. The waits are the caller's (scaled
// by it where they should be). A group whose processes can not be signalled
// (another user's) is left behind at once.
GroupEnd EndGroup(pid_t group, uint64_t termWaitUs, uint64_t killWaitUs, const GroupSignalNote &note = {});

}  // namespace zentra

#endif
