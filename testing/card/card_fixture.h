// A smart card for tests and the demo: SoftHSM2 tokens in a private folder, seen through the
// card stand-in module, with RSA key pairs and certificates issued by a test CA.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quilmo::testing {

struct CardOptions {
    // Tokens of the card, one per PIN (1 or 2 for a usual card; more for limit tests).
    int tokens = 2;
    // Certificates in all. The first is the digital-signature certificate on slot index 0,
    // the second the non-repudiation certificate on slot index 1 (on slot index 0 for a
    // one-token card); further ones are extra certificates over the last token's key, on the
    // last token (on slot index 0, over the first certificate's key, with extrasOnFirstToken).
    // Each token that holds a role certificate holds its RSA-2048 key pair.
    int certificates = 2;
    bool extrasOnFirstToken = false;
    // The slot index whose token holds the key pairs of both role certificates (a card whose
    // provider reaches every key through one token); -1: each beside its certificate.
    int keySlot = -1;
    // Whether the role certificates carry the key-usage extension (digitalSignature,
    // nonRepudiation); extra certificates carry keyEncipherment.
    bool keyUsage = true;
    // Key usages by certificate index (OpenSSL's extension text, e.g.
    // "critical,digitalSignature,nonRepudiation") in place of the above; an empty entry or a
    // missing one keeps it.
    std::vector<std::string> keyUsages;
    // Stores the test CA's certificate on slot index 0 before any other certificate, under a
    // key identifier of its own that no key pair has: the card lists it first.
    bool caCertificateFirst = false;
    // Stores the non-repudiation certificate and its key pair on slot index 0 beside the
    // digital-signature ones, written first and under a lower key identifier: the card lists
    // it first, and slot index 1 holds no certificate.
    bool nonRepudiationFirst = false;
    // Adds an X.509 certificate object whose value is not a certificate (on slot index 0).
    bool malformedCertificate = false;
    // Token labels by slot index; missing ones are "Quilmo Card PIN<slot index + 1>".
    std::vector<std::string> tokenLabels;
    // The card number the stand-in reports as every token's serial number.
    std::string cardNumber = "4711000012345678";
    // Another number for the token at that slot index; an empty entry or a missing one keeps
    // the card number.
    std::vector<std::string> tokenCardNumbers;
    // The subject of the role certificates.
    std::string givenName = "Ana";
    std::string surname = "Novak";
    std::string organisation = "Quilmo Test d.o.o.";  // empty: no organisation in the subject
    std::string email = "ana.novak@example.com";
    // The stand-in refuses to create an object (CKR_USER_NOT_LOGGED_IN) in a session of a
    // token that is not logged in, as a card's own module commonly does.
    bool writeNeedsLogin = false;
    // The stand-in module that libp11.ini names; empty: the one built with this fixture.
    std::string standInModule;
};

struct CardCertificate {
    int slotIndex = 0;
    std::string label;
    std::vector<unsigned char> id;   // CKA_ID, shared with the key pair
    std::vector<unsigned char> der;  // CKA_VALUE
};

struct Card {
    std::filesystem::path folder;
    std::filesystem::path softhsmConf;    // SoftHSM2 configuration (token folder inside)
    std::filesystem::path libp11Ini;      // names the stand-in module
    std::filesystem::path caCertificate;  // the test CA (PEM), key in ca-key.pem; empty without certificates
    std::string cardNumber;
    std::string soPin;
    std::vector<std::string> userPins;  // by slot index
    // In the order they were written. Within a token the card lists them in this order too:
    // the stand-in lists by key identifier, and the identifiers are chosen to sort that way.
    std::vector<CardCertificate> certificates;
};

// Makes the card in the folder (created; must not hold a card yet) and points this process's
// SOFTHSM2_CONF at it. Throws std::runtime_error on failure.
Card makeCard(const std::filesystem::path& folder, const CardOptions& options = {});

// A new certificate from the card's test CA for the subject, public key and key usage of the
// given certificate (DER), with a new serial number: what the authority issues on renewal.
// The serial is the positive number of the given bytes (most significant first), or a random
// one when none are given.
std::vector<unsigned char> issueRenewal(const Card& card, const std::vector<unsigned char>& current,
                                        const std::vector<unsigned char>& serial = {});

// Finalises SoftHSM2 in this process whatever state it is in, so that a test can start the
// card afresh (the stand-in stays loaded once loaded).
void finalizeSoftHsm();

// The stand-in module built with this fixture.
std::string standInModulePath();

// One object as SoftHSM2 holds it, read directly (not through the program's module).
struct StoredCertificate {
    std::string label;
    std::vector<unsigned char> id;
    std::vector<unsigned char> subject;
    std::vector<unsigned char> issuer;
    std::vector<unsigned char> serial;
    std::vector<unsigned char> value;
    bool token = false;
};

// Every X.509 certificate object on the token at the slot index of the card (as the stand-in
// numbers them), read with SoftHSM2 for the current SOFTHSM2_CONF.
std::vector<StoredCertificate> readCertificates(int slotIndex);

}  // namespace quilmo::testing
