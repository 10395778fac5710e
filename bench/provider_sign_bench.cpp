// One CryptSignAndEncodeCertificate on the SoftHSM2 card (the provider layer: session, key
// search, PIN prompt answered at once, login, signature, request encoding) beside a direct
// C_SignInit + C_Sign of the same request info with the same key through the same module.
// login_held:0: each signature logs in (both ways; the direct way's logout after each also
// ends the login the layer keeps); login_held:1: a login held by another session of the process
// (both ways; the layer signs in its kept session). The counter "ratio" is layer / direct.
#include "card_fixture.h"

#include <windows.h>
#include <wincrypt.h>

#include "platform/pin_prompt.h"
#include "win/registry.h"

#include <benchmark/benchmark.h>

#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* kImage = "/usr/lib/softhsm/libsofthsm2.so";

int answerPin(const char*, const char*, char* pin, std::size_t, std::size_t* length) {
    std::memcpy(pin, "1111", 4);
    *length = 4;
    return IDOK;
}
const platform::PinPromptBackend kAnswering{&answerPin, nullptr};

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

// The card, the registered provider, the request and the module's own table, made once.
struct Bench {
    fs::path folder;
    quilmo::testing::Card card;
    PCCERT_CONTEXT certificate = nullptr;
    CERT_REQUEST_INFO info{};
    char oid[32] = szOID_RSA_SHA1RSA;
    CRYPT_ALGORITHM_IDENTIFIER algorithm{oid, {0, nullptr}};
    HCRYPTPROV provider = 0;
    DWORD length = 0;
    std::vector<unsigned char> tbs;  // the request info the layer signs
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SLOT_ID slot = 0;

    Bench() {
        std::string pattern = (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()).string() +
                              "/quilmo-bench-XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
        folder = pattern;
        card = quilmo::testing::makeCard(folder / "card");
        setenv("QUILMO_HKLM_FILE", (folder / "hklm.reg").c_str(), 1);
        HKEY registryKey = nullptr;
        require(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Personal CSP",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &registryKey, nullptr) == ERROR_SUCCESS,
            "registry");
        const DWORD type = PROV_RSA_FULL;
        RegSetValueExA(registryKey, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(kImage),
                       static_cast<DWORD>(std::strlen(kImage) + 1));
        RegSetValueExA(registryKey, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
        RegCloseKey(registryKey);
        platform::setPinPromptBackend(&kAnswering);

        const auto& der = card.certificates.at(0).der;
        certificate = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        require(certificate != nullptr, "certificate");
        info = {1, certificate->pCertInfo->Subject, certificate->pCertInfo->SubjectPublicKeyInfo, 0, nullptr};
        require(CryptAcquireContextA(&provider, nullptr, "Personal CSP", PROV_RSA_FULL, 0), "acquire");
        require(sign(nullptr), "length");

        // The bytes the layer signs: the info of a request it made.
        std::vector<unsigned char> request(length);
        require(sign(request.data()), "sign");
        const unsigned char* p = request.data();
        std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> parsed(d2i_X509_REQ(nullptr, &p, length), &X509_REQ_free);
        unsigned char* out = nullptr;
        const int size = i2d_re_X509_REQ_tbs(parsed.get(), &out);
        tbs.assign(out, out + size);
        OPENSSL_free(out);

        // The same module, through its own table, and the same key (the digital-signature key's id).
        void* library = dlopen(kImage, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        require(library != nullptr, "module");
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
        require(get(&f) == CKR_OK, "function list");
        CK_ULONG count = 0;
        f->C_GetSlotList(CK_TRUE, nullptr, &count);
        std::vector<CK_SLOT_ID> slots(count);
        f->C_GetSlotList(CK_TRUE, slots.data(), &count);
        slot = slots.at(0);
    }
    ~Bench() {
        CertFreeCertificateContext(certificate);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    BOOL sign(BYTE* out) {
        DWORD size = out != nullptr ? length : 0;
        const BOOL result =
            CryptSignAndEncodeCertificate(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                          X509_CERT_REQUEST_TO_BE_SIGNED, &info, &algorithm, nullptr, out, &size);
        if (out == nullptr) length = size;
        return result;
    }

    CK_SESSION_HANDLE openSession() {
        CK_SESSION_HANDLE session = 0;
        require(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK, "session");
        return session;
    }

    // The layer may hold the token's login already: its login counts then.
    void login(CK_SESSION_HANDLE session) {
        char pin[] = "1111";
        const CK_RV rv = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin), 4);
        require(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN, "login");
    }

    CK_OBJECT_HANDLE findKey(CK_SESSION_HANDLE session) {
        CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
        const auto& id = card.certificates.at(0).id;
        CK_ATTRIBUTE query[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                {CKA_ID, const_cast<unsigned char*>(id.data()), id.size()}};
        f->C_FindObjectsInit(session, query, 2);
        CK_OBJECT_HANDLE found = 0;
        CK_ULONG count = 0;
        f->C_FindObjects(session, &found, 1, &count);
        f->C_FindObjectsFinal(session);
        require(count == 1, "key");
        return found;
    }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

// One CK_SESSION for the direct way; with a held login it is the session that holds it.
class Direct {
public:
    Direct(Bench& b, bool held) : b_(b), held_(held), session_(b.openSession()) {
        if (held_) {
            b_.login(session_);
            key_ = b_.findKey(session_);
        }
    }
    ~Direct() {
        if (held_) b_.f->C_Logout(session_);
        b_.f->C_CloseSession(session_);
    }
    bool sign(std::vector<unsigned char>& signature) {
        // A private key's handle lasts only while the token is logged in (SoftHSM2 drops it
        // at logout), so without a held login the key is found after each login.
        if (!held_) {
            b_.login(session_);
            key_ = b_.findKey(session_);
        }
        CK_MECHANISM mechanism{CKM_SHA1_RSA_PKCS, nullptr, 0};
        CK_ULONG size = signature.size();
        const bool ok = b_.f->C_SignInit(session_, &mechanism, key_) == CKR_OK &&
                        b_.f->C_Sign(session_, b_.tbs.data(), b_.tbs.size(), signature.data(), &size) == CKR_OK;
        if (!held_) b_.f->C_Logout(session_);
        return ok;
    }

private:
    Bench& b_;
    bool held_;
    CK_SESSION_HANDLE session_;
    CK_OBJECT_HANDLE key_ = 0;
};

// Each iteration signs once each way, in turns, so that both see the same machine load; the
// counters give the time of each way per signature and their ratio.
void layerBesideDirect(benchmark::State& state) {
    Bench& b = bench();
    Direct direct(b, state.range(0) != 0);
    std::vector<unsigned char> request(b.length);
    std::vector<unsigned char> signature(512);
    std::chrono::duration<double, std::micro> layerTime{0};
    std::chrono::duration<double, std::micro> directTime{0};
    bool layerFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = std::chrono::steady_clock::now();
            const bool ok = (turn == 0) == layerFirst ? b.sign(request.data()) != FALSE : direct.sign(signature);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            ((turn == 0) == layerFirst ? layerTime : directTime) += elapsed;
            if (!ok) {
                state.SkipWithError("signing failed");
                return;
            }
        }
        layerFirst = !layerFirst;
        benchmark::DoNotOptimize(request.data());
        benchmark::DoNotOptimize(signature.data());
    }
    state.counters["layer_us"] = benchmark::Counter(layerTime.count(), benchmark::Counter::kAvgIterations);
    state.counters["direct_us"] = benchmark::Counter(directTime.count(), benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = layerTime.count() / directTime.count();
}

BENCHMARK(layerBesideDirect)->ArgName("login_held")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
