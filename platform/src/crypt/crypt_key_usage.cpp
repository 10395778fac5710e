// The intended key usage of a certificate, read from its extensions.
#include "wincrypt.h"

#include "crypt_der.h"

#include <cstring>

namespace {

namespace der = platform::der;

const CERT_EXTENSION* findExtension(const CERT_INFO& info, const char* oid) {
    for (DWORD i = 0; i < info.cExtension; ++i)
        if (info.rgExtension[i].pszObjId != nullptr && std::strcmp(info.rgExtension[i].pszObjId, oid) == 0)
            return &info.rgExtension[i];
    return nullptr;
}

// The bytes of a BIT STRING item, without its unused-bits byte.
bool bitBytes(const der::Item& item, const BYTE*& bytes, std::size_t& count) {
    if (item.contentLength == 0) return false;
    bytes = item.content + 1;
    count = item.contentLength - 1;
    return true;
}

// Finds the usage bits: the key-usage extension is a BIT STRING; the older key-attributes
// extension is a SEQUENCE whose optional intended usage is its only BIT STRING.
bool findUsageBits(const CERT_INFO& info, const BYTE*& bytes, std::size_t& count, bool& malformed) {
    malformed = false;
    if (const CERT_EXTENSION* usage = findExtension(info, szOID_KEY_USAGE)) {
        der::Reader reader(usage->Value.pbData, usage->Value.cbData);
        der::Item item;
        if (!reader.read(item, der::kBitString) || !bitBytes(item, bytes, count)) {
            malformed = true;
            return false;
        }
        return true;
    }
    if (const CERT_EXTENSION* attributes = findExtension(info, szOID_KEY_ATTRIBUTES)) {
        der::Reader reader(attributes->Value.pbData, attributes->Value.cbData);
        der::Item sequence, item;
        if (!reader.read(sequence, der::kSequence)) {
            malformed = true;
            return false;
        }
        der::Reader fields(sequence);
        while (fields.read(item))
            if (item.tag == der::kBitString) return bitBytes(item, bytes, count);
    }
    return false;
}

}  // namespace

BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, PCERT_INFO pCertInfo, BYTE* pbKeyUsage, DWORD cbKeyUsage) {
    if (pbKeyUsage != nullptr && cbKeyUsage > 0) std::memset(pbKeyUsage, 0, cbKeyUsage);
    if ((dwCertEncodingType & CERT_ENCODING_TYPE_MASK) != X509_ASN_ENCODING || pCertInfo == nullptr) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    const BYTE* bytes = nullptr;
    std::size_t count = 0;
    bool malformed = false;
    if (!findUsageBits(*pCertInfo, bytes, count, malformed) || count == 0) {
        SetLastError(malformed ? CRYPT_E_ASN1_BADTAG : 0);
        return FALSE;
    }
    if (pbKeyUsage != nullptr) std::memcpy(pbKeyUsage, bytes, count < cbKeyUsage ? count : cbKeyUsage);
    return TRUE;
}
