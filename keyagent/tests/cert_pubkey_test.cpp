// Public keys of the certificate import compared by their DER encoding in
// fixed buffers.
#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "certcmd/cert_op.h"
#include "test_pki.h"

namespace {

using keyagent::certcmd::ComparePubKeys;
using keyagent::certcmd::EvpKeyPtr;
using keyagent::certcmd::kPubKeyDerMax;
using keyagent::certcmd::RsaKeyToBytes;

EvpKeyPtr ReadKey(const std::string &name)
{
    FILE *f = fopen(katest::PkiFile(name).c_str(), "r");
    EVP_PKEY *key = f == nullptr ? nullptr : PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    if (f != nullptr) {
        fclose(f);
    }
    return EvpKeyPtr(key);
}

// A public RSA key with a modulus of the given size; no primes are needed
// to encode it.
EvpKeyPtr PublicKeyOfBits(int bits)
{
    BIGNUM *n = BN_new();
    BIGNUM *e = BN_new();
    BN_set_bit(n, bits - 1);
    BN_set_bit(n, 0);
    BN_set_word(e, 65537);
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) == 1) {
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return EvpKeyPtr(key);
}

TEST(CertPubKeys, EqualOnlyForTheSameKey)
{
    EvpKeyPtr leaf = ReadKey("leaf.key");
    EvpKeyPtr leafAgain = ReadKey("leaf.key");
    EvpKeyPtr other = ReadKey("inter.key");
    ASSERT_TRUE(leaf && leafAgain && other);
    EXPECT_TRUE(ComparePubKeys(leaf.get(), leafAgain.get()));
    EXPECT_FALSE(ComparePubKeys(leaf.get(), other.get()));
    EXPECT_FALSE(ComparePubKeys(leaf.get(), nullptr));
}

TEST(CertPubKeys, KeyWhoseEncodingDoesNotFitIsRefused)
{
    EvpKeyPtr largest = PublicKeyOfBits(8192);
    EvpKeyPtr tooLarge = PublicKeyOfBits(9000);
    ASSERT_TRUE(largest && tooLarge);
    std::array<unsigned char, kPubKeyDerMax> buf{};
    buf.fill(0xAB);
    int len = 0;
    EXPECT_EQ(RsaKeyToBytes(largest.get(), &buf, &len), 0);
    EXPECT_GT(len, 1000);
    EXPECT_EQ(RsaKeyToBytes(tooLarge.get(), &buf, &len), 918);
    // The same oversized key never compares equal to itself.
    EXPECT_FALSE(ComparePubKeys(tooLarge.get(), tooLarge.get()));
    EXPECT_TRUE(ComparePubKeys(largest.get(), largest.get()));
}

}  // namespace
