/*
 * Runs CCryptoki against a SoftHSM card built in the scratch directory and injects failing return
 * codes through QUILMO_CARD_FAULT. Each failing step must end the process with exit code 1 and
 * write a fixed report both to stderr and to the trace log. The death tests run startUp in a child
 * process, so the parent's CCryptoki has not run those calls and sets itself up again when a test
 * goes on. CardTest's TearDown clears the variable and finalises the library for the next test.
 */
#include "card_test_support.h"
#include "smartcard/cryptoki.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace quilmo::testing;
using namespace quilmo::test;

namespace {

// The text as a POSIX extended regular expression that matches only itself.
std::string literally(const std::string& text) {
    // Backslash-escapes each extended-regex metacharacter, so "0x0030 (48)" becomes "0x0030
    // \(48\)" and dots or parentheses in reports cannot match other text.
    std::string pattern;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

class CardFaults : public CardTest {
protected:
    // The main dialog's start-up on the card.
    void startUp() {
        // The calls run in the order the dialog makes them, so a failure in a later call is
        // reached only after the earlier calls succeed.
        cryptoki_.resetLibrary();
        cryptoki_.initCryptoki();
        cryptoki_.slotCount();
        // Kept in the fixture so TearDown frees the contexts.
        certificates_ = cryptoki_.getCertificates();
        cryptoki_.getTokenName(1);
        cryptoki_.getCardID(1);
        cryptoki_.getSlotDescriptions();
    }
    void expectFatal(const std::string& message) {
        // The regex is matched against the child's stderr, where the report follows an "[Error]"
        // line.
        EXPECT_EXIT(startUp(), ::testing::ExitedWithCode(1), literally("[Error]\n" + fatalReport(message)));
    }

    CCryptoki cryptoki_;
};

TEST_F(CardFaults, AFailingCallEndsTheProgramWithItsMessage) {
    makeCardHere(scratch_);
    // Some calls log what they returned before their result is checked.
    struct Case {
        const char* fault;
        const char* report;
        const char* loggedBefore = nullptr;
    };
    // Codes appear as at least four hex digits and as a signed decimal, so 0x80000001 prints as
    // -2147483647. The cases suffixed @2 expect the report of a later call of the same function.
    for (const Case& c : {
             Case{"C_Initialize=0x30", "initCryptoki: C_Initialize error: 0x0030 (48)"},
             Case{"C_GetSlotList=0x30", "slotCount: C_GetSlotList error: 0x0030 (48)"},
             Case{"C_GetSlotList=0x150@2", "getSlotList: C_GetSlotList error: 0x0150 (336)", "2 slot(s) retrieved"},
             Case{"C_GetSlotInfo=0xe0", "getSlotInfo: C_GetSlotInfo error: 0x00e0 (224)"},
             Case{"C_OpenSession=0xe0", "openSession: C_OpenSession error: 0x00e0 (224)", "Session: 0x0"},
             Case{"C_FindObjectsInit=0x5", "getCertificates: C_FindObjectsInit error: 0x0005 (5)"},
             Case{"C_FindObjects=0xb3", "getCertificates: C_FindObjects error: 0x00b3 (179)"},
             Case{"C_GetAttributeValue=0x12", "getCertificates: C_GetAttributeValue error: 0x0012 (18)"},
             Case{"C_GetAttributeValue=0x150@2", "getCertificates: C_GetAttributeValue error: 0x0150 (336)"},
             Case{"C_GetTokenInfo=0xe0", "getTokenName: C_GetTokenInfo error: 0x00e0 (224)"},
             Case{"C_GetTokenInfo=0xe0@2", "getCardID: C_GetTokenInfo error: 0x00e0 (224)"},
             Case{"C_GetTokenInfo=0x80000001", "getTokenName: C_GetTokenInfo error: 0x80000001 (-2147483647)"},
         }) {
        SCOPED_TRACE(c.fault);
        // Removing the log first means the search below cannot be satisfied by an earlier case's
        // report.
        std::remove("log/trace.log");
        setenv("QUILMO_CARD_FAULT", c.fault, 1);
        expectFatal(c.report);
        // The child process wrote this log in the shared directory before exiting, so the parent
        // can read it here.
        const std::string trace = traceText();
        const std::size_t report = trace.find(fatalReport(c.report) + "\n");
        EXPECT_NE(report, std::string::npos) << "logged as well";
        if (c.loggedBefore != nullptr) {
            // The leading space and the newline pin the text to a whole message after the line's
            // prefix.
            const std::size_t line = trace.find(std::string(" ") + c.loggedBefore + "\n");
            EXPECT_NE(line, std::string::npos) << trace;
            EXPECT_LT(line, report);
        }
    }
}

TEST_F(CardFaults, ClosingResultsAreNotTested) {
    makeCardHere(scratch_);
    // A comma separates several injected codes; these closing calls fail, yet the run and the
    // write must finish without a report.
    setenv("QUILMO_CARD_FAULT", "C_FindObjectsFinal=0x5,C_CloseSession=0xb3", 1);
    startUp();
    ASSERT_EQ(certificates_.size(), 2U);
    const CERT_INFO& info = *certificates_[0]->pCertInfo;
    cryptoki_.writeCertificate(1, info.Subject, info.Issuer, info.SerialNumber, certificates_[0]->pbCertEncoded,
                               certificates_[0]->cbCertEncoded, 1, 0);
    EXPECT_EQ(traceText().find("Unexpected system error"), std::string::npos);
}

TEST_F(CardFaults, ACertificateValueThatIsNotX509) {
    CardOptions options;
    options.malformedCertificate = true;
    const Card card = makeCardHere(scratch_, options);
    const std::vector<unsigned char>& junk = card.certificates.back().der;
    // The code the platform gives for exactly this value.
    SetLastError(0);
    ASSERT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, junk.data(), static_cast<DWORD>(junk.size())), nullptr);
    const DWORD code = GetLastError();
    ASSERT_NE(code, 0U);
    char report[200];
    std::snprintf(report, sizeof report, "getCertificates: CertCreateCertificateContext error: 0x%04x (%d)", code,
                  static_cast<int>(code));
    expectFatal(report);
}

TEST_F(CardFaults, MoreThanHundredTokenSlots) {
    CardOptions options;
    options.tokens = 101;
    options.certificates = 0;
    makeCardHere(scratch_, options);
    // 101 slots is one past the allowed 100, and the card holds no certificates so that the slot
    // count alone triggers the report.
    expectFatal("getCertificates: 101 token slots, more than 100");
}

TEST_F(CardFaults, MoreThanHundredCertificates) {
    CardOptions options;
    options.certificates = 101;
    makeCardHere(scratch_, options);
    expectFatal("getCertificates: more than 100 certificates");
}

TEST_F(CardFaults, SlotIndexBeyondTheTokenSlots) {
    CardOptions options;
    options.tokens = 1;
    makeCardHere(scratch_, options);
    // With one token slot, only index 0 is valid.
    const std::string beyond = "slot index 1 is not below the number of token slots (1)";
    EXPECT_EXIT(startUp(), ::testing::ExitedWithCode(1), literally(fatalReport("getTokenName: " + beyond)));

    // EXPECT_EXIT ran startUp only in the child, so the parent sets up the library itself before
    // probing each method.
    cryptoki_.initCryptoki();
    cryptoki_.slotCount();
    certificates_ = cryptoki_.getCertificates();
    ASSERT_EQ(certificates_.size(), 2U) << "both certificates on the one token";
    EXPECT_EXIT(cryptoki_.getCardID(1), ::testing::ExitedWithCode(1), literally(fatalReport("getCardID: " + beyond)));
    EXPECT_EXIT(cryptoki_.openSession(1, 0), ::testing::ExitedWithCode(1),
                literally(fatalReport("openSession: " + beyond)));
    EXPECT_EXIT(cryptoki_.getTokenName(-1), ::testing::ExitedWithCode(1),
                literally(fatalReport("getTokenName: slot index -1 is not below the number of token slots (1)")));
    const CERT_INFO& info = *certificates_[0]->pCertInfo;
    EXPECT_EXIT(cryptoki_.writeCertificate(1, info.Subject, info.Issuer, info.SerialNumber,
                                           certificates_[0]->pbCertEncoded, certificates_[0]->cbCertEncoded, 1, 0),
                ::testing::ExitedWithCode(1), literally(fatalReport("openSession: " + beyond)));
    // The slot description and the stored certificates must be unchanged by the refused calls.
    EXPECT_EQ(cryptoki_.getSlotDescriptions().size(), 1U);
    EXPECT_EQ(readCertificates(0).size(), 2U) << "nothing written";
}

TEST_F(CardFaults, ATokenThatRefusesTheObject) {
    const Card card = makeCardHere(scratch_);
    cryptoki_.initCryptoki();
    cryptoki_.slotCount();
    certificates_ = cryptoki_.getCertificates();
    ASSERT_EQ(certificates_.size(), 2U);
    // Kind 1 passes 0 as the last argument and any other kind passes 1, and the report names the
    // kind.
    const auto write = [&](PCCERT_CONTEXT context, int kind) {
        const CERT_INFO& info = *context->pCertInfo;
        cryptoki_.writeCertificate(1, info.Subject, info.Issuer, info.SerialNumber, context->pbCertEncoded,
                                   context->cbCertEncoded, kind, kind == 1 ? 0 : 1);
    };
    setenv("QUILMO_CARD_FAULT", "C_CreateObject=0x101", 1);
    EXPECT_EXIT(write(certificates_[0], 1), ::testing::ExitedWithCode(1),
                literally(fatalReport("writeCertificate(Digital Signature): C_CreateObject() error: 0x0101 (257)")));
    unsetenv("QUILMO_CARD_FAULT");

    // The digital-signature certificate is written; the non-repudiation one is refused.
    write(certificates_[0], 1);
    setenv("QUILMO_CARD_FAULT", "C_CreateObject=0x101", 1);
    EXPECT_EXIT(write(certificates_[1], 0), ::testing::ExitedWithCode(1),
                literally(fatalReport("writeCertificate(Non Repudiation): C_CreateObject() error: 0x0101 (257)")));
    unsetenv("QUILMO_CARD_FAULT");
    std::vector<std::string> labels;
    for (const StoredCertificate& stored : readCertificates(1)) {
        labels.push_back(stored.label);
    }
    // Sorted so the comparison does not depend on the order in which the token returns objects.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"Digital Signature - 2", "Non Repudiation"}))
        << "the certificate written before stays";
}

}  // namespace
