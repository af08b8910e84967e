// How the agent and the plug-in carry the key vault code: the agent holds its
// own copy without exporting it, the plug-in binds calls to its own
// definitions and leaves the shared layer to the agent.
#include <cctype>
#include <regex>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/run_program.h"

namespace {

using testsupport::BuiltLibrary;
using testsupport::BuiltProgram;
using testsupport::RunProgram;

// Lines of a tool's output split into whitespace-separated fields.
std::vector<std::vector<std::string>> Fields(const std::vector<std::string> &argv)
{
    testsupport::ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.exitStatus, 0) << argv[0] << ": " << r.err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) {
            row.push_back(w);
        }
        rows.push_back(row);
    }
    return rows;
}

// Global names an object file, archive or program defines (its full table).
std::set<std::string> DefinedNames(const std::string &path)
{
    std::set<std::string> names;
    for (const auto &row : Fields({"/usr/bin/nm", "--defined-only", "-g", path})) {
        if (row.size() == 3) {
            names.insert(row[2]);
        }
    }
    return names;
}

std::set<std::string> UndefinedDynamicNames(const std::string &path)
{
    std::set<std::string> names;
    for (const auto &row : Fields({"/usr/bin/nm", "-D", "--undefined-only", path})) {
        if (row.size() == 2) {
            names.insert(row[1]);
        }
    }
    return names;
}

// Names the dynamic linker looks up for the object's calls and data.
std::set<std::string> RelocatedNames(const std::string &path)
{
    std::set<std::string> names;
    for (const auto &row : Fields({"/usr/bin/readelf", "-rW", path})) {
        if (row.size() >= 5 && (row[2].find("JUMP_SLOT") != std::string::npos ||
                                row[2].find("GLOB_DAT") != std::string::npos)) {
            names.insert(row[4].substr(0, row[4].find('@')));
        }
    }
    return names;
}

// The names of the agent's dynamic list, one "Name;" a line.
std::set<std::string> AgentExportList()
{
    std::ifstream in(testsupport::SourcePath("keyagent/keyagent.dynlist"));
    std::set<std::string> names;
    for (std::string word; in >> word;) {
        if (word.size() > 1 && word.back() == ';' && (isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_')) {
            names.insert(word.substr(0, word.size() - 1));
        }
    }
    return names;
}

// The functions a public header of the agent declares, one "type Name(" a
// line, so a helper added there is checked without touching this test.
std::set<std::string> DeclaredFunctions(const std::string &header)
{
    std::ifstream in(testsupport::SourcePath(header));
    const std::regex declaration(R"(^[A-Za-z][A-Za-z0-9_ ]*[ *]([A-Za-z_][A-Za-z0-9_]*)\()");
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, declaration)) {
            names.insert(m[1]);
        }
    }
    return names;
}

bool IsStandardLibrary(const std::string &name)
{
    return name.rfind("_ZNSt", 0) == 0 || name.rfind("_ZNKSt", 0) == 0 || name.rfind("_ZSt", 0) == 0;
}

TEST(KeyVaultLink, AgentHoldsAnUnexportedCopy)
{
    const std::string agent = BuiltProgram("keyagent");
    std::set<std::string> own = DefinedNames(BuiltLibrary("libkeyvault_core.a"));
    ASSERT_TRUE(own.count("SslConnectToKeyVault"));
    std::set<std::string> inAgent = DefinedNames(agent);
    for (const char *name : {"SslConnectToKeyVault", "TlsAccept", "SetSslCertVerify"}) {
        EXPECT_TRUE(inAgent.count(name)) << name;
    }
    for (const std::string &name :
         testsupport::WithoutSanitizerBuildExports(testsupport::DefinedDynamicSymbols(agent))) {
        EXPECT_TRUE(!own.count(name) || IsStandardLibrary(name)) << name << " is exported by the agent";
    }
}

TEST(KeyVaultLink, PluginBindsToItselfAndToTheAgentsSharedLayer)
{
    const std::string plugin = BuiltLibrary("libkeyvault.so");
    std::set<std::string> defined = testsupport::DefinedDynamicSymbols(plugin);
    ASSERT_TRUE(defined.count("SslConnectToKeyVault"));
    for (const std::string &name : RelocatedNames(plugin)) {
        EXPECT_FALSE(defined.count(name)) << name << " is looked up instead of bound to the plug-in's own";
    }
    std::set<std::string> shared = AgentExportList();
    std::set<std::string> undefined = UndefinedDynamicNames(plugin);
    size_t fromAgent = 0;
    for (const std::string &name : shared) {
        EXPECT_FALSE(defined.count(name)) << name << " is the agent's, not the plug-in's";
        fromAgent += undefined.count(name);
    }
    EXPECT_GT(fromAgent, 0u);
    // Every call the plug-in leaves to the agent finds an exported
    // definition there (the loader binds lazily, so a gap shows only when
    // the call is first made).
    const std::string agent = BuiltProgram("keyagent");
    std::set<std::string> agentDefines = DefinedNames(agent);
    std::set<std::string> agentExports = testsupport::DefinedDynamicSymbols(agent);
    for (const std::string &name : undefined) {
        EXPECT_TRUE(!agentDefines.count(name) || agentExports.count(name))
            << name << " is called by the plug-in but not exported by the agent";
    }
}

// The crypto helpers serve the plug-ins only, so the agent must export
// every one of them: a missing export shows only when a plug-in first calls
// it.
TEST(KeyVaultLink, AgentExportsEveryCryptoHelper)
{
    std::set<std::string> helpers = DeclaredFunctions("keyagent/include/keyagent/ka_crypto.h");
    helpers.insert("GetRandomNum");
    for (const char *name : {"GetRandomNum", "GenRandomBytes", "CipherAlgToOpensslAlg", "GetAesAlgKeyLen",
                             "GetHmacBufLen", "Encrypt", "EncryptWithUnAllocOutData", "Decrypt",
                             "DecryptWithUnAllocOutData", "GenTokenAndKey", "CalcAuthData", "CheckNegotInfo"}) {
        EXPECT_TRUE(helpers.count(name)) << name << " is not declared where the plug-ins find it";
    }
    std::set<std::string> exported = testsupport::DefinedDynamicSymbols(BuiltProgram("keyagent"));
    std::set<std::string> listed = AgentExportList();
    for (const std::string &name : helpers) {
        EXPECT_TRUE(exported.count(name)) << name << " is not exported by the agent";
        EXPECT_TRUE(listed.count(name)) << name << " is missing from the agent's dynamic list";
    }
}

}  // namespace
