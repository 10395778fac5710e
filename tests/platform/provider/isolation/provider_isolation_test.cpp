// A program that exports the PKCS#11 names itself, as quilmo does through its forwarding
// module: the provider layer must reach the image's own functions, never these. Each
// exported function here only records that it was called.
//
// SoftHSM2 fills its function table through relocations against its exported names, so it
// shows the difference: loaded without deep binding in this program, its table would lead
// here. Each test needs a process of its own (ctest runs them so).
#include "card_fixture.h"
#include "scratch_folder.h"

#include <windows.h>
#include <wincrypt.h>

#include "platform/pin_prompt.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <p11-kit/pkcs11.h>

#include <openssl/x509.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>

namespace {
std::atomic<int> programCalls{0};
}

#define QUILMO_RECORDING_EXPORT(name, ...)       \
    extern "C" CK_RV name(__VA_ARGS__) {         \
        ++programCalls;                          \
        return CKR_GENERAL_ERROR;                \
    }

QUILMO_RECORDING_EXPORT(C_Initialize, CK_VOID_PTR)
QUILMO_RECORDING_EXPORT(C_Finalize, CK_VOID_PTR)
QUILMO_RECORDING_EXPORT(C_GetFunctionList, CK_FUNCTION_LIST_PTR_PTR)
QUILMO_RECORDING_EXPORT(C_GetSlotList, CK_BBOOL, CK_SLOT_ID_PTR, CK_ULONG_PTR)
QUILMO_RECORDING_EXPORT(C_GetSlotInfo, CK_SLOT_ID, CK_SLOT_INFO_PTR)
QUILMO_RECORDING_EXPORT(C_GetTokenInfo, CK_SLOT_ID, CK_TOKEN_INFO_PTR)
QUILMO_RECORDING_EXPORT(C_OpenSession, CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR)
QUILMO_RECORDING_EXPORT(C_CloseSession, CK_SESSION_HANDLE)
QUILMO_RECORDING_EXPORT(C_Login, CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG)
QUILMO_RECORDING_EXPORT(C_Logout, CK_SESSION_HANDLE)
QUILMO_RECORDING_EXPORT(C_FindObjectsInit, CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG)
QUILMO_RECORDING_EXPORT(C_FindObjects, CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR)
QUILMO_RECORDING_EXPORT(C_FindObjectsFinal, CK_SESSION_HANDLE)
QUILMO_RECORDING_EXPORT(C_GetAttributeValue, CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG)
QUILMO_RECORDING_EXPORT(C_SignInit, CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
QUILMO_RECORDING_EXPORT(C_Sign, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)

namespace {

const char* softHsmPath() {
    const char* path = std::getenv("QUILMO_SOFTHSM_MODULE");
    return path != nullptr && *path != '\0' ? path : "/usr/lib/softhsm/libsofthsm2.so";
}

int answerPin(const char*, const char*, char* pin, std::size_t, std::size_t* length) {
    std::memcpy(pin, "1111", 4);
    *length = 4;
    return IDOK;
}

class ProviderIsolationTest : public ::testing::Test {
protected:
    ProviderIsolationTest() : scratch_("provider-isolation") {}

    void SetUp() override {
        // The card is made by another process, so that nothing in this one has loaded
        // SoftHSM2 before the provider layer does.
        const std::string command = std::string(QUILMO_MAKE_CARD) + " " + (scratch_.path() / "card").string() + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        setenv("SOFTHSM2_CONF", (scratch_.path() / "card" / "softhsm2.conf").c_str(), 1);
        setenv("QUILMO_HKLM_FILE", (scratch_.path() / "hklm.reg").c_str(), 1);
        platform::setPinPromptBackend(&answerPin);
        // The program's names are what the global lookup finds.
        ASSERT_EQ(dlsym(RTLD_DEFAULT, "C_Sign"), reinterpret_cast<void*>(&C_Sign));
    }

    void registerImage(const std::string& image) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Personal CSP",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD type = PROV_RSA_FULL;
        RegSetValueExA(key, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                       static_cast<DWORD>(image.size() + 1));
        RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
        RegCloseKey(key);
    }

    // Signs the digital-signature request; the certificate is read from the card afterwards.
    void acquireAndSign() {
        HCRYPTPROV provider = 0;
        ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, "Personal CSP", PROV_RSA_FULL, 0)) << std::hex << GetLastError();
        const auto stored = quilmo::testing::readCertificates(0);
        ASSERT_FALSE(stored.empty());
        const std::vector<unsigned char>& der = stored.front().value;
        std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> certificate(
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())),
            &CertFreeCertificateContext);
        ASSERT_TRUE(certificate);
        CERT_REQUEST_INFO info{1, certificate->pCertInfo->Subject, certificate->pCertInfo->SubjectPublicKeyInfo, 0, nullptr};
        char oid[] = szOID_RSA_SHA1RSA;
        CRYPT_ALGORITHM_IDENTIFIER algorithm{oid, {0, nullptr}};
        std::vector<BYTE> request(4096);
        DWORD length = static_cast<DWORD>(request.size());
        ASSERT_TRUE(CryptSignAndEncodeCertificate(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                  X509_CERT_REQUEST_TO_BE_SIGNED, &info, &algorithm, nullptr,
                                                  request.data(), &length))
            << std::hex << GetLastError();
        const unsigned char* p = request.data();
        std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> parsed(d2i_X509_REQ(nullptr, &p, length), &X509_REQ_free);
        const unsigned char* c = der.data();
        std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &c, static_cast<long>(der.size())), &X509_free);
        ASSERT_TRUE(parsed && cert);
        EXPECT_EQ(X509_REQ_verify(parsed.get(), X509_get0_pubkey(cert.get())), 1);
    }

    ScratchFolder scratch_;
};

TEST_F(ProviderIsolationTest, SoftHsmAsImageReachesItsOwnFunctions) {
    ASSERT_EQ(dlopen(softHsmPath(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "SoftHSM2 is loaded already: run this test alone";
    registerImage(softHsmPath());
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime forbids deep binding: the layer then sees that the module's
    // table leads into the program and refuses the module instead of calling it.
    HCRYPTPROV provider = 0;
    EXPECT_FALSE(CryptAcquireContextA(&provider, nullptr, "Personal CSP", PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_PROVIDER_DLL_FAIL);
#else
    acquireAndSign();
#endif
    EXPECT_EQ(programCalls.load(), 0);
}

TEST_F(ProviderIsolationTest, StandInAsImageReachesItsOwnFunctions) {
    ASSERT_EQ(dlopen(softHsmPath(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "SoftHSM2 is loaded already: run this test alone";
    registerImage(quilmo::testing::standInModulePath());
    acquireAndSign();
    EXPECT_EQ(programCalls.load(), 0);

    // The control: the stand-in loaded SoftHSM2 without deep binding, and SoftHSM2's own
    // table now leads into this program, which is what the layer's loading avoids.
    void* softHsm = dlopen(softHsmPath(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(softHsm, nullptr);
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(softHsm, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR table = nullptr;
    ASSERT_EQ(getFunctionList(&table), CKR_OK);
    EXPECT_EQ(reinterpret_cast<void*>(table->C_Sign), reinterpret_cast<void*>(&C_Sign));
    dlclose(softHsm);
}

}  // namespace
