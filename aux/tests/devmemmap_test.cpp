// The registry through the shared library's exports.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "devmemmap.h"

namespace {

// A caller's header: the block length first, anything after it.
struct Header {
    // Must stay the first member and 64 bits wide: the library copies eight bytes from the
    // header's address and takes them as the length.
    uint64_t length;
    int tag;
};

memHeadInfo *Head(Header &h)
{
    return reinterpret_cast<memHeadInfo *>(&h);
}

// Each test leaves the process-wide registry as it found it.
void Forget(std::initializer_list<uint64_t> starts)
{
    // A start that is not registered only yields -1, which is ignored.
    for (uint64_t s : starts) {
        memHeadInfo *out = nullptr;
        (void)MapErase(s, &out);
    }
}

TEST(DevMemMap, InsertLookupErase)
{
    Header a{0x100, 1};
    Header again{0x5000, 2};
    ASSERT_EQ(MapInsert(0x1000, Head(a)), 0);
    EXPECT_EQ(MapInsert(0x1000, Head(again)), -1) << "a start is registered once";

    // The block covers 0x1000 to 0x10FF: 0x10FF - 0x1000 = 0xFF is below the length 0x100, while
    // 0x1100 gives 0x100 and misses. 0xFFF and 0 lie below every start.
    const struct {
        uint64_t addr;
        bool hit;
    } lookups[] = {{0x1000, true}, {0x10FF, true}, {0x1100, false}, {0xFFF, false}, {0, false}, {UINT64_MAX, false}};
    for (const auto &l : lookups) {
        // Starts as a non-null pointer to the other header, so a miss that wrote null would be
        // noticed.
        memHeadInfo *out = reinterpret_cast<memHeadInfo *>(&again);
        EXPECT_EQ(MapGetInRange(l.addr, &out), l.hit ? 0 : -1) << std::hex << l.addr;
        EXPECT_EQ(out, l.hit ? Head(a) : Head(again)) << "a miss leaves the out parameter as it was";
    }

    memHeadInfo *out = nullptr;
    EXPECT_EQ(MapErase(0x1080, &out), -1) << "an address inside a block is not its start";
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(MapErase(0x1000, &out), 0);
    EXPECT_EQ(out, Head(a)) << "the first header stayed registered";
    EXPECT_EQ(MapErase(0x1000, &out), -1);
    EXPECT_EQ(MapGetInRange(0x1000, &out), -1) << "an empty registry";
}

TEST(DevMemMap, OnlyTheNearestStartBelowIsExamined)
{
    Header big{0x1000, 1};
    Header small{0x10, 2};
    Header empty{0, 3};
    ASSERT_EQ(MapInsert(0x1000, Head(big)), 0);
    ASSERT_EQ(MapInsert(0x1800, Head(small)), 0);
    ASSERT_EQ(MapInsert(0x4000, Head(empty)), 0);
    memHeadInfo *out = nullptr;
    // 0x1900 - 0x1800 = 0x100, which is not below the small block's 0x10, and the search does not
    // go back to 0x1000.
    EXPECT_EQ(MapGetInRange(0x1900, &out), -1) << "inside the big block, but the small one starts nearer";
    EXPECT_EQ(MapGetInRange(0x1805, &out), 0);
    EXPECT_EQ(out, Head(small));
    EXPECT_EQ(MapGetInRange(0x4000, &out), -1) << "a block of length 0 holds nothing";
    EXPECT_EQ(MapErase(0x4000, &out), 0) << "but can be erased";
    EXPECT_EQ(out, Head(empty));
    // 0x4000 is left out because it was erased above.
    Forget({0x1000, 0x1800});
}

TEST(DevMemMap, ConcurrentCallersSerialise)
{
    constexpr int kThreads = 8;
    constexpr int kBlocks = 200;
    // Sized in full before any thread starts, as the registry keeps pointers to the elements and
    // growth would move them.
    std::vector<Header> headers(kThreads * kBlocks, Header{0x10, 0});
    std::vector<std::thread> threads;
    // One slot per thread, so the counts need no lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                // Starts are unique across threads and 0x100 apart, with blocks of 0x10: thread 1,
                // block 0 gets 0x100000 + 200 * 0x100 = 0x10C800.
                uint64_t start = 0x100000 + static_cast<uint64_t>(t * kBlocks + i) * 0x100;
                memHeadInfo *out = nullptr;
                Header &h = headers[static_cast<size_t>(t * kBlocks + i)];
                failures[t] += MapInsert(start, Head(h)) != 0;
                failures[t] += MapGetInRange(start + 0xF, &out) != 0 || out != Head(h);
                failures[t] += MapErase(start, &out) != 0 || out != Head(h);
            }
        });
    }
    // Joining comes first so that the counts are final when read.
    for (auto &th : threads) {
        th.join();
    }
    for (int f : failures) {
        EXPECT_EQ(f, 0);
    }
}

}  // namespace
