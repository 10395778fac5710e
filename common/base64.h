// Base64 (standard alphabet, "=" padding) over caller-supplied buffers.
#pragma once

#include <cstdint>

// Writes a line feed after every 57 input bytes (76 characters) while there is room, and no
// terminator. Returns -1 for a null pointer (nothing changed), 1 when the destination filled
// up before every group of three input bytes was started, else 0; the output length is
// stored in both of the latter cases.
std::int32_t base64Encode(const unsigned char* source, std::uint32_t length, char* destination, std::uint32_t capacity,
                          std::int32_t* outputLength);

// Skips white space and "=" wherever they stand. Returns -1 for a null pointer, 2 for a
// character outside the alphabet, 1 when a decoded byte brings the output to the capacity
// (so the destination needs one byte more than the data), else 0. The output length is
// stored only with 0, and with 1 for a non-empty text and a capacity of 0 (as 0). Bits of an
// unfinished last byte are dropped, but may have been written into the byte after the data.
std::int32_t base64Decode(const char* source, std::uint32_t length, unsigned char* destination, std::uint32_t capacity,
                          std::int32_t* outputLength);
