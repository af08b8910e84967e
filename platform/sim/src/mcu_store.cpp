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

#include "sim/sim.h"

namespace zsim {

namespace {

struct Entry {
    std::string signature;  // the MCU section's keys the store belongs to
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
// the assembled bytes of every setting opcode, for tests to compare.
void Publish(const Section &mcu, unsigned int opcode, const std::vector<uint8_t> &bytes)
{
    const char *dir = std::getenv("ZENTRA_SIM_MCU_STORE");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    std::string path = std::string(dir) + "/mcu" + mcu.id + "." + std::to_string(opcode);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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
    std::string signature;
    for (const auto &[key, value] : mcu.keys) {
        signature += key + "=" + value + "\n";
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
    std::vector<uint8_t> copy;
    WithMcuStore(mcu, [&](McuStore &store) {
        std::vector<uint8_t> &bytes = store.written[opcode];
        if (offset == 0) {
            bytes.clear();
        }
        if (bytes.size() < offset + data.size()) {
            bytes.resize(offset + data.size());
        }
        std::copy(data.begin(), data.end(), bytes.begin() + offset);
        copy = bytes;
    });
    Publish(mcu, opcode, copy);
}

}  // namespace zsim
