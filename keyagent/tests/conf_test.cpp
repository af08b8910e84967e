/*
 * Checks how the agent reads its INI configuration: the default table, the HMAC over the file,
 * lookup by section, value ranges and IP addresses. The file tests start from the default or the
 * fixture's text, edit it with SetKey, sign it through Sign where a matching HMAC is wanted, and
 * hand it to Verify or Parse, which first write it to conf.ini. Outcomes are mostly compared as
 * numeric return codes, so a case pins down the reason for a refusal and not just the refusal.
 * InitQuill has to succeed before a test body runs.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "keyagent/ka_conf.h"
#include "keyagent/ka_log.h"
#include "log_capture.h"
#include "keyagent/ka_quill.h"
#include "krypa.h"

namespace {

using katest::AgentTree;
using katest::SetKey;

using katest::Logged;

class Conf : public ::testing::Test {
protected:
    // The capture goes up before InitQuill and comes down after UnInitQuill, so it covers both
    // calls. paths_ only borrows the characters of ksf_ and backup_, so neither string may change
    // while paths_ is in use.
    void SetUp() override
    {
        capture_ = std::make_unique<katest::LogCapture>();
        ksf_ = agent_.KsfPath();
        backup_ = agent_.Path("ks/backup_ks.dat");
        paths_ = {ksf_.c_str(), backup_.c_str(), 0};
        ASSERT_EQ(InitQuill(&paths_), 0);
    }
    void TearDown() override
    {
        UnInitQuill();
        capture_.reset();
    }

    // Writes FileCheckData with the HMAC of the covered bytes.
    std::string Sign(std::string text)
    {
        char *covered = nullptr;
        uint32_t len = 0;
        // GetConfFromFileData picks the bytes the HMAC covers and allocates them; the buffer
        // belongs to the caller and is released with free below.
        EXPECT_EQ(GetConfFromFileData(text.c_str(), static_cast<uint32_t>(text.size()), &covered, &len), 0);
        unsigned char mac[64];
        // macLen goes in as the room in mac and comes back as the length of the HMAC, which then
        // bounds the hex loop.
        uint32_t macLen = sizeof(mac);
        EXPECT_EQ(KrypaHmac(0, KRYPA_HMAC_ALG, reinterpret_cast<unsigned char *>(covered), len, mac, &macLen), 0);
        free(covered);
        std::string hex;
        char b[3];
        for (uint32_t i = 0; i < macLen; ++i) {
            snprintf(b, sizeof(b), "%02X", mac[i]);
            hex += b;
        }
        return SetKey(text, "VERIFICATION", "FileCheckData", hex);
    }

    // The text goes in twice, as a file on disk and as a buffer, and both must be the same bytes.
    // The text is not signed here, so a caller that wants a valid HMAC passes it through Sign
    // first.
    int Verify(const std::string &text, uint32_t mode)
    {
        std::string path = agent_.Tree().Write("conf.ini", text);
        return VerifyFileContent(path.c_str(), text.c_str(), static_cast<uint32_t>(text.size()), mode);
    }

    int Parse(const std::string &text, KeyagentState *state)
    {
        std::string path = agent_.Tree().Write("conf.ini", text);
        return ParseKeyagentConfig(path.c_str(), state);
    }

    std::unique_ptr<katest::LogCapture> capture_;
    AgentTree agent_;
    std::string ksf_;
    std::string backup_;
    KsfPaths paths_{};
};

TEST_F(Conf, DefaultTableShape)
{
    EXPECT_STREQ(g_defaultConf[0].key, "Position");
    EXPECT_STREQ(g_defaultConf[KA_CONF_USED_ROWS - 1].section, "[VERIFICATION]");
    EXPECT_STREQ(g_defaultConf[KA_CONF_USED_ROWS - 1].key, "FileCheckData");
    // The rows after the used ones are empty, so KA_CONF_USED_ROWS and not KA_CONF_ROWS marks the
    // end of the real entries. A key added to the table has to keep FileCheckData in the last used
    // row.
    EXPECT_STREQ(g_defaultConf[KA_CONF_USED_ROWS].key, "");
    EXPECT_STREQ(g_defaultConf[KA_CONF_ROWS - 1].section, "");
}

TEST_F(Conf, UnsignedDefaults)
{
    std::string defaults = katest::DefaultConfText();
    // The same unsigned text fails with 92 in mode 1 and passes in mode 0: mode 0 lets the
    // untouched defaults through without an HMAC.
    EXPECT_EQ(Verify(defaults, 1), 92);
    EXPECT_EQ(Verify(defaults, 0), 0);
    // Comment lines and blank lines, both at the top and between sections, do not count as a
    // change to the defaults.
    std::string commented = "# header comment\n\n" + defaults;
    commented.insert(commented.find("[CLIENT_FOR_KEYVAULT]"), "# between sections\n\n");
    EXPECT_EQ(Verify(commented, 0), 0);

    struct Case {
        const char *what;
        std::string text;
        int expected;
    };
    std::string twice = defaults;
    twice.insert(twice.find("[SCENARIO]"), "[SCENARIO]\n");
    // "Position = " takes 11 characters, so a value of 246 gives a line of 257.
    std::string longLine = SetKey(defaults, "SCENARIO", "Position", std::string(246, 'k'));
    std::string changed = SetKey(defaults, "SERVER_FOR_CFS", "Port", "1025");
    // Cuts the text at the last key and puts it back without the blank after the equals sign. The
    // key is then reported as not found, 219, and not as a changed file, 1003.
    std::string noBlank = defaults.substr(0, defaults.rfind("FileCheckData = ")) + "FileCheckData =\n";
    const Case cases[] = {
        {"section twice", twice, 1003},
        {"257-character line", longLine, 1003},
        {"changed default", changed, 1003},
        {"FileCheckData without its blank", noBlank, 219},
        {"no verification section", defaults.substr(0, defaults.find("[VERIFICATION]")), 14},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Verify(c.text, 0), c.expected) << c.what;
    }
}

TEST_F(Conf, SignedFile)
{
    std::string signedText = Sign(agent_.ConfText());
    EXPECT_EQ(Verify(signedText, 1), 0);
    EXPECT_EQ(Verify(signedText, 0), 0);

    // A comment added after signing leaves the file valid, and so does editing that comment: the
    // HMAC does not cover it.
    std::string comment = signedText + "# a note after the value\n";
    EXPECT_EQ(Verify(comment, 1), 0);
    std::string commentChanged = comment;
    commentChanged.replace(commentChanged.rfind("note"), 4, "NOTE");
    EXPECT_EQ(Verify(commentChanged, 1), 0);

    std::string byteChanged = signedText;
    // Turns the first 1024 into 2024, a change of one covered byte that keeps the length.
    byteChanged[byteChanged.find("1024")] = '2';
    EXPECT_EQ(Verify(byteChanged, 1), 92);
    // Keys and sections appended behind the HMAC value are refused, unlike the comment above, so
    // nothing effective can be added after the signed part.
    EXPECT_EQ(Verify(signedText + "IP = 10.0.0.1\n", 1), 92);
    EXPECT_EQ(Verify(signedText + "[SCENARIO]\nPosition = keyvaulttee\n", 1), 92);
    std::string oddHex = signedText;
    // Sign writes two digits per byte; one more before the final newline makes their number odd,
    // which gives 1 and not the mismatch code 92.
    oddHex.insert(oddHex.rfind('\n'), "A");
    EXPECT_EQ(Verify(oddHex, 1), 1);
}

TEST_F(Conf, KeysAreFoundOnlyInTheirSection)
{
    std::string text = agent_.ConfText();
    char value[64] = {0};
    EXPECT_EQ(GetValueFromFileData(text.c_str(), "SERVER_FOR_CFS", "IP", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "127.0.0.1");
    std::string noIp = SetKey(text, "SERVER_FOR_CFS", "IP", "", true);
    EXPECT_EQ(GetValueFromFileData(noIp.c_str(), "SERVER_FOR_CFS", "IP", value, sizeof(value)), 219);
    // CLIENT_FOR_KEYVAULT has a CaPath too; the lookup must report 219 and not take the value from
    // another section.
    std::string noCa = SetKey(text, "SERVER_FOR_CFS", "CaPath", "", true);
    EXPECT_EQ(GetValueFromFileData(noCa.c_str(), "SERVER_FOR_CFS", "CaPath", value, sizeof(value)), 219);
    std::string commented = "[SCENARIO]\n#Position = keyvaulttee\nPosition = keyvault\n";
    EXPECT_EQ(GetValueFromFileData(commented.c_str(), "SCENARIO", "Position", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "keyvault");
    // "keyvault" needs nine bytes with its terminator, so four are too few and the call returns
    // 72.
    char tiny[4] = {0};
    EXPECT_EQ(GetValueFromFileData(text.c_str(), "SCENARIO", "Position", tiny, sizeof(tiny)), 72);

    KeyagentState state{};
    // The HMAC is made after the key is removed and therefore matches; the 219 comes from the
    // missing key.
    EXPECT_EQ(Parse(Sign(noIp), &state), 219);
}

TEST_F(Conf, ParseValues)
{
    KeyagentState state{};
    ASSERT_EQ(Parse(Sign(agent_.ConfText()), &state), 0);
    EXPECT_STREQ(state.position, "keyvault");
    EXPECT_STREQ(state.cfsSection.ip, "127.0.0.1");
    EXPECT_STREQ(state.cfsSection.port, "1024");
    EXPECT_EQ(state.cfsSection.tlsConnection, 1);
    EXPECT_EQ(state.acceptCfsFrequency, 32);
    EXPECT_EQ(state.maxMem, 0u);
    EXPECT_EQ(state.clientSection.certDir.lastTimeForAlarm, 90);
    EXPECT_EQ(std::string(state.quillMainPath), agent_.Path("quill/main.ks"));

    struct Case {
        const char *section;
        const char *key;
        const char *value;
        int expected;
    };
    // Refusals do not share one code: WarnFdNums 499 and CheckCertPeriod 100 give 1, while
    // AcceptCfsFrequency 0 and 129 give 111. For MaxMem, 18014398509481983 is 2^54 - 1, and times
    // 1024 that is 2^64 - 1024, which still fits; one more gives exactly 2^64.
    const Case cases[] = {
        {"KEYAGENT_PERFORMANCE", "AcceptCfsFrequency", "0x20", 0},
        {"KEYAGENT_PERFORMANCE", "AcceptCfsFrequency", "0", 111},
        {"KEYAGENT_PERFORMANCE", "AcceptCfsFrequency", "129", 111},
        {"KEYAGENT_PERFORMANCE", "MaxMem", "-5", 0},
        {"KEYAGENT_PERFORMANCE", "WarnFdNums", "499", 1},
        // Past 32 bits: refused, not wrapped to 500 and to 1.
        {"KEYAGENT_PERFORMANCE", "WarnFdNums", "4294967796", 111},
        {"KEYAGENT_PERFORMANCE", "AcceptCfsFrequency", "4294967297", 111},
        // The largest MaxMem whose kB fit in 64 bits, and the first past it.
        {"KEYAGENT_PERFORMANCE", "MaxMem", "18014398509481983", 0},
        {"KEYAGENT_PERFORMANCE", "MaxMem", "18014398509481984", 111},
        {"SERVER_FOR_CFS", "TLSConnection", "On", 0},
        {"SCENARIO", "Position", "keyvault ", 111},
        {"SCENARIO", "Position", "KeyVault", 111},
        {"CLIENT_FOR_KEYVAULT", "TlsVersion", "TLSv1.2", 111},
        {"CLIENT_FOR_KEYVAULT", "CheckCertPeriod", "100", 1},
        {"CLIENT_FOR_KEYVAULT", "CaPath", "/nonexistent/ca.pem", 17},
        {"KEYAGENT_KEYSTORE", "QuillBackupPath", "", 17},
    };
    for (const Case &c : cases) {
        // The captured lines are shared by all cases, so they are emptied to make Logged see this
        // case alone.
        katest::CapturedLines().clear();
        KeyagentState s{};
        EXPECT_EQ(Parse(Sign(SetKey(agent_.ConfText(), c.section, c.key, c.value)), &s), c.expected)
            << c.key << "=" << c.value;
        // The prefix 0x is read as hexadecimal: 0x20 is 2 * 16 = 32. The state starts zeroed, so
        // the 32 comes from this parse.
        if (std::string(c.value) == "0x20") {
            EXPECT_EQ(s.acceptCfsFrequency, 32);
        }
        // A negative MaxMem is not an error: it is raised to 40 and the change is logged.
        if (std::string(c.value) == "-5") {
            EXPECT_EQ(s.maxMem, 40u);
            EXPECT_TRUE(Logged("it will be set to min size 40"));
        }
        // "On" parses without an error but does not switch TLS on.
        if (std::string(c.value) == "On") {
            EXPECT_EQ(s.cfsSection.tlsConnection, 0);
        }
    }
    KeyagentState same{};
    // The detour through ".." names the same file as the main key store, quill/main.ks. The 208
    // shows that two spellings of one path are recognised as equal.
    std::string sameKs = SetKey(agent_.ConfText(), "KEYAGENT_KEYSTORE", "QuillBackupPath",
                                agent_.Path("quill/../quill/main.ks"));
    EXPECT_EQ(Parse(Sign(sameKs), &same), 208);
}

TEST_F(Conf, ParseTeeClientKeepAlive)
{
    std::string tee = SetKey(agent_.ConfText(), "SCENARIO", "Position", "keyvaulttee");
    KeyagentState state{};
    ASSERT_EQ(Parse(Sign(tee), &state), 0);
    EXPECT_STREQ(state.operatingMode, "client");
    EXPECT_EQ(state.tcpKeepCnt, 3);
    EXPECT_EQ(std::string(state.db.mainPath), agent_.Path("db/main.db"));
    katest::CapturedLines().clear();
    KeyagentState bad{};
    EXPECT_EQ(Parse(Sign(SetKey(tee, "CLIENT_FOR_KEYVAULT", "TcpKeepCnt", "0")), &bad), 111);
    EXPECT_TRUE(Logged("Get TcpKeepCnt from config file failed."));
    // The same TcpKeepCnt of 0 that fails in client mode is accepted in server mode, so the
    // keep-alive check depends on OperatingMode.
    KeyagentState server{};
    EXPECT_EQ(Parse(Sign(SetKey(SetKey(tee, "CLIENT_FOR_KEYVAULT", "TcpKeepCnt", "0"), "CLIENT_FOR_KEYVAULT",
                                "OperatingMode", "server")),
                    &server),
              0);
}

TEST_F(Conf, AddressChecks)
{
    struct Case {
        const char *ip;
        bool any;
        bool cfs;
    };
    const Case cases[] = {
        {"127.0.0.1", true, true}, {"172.17.0.1", true, true}, {"10.0.0.1", true, false},
        {"0.1.2.3", false, false}, {"224.0.0.1", false, false}, {"1.2.3", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CheckAvailableIpAddr(c.ip), c.any) << c.ip;
        EXPECT_EQ(CheckCfsAvailableIpAddr(c.ip), c.cfs) << c.ip;
    }
}

}  // namespace
