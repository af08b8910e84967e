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

#include "cmsvk/cmsvk.h"

extern "C" uint32_t CmsvkVerifyDetachSignatureBegin(CmsvkVrfCtx *, const uint8_t *, uint32_t);
extern "C" uint32_t CmsvkVerifyDetachSignatureUpdate(CmsvkVrfCtx *, const uint8_t *, uint32_t);
extern "C" uint32_t CmsvkVerifyDetachSignatureFinal(CmsvkVrfCtx *, uint32_t *);
extern "C" uint32_t CmsvkVerifyAddCert(CmsvkVrfCtx *, const uint8_t *, uint32_t);
extern "C" uint32_t CmsvkVerifyAddCrl(CmsvkVrfCtx *, const uint8_t *, uint32_t);

namespace {

constexpr size_t kStream = 256u << 20;
constexpr size_t kPiece = 64u << 10;

std::vector<uint8_t> ReadPki(const std::string &name)
{
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    std::ifstream in(dir / "share/cms-test-pki" / name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The library's messages go to a throw-away host tree, never to /var/log;
// the tree is removed when the program ends.
class PrivateLogTree {
public:
    // Whether the messages have a private tree to go to.
    static bool Enter()
    {
        static PrivateLogTree tree;
        return tree.ok_;
    }

private:
    PrivateLogTree()
    {
        char tmpl[] = "/tmp/cms_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            return;
        }
        root_ = tmpl;
        std::error_code ec;
        std::filesystem::create_directories(root_ + "/var/log/upgradetool", ec);
        ok_ = !ec && setenv("ZENTRA_SYSROOT", root_.c_str(), 1) == 0;
    }
    ~PrivateLogTree()
    {
        if (!root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }

    std::string root_;
    bool ok_ = false;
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
    if (sig.empty() || CmsvkVerifyCreateCtx(&ctx, &params) != 0 ||
        CmsvkVerifyAddCert(ctx, root.data(), static_cast<uint32_t>(root.size())) != 0 ||
        CmsvkVerifyAddCrl(ctx, crl.data(), static_cast<uint32_t>(crl.size())) != 0) {
        state.SkipWithError("test PKI not found");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (CmsvkVerifyDetachSignatureBegin(ctx, sig.data(), static_cast<uint32_t>(sig.size())) != 0) {
            state.SkipWithError("Begin failed");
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStream));
    CmsvkVrfCtxFree(ctx);
}
BENCHMARK(BM_CmsUpdateSha256)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OpensslSha256(benchmark::State &state)
{
    for (auto _ : state) {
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

BENCHMARK_MAIN();
