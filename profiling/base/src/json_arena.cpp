// The document arena: small blocks carved from growing slabs, kept on a
// list per size once released, and the reader's per-thread resource.
#include "json_arena.h"

#include <algorithm>
#include <bit>

#if defined(__SANITIZE_ADDRESS__)
#define JSON_ARENA_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JSON_ARENA_POISONS 1
#endif
#endif
#ifdef JSON_ARENA_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace NanoJson {
namespace helper {

namespace {

thread_local std::pmr::memory_resource *t_readerResource = nullptr;

// Under AddressSanitizer a released block stays poisoned until it is handed
// out again, so a use after release is still caught inside the arena.
inline void Poison([[maybe_unused]] void *p, [[maybe_unused]] size_t size)
{
#ifdef JSON_ARENA_POISONS
    ASAN_POISON_MEMORY_REGION(p, size);
#endif
}

inline void Unpoison([[maybe_unused]] void *p, [[maybe_unused]] size_t size)
{
#ifdef JSON_ARENA_POISONS
    ASAN_UNPOISON_MEMORY_REGION(p, size);
#endif
}

}  // namespace

namespace {

// Slabs of arenas that have gone, kept per thread for the next documents:
// a parse then reuses memory already mapped instead of faulting in fresh
// pages each time. Bounded, so a thread that once parsed a large document
// keeps at most kKeepBytes.
class SlabCache {
public:
    static constexpr size_t kKeepBytes = 8 * 1024 * 1024;

    ~SlabCache()
    {
        for (auto &list : lists_) {
            while (list != nullptr) {
                Kept *next = list->next;
                ::operator delete(list);
                list = next;
            }
        }
    }

    // A slab of `size` bytes (a power of two), from the cache or the heap.
    // Slabs are at least as aligned as the heap's default.
    void *Take(size_t size)
    {
        Kept *&list = lists_[Index(size)];
        if (list == nullptr) {
            return ::operator new(size);
        }
        Kept *slab = list;
        list = slab->next;
        kept_ -= size;
        return slab;
    }

    void Give(void *slab, size_t size) noexcept
    {
        if (kept_ + size > kKeepBytes) {
            ::operator delete(slab);
            return;
        }
        Kept *k = static_cast<Kept *>(slab);
        Kept *&list = lists_[Index(size)];
        k->next = list;
        list = k;
        kept_ += size;
    }

private:
    struct Kept {
        Kept *next;
    };
    static size_t Index(size_t size)
    {
        return static_cast<size_t>(std::bit_width(size - 1));
    }
    std::array<Kept *, 64> lists_{};
    size_t kept_ = 0;
};

thread_local SlabCache t_slabs;

// Large blocks (the bucket arrays of big objects, long arrays) come whole
// from the slab cache, in power-of-two sizes so they can be kept.
size_t LargeSize(size_t bytes, size_t align)
{
    if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        throw std::bad_alloc();
    }
    return std::bit_ceil(bytes);
}

}  // namespace

JsonArena *JsonArena::Create() noexcept
{
    return new (std::nothrow) JsonArena();
}

JsonArena::~JsonArena()
{
    while (slabs_ != nullptr) {
        Slab *next = slabs_->next;
        Unpoison(slabs_, slabs_->size);
        t_slabs.Give(slabs_, slabs_->size);
        slabs_ = next;
    }
}

void JsonArena::ReleaseOwner() noexcept
{
    owned_ = false;
    DropIfUnused();
}

void JsonArena::DropIfUnused() noexcept
{
    if (!owned_ && liveBlocks_ == 0) {
        delete this;
    }
}

void JsonArena::Refill()
{
    // The slab header keeps the blocks after it on kGrain boundaries.
    constexpr size_t header = (sizeof(Slab) + kGrain - 1) / kGrain * kGrain;
    static_assert(kFirstSlab >= header + kSmallMax, "a slab holds the largest small block");
    const size_t size = nextSlab_;
    auto *slab = static_cast<Slab *>(t_slabs.Take(size));
    slab->next = slabs_;
    slab->size = size;
    slabs_ = slab;
    cursor_ = reinterpret_cast<char *>(slab) + header;
    limit_ = reinterpret_cast<char *>(slab) + size;
    Poison(cursor_, size - header);
    nextSlab_ = std::min(nextSlab_ * 2, kLargestSlab);
}

void *JsonArena::do_allocate(size_t bytes, size_t align)
{
    if (bytes > kSmallMax || align > kGrain) {
        void *p = t_slabs.Take(LargeSize(bytes, align));
        ++liveBlocks_;
        return p;
    }
    const size_t steps = bytes == 0 ? 1 : (bytes + kGrain - 1) / kGrain;
    const size_t size = steps * kGrain;
    void *p = free_[steps];
    if (p != nullptr) {
        Unpoison(p, size);
        free_[steps] = free_[steps]->next;
    } else {
        if (static_cast<size_t>(limit_ - cursor_) < size) {
            Refill();
        }
        p = cursor_;
        cursor_ += size;
        Unpoison(p, size);
    }
    ++liveBlocks_;
    return p;
}

void JsonArena::do_deallocate(void *p, size_t bytes, size_t align)
{
    if (bytes > kSmallMax || align > kGrain) {
        t_slabs.Give(p, LargeSize(bytes, align));
    } else {
        const size_t steps = bytes == 0 ? 1 : (bytes + kGrain - 1) / kGrain;
        auto *block = static_cast<FreeBlock *>(p);
        block->next = free_[steps];
        free_[steps] = block;
        Poison(reinterpret_cast<char *>(p) + sizeof(FreeBlock), steps * kGrain - sizeof(FreeBlock));
    }
    --liveBlocks_;
    DropIfUnused();
}

std::pmr::memory_resource *ReaderResource() noexcept
{
    return t_readerResource != nullptr ? t_readerResource : HeapResource();
}

ScopedReaderArena::ScopedReaderArena(JsonArena *arena) noexcept : previous_(t_readerResource)
{
    t_readerResource = arena;
}

ScopedReaderArena::~ScopedReaderArena()
{
    t_readerResource = previous_;
}

}  // namespace helper
}  // namespace NanoJson
