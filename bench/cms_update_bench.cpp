// bench-links: cmsvk imgcheck_callbacks
//
// Hashing throughput of CmsvkVerifyDetachSignatureUpdate on a 256 MiB
// stream (64 KiB pieces, the test PKI's signature prepared by Begin), next
// to OpenSSL's own SHA-256 over the same stream on this machine.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cmsvk/cmsvk.h"

// Measures how fast a detached signature check takes in its content, and the same amount of data
// through OpenSSL's SHA-256 as the yardstick. The context is created once and given a certificate
// and a revocation list; then each iteration runs Begin, the Update calls over the whole stream,
// and Final. Both benchmarks feed one shared piece repeatedly, so the stream never exists in
// memory as a whole. main compares their times per iteration.
extern "C" uint32_t CmsvkVerifyDetachSignatureBegin(CmsvkVrfCtx *, const uint8_t *, uint32_t);
// C linkage leaves parameter types out of the symbol name, so a declaration that differs from the
// library's definition would still link.
extern "C" uint32_t CmsvkVerifyDetachSignatureUpdate(CmsvkVrfCtx *, const uint8_t *, uint32_t);
extern "C" uint32_t CmsvkVerifyDetachSignatureFinal(CmsvkVrfCtx *, uint32_t *);
extern "C" uint32_t CmsvkVerifyAddCert(CmsvkVrfCtx *, const uint8_t *, uint32_t);
extern "C" uint32_t CmsvkVerifyAddCrl(CmsvkVrfCtx *, const uint8_t *, uint32_t);

namespace {

constexpr size_t kStream = 256u << 20;
// The stream is 4096 pieces. It must remain a whole multiple of the piece, or the loops would hash
// more than the byte count they report.
constexpr size_t kPiece = 64u << 10;

std::vector<uint8_t> ReadPki(const std::string &name)
{
    // Goes two levels up from the executable, so a program at /x/bin/prog reads
    // /x/share/cms-test-pki whatever the working folder is. A file that can not be opened yields
    // an empty vector.
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    std::ifstream in(dir / "share/cms-test-pki" / name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The library's messages go to a throw-away host tree, never to /var/log;
// the tree is the program's scratch folder, removed when it ends.
class PrivateLogTree {
public:
    // Whether the messages have a private tree to go to.
    static bool Enter()
    {
        // Runs once and keeps its answer, so a failure holds for later calls too. It has to come
        // before the first library call of the benchmark.
        static const bool ok = [] {
            const std::string &root = zentra_bench::ScratchDir();
            if (root.empty()) {
                return false;
            }
            std::error_code ec;
            std::filesystem::create_directories(root + "/var/log/upgradetool", ec);
            // The error code is tested rather than the return value, which is also false when the
            // folders already exist.
            return !ec && setenv("ZENTRA_SYSROOT", root.c_str(), 1) == 0;
        }();
        return ok;
    }
};

const std::vector<uint8_t> &Piece()
{
    static std::vector<uint8_t> piece(kPiece, 0x5A);
    return piece;
}

void BM_CmsUpdateSha256(benchmark::State &state)
{
    if (!PrivateLogTree::Enter()) {
        state.SkipWithError("no private log tree");
        return;
    }
    std::vector<uint8_t> root = ReadPki("rootA.pem");
    std::vector<uint8_t> crl = ReadPki("crlA.pem");
    std::vector<uint8_t> sig = ReadPki("sigA.der");
    CmsvkCreateCtxParams params{};
    params.size = CMSVK_CREATE_PARAMS_SIZE;
    CmsvkVrfCtx *ctx = nullptr;
    // The order matters: a failed creation stops the chain before the context is used. The
    // signature is tested here because it is first handed over inside the loop.
    if (sig.empty() || CmsvkVerifyCreateCtx(&ctx, &params) != 0 ||
        CmsvkVerifyAddCert(ctx, root.data(), static_cast<uint32_t>(root.size())) != 0 ||
        CmsvkVerifyAddCrl(ctx, crl.data(), static_cast<uint32_t>(crl.size())) != 0) {
        state.SkipWithError("test PKI not found");
        return;
    }
    for (auto _ : state) {
        // Begin is needed anew for each pass but is kept out of the time, while Final is timed
        // with the updates.
        state.PauseTiming();
        if (CmsvkVerifyDetachSignatureBegin(ctx, sig.data(), static_cast<uint32_t>(sig.size())) != 0) {
            state.SkipWithError("Begin failed");
            // Leaves the loop rather than the function, so the context is still freed below.
            break;
        }
        state.ResumeTiming();
        for (size_t done = 0; done < kStream; done += kPiece) {
            CmsvkVerifyDetachSignatureUpdate(ctx, Piece().data(), kPiece);
        }
        uint32_t valid = 0;
        CmsvkVerifyDetachSignatureFinal(ctx, &valid);
        benchmark::DoNotOptimize(valid);
    }
    // Two iterations make 2 x 268435456 = 536870912 bytes, from which the library derives the
    // rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStream));
    CmsvkVrfCtxFree(ctx);
}
BENCHMARK(BM_CmsUpdateSha256)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OpensslSha256(benchmark::State &state)
{
    for (auto _ : state) {
        // Creating and freeing the digest context is timed here, unlike Begin above, but it
        // happens once per 256 MiB.
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
        for (size_t done = 0; done < kStream; done += kPiece) {
            EVP_DigestUpdate(md, Piece().data(), kPiece);
        }
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(md, out, &len);
        EVP_MD_CTX_free(md);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStream));
}
BENCHMARK(BM_OpensslSha256)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char **argv)
{
    return zentra_bench::RunWithRatios(argc, argv, [](const zentra_bench::RatioReporter &reporter) {
        // The fixed iteration count adds a suffix to the run names, hence the lookup by prefix. If
        // a filter left one benchmark out, its name comes back empty, Find returns null and no
        // line is printed.
        reporter.PrintRatio("CMS update hashing against OpenSSL SHA-256",
                            reporter.NameStartingWith("BM_CmsUpdateSha256"), reporter.NameStartingWith("BM_OpensslSha256"));
    });
}
