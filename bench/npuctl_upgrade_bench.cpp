// bench-links: npuctl_core crypto
//
// Verifying one 8 MiB MCU upgrade package as npuctl does (read once, CMS
// signature over the file list with the CMS library on mbedTLS, path and
// local CRL checks, SHA-256 of the payload), next to the OpenSSL library
// verifying the same CMS signature against the same root and CRLs and
// hashing the same payload. The package is made once with the openssl
// command line from the test PKI of the build (share/cms-test-pki).
// npuctl runs twice: with SHA-256 on the CPU's instructions when it has
// them (as the tool does), and on mbedTLS alone; the SHA-256 engines are
// also compared alone over the same 8 MiB.
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "digest/sha256.h"
#include "npu_cms_api.h"

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPackageBytes = 8u << 20;

fs::path BuildDir()
{
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The whole file in one read, as npuctl reads a package.
std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// A host tree of its own (log files, local CRL store) and the package in
// it; empty when the package could not be made.
const std::string &Package()
{
    static std::string path;
    static bool tried = false;
    if (tried) {
        return path;
    }
    tried = true;
    const fs::path root = zentra_bench::ScratchDir();
    if (root.empty()) {
        return path;
    }
    setenv("ZENTRA_SYSROOT", root.c_str(), 1);
    fs::create_directories(root / "var/log");
    fs::create_directories(root / "etc");
    const fs::path pki = BuildDir() / "share/cms-test-pki";
    const std::string crl = ReadFile(pki / "rootA.crl.der") + ReadFile(pki / "caA.crl.der") + ReadFile(pki / "caA.der");
    std::ofstream(root / "crl.der", std::ios::binary) << crl;
    std::string payload(kPackageBytes - 8192, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    }
    std::ofstream(root / "payload.bin", std::ios::binary) << payload;
    const std::string script = (BuildDir() / "share/npuctl/sign-upgrade-file.sh").string();
    const std::string helper = (BuildDir() / "bin/cms_pki_helper").string();
    const std::string out = (root / "bench.hpm").string();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/bash", "bash", script.c_str(), pki.c_str(), helper.c_str(), "A", (root / "payload.bin").c_str(),
              (root / "crl.der").c_str(), out.c_str(), "sha256", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        path = out;
    }
    return path;
}

// Arg 1: SHA-256 on the CPU's instructions where it has them; 0: mbedTLS.
void BM_NpuctlVerifyPackage(benchmark::State &state)
{
    npu_digest::Sha256AllowHardware(state.range(0) != 0);
    const std::string &path = Package();
    npu_verified_file file;
    int first = path.empty() ? -1 : npu_validate_file(path.c_str(), &file);
    if (first != 0) {
        std::fprintf(stderr, "npu_validate_file: %d\n%s", first,
                     ReadFile(fs::path(getenv("ZENTRA_SYSROOT")) / "var/log/cardtools_LOG_ERR.log").c_str());
        state.SkipWithError("package not made or not accepted");
        return;
    }
    for (auto _ : state) {
        npu_verified_file verified;
        int ret = npu_validate_file(path.c_str(), &verified);
        benchmark::DoNotOptimize(ret);
        if (ret != 0) {
            state.SkipWithError("verification failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPackageBytes));
    state.SetLabel(npu_digest::Sha256HardwareBlocks() != nullptr ? "cpu sha256" : "mbedtls sha256");
    npu_digest::Sha256AllowHardware(true);
}
BENCHMARK(BM_NpuctlVerifyPackage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t> &Payload()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kPackageBytes);
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<uint8_t>(i * 131 + i / 4093);
        }
        return b;
    }();
    return bytes;
}

// SHA-256 alone: npuctl's engine (Arg as above) and OpenSSL's.
void BM_NpuctlSha256(benchmark::State &state)
{
    npu_digest::Sha256AllowHardware(state.range(0) != 0);
    const std::vector<uint8_t> &data = Payload();
    uint8_t out[npu_digest::kSha256Len];
    for (auto _ : state) {
        npu_digest::Sha256Ctx ctx{};
        (void)npu_digest::Sha256Start(&ctx);
        (void)npu_digest::Sha256Update(&ctx, data.data(), data.size());
        (void)npu_digest::Sha256Finish(&ctx, out);
        npu_digest::Sha256Free(&ctx);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.SetLabel(npu_digest::Sha256HardwareBlocks() != nullptr ? "cpu sha256" : "mbedtls sha256");
    npu_digest::Sha256AllowHardware(true);
}
BENCHMARK(BM_NpuctlSha256)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_OpensslSha256(benchmark::State &state)
{
    const std::vector<uint8_t> &data = Payload();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_OpensslSha256)->Unit(benchmark::kMillisecond);

uint32_t HeadField(const std::string &pkg, int index)
{
    return static_cast<uint32_t>(std::stoul(pkg.substr(static_cast<size_t>(index) * 8, 8), nullptr, 16));
}

// The same work with OpenSSL: read, CMS_verify of the detached signature
// over the file list (root A, the package's CRLs checked), SHA-256 of the
// payload compared with the list's digest text.
bool OpensslVerify(const std::string &path, X509_STORE *store)
{
    const std::string pkg = ReadFile(path);
    const uint32_t listLen = HeadField(pkg, 2);
    const uint32_t sigLen = HeadField(pkg, 4);
    const uint32_t crlLen = HeadField(pkg, 6);
    const size_t payloadAt = 56 + static_cast<size_t>(listLen) + sigLen + crlLen;
    if (payloadAt > pkg.size()) {
        return false;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pkg.data()) + 56 + listLen;
    CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, sigLen);
    BIO *content = BIO_new_mem_buf(pkg.data() + 56, static_cast<int>(listLen));
    bool ok = cms != nullptr && content != nullptr &&
              CMS_verify(cms, nullptr, store, content, nullptr, CMS_BINARY) == 1;
    CMS_ContentInfo_free(cms);
    BIO_free(content);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ok = ok && EVP_Digest(pkg.data() + payloadAt, pkg.size() - payloadAt, digest, &len, EVP_sha256(), nullptr) == 1;
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(two, sizeof(two), "%02x", digest[i]);
        hex += two;
    }
    return ok && pkg.substr(56, listLen).find("SHA256-Digest: " + hex + "\n") != std::string::npos;
}

void BM_OpensslVerifyPackage(benchmark::State &state)
{
    const std::string &path = Package();
    const fs::path pki = BuildDir() / "share/cms-test-pki";
    X509_STORE *store = X509_STORE_new();
    BIO *roots = BIO_new_file((pki / "rootA.pem").c_str(), "r");
    X509 *root = roots != nullptr ? PEM_read_bio_X509(roots, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(roots);
    if (store == nullptr || root == nullptr || X509_STORE_add_cert(store, root) != 1 ||
        X509_STORE_load_file(store, (pki / "crlA.pem").c_str()) != 1) {
        state.SkipWithError("test PKI not found");
        X509_free(root);
        X509_STORE_free(store);
        return;
    }
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    // Code signing is the signer's purpose, as in the CMS library.
    X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
    if (path.empty() || !OpensslVerify(path, store)) {
        state.SkipWithError("package not made or not accepted");
    } else {
        for (auto _ : state) {
            bool ok = OpensslVerify(path, store);
            benchmark::DoNotOptimize(ok);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPackageBytes));
    }
    X509_free(root);
    X509_STORE_free(store);
}
BENCHMARK(BM_OpensslVerifyPackage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    return zentra_bench::RunWithRatios(argc, argv, [](const zentra_bench::RatioReporter &reporter) {
        for (const char *arg : {"1", "0"}) {
            std::string engine = std::string(arg) == "1" ? "CPU SHA-256" : "mbedTLS SHA-256";
            reporter.PrintRatio("package verify (" + engine + ") against OpenSSL",
                                reporter.NameStartingWith(std::string("BM_NpuctlVerifyPackage/") + arg),
                                reporter.NameStartingWith("BM_OpensslVerifyPackage"));
            reporter.PrintRatio("SHA-256 (" + engine + ") against OpenSSL",
                                reporter.NameStartingWith(std::string("BM_NpuctlSha256/") + arg),
                                reporter.NameStartingWith("BM_OpensslSha256"));
        }
    });
}
