// The example registry files of docs/examples, read by the program's own registry store and
// settings readers: each holds what the program needs, so the examples cannot fall behind it.
#include "app/configuration.h"
#include "app/credentials.h"
#include "smartcard/middleware.h"

#include "res/resource.h"
#include "test_support.h"

#include <openssl/crypto.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using quilmo::apptest::PrivateEnvironment;
using quilmo::apptest::readFile;

// Set at build time to the folder holding the example .reg files.
const fs::path examples = QUILMO_EXAMPLES_DIR;

// The optional keys and values of an example, commented out as "; <line>", taken in.
std::string uncommented(const std::string& text) {
    // Matches only commented-out key headers and "name"= lines; other comments stay. Example: `;
    // "x"="y"` becomes `"x"="y"`.
    static const std::regex commentedOut(R"(^; (\[HKEY_|"[^"]+"=))");
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, commentedOut)) line.erase(0, 2);
        out += line + "\n";
    }
    return out;
}

class ExampleRegistryFiles : public ::testing::Test {
protected:
    // Points TMPDIR inside the test's private folder, so temporary files stay there.
    void SetUp() override {
        fs::create_directories(private_.root / "tmp");
        env_.set("TMPDIR", (private_.root / "tmp").string());
    }
    // Installs a text as the machine's or the user's hive (copies: the examples stay as they are).
    void installMachineFile(const std::string& text) { std::ofstream(private_.root / "hklm.reg") << text; }
    void installUserFile(const std::string& text) { std::ofstream(private_.root / "hkcu.reg") << text; }

    // Its root is where the installed hklm.reg and hkcu.reg are written.
    PrivateEnvironment private_;
    quilmo::test::ScopedEnvironment env_;
};

// Starts as not found, the result when the key cannot be opened.
struct ValueRead {
    LONG status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::string data;
};

// Queries twice: once for the size and once for the data. The key is closed whenever it was
// opened.
ValueRead readMachineValue(const char* path, const char* name) {
    ValueRead value;
    HKEY key = nullptr;
    value.status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (value.status != ERROR_SUCCESS) return value;
    DWORD size = 0;
    value.status = RegQueryValueExA(key, name, nullptr, &value.type, nullptr, &size);
    if (value.status == ERROR_SUCCESS) {
        value.data.resize(size);
        value.status =
            RegQueryValueExA(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(value.data.data()), &size);
    }
    RegCloseKey(key);
    return value;
}

TEST_F(ExampleRegistryFiles, TheMachineFileRegistersTheProviderOverAnAbsoluteModulePath) {
    installMachineFile(readFile(examples / "hklm.reg"));
    const char* provider = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Personal CSP";
    const ValueRead image = readMachineValue(provider, "Image Path");
    ASSERT_EQ(image.status, ERROR_SUCCESS);
    EXPECT_EQ(image.type, static_cast<DWORD>(REG_SZ));
    // The module path must start with '/'.
    EXPECT_EQ(image.data.rfind('/', 0), 0u) << image.data;
    const ValueRead type = readMachineValue(provider, "Type");
    ASSERT_EQ(type.status, ERROR_SUCCESS);
    EXPECT_EQ(type.type, static_cast<DWORD>(REG_DWORD));
    DWORD number = 0;
    ASSERT_EQ(type.data.size(), sizeof number);
    std::memcpy(&number, type.data.data(), sizeof number);
    EXPECT_EQ(number, 1u);
}

// Removes the extracted files before the checks, so none stay behind when an expectation fails.
// The password is cleared over the whole buffer size.
TEST_F(ExampleRegistryFiles, TheMachineFileHoldsTheThreeTlsCredentials) {
    installMachineFile(readFile(examples / "hklm.reg"));
    loadCredentials();
    const std::unique_ptr<char[]> ca(extractCaFile());
    const std::unique_ptr<char[]> key(extractClientKeyFile());
    removeCredentialFiles();
    EXPECT_TRUE(ca) << credentialFailure();
    EXPECT_TRUE(key) << credentialFailure();
    const std::unique_ptr<char[]> password(extractKeyPassword());
    EXPECT_TRUE(password) << credentialFailure();
    if (password) OPENSSL_cleanse(password.get(), kCredentialBufferSize);
}

TEST_F(ExampleRegistryFiles, TheMiddlewareKeysServeOnlyOnceTakenOutOfTheirComment) {
    const std::string text = readFile(examples / "hklm.reg");
    installMachineFile(text);
    // As shipped, the commented-out middleware keys give no versions and no install folder.
    EXPECT_TRUE(getPersonalVersions().empty());
    EXPECT_TRUE(getPersonalInstallDir().empty()) << "nothing is restarted by default";

    // Fails if the example has nothing commented out, which would make the second half prove
    // nothing.
    ASSERT_NE(uncommented(text), text);
    installMachineFile(uncommented(text));
    EXPECT_FALSE(selectHighestVersion(getPersonalVersions()).empty());
    EXPECT_EQ(getPersonalInstallDir().rfind('/', 0), 0u) << "an absolute folder";
}

TEST_F(ExampleRegistryFiles, TheUserFileNamesTheServiceAddress) {
    installUserFile(readFile(examples / "hkcu.reg"));
    const CConfiguration settings(kProgramKeyPath);
    CString builtIn;
    builtIn.LoadString(IDS_SERVER_URL_HTTPS);
    EXPECT_NE(settings.HTTPSServer, builtIn);
    EXPECT_EQ(std::string(settings.HTTPSServer.GetString()).rfind("https://", 0), 0u)
        << settings.HTTPSServer.GetString();
}

}  // namespace
