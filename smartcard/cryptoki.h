// The token wrapper: the one place through which the program reads and writes the smart card
// with PKCS#11 (through the exported entry points of the program's own module). Every step
// writes trace lines; every failure ends the process through the fatal-error reporter.
#pragma once

#include "smartcard/program_module.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCryptoki {
public:
    // The card model's limits: token-present slots and certificates in all.
    static constexpr CK_ULONG maxSlots = 100;
    static constexpr std::size_t maxCertificates = 100;

    CCryptoki();
    ~CCryptoki();
    CCryptoki(const CCryptoki&) = delete;
    CCryptoki& operator=(const CCryptoki&) = delete;

    // Nothing is cached between calls: every call goes to the exported entry points.
    void resetLibrary();
    void initCryptoki();
    // The number of slots with a token present.
    CK_ULONG slotCount();
    // The certificate contexts of every X.509 certificate object on every token, in slot
    // order; the caller owns them. Entry k of the key-identifier table belongs to context k.
    std::vector<PCCERT_CONTEXT> getCertificates();
    // The description of each token slot (at most 63 characters, trailing blanks kept).
    std::vector<std::string> getSlotDescriptions();
    std::string getTokenName(int slotIndex);
    std::int64_t getCardID(int slotIndex);
    CK_SESSION_HANDLE openSession(int slotIndex, CK_FLAGS flags);
    [[noreturn]] void reportError(const char* message, CK_RV value);

    // Stores a new X.509 certificate object on the token of the slot index, labelled by kind
    // (1 digital signature, any other non-repudiation), under the key identifier of the
    // certificate it renews: renewedIndex is that certificate's position in the list
    // getCertificates gave. The serial number is passed least significant byte first and
    // stored as its DER INTEGER. Existing objects are left alone. Returns the new object.
    CK_OBJECT_HANDLE writeCertificate(int slotIndex, CERT_NAME_BLOB subject, CERT_NAME_BLOB issuer,
                                      CRYPT_INTEGER_BLOB serial, const BYTE* certificate, DWORD certificateLength,
                                      int kind, int renewedIndex);
    // While a handler is set, any failure that ends the process through this wrapper runs it
    // first (once) and adds the lines it returns (each begun with a line feed) to its report.
    using FailureHandler = std::function<std::string()>;
    void setFailureHandler(FailureHandler handler);
    // Removes an object from the token of the slot index in a read-write session of its own;
    // false when that fails. Never ends the process.
    bool destroyObject(int slotIndex, CK_OBJECT_HANDLE object);

private:
    struct KeyId {
        std::unique_ptr<CK_BYTE[]> bytes;
        CK_ULONG length = 0;
    };

    // Whether the slot index lies within the slot table.
    bool hasSlot(int slotIndex) const;
    // The slot identifier of a slot index; an index outside the slot table is fatal.
    CK_SLOT_ID slotIdOf(int slotIndex, const char* operation) const;
    // Refills tokenInfo for the slot index; a failure is reported with the message.
    void readTokenInfo(int slotIndex, const char* operation, const char* errorMessage);

    // The report of a failure, with what the failure handler adds, and the end of the process.
    [[noreturn]] void fail(const std::string& report) const;

    CK_ULONG numSlots;
    std::unique_ptr<CK_SLOT_ID[]> slotIds;
    CK_SLOT_INFO slotInfo[maxSlots];
    CK_TOKEN_INFO tokenInfo;
    KeyId keyIds[maxCertificates];
    // Entries of keyIds filled by the last certificate search.
    std::size_t keyIdCount = 0;
    mutable FailureHandler failureHandler;
};
