// Signature checks with certificate keys through imgcheck's OpenSSL
// callbacks: digests, PKCS#1 v1.5 and PSS signatures made by openssl, key
// size limits, the PSS parameter rule and the self-signed test.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "cms_fixture.h"
#include "cmsvk/cmsvk_callbacks.h"
#include "cmsvk_codec.h"
#include "cmsvk_internal.h"
#include "cmsvk_keys.h"
#include "cmsvk_oid.h"

using cmstest::Bytes;
using cmstest::Cat;
using cmstest::Der;
using cmstest::Pki;

namespace {

// Keeps the DER bytes alive for as long as the certificate decoded from them: the destructor body
// frees the certificate before the der member goes. A failed decode marks the test as failed but
// does not stop it, so cert can still be null afterwards.
struct CertHolder {
    CmsvkX509Cert *cert = nullptr;
    Bytes der;
    explicit CertHolder(Bytes bytes) : der(std::move(bytes))
    {
        uint32_t used = 0;
        EXPECT_EQ(CmsvkX509DecodeCert(der.data(), static_cast<uint32_t>(der.size()), &cert, &used), CMSVK_OK);
    }
    ~CertHolder()
    {
        CmsvkX509FreeCert(cert);
    }
};

uint32_t HashAoid(const std::string &md)
{
    // Names other than sha256 and sha384 fall through to SHA-512.
    return md == "sha256" ? AOID_SHA256 : md == "sha384" ? AOID_SHA384 : AOID_SHA512;
}

// Checks `sig` over `data` with the key of `cert`.
uint32_t Check(const CmsvkX509Cert *cert, uint32_t hash, bool pss, const Bytes &data, const Bytes &sig,
               uint32_t *valid)
{
    // The key info below holds pointers to these two numbers, so they have to live until the
    // verification returns. The return value tells whether the check could run; whether the
    // signature matches is reported separately through valid.
    CmsvkKeyNum e;
    CmsvkKeyNum n;
    if (CmsvkX509ExtractPublicKey(cert, &e, &n) != CMSVK_OK) {
        return CMSVK_ERR_GENERIC;
    }
    CmsvkPubKeyInfo info;
    CmsvkPubKeyInfoReset(&info);
    info.modulus = &n;
    info.exponent = &e;
    info.hashAoid = hash;
    info.signAoid = pss ? AOID_RSASSAPSS : AOID_RSA;
    // For PSS the mask generation uses the same hash as the content, with a 32-byte salt whatever
    // the hash, so the test signatures must be made that way. For PKCS#1 v1.5, 0 and -1 mark the
    // values as not applicable, the same ones CmsvkVerifyInfoInit is expected to set for plain
    // RSA.
    info.mgf1HashAoid = pss ? hash : 0;
    info.saltLen = pss ? 32 : -1;
    CmsvkAsnOcts part{static_cast<uint32_t>(data.size()), 0, 0, 0, data.data()};
    CmsvkAsnOcts s{static_cast<uint32_t>(sig.size()), 0, 0, 0, sig.data()};
    return CmsvkCryptoVerifyQuick(&part, &s, &info, valid);
}

class CryptoTest : public cmstest::CmsTest {};

TEST_F(CryptoTest, Sha256OfAbcMatchesThePublishedVector)
{
    CmsvkMdCtx *md = nullptr;
    ASSERT_EQ(CmsvkMdCreateCtx(&md), CMSVK_OK);
    ASSERT_EQ(CmsvkMdInit(md, AOID_SHA256), CMSVK_OK);
    ASSERT_EQ(CmsvkMdUpdate(md, reinterpret_cast<const uint8_t *>("abc"), 3), CMSVK_OK);
    uint8_t out[64];
    uint32_t outLen = 0;
    // The final call takes the buffer's capacity by pointer, 64 bytes here, and reports the 32 it
    // wrote through outLen.
    const uint32_t size = sizeof(out);
    ASSERT_EQ(CmsvkMdFinal(md, out, &outLen, &size), CMSVK_OK);
    const Bytes expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                            0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(outLen, 32u);
    EXPECT_EQ(Bytes(out, out + outLen), expected);
    CmsvkMdDestoryCtx(md);
}

TEST_F(CryptoTest, DigestCallbacksRefuseWhatTheyCannotDo)
{
    CmsvkMdCtx *md = nullptr;
    ASSERT_EQ(CmsvkMdCreateCtx(&md), CMSVK_OK);
    EXPECT_EQ(CmsvkMdInit(md, 46), CMSVK_ERR_CRYPTO);
    EXPECT_NE(Log().find("invalid algorithm."), std::string::npos);
    EXPECT_NE(Log().find("_cvk_get_openssl_evpmd failed."), std::string::npos);
    // A refused algorithm does not spoil the context: the same one accepts a supported hash
    // afterwards.
    ASSERT_EQ(CmsvkMdInit(md, AOID_SHA512), CMSVK_OK);
    const uint8_t byte = 1;
    // An update of zero bytes counts as an error even with a valid pointer, so callers have to
    // skip empty input themselves.
    EXPECT_EQ(CmsvkMdUpdate(md, &byte, 0), CMSVK_ERR_GENERIC);
    EXPECT_EQ(CmsvkMdCreateCtx(nullptr), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkCryptoVerifyCreateCtx(nullptr), CMSVK_ERR_GENERIC);
    CmsvkMdDestoryCtx(md);
    // Destroying a null context has to be harmless.
    CmsvkCryptoVerifyDestroyCtx(nullptr);
}

TEST_F(CryptoTest, VerifiesOpensslSignaturesOfEveryKeySizeHashAndPadding)
{
    const Bytes content = Pki("content.bin");
    for (const char *key : {"signerA", "signerB", "rootA"}) {
        CertHolder holder(Pki(std::string(key) + ".der"));
        ASSERT_NE(holder.cert, nullptr);
        for (const char *md : {"sha256", "sha384", "sha512"}) {
            for (bool pss : {false, true}) {
                // Builds names such as raw.signerA.sha256.pss, so the three loops need 3 x 3 x 2 =
                // 18 signature files in the test PKI.
                std::string name = std::string("raw.") + key + "." + md + (pss ? ".pss" : ".pkcs1");
                Bytes sig = Pki(name);
                uint32_t valid = 9;
                EXPECT_EQ(Check(holder.cert, HashAoid(md), pss, content, sig, &valid), CMSVK_OK) << name;
                EXPECT_EQ(valid, 1u) << name;
                Bytes changed = content;
                // One flipped bit in the content must give CMSVK_OK with valid 0. A mismatch is an
                // answer, not an error, and a caller that looked only at the return code would
                // miss it.
                changed[100] ^= 0x01;
                EXPECT_EQ(Check(holder.cert, HashAoid(md), pss, changed, sig, &valid), CMSVK_OK) << name;
                EXPECT_EQ(valid, 0u) << name;
                Bytes badSig = sig;
                // The same holds when the content is intact and the signature is damaged.
                badSig[10] ^= 0x80;
                EXPECT_EQ(Check(holder.cert, HashAoid(md), pss, content, badSig, &valid), CMSVK_OK) << name;
                EXPECT_EQ(valid, 0u) << name;
            }
        }
    }
}

TEST_F(CryptoTest, AcceptsASignatureWithoutItsLeadingZero)
{
    // PSS signatures are randomised: sign until one starts with 0x00.
    FILE *f = fopen(cmstest::PkiPath("signerA.key").c_str(), "r");
    ASSERT_NE(f, nullptr);
    EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(key, nullptr);
    const Bytes content = Pki("content.bin");
    Bytes sig(256);
    bool found = false;
    // The top byte is zero roughly once in a few hundred signatures, so 20000 tries make a miss
    // practically impossible while still bounding the loop.
    for (int i = 0; i < 20000 && !found; i++) {
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        EVP_PKEY_CTX *pctx = nullptr;
        // EVP_DigestSign reads len as the buffer's capacity and overwrites it with the length
        // written, so it is set afresh on each turn.
        size_t len = sig.size();
        ASSERT_EQ(EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key), 1);
        // The padding and salt length can be set only after the init call, which creates pctx.
        // That context belongs to md and is released with it. The salt must be 32 because Check
        // verifies with that length.
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32);
        ASSERT_EQ(EVP_DigestSign(md, sig.data(), &len, content.data(), content.size()), 1);
        EVP_MD_CTX_free(md);
        found = sig[0] == 0x00;
    }
    EVP_PKEY_free(key);
    ASSERT_TRUE(found);
    CertHolder holder(Pki("signerA.der"));
    // Dropping the leading zero leaves 255 of 256 bytes, but the same big-endian number, so the
    // signature must still be accepted.
    Bytes shortSig(sig.begin() + 1, sig.end());
    uint32_t valid = 0;
    EXPECT_EQ(Check(holder.cert, AOID_SHA256, true, content, shortSig, &valid), CMSVK_OK);
    EXPECT_EQ(valid, 1u);
}

TEST_F(CryptoTest, RefusesKeysOverFourKilobits)
{
    CertHolder big(Pki("big.der"));
    ASSERT_NE(big.cert, nullptr);
    // 1024 bytes times 8 gives the 8192 bits named in the log message below.
    EXPECT_EQ(big.cert->pubKey.modulus.len, 1024u);
    // Checking a certificate signature with it.
    CertHolder signer(Pki("signerA.der"));
    uint32_t valid = 9;
    // The big key did not make this signature, but that never comes into play: the key's length is
    // refused first, as an error and not as an invalid signature.
    EXPECT_EQ(CmsvkX509PubKeyVerify(&signer.cert->tbs, &signer.cert->signature, &big.cert->pubKey,
                                    &signer.cert->sigAlgo, &valid),
              CMSVK_ERR_PARAM);
    EXPECT_NE(Log().find("Unsupported key length 8192"), std::string::npos) << Log();
    // Signing a signer info with it.
    CmsvkKeyNum e;
    CmsvkKeyNum n;
    // Extracting the key for a signer info refuses it too, under a different code.
    EXPECT_EQ(CmsvkX509ExtractPublicKey(big.cert, &e, &n), CMSVK_ERR_CERT_CLASH);
}

TEST_F(CryptoTest, TellsSelfSignedCertificates)
{
    CertHolder rootA(Pki("rootA.der"));
    CertHolder rootB(Pki("rootB.der"));
    CertHolder ca(Pki("caA.der"));
    uint32_t flag = 9;
    EXPECT_EQ(CmsvkX509IsSelfSigned(rootA.cert, &flag), CMSVK_OK);
    EXPECT_EQ(flag, 1u);
    // A positive answer is recorded by pointing the certificate's issuer at itself.
    EXPECT_EQ(rootA.cert->issuerCert, rootA.cert);
    EXPECT_EQ(CmsvkX509IsSelfSigned(rootB.cert, &flag), CMSVK_OK);  // PSS-signed
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(CmsvkX509IsSelfSigned(ca.cert, &flag), CMSVK_OK);
    EXPECT_EQ(flag, 0u);

    // Same subject and issuer, but a signature that does not verify.
    Bytes broken = Pki("rootA.der");
    // The signature value is the last element of a certificate, so the fifth byte from the end
    // lies inside it. Names and structure stay intact and decoding still succeeds.
    broken[broken.size() - 5] ^= 0x01;
    CertHolder fake(broken);
    EXPECT_EQ(CmsvkX509IsSelfSigned(fake.cert, &flag), CMSVK_OK);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(fake.cert->issuerCert, nullptr);
    // Once recorded, the answer needs no signature check.
    fake.cert->issuerCert = fake.cert;
    EXPECT_EQ(CmsvkX509IsSelfSigned(fake.cert, &flag), CMSVK_OK);
    EXPECT_EQ(flag, 1u);
}

// An algorithm identifier for RSASSA-PSS with SHA-256 and MGF1-SHA-256;
// salt < 0 leaves the salt length out.
Bytes PssAlgo(int salt, bool withParams = true)
{
    // The parts are built from the inside out, because each enclosing element needs the finished
    // length of its contents. Without parameters the identifier holds the OID alone and salt is
    // ignored.
    const Bytes pssOid = Der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A});
    if (!withParams) {
        return Der(0x30, pssOid);
    }
    const Bytes sha256 = Der(0x30, Cat({Der(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}),
                                        Der(0x05, {})}));
    const Bytes mgf1 = Der(0x30, Cat({Der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x08}), sha256}));
    Bytes params = Cat({Der(0xA0, sha256), Der(0xA1, mgf1)});
    if (salt >= 0) {
        // A salt of 32 becomes the integer 02 01 20, wrapped as A2 03 02 01 20. A single octet
        // holds salts up to 127; from 128 on, DER would read the integer as negative.
        params = Cat({params, Der(0xA2, Der(0x02, {static_cast<uint8_t>(salt)}))});
    }
    return Der(0x30, Cat({pssOid, Der(0x30, params)}));
}

Bytes RsaAlgo()
{
    return Der(0x30, Cat({Der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}), Der(0x05, {})}));
}

// Works like CertHolder for a single algorithm identifier, except that the decoded record is
// released with one CmsvkFree. If decoding fails, algo stays null.
struct AlgoHolder {
    Bytes der;
    CmsvkX509AlgoPssIdentifier *algo = nullptr;
    explicit AlgoHolder(Bytes bytes) : der(std::move(bytes))
    {
        void *rec = nullptr;
        uint32_t used = 0;
        EXPECT_EQ(CmsvkAsnDecode(der.data(), static_cast<uint32_t>(der.size()), &g_itemCmsvkX509AlgoPssIdentifier, 0,
                                 &rec, &used),
                  CMSVK_OK);
        algo = static_cast<CmsvkX509AlgoPssIdentifier *>(rec);
    }
    ~AlgoHolder()
    {
        CmsvkFree(algo);
    }
};

TEST_F(CryptoTest, PssKeysLimitTheSignaturesTheyAccept)
{
    // The key's own salt length acts as a minimum: with 32, a signature using 20 is refused, while
    // 32 and 48 pass. A plain RSA signature is refused because the key is restricted to PSS.
    AlgoHolder key(PssAlgo(32));
    struct Case {
        Bytes sig;
        uint32_t code;
    };
    const Case cases[] = {
        {PssAlgo(20), CMSVK_ERR_PSS_PARAMS},
        {PssAlgo(32), CMSVK_OK},
        {PssAlgo(48), CMSVK_OK},
        {PssAlgo(-1), CMSVK_ERR_PSS_PARAMS},  // default 20
        {RsaAlgo(), CMSVK_ERR_PSS_PARAMS},
    };
    for (const Case &c : cases) {
        AlgoHolder sig(c.sig);
        EXPECT_EQ(CmsvkCheckAlgoPara(key.algo, sig.algo), c.code);
    }
    // Keys without parameters, and plain RSA keys, take any.
    AlgoHolder bare(PssAlgo(0, false));
    AlgoHolder rsa(RsaAlgo());
    // This is the salt that the restricted key above turned down, so its acceptance here comes
    // from the key alone.
    AlgoHolder salt20(PssAlgo(20));
    EXPECT_EQ(CmsvkCheckAlgoPara(bare.algo, salt20.algo), CMSVK_OK);
    EXPECT_EQ(CmsvkCheckAlgoPara(rsa.algo, salt20.algo), CMSVK_OK);
    EXPECT_EQ(CmsvkCheckAlgoPara(rsa.algo, rsa.algo), CMSVK_OK);
}

TEST_F(CryptoTest, PssDefaultsApplyWhenParametersAreLeftOut)
{
    AlgoHolder noSalt(PssAlgo(-1));
    CmsvkPubKeyInfo info;
    CmsvkPubKeyInfoReset(&info);
    ASSERT_EQ(CmsvkVerifyInfoInit(AOID_RSASSAPSS, noSalt.algo, &info), CMSVK_OK);
    EXPECT_EQ(info.signAoid, AOID_RSASSAPSS);
    EXPECT_EQ(info.mgf1HashAoid, AOID_SHA256);
    // Only the salt length was left out, so it takes the default of 20, while the mask-generation
    // hash still comes from the parameters given.
    EXPECT_EQ(info.saltLen, 20);
    EXPECT_EQ(info.trailerField, 1);
    AlgoHolder rsa(RsaAlgo());
    // The info is reused without a reset and still holds the PSS values. The initialisation must
    // overwrite them, or a salt length of 20 would carry over into a plain RSA check.
    ASSERT_EQ(CmsvkVerifyInfoInit(AOID_RSA, rsa.algo, &info), CMSVK_OK);
    EXPECT_EQ(info.mgf1HashAoid, 0u);
    EXPECT_EQ(info.saltLen, -1);
    EXPECT_EQ(info.trailerField, -1);
    // No mask-generation hash at all (all defaults, SHA-1): not supported.
    AlgoHolder bare(PssAlgo(0, false));
    EXPECT_EQ(CmsvkVerifyInfoInit(AOID_RSASSAPSS, bare.algo, &info), CMSVK_ERR_ALGO);
}

}  // namespace
