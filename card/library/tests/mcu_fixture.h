// A card library on a machine whose cards carry an MCU: one finch pair card
// (board id 151, chips 0 and 1) with the MCU of [mcu 0], the host's I2C bus
// nodes and /run, fixed waits cut to nothing, and the bus log of the simulated I2C
// buses next to the driver call log.
#ifndef CARD_LIBRARY_TESTS_MCU_FIXTURE_H
#define CARD_LIBRARY_TESTS_MCU_FIXTURE_H

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "seam/spawn.h"

namespace card_test {

// A 256-byte object: byte i is i.
inline std::string Object256()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        if (i > 0) {
            bytes += ' ';
        }
        bytes += std::to_string(i);
    }
    return bytes;
}

// A program running beside the test (its process id, or -1), and its exit
// status once it ends.
inline pid_t StartProgram(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    zentra::SpawnRequest req;
    req.program = argv[0];
    req.argv = argv.data();
    pid_t pid = -1;
    return zentra::Spawn(req, &pid) == 0 ? pid : -1;
}

inline int WaitProgram(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string McuMachine(const std::string &mcuKeys)
{
    return R"([machine]
platform = ep

[card 0]
slot = 0
board_id = 151
pci_vendor = 0x1e2d
pci_device = 0xd500

[chip 0]
card = 0
pci_address = 0000:81:00.0

[chip 1]
card = 0
pci_address = 0000:82:00.0

[mcu 0]
)" + mcuKeys;
}

inline const std::string kMcuKeys = "temperature = -10\n"
                                    "voltage = 1210\n"
                                    "board_id = 177\n"
                                    "pcb_id = 2\n"
                                    "bom_id = 1\n"
                                    "power = 315\n"
                                    "health = 1\n"
                                    "type_id = 0x0102\n"
                                    "reply.77 = " + Object256() + "\n";

class McuLibTest : public CardLibTest {
protected:
    void SetUp() override
    {
        CardLibTest::SetUp();
        for (int bus : {0, 6, 8, 9}) {
            root.WriteFile("/dev/i2c-" + std::to_string(bus), "");
        }
        root.WriteFile("/run/.keep", "");
        UseMcu(kMcuKeys);
        ASSERT_EQ(vcmi_init(), VCMI_OK);
        root.Remove("/sim/calls");
    }

    void UseMcu(const std::string &keys) const { UseMachine(McuMachine(keys)); }

    // The call log and log files start empty.
    void Forget() const
    {
        root.Remove("/sim/calls");
        for (const char *level : {"LOG_ERR", "LOG_OP", "LOG_INFO"}) {
            root.Remove(std::string("/var/log/cardtools_") + level + ".log");
        }
    }

    std::string LogText(const std::string &level) const
    {
        std::string path = "/var/log/cardtools_" + level + ".log";
        return root.Exists(path) ? root.ReadFile(path) : std::string();
    }

    // A whole log record ("]:" + text + "\r\n") at that level.
    bool Logged(const std::string &level, const std::string &text) const
    {
        return LogText(level).find("]:" + text + "\r\n") != std::string::npos;
    }

    // Frames to the MCU over SMBus from now on.
    static void UseSmbus() { g_board_details.mcu_via_npu = 0; }

    std::vector<std::string> BusLog() const { return root.ReadLines("/sim/bus"); }

    // The pass-through calls of the call log.
    std::vector<std::string> Passthru() const
    {
        std::vector<std::string> out;
        for (const std::string &l : Calls()) {
            if (l.rfind("vsmi_passthru_mcu ", 0) == 0) {
                out.push_back(l);
            }
        }
        return out;
    }

    // The MCU request frames of the bus log, as "flag opcode offset length".
    std::vector<std::string> SmbusFrames() const
    {
        std::vector<std::string> out;
        for (const std::string &l : BusLog()) {
            unsigned int b[12];
            if (std::sscanf(l.c_str(),
                            "i2c-%*d 0x64 block-write 0x20 %*d: %x %x %x %x %x %x %x %x %x %x %x %x", &b[0],
                            &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9], &b[10],
                            &b[11]) == 12) {
                out.push_back(std::to_string(b[0]) + " " + std::to_string(b[2] | b[3] << 8) + " " +
                              std::to_string(b[4] | b[5] << 8) + " " + std::to_string(b[8] | b[9] << 8));
            }
        }
        return out;
    }

    testsupport::ScopedEnv sleepScale{"ZENTRA_SLEEP_SCALE", std::string("0")};
    testsupport::ScopedEnv busLog{"ZENTRA_SIM_I2C_LOG", root.Path("/sim/bus")};
};

}  // namespace card_test

#endif
