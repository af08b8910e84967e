/*
 * Turns the text of /proc files into sample text. ProcLineReader hands out one line at a time
 * under a byte limit and treats a failed read as the end of the file; the ProcText functions run
 * it over a stream and differ in which lines they keep and when they stop. The rest recognises pid
 * folder names and wraps a finished sample in its record header. The stream is left wherever
 * reading stopped, so callers open a file afresh for each sample.
 */
#include "proc_sample_text.h"

#include <algorithm>
#include <cctype>
#include <ios>
#include <limits>

namespace Analysis::Vtvp::JobWrapper {

// Returns a line without its newline, and false once there is none left. A last line without a
// newline still counts: a, newline, b gives a, then b, then false.
bool ProcLineReader::Next(std::string &line)
{
    line.clear();
    if (exhausted_) {
        return false;
    }
    // Reading straight from the buffer bypasses the stream's own state handling, so the flags are
    // set by hand below.
    std::streambuf *buf = in_.rdbuf();
    if (buf == nullptr || !in_.good()) {
        return false;
    }
    bool any = false;
    for (;;) {
        int c = std::char_traits<char>::eof();
        try {
            c = buf->sbumpc();
        } catch (const std::ios_base::failure &) {
            // A failed read (a process's file once the process has ended)
            // throws from the file buffer: it ends the file, and a line it
            // cut short is not returned.
            in_.setstate(std::ios::badbit);
            exhausted_ = true;
            line.clear();
            return false;
        }
        if (c == std::char_traits<char>::eof()) {
            in_.setstate(std::ios::eofbit);
            return any;
        }
        any = true;
        // The limit covers the whole reader and counts newlines. It is tested only when another
        // byte has been read, so input of exactly the limit ends normally. With 4 bytes left and
        // the text ab, newline, cd, the line ab is returned and the cut line cd is dropped.
        if (left_ == 0) {
            exhausted_ = true;
            line.clear();
            return false;
        }
        --left_;
        if (c == '\n') {
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
}

namespace ProcText {

namespace {

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool HasCpu(const std::string &lowered)
{
    return lowered.find("cpu") != std::string::npos;
}

}  // namespace

// Ends each line with a newline even if the last one had none. An empty line counts as a line, so
// false means that nothing at all was read.
bool AppendAllLines(std::istream &in, std::string &out)
{
    ProcLineReader reader(in);
    bool any = false;
    for (std::string line; reader.Next(line);) {
        out += line;
        out += '\n';
        any = true;
    }
    return any;
}

void AppendLeadingCpuLines(std::istream &in, std::string &out)
{
    ProcLineReader reader(in);
    for (std::string line; reader.Next(line);) {
        // The moved-from line may be used again because Next clears it first.
        const std::string lowered = Lower(std::move(line));
        if (!HasCpu(lowered)) {
            return;
        }
        out += lowered;
        out += '\n';
    }
}

// Skips lines until one matches, unlike AppendLeadingCpuLines, which gives up at the first line
// that does not.
bool AppendFirstCpuLine(std::istream &in, std::string &out)
{
    ProcLineReader reader(in);
    for (std::string line; reader.Next(line);) {
        const std::string lowered = Lower(std::move(line));
        if (HasCpu(lowered)) {
            out += lowered;
            out += '\n';
            return true;
        }
    }
    return false;
}

bool FirstLine(std::istream &in, std::string &line)
{
    ProcLineReader reader(in);
    return reader.Next(line);
}

void AppendLinesWith(std::istream &in, char mark, std::string &out)
{
    ProcLineReader reader(in);
    for (std::string line; reader.Next(line);) {
        if (line.find(mark) != std::string::npos) {
            out += line;
            out += '\n';
        }
    }
}

bool PidFromEntryName(std::string_view name, uint32_t &pid)
{
    // A leading zero would give a second name for the same process.
    if (name.empty() || name.front() == '0') {
        return false;
    }
    uint64_t value = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Testing after each digit keeps value far from the 64-bit limit, however long the name
        // is. For 4294967296 the tenth digit takes it one past the 32-bit maximum and the name is
        // refused. pid is written only on success.
        if (value > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
    }
    pid = static_cast<uint32_t>(value);
    return true;
}

// DataLen counts text alone, not the newline added after it. A text of 3 bytes gives DataLen:3 and
// is followed by one more newline. extra is room for the header; if it is too small the string
// merely grows again.
void AppendSampleRecord(std::string &out, uint64_t timeNs, uint32_t index, const std::string &text, size_t extra)
{
    out.reserve(out.size() + text.size() + extra);
    out += "TimeStamp:";
    out += std::to_string(timeNs);
    out += "\nIndex:";
    out += std::to_string(index);
    out += "\nDataLen:";
    out += std::to_string(text.size());
    out += '\n';
    out += text;
    out += '\n';
}

}  // namespace ProcText

}  // namespace Analysis::Vtvp::JobWrapper
