// A PKCS#11 library's function table built by looking up each entry point by name.
//
// SoftHSM2 fills the table it hands out through C_GetFunctionList with relocations against
// its exported names, so in a process that also exports C_Initialize and friends (the
// program, which is itself a PKCS#11 module) those entries would point back into the
// program. Looking each name up through the library's own handle always reaches SoftHSM2.
#pragma once

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#define QUILMO_PKCS11_TABLE_ENTRIES(X)                                                                           \
    X(C_Initialize) X(C_Finalize) X(C_GetInfo) X(C_GetFunctionList) X(C_GetSlotList) X(C_GetSlotInfo)            \
    X(C_GetTokenInfo) X(C_GetMechanismList) X(C_GetMechanismInfo) X(C_InitToken) X(C_InitPIN) X(C_SetPIN)       \
    X(C_OpenSession) X(C_CloseSession) X(C_CloseAllSessions) X(C_GetSessionInfo) X(C_GetOperationState)         \
    X(C_SetOperationState) X(C_Login) X(C_Logout) X(C_CreateObject) X(C_CopyObject) X(C_DestroyObject)          \
    X(C_GetObjectSize) X(C_GetAttributeValue) X(C_SetAttributeValue) X(C_FindObjectsInit) X(C_FindObjects)      \
    X(C_FindObjectsFinal) X(C_EncryptInit) X(C_Encrypt) X(C_EncryptUpdate) X(C_EncryptFinal) X(C_DecryptInit)   \
    X(C_Decrypt) X(C_DecryptUpdate) X(C_DecryptFinal) X(C_DigestInit) X(C_Digest) X(C_DigestUpdate)             \
    X(C_DigestKey) X(C_DigestFinal) X(C_SignInit) X(C_Sign) X(C_SignUpdate) X(C_SignFinal)                      \
    X(C_SignRecoverInit) X(C_SignRecover) X(C_VerifyInit) X(C_Verify) X(C_VerifyUpdate) X(C_VerifyFinal)        \
    X(C_VerifyRecoverInit) X(C_VerifyRecover) X(C_DigestEncryptUpdate) X(C_DecryptDigestUpdate)                 \
    X(C_SignEncryptUpdate) X(C_DecryptVerifyUpdate) X(C_GenerateKey) X(C_GenerateKeyPair) X(C_WrapKey)          \
    X(C_UnwrapKey) X(C_DeriveKey) X(C_SeedRandom) X(C_GenerateRandom) X(C_GetFunctionStatus)                    \
    X(C_CancelFunction) X(C_WaitForSlotEvent)

namespace quilmo::testing {

inline const char* defaultSoftHsmModule() { return "/usr/lib/softhsm/libsofthsm2.so"; }

// Loads the library (kept loaded for the life of the process) and fills the table by name;
// an entry point the library lacks stays null. Throws when the library does not load.
inline CK_FUNCTION_LIST loadPkcs11Table(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (reason ? reason : "unknown error"));
    }
    CK_FUNCTION_LIST table{};
    table.version = {2, 40};
#define QUILMO_LOOKUP(name) table.name = reinterpret_cast<CK_##name>(dlsym(handle, #name));
    QUILMO_PKCS11_TABLE_ENTRIES(QUILMO_LOOKUP)
#undef QUILMO_LOOKUP
    return table;
}

}  // namespace quilmo::testing
