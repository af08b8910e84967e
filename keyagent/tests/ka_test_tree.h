// A scratch directory for the agent's tests, removed at the end.
#ifndef KEYAGENT_TESTS_KA_TEST_TREE_H
#define KEYAGENT_TESTS_KA_TEST_TREE_H

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/sysroot.h"

namespace katest {

class TestTree {
public:
    // Opens the root to other users, because some tests run a program under another user id inside
    // the tree.
    TestTree() { chmod(root_.Root().c_str(), 0755); }

    const std::string &Root() const { return root_.Root(); }
    std::string Path(const std::string &rel) const { return root_.Root() + "/" + rel; }

    // The temporary stream is closed at the end of its statement, before chmod, so even a
    // read-only mode does not hinder the write. Using chmod also makes the mode independent of the
    // umask.
    std::string Write(const std::string &rel, const std::string &content, mode_t mode = 0644) const
    {
        std::string p = Path(rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        chmod(p.c_str(), mode);
        return p;
    }

    std::string MakeDir(const std::string &rel, mode_t mode = 0755) const
    {
        std::string p = Path(rel);
        std::filesystem::create_directories(p);
        chmod(p.c_str(), mode);
        return p;
    }

    // A missing file reads as an empty string, so callers must check existence separately.
    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    testsupport::Sysroot root_;
};

}  // namespace katest

#endif
