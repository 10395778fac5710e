/*
 * Drives the proxy settings dialog CConfigurationDlg through a modal-window driver and checks what
 * it shows and what it stores. Each test starts from the fixture's PrivateEnvironment and may seed
 * stored values with RawKey or CConfiguration. It then runs the dialog with runSettings, whose
 * script acts on the controls and must end it by OK, Cancel, Escape or the close box. Afterwards
 * it reads the stored values back. shown() reduces the window to the box's check state, the proxy
 * fields' enabling and OK's enabling, and it also asserts that all four edits and labels agree and
 * that the box and Cancel stay enabled. Table-driven tests make their own PrivateEnvironment for
 * each case before seeding.
 */
#include "app/configuration_dlg.h"

#include "res/resource.h"
#include "test_support.h"

#include <platform/dialog_driver.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;
using quilmo::apptest::kKey;
using quilmo::apptest::PrivateEnvironment;
using quilmo::apptest::RawKey;

// The edits and labels whose enabled state shown() requires to match IDC_PROXY_NAME's.
const int kProxyEdits[] = {IDC_PROXY_NAME, IDC_PROXY_PORT, IDC_PROXY_USERNAME, IDC_PROXY_PASSWORD};
const int kProxyLabels[] = {IDC_PROXY_NAME_LABEL, IDC_PROXY_PORT_LABEL, IDC_PROXY_USERNAME_LABEL,
                            IDC_PROXY_PASSWORD_LABEL};

// What the user sees of the enabling rule.
struct Shown {
    // The raw BST_ state from the box rather than a bool, so the tests below can compare it with
    // BST_CHECKED and BST_UNCHECKED directly.
    int checked;
    // Read from IDC_PROXY_NAME alone; shown() checks the other edits and labels against it.
    bool proxyFieldsEnabled;
    // In every case below this is false only when the box is checked and the host is empty.
    bool okEnabled;
    // The defaulted comparison lets EXPECT_EQ compare the whole visible state in one check, and
    // operator<< below prints it when they differ.
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "{checked " << s.checked << ", fields " << s.proxyFieldsEnabled << ", OK " << s.okEnabled << "}";
}

// Besides returning the state, each call records failures if the edits, labels, box or Cancel
// break the grouping, so every comparison of shown() also checks that consistency.
Shown shown(const ModalWindow& window) {
    Shown s{window.checked(IDC_ENABLE_PROXY), window.enabled(IDC_PROXY_NAME), window.enabled(IDOK)};
    // The four edits and their labels always go together.
    for (const int id : kProxyEdits) EXPECT_EQ(window.enabled(id), s.proxyFieldsEnabled) << "edit " << id;
    for (const int id : kProxyLabels) EXPECT_EQ(window.enabled(id), s.proxyFieldsEnabled) << "label " << id;
    // These are never disabled.
    EXPECT_TRUE(window.enabled(IDC_ENABLE_PROXY));
    EXPECT_TRUE(window.enabled(IDCANCEL));
    return s;
}

// Runs the settings dialog with a script; returns what DoModal returned.
INT_PTR runSettings(const std::function<void(DialogDriver&, ModalWindow&)>& script) {
    // Each run first checks the dialog's caption. The script must close the dialog itself, and the
    // value returned is whatever DoModal gave for that close.
    return quilmo::apptest::runDialog<CConfigurationDlg>([&](DialogDriver& d, ModalWindow& window) {
        EXPECT_EQ(window.caption(), "Podešavanja");
        script(d, window);
    });
}

// Goes through CConfiguration::save rather than RawKey, so the password lands in the protected
// binary form the dialog must be able to read back.
void storeProtectedPassword(const char* password) {
    CConfiguration config(kKey);
    config.ProxyPassword = password;
    config.save();
}

class SettingsDialogTest : public ::testing::Test {
protected:
    PrivateEnvironment env;
};

struct OpeningCase {
    const char* name;
    std::function<void()> store;
    Shown expected;
    const char* host;
    const char* port;
};

TEST_F(SettingsDialogTest, OpensWithTheStoredValuesAndTheEnablingRule) {
    // "nothing stored" shows the 8080 default port. A stored 5 opens unchecked with the fields
    // off, while a stored 2 opens checked in the test further down.
    const OpeningCase cases[] = {
        {"nothing stored", [] {}, {BST_UNCHECKED, false, true}, "", "8080"},
        {"proxy on with a host",
         [] {
             RawKey raw;
             raw.setNumber("EnableProxy", 1);
             raw.setString("ProxyName", "proxy.lan");
             raw.setNumber("ProxyPort", 3128);
         },
         {BST_CHECKED, true, true},
         "proxy.lan",
         "3128"},
        {"proxy on without a host",
         [] { RawKey().setNumber("EnableProxy", 1); },
         {BST_CHECKED, true, false},
         "",
         "8080"},
        {"proxy off with a host",
         [] {
             RawKey raw;
             raw.setNumber("EnableProxy", 0);
             raw.setString("ProxyName", "proxy.lan");
         },
         {BST_UNCHECKED, false, true},
         "proxy.lan",
         "8080"},
        {"a state the box cannot show",
         [] { RawKey().setNumber("EnableProxy", 5); },
         {BST_UNCHECKED, false, true},
         "",
         "8080"},
    };
    for (const OpeningCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment for each case, so values seeded by an earlier case are not present
        // when the next one opens.
        PrivateEnvironment fresh;
        // Seeding happens before runSettings because the dialog reads the stored values as it
        // opens.
        c.store();
        // Each case ends with Cancel, so DoModal must return IDCANCEL whatever the opening state
        // was.
        const INT_PTR result = runSettings([&](DialogDriver&, ModalWindow& window) {
            EXPECT_EQ(shown(window), c.expected);
            EXPECT_EQ(window.text(IDC_PROXY_NAME), c.host);
            EXPECT_EQ(window.text(IDC_PROXY_PORT), c.port);
            window.click(IDCANCEL);
        });
        EXPECT_EQ(result, IDCANCEL);
    }
}

struct Step {
    const char* what;
    std::function<void(ModalWindow&)> act;
    Shown expected;
};

// Each step of the user's and what the dialog shows right after it.
TEST_F(SettingsDialogTest, EnablingFollowsTheBoxAndTheHost) {
    // Each expected state holds right after its act. Typing "" clears the host and disables OK
    // again, and unchecking with an empty host re-enables OK while the fields go off.
    const Step steps[] = {
        {"check the box with an empty host",
         [](ModalWindow& w) { w.setChecked(IDC_ENABLE_PROXY, true); },
         {BST_CHECKED, true, false}},
        {"type one character", [](ModalWindow& w) { w.type(IDC_PROXY_NAME, "p"); }, {BST_CHECKED, true, true}},
        {"delete it again", [](ModalWindow& w) { w.type(IDC_PROXY_NAME, ""); }, {BST_CHECKED, true, false}},
        {"uncheck with the host still empty",
         [](ModalWindow& w) { w.setChecked(IDC_ENABLE_PROXY, false); },
         {BST_UNCHECKED, false, true}},
        {"check again and type a host",
         [](ModalWindow& w) {
             w.setChecked(IDC_ENABLE_PROXY, true);
             w.type(IDC_PROXY_NAME, "proxy.example");
         },
         {BST_CHECKED, true, true}},
    };
    runSettings([&](DialogDriver&, ModalWindow& window) {
        // The state before any step, with nothing stored.
        EXPECT_EQ(shown(window), (Shown{BST_UNCHECKED, false, true}));
        for (const Step& step : steps) {
            step.act(window);
            EXPECT_EQ(shown(window), step.expected) << step.what;
        }
        window.click(IDCANCEL);
    });
    // Cancel stored nothing.
    EXPECT_FALSE(RawKey().get("EnableProxy").present);
    EXPECT_FALSE(RawKey().get("ProxyName").present);
}

TEST_F(SettingsDialogTest, OkSavesAllFiveValues) {
    const INT_PTR result = runSettings([](DialogDriver&, ModalWindow& window) {
        window.setChecked(IDC_ENABLE_PROXY, true);
        window.type(IDC_PROXY_NAME, "proxy.example");
        window.type(IDC_PROXY_PORT, "3128");
        window.type(IDC_PROXY_USERNAME, "ana");
        window.type(IDC_PROXY_PASSWORD, "tajna lozinka");
        // The password edit returns exactly the text typed into it.
        EXPECT_EQ(window.text(IDC_PROXY_PASSWORD), "tajna lozinka");
        window.screenshot("settings_dialog");
        window.click(IDOK);
    });
    EXPECT_EQ(result, IDOK);
    const RawKey raw;
    // 3128 is 0x0C38, stored as a little-endian DWORD: 0x38, 0x0C, 0, 0.
    EXPECT_EQ(raw.get("ProxyPort").data, (std::vector<BYTE>{0x38, 0x0c, 0, 0}));
    EXPECT_EQ(raw.get("EnableProxy").data, (std::vector<BYTE>{1, 0, 0, 0}));
    // The password is stored as binary, not as text, and reading through CConfiguration below
    // turns it back into the typed text.
    EXPECT_EQ(raw.get("ProxyPassword").type, static_cast<DWORD>(REG_BINARY));
    const CConfiguration stored(kKey);
    EXPECT_EQ(stored.EnableProxy, 1u);
    EXPECT_EQ(stored.ProxyName, "proxy.example");
    EXPECT_EQ(stored.ProxyPort, 3128u);
    EXPECT_EQ(stored.ProxyUsername, "ana");
    EXPECT_EQ(stored.ProxyPassword, "tajna lozinka");
}

// The first OK makes the key that protects the proxy password (0600), with a password or without
// one (an empty one is stored protected too); Cancel makes none.
TEST_F(SettingsDialogTest, TheFirstOkMakesTheProtectionKeyWithOrWithoutAPassword) {
    struct Row {
        const char* name;
        const char* password;  // null: the dialog is cancelled
    };
    // A null password means the row cancels. An empty one presses OK with the proxy left off and
    // nothing typed.
    const Row rows[] = {{"OK, the proxy off", ""}, {"OK, a proxy with a password", "pw"}, {"Cancel", nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PrivateEnvironment fresh;
        // The protection key's path inside this case's own root.
        const std::filesystem::path key = fresh.root / "config" / "quilmo" / "protect.key";
        runSettings([&](DialogDriver&, ModalWindow& window) {
            if (row.password == nullptr) {
                window.click(IDCANCEL);
                return;
            }
            // Only a non-empty password turns the proxy on and fills a host, since OK is disabled
            // with the box checked and the host empty.
            if (*row.password != '\0') {
                window.setChecked(IDC_ENABLE_PROXY, true);
                window.type(IDC_PROXY_NAME, "proxy.example");
                window.type(IDC_PROXY_PASSWORD, row.password);
            }
            window.click(IDOK);
        });
        // The key exists after OK in both rows and is absent after Cancel.
        EXPECT_EQ(std::filesystem::exists(key), row.password != nullptr);
        if (row.password == nullptr) continue;
        EXPECT_EQ(std::filesystem::status(key).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(RawKey().get("ProxyPassword").type, static_cast<DWORD>(REG_BINARY));
        // An empty password, too, reads back as empty through the protected form.
        EXPECT_EQ(CConfiguration(kKey).ProxyPassword, row.password);
    }
}

// A save that fails (here: a settings file that cannot be read, which is never overwritten)
// is silent: the dialog closes as if the values were saved, and the file stays as it was.
TEST_F(SettingsDialogTest, OkWithASaveThatFailsClosesSilently) {
    {
        // Saved through CConfiguration so that the dialog opens showing old.example.
        CConfiguration config(kKey);
        config.ProxyName = "old.example";
        config.save();
    }
    const std::string file = platform::registryFileCurrentUser();
    const std::string damaged = "not a settings file\n";
    const INT_PTR result = runSettings([&](DialogDriver& d, ModalWindow& window) {
        EXPECT_EQ(window.text(IDC_PROXY_NAME), "old.example");
        window.setChecked(IDC_ENABLE_PROXY, true);
        window.type(IDC_PROXY_NAME, "new.example");
        window.type(IDC_PROXY_PORT, "3128");
        // The file is damaged only after the dialog has opened and loaded old.example, so the
        // failure happens at the save and not at the load.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        window.click(IDOK);
        // Up to 1.5 seconds for any window that OK might raise. None is expected.
        const ModalWindow next = d.waitForModal(std::chrono::milliseconds(1500));
        EXPECT_FALSE(next.valid()) << "a window opened after OK: " << next.caption() << " " << next.messageText();
        // A stray window is dismissed so that the dialog run can still end.
        if (next.valid()) next.pressEscape();
    });
    EXPECT_EQ(result, IDOK);
    std::ifstream in(file, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Byte for byte the same as what was written before OK.
    EXPECT_EQ(after, damaged);
}

TEST_F(SettingsDialogTest, OkWithTheProxyOffStoresZeroAndKeepsTheOtherValues) {
    {
        RawKey raw;
        // A stored 5 opens unchecked, so OK must write 0. The empty host keeps OK enabled, and the
        // port was never stored, so 8080 is written.
        raw.setNumber("EnableProxy", 5);
        raw.setString("ProxyName", "");
        raw.setString("ProxyUsername", "ana");
    }
    // Stored in protected form so that the dialog can show "pw" in the password edit.
    storeProtectedPassword("pw");
    const INT_PTR result = runSettings([](DialogDriver&, ModalWindow& window) {
        EXPECT_EQ(window.text(IDC_PROXY_USERNAME), "ana");
        EXPECT_EQ(window.text(IDC_PROXY_PASSWORD), "pw");
        window.click(IDOK);
    });
    EXPECT_EQ(result, IDOK);
    const CConfiguration stored(kKey);
    EXPECT_EQ(stored.EnableProxy, 0u);
    EXPECT_EQ(stored.ProxyName, "");
    EXPECT_EQ(stored.ProxyPort, 8080u);
    EXPECT_EQ(stored.ProxyUsername, "ana");
    EXPECT_EQ(stored.ProxyPassword, "pw");
    // The dialog's save never writes the server address.
    EXPECT_FALSE(RawKey().get("HTTPSServer").present);
}

// A stored 2 is a state a two-state box cannot hold: it shows checked, toggles between the
// two states only, and reads back as 1.
TEST_F(SettingsDialogTest, AStoredTwoShowsTheBoxCheckedAndOkStoresOne) {
    {
        RawKey raw;
        raw.setNumber("EnableProxy", 2);
        raw.setString("ProxyName", "proxy.lan");
    }
    const INT_PTR result = runSettings([](DialogDriver&, ModalWindow& window) {
        EXPECT_EQ(shown(window), (Shown{BST_CHECKED, true, true}));
        // Clicking toggles between unchecked and checked only, never back to the stored 2.
        window.click(IDC_ENABLE_PROXY);
        EXPECT_EQ(shown(window), (Shown{BST_UNCHECKED, false, true}));
        window.click(IDC_ENABLE_PROXY);
        EXPECT_EQ(shown(window), (Shown{BST_CHECKED, true, true}));
        window.click(IDOK);
    });
    EXPECT_EQ(result, IDOK);
    // Stored as the DWORD 1, not the original 2.
    EXPECT_EQ(RawKey().get("EnableProxy").data, (std::vector<BYTE>{1, 0, 0, 0}));
}

TEST_F(SettingsDialogTest, CancelAfterEditsLeavesTheStoredValues) {
    {
        RawKey raw;
        raw.setNumber("EnableProxy", 1);
        raw.setString("ProxyName", "stored.proxy");
        raw.setNumber("ProxyPort", 8888);
    }
    runSettings([](DialogDriver&, ModalWindow& window) {
        window.type(IDC_PROXY_NAME, "edited.proxy");
        window.type(IDC_PROXY_PORT, "1");
        window.setChecked(IDC_ENABLE_PROXY, false);
        // Escape, like the close box in the second run, ends the dialog without saving the edits.
        window.pressEscape();
    });
    // A second run shows that the edits made before Escape were not kept.
    runSettings([](DialogDriver&, ModalWindow& window) {
        EXPECT_EQ(window.checked(IDC_ENABLE_PROXY), BST_CHECKED);
        EXPECT_EQ(window.text(IDC_PROXY_NAME), "stored.proxy");
        EXPECT_EQ(window.text(IDC_PROXY_PORT), "8888");
        window.closeBox();
    });
    const CConfiguration stored(kKey);
    EXPECT_EQ(stored.ProxyName, "stored.proxy");
    EXPECT_EQ(stored.ProxyPort, 8888u);
    EXPECT_EQ(stored.EnableProxy, 1u);
}

// An empty port, or text pasted into it that holds no digits (the field refuses only typed
// letters), gives the framework's prompt.
TEST_F(SettingsDialogTest, PortWithoutANumberKeepsTheDialogOpen) {
    // An empty field and pasted text with no digits are both refused.
    for (const char* port : {"", "no digits"}) {
        SCOPED_TRACE(port);
        PrivateEnvironment fresh;
        const INT_PTR result = runSettings([&](DialogDriver& d, ModalWindow& window) {
            window.setChecked(IDC_ENABLE_PROXY, true);
            window.type(IDC_PROXY_NAME, "proxy.example");
            // Setting the text directly puts the letters in, which typing key by key would not.
            window.type(IDC_PROXY_PORT, port);
            EXPECT_EQ(window.text(IDC_PROXY_PORT), port);
            window.click(IDOK);
            // The prompt appears as a second modal window above the dialog.
            ModalWindow prompt = d.waitForModal();
            ASSERT_TRUE(prompt.valid());
            EXPECT_TRUE(prompt.isMessageBox());
            EXPECT_FALSE(prompt.messageText().empty());
            prompt.click(IDOK);
            // Still open, with the port field focused.
            EXPECT_TRUE(window.valid());
            // After the prompt is dismissed, focus is on the port edit so that the user can
            // correct it.
            EXPECT_EQ(window.focusedControl(), IDC_PROXY_PORT);
            // A valid number then lets OK close the dialog, and 80 is stored.
            window.type(IDC_PROXY_PORT, "80");
            window.click(IDOK);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(CConfiguration(kKey).ProxyPort, 80u);
    }
}

// Every handler reads all controls, so a click on the box with an empty port brings the
// prompt too; the box's state has been read by then and the enabling rule follows it.
TEST_F(SettingsDialogTest, ClickOnTheBoxWithAnEmptyPortPromptsAndStillFollowsTheBox) {
    runSettings([](DialogDriver& d, ModalWindow& window) {
        // Empties the port first, so the read that the box's click triggers finds no number.
        window.type(IDC_PROXY_PORT, "");
        window.setChecked(IDC_ENABLE_PROXY, true);
        ModalWindow prompt = d.waitForModal();
        ASSERT_TRUE(prompt.valid());
        EXPECT_TRUE(prompt.isMessageBox());
        prompt.click(IDOK);
        // The box's new state took effect despite the prompt. With the host empty, OK is disabled.
        EXPECT_EQ(shown(window), (Shown{BST_CHECKED, true, false}));
        window.click(IDCANCEL);
    });
}

// OK is disabled in that state; a dialog whose OK stays enabled shows that OnOK checks the
// host itself.
class OkAlwaysEnabled : public CConfigurationDlg {
protected:
    // Runs the base initialisation first and only then re-enables OK, so the base's disabling is
    // undone.
    BOOL OnInitDialog() override {
        CConfigurationDlg::OnInitDialog();
        GetDlgItem(IDOK)->EnableWindow(TRUE);
        // TRUE leaves MFC to focus the first control.
        return TRUE;
    }
};

TEST_F(SettingsDialogTest, ProxyOnWithoutHostAtOkShowsTheMessageAndStaysOpen) {
    RawKey().setNumber("EnableProxy", 1);
    // A sentinel that is neither IDOK nor IDCANCEL, so it shows whether DoModal ever returned.
    INT_PTR result = -100;
    DialogDriver driver;
    // Driven directly because runSettings only creates CConfigurationDlg. The first function runs
    // the dialog and the second is the script acting on it.
    driver.run(
        [&] {
            OkAlwaysEnabled dialog;
            result = dialog.DoModal();
        },
        [](DialogDriver& d) {
            // The stored EnableProxy 1 with no host would disable OK in the base dialog. Here it
            // stays clickable.
            ModalWindow window = d.waitForModal();
            ASSERT_TRUE(window.valid());
            window.click(IDOK);
            ModalWindow box = d.waitForModal();
            ASSERT_TRUE(box.valid());
            EXPECT_TRUE(box.isMessageBox());
            // The message box must have exactly this caption, text, error icon and a single OK
            // button.
            EXPECT_EQ(box.caption(), "Greška");
            EXPECT_EQ(box.messageText(), "Please enter HTTP proxy server details.");
            EXPECT_EQ(box.messageIcon(), static_cast<unsigned>(MB_ICONERROR));
            EXPECT_EQ(box.buttons(), std::vector<int>{IDOK});
            box.click(IDOK);
            EXPECT_TRUE(window.valid());
            window.click(IDCANCEL);
        });
    // The dialog ends only through Cancel, and no host was stored.
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(RawKey().get("ProxyName").present);
}

}  // namespace
