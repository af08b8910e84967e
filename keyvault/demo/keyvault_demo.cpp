// The peers of the key vault scenario for the demo.
//   keyvault_demo prepare <tree> <pki dir> <cfs port> <vault port>
//     writes a signed configuration (<tree>/conf.ini, key store
//     <tree>/ks/ks.dat), the two certificate directories and the machine id
//   keyvault_demo peers <pki dir> <cfs port> <vault port>
//     plays a key vault on <vault port> and the crypto file system on
//     <cfs port>: one die-id request, then one relayed exchange pair; exits
//     1 unless the agent relayed both requests and brought both answers back
//   keyvault_demo free-port
//     prints a loopback port that is free, the next one too
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <random>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "keyagent/ka_conf.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_quill.h"
#include "keyvault/kv_cert_files.h"
#include "keyvault/kv_tls.h"
#include "krypa.h"
#include "testsupport/helper_cli.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A file that can not be opened gives an empty string, not an error.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces one "key = value" line and returns the changed copy. The section must already hold the
// key, since nothing is added and a miss is not reported.
std::string SetKey(std::string text, const std::string &section, const std::string &key, const std::string &value)
{
    size_t sec = text.find("[" + section + "]\n");
    // Searching from the section header matters because TlsCertPath occurs in two sections. The
    // leading newline keeps "Port" from matching inside "ConnectPort".
    size_t at = text.find("\n" + key + " = ", sec);
    size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, key + " = " + value);
    return text;
}

// Builds a directory with the service certificate, a key store pair of its own and the private key
// encrypted under that store. The filesystem calls throw on failure, which main catches; key store
// failures return false.
bool FillCertDir(const std::string &dir, const std::string &pki)
{
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(pki + "/leaf.pem", dir + "/" + KV_SERVICE_CERT_FILE,
                               std::filesystem::copy_options::overwrite_existing);
    std::string ks = dir + "/" + KV_KSF_MAIN_FILE;
    std::string ksBackup = dir + "/" + KV_KSF_BACKUP_FILE;
    // Holds bare pointers into ks and ksBackup, so both strings must outlive the InitQuill call.
    KsfPaths paths = {ks.c_str(), ksBackup.c_str(), 0};
    if (InitQuill(&paths) != 0 || CreateMkForDomain(KV_PRI_KEY_DOMAIN) != 0) {
        return false;
    }
    std::string pem = ReadFile(pki + "/leaf.key");
    // plain only borrows the memory of pem and must not be freed; cipher is filled by the
    // encryption and released with FreeBytes below.
    ByteBuf plain{reinterpret_cast<unsigned char *>(pem.data()), static_cast<uint32_t>(pem.size())};
    ByteBuf cipher{nullptr, 0};
    bool ok = QuillEncryptData(KV_PRI_KEY_DOMAIN, 9, &plain, &cipher) == 0;
    // The key store is opened without a handle, so it is closed here before the next FillCertDir
    // or Sign opens a different one.
    UnInitQuill();
    if (ok) {
        std::ofstream(dir + "/" + KV_PRI_KEY_FILE, std::ios::binary)
            .write(reinterpret_cast<const char *>(cipher.data), cipher.len);
    }
    FreeBytes(&cipher);
    return ok;
}

// Signs the configuration with the key store (created when missing).
bool Sign(const std::string &confPath, const std::string &ksf)
{
    // Must run after the last edit of the configuration: the MAC is computed over the text as it
    // is now, and a later change to the covered part would no longer match it.
    char backup[4096] = {0};
    if (GenerateBackupKsfPath(backup, sizeof(backup), ksf.c_str()) != 0) {
        return false;
    }
    KsfPaths paths = {ksf.c_str(), backup, 0};
    if (InitQuill(&paths) != 0) {
        return false;
    }
    std::string text = ReadFile(confPath);
    char *covered = nullptr;
    uint32_t coveredLen = 0;
    unsigned char mac[64];
    uint32_t macLen = sizeof(mac);
    // The HMAC runs only if the covered part was extracted. macLen goes in as the size of mac and
    // comes back as the length in use, which bounds the hex loop. covered stays null if nothing
    // was extracted, and free accepts that.
    bool ok = GetConfFromFileData(text.c_str(), static_cast<uint32_t>(text.size()), &covered, &coveredLen) == 0 &&
              KrypaHmac(0, KRYPA_HMAC_ALG, reinterpret_cast<unsigned char *>(covered), coveredLen, mac, &macLen) == 0;
    free(covered);
    UnInitQuill();
    if (!ok) {
        return false;
    }
    std::string hex;
    // Two hex digits and the NUL; the byte 0x0A becomes "0A".
    char byte[3];
    for (uint32_t i = 0; i < macLen; ++i) {
        snprintf(byte, sizeof(byte), "%02X", mac[i]);
        hex += byte;
    }
    std::ofstream(confPath, std::ios::binary | std::ios::trunc) << SetKey(text, "VERIFICATION", "FileCheckData", hex);
    return true;
}

// Lays out the tree, fills both certificate directories, writes the default configuration with the
// demo's changes and signs it last. Returns 0, or 1 after a message; filesystem errors leave as
// exceptions.
int Prepare(const std::string &tree, const std::string &pki, const std::string &cfsPort, const std::string &vaultPort)
{
    // These must exist before the files below are written, since an ofstream creates no
    // directories.
    for (const char *dir : {"home", "logs", "ks", "quill", "db", "cfs/main", "cfs/bak", "vault/main", "vault/bak",
                            "etc"}) {
        std::filesystem::create_directories(tree + "/" + dir);
    }
    std::ofstream(tree + "/etc/machine-id") << "0123456789abcdef0123456789abcdef\n";
    std::filesystem::copy_file(pki + "/chain.pem", tree + "/chain.pem", std::filesystem::copy_options::overwrite_existing);
    if (!FillCertDir(tree + "/cfs/main", pki) || !FillCertDir(tree + "/vault/main", pki)) {
        fprintf(stderr, "certificate directories failed\n");
        return 1;
    }
    std::string text;
    std::string section;
    // Turns the default table into INI text. A header is written when the section differs from the
    // previous row's, so rows of one section must be adjacent. The table's section names must
    // carry their own brackets, because SetKey looks for "[NAME]".
    for (int i = 0; i < KA_CONF_USED_ROWS; ++i) {
        const ConfDefaultRow &r = g_defaultConf[i];
        if (section != r.section) {
            section = r.section;
            text += section + "\n";
        }
        text += std::string(r.key) + " = " + r.value + "\n";
    }
    // The crypto file system reaches the agent on the loopback address
    // without TLS; the agent reaches the vault over TLS.
    text = SetKey(text, "SERVER_FOR_CFS", "Port", cfsPort);
    text = SetKey(text, "SERVER_FOR_CFS", "TLSConnection", "off");
    text = SetKey(text, "SERVER_FOR_CFS", "TlsCertPath", tree + "/cfs/main");
    text = SetKey(text, "SERVER_FOR_CFS", "TlsBackupCertPath", tree + "/cfs/bak");
    // Peers binds its vault socket to the loopback address, so the agent has to connect there.
    text = SetKey(text, "CLIENT_FOR_KEYVAULT", "ConnectIP", "127.0.0.1");
    text = SetKey(text, "CLIENT_FOR_KEYVAULT", "ConnectPort", vaultPort);
    // The same chain is loaded by Vault to check the agent's certificate, so each side can verify
    // the other's leaf.
    text = SetKey(text, "CLIENT_FOR_KEYVAULT", "CaPath", tree + "/chain.pem");
    text = SetKey(text, "CLIENT_FOR_KEYVAULT", "TlsCertPath", tree + "/vault/main");
    text = SetKey(text, "CLIENT_FOR_KEYVAULT", "TlsBackupCertPath", tree + "/vault/bak");
    text = SetKey(text, "KEYAGENT_KEYSTORE", "QuillMainPath", tree + "/quill/main.ks");
    text = SetKey(text, "KEYAGENT_KEYSTORE", "QuillBackupPath", tree + "/quill/backup.ks");
    text = SetKey(text, "DATABACKUP", "DataMainPath", tree + "/db/main.db");
    text = SetKey(text, "DATABACKUP", "DataBackupPath", tree + "/db/backup.db");
    for (const char *key : {"RunLogPath", "SecLogPath", "OpLogPath"}) {
        text = SetKey(text, "KEYAGENT_LOG", key, tree + "/logs");
    }
    // The temporary stream is flushed and closed at the end of this statement, so Sign reads the
    // complete file.
    std::ofstream(tree + "/conf.ini") << text;
    if (!Sign(tree + "/conf.ini", tree + "/ks/ks.dat")) {
        fprintf(stderr, "signing failed\n");
        return 1;
    }
    return 0;
}

// Formats bytes for the printed log: {0xA1, 0xA2} gives "a1 a2". The empty case is handled apart
// because there is no trailing space to cut off.
std::string Hex(const Bytes &b)
{
    std::string out;
    char byte[4];
    for (unsigned char c : b) {
        snprintf(byte, sizeof(byte), "%02x ", c);
        out += byte;
    }
    return out.empty() ? "(nothing)" : out.substr(0, out.size() - 1);
}

// Puts the payload length in front as four bytes, highest first: 4 bytes of payload give 00 00 00
// 04, and 260 would give 00 00 01 04. SslRecvFrame reads the same form.
Bytes Frame(const Bytes &payload)
{
    uint32_t n = static_cast<uint32_t>(payload.size());
    Bytes f(4 + payload.size());
    f[0] = static_cast<unsigned char>(n >> 24);
    f[1] = static_cast<unsigned char>(n >> 16);
    f[2] = static_cast<unsigned char>(n >> 8);
    f[3] = static_cast<unsigned char>(n);
    std::copy(payload.begin(), payload.end(), f.begin() + 4);
    return f;
}

// SSL_read may return fewer bytes than asked for, so it is repeated until n have arrived. A closed
// connection, an error and the timeout set by BoundReads all end as false.
bool SslReadAll(SSL *ssl, unsigned char *p, size_t n)
{
    while (n > 0) {
        int r = SSL_read(ssl, p, static_cast<int>(n));
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool SslRecvFrame(SSL *ssl, Bytes *payload)
{
    unsigned char head[4];
    if (!SslReadAll(ssl, head, 4)) {
        return false;
    }
    uint32_t n = (static_cast<uint32_t>(head[0]) << 24) | (static_cast<uint32_t>(head[1]) << 16) |
                 (static_cast<uint32_t>(head[2]) << 8) | head[3];
    // Checked before the allocation, so a wrong length can not ask for gigabytes. Length 0 passes
    // and gives an empty payload without another read.
    if (n > 4096) {
        return false;
    }
    payload->assign(n, 0);
    return SslReadAll(ssl, payload->data(), n);
}

// One vault connection: identity, then two requests answered.
// How long the peers wait for the agent: its connection to the vault, and
// each answer on a connection.
constexpr int kPeerWaitMs = 15000;

// Reads on fd end after kPeerWaitMs without a byte.
void BoundReads(int fd)
{
    // Zero-initialized so that the microseconds are 0; only whole seconds of kPeerWaitMs count,
    // here 15.
    struct timeval tv {};
    tv.tv_sec = kPeerWaitMs / 1000;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// The vault's two answers, in the order of the requests.
const Bytes kVaultAnswers[] = {{0xA1, 0xA2, 0xA3, 0xA4}, {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6}};

// Answers *answered requests of the agent's connection.
void Vault(int listenFd, const std::string &pki, int *answered)
{
    *answered = 0;
    // accept alone could block forever and with it the join in Peers. On a timeout *answered stays
    // 0, which makes Peers fail.
    struct pollfd waiting {listenFd, POLLIN, 0};
    if (poll(&waiting, 1, kPeerWaitMs) != 1) {
        printf("vault: no connection from the agent within %d s\n", kPeerWaitMs / 1000);
        return;
    }
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd >= 0) {
        BoundReads(fd);
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_use_certificate_chain_file(ctx, (pki + "/leaf.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx, (pki + "/leaf.key").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_load_verify_locations(ctx, (pki + "/chain.pem").c_str(), nullptr);
    // Makes TLS mutual: an agent without a certificate that verifies against the chain fails the
    // handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (fd >= 0 && SSL_accept(ssl) == 1) {
        // The identity comes as 32 raw bytes without a length in front, and the four zero bytes
        // sent back have none either. id has no NUL, so the format limits the print to 32
        // characters.
        unsigned char id[32];
        if (SslReadAll(ssl, id, sizeof(id))) {
            printf("vault: machine identity \"%.32s\", answer 0 (accepted)\n", reinterpret_cast<char *>(id));
            unsigned char ok[4] = {0, 0, 0, 0};
            SSL_write(ssl, ok, 4);
            // Answers are given by position, whatever the request holds. A failed read ends the
            // loop and leaves the count short of two.
            for (const Bytes &answer : kVaultAnswers) {
                Bytes request;
                if (!SslRecvFrame(ssl, &request)) {
                    break;
                }
                printf("vault: request  %s, answer %s\n", Hex(request).c_str(), Hex(answer).c_str());
                Bytes f = Frame(answer);
                // Counts an answer only when the whole frame was written.
                if (SSL_write(ssl, f.data(), static_cast<int>(f.size())) == static_cast<int>(f.size())) {
                    ++*answered;
                }
            }
        }
        SSL_shutdown(ssl);
    } else {
        printf("vault: no TLS connection from the agent\n");
    }
    // SSL_set_fd does not hand over the descriptor, so freeing the SSL object leaves it open and
    // it is closed separately.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (fd >= 0) {
        close(fd);
    }
}

// An agent started just before may not listen yet: a refused connect is
// tried again for a bounded time.
constexpr int kAgentStartWaitMs = 15000;
constexpr int kConnectRetryMs = 100;

// Returns a connected loopback socket that the caller must close, or -1.
int Connect(int port)
{
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // With 100 ms steps up to 15000 there are at most 150 sleeps and 151 attempts. Each attempt
    // takes a new socket, as one whose connect failed can not be reused portably.
    for (int waited = 0;; waited += kConnectRetryMs) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            return -1;
        }
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0) {
            return fd;
        }
        // Saved first, because close may overwrite errno.
        int err = errno;
        close(fd);
        if (err != ECONNREFUSED || waited >= kAgentStartWaitMs) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMs));
    }
}

// Sends the frames on a new CFS connection and returns all it answers.
Bytes CfsExchange(int port, const std::vector<Bytes> &requests)
{
    // An empty result means that the connection failed or that nothing came back; callers can not
    // tell which.
    int fd = Connect(port);
    if (fd < 0) {
        return {};
    }
    BoundReads(fd);
    // The frames go out back to back without waiting for answers. A failed send is not reported
    // here but shows as missing answers, and MSG_NOSIGNAL turns a closed connection into an error
    // instead of a signal.
    for (const Bytes &r : requests) {
        Bytes f = Frame(r);
        (void)send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    }
    Bytes out;
    unsigned char buf[1024];
    ssize_t n;
    // Ends when the agent closes the connection, on an error, or after 15 s without data; what
    // arrived until then is returned.
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return out;
}

// Plays both ends around the agent: the CFS side on this thread, the vault on a second one.
// Returns 0 only if the vault answered twice and the CFS side received exactly those answers.
int Peers(const std::string &pki, int cfsPort, int vaultPort)
{
    // SSL_write has no MSG_NOSIGNAL, so writing to a connection the agent has closed would
    // otherwise end the process.
    signal(SIGPIPE, SIG_IGN);
    int listenFd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(vaultPort));
    // Listening starts before any request is sent, so an agent that connects early waits in the
    // queue until Vault accepts it.
    if (bind(listenFd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0 || listen(listenFd, 1) != 0) {
        fprintf(stderr, "vault port %d is taken\n", vaultPort);
        return 1;
    }
    printf("cfs: die-id request (kind 2)\n");
    // An 8-byte message whose first byte is the kind, 2, as in KV_GET_DIE_ID_KIND. The answer
    // depends on the machine, so it only has to be non-empty.
    const Bytes dieId = CfsExchange(cfsPort, {{2, 0, 0, 0, 0, 0, 0, 0}});
    if (dieId.empty()) {
        fprintf(stderr, "cfs: no answer from the agent on port %d\n", cfsPort);
        close(listenFd);
        return 1;
    }
    printf("cfs: answer %s\n", Hex(dieId).c_str());
    int answered = 0;
    // Must run beside the exchange below: the agent needs the vault's answers before it can
    // complete the CFS connection.
    std::thread vault(Vault, listenFd, pki, &answered);
    printf("cfs: relay request (kind 5), then an authentication and a dataKey request\n");
    Bytes answers = CfsExchange(cfsPort, {{5, 0, 0, 0, 0, 0, 0, 0}, {0x11, 0x12, 0x13, 0x14}, {0x21, 0x22, 0x23, 0x24}});
    // answered is written by the vault thread without a lock, so it may be read only after the
    // join. The thread also uses listenFd, which therefore stays open until here.
    vault.join();
    close(listenFd);
    printf("cfs: answers %s\n", Hex(answers).c_str());
    // What the crypto file system must get: the vault's answers, framed.
    Bytes relayed = Frame(kVaultAnswers[0]);
    // Together the two frames make (4 + 4) + (4 + 6) = 18 bytes, compared as one stream because
    // CfsExchange does not split what it receives.
    Bytes second = Frame(kVaultAnswers[1]);
    relayed.insert(relayed.end(), second.begin(), second.end());
    if (answered != 2 || answers != relayed) {
        fprintf(stderr, "keyvault_demo: the agent did not relay the requests to the vault and its answers back\n");
        return 1;
    }
    printf("relay done: the vault answered both requests through the agent\n");
    return 0;
}

// The probe socket is closed right away, so the port is left for whoever is given the number.
bool CanBind(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// A port below the usual range of outgoing connections' ports, picked at
// random, so demos started side by side take different ones.
int FreePort()
{
    std::random_device seed;
    // Both ends are included, so the second port is 32001 at most, still below 32768, where Linux
    // by default starts its outgoing ports.
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int tries = 0; tries < 200; ++tries) {
        int port = pick(seed);
        if (CanBind(port) && CanBind(port + 1)) {
            // The port is the only thing printed to stdout; the failure message goes to stderr, so
            // a script can capture the number.
            printf("%d\n", port);
            return 0;
        }
    }
    fprintf(stderr, "keyvault_demo: no free pair of loopback ports found\n");
    return 1;
}

// Takes the stream as a parameter because main passes it both to Help and to BadCommandLine.
void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: keyvault_demo prepare TREE PKI-FOLDER CFS-PORT VAULT-PORT\n"
                 "       keyvault_demo peers PKI-FOLDER CFS-PORT VAULT-PORT\n"
                 "       keyvault_demo free-port\n"
                 "prepare writes a signed configuration, key store, certificate folders and machine\n"
                 "id below TREE; peers plays the key vault and the crypto file system on the ports\n"
                 "and exits 1 unless the agent relayed both requests; free-port prints a free\n"
                 "loopback port whose next port is free too.\n");
}

// A TCP port: 1 to 65535.
bool ParsePort(const char *text, int *port)
{
    // The lower bound is tested only after a successful parse, so *port is not read before it is
    // set; "0" is refused here.
    return testsupport::ParseCount(text, 65535, port) && *port >= 1;
}

}  // namespace

// A command runs only if its name, argument count and ports all fit; otherwise control falls
// through to BadCommandLine at the end.
int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    g_logWrapper.level = KA_LOG_ERROR;  // the key store's progress lines are not the demo's
    int cfsPort = 0;
    int vaultPort = 0;
    try {
        // Here the ports are parsed only to check them; Prepare gets the original strings, which
        // go into the configuration text.
        if (argc == 6 && strcmp(argv[1], "prepare") == 0 && ParsePort(argv[4], &cfsPort) &&
            ParsePort(argv[5], &vaultPort)) {
            return Prepare(argv[2], argv[3], argv[4], argv[5]);
        }
        if (argc == 5 && strcmp(argv[1], "peers") == 0 && ParsePort(argv[3], &cfsPort) &&
            ParsePort(argv[4], &vaultPort)) {
            return Peers(argv[2], cfsPort, vaultPort);
        }
        if (argc == 2 && strcmp(argv[1], "free-port") == 0) {
            return FreePort();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "keyvault_demo: %s\n", e.what());
        return 1;
    }
    return testsupport::BadCommandLine(Usage);
}
