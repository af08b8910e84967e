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

thread_local JsonArena *t_readerArena = nullptr;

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

// Slabs and large blocks of arenas that have gone, kept per thread for the
// next documents: a parse then reuses memory already mapped instead of
// faulting in fresh pages each time. Bounded, so a thread that once parsed
// a large document keeps at most kKeepBytes. The lists are plain data, so
// they stay usable while the thread ends; a closer empties them then, and
// what comes back after that goes straight to the heap.
constexpr size_t kKeepBytes = 8 * 1024 * 1024;

struct KeptBlock {
    KeptBlock *next;
};

struct KeptBlocks {
    std::array<KeptBlock *, 64> lists;
    size_t bytes;
    bool armed;   // the closer is registered for this thread
    bool closed;  // the closer has run
};

thread_local KeptBlocks t_kept{};

struct KeptBlocksCloser {
    KeptBlocksCloser() { t_kept.armed = true; }
    ~KeptBlocksCloser()
    {
        t_kept.closed = true;
        for (auto &list : t_kept.lists) {
            while (list != nullptr) {
                KeptBlock *next = list->next;
                ::operator delete(list);
                list = next;
            }
        }
        t_kept.bytes = 0;
    }
};

thread_local KeptBlocksCloser t_keptCloser;

// Blocks are kept in power-of-two sizes; larger ones than the cache holds
// come from the heap as they are. Either way at least as aligned as the
// heap's default.
size_t KeptSize(size_t bytes)
{
    return bytes > kKeepBytes ? bytes : std::bit_ceil(std::max(bytes, sizeof(KeptBlock)));
}

void *TakeBlock(size_t bytes)
{
    const size_t size = KeptSize(bytes);
    if (size <= kKeepBytes) {
        KeptBlock *&list = t_kept.lists[static_cast<size_t>(std::bit_width(size - 1))];
        if (list != nullptr) {
            KeptBlock *block = list;
            list = block->next;
            t_kept.bytes -= size;
            return block;
        }
    }
    return ::operator new(size);
}

void GiveBlock(void *block, size_t bytes) noexcept
{
    const size_t size = KeptSize(bytes);
    if (!t_kept.armed && !t_kept.closed) {
        static_cast<void>(t_keptCloser);  // registers the closer for this thread
    }
    if (!t_kept.armed || t_kept.closed || size > kKeepBytes || t_kept.bytes + size > kKeepBytes) {
        ::operator delete(block);
        return;
    }
    auto *kept = static_cast<KeptBlock *>(block);
    KeptBlock *&list = t_kept.lists[static_cast<size_t>(std::bit_width(size - 1))];
    kept->next = list;
    list = kept;
    t_kept.bytes += size;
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
        GiveBlock(slabs_, slabs_->size);
        slabs_ = next;
    }
}

void JsonArena::ReleaseOwner() noexcept
{
    owned_ = false;
    closing_ = false;
    DropIfUnused();
}

void JsonArena::Refill(Run &run)
{
    // The slab header keeps the blocks after it on kGrain boundaries.
    constexpr size_t header = (sizeof(Slab) + kGrain - 1) / kGrain * kGrain;
    static_assert(kFirstSlab >= header + kSmallMax, "a slab holds the largest small block");
    const size_t size = nextSlab_;
    auto *slab = static_cast<Slab *>(TakeBlock(size));
    slab->next = slabs_;
    slab->size = size;
    slabs_ = slab;
    run.cursor = reinterpret_cast<char *>(slab) + header;
    run.limit = reinterpret_cast<char *>(slab) + size;
    Poison(run.cursor, size - header);
    nextSlab_ = std::min(nextSlab_ * 2, kLargestSlab);
}

inline void *JsonArena::Allocate(Run &run, size_t bytes, size_t align)
{
    if (bytes > kSmallMax || align > kGrain) {
        if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
            throw std::bad_alloc();
        }
        void *p = TakeBlock(bytes);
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
        if (static_cast<size_t>(run.limit - run.cursor) < size) {
            Refill(run);
        }
        p = run.cursor;
        run.cursor += size;
        Unpoison(p, size);
    }
    ++liveBlocks_;
    return p;
}

inline void JsonArena::Deallocate(void *p, size_t bytes, size_t align) noexcept
{
    if (bytes > kSmallMax || align > kGrain) {
        GiveBlock(p, bytes);
    } else if (closing_) {
        // Nothing is made from this arena's lists any more: the block only
        // stops counting (and is not written), its slab goes with the arena.
        Poison(p, (bytes == 0 ? 1 : (bytes + kGrain - 1) / kGrain) * kGrain);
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

void *JsonArena::do_allocate(size_t bytes, size_t align)
{
    return Allocate(run_, bytes, align);
}

void JsonArena::do_deallocate(void *p, size_t bytes, size_t align)
{
    Deallocate(p, bytes, align);
}

void *JsonArena::Lane::do_allocate(size_t bytes, size_t align)
{
    return arena_.Allocate(arena_.rootRun_, bytes, align);
}

void JsonArena::Lane::do_deallocate(void *p, size_t bytes, size_t align)
{
    arena_.Deallocate(p, bytes, align);
}

std::pmr::memory_resource *ReaderResource() noexcept
{
    return t_readerArena != nullptr ? static_cast<std::pmr::memory_resource *>(t_readerArena) : HeapResource();
}

std::pmr::memory_resource *ReaderRootResource() noexcept
{
    return t_readerArena != nullptr ? t_readerArena->RootMembers() : HeapResource();
}

ScopedReaderArena::ScopedReaderArena(JsonArena *arena) noexcept : previous_(t_readerArena)
{
    t_readerArena = arena;
}

ScopedReaderArena::~ScopedReaderArena()
{
    t_readerArena = previous_;
}

}  // namespace helper
}  // namespace NanoJson
