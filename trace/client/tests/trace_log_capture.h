// Points the device log at a file of a temporary tree for one test and reads
// back the lines the trace code wrote.
#ifndef ZTRACE_TESTS_TRACE_LOG_CAPTURE_H
#define ZTRACE_TESTS_TRACE_LOG_CAPTURE_H

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/sysroot.h"

namespace ztrace_test {

class LogCapture {
public:
    explicit LogCapture(const char *level = "0")
        : path_(tree_.Path("/ylog.txt")), file_("ZENTRA_SIM_YLOG", path_), level_("ZENTRA_SIM_YLOG_LEVEL", level)
    {
    }
    std::string Text() const { return tree_.Exists("/ylog.txt") ? tree_.ReadFile("/ylog.txt") : std::string(); }
    std::vector<std::string> Lines() const
    {
        return tree_.Exists("/ylog.txt") ? tree_.ReadLines("/ylog.txt") : std::vector<std::string>();
    }
    bool Has(const std::string &piece) const { return Text().find(piece) != std::string::npos; }
    size_t Count(const std::string &piece) const
    {
        size_t n = 0;
        const std::string text = Text();
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
            n++;
        }
        return n;
    }
    // What was written since *offset, the whole lines only; *offset moves
    // past them. For a test that watches a busy log: it reads what is new,
    // not the whole file each time it looks.
    std::string TextSince(size_t *offset) const
    {
        std::ifstream in(path_, std::ios::binary);
        if (!in || !in.seekg(static_cast<std::streamoff>(*offset))) {
            return std::string();
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        *offset += text.size();
        return text;
    }
    void Clear() const { tree_.WriteFile("/ylog.txt", ""); }
    const testsupport::Sysroot &Tree() const { return tree_; }

private:
    testsupport::Sysroot tree_;
    std::string path_;
    testsupport::ScopedEnv file_;
    testsupport::ScopedEnv level_;
};

}  // namespace ztrace_test

#endif
