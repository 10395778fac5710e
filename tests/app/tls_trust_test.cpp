// The service call's TLS set-up against the loopback service: the servers it trusts (OpenSSL's
// default verify locations, pointed here at scratch stores through SSL_CERT_FILE and
// SSL_CERT_DIR, and the provisioned CA file), the names it accepts, and that a server it
// refuses sees neither the client certificate nor a request.
#include "app/tls_trust.h"

#include <platform/own_lock.h>

#include "environment.h"
#include "loopback/loopback_service.h"
#include "loopback/pki.h"
#include "openssl_ptr.h"
#include "scratch_folder.h"

#include <service/binding.h>

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Allocations made while their thread holds a lock of ours, counted for the whole test program:
// through the sanitizer's allocation hook, or else a global operator new that is the standard
// one plus the count.
namespace {
std::atomic<int> allocationsUnderOwnLocks{0};
void countAllocation() {
    if (platform::holdsOwnLock()) ++allocationsUnderOwnLocks;
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocation hooks (its allocator_interface.h, which GCC does not ship).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
namespace {
const int allocationHookInstalled = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void*, std::size_t) { countAllocation(); }, [](const volatile void*) {});
}  // namespace
#else
void* operator new(std::size_t size) {
    countAllocation();
    for (;;) {
        if (void* block = std::malloc(size != 0 ? size : 1)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}
#endif

namespace {

namespace fs = std::filesystem;
using loopback::LoopbackService;
using quilmo::test::ScopedEnvironment;
using quilmo::test::ScratchFolder;

constexpr unsigned short kFlags = SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_TLSv1;

std::string address(const LoopbackService& service, const std::string& host) {
    return "https://" + host + ":" + std::to_string(service.port()) + "/caTEST/Norvane/services/velmarkSOAP";
}

// One renewal call with an empty request, set up as the program sets it up, with the
// service's client credentials and caFile as the provisioned CA certificates. The preload
// reads the default locations as the environment names them now.
int callService(const LoopbackService& service, const std::string& serviceAddress, const std::string& caFile) {
    std::string password = service.password();
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    TrustStorePreload trust;
    struct soap soap;
    soap_ssl_init();
    soap_init2(&soap, SOAP_C_UTFSTRING, SOAP_C_UTFSTRING);
    soap.recv_timeout = soap.send_timeout = soap.connect_timeout = 10;
    setUpServiceTls(soap, kFlags, service.clientKeyFile().c_str(), password.c_str(), caFile.c_str(), serviceAddress,
                    trust);
    ns2__RenewCertificateRequestType request;
    ns2__RenewCertificateResponseType response;
    const int error = soap_call___ns1__renewCertificate(&soap, serviceAddress.c_str(), nullptr, &request, response);
    soap_destroy(&soap);
    soap_end(&soap);
    return error;
}

// What the service saw of the call, its calls-th: a request over a handshake with the client
// certificate, or a handshake refused before the client sent its certificate.
void expectOutcome(const LoopbackService& service, std::size_t calls, int error, bool accepted) {
    const std::vector<std::string> requests = service.requests(calls);
    ASSERT_EQ(requests.size(), calls);
    const std::vector<std::string> handshakes = service.handshakes();
    ASSERT_EQ(handshakes.size(), calls);
    if (accepted) {
        EXPECT_EQ(error, SOAP_OK);
        EXPECT_EQ(handshakes.back(), "client certificate");
        EXPECT_NE(requests.back().find("renewCertificate"), std::string::npos) << requests.back();
    } else {
        EXPECT_EQ(error, SOAP_SSL_ERROR);
        EXPECT_EQ(handshakes.back(), "no client certificate");
        EXPECT_EQ(requests.back().find("renewCertificate"), std::string::npos) << requests.back();
    }
}

bool ipv6Loopback() {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_loopback;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    if (fd >= 0) close(fd);
    return bound;
}

struct HostRow {
    const char* name;
    const char* certificateNames;  // the loopback's --cert-host
    const char* host;              // as written in the service address
    bool accepted;
};

const HostRow kHostRows[] = {
    {"name", "localhost", "localhost", true},
    {"ipv4_literal", "localhost", "127.0.0.1", true},
    {"ipv6_literal", "localhost", "[::1]", true},
    {"another_name", "elsewhere.example", "localhost", false},
    {"another_name_by_address", "elsewhere.example", "127.0.0.1", false},
    // An address is matched against the certificate's addresses, not against its DNS names.
    {"address_only_as_a_name", "127.0.0.1", "127.0.0.1", false},
};

TEST(ServiceTls, TheServerMustNameTheHostBeforeItGetsTheClientCertificate) {
    std::map<std::string, std::unique_ptr<LoopbackService>> services;
    std::map<std::string, std::size_t> calls;
    for (const HostRow& row : kHostRows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.host).front() == '[' && !ipv6Loopback()) continue;
        auto& service = services[row.certificateNames];
        if (!service) service = std::make_unique<LoopbackService>(row.certificateNames);
        const int error = callService(*service, address(*service, row.host), service->caFile());
        expectOutcome(*service, ++calls[row.certificateNames], error, row.accepted);
    }
}

// A self-signed root under another name than the loopback's CAs, written as PEM. (A root of
// the same name in the CA file would hide a system folder's root: a folder is searched by
// name only for names not in memory, as OpenSSL does for the runtime too.)
bool writeUnrelatedRoot(const fs::path& file) {
    namespace ssl = quilmo::test::ssl;
    const ssl::Key key(EVP_EC_gen("P-256"));
    const ssl::Cert root(X509_new());
    const ssl::Name name(X509_NAME_new());
    if (!key || !root || !name) return false;
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Unrelated CA"),
                               -1, -1, 0);
    X509_set_version(root.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(root.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(root.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(root.get()), 3600);
    X509_set_subject_name(root.get(), name.get());
    X509_set_issuer_name(root.get(), name.get());
    X509_set_pubkey(root.get(), key.get());
    const ssl::Bio out(BIO_new_file(file.c_str(), "w"));
    return X509_sign(root.get(), key.get(), EVP_sha256()) > 0 && out && PEM_write_bio_X509(out.get(), root.get()) == 1;
}

enum class Ca { none, signer, other, unrelated, unreadable };

struct TrustRow {
    const char* name;
    Ca provisioned;   // the CA file handed to the set-up
    Ca systemFile;    // SSL_CERT_FILE
    Ca systemFolder;  // SSL_CERT_DIR, a folder named by subject hashes
    bool accepted;
};

// "other" is another loopback CA: the signer's name, another key.
const TrustRow kTrustRows[] = {
    {"provisioned_ca", Ca::signer, Ca::none, Ca::none, true},
    {"system_file", Ca::other, Ca::signer, Ca::none, true},
    {"system_folder", Ca::unrelated, Ca::none, Ca::signer, true},
    {"signed_by_neither", Ca::other, Ca::unrelated, Ca::unrelated, false},
    {"provisioned_file_unreadable", Ca::unreadable, Ca::signer, Ca::signer, false},
};

TEST(ServiceTls, TrustsTheSystemStoreAndTheProvisionedCaAndNothingElse) {
    const LoopbackService service;
    const ScratchFolder scratch("tls-trust");
    std::map<Ca, std::string> files = {{Ca::signer, service.caFile()},
                                       {Ca::none, (scratch.path() / "none.pem").string()},
                                       {Ca::unreadable, (scratch.path() / "absent.pem").string()}};
    std::ofstream(files[Ca::none]).flush();
    std::string error;
    fs::create_directories(scratch.path() / "other");
    ASSERT_TRUE(loopback::makeCredentials((scratch.path() / "other").string(), "localhost", error)) << error;
    files[Ca::other] = (scratch.path() / "other" / "ca.pem").string();
    files[Ca::unrelated] = (scratch.path() / "unrelated.pem").string();
    ASSERT_TRUE(writeUnrelatedRoot(files[Ca::unrelated]));
    // One folder of each CA, as c_rehash lays it out.
    std::map<Ca, std::string> folders;
    for (const Ca ca : {Ca::none, Ca::signer, Ca::unrelated}) {
        const fs::path folder = scratch.path() / ("dir" + std::to_string(static_cast<int>(ca)));
        fs::create_directories(folder);
        folders[ca] = folder.string();
        if (ca == Ca::none) continue;
        quilmo::test::ssl::Bio in(BIO_new_file(files[ca].c_str(), "r"));
        const quilmo::test::ssl::Cert root(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(root);
        char name[16];
        std::snprintf(name, sizeof name, "%08lx.0",
                      X509_NAME_hash_ex(X509_get_subject_name(root.get()), nullptr, nullptr, nullptr));
        fs::copy_file(files[ca], folder / name);
    }

    std::size_t calls = 0;
    for (const TrustRow& row : kTrustRows) {
        SCOPED_TRACE(row.name);
        ScopedEnvironment system;
        system.set("SSL_CERT_FILE", files[row.systemFile]);
        system.set("SSL_CERT_DIR", folders[row.systemFolder]);
        const int error = callService(service, service.endpoint(), files[row.provisioned]);
        expectOutcome(service, ++calls, error, row.accepted);
    }
}

// The lock that the exit handler takes is never held while something allocates: an allocation
// that fails there would end in an exit that waits for it.
TEST(TrustStorePreload, AllocatesNothingUnderTheLockOfItsExitHandler) {
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_EQ(allocationHookInstalled, 1);
#endif
    const int before = allocationsUnderOwnLocks;
    {
        TrustStorePreload taken;
        EXPECT_TRUE(taken.take());
        const TrustStorePreload left;
    }
    EXPECT_EQ(allocationsUnderOwnLocks, before);
}

// A self-signed certificate, as text: writing the store below must not start the TLS library
// in this process, whose state the forked child takes over.
constexpr const char* kStoreCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATWgAwIBAgIUBXvZuA0BDF6bVIuX0l7inlk90hkwCgYIKoZIzj0EAwIw
HDEaMBgGA1UEAwwRUXVpbG1vIHRlc3Qgc3RvcmUwIBcNMjYxMjEzMDIxMzMwWhgP
MjEyNjExMTkwMjEzMzBaMBwxGjAYBgNVBAMMEVF1aWxtbyB0ZXN0IHN0b3JlMFkw
EwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE75KhhqlTjWggDqmbWXp8Yo57T1yz5SlH
pi1W29T/3B7WqGXFmrJNHxZdYqRE3j8S1eFmK3CgBS8UpggIHJ6bq6NTMFEwHQYD
VR0OBBYEFJPK+jwN+XE1Mk4pB2rWkfTSzOCwMB8GA1UdIwQYMBaAFJPK+jwN+XE1
Mk4pB2rWkfTSzOCwMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIg
QxPp2SvBYYtD4+gG13L3XF7QwKkW5KlQ6MlmbfulkQMCIQDj0iOo/Pst/qZ3DoEx
YJOPnosez8UIsvpx5TONnb2djQ==
-----END CERTIFICATE-----
)";

// The process may end while the worker still reads the store: the TLS library's clean-up at
// exit comes after the worker has been joined. A large store keeps the worker reading when the
// exit comes.
TEST(TrustStorePreload, TheProcessEndsCleanlyWhileTheStoreIsRead) {
    const ScratchFolder scratch("tls-exit");
    {
        std::ofstream store(scratch.path() / "store.pem");
        for (int i = 0; i < 500; ++i) store << kStoreCertificate;
    }
    ScopedEnvironment system;
    system.set("SSL_CERT_FILE", (scratch.path() / "store.pem").string());
    system.set("SSL_CERT_DIR", scratch.path().string());
    // Forked as the test stands, after the store is written.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (int run = 0; run < 3; ++run) {
        EXPECT_EXIT(
            {
                // A hang ends by the alarm, not by exit code 0.
                alarm(10);
                const TrustStorePreload preload;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "run " << run;
    }
}

}  // namespace
