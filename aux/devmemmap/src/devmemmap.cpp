// The registry: an ordered map from start address to header, one per
// process, made when the library is loaded and never destroyed (callers may
// still call in while the process ends). One mutex serialises every call.
#include "devmemmap.h"

#include <cstring>
#include <map>
#include <mutex>

#define DEVMEMMAP_EXPORT __attribute__((visibility("default")))

namespace {

using memHeadRegistry = std::map<uint64_t, memHeadInfo *>;

memHeadRegistry *const g_registry = new memHeadRegistry;
std::mutex g_registryLock;

uint64_t BlockLength(const memHeadInfo *head)
{
    uint64_t len = 0;
    std::memcpy(&len, head, sizeof(len));
    return len;
}

int MapInsertLocked(uint64_t addr, memHeadInfo *head)
{
    return g_registry->emplace(addr, head).second ? 0 : -1;
}

int MapEraseLocked(uint64_t addr, memHeadInfo **head)
{
    auto it = g_registry->find(addr);
    if (it == g_registry->end()) {
        return -1;
    }
    *head = it->second;
    g_registry->erase(it);
    return 0;
}

// Only the block with the greatest start not above the address is looked
// at: blocks are not checked for overlap when they are inserted.
int MapGetInRangeLocked(uint64_t addr, memHeadInfo **head)
{
    auto it = g_registry->upper_bound(addr);
    if (it == g_registry->begin()) {
        return -1;
    }
    --it;
    const memHeadInfo *found = it->second;
    if (found == nullptr || addr - it->first >= BlockLength(found)) {
        return -1;
    }
    *head = it->second;
    return 0;
}

}  // namespace

extern "C" {

DEVMEMMAP_EXPORT int MapInsert(uint64_t addr, memHeadInfo *head)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    return MapInsertLocked(addr, head);
}

DEVMEMMAP_EXPORT int MapErase(uint64_t addr, memHeadInfo **head)
{
    if (head == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_registryLock);
    return MapEraseLocked(addr, head);
}

DEVMEMMAP_EXPORT int MapGetInRange(uint64_t addr, memHeadInfo **head)
{
    if (head == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_registryLock);
    return MapGetInRangeLocked(addr, head);
}

}  // extern "C"
