// Certificates, CRLs and signatures of the test PKI through the decoders:
// DER and PEM, Base64, names, and the limits of streams and lists.
#include "cms_fixture.h"
#include "cmsvk/cmsvk_callbacks.h"
#include "cmsvk_codec.h"
#include "cmsvk_internal.h"
#include "cmsvk_x509.h"

using cmstest::Bytes;
using cmstest::Pki;
using cmstest::Text;

namespace {

// Decoded lists released by their holder.
struct Decoded {
    CmsvkList certs{};
    CmsvkList crls{};
    // Frees the certificates and CRLs at the end of the scope, also when an ASSERT leaves the test
    // early. A copy of this struct would free them a second time, so it is passed by reference.
    ~Decoded()
    {
        CmsvkListFree(&certs, CmsvkX509FreeCert);
        CmsvkListFree(&crls, CmsvkX509FreeCrl);
    }
    CmsvkX509Cert *Cert(int i) const
    {
        // The list items are untyped pointers, and the cast holds because certificates and CRLs
        // sit in separate lists. There is no range check: i must be below the count.
        return static_cast<CmsvkX509Cert *>(certs.items[i]);
    }
    CmsvkX509Crl *Crl(int i) const
    {
        return static_cast<CmsvkX509Crl *>(crls.items[i]);
    }
};

// Renders a name so that tests can compare it with plain text. A failed conversion yields a marker
// string, which then shows up in the test output beside the expected name.
std::string NameText(const CmsvkX509Name &name)
{
    char *text = nullptr;
    uint32_t len = 0;
    if (CmsvkConvertFromX509Name(&name, &text, &len) != CMSVK_OK) {
        return "<fails>";
    }
    // The library allocates the text, so it is copied by its reported length and then released
    // with CmsvkFree.
    std::string out(text, len);
    CmsvkFree(text);
    return out;
}

Bytes Repeat(const Bytes &b, int n)
{
    Bytes out;
    for (int i = 0; i < n; i++) {
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

class X509CodecTest : public cmstest::CmsCtxTest {
protected:
    // A null list tells the decoder that this kind is not wanted. Several tests pass a temporary
    // as input and read the result afterwards, so decoded items must not depend on the caller's
    // bytes.
    uint32_t Decode(const Bytes &in, Decoded &d, bool wantCerts = true, bool wantCrls = true)
    {
        return CmsvkDecodeCertCrl(ctx_, in.data(), static_cast<uint32_t>(in.size()), wantCerts ? &d.certs : nullptr,
                                  wantCrls ? &d.crls : nullptr);
    }
};

TEST_F(X509CodecTest, CertificatesDecodeAlikeFromPemAndDer)
{
    for (const char *name : {"rootA", "rootB", "caA", "caB", "signerA", "signerB", "tsaA", "tsaB"}) {
        Decoded der;
        Decoded pem;
        ASSERT_EQ(Decode(Pki(std::string(name) + ".der"), der), CMSVK_OK) << name;
        ASSERT_EQ(Decode(Pki(std::string(name) + ".pem"), pem), CMSVK_OK) << name;
        ASSERT_EQ(der.certs.count, 1) << name;
        ASSERT_EQ(pem.certs.count, 1) << name;
        const CmsvkX509Cert *a = der.Cert(0);
        const CmsvkX509Cert *b = pem.Cert(0);
        // Comparing the raw bytes shows that the PEM path recovers the exact encoding, which
        // signature checks depend on, and not just equal fields.
        EXPECT_EQ(Bytes(a->der, a->der + a->derLen), Bytes(b->der, b->der + b->derLen)) << name;
        EXPECT_EQ(NameText(a->subject), NameText(b->subject)) << name;
        // The list holds the only reference, so freeing the list releases the certificate.
        EXPECT_EQ(a->refCount, 1);
    }
}

TEST_F(X509CodecTest, ReadsTheFieldsVerificationNeeds)
{
    Decoded d;
    ASSERT_EQ(Decode(Pki("signerA.der"), d), CMSVK_OK);
    const CmsvkX509Cert *signer = d.Cert(0);
    EXPECT_EQ(NameText(signer->subject), "C=XX,O=Org1,CN=Signer1");
    EXPECT_EQ(NameText(signer->issuer), "C=XX,O=Zentra Test,CN=Test CA A");
    ASSERT_EQ(signer->serial.len, 1u);
    EXPECT_EQ(signer->serial.data[0], 32);
    EXPECT_EQ(signer->ext.ca, 0);
    EXPECT_EQ(signer->ext.keyUsage.value, CMSVK_KU_DIGITAL_SIGNATURE);
    EXPECT_TRUE(CmsvkCertHasKeyUsage(signer, CMSVK_KU_DIGITAL_SIGNATURE));
    // Code signing is listed first, time stamping second.
    EXPECT_EQ(signer->ext.extKeyUsage, CMSVK_EKU_CODE_SIGNING);
    // A 2048-bit modulus has its top bit set, so DER puts a zero octet in front to keep the
    // INTEGER positive. A length of 256 and not 257 shows that this octet is dropped. The 4096-bit
    // root below gives 512 in the same way.
    EXPECT_EQ(signer->pubKey.modulus.len, 256u);
    // The outer SEQUENCE header takes four bytes, 30 82 and two length octets. The signed part
    // starts right behind it and includes its own header, because the signature covers that too.
    EXPECT_EQ(signer->tbs.data, signer->der + 4);

    Decoded ca;
    ASSERT_EQ(Decode(Pki("caA.der"), ca), CMSVK_OK);
    EXPECT_EQ(ca.Cert(0)->ext.ca, 1);
    EXPECT_TRUE(CmsvkCertHasKeyUsage(ca.Cert(0), CMSVK_KU_KEY_CERT_SIGN | CMSVK_KU_CRL_SIGN));
    Decoded tsa;
    ASSERT_EQ(Decode(Pki("tsaA.der"), tsa), CMSVK_OK);
    EXPECT_EQ(tsa.Cert(0)->ext.extKeyUsage, CMSVK_EKU_TIME_STAMPING);
    Decoded root;
    ASSERT_EQ(Decode(Pki("rootA.der"), root), CMSVK_OK);
    EXPECT_EQ(root.Cert(0)->pubKey.modulus.len, 512u);
}

// Key usages of one and two octets: the tested bits come from the first
// octet only, whatever the second holds.
struct KeyUsageCase {
    const char *cert;
    // The octets read as one big-endian number: 0x08, 0x80 gives 0x0880, while 0x00, 0x80 gives
    // 0x80. The number alone therefore cannot tell how many octets there were.
    uint32_t value;
    uint32_t present;  // CMSVK_KU_* bits the certificate has
    uint32_t absent;   // and those it has not
};

TEST_F(X509CodecTest, TestsKeyUsageBitsOnTheFirstOctet)
{
    const KeyUsageCase cases[] = {
        {"signerA.der", 0x80, CMSVK_KU_DIGITAL_SIGNATURE, CMSVK_KU_KEY_CERT_SIGN | CMSVK_KU_CRL_SIGN},
        {"caA.der", 0x86, CMSVK_KU_DIGITAL_SIGNATURE | CMSVK_KU_KEY_CERT_SIGN | CMSVK_KU_CRL_SIGN, 0},
        // keyAgreement + decipherOnly: 0x08, 0x80.
        {"signerKA.der", 0x0880, 0, CMSVK_KU_DIGITAL_SIGNATURE | CMSVK_KU_KEY_CERT_SIGN | CMSVK_KU_CRL_SIGN},
        // keyCertSign + cRLSign + decipherOnly: 0x06, 0x80.
        {"caKU.der", 0x0680, CMSVK_KU_KEY_CERT_SIGN | CMSVK_KU_CRL_SIGN, CMSVK_KU_DIGITAL_SIGNATURE},
        // decipherOnly alone: 0x00, 0x80, the same number as digitalSignature.
        {"decipherOnly.der", 0x80, 0, CMSVK_KU_DIGITAL_SIGNATURE},
    };
    for (const KeyUsageCase &c : cases) {
        Decoded d;
        ASSERT_EQ(Decode(Pki(c.cert), d), CMSVK_OK) << c.cert;
        const CmsvkX509Cert *cert = d.Cert(0);
        EXPECT_EQ(cert->ext.keyUsage.value, c.value) << c.cert;
        // A case without expected bits has nothing to ask for, and a query with an empty mask
        // would prove nothing.
        if (c.present != 0) {
            EXPECT_TRUE(CmsvkCertHasKeyUsage(cert, c.present)) << c.cert;
        }
        // Absent bits are asked for one at a time, so each one must be refused by itself. A
        // combined mask could be refused because of just one of them.
        for (uint32_t bit : {CMSVK_KU_DIGITAL_SIGNATURE, CMSVK_KU_KEY_CERT_SIGN, CMSVK_KU_CRL_SIGN}) {
            if ((c.absent & bit) != 0) {
                EXPECT_FALSE(CmsvkCertHasKeyUsage(cert, bit)) << c.cert << " bit " << bit;
            }
        }
    }
}

TEST_F(X509CodecTest, RefusesVersionOneCertificatesAndOverfullCrls)
{
    Bytes v1 = Pki("v1.der");
    CmsvkX509Cert *cert = nullptr;
    uint32_t used = 0;
    // A version 1 certificate leaves out the version field, and the decoder reports its absence as
    // a broken sequence. The output stays null, so there is nothing to free.
    EXPECT_EQ(CmsvkX509DecodeCert(v1.data(), static_cast<uint32_t>(v1.size()), &cert, &used), CMSVK_ERR_DER_SEQUENCE);
    EXPECT_EQ(cert, nullptr);

    // The limit is 20 revoked entries. The CRL with 21 is refused as a whole and not cut short,
    // since a shortened list would silently miss a revocation. The one with 20 decodes completely.
    Bytes crl21 = Pki("caA21.crl.der");
    CmsvkX509Crl *crl = nullptr;
    EXPECT_EQ(CmsvkX509DecodeCrl(crl21.data(), static_cast<uint32_t>(crl21.size()), &crl, &used),
              CMSVK_ERR_DER_SEQUENCE);
    EXPECT_EQ(crl, nullptr);

    Bytes crl20 = Pki("caA20.crl.der");
    ASSERT_EQ(CmsvkX509DecodeCrl(crl20.data(), static_cast<uint32_t>(crl20.size()), &crl, &used), CMSVK_OK);
    EXPECT_EQ(crl->revoked.count, 20u);
    // The field keeps the encoded value, which is one less than the version's name: 0 stands for
    // v1 and 1 for v2.
    EXPECT_EQ(crl->version, 1);  // v2
    EXPECT_EQ(crl->ext.crlNumber, 1);
    EXPECT_EQ(crl->revoked.elems[0].reason, 1);  // keyCompromise
    EXPECT_EQ(NameText(crl->issuer), "C=XX,O=Zentra Test,CN=Test CA A");
    // This CRL came straight from the decoder and is in no Decoded holder, so it is freed by hand.
    CmsvkX509FreeCrl(crl);
}

TEST_F(X509CodecTest, DecodesSignaturesAsDerAndPem)
{
    Bytes der = Pki("sigA.der");
    Bytes pem = Pki("sigA.pem");
    CmsvkPkcs7SignedData *fromDer = nullptr;
    CmsvkPkcs7SignedData *fromPem = nullptr;
    ASSERT_EQ(CmsvkDecodeSignature(ctx_, der.data(), static_cast<uint32_t>(der.size()), &fromDer), CMSVK_OK);
    ASSERT_EQ(CmsvkDecodeSignature(ctx_, pem.data(), static_cast<uint32_t>(pem.size()), &fromPem), CMSVK_OK);
    // Both forms must satisfy the same checks, so the loop runs over the DER and the PEM result.
    for (const CmsvkPkcs7SignedData *sd : {fromDer, fromPem}) {
        EXPECT_EQ(sd->version, 1);
        EXPECT_EQ(sd->signerInfos.count, 1u);
        EXPECT_EQ(sd->certList.count, 2);
        // The signature is detached: the signed content is not inside, so the data pointer is
        // null.
        EXPECT_EQ(sd->eContent.data, nullptr);
        const CmsvkPkcs7SignerInfo &si = sd->signerInfos.elems[0];
        EXPECT_EQ(NameText(si.issuer), "C=XX,O=Zentra Test,CN=Test CA A");
        EXPECT_EQ(si.signedAttrs.messageDigest.len, 32u);
        // In the message the signed attributes carry an implicit [0] tag, but CMS computes the
        // signature over them encoded as a SET OF. The kept value therefore has the SET tag: 0x31
        // without its class and constructed bits is 17.
        EXPECT_EQ(si.signedAttrsRaw.tag, 17u);
        EXPECT_NE(si.timestampToken.data, nullptr);
        EXPECT_EQ(si.signature.len, 256u);
    }
    // The DER result points into the caller's buffer, so der has to outlive fromDer. Its address
    // would differ from the PEM one, which is why the next check compares bytes and not pointers.
    EXPECT_EQ(fromDer->signerInfos.elems[0].signature.data >= der.data(), true);
    EXPECT_EQ(Bytes(fromDer->signerInfos.elems[0].signature.data, fromDer->signerInfos.elems[0].signature.data + 256),
              Bytes(fromPem->signerInfos.elems[0].signature.data, fromPem->signerInfos.elems[0].signature.data + 256));
    CmsvkPkcs7FreeSigned(fromDer);
    CmsvkPkcs7FreeSigned(fromPem);
}

TEST_F(X509CodecTest, RefusesSignaturesThatAreNotSignedData)
{
    CmsvkPkcs7SignedData *sd = nullptr;
    // 0x30 would start a DER SEQUENCE, yet 37 such bytes end in the PEM error. The same length
    // gives the same code for certificates further down.
    Bytes shortInput(37, 0x30);
    EXPECT_EQ(CmsvkDecodeSignature(ctx_, shortInput.data(), 37, &sd), CMSVK_ERR_PEM);
    Bytes cert = Pki("caA.der");
    EXPECT_EQ(CmsvkDecodeSignature(ctx_, cert.data(), static_cast<uint32_t>(cert.size()), &sd),
              CMSVK_ERR_NO_SIGNED_DATA);
    // The token is a SignedData of TSTInfo: it decodes, content type and all.
    Bytes token = Pki("sigA.token.der");
    uint32_t used = 0;
    ASSERT_EQ(CmsvkPkcs7DecodeSigned(token.data(), static_cast<uint32_t>(token.size()), &sd, &used), CMSVK_OK);
    // Unlike the detached signature above, the token carries its content inside.
    EXPECT_NE(sd->eContent.data, nullptr);
    CmsvkPkcs7FreeSigned(sd);
    // Version 2 is not a SignedData version.
    Bytes sig = Pki("sigA.der");
    Bytes v2 = sig;
    // ContentInfo(30 82 xx xx) OID(11 bytes) [0](A0 82 xx xx) SEQ(30 82 xx xx) INTEGER 02 01 01
    ASSERT_EQ(v2[23], 0x02);
    ASSERT_EQ(v2[25], 0x01);
    v2[25] = 0x02;
    EXPECT_EQ(CmsvkPkcs7DecodeSigned(v2.data(), static_cast<uint32_t>(v2.size()), &sd, &used), CMSVK_ERR_SIGNED_DATA);
    EXPECT_NE(Log().find("SignedData version error."), std::string::npos);
}

TEST_F(X509CodecTest, Base64DecodesItsAlphabet)
{
    struct Case {
        const char *text;
        uint32_t code;
        Bytes out;
    };
    // T, W, F, u are 19, 22, 5, 46, whose 24 bits split into 4D 61 6E. In TW=u the padding in
    // third place ends the data and the last character is ignored. Line ends and blanks after them
    // are skipped, but a blank inside a line is refused, as are padding in second place, a foreign
    // character and a length that is no multiple of four.
    const Case cases[] = {
        {"TWFu", CMSVK_OK, {0x4D, 0x61, 0x6E}},
        {"TWE=", CMSVK_OK, {0x4D, 0x61}},
        {"TQ==", CMSVK_OK, {0x4D}},
        {"TW=u", CMSVK_OK, {0x4D}},
        {"TW\r\nFu\n  \n", CMSVK_OK, {0x4D, 0x61, 0x6E}},
        {"TWFuTWF", CMSVK_ERR_BASE64, {}},
        {"T=Wu", CMSVK_ERR_BASE64, {}},
        {"TW Fu", CMSVK_ERR_BASE64, {}},
        {"TW*u", CMSVK_ERR_BASE64, {}},
    };
    for (const Case &c : cases) {
        uint8_t out[8] = {0};
        // The size goes in as the room in out and comes back as the number of bytes written.
        uint32_t size = sizeof(out);
        uint32_t len = static_cast<uint32_t>(strlen(c.text));
        EXPECT_EQ(CmsvkBase64Decode(reinterpret_cast<const uint8_t *>(c.text), len, out, &size), c.code) << c.text;
        if (c.code == CMSVK_OK) {
            EXPECT_EQ(Bytes(out, out + size), c.out) << c.text;
        }
    }
    // With a null output the call only reports the space needed: 4 characters make 3 bytes.
    uint32_t need = 0;
    EXPECT_EQ(CmsvkBase64Decode(reinterpret_cast<const uint8_t *>("TWFu"), 4, nullptr, &need), CMSVK_OK);
    EXPECT_EQ(need, 3u);
}

TEST_F(X509CodecTest, PemWalkTakesCertificatesAndCrlsOnly)
{
    // The private key block stands between the other two, so the walk has to step over it, without
    // an error, to reach the CRL.
    Bytes mixed = cmstest::Cat({Pki("caA.pem"), Pki("caA.key"), Pki("caA.crl.pem")});
    Decoded d;
    ASSERT_EQ(Decode(mixed, d), CMSVK_OK);
    EXPECT_EQ(d.certs.count, 1);
    EXPECT_EQ(d.crls.count, 1);

    // CRLF line ends read like LF.
    std::string lf(mixed.begin(), mixed.end());
    std::string crlf;
    // Puts a carriage return before each newline, so both inputs have the same lines and differ
    // only in how these end.
    for (char c : lf) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    Decoded d2;
    ASSERT_EQ(Decode(Text(crlf), d2), CMSVK_OK);
    EXPECT_EQ(d2.certs.count, 1);
    EXPECT_EQ(d2.crls.count, 1);

    Decoded only;
    // Certificates alone are fine for plain decoding, which simply finds no CRL. The checking
    // variant needs at least one CRL and refuses the same bytes.
    Bytes certsOnly = Pki("caA.pem");
    EXPECT_EQ(Decode(certsOnly, only), CMSVK_OK);
    Decoded checked;
    EXPECT_EQ(CmsvkDecodeAndCheckCrl(ctx_, certsOnly.data(), static_cast<uint32_t>(certsOnly.size()),
                                     &checked.certs, &checked.crls),
              CMSVK_ERR_CRL_INPUT);
}

TEST_F(X509CodecTest, DerStreamsAllowShortTrailers)
{
    Bytes cert = Pki("caA.der");
    Bytes ok = cert;
    // Up to 32 bytes after the last object are tolerated. With 33 the rest counts as another
    // object and the whole call fails, including the certificate already decoded.
    ok.insert(ok.end(), 32, 0x00);
    Decoded d;
    EXPECT_EQ(Decode(ok, d), CMSVK_OK);
    EXPECT_EQ(d.certs.count, 1);
    Bytes bad = cert;
    bad.insert(bad.end(), 33, 0x00);
    Decoded d2;
    EXPECT_NE(Decode(bad, d2), CMSVK_OK);
    EXPECT_EQ(d2.certs.count, 0);  // nothing left pointing at the dropped copy
    Decoded d3;
    EXPECT_EQ(Decode(Bytes(37, 0x30), d3), CMSVK_ERR_PEM);
    // CRLs and certificates mixed in one stream.
    Decoded mixed;
    // Each object in the stream goes to the list of its kind, so one call fills both lists.
    ASSERT_EQ(Decode(Pki("crlA.der"), mixed), CMSVK_OK);
    EXPECT_EQ(mixed.certs.count, 1);
    EXPECT_EQ(mixed.crls.count, 2);
}

TEST_F(X509CodecTest, ListsStopAtSixteen)
{
    // The two formats treat the 17th certificate differently. PEM stops at 16 and still reports
    // success, so a caller cannot tell from the code that one was left out. DER reports a full
    // list and returns none.
    Decoded pem;
    EXPECT_EQ(Decode(Repeat(Pki("caA.pem"), 17), pem), CMSVK_OK);
    EXPECT_EQ(pem.certs.count, 16);
    Decoded der;
    EXPECT_EQ(Decode(Repeat(Pki("caA.der"), 17), der), CMSVK_ERR_LIST_FULL);
    EXPECT_EQ(der.certs.count, 0);
}

TEST_F(X509CodecTest, OwnedBuffersRunOutAfterSixteen)
{
    Bytes pem = Pki("caA.pem");
    // Each round uses up one buffer slot of the context. Freeing the decoded certificate at the
    // end of the round does not give the slot back, so the context is exhausted after 16
    // decodings.
    for (int i = 0; i < 16; i++) {
        Decoded d;
        ASSERT_EQ(Decode(pem, d), CMSVK_OK);
        ASSERT_EQ(d.certs.count, 1) << i;
    }
    Decoded skipped;
    EXPECT_EQ(Decode(pem, skipped), CMSVK_OK);
    // With no slot left the PEM walk skips the block and still succeeds, so only the count shows
    // the loss.
    EXPECT_EQ(skipped.certs.count, 0);
    Bytes sig = Pki("sigA.pem");
    CmsvkPkcs7SignedData *sd = nullptr;
    // The inner PEM decoder names the real cause. CmsvkDecodeSignature reports only that no
    // SignedData was found, so its code does not reveal the exhausted context.
    EXPECT_EQ(CmsvkPemDecodeCms(ctx_, sig.data(), static_cast<uint32_t>(sig.size()), &sd), CMSVK_ERR_LIST_FULL);
    EXPECT_EQ(CmsvkDecodeSignature(ctx_, sig.data(), static_cast<uint32_t>(sig.size()), &sd),
              CMSVK_ERR_NO_SIGNED_DATA);
    Decoded stream;
    // DER input needs a slot as well, because the certificates point into a copy that the context
    // owns.
    EXPECT_EQ(Decode(Pki("caA.der"), stream), CMSVK_ERR_LIST_FULL);
    EXPECT_EQ(stream.certs.count, 0);
}

TEST_F(X509CodecTest, NamesCompareByFirstAttributeBytes)
{
    Decoded a;
    Decoded b;
    ASSERT_EQ(Decode(Pki("signerA.der"), a), CMSVK_OK);
    ASSERT_EQ(Decode(Pki("caA.der"), b), CMSVK_OK);
    // This match is what links a certificate to its issuer: the issuer name in the signer equals
    // the subject name of the CA.
    EXPECT_EQ(CmsvkCompareX509Name(&a.Cert(0)->issuer, &b.Cert(0)->subject), 0);
    EXPECT_NE(CmsvkCompareX509Name(&a.Cert(0)->subject, &b.Cert(0)->subject), 0);
    CmsvkX509Name empty{};
    EXPECT_EQ(CmsvkCompareX509Name(&empty, &empty), 0);
    // A null name returns the error code as a signed number. It is not zero, so a caller that
    // tests only for equality sees two different names.
    EXPECT_EQ(CmsvkCompareX509Name(nullptr, &empty), static_cast<int32_t>(CMSVK_ERR_PARAM));

    // A name attribute outside the OID table (serialNumber 2.5.4.5).
    CmsvkX509Name odd = a.Cert(0)->subject;
    static const uint8_t kSerialNumberOid[] = {0x55, 0x04, 0x05};
    odd.elems[0].elems[0].type.data = kSerialNumberOid;
    char *text = nullptr;
    uint32_t len = 0;
    // The conversion fails as a whole for an unknown attribute type and does not skip it. No text
    // is handed over, so none is freed.
    EXPECT_EQ(CmsvkConvertFromX509Name(&odd, &text, &len), CMSVK_ERR_NAME_TYPE);
    // Letter case counts.
    CmsvkX509Name lower = a.Cert(0)->subject;
    static const uint8_t kLower[] = {'s', 'i', 'g', 'n', 'e', 'r', '1'};
    // Element 2 is the CN, after C and O. The new value has seven letters like Signer1, so the
    // kept length still fits and only the case of the first letter differs.
    lower.elems[2].elems[0].value.data = kLower;
    EXPECT_NE(CmsvkCompareX509Name(&lower, &a.Cert(0)->subject), 0);
}

}  // namespace
