/*
 * Tests CertGetIntendedKeyUsage on CERT_INFO records, either from builder certificates given a key
 * usage text or hand-made with a single extension. It checks how the usage bits land in the
 * caller's bytes and that fewer bytes can be asked for. It also checks how a missing or malformed
 * extension fails and clears the buffer, that the key attributes extension is read as well, and
 * which arguments are refused with E_INVALIDARG.
 */
#include "wincrypt.h"

#include "certificate_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using testcert::Bytes;
using testcert::CertificateBuilder;

using testcert::Context;

// An empty text makes a certificate with no key usage extension.
Context contextWithUsage(const std::string& keyUsage) {
    CertificateBuilder builder;
    builder.keyUsage = keyUsage;
    return testcert::createContext(builder.build());
}

// A record holding one extension, for extensions the builder does not make.
struct InfoWithExtension {
    // info and extension_ point into oid_ and value_ of the same object, so a record must stay
    // where it was built; a copy would still point at the original's storage.
    InfoWithExtension(const char* oid, Bytes value) : oid_(oid), value_(std::move(value)) {
        extension_ = CERT_EXTENSION{oid_.data(), FALSE, {static_cast<DWORD>(value_.size()), value_.data()}};
        info.cExtension = 1;
        info.rgExtension = &extension_;
    }
    CERT_INFO info{};

private:
    std::string oid_;
    Bytes value_;
    CERT_EXTENSION extension_{};
};

TEST(IntendedKeyUsage, GivesTheLeadingBytesOfTheKeyUsage) {
    struct Case {
        const char* usage;
        Bytes expected;  // two bytes asked for
    } cases[] = {
        {"critical,digitalSignature", {0x80, 0x00}},       {"nonRepudiation", {0x40, 0x00}},
        {"digitalSignature,nonRepudiation", {0xc0, 0x00}}, {"keyEncipherment,keyCertSign,cRLSign", {0x26, 0x00}},
        {"keyAgreement,decipherOnly", {0x08, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        Context context = contextWithUsage(c.usage);
        ASSERT_TRUE(context);
        // Filled with 0xff so that an unwritten byte would show; the expected zero second octets
        // show that the function clears what the extension lacks.
        Bytes usage(2, 0xff);
        EXPECT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, usage.data(), 2));
        EXPECT_EQ(usage, c.expected);
        BYTE first = 0;
        EXPECT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, &first, 1));
        EXPECT_EQ(first, c.expected[0]);
    }
}

TEST(IntendedKeyUsage, WithoutTheExtensionFailsWithErrorZeroAndAZeroedBuffer) {
    Context context = contextWithUsage("");
    ASSERT_TRUE(context);
    Bytes usage(2, 0xff);
    SetLastError(1234);
    EXPECT_FALSE(CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, context->pCertInfo, usage.data(), 2));
    EXPECT_EQ(GetLastError(), 0u);
    // A missing extension still leaves the buffer cleared, not untouched.
    EXPECT_EQ(usage, (Bytes{0, 0}));
}

TEST(IntendedKeyUsage, ReadsTheOlderKeyAttributesExtension) {
    // KeyAttributes { keyIdentifier 01 02, intendedKeyUsage nonRepudiation }
    InfoWithExtension record(szOID_KEY_ATTRIBUTES, {0x30, 0x08, 0x04, 0x02, 0x01, 0x02, 0x03, 0x02, 0x06, 0x40});
    BYTE usage = 0;
    EXPECT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, &record.info, &usage, 1));
    EXPECT_EQ(usage, CERT_NON_REPUDIATION_KEY_USAGE);
}

TEST(IntendedKeyUsage, RejectsAMalformedExtensionAndBadArguments) {
    InfoWithExtension record(szOID_KEY_USAGE, {0x04, 0x01, 0x80});  // an OCTET STRING where a BIT STRING belongs
    CERT_INFO& info = record.info;
    BYTE usage = 0xff;
    SetLastError(0);
    EXPECT_FALSE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, &info, &usage, 1));
    // Only some error code is required here, not a particular one.
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(usage, 0);

    EXPECT_FALSE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, nullptr, &usage, 1));
    EXPECT_EQ(GetLastError(), E_INVALIDARG);
    EXPECT_FALSE(CertGetIntendedKeyUsage(PKCS_7_ASN_ENCODING, &info, &usage, 1));
    EXPECT_EQ(GetLastError(), E_INVALIDARG);
}

}  // namespace
