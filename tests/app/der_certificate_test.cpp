// The check that a reply value is exactly one certificate in DER, called directly: on the
// loopback CA's certificate with each change a hostile authority could make, on the system's CA
// certificates and on certificates OpenSSL makes with many extensions. The refused ones are
// also given to python3-cryptography's reader, which must refuse them too.
#include "app/der_certificate.h"

#include "der_cases.h"
#include "loopback/der_edit.h"
#include "loopback/pki.h"
#include "openssl_ptr.h"
#include "scratch_folder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <openssl/conf.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ssl = quilmo::test::ssl;
using loopback::Bytes;
using quilmo::apptest::DerCase;
using quilmo::apptest::kAllDerCases;

// Adapts a byte vector to the pointer-and-length form that isDerCertificate takes, so the tests
// pass whole buffers.
bool isDer(const Bytes& bytes) { return isDerCertificate(bytes.data(), bytes.size()); }

// Lets i2d_X509 allocate the output buffer itself. A failed encoding returns a negative length,
// which gives an empty result that the callers assert against. The buffer is freed whether or not
// the encoding succeeded.
Bytes derOf(X509* certificate) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    Bytes der(out, out + (length > 0 ? length : 0));
    OPENSSL_free(out);
    return der;
}

// The loopback CA and a certificate it issued for a subject like a card holder's, made once.
class DerCertificateTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. It makes the loopback CA in a scratch folder, builds and
    // self-signs a request for a six-attribute subject, and has the CA issue a certificate from
    // it. A failed ASSERT here returns early and leaves issued_ empty, so each test then fails on
    // its own checks.
    static void SetUpTestSuite() {
        folder_ = new quilmo::test::ScratchFolder("der-certificate");
        std::string error;
        ASSERT_TRUE(loopback::makeCredentials(caDir(), "localhost", error)) << error;
        // Owned by the suite until TearDownTestSuite frees it; it signs the request and is the
        // subject key of issued_.
        key_ = EVP_RSA_gen(2048);
        ssl::Request request(X509_REQ_new());
        X509_NAME* name = X509_REQ_get_subject_name(request.get());
        // A location of -1 appends each attribute, and a set of 0 puts each in an RDN of its own.
        // A length of -1 makes OpenSSL take the text's strlen.
        for (const auto& [field, text] :
             std::vector<std::pair<const char*, const char*>>{{"C", "SI"},
                                                              {"O", "Quilmo Test"},
                                                              {"GN", "Ana"},
                                                              {"SN", "Novak"},
                                                              {"CN", "Ana Novak"},
                                                              {"emailAddress", "ana.novak@example.org"}})
            X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(text), -1, -1,
                                       0);
        // The public key has to be in the request before it is signed, because the signature
        // covers it.
        ASSERT_EQ(X509_REQ_set_pubkey(request.get(), key_), 1);
        ASSERT_GT(X509_REQ_sign(request.get(), key_, EVP_sha256()), 0);
        // Same encoding pattern as derOf, for a request instead of a certificate.
        unsigned char* out = nullptr;
        const int length = i2d_X509_REQ(request.get(), &out);
        const Bytes der(out, out + (length > 0 ? length : 0));
        OPENSSL_free(out);
        // The issued DER becomes the base that every table row changes.
        issued_ = loopback::issueCertificate(caDir(), der, {}, 0xc0, error);
        ASSERT_FALSE(issued_.empty()) << error;
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(key_);
        delete folder_;
    }
    // One folder serves as the CA directory for makeCredentials, issueCertificate and withChange,
    // so each change is signed again by this same CA.
    static std::string caDir() { return folder_->path().string(); }

    // Shared by all tests of the suite and set only in SetUpTestSuite.
    static quilmo::test::ScratchFolder* folder_;
    static EVP_PKEY* key_;
    static Bytes issued_;
};
quilmo::test::ScratchFolder* DerCertificateTest::folder_ = nullptr;
EVP_PKEY* DerCertificateTest::key_ = nullptr;
Bytes DerCertificateTest::issued_;

// Walks every row of every table in kAllDerCases. It applies the row's change to the issued
// certificate and expects isDer to agree with the row's stored flag.
TEST_F(DerCertificateTest, EachChangeIsRefusedOrStoredAsTheTableSays) {
    // The unchanged certificate must pass first; otherwise a refusal could come from the base
    // rather than from the change.
    ASSERT_TRUE(isDer(issued_));
    for (const auto table : kAllDerCases)
        for (const DerCase& row : table) {
            SCOPED_TRACE(row.name);
            const Bytes changed = loopback::withChange(caDir(), issued_, row.change);
            // An empty result means the change could not be made, which is a broken row, not a
            // refusal.
            ASSERT_FALSE(changed.empty()) << row.change;
            EXPECT_EQ(isDer(changed), row.stored);
        }
}

// The CA certificates the system trusts, as issued.
TEST_F(DerCertificateTest, TheSystemsCaCertificatesPass) {
    // Reads the system CA bundle path used on Debian-style systems. An empty read fails the test
    // rather than passing it with nothing checked.
    const std::string bundle = quilmo::apptest::readFile("/etc/ssl/certs/ca-certificates.crt");
    ASSERT_FALSE(bundle.empty()) << "ca-certificates is not installed (scripts/install-deps)";
    // The BIO reads straight from bundle's memory, which stays alive for the whole loop.
    ssl::Bio in(BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size())));
    int count = 0;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // PEM_read_bio returns 1 for each block and allocates name, header and data every time, so all
    // three are freed at the end of each pass. The loop stops at the first block it cannot read,
    // which includes the end of the bundle.
    while (PEM_read_bio(in.get(), &name, &header, &data, &length) == 1) {
        const Bytes der(data, data + length);
        ++count;
        const unsigned char* p = der.data();
        // Parsed only to name the certificate in a failure message. d2i_X509 advances p, hence the
        // separate pointer; if parsing fails, subject stays empty and the DER check still runs.
        const ssl::Cert certificate(d2i_X509(nullptr, &p, length));
        char subject[256] = "";
        if (certificate) X509_NAME_oneline(X509_get_subject_name(certificate.get()), subject, sizeof subject);
        EXPECT_TRUE(isDer(der)) << "certificate " << count << ": " << subject;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    // Guards against a bundle that was read only in part, where a handful of certificates would
    // pass trivially.
    EXPECT_GT(count, 100);
}

// Extensions as OpenSSL's configuration writes them (a distribution point by its name relative
// to the CRL issuer too), a name with each string type and a multi-valued RDN.
constexpr const char* kConfiguration = R"(
[many]
basicConstraints = critical,CA:TRUE,pathlen:2
keyUsage = critical,digitalSignature,nonRepudiation,keyCertSign,cRLSign
extendedKeyUsage = serverAuth,clientAuth,emailProtection,codeSigning,OCSPSigning,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always,issuer:always
subjectAltName = email:ana.novak@example.org,DNS:www.example.org,DNS:*.example.org,IP:192.0.2.1,IP:2001:db8::1,URI:https://example.org/ana,RID:1.3.6.1.4.1.55555.3,dirName:directory,otherName:1.3.6.1.4.1.311.20.2.3;UTF8:ana@example.org
issuerAltName = email:ca@example.org,URI:http://ca.example.org/
certificatePolicies = ia5org,1.3.6.1.4.1.55555.2.1,@policy
crlDistributionPoints = URI:http://crl.example.org/ca.crl,distribution,relative
freshestCRL = URI:http://crl.example.org/delta.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example.org/,caIssuers;URI:http://ca.example.org/ca.crt
subjectInfoAccess = caRepository;URI:http://ca.example.org/repository/
nameConstraints = critical,permitted;DNS:example.org,permitted;email:example.org,permitted;IP:192.0.2.0/255.255.255.0,permitted;dirName:directory,excluded;DNS:bad.example.org,excluded;IP:2001:db8:1::/ffff:ffff:ffff::
policyConstraints = requireExplicitPolicy:0,inhibitPolicyMapping:1
inhibitAnyPolicy = 2
policyMappings = 1.3.6.1.4.1.55555.2.1:1.3.6.1.4.1.55555.2.2
tlsfeature = status_request
nsComment = Made by OpenSSL with many extensions
# PrivateKeyUsagePeriod, 20260101000000Z to 20300101000000Z
2.5.29.16 = DER:3022800f32303236303130313030303030305a810f32303330303130313030303030305a

[few]
keyUsage = critical,digitalSignature,nonRepudiation
subjectAltName = email:ana.novak@example.org,DNS:www.example.org
subjectKeyIdentifier = hash
certificatePolicies = @policy

[policy]
policyIdentifier = 1.3.6.1.4.1.55555.2.2
CPS.1 = https://example.org/cps
userNotice.1 = @notice
userNotice.2 = @bare_notice

[notice]
explicitText = "A notice for the user"
organization = "Quilmo Test"
noticeNumbers = 1, 2, 3

[bare_notice]
explicitText = "Another notice"

[distribution]
fullname = URI:http://crl.example.org/partitioned.crl
reasons = keyCompromise, CACompromise
CRLissuer = dirName:directory

[relative]
relativename = partition
reasons = superseded

[partition]
CN = Partition 1

[directory]
C = SI
O = Quilmo Test
CN = Directory Name
)";

// A subject with each string type a name may hold: PrintableString, TeletexString, BMPString,
// UniversalString, UTF8String, IA5String, and one RDN of three values.
ssl::Name subjectWithEachStringType() {
    // The set argument of add is 0 to start a new RDN or -1 to join the previous one. So the three
    // OU values form a single multi-valued RDN.
    ssl::Name name(X509_NAME_new());
    // Passes an explicit length because the BMP and Universal strings contain zero bytes that
    // strlen would stop at.
    const auto add = [&](const char* field, int type, const std::string& bytes, int set) {
        X509_NAME_add_entry_by_txt(name.get(), field, type, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()), -1, set);
    };
    add("C", V_ASN1_PRINTABLESTRING, "SI", 0);
    add("O", V_ASN1_T61STRING, "Quilmo Test", 0);
    // Two bytes per character, big-endian: three characters make six bytes.
    add("OU", V_ASN1_BMPSTRING, std::string("\0B\0M\0P", 6), 0);
    // Four bytes per character: two characters make eight bytes. It is added to the RDN started on
    // the line above.
    add("OU", V_ASN1_UNIVERSALSTRING, std::string("\0\0\0U\0\0\0n", 8), -1);
    // A two-byte UTF-8 sequence, the last of the three values in the OU RDN.
    add("OU", V_ASN1_UTF8STRING, "\xc4\x8d", -1);
    add("DC", V_ASN1_IA5STRING, "example", 0);
    add("CN", V_ASN1_UTF8STRING, "Ana Novak", 0);
    add("emailAddress", V_ASN1_IA5STRING, "ana.novak@example.org", 0);
    return name;
}

// Describes one self-signed certificate for madeByOpenSsl. Rows that leave out the last fields get
// the defaults shown: a v3 certificate, serial 1234567 and no change afterwards.
struct Signing {
    const char* name;
    const char* section;  // of the configuration, or "" for none
    const char* keyType;  // "RSA", "EC" or "ED25519"
    // Called at signing time. noDigest supplies the null digest that EVP_DigestSignInit takes for
    // Ed25519.
    const EVP_MD* (*digest)();
    // A nonzero value switches RSA signing to PSS padding with this salt length, with MGF1 using
    // the same digest.
    int pssSaltLength;  // 0: no RSASSA-PSS
    std::time_t notBefore;
    std::time_t notAfter;
    long version = 2;                // 0: v1, 1: v2, 2: v3
    const char* serial = "1234567";  // hexadecimal
    const char* change = nullptr;    // for loopback::withChange, signed again by the loopback CA
};

// Seconds since the epoch, for ASN1_TIME_set. k2049End and k2050 are one second apart, so the
// ECDSA row has one validity bound on each side of the point where OpenSSL moves from UTCTime to
// GeneralizedTime.
constexpr std::time_t k2024 = 1704067200, k2049End = 2524607999, k2050 = 2524608000, k2051 = 2556144000,
                      k9999End = 253402300799;

// One DER item (content under 64 KiB), an OBJECT IDENTIFIER as one, bytes in hexadecimal.
std::string item(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t length = content.size();
    if (length >= 0x100) {
        out += {'\x82', static_cast<char>(length >> 8), static_cast<char>(length & 0xff)};
    } else if (length >= 0x80) {
        out += {'\x81', static_cast<char>(length)};
    } else {
        out += static_cast<char>(length);
    }
    return out + content;
}

// Passing 1 to OBJ_txt2obj accepts only dotted numbers, never names. The result is the whole TLV
// (tag 06, length, content), and a failure gives an empty string.
std::string oid(const char* text) {
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(OBJ_txt2obj(text, 1), ASN1_OBJECT_free);
    unsigned char* out = nullptr;
    const int length = i2d_ASN1_OBJECT(object.get(), &out);
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length > 0 ? length : 0));
    OPENSSL_free(out);
    return der;
}

// Two lowercase digits per byte, for the DER: values of the configuration. Example: byte 0x3a
// becomes "3a".
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) hex += {digits[c >> 4], digits[c & 15]};
    return hex;
}

// Produces big-endian UTF-16 by putting a zero byte before each character, which is correct only
// for ASCII input.
std::string bmp(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) out += {'\0', c};
    return out;
}

// Extensions OpenSSL's configuration cannot write: QCStatements as qualified certificates hold
// them, policies with user notices in each DisplayText type, a SAN with every GeneralName form.
std::string qualifiedSection() {
    // Universal tag numbers of the types used below.
    constexpr unsigned char kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kIa5 = 0x16, kPrintable = 0x13,
                            kUtf8 = 0x0c, kVisible = 0x1a, kBmp = 0x1e;
    const auto seq = [](const std::string& content) { return item(kSequence, content); };
    // A SEQUENCE of the identifier followed, where given, by its info.
    const auto statement = [&](const char* id, const std::string& info = "") { return seq(oid(id) + info); };
    // A SEQUENCE of a URL as an IA5String and a language code as a PrintableString.
    const auto pds = [&](const char* url, const char* language) {
        return seq(item(kIa5, url) + item(kPrintable, language));
    };
    // Some statements carry info and some do not. The last one carries an INTEGER whose content is
    // the single byte 0x0f.
    const std::string statements =
        seq(statement("1.3.6.1.5.5.7.11.2", seq(oid("0.4.0.194121.1.1"))) + statement("0.4.0.1862.1.1") +
            statement("0.4.0.1862.1.6", seq(oid("0.4.0.1862.1.6.1"))) +
            statement("0.4.0.1862.1.5",
                      seq(pds("https://example.org/pds-en.pdf", "en") + pds("https://example.org/pds-sl.pdf", "sl"))) +
            statement("0.4.0.1862.1.4") + statement("0.4.0.1862.1.3", item(kInteger, "\x0f")));
    const std::string notice = oid("1.3.6.1.5.5.7.2.2");
    // A reference made of an organisation in UTF8String and a SEQUENCE of the numbers 1 and 2.
    const std::string noticeReference =
        seq(item(kUtf8, "Quilmo Test") + seq(item(kInteger, "\x01") + item(kInteger, "\x02")));
    // One policy with four qualifiers: a CPS URI and three user notices. The notices' explicit
    // text is a UTF8String, a VisibleString and a BMPString, and only the VisibleString one lacks
    // a reference.
    const std::string policies =
        seq(seq(oid("1.3.6.1.4.1.55555.2.3") +
                seq(seq(oid("1.3.6.1.5.5.7.2.1") + item(kIa5, "https://example.org/cps")) +
                    seq(notice + seq(noticeReference + item(kUtf8, "Obvestilo za imetnika \xc4\x8d"))) +
                    seq(notice + seq(item(kVisible, "A notice for the holder"))) +
                    seq(notice + seq(noticeReference + item(kBmp, bmp("A notice in BMPString")))))));
    // A Name of two RDNs, each a SET holding one attribute given by its OID.
    const std::string directory = seq(item(kSet, seq(oid("2.5.4.6") + item(kPrintable, "SI"))) +
                                      item(kSet, seq(oid("2.5.4.3") + item(kUtf8, "Ana"))));
    // Drops the OID's tag and one-byte length, keeping only the content to sit under the implicit
    // [8] tag below. This works only while the content is shorter than 128 bytes.
    const std::string registered = oid("1.3.6.1.4.1.55555.3").substr(2);
    // Context tags follow the GeneralName choices: [0] otherName, [1] email, [2] DNS, [3] X.400
    // address, [4] directory name, [5] EDI party, [6] URI, [7] IP address, [8] registered ID. The
    // two IP addresses are 4 and 4+11+1=16 octets long.
    const std::string names = seq(
        item(0xa0, oid("1.3.6.1.4.1.311.20.2.3") + item(0xa0, item(kUtf8, "ana@example.org"))) +
        item(0x81, "ana.novak@example.org") + item(0x82, "www.example.org") +
        item(0xa3, seq(item(0x61, item(kPrintable, "SI")) + item(0x62, item(kPrintable, "Quilmo")))) +
        item(0xa4, directory) + item(0xa5, item(0xa0, item(kUtf8, "Quilmo")) + item(0xa1, item(kUtf8, "Ana Novak"))) +
        item(0x86, "https://example.org/ana") + item(0x87, std::string("\xc0\x00\x02\x01", 4)) +
        item(0x87, std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01") + item(0x88, registered));
    // Key usage is written in OpenSSL syntax. The other three extensions use DER:, which OpenSSL
    // takes as the already encoded extension value.
    return "[qualified]\n"
           "keyUsage = critical,digitalSignature,nonRepudiation,keyAgreement,decipherOnly\n"
           "1.3.6.1.5.5.7.1.3 = DER:" +
           hexOf(statements) + "\ncertificatePolicies = DER:" + hexOf(policies) +
           "\nsubjectAltName = DER:" + hexOf(names) + "\n";
}

// Needed because Signing::digest is a function pointer that is always called.
const EVP_MD* noDigest() { return nullptr; }

// Any type other than RSA or EC gives Ed25519.
ssl::Key newKey(const std::string& type) {
    if (type == "RSA") return ssl::Key(EVP_RSA_gen(2048));
    if (type == "EC") return ssl::Key(EVP_EC_gen("P-384"));
    return ssl::Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

// A self-signed certificate as OpenSSL makes it.
Bytes madeByOpenSsl(const Signing& signing, CONF* configuration) {
    // Each failure returns an empty Bytes, which the test asserts against.
    const ssl::Key key = newKey(signing.keyType);
    ssl::Cert certificate(X509_new());
    X509* cert = certificate.get();
    BIGNUM* serial = nullptr;
    // BN_hex2bn allocates serial, which number then owns. When an earlier check fails, the call is
    // skipped and nothing is allocated.
    if (!key || !cert || X509_set_version(cert, signing.version) != 1 || BN_hex2bn(&serial, signing.serial) == 0)
        return {};
    const ssl::Number number(serial);
    // Writes into the certificate's own serialNumber in place.
    if (BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) == nullptr) return {};
    const ssl::Name subject = subjectWithEachStringType();
    X509_set_subject_name(cert, subject.get());
    // The issuer equals the subject, and the certificate is signed with its own key.
    X509_set_issuer_name(cert, subject.get());
    // OpenSSL chooses UTCTime or GeneralizedTime from the year of the time given.
    ASN1_TIME_set(X509_getm_notBefore(cert), signing.notBefore);
    ASN1_TIME_set(X509_getm_notAfter(cert), signing.notAfter);
    // The key must be set before the extensions, because subjectKeyIdentifier = hash is computed
    // from it.
    X509_set_pubkey(cert, key.get());
    // An empty section adds no extensions; both the v1 and v2 rows use one.
    if (*signing.section != 0) {
        X509V3_CTX context;
        // The certificate is both issuer and subject, so authorityKeyIdentifier can be taken from
        // its own key and name.
        X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
        // Lets @section references in the values find their sections.
        X509V3_set_nconf(&context, configuration);
        if (X509V3_EXT_add_nconf(configuration, &context, signing.section, cert) != 1) return {};
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> signer(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* keyContext = nullptr;
    // keyContext is owned by signer and is valid only after this call succeeds.
    if (EVP_DigestSignInit(signer.get(), &keyContext, signing.digest(), nullptr, key.get()) != 1) return {};
    if (signing.pssSaltLength != 0 && (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) != 1 ||
                                       EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, signing.pssSaltLength) != 1 ||
                                       EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, signing.digest()) != 1))
        return {};
    // Signs with the context, so the PSS parameters set above end up in the signature algorithm.
    if (X509_sign_ctx(cert, signer.get()) <= 0) return {};
    return derOf(cert);
}

TEST_F(DerCertificateTest, CertificatesOpenSslMakesWithManyExtensionsPass) {
    // The 21-octet serial is 42 hex digits. Its first byte, 0x5a, has the top bit clear, so the
    // INTEGER needs no extra leading zero and stays 21 octets.
    const Signing signings[] = {
        {"many_extensions_rsa", "many", "RSA", EVP_sha256, 0, k2024, k2051},
        {"rsassa_pss_sha256_salt_32", "few", "RSA", EVP_sha256, 32, k2024, k2051},
        {"rsassa_pss_sha512_salt_64", "many", "RSA", EVP_sha512, 64, k2024, k2049End},
        {"rsassa_pss_sha1_salt_32", "few", "RSA", EVP_sha1, 32, k2024, k2051},
        {"ecdsa_p384_utc_time_2049_to_generalized_time_2050", "many", "EC", EVP_sha384, 0, k2049End, k2050},
        {"ed25519", "few", "ED25519", noDigest, 0, k2024, k2049End},
        {"version_1", "", "RSA", EVP_sha256, 0, k2024, k2051, 0},
        {"qualified_serial_of_21_octets_until_9999", "qualified", "EC", EVP_sha256, 0, k2024, k9999End, 2,
         "5a0102030405060708090a0b0c0d0e0f1011121314"},
        {"version_2_with_subject_unique_id", "", "EC", EVP_sha256, 0, k2024, k2051, 1, "1234567",
         "uniqueid:subject:00a1b2c3"},
        {"version_3_with_both_unique_ids", "qualified", "EC", EVP_sha256, 0, k2024, k2051, 2, "1234567",
         "uniqueid:issuer:00d4e5f6;uniqueid:subject:00a1b2c3"},
    };
    const std::unique_ptr<CONF, decltype(&NCONF_free)> configuration(NCONF_new(nullptr), NCONF_free);
    // The fixed sections plus the generated [qualified] one, all loaded together into one CONF.
    const std::string configurationText = kConfiguration + qualifiedSection();
    ssl::Bio text(BIO_new_mem_buf(configurationText.data(), static_cast<int>(configurationText.size())));
    long errorLine = 0;
    // NCONF_load_bio reports where the text failed to parse through errorLine.
    ASSERT_EQ(NCONF_load_bio(configuration.get(), text.get(), &errorLine), 1) << "line " << errorLine;
    for (const Signing& signing : signings) {
        SCOPED_TRACE(signing.name);
        Bytes der = madeByOpenSsl(signing, configuration.get());
        ASSERT_FALSE(der.empty());
        // The unique identifiers come from the change, which is signed again by the loopback CA.
        if (signing.change != nullptr) der = loopback::withChange(caDir(), der, signing.change);
        ASSERT_FALSE(der.empty());
        EXPECT_TRUE(isDer(der));
    }
}

// Each refused fixture is one python3-cryptography's reader refuses as well, unless the table
// says why it reads it.
TEST_F(DerCertificateTest, PythonCryptographyRefusesTheRefusedFixtures) {
    const fs::path python = "/usr/bin/python3";
    const quilmo::test::ScratchFolder fixtures("der-fixtures");
    // Keyed by row name, so fixtures are checked in sorted order.
    std::map<std::string, const DerCase*> refused;
    for (const auto table : kAllDerCases)
        for (const DerCase& row : table) {
            // Only refused rows are written; the first test already asserts that every change can
            // be made.
            if (row.stored) continue;
            const Bytes changed = loopback::withChange(caDir(), issued_, row.change);
            // The file name is the row name. The verdict parser below splits on whitespace, so a
            // name must not contain any.
            std::ofstream(fixtures.path() / row.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
            refused[row.name] = &row;
        }
    // A control that must be read. Without it, a reader that refuses everything would pass.
    std::ofstream(fixtures.path() / "unchanged", std::ios::binary)
        .write(reinterpret_cast<const char*>(issued_.data()), static_cast<std::streamsize>(issued_.size()));
    // Written into the fixture folder itself, which is why the script skips .py files.
    const fs::path script = fixtures.path() / "read.py";
    // Reads the subject, issuer, extensions and validity as well as loading the file, so an error
    // in any of them counts as refused. Newlines in the error are replaced so that each file gives
    // exactly one line.
    std::ofstream(script)
        << "import os, sys\n"
           "from cryptography import x509\n"
           "for name in sorted(os.listdir(sys.argv[1])):\n"
           "    if name.endswith('.py'): continue\n"
           "    try:\n"
           "        c = x509.load_der_x509_certificate(open(os.path.join(sys.argv[1], name), 'rb').read())\n"
           "        c.subject, c.issuer, c.extensions, c.not_valid_before, c.not_valid_after\n"
           "        print(name, 'read')\n"
           "    except Exception as error:\n"
           "        print(name, 'refused', repr(error).replace('\\n', ' '))\n";
    std::string output;
    // -W ignore turns off Python's warnings.
    ASSERT_EQ(quilmo::apptest::runCommand(
                  python.string() + " -W ignore '" + script.string() + "' '" + fixtures.path().string() + "'", output),
              0)
        << output << "(python3-cryptography is not installed? scripts/install-deps)";
    std::map<std::string, std::string> verdicts;
    std::istringstream lines(output);
    // The first two words are the name and the verdict, and the rest of the line is appended.
    // Example: "x refused ValueError(...)" stores "refused ValueError(...)" under "x".
    for (std::string name, verdict; lines >> name >> verdict;) {
        std::string rest;
        std::getline(lines, rest);
        verdicts[name] = verdict + rest;
    }
    EXPECT_EQ(verdicts["unchanged"], "read");
    for (const auto& [name, row] : refused) {
        SCOPED_TRACE(name);
        // Each refused fixture must have a verdict line.
        ASSERT_EQ(verdicts.count(name), 1u) << output;
        // rfind with position 0 is a starts-with test. Rows with readerTakesIt expect "read"; the
        // others expect "refused".
        EXPECT_EQ(verdicts[name].rfind(row->readerTakesIt != nullptr ? "read" : "refused", 0), 0u) << verdicts[name];
    }
}

}  // namespace
