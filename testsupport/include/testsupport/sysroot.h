// A temporary directory tree that stands for the host's fixed paths (see
// platform/seam/include/seam/sysroot.h): tests put the files and fake
// programs of the environment they want under it, and the system under test
// finds them in place of /run, /etc, /proc, /usr/sbin/dmidecode ...
#ifndef TESTSUPPORT_SYSROOT_H
#define TESTSUPPORT_SYSROOT_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Sets (or, with nullopt, unsets) an environment variable for its lifetime.
// Safe while other threads of the test read the environment: a change never
// frees what a reader may still hold.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string> &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class Sysroot {
public:
    // Creates the tree and points ZENTRA_SYSROOT at it until destruction.
    Sysroot();
    ~Sysroot();
    Sysroot(const Sysroot &) = delete;
    Sysroot &operator=(const Sysroot &) = delete;

    const std::string &Root() const { return root_; }
    // Where the host path `abs` lies in the tree.
    std::string Path(const std::string &abs) const;

    void WriteFile(const std::string &abs, const std::string &content, mode_t mode = 0644) const;
    std::string ReadFile(const std::string &abs) const;
    std::vector<std::string> ReadLines(const std::string &abs) const;
    bool Exists(const std::string &abs) const;
    void Remove(const std::string &abs) const;

    // A program at `abs` that prints `output` and exits with `status`. Each
    // run appends its arguments as one line to Calls(abs).
    void FakeProgram(const std::string &abs, const std::string &output, int status = 0) const;
    // A program whose /bin/sh body is given; $CALLS names its call record.
    void FakeScript(const std::string &abs, const std::string &body) const;
    std::vector<std::string> Calls(const std::string &abs) const;

private:
    std::string root_;
    ScopedEnv env_;
};

}  // namespace testsupport

#endif
