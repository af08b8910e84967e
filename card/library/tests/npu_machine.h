// One PCIe card of two chips (logic ids 0 and 1, devices 0 and 1; the MCU
// is device 2) of a chosen chip kind, for tests of queries whose answer
// depends on the chip kind and on what the driver reports.
#ifndef CARD_LIBRARY_TESTS_NPU_MACHINE_H
#define CARD_LIBRARY_TESTS_NPU_MACHINE_H

#include <string>

#include "card_fixture.h"

namespace card_test {

struct CardDescription {
    std::string pciDevice;  // selects the chip kind
    int boardId;
    std::string machineKeys;  // [machine]
    std::string cardKeys;     // defaults of both chips
    std::string chip0Keys;
    std::string chip1Keys;
    int mcuBoardId = 177;  // with board id 151 or 153 it names a pair card
};

// Board ids that start in card mode.
inline CardDescription Finch() { return {"0xd500", 151, "", "", "", ""}; }
inline CardDescription FinchPairB() { return {"0xd500", 153, "", "", "", "", 183}; }
inline CardDescription Heron() { return {"0xd801", 16, "", "", "", ""}; }  // the driver reports 16 times the id
inline CardDescription Egret() { return {"0xd802", 16, "", "", "", ""}; }
// Lark cards carry a PCIe switch: the card is keyed by its upstream port.
inline CardDescription Lark() { return {"0xd100", 1, "", kLarkSwitch, "", ""}; }

// A chip's own pci_address replaces the default one.
inline std::string ChipSection(int logicId, const std::string &defaultAddress, const std::string &keys)
{
    std::string text = "\n[chip " + std::to_string(logicId) + "]\ncard = 0\n";
    if (keys.find("pci_address") == std::string::npos) {
        text += "pci_address = " + defaultAddress + "\n";
    }
    return text + keys;
}

inline std::string CardMachine(const CardDescription &s)
{
    return "[machine]\nplatform = ep\n" + s.machineKeys +
           "\n[card 0]\nslot = 0\nboard_id = " + std::to_string(s.boardId) +
           "\npci_vendor = 0x1e2d\npci_device = " + s.pciDevice +
           "\nchip_type = Borea\nchip_name = 630N\nchip_ver = V1\n" + s.cardKeys +
           ChipSection(0, "0000:81:00.0", s.chip0Keys) + ChipSection(1, "0000:82:00.0", s.chip1Keys) +
           "\n[mcu 0]\nboard_id = " + std::to_string(s.mcuBoardId) + "\npcb_id = 2\nbom_id = 1\n";
}

class NpuMachineTest : public CardLibTest {
protected:
    // Starts the library on the card; the call log and log files start empty.
    void Start(const CardDescription &desc)
    {
        UseMachine(CardMachine(desc));
        VcmiResetStateForTests();
        ASSERT_EQ(vcmi_init(), VCMI_OK);
        root.Remove("/sim/calls");
        root.Remove("/var/log/cardtools_LOG_ERR.log");
        root.Remove("/var/log/cardtools_LOG_OP.log");
        root.Remove("/var/log/cardtools_LOG_INFO.log");
    }

    // Another description of the same card, read at the next driver call.
    void Redescribe(const CardDescription &desc) const { UseMachine(CardMachine(desc)); }

    // Whole log records ("]:" + text + "\r\n"); a text may hold line ends of
    // its own.
    std::string LogText(const std::string &level) const
    {
        std::string path = "/var/log/cardtools_" + level + ".log";
        return root.Exists(path) ? root.ReadFile(path) : std::string();
    }

    bool LastLineHas(const std::string &level, const std::string &text) const
    {
        std::string log = LogText(level);
        std::string tail = "]:" + text + "\r\n";
        return log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
    }

    bool AnyLineHas(const std::string &level, const std::string &text) const
    {
        return LogText(level).find("]:" + text + "\r\n") != std::string::npos;
    }
};

}  // namespace card_test

#endif
