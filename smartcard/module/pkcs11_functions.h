// The PKCS#11 function set, described once: X(name, (parameters), (arguments)) rows in groups
// by how the program's forwarding module (smartcard/module) and the card stand-in
// (testing/card) treat them. Each module expands the groups it forwards as they are and
// writes only its special cases by hand; the compiler checks those against pkcs11.h.
#pragma once

#include <p11-kit/pkcs11.h>

// Forwarded as they are by both modules.
#define QUILMO_PKCS11_PLAIN(X)                                                                                         \
    X(C_GetInfo, (CK_INFO_PTR pInfo), (pInfo))                                                                         \
    X(C_GetMechanismList, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount),            \
      (slotID, pMechanismList, pulCount))                                                                              \
    X(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen), (hSession, pPin, ulPinLen))    \
    X(C_SetPIN,                                                                                                        \
      (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,                \
       CK_ULONG ulNewLen),                                                                                             \
      (hSession, pOldPin, ulOldLen, pNewPin, ulNewLen))                                                                \
    X(C_OpenSession,                                                                                                   \
      (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,                                  \
       CK_SESSION_HANDLE_PTR phSession),                                                                               \
      (slotID, flags, pApplication, Notify, phSession))                                                                \
    X(C_CloseSession, (CK_SESSION_HANDLE hSession), (hSession))                                                        \
    X(C_CloseAllSessions, (CK_SLOT_ID slotID), (slotID))                                                               \
    X(C_GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo), (hSession, pInfo))                    \
    X(C_Login, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen),           \
      (hSession, userType, pPin, ulPinLen))                                                                            \
    X(C_Logout, (CK_SESSION_HANDLE hSession), (hSession))                                                              \
    X(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject), (hSession, hObject))                    \
    X(C_GetAttributeValue,                                                                                             \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),            \
      (hSession, hObject, pTemplate, ulCount))                                                                         \
    X(C_SetAttributeValue,                                                                                             \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),            \
      (hSession, hObject, pTemplate, ulCount))                                                                         \
    X(C_EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),                 \
      (hSession, pMechanism, hKey))                                                                                    \
    X(C_Encrypt,                                                                                                       \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,                  \
       CK_ULONG_PTR pulEncryptedDataLen),                                                                              \
      (hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen))                                               \
    X(C_EncryptUpdate,                                                                                                 \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,                  \
       CK_ULONG_PTR pulEncryptedPartLen),                                                                              \
      (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                                               \
    X(C_EncryptFinal,                                                                                                  \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen),              \
      (hSession, pLastEncryptedPart, pulLastEncryptedPartLen))                                                         \
    X(C_DecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),                 \
      (hSession, pMechanism, hKey))                                                                                    \
    X(C_DecryptUpdate,                                                                                                 \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,         \
       CK_ULONG_PTR pulPartLen),                                                                                       \
      (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                                               \
    X(C_DecryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen),                \
      (hSession, pLastPart, pulLastPartLen))                                                                           \
    X(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism), (hSession, pMechanism))                 \
    X(C_Digest,                                                                                                        \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,                         \
       CK_ULONG_PTR pulDigestLen),                                                                                     \
      (hSession, pData, ulDataLen, pDigest, pulDigestLen))                                                             \
    X(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),                             \
      (hSession, pPart, ulPartLen))                                                                                    \
    X(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen),                     \
      (hSession, pDigest, pulDigestLen))                                                                               \
    X(C_SignInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),                    \
      (hSession, pMechanism, hKey))                                                                                    \
    X(C_Sign,                                                                                                          \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,                      \
       CK_ULONG_PTR pulSignatureLen),                                                                                  \
      (hSession, pData, ulDataLen, pSignature, pulSignatureLen))                                                       \
    X(C_VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),                  \
      (hSession, pMechanism, hKey))                                                                                    \
    X(C_Verify,                                                                                                        \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,                      \
       CK_ULONG ulSignatureLen),                                                                                       \
      (hSession, pData, ulDataLen, pSignature, ulSignatureLen))                                                        \
    X(C_VerifyRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),           \
      (hSession, pMechanism, hKey))                                                                                    \
    X(C_VerifyRecover,                                                                                                 \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,                 \
       CK_ULONG_PTR pulDataLen),                                                                                       \
      (hSession, pSignature, ulSignatureLen, pData, pulDataLen))                                                       \
    X(C_GenerateKey,                                                                                                   \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,          \
       CK_OBJECT_HANDLE_PTR phKey),                                                                                    \
      (hSession, pMechanism, pTemplate, ulCount, phKey))                                                               \
    X(C_WrapKey,                                                                                                       \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,  \
       CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen),                                                        \
      (hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen))                                       \
    X(C_UnwrapKey,                                                                                                     \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,                       \
       CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,       \
       CK_OBJECT_HANDLE_PTR phKey),                                                                                    \
      (hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate, ulAttributeCount, phKey))        \
    X(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen), (hSession, pSeed, ulSeedLen)) \
    X(C_GenerateRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen),                    \
      (hSession, RandomData, ulRandomLen))                                                                             \
    X(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved), (flags, pSlot, pReserved))

// Forwarded as they are by the program's module; the stand-in writes them by hand, because it
// shows only the card's tokens, gives the card its number, journals what is stored and lists
// found objects in a fixed order.
#define QUILMO_PKCS11_SPECIAL_IN_STANDIN(X)                                                                      \
    X(C_GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo), (slotID, pInfo))                               \
    X(C_GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo), (slotID, pInfo))                             \
    X(C_CreateObject,                                                                                            \
      (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject), \
      (hSession, pTemplate, ulCount, phObject))                                                                  \
    X(C_FindObjectsInit, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),             \
      (hSession, pTemplate, ulCount))                                                                            \
    X(C_FindObjects,                                                                                             \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,                     \
       CK_ULONG_PTR pulObjectCount),                                                                             \
      (hSession, phObject, ulMaxObjectCount, pulObjectCount))                                                    \
    X(C_FindObjectsFinal, (CK_SESSION_HANDLE hSession), (hSession))

// The calls with which a caller may begin: the program's module loads the library first; the
// stand-in writes them by hand.
#define QUILMO_PKCS11_FIRST_CALLS(X)                                                           \
    X(C_GetFunctionList, (CK_FUNCTION_LIST_PTR_PTR ppFunctionList), (ppFunctionList))          \
    X(C_GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount), \
      (tokenPresent, pSlotList, pulCount))

// Written by hand in both modules: they load and unload the library behind them.
#define QUILMO_PKCS11_LIFECYCLE(X)                        \
    X(C_Initialize, (CK_VOID_PTR pInitArgs), (pInitArgs)) \
    X(C_Finalize, (CK_VOID_PTR pReserved), (pReserved))

// Standard functions that only the stand-in offers (the program's module does not export
// them); it forwards them as they are.
#define QUILMO_PKCS11_STANDIN_ONLY(X)                                                                                  \
    X(C_GetMechanismInfo, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo),                    \
      (slotID, type, pInfo))                                                                                           \
    X(C_InitToken, (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel),               \
      (slotID, pPin, ulPinLen, pLabel))                                                                                \
    X(C_GetOperationState,                                                                                             \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG_PTR pulOperationStateLen),                    \
      (hSession, pOperationState, pulOperationStateLen))                                                               \
    X(C_SetOperationState,                                                                                             \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,                          \
       CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey),                                          \
      (hSession, pOperationState, ulOperationStateLen, hEncryptionKey, hAuthenticationKey))                            \
    X(C_CopyObject,                                                                                                    \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,             \
       CK_OBJECT_HANDLE_PTR phNewObject),                                                                              \
      (hSession, hObject, pTemplate, ulCount, phNewObject))                                                            \
    X(C_GetObjectSize, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize),                   \
      (hSession, hObject, pulSize))                                                                                    \
    X(C_Decrypt,                                                                                                       \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData,         \
       CK_ULONG_PTR pulDataLen),                                                                                       \
      (hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen))                                               \
    X(C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey), (hSession, hKey))                              \
    X(C_SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen), (hSession, pPart, ulPartLen)) \
    X(C_SignFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen),                 \
      (hSession, pSignature, pulSignatureLen))                                                                         \
    X(C_SignRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),             \
      (hSession, pMechanism, hKey))                                                                                    \
    X(C_SignRecover,                                                                                                   \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,                      \
       CK_ULONG_PTR pulSignatureLen),                                                                                  \
      (hSession, pData, ulDataLen, pSignature, pulSignatureLen))                                                       \
    X(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),                             \
      (hSession, pPart, ulPartLen))                                                                                    \
    X(C_VerifyFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen),                    \
      (hSession, pSignature, ulSignatureLen))                                                                          \
    X(C_DigestEncryptUpdate,                                                                                           \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,                  \
       CK_ULONG_PTR pulEncryptedPartLen),                                                                              \
      (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                                               \
    X(C_DecryptDigestUpdate,                                                                                           \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,         \
       CK_ULONG_PTR pulPartLen),                                                                                       \
      (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                                               \
    X(C_SignEncryptUpdate,                                                                                             \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,                  \
       CK_ULONG_PTR pulEncryptedPartLen),                                                                              \
      (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                                               \
    X(C_DecryptVerifyUpdate,                                                                                           \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,         \
       CK_ULONG_PTR pulPartLen),                                                                                       \
      (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                                               \
    X(C_GenerateKeyPair,                                                                                               \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate,                   \
       CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,  \
       CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey),                                           \
      (hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,                       \
       ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey))                                                         \
    X(C_DeriveKey,                                                                                                     \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate, \
       CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),                                                         \
      (hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey))                                            \
    X(C_GetFunctionStatus, (CK_SESSION_HANDLE hSession), (hSession))                                                   \
    X(C_CancelFunction, (CK_SESSION_HANDLE hSession), (hSession))

// Not a function of the PKCS#11 standard; only the program's module offers it (shaped like
// C_SetPIN: the unblocking code, then the new PIN).
#define QUILMO_PKCS11_MODULE_ONLY(X)                                                                 \
    X(C_UnblockPIN,                                                                                  \
      (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPuk, CK_ULONG ulPukLen, CK_UTF8CHAR_PTR pNewPin, \
       CK_ULONG ulNewPinLen),                                                                        \
      (hSession, pPuk, ulPukLen, pNewPin, ulNewPinLen))

// Every function of the standard's function table, for building one.
#define QUILMO_PKCS11_STANDARD(X)       \
    QUILMO_PKCS11_LIFECYCLE(X)          \
    QUILMO_PKCS11_FIRST_CALLS(X)        \
    QUILMO_PKCS11_PLAIN(X)              \
    QUILMO_PKCS11_SPECIAL_IN_STANDIN(X) \
    QUILMO_PKCS11_STANDIN_ONLY(X)

namespace quilmo::pkcs11 {

// Runs an entry point's body so that no C++ exception crosses the C interface: a caller in C
// cannot unwind through it, and the caller learns of the failure as CKR_GENERAL_ERROR.
template <typename Body>
CK_RV guarded(Body&& body) noexcept {
    // Called by an entry point with its body as a lambda that returns a CK_RV, so only the body's
    // own result or the fallback value reaches the caller.
    try {
        // A body that returns normally passes its result through unchanged, CKR_OK included.
        return body();
    } catch (...) {
        // Every exception type is caught here; without this, an exception leaving a noexcept
        // function would end the process.
        return CKR_GENERAL_ERROR;
    }
}

}  // namespace quilmo::pkcs11
