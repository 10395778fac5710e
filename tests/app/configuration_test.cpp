/*
 * Tests CConfiguration's loading and saving against a per-test registry kept in a file
 * (platform::registryFileCurrentUser). Tests seed or inspect raw values through RawKey, or edit
 * and read the hive file directly with deleteValue and hiveText. They then construct
 * CConfiguration(kKey), which has loaded its fields by the time it is constructed, and compare
 * those fields. Together they pin down the defaults, which value types and sizes are taken, the
 * protected password format and how it fails, the 999-character limit, read-only and unusable
 * registries, and that separate objects keep separate copies.
 */
#include "app/configuration.h"

#include "res/resource.h"
#include "standard_user.h"
#include "test_support.h"

#include <platform/registry_file.h>
#include <win/dpapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quilmo::apptest::kKey;
using quilmo::apptest::PrivateEnvironment;
using quilmo::apptest::RawKey;

// The resource string that serves as the default server address when HTTPSServer is not stored.
std::string stringEntry(UINT id) {
    CString text;
    text.LoadString(id);
    return text.GetString();
}

// Removes a value by editing the hive's file, as the registry editor would.
void deleteValue(const std::string& name) {
    // Parses the whole hive file, walks Software, Tarvel, Quilmo, and drops every value whose name
    // equalNames matches. It then rewrites the file. If a failed ASSERT ends the function early,
    // the file is left as it was.
    const std::string file = platform::registryFileCurrentUser();
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    platform::regfile::Key root;
    ASSERT_TRUE(platform::regfile::parse(text.str(), "HKEY_CURRENT_USER", root));
    platform::regfile::Key* key = &root;
    for (const char* part : {"Software", "Tarvel", "Quilmo"}) {
        key = key->findSubkey(part);
        ASSERT_NE(key, nullptr);
    }
    std::erase_if(key->values,
                  [&](const platform::regfile::Value& v) { return platform::regfile::equalNames(v.name, name); });
    // The whole tree is serialized back over the old file, so every other value survives.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << platform::regfile::serialize(root);
}

// The raw file text, used to prove that a secret appears nowhere in it.
std::string hiveText() {
    std::ifstream in(platform::registryFileCurrentUser(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConfigurationTest : public ::testing::Test {
protected:
    PrivateEnvironment env;
};

TEST_F(ConfigurationTest, FirstRunCreatesTheKeyAndHoldsTheDefaults) {
    HKEY probe = nullptr;
    // The key must not exist before the first CConfiguration is made.
    ASSERT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &probe), ERROR_SUCCESS);

    const CConfiguration config(kKey);
    EXPECT_EQ(config.EnableProxy, 0u);
    EXPECT_EQ(config.ProxyName, "");
    EXPECT_EQ(config.ProxyPort, 8080u);
    EXPECT_EQ(config.ProxyUsername, "");
    EXPECT_EQ(config.ProxyPassword, "");
    // Guards against an empty resource, which would make the default comparisons prove nothing.
    EXPECT_FALSE(stringEntry(IDS_SERVER_URL_HTTPS).empty());
    EXPECT_EQ(config.HTTPSServer, stringEntry(IDS_SERVER_URL_HTTPS).c_str());
    EXPECT_EQ(config.keyPath, kKey);

    // Construction created the key, but the loop below shows it wrote no values into it.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &probe), ERROR_SUCCESS);
    RegCloseKey(probe);
    const RawKey raw;
    for (const char* name :
         {"ProxyName", "ProxyPort", "ProxyUsername", "ProxyPassword", "HTTPSServer", "EnableProxy"}) {
        EXPECT_FALSE(raw.get(name).present) << name;
    }
}

TEST_F(ConfigurationTest, SaveWritesTheFiveProxyValuesAndNeverTheServer) {
    {
        CConfiguration config(kKey);
        config.EnableProxy = 1;
        config.ProxyName = "proxy.example.org";
        config.ProxyPort = 3128;
        config.ProxyUsername = "";
        config.ProxyPassword = "pa55 word";
        // The changed server address must not be written by save.
        config.HTTPSServer = "https://elsewhere.example/";
        config.save();
    }
    const RawKey raw;
    const auto name = raw.get("ProxyName");
    EXPECT_EQ(name.type, static_cast<DWORD>(REG_SZ));
    // 18 bytes: the 17 characters of the host plus the terminator.
    EXPECT_EQ(std::string(name.data.begin(), name.data.end()), std::string("proxy.example.org", 18));
    const auto user = raw.get("ProxyUsername");
    EXPECT_EQ(user.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(user.data, std::vector<BYTE>{0});  // one terminator byte
    const auto port = raw.get("ProxyPort");
    EXPECT_EQ(port.type, static_cast<DWORD>(REG_DWORD));
    // 3128 as a little-endian DWORD: 0x0C38 gives 0x38, 0x0C, 0, 0.
    EXPECT_EQ(port.data, (std::vector<BYTE>{0x38, 0x0c, 0, 0}));
    const auto enable = raw.get("EnableProxy");
    EXPECT_EQ(enable.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(enable.data, (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(raw.get("ProxyPassword").type, static_cast<DWORD>(REG_BINARY));
    EXPECT_FALSE(raw.get("HTTPSServer").present);

    const CConfiguration again(kKey);
    EXPECT_EQ(again.EnableProxy, 1u);
    EXPECT_EQ(again.ProxyName, "proxy.example.org");
    EXPECT_EQ(again.ProxyPort, 3128u);
    EXPECT_EQ(again.ProxyUsername, "");
    EXPECT_EQ(again.ProxyPassword, "pa55 word");
    // Reloading gives the resource default, since the changed address was never written.
    EXPECT_EQ(again.HTTPSServer, stringEntry(IDS_SERVER_URL_HTTPS).c_str());
}

TEST_F(ConfigurationTest, PasswordIsStoredProtectedNotAsText) {
    const std::string password = "Very-Secret-Proxy-Password";
    {
        CConfiguration config(kKey);
        config.ProxyPassword = password.c_str();
        config.save();
    }
    const std::string hive = hiveText();
    EXPECT_EQ(hive.find(password), std::string::npos);
    // A partial match is checked too, so no readable piece of the password is left.
    EXPECT_EQ(hive.find("Very-Secret"), std::string::npos);
    const auto stored = RawKey().get("ProxyPassword");
    ASSERT_EQ(stored.type, static_cast<DWORD>(REG_BINARY));
    // The stored blob is 29 bytes longer than the text. The 26-character password gives 55 bytes.
    EXPECT_EQ(stored.data.size(), password.size() + 29);
    EXPECT_EQ(CConfiguration(kKey).ProxyPassword, password.c_str());
}

TEST_F(ConfigurationTest, LegacyPlainPasswordIsReadAndProtectedOnTheNextSave) {
    // An older plain REG_SZ password is still read as text.
    RawKey().setString("ProxyPassword", "old plain secret");
    {
        CConfiguration config(kKey);
        EXPECT_EQ(config.ProxyPassword, "old plain secret");
        config.save();
    }
    // After one save it is binary, and the plain text is gone from the file.
    EXPECT_EQ(RawKey().get("ProxyPassword").type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(hiveText().find("old plain secret"), std::string::npos);
    EXPECT_EQ(CConfiguration(kKey).ProxyPassword, "old plain secret");
}

TEST_F(ConfigurationTest, PasswordThatCannotBeProtectedLeavesNoPlainPasswordBehind) {
    RawKey().setString("ProxyPassword", "old plain secret");
    // A configuration folder below a plain file: the protection key can be neither read nor
    // made, even by root.
    std::ofstream(env.root / "blocker") << "x";
    // Points the configuration folder below the plain file created above, so the protection key's
    // folder can't exist.
    setenv("XDG_CONFIG_HOME", (env.root / "blocker" / "config").c_str(), 1);
    {
        CConfiguration config(kKey);
        config.ProxyName = "proxy.example.org";
        config.ProxyPassword = "new secret";
        config.save();
    }
    const RawKey raw;
    // When protection fails, the whole value is removed, including the old plain one, rather than
    // any text being kept.
    EXPECT_FALSE(raw.get("ProxyPassword").present);
    EXPECT_EQ(hiveText().find("old plain secret"), std::string::npos);
    EXPECT_EQ(hiveText().find("new secret"), std::string::npos);
    // The other values are saved as usual.
    EXPECT_EQ(CConfiguration(kKey).ProxyName, "proxy.example.org");
    // Reads back empty while the other values load as saved.
    EXPECT_EQ(CConfiguration(kKey).ProxyPassword, "");
}

TEST_F(ConfigurationTest, PasswordThatDoesNotOpenLeavesTheFieldAsItWas) {
    {
        CConfiguration config(kKey);
        config.ProxyPassword = "secret";
        config.save();
    }
    auto stored = RawKey().get("ProxyPassword");
    // Flipping the lowest bit of the last byte makes the blob fail to open, and the field keeps
    // its default "".
    stored.data.back() ^= 0x01;
    RawKey().set("ProxyPassword", REG_BINARY, stored.data.data(), static_cast<DWORD>(stored.data.size()));
    EXPECT_EQ(CConfiguration(kKey).ProxyPassword, "");

    // Another user's key (here: a lost key file) opens nothing either.
    {
        CConfiguration config(kKey);
        config.ProxyPassword = "secret";
        config.save();
    }
    // The key file from the save above is no longer where the next load looks.
    env.useOtherConfigFolder();
    EXPECT_EQ(CConfiguration(kKey).ProxyPassword, "");
}

TEST_F(ConfigurationTest, ServerAddressEnteredByHand) {
    RawKey().setString("HTTPSServer", "https://ca.test.example:8443/Norvane/services/velmarkSOAP");
    EXPECT_EQ(CConfiguration(kKey).HTTPSServer, "https://ca.test.example:8443/Norvane/services/velmarkSOAP");

    // With the value removed, the resource default comes back.
    deleteValue("HTTPSServer");
    EXPECT_EQ(CConfiguration(kKey).HTTPSServer, stringEntry(IDS_SERVER_URL_HTTPS).c_str());

    // A present but empty value, even with zero bytes, is taken as the empty string, not as a
    // missing value.
    RawKey().set("HTTPSServer", REG_SZ, "", 0);
    EXPECT_EQ(CConfiguration(kKey).HTTPSServer, "");

    // Saving keeps a hand-made address as it is.
    RawKey().setString("HTTPSServer", "http://plain.example/");
    // A fresh object's save writes the proxy values only and leaves the hand-made address. 22
    // bytes are the 21 characters plus the terminator.
    CConfiguration(kKey).save();
    const auto kept = RawKey().get("HTTPSServer");
    EXPECT_EQ(std::string(kept.data.begin(), kept.data.end()), std::string("http://plain.example/", 22));
}

struct OddValue {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
};

// Values of an unexpected type or size: the field keeps its previous value (the default).
TEST_F(ConfigurationTest, ValuesOfAnotherTypeOrSizeKeepThePreviousValue) {
    // Strings are taken only as REG_SZ, and numbers only as a four-byte REG_DWORD. So ProxyPort as
    // two binary bytes, even with 3128's bytes, and EnableProxy as two DWORD bytes are refused. A
    // password as a DWORD or an empty blob reads as "".
    const std::vector<OddValue> values = {
        {"ProxyName", REG_DWORD, {1, 0, 0, 0}},
        {"ProxyPort", REG_SZ, {'3', '1', '2', '8', 0}},
        {"ProxyPort", REG_DWORD, {}},
        {"ProxyPort", REG_BINARY, {0x38, 0x0c}},
        {"ProxyPort", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"ProxyUsername", REG_BINARY, {'a', 'b', 0}},
        {"ProxyUsername", REG_MULTI_SZ, {'a', 0, 0}},
        {"ProxyPassword", REG_DWORD, {7, 0, 0, 0}},
        {"ProxyPassword", REG_BINARY, {}},
        {"HTTPSServer", REG_BINARY, {'h', 't', 't', 'p', 0}},
        {"EnableProxy", REG_SZ, {'1', 0}},
        {"EnableProxy", REG_DWORD, {1, 0}},
        {"EnableProxy", REG_DWORD, {}},
    };
    // Each pass seeds one odd value and checks that every field is still at its default. It then
    // deletes the value so the next pass starts clean.
    for (const OddValue& value : values) {
        {
            RawKey raw;
            raw.set(value.name, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
        }
        const CConfiguration config(kKey);
        EXPECT_EQ(config.ProxyName, "") << value.name << " type " << value.type;
        EXPECT_EQ(config.ProxyPort, 8080u) << value.name << " type " << value.type;
        EXPECT_EQ(config.ProxyUsername, "") << value.name << " type " << value.type;
        EXPECT_EQ(config.ProxyPassword, "") << value.name << " type " << value.type;
        EXPECT_EQ(config.HTTPSServer, stringEntry(IDS_SERVER_URL_HTTPS).c_str()) << value.name;
        EXPECT_EQ(config.EnableProxy, 0u) << value.name << " type " << value.type;
        deleteValue(value.name);
    }
}

TEST_F(ConfigurationTest, EmptyAndUnterminatedStringsAndExpandableText) {
    RawKey raw;
    raw.set("ProxyName", REG_SZ, "", 0);
    // Four bytes with no terminator still read as "user".
    raw.set("ProxyUsername", REG_SZ, "user", 4);  // stored without its terminator
    // REG_EXPAND_SZ is accepted, but its text is kept as stored.
    raw.setString("HTTPSServer", "%HOME%/x", REG_EXPAND_SZ);
    const CConfiguration config(kKey);
    EXPECT_EQ(config.ProxyName, "");
    EXPECT_EQ(config.ProxyUsername, "user");
    EXPECT_EQ(config.HTTPSServer, "%HOME%/x");  // not expanded
}

TEST_F(ConfigurationTest, LongStringsReplaceUpTo999CharactersOnly) {
    CConfiguration config(kKey);
    RawKey raw;
    raw.setString("ProxyName", std::string(999, 'n'));
    raw.setString("ProxyUsername", "short");
    // load() on an existing object rereads the stored values into it.
    config.load();
    EXPECT_EQ(config.ProxyName.GetLength(), 999);
    EXPECT_EQ(config.ProxyUsername, "short");

    // 1000 bytes or more: the value does not fit and the previous text stays.
    raw.setString("ProxyName", std::string(1000, 'm'));
    raw.set("ProxyUsername", REG_SZ, std::string(1000, 'u').data(), 1000);
    raw.setString("HTTPSServer", std::string(5000, 'h'));
    config.load();
    EXPECT_EQ(config.ProxyName, std::string(999, 'n').c_str());
    EXPECT_EQ(config.ProxyUsername, "short");
    EXPECT_EQ(config.HTTPSServer, stringEntry(IDS_SERVER_URL_HTTPS).c_str());

    // The same for a password: 999 characters are kept through a save, 1000 are not taken.
    config.ProxyPassword = std::string(999, 'p').c_str();
    config.save();
    EXPECT_EQ(CConfiguration(kKey).ProxyPassword, std::string(999, 'p').c_str());
    // A 1000-character plain value is refused, and the 999 p's loaded before stay.
    raw.setString("ProxyPassword", std::string(1000, 'q'));
    config.load();
    EXPECT_EQ(config.ProxyPassword, std::string(999, 'p').c_str());
}

TEST_F(ConfigurationTest, LoadKeepsValuesThatAreMissing) {
    CConfiguration config(kKey);
    config.ProxyName = "kept";
    config.ProxyPort = 1;
    RawKey().setNumber("EnableProxy", 5);
    // Only EnableProxy is stored, so the other fields keep the values assigned above rather than
    // returning to defaults.
    config.load();
    EXPECT_EQ(config.ProxyName, "kept");
    EXPECT_EQ(config.ProxyPort, 1u);
    EXPECT_EQ(config.EnableProxy, 5u);  // any value is taken as it is
}

TEST_F(ConfigurationTest, KeyThatCannotBeOpenedGivesDefaultsAndSavesNothing) {
    env.makeRegistryUnusable();
    // With the registry unusable, construction still gives all the defaults.
    CConfiguration config(kKey);
    EXPECT_EQ(config.EnableProxy, 0u);
    EXPECT_EQ(config.ProxyPort, 8080u);
    EXPECT_EQ(config.ProxyName, "");
    EXPECT_EQ(config.HTTPSServer, stringEntry(IDS_SERVER_URL_HTTPS).c_str());
    config.ProxyName = "proxy";
    // This save has nowhere to go.
    config.save();
    env.restoreRegistry();
    HKEY probe = nullptr;
    // Even with the registry back, neither the constructor nor the save left the key behind.
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &probe), ERROR_SUCCESS);
}

// A settings file that the user may read but not write (as root: in a child that has given
// root up) still gives its values; a save changes nothing in it.
TEST_F(ConfigurationTest, SettingsTheUserMayOnlyReadAreStillRead) {
    {
        CConfiguration config(kKey);
        config.EnableProxy = 1;
        config.ProxyName = "proxy.example.org";
        config.save();
    }
    RawKey().setString("HTTPSServer", "https://ca.tarvel.example/caTEST/Norvane/services/velmarkSOAP");
    namespace fs = std::filesystem;
    // Read access for everyone, and search rights on the root. Without write access to the root,
    // the file can't be replaced there.
    const auto readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto executable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(env.root, readable | executable);
    fs::permissions(platform::registryFileCurrentUser(), readable);
    const std::string before = hiveText();
    // The count of wrong results from a child without root. An empty optional means the child
    // could not give root up.
    const std::optional<int> failures = quilmo::test::runAsStandardUser([] {
        CConfiguration config(kKey);
        int wrong = 0;
        wrong += config.EnableProxy != 1;
        wrong += config.ProxyName != "proxy.example.org";
        wrong += config.HTTPSServer != "https://ca.tarvel.example/caTEST/Norvane/services/velmarkSOAP";
        config.ProxyName = "other.example.org";
        config.save();
        // A fresh load in the child still sees the old host, so that save stored nothing.
        wrong += CConfiguration(kKey).ProxyName != "proxy.example.org";
        return wrong;
    });
    // Permissions are restored before the skip check, so every path leaves the root writable
    // again.
    fs::permissions(env.root, fs::perms::owner_all);
    if (!failures) {
        GTEST_SKIP() << "running as root, and this system does not let a child give root up";
    }
    EXPECT_EQ(*failures, 0);
    // The file is unchanged byte for byte after the child's save.
    EXPECT_EQ(hiveText(), before);
}

TEST_F(ConfigurationTest, ObjectsDoNotSeeEachOthersChanges) {
    CConfiguration first(kKey);
    CConfiguration second(kKey);
    first.ProxyName = "first";
    first.save();
    // second loaded before first saved and was not refreshed.
    EXPECT_EQ(second.ProxyName, "");
    second.save();  // the last save wins
    // second's save wrote its own empty host over first's value.
    EXPECT_EQ(CConfiguration(kKey).ProxyName, "");
}

}  // namespace
