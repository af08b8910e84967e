// A whole-program guard for test programs whose code writes fixed host
// paths (/var/log, /run, /etc): it points the host-path seam at a temporary
// tree before the first test and, at the end of the run, fails the program
// when any of the watched host entries changed while it ran. A test's own
// Sysroot still takes over for its scope and gives the guard's tree back.
#ifndef TESTSUPPORT_HOST_TREE_GUARD_H
#define TESTSUPPORT_HOST_TREE_GUARD_H

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/sysroot.h"

namespace testsupport {

// One host entry to watch: a path (`prefix` false), or every entry of the
// folder part whose name starts with the last component (`prefix` true, as
// "/var/log/cardtools_").
struct HostWatch {
    std::string path;
    bool prefix = false;
};

namespace host_tree_guard_detail {

// Paths are taken from the host itself, never through the seam: the point
// is to see the entries the seam is meant to keep the tests away from.
inline std::string EntryLine(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return path + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

inline void LookPrefix(const std::string &pattern, std::vector<std::string> *lines)
{
    const size_t slash = pattern.rfind('/');
    if (slash == std::string::npos) {
        return;
    }
    const std::string dir = slash == 0 ? "/" : pattern.substr(0, slash);
    const std::string start = pattern.substr(slash + 1);
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    if (!d) {
        return;
    }
    while (struct dirent *e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name.compare(0, start.size(), start) == 0) {
            std::string line = EntryLine((slash == 0 ? "" : dir) + "/" + name);
            if (!line.empty()) {
                lines->push_back(std::move(line));
            }
        }
    }
}

inline std::string PathOf(const std::string &line)
{
    return line.substr(0, line.find(' '));
}

}  // namespace host_tree_guard_detail

// One look at the watched host entries: a line per entry found (path,
// inode, size, modification time), sorted.
inline std::vector<std::string> HostTreeLook(const std::vector<HostWatch> &watched)
{
    std::vector<std::string> lines;
    for (const HostWatch &w : watched) {
        if (w.prefix) {
            host_tree_guard_detail::LookPrefix(w.path, &lines);
        } else {
            std::string line = host_tree_guard_detail::EntryLine(w.path);
            if (!line.empty()) {
                lines.push_back(std::move(line));
            }
        }
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

// The entries whose line differs between two looks, each path once.
inline std::vector<std::string> HostTreeChanges(const std::vector<std::string> &before,
                                                const std::vector<std::string> &after)
{
    std::set<std::string> changed;
    const std::set<std::string> a(before.begin(), before.end());
    const std::set<std::string> b(after.begin(), after.end());
    for (const std::string &line : a) {
        if (b.count(line) == 0) {
            changed.insert(host_tree_guard_detail::PathOf(line));
        }
    }
    for (const std::string &line : b) {
        if (a.count(line) == 0) {
            changed.insert(host_tree_guard_detail::PathOf(line));
        }
    }
    return {changed.begin(), changed.end()};
}

// The guard itself: a global GoogleTest environment. The tree is made when
// the tests start (a run that only lists the tests makes none) and removed
// when they end; the watched entries are looked at before and after.
class HostTreeGuard : public ::testing::Environment {
public:
    explicit HostTreeGuard(std::vector<HostWatch> watched) : watched_(std::move(watched)) {}

    void SetUp() override
    {
        before_ = HostTreeLook(watched_);
        root_ = std::make_unique<Sysroot>();
    }

    void TearDown() override
    {
        root_.reset();
        for (const std::string &path : HostTreeChanges(before_, HostTreeLook(watched_))) {
            ADD_FAILURE() << "a test changed the host's " << path << " instead of its own tree";
        }
    }

    // The tree of the run in progress (only while tests run).
    const Sysroot &Root() const { return *root_; }

private:
    std::vector<HostWatch> watched_;
    std::vector<std::string> before_;
    std::unique_ptr<Sysroot> root_;
};

// Registers the guard; call it once from a namespace-scope initialiser of
// the test program. GoogleTest owns the guard.
inline const HostTreeGuard *InstallHostTreeGuard(std::vector<HostWatch> watched)
{
    auto *guard = new HostTreeGuard(std::move(watched));
    ::testing::AddGlobalTestEnvironment(guard);
    return guard;
}

}  // namespace testsupport

#endif
