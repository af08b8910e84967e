// A fresh directory under TMPDIR for one test, removed with everything in it
// when the test ends.
#ifndef OSAL_TESTS_SCRATCH_DIR_H
#define OSAL_TESTS_SCRATCH_DIR_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace osaltest {

class ScratchDir {
public:
    ScratchDir()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/osal2-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // pattern then holds the real name.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~ScratchDir()
    {
        // The error_code overload reports a failed removal through ec; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Not copyable, since a copy's destructor would remove the directory while the other object
    // still uses it.
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &Path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteText(const std::string &path, const std::string &text)
{
    // The temporary stream is flushed and closed at the end of this statement, so a following
    // ReadText sees the text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace osaltest

#endif
