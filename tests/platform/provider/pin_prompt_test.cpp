// The PIN prompt as the user meets it: a modal window of the dialog layer, answered through
// the dialog driver; the box that tells a locked PIN; and signing without any prompt backend.
#include "provider_test_support.h"

#include "platform/dialog_driver.h"

#include <QApplication>
#include <QCursor>

#include <thread>

namespace quilmo::testing {
namespace {

using platform::kPinPromptEditId;
using platform::kPinPromptTextId;
using platform::testing::DialogDriver;
using platform::testing::ModalWindow;

class PinPromptTest : public ProviderTest {
protected:
    void SetUp() override {
        makeCardNow();
        registerProvider(kPersonalCsp, standInModulePath());
        ASSERT_TRUE(CryptAcquireContextA(&provider_, nullptr, kPersonalCsp, PROV_RSA_FULL, 0))
            << std::hex << GetLastError();
    }

    // Signs the digital-signature request on the UI thread while the script answers the prompts.
    void signWith(const std::function<void(DialogDriver&)>& script) {
        DialogDriver driver;  // installs the dialog layer's prompt
        RequestFor request(card_.certificates.at(0).der);
        DWORD length = 0;
        ASSERT_TRUE(request.sign(provider_, AT_KEYEXCHANGE, nullptr, &length));
        der_.assign(length, 0);
        DWORD written = length;
        EXPECT_TRUE(driver.run(
            [&] {
                signed_ = request.sign(provider_, AT_KEYEXCHANGE, der_.data(), &written);
                error_ = GetLastError();
            },
            script));
        der_.resize(signed_ ? written : 0);
    }

    // Signs the request on the UI thread, into a buffer that is large enough, while the script
    // answers the windows; whether no window was left open.
    bool signUnder(DialogDriver& driver, RequestFor& request, const std::function<void(DialogDriver&)>& script) {
        std::vector<unsigned char> der(4096);
        DWORD written = static_cast<DWORD>(der.size());
        return driver.run(
            [&] {
                signed_ = request.sign(provider_, AT_KEYEXCHANGE, der.data(), &written);
                error_ = GetLastError();
            },
            script);
    }

    HCRYPTPROV provider_ = 0;
    std::vector<unsigned char> der_;
    BOOL signed_ = FALSE;
    DWORD error_ = 0;
};

TEST_F(PinPromptTest, NamesTheTokenMasksThePinAndSignsOnEnter) {
    signWith([](DialogDriver& driver) {
        ModalWindow window = driver.waitForModal();
        ASSERT_TRUE(window);
        EXPECT_FALSE(window.isMessageBox());
        EXPECT_NE(window.caption().find("PIN"), std::string::npos) << window.caption();
        EXPECT_NE(window.caption().find("Quilmo Card PIN1"), std::string::npos) << window.caption();
        EXPECT_NE(window.text(kPinPromptTextId).find("Quilmo Card PIN1"), std::string::npos);
        EXPECT_TRUE(window.masked(kPinPromptEditId));
        EXPECT_EQ(window.focusedControl(), kPinPromptEditId);
        EXPECT_TRUE(window.hasControl(IDOK));
        EXPECT_TRUE(window.hasControl(IDCANCEL));
        window.typeKeys(kPinPromptEditId, "1111");
        EXPECT_FALSE(window.screenshot("pin_prompt").empty());
        window.pressEnter();
    });
    ASSERT_TRUE(signed_) << std::hex << error_;
    EXPECT_TRUE(isSignedRequest(der_, card_.certificates.at(0).der));
}

Qt::CursorShape applicationCursor() {
    Qt::CursorShape shape = Qt::BlankCursor;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            shape =
                QApplication::overrideCursor() != nullptr ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
        },
        Qt::BlockingQueuedConnection);
    return shape;
}

TEST_F(PinPromptTest, ShowsTheArrowUnderTheWaitCursorAndGivesItBack) {
    DialogDriver driver;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    RequestFor request(card_.certificates.at(0).der);
    std::vector<unsigned char> der(4096);
    DWORD written = static_cast<DWORD>(der.size());
    Qt::CursorShape during = Qt::BlankCursor;
    EXPECT_TRUE(driver.run([&] { signed_ = request.sign(provider_, AT_KEYEXCHANGE, der.data(), &written); },
                           [&](DialogDriver& d) {
                               ModalWindow window = d.waitForModal();
                               ASSERT_TRUE(window);
                               during = applicationCursor();
                               window.type(kPinPromptEditId, "1111");
                               window.click(IDOK);
                           }));
    EXPECT_TRUE(signed_);
    EXPECT_EQ(during, Qt::ArrowCursor);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QApplication::restoreOverrideCursor();
}

TEST_F(PinPromptTest, WrongPinAsksAgainAndSaysSo) {
    signWith([](DialogDriver& driver) {
        ModalWindow first = driver.waitForModal();
        ASSERT_TRUE(first);
        EXPECT_EQ(first.text(kPinPromptTextId).find("not correct"), std::string::npos);
        first.type(kPinPromptEditId, "2222");
        first.click(IDOK);
        ModalWindow second = driver.waitForModal();
        ASSERT_TRUE(second);
        const std::string text = second.text(kPinPromptTextId);
        EXPECT_NE(text.find("The PIN is not correct."), std::string::npos) << text;
        EXPECT_NE(text.find("few tries are left"), std::string::npos) << text;
        EXPECT_EQ(second.text(kPinPromptEditId), "") << "a new prompt starts empty";
        second.type(kPinPromptEditId, "1111");
        second.screenshot("pin_prompt_wrong");
        second.pressEnter();
    });
    ASSERT_TRUE(signed_) << std::hex << error_;
    EXPECT_TRUE(isSignedRequest(der_, card_.certificates.at(0).der));
}

TEST_F(PinPromptTest, EscapeCancelButtonAndCloseBoxCancel) {
    const std::vector<std::function<void(const ModalWindow&)>> ways = {
        [](const ModalWindow& window) { window.pressEscape(); },
        [](const ModalWindow& window) { window.click(IDCANCEL); },
        [](const ModalWindow& window) { window.closeBox(); },
    };
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(i);
        signWith([&](DialogDriver& driver) {
            ModalWindow window = driver.waitForModal();
            ASSERT_TRUE(window);
            window.type(kPinPromptEditId, "1111");
            ways[i](window);
        });
        EXPECT_FALSE(signed_);
        EXPECT_EQ(error_, static_cast<DWORD>(ERROR_CANCELLED));
    }
}

// A state of the token the user can act on (a PIN locked at the login or before the prompt,
// a PIN expired, the card taken out) is told in its box over the window in use before signing
// fails; the box waits for the user under the arrow.
TEST_F(PinPromptTest, AStateTheUserCanActOnIsToldInABoxBeforeSigningFails) {
    const std::string locked = "The PIN of \"Quilmo Card PIN1\" is locked.\nThe card's issuer can unlock it.";
    const std::string expired =
        "The PIN of \"Quilmo Card PIN1\" has expired.\nChange it with the card's tools, then start again.";
    const std::string removed = "The card of \"Quilmo Card PIN1\" was removed.\nPut the card back and start again.";
    struct Row {
        const char* name;
        const char* fault;       // QUILMO_CARD_FAULT
        const char* tokenFlags;  // QUILMO_CARD_TOKEN_FLAGS
        std::function<void(const ModalWindow&)> close;
        std::string text;
        DWORD error;
        const char* screenshot;
    };
    const auto enter = [](const ModalWindow& box) { box.pressEnter(); };
    const Row rows[] = {
        {"locked at the login, Enter", "C_Login=0xA4", nullptr, enter, locked, SCARD_W_CHV_BLOCKED, "pin_locked"},
        {"locked at the login, OK", "C_Login=0xA4", nullptr, [](const ModalWindow& box) { box.click(IDOK); }, locked,
         SCARD_W_CHV_BLOCKED, "pin_locked"},
        {"locked before the prompt, Escape", nullptr, "0x40000", [](const ModalWindow& box) { box.pressEscape(); },
         locked, SCARD_W_CHV_BLOCKED, "pin_locked"},
        {"locked before the prompt, close box", nullptr, "0x40000", [](const ModalWindow& box) { box.closeBox(); },
         locked, SCARD_W_CHV_BLOCKED, "pin_locked"},
        {"expired at the login", "C_Login=0xA3", nullptr, enter, expired, NTE_FAIL, "pin_expired"},
        {"device removed at the login", "C_Login=0x32", nullptr, enter, removed, SCARD_W_REMOVED_CARD, "card_removed"},
        {"token not present at the signing", "C_Sign=0xE0", nullptr, enter, removed, SCARD_W_REMOVED_CARD,
         "card_removed"},
    };
    DialogDriver driver;
    RequestFor request(card_.certificates.at(0).der);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.fault != nullptr) setenv("QUILMO_CARD_FAULT", row.fault, 1);
        if (row.tokenFlags != nullptr) setenv("QUILMO_CARD_TOKEN_FLAGS", row.tokenFlags, 1);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        int prompts = 0;
        Qt::CursorShape during = Qt::BlankCursor;
        EXPECT_TRUE(signUnder(driver, request, [&](DialogDriver& d) {
            ModalWindow window = d.waitForModal();
            ASSERT_TRUE(window);
            if (window.hasControl(kPinPromptEditId)) {
                ++prompts;
                window.type(kPinPromptEditId, "1111");
                window.click(IDOK);
                window = d.waitForModal();
                ASSERT_TRUE(window);
            }
            during = applicationCursor();
            EXPECT_TRUE(window.isMessageBox());
            EXPECT_EQ(window.caption(), "PIN - Quilmo Card PIN1");
            EXPECT_EQ(window.messageText(), row.text);
            EXPECT_EQ(window.messageIcon(), static_cast<unsigned>(MB_ICONHAND));
            EXPECT_EQ(window.buttons(), std::vector<int>{IDOK});
            window.screenshot(row.screenshot);
            EXPECT_TRUE(d.bodyRunning()) << "signing went on before the box was closed";
            row.close(window);
        }));
        unsetenv("QUILMO_CARD_FAULT");
        unsetenv("QUILMO_CARD_TOKEN_FLAGS");
        EXPECT_EQ(prompts, row.fault != nullptr ? 1 : 0);
        EXPECT_EQ(during, Qt::ArrowCursor);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QApplication::restoreOverrideCursor();
        EXPECT_FALSE(signed_);
        EXPECT_EQ(error_, row.error);
    }
}

// Each answer of the token has its meaning in one table: the error code the caller gets, and,
// for a state the user can act on, the box the user is shown before signing fails. Each answer
// is given at the signing, after the PIN was taken, and at the reads of the keys' numbers (a
// key that the token's template search does not find), where only a state ends the signing:
// any other answer is an attribute the token will not show, and the key is simply not found.
TEST_F(PinPromptTest, EachAnswerOfTheTokenHasItsCodeAndItsBox) {
    const std::string removed =
        "PIN - Quilmo Card PIN1|The card of \"Quilmo Card PIN1\" was removed.\nPut the card back and start again.";
    const std::string locked =
        "PIN - Quilmo Card PIN1|The PIN of \"Quilmo Card PIN1\" is locked.\nThe card's issuer can unlock it.";
    const std::string expired =
        "PIN - Quilmo Card PIN1|The PIN of \"Quilmo Card PIN1\" has expired.\nChange it with "
        "the card's tools, then start again.";
    struct Row {
        const char* name;
        CK_RV answer;
        DWORD error;
        std::string box;  // empty: no state, no box
    };
    const Row rows[] = {
        {"CKR_TOKEN_NOT_PRESENT", CKR_TOKEN_NOT_PRESENT, SCARD_W_REMOVED_CARD, removed},
        {"CKR_DEVICE_REMOVED", CKR_DEVICE_REMOVED, SCARD_W_REMOVED_CARD, removed},
        {"CKR_SLOT_ID_INVALID", CKR_SLOT_ID_INVALID, SCARD_W_REMOVED_CARD, removed},
        {"CKR_TOKEN_NOT_RECOGNIZED", CKR_TOKEN_NOT_RECOGNIZED, SCARD_W_REMOVED_CARD, removed},
        {"CKR_SESSION_HANDLE_INVALID", CKR_SESSION_HANDLE_INVALID, SCARD_W_REMOVED_CARD, removed},
        {"CKR_SESSION_CLOSED", CKR_SESSION_CLOSED, SCARD_W_REMOVED_CARD, removed},
        {"CKR_PIN_LOCKED", CKR_PIN_LOCKED, SCARD_W_CHV_BLOCKED, locked},
        {"CKR_PIN_EXPIRED", CKR_PIN_EXPIRED, NTE_FAIL, expired},
        {"CKR_HOST_MEMORY", CKR_HOST_MEMORY, ERROR_NOT_ENOUGH_MEMORY, ""},
        // No state: the provider's general failure.
        {"CKR_GENERAL_ERROR", CKR_GENERAL_ERROR, NTE_FAIL, ""},
        {"CKR_FUNCTION_FAILED", CKR_FUNCTION_FAILED, NTE_FAIL, ""},
        {"CKR_DEVICE_ERROR", CKR_DEVICE_ERROR, NTE_FAIL, ""},
        {"CKR_DEVICE_MEMORY", CKR_DEVICE_MEMORY, NTE_FAIL, ""},
        {"CKR_ATTRIBUTE_TYPE_INVALID", CKR_ATTRIBUTE_TYPE_INVALID, NTE_FAIL, ""},
        {"CKR_ATTRIBUTE_SENSITIVE", CKR_ATTRIBUTE_SENSITIVE, NTE_FAIL, ""},
        {"CKR_USER_NOT_LOGGED_IN", CKR_USER_NOT_LOGGED_IN, NTE_FAIL, ""},
    };
    struct Place {
        const char* name;
        const char* call;  // the call that answers
        std::vector<unsigned char> certificate;
    };
    const Place places[] = {
        {"at the signing", "C_Sign", card_.certificates.at(0).der},
        {"at the reads of the keys' numbers", "C_GetAttributeValue", foreignCertificate(card_.certificates.at(0).der)},
    };
    DialogDriver driver;
    for (const Place& place : places) {
        RequestFor request(place.certificate);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " " + place.name);
            const bool signing = std::string(place.call) == "C_Sign";
            char fault[64];
            std::snprintf(fault, sizeof fault, "%s=0x%lx", place.call, row.answer);
            setenv("QUILMO_CARD_FAULT", fault, 1);
            std::vector<std::string> boxes;
            EXPECT_TRUE(signUnder(driver, request, [&](DialogDriver& d) {
                // Every window until signing has ended: the PIN prompt, whenever the token
                // is not logged in, is answered; a box is noted and closed.
                while (d.bodyRunning()) {
                    const ModalWindow window = d.waitForModal(std::chrono::milliseconds(200));
                    if (!window) continue;
                    if (window.hasControl(kPinPromptEditId)) {
                        window.type(kPinPromptEditId, "1111");
                        window.click(IDOK);
                        continue;
                    }
                    boxes.push_back(window.caption() + "|" + window.messageText());
                    window.click(IDOK);
                }
            }));
            unsetenv("QUILMO_CARD_FAULT");
            EXPECT_FALSE(signed_);
            const bool state = !row.box.empty();
            EXPECT_EQ(error_, signing || state ? row.error : static_cast<DWORD>(NTE_NO_KEY));
            EXPECT_EQ(boxes, state ? std::vector<std::string>{row.box} : std::vector<std::string>{});
        }
    }
}

// Off the application thread no window can be shown: a PIN not yet given cancels the signing,
// and a locked one fails it as locked, both at once.
TEST_F(PinPromptTest, OffTheApplicationThreadNothingIsShown) {
    struct Row {
        const char* name;
        const char* tokenFlags;
        DWORD error;
    };
    const Row rows[] = {
        {"PIN to give", nullptr, ERROR_CANCELLED},
        {"PIN locked", "0x40000", SCARD_W_CHV_BLOCKED},
    };
    DialogDriver driver;  // the dialog layer's windows, which live on this thread
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.tokenFlags != nullptr) setenv("QUILMO_CARD_TOKEN_FLAGS", row.tokenFlags, 1);
        RequestFor request(card_.certificates.at(0).der);
        std::vector<unsigned char> der(4096);
        DWORD written = static_cast<DWORD>(der.size());
        BOOL result = TRUE;
        DWORD error = 0;
        std::thread worker([&] {
            result = request.sign(provider_, AT_KEYEXCHANGE, der.data(), &written);
            error = GetLastError();
        });
        worker.join();
        unsetenv("QUILMO_CARD_TOKEN_FLAGS");
        EXPECT_FALSE(result);
        EXPECT_EQ(error, row.error);
    }
}

TEST_F(PinPromptTest, WithoutPromptSigningIsCancelledAtOnce) {
    platform::setPinPromptBackend(nullptr);
    RequestFor request(card_.certificates.at(0).der);
    std::vector<unsigned char> der(4096);
    DWORD written = static_cast<DWORD>(der.size());
    EXPECT_FALSE(request.sign(provider_, AT_KEYEXCHANGE, der.data(), &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
    // A locked PIN fails as locked, with nothing to tell it through.
    setenv("QUILMO_CARD_TOKEN_FLAGS", "0x40000", 1);
    written = static_cast<DWORD>(der.size());
    EXPECT_FALSE(request.sign(provider_, AT_KEYEXCHANGE, der.data(), &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(SCARD_W_CHV_BLOCKED));
}

}  // namespace
}  // namespace quilmo::testing
