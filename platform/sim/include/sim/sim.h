// Run-time side of the simulated platform: the current machine, forced
// results and the call log.
//
// Environment:
//   ZENTRA_SIM_MACHINE   machine description file (default: the repository's
//                        default machine)
//   ZENTRA_SIM_FORCE     forced results, "fn=code" or "fn@logic=code" items
//                        separated by ',', ';' or blanks; they win over the
//                        file's [force] section
//   ZENTRA_SIM_CALL_LOG  file that every stand-in call appends one line to:
//                        "<function> <arguments...> => <result>"
//
// The description is read again whenever the file (or the variable) changes,
// so a test can rewrite it between calls in one process.
#ifndef SIM_SIM_H
#define SIM_SIM_H

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/machine.h"

#define ZSIM_EXPORT __attribute__((visibility("default")))

namespace zsim {

// Driver result codes the stand-ins answer with on their own.
constexpr int kOk = 0;
constexpr int kNoDevice = 2;        // no chip with that id
constexpr int kInvalidArg = 22;     // null or out-of-range argument
constexpr int kInternal = 7;
constexpr int kNotSupported = 65534;

// The machine in force now; never null (an unreadable description gives an
// empty machine and one message on standard error).
std::shared_ptr<const Machine> Current();

// Path of the machine description in force.
std::string MachinePath();

// One stand-in call: finds a forced result and writes the call log line.
class Call {
public:
    Call(const char *function, std::initializer_list<long long> args);

    // Adds what the numbers do not show (an item name, the bytes of a
    // request) to the call's log line.
    void Note(std::string_view text);

    const Machine &machine() const { return *machine_; }
    std::optional<int> Forced(int logicId) const;
    // Logs the call with its result and returns it.
    int Return(int rc) const;

private:
    const char *function_;
    std::string args_;
    std::shared_ptr<const Machine> machine_;
};

// The keys of one chip, seen through the chip -> card -> machine chain.
class ChipView {
public:
    ChipView(const Machine &m, int logicId) : m_(m), logicId_(logicId) {}

    int logicId() const { return logicId_; }
    const Machine &machine() const { return m_; }
    // Absent, or the value "unsupported", gives nullopt; a malformed number
    // also does, after a message on standard error.
    std::optional<long long> Int(std::string_view key) const;
    std::optional<std::vector<long long>> IntList(std::string_view key) const;
    std::optional<std::string> Text(std::string_view key) const;

private:
    const std::string *Raw(std::string_view key) const;

    const Machine &m_;
    int logicId_;
};

// The common road of a per-chip stand-in: forced result, chip lookup, answer.
template <typename Fn>
int ChipAnswer(const char *function, int logicId, std::initializer_list<long long> args, Fn &&fn)
{
    Call call(function, args);
    if (auto forced = call.Forced(logicId)) {
        return call.Return(*forced);
    }
    if (call.machine().Chip(logicId) == nullptr) {
        return call.Return(kNoDevice);
    }
    return call.Return(fn(ChipView(call.machine(), logicId)));
}

// The same, with a text in the log line after the numbers.
template <typename Fn>
int ChipAnswer(const char *function, int logicId, std::initializer_list<long long> args, std::string_view note,
               Fn &&fn)
{
    Call call(function, args);
    call.Note(note);
    if (auto forced = call.Forced(logicId)) {
        return call.Return(*forced);
    }
    if (call.machine().Chip(logicId) == nullptr) {
        return call.Return(kNoDevice);
    }
    return call.Return(fn(ChipView(call.machine(), logicId)));
}

// Bytes as lower-case hex pairs without separators, for Note.
std::string HexBytes(const void *data, size_t len);

// The road of a stand-in that names no chip.
template <typename Fn>
int MachineAnswer(const char *function, std::initializer_list<long long> args, Fn &&fn)
{
    Call call(function, args);
    if (auto forced = call.Forced(-1)) {
        return call.Return(*forced);
    }
    return call.Return(fn(call.machine()));
}

// The road of a per-chip stand-in that names the chip by its physical id:
// forced result (by the chip's logic id), chip lookup, answer.
template <typename Fn>
int PhyAnswer(const char *function, long long phyId, std::initializer_list<long long> args, Fn &&fn)
{
    Call call(function, args);
    auto logic = call.machine().LogicIdOfPhy(phyId);
    if (auto forced = call.Forced(logic ? *logic : -1)) {
        return call.Return(*forced);
    }
    if (!logic) {
        return call.Return(kNoDevice);
    }
    return call.Return(fn(ChipView(call.machine(), *logic)));
}

// Writes `text` into buf (size bytes, always terminated, truncated to fit).
void CopyText(const std::string &text, void *buf, size_t size);

}  // namespace zsim

#endif
