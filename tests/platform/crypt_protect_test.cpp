/*
 * Tests CryptProtectData and CryptUnprotectData from win/dpapi.h, which seal data with a per-user
 * key file kept under the XDG config folder. The fixture gives each test a fresh temporary folder
 * as XDG_CONFIG_HOME and removes it afterwards, so no key carries over between tests. The protect
 * and unprotect helpers wrap the two calls, copy the result into a vector or string, and free the
 * returned buffer with LocalFree. The tests check round trips, hidden and varying blobs, the key
 * file's mode and size, tamper detection, entropy, a foreign key, the HOME fallback and argument
 * checks.
 */
#include "win/dpapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Points XDG_CONFIG_HOME at a fresh private folder for the test.
class ProtectTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quilmo-protect-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable string; if no
        // folder can be made, the test stops here.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The config subfolder does not exist yet, so the key's folders must be created on first
        // use.
        useConfigFolder(root_ / "config");
    }
    void TearDown() override {
        // Unset first so that later tests do not see a folder that is about to be deleted.
        unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(root_, ignored);
    }
    static void useConfigFolder(const fs::path& folder) { setenv("XDG_CONFIG_HOME", folder.c_str(), 1); }

    static std::vector<BYTE> protect(const std::string& text, DATA_BLOB* entropy = nullptr) {
        // DATA_BLOB holds a non-const pointer, hence the const_cast on the string's data.
        DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
        DATA_BLOB out{};
        // EXPECT rather than ASSERT because the helper returns a value; if the call fails, out
        // stays zeroed and an empty vector is returned.
        EXPECT_TRUE(CryptProtectData(&in, nullptr, entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
        std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
        LocalFree(out.pbData);
        return blob;
    }

    // The opened text, or nothing with the last error left as the call set it.
    static bool unprotect(std::vector<BYTE> blob, std::string& text, DATA_BLOB* entropy = nullptr) {
        DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
        DATA_BLOB out{};
        // The description is preset to a non-null pointer so the check below proves the call wrote
        // nullptr into it rather than leaving it alone.
        wchar_t* description = reinterpret_cast<wchar_t*>(&in);
        if (!CryptUnprotectData(&in, &description, entropy, nullptr, nullptr, 0, &out)) return false;
        EXPECT_EQ(description, nullptr);
        text.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
        LocalFree(out.pbData);
        return true;
    }

    fs::path root_;
};

TEST_F(ProtectTest, RoundTripsTextOfAnyLength) {
    for (const std::string& text : {std::string(), std::string("s3cr3t pass"), std::string(999, 'x')}) {
        const std::vector<BYTE> blob = protect(text);
        // Each blob is exactly 29 bytes longer than its text, e.g. 0 gives 29, 11 gives 40 and 999
        // gives 1028.
        EXPECT_EQ(blob.size(), text.size() + 29);
        std::string back;
        ASSERT_TRUE(unprotect(blob, back));
        EXPECT_EQ(back, text);
    }
}

TEST_F(ProtectTest, BlobHidesTheTextAndDiffersEachTime) {
    const std::string text = "proxy-password-123";
    const std::vector<BYTE> first = protect(text);
    const std::vector<BYTE> second = protect(text);
    // Sealing the same text twice must give different bytes.
    EXPECT_NE(first, second);
    const std::string raw(first.begin(), first.end());
    EXPECT_EQ(raw.find(text), std::string::npos);
    // Neither the whole text nor a short piece of it may appear in the blob.
    EXPECT_EQ(raw.find("proxy"), std::string::npos);
}

TEST_F(ProtectTest, KeyIsMadeOnFirstUsePrivateToTheUser) {
    const fs::path folder = root_ / "config" / "quilmo";
    EXPECT_FALSE(fs::exists(folder / "protect.key"));
    protect("x");
    struct stat st {};
    ASSERT_EQ(stat((folder / "protect.key").c_str(), &st), 0);
    // The key file is readable and writable by its owner only, and it holds 32 bytes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second protection keeps the same key: earlier blobs still open.
    const std::vector<BYTE> blob = protect("kept");
    protect("again");
    std::string back;
    ASSERT_TRUE(unprotect(blob, back));
    EXPECT_EQ(back, "kept");
    // Nothing but the key is left in the folder.
    int entries = 0;
    // Exactly one entry means no temporary file was left beside the key.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(ProtectTest, AnyChangedByteMakesTheBlobFailToOpen) {
    const std::vector<BYTE> blob = protect("secret");
    // Flips the lowest bit of every byte in turn; each change must be refused with
    // ERROR_INVALID_DATA.
    for (std::size_t i = 0; i < blob.size(); ++i) {
        std::vector<BYTE> changed = blob;
        changed[i] ^= 0x01;
        std::string back;
        // Cleared first so the check reads the value set by the failing call.
        SetLastError(0);
        EXPECT_FALSE(unprotect(changed, back)) << "byte " << i;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
    std::vector<BYTE> shorter(blob.begin(), blob.end() - 1);
    std::string back;
    // A blob cut short by one byte and an empty blob are both refused; no error code is checked
    // for these.
    EXPECT_FALSE(unprotect(shorter, back));
    EXPECT_FALSE(unprotect({}, back));
}

TEST_F(ProtectTest, EntropyMustMatch) {
    std::string salt = "salt";
    DATA_BLOB entropy{4, reinterpret_cast<BYTE*>(salt.data())};
    const std::vector<BYTE> blob = protect("secret", &entropy);
    std::string back;
    // A blob sealed with entropy cannot be opened without it, nor with entropy that differs only
    // in letter case.
    EXPECT_FALSE(unprotect(blob, back));
    std::string other = "SALT";
    DATA_BLOB wrong{4, reinterpret_cast<BYTE*>(other.data())};
    EXPECT_FALSE(unprotect(blob, back, &wrong));
    ASSERT_TRUE(unprotect(blob, back, &entropy));
    EXPECT_EQ(back, "secret");
}

TEST_F(ProtectTest, AnotherUsersKeyDoesNotOpenTheBlob) {
    const std::vector<BYTE> blob = protect("secret");
    // A second config folder with no key stands for another user.
    useConfigFolder(root_ / "other-user");
    std::string back;
    SetLastError(0);
    EXPECT_FALSE(unprotect(blob, back));
    // With no key file in that folder, the error is ERROR_FILE_NOT_FOUND; once a key exists there,
    // the mismatch gives ERROR_INVALID_DATA instead.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    protect("makes this user's key");
    EXPECT_FALSE(unprotect(blob, back));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST_F(ProtectTest, FallsBackToHomeAndRefusesWithoutAFolder) {
    unsetenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // Copied because a later setenv may invalidate the pointer that getenv returned.
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    setenv("HOME", (root_ / "home").c_str(), 1);
    // Without XDG_CONFIG_HOME, the key goes under $HOME/.config/quilmo.
    protect("x");
    EXPECT_TRUE(fs::exists(root_ / "home" / ".config" / "quilmo" / "protect.key"));

    setenv("HOME", "relative/home", 1);
    std::string text = "x";
    DATA_BLOB in{1, reinterpret_cast<BYTE*>(text.data())};
    DATA_BLOB out{};
    // A relative HOME is refused, and out is left untouched.
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(out.pbData, nullptr);
    if (oldHome != nullptr) {
        setenv("HOME", savedHome.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

TEST_F(ProtectTest, RejectsBadArgumentsAndMachineScope) {
    std::string text = "x";
    DATA_BLOB in{1, reinterpret_cast<BYTE*>(text.data())};
    DATA_BLOB out{};
    SetLastError(0);
    // Machine scope is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    DATA_BLOB dangling{3, nullptr};
    // A blob with a size but no data is refused like a null input or a null output.
    EXPECT_FALSE(CryptProtectData(&dangling, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
