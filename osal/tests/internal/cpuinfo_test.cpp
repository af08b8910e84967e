// The CPU description parser, driven by saved cpuinfo files of other
// machines. Its file entry is not exported, so these tests link the static
// copy of the library.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

#include "../../src/mm_cpuinfo_internal.h"
#include "portos.h"
#include "../scratch_dir.h"
#include "testsupport/run_program.h"

using osaltest::ScratchDir;
using osaltest::WriteText;

namespace {

// The parsed entries of one file, freed afterwards.
struct Parsed {
    // The parse runs while the object is being built, so a test checks result first and reads
    // entries only after that.
    explicit Parsed(const std::string &path)
    {
        result = portos_internal_cpuinfo_from_file(path.c_str(), &entries, &count);
    }
    ~Parsed()
    {
        // The pointer stays null when the parser handed out no array, and mmCpuInfoFree answers a
        // null array with MM_INVALID_PARAM.
        if (entries != nullptr) {
            mmCpuInfoFree(entries, count);
        }
    }
    // A copy would hold the same array, and the two destructors would free it twice.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;

    int32_t result = MM_FAILED;
    mmCpuInfoEntry *entries = nullptr;
    int32_t count = 0;
};

// The tests' fixture folder in the source tree the build was made from.
std::string Fixture(const char *name)
{
    return testsupport::SourcePath(std::string("osal/tests/fixtures/") + name);
}

std::string Machine()
{
    // The expected architecture comes from the running kernel, because the parser takes it from
    // there and not from the file.
    struct utsname uts {};
    uname(&uts);
    return uts.machine;
}

TEST(CpuInfoTest, ArmPartCodeNamesTheCore)
{
    Parsed p(Fixture("cpuinfo_arm_a72.txt"));
    ASSERT_EQ(p.result, MM_OK);
    ASSERT_EQ(p.count, 1);
    const mmCpuInfoEntry &e = p.entries[0];
    // The core name wins over the model-name line read before it.
    EXPECT_STREQ(e.version, "ARMv8_Cortex_A72");
    // No vendor line: the implementer code names the vendor.
    EXPECT_STREQ(e.manufacturer, "ARM");
    // This holds on an x86 host too: the fixture describes an ARM machine, yet arch names the
    // machine running the test.
    EXPECT_STREQ(e.arch, Machine().c_str());
    EXPECT_EQ(e.ncounts, 4);
    EXPECT_EQ(e.nthreads, 4);
    EXPECT_EQ(e.maxFrequency, 2000);
    EXPECT_EQ(e.frequency, 0);
    EXPECT_EQ(e.ncores, 0);
}

TEST(CpuInfoTest, X86TwoPackagesShareTheProcessors)
{
    Parsed p(Fixture("cpuinfo_x86_two_packages.txt"));
    ASSERT_EQ(p.result, MM_OK);
    ASSERT_EQ(p.count, 2);
    for (int32_t i = 0; i < p.count; ++i) {
        const mmCpuInfoEntry &e = p.entries[i];
        EXPECT_STREQ(e.manufacturer, "GenuineIntel");
        EXPECT_STREQ(e.version, "x86-64 Server Processor @ 2.10GHz");
        EXPECT_EQ(e.frequency, 2100);
        EXPECT_EQ(e.ncores, 16);
        EXPECT_EQ(e.ncounts, 32);  // 64 logical processors over two packages
    }
}

// Every row of both tables, one small file each. Implementer codes come in
// lower case from the kernel; the tables match without regard to case.
TEST(CpuInfoTest, EveryTableRowIsFound)
{
    struct Row {
        const char *implementer;
        const char *part;
        // The part is looked up together with its implementer: 0xd08 is a Cortex A72 under 0x41
        // but names no core under 0x99. A known implementer with an unlisted part, such as 0x41
        // with 0xd0c, still gets its manufacturer.
        const char *version;       // "" when the part names no core
        const char *manufacturer;
    };
    const Row rows[] = {
        {"0x41", "0xd03", "ARMv8_Cortex_A53", "ARM"},
        {"0x41", "0xd05", "ARMv8_Cortex_A55", "ARM"},
        {"0x41", "0xd07", "ARMv8_Cortex_A57", "ARM"},
        {"0x41", "0xd08", "ARMv8_Cortex_A72", "ARM"},
        {"0x41", "0xd09", "ARMv8_Cortex_A73", "ARM"},
        {"0x48", "0xd01", "BrannicV110", "Voskon"},
        {"0x41", "0xd0c", "", "ARM"},
        {"0x42", "0x516", "", "Broadcom"},
        {"0x43", "0x0af", "", "Cavium"},
        {"0x44", "0xa10", "", "DigitalEquipment"},
        {"0x48", "0xd02", "", "Voskon"},
        {"0x49", "0x001", "", "Infineon"},
        {"0x4d", "0x001", "", "Freescale"},
        {"0x4e", "0x004", "", "NVIDIA"},
        {"0x50", "0x000", "", "APM"},
        {"0x51", "0x800", "", "Qualcomm"},
        {"0x56", "0x131", "", "Marvell"},
        {"0x69", "0x200", "", "Intel"},
        {"0x99", "0xd08", "", ""},
    };
    ScratchDir dir;
    for (const Row &r : rows) {
        // The rows share one file name, so the file has to be written before Parsed is built.
        // Parsed lives for one round and frees its array before the next.
        const std::string file = dir / "cpuinfo";
        WriteText(file, std::string("processor\t: 0\nCPU implementer\t: ") + r.implementer +
                            "\nCPU part\t: " + r.part + "\n");
        Parsed p(file);
        // A failed parse may leave entries null, so the test must stop here before the first entry
        // is read.
        ASSERT_EQ(p.result, MM_OK);
        EXPECT_STREQ(p.entries[0].version, r.version) << r.implementer << r.part;
        EXPECT_STREQ(p.entries[0].manufacturer, r.manufacturer) << r.implementer;
    }
}

TEST(CpuInfoTest, LineRules)
{
    struct Row {
        const char *what;
        std::string text;
        std::string manufacturer;
        std::string version;
        // The expected count is the last readable processor number plus one, not the highest: 7
        // followed by 2 gives 3. Without a readable processor line it is 0. The number 2147483646
        // gives INT32_MAX, while one more would overflow the count, so that line is ignored and an
        // earlier 3 still gives 4.
        int32_t ncounts;
    };
    const std::string longValue(64, 'v');
    // In the over-long row "flags", two tabs, the colon and the space make 9 characters, and 246
    // more make 255. The second "processor" therefore starts right behind the limit. A reader that
    // took the remainder for a new line would report 1000 processors instead of 4.
    const Row rows[] = {
        {"a vendor line keeps the vendor table out",
         "vendor_id\t: SomeVendor\nCPU implementer\t: 0x41\nprocessor\t: 0\n", "SomeVendor", "", 1},
        {"manufacturer is read like the vendor line",
         "  manufacturer   =   Board Maker   \nprocessor : 1\n", "Board Maker", "", 2},
        {"a value of 64 characters does not fit",
         "model name\t: " + longValue + "\nprocessor\t: 0\n", "", "", 1},
        {"a value of 63 characters does",
         "model name\t: " + longValue.substr(1) + "\n", "", longValue.substr(1), 0},
        // The rest of a line past 255 characters is not a line of its own.
        {"an over-long line hides no key",
         "processor\t: 3\nflags\t\t: " + std::string(246, 'f') + "processor\t: 999\n", "", "", 4},
        {"the last processor line counts", "processor : 7\nprocessor : 2\n", "", "", 3},
        // Numbers out of range are lines that can not be read: ignored.
        {"a processor number whose count overflows", "processor : 3\nprocessor : 2147483647\n", "", "", 4},
        {"the largest processor number", "processor : 2147483646\n", "", "", INT32_MAX},
        {"a negative processor number", "processor : 5\nprocessor : -9\n", "", "", 6},
        {"a processor number of twenty digits", "processor : 99999999999999999999\n", "", "", 0},
        {"a processor line without a number", "processor : 2\nprocessor : x\n", "", "", 3},
    };
    ScratchDir dir;
    for (const Row &r : rows) {
        const std::string file = dir / "cpuinfo";
        WriteText(file, r.text);
        Parsed p(file);
        ASSERT_EQ(p.result, MM_OK) << r.what;
        ASSERT_EQ(p.count, 1) << r.what;
        // With a std::string on one side the comparison is of the text, not of addresses.
        EXPECT_EQ(p.entries[0].manufacturer, r.manufacturer) << r.what;
        EXPECT_EQ(p.entries[0].version, r.version) << r.what;
        EXPECT_EQ(p.entries[0].ncounts, r.ncounts) << r.what;
    }
}

TEST(CpuInfoTest, PackageIdsAreCountedOnce)
{
    std::string text;
    for (int i = 0; i < 12; ++i) {
        // The ids run 0, 1, 2, 0, 1, 2 and so on, so equal ids are never neighbours. Comparing an
        // id with just the one before it would count twelve packages instead of three.
        text += "processor\t: " + std::to_string(i) + "\nphysical id\t: " + std::to_string(i % 3) + "\n";
    }
    ScratchDir dir;
    WriteText(dir / "cpuinfo", text);
    Parsed p(dir / "cpuinfo");
    ASSERT_EQ(p.result, MM_OK);
    ASSERT_EQ(p.count, 3);
    // Twelve processors over three packages give 4, and the last entry has its share like the
    // first.
    EXPECT_EQ(p.entries[2].ncounts, 4);
}

TEST(CpuInfoTest, UnreadableFileGivesOneEmptyEntry)
{
    Parsed p("/nonexistent/cpuinfo");
    // A file that can not be opened is not an error: the caller still gets an entry to free, with
    // the architecture filled in and the other checked fields empty or 0.
    ASSERT_EQ(p.result, MM_OK);
    ASSERT_EQ(p.count, 1);
    EXPECT_STREQ(p.entries[0].manufacturer, "");
    EXPECT_STREQ(p.entries[0].version, "");
    EXPECT_STREQ(p.entries[0].arch, Machine().c_str());
    EXPECT_EQ(p.entries[0].ncounts, 0);
}

TEST(CpuInfoTest, ThisMachine)
{
    mmCpuInfoEntry *entries = nullptr;
    int32_t count = 0;
    // This goes through the exported call and the real machine, so the checks are lower bounds,
    // apart from the architecture.
    ASSERT_EQ(mmGetCpuInfo(&entries, &count), MM_OK);
    ASSERT_GE(count, 1);
    EXPECT_STREQ(entries[0].arch, Machine().c_str());
    EXPECT_GE(entries[0].ncounts, 1);
    // The refused call must leave the array alone, because the next line frees it with the right
    // count.
    EXPECT_EQ(mmCpuInfoFree(entries, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmCpuInfoFree(entries, count), MM_OK);
    EXPECT_EQ(mmCpuInfoFree(nullptr, 1), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetCpuInfo(nullptr, &count), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetCpuInfo(&entries, nullptr), MM_INVALID_PARAM);
}

}  // namespace
