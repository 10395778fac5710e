// A program that exports the PKCS#11 names itself, as quilmo does through its forwarding
// module: the provider layer must reach the image's own functions, never these. Each
// exported function here only records that it was called.
//
// SoftHSM2 fills its function table through relocations against its exported names, so it
// shows the difference: loaded without deep binding in this program, its table would lead
// here. Each test needs a process of its own (ctest runs them so).
#include "../provider_test_support.h"

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>

namespace {
std::atomic<int> programCalls{0};
}

#define QUILMO_RECORDING_EXPORT(name, ...) \
    extern "C" CK_RV name(__VA_ARGS__) {   \
        ++programCalls;                    \
        return CKR_GENERAL_ERROR;          \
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

using quilmo::testing::PinScript;

class ProviderIsolationTest : public ::testing::Test {
protected:
    ProviderIsolationTest() : scratch_("provider-isolation") {}

    void SetUp() override {
        // The card is made by another process, so that nothing in this one has loaded
        // SoftHSM2 before the provider layer does.
        const std::string command =
            std::string(QUILMO_MAKE_CARD) + " " + (scratch_.path() / "card").string() + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        setenv("SOFTHSM2_CONF", (scratch_.path() / "card" / "softhsm2.conf").c_str(), 1);
        setenv("QUILMO_HKLM_FILE", (scratch_.path() / "hklm.reg").c_str(), 1);
        platform::setPinPromptBackend(PinScript::backend());
        PinScript::current().reset({{IDOK, "1111"}});
        // The program's names are what the global lookup finds.
        ASSERT_EQ(dlsym(RTLD_DEFAULT, "C_Sign"), reinterpret_cast<void*>(&C_Sign));
    }

    // Signs the digital-signature request; the certificate is read from the card afterwards.
    void acquireAndSign(const char* name = quilmo::testing::kPersonalCsp) {
        PinScript::current().reset({{IDOK, "1111"}});
        HCRYPTPROV provider = 0;
        ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, name, PROV_RSA_FULL, 0)) << std::hex << GetLastError();
        const auto stored = quilmo::testing::readCertificates(0);
        ASSERT_FALSE(stored.empty());
        const std::vector<unsigned char>& der = stored.front().value;
        quilmo::testing::RequestFor signing(der);
        std::vector<BYTE> request(4096);
        DWORD length = static_cast<DWORD>(request.size());
        ASSERT_TRUE(signing.sign(provider, AT_KEYEXCHANGE, request.data(), &length)) << std::hex << GetLastError();
        request.resize(length);
        EXPECT_TRUE(quilmo::testing::isSignedRequest(request, der));
    }

    quilmo::test::ScratchFolder scratch_;
};

TEST_F(ProviderIsolationTest, SoftHsmAsImageReachesItsOwnFunctions) {
    ASSERT_EQ(dlopen(quilmo::testing::softHsmModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "SoftHSM2 is loaded already: run this test alone";
    quilmo::testing::registerProvider(quilmo::testing::kPersonalCsp, quilmo::testing::softHsmModulePath().c_str());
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
    ASSERT_EQ(dlopen(quilmo::testing::softHsmModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "SoftHSM2 is loaded already: run this test alone";
    quilmo::testing::registerProvider(quilmo::testing::kPersonalCsp, quilmo::testing::standInModulePath());
    acquireAndSign();
    EXPECT_EQ(programCalls.load(), 0);

    // The control: the stand-in loaded SoftHSM2 without deep binding, and SoftHSM2's own
    // table now leads into this program, which is what the layer's loading avoids.
    void* softHsm = dlopen(quilmo::testing::softHsmModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(softHsm, nullptr);
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(softHsm, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR table = nullptr;
    ASSERT_EQ(getFunctionList(&table), CKR_OK);
    EXPECT_EQ(reinterpret_cast<void*>(table->C_Sign), reinterpret_cast<void*>(&C_Sign));
    dlclose(softHsm);

    // SoftHSM2 itself as an image now: the copy this process has is bound to the program's
    // names, so the layer refuses it instead of calling them.
    quilmo::testing::registerProvider(quilmo::testing::kSmartTrustCsp, quilmo::testing::softHsmModulePath());
    HCRYPTPROV provider = 0;
    EXPECT_FALSE(CryptAcquireContextA(&provider, nullptr, quilmo::testing::kSmartTrustCsp, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_PROVIDER_DLL_FAIL);
    EXPECT_EQ(programCalls.load(), 0);
}

}  // namespace
