// Where the JSON library's string, array and object storage comes from.
//
// Every piece of storage is made through one memory resource and remembers
// it (its allocator), so the release functions give it back to wherever it
// came from. Values built member by member use the heap; the reader takes
// the storage of a parsed document from the document's arena, which hands
// out small blocks from large ones and keeps released blocks for reuse, so
// a parse costs a handful of allocations instead of several per member.
#ifndef DEVPROF_JSON_ARENA_H
#define DEVPROF_JSON_ARENA_H

#include <array>
#include <cstddef>
#include <memory_resource>
#include <new>
#include <utility>

#include "nano_json.h"

namespace NanoJson {
namespace helper {

// One document's storage. The document holds one reference; each block
// handed out holds one more, so storage handed over to another tree stays
// valid after the document is gone. A document and everything taken from
// it belong to one thread at a time, like the values themselves.
class JsonArena final : public std::pmr::memory_resource {
public:
    // The document's reference (null when there is no memory for it).
    static JsonArena *Create() noexcept;
    // Drops the document's reference; the arena goes with its last block.
    void ReleaseOwner() noexcept;
    // The document is releasing its whole tree before it goes: until
    // ReleaseOwner, released blocks are only counted, not kept for reuse.
    void BeginClosing() noexcept { closing_ = true; }
    // Storage for the root object's own members. A large document is mostly
    // one root of many members; taken in one run of their own they lie
    // together instead of each after its value's tree, so walking the root
    // (on release, say) reads memory in order instead of jumping through
    // the whole tree. Blocks from here are this arena's like any other.
    std::pmr::memory_resource *RootMembers() noexcept { return &rootLane_; }

    JsonArena(const JsonArena &) = delete;
    JsonArena &operator=(const JsonArena &) = delete;

private:
    // Where new small blocks are carved from.
    struct Run {
        char *cursor = nullptr;
        char *limit = nullptr;
    };

    // Hands out the root members' blocks from the arena's second run.
    class Lane final : public std::pmr::memory_resource {
    public:
        explicit Lane(JsonArena &arena) noexcept : arena_(arena) {}

    private:
        void *do_allocate(size_t bytes, size_t align) override;
        void do_deallocate(void *p, size_t bytes, size_t align) override;
        bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }

        JsonArena &arena_;
    };

    JsonArena() = default;
    ~JsonArena() override;

    void *do_allocate(size_t bytes, size_t align) override;
    void do_deallocate(void *p, size_t bytes, size_t align) override;
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }

    void *Allocate(Run &run, size_t bytes, size_t align);
    // May delete the arena: nothing of it is used after this returns.
    void Deallocate(void *p, size_t bytes, size_t align) noexcept;
    void Refill(Run &run);
    void DropIfUnused() noexcept
    {
        if (!owned_ && liveBlocks_ == 0) {
            delete this;
        }
    }

    // Blocks up to kSmallMax bytes come in steps of kGrain and go back to a
    // list per size; larger ones go straight to the heap.
    static constexpr size_t kGrain = 16;
    static constexpr size_t kSmallMax = 512;
    static constexpr size_t kFirstSlab = 4 * 1024;  // slabs double up to kLargestSlab
    static constexpr size_t kLargestSlab = 64 * 1024;

    struct FreeBlock {
        FreeBlock *next;
    };
    struct Slab {
        Slab *next;
        size_t size;
    };

    std::array<FreeBlock *, kSmallMax / kGrain + 1> free_{};
    Run run_;
    Run rootRun_;
    Lane rootLane_{*this};
    Slab *slabs_ = nullptr;
    size_t nextSlab_ = kFirstSlab;
    size_t liveBlocks_ = 0;
    bool owned_ = true;
    bool closing_ = false;
};

// The resource the readers take storage from: the arena of the document
// being parsed on this thread, else the heap.
std::pmr::memory_resource *ReaderResource() noexcept;
// The same for the members of the text's root object: that arena's
// RootMembers, else the heap.
std::pmr::memory_resource *ReaderRootResource() noexcept;

// Points this thread's readers at a document's arena for one parse.
class ScopedReaderArena {
public:
    explicit ScopedReaderArena(JsonArena *arena) noexcept;
    ~ScopedReaderArena();
    ScopedReaderArena(const ScopedReaderArena &) = delete;
    ScopedReaderArena &operator=(const ScopedReaderArena &) = delete;

private:
    JsonArena *previous_;
};

inline std::pmr::memory_resource *HeapResource() noexcept
{
    return std::pmr::new_delete_resource();
}

// New storage of type T (a container on a polymorphic allocator) from
// `resource`, built with `args` and that allocator; null when there is no
// memory.
template <typename T, typename... Args>
T *MakeStorage(std::pmr::memory_resource *resource, Args &&...args) noexcept
{
    void *place = nullptr;
    try {
        place = resource->allocate(sizeof(T), alignof(T));
        return ::new (place) T(std::forward<Args>(args)..., typename T::allocator_type(resource));
    } catch (...) {
        if (place != nullptr) {
            resource->deallocate(place, sizeof(T), alignof(T));
        }
        return nullptr;
    }
}

// Destroys storage made by MakeStorage and gives it back where it came from.
template <typename T>
void DropStorage(T *storage) noexcept
{
    std::pmr::memory_resource *resource = storage->get_allocator().resource();
    storage->~T();
    resource->deallocate(storage, sizeof(T), alignof(T));
}

}  // namespace helper
}  // namespace NanoJson

#endif
