// Fixed sets of equally sized buffers, made once and lent out by shared
// pointer, so a sending path allocates no buffer. A pool takes back only
// the chunks it lent; chunks leave from the front of the free list and come
// back at its end, so they are reused in turn.
#ifndef DEVPROF_CHUNK_POOL_H
#define DEVPROF_CHUNK_POOL_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "prof_log.h"

namespace analysis::vtvp::common::memory {

class Chunk {
public:
    explicit Chunk(uint64_t bufferSize) : bufferSize_(bufferSize) {}
    virtual ~Chunk() { Uninit(); }
    Chunk(const Chunk &) = delete;
    Chunk &operator=(const Chunk &) = delete;

    // True with a zeroed buffer (or none for size 0); false without memory.
    bool Init();
    void Uninit();
    void Clear();
    uint8_t *GetBuffer() const { return buffer_.get(); }
    uint64_t GetUsedSize() const { return usedSize_; }
    // The caller keeps the used size within the buffer size.
    void SetUsedSize(uint64_t size) { usedSize_ = size; }
    uint64_t GetFreeSize() const { return bufferSize_ - usedSize_; }
    uint64_t GetBufferSize() const { return bufferSize_; }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t bufferSize_;
    uint64_t usedSize_ = 0;
};

template <typename T, typename P>
class PoolBase {
public:
    PoolBase(uint64_t count, P param) : resourceCount_(count), resourceParam_(param) {}
    virtual ~PoolBase() = default;

    // Makes every resource at once; true when all were made. Runs before the
    // pool is shared.
    bool Init()
    {
        if (resourceCount_ == 0) {
            return false;
        }
        for (uint64_t i = 0; i < resourceCount_; ++i) {
            auto resource = AllocResource(resourceParam_);
            if (resource == nullptr) {
                break;
            }
            freeList_.push_back(resource);
        }
        return freeList_.size() == resourceCount_;
    }

    std::shared_ptr<T> AllocResource(P param) const
    {
        std::shared_ptr<T> resource;
        try {
            resource = std::make_shared<T>(param);
        } catch (const std::exception &e) {
            PROF_LOGE("make shared failed, message: %s", e.what());
            return nullptr;
        }
        return resource->Init() ? resource : nullptr;
    }

protected:
    uint64_t resourceCount_;
    P resourceParam_;
    std::list<std::shared_ptr<T>> freeList_;
};

template <typename T, typename P>
class ResourcePool : public PoolBase<T, P> {
public:
    ResourcePool(uint64_t count, P param) : PoolBase<T, P>(count, param) {}
    ~ResourcePool() override { Uninit(); }

    // Null when none is free; never waits.
    std::shared_ptr<T> TryAlloc()
    {
        std::lock_guard<std::mutex> hold(mtx_);
        return TakeFront();
    }

    // Waits for a free resource; null once the pool is closed by Uninit.
    std::shared_ptr<T> Alloc()
    {
        std::unique_lock<std::mutex> hold(mtx_);
        cond_.wait(hold, [this] { return !this->freeList_.empty() || closed_; });
        return closed_ ? nullptr : TakeFront();
    }

    // Gives a lent resource back; anything else is ignored.
    void Release(std::shared_ptr<T> resource)
    {
        if (resource == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> hold(mtx_);
        auto it = lent_.find(reinterpret_cast<uint64_t>(resource.get()));
        if (it == lent_.end()) {
            return;
        }
        lent_.erase(it);
        this->freeList_.push_back(std::move(resource));
        cond_.notify_all();
    }

    // Forgets every resource and closes the pool: waiters return null and
    // later Alloc calls return null at once. Resources still held stay alive
    // through their holders; releasing them does nothing.
    void Uninit()
    {
        std::lock_guard<std::mutex> hold(mtx_);
        this->freeList_.clear();
        lent_.clear();
        closed_ = true;
        cond_.notify_all();
    }

private:
    // Called with mtx_ held.
    std::shared_ptr<T> TakeFront()
    {
        if (this->freeList_.empty()) {
            return nullptr;
        }
        auto resource = this->freeList_.front();
        this->freeList_.pop_front();
        lent_[reinterpret_cast<uint64_t>(resource.get())] = resource;
        return resource;
    }

    // mtx_ guards the free list, the lent map and closed_.
    std::map<uint64_t, std::shared_ptr<T>> lent_;
    std::condition_variable cond_;
    std::mutex mtx_;
    bool closed_ = false;
};

class ChunkPool : public ResourcePool<Chunk, unsigned long> {
public:
    ChunkPool(uint64_t count, uint64_t chunkSize) : ResourcePool<Chunk, unsigned long>(count, chunkSize) {}
    ~ChunkPool() override = default;
};

}  // namespace analysis::vtvp::common::memory

#endif
