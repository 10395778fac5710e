/*
 * Tests how the middleware's registry lookups read a machine-wide .reg file named by
 * QUILMO_HKLM_FILE. The installed versions are the subkey names of one key, and
 * selectHighestVersion picks among them by three numbers. getPersonalInstallDir follows the
 * Personal key's CurrentVersion to that version's PersonalInstall value. Every missing or empty
 * entry makes the lookups return empty results and write a fixed trace.
 */
#include "smartcard/middleware.h"

#include "card_test_support.h"
#include "standard_user.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quilmo::test::containsInOrder;
using quilmo::test::ScopedEnvironment;
using quilmo::test::traceLines;
using quilmo::testing::ScratchDirectory;

namespace {

// A private machine-wide store holding the given .reg body.
class MiddlewareRegistry : public ::testing::Test {
protected:
    // Writes the header and body as the machine-wide store and points the lookup at it. The
    // per-user store path lies in the scratch directory, but this fixture never writes it.
    void useStore(const std::string& body) {
        const fs::path file = scratch_.path() / "hklm.reg";
        // The temporary ofstream is flushed and closed at the end of this statement, before any
        // lookup reads the file.
        std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n" << body;
        environment_.set("QUILMO_HKLM_FILE", file.string());
        environment_.set("QUILMO_HKCU_FILE", (scratch_.path() / "hkcu.reg").string());
    }
    ScratchDirectory scratch_;
    ScopedEnvironment environment_;
};

// Versions are compared number by number, so 4.10.2 beats 4.9.15. Leading zeros drop out of the
// result, anything after the third number is dropped, and an empty or versionless list gives an
// empty string.
TEST(SelectHighestVersion, ComparesTheThreeNumbers) {
    struct Case {
        std::vector<std::string> versions;
        std::string highest;
    } cases[] = {
        {{"4.9.15", "4.10.2", "3.2.0"}, "4.10.2"},
        {{"4.09.1"}, "4.9.1"},
        {{"4.10.2", "4.10.10", "4.9.99"}, "4.10.10"},
        {{}, ""},
        // Numbers above 999 no longer sort as numbers: the padded texts differ in length.
        {{"1000.0.0", "999.0.0"}, "999.0.0"},
        // Names that do not start with three numbers are no versions.
        {{"beta", "4.1.2", "5.x.1", "6.1"}, "4.1.2"},
        {{"current", "7.2"}, ""},
        {{"4.1.2-rc1", "4.1.1"}, "4.1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.versions));
        EXPECT_EQ(selectHighestVersion(c.versions), c.highest);
    }
}

// Subkey names come back in file order, not sorted.
TEST_F(MiddlewareRegistry, VersionsAreTheSubkeyNamesInStoreOrder) {
    useStore(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SmartTrust\\SmartTrust Personal]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SmartTrust\\SmartTrust Personal\\4.9.15]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SmartTrust\\SmartTrust Personal\\4.10.2]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SmartTrust\\SmartTrust Personal\\3.2.0]\n\n");
    const std::vector<std::string> versions = getPersonalVersions();
    EXPECT_EQ(versions, (std::vector<std::string>{"4.9.15", "4.10.2", "3.2.0"}));
    // The whole trace is compared, so no other line may appear.
    EXPECT_EQ(traceLines(), (std::vector<std::string>{
                                "Opening registry key SOFTWARE\\SmartTrust\\SmartTrust Personal...",
                                "Getting registry sub keys...",
                                "Personal version found: 4.9.15",
                                "Personal version found: 4.10.2",
                                "Personal version found: 3.2.0",
                            }));
    EXPECT_EQ(selectHighestVersion(versions), "4.10.2");
}

TEST_F(MiddlewareRegistry, NoKeyOrNoSubkeysGiveNoVersion) {
    const std::vector<std::string> opening = {"Opening registry key SOFTWARE\\SmartTrust\\SmartTrust Personal...",
                                              "Getting registry sub keys..."};
    // A store without the key and a key without subkeys give the same empty result and the same
    // two trace lines.
    useStore("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\n");
    EXPECT_TRUE(getPersonalVersions().empty());
    EXPECT_EQ(traceLines(), opening);

    // Clears the first lookup's trace so the next comparison sees only the second one; the trace
    // of the last call is not checked.
    fs::remove("log/trace.log");
    useStore("[HKEY_LOCAL_MACHINE\\SOFTWARE\\SmartTrust\\SmartTrust Personal]\n\n");
    EXPECT_TRUE(getPersonalVersions().empty());
    EXPECT_EQ(traceLines(), opening);
    EXPECT_EQ(selectHighestVersion(getPersonalVersions()), "");
}

// CurrentVersion picks the subkey, and its PersonalInstall value comes back unchanged, blanks and
// non-ASCII letters included; the older version's folder is ignored.
TEST_F(MiddlewareRegistry, InstallFolderOfTheCurrentVersion) {
    useStore(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal]\n"
        "\"CurrentVersion\"=\"4.10.2\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.9.15]\n"
        "\"PersonalInstall\"=\"/opt/old-personal\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10.2]\n"
        "\"PersonalInstall\"=\"/opt/Personal Ä\"\n\n");
    EXPECT_EQ(getPersonalInstallDir(), "/opt/Personal Ä");
    EXPECT_EQ(traceLines(), std::vector<std::string>{"Current Nexus Personal version: 4.10.2"});
}

// An empty value counts as absent. When the version's key exists but has no PersonalInstall value,
// or an empty one, the trace still names the version key as not found.
TEST_F(MiddlewareRegistry, MissingEntriesMeanNotInstalled) {
    struct Case {
        const char* name;
        std::string store;
        std::vector<std::string> trace;
    } cases[] = {
        {"no Personal key",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\n",
         {"Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\CurrentVersion not found",
          "Assuming Nexus Personal is NOT INSTALLED"}},
        {"empty current version",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal]\n\"CurrentVersion\"=\"\"\n\n",
         {"Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\CurrentVersion not found",
          "Assuming Nexus Personal is NOT INSTALLED"}},
        {"no key of the current version",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal]\n\"CurrentVersion\"=\"4.10.2\"\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.9.15]\n\"PersonalInstall\"=\"/opt/old\"\n\n",
         {"Current Nexus Personal version: 4.10.2",
          "Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10.2 not found",
          "Assuming Nexus Personal is NOT INSTALLED"}},
        {"no install value",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal]\n\"CurrentVersion\"=\"4.10.2\"\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10.2]\n\"Other\"=\"x\"\n\n",
         {"Current Nexus Personal version: 4.10.2",
          "Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10.2 not found",
          "Assuming Nexus Personal is NOT INSTALLED"}},
        {"empty install value",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal]\n\"CurrentVersion\"=\"4.10.2\"\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10.2]\n\"PersonalInstall\"=\"\"\n\n",
         {"Current Nexus Personal version: 4.10.2",
          "Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10.2 not found",
          "Assuming Nexus Personal is NOT INSTALLED"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's trace so each case is compared on its own lines.
        fs::remove("log/trace.log");
        useStore(c.store);
        EXPECT_EQ(getPersonalInstallDir(), "");
        EXPECT_EQ(traceLines(), c.trace);
    }
}

// The store file is read-only and the scratch directory cannot be written, while the log directory
// stays writable so the child's trace reaches traceLines.
TEST_F(MiddlewareRegistry, KeysThatCannotBeOpenedWithFullAccessCountAsAbsent) {
    useStore(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SmartTrust\\SmartTrust Personal\\4.10.2]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal]\n\"CurrentVersion\"=\"4.10.2\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10.2]\n\"PersonalInstall\"=\"/opt/personal\"\n\n");
    // A standard user cannot write the machine-wide store, but may write the trace.
    chmod((scratch_.path() / "hklm.reg").c_str(), 0444);
    chmod((scratch_.path() / "log").c_str(), 0777);
    chmod(scratch_.path().c_str(), 0555);
    // Each lookup that still finds something adds 1, so 0 means both treat the keys as absent.
    // runAsStandardUser returns nothing when it cannot drop root.
    const std::optional<int> failures = quilmo::test::runAsStandardUser([] {
        return static_cast<int>(!getPersonalVersions().empty()) + static_cast<int>(getPersonalInstallDir() != "");
    });
    // Write permission comes back before a possible skip, so the scratch directory can still be
    // removed.
    chmod(scratch_.path().c_str(), 0755);
    if (!failures) GTEST_SKIP() << "running as root, and this system does not let a child give root up";
    EXPECT_EQ(*failures, 0);
    // The subkey listing is attempted, and the install lookup reports the Personal key's
    // CurrentVersion as not found.
    EXPECT_TRUE(containsInOrder(traceLines(),
                                {"Getting registry sub keys...",
                                 "Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\CurrentVersion not found",
                                 "Assuming Nexus Personal is NOT INSTALLED"}));
}

}  // namespace
