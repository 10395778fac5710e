/*
 * Tests a base64 encoder and decoder that write into buffers of a given capacity and return a
 * status plus an output length through a pointer. Table cases fix the padding rules, the line feed
 * after every nineteen groups (76 characters), how a capacity that runs out mid-group or mid-line
 * ends the output, and which characters the decoder skips or rejects. Every buffer is longer than
 * the capacity and prefilled with a sentinel, so stray writes show up. The last test runs both
 * functions at every capacity around each input's full size and compares them with the
 * step-by-step functions in base64_reference.h, which must agree on status, length and every byte.
 */
#include "common/base64.h"

#include "base64_reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace reference = quilmo::test::reference;

// Byte i is i*37+11 cut to a char, so neighbouring groups differ and values wrap through the whole
// byte range; for example, byte 7 is 270, which wraps to 14.
std::string bytesOf(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
    return bytes;
}

// One group of one to three bytes, straight from the alphabet.
std::string groupText(const std::string& group) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Positions past the group read as zero, so a short group's last character holds only leftover
    // bits: for "f" (0x66) the first character is alphabet[25] 'Z' and the second is
    // alphabet[(2)<<4] = alphabet[32] 'g', giving "Zg==".
    const auto byte = [&](std::size_t i) { return i < group.size() ? static_cast<unsigned char>(group[i]) : 0u; };
    std::string text;
    text += alphabet[byte(0) >> 2];
    text += alphabet[(byte(0) & 3) << 4 | byte(1) >> 4];
    // A one-byte group ends in two '=' and a two-byte group in one, as in the "f" and "fo" rows.
    text += group.size() > 1 ? alphabet[(byte(1) & 15) << 2 | byte(2) >> 6] : '=';
    text += group.size() > 2 ? alphabet[byte(2) & 63] : '=';
    return text;
}

// One encoder row: the input, the capacity passed in, the expected status and the exact text
// before the sentinel.
struct EncodeCase {
    const char* what;
    std::string input;
    std::uint32_t capacity;
    std::int32_t result;
    std::string text;  // what is written; the buffer beyond it stays untouched
};

// One decoder row; when lengthStored is false, the output length must keep its initial -7.
struct DecodeCase {
    const char* what;
    std::string text;
    std::uint32_t capacity;
    std::int32_t result;
    std::string bytes;  // the decoded data (with 0: exactly output length bytes)
    bool lengthStored;
};

}  // namespace

TEST(Base64Encode, FollowsTheLineAndCapacityRules) {
    const std::string b57 = bytesOf(57);
    std::string full57;
    // 57 bytes are exactly 19 whole groups, so full57 is one 76-character line without its line
    // feed.
    for (std::size_t g = 0; g < 19; ++g) full57 += groupText(b57.substr(3 * g, 3));
    // The rows give status 1 only when the capacity ends on a group or line boundary with input
    // still left ("room for the first group", "no room", the final row); a cut inside a group, as
    // in the capacity-2 row, gives 0 with the partial characters written. The 54-byte row ends
    // without a feed because only the nineteenth group is followed by one, and the 55-byte row
    // shows that a padded nineteenth group still gets it.
    const EncodeCase cases[] = {
        {"foobar", "foobar", 100, 0, "Zm9vYmFy"},
        {"f", "f", 100, 0, "Zg=="},
        {"fo", "fo", 100, 0, "Zm8="},
        {"foo", "foo", 100, 0, "Zm9v"},
        {"empty", "", 100, 0, ""},
        {"57 bytes end with a line feed", b57, 200, 0, full57 + "\n"},
        {"57 bytes without room for the line feed", b57, 76, 0, full57},
        {"58 bytes", b57 + "A", 200, 0, full57 + "\nQQ=="},
        {"54 bytes", b57.substr(0, 54), 200, 0, full57.substr(0, 72)},
        {"55 bytes", b57.substr(0, 55), 200, 0, full57.substr(0, 72) + groupText(b57.substr(54, 1)) + "\n"},
        {"56 bytes", b57.substr(0, 56), 200, 0, full57.substr(0, 72) + groupText(b57.substr(54, 2)) + "\n"},
        {"room for the first group", "foobar", 4, 1, "Zm9v"},
        {"a group cut short still counts", "foo", 2, 0, "Zm"},
        {"cut inside the second group", "foobar", 6, 0, "Zm9vYm"},
        {"no room", "foobar", 0, 1, ""},
        {"exactly enough", "foobar", 8, 0, "Zm9vYmFy"},
        {"the line feed takes the last place", b57 + "AB", 77, 1, full57 + "\n"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Eight spare '#' bytes past the capacity let the last check catch a terminator or any
        // write past the text.
        std::vector<char> buffer(c.capacity + 8, '#');
        // -7 is a length no row expects, so a call that never stores the length fails.
        std::int32_t length = -7;
        EXPECT_EQ(base64Encode(reinterpret_cast<const unsigned char*>(c.input.data()),
                               static_cast<std::uint32_t>(c.input.size()), buffer.data(), c.capacity, &length),
                  c.result);
        EXPECT_EQ(length, static_cast<std::int32_t>(c.text.size()));
        EXPECT_EQ(std::string(buffer.data(), c.text.size()), c.text);
        EXPECT_EQ(buffer[c.text.size()], '#') << "no terminator, nothing past the text";
    }
}

TEST(Base64Encode, LongInputsGetALineFeedAfterEveryNineteenGroups) {
    for (const std::size_t n : {2u, 100u, 114u, 1000u, 4096u}) {
        SCOPED_TRACE(n);
        const std::string input = bytesOf(n);
        std::vector<char> buffer(2 * n + 8, '#');  // the renewal's capacity
        std::int32_t length = 0;
        ASSERT_EQ(base64Encode(reinterpret_cast<const unsigned char*>(input.data()), static_cast<std::uint32_t>(n),
                               buffer.data(), static_cast<std::uint32_t>(2 * n), &length),
                  0);
        // For n = 114 there are 38 groups: 152 characters plus 38/19 = 2 line feeds, giving 154.
        const std::size_t groups = (n + 2) / 3;
        ASSERT_EQ(static_cast<std::size_t>(length), 4 * groups + groups / 19);
        for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i) {
            // Each line is 76 characters plus its feed, 77 in all, so a feed sits exactly where i
            // % 77 == 76; n = 2 makes one group and no feed.
            EXPECT_EQ(buffer[i] == '\n', i % 77 == 76) << "at " << i;
        }
        // And back: the decoder skips the line feeds.
        std::vector<unsigned char> decoded(n + 1);
        std::int32_t decodedLength = -1;
        ASSERT_EQ(base64Decode(buffer.data(), static_cast<std::uint32_t>(length), decoded.data(),
                               static_cast<std::uint32_t>(n + 1), &decodedLength),
                  0);
        EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + decodedLength), input);
    }
}

TEST(Base64Decode, FollowsTheResultAndCapacityRules) {
    // The rows show status 0 when all input is consumed with room to spare, 1 when the output
    // fills (even exactly, as with "Zm9v" into 3), and 2 at a character outside the alphabet. '='
    // and the white-space characters space, tab, CR, LF, VT and FF are skipped anywhere, even
    // inside a group. A single leftover character yields no byte. Bytes written before an error
    // are still checked, as in the asterisk row.
    const DecodeCase cases[] = {
        {"Zm9v fills a capacity of 3", "Zm9v", 3, 1, "foo", false},
        {"Zm9v with a byte to spare", "Zm9v", 4, 0, "foo", true},
        {"Windows line end between groups", "Zm9v\r\nZm9v", 7, 0, "foofoo", true},
        {"padded", "Zg==", 4, 0, "f", true},
        {"unpadded", "Zg", 4, 0, "f", true},
        {"half padded", "Zg=", 4, 0, "f", true},
        {"one leftover character", "Z", 4, 0, "", true},
        {"= inside a group", "Zm=9v", 4, 0, "foo", true},
        {"white space inside a group", " Z\tm\v9\fv ", 4, 0, "foo", true},
        {"foobar", "Zm9vYmFy", 7, 0, "foobar", true},
        {"asterisk", "Zm9v*", 8, 2, "foo", false},
        {"hyphen", "Zm-9v", 8, 2, "", false},
        {"underscore", "_", 8, 2, "", false},
        {"byte from 0x80", "Zm9\xC3", 8, 2, "", false},
        {"NUL", std::string("Zm\0v", 4), 8, 2, "", false},
        {"empty", "", 8, 0, "", true},
        {"empty without room", "", 0, 0, "", true},
        {"white space only", " \r\n\t", 8, 0, "", true},
        {"no room", "Zm9v", 0, 1, "", true},
        {"fills up before a bad character", "Zm9v*", 2, 1, "fo", false},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Four 0xEE bytes past the capacity show any write beyond it.
        std::vector<unsigned char> buffer(c.capacity + 4, 0xEE);
        std::int32_t length = -7;
        EXPECT_EQ(
            base64Decode(c.text.data(), static_cast<std::uint32_t>(c.text.size()), buffer.data(), c.capacity, &length),
            c.result);
        // Rows with lengthStored false expect the -7 seed to survive.
        EXPECT_EQ(length, c.lengthStored ? static_cast<std::int32_t>(c.bytes.size()) : -7);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + c.bytes.size()), c.bytes);
        EXPECT_EQ(buffer[c.capacity], 0xEE) << "nothing written past the capacity";
    }
}

TEST(Base64Decode, PartialBitsMayLandInTheByteAfterTheData) {
    unsigned char buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    std::int32_t length = 0;
    // 'Z', 'm', '9' are 25, 38, 61: the first byte is 25<<2 | 38>>4 = 102 'f', the second is
    // (38&15)<<4 | 61>>2 = 111 'o', and 61's low two bits go to the top of a third byte, (61<<6) &
    // 0xFF = 0x40, although the length says 2.
    ASSERT_EQ(base64Decode("Zm9", 3, buffer, 4, &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(buffer[0], 'f');
    EXPECT_EQ(buffer[1], 'o');
    EXPECT_EQ(buffer[2], static_cast<unsigned char>(61 << 6));
    EXPECT_EQ(buffer[3], 0xEE);
}

// Each null pointer gives -1, and neither the length nor either buffer changes.
TEST(Base64, NullPointersChangeNothing) {
    unsigned char bytes[4] = {1, 2, 3, 4};
    char text[8] = "Zm9v";
    std::int32_t length = 42;
    EXPECT_EQ(base64Encode(nullptr, 3, text, 8, &length), -1);
    EXPECT_EQ(base64Encode(bytes, 3, nullptr, 8, &length), -1);
    EXPECT_EQ(base64Encode(bytes, 3, text, 8, nullptr), -1);
    EXPECT_EQ(base64Decode(nullptr, 4, bytes, 4, &length), -1);
    EXPECT_EQ(base64Decode(text, 4, nullptr, 4, &length), -1);
    EXPECT_EQ(base64Decode(text, 4, bytes, 4, nullptr), -1);
    EXPECT_EQ(length, 42);
    EXPECT_STREQ(text, "Zm9v");
    EXPECT_EQ(bytes[0], 1);
}

// Long inputs take the group-at-a-time paths; every capacity around their edges must give the
// same result, output length and bytes as the step-by-step rules.
TEST(Base64, WholeGroupPathsMatchTheStepByStepRules) {
    for (const std::size_t n : {1u, 2u, 5u, 6u, 7u, 12u, 55u, 56u, 57u, 58u, 60u, 114u, 200u}) {
        const std::string input = bytesOf(n);
        const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
        // full is the complete output size: for n = 58, 20 groups give 80 characters plus 20/19 =
        // 1 feed, 81.
        const std::uint32_t full = static_cast<std::uint32_t>(4 * ((n + 2) / 3) + (n + 2) / 3 / 19);
        for (std::uint32_t capacity = 0; capacity <= full + 2; ++capacity) {
            SCOPED_TRACE("encode " + std::to_string(n) + " bytes, capacity " + std::to_string(capacity));
            // Whole vectors are compared, so the '#' tails must match as well as the text.
            std::vector<char> fast(capacity + 4, '#'), slow(capacity + 4, '#');
            std::int32_t fastLength = -7, slowLength = -7;
            ASSERT_EQ(base64Encode(bytes, static_cast<std::uint32_t>(n), fast.data(), capacity, &fastLength),
                      reference::encode(bytes, static_cast<std::uint32_t>(n), slow.data(), capacity, &slowLength));
            ASSERT_EQ(fastLength, slowLength);
            ASSERT_EQ(fast, slow);
        }
        std::vector<char> text(full);
        std::int32_t textLength = 0;
        ASSERT_EQ(base64Encode(bytes, static_cast<std::uint32_t>(n), text.data(), full, &textLength), 0);
        const std::string encoded(text.data(), static_cast<std::size_t>(textLength));
        // The same text with white space and stray padding in varying places, and with a bad
        // character late in it.
        std::string spaced, broken = encoded;
        // Inserts " \r" after each index with i % 7 == 3 and '=' after each with i % 11 == 5,
        // which puts both inside groups as well as between them.
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            spaced += encoded[i];
            if (i % 7 == 3) spaced += " \r";
            if (i % 11 == 5) spaced += '=';
        }
        // The '*' three quarters of the way in makes the decoder stop with an error after writing
        // part of the data.
        broken[broken.size() * 3 / 4] = '*';
        for (const std::string& source : {encoded, spaced, broken}) {
            // Capacities 0 to n+3 cover too small, exactly n, and spare room.
            for (std::uint32_t capacity = 0; capacity <= n + 3; ++capacity) {
                SCOPED_TRACE("decode " + source + ", capacity " + std::to_string(capacity));
                std::vector<unsigned char> fast(capacity + 4, 0xEE), slow(capacity + 4, 0xEE);
                std::int32_t fastLength = -7, slowLength = -7;
                ASSERT_EQ(base64Decode(source.data(), static_cast<std::uint32_t>(source.size()), fast.data(), capacity,
                                       &fastLength),
                          reference::decode(source.data(), static_cast<std::uint32_t>(source.size()), slow.data(),
                                            capacity, &slowLength));
                ASSERT_EQ(fastLength, slowLength);
                ASSERT_EQ(fast, slow);
            }
        }
    }
}
