#include "app/der_certificate.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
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

bool allDigits(Bytes text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// UTCTime as DER writes it: YYMMDDHHMMSSZ.
bool utcTimeIsDer(Bytes text, std::size_t length) { return length == 13 && allDigits(text, 12) && text[12] == 'Z'; }

// GeneralizedTime as DER writes it: YYYYMMDDHHMMSS, a fraction only when it is not zero and
// without trailing zeros, then Z.
bool generalizedTimeIsDer(Bytes text, std::size_t length) {
    if (length < 15 || !allDigits(text, 14) || text[length - 1] != 'Z') return false;
    return length == 15 ||
           (length > 16 && text[14] == '.' && allDigits(text + 15, length - 16) && text[length - 2] != '0');
}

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
    case 0x17:
        return utcTimeIsDer(content, length);
    case 0x18:
        return generalizedTimeIsDer(content, length);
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

// Whether the encoding [a, aEnd) comes after [b, bEnd) in DER's order of the elements of a
// SET OF: compared as octet strings, the shorter one padded with zero octets at its end.
bool comesAfter(Bytes a, Bytes aEnd, Bytes b, Bytes bEnd) {
    const std::size_t aLength = static_cast<std::size_t>(aEnd - a), bLength = static_cast<std::size_t>(bEnd - b);
    const std::size_t common = aLength < bLength ? aLength : bLength;
    if (const int order = std::memcmp(a, b, common); order != 0) return order > 0;
    for (Bytes rest = a + common; rest != aEnd; ++rest)
        if (*rest != 0) return true;
    return false;
}

// A constructed item the walk is in: where it ends and, in a SET, the element before.
struct Level {
    Bytes end;
    bool set;
    Bytes previous = nullptr;
    Bytes previousEnd = nullptr;
};

// Whether the bytes are exactly one item in DER all the way down: nothing after it, each
// constructed item filled exactly by the items in it, and the elements of each SET in DER's
// ascending order. The bytes do not say whether a SET is a SET OF; certificates and their
// extensions hold SET OFs only. The constructed items around the next one are kept in a list,
// so no depth of nesting runs out of stack.
bool exactlyOneDerItem(Bytes data, std::size_t size) {
    constexpr unsigned char kSet = 0x31;
    const Bytes end = data + size;
    Bytes p = data;
    bool constructed = false;
    std::size_t length = 0;
    if (!readItem(p, end, constructed, length) || length != static_cast<std::size_t>(end - p)) return false;
    std::vector<Level> levels;
    if (constructed) levels.push_back({end, *data == kSet});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (p == level.end) {
            levels.pop_back();
            continue;
        }
        const Bytes start = p;
        if (!readItem(p, level.end, constructed, length)) return false;
        const Bytes itemEnd = p + length;
        if (level.set) {
            if (level.previous != nullptr && comesAfter(level.previous, level.previousEnd, start, itemEnd))
                return false;
            level.previous = start;
            level.previousEnd = itemEnd;
        }
        if (constructed) {
            levels.push_back({itemEnd, *start == kSet});
        } else {
            p = itemEnd;
        }
    }
    return true;
}

// The next item of [p, end), which the walk has found in DER.
struct Item {
    unsigned char tag;
    Bytes start;
    Bytes content;
    Bytes end;
};
Item nextItem(Bytes& p, Bytes end) {
    Item item{*p, p, nullptr, nullptr};
    bool constructed = false;
    std::size_t length = 0;
    readItem(p, end, constructed, length);
    item.content = p;
    item.end = p += length;
    return item;
}

bool sameItem(const Item& a, const Item& b) {
    return a.end - a.start == b.end - b.start &&
           std::memcmp(a.start, b.start, static_cast<std::size_t>(a.end - a.start)) == 0;
}

// Whether no RDN of the name is empty: an RDN holds one value at least.
bool noEmptyRdn(const Item& name) {
    for (Bytes p = name.content; p != name.end;)
        if (const Item rdn = nextItem(p, name.end); rdn.content == rdn.end) return false;
    return true;
}

// Whether each extension's identifier is there once.
bool eachExtensionOnce(const Item& extensions) {
    std::vector<Item> ids;
    for (Bytes p = extensions.content; p != extensions.end;) {
        const Item extension = nextItem(p, extensions.end);
        Bytes q = extension.content;
        ids.push_back(nextItem(q, extension.end));
    }
    const auto before = [](const Item& a, const Item& b) {
        return std::lexicographical_compare(a.start, a.end, b.start, b.end);
    };
    std::sort(ids.begin(), ids.end(), before);
    return std::adjacent_find(ids.begin(), ids.end(), sameItem) == ids.end();
}

// Whether the signed part has the structure X.509 readers check as they parse, and leaves
// out the DEFAULT values that are its own: version v1 and an extension's critical FALSE.
// Extensions are there in a version 3 certificate only, the signature algorithm inside is the
// one outside, no name has an empty RDN and the validity's GeneralizedTimes have no fraction.
// Called on a certificate OpenSSL has read, so the fields are there.
bool signedPartIsWellFormed(Bytes data, std::size_t size) {
    constexpr unsigned char kVersion = 0xa0, kExtensions = 0xa3, kGeneralizedTime = 0x18;
    constexpr std::size_t kGeneralizedTimeLength = 15;  // YYYYMMDDHHMMSSZ
    Bytes p = data;
    const Item certificate = nextItem(p, data + size);
    p = certificate.content;
    const Item tbs = nextItem(p, certificate.end);
    const Item outerAlgorithm = nextItem(p, certificate.end);
    Bytes q = tbs.content;
    Item field = nextItem(q, tbs.end);
    bool version3 = false;
    if (field.tag == kVersion) {
        Bytes r = field.content;
        const Item version = nextItem(r, field.end);
        if (version.end - version.content == 1 && version.content[0] == 0) return false;
        version3 = version.end - version.content == 1 && version.content[0] == 2;
        nextItem(q, tbs.end);  // the serial number
    }
    if (!sameItem(nextItem(q, tbs.end), outerAlgorithm) || !noEmptyRdn(nextItem(q, tbs.end))) return false;
    const Item validity = nextItem(q, tbs.end);
    for (Bytes r = validity.content; r != validity.end;) {
        const Item time = nextItem(r, validity.end);
        if (time.tag == kGeneralizedTime && time.end - time.content != kGeneralizedTimeLength) return false;
    }
    if (!noEmptyRdn(nextItem(q, tbs.end))) return false;
    while (q != tbs.end) {
        field = nextItem(q, tbs.end);
        if (field.tag != kExtensions) continue;
        Bytes r = field.content;
        const Item extensions = nextItem(r, field.end);
        if (!version3 || !eachExtensionOnce(extensions)) return false;
        for (r = extensions.content; r != extensions.end;) {
            const Item extension = nextItem(r, extensions.end);
            Bytes s = extension.content;
            nextItem(s, extension.end);
            if (s != extension.end && *s == 0x01 && nextItem(s, extension.end).content[0] == 0x00) return false;
        }
    }
    return true;
}

// Whether a mask generation algorithm is MGF1 with SHA-1.
bool maskIsMgf1WithSha1(const X509_ALGOR* mask) {
    if (mask == nullptr || OBJ_obj2nid(mask->algorithm) != NID_mgf1 || mask->parameter == nullptr ||
        mask->parameter->type != V_ASN1_SEQUENCE)
        return false;
    const ASN1_STRING* sequence = mask->parameter->value.sequence;
    const unsigned char* bytes = ASN1_STRING_get0_data(sequence);
    const std::unique_ptr<X509_ALGOR, decltype(&X509_ALGOR_free)> hash(
        d2i_X509_ALGOR(nullptr, &bytes, ASN1_STRING_length(sequence)), X509_ALGOR_free);
    return hash && OBJ_obj2nid(hash->algorithm) == NID_sha1;
}

// Whether RSASSA-PSS parameters, where the algorithm is that, leave out their DEFAULT values
// (SHA-1, MGF1 with SHA-1, salt length 20, trailer field 1): OpenSSL's template has them as
// OPTIONAL, so writing them back would not show it.
bool pssParametersLeaveOutDefaults(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* id = nullptr;
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(&id, &type, &value, algorithm);
    if (OBJ_obj2nid(id) != NID_rsassaPss || type != V_ASN1_SEQUENCE) return true;
    const auto* sequence = static_cast<const ASN1_STRING*>(value);
    const unsigned char* bytes = ASN1_STRING_get0_data(sequence);
    const std::unique_ptr<RSA_PSS_PARAMS, decltype(&RSA_PSS_PARAMS_free)> parameters(
        d2i_RSA_PSS_PARAMS(nullptr, &bytes, ASN1_STRING_length(sequence)), RSA_PSS_PARAMS_free);
    if (!parameters) return true;
    const auto isSha1 = [](const X509_ALGOR* hash) {
        return hash != nullptr && OBJ_obj2nid(hash->algorithm) == NID_sha1;
    };
    const auto is = [](const ASN1_INTEGER* number, long value) {
        return number != nullptr && ASN1_INTEGER_get(number) == value;
    };
    return !isSha1(parameters->hashAlgorithm) && !maskIsMgf1WithSha1(parameters->maskGenAlgorithm) &&
           !is(parameters->saltLength, 20) && !is(parameters->trailerField, 1);
}

// Whether NameConstraints leave out each GeneralSubtree's minimum 0, which OpenSSL's template
// has as OPTIONAL.
bool nameConstraintsLeaveOutDefaults(X509_EXTENSION* extension) {
    if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) != NID_name_constraints) return true;
    const std::unique_ptr<NAME_CONSTRAINTS, decltype(&NAME_CONSTRAINTS_free)> constraints(
        static_cast<NAME_CONSTRAINTS*>(X509V3_EXT_d2i(extension)), NAME_CONSTRAINTS_free);
    if (!constraints) return true;
    for (const STACK_OF(GENERAL_SUBTREE)* subtrees : {constraints->permittedSubtrees, constraints->excludedSubtrees})
        for (int i = 0; i < sk_GENERAL_SUBTREE_num(subtrees); ++i) {
            const ASN1_INTEGER* minimum = sk_GENERAL_SUBTREE_value(subtrees, i)->minimum;
            if (minimum != nullptr && ASN1_INTEGER_get(minimum) == 0) return false;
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

    if (!signedPartIsWellFormed(data, size)) return false;
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* outerAlgorithm = nullptr;
    X509_get0_signature(&signature, &outerAlgorithm, certificate.get());
    if (!pssParametersLeaveOutDefaults(outerAlgorithm) ||
        !pssParametersLeaveOutDefaults(X509_get0_tbs_sigalg(certificate.get())))
        return false;

    // Each extension's value is itself one DER item.
    for (int i = 0; i < X509_get_ext_count(certificate.get()); ++i) {
        X509_EXTENSION* extension = X509_get_ext(certificate.get(), i);
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
        if (!exactlyOneDerItem(ASN1_STRING_get0_data(value), static_cast<std::size_t>(ASN1_STRING_length(value))) ||
            !knownValueReencodes(extension, value) || !nameConstraintsLeaveOutDefaults(extension))
            return false;
    }
    return true;
}
