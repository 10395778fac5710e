#include "app/der_certificate.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = const unsigned char*;

// The universal tag numbers of the string types (BIT, OCTET, ObjectDescriptor, UTF8, Numeric
// to General, Universal, BMP): DER writes them in primitive form only.
constexpr std::uint32_t kStringTypes = (1u << 3) | (1u << 4) | (1u << 7) | (1u << 12) | (0x7ffu << 18) | (1u << 30);
bool isStringType(unsigned number) { return ((kStringTypes >> number) & 1u) != 0; }

// The content rules DER adds for the universal types whose content it fixes.
bool contentIsDer(unsigned char tag, Bytes content, std::size_t length) {
    switch (tag) {
    case 0x01:  // BOOLEAN
        return length == 1 && (content[0] == 0x00 || content[0] == 0xff);
    case 0x02:  // INTEGER, in its shortest form
        return length == 1 || (length > 1 && !(content[0] == 0x00 && content[1] < 0x80) &&
                               !(content[0] == 0xff && content[1] >= 0x80));
    case 0x03: {  // BIT STRING: 0-7 unused bits, all zero, none in an empty string
        if (length == 0 || content[0] > 7) return false;
        const unsigned unused = content[0];
        return length == 1 ? unused == 0 : (content[length - 1] & ((1u << unused) - 1)) == 0;
    }
    default:
        return true;
    }
}

// Reads the header of the item at p, which must end by end, and leaves p at its content:
// false unless the tag, the length and, for a primitive item, its content are as DER writes them.
bool readItem(Bytes& p, Bytes end, bool& constructed, std::size_t& length) {
    if (p == end) return false;
    const unsigned char tag = *p++;
    constructed = (tag & 0x20) != 0;
    if ((tag & 0x1f) == 0x1f) {
        // A tag number in several octets: only for numbers from 31 up, the first octet not empty.
        if (p == end || *p == 0x80 || *p < 0x1f) return false;
        while (p != end && (*p & 0x80) != 0) ++p;
        if (p++ == end) return false;
    } else if ((tag & 0xc0) == 0 && constructed && isStringType(tag & 0x1f)) {
        return false;
    }
    if (p == end) return false;
    length = *p++;
    if (length == 0x80) return false;  // indefinite
    if (length > 0x80) {
        const std::size_t octets = length & 0x7f;
        if (octets > sizeof length || static_cast<std::size_t>(end - p) < octets || *p == 0) return false;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | *p++;
        if (length < 0x80) return false;
    }
    return static_cast<std::size_t>(end - p) >= length && (constructed || contentIsDer(tag, p, length));
}

// Whether the bytes are exactly one item in DER all the way down: nothing after it, and each
// constructed item filled exactly by the items in it. The ends of the constructed items around
// the next one are kept in a list, so no depth of nesting runs out of stack.
bool exactlyOneDerItem(Bytes data, std::size_t size) {
    const Bytes end = data + size;
    Bytes p = data;
    bool constructed = false;
    std::size_t length = 0;
    if (!readItem(p, end, constructed, length) || length != static_cast<std::size_t>(end - p)) return false;
    std::vector<Bytes> ends;
    if (constructed) ends.push_back(end);
    while (!ends.empty()) {
        if (p == ends.back()) {
            ends.pop_back();
        } else if (!readItem(p, ends.back(), constructed, length)) {
            return false;
        } else if (constructed) {
            ends.push_back(p + length);
        } else {
            p += length;
        }
    }
    return true;
}

// The next item of [p, end), which the walk has found in DER.
struct Item {
    unsigned char tag;
    Bytes content;
    Bytes end;
};
Item nextItem(Bytes& p, Bytes end) {
    Item item{*p, nullptr, nullptr};
    bool constructed = false;
    std::size_t length = 0;
    readItem(p, end, constructed, length);
    item.content = p;
    item.end = p += length;
    return item;
}

// Whether the signed part leaves out its DEFAULT values: the version v1, and FALSE for an
// extension's criticality. Called on a certificate OpenSSL has read, so the fields are there.
bool noDefaultWrittenInSignedPart(Bytes data, std::size_t size) {
    Bytes p = data;
    const Item certificate = nextItem(p, data + size);
    p = certificate.content;
    const Item tbs = nextItem(p, certificate.end);
    for (p = tbs.content; p != tbs.end;) {
        const Item field = nextItem(p, tbs.end);
        Bytes q = field.content;
        if (field.tag == 0xa0) {
            const Item version = nextItem(q, field.end);
            if (version.end - version.content == 1 && version.content[0] == 0) return false;
        } else if (field.tag == 0xa3) {
            const Item extensions = nextItem(q, field.end);
            for (q = extensions.content; q != extensions.end;) {
                const Item extension = nextItem(q, extensions.end);
                Bytes r = extension.content;
                nextItem(r, extension.end);
                if (r != extension.end && *r == 0x01 && nextItem(r, extension.end).content[0] == 0x00) return false;
            }
        }
    }
    return true;
}

struct OpenSslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using Encoding = std::unique_ptr<unsigned char, OpenSslFree>;

bool sameBytes(const Encoding& encoding, int length, Bytes bytes, std::size_t size) {
    return encoding && length >= 0 && static_cast<std::size_t>(length) == size &&
           std::memcmp(encoding.get(), bytes, size) == 0;
}

// Whether OpenSSL, having decoded an extension it knows, writes its value back as received:
// a DEFAULT value written out is left out then. One it does not know, or cannot decode, has
// the generic rules only.
bool knownValueReencodes(X509_EXTENSION* extension, const ASN1_OCTET_STRING* value) {
    const X509V3_EXT_METHOD* method = X509V3_EXT_get(extension);
    if (method == nullptr) return true;
    void* decoded = X509V3_EXT_d2i(extension);
    if (decoded == nullptr) return true;
    unsigned char* out = nullptr;
    int length = -1;
    if (method->it != nullptr) {
        length = ASN1_item_i2d(static_cast<ASN1_VALUE*>(decoded), &out, ASN1_ITEM_ptr(method->it));
        ASN1_item_free(static_cast<ASN1_VALUE*>(decoded), ASN1_ITEM_ptr(method->it));
    } else {
        if (method->i2d != nullptr && (length = method->i2d(decoded, nullptr)) > 0) {
            out = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<std::size_t>(length)));
            unsigned char* next = out;
            if (out == nullptr || method->i2d(decoded, &next) != length) length = -1;
        }
        method->ext_free(decoded);
    }
    const Encoding encoding(out);
    return sameBytes(encoding, length, ASN1_STRING_get0_data(value),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
}

}  // namespace

bool isDerCertificate(const unsigned char* data, std::size_t size) {
    if (!exactlyOneDerItem(data, size)) return false;
    Bytes next = data;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &next, static_cast<long>(size)),
                                                            X509_free);
    if (!certificate || next != data + size) return false;

    if (!noDefaultWrittenInSignedPart(data, size)) return false;

    // Each extension's value is itself one DER item.
    for (int i = 0; i < X509_get_ext_count(certificate.get()); ++i) {
        X509_EXTENSION* extension = X509_get_ext(certificate.get(), i);
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
        if (!exactlyOneDerItem(ASN1_STRING_get0_data(value), static_cast<std::size_t>(ASN1_STRING_length(value))) ||
            !knownValueReencodes(extension, value))
            return false;
    }
    return true;
}
