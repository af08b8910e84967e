// The package check across threads: the helper thread's offers (helped,
// withdrawn, refused while busy) and whole package checks with the helper
// free to join in and with it busy elsewhere. Also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "npu_cms_api.h"
#include "npu_errcode.h"
#include "testsupport/sysroot.h"
#include "../upgrade_fixture.h"
#include "verify_helper.h"

namespace {

using upgrade_test::CrlBlock;
using upgrade_test::Firmware;

// Work that, once entered, stays inside until released.
class HeldWork final : public HelperWork {
public:
    // The wait gives up the lock, which lets Release and Runs in meanwhile. runs_ goes up only
    // after the release, so it counts finished runs, not started ones.
    void Help() override
    {
        std::unique_lock<std::mutex> hold(lock_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return released_; });
        ++runs_;
    }
    // entered_ is never reset, so this returns at once if Help is already inside; it blocks until
    // some thread calls Help.
    void WaitEntered()
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return entered_; });
    }
    // The flag stays set, so a release before the offer makes Help run straight through.
    void Release()
    {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = true;
        changed_.notify_all();
    }
    int Runs()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return runs_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    int runs_ = 0;
};

TEST(VerifyHelper, OffersAreHelpedRefusedWhileBusyAndWithdrawn)
{
    VerifyHelper helper;
    HeldWork held;
    ASSERT_TRUE(helper.Offer(&held));
    // Without this the withdrawal below could come before the helper had started, and Runs would
    // be 0 instead of 1.
    held.WaitEntered();
    HeldWork other;
    other.Release();
    EXPECT_FALSE(helper.Offer(&other)) << "one check at a time";
    // Must come before Withdraw, which waits for the helper to leave Help; the other way round the
    // test would hang.
    held.Release();
    helper.Withdraw(&held);
    EXPECT_EQ(held.Runs(), 1) << "withdrawn only once the helper is out of it";

    // Withdrawn at once: helped whole or not at all, never after.
    for (int i = 0; i < 20; ++i) {
        HeldWork quick;
        quick.Release();
        ASSERT_TRUE(helper.Offer(&quick));
        helper.Withdraw(&quick);
        // Either 0 or 1 is right, depending on who was faster. The count is taken again after
        // another offer has come and gone, to show that no late run followed.
        const int runs = quick.Runs();
        EXPECT_LE(runs, 1);
        EXPECT_TRUE(helper.Offer(&other)) << "free again";
        helper.Withdraw(&other);
        EXPECT_EQ(quick.Runs(), runs);
    }
}

class SharedCheckTest : public ::testing::Test {
protected:
    SharedCheckTest() { root.WriteFile("/etc/.keep", ""); }  // the local CRL store goes under it

    int Validate(const std::string &package)
    {
        root.WriteFile("/pkg/file", package);
        npu_verified_file file;
        int ret = npu_validate_file(root.Path("/pkg/file").c_str(), &file);
        if (ret == NPU_OK) {
            // Compared inside EXPECT_TRUE so that a mismatch does not print the whole package.
            EXPECT_TRUE(std::string(file.bytes.begin(), file.bytes.end()) == package);
        }
        return ret;
    }

    testsupport::Sysroot root;
    upgrade_test::PackageMaker maker{root};
};

TEST_F(SharedCheckTest, SameVerdictWithTheHelperFreeOrBusy)
{
    const std::string good = maker.Sign(Firmware(5 * kUpgradePiece + 99), CrlBlock("A"));
    std::string changed = good;
    // The payload ends the file, so this byte lies 3 * kUpgradePiece + 99 into it, well away from
    // both ends.
    changed[good.size() - 2 * kUpgradePiece] ^= 0x04;
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "helper busy" : "helper free");
        HeldWork held;
        VerifyHelper *helper = VerifyHelper::Process();
        ASSERT_NE(helper, nullptr);
        if (busy) {
            // held keeps the helper occupied until after the loop, so all six checks of this round
            // must finish without it.
            ASSERT_TRUE(helper->Offer(&held));
            held.WaitEntered();
        }
        // Good and changed packages alternate, so anything a refused check left behind would show
        // in the next good one.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Validate(good), NPU_OK);
            EXPECT_EQ(Validate(changed), NPU_ERR_INTERNAL);
        }
        held.Release();
        // In the free round held was never offered, so Withdraw also has to return for work the
        // helper does not have.
        helper->Withdraw(&held);
    }
}

}  // namespace
