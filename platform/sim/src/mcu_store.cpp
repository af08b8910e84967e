// What an MCU keeps within one process: the bytes of its setting frames,
// assembled by frame offset per opcode, and how often each object was asked.
// One store per machine description file and MCU section: a test's machine,
// or an MCU whose description changed, starts empty.
#include "mcu_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "sim/sim.h"

namespace zsim {

namespace {

struct Entry {
    uint64_t signature = 0;  // hash of the MCU section's keys the store belongs to
    McuStore store;
};

struct Stores {
    std::mutex mu;  // guards every store
    std::map<std::string, Entry> byKey;
};

Stores &TheStores()
{
    static Stores *s = new Stores();  // outlives every caller
    return *s;
}

// ZENTRA_SIM_MCU_STORE names a folder that gets "mcu<card>.<opcode>" with
// the assembled bytes of every setting opcode, for tests to compare. Each
// frame writes only its own bytes at its offset (a frame at offset 0 starts
// the file anew), so a long transfer costs the same per frame throughout.
void Publish(const Section &mcu, unsigned int opcode, uint32_t offset, const std::vector<uint8_t> &data)
{
    const char *dir = std::getenv("ZENTRA_SIM_MCU_STORE");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    std::string path = std::string(dir) + "/mcu" + mcu.id + "." + std::to_string(opcode);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        return;
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

void WithMcuStore(const Section &mcu, const std::function<void(McuStore &)> &fn)
{
    // A hash of the section's keys: the store is looked up on every frame,
    // so the signature is made without building text.
    uint64_t signature = 1469598103934665603ULL;
    auto mix = [&signature](std::string_view text) {
        for (unsigned char ch : text) {
            signature = (signature ^ ch) * 1099511628211ULL;
        }
        signature = (signature ^ 0xffu) * 1099511628211ULL;
    };
    for (const auto &[key, value] : mcu.keys) {
        mix(key);
        mix(value);
    }
    Stores &s = TheStores();
    std::lock_guard<std::mutex> lock(s.mu);
    Entry &e = s.byKey[MachinePath() + "#" + mcu.id];
    // A new description of the MCU starts it afresh.
    if (e.signature != signature) {
        e.signature = signature;
        e.store = McuStore{};
    }
    fn(e.store);
}

void McuStoreSetting(const Section &mcu, unsigned int opcode, uint32_t offset, const std::vector<uint8_t> &data)
{
    WithMcuStore(mcu, [&](McuStore &store) {
        std::vector<uint8_t> &bytes = store.written[opcode];
        if (offset == 0) {
            bytes.clear();
        }
        if (bytes.size() < offset + data.size()) {
            bytes.resize(offset + data.size());
        }
        std::copy(data.begin(), data.end(), bytes.begin() + offset);
    });
    Publish(mcu, opcode, offset, data);
}

}  // namespace zsim
