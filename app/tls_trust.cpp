#include "app/tls_trust.h"

#include <platform/own_lock.h>
#include <platform/signal_stack.h>

#include <stdsoap2.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <exception>
#include <mutex>

namespace {

// The preloads whose worker may still run; the exit handler joins them. Nothing allocates
// while it is held: the exit handler takes it.
std::mutex workersMutex;
TrustStorePreload* workers = nullptr;
// Set by the exit handler: a preload made after it reads nothing.
bool exiting = false;

TrustStorePtr readDefaultStore() noexcept {
    TrustStorePtr store(X509_STORE_new());
    if (store && X509_STORE_set_default_paths(store.get()) != 1) store.reset();
    return store;
}

// Matches the certificate against the host the runtime connects to (and names in SNI): its own
// reading of the address, which takes the brackets off an IPv6 literal and the port off.
void requireHostName(struct soap& soap, const std::string& serviceAddress) {
    soap_set_endpoint(&soap, serviceAddress.c_str());
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(soap.ctx);
    unsigned char address[sizeof(in6_addr)];
    if (inet_pton(AF_INET, soap.host, address) == 1 || inet_pton(AF_INET6, soap.host, address) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(param, soap.host);
    } else {
        X509_VERIFY_PARAM_set1_host(param, soap.host, 0);
    }
}

}  // namespace

void joinTrustStoreWorkers() {
    const platform::OwnLock lock(workersMutex);
    exiting = true;
    for (TrustStorePreload* preload = workers; preload != nullptr; preload = preload->next_) {
        if (preload->worker_.joinable()) preload->worker_.join();
    }
}

void runUnderTrustStoreLock(void (*f)()) {
    const platform::OwnLock lock(workersMutex);
    f();
}

TrustStorePreload::TrustStorePreload() {
    static std::once_flag exitHandler;
    std::call_once(exitHandler, [] {
        // The library's start registers its own clean-up at exit; a handler registered after
        // it runs before it. (With no option the call does nothing.)
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        std::atexit(joinTrustStoreWorkers);
    });
    // The thread is made before the lock is taken (it allocates); it waits to be listed.
    try {
        worker_ = std::thread([this]() noexcept {
            // It runs while the credential files exist: a stack overflow must reach their removal.
            const platform::AlternateSignalStack signalStack;
            go_.wait(Go::wait);
            if (go_.load() == Go::read) store_ = readDefaultStore();
        });
    } catch (const std::exception&) {
        // No thread: the store is read when it is taken.
        return;
    }
    {
        const platform::OwnLock lock(workersMutex);
        if (!exiting) {
            next_ = workers;
            workers = this;
            started_ = true;
        }
        go_.store(started_ ? Go::read : Go::stop);
    }
    go_.notify_all();
}

TrustStorePreload::~TrustStorePreload() { join(); }

void TrustStorePreload::join() {
    const platform::OwnLock lock(workersMutex);
    if (worker_.joinable()) worker_.join();
    for (TrustStorePreload** link = &workers; *link != nullptr; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
}

TrustStorePtr TrustStorePreload::take() {
    join();
    if (!started_) {
        started_ = true;
        store_ = readDefaultStore();
    }
    return std::move(store_);
}

int setUpServiceTls(struct soap& soap, unsigned short flags, const char* keyFile, const char* password,
                    const char* caFile, const std::string& serviceAddress, TrustStorePreload& trust) {
    TrustStorePtr store = trust.take();
    // The runtime makes the context here, with an empty store: the defaults and the CA file
    // come with the store handed over below. Its own comparison of the name, after the
    // handshake, is left out: the name is checked inside the handshake, and that comparison
    // refuses an IPv6 address that the certificate names.
    const int result = soap_ssl_client_context(&soap, flags | SOAP_SSL_NO_DEFAULT_CA_PATH | SOAP_SSL_SKIP_HOST_CHECK,
                                               keyFile, password, nullptr, nullptr, nullptr);
    if (soap.ctx == nullptr) return result;
    if (store && caFile != nullptr && X509_STORE_load_file(store.get(), caFile) == 1) {
        SSL_CTX_set1_cert_store(soap.ctx, store.get());
    }
    requireHostName(soap, serviceAddress);
    return result;
}
