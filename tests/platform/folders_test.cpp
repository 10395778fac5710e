/*
 * Tests GetSystemDirectoryA and SHGetSpecialFolderPathA, which take their folders from
 * QUILMO_SYSTEM_DIR and QUILMO_PROGRAM_FILES_DIR, or from built-in defaults when these are unset.
 * Each ScopedEnvironment is declared inside the block where its setting applies.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "environment.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using quilmo::test::ScopedEnvironment;

}  // namespace

TEST(GetSystemDirectoryA, DefaultAndConfiguredFolder) {
    char buffer[MAX_PATH];
    {
        ScopedEnvironment unset("QUILMO_SYSTEM_DIR", nullptr);
        // The default folder is "/usr/lib", whose length of 8 is returned.
        EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 8U);
        EXPECT_STREQ(buffer, "/usr/lib");
    }
    ScopedEnvironment set("QUILMO_SYSTEM_DIR", "/srv/system32/");
    // The trailing slash is dropped, so 13 characters are returned.
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 13U);
    EXPECT_STREQ(buffer, "/srv/system32") << "no trailing separator";
}

TEST(GetSystemDirectoryA, SmallBufferGetsTheSizeNeeded) {
    ScopedEnvironment set("QUILMO_SYSTEM_DIR", "/srv/system32");
    char buffer[8] = "unused";
    // For a buffer that is too small, the buffer is left as it was and the size needed is
    // returned: 13 characters plus the terminator gives 14.
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 14U);
    EXPECT_STREQ(buffer, "unused");
}

TEST(SHGetSpecialFolderPathA, ProgramFilesFolder) {
    char buffer[MAX_PATH];
    {
        ScopedEnvironment unset("QUILMO_PROGRAM_FILES_DIR", nullptr);
        ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_PROGRAM_FILES, FALSE));
        // The default is "/opt".
        EXPECT_STREQ(buffer, "/opt");
    }
    const fs::path folder =
        fs::temp_directory_path() / ("quilmo-folders-" + std::to_string(getpid())) / "Program Files";
    ScopedEnvironment set("QUILMO_PROGRAM_FILES_DIR", folder.c_str());
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_PROGRAM_FILES, FALSE));
    EXPECT_EQ(buffer, folder.string());
    EXPECT_FALSE(fs::exists(folder)) << "created without the create flag";
    // Only with the create flag is the folder made, together with any missing parents.
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_PROGRAM_FILES, TRUE));
    EXPECT_TRUE(fs::is_directory(folder));
    // Removes the process-id folder that the create flag made as a parent.
    fs::remove_all(folder.parent_path());
}

TEST(SHGetSpecialFolderPathA, UnknownKindOrUncreatableFolder) {
    char buffer[MAX_PATH] = "";
    // A folder kind the layer does not handle fails.
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, buffer, 0x1a, FALSE));
    ScopedEnvironment set("QUILMO_PROGRAM_FILES_DIR", "/proc/quilmo/Program Files");
    // Nothing can be created under /proc, so the create flag makes the call fail.
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_PROGRAM_FILES, TRUE));
}
