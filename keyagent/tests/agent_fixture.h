// A temporary installation of the agent for tests: configuration text built
// from the default table, key stores, log and certificate folders, and the
// way to run the real program as an unprivileged user.
#ifndef KEYAGENT_TESTS_AGENT_FIXTURE_H
#define KEYAGENT_TESTS_AGENT_FIXTURE_H

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ka_test_tree.h"
#include "keyagent/ka_conf.h"

namespace katest {

// Builds a temporary installation for tests and the command prefix that runs a program as an
// unprivileged user. DefaultConfText writes the built-in defaults as text, SetKey edits single
// lines of it, and AgentTree uses both to point the paths into its own folders. Files a test
// writes belong to the test's user at first, so GiveToAgentUser has to run after the last write
// and before the program starts.
constexpr int kAgentUid = 65534;

inline bool CanSwitchUser()
{
    // Changing the user takes root rights as well as the setpriv tool.
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

inline std::vector<std::string> AsAgentUser(std::vector<std::string> argv)
{
    // setpriv takes its own options first and runs the rest as the command. Clearing the groups
    // keeps root's supplementary groups from staying in force.
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kAgentUid),
                                     "--regid=" + std::to_string(kAgentUid), "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// The unsigned default configuration.
inline std::string DefaultConfText()
{
    std::string text;
    std::string section;
    for (int i = 0; i < KA_CONF_USED_ROWS; ++i) {
        const ConfDefaultRow &r = g_defaultConf[i];
        // A header is written when the section changes, so rows of one section must stand together
        // in the table or its header appears twice.
        if (section != r.section) {
            section = r.section;
            text += section + "\n";
        }
        text += std::string(r.key) + " = " + r.value + "\n";
    }
    return text;
}

// Replaces (or, with an empty optional-like flag, removes) the line of key
// inside section.
inline std::string SetKey(std::string text, const std::string &section, const std::string &key,
                          const std::string &value, bool remove = false)
{
    size_t sec = text.find("[" + section + "]\n");
    if (sec == std::string::npos) {
        return text;
    }
    size_t next = text.find("\n[", sec + 1);
    // The leading line feed ties the match to the start of a line, so CaPath is not found inside a
    // longer key that ends the same way.
    size_t at = text.find("\n" + key + " = ", sec);
    // A hit beyond the next header belongs to another section, so the text is returned unchanged.
    if (at == std::string::npos || (next != std::string::npos && at > next)) {
        return text;
    }
    size_t end = text.find('\n', at + 1);
    if (remove) {
        // Removal takes the line feed along while replacement keeps it: with at = 10 and end = 25,
        // 15 characters are erased but 14 replaced.
        text.erase(at + 1, end - at);
    } else {
        text.replace(at + 1, end - at - 1, key + " = " + value);
    }
    return text;
}

class AgentTree {
public:
    AgentTree()
    {
        for (const char *dir : {"home", "logs", "ks", "quill", "db", "cfs/main", "cfs/bak", "vault/main",
                                "vault/bak"}) {
            tree_.MakeDir(dir, 0755);
        }
        // Not a real certificate: the configuration needs a file to point at, and a test that
        // loads the CA must overwrite it.
        caPath_ = tree_.Write("ca.pem", "placeholder\n", 0644);
    }

    TestTree &Tree() { return tree_; }
    std::string Path(const std::string &rel) const { return tree_.Path(rel); }
    std::string KsfPath() const { return tree_.Path("ks/ks.dat"); }

    // The default text with every path pointing into the tree.
    std::string ConfText() const
    {
        // SetKey does nothing for a key it can't find, so a key renamed in the default table keeps
        // its default path here without an error.
        std::string t = DefaultConfText();
        for (const char *section : {"SERVER_FOR_CFS", "CLIENT_FOR_KEYVAULT"}) {
            t = SetKey(t, section, "CaPath", caPath_);
        }
        t = SetKey(t, "SERVER_FOR_CFS", "TlsCertPath", Path("cfs/main"));
        t = SetKey(t, "SERVER_FOR_CFS", "TlsBackupCertPath", Path("cfs/bak"));
        t = SetKey(t, "CLIENT_FOR_KEYVAULT", "TlsCertPath", Path("vault/main"));
        t = SetKey(t, "CLIENT_FOR_KEYVAULT", "TlsBackupCertPath", Path("vault/bak"));
        t = SetKey(t, "CLIENT_FOR_KEYVAULT", "ConnectIP", "127.0.0.1");
        t = SetKey(t, "CLIENT_FOR_KEYVAULT", "ConnectPort", "5443");
        t = SetKey(t, "KEYAGENT_KEYSTORE", "QuillMainPath", Path("quill/main.ks"));
        t = SetKey(t, "KEYAGENT_KEYSTORE", "QuillBackupPath", Path("quill/backup.ks"));
        t = SetKey(t, "DATABACKUP", "DataMainPath", Path("db/main.db"));
        t = SetKey(t, "DATABACKUP", "DataBackupPath", Path("db/backup.db"));
        for (const char *key : {"RunLogPath", "SecLogPath", "OpLogPath"}) {
            t = SetKey(t, "KEYAGENT_LOG", key, Path("logs"));
        }
        return t;
    }

    // Hands the whole tree to the agent's user.
    void GiveToAgentUser() const
    {
        for (const auto &e : std::filesystem::recursive_directory_iterator(tree_.Root())) {
            // lchown changes a link itself, so the target of a planted link keeps its owner unless
            // it lies in the tree too.
            lchown(e.path().c_str(), kAgentUid, kAgentUid);
        }
    }

private:
    TestTree tree_;
    std::string caPath_;
};

}  // namespace katest

#endif
