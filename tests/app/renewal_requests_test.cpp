// Start up to the signed requests on a SoftHSM2 card: the notice, the provider, the choice of
// the two certificates, the requests as OpenSSL reads them, the PIN prompt cancelled, and the
// fatal ends.
#include "app/morwick_dlg.h"

#include "card_fixture.h"
#include "res/resource.h"
#include "smartcard/program_module.h"
#include "main_dialog_test_support.h"
#include "provider_test_support.h"
#include "test_support.h"
#include "openssl_ptr.h"

#include <platform/dialog_driver.h>
#include <platform/pin_prompt.h>

#include <QApplication>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;

using quilmo::testing::kPersonalCsp;
using quilmo::testing::kSmartTrustCsp;
constexpr const char* kCardNumber = "4711000012345678";

using quilmo::test::traceEntries;

// The entries of the last run of Start, from "Let's do some renewal business..." on.
std::vector<std::string> lastRun(const std::vector<std::string>& entries) {
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (entries[i] == "Let's do some renewal business...") {
            return {entries.begin() + static_cast<std::ptrdiff_t>(i), entries.end()};
        }
    }
    return {};
}

// An expected entry: the text itself, or a prefix followed by "*".
bool matches(const std::string& entry, const std::string& expected) {
    if (!expected.empty() && expected.back() == '*') {
        return entry.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
    }
    return entry == expected;
}

// The run's first entries are exactly the expected ones, in this order.
::testing::AssertionResult startsWith(const std::vector<std::string>& run, const std::vector<std::string>& expected) {
    std::size_t i = 0;
    for (; i < expected.size() && i < run.size(); ++i) {
        if (!matches(run[i], expected[i])) break;
    }
    if (i == expected.size()) return ::testing::AssertionSuccess();
    std::ostringstream text;
    text << "entry " << i << ": expected \"" << (i < expected.size() ? expected[i] : "") << "\", got \""
         << (i < run.size() ? run[i] : "<end>") << "\"\nrun:\n";
    for (const std::string& entry : run) text << "  " << entry << "\n";
    return ::testing::AssertionFailure() << text.str();
}

bool contains(const std::vector<std::string>& entries, const std::string& expected) {
    for (const std::string& entry : entries) {
        if (matches(entry, expected)) return true;
    }
    return false;
}

// ---- the lines of the Part's lists ----

std::vector<std::string> keyUsage(int result) {
    return {"Starting function hasCertificateKeyUsage",
            "Ending hasCertificateKeyUsage function by retVal " + std::to_string(result)};
}

std::vector<std::string> cardId(int slotIndex, const std::string& number) {
    return {"Retriving token info for slot " + std::to_string(slotIndex) + " (ID *", "Card id: " + number};
}

std::vector<std::string> digitalSignatureRequest() {
    return {"pcDScert not NULL",
            "Retrieving digital signature certificate request length with CryptSignAndEncodeCertificate...",
            "Digital signature certificate request length: *",
            "Encoding and signing digital signature certificate request with CryptSignAndEncodeCertificate...",
            "Digital signature certificate request encoded",
            "Digital signature certificate request: *"};
}

std::vector<std::string> nonRepudiationRequest() {
    return {"pcNRcert not NULL",
            "Retrieving non repudiation certificate request length with CryptSignAndEncodeCertificate...",
            "Non repudiation certificate request length: *",
            "Encoding and signing non repudiation certificate request with CryptSignAndEncodeCertificate...",
            "Non repudiation certificate request encoded",
            "Non repudiation certificate request: *"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the requests, read with OpenSSL ----

// The text after the prefix of the entry that starts with it.
std::string valueOf(const std::vector<std::string>& entries, const std::string& prefix) {
    for (const std::string& entry : entries) {
        if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
    }
    return {};
}

std::vector<unsigned char> decodeBase64(const std::string& text) {
    std::string compact;
    for (const char c : text) {
        if (c != '\n') compact += c;
    }
    std::vector<unsigned char> bytes(compact.size());
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                       static_cast<int>(compact.size()));
    if (length < 0) return {};
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    for (std::size_t i = compact.size(); i-- > 0 && compact[i] == '=';) ++padding;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

// The DER of an OpenSSL object, by its i2d function.
template <typename T, int (*encode)(const T*, unsigned char**)>
std::vector<unsigned char> encoded(const T* object) {
    unsigned char* bytes = nullptr;
    const int length = encode(object, &bytes);
    std::vector<unsigned char> result(bytes, bytes + (length > 0 ? length : 0));
    OPENSSL_free(bytes);
    return result;
}

// The request of the trace entry is a signed PKCS#10 request for the certificate's subject
// and key, as OpenSSL's own command and its library read it.
void checkRequest(const std::vector<std::string>& run, const std::string& kind,
                  const std::vector<unsigned char>& certDer, const std::filesystem::path& folder) {
    SCOPED_TRACE(kind);
    const std::string text = valueOf(run, kind + " certificate request: ");
    ASSERT_FALSE(text.empty());
    // A line feed after every 76 characters, and none elsewhere.
    std::istringstream lines(text);
    std::vector<std::string> split;
    for (std::string line; std::getline(lines, line);) split.push_back(line);
    ASSERT_FALSE(split.empty());
    for (std::size_t i = 0; i + 1 < split.size(); ++i) EXPECT_EQ(split[i].size(), 76u) << "line " << i;
    EXPECT_LE(split.back().size(), 76u);
    EXPECT_GE(split.size(), 2u) << "a 2048-bit request is longer than one line";

    const std::vector<unsigned char> der = decodeBase64(text);
    ASSERT_FALSE(der.empty());
    EXPECT_EQ(valueOf(run, kind + " certificate request length: "), std::to_string(der.size()));

    const std::filesystem::path file = folder / (kind + ".der");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    std::string output;
    EXPECT_EQ(quilmo::apptest::runCommand("openssl req -inform DER -in '" + file.string() + "' -noout -verify", output),
              0)
        << output;
    EXPECT_NE(output.find("verify OK"), std::string::npos) << output;

    const unsigned char* p = der.data();
    quilmo::test::ssl::Request request(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(p, der.data() + der.size());
    p = certDer.data();
    quilmo::test::ssl::Cert cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
    ASSERT_NE(cert, nullptr);

    // Signature, version 1, SHA-1 with RSA, the subject, no attributes.
    EXPECT_TRUE(quilmo::testing::isSignedRequest(der, certDer));
    // And the subject and the key exactly as the certificate encodes them.
    const auto name = encoded<X509_NAME, i2d_X509_NAME>;
    const auto key = encoded<X509_PUBKEY, i2d_X509_PUBKEY>;
    EXPECT_EQ(name(X509_REQ_get_subject_name(request.get())), name(X509_get_subject_name(cert.get())));
    EXPECT_EQ(key(X509_REQ_get_X509_PUBKEY(request.get())), key(X509_get_X509_PUBKEY(cert.get())));
}

// The position that the entry "Cert at slot nr. <n> is <what>" names, or -1.
int chosenPosition(const std::vector<std::string>& run, const std::string& what) {
    static const std::regex line(R"(Cert at slot nr\. (\d+) is (.*))");
    for (const std::string& entry : run) {
        std::smatch match;
        if (std::regex_match(entry, match, line) && match[2] == what) return std::stoi(match[1]);
    }
    return -1;
}

// Checks each request of the run against the certificate chosen for it.
void checkRequestsOfTheRun(const std::vector<std::string>& run, const std::filesystem::path& folder) {
    const auto derAt = [](int position) {
        const PCCERT_CONTEXT context = certificateList.at(static_cast<std::size_t>(position));
        return std::vector<unsigned char>(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
    };
    if (const int ds = chosenPosition(run, "digital signature"); ds >= 0) {
        checkRequest(run, "Digital signature", derAt(ds), folder);
    }
    if (const int nr = chosenPosition(run, "non repudiation"); nr >= 0) {
        checkRequest(run, "Non repudiation", derAt(nr), folder);
    }
}

// ---- the fixture ----

class RenewalRequestsTest : public quilmo::apptest::MainDialogTest {
protected:
    void TearDown() override {
        MainDialogTest::TearDown();
        quilmo::testing::finalizeSoftHsm();
    }

    // The card middleware's provider of that name, over the card's module.
    static void registerProvider(const std::string& name) {
        quilmo::testing::registerProvider(name, quilmo::testing::standInModulePath());
    }

    // Runs the main dialog; the script sees it once it is shown, and closes it at the end.
    static void runMainDialog(const std::function<void(DialogDriver&, ModalWindow&)>& script) {
        const INT_PTR result = quilmo::apptest::runDialog<CMorwickDlg>(
            [&](DialogDriver& d, ModalWindow& window) {
                script(d, window);
                if (window.valid()) window.click(IDCANCEL);
            },
            std::chrono::seconds(30));
        EXPECT_EQ(result, IDCANCEL);
    }

    std::vector<std::string> entries() const { return traceEntries(private_.traceLog()); }
};

// Start, the notice confirmed.
void confirmStart(DialogDriver& d, ModalWindow& window, const std::string& screenshot = {}) {
    window.click(IDOK);
    ModalWindow notice = d.waitForModal();
    ASSERT_TRUE(notice.valid());
    ASSERT_TRUE(notice.isMessageBox());
    if (!screenshot.empty()) notice.screenshot(screenshot);
    notice.click(IDOK);
}

// Answers the provider's PIN prompt with the PIN, or cancels it when the PIN is empty. False
// when no prompt came.
bool answerPinPrompt(DialogDriver& d, const std::string& pin, const std::string& screenshot = {}) {
    ModalWindow prompt = d.waitForModal(std::chrono::seconds(30));
    if (!prompt.valid() || !prompt.hasControl(platform::kPinPromptEditId)) return false;
    if (pin.empty()) {
        if (!screenshot.empty()) prompt.screenshot(screenshot);
        prompt.click(IDCANCEL);
        return true;
    }
    prompt.type(platform::kPinPromptEditId, pin);
    if (!screenshot.empty()) prompt.screenshot(screenshot);
    prompt.click(IDOK);
    return true;
}

// These tests provision no TLS credentials: once the requests are signed, the call stops with
// its error box, answered here. A PIN prompt in its place means a token that had accepted its
// PIN was asked again.
void acceptTheMissingCredentialBox(DialogDriver& d) {
    ModalWindow box = d.waitForModal(std::chrono::seconds(30));
    ASSERT_TRUE(box.valid());
    if (box.hasControl(platform::kPinPromptEditId)) {
        box.click(IDCANCEL);
        FAIL() << "asked again for the PIN the token accepted";
    }
    EXPECT_EQ(box.caption(), "Error");
    EXPECT_EQ(box.messageText(),
              "TLS credential PasswordText is missing from HKEY_LOCAL_MACHINE\\Software\\Tarvel\\Quilmo");
    box.click(IDOK);
}

// The card as a provider sees it: every key pair on the token of its container ("Personal
// CSP": the first token, slot index 0; the others: the token named by slot description 1),
// the certificates each on their own token, so that their positions in the list are fixed.
quilmo::testing::CardOptions keysOn(int keySlot, quilmo::testing::CardOptions options = {}) {
    options.keySlot = keySlot;
    return options;
}

// The start of every run: the notice confirmed, the key container, the provider lines.
std::vector<std::string> opening(const std::vector<std::string>& providerLines) {
    return std::vector<std::string>{"Let's do some renewal business...", "Opening key container *"} + providerLines;
}

const std::vector<std::string> kPersonalCspLoaded = {"Loading provider Personal CSP...",
                                                     "Loaded provider Personal CSP"};

// "Personal CSP" is opened with no container name: it reaches the first token, which holds
// the keys; the container named by slot description 1 would not have them.
TEST_F(RenewalRequestsTest, BothCertificatesGetSignedRequestsOfTheirOwnSubjectAndKey) {
    const quilmo::testing::Card card = makeCard(keysOn(0));
    registerProvider(kPersonalCsp);
    runMainDialog([&](DialogDriver& d, ModalWindow& window) {
        // The notice: three paragraphs, each joined to the next by CR LF LF.
        window.click(IDOK);
        ModalWindow notice = d.waitForModal();
        ASSERT_TRUE(notice.valid());
        EXPECT_EQ(notice.caption(), "Obaveštenje");
        const std::string text = notice.messageText();
        const std::size_t first = text.find("\r\n\n");
        const std::size_t second = text.find("\r\n\n", first + 3);
        ASSERT_NE(second, std::string::npos) << text;
        EXPECT_EQ(text.find("\r\n\n", second + 3), std::string::npos) << text;
        EXPECT_NE(text.substr(0, first).find("3 godine"), std::string::npos);
        EXPECT_NE(text.substr(first, second - first).find("5 radnih dana"), std::string::npos);
        EXPECT_NE(text.substr(second).find("ne vadite karticu"), std::string::npos);
        notice.screenshot("renewal_notice");
        notice.click(IDOK);
        // One token holds both keys: its PIN, once accepted, signs the second request too.
        EXPECT_TRUE(answerPinPrompt(d, card.userPins[0], "renewal_pin_prompt"));
        acceptTheMissingCredentialBox(d);
    });
    const std::vector<std::string> run = lastRun(entries());
    EXPECT_TRUE(startsWith(run, opening(kPersonalCspLoaded) + std::vector<std::string>{"Checking cert nr. 0"} +
                                    keyUsage(1) + std::vector<std::string>{"Cert at slot nr. 0 is digital signature"} +
                                    digitalSignatureRequest() + keyUsage(0) + keyUsage(1) + cardId(1, kCardNumber) +
                                    std::vector<std::string>{"Cert at slot nr. 1 is non repudiation"} +
                                    nonRepudiationRequest()));
    ASSERT_EQ(slotDescriptions.size(), 2u);
    // The container is slot description 1 as the card pads it, trailing blanks included.
    EXPECT_EQ(run.at(1), "Opening key container " + slotDescriptions[1] + "...");
    EXPECT_EQ(slotDescriptions[1].back(), ' ');
    checkRequest(run, "Digital signature", card.certificates.at(0).der, private_.root);
    checkRequest(run, "Non repudiation", card.certificates.at(1).der, private_.root);
}

// One row of the certificate-choice and provider table.
struct ChoiceCase {
    const char* name;
    quilmo::testing::CardOptions options;
    std::vector<std::string> providers;  // registered
    int pinPrompts;                      // each answered with the PIN of the key pairs' token, asked once
    // The run's entries, given the position of the digital-signature certificate in the list.
    std::function<std::vector<std::string>(int)> expected;
    std::vector<std::string> absent;
};

quilmo::testing::CardOptions withKeyUsages(std::vector<std::string> usages) {
    quilmo::testing::CardOptions options = keysOn(0);
    options.keyUsages = std::move(usages);
    return options;
}

std::vector<ChoiceCase> choiceCases() {
    std::vector<ChoiceCase> cases;
    // Both bits on the first certificate: it is the digital-signature one, and the search for
    // the non-repudiation one ends there although the second carries that bit.
    cases.push_back({"BothBitsOnTheFirstCertificate",
                     withKeyUsages({"critical,digitalSignature,nonRepudiation"}),
                     {kPersonalCsp},
                     1,
                     [](int) {
                         return opening(kPersonalCspLoaded) + std::vector<std::string>{"Checking cert nr. 0"} +
                                keyUsage(1) + std::vector<std::string>{"Cert at slot nr. 0 is digital signature"} +
                                digitalSignatureRequest() + keyUsage(1) + cardId(0, kCardNumber);
                     },
                     {"pcNRcert not NULL", "Cert at slot nr. * is non repudiation", "Non repudiation*"}});
    // The first certificate with the non-repudiation bit sits on a token of another card.
    {
        quilmo::testing::CardOptions options = withKeyUsages({"critical,nonRepudiation", "critical,digitalSignature"});
        options.tokenCardNumbers = {"4711000099999999"};
        cases.push_back({"NonRepudiationOnAnotherCardNumber",
                         options,
                         {kPersonalCsp},
                         1,
                         [](int) {
                             return opening(kPersonalCspLoaded) + std::vector<std::string>{"Checking cert nr. 0"} +
                                    keyUsage(0) + std::vector<std::string>{"Checking cert nr. 1"} + keyUsage(1) +
                                    std::vector<std::string>{"Cert at slot nr. 1 is digital signature"} +
                                    digitalSignatureRequest() + keyUsage(1) + cardId(0, "4711000099999999");
                         },
                         {"pcNRcert not NULL", "Cert at slot nr. * is non repudiation", "Non repudiation*"}});
    }
    // No digital-signature certificate: only the non-repudiation request.
    cases.push_back({"NoDigitalSignatureCertificate",
                     withKeyUsages({"critical,keyEncipherment"}),
                     {kPersonalCsp},
                     1,
                     [](int) {
                         return opening(kPersonalCspLoaded) + std::vector<std::string>{"Checking cert nr. 0"} +
                                keyUsage(0) + std::vector<std::string>{"Checking cert nr. 1"} + keyUsage(0) +
                                std::vector<std::string>{"pcDScert is NULL!! Something will probably go wrong"} +
                                keyUsage(0) + keyUsage(1) + cardId(1, kCardNumber) +
                                std::vector<std::string>{"Cert at slot nr. 1 is non repudiation"} +
                                nonRepudiationRequest();
                     },
                     {"pcDScert not NULL", "Digital signature*"}});
    // The first provider is not installed: the second opens the container by its name, trailing
    // blanks included, and reaches the keys of slot index 1.
    cases.push_back({"FirstProviderMissing",
                     keysOn(1),
                     {kSmartTrustCsp},
                     1,
                     [](int) {
                         return opening({"Loading provider Personal CSP...", "Provider not loaded",
                                         std::string("Loading provider ") + kSmartTrustCsp + "...",
                                         std::string("Loaded provider ") + kSmartTrustCsp}) +
                                std::vector<std::string>{"Checking cert nr. 0"} + keyUsage(1) +
                                std::vector<std::string>{"Cert at slot nr. 0 is digital signature"} +
                                digitalSignatureRequest() + keyUsage(0) + keyUsage(1) + cardId(1, kCardNumber) +
                                std::vector<std::string>{"Cert at slot nr. 1 is non repudiation"} +
                                nonRepudiationRequest();
                     },
                     {}});
    // A certificate with the non-repudiation bit at a position beyond the token slots is not
    // this card's to renew; its position is never asked for a card number.
    {
        quilmo::testing::CardOptions options = keysOn(0);
        options.certificates = 3;
        options.extrasOnFirstToken = true;
        cases.push_back({"NonRepudiationBeyondTheTokenSlots",
                         options,
                         {kPersonalCsp},
                         1,
                         [](int ds) {
                             std::vector<std::string> lines = opening(kPersonalCspLoaded);
                             for (int i = 0; i <= ds; ++i) {
                                 lines = lines + std::vector<std::string>{"Checking cert nr. " + std::to_string(i)} +
                                         keyUsage(i == ds ? 1 : 0);
                             }
                             return lines +
                                    std::vector<std::string>{"Cert at slot nr. " + std::to_string(ds) +
                                                             " is digital signature"} +
                                    digitalSignatureRequest() + keyUsage(0) + keyUsage(0) + keyUsage(1);
                         },
                         {"Retriving token info*", "Card id:*", "pcNRcert not NULL", "Non repudiation*"}});
    }
    return cases;
}

void PrintTo(const ChoiceCase& row, std::ostream* out) { *out << row.name; }

class CertificateChoiceTest : public RenewalRequestsTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(CertificateChoiceTest, TraceFollowsTheChoice) {
    const ChoiceCase& row = GetParam();
    const quilmo::testing::Card card = makeCard(row.options);
    for (const std::string& provider : row.providers) registerProvider(provider);
    int dsPosition = -1;
    runMainDialog([&](DialogDriver& d, ModalWindow& window) {
        confirmStart(d, window);
        for (int i = 0; i < row.pinPrompts; ++i) {
            EXPECT_TRUE(answerPinPrompt(d, card.userPins.at(static_cast<std::size_t>(row.options.keySlot))))
                << "prompt " << i;
        }
        acceptTheMissingCredentialBox(d);
    });
    for (std::size_t i = 0; i < certificateList.size(); ++i) {
        const PCCERT_CONTEXT context = certificateList[i];
        if (std::vector<unsigned char>(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded) ==
            card.certificates.at(0).der) {
            dsPosition = static_cast<int>(i);
        }
    }
    const std::vector<std::string> run = lastRun(entries());
    const std::vector<std::string> expected = row.expected(dsPosition);
    EXPECT_TRUE(startsWith(run, expected));
    const std::vector<std::string> rest(
        run.begin() + static_cast<std::ptrdiff_t>(std::min(expected.size(), run.size())), run.end());
    for (const std::string& line : row.absent) EXPECT_FALSE(contains(rest, line)) << line;
    // Each request made is the one of its certificate.
    checkRequestsOfTheRun(run, private_.root);
}

INSTANTIATE_TEST_SUITE_P(Cases, CertificateChoiceTest, ::testing::ValuesIn(choiceCases()),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// A PIN prompt cancelled, the first (digital-signature key) or the second (non-repudiation
// key on the other token, after the first request was signed): nothing more happens, Start
// stays enabled, and the next Start signs both again, asking only for the PIN not yet accepted.
TEST_F(RenewalRequestsTest, CancelAtAPinPromptReturnsToTheDialogAndStartSignsAgain) {
    const quilmo::testing::Card card = makeCard();
    registerProvider(kPersonalCsp);
    std::vector<std::string> firstRun;
    std::vector<std::string> secondRun;
    runMainDialog([&](DialogDriver& d, ModalWindow& window) {
        const auto backAtTheDialog = [&] {
            EXPECT_TRUE(window.valid());
            EXPECT_TRUE(window.enabled(IDOK));
            EXPECT_FALSE(d.waitForModal(std::chrono::milliseconds(500)).valid());
            return lastRun(entries());
        };
        confirmStart(d, window);
        EXPECT_TRUE(answerPinPrompt(d, ""));
        firstRun = backAtTheDialog();

        confirmStart(d, window);
        EXPECT_TRUE(answerPinPrompt(d, card.userPins[0]));
        EXPECT_TRUE(answerPinPrompt(d, ""));
        secondRun = backAtTheDialog();

        confirmStart(d, window);
        EXPECT_TRUE(answerPinPrompt(d, card.userPins[1]));
        acceptTheMissingCredentialBox(d);
    });
    // Every return gave the wait cursor back: none is left over from the three runs.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    const std::vector<std::string> untilSigning = opening(kPersonalCspLoaded) +
                                                  std::vector<std::string>{"Checking cert nr. 0"} + keyUsage(1) +
                                                  std::vector<std::string>{"Cert at slot nr. 0 is digital signature"};
    const std::vector<std::string> cancelled{"Operation cancelled by user"};
    // Each request up to its signing call.
    std::vector<std::string> digitalSignatureStart = digitalSignatureRequest();
    digitalSignatureStart.resize(4);
    std::vector<std::string> nonRepudiationStart = nonRepudiationRequest();
    nonRepudiationStart.resize(4);

    const std::vector<std::string> first = untilSigning + digitalSignatureStart + cancelled;
    EXPECT_TRUE(startsWith(firstRun, first));
    EXPECT_EQ(firstRun.size(), first.size()) << "nothing after the cancel";

    const std::vector<std::string> nonRepudiationChosen =
        keyUsage(0) + keyUsage(1) + cardId(1, kCardNumber) +
        std::vector<std::string>{"Cert at slot nr. 1 is non repudiation"};
    const std::vector<std::string> second =
        untilSigning + digitalSignatureRequest() + nonRepudiationChosen + nonRepudiationStart + cancelled;
    EXPECT_TRUE(startsWith(secondRun, second));
    EXPECT_EQ(secondRun.size(), second.size()) << "nothing after the cancel";

    const std::vector<std::string> third = lastRun(entries());
    EXPECT_TRUE(
        startsWith(third, untilSigning + digitalSignatureRequest() + nonRepudiationChosen + nonRepudiationRequest()));
    checkRequest(third, "Digital signature", card.certificates.at(0).der, private_.root);
    checkRequest(third, "Non repudiation", card.certificates.at(1).der, private_.root);
}

// ---- the paths that end the process ----

// Start in this (child) process up to the fatal-error box. The box must carry the report of
// the message; any other end gives an exit code other than 1.
void startUntilFatal(const std::string& message, const std::vector<std::string>& pins,
                     const std::function<void()>& beforeStart = {}) {
    // The child's application is never destroyed: the process ends inside the dialog, and
    // exit must not tear down Qt's windows after Qt's own globals are gone.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    DialogDriver driver;
    driver.run(
        [] {
            CMorwickDlg dialog;
            dialog.DoModal();
        },
        [&](DialogDriver& d) {
            ModalWindow window = d.waitForModal(std::chrono::seconds(30));
            if (!window.valid()) std::_Exit(10);
            if (beforeStart) beforeStart();
            window.click(IDOK);
            ModalWindow notice = d.waitForModal();
            if (!notice.valid() || !notice.isMessageBox()) std::_Exit(11);
            notice.click(IDOK);
            for (const std::string& pin : pins) {
                if (!answerPinPrompt(d, pin)) std::_Exit(12);
            }
            ModalWindow box = d.waitForModal(std::chrono::seconds(30));
            if (!box.valid() || !box.isMessageBox()) std::_Exit(13);
            if (box.messageText() !=
                "Unexpected system error:\n" + message + "\n\nPlease contact your software manufacturer") {
                std::fprintf(stderr, "box: %s\n", box.messageText().c_str());
                std::_Exit(14);
            }
            box.click(IDOK);
        });
    std::_Exit(15);  // the dialog came back: the process did not end
}

struct FatalCase {
    const char* name;
    quilmo::testing::CardOptions options;
    std::vector<std::string> providers;
    std::string message;
    int pinPrompts;
    bool dropSecondReader;  // the slot descriptions shrink to one before Start
    std::string cardFault;  // QUILMO_CARD_FAULT while signing
};

std::vector<FatalCase> fatalCases() {
    // NTE_FAIL, the provider's answer to a failing token, as the fatal report prints it.
    const std::string tokenFailed = "CryptSignAndEncodeCertificate(): " + std::to_string(static_cast<int>(NTE_FAIL));
    std::vector<FatalCase> cases;
    cases.push_back(
        {"OneSlotDescription", keysOn(0), {kPersonalCsp}, "Internal inconsistency. Reader count: 1", 0, true, ""});
    {
        quilmo::testing::CardOptions options = keysOn(0);
        options.certificates = 1;
        cases.push_back(
            {"OneCertificate", options, {kPersonalCsp}, "Internal inconsistency. Certificate count: 1", 0, false, ""});
    }
    cases.push_back({"NoProvider", keysOn(0), {}, "Cryptographic service provider could not be loaded", 0, false, ""});
    // The token fails while the provider looks for the key, before any PIN prompt.
    cases.push_back({"LengthQueryFails", keysOn(0), {kPersonalCsp}, tokenFailed, 0, false, "C_FindObjectsInit=6"});
    // The token fails to sign once the PIN was accepted.
    cases.push_back({"SigningFails", keysOn(0), {kPersonalCsp}, tokenFailed, 1, false, "C_Sign=6"});
    return cases;
}

void PrintTo(const FatalCase& row, std::ostream* out) { *out << row.name; }

class RenewalFatalTest : public RenewalRequestsTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(RenewalFatalTest, EndsWithExitCodeOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FatalCase& row = GetParam();
    const quilmo::testing::Card card = makeCard(row.options);
    for (const std::string& provider : row.providers) registerProvider(provider);
    std::vector<std::string> pins;
    for (int i = 0; i < row.pinPrompts; ++i)
        pins.push_back(card.userPins.at(static_cast<std::size_t>(row.options.keySlot)));
    const std::function<void()> beforeStart = [&row] {
        if (row.dropSecondReader) slotDescriptions.resize(1);
        if (!row.cardFault.empty()) setenv("QUILMO_CARD_FAULT", row.cardFault.c_str(), 1);
    };
    EXPECT_EXIT(startUntilFatal(row.message, pins, beforeStart), ::testing::ExitedWithCode(1), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RenewalFatalTest, ::testing::ValuesIn(fatalCases()),
                         [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

}  // namespace
