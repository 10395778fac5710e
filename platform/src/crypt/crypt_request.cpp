/*
 * Builds the DER encoding of a PKCS#10 certification request from CryptoAPI structures. Every
 * encoder ends in derItem, which puts a tag and a definite length in front of the content, so
 * larger structures are made by joining already encoded children and wrapping them again.
 * encodeRequestInfo checks its input and returns nothing on any malformed field rather than
 * partial bytes; its output is what gets signed, and encodeRequest then wraps those same bytes
 * with the signature algorithm and the signature. Blobs taken from the structures (subject name,
 * algorithm parameters, attribute values) are copied in as they are, so they must already be DER.
 */
#include "crypt_request.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::crypt {
namespace {

// Lengths below 128 take one byte. Longer ones take 0x80 plus the number of length bytes, then the
// length big-endian without leading zeros, so 300 = 0x012C gives 0x82 0x01 0x2C.
void appendLength(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t digits[sizeof(std::size_t)];
    int count = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8) {
        digits[count++] = static_cast<std::uint8_t>(rest & 0xff);
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0) {
        out.push_back(digits[--count]);
    }
}

Bytes concat(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* part : parts) {
        out.insert(out.end(), part->begin(), part->end());
    }
    return out;
}

// A BIT STRING: the count of unused bits, then the bytes.
Bytes bitString(std::uint8_t unusedBits, const std::uint8_t* data, std::size_t size) {
    // A size of 0 still yields one content byte, the unused-bit count.
    Bytes content(size + 1);
    content[0] = unusedBits;
    if (size != 0) std::memcpy(content.data() + 1, data, size);
    return derItem(0x03, content);
}

// With size 0 the pointer is never read, so it may be null.
Bytes blob(const BYTE* data, DWORD size) { return size == 0 ? Bytes{} : Bytes(data, data + size); }

// Minimal signed encoding of an unsigned value: leading zero bytes are dropped, and 0x00 goes
// first when the top bit is set. So 128 gives 02 02 00 80 and 0 gives 02 01 00.
Bytes derInteger(DWORD value) {
    Bytes content;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<std::uint8_t>((value >> shift) & 0xff);
        if (!content.empty() || byte != 0) {
            if (content.empty() && (byte & 0x80) != 0) {
                content.push_back(0);
            }
            content.push_back(byte);
        }
    }
    if (content.empty()) {
        content.push_back(0);
    }
    return derItem(0x02, content);
}

// AlgorithmIdentifier with the parameters as given (absent when empty).
std::optional<Bytes> algorithm(const CRYPT_ALGORITHM_IDENTIFIER& identifier) {
    auto oid = derOid(identifier.pszObjId);
    if (!oid || (identifier.Parameters.cbData != 0 && identifier.Parameters.pbData == nullptr)) {
        return std::nullopt;
    }
    const Bytes parameters = blob(identifier.Parameters.pbData, identifier.Parameters.cbData);
    return derItem(0x30, concat({&*oid, &parameters}));
}

std::optional<Bytes> attribute(const CRYPT_ATTRIBUTE& item) {
    auto oid = derOid(item.pszObjId);
    if (!oid || (item.cValue != 0 && item.rgValue == nullptr)) {
        return std::nullopt;
    }
    std::vector<Bytes> values;
    for (DWORD i = 0; i < item.cValue; ++i) {
        // An empty value fails this attribute and, through it, the whole request.
        if (item.rgValue[i].cbData == 0 || item.rgValue[i].pbData == nullptr) {
            return std::nullopt;
        }
        values.push_back(blob(item.rgValue[i].pbData, item.rgValue[i].cbData));
    }
    std::sort(values.begin(), values.end());  // DER orders a SET OF by its encodings
    Bytes set;
    for (const Bytes& value : values) {
        set.insert(set.end(), value.begin(), value.end());
    }
    const Bytes setItem = derItem(0x31, set);
    return derItem(0x30, concat({&*oid, &setItem}));
}

}  // namespace

Bytes derItem(std::uint8_t tag, const Bytes& content) {
    Bytes out;
    out.reserve(content.size() + 6);
    out.push_back(tag);
    appendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Strict parse: decimal arcs without leading zeros, single dots between them, and text that ends
// on a digit. So '1.', '1..2', '01.2' and '1.2a' give nothing.
std::optional<Bytes> derOid(const char* dotted) {
    if (dotted == nullptr || *dotted == '\0') {
        return std::nullopt;
    }
    std::vector<unsigned long long> arcs;
    const char* p = dotted;
    while (true) {
        if (*p < '0' || *p > '9' || (*p == '0' && p[1] >= '0' && p[1] <= '9')) {
            return std::nullopt;
        }
        unsigned long long arc = 0;
        while (*p >= '0' && *p <= '9') {
            if (arc > (~0ULL - 9) / 10) {
                return std::nullopt;
            }
            arc = arc * 10 + static_cast<unsigned>(*p++ - '0');
        }
        arcs.push_back(arc);
        if (*p == '\0') {
            break;
        }
        if (*p++ != '.') {
            return std::nullopt;
        }
    }
    // The first arc is 0, 1 or 2, and under 0 or 1 the second is at most 39; the last test keeps
    // arcs[0] * 40 + arcs[1] from overflowing.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39) || arcs[1] > ~0ULL - 80) {
        return std::nullopt;
    }
    Bytes content;
    // Base 128, most significant group first, with the high bit set on all but the last byte: 840
    // = 6 * 128 + 72 gives 0x86 0x48.
    auto append = [&content](unsigned long long arc) {
        std::uint8_t digits[10];
        int count = 0;
        do {
            digits[count++] = static_cast<std::uint8_t>(arc & 0x7f);
            arc >>= 7;
        } while (arc != 0);
        while (count > 0) {
            --count;
            content.push_back(static_cast<std::uint8_t>(digits[count] | (count > 0 ? 0x80 : 0)));
        }
    };
    // '1.2.840' starts with 1 * 40 + 2 = 42.
    append(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        append(arcs[i]);
    }
    return derItem(0x06, content);
}

std::optional<Bytes> encodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info) {
    auto algorithmItem = algorithm(info.Algorithm);
    // A BIT STRING allows 0 to 7 unused bits.
    if (!algorithmItem || info.PublicKey.cbData == 0 || info.PublicKey.pbData == nullptr ||
        info.PublicKey.cUnusedBits > 7) {
        return std::nullopt;
    }
    const Bytes bits =
        bitString(static_cast<std::uint8_t>(info.PublicKey.cUnusedBits), info.PublicKey.pbData, info.PublicKey.cbData);
    return derItem(0x30, concat({&*algorithmItem, &bits}));
}

// The attribute field [0] (tag 0xA0) is always written, as A0 00 when there are none.
std::optional<Bytes> encodeRequestInfo(const CERT_REQUEST_INFO& info) {
    if (info.Subject.cbData == 0 || info.Subject.pbData == nullptr ||
        (info.cAttribute != 0 && info.rgAttribute == nullptr)) {
        return std::nullopt;
    }
    auto publicKey = encodePublicKeyInfo(info.SubjectPublicKeyInfo);
    if (!publicKey) {
        return std::nullopt;
    }
    Bytes attributes;
    for (DWORD i = 0; i < info.cAttribute; ++i) {
        auto item = attribute(info.rgAttribute[i]);
        if (!item) {
            return std::nullopt;
        }
        attributes.insert(attributes.end(), item->begin(), item->end());
    }
    const Bytes version = derInteger(info.dwVersion);
    const Bytes subject = blob(info.Subject.pbData, info.Subject.cbData);
    const Bytes attributeSet = derItem(0xA0, attributes);
    return derItem(0x30, concat({&version, &subject, &*publicKey, &attributeSet}));
}

// `algorithmOid` must be a complete OID item such as derOid returns; it is copied in as is, with
// NULL parameters, and the signature gets 0 unused bits.
Bytes encodeRequest(const Bytes& requestInfo, const Bytes& algorithmOid, const Bytes& signature) {
    const Bytes null{0x05, 0x00};
    const Bytes algorithmItem = derItem(0x30, concat({&algorithmOid, &null}));
    const Bytes signatureItem = bitString(0, signature.data(), signature.size());
    return derItem(0x30, concat({&requestInfo, &algorithmItem, &signatureItem}));
}

}  // namespace platform::crypt
