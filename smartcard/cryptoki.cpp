/*
 * Drives the card's tokens through PKCS#11 calls to the program's own module, tracing each step;
 * any result other than CKR_OK ends the process through reportError and fail. State passes from
 * call to call: slotCount sets the slot count, getCertificates fills the slot identifier table,
 * the slot information and the key identifier table, and every method taking a slot index looks
 * that index up in the table. writeCertificate reuses the key identifier that getCertificates
 * stored for the certificate being renewed, so getCertificates must run first.
 */
#include "smartcard/cryptoki.h"

#include "common/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <utility>

namespace {

// Cuts a blank-padded PKCS#11 text field at the first run of three blanks that lies within
// the field, at a zero byte, or at its end.
std::string cutField(const CK_UTF8CHAR* field, std::size_t width) {
    // The field is copied whole, at its fixed width, because PKCS#11 text fields are blank padded
    // and carry no terminating zero.
    std::string text(reinterpret_cast<const char*>(field), width);
    // The i + 2 < width test keeps all three compared bytes inside the field; a label "Card"
    // followed by blanks is cut to "Card", while single or double blanks inside a name are kept.
    for (std::size_t i = 0; i + 2 < width; ++i) {
        if (text[i] == ' ' && text[i + 1] == ' ' && text[i + 2] == ' ') {
            text.resize(i);
            break;
        }
    }
    // When no zero byte is found, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
}

// The DER INTEGER whose content is the serial number's bytes, given least significant first
// as a certificate record keeps them (sign padding included).
std::vector<CK_BYTE> serialNumberDer(const CRYPT_INTEGER_BLOB& serial) {
    // 0x02 is the DER tag of an INTEGER.
    std::vector<CK_BYTE> der{0x02};
    const std::size_t length = serial.cbData;
    // Short form: a length below 128 is one byte, so a 3-byte serial stored {0x03, 0x02, 0x01}
    // becomes 02 03 01 02 03.
    if (length < 0x80) {
        der.push_back(static_cast<CK_BYTE>(length));
    } else {
        std::vector<CK_BYTE> octets;
        // Long form: the length's bytes are collected most significant first, so 300 gives {0x01,
        // 0x2c} and the header becomes 02 82 01 2c.
        for (std::size_t rest = length; rest != 0; rest >>= 8) octets.insert(octets.begin(), rest & 0xff);
        der.push_back(static_cast<CK_BYTE>(0x80 | octets.size()));
        der.insert(der.end(), octets.begin(), octets.end());
    }
    // Reverse iterators walk from the last stored byte down to the first, turning
    // least-significant-first storage into DER's most-significant-first order.
    der.insert(der.end(), std::reverse_iterator(serial.pbData + length), std::reverse_iterator(serial.pbData));
    return der;
}

// Every call goes to an exported entry point of the program's own PKCS#11 module.
const CProgramModule& module() { return CProgramModule::get(); }

}  // namespace

// The slot and token information start zeroed and numSlots at zero, until slotCount or
// getCertificates sets them.
CCryptoki::CCryptoki() : numSlots(0), slotInfo{}, tokenInfo{} {}

CCryptoki::~CCryptoki() = default;

void CCryptoki::resetLibrary() {}

void CCryptoki::reportError(const char* message, CK_RV value) {
    // Results are 32-bit values; shown as the unsigned hexadecimal and the signed decimal.
    char report[10000];
    // An example: the value 0xffffffff is shown as 0xffffffff (-1); the 10000-byte buffer leaves
    // room for a long message.
    std::snprintf(report, sizeof report, "%s: 0x%04x (%d)", message, static_cast<std::uint32_t>(value),
                  static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    // fail never returns, which is what allows reportError to be declared noreturn.
    fail(report);
}

void CCryptoki::setFailureHandler(FailureHandler handler) { failureHandler = std::move(handler); }

void CCryptoki::fail(const std::string& report) const {
    // Taken before it runs: a failure inside the handler reports without it.
    const FailureHandler handler = std::exchange(failureHandler, nullptr);
    const std::string added = handler ? handler() : std::string();
    // The report is passed as an argument to a fixed format, so percent signs in it are not read
    // as directives.
    checkFatal(false, "%s%s", report.c_str(), added.c_str());
    // Ends the process even if checkFatal returns, which keeps fail's noreturn promise.
    std::exit(1);
}

bool CCryptoki::hasSlot(int slotIndex) const {
    // slotIds stays null until getCertificates runs, so before that call every slot index is
    // refused.
    return slotIndex >= 0 && static_cast<CK_ULONG>(slotIndex) < numSlots && slotIds != nullptr;
}

CK_SLOT_ID CCryptoki::slotIdOf(int slotIndex, const char* operation) const {
    if (!hasSlot(slotIndex)) {
        char report[200];
        std::snprintf(report, sizeof report, "%s: slot index %d is not below the number of token slots (%lu)",
                      operation, slotIndex, numSlots);
        fail(report);
    }
    // Reached only for a valid index, because fail does not return.
    return slotIds[static_cast<std::size_t>(slotIndex)];
}

void CCryptoki::initCryptoki() {
    traceLog("Initializing PKCS#11 library with C_Initialize...");
    // A null argument asks the library for its default initialization.
    const CK_RV rv = module().C_Initialize(nullptr);
    if (rv != CKR_OK) {
        reportError("initCryptoki: C_Initialize error", rv);
    }
}

CK_ULONG CCryptoki::slotCount() {
    traceLog("Retrieving count of PKCS#11 library slots with C_GetSlotList...");
    // CK_TRUE counts only slots with a token present; a null list asks for the count alone, which
    // is written into numSlots.
    const CK_RV rv = module().C_GetSlotList(CK_TRUE, nullptr, &numSlots);
    if (rv != CKR_OK) {
        reportError("slotCount: C_GetSlotList error", rv);
    }
    traceLog("%lu slot(s) available", numSlots);
    return numSlots;
}

CK_SESSION_HANDLE CCryptoki::openSession(int slotIndex, CK_FLAGS flags) {
    const CK_SLOT_ID slotId = slotIdOf(slotIndex, "openSession");
    traceLog("Opening session to slot %d (ID %lu) with flags 0x%04lx...", slotIndex, slotId, flags);
    CK_SESSION_HANDLE session = 0;
    // The serial-session flag is always added, as PKCS#11 requires of every session; callers pass
    // only extra flags such as read-write.
    const CK_RV rv = module().C_OpenSession(slotId, flags | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    // Traced before the result check, so a failing open still shows the handle that was returned.
    traceLog("Session: 0x%lx", session);
    if (rv != CKR_OK) {
        reportError("openSession: C_OpenSession error", rv);
    }
    return session;
}

std::vector<PCCERT_CONTEXT> CCryptoki::getCertificates() {
    // Without a prior slotCount call the table is sized for the most slots the card model allows.
    if (numSlots == 0) {
        numSlots = maxSlots;
    }
    slotIds = std::make_unique<CK_SLOT_ID[]>(numSlots);

    traceLog("Retrieving list of PKCS#11 library slots with C_GetSlotList...");
    // Writes up to numSlots identifiers and replaces numSlots with the real count; if more tokens
    // are present than the table holds, the call fails and the process ends.
    CK_RV rv = module().C_GetSlotList(CK_TRUE, slotIds.get(), &numSlots);
    traceLog("%lu slot(s) retrieved", numSlots);
    if (rv != CKR_OK) {
        reportError("getSlotList: C_GetSlotList error", rv);
    }
    // slotInfo has maxSlots entries and is indexed by slot below, so a larger count must stop
    // here.
    checkFatal(numSlots <= maxSlots, "getCertificates: %lu token slots, more than %lu", numSlots, maxSlots);

    std::vector<PCCERT_CONTEXT> certificates;
    std::size_t k = 0;
    // Key identifiers are counted afresh each search, and k runs on across all slots, so position
    // k in keyIds always matches position k in the returned vector.
    keyIdCount = 0;
    for (CK_ULONG i = 0; i < numSlots; ++i) {
        const int slotIndex = static_cast<int>(i);
        traceLog("Searching for certificates on slot %d...", slotIndex);
        traceLog("Retrieving slot %d (ID %lu) information with C_GetSlotInfo...", slotIndex, slotIds[i]);
        CK_SLOT_INFO& info = slotInfo[i];
        rv = module().C_GetSlotInfo(slotIds[i], &info);
        if (rv != CKR_OK) {
            reportError("getSlotInfo: C_GetSlotInfo error", rv);
        }
        traceLog("Slot %d description: %64.64s", slotIndex, reinterpret_cast<const char*>(info.slotDescription));
        traceLog("Slot %d manufacturer: %32.32s", slotIndex, reinterpret_cast<const char*>(info.manufacturerID));
        traceLog("Slot %d flags: 0x%04lx", slotIndex, info.flags);
        traceLog("Slot %d hardware version: %d.%d", slotIndex, info.hardwareVersion.major, info.hardwareVersion.minor);
        traceLog("Slot %d firmware version: %d.%d", slotIndex, info.firmwareVersion.major, info.firmwareVersion.minor);

        // A read-only session is enough for searching and reading.
        const CK_SESSION_HANDLE session = openSession(slotIndex, 0);

        // Lengths are CK_ULONG wide (8 bytes here).
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
        CK_ATTRIBUTE search[4] = {
            {CKA_CLASS, &certificateClass, sizeof certificateClass},
            {CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType},
            {CKA_VALUE, nullptr, 0},
            {CKA_ID, nullptr, 0},
        };
        traceLog("Initializing certificate search with C_FindObjectInit...");
        // Only the first two entries, class and certificate type, form the search filter; the
        // value and identifier entries are used later to read attributes.
        rv = module().C_FindObjectsInit(session, search, 2);
        if (rv != CKR_OK) {
            reportError("getCertificates: C_FindObjectsInit error", rv);
        }
        for (;;) {
            traceLog("Finding next certificate with C_FindObjects...");
            CK_OBJECT_HANDLE object = 0;
            CK_ULONG found = 0;
            // Objects are fetched one at a time; a count of zero ends this slot's search.
            rv = module().C_FindObjects(session, &object, 1, &found);
            if (rv != CKR_OK) {
                reportError("getCertificates: C_FindObjects error", rv);
            }
            traceLog("Objects found: %lu", found);
            if (found == 0) {
                break;
            }
            // Checked before anything is stored, so keyIds is never written past its
            // maxCertificates entries.
            checkFatal(k < maxCertificates, "getCertificates: more than %zu certificates", maxCertificates);

            // Null buffers make the first read return only the value and identifier lengths.
            search[2].pValue = nullptr;
            search[3].pValue = nullptr;
            traceLog("Getting certificate value and key identifier lengths with C_GetAttributeValue...");
            // All four entries are read, so the class and type go into their existing variables
            // and the two lengths land in ulValueLen.
            rv = module().C_GetAttributeValue(session, object, search, 4);
            if (rv != CKR_OK) {
                reportError("getCertificates: C_GetAttributeValue error", rv);
            }
            const CK_ULONG valueLength = search[2].ulValueLen;
            const CK_ULONG idLength = search[3].ulValueLen;
            auto value = std::make_unique<CK_BYTE[]>(valueLength);
            auto id = std::make_unique<CK_BYTE[]>(idLength);
            search[2].pValue = value.get();
            search[3].pValue = id.get();
            traceLog("Getting certificate value and key identifier with C_GetAttributeValue...");
            // The second read fills the buffers that were sized from the first.
            rv = module().C_GetAttributeValue(session, object, search, 4);
            if (rv != CKR_OK) {
                reportError("getCertificates: C_GetAttributeValue error", rv);
            }
            traceLog("Certificate: 0x%s",
                     toHexString(value.get(), static_cast<unsigned int>(search[2].ulValueLen)).c_str());
            traceLog("Key ID: 0x%s", toHexString(id.get(), static_cast<unsigned int>(search[3].ulValueLen)).c_str());

            traceLog("Creating CryptoAPI certificate context for the certificate");
            PCCERT_CONTEXT context =
                CertCreateCertificateContext(X509_ASN_ENCODING, value.get(), static_cast<DWORD>(search[2].ulValueLen));
            if (context == nullptr) {
                // CryptoAPI reports through GetLastError, and that code is shown in place of a
                // PKCS#11 result.
                reportError("getCertificates: CertCreateCertificateContext error", GetLastError());
            }
            traceLog("Certificate context: 0x%lx",
                     static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(context)));
            certificates.push_back(context);
            // The identifier buffer moves into the table, where writeCertificate later finds it by
            // the certificate's position.
            keyIds[k].bytes = std::move(id);
            keyIds[k].length = search[3].ulValueLen;
            keyIdCount = ++k;
        }
        traceLog("Closing certificate search with C_FindObjectFinal...");
        // The results of closing the search and the session are not checked.
        module().C_FindObjectsFinal(session);
        traceLog("Closing session 0x%lx", session);
        module().C_CloseSession(session);
    }
    traceLog("%zu certificate(s) found", certificates.size());
    return certificates;
}

std::vector<std::string> CCryptoki::getSlotDescriptions() {
    std::vector<std::string> descriptions;
    // Reads what getCertificates stored; after only slotCount the entries are still zeroed and
    // give empty strings.
    for (CK_ULONG i = 0; i < numSlots && i < maxSlots; ++i) {
        CK_UTF8CHAR* description = slotInfo[i].slotDescription;
        // The last byte of the stored description is overwritten with a zero so it can be read as
        // C text, which limits each result to 63 characters.
        description[sizeof slotInfo[i].slotDescription - 1] = '\0';
        descriptions.emplace_back(reinterpret_cast<const char*>(description));
    }
    return descriptions;
}

void CCryptoki::readTokenInfo(int slotIndex, const char* operation, const char* errorMessage) {
    const CK_SLOT_ID slotId = slotIdOf(slotIndex, operation);
    traceLog("Retriving token info for slot %d (ID %lu) with C_GetTokenInfo...", slotIndex, slotId);
    // tokenInfo is shared by getTokenName and getCardID, and each call overwrites it.
    const CK_RV rv = module().C_GetTokenInfo(slotId, &tokenInfo);
    if (rv != CKR_OK) {
        reportError(errorMessage, rv);
    }
}

std::string CCryptoki::getTokenName(int slotIndex) {
    readTokenInfo(slotIndex, "getTokenName", "getTokenName: C_GetTokenInfo error");
    const std::string name = cutField(tokenInfo.label, sizeof tokenInfo.label);
    traceLog("Token name: %s", name.c_str());
    return name;
}

std::int64_t CCryptoki::getCardID(int slotIndex) {
    readTokenInfo(slotIndex, "getCardID", "getCardID: C_GetTokenInfo error");
    std::stringstream stream;
    // For a serial field "12345" followed by blanks, the cut text is "12345" and the card id is
    // 12345.
    stream << cutField(tokenInfo.serialNumber, sizeof tokenInfo.serialNumber);
    traceLog("Card id: %s", stream.str().c_str());
    std::int64_t cardId = 0;
    // A serial that does not begin with a number leaves cardId at 0.
    stream >> cardId;
    return cardId;
}

CK_OBJECT_HANDLE CCryptoki::writeCertificate(int slotIndex, CERT_NAME_BLOB subject, CERT_NAME_BLOB issuer,
                                             CRYPT_INTEGER_BLOB serial, const BYTE* certificate,
                                             DWORD certificateLength, int kind, int renewedIndex) {
    // Checked before any session opens, so a renewal index that does not match a certificate from
    // the last search opens no session.
    if (renewedIndex < 0 || static_cast<std::size_t>(renewedIndex) >= keyIdCount) {
        char report[200];
        std::snprintf(report, sizeof report, "writeCertificate: certificate %d has no key identifier (%zu found)",
                      renewedIndex, keyIdCount);
        fail(report);
    }
    // A read-write session is needed to create the object.
    const CK_SESSION_HANDLE session = openSession(slotIndex, CKF_RW_SESSION);
    traceLog("Writing certificate to slot...");
    traceLog("Subject (len = %u): %s", subject.cbData, toHexString(subject.pbData, subject.cbData).c_str());
    traceLog("Issuer (len = %u): %s", issuer.cbData, toHexString(issuer.pbData, issuer.cbData).c_str());
    traceLog("Serial (len = %u): %s", serial.cbData, toHexString(serial.pbData, serial.cbData).c_str());
    traceLog("Certificate (len = %u): %s", certificateLength, toHexString(certificate, certificateLength).c_str());

    // Any kind other than 1 selects the non-repudiation label.
    const bool digitalSignature = kind == 1;
    const KeyId& keyId = keyIds[renewedIndex];
    if (digitalSignature) {
        traceLog("Writing digital signature certificate to slot %d...", slotIndex);
    } else {
        traceLog("Writing non repudiation certificate to slot %d...", slotIndex);
    }
    traceLog("Key ID: %s", toHexString(keyId.bytes.get(), static_cast<unsigned int>(keyId.length)).c_str());
    static const char digitalSignatureLabel[] = "Digital Signature - 2";
    static const char nonRepudiationLabel[] = "Non Repudiation - 2";
    // Kept in a named vector so the bytes stay alive until C_CreateObject has read them.
    std::vector<CK_BYTE> serialDer = serialNumberDer(serial);

    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
    CK_BBOOL onToken = CK_TRUE;
    // Nine attributes, matching the count passed to C_CreateObject; CKA_TOKEN set to true makes
    // the object persist on the token rather than end with the session.
    CK_ATTRIBUTE object[9] = {
        {CKA_CLASS, &certificateClass, sizeof certificateClass},
        {CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType},
        {CKA_SUBJECT, subject.pbData, subject.cbData},
        {CKA_ID, keyId.bytes.get(), keyId.length},
        {CKA_ISSUER, issuer.pbData, issuer.cbData},
        {CKA_SERIAL_NUMBER, serialDer.data(), serialDer.size()},
        {CKA_VALUE, const_cast<BYTE*>(certificate), certificateLength},
        digitalSignature
            ? CK_ATTRIBUTE{CKA_LABEL, const_cast<char*>(digitalSignatureLabel), sizeof digitalSignatureLabel - 1}
            : CK_ATTRIBUTE{CKA_LABEL, const_cast<char*>(nonRepudiationLabel), sizeof nonRepudiationLabel - 1},
        {CKA_TOKEN, &onToken, sizeof onToken},
    };
    traceLog("Creating certificate object with C_CreateObject call...");
    CK_OBJECT_HANDLE handle = 0;
    const CK_RV rv = module().C_CreateObject(session, object, 9, &handle);
    if (rv != CKR_OK) {
        reportError(digitalSignature ? "writeCertificate(Digital Signature): C_CreateObject() error"
                                     : "writeCertificate(Non Repudiation): C_CreateObject() error",
                    rv);
    }
    traceLog("Certificate handle: 0x%lx", handle);
    traceLog("Closing session 0x%lx", session);
    // Reached only on success, because reportError ends the process.
    module().C_CloseSession(session);
    return handle;
}

bool CCryptoki::destroyObject(int slotIndex, CK_OBJECT_HANDLE object) {
    // Unlike the other slot methods, an unknown slot gives false here instead of a fatal report.
    if (!hasSlot(slotIndex)) {
        return false;
    }
    const CK_SLOT_ID slotId = slotIds[static_cast<std::size_t>(slotIndex)];
    traceLog("Removing object 0x%lx from slot %d (ID %lu) with C_DestroyObject...", object, slotIndex, slotId);
    CK_SESSION_HANDLE session = 0;
    // Opened directly instead of through openSession, so a failed open gives false instead of
    // ending the process.
    CK_RV rv = module().C_OpenSession(slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv == CKR_OK) {
        rv = module().C_DestroyObject(session, object);
        module().C_CloseSession(session);
    }
    // rv holds either the open failure or the result of the destroy call; the close result is not
    // kept.
    traceLog("Object removal result: 0x%04lx", rv);
    return rv == CKR_OK;
}
