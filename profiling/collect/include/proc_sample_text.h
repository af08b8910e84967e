// The text of /proc samples: which lines of a /proc file make up a sample,
// process ids from /proc entry names, and the record a sample is stored as.
// Every line comes through ProcLineReader, which bounds what one file may
// hand a sample, so a file that never ends costs a bounded amount of memory.
#ifndef DEVPROF_PROC_SAMPLE_TEXT_H
#define DEVPROF_PROC_SAMPLE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace Analysis::Vtvp::JobWrapper {

// Bytes one file may give one sample; far above any /proc file's sample
// (the statistics of a thousand processors are a few hundred KiB).
inline constexpr size_t PROC_SAMPLE_TEXT_MAX = 16u * 1024u * 1024u;

class ProcLineReader {
public:
    explicit ProcLineReader(std::istream &in, size_t budget = PROC_SAMPLE_TEXT_MAX) : in_(in), left_(budget) {}

    // The next line without its newline; false at the end of the stream or
    // once the budget is spent (a line cut by the budget is not returned).
    bool Next(std::string &line);
    // True when reading stopped at the budget rather than the end.
    bool Exhausted() const { return exhausted_; }

private:
    std::istream &in_;
    size_t left_;
    bool exhausted_ = false;
};

namespace ProcText {

// Every remaining line, each followed by "\n"; true when there was one.
bool AppendAllLines(std::istream &in, std::string &out);
// The leading lines that contain "cpu" once lower-cased, lower-cased, up to
// the first line without it (system processor statistics).
void AppendLeadingCpuLines(std::istream &in, std::string &out);
// The first line that contains "cpu" once lower-cased, lower-cased with "\n".
bool AppendFirstCpuLine(std::istream &in, std::string &out);
// The first line, without its newline.
bool FirstLine(std::istream &in, std::string &line);
// Every line that contains `mark`, each followed by "\n".
void AppendLinesWith(std::istream &in, char mark, std::string &out);

// The process id a /proc entry name stands for: decimal digits without a
// leading zero, within 32 bits. Other names ("self", "sys", "1a", "0", "07")
// are no process.
bool PidFromEntryName(std::string_view name, uint32_t &pid);

// "TimeStamp:<t>\nIndex:<i>\nDataLen:<n>\n<text>\n", reserving text + extra.
void AppendSampleRecord(std::string &out, uint64_t timeNs, uint32_t index, const std::string &text, size_t extra);

}  // namespace ProcText

}  // namespace Analysis::Vtvp::JobWrapper

#endif
