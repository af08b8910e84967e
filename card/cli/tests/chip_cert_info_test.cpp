// Certificate and key-management queries through the real binary: the CSR
// subject typed on standard input and the file it leaves under /run/csr,
// the certificate record, its alarm period and the root key of an egret
// card; the pair-card rule on a finch card; the key agent's state from the
// driver's configuration script.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

const std::string kCertKeys = R"(chip_type = Borea
chip_name = 910B
chip_ver = V2
rootkey_status.0 = 0xA5A55A5A
user_config.cert_expired_threshold = 90
device_info.32771.2@0 = u32 1
device_info.32771.2@8 = text 2026-01-01 00:00:00\n
device_info.32771.2@40 = text 2027-01-01 00:00:00\n
device_info.32771.2@216 = text npu-0
device_info.32771.0@148 = i32 5
device_info.32771.0@152 = text ABCDE
)";
const std::string kEgretCert = CardMachine("0xd802", "16", kCertKeys);

const std::string kPrompt =
    "Enter country_name|province_name|city_name|organization_name|department_name.\n"
    "Example: CN|Zhejiang|Hangzhou|Zentra|NPU\n";
const std::string kCsrFile = "/run/csr/cert_type_PKI2.0_tls_0_0.csr";
const std::string kCsrDone = "\tMessage                        : The tls csr file of the chip is obtained successfully.\n";

TEST(ChipCertInfo, CsrSubjects)
{
    struct Case {
        std::string input;
        std::string message;  // after the prompt; empty for success
    };
    const std::string twoUpper = "Invalid name length of country_name. Enter two uppercase characters.\n";
    const Case cases[] = {
        {"CN|ZJ|HZ|Org|Dept\n", ""},
        // An empty segment is skipped: the others move up.
        {"CN||ZJ|HZ|Org|Dept\n", ""},
        // Text after the fifth segment is not read.
        {"CN|ZJ|HZ|Org|Dept|extra\n", ""},
        {"cn|ZJ|HZ|Org|Dept\n", twoUpper},
        {"CHN|ZJ|HZ|Org|Dept\n", twoUpper},
        {"CN|ZJ|HZ|Org\n", "Invalid name length of department_name. Enter 1 to 15 characters.\n"},
        {"CN|ABCDEFGHIJKLMNOP|HZ|Org|Dept\n", "Invalid name length of province_name. Enter 1 to 15 characters.\n"},
        {"CN|ABCDEFGHIJKLMNO|HZ|Org|Dept\n", ""},
        {"\n", "Invalid name length of country_name. Enter 1 to 15 characters.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        Host host(kEgretCert);
        auto r = host.Run(Args("info -t tls-csr-get -i 0 -c 0"), kRootUid, c.input);
        if (c.message.empty()) {
            EXPECT_EQ(r.out, kPrompt + kCsrDone);
            EXPECT_EQ(r.exitStatus, 0);
            EXPECT_EQ(host.root.ReadFile(kCsrFile), "ABCDE");
        } else {
            EXPECT_EQ(r.out.rfind(kPrompt + c.message, 0), 0u) << r.out;
            EXPECT_EQ(r.exitStatus, ExitOf(-9001));
            EXPECT_FALSE(host.root.Exists(kCsrFile));
        }
    }
}

// The end of standard input ends the command instead of asking again.
TEST(ChipCertInfo, CsrEndOfInput)
{
    Host host(kEgretCert);
    auto r = host.Run(Args("info -t tls-csr-get -i 0 -c 0"), kRootUid, "");
    EXPECT_EQ(r.out, kPrompt + "Failed to query \"tls-csr-get\" result.\n");
    EXPECT_EQ(r.exitStatus, ExitOf(-9005));
}

// A chip whose certificate interface does not answer is refused before the
// operator is asked for a subject (the subject typed is never read).
TEST(ChipCertInfo, CsrRefusedBeforeAskingWhereTheChipHasNoInterface)
{
    Host host(TestFile(testsupport::SourcePath("platform/machines/default.machine")));
    auto r = host.Run(Args("info -t tls-csr-get -i 0 -c 0"), kRootUid, "CN|ZJ|HZ|Org|Dept\n");
    EXPECT_EQ(r.out, "This device does not support querying tls-csr-get.\n");
    EXPECT_FALSE(host.root.Exists(kCsrFile));
}

TEST(ChipCertInfo, CsrFileReplacesTheOldOneWithMode0644)
{
    Host host(kEgretCert);
    host.root.WriteFile(kCsrFile, "an older and longer request", 0600);
    auto r = host.Run(Args("info -t tls-csr-get -i 0 -c 0"), kRootUid, "CN|ZJ|HZ|Org|Dept\n");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(host.root.ReadFile(kCsrFile), "ABCDE");
    struct stat st;
    ASSERT_EQ(stat(host.root.Path(kCsrFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(host.root.Path("/run/csr").c_str(), &st), 0);
}

TEST(ChipCertInfo, CsrNeverWritesThroughALink)
{
    Host host(kEgretCert);
    host.root.WriteFile("/etc/keep", "kept");
    host.root.WriteFile("/run/csr/.keep", "");
    ASSERT_EQ(symlink(host.root.Path("/etc/keep").c_str(), host.root.Path(kCsrFile).c_str()), 0);
    auto r = host.Run(Args("info -t tls-csr-get -i 0 -c 0"), kRootUid, "CN|ZJ|HZ|Org|Dept\n");
    EXPECT_EQ(r.out, kPrompt + "Failed to query \"tls-csr-get\" result.\n");
    EXPECT_EQ(r.exitStatus, ExitOf(-9014));
    EXPECT_EQ(host.root.ReadFile("/etc/keep"), "kept");
}

// A length the answer area can not hold is refused before any file.
TEST(ChipCertInfo, CsrLengthOutsideTheAnswerIsRefused)
{
    std::string machine = kEgretCert;
    machine.replace(machine.find("i32 5"), 5, "i32 4096");
    Host host(machine);
    auto r = host.Run(Args("info -t tls-csr-get -i 0 -c 0"), kRootUid, "CN|ZJ|HZ|Org|Dept\n");
    EXPECT_EQ(r.out, kPrompt + "Failed to query \"tls-csr-get\" result.\n");
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_FALSE(host.root.Exists(kCsrFile));
}

const std::string kEgretNoRootKey = [] {
    std::string m = kEgretCert;
    m.replace(m.find("0xA5A55A5A"), 10, "0");
    return m;
}();

TEST(ChipCertInfo, CertificateRecords)
{
    RunInfoCases({
        {&kEgretCert, "tls-cert -i 0 -c 0",
         "\tAlarm status                   : 1\n"
         "\tStart time                     : 2026-01-01 00:00:00\n"
         "\tEnd time                       : 2027-01-01 00:00:00\n"
         "\tCommon name                    : npu-0\n",
         0},
        {&kEgretCert, "tls-cert-period -i 0 -c 0", "\tCertificate validity period    : 90 days\n", 0},
        {&kEgretCert, "rootkey -i 0 -c 0", "\tRootkey-Support Status         : Support\n", 0},
        {&kEgretNoRootKey, "rootkey -i 0 -c 0", "\tRootkey-Support Status         : Not Support\n", 0},
        // The MCU holds no certificate.
        {&kEgretCert, "tls-cert -i 0 -c 2", NotSupported("tls-cert"), 0},
    });
    // A device without a certificate: a note, not a failure.
    Host host(kEgretCert);
    host.force = "vsmi_get_device_info=38";
    auto r = host.Run(Args("info -t tls-cert -i 0 -c 0"));
    EXPECT_EQ(r.out, "The certificate does not exist.\n");
    EXPECT_EQ(r.exitStatus, 0);
}

TEST(ChipCertInfo, PairCardAnswersOnChipZeroOnly)
{
    Host host(kFinchCard);
    auto r = host.Run(Args("info -t tls-cert -i 0 -c 1"));
    EXPECT_EQ(r.out, NotSupported("tls-cert"));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(host.LogText("LOG_OP").find("The Borea 630N Pair card is only supported on chip 0."), std::string::npos);
}

TEST(ChipCertInfo, KeyManageStatesFromTheDriverScript)
{
    struct Case {
        int cfg;
        int run;
        std::string out;
    };
    const Case cases[] = {
        {0, 1,
         "\tservice auto startup           : Enable\n"
         "\tservice running status         : Stop\n"},
        {1, 0,
         "\tservice auto startup           : Disable\n"
         "\tservice running status         : Running\n"},
        {2, 0, "Failed to query \"key-manage\" result.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        Host host(kEgretCert);
        const std::string script = "/opt/zentra/driver/script/zentra_driver_config.sh";
        host.root.WriteFile("/etc/zentra_install.info",
                            "Driver_Install_Path_Param=" + host.root.Path("/opt/zentra") + "\n");
        host.root.FakeScript(script, "case \"$2\" in cfgstatus) exit " + std::to_string(c.cfg) +
                                         ";; runstatus) exit " + std::to_string(c.run) + ";; esac\nexit 9\n");
        // Every level of the type reaches the same handler.
        for (const std::string args : {"key-manage", "key-manage -i 0", "key-manage -i 0 -c 0"}) {
            auto r = host.Run(Args("info -t " + args));
            EXPECT_EQ(r.out, c.out) << args;
            EXPECT_EQ(r.exitStatus, 0) << args;
        }
        EXPECT_EQ(host.root.Calls(script).front(), "keyagent cfgstatus");
        EXPECT_EQ(host.root.Calls(script).at(1), "keyagent runstatus");
    }
    // Without the script: a failure of the query.
    Host bare(kEgretCert);
    auto r = bare.Run(Args("info -t key-manage"));
    EXPECT_EQ(r.out, "Failed to query \"key-manage\" info.\n");
    EXPECT_NE(r.exitStatus, 0);
}

}  // namespace
}  // namespace npuctl_test
