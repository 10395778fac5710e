// Names of a certificate as text: attributes by identifier, the e-mail name and the whole
// name in CryptoAPI's string forms. Text is UTF-8, the code page of this port.
#include "wincrypt.h"

#include "platform/utf8.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One attribute of a distinguished name. oid holds the identifier in dotted-number form, or is
// empty when oidText fails. value holds the value as UTF-8 text from valueText.
struct Attribute {
    std::string oid;
    std::string value;
};
// RDNs in encoded order, each with its attributes in encoded order.
using ParsedName = std::vector<std::vector<Attribute>>;

// These deleters let unique_ptr free the OpenSSL objects decoded here on every return path.
struct NameFree {
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

// Passing 1 as the last argument to OBJ_obj2txt gives the dotted-number form and never a short
// name, so results compare directly with the szOID strings. A length of 256 or more means the text
// was cut to fit, so an empty string is returned instead of a wrong identifier.
std::string oidText(const ASN1_OBJECT* object) {
    char buffer[256];
    const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    if (length <= 0 || length >= static_cast<int>(sizeof buffer)) return std::string();
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Writes two uppercase hex digits per byte with no separators; for example, the bytes 0x0A 0xFF
// give "0AFF".
std::string hexText(const unsigned char* bytes, int count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

// String types become UTF-8; anything else is shown as hexadecimal, as CryptoAPI does.
// CryptoAPI reads a T61String as UTF-8 when it is valid UTF-8, else byte by byte.
std::string valueText(const ASN1_STRING* value) {
    const unsigned char* bytes = ASN1_STRING_get0_data(value);
    const int count = ASN1_STRING_length(value);
    // A T61String that is already valid UTF-8 is copied as it is. Otherwise ASN1_STRING_to_UTF8
    // would read it one character per byte and turn each byte of a multi-byte sequence into its
    // own character.
    if (ASN1_STRING_type(value) == V_ASN1_T61STRING &&
        platform::isUtf8(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count))))
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    // A failed conversion leaves an error on OpenSSL's queue. It is cleared so later calls do not
    // see it, and the raw content bytes are then shown as hex.
    if (length < 0) {
        ERR_clear_error();
        return hexText(bytes, count);
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    // The buffer filled by ASN1_STRING_to_UTF8 belongs to the caller, so it is freed once copied.
    OPENSSL_free(utf8);
    return text;
}

// Groups entries into RDNs by comparing each entry's set index with the previous one. Set values
// 0, 1, 1, 2 give three RDNs of sizes 1, 2 and 1; the attributes of a multi-valued RDN share one
// index.
ParsedName parseName(const X509_NAME* name) {
    ParsedName parsed;
    int currentSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int set = X509_NAME_ENTRY_set(entry);
        if (parsed.empty() || set != currentSet) {
            parsed.emplace_back();
            currentSet = set;
        }
        parsed.back().push_back(
            Attribute{oidText(X509_NAME_ENTRY_get_object(entry)), valueText(X509_NAME_ENTRY_get_data(entry))});
    }
    return parsed;
}

NamePtr decodeName(const CERT_NAME_BLOB& blob) {
    // A missing or empty blob yields null, just as a decode failure does. CertNameToStrA reports
    // that as CRYPT_E_ASN1_BADTAG, while certificateName moves on to the alternative names.
    if (blob.pbData == nullptr || blob.cbData == 0) return nullptr;
    const unsigned char* cursor = blob.pbData;
    NamePtr name(d2i_X509_NAME(nullptr, &cursor, static_cast<long>(blob.cbData)));
    // The error queue is cleared whether decoding succeeded or not, so no d2i error outlives this
    // call.
    ERR_clear_error();
    return name;
}

// Linear search for the first extension whose identifier matches exactly; returns null when there
// is none.
const CERT_EXTENSION* findExtension(const CERT_INFO& info, const char* oid) {
    for (DWORD i = 0; i < info.cExtension; ++i)
        if (info.rgExtension[i].pszObjId != nullptr && std::strcmp(info.rgExtension[i].pszObjId, oid) == 0)
            return &info.rgExtension[i];
    return nullptr;
}

// The subject's (or with the issuer flag the issuer's) alternative names.
GeneralNamesPtr alternativeNames(const CERT_INFO& info, bool issuer) {
    // The szOID constant is tried before the dotted identifier listed after it. An extension that
    // is absent, has no data or fails to decode moves on to the next one, so the first that
    // decodes wins.
    const char* const subjectOids[] = {szOID_SUBJECT_ALT_NAME2, "2.5.29.7"};
    const char* const issuerOids[] = {szOID_ISSUER_ALT_NAME2, "2.5.29.8"};
    for (const char* oid : issuer ? issuerOids : subjectOids) {
        const CERT_EXTENSION* extension = findExtension(info, oid);
        if (extension == nullptr || extension->Value.pbData == nullptr) continue;
        const unsigned char* cursor = extension->Value.pbData;
        GeneralNamesPtr names(d2i_GENERAL_NAMES(nullptr, &cursor, static_cast<long>(extension->Value.cbData)));
        ERR_clear_error();
        if (names) return names;
    }
    return nullptr;
}

// The name to read: the certificate's own, or when that is empty, the first directory name
// among its alternative names.
ParsedName certificateName(const CERT_INFO& info, bool issuer) {
    ParsedName parsed;
    // An issuer or subject that is empty or fails to decode leaves parsed empty, so the lookup
    // falls through to the alternative names.
    if (NamePtr name = decodeName(issuer ? info.Issuer : info.Subject)) parsed = parseName(name.get());
    if (!parsed.empty()) return parsed;
    if (GeneralNamesPtr names = alternativeNames(info, issuer)) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
            const GENERAL_NAME* general = sk_GENERAL_NAME_value(names.get(), i);
            // Only the first directory name is used. If the alternative names hold none, the empty
            // result is returned.
            if (general->type == GEN_DIRNAME) return parseName(general->d.directoryName);
        }
    }
    return parsed;
}

// The first value of the attribute in the name's order; empty when there is none.
std::string firstAttribute(const ParsedName& name, const char* oid) {
    // The search runs RDN by RDN in encoded order, so with two CN attributes the one encoded first
    // is returned. An empty value and a missing attribute give the same result.
    for (const auto& rdn : name)
        for (const Attribute& attribute : rdn)
            if (attribute.oid == oid) return attribute.value;
    return std::string();
}

std::string emailName(const CERT_INFO& info, bool issuer) {
    // An e-mail entry in the alternative names wins over the e-mail attribute of the name. The
    // fallback reads only the certificate's own name and, unlike certificateName, never a
    // directory name from the alternatives.
    if (GeneralNamesPtr names = alternativeNames(info, issuer)) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
            const GENERAL_NAME* general = sk_GENERAL_NAME_value(names.get(), i);
            if (general->type == GEN_EMAIL) return valueText(general->d.rfc822Name);
        }
    }
    NamePtr name = decodeName(issuer ? info.Issuer : info.Subject);
    if (!name) return std::string();
    return firstAttribute(parseName(name.get()), szOID_RSA_emailAddr);
}

// Key names of CERT_X500_NAME_STR.
const char* x500Key(const std::string& oid) {
    // Identifiers not listed here are written by nameText as "OID." followed by the dotted number.
    static const struct {
        const char* oid;
        const char* key;
    } keys[] = {
        {szOID_COMMON_NAME, "CN"},
        {szOID_SUR_NAME, "SN"},
        {szOID_DEVICE_SERIAL_NUMBER, "SERIALNUMBER"},
        {szOID_COUNTRY_NAME, "C"},
        {szOID_LOCALITY_NAME, "L"},
        {szOID_STATE_OR_PROVINCE_NAME, "S"},
        {szOID_STREET_ADDRESS, "STREET"},
        {szOID_ORGANIZATION_NAME, "O"},
        {szOID_ORGANIZATIONAL_UNIT_NAME, "OU"},
        {szOID_TITLE, "T"},
        {szOID_DESCRIPTION, "Description"},
        {szOID_POSTAL_CODE, "PostalCode"},
        {szOID_POST_OFFICE_BOX, "POBox"},
        {szOID_TELEPHONE_NUMBER, "Phone"},
        {szOID_GIVEN_NAME, "G"},
        {szOID_INITIALS, "I"},
        {szOID_DN_QUALIFIER, "dnQualifier"},
        {szOID_DOMAIN_COMPONENT, "DC"},
        {szOID_RSA_emailAddr, "E"},
    };
    for (const auto& entry : keys)
        if (oid == entry.oid) return entry.key;
    return nullptr;
}

// A value needs quotes when it is empty, starts or ends with a space, or contains any listed
// special character. For example, Acme, Inc is written as "Acme, Inc" in double quotes.
bool needsQuotes(const std::string& value) {
    if (value.empty() || value.front() == ' ' || value.back() == ' ') return true;
    return value.find_first_of(",+=\"\n<>#;") != std::string::npos;
}

// Doubles each double quote inside the value, so a"b becomes "a""b".
std::string quoted(const std::string& value) {
    std::string text = "\"";
    for (char c : value) {
        if (c == '"') text += '"';
        text += c;
    }
    return text + "\"";
}

std::string nameText(const ParsedName& name, DWORD strType) {
    // The low 16 bits select the form, and the flag bits above them choose separators, quoting and
    // order.
    const DWORD form = strType & 0xffff;
    // If both the semicolon and CRLF flags are set, the semicolon wins.
    std::string rdnSeparator = ", ";
    if (strType & CERT_NAME_STR_SEMICOLON_FLAG)
        rdnSeparator = "; ";
    else if (strType & CERT_NAME_STR_CRLF_FLAG)
        rdnSeparator = "\r\n";
    const std::string attributeSeparator = (strType & CERT_NAME_STR_NO_PLUS_FLAG) ? " " : " + ";
    const bool quoting = (strType & CERT_NAME_STR_NO_QUOTING_FLAG) == 0;

    std::vector<std::string> rdnTexts;
    for (const auto& rdn : name) {
        std::string text;
        for (const Attribute& attribute : rdn) {
            if (!text.empty()) text += attributeSeparator;
            // Any other form, such as the simple one, writes the value alone, with no key and no
            // equals sign.
            if (form == CERT_OID_NAME_STR) {
                text += attribute.oid + "=";
            } else if (form == CERT_X500_NAME_STR) {
                const char* key = x500Key(attribute.oid);
                text += key ? std::string(key) : "OID." + attribute.oid;
                text += "=";
            }
            text += quoting && needsQuotes(attribute.value) ? quoted(attribute.value) : attribute.value;
        }
        rdnTexts.push_back(std::move(text));
    }
    // Only whole RDNs are reversed; attributes within a multi-valued RDN keep their encoded order.
    // For example, C=US, O=Acme, CN=x becomes CN=x, O=Acme, C=US.
    if (strType & CERT_NAME_STR_REVERSE_FLAG) std::reverse(rdnTexts.begin(), rdnTexts.end());
    std::string text;
    for (const std::string& rdnText : rdnTexts) {
        if (!text.empty()) text += rdnSeparator;
        text += rdnText;
    }
    return text;
}

// The buffer rules shared by the name functions. A cut never splits a UTF-8 sequence.
DWORD deliver(const std::string& text, LPSTR buffer, DWORD size) {
    // With no buffer, the full length including the terminator is returned so the caller can size
    // one; "CN=a" returns 5.
    if (buffer == nullptr || size == 0) return static_cast<DWORD>(text.size() + 1);
    std::size_t count = text.size();
    // When the text must be cut, count steps back over continuation bytes so the cut lands at the
    // start of a sequence. For size 3 and "aé" (bytes 61 C3 A9), count 2 points at A9 and steps
    // back to 1, so only "a" is kept.
    if (count > size - 1) {
        count = size - 1;
        while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xc0) == 0x80) --count;
    }
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<DWORD>(count + 1);
}

}  // namespace

// Every path ends in deliver. On a bad argument or an undecodable name, the buffer gets an empty
// string and 1 is returned, with the error code set.
DWORD CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPSTR psz, DWORD csz) {
    std::string text;
    if ((dwCertEncodingType & CERT_ENCODING_TYPE_MASK) != X509_ASN_ENCODING || pName == nullptr) {
        SetLastError(E_INVALIDARG);
    } else if (NamePtr name = decodeName(*pName)) {
        text = nameText(parseName(name.get()), dwStrType);
    } else {
        SetLastError(CRYPT_E_ASN1_BADTAG);
    }
    return deliver(text, psz, csz);
}

// An unknown type, or the attribute type with no identifier given, yields an empty string and a
// return of 1 without setting an error.
DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPSTR pszNameString, DWORD cchNameString) {
    std::string text;
    if (pCertContext == nullptr || pCertContext->pCertInfo == nullptr) {
        SetLastError(E_INVALIDARG);
        return deliver(text, pszNameString, cchNameString);
    }
    const CERT_INFO& info = *pCertContext->pCertInfo;
    const bool issuer = (dwFlags & CERT_NAME_ISSUER_FLAG) != 0;
    switch (dwType) {
    case CERT_NAME_EMAIL_TYPE:
        text = emailName(info, issuer);
        break;
    case CERT_NAME_RDN_TYPE: {
        // Without a string-type parameter, the simple form is used: values only, with RDNs joined
        // by ", ".
        const DWORD strType = pvTypePara ? *static_cast<const DWORD*>(pvTypePara) : CERT_SIMPLE_NAME_STR;
        text = nameText(certificateName(info, issuer), strType);
        break;
    }
    case CERT_NAME_ATTR_TYPE:
        if (pvTypePara != nullptr)
            text = firstAttribute(certificateName(info, issuer), static_cast<const char*>(pvTypePara));
        break;
    default:
        break;
    }
    return deliver(text, pszNameString, cchNameString);
}
