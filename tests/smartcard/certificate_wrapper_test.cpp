/*
 * Tests CCertificate and hasCertificateKeyUsage against contexts made by the test certificate
 * builder or assembled by hand. For parsed certificates, the wrapper must hand back pointers into
 * the context's own CERT_INFO, print the serial most significant byte first, and return name
 * strings that include their terminating zero. The KeyUsage fixture works in a fresh temporary
 * directory that has a log folder. There the trace lines each call writes can be read and then
 * cleared. Each call is expected to trace exactly one start line and one end line carrying its
 * result.
 */
#include "smartcard/certificate.h"

#include "../platform/certificate_builder.h"
#include "trace_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testcert::Bytes;
using testcert::CertificateBuilder;
using testcert::Context;

// The given name carries a non-ASCII letter, so the name checks below cover UTF-8 text. Serial
// bytes 0a 1b 2c are the value the serial tests expect back as "0a1b2c".
Context ownerContext() {
    CertificateBuilder builder;
    builder.subject = {{"C", "SI"}, {"O", "Tarvel d.o.o."}, {"GN", "Živa"}, {"SN", "Horvat"}, {"CN", "Živa Horvat"}};
    builder.issuer = {{"O", "Tarvel"}, {"CN", "Tarvel Issuing CA"}};
    builder.subjectAltName = "email:ziva@tarvel.example";
    builder.serial = {0x0a, 0x1b, 0x2c};
    return testcert::createContext(builder.build());
}

// A context made by hand, for records that no certificate encoding produces.
struct HandMadeContext {
    // Only the serial is filled in; an empty serial becomes a null pointer with size zero. info
    // and context point at this object's own members, so it is used only in place.
    explicit HandMadeContext(Bytes serialBytes) : serial(std::move(serialBytes)) {
        info.SerialNumber =
            CRYPT_INTEGER_BLOB{static_cast<DWORD>(serial.size()), serial.empty() ? nullptr : serial.data()};
        context.pCertInfo = &info;
    }
    Bytes serial;
    CERT_INFO info{};
    CERT_CONTEXT context{};
};

TEST(Certificate, SerialIsHexadecimalMostSignificantByteFirst) {
    struct Case {
        Bytes stored;  // least significant byte first
        const char* text;
    } cases[] = {
        {{0x01, 0x02, 0xa0}, "a00201"},
        {{0xff}, "ff"},
        {{0x00, 0x00, 0x10, 0x00}, "00100000"},
        {{}, ""},
    };
    // The platform stores integers least significant byte first, so {01, 02, a0} reversed gives
    // "a00201". Zero bytes are kept as digits, so {00, 00, 10, 00} becomes "00100000", and an
    // empty blob gives "".
    for (const Case& c : cases) {
        HandMadeContext made(c.stored);
        EXPECT_EQ(CCertificate(&made.context).getSerialHex(), c.text);
    }
}

TEST(Certificate, ReadsTheFieldsOfAParsedCertificate) {
    Context context = ownerContext();
    ASSERT_TRUE(context);
    const CCertificate certificate(context.get());
    EXPECT_EQ(certificate.getSerialHex(), "0a1b2c");
    // Compared by address: the accessors return pointers into the parsed context, not copies.
    EXPECT_EQ(certificate.getSubject(), &context->pCertInfo->Subject);
    EXPECT_EQ(certificate.getPublicKeyInfo(), &context->pCertInfo->SubjectPublicKeyInfo);
    const Bytes subject(certificate.getSubject()->pbData,
                        certificate.getSubject()->pbData + certificate.getSubject()->cbData);
    EXPECT_EQ(subject,
              testcert::nameDer(
                  {{"C", "SI"}, {"O", "Tarvel d.o.o."}, {"GN", "Živa"}, {"SN", "Horvat"}, {"CN", "Živa Horvat"}}));
    EXPECT_STREQ(certificate.getPublicKeyInfo()->Algorithm.pszObjId, szOID_RSA_RSA);
    const FILETIME notAfter = certificate.getNotAfter();
    // FILETIME is split into two 32-bit halves; joining them gives 100-nanosecond ticks since
    // 1601. The expected value adds the 11644473600-second offset from 1601 to 1970 to a Unix time
    // and scales it by 10^7.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(notAfter.dwHighDateTime) << 32) | notAfter.dwLowDateTime;
    EXPECT_EQ(ticks, (1893553445ULL + 11644473600ULL) * 10000000ULL);
}

TEST(Certificate, NameStringsCountTheirTerminatingZero) {
    Context context = ownerContext();
    ASSERT_TRUE(context);
    const CCertificate certificate(context.get());
    struct Case {
        DWORD type;
        DWORD flags;
        const char* parameter;
        std::string text;
    } cases[] = {
        {CERT_NAME_ATTR_TYPE, 0, "2.5.4.42", "Živa"},
        {CERT_NAME_ATTR_TYPE, 0, "2.5.4.4", "Horvat"},
        {CERT_NAME_ATTR_TYPE, 0, "2.5.4.10", "Tarvel d.o.o."},
        {CERT_NAME_EMAIL_TYPE, 0, nullptr, "ziva@tarvel.example"},
        {CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, "2.5.4.3", "Tarvel Issuing CA"},
        {CERT_NAME_RDN_TYPE, 0, nullptr, "SI, Tarvel d.o.o., Živa, Horvat, Živa Horvat"},
        {CERT_NAME_ATTR_TYPE, 0, "2.5.4.11", ""},  // no organisational unit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // const_cast only because getNameString takes a non-const char pointer.
        const std::string name = certificate.getNameString(c.type, c.flags, const_cast<char*>(c.parameter));
        // The string's length counts the trailing zero: "Horvat" comes back as 7 characters, and a
        // missing attribute such as the organisational unit comes back as one zero byte.
        EXPECT_EQ(name, c.text + std::string(1, '\0'));
        EXPECT_STREQ(name.c_str(), c.text.c_str());
    }
}

TEST(Certificate, TheWrapperBorrowsTheContext) {
    Context context = ownerContext();
    ASSERT_TRUE(context);
    { CCertificate certificate(context.get()); }
    // Still alive after the wrapper ended (a free here would show under the sanitizers).
    EXPECT_EQ(CCertificate(context.get()).getSerialHex(), "0a1b2c");
}

class KeyUsage : public ::testing::Test {
protected:
    // Tracing writes to log/trace.log relative to the current directory, so each test moves into
    // its own directory and TearDown moves back before removing it.
    void SetUp() override {
        previous_ = fs::current_path();
        char pattern[] = "/tmp/quilmo-certificate-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        fs::current_path(scratch_);
        fs::create_directory("log");
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(scratch_);
    }
    // The trace lines without their time stamps.
    // The trace lines since the last call.
    static std::vector<std::string> traceLines() {
        std::vector<std::string> lines = quilmo::test::traceLines();
        // Reopening with trunc empties the file, so the next call's comparison sees only the new
        // lines.
        std::ofstream("log/trace.log", std::ios::trunc);
        return lines;
    }
    static Context withUsage(const std::string& usage) {
        CertificateBuilder builder;
        builder.keyUsage = usage;
        return testcert::createContext(builder.build());
    }
    fs::path previous_;
    fs::path scratch_;
};

const std::vector<std::string> tracedTrue = {"Starting function hasCertificateKeyUsage",
                                             "Ending hasCertificateKeyUsage function by retVal 1"};
const std::vector<std::string> tracedFalse = {"Starting function hasCertificateKeyUsage",
                                              "Ending hasCertificateKeyUsage function by retVal 0"};

// The masks test only the first byte of the key-usage bits. keyEncipherment and decipherOnly match
// neither mask, and an empty usage means the certificate has no extension, so both tests give
// false.
TEST_F(KeyUsage, TestsTheFirstByteAgainstTheMask) {
    struct Case {
        const char* usage;
        bool signature;
        bool nonRepudiation;
    } cases[] = {
        {"critical,digitalSignature", true, false},
        {"critical,nonRepudiation", false, true},
        {"digitalSignature,nonRepudiation", true, true},
        {"keyEncipherment,decipherOnly", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        // The trace is checked after every single call, so each call must leave exactly one start
        // line and one end line.
        Context context = withUsage(c.usage);
        ASSERT_TRUE(context);
        EXPECT_EQ(hasCertificateKeyUsage(context.get(), CERT_DIGITAL_SIGNATURE_KEY_USAGE), c.signature);
        EXPECT_EQ(traceLines(), c.signature ? tracedTrue : tracedFalse);
        EXPECT_EQ(hasCertificateKeyUsage(context.get(), CERT_NON_REPUDIATION_KEY_USAGE), c.nonRepudiation);
        EXPECT_EQ(traceLines(), c.nonRepudiation ? tracedTrue : tracedFalse);
    }
}

TEST_F(KeyUsage, NullContextOrMissingRecordIsFalseAndLogged) {
    // Mask 0xff would accept any bit of the first byte, so a false result can only come from the
    // missing context.
    EXPECT_FALSE(hasCertificateKeyUsage(nullptr, 0xff));
    EXPECT_EQ(traceLines(), tracedFalse);
    // A zeroed context has a null pCertInfo, which is the missing-record case.
    CERT_CONTEXT withoutInfo{};
    EXPECT_FALSE(hasCertificateKeyUsage(&withoutInfo, 0xff));
    EXPECT_EQ(traceLines(), tracedFalse);
}

}  // namespace
