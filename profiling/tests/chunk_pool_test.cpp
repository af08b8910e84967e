// Chunk pools: lending in turn, foreign and double releases, a waiting
// Alloc woken by a release or by Uninit.
#include "chunk_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using analysis::vtvp::common::memory::Chunk;
using analysis::vtvp::common::memory::ChunkPool;

// Checks a pool that lends a fixed number of equally sized chunks and takes them back for reuse.
// Init comes before any lending, TryAlloc answers null when all chunks are out, and Alloc waits
// instead. Pointer comparisons show that a released chunk itself is lent again, not a copy. The
// waiting cases run Alloc on a second thread and read its result after the join.
TEST(ChunkPoolTest, LendsInTurnAndTakesBackOnlyItsOwn)
{
    ChunkPool pool(4, 64);
    ASSERT_TRUE(pool.Init());
    std::shared_ptr<Chunk> lent[4];
    for (auto &c : lent) {
        c = pool.TryAlloc();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->GetBufferSize(), 64u);
        EXPECT_EQ(c->GetFreeSize(), 64u);
    }
    EXPECT_EQ(pool.TryAlloc(), nullptr);
    pool.Release(lent[2]);
    // Only the third chunk is free, so it must be the one returned.
    EXPECT_EQ(pool.TryAlloc(), lent[2]);

    // Same size as the pool's own chunks, so a matching size alone does not get a chunk accepted.
    auto foreign = std::make_shared<Chunk>(64);
    pool.Release(foreign);
    pool.Release(nullptr);
    EXPECT_EQ(pool.TryAlloc(), nullptr);
    pool.Release(lent[0]);
    pool.Release(lent[0]);  // the second release changes nothing
    EXPECT_EQ(pool.TryAlloc(), lent[0]);
    // Had the double release counted twice, a second chunk would be available here.
    EXPECT_EQ(pool.TryAlloc(), nullptr);
}

TEST(ChunkPoolTest, SizesAndClearing)
{
    ChunkPool empty(2, 0);
    ASSERT_TRUE(empty.Init());
    auto c = empty.TryAlloc();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetBuffer(), nullptr);
    EXPECT_EQ(c->GetBufferSize(), 0u);
    ChunkPool none(0, 64);
    EXPECT_FALSE(none.Init());

    Chunk chunk(8);
    ASSERT_TRUE(chunk.Init());
    chunk.GetBuffer()[7] = 0xAB;
    chunk.SetUsedSize(5);
    EXPECT_EQ(chunk.GetFreeSize(), 3u);
    chunk.Clear();
    // Byte 7 lies beyond the used size of 5, so Clear must zero the whole buffer and not just the
    // used part.
    EXPECT_EQ(chunk.GetBuffer()[7], 0);
    EXPECT_EQ(chunk.GetUsedSize(), 0u);
}

TEST(ChunkPoolTest, BlockedAllocReturnsOnReleaseAndOnUninit)
{
    ChunkPool pool(1, 16);
    ASSERT_TRUE(pool.Init());
    auto only = pool.Alloc();
    ASSERT_NE(only, nullptr);
    std::shared_ptr<Chunk> got;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        got = pool.Alloc();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    pool.Release(only);
    waiter.join();
    EXPECT_EQ(got, only);

    // Starts non-null so that the null found later must come from Alloc. The single chunk is still
    // held through got, so this Alloc has to wait.
    std::shared_ptr<Chunk> none = only;
    std::thread second([&] { none = pool.Alloc(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pool.Uninit();
    second.join();
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(pool.Alloc(), nullptr) << "a closed pool answers at once";
    pool.Release(got);  // after Uninit: ignored
    EXPECT_EQ(pool.TryAlloc(), nullptr);
}

}  // namespace
