// Event sets over the driver's HDC event sets.
#include "seam/sleep.h"
#include "zdx_device.h"
#include "zdx_log.h"

namespace Zdx {

namespace {
constexpr uint32_t DRIVER_HANG_UP = HDC_EPOLL_SESSION_CLOSE;
constexpr unsigned EPOLL_ERROR_PAUSE_MS = 500;
}  // namespace

ZdxHdcEpoll::~ZdxHdcEpoll()
{
    (void)EpollDestroy();
}

// The connection and data bits pass through unchanged, so their values must equal the driver's.
// Only hang-up is translated, and other bits are dropped without a log.
uint32_t ZdxHdcEpoll::ToDriverEvents(uint32_t events)
{
    uint32_t out = events & (ZDX_EPOLL_CONN_IN | ZDX_EPOLL_DATA_IN);
    if ((events & ZDX_EPOLL_HANG_UP) != 0) {
        out |= DRIVER_HANG_UP;
    }
    return out;
}

uint32_t ZdxHdcEpoll::FromDriverEvents(uint32_t driverEvents)
{
    uint32_t known = HDC_EPOLL_CONN_IN | HDC_EPOLL_DATA_IN | DRIVER_HANG_UP;
    // Unknown bits are only logged; the known ones in the same word still reach the caller.
    if ((driverEvents & ~known) != 0) {
        ZDX_LOGW("hdc epoll get unrecognised events %u.", driverEvents);
    }
    uint32_t out = driverEvents & (ZDX_EPOLL_CONN_IN | ZDX_EPOLL_DATA_IN);
    if ((driverEvents & DRIVER_HANG_UP) != 0) {
        out |= ZDX_EPOLL_HANG_UP;
    }
    return out;
}

// size fixes both the event buffer and the most events one wait can return. A second call while
// the set exists succeeds but keeps the first size.
int ZdxHdcEpoll::EpollCreate(int size)
{
    if (size <= 0) {
        ZDX_LOGE("hdc epoll create size(%d) input error", size);
        return -1;
    }
    if (epoll_ != nullptr) {
        ZDX_LOGW("hdc epoll has been created.");
        return 0;
    }
    events_.reset(new (std::nothrow) drvHdcEvent[static_cast<size_t>(size)]());
    if (events_ == nullptr) {
        ZDX_LOGE("hdc epoll calloc error.");
        return -1;
    }
    size_ = size;
    int err = drvHdcEpollCreate(size, &epoll_);
    // A null handle is a failure even when the driver reports success. Both members are cleared so
    // that a later create starts afresh.
    if (err != DRV_ERROR_NONE || epoll_ == nullptr) {
        ZDX_LOGE("hdc epoll create error(%d).", err);
        epoll_ = nullptr;
        events_.reset();
        return -1;
    }
    return 0;
}

// The handle is kept when the driver fails to close it, so the call can be repeated. The event
// buffer is already gone by then, which makes EpollWait refuse.
int ZdxHdcEpoll::EpollDestroy()
{
    events_.reset();
    if (epoll_ == nullptr) {
        return 0;
    }
    ZDX_LOGI("start to close hdc epoll");
    int err = drvHdcEpollClose(epoll_);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("hdc epoll close error(%d)", err);
        return -1;
    }
    epoll_ = nullptr;
    return 0;
}

int ZdxHdcEpoll::EpollCtl(uint64_t handle, EpollEvent event, int op)
{
    if (epoll_ == nullptr || handle == ~0ull) {
        ZDX_LOGE("hdc epoll ctl input error");
        return -1;
    }
    if (handle == 0) {
        ZDX_LOGE("hdc epoll ctl handle error");
        return -1;
    }
    drvHdcEvent ev{ToDriverEvents(event.events), event.data};
    // The driver takes the handle as a pointer, hence the cast; 0 and all ones were turned away
    // above.
    int err = drvHdcEpollCtl(epoll_, op, reinterpret_cast<void *>(handle), &ev);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("hdc epoll ctl process error %d", err);
        return -1;
    }
    return 0;
}

int ZdxHdcEpoll::EpollAdd(uint64_t handle, EpollEvent event)
{
    return EpollCtl(handle, event, HDC_EPOLL_CTL_ADD);
}

int ZdxHdcEpoll::EpollDel(uint64_t handle, EpollEvent event)
{
    return EpollCtl(handle, event, HDC_EPOLL_CTL_DEL);
}

int ZdxHdcEpoll::EpollWait(std::vector<EpollEvent> &out, int maxEvents, int timeoutMs)
{
    // The driver is always offered size_ events, so both maxEvents and out must have room for that
    // many, however few are expected.
    if (epoll_ == nullptr || events_ == nullptr || maxEvents < size_ || out.size() < static_cast<size_t>(size_)) {
        ZDX_LOGW("hdc epoll wait init");
        return -1;
    }
    int count = 0;
    int err = drvHdcEpollWait(epoll_, events_.get(), size_, timeoutMs, &count);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("hdc epoll wait process error");
        return -1;
    }
    // The count comes from the driver, so it is held to the buffer's size before it is used as an
    // index bound.
    if (count > size_) {
        count = size_;
    }
    for (int i = 0; i < count; ++i) {
        out[static_cast<size_t>(i)].events = FromDriverEvents(events_[static_cast<size_t>(i)].events);
        out[static_cast<size_t>(i)].data = events_[static_cast<size_t>(i)].data;
    }
    // out is not shrunk: entries from count onwards keep their old contents and must not be read.
    return count;
}

int ZdxHdcEpoll::EpollErrorHandle()
{
    ZDX_LOGW("process epoll other state");
    // The pause keeps a caller that loops on failing waits from spinning.
    zentra_sleep_ms(EPOLL_ERROR_PAUSE_MS);
    return 0;
}

std::unique_ptr<ZdxEpoll> CreateZdxEpoll(EpollType type)
{
    if (type != EPOLL_HDC) {
        return nullptr;
    }
    // Null also stands for failed memory, so callers must check the result for each type.
    return std::unique_ptr<ZdxEpoll>(new (std::nothrow) ZdxHdcEpoll);
}

}  // namespace Zdx
