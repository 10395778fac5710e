/*
 * Tests CRegistry against a file-backed registry whose machine and user stores are named by the
 * QUILMO_HKLM_FILE and QUILMO_HKCU_FILE environment variables. The fixture writes a machine store
 * with one key of assorted values and one key with three version subkeys. The tests check reading
 * values as strings, listing subkeys, opening a missing key, and that opening never creates a key.
 * Seeding lastStatus with unusual values shows which calls store a status.
 */
#include "common/registry.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A machine store written as the middleware's installer would leave it.
class MiddlewareKeys : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path machine = folder_ / "hklm.reg";
        // Overwriting the variables points each test at its own scratch files.
        setenv("QUILMO_HKLM_FILE", machine.c_str(), 1);
        setenv("QUILMO_HKCU_FILE", (folder_ / "hkcu.reg").c_str(), 1);
        // "Unterminated" has three data bytes and no terminating zero, "NoBytes" has none at all,
        // and the dword 0x102 is stored little-endian as 02 01 00 00.
        std::ofstream(machine) << "Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal]\n"
                                  "\"CurrentVersion\"=\"7.2\"\n"
                                  "\"Unterminated\"=hex(1):37,2e,32\n"
                                  "\"Empty\"=\"\"\n"
                                  "\"NoBytes\"=hex(1):\n"
                                  "\"Number\"=dword:00000102\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SmartTrust\\SmartTrust Personal\\7.2.1]\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SmartTrust\\SmartTrust Personal\\10.0.0]\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SmartTrust\\SmartTrust Personal\\8.1.0]\n";
    }
    quilmo::test::ScratchFolder scratch_{"creg"};
    // Declared after scratch_, so it is initialised from an existing scratch folder.
    const fs::path folder_ = scratch_.path();
};

}  // namespace

// readString drops the final byte of whatever data is stored, whatever its type: "7.2" loses its
// terminator, "Unterminated" loses a character, the dword keeps three of its four bytes, and zero
// bytes give "".
TEST_F(MiddlewareKeys, ReadsStringValuesWithoutTheirLastByte) {
    CRegistry registry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal");
    ASSERT_EQ(registry.lastStatus, ERROR_SUCCESS);
    ASSERT_NE(registry.hKey, nullptr);
    const struct {
        const char* name;
        std::string text;
        LONG status;
    } cases[] = {
        {"CurrentVersion", "7.2", ERROR_SUCCESS},
        {"Unterminated", "7.", ERROR_SUCCESS},
        {"Empty", "", ERROR_SUCCESS},
        {"NoBytes", "", ERROR_SUCCESS},
        {"Number", std::string("\x02\x01\x00", 3), ERROR_SUCCESS},
        {"Missing", "", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed shows that each call stores its own status.
        registry.lastStatus = 12345;
        EXPECT_EQ(registry.readString(c.name), c.text);
        EXPECT_EQ(registry.lastStatus, c.status);
    }
    registry.lastStatus = 12345;
    EXPECT_EQ(registry.readString(nullptr), "");
    EXPECT_EQ(registry.lastStatus, 12345) << "a null name makes no call";
}

TEST_F(MiddlewareKeys, ListsSubkeysInEnumerationOrder) {
    CRegistry versions(HKEY_LOCAL_MACHINE, "SOFTWARE\\SmartTrust\\SmartTrust Personal");
    ASSERT_EQ(versions.lastStatus, ERROR_SUCCESS);
    // The order follows the store, not sorting: "10.0.0" comes before "8.1.0".
    EXPECT_EQ(versions.getSubKeys(), (std::vector<std::string>{"7.2.1", "10.0.0", "8.1.0"}));
    versions.lastStatus = 99;
    versions.getSubKeys();
    EXPECT_EQ(versions.lastStatus, 99) << "listing leaves the status alone";

    CRegistry leaf(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal");
    EXPECT_TRUE(leaf.getSubKeys().empty());
}

TEST_F(MiddlewareKeys, AKeyThatCannotBeOpenedGivesNothing) {
    CRegistry missing(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody");
    EXPECT_EQ(missing.lastStatus, ERROR_FILE_NOT_FOUND);
    // After a failed open, hKey stays null, and later calls return empty results.
    EXPECT_EQ(missing.hKey, nullptr);
    EXPECT_TRUE(missing.getSubKeys().empty());
    EXPECT_EQ(missing.readString("CurrentVersion"), "");
    // Reading from an unopened key stores a non-success status.
    EXPECT_NE(missing.lastStatus, ERROR_SUCCESS);
}

TEST_F(MiddlewareKeys, TheKeyIsNeverCreated) {
    {
        // The scope ends before the check, so the object is destroyed and the user store file must
        // still not exist.
        CRegistry user(HKEY_CURRENT_USER, "Software\\Tarvel\\Quilmo");
        EXPECT_EQ(user.lastStatus, ERROR_FILE_NOT_FOUND);
    }
    EXPECT_FALSE(fs::exists(folder_ / "hkcu.reg"));
}
