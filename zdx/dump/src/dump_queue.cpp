/*
 * Hands dump messages from the dumping side to the record thread through a deque guarded by one
 * mutex. Push adds without looking for room, so the bound works only because the caller asks
 * IsFull first. Pop sleeps until an item or Quit arrives, and after Quit it still delivers what is
 * left.
 */
#include <sys/sysinfo.h>

#include "dump_internal.h"
#include "zdx_log.h"

namespace Zdx {

namespace {
constexpr size_t QUEUE_FLOOR = 60;
constexpr double MEMORY_FREE_RATIO = 1 - 0.85;
}  // namespace

bool BoundQueueMemory::Push(const HostDumpDataInfo &v)
{
    std::unique_lock<std::mutex> g(lock_);
    items_.push_back(v);
    notEmpty_.notify_all();
    return true;
}

bool BoundQueueMemory::Pop(HostDumpDataInfo &v)
{
    std::unique_lock<std::mutex> g(lock_);
    notEmpty_.wait(g, [this] { return quit_ || !items_.empty(); });
    if (items_.empty()) {
        return false;
    }
    v = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_all();
    return true;
}

bool BoundQueueMemory::IsFull()
{
    // Size takes and releases the lock itself. The mutex is not recursive, so this must not be
    // called with the lock held.
    size_t size = Size();
    struct sysinfo info {};
    int ret = sysinfo(&info);
    if (ret != 0) {
        ZDX_LOGW("get memory fail, sysinfo return: %d", ret);
        // Without memory figures the count alone decides: 60 waiting chunks are full here, while
        // the normal test below needs 61 and scarce memory.
        return size > QUEUE_FLOOR - 1;
    }
    return static_cast<double>(info.freeram) < MEMORY_FREE_RATIO * static_cast<double>(info.totalram) &&
           size > QUEUE_FLOOR;
}

bool BoundQueueMemory::IsEmpty()
{
    return Size() == 0;
}

size_t BoundQueueMemory::Size()
{
    std::lock_guard<std::mutex> g(lock_);
    return items_.size();
}

void BoundQueueMemory::Quit()
{
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
}

}  // namespace Zdx
