// The certificate commands of the real program, run as the agent's user on
// a temporary installation; the certificates come from the test PKI's CA
// through the openssl command line.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "daemon_fixture.h"
#include "test_pki.h"
#include "testsupport/run_program.h"

namespace {

using katest::PkiFile;
using katest::TestTree;
using testsupport::ProgramResult;

// Runs the program's certificate commands for real and checks exit status, output, log lines and
// the files left in the main and backup folders. SetUp signs a configuration, Cert hands the tree
// to the agent's user and runs one command, and TestCa issues the certificates and CRLs through
// openssl. Snapshots taken before and after a command show whether a refusal left the folders
// alone. In the longer tests the steps build on one another: a request is staged first,
// certificates are signed for it, and a renewal needs the chain installed before.
constexpr int kInvalid = 111;

// What a parent sees of a result code as exit status.
int Status(int code)
{
    // The system passes on the low eight bits: 909 becomes 909 - 3 * 256 = 141, while 111 stays as
    // it is.
    return code & 0xFF;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. A
    // missing path gives 0, which then fails a comparison with 0400 or 0600.
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool Exists(const std::string &path)
{
    struct stat st {};
    // lstat doesn't follow links, so a link whose target is gone still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// Every regular file of a directory (not below it) with its mode and bytes;
// the lock files the agent keeps beside its files are left out.
using DirSnapshot = std::map<std::string, std::pair<mode_t, std::string>>;

DirSnapshot Snapshot(const std::string &dir)
{
    DirSnapshot files;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        // The size test keeps the subtraction from wrapping below zero for short names.
        if (!e.is_regular_file() || (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0)) {
            continue;
        }
        files[name] = {ModeOf(e.path().string()), TestTree::Read(e.path().string())};
    }
    return files;
}

// The map is ordered by name, so the lists compared in the tests must be written in that order
// too.
std::vector<std::string> Names(const DirSnapshot &s)
{
    std::vector<std::string> names;
    for (const auto &f : s) {
        names.push_back(f.first);
    }
    return names;
}

std::string Openssl(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult r = testsupport::RunProgram(argv);
    // Reports a failed openssl run but lets the test go on, so the first failure in the output is
    // the one to look at. args must hold at least the subcommand, as it names the failure.
    EXPECT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
    return r.out;
}

// A signing CA on the openssl command line, keeping its database in the
// test's tree; the subject of a request is kept as it is.
class TestCa {
public:
    // Lays out what openssl ca expects to find: an empty database, a starting serial and a
    // configuration that names both. The in folder takes the requests and certificates made by the
    // tests.
    explicit TestCa(const TestTree &tree) : tree_(tree)
    {
        dir_ = tree.MakeDir("ca");
        tree.MakeDir("in");
        tree.Write("ca/index.txt", "");
        tree.Write("ca/serial", "1000\n");
        // unique_subject = no lets one request be signed many times, which the set-cert test
        // relies on. The policy names the common name alone; the other subject fields survive
        // through -preserveDN in Sign.
        tree.Write("ca/ca.cnf", "[ca]\ndefault_ca = test\n[test]\ndatabase = " + dir_ + "/index.txt\nnew_certs_dir = " +
                                    dir_ + "\nserial = " + dir_ +
                                    "/serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n[any]\n"
                                    "commonName = optional\n");
    }

    // Signs csr with issuer (a PKI or tree file stem: <stem>.pem, key given)
    // into out; dates as YYYYMMDDHHMMSSZ, or 30 days from now.
    std::string Sign(const std::string &csr, const std::string &issuerPem, const std::string &issuerKey,
                     const std::string &out, const std::string &extensions = "leaf", const std::string &start = "",
                     const std::string &end = "") const
    {
        std::string path = tree_.Path(out);
        // The extensions name a section of the PKI's ext.cnf; the tests use leaf and ca. -batch
        // suppresses the questions openssl would otherwise ask before signing.
        std::vector<std::string> args = {"ca",   "-batch", "-config",  dir_ + "/ca.cnf", "-in", csr, "-out", path,
                                         "-cert", issuerPem, "-keyfile", issuerKey, "-extfile", PkiFile("ext.cnf"),
                                         "-extensions", extensions, "-preserveDN", "-notext"};
        // Only the start date is examined, so a caller that gives one must give the end date as
        // well.
        if (start.empty()) {
            args.insert(args.end(), {"-days", "30"});
        } else {
            args.insert(args.end(), {"-startdate", start, "-enddate", end});
        }
        Openssl(args);
        // Sets the mode explicitly, so it doesn't depend on the umask the tests run under.
        chmod(path.c_str(), 0644);
        return path;
    }

    // A CRL of the issuer made now; with dates (YYYYMMDDHHMMSSZ) one that
    // may already have passed.
    std::string Crl(const std::string &issuerPem, const std::string &issuerKey, const std::string &out,
                    const std::string &lastUpdate = "", const std::string &nextUpdate = "") const
    {
        std::string path = tree_.Path(out);
        // Lists the revoked entries of the shared database. Nothing in this class revokes a
        // certificate, so these lists are valid but empty.
        std::vector<std::string> args = {"ca",   "-gencrl", "-config", dir_ + "/ca.cnf", "-cert", issuerPem,
                                         "-keyfile", issuerKey, "-out", path};
        // As in Sign, the two dates go together.
        if (lastUpdate.empty()) {
            args.insert(args.end(), {"-crldays", "30"});
        } else {
            args.insert(args.end(), {"-crl_lastupdate", lastUpdate, "-crl_nextupdate", nextUpdate});
        }
        Openssl(args);
        chmod(path.c_str(), 0644);
        return path;
    }

    // A request for key with the given subject, written into the tree.
    std::string Request(const std::string &key, const std::string &subject, const std::string &out) const
    {
        std::string path = tree_.Path(out);
        // Uses an existing key instead of making one, so a test decides which key a certificate
        // will fit.
        Openssl({"req", "-new", "-key", key, "-subj", subject, "-out", path});
        return path;
    }

private:
    // Held by reference: the tree must outlive this object.
    const TestTree &tree_;
    std::string dir_;
};

// Adds the certificate commands to the daemon fixture, together with the paths of the two folders
// that tls-cfs works on. The tests change files between commands and rely on Cert to put the
// ownership right again.
class CertCommands : public katest::DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        // A skip in the base class returns from its own SetUp alone, so it has to be checked here
        // before the program is run to sign the configuration.
        if (IsSkipped()) {
            return;
        }
        conf_ = WriteSigned(agent_.ConfText());
        main_ = agent_.Path("cfs/main");
        backup_ = agent_.Path("cfs/bak");
    }

    ProgramResult Cert(const std::vector<std::string> &args, const std::string &section = "tls-cfs")
    {
        // Needed before every command, because files the test has just written don't yet belong to
        // the user the program runs as.
        agent_.GiveToAgentUser();
        std::vector<std::string> argv = {section};
        argv.insert(argv.end(), args.begin(), args.end());
        // The configuration and the key store close the command line, after the command and its
        // own arguments.
        argv.insert(argv.end(), {conf_, agent_.KsfPath()});
        return Run(argv);
    }

    ProgramResult GetCsr(const std::string &alg, const std::string &subject)
    {
        return Cert({"get-csr", alg, subject});
    }

    ProgramResult SetCert(const std::string &files) { return Cert({"set-cert", files}); }

    // get-csr works in a tmp folder inside main; set-cert takes the key and request from there
    // when they exist.
    std::string StagedCsr() const { return main_ + "/tmp/keyagent.csr"; }

    // The common name get-csr gives: the first 16 bytes of the SHA-256 of
    // the program, in lower-case hex.
    std::string ProgramCommonName() const
    {
        std::string bytes = TestTree::Read(program_);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
        static const char kHex[] = "0123456789abcdef";
        std::string cn;
        // Half of the 32-byte digest is used, giving 32 hex characters. The high half of a byte
        // comes first, so 0xa7 becomes a7.
        for (int i = 0; i < 16; ++i) {
            cn += kHex[digest[i] >> 4];
            cn += kHex[digest[i] & 15];
        }
        return cn;
    }

    // agent_ comes from the base class and is therefore built before this member is initialised
    // from its tree.
    TestCa ca_{agent_.Tree()};
    std::string conf_;
    std::string main_;
    std::string backup_;
};

// Covers three stages in order: refused arguments leave nothing behind, a good request stages four
// files, and a second request replaces them unless the staging folder is a link.
TEST_F(CertCommands, GetCsrRefusesBadArgumentsAndStagesKeyAndRequest)
{
    const std::string subject = "CN|Guangdong|Shenzhen|Example Corp|Key Service";
    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    // Every row is run through Cert and must end with status 111, the parameter message and the
    // usage text. Rows differ from a valid call in one point, so a failure points to one check.
    const Case refusals[] = {
        {"key too short", {"get-csr", "RSA:4095:sha256", subject}},
        {"not rsa", {"get-csr", "ec:4096:sha256", subject}},
        {"no digest", {"get-csr", "RSA:4096", subject}},
        {"unknown digest", {"get-csr", "rsa:4096:md5", subject}},
        {"three-letter country", {"get-csr", "rsa:4096:sha256", "CHN|Guangdong|Shenzhen|Example Corp|Key Service"}},
        {"65-character field", {"get-csr", "rsa:4096:sha256", "CN|Guangdong|" + std::string(65, 'x') + "|O|OU"}},
        {"four subject fields", {"get-csr", "rsa:4096:sha256", "CN|Guangdong|Shenzhen|Example Corp"}},
        {"argument count", {"get-csr", "rsa:4096:sha256"}},
        {"one certificate file", {"set-cert", PkiFile("leaf.pem")}},
        {"unknown command", {"get-cert"}},
        // Arguments reach log lines: none may start a line of its own.
        {"line feed in the algorithm", {"get-csr", "rsa:4096:md5\n[forged] line", subject}},
        {"line feed in the subject", {"get-csr", "rsa:4096:sha256", "CN\n[forged] line|G|S|O|OU"}},
        {"carriage return in a file name", {"set-cert", PkiFile("leaf.pem") + " x\r.pem"}},
    };
    for (const Case &c : refusals) {
        ProgramResult r = Cert(c.args);
        EXPECT_EQ(r.exitStatus, kInvalid) << c.what;
        EXPECT_NE(r.out.find("CertOperation: The params of certOperation is invalid.\n"), std::string::npos) << c.what;
        EXPECT_NE(r.out.find("Usage3: "), std::string::npos) << c.what;
    }
    // A line feed taken over from an argument would put [forged] at the start of a line. Both log
    // folders are searched: the one in the home folder and the configured one.
    for (const char *log : {"home/.keyagent_log/keyagent_run.log", "logs/keyagent_run.log"}) {
        std::string text = TestTree::Read(agent_.Path(log));
        EXPECT_EQ(text.find("\n[forged]"), std::string::npos) << log << "\n" << text;
    }
    // None of the refusals may create the staging folder, even for a moment that leaves traces.
    EXPECT_TRUE(Snapshot(main_).empty());
    EXPECT_FALSE(Exists(main_ + "/tmp"));

    // A file the agent doesn't know must survive: the snapshot after staging has to equal the one
    // taken here.
    agent_.Tree().Write("cfs/main/unrelated.txt", "kept\n");
    DirSnapshot before = Snapshot(main_);
    // 0x1000 is 4096, so this also shows that the key length may be given in hex and the algorithm
    // in capitals.
    ProgramResult r = GetCsr("RSA:0x1000:sha256", subject);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out, "CertOperation: Generate csr file succeed.\n");
    EXPECT_EQ(Snapshot(main_), before);
    DirSnapshot staged = Snapshot(main_ + "/tmp");
    EXPECT_EQ(Names(staged),
              (std::vector<std::string>{"backup_keyagent.ks", "keyagent.csr", "keyagent.ks", "keyagent_pri.txt"}));
    // Snapshot leaves out lock files and folders, so the plain listing is needed to show that
    // there are four entries in all.
    std::vector<std::string> all;
    for (const auto &e : std::filesystem::directory_iterator(main_ + "/tmp")) {
        all.push_back(e.path().filename().string());
    }
    EXPECT_EQ(all.size(), 4u) << "nothing else is staged";
    EXPECT_EQ(ModeOf(main_ + "/tmp"), 0700u);
    EXPECT_EQ(staged["keyagent_pri.txt"].first, 0400u);
    EXPECT_EQ(staged["keyagent.csr"].first, 0400u);
    EXPECT_EQ(staged["keyagent.ks"].first, 0600u);
    // An unencrypted PEM key would carry these words in its header line.
    EXPECT_EQ(staged["keyagent_pri.txt"].second.find("PRIVATE KEY"), std::string::npos) << "stored encrypted";

    // -verify checks the request's signature against the public key inside it, so key and request
    // belong together.
    std::string text = Openssl({"req", "-in", StagedCsr(), "-noout", "-text", "-verify"});
    // The argument gives country, state, city, organisation and unit; the request lists them in
    // another order, with the common name in front.
    std::string expectedSubject = "Subject: CN = " + ProgramCommonName() +
                                  ", OU = Key Service, L = Shenzhen, ST = Guangdong, O = Example Corp, C = CN";
    EXPECT_NE(text.find(expectedSubject), std::string::npos) << text;
    EXPECT_NE(text.find("Public-Key: (4096 bit)"), std::string::npos);
    EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);

    // A staging directory that is a link elsewhere is refused, never
    // emptied or written through.
    std::string staging = main_ + "/tmp";
    // Moves the real staging folder away and puts a link to it in its place. Had the program
    // followed the link, the files compared below would have been emptied or rewritten.
    std::filesystem::rename(staging, agent_.Path("elsewhere"));
    std::filesystem::create_directory_symlink(agent_.Path("elsewhere"), staging);
    DirSnapshot elsewhere = Snapshot(agent_.Path("elsewhere"));
    ProgramResult linked = GetCsr("rsa:4096:sha256", subject);
    EXPECT_EQ(linked.exitStatus, 1);
    EXPECT_EQ(linked.out, "CertOperation: Generate csr file failed, errorcode = 1.\n");
    EXPECT_EQ(Snapshot(agent_.Path("elsewhere")), elsewhere);
    // Removes the link, not the folder behind it, which then goes back to its old place for the
    // next step.
    std::filesystem::remove(staging);
    std::filesystem::rename(agent_.Path("elsewhere"), staging);

    // A second request replaces the staged one.
    std::string firstCsr = staged["keyagent.csr"].second;
    // The digest name is accepted in capitals too.
    ASSERT_EQ(GetCsr("rsa:4096:SHA512", subject).exitStatus, 0);
    EXPECT_NE(TestTree::Read(StagedCsr()), firstCsr);
    // Still four files, so nothing of the first request has piled up beside the second.
    EXPECT_EQ(Snapshot(main_ + "/tmp").size(), 4u);
}

// Goes from staging through refusals to installation and renewal. The order matters: the refusals
// compare with the staged state, the installation uses it up, and the last two steps start from
// the installed chain.
TEST_F(CertCommands, SetCertRefusesAndRestoresThenInstallsTheChain)
{
    ASSERT_EQ(GetCsr("rsa:4096:sha384", "CN|Guangdong|Shenzhen|Example Corp|Key Service").exitStatus, 0);
    // A copy outside the staging folder, because the request is still needed for signing after
    // set-cert has removed that folder.
    std::string csr = agent_.Tree().Write("in/request.csr", TestTree::Read(StagedCsr()));
    std::string cn = "/CN=" + ProgramCommonName();
    std::string root = agent_.Tree().Write("in/root.pem", TestTree::Read(PkiFile("root.pem")));
    std::string otherRoot = agent_.Tree().Write("in/other_root.pem", TestTree::Read(PkiFile("other_root.pem")));
    std::string rootKey = PkiFile("root.key");
    // Issuers of the refused chains.
    std::string sha1Root = agent_.Path("in/sha1root.pem");
    // Signs itself with SHA-1 using the test root's key under another name, and carries proper CA
    // extensions so that the hash is the part at fault.
    Openssl({"req", "-x509", "-new", "-key", rootKey, "-sha1", "-subj", "/CN=Sha1 Root", "-days", "30", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out",
             sha1Root});
    // Has the right key and issuer but leaf extensions, so it may not issue certificates.
    std::string noCa = ca_.Sign(ca_.Request(PkiFile("inter.key"), "/CN=Not A CA", "in/noca.csr"), root, rootKey,
                                "in/noca.pem", "leaf");
    // The opposite case: proper CA extensions on a key that is too short.
    std::string weak = ca_.Sign(ca_.Request(PkiFile("rsa2048.key"), "/CN=Weak CA", "in/weak.csr"), root, rootKey,
                                "in/weak.pem", "ca");

    struct Case {
        const char *what;
        std::string files;
        int status;
        const char *logged;  // why, in the run or operation log
    };
    // Building this table signs the certificates, so the files exist before the loop starts. The
    // statuses are the program's full codes; the loop reduces them with Status, 905 becoming 137.
    const Case refusals[] = {
        {"expired", ca_.Sign(csr, root, rootKey, "in/expired.pem", "leaf", "20200101000000Z", "20200201000000Z") +
                        " " + root,
         905, "The certificate has expired."},
        {"SHA-1 root", ca_.Sign(csr, sha1Root, rootKey, "in/sha1leaf.pem") + " " + sha1Root, 909,
         "Cert signature algo is not safe. (certlevel=1; nid=65)"},
        {"intermediate without CA flag",
         ca_.Sign(csr, noCa, PkiFile("inter.key"), "in/nocaleaf.pem") + " " + noCa + " " + root, 909,
         "X509 verify cert failed."},
        {"RSA-2048 intermediate",
         ca_.Sign(csr, weak, PkiFile("rsa2048.key"), "in/weakleaf.pem") + " " + weak + " " + root, 909,
         "Err rsa bits. (bits=2048)"},
        {"wrong CA", ca_.Sign(csr, root, rootKey, "in/other.pem") + " " + otherRoot, 909,
         "unable to get local issuer certificate"},
        {"not a certificate", csr + " " + root, 904, "Get cert from buf failed when import cert."},
    };
    // Both folders are recorded before the first attempt and compared after each one, so a refusal
    // must also leave the staged key ready for another try.
    DirSnapshot mainBefore = Snapshot(main_);
    DirSnapshot stagedBefore = Snapshot(main_ + "/tmp");
    for (const Case &c : refusals) {
        // The logs grow from run to run. Remembering their sizes limits the search to what this
        // attempt added, so an earlier message can't satisfy a later case.
        size_t runSeen = RunLog().size();
        size_t opSeen = OpLog().size();
        ProgramResult r = SetCert(c.files);
        EXPECT_EQ(r.exitStatus, Status(c.status)) << c.what << "\n" << r.out;
        std::string logged = RunLog().substr(runSeen) + OpLog().substr(opSeen);
        EXPECT_NE(logged.find(c.logged), std::string::npos) << c.what << "\n" << logged;
        EXPECT_EQ(Snapshot(main_), mainBefore) << c.what;
        EXPECT_EQ(Snapshot(main_ + "/tmp"), stagedBefore) << c.what;
    }

    // A certificate for another key: refused on the private key before the
    // request is even read.
    std::string otherKeyCert = ca_.Sign(ca_.Request(PkiFile("leaf.key"), cn, "in/otherkey.csr"), root, rootKey,
                                        "in/otherkey.pem");
    std::string inter = agent_.Tree().Write("in/inter.pem", TestTree::Read(PkiFile("inter.pem")));
    std::string good = ca_.Sign(csr, inter, PkiFile("inter.key"), "in/service.pem");
    std::string staged = TestTree::Read(StagedCsr());
    // With the request gone, the certificate can be refused for its key alone.
    std::filesystem::remove(StagedCsr());
    EXPECT_EQ(SetCert(otherKeyCert + " " + root).exitStatus, Status(933));
    // The request names another key under the same common name.
    agent_.Tree().Write("cfs/main/tmp/keyagent.csr", TestTree::Read(agent_.Path("in/otherkey.csr")));
    // The certificate fits the staged private key, so the mismatch with the request is what
    // remains to be refused. Status turns 906 into 138.
    EXPECT_EQ(SetCert(good + " " + root + " " + inter).exitStatus, Status(906));
    // Restored with mode 0400, because the later comparison with stagedBefore covers modes as well
    // as bytes.
    agent_.Tree().Write("cfs/main/tmp/keyagent.csr", staged, 0400);
    EXPECT_EQ(Snapshot(main_), mainBefore);

    // A chain file may not take a name the directory uses itself.
    std::string named = agent_.Tree().Write("in/keyagent_pri.txt", TestTree::Read(root));
    // The name is what matters here: the file holds the same root certificate that is accepted
    // below under another name.
    ProgramResult reserved = SetCert(good + " " + named);
    EXPECT_EQ(reserved.exitStatus, kInvalid);
    EXPECT_NE(reserved.out.find("The certificate file name [keyagent_pri.txt] is reserved"), std::string::npos);
    EXPECT_EQ(Snapshot(main_ + "/tmp"), stagedBefore);

    // Service certificate, root, intermediate: the top of the chain takes
    // the second file's name, the next the third's.
    std::string rootCopy = agent_.Tree().Write("in/root_ca.pem", TestTree::Read(root));
    std::string interCopy = agent_.Tree().Write("in/inter_ca.pem", TestTree::Read(PkiFile("inter.pem")));
    ProgramResult ok = SetCert(good + " " + rootCopy + " " + interCopy);
    ASSERT_EQ(ok.exitStatus, 0) << ok.out << OpLog();
    EXPECT_EQ(ok.out, "CertOperation: Import cert succeed.\n");
    // A successful import uses up the staging folder, unlike the refusals above.
    EXPECT_FALSE(Exists(main_ + "/tmp"));
    DirSnapshot installed = Snapshot(main_);
    EXPECT_EQ(Names(installed),
              (std::vector<std::string>{"backup_keyagent.ks", "inter_ca.pem", "keyagent.csr", "keyagent.ks",
                                        "keyagent_pri.txt", "keyagent_service_cert.pem", "root_ca.pem"}));
    // Compares mode and content together: the key made by get-csr must arrive unchanged, as must
    // the request and the store below.
    EXPECT_EQ(installed["keyagent_pri.txt"], stagedBefore["keyagent_pri.txt"]);
    EXPECT_EQ(installed["keyagent.csr"], stagedBefore["keyagent.csr"]);
    EXPECT_EQ(installed["keyagent.ks"], stagedBefore["keyagent.ks"]);
    // Compares the bytes alone. This and the next check tie each file name to its certificate, as
    // swapped names would pass the list above.
    EXPECT_EQ(installed["root_ca.pem"].second, TestTree::Read(root));
    EXPECT_EQ(installed["inter_ca.pem"].second, TestTree::Read(PkiFile("inter.pem")));
    EXPECT_EQ(installed["keyagent_service_cert.pem"].first, 0400u);
    // The backup must match in names, modes and bytes.
    EXPECT_EQ(Snapshot(backup_), installed);

    // The installed certificate as cert-info shows it.
    ProgramResult info = Cert({"cert-info"});
    EXPECT_EQ(info.exitStatus, 0);
    EXPECT_NE(info.out.find("\tCommon name                    : " + ProgramCommonName() + "\n"), std::string::npos)
        << info.out;

    // A refused renewal takes the installed chain away for the attempt and
    // puts it back.
    ProgramResult refused = SetCert(agent_.Path("in/sha1leaf.pem") + " " + sha1Root);
    EXPECT_EQ(refused.exitStatus, Status(909));
    EXPECT_EQ(refused.out, "CertOperation: Import cert failed, errorcode = 909.\n");
    EXPECT_EQ(Snapshot(main_), installed);

    // Without a staged key the directory's own key and request serve: a
    // new certificate for the same key, issued by the root itself.
    std::string renewed = ca_.Sign(csr, root, rootKey, "in/renewed.pem");
    ProgramResult again = SetCert(renewed + " " + rootCopy);
    ASSERT_EQ(again.exitStatus, 0) << again.out;
    EXPECT_EQ(TestTree::Read(main_ + "/keyagent_service_cert.pem"), TestTree::Read(renewed));
    // A renewal has to bring the backup up to date as well.
    EXPECT_EQ(Snapshot(backup_), Snapshot(main_));
}

// Asks for the same certificate three times: sound in main, damaged in main with a good backup,
// and missing from both folders.
TEST_F(CertCommands, CertInfoShowsTheCertificateAndRepairsMainFromBackup)
{
    // Fixed dates make the whole output predictable: 20250102030405Z must come out as Jan 2
    // 03:04:05 2025.
    std::string fixed = ca_.Sign(ca_.Request(PkiFile("leaf.key"), "/C=CN/CN=fixed-date service", "in/fixed.csr"),
                                 PkiFile("root.pem"), PkiFile("root.key"), "in/fixed.pem", "leaf", "20250102030405Z",
                                 "20350102030405Z");
    const std::string expected =
        "CertOperation: Query cert succeed.\n"
        "\tStart time                     : Thu Jan  2 03:04:05 2025\n"
        "\tEnd time                       : Tue Jan  2 03:04:05 2035\n"
        "\tCommon name                    : fixed-date service\n";
    // The backup folder has no certificate yet, so this first answer can come from main alone.
    agent_.Tree().Write("cfs/main/keyagent_service_cert.pem", TestTree::Read(fixed), 0400);
    ProgramResult r = Cert({"cert-info"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, expected);

    // Damaged in main, good in the backup.
    agent_.Tree().Write("cfs/bak/keyagent_service_cert.pem", TestTree::Read(fixed), 0400);
    // The header is intact but no certificate follows, so the file is found and then fails to
    // parse.
    agent_.Tree().Write("cfs/main/keyagent_service_cert.pem", "-----BEGIN CERTIFICATE-----\ndamaged\n", 0600);
    r = Cert({"cert-info"});
    EXPECT_EQ(r.exitStatus, 0);
    // The output is the same as for a sound certificate. That a repair took place shows in the
    // restored file and the operation log.
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(TestTree::Read(main_ + "/keyagent_service_cert.pem"), TestTree::Read(fixed));
    EXPECT_NE(OpLog().find("Query certificate failed in the main cert path, errorcode = 904."),
              std::string::npos);

    // Nothing usable anywhere.
    std::filesystem::remove(main_ + "/keyagent_service_cert.pem");
    std::filesystem::remove(backup_ + "/keyagent_service_cert.pem");
    r = Cert({"cert-info"});
    EXPECT_EQ(r.exitStatus, kInvalid);
    EXPECT_EQ(r.out, "CertOperation: Query certificate failed, errorcode = 111.\n");
}

// Every entry below a folder as lstat sees it: kind, mode and bytes (or a
// link's target), lock files included.
std::map<std::string, std::string> Exact(const std::string &dir)
{
    // Stricter than Snapshot, which looks at one level and leaves out lock files.
    std::map<std::string, std::string> entries;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        // The full mode number includes the file type, so a file replaced by a folder or link
        // shows up even with equal permissions.
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode)) {
            // Records where the link points, not the content behind it, so a changed target is
            // noticed.
            what += std::filesystem::read_symlink(e.path()).string();
        } else if (S_ISREG(st.st_mode)) {
            what += TestTree::Read(e.path().string());
        }
        entries[e.path().string()] = what;
    }
    return entries;
}

// Main is repaired from the backup by building the new set beside it and
// swapping it in: a repair that cannot complete leaves main exactly as it
// was, and a link planted in main is replaced, never written through.
TEST_F(CertCommands, RepairOfMainIsAllOrNothing)
{
    std::string good = ca_.Sign(ca_.Request(PkiFile("leaf.key"), "/CN=repair", "in/repair.csr"),
                                PkiFile("root.pem"), PkiFile("root.key"), "in/repair.pem");
    // Lies inside the tree and so passes to the agent's user as well. Permissions would not stop a
    // write through the planted link, which makes the unchanged content below meaningful.
    const std::string outside = agent_.Tree().Write("outside.ks", "not the agent's\n", 0600);
    struct Case {
        const char *what;
        bool plantDirectory;  // else a link to a file outside
        bool repaired;
    };
    // Two obstacles at the same name, backup_keyagent.ks: a folder that makes the repair fail and
    // a link that the repair must replace.
    for (const Case &c : {Case{"folder in the way", true, false}, Case{"planted link", false, true}}) {
        // Both folders are rebuilt for each case, so the second doesn't start from what the first
        // left.
        std::filesystem::remove_all(main_);
        std::filesystem::remove_all(backup_);
        agent_.Tree().MakeDir("cfs/main", 0700);
        agent_.Tree().MakeDir("cfs/bak", 0700);
        agent_.Tree().Write("cfs/bak/keyagent_service_cert.pem", TestTree::Read(good), 0400);
        agent_.Tree().Write("cfs/bak/keyagent_pri.txt", "backup key\n", 0400);
        // The texts differ between backup and main, so the content found afterwards tells which
        // side a file came from.
        agent_.Tree().Write("cfs/bak/keyagent.ks", "backup store\n", 0600);
        agent_.Tree().Write("cfs/bak/backup_keyagent.ks", "backup second store\n", 0600);
        agent_.Tree().Write("cfs/main/keyagent_service_cert.pem", "-----BEGIN CERTIFICATE-----\ndamaged\n", 0400);
        agent_.Tree().Write("cfs/main/keyagent_pri.txt", "main key\n", 0400);
        agent_.Tree().Write("cfs/main/keyagent.ks", "main store\n", 0600);
        agent_.Tree().Write("cfs/main/.keyagent_cert.lock", "", 0600);  // as any earlier walk leaves it
        if (c.plantDirectory) {
            // Puts a folder with a file in it where the backup has a plain file.
            agent_.Tree().Write("cfs/main/backup_keyagent.ks/inside", "x\n", 0600);
        } else {
            std::filesystem::create_symlink(outside, main_ + "/backup_keyagent.ks");
        }
        agent_.GiveToAgentUser();
        // Taken after the ownership change and just before the run, lock file included, so what
        // differs later was done by the program.
        const auto before = Exact(main_);
        ProgramResult r = Cert({"cert-info"});
        // The exit status must agree with the case: 0 when repaired, anything else when not.
        EXPECT_EQ(r.exitStatus == 0, c.repaired) << c.what << "\n" << r.out;
        if (c.repaired) {
            EXPECT_EQ(TestTree::Read(main_ + "/keyagent_service_cert.pem"), TestTree::Read(good)) << c.what;
            // This store was readable in main, yet it is replaced too: the repair takes over the
            // whole set, not just the damaged certificate.
            EXPECT_EQ(TestTree::Read(main_ + "/keyagent.ks"), "backup store\n") << c.what;
            struct stat st {};
            // lstat shows the entry itself. Reading the content alone would not tell a regular
            // file from a link to one.
            ASSERT_EQ(lstat((main_ + "/backup_keyagent.ks").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
            EXPECT_EQ(TestTree::Read(main_ + "/backup_keyagent.ks"), "backup second store\n") << c.what;
        } else {
            // Even the damaged certificate must still be there, since a failed repair may not
            // leave a mixture of old and new files.
            EXPECT_EQ(Exact(main_), before) << c.what << "\n" << RunLog();
        }
        EXPECT_EQ(TestTree::Read(outside), "not the agent's\n") << c.what;
        // Nothing is left beside main.
        std::vector<std::string> beside;
        // Looks for a half-built set or a set swapped out but not removed. Sorting is needed
        // because directories are listed in no fixed order.
        for (const auto &e : std::filesystem::directory_iterator(agent_.Path("cfs"))) {
            beside.push_back(e.path().filename().string());
        }
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"bak", "main"})) << c.what << "\n" << RunLog();
    }
}

// Tries an expired list, a file that is no list and a current one, then replaces it and repeats
// the import for the other section.
TEST_F(CertCommands, SetCrlInstallsOnlyACurrentList)
{
    std::string inter = agent_.Tree().Write("in/inter.pem", TestTree::Read(PkiFile("inter.pem")));
    // Both dates lie in 2020, so the list is well formed and signed but has run out.
    std::string expired =
        ca_.Crl(inter, PkiFile("inter.key"), "in/expired.crl", "20200101000000Z", "20200201000000Z");
    ProgramResult r = Cert({"set-crl", expired});
    EXPECT_EQ(r.exitStatus, Status(905));
    EXPECT_EQ(r.out, "CertOperation: Import crl failed, errorcode = 905.\n");
    // Neither folder may get the file, as a refused list must not reach the backup either.
    EXPECT_FALSE(Exists(main_ + "/service.crl"));
    EXPECT_FALSE(Exists(backup_ + "/service.crl"));

    std::string notCrl = agent_.Tree().Write("in/junk.crl", "not a list\n");
    // A file that can't be read as a list gets the invalid-parameter status 111, not the one for
    // an expired list.
    EXPECT_EQ(Cert({"set-crl", notCrl}).exitStatus, kInvalid);

    // Without dates the list runs for 30 days from now, so this step doesn't age with the test.
    std::string current = ca_.Crl(inter, PkiFile("inter.key"), "in/inter.crl");
    r = Cert({"set-crl", current});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "CertOperation: Import crl succeed.\n");
    for (const std::string &dir : {main_, backup_}) {
        // One command has to fill both folders, with the same bytes and read-only mode.
        EXPECT_EQ(TestTree::Read(dir + "/service.crl"), TestTree::Read(current)) << dir;
        EXPECT_EQ(ModeOf(dir + "/service.crl"), 0400u) << dir;
    }
    // A second list replaces the installed one.
    std::string root = agent_.Tree().Write("in/root.pem", TestTree::Read(PkiFile("root.pem")));
    // Issued by another CA, so its bytes differ from the first list and the replacement can be
    // seen.
    std::string rootCrl = ca_.Crl(root, PkiFile("root.key"), "in/root.crl");
    ASSERT_EQ(Cert({"set-crl", rootCrl}).exitStatus, 0);
    EXPECT_EQ(TestTree::Read(main_ + "/service.crl"), TestTree::Read(rootCrl));

    // tls-client works on the vault client's directories only.
    ASSERT_EQ(Cert({"set-crl", current}, "tls-client").exitStatus, 0);
    EXPECT_EQ(TestTree::Read(agent_.Path("vault/main/service.crl")), TestTree::Read(current));
    EXPECT_EQ(TestTree::Read(agent_.Path("vault/bak/service.crl")), TestTree::Read(current));
    // The tls-cfs folder still has the root's list, while the client folders got the
    // intermediate's. Different lists make a mix-up between the sections visible.
    EXPECT_EQ(TestTree::Read(main_ + "/service.crl"), TestTree::Read(rootCrl));
}

TEST_F(CertCommands, UnsignedConfigurationIsRefused)
{
    // Overwrites the configuration signed in SetUp with the same settings but without the signing
    // step, so the missing signature is the reason for the refusal.
    agent_.Tree().Write("conf.ini", agent_.ConfText());
    ProgramResult r = Cert({"cert-info"});
    // 92 is below 256 and so reaches the parent unchanged, matching the number in the message.
    EXPECT_EQ(r.exitStatus, Status(92));
    EXPECT_EQ(r.out, "CertOperation: Verify and parse keyagent config failed, ret = 92.\n");
}

}  // namespace
