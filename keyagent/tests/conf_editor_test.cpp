// The configuration editor of the real program, run as the agent's user,
// and its per-key validators.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "editor/conf_items.h"
#include "keyagent/ka_conf.h"
#include "testsupport/run_program.h"

namespace {

using katest::SetKey;
using katest::TestTree;
using testsupport::ProgramResult;

constexpr int kInvalid = 111;
// A whole log line, as someone might try to slip it into the run log.
const std::string kForged = "[2030-01-01-00:00:00] [INFO] [keyagent] [forged line]";

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string CheckValueOf(const std::string &text)
{
    size_t at = text.find("\nFileCheckData = ");
    return at == std::string::npos ? std::string() : text.substr(at + 17, text.find('\n', at + 1) - at - 17);
}

std::set<std::string> Entries(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

class ConfEditor : public katest::DaemonTest {
protected:

    ProgramResult Edit(const std::string &section, const std::string &name, const std::string &value,
                       const std::vector<std::string> &extra = {})
    {
        agent_.GiveToAgentUser();
        std::vector<std::string> args = {"-c", conf_, "-k", agent_.KsfPath(), "-s", section, "-n", name, "-v", value};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }

    // The editor replaces the file in its directory, which is the agent's.
    std::string conf_ = agent_.Path("etc/conf.ini");
};

TEST_F(ConfEditor, SignsTheDefaultFileSoTheDaemonAcceptsIt)
{
    agent_.Tree().Write("etc/conf.ini", katest::DefaultConfText(), 0640);
    struct Change {
        const char *section;
        const char *key;
        std::string value;
    };
    const Change changes[] = {
        {"SERVER_FOR_CFS", "CaPath", agent_.Path("ca.pem")},
        {"CLIENT_FOR_KEYVAULT", "CaPath", agent_.Path("ca.pem")},
        {"KEYAGENT_KEYSTORE", "QuillMainPath", agent_.Path("quill/main.ks")},
        {"KEYAGENT_KEYSTORE", "QuillBackupPath", agent_.Path("quill/backup.ks")},
        {"KEYAGENT_LOG", "RunLogPath", agent_.Path("logs")},
        {"KEYAGENT_LOG", "SecLogPath", agent_.Path("logs")},
        {"KEYAGENT_LOG", "OpLogPath", agent_.Path("logs")},
    };
    std::string expected = katest::DefaultConfText();
    for (const Change &c : changes) {
        ProgramResult r = Edit(c.section, c.key, c.value);
        ASSERT_EQ(r.exitStatus, 0) << c.key << "\n" << r.out;
        EXPECT_EQ(r.out, "Modify config successfully.\n");
        expected = SetKey(expected, c.section, c.key, c.value);
    }
    std::string text = TestTree::Read(conf_);
    std::string mac = CheckValueOf(text);
    EXPECT_EQ(mac.size(), 64u);
    EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos) << mac;
    EXPECT_EQ(text, SetKey(expected, "VERIFICATION", "FileCheckData", mac)) << "only the edited values changed";
    EXPECT_EQ(ModeOf(conf_), 0640u);
    // Each edit logs where the file said before it: the last one, to the
    // default folder.
    std::string defaultOpLog = TestTree::Read(agent_.Path("home/.keyagent_log/keyagent_operation.log"));
    EXPECT_NE(defaultOpLog.find("Modify config name [OpLogPath] of section [KEYAGENT_LOG] to new value successfully."),
              std::string::npos)
        << defaultOpLog;

    // The daemon verifies the file with the same key store; it stops only at
    // the plug-in, which this installation lacks.
    ProgramResult daemon = Run({conf_, agent_.KsfPath()});
    EXPECT_EQ(daemon.exitStatus, 255);
    EXPECT_EQ(RunLog().find("Parse config failed"), std::string::npos) << RunLog();
    EXPECT_NE(RunLog().find("Open libkeyvault.so failed"), std::string::npos) << RunLog();

    // A changed covered byte is caught before anything is written.
    std::string tampered = text;
    tampered.replace(tampered.find("Port = 1024"), 11, "Port = 1025");
    agent_.Tree().Write("etc/conf.ini", tampered, 0640);
    ProgramResult r = Edit("KEYAGENT_LOG", "MaxLogFileNum", "5");
    EXPECT_EQ(r.exitStatus, 92);
    EXPECT_EQ(r.out, "Verify conf file content failed.\nModify config failed, ret = 92.\n");
    EXPECT_EQ(TestTree::Read(conf_), tampered);
}

TEST_F(ConfEditor, RefusedEditsLeaveTheFileAsItWas)
{
    conf_ = WriteSigned(agent_.ConfText(), "etc/conf.ini");
    const std::string original = TestTree::Read(conf_);
    struct Case {
        const char *what;
        std::vector<std::string> args;  // section, name, value, then extra arguments
        const char *said;
    };
    std::string backupKsf = agent_.Path("ks/backup_ks.dat");
    const Case cases[] = {
        {"above the bound", {"KEYAGENT_LOG", "MaxLogFileNum", "21"},
         "The input value of [MaxLogFileNum] is invalid, and value from 1 to 20 is Available."},
        {"leading zero", {"KEYAGENT_LOG", "MaxLogFileNum", "010"}, "from 1 to 20 is Available."},
        {"hexadecimal", {"KEYAGENT_LOG", "MaxLogFileNum", "0x20"}, "from 1 to 20 is Available."},
        {"editor's own bound", {"KEYAGENT_PERFORMANCE", "WarnFdNums", "500"}, "value needs bigger than 500."},
        {"generated backup key store", {"KEYAGENT_KEYSTORE", "QuillBackupPath", backupKsf},
         "Input value is same as Secondary ksf path which is automatically generated."},
        {"integrity value", {"VERIFICATION", "FileCheckData", "00"},
         "The input config name [FileCheckData] of section [VERIFICATION] does not exist."},
        {"line feed", {"KEYAGENT_LOG", "RunLogPath", agent_.Path("logs") + "\n[SCENARIO]"}, "control character"},
        {"carriage return", {"SCENARIO", "Position", "keyvault\r"}, "control character"},
        {"version with an argument", {"KEYAGENT_LOG", "MaxLogFileNum", "5", "--version", "x"}, "Usage2:"},
        {"empty value", {"KEYAGENT_LOG", "MaxLogFileNum", ""}, "option requires an argument -- 'v'"},
        {"unknown section", {"KEYAGENT", "MaxLogFileNum", "5"}, "does not exist."},
        // Section and name go into log lines: a line feed there would
        // write a line of the caller's choosing into the run log.
        {"line feed in the name", {"KEYAGENT_LOG", "MaxLogFileNum\n" + kForged, "5"}, "control character"},
        {"line feed in the section", {"KEYAGENT_LOG\n" + kForged, "MaxLogFileNum", "5"}, "control character"},
        {"escape in the name", {"KEYAGENT_LOG", "MaxLogFileNum\x1b[2K", "5"}, "control character"},
        {"delete in the section", {"KEYAGENT_LOG\x7f", "MaxLogFileNum", "5"}, "control character"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> extra(c.args.begin() + 3, c.args.end());
        ProgramResult r = Edit(c.args[0], c.args[1], c.args[2], extra);
        EXPECT_EQ(r.exitStatus, kInvalid) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("Usage2: "), std::string::npos) << c.what;
        EXPECT_EQ(TestTree::Read(conf_), original) << c.what;
    }
    for (const char *log : {"home/.keyagent_log/keyagent_run.log", "logs/keyagent_run.log"}) {
        std::string text = TestTree::Read(agent_.Path(log));
        EXPECT_EQ(text.find("\n" + kForged), std::string::npos) << log << "\n" << text;
        EXPECT_NE(text.rfind(kForged, 0), 0u) << log;
    }
    ProgramResult ok = Edit("KEYAGENT_LOG", "MaxLogFileNum", "20");
    EXPECT_EQ(ok.exitStatus, 0) << ok.out;
}

// A path argument names files the editor creates (the key stores) or
// reads, and goes into log lines: a control byte in it is refused before
// anything is created.
TEST_F(ConfEditor, ControlBytesInPathsAreRefusedAndCreateNothing)
{
    conf_ = WriteSigned(agent_.ConfText(), "etc/conf.ini");
    const std::string original = TestTree::Read(conf_);
    const std::string oddConf = agent_.Tree().Write("etc/conf\n.ini", original, 0640);
    const std::set<std::string> ksBefore = Entries(agent_.Path("ks"));
    const struct {
        const char *what;
        std::vector<std::string> extra;
    } cases[] = {
        {"line feed in the key store", {"-k", agent_.Path("ks/new\n" + kForged)}},
        {"escape in the key store", {"-k", agent_.Path("ks/new\x1b[2K")}},
        {"line feed in the configuration", {"-c", oddConf}},
    };
    for (const auto &c : cases) {
        ProgramResult r = Edit("KEYAGENT_LOG", "MaxLogFileNum", "5", c.extra);
        EXPECT_EQ(r.exitStatus, kInvalid) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("The input parameters hold a control character."), std::string::npos) << c.what << r.out;
        EXPECT_EQ(Entries(agent_.Path("ks")), ksBefore) << c.what;
        EXPECT_EQ(TestTree::Read(conf_), original) << c.what;
        EXPECT_EQ(TestTree::Read(oddConf), original) << c.what;
    }
    for (const char *log : {"home/.keyagent_log/keyagent_run.log", "logs/keyagent_run.log"}) {
        std::string text = TestTree::Read(agent_.Path(log));
        EXPECT_EQ(text.find("\n" + kForged), std::string::npos) << log << "\n" << text;
    }
}

TEST_F(ConfEditor, DependencyRulesTieKeysOfTheFile)
{
    conf_ = WriteSigned(agent_.ConfText(), "etc/conf.ini");
    struct Step {
        const char *section;
        const char *key;
        const char *value;
        int status;
    };
    const Step steps[] = {
        {"SERVER_FOR_CFS", "CheckCertPeriod", "100", kInvalid},  // LastTimeForAlarm is 90
        {"SERVER_FOR_CFS", "CheckCertPeriod", "90", 0},
        {"SERVER_FOR_CFS", "LastTimeForAlarm", "89", kInvalid},
        {"SERVER_FOR_CFS", "LastTimeForAlarm", "120", 0},
        {"CLIENT_FOR_KEYVAULT", "CheckCertPeriod", "100", kInvalid},  // its own section's 90 counts
        {"TA_TLS_INFO", "SslTaCipherSuites", "TLS_AES_128_GCM_SHA256", kInvalid},
        {"TA_TLS_INFO", "SslTaCipherSuites", "TLS1-3-AES-128-GCM-SHA256", 0},
        {"SERVER_FOR_CFS", "SslCipherSuites", "TLS_AES_128_CCM_SHA256", kInvalid},
        {"SERVER_FOR_CFS", "SslCipherSuites", "TLS_AES_256_GCM_SHA384", 0},
    };
    for (const Step &s : steps) {
        std::string before = TestTree::Read(conf_);
        ProgramResult r = Edit(s.section, s.key, s.value);
        EXPECT_EQ(r.exitStatus, s.status) << s.key << " " << s.value << "\n" << r.out;
        if (s.status != 0) {
            EXPECT_NE(r.out.find("Failed to modify config because dependency config is not matched."),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(TestTree::Read(conf_), before);
        }
    }
    std::string text = TestTree::Read(conf_);
    EXPECT_NE(text.find("CheckCertPeriod = 90\nLastTimeForAlarm = 120\n[CLIENT_FOR_KEYVAULT]"), std::string::npos);
}

TEST_F(ConfEditor, KeyMissingFromItsSectionIsNotTakenFromAnother)
{
    conf_ = WriteSigned(SetKey(agent_.ConfText(), "SERVER_FOR_CFS", "CaPath", "", true), "etc/conf.ini");
    const std::string original = TestTree::Read(conf_);
    agent_.Tree().Write("other.pem", "x\n");
    ProgramResult r = Edit("SERVER_FOR_CFS", "CaPath", agent_.Path("other.pem"));
    EXPECT_EQ(r.exitStatus, 219);
    EXPECT_EQ(r.out, "Modify the value of CaPath failed.\nModify config failed, ret = 219.\n");
    EXPECT_EQ(TestTree::Read(conf_), original);
}

TEST_F(ConfEditor, UnwritableDirectoryKeepsTheOldFile)
{
    agent_.Tree().MakeDir("locked");
    conf_ = agent_.Tree().Write("locked/conf.ini", katest::DefaultConfText());
    agent_.GiveToAgentUser();
    chmod(agent_.Path("locked").c_str(), 0555);
    ProgramResult r = Edit("KEYAGENT_LOG", "MaxLogFileNum", "5");
    EXPECT_EQ(r.exitStatus, 11);
    EXPECT_EQ(r.out, "Failed to write the modified data.\nModify config failed, ret = 11.\n");
    EXPECT_EQ(TestTree::Read(conf_), katest::DefaultConfText());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(agent_.Path("locked")),
                            std::filesystem::directory_iterator()),
              1);
    chmod(agent_.Path("locked").c_str(), 0755);
}

}  // namespace

namespace {

using keyagent::editor::EditKeyStores;
using keyagent::editor::FindConfItem;
using keyagent::editor::kConfItemCheckRows;
using keyagent::editor::kConfItemCheckTable;

TEST(ConfItemCheckTable, EveryConfigurationKeyButTheIntegrityValueHasOneRow)
{
    EXPECT_EQ(kConfItemCheckRows, 39u);
    std::set<std::string> rows;
    for (size_t i = 0; i < kConfItemCheckRows; ++i) {
        rows.insert(std::string(kConfItemCheckTable[i].section) + "/" + kConfItemCheckTable[i].key);
    }
    EXPECT_EQ(rows.size(), kConfItemCheckRows);
    for (int i = 0; i < KA_CONF_USED_ROWS; ++i) {
        std::string section(g_defaultConf[i].section + 1, strlen(g_defaultConf[i].section) - 2);
        bool isCheckValue = std::string(g_defaultConf[i].key) == "FileCheckData";
        EXPECT_EQ(FindConfItem(section.c_str(), g_defaultConf[i].key) != nullptr, !isCheckValue)
            << section << " " << g_defaultConf[i].key;
    }
}

TEST(ConfItemCheckTable, ValidatorBounds)
{
    struct Case {
        const char *section;
        const char *key;
        std::string value;
        bool accepted;
    };
    const Case cases[] = {
        {"SERVER_FOR_CFS", "Port", "1023", false},
        {"SERVER_FOR_CFS", "Port", "1024", true},
        {"CLIENT_FOR_KEYVAULT", "ConnectPort", "65535", true},
        {"CLIENT_FOR_KEYVAULT", "ConnectPort", "65536", false},
        {"SERVER_FOR_CFS", "IP", "127.0.0.1", true},
        {"SERVER_FOR_CFS", "IP", "172.20.1.2", true},
        {"SERVER_FOR_CFS", "IP", "10.0.0.1", false},
        {"CLIENT_FOR_KEYVAULT", "ConnectIP", "192.168.1.9", true},
        {"CLIENT_FOR_KEYVAULT", "ConnectIP", "224.0.0.1", false},
        {"CLIENT_FOR_KEYVAULT", "ConnectIP", "1.2.3", false},
        {"SCENARIO", "Position", "keyvaulttee", true},
        {"SCENARIO", "Position", "KeyVault", false},
        {"SERVER_FOR_CFS", "TLSConnection", "On", false},
        {"SERVER_FOR_CFS", "TlsVersion", "TLSv1.2", false},
        {"SERVER_FOR_CFS", "CheckCertPeriod", "0", false},
        {"SERVER_FOR_CFS", "CheckCertPeriod", "180", true},
        {"SERVER_FOR_CFS", "CheckCertPeriod", "181", false},
        {"SERVER_FOR_CFS", "LastTimeForAlarm", "6", false},
        {"SERVER_FOR_CFS", "LastTimeForAlarm", "7", true},
        {"CLIENT_FOR_KEYVAULT", "TcpKeepCnt", "0", false},
        {"CLIENT_FOR_KEYVAULT", "TcpKeepCnt", "1", true},
        {"CLIENT_FOR_KEYVAULT", "TcpKeepIdle", "-1", false},
        {"CLIENT_FOR_KEYVAULT", "OperatingMode", "server", true},
        {"KEYAGENT_PERFORMANCE", "AcceptCfsFrequency", "128", true},
        {"KEYAGENT_PERFORMANCE", "AcceptCfsFrequency", "129", false},
        {"KEYAGENT_PERFORMANCE", "MaxMem", "0", true},
        {"KEYAGENT_PERFORMANCE", "MaxMem", "39", false},
        {"KEYAGENT_PERFORMANCE", "MaxMem", "40", true},
        // MaxMem is turned into kB in 64 bits: the largest that fits, and
        // the first that would wrap (to a 1 MB threshold).
        {"KEYAGENT_PERFORMANCE", "MaxMem", "18014398509481983", true},
        {"KEYAGENT_PERFORMANCE", "MaxMem", "18014398509481984", false},
        {"KEYAGENT_PERFORMANCE", "MaxMem", "18014398509481985", false},
        {"KEYAGENT_PERFORMANCE", "MaxMem", "1234567890123456789", false},
        // TcpUserTimeOut is turned into milliseconds in an int.
        {"CLIENT_FOR_KEYVAULT", "TcpUserTimeOut", "2147483", true},
        {"CLIENT_FOR_KEYVAULT", "TcpUserTimeOut", "2147484", false},
        {"CLIENT_FOR_KEYVAULT", "TcpKeepIdle", "999999999", true},
        {"KEYAGENT_PERFORMANCE", "MaxMem", "12345678901234567890", false},
        {"KEYAGENT_PERFORMANCE", "MaxFdNums", "501", true},
        {"KEYAGENT_LOG", "MaxLogSize", "511", false},
        {"KEYAGENT_LOG", "MaxLogSize", "20971520", true},
        {"KEYAGENT_LOG", "MaxLogSize", "20971521", false},
        {"TA_TLS_INFO", "SslTaCipherSuites", std::string(1024, 'x'), true},
        {"TA_TLS_INFO", "SslTaCipherSuites", std::string(1025, 'x'), false},
    };
    EditKeyStores stores{"/nonexistent/ks", "/nonexistent/backup_ks"};
    for (const Case &c : cases) {
        const auto *row = FindConfItem(c.section, c.key);
        ASSERT_NE(row, nullptr) << c.key;
        EXPECT_EQ(row->validate(c.key, c.value.c_str(), stores), c.accepted) << c.key << " " << c.value;
    }
}

}  // namespace
