/*
 * Converts bytes to standard Base64 text and back, into buffers the caller supplies. The encoder
 * writes a line feed after every 19 groups; when the exact output size fits, encodeAll writes it
 * with no bound checks, otherwise a slower loop checks the capacity before each character. The
 * decoder first decodes eight or four characters at a time, using tables that hold each
 * character's six bits already shifted into place. It falls back to a one-character state machine
 * for white space, "=", invalid bytes and the end of the text. Between characters, that machine
 * keeps the unfinished byte in destination[count].
 */
#include "common/base64.h"

#include <array>
#include <cstring>

namespace {

// Index 64 is the padding character, written through the same look-up as data.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
// Index of "=" in alphabet, so that a padded position is looked up like a data character.
constexpr std::uint32_t padding = 64;
constexpr std::uint32_t groupsPerLine = 19;  // 57 input bytes, 76 characters

// Two output characters for each 12-bit value, so a group of three bytes takes two look-ups.
constexpr std::array<std::array<char, 2>, 4096> makePairTable() {
    // Entry value holds its high six bits as the first character and its low six as the second: 0
    // gives "AA", 4095 gives "//".
    std::array<std::array<char, 2>, 4096> table{};
    for (std::uint32_t value = 0; value < 4096; ++value) {
        table[value] = {alphabet[value >> 6], alphabet[value & 63]};
    }
    return table;
}
constexpr auto pairTable = makePairTable();

// Decoding classes: 0-63 for alphabet characters, skip for white space and "=", invalid for
// everything else (bytes from 0x80 up included).
constexpr std::uint8_t skip = 0x40;
constexpr std::uint8_t invalid = 0x80;
constexpr std::array<std::uint8_t, 256> makeClassTable() {
    std::array<std::uint8_t, 256> table{};
    // Everything starts invalid and is then overwritten. "=" is alphabet[64], outside the first
    // 64, so the skip entries never collide with data values.
    for (auto& entry : table) entry = invalid;
    for (std::uint32_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    for (const char c : {' ', '\t', '\n', '\v', '\f', '\r', '='}) table[static_cast<unsigned char>(c)] = skip;
    return table;
}
constexpr auto classTable = makeClassTable();

// Each character's six bits already in place within a group's 24 bits; an invalid or
// skipped character sets bit 24 or above, so one test covers a whole group.
constexpr std::uint32_t notData = 0x01000000;
// Each entry is a character's value moved to its slot in a 24-bit group: shift 18 for the first
// character, 0 for the fourth. "B" (value 1) in placed0 is 0x40000. Non-data characters get
// notData, which is above any 24-bit value.
constexpr std::array<std::uint32_t, 256> makePlacedTable(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t c = 0; c < 256; ++c) {
        table[c] = classTable[c] < 64 ? static_cast<std::uint32_t>(classTable[c]) << shift : notData;
    }
    return table;
}
constexpr auto placed0 = makePlacedTable(18);
constexpr auto placed1 = makePlacedTable(12);
constexpr auto placed2 = makePlacedTable(6);
constexpr auto placed3 = makePlacedTable(0);

inline void encodeGroup(const unsigned char* in, char* out) {
    // "Man" is 0x4D616E. Its high twelve bits 0x4D6 give "TW" and its low twelve 0x16E give "Fu",
    // which makes "TWFu".
    const std::uint32_t bits = static_cast<std::uint32_t>(in[0]) << 16 | static_cast<std::uint32_t>(in[1]) << 8 | in[2];
    std::memcpy(out, pairTable[bits >> 12].data(), 2);
    std::memcpy(out + 2, pairTable[bits & 0xFFF].data(), 2);
}

// The whole text when it fits: whole lines, then whole groups, then the padded last group.
std::uint32_t encodeAll(const unsigned char* source, std::uint32_t length, char* destination) {
    char* out = destination;
    std::uint32_t consumed = 0;
    // Each full line takes 57 bytes and writes 76 characters and a line feed.
    while (length - consumed >= 3 * groupsPerLine) {
        for (std::uint32_t group = 0; group < groupsPerLine; ++group) {
            encodeGroup(source + consumed + 3 * group, out + 4 * group);
        }
        consumed += 3 * groupsPerLine;
        out += 4 * groupsPerLine;
        *out++ = '\n';
    }
    // Fewer than 57 bytes remain here, so these at most 18 whole groups never end a line.
    while (length - consumed >= 3) {
        encodeGroup(source + consumed, out);
        consumed += 3;
        out += 4;
    }
    // One or two leftover bytes make a padded group. A single "M" (0x4D) gives indexes 19 and 16,
    // which is "TQ==".
    if (consumed < length) {
        const std::uint32_t b0 = source[consumed];
        const bool two = length - consumed == 2;
        const std::uint32_t b1 = two ? source[consumed + 1] : 0;
        out[0] = alphabet[b0 >> 2];
        out[1] = alphabet[(b0 & 3) << 4 | b1 >> 4];
        out[2] = alphabet[two ? (b1 & 15) << 2 : padding];
        out[3] = alphabet[padding];
        out += 4;
        // The padded group may be the 19th of its line: with 56 bytes, 54/3 + 1 = 19 groups, so it
        // gets the line feed that the counted size and the slow path also give it.
        if ((consumed / 3 + 1) % groupsPerLine == 0) {
            *out++ = '\n';
        }
    }
    return static_cast<std::uint32_t>(out - destination);
}

}  // namespace

std::int32_t base64Encode(const unsigned char* source, std::uint32_t length, char* destination, std::uint32_t capacity,
                          std::int32_t* outputLength) {
    if (source == nullptr || destination == nullptr || outputLength == nullptr) {
        return -1;
    }
    // Empty input succeeds with length 0 whatever the capacity.
    if (length == 0) {
        *outputLength = 0;
        return 0;
    }
    // Computed in 64 bits, because length + 2 would wrap in 32 bits for lengths near the maximum.
    const std::uint64_t groups = (static_cast<std::uint64_t>(length) + 2) / 3;
    // Four characters per group plus one line feed per 19 whole groups: 57 bytes need 77, and 1
    // MiB needs 1398104 + 18396 = 1416500.
    if (4 * groups + groups / groupsPerLine <= capacity) {
        *outputLength = static_cast<std::int32_t>(encodeAll(source, length, destination));
        return 0;
    }
    // Too little room: group by group, each character only while it fits.
    std::uint32_t written = 0;
    // 64-bit because adding 3 could pass the 32-bit range for the largest lengths.
    std::uint64_t consumed = 0;
    do {
        // The room is checked before a group starts, so each started group writes at least its
        // first character. A capacity of 0 stops here with length 0 and returns 1.
        if (written >= capacity) {
            break;
        }
        const std::uint32_t b0 = source[consumed];
        const bool hasB1 = consumed + 1 < length;
        const bool hasB2 = consumed + 2 < length;
        const std::uint32_t b1 = hasB1 ? source[consumed + 1] : 0;
        const std::uint32_t b2 = hasB2 ? source[consumed + 2] : 0;
        // A missing second or third byte makes the index padding, which writes "=".
        const std::uint32_t indexes[4] = {b0 >> 2, (b0 & 3) << 4 | b1 >> 4, hasB1 ? (b1 & 15) << 2 | b2 >> 6 : padding,
                                          hasB2 ? b2 & 63 : padding};
        destination[written++] = alphabet[indexes[0]];
        // A group can be cut short. With 4 bytes and capacity 5, the second group writes only one
        // character, yet it counts as started, so the result is 0 with length 5.
        for (int i = 1; i < 4 && written < capacity; ++i) {
            destination[written++] = alphabet[indexes[i]];
        }
        consumed += 3;
        // The line feed is written only while room remains. No room is left for it after the last
        // group.
        if (consumed % (3 * groupsPerLine) == 0 && written < capacity) {
            destination[written++] = '\n';
        }
    } while (consumed < length);
    *outputLength = static_cast<std::int32_t>(written);
    // Returns 1 only when some group was never started.
    return consumed < length ? 1 : 0;
}

std::int32_t base64Decode(const char* source, std::uint32_t length, unsigned char* destination, std::uint32_t capacity,
                          std::int32_t* outputLength) {
    if (source == nullptr || destination == nullptr || outputLength == nullptr) {
        return -1;
    }
    if (length == 0) {
        *outputLength = 0;
        return 0;
    }
    // Any non-empty text needs at least one byte of room, even if it is only white space.
    if (capacity == 0) {
        *outputLength = 0;
        return 1;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(source);
    // count is the number of finished output bytes, position is the next input character, and
    // state is how many data characters of the current group have been taken.
    std::uint32_t count = 0;
    std::uint32_t position = 0;
    int state = 0;
    for (;;) {
        // Whole groups of four alphabet characters while three more bytes leave room for the
        // byte after them: the same writes as one character at a time.
        if (state == 0) {
            // Fast paths run only at a group boundary. More than six bytes of room keeps one byte
            // spare after six outputs, matching the slow path, which stops as soon as a byte
            // reaches capacity.
            while (length - position >= 8 && capacity - count > 6) {
                const unsigned char* at = in + position;
                const std::uint32_t first = placed0[at[0]] | placed1[at[1]] | placed2[at[2]] | placed3[at[3]];
                const std::uint32_t second = placed0[at[4]] | placed1[at[5]] | placed2[at[6]] | placed3[at[7]];
                // Any white space, "=" or invalid byte among the eight drops to the slow path,
                // which handles one character and then returns here.
                if ((first | second) >= notData) {
                    break;
                }
                // Six bytes, most significant first, in one go.
                const std::uint64_t bytes = __builtin_bswap64((static_cast<std::uint64_t>(first) << 24 | second) << 16);
                std::memcpy(destination + count, &bytes, 6);
                count += 6;
                position += 8;
            }
            // Four characters give three bytes; more than three bytes of room keeps one spare.
            while (length - position >= 4 && capacity - count > 3) {
                const std::uint32_t bits = placed0[in[position]] | placed1[in[position + 1]] |
                                           placed2[in[position + 2]] | placed3[in[position + 3]];
                if (bits >= notData) {
                    break;
                }
                destination[count] = static_cast<unsigned char>(bits >> 16);
                destination[count + 1] = static_cast<unsigned char>(bits >> 8);
                destination[count + 2] = static_cast<unsigned char>(bits);
                count += 3;
                position += 4;
            }
            // A 76-character line takes nine eight-character steps and one four-character step.
            // Its line feed then passes through the slow path as a skip.
            if (position == length) {
                *outputLength = static_cast<std::int32_t>(count);
                return 0;
            }
        }
        // A group left part-way (state above 0) comes straight here without trying the fast paths.
        const std::uint8_t value = classTable[in[position]];
        if (value == invalid) {
            // An invalid character stops decoding without storing a length.
            return 2;
        }
        // Skipped characters move position on but leave state alone. White space or "=" inside a
        // group is therefore ignored.
        if (value != skip) {
            switch (state) {
            case 0:
                // The top six bits of a new byte go into destination[count], the byte after the
                // finished data.
                destination[count] = static_cast<unsigned char>(value << 2);
                state = 1;
                break;
            case 1:
                destination[count] |= static_cast<unsigned char>(value >> 4);
                // A finished byte that brings count to capacity returns 1 with no length stored.
                if (++count == capacity) return 1;
                // The leftover four bits start the next byte. If the text ends now, those bits
                // stay there but are not counted.
                destination[count] = static_cast<unsigned char>(value << 4);
                state = 2;
                break;
            case 2:
                destination[count] |= static_cast<unsigned char>(value >> 2);
                if (++count == capacity) return 1;
                destination[count] = static_cast<unsigned char>(value << 6);
                state = 3;
                break;
            default:
                destination[count] |= value;
                if (++count == capacity) return 1;
                state = 0;
                break;
            }
        }
        // "TQ==" ends here with count 1. "T" and "Q" give 0x4D, and both "=" are skipped. This
        // needs a capacity of at least 2.
        if (++position == length) {
            *outputLength = static_cast<std::int32_t>(count);
            return 0;
        }
    }
}
