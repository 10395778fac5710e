/*
 * Tests CertCreateCertificateContext, CertDuplicateCertificateContext and
 * CertFreeCertificateContext on DER made by CertificateBuilder. Each test builds a certificate,
 * creates a context from it and checks the CERT_INFO fields in CryptoAPI's own forms: a
 * little-endian serial, FILETIME ticks, and raw parameter and name octets. The rejection tests pin
 * the last-error code for each kind of bad input. One test sends every truncation and many
 * one-octet changes of two certificates through certref::compareWithOpenSsl. Contexts live in
 * testcert::Context so they are freed at the end of each scope, except in the duplicate test,
 * which frees them by hand.
 */
#include "wincrypt.h"

#include "certificate_builder.h"
#include "certificate_reference.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using testcert::Bytes;
using testcert::CertificateBuilder;

using testcert::Context;

Context create(const Bytes& der, DWORD encoding = X509_ASN_ENCODING) { return testcert::createContext(der, encoding); }

Bytes bytesOf(const CRYPTOAPI_BLOB& blob) { return Bytes(blob.pbData, blob.pbData + blob.cbData); }

// The high DWORD goes into the upper 32 bits, giving one 64-bit tick count to compare.
unsigned long long ticksOf(const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The same conversion as certref::sameTime: 1700000000 becomes (1700000000 + 11644473600) ×
// 10000000 = 133444736000000000 ticks.
unsigned long long ticksOfUnixTime(long long seconds) {
    return static_cast<unsigned long long>(seconds + 11644473600LL) * 10000000ULL;
}

TEST(CertificateContext, KeepsTheEncodingAndTheFieldsAsCryptoApiDoes) {
    CertificateBuilder builder;
    builder.subject = {{"CN", "Ana Horvat"}, {"O", "Tarvel"}};
    builder.issuer = {{"C", "SI"}, {"CN", "Tarvel Issuing CA"}};
    builder.serial = {0x12, 0x34, 0x56, 0x78};
    builder.keyUsage = "critical,digitalSignature";
    // keyUsage gives the only extension, because the builder adds none for empty texts.
    const Bytes der = builder.build();

    Context context = create(der);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->dwCertEncodingType, static_cast<DWORD>(X509_ASN_ENCODING));
    ASSERT_EQ(context->cbCertEncoded, der.size());
    // The context must not keep the caller's buffer, which may be freed after the call.
    EXPECT_NE(context->pbCertEncoded, der.data());  // a copy of its own
    EXPECT_EQ(Bytes(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded), der);
    EXPECT_EQ(context->hCertStore, nullptr);

    const CERT_INFO* info = context->pCertInfo;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwVersion, static_cast<DWORD>(CERT_V3));
    // CryptoAPI keeps the serial least significant octet first, so 12 34 56 78 reads back
    // reversed.
    EXPECT_EQ(bytesOf(info->SerialNumber), (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_STREQ(info->SignatureAlgorithm.pszObjId, szOID_RSA_SHA256RSA);
    // The parameters are kept as encoded: an ASN.1 NULL, tag 05 with length 0.
    EXPECT_EQ(bytesOf(info->SignatureAlgorithm.Parameters), (Bytes{0x05, 0x00}));
    EXPECT_EQ(bytesOf(info->Subject), testcert::nameDer(builder.subject));
    EXPECT_EQ(bytesOf(info->Issuer), testcert::nameDer(builder.issuer));
    EXPECT_EQ(ticksOf(info->NotBefore), ticksOfUnixTime(1700000000));
    EXPECT_EQ(ticksOf(info->NotAfter), ticksOfUnixTime(1893553445));

    EXPECT_STREQ(info->SubjectPublicKeyInfo.Algorithm.pszObjId, szOID_RSA_RSA);
    EXPECT_EQ(bytesOf(info->SubjectPublicKeyInfo.Algorithm.Parameters), (Bytes{0x05, 0x00}));
    unsigned char* keyDer = nullptr;
    // i2d_PublicKey writes the RSAPublicKey that forms the content of the subjectPublicKey bit
    // string, so the two must be equal octet for octet.
    const int keyLength = i2d_PublicKey(testcert::sharedKey(), &keyDer);  // RSAPublicKey
    ASSERT_GT(keyLength, 0);
    const CRYPT_BIT_STRING_BLOB& key = info->SubjectPublicKeyInfo.PublicKey;
    EXPECT_EQ(Bytes(key.pbData, key.pbData + key.cbData), Bytes(keyDer, keyDer + keyLength));
    EXPECT_EQ(key.cUnusedBits, 0u);
    OPENSSL_free(keyDer);

    EXPECT_EQ(info->IssuerUniqueId.cbData, 0u);
    EXPECT_EQ(info->SubjectUniqueId.cbData, 0u);
    ASSERT_EQ(info->cExtension, 1u);
    EXPECT_STREQ(info->rgExtension[0].pszObjId, szOID_KEY_USAGE);
    EXPECT_TRUE(info->rgExtension[0].fCritical);
    // This is the DER bit string as OpenSSL writes it. Trailing zero bits are dropped, so
    // digitalSignature alone is one octet, 80, with 7 unused bits, after tag 03 and length 02.
    EXPECT_EQ(bytesOf(info->rgExtension[0].Value), (Bytes{0x03, 0x02, 0x07, 0x80}));
}

TEST(CertificateContext, KeepsTheSignByteOfASerialWithTheHighBitSet) {
    CertificateBuilder builder;
    // Encoded as 02 04 00 a0 02 01: the high bit of a0 would make the integer negative, so a zero
    // octet goes in front.
    builder.serial = {0xa0, 0x02, 0x01};
    Context context = create(builder.build());
    ASSERT_TRUE(context);
    // The encoding needs a leading zero byte; CryptoAPI keeps it, last.
    EXPECT_EQ(bytesOf(context->pCertInfo->SerialNumber), (Bytes{0x01, 0x02, 0xa0, 0x00}));
}

TEST(CertificateContext, ReadsVersionOneCertificatesWithoutExtensions) {
    CertificateBuilder builder;
    // With version1 set and no extension texts, the certificate has no extensions at all.
    builder.version1 = true;
    Context context = create(builder.build());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->pCertInfo->dwVersion, static_cast<DWORD>(CERT_V1));
    EXPECT_EQ(context->pCertInfo->cExtension, 0u);
    EXPECT_EQ(context->pCertInfo->rgExtension, nullptr);
}

TEST(CertificateContext, AcceptsTheCombinedEncodingType) {
    // The PKCS_7 part of the combined type is dropped; only the X.509 part is recorded.
    Context context = create(CertificateBuilder().build(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->dwCertEncodingType, static_cast<DWORD>(X509_ASN_ENCODING));
}

TEST(CertificateContext, ValidityBeyond2049IsAGeneralizedTime) {
    CertificateBuilder builder;
    // ASN1_TIME_set writes UTCTime only for the years 1950 to 2049 and GeneralizedTime after them,
    // so this checks the second time form.
    builder.notAfter = 2556143999;  // 2050-12-31 23:59:59 UTC
    Context context = create(builder.build());
    ASSERT_TRUE(context);
    EXPECT_EQ(ticksOf(context->pCertInfo->NotAfter), ticksOfUnixTime(2556143999));
}

TEST(CertificateContext, RejectsWhatIsNotACertificate) {
    const Bytes good = CertificateBuilder().build();
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    Bytes badOuterTag = good;
    // 0x31 is the SET tag, placed where the certificate's SEQUENCE tag 0x30 belongs.
    badOuterTag[0] = 0x31;
    struct Case {
        const char* name;
        Bytes bytes;
        DWORD encoding;
        DWORD error;
    } cases[] = {
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), X509_ASN_ENCODING,
         CRYPT_E_ASN1_EOD},
        {"PEM text", Bytes(pem.begin(), pem.end()), X509_ASN_ENCODING, CRYPT_E_ASN1_BADTAG},
        {"wrong outer tag", badOuterTag, X509_ASN_ENCODING, CRYPT_E_ASN1_BADTAG},
        {"message encoding only", good, PKCS_7_ASN_ENCODING, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first so that a code left by an earlier call cannot pass for this one.
        SetLastError(0);
        Context context = create(c.bytes, c.encoding);
        EXPECT_FALSE(context);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// Every truncation and many one-octet changes of two certificates: whatever d2i_X509 accepts
// and what it finds in it, the context accepts and shows; whatever it rejects, the context
// rejects with the code of OpenSSL's reason.
TEST(CertificateContext, AcceptsAndReadsWhatOpenSslDoes) {
    CertificateBuilder full;
    // A serial with the high bit set, a GeneralizedTime, two key usage bits and an alternative
    // name give the mutations more field forms to hit; plain is version 1 with no extensions.
    full.serial = {0x80, 0x00};
    full.notAfter = 2556143999;
    full.keyUsage = "critical,digitalSignature,nonRepudiation";
    full.subjectAltName = "email:ana@example.org";
    CertificateBuilder plain;
    plain.version1 = true;
    int accepted = 0;
    int rejected = 0;
    for (const Bytes& original : {full.build(), plain.build()}) {
        struct Variant {
            std::string name;
            Bytes bytes;
        };
        std::vector<Variant> variants{{"unchanged", original}};
        // Every prefix from empty up to one octet short; the empty one must fail with EOD.
        for (std::size_t length = 0; length < original.size(); ++length)
            variants.push_back({"first " + std::to_string(length) + " octets",
                                Bytes(original.begin(), original.begin() + static_cast<long>(length))});
        for (std::size_t at = 0; at < original.size(); ++at) {
            for (unsigned char value :
                 {static_cast<unsigned char>(original[at] ^ 0x01), static_cast<unsigned char>(0x81)}) {
                variants.push_back({"octet " + std::to_string(at) + " set to " + std::to_string(value), original});
                variants.back().bytes[at] = value;
            }
        }
        variants.push_back({"a trailing octet", original});
        variants.back().bytes.push_back(0x00);
        for (const Variant& variant : variants) {
            SetLastError(0);
            Context context = create(variant.bytes);
            // Read at once, before any other call can change the last error.
            const DWORD error = GetLastError();
            // ASSERT stops at the first difference, so a mismatch shared by many variants is
            // reported only once.
            ASSERT_EQ(certref::compareWithOpenSsl(variant.bytes.data(), variant.bytes.size(), context.get(), error), "")
                << variant.name << " of a certificate of " << original.size() << " octets";
            // For a certificate of n octets there are 3n + 2 variants: the original, n prefixes,
            // 2n changed octets and one trailing octet.
            ++(context ? accepted : rejected);
        }
    }
    // Both outcomes must actually occur for the comparison to mean anything.
    EXPECT_GT(accepted, 10);
    EXPECT_GT(rejected, 1000);
}

TEST(CertificateContext, RejectsEmptyInput) {
    SetLastError(0);
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_EOD);
}

TEST(CertificateContext, DuplicatesShareTheContextUntilTheLastFree) {
    // release hands the context over to manual frees, so the reference count can be followed step
    // by step.
    PCCERT_CONTEXT first = create(CertificateBuilder().build()).release();
    ASSERT_NE(first, nullptr);
    // Duplicating returns the same pointer with one more reference, not a copy.
    PCCERT_CONTEXT second = CertDuplicateCertificateContext(first);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(CertFreeCertificateContext(first));
    // Still usable through the second reference (the sanitizer build would catch a use
    // after free here).
    EXPECT_EQ(second->pCertInfo->dwVersion, static_cast<DWORD>(CERT_V3));
    EXPECT_TRUE(CertFreeCertificateContext(second));
    // A null context is accepted by both calls: freeing it succeeds, and duplicating it gives
    // null.
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
    EXPECT_EQ(CertDuplicateCertificateContext(nullptr), nullptr);
}

}  // namespace
