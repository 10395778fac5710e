// The provider layer as the renewal calls it, over the card stand-in and over SoftHSM2 named
// directly as the image: registration, containers, the length query and signing, the PIN
// prompt's answers and the failures.
#include "provider_test_support.h"
#include "openssl_ptr.h"

#include <fstream>

namespace quilmo::testing {
namespace {

enum class Container { None, Digital, NonRepudiation, DigitalTrimmed };
enum class KeyFrom { Digital, NonRepudiation, Foreign };

struct Case {
    const char* name;
    std::vector<std::string> registered = {};  // provider names registered with the image
    std::string provider = {};                 // the name acquired
    Container container = Container::None;
    DWORD type = PROV_RSA_FULL;
    bool emptyCard = false;  // no initialised token at all
    DWORD acquireError = 0;  // 0: the acquisition succeeds
    KeyFrom key = KeyFrom::Digital;
    DWORD keySpec = AT_KEYEXCHANGE;
    std::deque<PinScript::Answer> answers = {};
    const char* fault = nullptr;       // QUILMO_CARD_FAULT (stand-in only)
    const char* tokenFlags = nullptr;  // QUILMO_CARD_TOKEN_FLAGS (stand-in only)
    bool shortBuffer = false;          // a buffer one byte short of the length
    DWORD signError = 0;               // 0: signed
    DWORD lengthError = 0;             // 0: the length query succeeds
    std::size_t prompts = 1;           // how often the PIN was asked
    const char* firstNotice = "";      // what the first prompt says beside its question
    bool standInOnly = false;
    bool pinAccepted = false;  // the token took the PIN although signing failed
    // The state the backend was told before signing failed, if any.
    std::optional<platform::TokenState> told = std::nullopt;
    std::size_t toldTimes = 1;  // once for each call that met the state
};

const PinScript::Answer kDigitalPin{IDOK, "1111"};
const PinScript::Answer kNonRepudiationPin{IDOK, "2222"};

std::vector<Case> cases() {
    return {
        {.name = "PersonalCspFirstToken",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin}},
        {.name = "SmartTrustOnlyNonRepudiationContainer",
         .registered = {kSmartTrustCsp},
         .provider = kSmartTrustCsp,
         .container = Container::NonRepudiation,
         .key = KeyFrom::NonRepudiation,
         .keySpec = AT_SIGNATURE,
         .answers = {kNonRepudiationPin}},
        {.name = "Id2OnlyDigitalContainer",
         .registered = {kId2Csp},
         .provider = kId2Csp,
         .container = Container::Digital,
         .answers = {kDigitalPin}},
        {.name = "SmartTrustOnlyId2Asked",
         .registered = {kSmartTrustCsp},
         .provider = kId2Csp,
         .container = Container::Digital,
         .acquireError = NTE_KEYSET_NOT_DEF},
        {.name = "Id2OnlySmartTrustAsked",
         .registered = {kId2Csp},
         .provider = kSmartTrustCsp,
         .container = Container::Digital,
         .acquireError = NTE_KEYSET_NOT_DEF},
        {.name = "UnregisteredName",
         .registered = {kPersonalCsp},
         .provider = "Microsoft Base Cryptographic Provider v1.0",
         .acquireError = NTE_KEYSET_NOT_DEF},
        {.name = "WrongType",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .type = 24,
         .acquireError = NTE_PROV_TYPE_NO_MATCH},
        {.name = "ContainerWithoutTrailingBlanks",
         .registered = {kSmartTrustCsp},
         .provider = kSmartTrustCsp,
         .container = Container::DigitalTrimmed,
         .acquireError = NTE_BAD_KEYSET},
        {.name = "NoToken",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .emptyCard = true,
         .acquireError = static_cast<DWORD>(SCARD_E_NO_SMARTCARD)},
        {.name = "WrongPinThenRight",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {{IDOK, "9999"}, kDigitalPin},
         .prompts = 2},
        {.name = "WrongPinThenCancel",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {{IDOK, "2222"}, {IDCANCEL, ""}},
         .signError = ERROR_CANCELLED,
         .prompts = 2},
        {.name = "Cancelled",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {{IDCANCEL, ""}},
         .signError = ERROR_CANCELLED},
        {.name = "PinLocked",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .fault = "C_Login=0xA4",
         .signError = static_cast<DWORD>(SCARD_W_CHV_BLOCKED),
         .standInOnly = true,
         .told = platform::TokenState::PinLocked},
        // The last try of the PIN used up with a wrong one.
        {.name = "WrongPinThenLocked",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {{IDOK, "9999"}, {IDOK, "9999"}},
         .fault = "C_Login=0xA4@2,C_Login=0xA0",
         .signError = static_cast<DWORD>(SCARD_W_CHV_BLOCKED),
         .prompts = 2,
         .standInOnly = true,
         .told = platform::TokenState::PinLocked},
        {.name = "PinLockedBeforePrompt",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .tokenFlags = "0x40000",
         .signError = static_cast<DWORD>(SCARD_W_CHV_BLOCKED),
         .prompts = 0,
         .standInOnly = true,
         .told = platform::TokenState::PinLocked},
        {.name = "PinExpiredAtTheLogin",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .fault = "C_Login=0xA3",
         .signError = NTE_FAIL,
         .standInOnly = true,
         .told = platform::TokenState::PinExpired},
        // Some tokens take an expired PIN and refuse to sign with it.
        {.name = "PinExpiredAtTheSigning",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .fault = "C_SignInit=0xA3",
         .signError = NTE_FAIL,
         .standInOnly = true,
         .pinAccepted = true,
         .told = platform::TokenState::PinExpired},
        {.name = "CardRemovedAtTheLogin",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .fault = "C_Login=0x32",
         .signError = SCARD_W_REMOVED_CARD,
         .standInOnly = true,
         .told = platform::TokenState::CardRemoved},
        // The token's template search finds no key, so the layer reads each key's numbers: the
        // reads find the card gone, at the length query and again at the signing.
        {.name = "CardRemovedAtTheKeysAttributes",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .key = KeyFrom::Foreign,
         .answers = {kDigitalPin},
         .fault = "C_GetAttributeValue=0x32",
         .signError = SCARD_W_REMOVED_CARD,
         .lengthError = SCARD_W_REMOVED_CARD,
         .prompts = 0,
         .standInOnly = true,
         .told = platform::TokenState::CardRemoved,
         .toldTimes = 2},
        // The check of the session's login state finds the card gone.
        {.name = "CardRemovedAtTheLoginStateCheck",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .fault = "C_GetSessionInfo=0x32",
         .signError = SCARD_W_REMOVED_CARD,
         .prompts = 0,
         .standInOnly = true,
         .told = platform::TokenState::CardRemoved},
        // The length query's session opened; the signing's finds the token gone.
        {.name = "TokenGoneAtTheSessionsOpening",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .fault = "C_OpenSession=0xE0@2",
         .signError = SCARD_W_REMOVED_CARD,
         .prompts = 0,
         .standInOnly = true,
         .told = platform::TokenState::CardRemoved},
        {.name = "TokenGoneAtTheSigning",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .fault = "C_Sign=0xE0",
         .signError = SCARD_W_REMOVED_CARD,
         .standInOnly = true,
         .pinAccepted = true,
         .told = platform::TokenState::CardRemoved},
        {.name = "CardRemovedAtTheSigningsStart",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .fault = "C_SignInit=0x32",
         .signError = SCARD_W_REMOVED_CARD,
         .standInOnly = true,
         .pinAccepted = true,
         .told = platform::TokenState::CardRemoved},
        // The module no longer knows the session (CKR_SESSION_HANDLE_INVALID), as when it closed
        // the card's sessions once the card left.
        {.name = "SessionHandleInvalidAtTheSigning",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .fault = "C_Sign=0xB3",
         .signError = SCARD_W_REMOVED_CARD,
         .standInOnly = true,
         .pinAccepted = true,
         .told = platform::TokenState::CardRemoved},
        {.name = "FinalTryTold",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .tokenFlags = "0x20000",
         .firstNotice = "One try is left before the PIN is locked.",
         .standInOnly = true},
        {.name = "SignFails",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .fault = "C_Sign=0x30",
         .signError = static_cast<DWORD>(NTE_FAIL),
         .standInOnly = true,
         .pinAccepted = true},
        {.name = "BufferTooSmall",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .answers = {kDigitalPin},
         .shortBuffer = true,
         .signError = ERROR_MORE_DATA,
         .prompts = 0},
        {.name = "KeySpecificationThree",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .keySpec = 3,
         .signError = NTE_BAD_KEY,
         .lengthError = NTE_BAD_KEY,
         .prompts = 0},
        {.name = "NoMatchingKey",
         .registered = {kPersonalCsp},
         .provider = kPersonalCsp,
         .key = KeyFrom::Foreign,
         .answers = {kDigitalPin},
         .signError = NTE_NO_KEY,
         .lengthError = NTE_NO_KEY,
         .prompts = 0},
    };
}

struct Image {
    const char* name;
    std::string (*path)();
};
const Image kImages[] = {{"StandIn", &standInModulePath}, {"SoftHsm2", &softHsmModulePath}};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
void PrintTo(const Image& image, std::ostream* out) { *out << image.name; }

class ProviderTableTest : public ProviderTest, public ::testing::WithParamInterface<std::tuple<Image, Case>> {};

TEST_P(ProviderTableTest, AcquiresAndSigns) {
    const auto& [image, c] = GetParam();
    const std::string module = image.path();
    if (c.standInOnly && module != standInModulePath()) {
        GTEST_SKIP() << "only the stand-in can make the token answer this way";
    }
    if (c.emptyCard) {
        // SoftHSM2 then shows only its empty, uninitialised token.
        std::filesystem::create_directories(cardFolder_ / "empty" / "tokens");
        std::ofstream(cardFolder_ / "empty" / "softhsm2.conf")
            << "directories.tokendir = " << (cardFolder_ / "empty" / "tokens").string()
            << "\nobjectstore.backend = file\n";
        setenv("SOFTHSM2_CONF", (cardFolder_ / "empty" / "softhsm2.conf").c_str(), 1);
        finalizeSoftHsm();
    } else {
        makeCardNow();
    }
    for (const std::string& name : c.registered) {
        registerProvider(name, module);
    }
    std::string container;
    if (c.container == Container::Digital || c.container == Container::DigitalTrimmed) {
        container = containerOf(module, "Quilmo Card PIN1");
        ASSERT_EQ(container.size(), 63u);
        ASSERT_EQ(container.back(), ' ');
        if (c.container == Container::DigitalTrimmed) container.erase(container.find_last_not_of(' ') + 1);
    } else if (c.container == Container::NonRepudiation) {
        container = containerOf(module, "Quilmo Card PIN2");
        ASSERT_EQ(container.size(), 63u);
    }
    HCRYPTPROV provider = 0;
    SetLastError(0);
    const BOOL acquired = CryptAcquireContextA(&provider, c.container == Container::None ? nullptr : container.c_str(),
                                               c.provider.c_str(), c.type, 0);
    if (c.acquireError != 0) {
        EXPECT_FALSE(acquired);
        EXPECT_EQ(GetLastError(), c.acquireError);
        return;
    }
    ASSERT_TRUE(acquired) << std::hex << GetLastError();
    ASSERT_NE(provider, 0u);

    const std::vector<unsigned char> certificate = c.key == KeyFrom::NonRepudiation ? card_.certificates.at(1).der
                                                   : c.key == KeyFrom::Foreign
                                                       ? foreignCertificate(card_.certificates.at(0).der)
                                                       : card_.certificates.at(0).der;
    RequestFor request(certificate);
    const std::string label = c.key == KeyFrom::NonRepudiation ? "Quilmo Card PIN2" : "Quilmo Card PIN1";
    const TokenWatcher watcher(module, label);
    ASSERT_TRUE(watcher.open());
    if (c.fault != nullptr) setenv("QUILMO_CARD_FAULT", c.fault, 1);
    if (c.tokenFlags != nullptr) setenv("QUILMO_CARD_TOKEN_FLAGS", c.tokenFlags, 1);
    PinScript::current().reset(c.answers);

    DWORD length = 0;
    const BOOL measured = request.sign(provider, c.keySpec, nullptr, &length);
    if (c.lengthError != 0) {
        EXPECT_FALSE(measured);
        EXPECT_EQ(GetLastError(), c.lengthError);
    } else {
        ASSERT_TRUE(measured) << std::hex << GetLastError();
        EXPECT_EQ(PinScript::current().labels.size(), 0u) << "the length query asks for no PIN";
    }
    std::vector<unsigned char> der(c.shortBuffer ? length - 1 : std::max<DWORD>(length, 1024));
    DWORD written = static_cast<DWORD>(der.size());
    const BOOL signedOk = request.sign(provider, c.keySpec, der.data(), &written);
    const DWORD signError = signedOk ? 0 : GetLastError();
    EXPECT_EQ(PinScript::current().labels.size(), c.prompts);
    using Told = std::vector<std::pair<platform::TokenState, std::string>>;
    EXPECT_EQ(PinScript::current().told, (c.told ? Told(c.toldTimes, {*c.told, label}) : Told{}));
    // The token answers as usual again (the injected answers end here).
    unsetenv("QUILMO_CARD_FAULT");
    unsetenv("QUILMO_CARD_TOKEN_FLAGS");
    // A PIN the token accepted keeps it logged in, even when signing failed after it; nothing
    // else logs it in.
    const bool loggedIn = c.signError == 0 || c.pinAccepted;
    EXPECT_EQ(watcher.state(), static_cast<CK_STATE>(loggedIn ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION));
    // The layer keeps its session, and the login with it, only while the token can sign; a
    // state the user was told ends it.
    const bool kept = (c.signError == 0 || c.pinAccepted) && !c.told;
    std::vector<CK_SESSION_HANDLE> layers = sessionsOn(watcher.table(), watcher.slot());
    std::erase(layers, watcher.session());
    EXPECT_EQ(layers.size(), kept ? 1u : 0u);
    // Signing again on that token asks again only when it is not logged in (and is cancelled
    // here, the script having no answer left).
    PinScript::current().answers.clear();
    if (c.lengthError == 0) {
        std::vector<unsigned char> again(length);
        DWORD againLength = length;
        const std::size_t asked = PinScript::current().labels.size();
        EXPECT_EQ(request.sign(provider, c.keySpec, again.data(), &againLength), loggedIn)
            << std::hex << GetLastError();
        EXPECT_EQ(PinScript::current().labels.size(), asked + (loggedIn ? 0 : 1));
        if (loggedIn) {
            again.resize(againLength);
            EXPECT_TRUE(isSignedRequest(again, certificate));
        }
    }
    if (c.signError != 0) {
        EXPECT_FALSE(signedOk);
        EXPECT_EQ(signError, c.signError);
        if (c.signError == ERROR_MORE_DATA) {
            EXPECT_EQ(written, length) << "the length needed";
        }
        return;
    }
    ASSERT_TRUE(signedOk) << std::hex << GetLastError();
    EXPECT_EQ(written, length) << "the length query gives the exact length";
    der.resize(written);
    EXPECT_TRUE(isSignedRequest(der, certificate));
    for (const std::string& asked : PinScript::current().labels) {
        EXPECT_EQ(asked, label);
    }
    EXPECT_EQ(PinScript::current().notices.front(), c.firstNotice);
    if (c.prompts > 1) {
        // SoftHSM2 marks the PIN's count as low after a wrong PIN.
        EXPECT_EQ(PinScript::current().notices.back(),
                  "The PIN is not correct. Only a few tries are left before the PIN is locked.");
    }
}

// The card goes away after a signing that kept the token logged in: the next signing finds
// it gone at the kept session's check, or at the session it opens in its place, tells it
// once, and keeps nothing. Once the card is back, its PIN is asked again.
TEST_F(ProviderTest, ACardGoneBetweenTwoSigningsIsToldOnce) {
    struct Row {
        const char* name;
        const char* variable;
        const char* value;
    };
    const Row rows[] = {
        {"the kept session's check answers removed", "QUILMO_CARD_FAULT", "C_GetSessionInfo=0x32"},
        {"the card taken out", "QUILMO_CARD_REMOVED", "now"},
    };
    makeCardNow();
    registerProvider(kPersonalCsp, standInModulePath());
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, kPersonalCsp, PROV_RSA_FULL, 0)) << std::hex << GetLastError();
    const std::vector<unsigned char>& certificate = card_.certificates.at(0).der;
    RequestFor request(certificate);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<unsigned char> der(4096);
        DWORD written = static_cast<DWORD>(der.size());
        PinScript::current().reset({kDigitalPin});
        ASSERT_TRUE(request.sign(provider, AT_KEYEXCHANGE, der.data(), &written)) << std::hex << GetLastError();

        setenv(row.variable, row.value, 1);
        written = static_cast<DWORD>(der.size());
        EXPECT_FALSE(request.sign(provider, AT_KEYEXCHANGE, der.data(), &written));
        EXPECT_EQ(GetLastError(), SCARD_W_REMOVED_CARD);
        unsetenv(row.variable);
        using Told = std::vector<std::pair<platform::TokenState, std::string>>;
        EXPECT_EQ(PinScript::current().told, (Told{{platform::TokenState::CardRemoved, "Quilmo Card PIN1"}}));
        EXPECT_EQ(PinScript::current().labels.size(), 1u) << "no PIN asked for a card that is gone";

        // The card is back: nothing of the process's own is left open on it.
        const TokenWatcher watcher(standInModulePath(), "Quilmo Card PIN1");
        ASSERT_TRUE(watcher.open());
        std::vector<CK_SESSION_HANDLE> layers = sessionsOn(watcher.table(), watcher.slot());
        std::erase(layers, watcher.session());
        EXPECT_EQ(layers.size(), 0u);
        PinScript::current().reset({kDigitalPin});
        written = static_cast<DWORD>(der.size());
        ASSERT_TRUE(request.sign(provider, AT_KEYEXCHANGE, der.data(), &written)) << std::hex << GetLastError();
        der.resize(written);
        EXPECT_TRUE(isSignedRequest(der, certificate));
        EXPECT_EQ(PinScript::current().labels.size(), 1u);
        EXPECT_TRUE(PinScript::current().told.empty());
        der.resize(4096);
        platform::closeProviderSessions();
    }
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderTableTest,
                         ::testing::Combine(::testing::ValuesIn(kImages), ::testing::ValuesIn(cases())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quilmo::testing
