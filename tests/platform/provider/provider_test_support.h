// Shared set-up of the provider tests: a card made in a private folder, HKEY_LOCAL_MACHINE in
// a private file with the providers registered, a scripted PIN prompt, and the checks of a
// signed request.
#pragma once

#include "card_fixture.h"
#include "scratch_folder.h"

#include <windows.h>
#include <wincrypt.h>

#include "platform/pin_prompt.h"
#include "win/registry.h"
#include "openssl_ptr.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace platform {

inline void PrintTo(TokenState state, std::ostream* out) {
    *out << (state == TokenState::PinLocked    ? "PinLocked"
             : state == TokenState::PinExpired ? "PinExpired"
                                               : "CardRemoved");
}

}  // namespace platform

namespace quilmo::testing {

inline constexpr const char* kPersonalCsp = "Personal CSP";
inline constexpr const char* kSmartTrustCsp = "SmartTrust Cryptographic Service Provider";
inline constexpr const char* kId2Csp = "iD2 Cryptographic Service Provider";

inline std::string softHsmModulePath() {
    const char* path = std::getenv("QUILMO_SOFTHSM_MODULE");
    return path != nullptr && *path != '\0' ? path : "/usr/lib/softhsm/libsofthsm2.so";
}

// A PIN prompt that answers from a script and remembers what it was asked, and which token
// states it was told, in order.
struct PinScript {
    struct Answer {
        int button;
        std::string pin;
    };
    std::deque<Answer> answers;
    std::vector<std::string> labels;
    std::vector<std::string> notices;
    std::vector<std::pair<platform::TokenState, std::string>> told;

    static PinScript& current() {
        static PinScript script;
        return script;
    }
    static int prompt(const char* label, const char* notice, char* pin, std::size_t capacity, std::size_t* length) {
        PinScript& script = current();
        script.labels.emplace_back(label);
        script.notices.emplace_back(notice);
        *length = 0;
        if (script.answers.empty()) {
            return IDCANCEL;
        }
        const Answer answer = script.answers.front();
        script.answers.pop_front();
        if (answer.button == IDOK) {
            *length = std::min(answer.pin.size(), capacity);
            std::copy_n(answer.pin.data(), *length, pin);
        }
        return answer.button;
    }
    static void tokenState(platform::TokenState state, const char* label) { current().told.emplace_back(state, label); }
    static const platform::PinPromptBackend* backend() {
        static const platform::PinPromptBackend scripted{&prompt, &tokenState};
        return &scripted;
    }
    void reset(std::deque<Answer> next) {
        answers = std::move(next);
        labels.clear();
        notices.clear();
        told.clear();
    }
};

// The request the renewal signs for a certificate: version 1, its subject and public key.
class RequestFor {
public:
    explicit RequestFor(const std::vector<unsigned char>& certificate)
        : context_(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate.data(),
                                                static_cast<DWORD>(certificate.size())),
                   &CertFreeCertificateContext) {
        if (!context_) throw std::runtime_error("not a certificate");
        info_.dwVersion = 1;
        info_.Subject = context_->pCertInfo->Subject;
        info_.SubjectPublicKeyInfo = context_->pCertInfo->SubjectPublicKeyInfo;
        info_.cAttribute = 0;
        info_.rgAttribute = nullptr;
    }
    CERT_REQUEST_INFO& info() { return info_; }
    CRYPT_ALGORITHM_IDENTIFIER& algorithm() { return algorithm_; }
    const CERT_NAME_BLOB& subject() const { return context_->pCertInfo->Subject; }

    // CryptSignAndEncodeCertificate with the renewal's constants.
    BOOL sign(HCRYPTPROV provider, DWORD keySpec, BYTE* out, DWORD* length) {
        return CryptSignAndEncodeCertificate(provider, keySpec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                             X509_CERT_REQUEST_TO_BE_SIGNED, &info_, &algorithm_, nullptr, out, length);
    }

private:
    std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> context_;
    CERT_REQUEST_INFO info_{};
    char sha1Rsa_[32] = szOID_RSA_SHA1RSA;
    CRYPT_ALGORITHM_IDENTIFIER algorithm_{sha1Rsa_, {0, nullptr}};
};

// Checks a signed request as the certification authority would: its signature verifies with
// the certificate's public key; version 1, SHA-1 with RSA, the certificate's subject.
inline ::testing::AssertionResult isSignedRequest(const std::vector<unsigned char>& request,
                                                  const std::vector<unsigned char>& certificate) {
    const unsigned char* p = request.data();
    quilmo::test::ssl::Request parsed(d2i_X509_REQ(nullptr, &p, static_cast<long>(request.size())));
    if (!parsed || p != request.data() + request.size()) {
        return ::testing::AssertionFailure() << "not one DER certification request";
    }
    const unsigned char* c = certificate.data();
    quilmo::test::ssl::Cert cert(d2i_X509(nullptr, &c, static_cast<long>(certificate.size())));
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (X509_REQ_verify(parsed.get(), key) != 1) {
        return ::testing::AssertionFailure() << "the signature does not verify with the certificate's key";
    }
    if (X509_REQ_get_version(parsed.get()) != 1) {
        return ::testing::AssertionFailure() << "version " << X509_REQ_get_version(parsed.get());
    }
    if (X509_REQ_get_signature_nid(parsed.get()) != NID_sha1WithRSAEncryption) {
        return ::testing::AssertionFailure()
               << "signature algorithm " << OBJ_nid2sn(X509_REQ_get_signature_nid(parsed.get()));
    }
    if (X509_NAME_cmp(X509_REQ_get_subject_name(parsed.get()), X509_get_subject_name(cert.get())) != 0) {
        return ::testing::AssertionFailure() << "another subject";
    }
    if (X509_REQ_get_attr_count(parsed.get()) != 0) {
        return ::testing::AssertionFailure() << "attributes";
    }
    return ::testing::AssertionSuccess();
}

// A self-signed certificate over a key that is not on the card.
inline std::vector<unsigned char> foreignCertificate(const std::vector<unsigned char>& model) {
    const unsigned char* p = model.data();
    quilmo::test::ssl::Cert cert(d2i_X509(nullptr, &p, static_cast<long>(model.size())));
    quilmo::test::ssl::Key key(EVP_RSA_gen(2048));
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    std::vector<unsigned char> result(der, der + length);
    OPENSSL_free(der);
    return result;
}

// Registers a provider under HKEY_LOCAL_MACHINE with the module as its image.
inline void registerProvider(const std::string& name, const std::string& image, DWORD type = PROV_RSA_FULL) {
    HKEY key = nullptr;
    const std::string path = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + name;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                             static_cast<DWORD>(image.size() + 1)),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The module's own table, for looking at the token beside the layer that loaded it.
inline CK_FUNCTION_LIST_PTR moduleTable(const std::string& image) {
    void* library = dlopen(image.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR table = nullptr;
    if (get == nullptr || get(&table) != CKR_OK) table = nullptr;
    dlclose(library);
    return table;
}

// The slot of the token with the label, if the module shows one.
inline std::optional<CK_SLOT_ID> slotOfToken(CK_FUNCTION_LIST_PTR f, const std::string& label) {
    CK_ULONG count = 0;
    f->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO token{};
        if (f->C_GetTokenInfo(slot, &token) != CKR_OK) continue;
        std::string tokenLabel(reinterpret_cast<const char*>(token.label), sizeof token.label);
        tokenLabel.erase(tokenLabel.find_last_not_of(' ') + 1);
        if (tokenLabel == label) return slot;
    }
    return std::nullopt;
}

// The sessions of this process open on the slot. SoftHSM2 counts no sessions in its token
// information; it numbers them from 1 up, giving a closed one's number to the next, so asking
// for each number in turn finds every one.
inline std::vector<CK_SESSION_HANDLE> sessionsOn(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot) {
    std::vector<CK_SESSION_HANDLE> open;
    for (CK_SESSION_HANDLE handle = 1; handle <= 256; ++handle) {
        CK_SESSION_INFO info{};
        if (f->C_GetSessionInfo(handle, &info) == CKR_OK && info.slotID == slot) open.push_back(handle);
    }
    return open;
}

// A session of the test's own on the token with the label: it keeps the token's login state
// alive past the layer's sessions, so that a login the layer leaves behind shows.
class TokenWatcher {
public:
    TokenWatcher(const std::string& image, const std::string& label) : f_(moduleTable(image)) {
        const std::optional<CK_SLOT_ID> slot = f_ != nullptr ? slotOfToken(f_, label) : std::nullopt;
        open_ = slot &&
                f_->C_OpenSession(*slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_) == CKR_OK;
        slot_ = slot.value_or(0);
    }
    ~TokenWatcher() {
        if (open_) f_->C_CloseSession(session_);
    }
    TokenWatcher(const TokenWatcher&) = delete;
    TokenWatcher& operator=(const TokenWatcher&) = delete;

    bool open() const { return open_; }
    CK_FUNCTION_LIST_PTR table() const { return f_; }
    CK_SLOT_ID slot() const { return slot_; }
    CK_SESSION_HANDLE session() const { return session_; }
    // The session's state: CKS_RW_PUBLIC_SESSION once nobody is logged in.
    CK_STATE state() const {
        CK_SESSION_INFO info{};
        return open_ && f_->C_GetSessionInfo(session_, &info) == CKR_OK ? info.state : ~CK_STATE{0};
    }

private:
    CK_FUNCTION_LIST_PTR f_;
    CK_SESSION_HANDLE session_ = 0;
    CK_SLOT_ID slot_ = 0;
    bool open_ = false;
};

// A card, a private HKEY_LOCAL_MACHINE and the scripted PIN prompt for one test.
class ProviderTest : public ::testing::Test {
protected:
    ProviderTest() : scratch_("provider") {
        previousHklm_ = std::getenv("QUILMO_HKLM_FILE") ? std::optional<std::string>(std::getenv("QUILMO_HKLM_FILE"))
                                                        : std::nullopt;
        setenv("QUILMO_HKLM_FILE", (scratch_.path() / "hklm.reg").c_str(), 1);
        std::string pattern = "/dev/shm/quilmo-provider-XXXXXX";
        cardFolder_ = mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : scratch_.path();
        previousPrompt_ = platform::setPinPromptBackend(PinScript::backend());
        PinScript::current().reset({});
    }
    ~ProviderTest() override {
        platform::setPinPromptBackend(previousPrompt_);
        // As the program does when its main window closes.
        platform::closeProviderSessions();
        unsetenv("QUILMO_CARD_FAULT");
        unsetenv("QUILMO_CARD_TOKEN_FLAGS");
        finalizeSoftHsm();
        if (previousHklm_)
            setenv("QUILMO_HKLM_FILE", previousHklm_->c_str(), 1);
        else
            unsetenv("QUILMO_HKLM_FILE");
        std::error_code ignored;
        if (cardFolder_ != scratch_.path()) std::filesystem::remove_all(cardFolder_, ignored);
    }

    Card& makeCardNow(const CardOptions& options = {}) {
        card_ = makeCard(cardFolder_ / "card", options);
        return card_;
    }

    // The container name of the token with the label: its slot description, 63 characters.
    static std::string containerOf(const std::string& image, const std::string& label) {
        void* library = dlopen(image.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return {};
        CK_FUNCTION_LIST_PTR f = nullptr;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
        std::string found;
        if (get != nullptr && get(&f) == CKR_OK) {
            f->C_Initialize(nullptr);
            CK_SLOT_INFO info{};
            if (const std::optional<CK_SLOT_ID> slot = slotOfToken(f, label);
                slot && f->C_GetSlotInfo(*slot, &info) == CKR_OK)
                found.assign(reinterpret_cast<const char*>(info.slotDescription), 63);
        }
        dlclose(library);
        return found;
    }

    quilmo::test::ScratchFolder scratch_;
    std::filesystem::path cardFolder_;
    Card card_;
    std::optional<std::string> previousHklm_;
    const platform::PinPromptBackend* previousPrompt_ = nullptr;
};

}  // namespace quilmo::testing
