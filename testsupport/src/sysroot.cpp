#include "testsupport/sysroot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

std::string MakeTempDir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zentra-root-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // Absolute also below a relative TMPDIR: programs started in the tree
    // are given its paths from another working folder.
    const std::filesystem::path made(buf.data());
    return made.is_absolute() ? made.string() : std::filesystem::canonical(made).string();
}

std::string ShellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The C library's setenv reallocates the environment's array when a name is
// added, and frees the old one, while another thread (a logger, a worker the
// test left running) may be reading it in getenv: a read of freed memory.
// Tests change their environment here instead: each change builds a new
// array and swaps it in with one store, and no array or string is ever freed
// (a test program makes some thousand changes, a few hundred KiB), so a
// reader finds either the old environment or the new one, whole. Not even at
// exit: the handlers that run after static destructors (a library's own)
// still read the environment.
struct EnvStore {
    std::mutex lock;
    std::vector<std::unique_ptr<char *[]>> arrays;
    std::vector<std::unique_ptr<char[]>> strings;
};

EnvStore &TheEnvStore()
{
    static EnvStore *store = new EnvStore;  // never destroyed; reachable, so not a leak
    return *store;
}

void SwapEnvironment(const std::string &name, const std::optional<std::string> &value)
{
    EnvStore &store = TheEnvStore();
    std::lock_guard<std::mutex> hold(store.lock);
    std::vector<char *> entries;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, name.c_str(), name.size()) != 0 || (*e)[name.size()] != '=') {
            entries.push_back(*e);
        }
    }
    if (value) {
        const std::string entry = name + "=" + *value;
        auto text = std::make_unique<char[]>(entry.size() + 1);
        std::memcpy(text.get(), entry.c_str(), entry.size() + 1);
        entries.push_back(text.get());
        store.strings.push_back(std::move(text));
    }
    entries.push_back(nullptr);
    auto array = std::make_unique<char *[]>(entries.size());
    std::copy(entries.begin(), entries.end(), array.get());
    __atomic_store_n(&environ, array.get(), __ATOMIC_RELEASE);
    store.arrays.push_back(std::move(array));
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string> &value) : name_(std::move(name))
{
    const char *old = std::getenv(name_.c_str());
    if (old != nullptr) {
        old_ = old;
    }
    SwapEnvironment(name_, value);
}

ScopedEnv::~ScopedEnv()
{
    SwapEnvironment(name_, old_);
}

Sysroot::Sysroot() : root_(MakeTempDir()), env_("ZENTRA_SYSROOT", root_) {}

Sysroot::~Sysroot()
{
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string Sysroot::Path(const std::string &abs) const
{
    return root_ + (abs.empty() || abs[0] != '/' ? "/" : "") + abs;
}

void Sysroot::WriteFile(const std::string &abs, const std::string &content, mode_t mode) const
{
    std::string p = Path(abs);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out || chmod(p.c_str(), mode) != 0) {
        throw std::runtime_error("can not write " + p);
    }
}

std::string Sysroot::ReadFile(const std::string &abs) const
{
    std::ifstream in(Path(abs), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Sysroot::ReadLines(const std::string &abs) const
{
    std::vector<std::string> lines;
    std::ifstream in(Path(abs), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool Sysroot::Exists(const std::string &abs) const
{
    struct stat st;
    return lstat(Path(abs).c_str(), &st) == 0;
}

void Sysroot::Remove(const std::string &abs) const
{
    std::error_code ec;
    std::filesystem::remove_all(Path(abs), ec);
}

void Sysroot::FakeScript(const std::string &abs, const std::string &body) const
{
    std::string script = "#!/bin/sh\nCALLS=" + ShellQuote(Path(abs) + ".calls") + "\necho \"$*\" >> \"$CALLS\"\n" + body;
    WriteFile(abs, script, 0755);
}

void Sysroot::FakeProgram(const std::string &abs, const std::string &output, int status) const
{
    std::string body;
    if (!output.empty()) {
        body += "printf '%s' " + ShellQuote(output) + "\n";
    }
    body += "exit " + std::to_string(status) + "\n";
    FakeScript(abs, body);
}

std::vector<std::string> Sysroot::Calls(const std::string &abs) const
{
    return ReadLines(abs + ".calls");
}

}  // namespace testsupport
