// What the openssl command line cannot do for the test PKI:
//   pki_helper imprint <cms.der> <sha256|sha384|sha512>
//       prints the hex digest of the first signer's signature value (the
//       message imprint of its time-stamp request);
//   pki_helper attach <cms.der> <token.der> <out.der>
//       adds the time-stamp token as the first signer's unsigned attribute;
//   pki_helper fakekey <bits> <out.der>
//       writes an RSA public key of the given size (no private half exists:
//       for tests of key-size limits only).
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/helper_cli.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The old content of out is replaced. An empty file is a success with no bytes, so the callers
// find out when they parse.
bool ReadFile(const char *path, Bytes &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFile(const char *path, const unsigned char *data, size_t len)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(len));
    // Closing flushes what is still buffered, so the stream is tested after it; an earlier test
    // could miss a full disk.
    out.close();
    if (!out) {
        fprintf(stderr, "cms_pki_helper: %s: write failed\n", path);
        return false;
    }
    return true;
}

// Gives null when the file cannot be read or does not parse. The caller owns the result and
// releases it with CMS_ContentInfo_free.
CMS_ContentInfo *LoadCms(const char *path, Bytes &der)
{
    if (!ReadFile(path, der)) {
        return nullptr;
    }
    // The parser moves the pointer it is given past what it has read, so it gets a separate one.
    const unsigned char *p = der.data();
    return d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
}

// The result belongs to cms and is valid as long as cms is, so it must not be freed on its own. It
// is null when there is no signer list or the list is empty.
CMS_SignerInfo *FirstSigner(CMS_ContentInfo *cms)
{
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    return signers == nullptr || sk_CMS_SignerInfo_num(signers) < 1 ? nullptr : sk_CMS_SignerInfo_value(signers, 0);
}

int Imprint(const char *cmsPath, const char *digest)
{
    Bytes der;
    CMS_ContentInfo *cms = LoadCms(cmsPath, der);
    CMS_SignerInfo *si = cms == nullptr ? nullptr : FirstSigner(cms);
    const EVP_MD *md = EVP_get_digestbyname(digest);
    // An unreadable file, a message without signers and an unknown digest name end here alike,
    // before anything is printed.
    if (si == nullptr || md == nullptr) {
        fprintf(stderr, "imprint: cannot read %s\n", cmsPath);
        return 1;
    }
    ASN1_OCTET_STRING *sig = CMS_SignerInfo_get0_signature(si);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLen = 0;
    // What is hashed is the signature value itself, not the signed content, because a signature
    // time-stamp vouches for the signature. With sha256 outLen becomes 32 and the loop prints 64
    // hex digits.
    if (EVP_Digest(ASN1_STRING_get0_data(sig), static_cast<size_t>(ASN1_STRING_length(sig)), out, &outLen, md,
                   nullptr) != 1) {
        return 1;
    }
    for (unsigned int i = 0; i < outLen; i++) {
        printf("%02x", out[i]);
    }
    printf("\n");
    // sig and si point into cms, so it is freed after their last use.
    CMS_ContentInfo_free(cms);
    return 0;
}

int Attach(const char *cmsPath, const char *tokenPath, const char *outPath)
{
    Bytes der;
    Bytes token;
    CMS_ContentInfo *cms = LoadCms(cmsPath, der);
    CMS_SignerInfo *si = cms == nullptr ? nullptr : FirstSigner(cms);
    // The token file is read only once a signer has been found.
    if (si == nullptr || !ReadFile(tokenPath, token)) {
        fprintf(stderr, "attach: cannot read inputs\n");
        return 1;
    }
    // The token goes in as a finished SEQUENCE with its own header. Unsigned attributes lie
    // outside what the signer signed, so adding one leaves the signature value valid.
    if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.data(),
                                      static_cast<int>(token.size())) != 1) {
        fprintf(stderr, "attach: cannot add the token\n");
        return 1;
    }
    // A null pointer makes the encoder allocate the buffer, which is then ours to release with
    // OPENSSL_free.
    unsigned char *out = nullptr;
    int len = i2d_CMS_ContentInfo(cms, &out);
    // A failed encoding gives a length that is not positive, and then no output file is opened.
    bool ok = len > 0 && WriteFile(outPath, out, static_cast<size_t>(len));
    OPENSSL_free(out);
    CMS_ContentInfo_free(cms);
    return ok ? 0 : 1;
}

// SubjectPublicKeyInfo for rsaEncryption by hand: the modulus is an odd
// number of the requested size, the exponent 65537.
Bytes Der(unsigned char tag, const Bytes &content)
{
    Bytes out{tag};
    size_t n = content.size();
    // Lengths below 128 take one octet. Longer ones take a count octet and then the length,
    // highest octet first: 300 is 0x012C and becomes 82 01 2C.
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes len;
        for (size_t v = n; v != 0; v >>= 8) {
            len.insert(len.begin(), static_cast<unsigned char>(v & 0xFF));
        }
        out.push_back(static_cast<unsigned char>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// A key size of the command line: digits only, 16 to 16384 bits.
bool KeyBits(const char *text, long *bits)
{
    return testsupport::ParseNumber(text, 16, 16384, bits);
}

int FakeKey(long keyBits, const char *outPath)
{
    size_t bytes = static_cast<size_t>(keyBits) / 8;
    // One octet more than the key size, for the leading zero. For 2048 bits that is 257 octets,
    // with 256 the index of the last.
    Bytes modulus(bytes + 1, 0xA5);
    modulus[0] = 0x00;
    // The set top bit gives the number its full size. It would also make a DER INTEGER negative,
    // which the zero in front prevents. The minimum of 16 bits keeps this octet apart from the
    // last one, which must be odd.
    modulus[1] = 0xC3;
    modulus[bytes] = 0x01 | 0xA5;
    // The inner sequence is the modulus followed by the exponent. The exponent starts with 0x01,
    // so it needs no zero in front.
    Bytes rsaKey = Der(0x30, [&] {
        Bytes c = Der(0x02, modulus);
        Bytes e = Der(0x02, {0x01, 0x00, 0x01});
        c.insert(c.end(), e.begin(), e.end());
        return c;
    }());
    Bytes algo = Der(0x30, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00});
    // A BIT STRING begins with the number of unused bits in its last octet, here none.
    Bytes bits{0x00};
    bits.insert(bits.end(), rsaKey.begin(), rsaKey.end());
    Bytes spki = algo;
    Bytes bitString = Der(0x03, bits);
    spki.insert(spki.end(), bitString.begin(), bitString.end());
    Bytes out = Der(0x30, spki);
    return WriteFile(outPath, out.data(), out.size()) ? 0 : 1;
}

}  // namespace

// The stream is a parameter because the help request and the wrong command line share this text.
static void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: cms_pki_helper imprint CMS.der DIGEST\n"
                 "       cms_pki_helper attach CMS.der TOKEN.der OUT.der\n"
                 "       cms_pki_helper fakekey BITS OUT.der\n"
                 "imprint writes the digest a time-stamp token must cover, attach adds the token\n"
                 "to the signature, fakekey writes a public key of BITS bits that is no key.\n");
}

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    // The argument count is tested first in each condition, so argv is not read past its end.
    if (argc == 4 && strcmp(argv[1], "imprint") == 0) {
        return Imprint(argv[2], argv[3]);
    }
    if (argc == 5 && strcmp(argv[1], "attach") == 0) {
        return Attach(argv[2], argv[3], argv[4]);
    }
    // A size that KeyBits refuses makes the condition false, so it ends in the usage error below
    // just like an unknown command.
    if (long bits = 0; argc == 4 && strcmp(argv[1], "fakekey") == 0 && KeyBits(argv[2], &bits)) {
        return FakeKey(bits, argv[3]);
    }
    return testsupport::BadCommandLine(Usage);
}
