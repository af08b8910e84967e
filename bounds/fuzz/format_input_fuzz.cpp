// The formatted-input engine on any text: byte 0 picks one of the formats
// the system reads with (each with its right arguments), the rest is the
// text. Buffers are allocations of exactly their stated size, so a byte
// stored past one is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "boundsafe.h"

namespace {

struct Buffer {
    explicit Buffer(size_t n) : size(n), bytes(static_cast<char *>(std::malloc(n))) {}
    ~Buffer() { std::free(bytes); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    unsigned size;
    char *bytes;
};

int Scan(int which, const char *text)
{
    int i = 0;
    unsigned u = 0;
    long long ll = 0;
    unsigned long long ull = 0;
    short h = 0;
    double d = 0;
    long double ld = 0;
    float f = 0;
    char c = 0;
    Buffer a(8), b(32), w(16 * sizeof(wchar_t));
    switch (which % 10) {
        case 0:
            return sscanf_s(text, "%d %x %s", &i, &u, a.bytes, a.size);
        case 1:
            return sscanf_s(text, "%u:%u:npuctl ", &u, &u);
        case 2:
            return sscanf_s(text, "%*s%*s%*s%*s%*s%*s%*s%*s -f %s -v", b.bytes, b.size);
        case 3:
            return sscanf_s(text, "%lld %llx %hd %i %o", &ll, &ull, &h, &i, &u);
        case 4:
            return sscanf_s(text, "%lf %Lf %f %e %g", &d, &ld, &f, &f, &f);
        case 5:
            return sscanf_s(text, "%7[a-z0-9_-]%n%c", a.bytes, a.size, &i, &c, 1u);
        case 6:
            return sscanf_s(text, "%[^:]:%31s", a.bytes, a.size, b.bytes, b.size);
        case 7:
            return sscanf_s(text, "%ls %lc", reinterpret_cast<wchar_t *>(w.bytes), 16u,
                            reinterpret_cast<wchar_t *>(a.bytes), 2u);
        case 8:
            return sscanf_s(text, "%3c%p %*d %5s", a.bytes, 3u, reinterpret_cast<void **>(&ull), b.bytes, 5u);
        default:
            return sscanf_s(text, "%d%%%d", &i, &i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    (void)Scan(data[0], text.c_str());
    return 0;
}
