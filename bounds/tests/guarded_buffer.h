// A destination with a guard area behind destMax: every test checks that no
// function writes past the size it was given.
#ifndef BOUNDS_TESTS_GUARDED_BUFFER_H
#define BOUNDS_TESTS_GUARDED_BUFFER_H

#include <cstring>
#include <string>
#include <vector>

namespace bounds_test {

class GuardedBuffer {
public:
    static constexpr size_t kGuard = 16;
    static constexpr unsigned char kGuardByte = 0xA5;

    explicit GuardedBuffer(size_t destMax, char fill = 'D')
        : destMax_(destMax), bytes_(destMax, static_cast<unsigned char>(fill))
    {
        bytes_.insert(bytes_.end(), kGuard, kGuardByte);
    }

    char *data() { return reinterpret_cast<char *>(bytes_.data()); }
    size_t destMax() const { return destMax_; }
    std::string contents() const
    {
        return std::string(reinterpret_cast<const char *>(bytes_.data()), destMax_);
    }
    bool GuardIntact() const
    {
        for (size_t i = destMax_; i < bytes_.size(); ++i) {
            if (bytes_[i] != kGuardByte) {
                return false;
            }
        }
        return true;
    }

private:
    size_t destMax_;
    std::vector<unsigned char> bytes_;
};

}  // namespace bounds_test

#endif
