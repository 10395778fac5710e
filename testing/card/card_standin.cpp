// The card middleware stand-in: a PKCS#11 module that forwards to SoftHSM2 and makes it look
// like one smart card. SoftHSM2 always adds an empty, uninitialised token and gives every
// token a random serial; a card shows exactly its tokens (one per PIN) and one card number.
//
// Configuration (read at C_Initialize):
//   QUILMO_SOFTHSM_MODULE  the SoftHSM2 library (default /usr/lib/softhsm/libsofthsm2.so)
//   QUILMO_CARD_CONTROL    control file; default "card.conf" beside $SOFTHSM2_CONF. Lines
//                          "card-number = <digits>", "card-number.<token label> = <digits>"
//                          (that token's own number) and "fault = <faults>".
//   QUILMO_CARD_NUMBER     card number, overrides the control file (read on every call)
// Fault injection (QUILMO_CARD_FAULT, read on every call, overrides the control file):
//   "C_Name=<result>[@<n>]", several separated by commas: the named call returns <result>
//   (decimal or 0x hexadecimal) without reaching SoftHSM2, from its n-th call on (default 1,
//   counted per name within the process).
// QUILMO_CARD_JOURNAL: see journalTemplate below.
#include "pkcs11_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct StandIn {
    std::mutex lock;
    bool loaded = false;
    CK_FUNCTION_LIST hsm{};
    std::string cardNumber;
    std::map<std::string, std::string> tokenCardNumbers;  // by token label
    std::string controlFaults;
    std::map<std::string, unsigned long> callCounts;
};

StandIn& standIn() {
    static StandIn* instance = new StandIn;  // never destroyed: calls may come during exit
    return *instance;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string controlFilePath() {
    if (const char* path = std::getenv("QUILMO_CARD_CONTROL"); path != nullptr && *path != '\0') {
        return path;
    }
    const char* conf = std::getenv("SOFTHSM2_CONF");
    if (conf == nullptr || *conf == '\0') {
        return {};
    }
    std::string folder(conf);
    const auto slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    return folder + "/card.conf";
}

void readConfiguration(StandIn& state) {
    state.cardNumber.clear();
    state.tokenCardNumbers.clear();
    state.controlFaults.clear();
    if (const std::string path = controlFilePath(); !path.empty()) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            const auto equals = line.find('=');
            if (equals == std::string::npos || trim(line).rfind('#', 0) == 0) {
                continue;
            }
            const std::string key = trim(line.substr(0, equals));
            const std::string value = trim(line.substr(equals + 1));
            if (key == "card-number") {
                state.cardNumber = value;
            } else if (key.rfind("card-number.", 0) == 0) {
                state.tokenCardNumbers[key.substr(std::strlen("card-number."))] = value;
            } else if (key == "fault") {
                state.controlFaults = value;
            }
        }
    }
}

bool ensureLoaded(StandIn& state) {
    if (state.loaded) {
        return true;
    }
    const char* path = std::getenv("QUILMO_SOFTHSM_MODULE");
    try {
        state.hsm = quilmo::testing::loadPkcs11Table(path != nullptr && *path != '\0' ? path
                                                        : quilmo::testing::defaultSoftHsmModule());
    } catch (const std::exception&) {
        return false;
    }
    state.loaded = true;
    return true;
}

// The result injected for this call of the named function, if any.
std::optional<CK_RV> injectedFault(const char* name) {
    StandIn& state = standIn();
    std::lock_guard guard(state.lock);
    const unsigned long call = ++state.callCounts[name];
    const char* fromEnvironment = std::getenv("QUILMO_CARD_FAULT");
    const std::string faults = fromEnvironment != nullptr ? fromEnvironment : state.controlFaults;
    std::istringstream list(faults);
    std::string fault;
    while (std::getline(list, fault, ',')) {
        const auto equals = fault.find('=');
        if (equals == std::string::npos || trim(fault.substr(0, equals)) != name) {
            continue;
        }
        std::string value = trim(fault.substr(equals + 1));
        unsigned long from = 1;
        if (const auto at = value.find('@'); at != std::string::npos) {
            from = std::strtoul(value.c_str() + at + 1, nullptr, 10);
            value.resize(at);
        }
        if (call >= from) {
            return static_cast<CK_RV>(std::strtoul(value.c_str(), nullptr, 0));
        }
    }
    return std::nullopt;
}

CK_FUNCTION_LIST* hsm() {
    StandIn& state = standIn();
    return state.loaded ? &state.hsm : nullptr;
}

// A token that SoftHSM2 shows but that holds nothing yet is not part of the card.
bool isCardSlot(CK_SLOT_ID slot, CK_TOKEN_INFO* info = nullptr) {
    CK_TOKEN_INFO scratch{};
    CK_TOKEN_INFO* target = info != nullptr ? info : &scratch;
    return hsm()->C_GetTokenInfo(slot, target) == CKR_OK && (target->flags & CKF_TOKEN_INITIALIZED) != 0;
}

CK_FUNCTION_LIST standInTable();

// Tests see what a caller asked the card to store, which the token itself cannot tell:
// with QUILMO_CARD_JOURNAL set, each C_CreateObject appends the template's attribute types
// and lengths ("C_CreateObject <count> <type>:<length> ...") to that file.
void journalTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
    const char* path = std::getenv("QUILMO_CARD_JOURNAL");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::ofstream out(path, std::ios::app);
    out << "C_CreateObject " << count;
    for (CK_ULONG index = 0; attributes != nullptr && index < count; ++index) {
        out << " 0x" << std::hex << attributes[index].type << std::dec << ':' << attributes[index].ulValueLen;
    }
    out << '\n';
}

}  // namespace

#define QUILMO_FAULT_POINT(name)                         \
    if (auto fault = injectedFault(#name)) {             \
        return *fault;                                   \
    }                                                    \
    if (hsm() == nullptr || hsm()->name == nullptr) {    \
        return hsm() == nullptr ? CKR_CRYPTOKI_NOT_INITIALIZED : CKR_FUNCTION_NOT_SUPPORTED; \
    }

#define QUILMO_FORWARD(name, params, args) \
    CK_RV name params {                    \
        QUILMO_FAULT_POINT(name)           \
        return hsm()->name args;           \
    }

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    if (auto fault = injectedFault("C_Initialize")) {
        return *fault;
    }
    StandIn& state = standIn();
    {
        std::lock_guard guard(state.lock);
        readConfiguration(state);
    }
    if (!ensureLoaded(state)) {
        return CKR_GENERAL_ERROR;
    }
    return state.hsm.C_Initialize(pInitArgs);
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    if (auto fault = injectedFault("C_GetFunctionList")) {
        return *fault;
    }
    if (ppFunctionList == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    static CK_FUNCTION_LIST table = standInTable();
    *ppFunctionList = &table;
    return CKR_OK;
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    QUILMO_FAULT_POINT(C_GetSlotList)
    if (pulCount == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    CK_ULONG count = 0;
    CK_RV rv = hsm()->C_GetSlotList(tokenPresent, nullptr, &count);
    if (rv != CKR_OK) {
        return rv;
    }
    std::vector<CK_SLOT_ID> all(count);
    rv = hsm()->C_GetSlotList(tokenPresent, all.data(), &count);
    if (rv != CKR_OK) {
        return rv;
    }
    all.resize(count);
    std::vector<CK_SLOT_ID> card;
    std::copy_if(all.begin(), all.end(), std::back_inserter(card), [](CK_SLOT_ID slot) { return isCardSlot(slot); });
    if (pSlotList == nullptr) {
        *pulCount = card.size();
        return CKR_OK;
    }
    if (*pulCount < card.size()) {
        *pulCount = card.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(card.begin(), card.end(), pSlotList);
    *pulCount = card.size();
    return CKR_OK;
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    QUILMO_FAULT_POINT(C_GetSlotInfo)
    if (!isCardSlot(slotID)) {
        return CKR_SLOT_ID_INVALID;
    }
    return hsm()->C_GetSlotInfo(slotID, pInfo);
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    QUILMO_FAULT_POINT(C_GetTokenInfo)
    if (pInfo == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (!isCardSlot(slotID, pInfo)) {
        return CKR_SLOT_ID_INVALID;
    }
    // Read on every call, so that a test can give the card another number.
    const char* fromEnvironment = std::getenv("QUILMO_CARD_NUMBER");
    const std::string label = trim(std::string(reinterpret_cast<const char*>(pInfo->label), sizeof pInfo->label));
    const auto own = standIn().tokenCardNumbers.find(label);
    const std::string number = fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                               : own != standIn().tokenCardNumbers.end()            ? own->second
                                                                                     : standIn().cardNumber;
    if (!number.empty()) {
        std::memset(pInfo->serialNumber, ' ', sizeof pInfo->serialNumber);
        std::memcpy(pInfo->serialNumber, number.data(), std::min(number.size(), sizeof pInfo->serialNumber));
    }
    // PIN states that SoftHSM2 never reaches (final try, locked) for tests of PIN prompts.
    if (const char* flags = std::getenv("QUILMO_CARD_TOKEN_FLAGS"); flags != nullptr && *flags != '\0') {
        pInfo->flags |= static_cast<CK_FLAGS>(std::strtoul(flags, nullptr, 0));
    }
    return CKR_OK;
}

QUILMO_FORWARD(C_Finalize, (CK_VOID_PTR pReserved), (pReserved))
QUILMO_FORWARD(C_GetInfo, (CK_INFO_PTR pInfo), (pInfo))
QUILMO_FORWARD(C_GetMechanismList, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount),
               (slotID, pMechanismList, pulCount))
QUILMO_FORWARD(C_GetMechanismInfo, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo),
               (slotID, type, pInfo))
QUILMO_FORWARD(C_InitToken, (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel),
               (slotID, pPin, ulPinLen, pLabel))
QUILMO_FORWARD(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen),
               (hSession, pPin, ulPinLen))
QUILMO_FORWARD(C_SetPIN,
               (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
                CK_ULONG ulNewLen),
               (hSession, pOldPin, ulOldLen, pNewPin, ulNewLen))
QUILMO_FORWARD(C_OpenSession,
               (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                CK_SESSION_HANDLE_PTR phSession),
               (slotID, flags, pApplication, Notify, phSession))
QUILMO_FORWARD(C_CloseSession, (CK_SESSION_HANDLE hSession), (hSession))
QUILMO_FORWARD(C_CloseAllSessions, (CK_SLOT_ID slotID), (slotID))
QUILMO_FORWARD(C_GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo), (hSession, pInfo))
QUILMO_FORWARD(C_GetOperationState,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG_PTR pulOperationStateLen),
               (hSession, pOperationState, pulOperationStateLen))
QUILMO_FORWARD(C_SetOperationState,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,
                CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey),
               (hSession, pOperationState, ulOperationStateLen, hEncryptionKey, hAuthenticationKey))
QUILMO_FORWARD(C_Login, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen),
               (hSession, userType, pPin, ulPinLen))
QUILMO_FORWARD(C_Logout, (CK_SESSION_HANDLE hSession), (hSession))
CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phObject) {
    journalTemplate(pTemplate, ulCount);
    QUILMO_FAULT_POINT(C_CreateObject)
    return hsm()->C_CreateObject(hSession, pTemplate, ulCount, phObject);
}
QUILMO_FORWARD(C_CopyObject,
               (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                CK_OBJECT_HANDLE_PTR phNewObject),
               (hSession, hObject, pTemplate, ulCount, phNewObject))
QUILMO_FORWARD(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject), (hSession, hObject))
QUILMO_FORWARD(C_GetObjectSize, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize),
               (hSession, hObject, pulSize))
QUILMO_FORWARD(C_GetAttributeValue,
               (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),
               (hSession, hObject, pTemplate, ulCount))
QUILMO_FORWARD(C_SetAttributeValue,
               (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),
               (hSession, hObject, pTemplate, ulCount))
QUILMO_FORWARD(C_FindObjectsInit, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),
               (hSession, pTemplate, ulCount))
QUILMO_FORWARD(C_FindObjects,
               (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                CK_ULONG_PTR pulObjectCount),
               (hSession, phObject, ulMaxObjectCount, pulObjectCount))
QUILMO_FORWARD(C_FindObjectsFinal, (CK_SESSION_HANDLE hSession), (hSession))
QUILMO_FORWARD(C_EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),
               (hSession, pMechanism, hKey))
QUILMO_FORWARD(C_Encrypt,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                CK_ULONG_PTR pulEncryptedDataLen),
               (hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen))
QUILMO_FORWARD(C_EncryptUpdate,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                CK_ULONG_PTR pulEncryptedPartLen),
               (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))
QUILMO_FORWARD(C_EncryptFinal,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen),
               (hSession, pLastEncryptedPart, pulLastEncryptedPartLen))
QUILMO_FORWARD(C_DecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),
               (hSession, pMechanism, hKey))
QUILMO_FORWARD(C_Decrypt,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData,
                CK_ULONG_PTR pulDataLen),
               (hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen))
QUILMO_FORWARD(C_DecryptUpdate,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                CK_ULONG_PTR pulPartLen),
               (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))
QUILMO_FORWARD(C_DecryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen),
               (hSession, pLastPart, pulLastPartLen))
QUILMO_FORWARD(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism), (hSession, pMechanism))
QUILMO_FORWARD(C_Digest,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                CK_ULONG_PTR pulDigestLen),
               (hSession, pData, ulDataLen, pDigest, pulDigestLen))
QUILMO_FORWARD(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),
               (hSession, pPart, ulPartLen))
QUILMO_FORWARD(C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey), (hSession, hKey))
QUILMO_FORWARD(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen),
               (hSession, pDigest, pulDigestLen))
QUILMO_FORWARD(C_SignInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),
               (hSession, pMechanism, hKey))
QUILMO_FORWARD(C_Sign,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                CK_ULONG_PTR pulSignatureLen),
               (hSession, pData, ulDataLen, pSignature, pulSignatureLen))
QUILMO_FORWARD(C_SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),
               (hSession, pPart, ulPartLen))
QUILMO_FORWARD(C_SignFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen),
               (hSession, pSignature, pulSignatureLen))
QUILMO_FORWARD(C_SignRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),
               (hSession, pMechanism, hKey))
QUILMO_FORWARD(C_SignRecover,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                CK_ULONG_PTR pulSignatureLen),
               (hSession, pData, ulDataLen, pSignature, pulSignatureLen))
QUILMO_FORWARD(C_VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),
               (hSession, pMechanism, hKey))
QUILMO_FORWARD(C_Verify,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                CK_ULONG ulSignatureLen),
               (hSession, pData, ulDataLen, pSignature, ulSignatureLen))
QUILMO_FORWARD(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),
               (hSession, pPart, ulPartLen))
QUILMO_FORWARD(C_VerifyFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen),
               (hSession, pSignature, ulSignatureLen))
QUILMO_FORWARD(C_VerifyRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),
               (hSession, pMechanism, hKey))
QUILMO_FORWARD(C_VerifyRecover,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,
                CK_ULONG_PTR pulDataLen),
               (hSession, pSignature, ulSignatureLen, pData, pulDataLen))
QUILMO_FORWARD(C_DigestEncryptUpdate,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                CK_ULONG_PTR pulEncryptedPartLen),
               (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))
QUILMO_FORWARD(C_DecryptDigestUpdate,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                CK_ULONG_PTR pulPartLen),
               (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))
QUILMO_FORWARD(C_SignEncryptUpdate,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                CK_ULONG_PTR pulEncryptedPartLen),
               (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))
QUILMO_FORWARD(C_DecryptVerifyUpdate,
               (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                CK_ULONG_PTR pulPartLen),
               (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))
QUILMO_FORWARD(C_GenerateKey,
               (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                CK_OBJECT_HANDLE_PTR phKey),
               (hSession, pMechanism, pTemplate, ulCount, phKey))
QUILMO_FORWARD(C_GenerateKeyPair,
               (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey),
               (hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey))
QUILMO_FORWARD(C_WrapKey,
               (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen),
               (hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen))
QUILMO_FORWARD(C_UnwrapKey,
               (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,
                CK_OBJECT_HANDLE_PTR phKey),
               (hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate, ulAttributeCount, phKey))
QUILMO_FORWARD(C_DeriveKey,
               (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),
               (hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey))
QUILMO_FORWARD(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen),
               (hSession, pSeed, ulSeedLen))
QUILMO_FORWARD(C_GenerateRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen),
               (hSession, RandomData, ulRandomLen))
QUILMO_FORWARD(C_GetFunctionStatus, (CK_SESSION_HANDLE hSession), (hSession))
QUILMO_FORWARD(C_CancelFunction, (CK_SESSION_HANDLE hSession), (hSession))
QUILMO_FORWARD(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved),
               (flags, pSlot, pReserved))

}  // extern "C"

namespace {

CK_FUNCTION_LIST standInTable() {
    CK_FUNCTION_LIST table{};
    table.version = {2, 40};
#define QUILMO_OWN_ENTRY(name) table.name = &::name;
    QUILMO_PKCS11_TABLE_ENTRIES(QUILMO_OWN_ENTRY)
#undef QUILMO_OWN_ENTRY
    return table;
}

}  // namespace
