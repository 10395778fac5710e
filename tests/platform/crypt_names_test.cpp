/*
 * Tests CertGetNameStringA and CertNameToStrA on certificates from CertificateBuilder. nameOf is
 * the shared path: it asks for the size, fetches into a buffer of exactly that size and checks
 * that both calls agree; attribute and rdn pass an OID or a string type through it. The tests
 * cover attribute lookup in the subject and the issuer, the one-byte empty result, and repeated
 * and multi-valued RDNs. They also cover UTF-8 output from UTF-8, BMP and T61 strings, truncation
 * to the buffer, the choice of an email address, the whole-name string forms and their flags, and
 * the fallback to a directory alternative name.
 */
#include "wincrypt.h"

#include "certificate_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testcert::Bytes;
using testcert::CertificateBuilder;
using testcert::NameEntry;

using testcert::Context;

// ADD_FAILURE records the refusal but still returns the null context, so the caller's ASSERT_TRUE
// ends the test.
Context create(const CertificateBuilder& builder) {
    Context context = testcert::createContext(builder.build());
    if (!context) ADD_FAILURE() << "certificate not accepted";
    return context;
}

// Asks for the size first, then for the text, as callers do; checks that both agree.
std::string nameOf(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* parameter) {
    // The count includes the terminating null, so it is at least 1 even for an empty name.
    const DWORD needed = CertGetNameStringA(context, type, flags, parameter, nullptr, 0);
    // The four extra bytes are never offered to the call; only needed is passed as the size.
    std::string buffer(needed + 4, 'x');
    const DWORD written = CertGetNameStringA(context, type, flags, parameter, buffer.data(), needed);
    EXPECT_EQ(written, needed);
    // The last counted byte must be the terminator, which shows the count was exact.
    EXPECT_EQ(buffer[needed - 1], '\0');
    return buffer.substr(0, needed - 1);
}

std::string attribute(PCCERT_CONTEXT context, const char* oid, DWORD flags = 0) {
    // For CERT_NAME_ATTR_TYPE the type parameter is the attribute's OID string.
    return nameOf(context, CERT_NAME_ATTR_TYPE, flags, const_cast<char*>(oid));
}

// For CERT_NAME_RDN_TYPE the type parameter points to a DWORD holding the string type and its
// flags.
std::string rdn(PCCERT_CONTEXT context, DWORD strType) { return nameOf(context, CERT_NAME_RDN_TYPE, 0, &strType); }

CertificateBuilder ownerCertificate() {
    CertificateBuilder builder;
    // The whole-name tests expect these six attributes in exactly this order.
    builder.subject = {{"C", "SI"},      {"O", "Tarvel d.o.o."}, {"GN", "Ana"},
                       {"SN", "Horvat"}, {"CN", "Ana Horvat"},   {"emailAddress", "ana@tarvel.example"}};
    builder.issuer = {{"C", "SI"}, {"O", "Tarvel"}, {"CN", "Tarvel Issuing CA"}};
    return builder;
}

TEST(NameString, AttributesOfTheSubjectAndTheIssuer) {
    Context context = create(ownerCertificate());
    ASSERT_TRUE(context);
    EXPECT_EQ(attribute(context.get(), szOID_GIVEN_NAME), "Ana");
    EXPECT_EQ(attribute(context.get(), szOID_SUR_NAME), "Horvat");
    EXPECT_EQ(attribute(context.get(), szOID_ORGANIZATION_NAME), "Tarvel d.o.o.");
    EXPECT_EQ(attribute(context.get(), szOID_COMMON_NAME), "Ana Horvat");
    EXPECT_EQ(attribute(context.get(), szOID_COMMON_NAME, CERT_NAME_ISSUER_FLAG), "Tarvel Issuing CA");
    EXPECT_EQ(attribute(context.get(), szOID_ORGANIZATION_NAME, CERT_NAME_ISSUER_FLAG), "Tarvel");
}

TEST(NameString, AMissingNameIsTheEmptyTextCountedAsOne) {
    CertificateBuilder builder;
    builder.subject = {{"CN", "Only A Common Name"}};
    builder.issuer = {{"O", "Issuer Without Common Name"}};
    Context context = create(builder);
    ASSERT_TRUE(context);
    struct Case {
        DWORD type;
        DWORD flags;
        const char* oid;
    } cases[] = {
        {CERT_NAME_ATTR_TYPE, 0, szOID_GIVEN_NAME},
        {CERT_NAME_ATTR_TYPE, 0, szOID_SUR_NAME},
        {CERT_NAME_ATTR_TYPE, 0, szOID_ORGANIZATION_NAME},
        {CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, szOID_COMMON_NAME},
        {CERT_NAME_ATTR_TYPE, 0, nullptr},
        {CERT_NAME_EMAIL_TYPE, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid ? c.oid : "no type parameter");
        void* parameter = const_cast<char*>(c.oid);
        // Both the size query and the filled call return 1, the terminator alone, for an absent
        // attribute, a null OID and an absent address alike.
        EXPECT_EQ(CertGetNameStringA(context.get(), c.type, c.flags, parameter, nullptr, 0), 1u);
        // Pre-filled so that the call must write its terminator at the start.
        char buffer[8] = "xxxxxxx";
        EXPECT_EQ(CertGetNameStringA(context.get(), c.type, c.flags, parameter, buffer, sizeof buffer), 1u);
        EXPECT_STREQ(buffer, "");
    }
}

TEST(NameString, RepeatedAttributesGiveTheFirstInTheName) {
    CertificateBuilder builder;
    builder.subject = {{"O", "Tarvel"}, {"OU", "Retail"}, {"OU", "Cards"}, {"CN", "Ana Horvat"}, {"CN", "Second Name"}};
    Context context = create(builder);
    ASSERT_TRUE(context);
    // Lookup returns the first occurrence in encoded order.
    EXPECT_EQ(attribute(context.get(), szOID_ORGANIZATIONAL_UNIT_NAME), "Retail");
    EXPECT_EQ(attribute(context.get(), szOID_COMMON_NAME), "Ana Horvat");
}

TEST(NameString, MultiValuedRdnsAreSearchedAndJoinedWithPlus) {
    CertificateBuilder builder;
    // Values of equal length keep their order in the sorted DER set.
    builder.subject = {{"C", "SI"}, {"OU", "Alpha"}, {"OU", "Bravo", true}, {"GN", "Ana", true}, {"CN", "Ana Horvat"}};
    Context context = create(builder);
    ASSERT_TRUE(context);
    // Lookup also searches the values of a multi-valued RDN, not just single-valued ones.
    EXPECT_EQ(attribute(context.get(), szOID_ORGANIZATIONAL_UNIT_NAME), "Alpha");
    EXPECT_EQ(attribute(context.get(), szOID_GIVEN_NAME), "Ana");
    // The sameRdn flags make three RDNs: the country; a set of the two OU values and the given
    // name; and the common name.
    const std::string simple = rdn(context.get(), CERT_SIMPLE_NAME_STR);
    // The three values of the second RDN come in their encoded (sorted) order.
    EXPECT_EQ(simple.substr(0, 4), "SI, ");
    EXPECT_NE(simple.find("Alpha + Bravo"), std::string::npos) << simple;
    EXPECT_NE(simple.find("Ana + "), std::string::npos) << simple;
    EXPECT_EQ(simple.substr(simple.size() - 12), ", Ana Horvat");
    // CERT_NAME_STR_NO_PLUS_FLAG joins the values of one RDN with a space instead of " + ".
    const std::string noPlus = rdn(context.get(), CERT_SIMPLE_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG);
    EXPECT_EQ(noPlus.find(" + "), std::string::npos) << noPlus;
    EXPECT_NE(noPlus.find("Alpha Bravo"), std::string::npos) << noPlus;
}

TEST(NameString, NonAsciiNamesComeBackAsUtf8) {
    CertificateBuilder builder;
    builder.subject = {{"GN", "Živa"},
                       {"SN", "Čebašek"},
                       {"O",
                        std::string("\x01\x60\x00i\x01\x61\x00k\x00"
                                    "a",
                                    10),
                        false, V_ASN1_BMPSTRING},  // "Šiška"
                       {"CN", "Živa Čebašek"}};
    builder.issuer = {{"CN", "Izdajatelj Đurđa"}};
    Context context = create(builder);
    ASSERT_TRUE(context);
    EXPECT_EQ(attribute(context.get(), szOID_GIVEN_NAME), "Živa");
    EXPECT_EQ(attribute(context.get(), szOID_SUR_NAME), "Čebašek");
    EXPECT_EQ(attribute(context.get(), szOID_ORGANIZATION_NAME), "Šiška");
    EXPECT_EQ(attribute(context.get(), szOID_COMMON_NAME, CERT_NAME_ISSUER_FLAG), "Izdajatelj Đurđa");
    // The X.500 form writes the given name as G and the surname as SN, and the BMP value comes out
    // as UTF-8 like the others.
    EXPECT_EQ(rdn(context.get(), CERT_X500_NAME_STR), "G=Živa, SN=Čebašek, O=Šiška, CN=Živa Čebašek");
}

TEST(NameString, T61StringsAreReadAsUtf8WhenTheyAreUtf8) {
    CertificateBuilder builder;
    builder.subject = {{"GN", "Živa", false, V_ASN1_T61STRING},                     // UTF-8 bytes
                       {"SN", std::string("M\xfcller"), false, V_ASN1_T61STRING}};  // one byte a character
    Context context = create(builder);
    ASSERT_TRUE(context);
    EXPECT_EQ(attribute(context.get(), szOID_GIVEN_NAME), "Živa");
    // The lone 0xfc byte is not valid UTF-8, so the value is read one byte a character, each byte
    // becoming the character with the same code point.
    EXPECT_EQ(attribute(context.get(), szOID_SUR_NAME), "Müller");
}

// Overlong forms, surrogates and code points above U+10FFFF are not UTF-8: such a T61String
// is read one byte a character.
TEST(NameString, T61StringsThatAreNotStrictUtf8AreReadByteByByte) {
    const struct {
        const char* what;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"overlong two-byte form", "A\xC0\xAF", "A\xC3\x80\xC2\xAF"},
        {"overlong three-byte form", "\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF"},
        {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
    };
    for (const auto& each : cases) {
        // Each case builds its own certificate, so one value cannot affect another.
        CertificateBuilder builder;
        builder.subject = {{"SN", each.bytes, false, V_ASN1_T61STRING}};
        Context context = create(builder);
        ASSERT_TRUE(context) << each.what;
        EXPECT_EQ(attribute(context.get(), szOID_SUR_NAME), each.shown) << each.what;
    }
}

TEST(NameString, BufferRules) {
    Context context = create(ownerCertificate());
    ASSERT_TRUE(context);
    void* oid = const_cast<char*>(szOID_SUR_NAME);  // "Horvat"
    // Six characters plus the terminator make 7.
    EXPECT_EQ(CertGetNameStringA(context.get(), CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0), 7u);
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(CertGetNameStringA(context.get(), CERT_NAME_ATTR_TYPE, 0, oid, buffer, 0), 7u);
    EXPECT_EQ(buffer[0], 'x');  // a size of 0 is a size query: nothing written
    EXPECT_EQ(CertGetNameStringA(context.get(), CERT_NAME_ATTR_TYPE, 0, oid, buffer, sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "Horvat");
    // A buffer of 4 gets three characters and the terminator, and the return value counts what was
    // written, not what was needed.
    EXPECT_EQ(CertGetNameStringA(context.get(), CERT_NAME_ATTR_TYPE, 0, oid, buffer, 4), 4u);
    EXPECT_STREQ(buffer, "Hor");
    // A one-byte buffer holds only the terminator.
    EXPECT_EQ(CertGetNameStringA(context.get(), CERT_NAME_ATTR_TYPE, 0, oid, buffer, 1), 1u);
    EXPECT_STREQ(buffer, "");
}

TEST(NameString, ACutNeverSplitsAUtf8Character) {
    CertificateBuilder builder;
    builder.subject = {{"GN", "Živa"}};  // "Ž" is two bytes
    Context context = create(builder);
    ASSERT_TRUE(context);
    void* oid = const_cast<char*>(szOID_GIVEN_NAME);
    char buffer[8];
    // The first character's two bytes plus the terminator need 3, so a buffer of 2 gets only the
    // terminator, never half a character.
    EXPECT_EQ(CertGetNameStringA(context.get(), CERT_NAME_ATTR_TYPE, 0, oid, buffer, 2), 1u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(CertGetNameStringA(context.get(), CERT_NAME_ATTR_TYPE, 0, oid, buffer, 3), 3u);
    EXPECT_STREQ(buffer, "Ž");
}

TEST(NameString, EmailPrefersTheFirstRfc822AlternativeName) {
    struct Case {
        const char* name;
        const char* subjectAltName;
        bool emailAttribute;
        const char* expected;
    } cases[] = {
        {"alternative names first", "DNS:host.example,email:first@tarvel.example,email:second@tarvel.example", true,
         "first@tarvel.example"},
        {"attribute without alternative names", "", true, "ana@tarvel.example"},
        {"attribute when no alternative name is an address", "DNS:host.example", true, "ana@tarvel.example"},
        {"alternative name without attribute", "email:only@tarvel.example", false, "only@tarvel.example"},
        {"neither", "DNS:host.example", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertificateBuilder builder;
        builder.subject = {{"CN", "Ana Horvat"}};
        // The email attribute follows the common name. The cases show that the first rfc822
        // alternative name wins over it, and that the attribute is used only when no alternative
        // name is an address.
        if (c.emailAttribute) builder.subject.push_back({"emailAddress", "ana@tarvel.example"});
        builder.subjectAltName = c.subjectAltName;
        Context context = create(builder);
        ASSERT_TRUE(context);
        EXPECT_EQ(nameOf(context.get(), CERT_NAME_EMAIL_TYPE, 0, nullptr), c.expected);
    }
}

TEST(NameString, EmailOfTheIssuerUsesTheIssuerAlternativeName) {
    CertificateBuilder builder = ownerCertificate();
    builder.issuerAltName = "email:ca@tarvel.example";
    Context context = create(builder);
    ASSERT_TRUE(context);
    // With CERT_NAME_ISSUER_FLAG the issuer alternative name is searched; without it, the
    // subject's email attribute is still found.
    EXPECT_EQ(nameOf(context.get(), CERT_NAME_EMAIL_TYPE, CERT_NAME_ISSUER_FLAG, nullptr), "ca@tarvel.example");
    EXPECT_EQ(nameOf(context.get(), CERT_NAME_EMAIL_TYPE, 0, nullptr), "ana@tarvel.example");
}

TEST(NameString, WholeNameInTheStringForms) {
    Context context = create(ownerCertificate());
    ASSERT_TRUE(context);
    const std::string values = "SI, Tarvel d.o.o., Ana, Horvat, Ana Horvat, ana@tarvel.example";
    // The RDN type with no parameter gives the same text as CERT_SIMPLE_NAME_STR: values only,
    // joined by ", ".
    EXPECT_EQ(nameOf(context.get(), CERT_NAME_RDN_TYPE, 0, nullptr), values);
    EXPECT_EQ(rdn(context.get(), CERT_SIMPLE_NAME_STR), values);
    EXPECT_EQ(rdn(context.get(), CERT_X500_NAME_STR),
              "C=SI, O=Tarvel d.o.o., G=Ana, SN=Horvat, CN=Ana Horvat, E=ana@tarvel.example");
    // The OID form writes each attribute type as its dotted identifier.
    EXPECT_EQ(rdn(context.get(), CERT_OID_NAME_STR),
              "2.5.4.6=SI, 2.5.4.10=Tarvel d.o.o., 2.5.4.42=Ana, 2.5.4.4=Horvat, 2.5.4.3=Ana Horvat, "
              "1.2.840.113549.1.9.1=ana@tarvel.example");
    // The reverse flag puts the last RDN first, and the semicolon flag joins with "; ".
    EXPECT_EQ(rdn(context.get(), CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_SEMICOLON_FLAG),
              "E=ana@tarvel.example; CN=Ana Horvat; SN=Horvat; G=Ana; O=Tarvel d.o.o.; C=SI");
    EXPECT_EQ(nameOf(context.get(), CERT_NAME_RDN_TYPE, CERT_NAME_ISSUER_FLAG, nullptr),
              "SI, Tarvel, Tarvel Issuing CA");
}

TEST(NameString, ValuesWithSpecialCharactersAreQuoted) {
    CertificateBuilder builder;
    builder.subject = {{"O", "Tarvel, d.o.o."}, {"OU", "The \"Cards\" team"}, {"CN", " padded "}, {"L", "#1"}};
    Context context = create(builder);
    ASSERT_TRUE(context);
    // A value with a comma, a quote, leading or trailing spaces or a leading # is wrapped in
    // quotes, and an inner quote is doubled.
    EXPECT_EQ(rdn(context.get(), CERT_X500_NAME_STR),
              "O=\"Tarvel, d.o.o.\", OU=\"The \"\"Cards\"\" team\", CN=\" padded \", L=\"#1\"");
    // With CERT_NAME_STR_NO_QUOTING_FLAG the values come out as they are, so the comma inside the
    // first value can no longer be told apart from a separator.
    EXPECT_EQ(rdn(context.get(), CERT_SIMPLE_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG),
              "Tarvel, d.o.o., The \"Cards\" team,  padded , #1");
    // Quoting belongs to the whole-name forms; an attribute is given as it is.
    EXPECT_EQ(attribute(context.get(), szOID_ORGANIZATION_NAME), "Tarvel, d.o.o.");
}

TEST(NameString, AnEmptySubjectFallsBackToTheDirectoryAlternativeName) {
    CertificateBuilder builder;
    // An empty subject makes the names come from the directory name in the subject alternative
    // name.
    builder.subject = {};
    builder.altDirectoryName = {{"O", "Tarvel"}, {"CN", "Directory Name"}};
    Context context = create(builder);
    ASSERT_TRUE(context);
    EXPECT_EQ(attribute(context.get(), szOID_COMMON_NAME), "Directory Name");
    EXPECT_EQ(rdn(context.get(), CERT_X500_NAME_STR), "O=Tarvel, CN=Directory Name");
}

TEST(NameString, NameToStrOfANameBlob) {
    Bytes name = testcert::nameDer({{"C", "SI"}, {"CN", "Ana Horvat"}});
    CERT_NAME_BLOB blob{static_cast<DWORD>(name.size()), name.data()};
    // Nineteen characters plus the terminator make 20.
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, nullptr, 0), 20u);
    char buffer[32];
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, buffer, sizeof buffer), 20u);
    EXPECT_STREQ(buffer, "C=SI, CN=Ana Horvat");
    // An octet string stands where a Name sequence belongs; the call gives the empty result, the
    // terminator alone.
    Bytes garbage{0x04, 0x01, 0x00};
    CERT_NAME_BLOB bad{static_cast<DWORD>(garbage.size()), garbage.data()};
    EXPECT_EQ(CertNameToStrA(X509_ASN_ENCODING, &bad, CERT_X500_NAME_STR, buffer, sizeof buffer), 1u);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
