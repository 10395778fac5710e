// The TLS set-up of the certificate service call: the trust store read ahead of the call, and
// the server's name checked inside the handshake.
#pragma once

#include <openssl/x509_vfy.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

struct soap;

struct TrustStoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using TrustStorePtr = std::unique_ptr<X509_STORE, TrustStoreFree>;

// OpenSSL's default verify locations (the system's trust store, or SSL_CERT_FILE and
// SSL_CERT_DIR) in a store of their own, read on a worker thread from construction on, while
// the user is still at the PIN prompts: reading them is the slowest part of the TLS set-up.
// The worker is joined when the store is taken, when the object goes, and before the process
// exits, so that it never runs while the TLS library is torn down.
class TrustStorePreload {
public:
    TrustStorePreload();
    ~TrustStorePreload();
    TrustStorePreload(const TrustStorePreload&) = delete;
    TrustStorePreload& operator=(const TrustStorePreload&) = delete;

    // Waits for the worker and gives its store (read here when no worker could be started);
    // null when it could not be built or was taken before.
    TrustStorePtr take();

private:
    friend void joinTrustStoreWorkers();
    void join();

    enum class Go { wait, read, stop };

    std::thread worker_;
    // The worker reads only once the preload is listed for the exit handler.
    std::atomic<Go> go_{Go::wait};
    TrustStorePtr store_;
    bool started_ = false;
    // The list of the preloads whose worker may still run, linked through the preloads
    // themselves, so that listing one takes no allocation.
    TrustStorePreload* next_ = nullptr;
};

// Tests only: runs f while this thread holds the lock that the exit handler takes.
void runUnderTrustStoreLock(void (*f)());

// soap_ssl_client_context for a call to serviceAddress. The server must verify against what
// the runtime would trust, OpenSSL's default verify locations and the CA certificates of
// caFile, here taken from the store read ahead; and its certificate must name the address's
// host (or IP address), checked inside the handshake, so that a server for another name never
// receives the client certificate. Without a store or the CA file the context trusts nothing.
// Gives soap_ssl_client_context's result.
int setUpServiceTls(struct soap& soap, unsigned short flags, const char* keyFile, const char* password,
                    const char* caFile, const std::string& serviceAddress, TrustStorePreload& trust);
