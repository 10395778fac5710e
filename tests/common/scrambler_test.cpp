/*
 * Tests CByteScrambler::fromHex, which turns pairs of hex characters into bytes and undoes a bit
 * rotation taken from scramblerRotations, and scrambleToHex, which produces that stored form.
 * Which table entry a byte uses depends on its position and the total count. The tests fix the
 * pair order, upper-case-only digits, odd-length input, round trips for lengths 0 to 129, a
 * hand-made nine-byte form, and the provisioning tool's output and exit codes.
 */
#include "common/scrambler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// fromHex of a text whose pairs number `count`, returning its bytes.
std::vector<unsigned char> unscramble(const std::string& text) {
    // One spare 0xEE byte catches a write past the count and is removed afterwards.
    std::vector<unsigned char> out(text.size() / 2 + 1, 0xEE);
    CByteScrambler scrambler;
    const std::int32_t count = scrambler.fromHex(text.data(), static_cast<std::int32_t>(text.size()), out.data());
    EXPECT_EQ(count, static_cast<std::int32_t>(text.size() / 2));
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the count";
    out.pop_back();
    return out;
}

}  // namespace

TEST(ByteScrambler, TheTableIsNotAllZeroAndHasAZeroEntryAtIndexTwo) {
    EXPECT_EQ(scramblerRotations[2], 0U);
    EXPECT_NE(scramblerRotations[5], 0U);
    EXPECT_EQ(scramblerRotations[5] % 16, 1U) << "the rotation step tests below rely on one step at index 5";
}

TEST(ByteScrambler, ReadsPairsLowNibbleFirst) {
    // With two pairs, byte 0 uses table entry 2, which rotates nothing.
    const struct {
        const char* pair;
        unsigned char byte;
    } cases[] = {{"10", 0x01}, {"AF", 0xFA}, {"01", 0x10}, {"00", 0x00}, {"FF", 0xFF}, {"af", 0x1A}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair);
        // Appending "00" makes two pairs, so byte 0 uses entry 2, which leaves it unrotated.
        EXPECT_EQ(unscramble(std::string(c.pair) + "00")[0], c.byte);
    }
    EXPECT_NE(unscramble("af00")[0], 0xFA) << "lower case is not hexadecimal here, and raises no error";
}

TEST(ByteScrambler, OneRotationStepInvertsTheBitThatWrapsRound) {
    // With five pairs, byte 0 uses table entry 5: one step right.
    const struct {
        const char* pair;
        unsigned char byte;
    } cases[] = {{"00", 0x80}, {"10", 0x00}, {"FF", 0x7F}, {"EF", 0xFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair);
        EXPECT_EQ(unscramble(std::string(c.pair) + "00000000")[0], c.byte);
    }
}

TEST(ByteScrambler, CountsAndIgnoresAnOddLastCharacter) {
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    CByteScrambler scrambler;
    EXPECT_EQ(scrambler.fromHex("", 0, out), 0);
    EXPECT_EQ(out[0], 0xEE);
    // Five characters make two pairs and two bytes; the 'Z' is ignored, and out[2] stays
    // untouched.
    EXPECT_EQ(scrambler.fromHex("0123Z", 5, out), 2);
    EXPECT_EQ(out[2], 0xEE);
}

TEST(ByteScrambler, StoredFormsComeBackByteForByte) {
    // A zero byte alone uses table entry 1: twelve steps left give 0xF0, written "0F".
    const unsigned char zero = 0;
    EXPECT_EQ(scrambleToHex(&zero, 1), "0F");
    // A fixed seed makes the random values the same on every run.
    std::mt19937 random(20240);
    for (std::size_t n = 0; n <= 129; ++n) {
        std::vector<unsigned char> value(n);
        for (auto& byte : value) byte = static_cast<unsigned char>(random());
        const std::string stored = scrambleToHex(value.data(), n);
        ASSERT_EQ(stored.size(), 2 * n);
        // The stored form uses only upper-case hex digits.
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(unscramble(stored), value) << "length " << n;
    }
}

TEST(ByteScrambler, TheProvisioningToolPrintsTheStoredForm) {
    // Feeds the input through printf to the tool, discarding the tool's stderr; lineEnd is
    // appended to the printf format, so only the first call sends a trailing newline.
    const auto run = [](const std::string& input, int& status, const char* lineEnd = "") {
        const std::string command =
            std::string("printf '%s") + lineEnd + "' '" + input + "' | " QUILMO_SCRAMBLE_TOOL " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[512];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        status = pipe != nullptr ? pclose(pipe) : -1;
        return output;
    };
    int status = 0;
    const std::string phrase = "correct horse battery staple";
    const std::string stored = run(phrase, status, "\\n");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The tool prints the stored form followed by one newline.
    EXPECT_EQ(stored, scrambleToHex(reinterpret_cast<const unsigned char*>(phrase.data()), phrase.size()) + "\n");
    const std::vector<unsigned char> back = unscramble(stored.substr(0, stored.size() - 1));
    EXPECT_EQ(std::string(back.begin(), back.end()), phrase);

    // 130 characters are rejected with exit code 2 and no output, and empty input likewise.
    EXPECT_EQ(run(std::string(130, 'x'), status), "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "too long for the password buffer";
    EXPECT_EQ(run("", status), "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

TEST(ByteScrambler, AFixedStoredFormOfNineBytes) {
    // Made by hand from the rules, not by scrambleToHex: with nine bytes, bytes 0 to 8 use
    // table entries 2, 1, 0, 6, 5, 4, 3, 2, 1, so every entry is used and the direction of
    // the index shows in the later bytes.
    const std::string stored = "157A2394BDB14A132E";
    const std::string value = "Quilmo-1!";
    const std::vector<unsigned char> expected(value.begin(), value.end());
    EXPECT_EQ(unscramble(stored), expected);
    // Checking both directions against the hand-made form catches an error in either function, not
    // just a pair that mirror each other.
    EXPECT_EQ(scrambleToHex(expected.data(), expected.size()), stored);
}
