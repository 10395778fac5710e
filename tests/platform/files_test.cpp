/*
 * Tests the file helpers of the windows.h layer: GetTempPathA, GetTempFileNameA, DeleteFileA and
 * GetPrivateProfileStringA. Each test runs in a ScratchFolder fixture. Several tests open files by
 * relative name (".\\gone.tmp", ".\\libp11.ini"), and the non-regular-file test creates files
 * under scratch_ but opens them as ".\\name", so these tests rely on the working directory being
 * that folder. inChildWithTimeLimit runs a check in a forked child with an alarm, so a read that
 * blocks fails the test instead of hanging it.
 */
#include <windows.h>

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class InScratchFolder : public ::testing::Test {
protected:
    quilmo::test::ScratchFolder folder_{"files", true};
    const fs::path scratch_ = folder_.path();
};

}  // namespace

TEST_F(InScratchFolder, TempPathComesFromTmpdirWithATrailingSlash) {
    char buffer[MAX_PATH];
    setenv("TMPDIR", scratch_.c_str(), 1);
    const std::string expected = scratch_.string() + "/";
    // When the path fits, the call returns its length without the terminator; for a folder of n
    // characters that is n+1 with the slash.
    EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), expected.size());
    EXPECT_EQ(buffer, expected);

    char small[4] = "abc";
    // A buffer that is too small is left as it was, and the size needed is returned, n+2 here.
    EXPECT_EQ(GetTempPathA(sizeof small, small), expected.size() + 1) << "the size needed, terminator included";
    EXPECT_STREQ(small, "abc");

    unsetenv("TMPDIR");
    // Without TMPDIR the path falls back to "/tmp/", five characters.
    EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), 5U);
    EXPECT_STREQ(buffer, "/tmp/");
}

TEST_F(InScratchFolder, TempFileNamesAreUniqueAndCreatedPrivate) {
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        char name[MAX_PATH];
        // Unique number 0 asks the call to pick a number and create the file.
        const UINT number = GetTempFileNameA(scratch_.c_str(), "TMPX", 0, name);
        ASSERT_NE(number, 0U);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", number);
        // Only the first three prefix characters are used, so "TMPX" gives "TMP", followed by the
        // number in uppercase hex.
        EXPECT_EQ(std::string(name), scratch_.string() + "/TMP" + hex + ".tmp");
        EXPECT_TRUE(fs::is_regular_file(name));
        EXPECT_EQ(fs::file_size(name), 0U);
        EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20U);

    char name[MAX_PATH];
    // A trailing slash on the folder is not doubled, and an empty prefix leaves only one to four
    // hex digits.
    ASSERT_NE(GetTempFileNameA((scratch_.string() + "/").c_str(), "", 0, name), 0U);
    EXPECT_TRUE(std::regex_match(std::string(name), std::regex(scratch_.string() + "/[0-9A-F]{1,4}\\.tmp")));

    // A given number is returned as is, and only the name is formed.
    EXPECT_EQ(GetTempFileNameA(scratch_.c_str(), "ab", 0x1A2B, name), 0x1A2BU);
    EXPECT_EQ(std::string(name), scratch_.string() + "/ab1A2B.tmp");
    EXPECT_FALSE(fs::exists(name)) << "a given number only forms the name";

    SetLastError(0);
    // A missing folder gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(GetTempFileNameA((scratch_ / "missing").c_str(), "TMP", 0, name), 0U);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(InScratchFolder, DeleteFileRemovesAFileAndReportsAMissingOne) {
    std::ofstream("gone.tmp") << "x";
    EXPECT_TRUE(DeleteFileA(".\\gone.tmp"));
    EXPECT_FALSE(fs::exists("gone.tmp"));
    // Deleting the file a second time fails with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(DeleteFileA("gone.tmp"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(InScratchFolder, PrivateProfileStringsFollowTheIniRules) {
    // The file has CRLF line ends, a comment, the same key in another section, a padded section
    // name in different letter case, a repeated key, and a second section of the same name.
    std::ofstream("libp11.ini") << "; libraries to try\r\n"
                                   "[Other]\r\n"
                                   "Library1=wrong\r\n"
                                   "[ smartcarddynload ]\r\n"
                                   "  LIBRARY1  =  /opt/one.so  \r\n"
                                   "Library2=\"  quoted  \"\r\n"
                                   "Library3=\r\n"
                                   "Library1=second\r\n"
                                   "[SmartCardDynLoad]\r\n"
                                   "Library4=later section\r\n";
    struct Case {
        const char* key;
        const char* fallback;
        DWORD size;
        const char* expected;
    };
    // Section and key names match in any letter case and with spaces trimmed; quotes are stripped
    // but keep the spaces inside them; an empty value beats the fallback; only the first matching
    // section and the first Library1 count; the fallback loses its trailing spaces; a null
    // fallback gives "". Size 5 keeps four characters plus the terminator, and size 1 keeps only
    // the terminator.
    const Case cases[] = {
        {"Library1", "", 260, "/opt/one.so"},
        {"library2", "", 260, "  quoted  "},
        {"Library3", "default", 260, ""},
        {"Library4", "", 260, ""},
        {"Library9", "fallback  ", 260, "fallback"},
        {"Library9", nullptr, 260, ""},
        {"Library1", "", 5, "/opt"},
        {"Library1", "", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " size " + std::to_string(c.size));
        char buffer[260];
        // Filling with 'z' makes a missing terminator show up in the string check.
        std::memset(buffer, 'z', sizeof buffer);
        const DWORD count =
            GetPrivateProfileStringA("SmartCardDynLoad", c.key, c.fallback, buffer, c.size, ".\\libp11.ini");
        EXPECT_STREQ(buffer, c.expected);
        // The count is the length actually copied, without the terminator.
        EXPECT_EQ(count, std::strlen(c.expected));
    }
    char buffer[16];
    // A missing file returns the fallback, here 4 characters, and sets ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetPrivateProfileStringA("SmartCardDynLoad", "Library1", "none", buffer, sizeof buffer, "missing.ini"),
              4U);
    EXPECT_STREQ(buffer, "none");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

namespace {

// Runs a check in a child that is ended when it takes longer than a few seconds, so that a
// read that blocks fails the test instead of hanging it. The child's exit status: 0 when the
// check held.
int inChildWithTimeLimit(const std::function<bool()>& check) {
    const pid_t child = fork();
    if (child == 0) {
        // If the check is still running after five seconds, SIGALRM ends the child, and the parent
        // then returns 128 plus the signal number, which is never 0.
        alarm(5);
        bool held = false;
        try {
            held = check();
        } catch (...) {
        }
        // An exception counts as failure; _exit leaves at once without running the child's copy of
        // the test framework's exit handlers.
        _exit(held ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST_F(InScratchFolder, IniFilesThatAreNoRegularFilesCountAsMissing) {
    // A fifo would block on open or read, and /dev/zero never ends; a folder and a 2 MiB file with
    // valid opening lines must be refused as well, each giving the fallback and
    // ERROR_FILE_NOT_FOUND.
    ASSERT_EQ(mkfifo((scratch_ / "fifo.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", scratch_ / "zero.ini");
    fs::create_directory(scratch_ / "folder.ini");
    {
        std::ofstream big(scratch_ / "big.ini");
        big << "[SmartCardDynLoad]\nLibrary1=big\n";
    }
    fs::resize_file(scratch_ / "big.ini", 2 * 1024 * 1024);  // the rest zeros
    for (const char* name : {".\\fifo.ini", ".\\zero.ini", ".\\folder.ini", ".\\big.ini"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(inChildWithTimeLimit([name] {
                      char buffer[64];
                      const DWORD count =
                          GetPrivateProfileStringA("SmartCardDynLoad", "Library1", "none", buffer, sizeof buffer, name);
                      return count == 4 && std::strcmp(buffer, "none") == 0 && GetLastError() == ERROR_FILE_NOT_FOUND;
                  }),
                  0);
    }
}
