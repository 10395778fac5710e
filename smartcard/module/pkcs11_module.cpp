#include "smartcard/module/pkcs11_module.h"

#include <windows.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One copy per process, plain variables: the program calls the module from one thread.
HMODULE pkcs11Module = nullptr;
bool pkcs11Initialized = false;

const char* const defaultModules[] = {
    "%APPDIR%\\Personal\\bin\\Personal.DLL",
    "SmartP11.DLL",
    "%SYSTEM%\\SmartP11.DLL",
};

const char* const iniFile = ".\\libp11.ini";

void replaceFirst(std::string& text, const char* placeholder, const char* value) {
    const std::string::size_type position = text.find(placeholder);
    if (position != std::string::npos) {
        text.replace(position, std::strlen(placeholder), value);
    }
}

// Whether a loaded library is this forwarding module itself (named in the ini file, or a
// link to it): its entry point is our own.
bool isThisModule(HMODULE library) {
    return reinterpret_cast<void*>(GetProcAddress(library, "C_Initialize")) == reinterpret_cast<void*>(&C_Initialize);
}

void tryPKCS11Modules(int count, const char* const* names) {
    if (pkcs11Module != nullptr) {
        return;
    }
    char systemFolder[MAX_PATH] = "";
    char programFiles[MAX_PATH] = "";
    GetSystemDirectoryA(systemFolder, MAX_PATH);
    SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, TRUE);
    for (int index = 0; index < count; ++index) {
        std::string path = names[index];
        replaceFirst(path, "%SYSTEM%", systemFolder);
        replaceFirst(path, "%APPDIR%", programFiles);
        pkcs11Module = LoadLibraryA(path.c_str());
        if (pkcs11Module != nullptr && isThisModule(pkcs11Module)) {
            // Forwarding to ourselves would call C_Initialize until the stack overflows.
            FreeLibrary(pkcs11Module);
            pkcs11Module = nullptr;
        }
        if (pkcs11Module != nullptr) {
            return;
        }
    }
}

// The application's title: the executable's file name without its extension.
std::string applicationTitle() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string name = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
    name = name.substr(name.rfind('/') + 1);
    const std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

// Through the program's own message box when the program offers it (its dialog layer shows
// the box), else through this module's.
void showErrorBox(const char* text) {
    using ProgramMessageBox = int (*)(const char*, const char*, unsigned);
    const std::string caption = applicationTitle();
    if (const auto programBox = reinterpret_cast<ProgramMessageBox>(dlsym(RTLD_DEFAULT, "quilmoProgramMessageBox"))) {
        programBox(text, caption.c_str(), MB_OK | MB_ICONERROR);
    } else {
        MessageBoxA(nullptr, text, caption.c_str(), MB_OK | MB_ICONERROR);
    }
}

void loadPKCS11Module() {
    if (pkcs11Module != nullptr) {
        return;
    }
    struct stat status {};
    // Only a regular file is an ini file: a FIFO or a device in its place counts as missing.
    if (stat(platform::nativePath(iniFile).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        tryPKCS11Modules(static_cast<int>(std::size(defaultModules)), defaultModules);
    } else {
        // While the file exists it alone decides, even when it names nothing.
        for (int number = 1;; ++number) {
            char key[32];
            std::snprintf(key, sizeof key, "Library%d", number);
            char library[MAX_PATH] = "";
            GetPrivateProfileStringA("SmartCardDynLoad", key, "", library, MAX_PATH, iniFile);
            if (library[0] == '\0') {
                break;
            }
            const char* const candidate = library;
            tryPKCS11Modules(1, &candidate);
            if (pkcs11Module != nullptr) {
                return;
            }
        }
    }
    if (pkcs11Module == nullptr) {
        showErrorBox("Error: PKCS#11 dynamic link library not found!\n\n\nApplication will be closed!");
        std::exit(-2);
    }
}

// The library's entry point of that name, looked up on every call so that a call always
// reaches the library loaded at that moment.
template <typename Function>
Function entryPoint(const char* name) {
    return reinterpret_cast<Function>(GetProcAddress(pkcs11Module, name));
}

using CK_C_UnblockPIN = decltype(&C_UnblockPIN);

}  // namespace

bool isPKCS11Initialized() { return pkcs11Initialized; }

#define QUILMO_FORWARD_LOADED(name, params, args)                  \
    CK_RV name params {                                            \
        if (pkcs11Module == nullptr) {                             \
            return CKR_GENERAL_ERROR;                              \
        }                                                          \
        const auto function = entryPoint<CK_##name>(#name);        \
        if (function == nullptr) {                                 \
            return CKR_FUNCTION_NOT_SUPPORTED;                     \
        }                                                          \
        return function args;                                      \
    }

#define QUILMO_FORWARD_LOADING(name, params, args)                 \
    CK_RV name params {                                            \
        loadPKCS11Module();                                        \
        const auto function = entryPoint<CK_##name>(#name);        \
        if (function == nullptr) {                                 \
            return CKR_FUNCTION_NOT_SUPPORTED;                     \
        }                                                          \
        return function args;                                      \
    }

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR /*pInitArgs*/) {
    // The ini file and the candidates are examined anew on every call; a library loaded
    // before stays loaded.
    pkcs11Module = nullptr;
    loadPKCS11Module();
    const auto function = entryPoint<CK_C_Initialize>("C_Initialize");
    if (function == nullptr) {
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    // The program uses the library from one thread, so it passes no locking arguments.
    const CK_RV rv = function(nullptr);
    if (rv == CKR_OK) {
        pkcs11Initialized = true;
    }
    return rv;
}

CK_RV C_Finalize(CK_VOID_PTR /*pReserved*/) {
    if (pkcs11Module == nullptr) {
        pkcs11Initialized = false;
        return CKR_GENERAL_ERROR;
    }
    const auto function = entryPoint<CK_C_Finalize>("C_Finalize");
    if (function == nullptr) {
        pkcs11Initialized = false;
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    const CK_RV rv = function(nullptr);
    FreeLibrary(pkcs11Module);
    pkcs11Module = nullptr;
    pkcs11Initialized = false;
    return rv;
}

QUILMO_FORWARD_LOADING(C_GetFunctionList, (CK_FUNCTION_LIST_PTR_PTR ppFunctionList), (ppFunctionList))
QUILMO_FORWARD_LOADING(C_GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount),
                       (tokenPresent, pSlotList, pulCount))

QUILMO_FORWARD_LOADED(C_CloseAllSessions, (CK_SLOT_ID slotID), (slotID))
QUILMO_FORWARD_LOADED(C_CloseSession, (CK_SESSION_HANDLE hSession), (hSession))
QUILMO_FORWARD_LOADED(C_CreateObject,
                      (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                       CK_OBJECT_HANDLE_PTR phObject),
                      (hSession, pTemplate, ulCount, phObject))
QUILMO_FORWARD_LOADED(C_DecryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen),
                      (hSession, pLastPart, pulLastPartLen))
QUILMO_FORWARD_LOADED(C_DecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),
                      (hSession, pMechanism, hKey))
QUILMO_FORWARD_LOADED(C_DecryptUpdate,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                       CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen),
                      (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))
QUILMO_FORWARD_LOADED(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject), (hSession, hObject))
QUILMO_FORWARD_LOADED(C_Digest,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                       CK_ULONG_PTR pulDigestLen),
                      (hSession, pData, ulDataLen, pDigest, pulDigestLen))
QUILMO_FORWARD_LOADED(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen),
                      (hSession, pDigest, pulDigestLen))
QUILMO_FORWARD_LOADED(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism), (hSession, pMechanism))
QUILMO_FORWARD_LOADED(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),
                      (hSession, pPart, ulPartLen))
QUILMO_FORWARD_LOADED(C_Encrypt,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                       CK_ULONG_PTR pulEncryptedDataLen),
                      (hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen))
QUILMO_FORWARD_LOADED(C_EncryptFinal,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen),
                      (hSession, pLastEncryptedPart, pulLastEncryptedPartLen))
QUILMO_FORWARD_LOADED(C_EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),
                      (hSession, pMechanism, hKey))
QUILMO_FORWARD_LOADED(C_EncryptUpdate,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                       CK_ULONG_PTR pulEncryptedPartLen),
                      (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))
QUILMO_FORWARD_LOADED(C_FindObjects,
                      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                       CK_ULONG_PTR pulObjectCount),
                      (hSession, phObject, ulMaxObjectCount, pulObjectCount))
QUILMO_FORWARD_LOADED(C_FindObjectsFinal, (CK_SESSION_HANDLE hSession), (hSession))
QUILMO_FORWARD_LOADED(C_FindObjectsInit, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),
                      (hSession, pTemplate, ulCount))
QUILMO_FORWARD_LOADED(C_GenerateKey,
                      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                       CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey),
                      (hSession, pMechanism, pTemplate, ulCount, phKey))
QUILMO_FORWARD_LOADED(C_GenerateRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen),
                      (hSession, RandomData, ulRandomLen))
QUILMO_FORWARD_LOADED(C_GetAttributeValue,
                      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                       CK_ULONG ulCount),
                      (hSession, hObject, pTemplate, ulCount))
QUILMO_FORWARD_LOADED(C_GetInfo, (CK_INFO_PTR pInfo), (pInfo))
QUILMO_FORWARD_LOADED(C_GetMechanismList,
                      (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount),
                      (slotID, pMechanismList, pulCount))
QUILMO_FORWARD_LOADED(C_GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo), (hSession, pInfo))
QUILMO_FORWARD_LOADED(C_GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo), (slotID, pInfo))
QUILMO_FORWARD_LOADED(C_GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo), (slotID, pInfo))
QUILMO_FORWARD_LOADED(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen),
                      (hSession, pPin, ulPinLen))
QUILMO_FORWARD_LOADED(C_Login,
                      (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen),
                      (hSession, userType, pPin, ulPinLen))
QUILMO_FORWARD_LOADED(C_Logout, (CK_SESSION_HANDLE hSession), (hSession))
QUILMO_FORWARD_LOADED(C_OpenSession,
                      (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                       CK_SESSION_HANDLE_PTR phSession),
                      (slotID, flags, pApplication, Notify, phSession))
QUILMO_FORWARD_LOADED(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen),
                      (hSession, pSeed, ulSeedLen))
QUILMO_FORWARD_LOADED(C_SetAttributeValue,
                      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                       CK_ULONG ulCount),
                      (hSession, hObject, pTemplate, ulCount))
QUILMO_FORWARD_LOADED(C_SetPIN,
                      (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
                       CK_ULONG ulNewLen),
                      (hSession, pOldPin, ulOldLen, pNewPin, ulNewLen))
QUILMO_FORWARD_LOADED(C_Sign,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                       CK_ULONG_PTR pulSignatureLen),
                      (hSession, pData, ulDataLen, pSignature, pulSignatureLen))
QUILMO_FORWARD_LOADED(C_SignInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),
                      (hSession, pMechanism, hKey))
QUILMO_FORWARD_LOADED(C_UnblockPIN,
                      (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPuk, CK_ULONG ulPukLen, CK_UTF8CHAR_PTR pNewPin,
                       CK_ULONG ulNewPinLen),
                      (hSession, pPuk, ulPukLen, pNewPin, ulNewPinLen))
QUILMO_FORWARD_LOADED(C_UnwrapKey,
                      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                       CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                       CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),
                      (hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate, ulAttributeCount,
                       phKey))
QUILMO_FORWARD_LOADED(C_Verify,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                       CK_ULONG ulSignatureLen),
                      (hSession, pData, ulDataLen, pSignature, ulSignatureLen))
QUILMO_FORWARD_LOADED(C_VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),
                      (hSession, pMechanism, hKey))
QUILMO_FORWARD_LOADED(C_VerifyRecover,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,
                       CK_ULONG_PTR pulDataLen),
                      (hSession, pSignature, ulSignatureLen, pData, pulDataLen))
QUILMO_FORWARD_LOADED(C_VerifyRecoverInit,
                      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),
                      (hSession, pMechanism, hKey))
QUILMO_FORWARD_LOADED(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved),
                      (flags, pSlot, pReserved))
QUILMO_FORWARD_LOADED(C_WrapKey,
                      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                       CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen),
                      (hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen))

}  // extern "C"
