// The binding against the loopback certificate service: mutual TLS, a real renewal, and the
// ways the service can be told to answer otherwise.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "loopback/loopback_service.h"
#include "loopback/pki.h"
#include "openssl_ptr.h"
#include "soap_test_support.h"

using loopback::Bytes;
using loopback::LoopbackService;
using testing_service::TestContext;

namespace {

using quilmo::test::ssl::Cert;
using quilmo::test::ssl::Key;

// Generating a 2048-bit RSA key is slow, so two are made on first use and handed out in turn: two
// calls in a row give different keys, so ds and nr in RenewsBothCertificatesOverMutualTls differ.
// Each returned Key holds its own reference, so releasing it leaves the shared key alive.
Key rsaKey() {
    static EVP_PKEY* shared[2] = {EVP_RSA_gen(2048), EVP_RSA_gen(2048)};  // made once per run
    static int next = 0;
    EVP_PKEY* k = shared[next++ % 2];
    EVP_PKEY_up_ref(k);
    return Key(k);
}

// Returns a new name that the caller frees; the setters copy it, which is why callers free it
// right after use.
X509_NAME* subject(const char* cn) {
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("RS"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    return name;
}

// A PKCS#10 request as the card signs it: version field 1, SHA-1 with RSA, no attributes.
Bytes request(EVP_PKEY* key, const char* cn, bool spoil = false) {
    X509_REQ* req = X509_REQ_new();
    X509_REQ_set_version(req, 1);
    X509_NAME* name = subject(cn);
    X509_REQ_set_subject_name(req, name);
    X509_NAME_free(name);
    X509_REQ_set_pubkey(req, key);
    // The request is signed with its own key, so the service can check the signature against the
    // key it carries.
    X509_REQ_sign(req, key, EVP_sha1());
    // Two-pass DER encoding: the first call only measures, the second writes and advances p.
    int n = i2d_X509_REQ(req, nullptr);
    Bytes der(static_cast<size_t>(n));
    unsigned char* p = der.data();
    i2d_X509_REQ(req, &p);
    X509_REQ_free(req);
    // RefusesARequestWhoseSignatureDoesNotVerify expects status -3 for a request spoiled this way.
    if (spoil) der[der.size() - 5] ^= 0x55;  // inside the signature
    return der;
}

// The card's current certificate: self-signed here, with the given key usage.
Bytes currentCertificate(EVP_PKEY* key, const char* cn, const char* usage) {
    X509* cert = X509_new();
    // Version value 2 is X.509 v3, which carries the key usage extension.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid from now for one hour; issuer equals subject.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = subject(cn);
    X509_set_subject_name(cert, name);
    X509_set_issuer_name(cert, name);
    X509_NAME_free(name);
    X509_set_pubkey(cert, key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both cert, since it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // usage is a config string such as "critical,digitalSignature"; the extension is copied into
    // the certificate, so the local one is freed.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, usage);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert, key, EVP_sha256());
    int n = i2d_X509(cert, nullptr);
    Bytes der(static_cast<size_t>(n));
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    X509_free(cert);
    return der;
}

// Base64 with a line feed after every 76 characters, as the program sends it.
std::string wrapped(const Bytes& der) {
    std::string flat = loopback::base64(der), text;
    // Example: 200 base64 characters become lines of 76, 76 and 48, with two line feeds and none
    // at the end.
    for (size_t i = 0; i < flat.size(); i += 76) text += flat.substr(i, 76) + (i + 76 < flat.size() ? "\n" : "");
    return text;
}

// Builds the five properties in the program's order and makes the renewal call over TLS in its
// constructor; request holds pointers into props, so a Call must not be copied.
struct Call {
    TestContext ctx;
    ns2__RenewCertificateRequestType request;
    ns2__PropertyType props[5];
    ns2__RenewCertificateResponseType response;
    int rc = -1;

    explicit Call(const LoopbackService& service, const std::string values[5], bool clientCertificate = true,
                  int recvTimeout = 30) {
        const char* names[5] = {"req_nrep", "req_dsig", "email", "cert_dsig", "cert_nrep"};
        for (int i = 0; i < 5; ++i) {
            props[i].name = names[i];
            props[i].__item = values[i];
            request.property.push_back(&props[i]);
        }
        // Chained assignment: connect and send both get 30 seconds.
        ctx.connect_timeout = ctx.send_timeout = 30;
        ctx.recv_timeout = recvTimeout;
        std::string password = service.password();
        std::string key = service.clientKeyFile(), ca = service.caFile();
        // The server must present a certificate that verifies against the service's CA; without
        // clientCertificate no key file or password is given, so the client offers no certificate.
        EXPECT_EQ(soap_ssl_client_context(&ctx, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_TLSv1,
                                          clientCertificate ? key.c_str() : nullptr,
                                          clientCertificate ? password.c_str() : nullptr, ca.c_str(), nullptr, nullptr),
                  SOAP_OK);
        rc = soap_call___ns1__renewCertificate(&ctx, service.endpoint().c_str(), nullptr, &request, response);
    }

    // Returns the text of the first property with that name, skipping null entries, or "<absent>"
    // so a missing property differs from an empty one.
    std::string value(const std::string& name) const {
        for (const ns2__PropertyType* p : response.property)
            if (p && p->name == name) return p->__item;
        return "<absent>";
    }
};

// Only the email is set, for tests of transport and scripted answers rather than certificate
// issuing.
const std::string kNoRequests[5] = {"", "", "ana@example.com", "", ""};

// A namespace-scope object, so its constructor runs once before any test.
struct SslInit {
    SslInit() {
        soap_ssl_init();
        // A peer that drops the connection must give an error code, not end the process.
        signal(SIGPIPE, SIG_IGN);
    }
} sslInit;

// Output is discarded; the result is std::system's status, zero when the command ran and
// succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace

TEST(LoopbackService, RenewsBothCertificatesOverMutualTls) {
    LoopbackService service;
    Key ds = rsaKey(), nr = rsaKey();
    // The nrep request and certificate use nr and the dsig ones use ds, each certificate with the
    // matching key usage.
    const std::string values[5] = {wrapped(request(nr.get(), "Ana Test")), wrapped(request(ds.get(), "Ana Test")),
                                   "ana@example.com",
                                   wrapped(currentCertificate(ds.get(), "Ana Test", "critical,digitalSignature")),
                                   wrapped(currentCertificate(nr.get(), "Ana Test", "critical,nonRepudiation"))};
    Call call(service, values);
    ASSERT_EQ(call.rc, SOAP_OK) << call.rc;
    EXPECT_EQ(call.value("status"), "0");
    EXPECT_NE(call.value("message"), "<absent>");

    struct Expect {
        const char* property;
        EVP_PKEY* key;
        uint32_t usage;
    } expected[] = {{"dsig", ds.get(), KU_DIGITAL_SIGNATURE}, {"nrep", nr.get(), KU_NON_REPUDIATION}};
    for (const Expect& e : expected) {
        Bytes der;
        ASSERT_TRUE(loopback::unbase64(call.value(e.property), der)) << e.property;
        const unsigned char* p = der.data();
        // d2i_X509 advances p; a decode failure leaves cert null.
        Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_NE(cert, nullptr) << e.property;
        EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), e.key), 1) << e.property;
        EXPECT_EQ(X509_get_key_usage(cert.get()), e.usage) << e.property;
        char cn[64] = "";
        // The name is cut to fit the fixed buffer.
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
        EXPECT_STREQ(cn, "Ana Test");

        // An outside verifier accepts it against the service's CA.
        std::string file = service.dir() + "/" + e.property + ".pem";
        FILE* f = fopen(file.c_str(), "w");
        PEM_write_X509(f, cert.get());
        fclose(f);
        // A non-zero exit of openssl verify fails the check.
        EXPECT_EQ(run("openssl verify -CAfile " + service.caFile() + " " + file), 0) << e.property;
    }

    // The service saw the request as the program sent it.
    std::vector<std::string> seen = service.requests(1);
    ASSERT_EQ(seen.size(), 1u);
    // Each name is searched from where the previous one was found, so the five properties must
    // have arrived in this order.
    size_t at = 0;
    for (const char* name : {"req_nrep", "req_dsig", "email", "cert_dsig", "cert_nrep"}) {
        size_t next = seen[0].find("<ns2:property name=\"" + std::string(name) + "\">", at);
        ASSERT_NE(next, std::string::npos) << name;
        at = next;
    }
    EXPECT_NE(seen[0].find("<ns2:property name=\"email\">ana@example.com</ns2:property>"), std::string::npos);
}

TEST(LoopbackService, RefusesARequestWhoseSignatureDoesNotVerify) {
    LoopbackService service;
    Key ds = rsaKey();
    const std::string values[5] = {"", wrapped(request(ds.get(), "Ana Test", true)), "ana@example.com", "", ""};
    Call call(service, values);
    ASSERT_EQ(call.rc, SOAP_OK);
    EXPECT_EQ(call.value("status"), "-3");
    // No dsig certificate is issued for the refused request.
    EXPECT_EQ(call.value("dsig"), "<absent>");
}

TEST(LoopbackService, AnswersAsTold) {
    struct Case {
        const char* behaviour;
        int error;
        const char* status;
    } cases[] = {
        {"status -5 Narudzbenica nije pronadjena", SOAP_OK, "-5"},
        {"fault11", SOAP_CLI_FAULT, nullptr},
        {"fault12", SOAP_FAULT, nullptr},  // a Sender code under another prefix: a plain fault
        {"http500", 500, nullptr},
        // a body that holds neither a response nor a fault is reported by its HTTP status
        {"malformed", 200, nullptr},
        {"truncated", SOAP_EOF, nullptr},
        {"delay 100", SOAP_OK, "-3"},
    };
    // One service serves all cases; behave sets its answer before each Call, and each Call opens a
    // new connection.
    LoopbackService service;
    for (const Case& c : cases) {
        service.behave(c.behaviour);
        Call call(service, kNoRequests);
        EXPECT_EQ(call.rc, c.error) << c.behaviour;
        EXPECT_EQ(call.ctx.error, call.rc) << c.behaviour;
        if (c.status) {
            EXPECT_EQ(call.value("status"), c.status) << c.behaviour;
        }
        if (c.error == SOAP_CLI_FAULT || c.error == SOAP_FAULT) {
            EXPECT_STREQ(*soap_faultstring(&call.ctx), "Request refused by the loopback service") << c.behaviour;
        }
    }
    // One recorded request per case shows every call reached the service, including those that
    // ended in errors.
    EXPECT_EQ(service.requests(std::size(cases)).size(), std::size(cases));
}

TEST(LoopbackService, ReplyLaterThanTheReceiveTimeout) {
    LoopbackService service;
    service.behave("delay 2500");
    // A 1-second receive timeout against a 2.5-second delay: the read times out and the call
    // returns SOAP_EOF.
    Call call(service, kNoRequests, true, 1);
    EXPECT_EQ(call.rc, SOAP_EOF);
}

TEST(LoopbackService, ServerCertificateForAnotherHostIsRefused) {
    LoopbackService service("other.example.com");
    Call call(service, kNoRequests);
    EXPECT_EQ(call.rc, SOAP_SSL_ERROR);
    // Either nothing was recorded or what was recorded holds no POST, so no HTTP request got
    // through the refused handshake.
    EXPECT_TRUE(service.requests().empty() || service.requests()[0].find("POST") == std::string::npos);
}

TEST(LoopbackService, ClientWithoutCertificateIsRefused) {
    LoopbackService service;
    Call call(service, kNoRequests, false);
    // Only failure is checked; the exact code is not fixed.
    EXPECT_NE(call.rc, SOAP_OK);
}

TEST(LoopbackService, AnsweredForAClientNobodyHereWrote) {
    // Skipped when curl cannot run.
    if (run("curl --version") != 0) GTEST_SKIP() << "curl is not installed";
    LoopbackService service;
    std::string out = service.dir() + "/curl.out";
    // curl gets the client key file and its password joined by a colon, trusts only the service's
    // CA and posts a fixed request file unchanged.
    int rc = run("curl -sS --max-time 20 --cert '" + service.clientKeyFile() + ":" + service.password() +
                 "' --cacert " + service.caFile() +
                 " -H 'Content-Type: text/xml; charset=utf-8'"
                 " -H 'SOAPAction: \"http://ca.tarvel.example/velmark-20060729/renewCertificate\"'"
                 " --data-binary @" QUILMO_SERVICE_TEST_DATA "/renew-request.xml -o " +
                 out + " " + service.endpoint());
    ASSERT_EQ(rc, 0);
    std::ifstream in(out);
    std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(reply.find("<ns2:property name=\"status\">0</ns2:property>"), std::string::npos) << reply;
    // The dsig property must hold a value starting with the expected prefix, not only be present.
    EXPECT_NE(reply.find("<ns2:property name=\"dsig\">MII"), std::string::npos) << reply;
}
