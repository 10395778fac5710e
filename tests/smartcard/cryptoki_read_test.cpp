/*
 * Tests the program's start-up read of a card from end to end. Each test builds a card in the
 * scratch directory with makeCardHere, and CardOptions can vary it: no certificates, no key usage,
 * a hundred certificates, three labelled tokens, or an emptied token folder. startUp then resets
 * and initialises the PKCS#11 layer, counts the slots and reads every certificate, in that order.
 * Only after that do the tests check the certificates, token names, card numbers and trace lines,
 * reading the trace with traceLines and matching ordered sequences with containsInOrder.
 */
#include "card_test_support.h"
#include "common/diagnostics.h"
#include "smartcard/certificate.h"
#include "smartcard/cryptoki.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace quilmo::testing;
using namespace quilmo::test;

namespace {

// Copies the DER bytes that a CryptoAPI context holds, so they can be compared with the bytes the
// card was made with.
std::vector<unsigned char> derOf(PCCERT_CONTEXT context) {
    return {context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded};
}

// The program's start-up on the card, in a private current directory that names the card
// stand-in in its libp11.ini.
class CardStartUp : public CardTest {
protected:
    // Runs the calls in the program's order: reset, C_Initialize, slot count, then the certificate
    // search. The trace test checks that order line by line, so the card must be made before this
    // runs.
    void startUp() {
        cryptoki_.resetLibrary();
        cryptoki_.initCryptoki();
        slots_ = cryptoki_.slotCount();
        certificates_ = cryptoki_.getCertificates();
    }

    CCryptoki cryptoki_;
    // Slot count reported by slotCount during startUp. It stays 0 until startUp runs.
    CK_ULONG slots_ = 0;
};

// Two tokens with one certificate each. The digital signature certificate on slot index 0 comes
// back first and the non-repudiation one second.
TEST_F(CardStartUp, ReadsBothTokensCertificatesInSlotOrder) {
    const Card card = makeCardHere(scratch_);
    startUp();
    EXPECT_EQ(slots_, 2U);
    ASSERT_EQ(certificates_.size(), 2U);
    EXPECT_EQ(derOf(certificates_[0]), card.certificates[0].der) << "digital signature, slot index 0";
    EXPECT_EQ(derOf(certificates_[1]), card.certificates[1].der) << "non-repudiation, slot index 1";
    EXPECT_TRUE(hasCertificateKeyUsage(certificates_[0], CERT_DIGITAL_SIGNATURE_KEY_USAGE));
    EXPECT_TRUE(hasCertificateKeyUsage(certificates_[1], CERT_NON_REPUDIATION_KEY_USAGE));

    // Both tokens are labelled, so either slot index can be asked for its name; the card id is
    // asked only of slot index 1.
    EXPECT_EQ(cryptoki_.getTokenName(1), "Quilmo Card PIN2");
    EXPECT_EQ(cryptoki_.getTokenName(0), "Quilmo Card PIN1");
    EXPECT_EQ(cryptoki_.getCardID(1), 4711000012345678LL);
    const std::vector<std::string> descriptions = cryptoki_.getSlotDescriptions();
    ASSERT_EQ(descriptions.size(), 2U);
    for (const std::string& description : descriptions) {
        // PKCS#11 keeps the slot description as a 64-byte blank-padded field. getSlotDescriptions
        // returns 63 of those bytes, so each description still ends in a padding blank.
        EXPECT_EQ(description.size(), 63U) << "blank-padded field, last character cut";
        EXPECT_EQ(description.rfind("SoftHSM slot ID 0x", 0), 0U) << description;
        EXPECT_EQ(description.back(), ' ');
    }
    // The two slots carry different identifiers in their descriptions, so the strings must differ.
    EXPECT_NE(descriptions[0], descriptions[1]);
}

TEST_F(CardStartUp, TraceOfTheCardRead) {
    const Card card = makeCardHere(scratch_);
    startUp();
    cryptoki_.getTokenName(1);
    cryptoki_.getCardID(1);
    // Expected hex of the first certificate's DER and key identifier, as the program logs them
    // after the second C_GetAttributeValue.
    const std::string firstValue =
        "Certificate: 0x" +
        toHexString(card.certificates[0].der.data(), static_cast<unsigned int>(card.certificates[0].der.size()));
    const std::string firstId = "Key ID: 0x" + toHexString(card.certificates[0].id.data(),
                                                           static_cast<unsigned int>(card.certificates[0].id.size()));
    // The manufacturer line shows the 32-character blank-padded field unchanged. The slot 0 search
    // is traced step by step, slot 1 only by its object counts, and the last two lines come from
    // the getTokenName and getCardID calls above.
    EXPECT_TRUE(containsInOrder(traceLines(),
                                {
                                    "Initializing PKCS#11 library with C_Initialize...",
                                    "Retrieving count of PKCS#11 library slots with C_GetSlotList...",
                                    "2 slot(s) available",
                                    "Retrieving list of PKCS#11 library slots with C_GetSlotList...",
                                    "2 slot(s) retrieved",
                                    "Searching for certificates on slot 0...",
                                    "Slot 0 manufacturer: SoftHSM project                 ",
                                    "Slot 0 flags: 0x0001",
                                    "Slot 0 hardware version: 2.6",
                                    "Slot 0 firmware version: 2.6",
                                    "Session: 0x1",
                                    "Initializing certificate search with C_FindObjectInit...",
                                    "Finding next certificate with C_FindObjects...",
                                    "Objects found: 1",
                                    "Getting certificate value and key identifier lengths with C_GetAttributeValue...",
                                    "Getting certificate value and key identifier with C_GetAttributeValue...",
                                    firstValue,
                                    firstId,
                                    "Creating CryptoAPI certificate context for the certificate",
                                    "Finding next certificate with C_FindObjects...",
                                    "Objects found: 0",
                                    "Closing certificate search with C_FindObjectFinal...",
                                    "Closing session 0x1",
                                    "Searching for certificates on slot 1...",
                                    "Objects found: 1",
                                    "Objects found: 0",
                                    "2 certificate(s) found",
                                    "Token name: Quilmo Card PIN2",
                                    "Card id: 4711000012345678",
                                }));
    // The lines that name a slot identifier (decimal) or the whole description field.
    CK_SLOT_ID slots[2] = {};
    // Slot identifiers are chosen by the token library, so the test fetches them itself, at most
    // two slots with a token, and builds the expected lines from the identifier of slot index 1.
    CK_ULONG count = 2;
    ASSERT_EQ(C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    CK_SLOT_INFO info{};
    ASSERT_EQ(C_GetSlotInfo(slots[1], &info), CKR_OK);
    const std::string id = std::to_string(slots[1]);
    // Here the description line holds all 64 bytes of the field, unlike getSlotDescriptions, which
    // drops the last one.
    EXPECT_TRUE(containsInOrder(
        traceLines(), {
                          "Retrieving slot 1 (ID " + id + ") information with C_GetSlotInfo...",
                          "Slot 1 description: " + std::string(reinterpret_cast<const char*>(info.slotDescription), 64),
                          "Opening session to slot 1 (ID " + id + ") with flags 0x0000...",
                          "Retriving token info for slot 1 (ID " + id + ") with C_GetTokenInfo...",
                      }));
    // The prefix "Certificate context: 0x" is 23 characters long, so a size above 23 means at
    // least one hex digit follows it.
    bool contextLine = false;
    for (const std::string& line : traceLines()) {
        contextLine |= line.rfind("Certificate context: 0x", 0) == 0 && line.size() > 23;
    }
    EXPECT_TRUE(contextLine);
}

// openSession adds CKF_SERIAL_SESSION to the flags it is given, while its trace shows only the
// caller's flags.
TEST_F(CardStartUp, OpenSessionAddsTheSerialFlagButLogsTheCallersFlags) {
    CardOptions options;
    options.certificates = 0;
    makeCardHere(scratch_, options);
    startUp();
    const CK_SESSION_HANDLE session = cryptoki_.openSession(1, CKF_RW_SESSION);
    CK_SESSION_INFO info{};
    ASSERT_EQ(C_GetSessionInfo(session, &info), CKR_OK);
    // C_GetSessionInfo shows both flags on the open session.
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_RW_SESSION | CKF_SERIAL_SESSION));
    const std::vector<std::string> lines = traceLines();
    ASSERT_GE(lines.size(), 2U);
    // The opening line comes next to last and shows only 0x0002, the value the caller passed.
    EXPECT_NE(lines[lines.size() - 2].find(") with flags 0x0002..."), std::string::npos) << lines[lines.size() - 2];
    char handle[32];
    // The last trace line carries the new handle in lowercase hex, the way %lx prints it.
    std::snprintf(handle, sizeof handle, "Session: 0x%lx", session);
    EXPECT_EQ(lines.back(), handle);
    // Closed here so the session does not outlive the test.
    C_CloseSession(session);
}

// Tokens without certificate objects still count as slots, and each slot's search ends with zero
// objects found.
TEST_F(CardStartUp, CardWithoutCertificates) {
    CardOptions options;
    options.certificates = 0;
    makeCardHere(scratch_, options);
    startUp();
    EXPECT_EQ(slots_, 2U);
    EXPECT_TRUE(certificates_.empty());
    EXPECT_TRUE(containsInOrder(
        traceLines(), {"Searching for certificates on slot 0...", "Objects found: 0",
                       "Searching for certificates on slot 1...", "Objects found: 0", "0 certificate(s) found"}));
}

// Certificates without the key usage extension are still returned in slot order; only the key
// usage check on each one fails.
TEST_F(CardStartUp, CertificatesWithoutKeyUsageAreStillRead) {
    CardOptions options;
    options.keyUsage = false;
    const Card card = makeCardHere(scratch_, options);
    startUp();
    ASSERT_EQ(certificates_.size(), 2U);
    EXPECT_EQ(derOf(certificates_[0]), card.certificates[0].der);
    EXPECT_FALSE(hasCertificateKeyUsage(certificates_[0], CERT_DIGITAL_SIGNATURE_KEY_USAGE));
    EXPECT_FALSE(hasCertificateKeyUsage(certificates_[1], CERT_NON_REPUDIATION_KEY_USAGE));
}

// All hundred certificates come back, the card's first is still first, and the card still has only
// two slots.
TEST_F(CardStartUp, HundredCertificatesFitTheTables) {
    CardOptions options;
    options.certificates = 100;
    const Card card = makeCardHere(scratch_, options);
    startUp();
    ASSERT_EQ(certificates_.size(), 100U);
    EXPECT_EQ(derOf(certificates_[0]), card.certificates[0].der);
    EXPECT_EQ(cryptoki_.getSlotDescriptions().size(), 2U);
}

TEST_F(CardStartUp, NoTokenAnywhere) {
    // SoftHSM2 with an empty token folder: only the uninitialised token the stand-in hides.
    CardOptions options;
    options.certificates = 0;
    const Card card = makeCardHere(scratch_, options);
    // The folder is recreated empty rather than left missing, so the library finds a token folder
    // with nothing in it.
    std::filesystem::remove_all(card.folder / "tokens");
    std::filesystem::create_directory(card.folder / "tokens");
    startUp();
    // With no slot, the certificate search finds nothing, and the slot description list stays
    // empty too.
    EXPECT_EQ(slots_, 0U);
    EXPECT_TRUE(certificates_.empty());
    EXPECT_TRUE(cryptoki_.getSlotDescriptions().empty());
    EXPECT_TRUE(
        containsInOrder(traceLines(), {"0 slot(s) available", "0 slot(s) retrieved", "0 certificate(s) found"}));
}

// Labels sit in a 32-character blank-padded field. "ABC" plus 29 blanks is cut at the first run of
// three blanks and gives "ABC". The 30-character label is followed by only two blanks, so all 32
// characters come back. A label that starts with three blanks leaves an empty name.
TEST_F(CardStartUp, TokenNamesAreCutAtThreeBlanks) {
    CardOptions options;
    options.certificates = 0;
    options.tokens = 3;
    options.tokenLabels = {"ABC", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "   Name after blanks"};
    makeCardHere(scratch_, options);
    startUp();
    EXPECT_EQ(cryptoki_.getTokenName(0), "ABC");
    EXPECT_EQ(cryptoki_.getTokenName(1), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123  ") << "all 32 characters";
    EXPECT_EQ(cryptoki_.getTokenName(2), "");
}

TEST_F(CardStartUp, CardNumberFromTheSerialNumber) {
    CardOptions options;
    options.certificates = 0;
    makeCardHere(scratch_, options);
    startUp();
    // The serial field is blank-padded to 16 characters; the trace shows it cut at the first
    // run of three blanks.
    struct Case {
        // Value put into QUILMO_CARD_NUMBER before getCardID reads the card.
        const char* serial;
        // Expected number: the leading decimal number after any leading blanks, sign included, or
        // 0 when there is none. For example, "0012AB" gives 12 and "x1" gives 0.
        std::int64_t number;
        // Expected text after "Card id: " in the last trace line.
        const char* traced;
    };
    // Worked example: "  77   8" padded to 16 characters has its first run of three blanks right
    // after 77, so the trace shows "  77". "1234  5678" has only two inner blanks, so it is cut
    // only at its padding.
    for (const Case& c :
         {Case{"4711", 4711, "4711"}, Case{"1234567890123456", 1234567890123456LL, "1234567890123456"},
          Case{"0012AB", 12, "0012AB"}, Case{"                ", 0, ""}, Case{"-5", -5, "-5"}, Case{"12 3", 12, "12 3"},
          Case{"  77   8", 77, "  77"}, Case{"1234  5678", 1234, "1234  5678"},
          Case{"12345678901234  ", 12345678901234LL, "12345678901234  "}, Case{"x1", 0, "x1"}}) {
        SCOPED_TRACE(c.serial);
        // Overwrites the variable on every pass, and each getCardID call reports the new serial,
        // as the changing expectations show.
        setenv("QUILMO_CARD_NUMBER", c.serial, 1);
        EXPECT_EQ(cryptoki_.getCardID(1), c.number);
        EXPECT_EQ(traceLines().back(), std::string("Card id: ") + c.traced);
    }
    // Cleared after the loop so later tests do not see the last case's serial; failed EXPECTs do
    // not skip this line.
    unsetenv("QUILMO_CARD_NUMBER");
}

}  // namespace
