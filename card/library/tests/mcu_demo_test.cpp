/*
 * Runs the MCU demo as a separate program against a temporary system root and compares its whole
 * output, then the I2C transfers it caused. The simulator host program runs on that root first and
 * must succeed, since the demo works on the same root.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

// The MCU and EEPROM demo on the repository's default machine, with the
// simulated I2C buses preloaded as a user of the demo preloads them.
TEST(VcmiMcuDemo, ReadsTheCardsMcusAndTheBoardEeprom)
{
    testsupport::Sysroot root;
    root.WriteFile("/proc/self/cgroup", "0::/\n");
    testsupport::ProgramOptions host;
    host.env = {"ZENTRA_SIM_MACHINE="};
    ASSERT_EQ(testsupport::RunProgram({testsupport::BuiltProgram("zentra_sim_host"), root.Root()}, host).exitStatus, 0);
    root.WriteFile("/dev/i2c-0", "");
    // getenv may return null, which must not reach std::string. Options already set are kept, with
    // the extra one appended after a colon.
    const char *asan = std::getenv("ASAN_OPTIONS");
    testsupport::ProgramOptions opts;
    opts.env = {"ZENTRA_SYSROOT=" + root.Root(),
                "ZENTRA_SIM_MACHINE=",
                "ZENTRA_SIM_FORCE=",
                "ZENTRA_SLEEP_SCALE=0",
                "ZENTRA_SIM_I2C_LOG=" + root.Path("/bus.log"),
                "LD_PRELOAD=" + testsupport::BuiltLibrary("libzentra_i2cdev_sim.so"),
                // A sanitizer runtime does not insist on being loaded first.
                "ASAN_OPTIONS=" + std::string(asan != nullptr ? std::string(asan) + ":" : "") +
                    "verify_asan_link_order=0"};
    auto r = testsupport::RunProgram({testsupport::BuiltProgram("vcmi_mcu_demo")}, opts);
    // A failed exit stops the test here and shows both output streams, before the long text
    // comparison.
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "card 0  MCU board id 177  pcb 2  bom 1  temperature 38 C  voltage 12.05 V  power 31.2 W\n"
              "  label: Zentra, Borea 630N Pair B630N-P, serial number 2102313GNB10N4000017\n"
              "  error codes: none\n"
              "card 1  MCU board id 177  pcb 2  bom 1  temperature -3 C  voltage 11.98 V  power 29.8 W\n"
              "  label: Zentra, Borea 630N Pair B630N-P, serial number 2102313GNB10N4000018\n"
              "  error code 7502: LM75A access failure\n"
              "  error code 7579: V_0V75_CPU02_S voltage is too low\n"
              "EEPROM 0x50 on /dev/i2c-0: wrote 21 bytes at offset 10, read back \"Zentra NPU host board\"\n");
    auto bus = root.ReadLines("/bus.log");
    ASSERT_EQ(bus.size(), 8u);
    // 00 0a is offset 10. Six data bytes reach the boundary at 16, and with the two offset bytes
    // the write is 8 long.
    EXPECT_EQ(bus[0], "i2c-0 0x50 write 8: 00 0a 5a 65 6e 74 72 61") << "the piece up to the page boundary";
    // The other 15 of the 21 bytes start at offset 0x0010 = 16, giving 2 + 15 = 17.
    EXPECT_EQ(bus[3], "i2c-0 0x50 write 17: 00 10 20 4e 50 55 20 68 6f 73 74 20 62 6f 61 72 64");
}

}  // namespace
