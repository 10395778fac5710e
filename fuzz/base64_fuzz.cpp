// Compares the codec with the plain rules on arbitrary input and capacities, in buffers of
// exactly the capacity's size so that AddressSanitizer sees any write beyond it.
#include "base64_reference.h"
#include "common/base64.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

namespace reference = quilmo::test::reference;

void check(bool condition) {
    if (!condition) std::abort();
}

template <typename Out, typename In, typename Codec, typename Reference>
void compare(const In* input, std::uint32_t length, std::uint32_t capacity, Codec codec, Reference model) {
    std::unique_ptr<Out[]> actual(new Out[capacity]);
    std::unique_ptr<Out[]> expected(new Out[capacity]);
    std::memset(actual.get(), 0xA5, capacity);
    std::memset(expected.get(), 0xA5, capacity);
    std::int32_t actualLength = -7;
    std::int32_t expectedLength = -7;
    const std::int32_t result = codec(input, length, actual.get(), capacity, &actualLength);
    check(result == model(input, length, expected.get(), capacity, &expectedLength));
    check(actualLength == expectedLength);
    check(std::memcmp(actual.get(), expected.get(), capacity) == 0);
    check(result == -1 || result == 0 || result == 1 || result == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the capacity, around the sizes that matter for the input.
    const std::uint32_t selector = static_cast<std::uint32_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    const auto length = static_cast<std::uint32_t>(size);
    const std::uint32_t capacity = selector & 0x8000 ? selector & 0x7FFF : length + (selector & 0xFF);

    const auto* text = reinterpret_cast<const char*>(data);
    compare<unsigned char>(text, length, capacity, base64Decode, reference::decode);
    compare<char>(data, length, capacity, base64Encode, reference::encode);

    // Whatever is encoded with room enough decodes back, given one byte to spare.
    const std::uint32_t full = 4 * ((length + 2) / 3) + (length + 2) / 3 / 19;
    std::unique_ptr<char[]> encoded(new char[full]);
    std::int32_t encodedLength = 0;
    check(base64Encode(data, length, encoded.get(), full, &encodedLength) == 0);
    check(static_cast<std::uint32_t>(encodedLength) == full);
    std::unique_ptr<unsigned char[]> decoded(new unsigned char[length + 1]);
    std::int32_t decodedLength = -1;
    check(base64Decode(encoded.get(), full, decoded.get(), length + 1, &decodedLength) == 0);
    check(static_cast<std::uint32_t>(decodedLength) == length);
    check(length == 0 || std::memcmp(decoded.get(), data, length) == 0);
    return 0;
}
