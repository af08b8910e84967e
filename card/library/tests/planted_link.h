// What a local attacker leaves where the library writes as root: a symbolic
// link (owned by root or by another user) or a hard link in place of one of
// its files, and the file it points to, which must come out byte for byte
// and mode for mode as it was.
#ifndef CARD_TESTS_PLANTED_LINK_H
#define CARD_TESTS_PLANTED_LINK_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testsupport/sysroot.h"

namespace card_test {

// Owners of a planted link: root itself, and another user.
inline constexpr uid_t kLinkOwners[] = {0, 65534};

class Victim {
public:
    Victim(const testsupport::Sysroot &root, const std::string &abs, const std::string &content)
        : root_(root), abs_(abs), content_(content)
    {
        root_.WriteFile(abs_, content_, 0600);
    }
    std::string Path() const { return root_.Path(abs_); }

    // Unchanged: same bytes, same mode, still under its own name.
    void ExpectUnchanged(const std::string &what) const
    {
        struct stat st;
        ASSERT_EQ(lstat(Path().c_str(), &st), 0) << what << ": the target was moved away";
        EXPECT_EQ(st.st_mode & 07777, 0600u) << what;
        EXPECT_TRUE(root_.ReadFile(abs_) == content_) << what << ": the target's bytes changed";
    }

private:
    const testsupport::Sysroot &root_;
    std::string abs_;
    std::string content_;
};

// A symbolic link at `abs` (under the tree) to `target`, owned by `owner`.
inline void PlantLink(const testsupport::Sysroot &root, const std::string &abs, const std::string &target,
                      uid_t owner)
{
    root.Remove(abs);
    root.WriteFile(abs, "");  // its folder
    root.Remove(abs);
    ASSERT_EQ(symlink(target.c_str(), root.Path(abs).c_str()), 0) << abs;
    ASSERT_EQ(lchown(root.Path(abs).c_str(), owner, owner), 0) << abs;
}

}  // namespace card_test

#endif
