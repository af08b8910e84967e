// The machine description that the platform stand-ins answer from.
//
// A plain text file of sections and "key = value" lines (see
// docs/simulator.md):
//
//   [machine]            platform-wide answers
//   [card <n>]           one card; its keys are the defaults of its chips
//   [chip <logic id>]    one NPU chip as the driver lists it
//   [force]              "<function> = <code>" or "<function>@<logic id> = <code>"
//
// Section kinds the stand-ins do not know yet are kept, so later parts of the
// platform (MCU, I2C devices, PCI tree ...) add sections without a new format.
#ifndef SIM_MACHINE_H
#define SIM_MACHINE_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zsim {

struct Section {
    std::string kind;
    std::string id;  // empty for [machine], [force] ...
    int line = 0;
    std::map<std::string, std::string, std::less<>> keys;

    const std::string *Get(std::string_view key) const;
};

class Machine {
public:
    // Parses a description. On a syntax error returns null and sets *error to
    // "<name>:<line>: <reason>".
    static std::shared_ptr<const Machine> Parse(std::string_view text, const std::string &name,
                                                std::string *error);

    const std::string &Name() const { return name_; }
    const Section *Find(std::string_view kind, std::string_view id = {}) const;
    std::vector<const Section *> All(std::string_view kind) const;

    // Logic ids of the chips, increasing.
    const std::vector<int> &ChipIds() const { return chipIds_; }
    const Section *Chip(int logicId) const;
    // A chip key, else its card's key, else the [machine] key.
    const std::string *ChipValue(int logicId, std::string_view key) const;
    const std::string *MachineValue(std::string_view key) const;
    // Logic id of the chip with this physical id (a chip's physical id
    // defaults to its logic id).
    std::optional<int> LogicIdOfPhy(long long phyId) const;
    std::optional<long long> PhyIdOf(int logicId) const;

    // Result forced by the [force] section for a call of `function` about
    // `logicId` (-1 when the call names no chip).
    std::optional<int> Forced(std::string_view function, int logicId) const;

private:
    std::string name_;
    std::vector<Section> sections_;
    std::vector<int> chipIds_;
    std::map<int, const Section *> chips_;
};

// Value parsing shared by the stand-ins. Integers are decimal or 0x hex, with
// an optional sign.
std::optional<long long> ParseInt(std::string_view text);
// Blank-separated integers; nullopt when any item is not one.
std::optional<std::vector<long long>> ParseIntList(std::string_view text);

}  // namespace zsim

#endif
