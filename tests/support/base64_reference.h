// The codec's rules, one character at a time and without any shortcut, to compare the
// optimised codec against.
#pragma once

#include <cctype>
#include <cstdint>

namespace quilmo::test::reference {

// Sixty-four digits in value order, then '=' at index 64, which encode uses for the padding
// positions.
inline const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Encodes length bytes into at most capacity characters, with a line feed after each 57 input
// bytes, and writes no terminating NUL. Returns -1 for a null pointer, 1 when capacity ran out
// before all input was consumed, and 0 otherwise. outputLength receives the number of characters
// written.
inline std::int32_t encode(const unsigned char* source, std::uint32_t length, char* destination, std::uint32_t capacity,
                           std::int32_t* outputLength) {
    if (!source || !destination || !outputLength) return -1;
    if (length == 0) {
        *outputLength = 0;
        return 0;
    }
    std::uint32_t written = 0;
    std::uint64_t consumed = 0;
    do {
        if (written >= capacity) break;
        const unsigned b0 = source[consumed];
        const bool has1 = consumed + 1 < length;
        const bool has2 = consumed + 2 < length;
        const unsigned b1 = has1 ? source[consumed + 1] : 0;
        const unsigned b2 = has2 ? source[consumed + 2] : 0;
        const unsigned i0 = b0 >> 2;
        const unsigned i1 = ((b0 & 3) << 4) | (b1 >> 4);
        // A missing second or third byte selects index 64, which is '='. For the single byte 'M'
        // (77): i0 = 19 'T', i1 = 16 'Q', and i2 = i3 = 64, giving "TQ==".
        const unsigned i2 = has1 ? (((b1 & 15) << 2) | (b2 >> 6)) : 64;
        const unsigned i3 = has2 ? (b2 & 63) : 64;
        destination[written++] = alphabet[i0];
        if (written < capacity) {
            destination[written++] = alphabet[i1];
            if (written < capacity) {
                destination[written++] = alphabet[i2];
                if (written < capacity) destination[written++] = alphabet[i3];
            }
        }
        consumed += 3;
        // A line feed follows every 19 groups (57 bytes, 76 characters). It also follows the last
        // group when length is a multiple of 57.
        if (consumed % 57 == 0 && written < capacity) destination[written++] = '\n';
    } while (consumed < length);
    *outputLength = static_cast<std::int32_t>(written);
    // consumed may pass length by up to 2 after a short last group, so the test is less-than
    // rather than equality.
    return consumed < length ? 1 : 0;
}

// Gives the value of one digit, or -1 for anything outside the 64 digits, '=' included.
inline int valueOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes the input, skipping whitespace and ignoring each '=' wherever it stands. Returns 2 at
// the first other character outside the alphabet, 1 when capacity is reached with input left, and
// 0 otherwise.
inline std::int32_t decode(const char* source, std::uint32_t length, unsigned char* destination, std::uint32_t capacity,
                           std::int32_t* outputLength) {
    if (!source || !destination || !outputLength) return -1;
    if (length == 0) {
        *outputLength = 0;
        return 0;
    }
    std::uint32_t count = 0;
    std::uint32_t position = 0;
    // Counts how many 6-bit digits of the current 4-digit group have been seen (0 to 3). A byte is
    // counted only once its last bits arrive.
    int state = 0;
    for (;;) {
        if (count >= capacity) {
            *outputLength = static_cast<std::int32_t>(count);
            return position < length ? 1 : 0;
        }
        while (position < length && std::isspace(static_cast<unsigned char>(source[position]))) ++position;
        if (position >= length) {
            *outputLength = static_cast<std::int32_t>(count);
            return 0;
        }
        const auto c = static_cast<unsigned char>(source[position]);
        if (c != '=') {
            const int v = valueOf(c);
            if (v < 0) return 2;
            switch (state) {
            case 0:
                destination[count] = static_cast<unsigned char>(v << 2);
                state = 1;
                break;
            case 1:
                // Each digit after the first finishes the byte at count and starts the next byte
                // with its leftover bits; that start is written only after count is checked
                // against capacity. For "TQ==": T (19) gives 76, then Q (16) adds 1 for 77 'M' and
                // leaves 0 in the next, uncounted byte, so outputLength is 1.
                destination[count] |= static_cast<unsigned char>(v >> 4);
                if (++count == capacity) return 1;
                destination[count] = static_cast<unsigned char>(v << 4);
                state = 2;
                break;
            case 2:
                destination[count] |= static_cast<unsigned char>(v >> 2);
                if (++count == capacity) return 1;
                destination[count] = static_cast<unsigned char>(v << 6);
                state = 3;
                break;
            default:
                destination[count] |= static_cast<unsigned char>(v);
                if (++count == capacity) return 1;
                state = 0;
                break;
            }
        }
        // A group cut short leaves its partial byte written but outside outputLength.
        if (++position == length) {
            *outputLength = static_cast<std::int32_t>(count);
            return 0;
        }
    }
}

}  // namespace quilmo::test::reference
