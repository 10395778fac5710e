// A minimal DER reader for the certificate layer: walks tag-length-value items in a
// byte range that OpenSSL has already accepted, so the exact bytes of each field can be
// kept as CryptoAPI keeps them. Only what X.509 uses: one-byte tags, definite lengths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::der {

struct Item {
    std::uint8_t tag = 0;
    const std::uint8_t* begin = nullptr;    // first byte of the tag
    const std::uint8_t* content = nullptr;  // first byte of the content
    std::size_t contentLength = 0;
    std::size_t totalLength() const { return static_cast<std::size_t>(content - begin) + contentLength; }
};

// Reads items one after another from [data, data + length).
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t length) : next_(data), end_(data + length) {}
    explicit Reader(const Item& item) : Reader(item.content, item.contentLength) {}

    bool atEnd() const { return next_ >= end_; }
    // The tag of the next item, or 0 at the end.
    std::uint8_t peekTag() const { return atEnd() ? 0 : *next_; }
    // Reads the next item; false (and nothing consumed) when it is malformed or missing.
    bool read(Item& item) {
        const std::uint8_t* p = next_;
        if (end_ - p < 2) return false;
        item.begin = p;
        item.tag = *p++;
        if ((item.tag & 0x1f) == 0x1f) return false;  // multi-byte tags never occur here
        std::size_t length = *p++;
        if (length & 0x80) {
            std::size_t count = length & 0x7f;
            if (count == 0 || count > sizeof(std::size_t) || static_cast<std::size_t>(end_ - p) < count) return false;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = (length << 8) | *p++;
        }
        if (static_cast<std::size_t>(end_ - p) < length) return false;
        item.content = p;
        item.contentLength = length;
        next_ = p + length;
        return true;
    }
    // Reads the next item and checks its tag.
    bool read(Item& item, std::uint8_t tag) {
        Reader probe = *this;
        if (!probe.read(item) || item.tag != tag) return false;
        *this = probe;
        return true;
    }

private:
    const std::uint8_t* next_;
    const std::uint8_t* end_;
};

constexpr std::uint8_t kBoolean = 0x01;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kSequence = 0x30;

}  // namespace platform::der
