// CByteScrambler: turns the stored form of a short secret back into its bytes.
//
// Stored form of n bytes: byte i rotated left (the bit that wraps round inverted)
// scramblerRotations[(n - i) % 7] times, then written as two upper-case hexadecimal digits,
// low nibble first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::array<std::uint32_t, 7> scramblerRotations = {5, 12, 0, 9, 14, 1, 7};

class CByteScrambler {
public:
    CByteScrambler() {}
    ~CByteScrambler() {}

    // Reads textLength / 2 hexadecimal pairs into output (which must hold that many bytes)
    // and undoes the rotations; returns the count. Nothing is checked: characters other than
    // "0"-"9" and "A"-"F" give wrong bytes. No terminator is written.
    std::int32_t fromHex(const char* text, std::int32_t textLength, unsigned char* output);
};

// The stored form of a value, as fromHex reads it back.
std::string scrambleToHex(const unsigned char* bytes, std::size_t count);
