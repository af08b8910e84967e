// Line-wise /proc samples (memory, per-process and network files) under any
// read budget: the reader never hands out more than the budget allows, and a
// sample record states the length of the text it carries.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "proc_sample_text.h"

using namespace Analysis::Vtvp::JobWrapper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const size_t budget = (static_cast<size_t>(data[0]) << 8) | data[1];
    const std::string input(reinterpret_cast<const char *>(data + 2), size - 2);

    std::istringstream in(input);
    ProcLineReader reader(in, budget);
    // Line bytes handed out (a last line may come without its newline).
    size_t taken = 0;
    for (std::string line; reader.Next(line);) {
        taken += line.size();
    }
    if (taken > budget) {
        __builtin_trap();
    }

    std::string all;
    std::istringstream whole(input);
    (void)ProcText::AppendAllLines(whole, all);
    std::string marked;
    std::istringstream net(input);
    ProcText::AppendLinesWith(net, ':', marked);
    std::string firstLine;
    std::istringstream head(input);
    (void)ProcText::FirstLine(head, firstLine);
    if (marked.size() > all.size() || firstLine.size() > input.size()) {
        __builtin_trap();
    }

    std::string record;
    ProcText::AppendSampleRecord(record, 1, 2, all, 100);
    const std::string lead = "TimeStamp:1\nIndex:2\nDataLen:" + std::to_string(all.size()) + "\n";
    if (record != lead + all + "\n") {
        __builtin_trap();
    }
    return 0;
}
