/*
 * Tests the trace log, the hex formatter and the fatal check. traceLog appends lines, each
 * prefixed by a 20-character local time stamp, to log/trace.log under the current directory, but
 * only when the log folder already exists; each fixture test runs in its own scratch directory.
 * checkFatal does nothing for a non-zero condition; for zero it logs a fixed report, sends it to
 * stderr and to the message box backend, and exits with code 1, which death tests see from a child
 * process.
 */
#include "common/diagnostics.h"

#include "scratch_folder.h"
#include "trace_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <windows.h>

#include <cstdio>
#include <sys/stat.h>
#include <ctime>

namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh current directory, since the trace file is relative to it.
class InScratchDirectory : public ::testing::Test {
protected:
    quilmo::test::ScratchFolder scratch_{"diag", true};
};

// A four-digit year, month and day joined by hyphens, a space, hours, minutes and seconds joined
// by colons, and a trailing space: 10 + 1 + 8 + 1 = 20 characters.
const std::regex stampedLine(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");

}  // namespace

TEST_F(InScratchDirectory, TraceLogWritesNothingWithoutLogFolder) {
    // Without a log folder, neither the folder nor the file is created.
    traceLog("Reading %d certificates", 2);
    EXPECT_FALSE(fs::exists("log"));
}

TEST_F(InScratchDirectory, TraceLogAppendsStampedLines) {
    fs::create_directory("log");
    { std::ofstream("log/trace.log") << "earlier line\n"; }
    traceLog("first %s %d", "value", 7);
    traceLog("second");
    const std::string text = quilmo::test::traceText();
    ASSERT_EQ(text.rfind("earlier line\n", 0), 0U) << "existing content must be kept";
    // "earlier line\n" is 13 characters, so the stream starts at the first appended line.
    std::istringstream lines(text.substr(13));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_GE(line.size(), 20U);
    EXPECT_TRUE(std::regex_match(line.substr(0, 20), stampedLine)) << line;
    EXPECT_EQ(line.substr(20), "first value 7");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.substr(20), "second");
    // Exactly two lines were appended, each ending in a newline.
    EXPECT_FALSE(std::getline(lines, line));
}

TEST_F(InScratchDirectory, TraceLogIsCreatedForTheUserAlone) {
    fs::create_directory("log");
    // With the mask at zero, a 0600 result can only come from the code; restoring the mask at once
    // keeps later tests unaffected.
    const mode_t previous = umask(0);  // even where the user's mask would allow more
    traceLog("E-mail: %s", "ana.novak@example.com");
    umask(previous);
    struct stat status {};
    ASSERT_EQ(stat("log/trace.log", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    // The formatted argument appears unchanged, followed by a newline.
    EXPECT_NE(quilmo::test::traceText().find("E-mail: ana.novak@example.com\n"), std::string::npos);
}

TEST(ToHexString, FormatsBytes) {
    // A null pointer with length 0 gives an empty string; each byte becomes two lower-case digits
    // with leading zeros kept.
    EXPECT_EQ(toHexString(nullptr, 0), "");
    const unsigned char bytes[] = {0x00, 0xAB, 0x10};
    EXPECT_EQ(toHexString(bytes, 3), "00ab10");
    const unsigned char all[] = {0x0f, 0xf0, 0xff, 0x7a};
    EXPECT_EQ(toHexString(all, 4), "0ff0ff7a");
}

TEST_F(InScratchDirectory, CheckFatalWithTrueConditionDoesNothing) {
    fs::create_directory("log");
    // Any non-zero condition, negative included, passes, and not even the trace file appears.
    checkFatal(1, "never %d", 1);
    checkFatal(-5, "never");
    EXPECT_FALSE(fs::exists("log/trace.log"));
}

TEST_F(InScratchDirectory, CheckFatalLogsReportsAndExitsWithOne) {
    fs::create_directory("log");
    // The statement runs in a child process, and the third argument is a regular expression
    // matched against its stderr.
    EXPECT_EXIT(checkFatal(0, "Internal inconsistency. Certificate count: %d", 1), ::testing::ExitedWithCode(1),
                "Unexpected system error:\nInternal inconsistency. Certificate count: 1\n\nPlease contact your "
                "software manufacturer");
    const std::string text = quilmo::test::traceText();
    // The multi-line report carries a single stamp, at its start.
    ASSERT_GE(text.size(), 20U);
    EXPECT_TRUE(std::regex_match(text.substr(0, 20), stampedLine));
    EXPECT_EQ(text.substr(20),
              "Unexpected system error:\nInternal inconsistency. Certificate count: 1\n\n"
              "Please contact your software manufacturer\n");
}

TEST_F(InScratchDirectory, CheckFatalWritesPercentSignsOfTheMessageUnchanged) {
    fs::create_directory("log");
    // The message reaches checkFatal as a "%s" argument, so its own % signs are not formatted
    // again, in stderr or in the log.
    EXPECT_EXIT(checkFatal(0, "%s", "100%d %s done"), ::testing::ExitedWithCode(1), "100%d %s done");
    EXPECT_NE(quilmo::test::traceText().find("\n100%d %s done\n"), std::string::npos);
}

TEST_F(InScratchDirectory, TraceStampIsTheLocalTimeOfTheCall) {
    fs::create_directory("log");
    // Rebuilds the expected stamp for a given time with localtime_r and strftime.
    const auto stamp = [](std::time_t at) {
        std::tm local{};
        localtime_r(&at, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
        return std::string(text);
    };
    const std::time_t before = std::time(nullptr);
    traceLog("x");
    const std::time_t after = std::time(nullptr);
    const std::string line = quilmo::test::traceText();
    // 20 stamp characters plus "x\n" make 22.
    ASSERT_EQ(line.size(), 22U) << line;
    const std::string written = line.substr(0, 20);
    // The call may cross a second boundary, so the stamp of either second is accepted.
    EXPECT_TRUE(written == stamp(before) || written == stamp(after)) << written << " not " << stamp(before);
    EXPECT_EQ(line.substr(20), "x\n");
}

namespace {

// Stands in for the desktop's box in the child of a death test: tells the parent how it was asked.
int describeBox(HWND owner, const char* text, const char* caption, unsigned type) {
    // Prints the owner only as none or some, so the parent's pattern can check it without a handle
    // value.
    std::fprintf(stderr, "box owner=%s caption=[%s] type=0x%x text=[%s]\n", owner == nullptr ? "none" : "some", caption,
                 type, text);
    return IDOK;
}

}  // namespace

TEST_F(InScratchDirectory, CheckFatalAsksForAnErrorBoxWithoutOwner) {
    // The backend is set inside the child, so the parent keeps its own; 0x10 is MB_ICONERROR, and
    // the brackets are escaped because they are pattern characters.
    EXPECT_EXIT(
        {
            platform::setMessageBoxBackend(describeBox);
            checkFatal(false, "Token %s", "gone");
        },
        ::testing::ExitedWithCode(1),
        "box owner=none caption=\\[Error\\] type=0x10 text=\\[Unexpected system error:\nToken gone\n\nPlease "
        "contact your software manufacturer\\]");
}
