// Files the library writes as root, under a planted link: the log files,
// their rotation, and the lock files. The link's target is never written,
// renamed or given another mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "card_fixture.h"
#include "planted_link.h"
#include "core/vcmi_internal.h"

namespace {

using card_test::CardLibTest;
using card_test::kLinkOwners;
using card_test::PlantLink;
using card_test::Victim;

TEST_F(CardLibTest, LogFilesNeverFollowALink)
{
    for (uid_t owner : kLinkOwners) {
        SCOPED_TRACE("link owned by " + std::to_string(owner));
        Victim victim(root, "/etc/shadow-like", "secret: 1\n");
        PlantLink(root, "/var/log/cardtools_LOG_ERR.log", victim.Path(), owner);
        VCMI_LOG_ERR("appended %d", 1);
        victim.ExpectUnchanged("live log is a symbolic link");

        // A hard link is one more name of the target: refused as well.
        root.Remove("/var/log/cardtools_LOG_ERR.log");
        ASSERT_EQ(link(victim.Path().c_str(), root.Path("/var/log/cardtools_LOG_ERR.log").c_str()), 0);
        VCMI_LOG_ERR("appended %d", 2);
        victim.ExpectUnchanged("live log is a hard link");
        root.Remove("/var/log/cardtools_LOG_ERR.log");
    }
    VCMI_LOG_ERR("a fresh file");
    EXPECT_EQ(LogLines("LOG_ERR").size(), 1u) << "with the link gone, logging goes on";
}

TEST_F(CardLibTest, RotationMovesTheLogItselfNeverALinkTarget)
{
    const std::string live = root.Path("/logs/live.log");
    const std::string backup = root.Path("/logs/live.log.bak");
    const std::string full(static_cast<size_t>(VCMI_LOG_ROTATE_SIZE), '~');
    for (uid_t owner : kLinkOwners) {
        SCOPED_TRACE("link owned by " + std::to_string(owner));
        // A full log whose backup name is a link: the link stays, nothing
        // is rotated and the line is dropped.
        Victim victim(root, "/etc/victim", "keep me");
        root.Remove("/logs");
        root.WriteFile("/logs/live.log", full, 0640);
        PlantLink(root, "/logs/live.log.bak", victim.Path(), owner);
        vcmi_log_record(live.c_str(), backup.c_str(), "line\n");
        victim.ExpectUnchanged("backup name is a link");
        struct stat st;
        ASSERT_EQ(lstat(backup.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left in place";
        EXPECT_EQ(root.ReadFile("/logs/live.log"), full) << "the line is dropped";

        // A full log whose backup is a regular file: rotated.
        root.Remove("/logs/live.log.bak");
        root.WriteFile("/logs/live.log.bak", "older", 0440);
        vcmi_log_record(live.c_str(), backup.c_str(), "line\n");
        ASSERT_EQ(lstat(backup.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, static_cast<off_t>(full.size())) << "the full log became the backup";
        EXPECT_EQ(st.st_mode & 07777, 0440u);

        // A live name that is a link to a full file: nothing is rotated.
        Victim big(root, "/etc/big", full);
        root.Remove("/logs");
        PlantLink(root, "/logs/live.log", big.Path(), owner);
        vcmi_log_record(live.c_str(), backup.c_str(), "line\n");
        big.ExpectUnchanged("live name is a link");
        EXPECT_FALSE(root.Exists("/logs/live.log.bak"));
    }
}

TEST_F(CardLibTest, LockFilesNeverFollowALink)
{
    ASSERT_EQ(vcmi_init(), VCMI_OK);  // the lock folders of the saved files
    struct Lock {
        const char *path;
        int (*take)(int *fd);
    };
    const Lock locks[] = {
        {"/run/elabel_lock_flag", [](int *fd) { return vcmi_elabel_set_lock(fd, 1); }},
        {"/run/mcu_lock_flag",
         [](int *fd) {
             return VcmiLockFile("/run/mcu_lock_flag", 1, fd) == VcmiLockResult::Taken ? VCMI_OK
                                                                                      : VCMI_ERR_OPEN_FILE;
         }},
        {VCMI_VNPU_CFG_LOCK_FILE, [](int *fd) { return vcmi_cfg_set_lock(fd, 1); }},
    };
    for (const Lock &l : locks) {
        for (uid_t owner : kLinkOwners) {
            SCOPED_TRACE(std::string(l.path) + ", link owned by " + std::to_string(owner));
            // A dangling link would make root create its target.
            root.Remove("/tmp/made-by-root");
            PlantLink(root, l.path, root.Path("/tmp/made-by-root"), owner);
            int fd = -1;
            EXPECT_EQ(l.take(&fd), VCMI_ERR_OPEN_FILE);
            EXPECT_EQ(fd, -1);
            EXPECT_FALSE(root.Exists("/tmp/made-by-root"));

            Victim victim(root, "/etc/victim", "keep me");
            PlantLink(root, l.path, victim.Path(), owner);
            EXPECT_EQ(l.take(&fd), VCMI_ERR_OPEN_FILE);
            victim.ExpectUnchanged(l.path);
        }
        root.Remove(l.path);
        int fd = -1;
        ASSERT_EQ(l.take(&fd), VCMI_OK) << l.path << ": a plain lock file still works";
        VcmiUnlockFile(fd);
    }
}

}  // namespace
