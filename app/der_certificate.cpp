#include "app/der_certificate.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

using Bytes = const unsigned char*;

bool allDigits(Bytes text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

bool anyContent(Bytes, std::size_t) { return true; }

bool booleanIsDer(Bytes content, std::size_t length) {
    return length == 1 && (content[0] == 0x00 || content[0] == 0xff);
}

// An INTEGER or ENUMERATED in its shortest form.
bool integerIsDer(Bytes content, std::size_t length) {
    return length == 1 ||
           (length > 1 && !(content[0] == 0x00 && content[1] < 0x80) && !(content[0] == 0xff && content[1] >= 0x80));
}

// 0-7 unused bits, all zero, none in an empty string.
bool bitStringIsDer(Bytes content, std::size_t length) {
    if (length == 0 || content[0] > 7) return false;
    const unsigned unused = content[0];
    return length == 1 ? unused == 0 : (content[length - 1] & ((1u << unused) - 1)) == 0;
}

bool nullIsDer(Bytes, std::size_t length) { return length == 0; }

// The subidentifiers of an OBJECT IDENTIFIER or a RELATIVE-OID: one at least, each in the
// fewest octets (none starts with 80), the last octet ending one.
bool subidentifiersAreDer(Bytes content, std::size_t length) {
    if (length == 0 || (content[length - 1] & 0x80) != 0) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (content[i] == 0x80 && (i == 0 || (content[i - 1] & 0x80) == 0)) return false;
    return true;
}

// A REAL as DER writes it: no octets for zero; one octet for the special values; a binary
// one in base 2 with the scale factor 0, the exponent in the fewest octets and the mantissa
// odd and in the fewest octets; a decimal one in ISO 6093's NR3 form without spaces, leading
// or trailing zeros or a plus sign, "+0" for a zero exponent.
bool realIsDer(Bytes content, std::size_t length) {
    if (length == 0) return true;
    const unsigned char first = content[0];
    if ((first & 0xc0) == 0x40) return length == 1 && first <= 0x43;
    if ((first & 0x80) != 0) {
        if ((first & 0x3c) != 0) return false;  // base 2, scale factor 0
        std::size_t at = 1;
        std::size_t exponentLength = (first & 0x03) + 1u;
        if (exponentLength == 4) {
            if (length < 2 || content[1] < 4) return false;
            exponentLength = content[1];
            at = 2;
        }
        if (length - at <= exponentLength) return false;  // the mantissa has one octet at least
        const Bytes exponent = content + at;
        if (exponentLength > 1 &&
            ((exponent[0] == 0x00 && exponent[1] < 0x80) || (exponent[0] == 0xff && exponent[1] >= 0x80)))
            return false;
        const Bytes mantissa = exponent + exponentLength;
        return mantissa[0] != 0 && (content[length - 1] & 1u) != 0;
    }
    if (first != 0x03) return false;  // NR3
    const Bytes text = content + 1, end = content + length;
    Bytes p = text;
    if (p != end && *p == '-') ++p;
    const Bytes digits = p;
    while (p != end && *p >= '0' && *p <= '9') ++p;
    if (p == digits || *digits == '0' || p[-1] == '0') return false;
    if (end - p < 3 || p[0] != '.' || p[1] != 'E') return false;
    p += 2;
    if (end - p == 2 && p[0] == '+' && p[1] == '0') return true;
    if (*p == '-') ++p;
    return p != end && *p != '0' && allDigits(p, static_cast<std::size_t>(end - p));
}

// BMPString and UniversalString: two and four octets a character.
bool bmpStringIsDer(Bytes, std::size_t length) { return length % 2 == 0; }
bool universalStringIsDer(Bytes, std::size_t length) { return length % 4 == 0; }

unsigned twoDigits(Bytes text) { return (text[0] - '0') * 10u + (text[1] - '0'); }

// Whether the digits MMDDHHMMSS after a year name a time there is: a month of the year, a day
// of the month, an hour, a minute and a second of a day (no leap second).
bool timeOfYearExists(unsigned year, Bytes text) {
    const unsigned month = twoDigits(text), day = twoDigits(text + 2);
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const unsigned days = month == 2                                              ? (leap ? 29 : 28)
                          : month == 4 || month == 6 || month == 9 || month == 11 ? 30
                                                                                  : 31;
    return month >= 1 && month <= 12 && day >= 1 && day <= days && twoDigits(text + 4) < 24 &&
           twoDigits(text + 6) < 60 && twoDigits(text + 8) < 60;
}

// UTCTime as DER writes it: YYMMDDHHMMSSZ, a time there is (YY from 50 in the 1900s).
bool utcTimeIsDer(Bytes text, std::size_t length) {
    if (length != 13 || !allDigits(text, 12) || text[12] != 'Z') return false;
    const unsigned year = twoDigits(text);
    return timeOfYearExists(year < 50 ? 2000 + year : 1900 + year, text + 2);
}

// GeneralizedTime as DER writes it: YYYYMMDDHHMMSS, a time there is, a fraction only when it
// is not zero and without trailing zeros, then Z.
bool generalizedTimeIsDer(Bytes text, std::size_t length) {
    if (length < 15 || !allDigits(text, 14) || text[length - 1] != 'Z' ||
        !timeOfYearExists(twoDigits(text) * 100 + twoDigits(text + 2), text + 4))
        return false;
    return length == 15 ||
           (length > 16 && text[14] == '.' && allDigits(text + 15, length - 16) && text[length - 2] != '0');
}

// The form DER gives a universal type, and whether a type of the number is there at all:
// end-of-contents belongs to indefinite lengths, 15 is reserved.
enum class Form { primitive, constructed, none };

struct UniversalType {
    Form form;
    bool (*content)(Bytes, std::size_t);  // of a primitive one
};

// Each universal type a one-octet tag can name, by its number. Which characters a string
// holds only a character-set check looks at, and that is no part of DER: a string type's
// content rule is its octets per character at most. A SET's elements are ordered by the walk.
constexpr UniversalType kUniversalTypes[31] = {
    {Form::none, nullptr},                    // 0 end-of-contents
    {Form::primitive, booleanIsDer},          // 1 BOOLEAN
    {Form::primitive, integerIsDer},          // 2 INTEGER
    {Form::primitive, bitStringIsDer},        // 3 BIT STRING
    {Form::primitive, anyContent},            // 4 OCTET STRING
    {Form::primitive, nullIsDer},             // 5 NULL
    {Form::primitive, subidentifiersAreDer},  // 6 OBJECT IDENTIFIER
    {Form::primitive, anyContent},            // 7 ObjectDescriptor
    {Form::constructed, nullptr},             // 8 EXTERNAL
    {Form::primitive, realIsDer},             // 9 REAL
    {Form::primitive, integerIsDer},          // 10 ENUMERATED
    {Form::constructed, nullptr},             // 11 EMBEDDED PDV
    {Form::primitive, anyContent},            // 12 UTF8String
    {Form::primitive, subidentifiersAreDer},  // 13 RELATIVE-OID
    {Form::primitive, anyContent},            // 14 TIME
    {Form::none, nullptr},                    // 15 reserved
    {Form::constructed, nullptr},             // 16 SEQUENCE
    {Form::constructed, nullptr},             // 17 SET
    {Form::primitive, anyContent},            // 18 NumericString
    {Form::primitive, anyContent},            // 19 PrintableString
    {Form::primitive, anyContent},            // 20 TeletexString
    {Form::primitive, anyContent},            // 21 VideotexString
    {Form::primitive, anyContent},            // 22 IA5String
    {Form::primitive, utcTimeIsDer},          // 23 UTCTime
    {Form::primitive, generalizedTimeIsDer},  // 24 GeneralizedTime
    {Form::primitive, anyContent},            // 25 GraphicString
    {Form::primitive, anyContent},            // 26 VisibleString
    {Form::primitive, anyContent},            // 27 GeneralString
    {Form::primitive, universalStringIsDer},  // 28 UniversalString
    {Form::constructed, nullptr},             // 29 CHARACTER STRING
    {Form::primitive, bmpStringIsDer},        // 30 BMPString
};

// Reads the header of the item at p, which must end by end, and leaves p at its content:
// false unless the tag and the length are as DER writes them and, for a universal type, its
// form and its content are those of kUniversalTypes. Items under the other classes get the
// tag and length rules only: their type is not in the bytes (an e-mail name, [1], is no
// BOOLEAN). A universal number from 31 up names no type a certificate or its extensions use.
bool readItem(Bytes& p, Bytes end, bool& constructed, std::size_t& length) {
    if (p == end) return false;
    const unsigned char tag = *p++;
    constructed = (tag & 0x20) != 0;
    const bool universal = (tag & 0xc0) == 0;
    const UniversalType* type = nullptr;
    if ((tag & 0x1f) == 0x1f) {
        // A tag number in several octets: only for numbers from 31 up, the first octet not empty.
        if (universal || p == end || *p == 0x80 || *p < 0x1f) return false;
        while (p != end && (*p & 0x80) != 0) ++p;
        if (p++ == end) return false;
    } else if (universal) {
        type = &kUniversalTypes[tag & 0x1f];
        if (type->form != (constructed ? Form::constructed : Form::primitive)) return false;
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
    return static_cast<std::size_t>(end - p) >= length &&
           (type == nullptr || type->content == nullptr || type->content(p, length));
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

// Whether an OBJECT IDENTIFIER's content octets are these.
bool isOid(const Item& id, const char* octets) {
    const std::size_t length = std::strlen(octets);
    return static_cast<std::size_t>(id.end - id.content) == length && std::memcmp(id.content, octets, length) == 0;
}

bool isConstructed(const Item& item) { return (item.tag & 0x20) != 0; }

// The universal types an attribute value may be, one bit a tag number.
constexpr std::uint32_t typeBit(unsigned number) { return 1u << number; }
constexpr std::uint32_t kUtf8 = typeBit(12), kNumeric = typeBit(18), kPrintable = typeBit(19), kTeletex = typeBit(20),
                        kIa5 = typeBit(22), kUniversal = typeBit(28), kBmp = typeBit(30);
constexpr std::uint32_t kDirectoryStrings = kTeletex | kPrintable | kUniversal | kUtf8 | kBmp;

// An attribute value is a string of a type every reader parses: a DirectoryString, a
// NumericString or an IA5String, whatever the attribute (a country as a UTF8String or an
// e-mail address as a PrintableString is a character-set matter, and every reader parses it).
// Go's crypto/x509 or python3-cryptography refuse the other types (a SEQUENCE, an INTEGER, a
// VideotexString; Go a UniversalString too, which the others parse). x500UniqueIdentifier's
// definition adds a BIT STRING.
constexpr std::uint32_t kAnyAttribute = kDirectoryStrings | kNumeric | kIa5;

// Whether an attribute's value is of a type the attribute may hold.
bool attributeValueHasItsType(const Item& type, const Item& value) {
    const unsigned number = value.tag & 0x1f;
    if ((value.tag & 0xe0) != 0 || number == 0x1f) return false;  // universal and primitive, one octet
    const std::uint32_t types = kAnyAttribute | (isOid(type, "\x55\x04\x2d") ? typeBit(3) : 0u);
    return (types & typeBit(number)) != 0;
}

// Whether an RDN holds one value at least, each of a type its attribute may hold.
bool rdnIsWellFormed(const Item& rdn) {
    if (!isConstructed(rdn) || rdn.content == rdn.end) return false;
    for (Bytes p = rdn.content; p != rdn.end;) {
        const Item attribute = nextItem(p, rdn.end);
        if (!isConstructed(attribute)) return false;
        Bytes q = attribute.content;
        const Item type = nextItem(q, attribute.end);
        if (q == attribute.end || !attributeValueHasItsType(type, nextItem(q, attribute.end))) return false;
    }
    return true;
}

// What the walk holds a field inside a known extension to, from X.509's ASN.1 module: an
// implicitly tagged field to the rules of its universal type, as the walk holds an item under
// that type's own tag; a Name wherever it stands to the subject's rules; an INTEGER (0..MAX)
// to its range.
enum class Shape : unsigned char {
    any,         // the walk's rules only
    implicit,    // a primitive item with the content rule of `universal`
    count,       // an INTEGER (0..MAX)
    rdn,         // a RelativeDistinguishedName
    sequence,    // `fields` in their order, each there or not
    choice,      // one of `fields`
    sequenceOf,  // each element an `element`
    explicitOf,  // one `element` inside
};

struct Syntax;

struct Field {
    unsigned char tag;  // 0: any tag (an untagged CHOICE)
    const Syntax* syntax;
};

struct Syntax {
    Shape shape;
    unsigned char universal = 0;
    std::span<const Field> fields = {};
    const Syntax* element = nullptr;
};

bool holds(const Syntax& syntax, const Item& item);

// Whether the items of a constructed item are the fields in their order.
bool fieldsHold(std::span<const Field> fields, const Item& item) {
    std::size_t next = 0;
    for (Bytes p = item.content; p != item.end;) {
        const Item child = nextItem(p, item.end);
        while (next < fields.size() && fields[next].tag != 0 && fields[next].tag != child.tag) ++next;
        if (next == fields.size() || !holds(*fields[next++].syntax, child)) return false;
    }
    return true;
}

bool holds(const Syntax& syntax, const Item& item) {
    const std::size_t length = static_cast<std::size_t>(item.end - item.content);
    switch (syntax.shape) {
    case Shape::any:
        return true;
    case Shape::implicit: {
        const UniversalType& type = kUniversalTypes[syntax.universal];
        return !isConstructed(item) && (type.content == nullptr || type.content(item.content, length));
    }
    case Shape::count:
        return !isConstructed(item) && integerIsDer(item.content, length) && item.content[0] < 0x80;
    case Shape::rdn:
        return rdnIsWellFormed(item);
    case Shape::choice:
        for (const Field& field : syntax.fields)
            if (field.tag == item.tag) return holds(*field.syntax, item);
        return false;
    default:
        break;
    }
    if (!isConstructed(item)) return false;
    if (syntax.shape == Shape::sequence) return fieldsHold(syntax.fields, item);
    Bytes p = item.content;
    if (syntax.shape == Shape::explicitOf)
        return p != item.end && holds(*syntax.element, nextItem(p, item.end)) && p == item.end;
    while (p != item.end)
        if (!holds(*syntax.element, nextItem(p, item.end))) return false;
    return true;
}

constexpr Syntax kAny{Shape::any};
constexpr Syntax kBitString{Shape::implicit, 3}, kOctetString{Shape::implicit, 4},
    kObjectIdentifier{Shape::implicit, 6}, kInteger{Shape::implicit, 2}, kIa5String{Shape::implicit, 22},
    kGeneralizedTime{Shape::implicit, 24}, kCount{Shape::count};
constexpr Syntax kRdn{Shape::rdn};
constexpr Syntax kName{Shape::sequenceOf, 0, {}, &kRdn};
constexpr Syntax kExplicitName{Shape::explicitOf, 0, {}, &kName};
constexpr Field kDirectoryStringChoices[] = {{0x14, &kAny}, {0x13, &kAny}, {0x1c, &kAny}, {0x0c, &kAny}, {0x1e, &kAny}};
constexpr Syntax kDirectoryString{Shape::choice, 0, kDirectoryStringChoices};
constexpr Syntax kExplicitDirectoryString{Shape::explicitOf, 0, {}, &kDirectoryString};
constexpr Field kEdiPartyNameFields[] = {{0xa0, &kExplicitDirectoryString}, {0xa1, &kExplicitDirectoryString}};
constexpr Syntax kEdiPartyName{Shape::sequence, 0, kEdiPartyNameFields};
// otherName, rfc822Name, dNSName, x400Address, directoryName, ediPartyName,
// uniformResourceIdentifier, iPAddress, registeredID.
constexpr Field kGeneralNameChoices[] = {{0xa0, &kAny},       {0x81, &kIa5String},    {0x82, &kIa5String},
                                         {0xa3, &kAny},       {0xa4, &kExplicitName}, {0xa5, &kEdiPartyName},
                                         {0x86, &kIa5String}, {0x87, &kOctetString},  {0x88, &kObjectIdentifier}};
constexpr Syntax kGeneralName{Shape::choice, 0, kGeneralNameChoices};
constexpr Syntax kGeneralNames{Shape::sequenceOf, 0, {}, &kGeneralName};
constexpr Field kAuthorityKeyIdentifierFields[] = {{0x80, &kOctetString}, {0xa1, &kGeneralNames}, {0x82, &kInteger}};
constexpr Syntax kAuthorityKeyIdentifier{Shape::sequence, 0, kAuthorityKeyIdentifierFields};
constexpr Field kDistributionPointNameChoices[] = {{0xa0, &kGeneralNames}, {0xa1, &kRdn}};
constexpr Syntax kDistributionPointName{Shape::choice, 0, kDistributionPointNameChoices};
constexpr Syntax kExplicitDistributionPointName{Shape::explicitOf, 0, {}, &kDistributionPointName};
constexpr Field kDistributionPointFields[] = {
    {0xa0, &kExplicitDistributionPointName}, {0x81, &kBitString}, {0xa2, &kGeneralNames}};
constexpr Syntax kDistributionPoint{Shape::sequence, 0, kDistributionPointFields};
constexpr Syntax kDistributionPoints{Shape::sequenceOf, 0, {}, &kDistributionPoint};
constexpr Field kAccessDescriptionFields[] = {{0x06, &kAny}, {0, &kGeneralName}};
constexpr Syntax kAccessDescription{Shape::sequence, 0, kAccessDescriptionFields};
constexpr Syntax kAccessDescriptions{Shape::sequenceOf, 0, {}, &kAccessDescription};
constexpr Field kGeneralSubtreeFields[] = {{0, &kGeneralName}, {0x80, &kCount}, {0x81, &kCount}};
constexpr Syntax kGeneralSubtree{Shape::sequence, 0, kGeneralSubtreeFields};
constexpr Syntax kGeneralSubtrees{Shape::sequenceOf, 0, {}, &kGeneralSubtree};
constexpr Field kNameConstraintsFields[] = {{0xa0, &kGeneralSubtrees}, {0xa1, &kGeneralSubtrees}};
constexpr Syntax kNameConstraints{Shape::sequence, 0, kNameConstraintsFields};
constexpr Field kPrivateKeyUsagePeriodFields[] = {{0x80, &kGeneralizedTime}, {0x81, &kGeneralizedTime}};
constexpr Syntax kPrivateKeyUsagePeriod{Shape::sequence, 0, kPrivateKeyUsagePeriodFields};
constexpr Field kPolicyConstraintsFields[] = {{0x80, &kCount}, {0x81, &kCount}};
constexpr Syntax kPolicyConstraints{Shape::sequence, 0, kPolicyConstraintsFields};
constexpr Field kBasicConstraintsFields[] = {{0x01, &kAny}, {0x02, &kCount}};
constexpr Syntax kBasicConstraints{Shape::sequence, 0, kBasicConstraintsFields};
constexpr Field kProxyCertInfoFields[] = {{0x02, &kCount}, {0x30, &kAny}};
constexpr Syntax kProxyCertInfo{Shape::sequence, 0, kProxyCertInfoFields};

// The syntax of each known extension type that holds names, implicitly tagged fields or
// ranges; the others are decoded by OpenSSL and walked.
struct ExtensionSyntax {
    int nid;
    const Syntax* syntax;
};
constexpr ExtensionSyntax kExtensionSyntaxes[] = {
    {NID_subject_alt_name, &kGeneralNames},
    {NID_issuer_alt_name, &kGeneralNames},
    {NID_authority_key_identifier, &kAuthorityKeyIdentifier},
    {NID_crl_distribution_points, &kDistributionPoints},
    {NID_freshest_crl, &kDistributionPoints},
    {NID_info_access, &kAccessDescriptions},
    {NID_sinfo_access, &kAccessDescriptions},
    {NID_name_constraints, &kNameConstraints},
    {NID_private_key_usage_period, &kPrivateKeyUsagePeriod},
    {NID_policy_constraints, &kPolicyConstraints},
    {NID_inhibit_any_policy, &kCount},
    {NID_basic_constraints, &kBasicConstraints},
    {NID_proxyCertInfo, &kProxyCertInfo},
};

bool extensionValueHoldsItsSyntax(int nid, Bytes value, std::size_t size) {
    for (const ExtensionSyntax& known : kExtensionSyntaxes) {
        if (known.nid != nid) continue;
        Bytes p = value;
        return holds(*known.syntax, nextItem(p, value + size));
    }
    return true;
}

// What an AlgorithmIdentifier's parameters may be, by algorithm, as each algorithm's module
// defines them and strict readers parse them.
enum class Parameters : unsigned char { absent, absentOrNull, null, pss, absentOrSequence, curve };

// What a key's bits are, or that the algorithm is a signature algorithm.
enum class Key : unsigned char { none, rsa, ec, dsa, other };

struct AlgorithmSyntax {
    const char* oid;  // content octets
    Parameters parameters;
    Key key = Key::none;
};

// RSA PKCS #1 v1.5 signatures: NULL or absent (RFC 4055); rsaEncryption keys: NULL (Go's
// crypto/x509 refuses them without); RSASSA-PSS: its parameters in a signature, there or not
// in a key; ECDSA and DSA signatures: absent, and NULL as some authorities write it and every
// reader parses it; EC keys: a named or an explicit curve, not the implicit one (NULL) nor
// none (that Go's crypto/x509 and python3-cryptography take no explicit curve is theirs to
// lift); EdDSA and the X25519/X448 keys: absent (RFC 8410); DSA keys: Dss-Parms or inherited.
const AlgorithmSyntax kAlgorithmSyntaxes[] = {
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", Parameters::null, Key::rsa},      // rsaEncryption
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a", Parameters::pss, Key::rsa},       // RSASSA-PSS
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x02", Parameters::absentOrNull},        // md2WithRSAEncryption
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x04", Parameters::absentOrNull},        // md5WithRSAEncryption
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x05", Parameters::absentOrNull},        // sha1WithRSAEncryption
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", Parameters::absentOrNull},        // sha256WithRSAEncryption
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0c", Parameters::absentOrNull},        // sha384WithRSAEncryption
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0d", Parameters::absentOrNull},        // sha512WithRSAEncryption
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0e", Parameters::absentOrNull},        // sha224WithRSAEncryption
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0f", Parameters::absentOrNull},        // sha512-224WithRSAEncryption
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x10", Parameters::absentOrNull},        // sha512-256WithRSAEncryption
    {"\x60\x86\x48\x01\x65\x03\x04\x03\x0d", Parameters::absentOrNull},        // sha3-224 with RSA
    {"\x60\x86\x48\x01\x65\x03\x04\x03\x0e", Parameters::absentOrNull},        // sha3-256 with RSA
    {"\x60\x86\x48\x01\x65\x03\x04\x03\x0f", Parameters::absentOrNull},        // sha3-384 with RSA
    {"\x60\x86\x48\x01\x65\x03\x04\x03\x10", Parameters::absentOrNull},        // sha3-512 with RSA
    {"\x2a\x86\x48\xce\x3d\x04\x01", Parameters::absentOrNull},                // ecdsa-with-SHA1
    {"\x2a\x86\x48\xce\x3d\x04\x03\x01", Parameters::absentOrNull},            // ecdsa-with-SHA224
    {"\x2a\x86\x48\xce\x3d\x04\x03\x02", Parameters::absentOrNull},            // ecdsa-with-SHA256
    {"\x2a\x86\x48\xce\x3d\x04\x03\x03", Parameters::absentOrNull},            // ecdsa-with-SHA384
    {"\x2a\x86\x48\xce\x3d\x04\x03\x04", Parameters::absentOrNull},            // ecdsa-with-SHA512
    {"\x2a\x86\x48\xce\x3d\x02\x01", Parameters::curve, Key::ec},              // id-ecPublicKey
    {"\x2b\x65\x6e", Parameters::absent, Key::other},                          // X25519
    {"\x2b\x65\x6f", Parameters::absent, Key::other},                          // X448
    {"\x2b\x65\x70", Parameters::absent, Key::other},                          // Ed25519
    {"\x2b\x65\x71", Parameters::absent, Key::other},                          // Ed448
    {"\x2a\x86\x48\xce\x38\x04\x01", Parameters::absentOrSequence, Key::dsa},  // id-dsa
    {"\x2a\x86\x48\xce\x38\x04\x03", Parameters::absentOrNull},                // id-dsa-with-sha1
    {"\x60\x86\x48\x01\x65\x03\x04\x03\x01", Parameters::absentOrNull},        // id-dsa-with-sha224
    {"\x60\x86\x48\x01\x65\x03\x04\x03\x02", Parameters::absentOrNull},        // id-dsa-with-sha256
};

// The algorithm of an AlgorithmIdentifier in kAlgorithmSyntaxes, or null; `absent` and
// `parameters` its parameters.
const AlgorithmSyntax* algorithmOf(const Item& algorithm, bool& absent, Item& parameters) {
    Bytes p = algorithm.content;
    const Item id = nextItem(p, algorithm.end);
    absent = p == algorithm.end;
    if (!absent) parameters = nextItem(p, algorithm.end);
    for (const AlgorithmSyntax& syntax : kAlgorithmSyntaxes)
        if (isOid(id, syntax.oid)) return &syntax;
    return nullptr;
}

// Whether an AlgorithmIdentifier's parameters are as its algorithm defines them, in a
// signature algorithm or, `key`, the subject's key's; any for an algorithm the table does
// not know.
bool algorithmParametersAreWellFormed(const Item& algorithm, bool key) {
    constexpr unsigned char kNull = 0x05, kSequence = 0x30, kOid = 0x06;
    bool absent = true;
    Item parameters{};
    const AlgorithmSyntax* syntax = algorithmOf(algorithm, absent, parameters);
    if (syntax == nullptr) return true;
    switch (syntax->parameters) {
    case Parameters::absent:
        return absent;
    case Parameters::absentOrNull:
        return absent || parameters.tag == kNull;
    case Parameters::null:
        return !absent && parameters.tag == kNull;
    case Parameters::pss:
        return key ? absent || parameters.tag == kSequence : !absent && parameters.tag == kSequence;
    case Parameters::absentOrSequence:
        return absent || parameters.tag == kSequence;
    case Parameters::curve:
        return !absent && (parameters.tag == kOid || parameters.tag == kSequence);
    }
    return false;
}

// Whether an RSA key's bits (after the unused-bits octet) are an RSAPublicKey: one item in DER,
// of two positive INTEGERs.
bool rsaKeyIsWellFormed(const Item& bits) {
    constexpr unsigned char kSequence = 0x30, kInteger = 0x02;
    const Bytes key = bits.content + 1;
    const std::size_t size = static_cast<std::size_t>(bits.end - key);
    if (!exactlyOneDerItem(key, size) || *key != kSequence) return false;
    Bytes p = key;
    const Item sequence = nextItem(p, key + size);
    p = sequence.content;
    for (int i = 0; i < 2; ++i) {
        if (p == sequence.end) return false;
        const Item number = nextItem(p, sequence.end);
        if (number.tag != kInteger || number.content[0] >= 0x80 ||
            (number.end - number.content == 1 && number.content[0] == 0))
            return false;
    }
    return p == sequence.end;
}

// Whether the subject's key has the parameters its algorithm defines and, where the algorithm
// is a key's one of kAlgorithmSyntaxes, is a key OpenSSL decodes (`decoded`; a DSA key that
// inherits its parameters from its issuer cannot be decoded alone) in bits of whole octets:
// an RSA key's an RSAPublicKey in DER, an EC key's a point other than the point at infinity.
bool subjectKeyIsWellFormed(const Item& subjectKey, bool decoded) {
    Bytes p = subjectKey.content;
    const Item algorithm = nextItem(p, subjectKey.end);
    const Item bits = nextItem(p, subjectKey.end);
    bool absent = true;
    Item parameters{};
    const AlgorithmSyntax* syntax = algorithmOf(algorithm, absent, parameters);
    if (!algorithmParametersAreWellFormed(algorithm, true)) return false;
    if (syntax == nullptr) return true;
    if (!(decoded || (syntax->key == Key::dsa && absent)) || bits.content[0] != 0) return false;
    switch (syntax->key) {
    case Key::rsa:
        return rsaKeyIsWellFormed(bits);
    case Key::ec:
        return bits.end - bits.content >= 2 && bits.content[1] != 0x00;
    default:
        return true;
    }
}

// Whether the signed part has the structure X.509 readers check as they parse, and leaves
// out the DEFAULT values that are its own: version v1 and an extension's critical FALSE.
// The version is v2 or v3 when written, unique identifiers (primitive BIT STRINGs under
// OpenSSL's implicit tags, which it would also read constructed) are there in v2 and v3 only,
// extensions in v3 only; the signature algorithm inside is the one outside, both algorithms'
// parameters are as the algorithm defines them, both names have a Name's syntax (kName) and
// the validity's GeneralizedTimes have no fraction.
// Called on a certificate OpenSSL has read, so the fields are there; the subject's key as in
// subjectKeyIsWellFormed.
bool signedPartIsWellFormed(Bytes data, std::size_t size, const X509* decoded) {
    constexpr unsigned char kVersion = 0xa0, kIssuerUniqueId = 0x81, kSubjectUniqueId = 0x82, kExtensions = 0xa3,
                            kGeneralizedTime = 0x18;
    constexpr std::size_t kGeneralizedTimeLength = 15;  // YYYYMMDDHHMMSSZ
    constexpr int kV1 = 0, kV2 = 1, kV3 = 2;
    Bytes p = data;
    const Item certificate = nextItem(p, data + size);
    p = certificate.content;
    const Item tbs = nextItem(p, certificate.end);
    const Item outerAlgorithm = nextItem(p, certificate.end);
    Bytes q = tbs.content;
    Item field = nextItem(q, tbs.end);
    int version = kV1;
    if (field.tag == kVersion) {
        Bytes r = field.content;
        const Item number = nextItem(r, field.end);
        if (number.end - number.content != 1 || (number.content[0] != kV2 && number.content[0] != kV3)) return false;
        version = number.content[0];
        nextItem(q, tbs.end);  // the serial number
    }
    if (!sameItem(nextItem(q, tbs.end), outerAlgorithm) || !algorithmParametersAreWellFormed(outerAlgorithm, false) ||
        !holds(kName, nextItem(q, tbs.end)))
        return false;
    const Item validity = nextItem(q, tbs.end);
    for (Bytes r = validity.content; r != validity.end;) {
        const Item time = nextItem(r, validity.end);
        if (time.tag == kGeneralizedTime && time.end - time.content != kGeneralizedTimeLength) return false;
    }
    if (!holds(kName, nextItem(q, tbs.end))) return false;
    if (!subjectKeyIsWellFormed(nextItem(q, tbs.end), X509_get0_pubkey(decoded) != nullptr)) return false;
    while (q != tbs.end) {
        field = nextItem(q, tbs.end);
        if (field.tag != kExtensions) {
            if ((field.tag != kIssuerUniqueId && field.tag != kSubjectUniqueId) || version == kV1 ||
                !bitStringIsDer(field.content, static_cast<std::size_t>(field.end - field.content)))
                return false;
            continue;
        }
        Bytes r = field.content;
        const Item extensions = nextItem(r, field.end);
        if (version != kV3 || !eachExtensionOnce(extensions)) return false;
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

struct OpenSslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using Encoding = std::unique_ptr<unsigned char, OpenSslFree>;

bool sameBytes(const Encoding& encoding, int length, Bytes bytes, std::size_t size) {
    return encoding && length >= 0 && static_cast<std::size_t>(length) == size &&
           std::memcmp(encoding.get(), bytes, size) == 0;
}

// The value of an extension OpenSSL knows, as it decodes it; null when it cannot.
class DecodedExtension {
public:
    explicit DecodedExtension(X509_EXTENSION* extension)
        : method_(X509V3_EXT_get(extension)), value_(method_ != nullptr ? X509V3_EXT_d2i(extension) : nullptr) {}
    ~DecodedExtension() {
        if (value_ == nullptr) return;
        if (method_->it != nullptr) {
            ASN1_item_free(static_cast<ASN1_VALUE*>(value_), ASN1_ITEM_ptr(method_->it));
        } else {
            method_->ext_free(value_);
        }
    }
    DecodedExtension(const DecodedExtension&) = delete;
    DecodedExtension& operator=(const DecodedExtension&) = delete;

    bool known() const { return method_ != nullptr; }
    template <typename T>
    const T* as() const {
        return static_cast<const T*>(value_);
    }

    // Whether OpenSSL writes the value back as received: a DEFAULT value written out, or an
    // implicitly tagged field in another form than its template's, is not.
    bool reencodesAs(const ASN1_OCTET_STRING* value) const {
        if (value_ == nullptr) return false;
        unsigned char* out = nullptr;
        int length = -1;
        if (method_->it != nullptr) {
            length = ASN1_item_i2d(static_cast<ASN1_VALUE*>(value_), &out, ASN1_ITEM_ptr(method_->it));
        } else if (method_->i2d != nullptr && (length = method_->i2d(value_, nullptr)) > 0) {
            out = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<std::size_t>(length)));
            unsigned char* next = out;
            if (out == nullptr || method_->i2d(value_, &next) != length) length = -1;
        }
        const Encoding encoding(out);
        return sameBytes(encoding, length, ASN1_STRING_get0_data(value),
                         static_cast<std::size_t>(ASN1_STRING_length(value)));
    }

private:
    const X509V3_EXT_METHOD* method_;
    void* value_;
};

// Whether an iPAddress name holds an IPv4 or IPv6 address, or in a name constraint an
// address and its mask; other names pass.
bool addressHasItsLength(const GENERAL_NAME* name, bool constraint) {
    if (name == nullptr || name->type != GEN_IPADD) return true;
    const int length = ASN1_STRING_length(name->d.iPAddress);
    return constraint ? length == 8 || length == 32 : length == 4 || length == 16;
}

bool addressesHaveTheirLength(const GENERAL_NAMES* names) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i)
        if (!addressHasItsLength(sk_GENERAL_NAME_value(names, i), false)) return false;
    return true;
}

// Whether an iPAddress constraint's mask, its second half, is ones and then zeros.
bool maskIsContiguous(const GENERAL_NAME* name) {
    if (name == nullptr || name->type != GEN_IPADD) return true;
    const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
    const int length = ASN1_STRING_length(name->d.iPAddress);
    bool zeros = false;
    for (int i = length / 2; i < length; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const bool one = (bytes[i] >> bit & 1) != 0;
            if (one && zeros) return false;
            zeros = zeros || !one;
        }
    return true;
}

// Whether NameConstraints have a subtree list, none that is there but empty, each base of a
// length its form allows, an iPAddress mask that is contiguous, and no GeneralSubtree with its
// minimum 0, a DEFAULT that OpenSSL's template has as OPTIONAL.
bool nameConstraintsAreWellFormed(const NAME_CONSTRAINTS* constraints) {
    if (constraints->permittedSubtrees == nullptr && constraints->excludedSubtrees == nullptr) return false;
    for (const STACK_OF(GENERAL_SUBTREE)* subtrees : {constraints->permittedSubtrees, constraints->excludedSubtrees}) {
        if (subtrees != nullptr && sk_GENERAL_SUBTREE_num(subtrees) == 0) return false;
        for (int i = 0; i < sk_GENERAL_SUBTREE_num(subtrees); ++i) {
            const GENERAL_SUBTREE* subtree = sk_GENERAL_SUBTREE_value(subtrees, i);
            if (!addressHasItsLength(subtree->base, true) || !maskIsContiguous(subtree->base) ||
                (subtree->minimum != nullptr && ASN1_INTEGER_get(subtree->minimum) == 0))
                return false;
        }
    }
    return true;
}

// Whether the rules strict readers apply inside the extension types OpenSSL knows hold: the
// lengths of iPAddress names wherever a type holds names, an AuthorityKeyIdentifier's issuer
// and serial number together, a distribution point with a name or a CRL issuer, NameConstraints'
// own rules, PolicyConstraints with a field, a pathLenConstraint only with cA TRUE.
bool knownValueIsWellFormed(int nid, const DecodedExtension& value) {
    switch (nid) {
    case NID_subject_alt_name:
    case NID_issuer_alt_name:
        return addressesHaveTheirLength(value.as<GENERAL_NAMES>());
    case NID_authority_key_identifier: {
        const AUTHORITY_KEYID* identifier = value.as<AUTHORITY_KEYID>();
        return (identifier->issuer == nullptr) == (identifier->serial == nullptr) &&
               addressesHaveTheirLength(identifier->issuer);
    }
    case NID_crl_distribution_points:
    case NID_freshest_crl: {
        const auto* points = value.as<CRL_DIST_POINTS>();
        for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
            const DIST_POINT* point = sk_DIST_POINT_value(points, i);
            if ((point->distpoint == nullptr && point->CRLissuer == nullptr) ||
                (point->distpoint != nullptr && point->distpoint->type == 0 &&
                 !addressesHaveTheirLength(point->distpoint->name.fullname)) ||
                !addressesHaveTheirLength(point->CRLissuer))
                return false;
        }
        return true;
    }
    case NID_info_access:
    case NID_sinfo_access: {
        const auto* descriptions = value.as<AUTHORITY_INFO_ACCESS>();
        for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(descriptions); ++i)
            if (!addressHasItsLength(sk_ACCESS_DESCRIPTION_value(descriptions, i)->location, false)) return false;
        return true;
    }
    case NID_name_constraints:
        return nameConstraintsAreWellFormed(value.as<NAME_CONSTRAINTS>());
    case NID_policy_constraints: {
        const POLICY_CONSTRAINTS* constraints = value.as<POLICY_CONSTRAINTS>();
        return constraints->requireExplicitPolicy != nullptr || constraints->inhibitPolicyMapping != nullptr;
    }
    case NID_basic_constraints: {
        const BASIC_CONSTRAINTS* constraints = value.as<BASIC_CONSTRAINTS>();
        return constraints->pathlen == nullptr || constraints->ca != 0;
    }
    default:
        return true;
    }
}

// Whether an extension of a type OpenSSL knows decodes as that type, is written back by
// OpenSSL byte for byte, holds its syntax (kExtensionSyntaxes) and the rules strict readers
// apply inside it. Another has the rules of the walk only.
bool knownExtensionIsWellFormed(X509_EXTENSION* extension) {
    const DecodedExtension value(extension);
    if (!value.known()) return true;
    const ASN1_OCTET_STRING* bytes = X509_EXTENSION_get_data(extension);
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
    return value.reencodesAs(bytes) &&
           extensionValueHoldsItsSyntax(nid, ASN1_STRING_get0_data(bytes),
                                        static_cast<std::size_t>(ASN1_STRING_length(bytes))) &&
           knownValueIsWellFormed(nid, value);
}

}  // namespace

bool isDerCertificate(const unsigned char* data, std::size_t size) {
    if (!exactlyOneDerItem(data, size)) return false;
    Bytes next = data;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &next, static_cast<long>(size)),
                                                            X509_free);
    if (!certificate || next != data + size) return false;

    if (!signedPartIsWellFormed(data, size, certificate.get())) return false;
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
            !knownExtensionIsWellFormed(extension))
            return false;
    }
    return true;
}
