// CryptoAPI certificate contexts, written for Quilmo over OpenSSL.
//
// A certificate context keeps the certificate's DER bytes and the decoded record the
// system reads: blobs point into memory owned by the context and stay valid until the
// last reference is freed. Integers keep CryptoAPI's order (serial number least
// significant byte first), times are UTC FILETIMEs, names are the DER bytes of the Name.
// The "A" functions give text in the system code page, which is UTF-8 in this port.
#pragma once

#include "win/types.h"

using HCERTSTORE = void*;

struct CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using PCRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB*;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;
using PCERT_NAME_BLOB = CRYPTOAPI_BLOB*;
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using PCRYPT_DATA_BLOB = CRYPTOAPI_BLOB*;
using CRYPT_DER_BLOB = CRYPTOAPI_BLOB;

struct CRYPT_BIT_STRING_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
};
using PCRYPT_BIT_STRING_BLOB = CRYPT_BIT_STRING_BLOB*;

struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;  // DER of the parameters; empty when they are absent
};
using PCRYPT_ALGORITHM_IDENTIFIER = CRYPT_ALGORITHM_IDENTIFIER*;

struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_STRING_BLOB PublicKey;
};
using PCERT_PUBLIC_KEY_INFO = CERT_PUBLIC_KEY_INFO*;

struct CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;  // the DER inside the extension's OCTET STRING
};
using PCERT_EXTENSION = CERT_EXTENSION*;

#define CERT_V1 0
#define CERT_V2 1
#define CERT_V3 2

struct CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_STRING_BLOB IssuerUniqueId;
    CRYPT_BIT_STRING_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;  // null: contexts made here belong to no store
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// Encoding types: the certificate type in the low word, the message type in the high word.
#define CRYPT_ASN_ENCODING 0x00000001
#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000
#define CERT_ENCODING_TYPE_MASK 0x0000FFFF
#define CMSG_ENCODING_TYPE_MASK 0xFFFF0000

// Error values reported through GetLastError (HRESULTs, as CryptoAPI reports them).
#ifndef E_INVALIDARG
#define E_INVALIDARG static_cast<DWORD>(0x80070057)
#endif
#define CRYPT_E_ASN1_ERROR static_cast<DWORD>(0x80093100)
#define CRYPT_E_ASN1_INTERNAL static_cast<DWORD>(0x80093101)
#define CRYPT_E_ASN1_EOD static_cast<DWORD>(0x80093102)
#define CRYPT_E_ASN1_CORRUPT static_cast<DWORD>(0x80093103)
#define CRYPT_E_ASN1_LARGE static_cast<DWORD>(0x80093104)
#define CRYPT_E_ASN1_BADTAG static_cast<DWORD>(0x8009310B)

// Object identifiers.
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_SUR_NAME "2.5.4.4"
#define szOID_DEVICE_SERIAL_NUMBER "2.5.4.5"
#define szOID_COUNTRY_NAME "2.5.4.6"
#define szOID_LOCALITY_NAME "2.5.4.7"
#define szOID_STATE_OR_PROVINCE_NAME "2.5.4.8"
#define szOID_STREET_ADDRESS "2.5.4.9"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_TITLE "2.5.4.12"
#define szOID_DESCRIPTION "2.5.4.13"
#define szOID_POSTAL_CODE "2.5.4.17"
#define szOID_POST_OFFICE_BOX "2.5.4.18"
#define szOID_TELEPHONE_NUMBER "2.5.4.20"
#define szOID_GIVEN_NAME "2.5.4.42"
#define szOID_INITIALS "2.5.4.43"
#define szOID_DN_QUALIFIER "2.5.4.46"
#define szOID_DOMAIN_COMPONENT "0.9.2342.19200300.100.1.25"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"
#define szOID_RSA_RSA "1.2.840.113549.1.1.1"
#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
#define szOID_RSA_SHA256RSA "1.2.840.113549.1.1.11"
#define szOID_KEY_ATTRIBUTES "2.5.29.2"
#define szOID_KEY_USAGE "2.5.29.15"
#define szOID_SUBJECT_ALT_NAME2 "2.5.29.17"
#define szOID_ISSUER_ALT_NAME2 "2.5.29.18"

// Key usage, first byte (X.509 bit 0 is the highest bit).
#define CERT_DIGITAL_SIGNATURE_KEY_USAGE 0x80
#define CERT_NON_REPUDIATION_KEY_USAGE 0x40
#define CERT_KEY_ENCIPHERMENT_KEY_USAGE 0x20
#define CERT_DATA_ENCIPHERMENT_KEY_USAGE 0x10
#define CERT_KEY_AGREEMENT_KEY_USAGE 0x08
#define CERT_KEY_CERT_SIGN_KEY_USAGE 0x04
#define CERT_OFFLINE_CRL_SIGN_KEY_USAGE 0x02
#define CERT_CRL_SIGN_KEY_USAGE 0x02
#define CERT_ENCIPHER_ONLY_KEY_USAGE 0x01
// Second byte.
#define CERT_DECIPHER_ONLY_KEY_USAGE 0x80

// CertGetNameStringA name types and flags.
#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_DNS_TYPE 6
#define CERT_NAME_URL_TYPE 7
#define CERT_NAME_UPN_TYPE 8
#define CERT_NAME_ISSUER_FLAG 0x1

// CertNameToStrA string types (the pvTypePara of CERT_NAME_RDN_TYPE) and options.
#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000
#define CERT_NAME_STR_CRLF_FLAG 0x08000000
#define CERT_NAME_STR_COMMA_FLAG 0x04000000
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000

// Parses a DER certificate into a new context (reference count 1). Null on failure, with
// GetLastError E_INVALIDARG for an encoding type other than X.509, or an ASN.1 error.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded);
// Adds a reference; the same pointer comes back (null stays null).
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
// Drops a reference and frees the context with the last one. A null context is allowed.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// Copies the first cbKeyUsage bytes of the certificate's key usage (the key-usage
// extension, else the intended usage of the key-attributes extension) and zeroes the rest
// of the buffer. FALSE with last error 0 when the certificate states no key usage.
BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, PCERT_INFO pCertInfo, BYTE* pbKeyUsage, DWORD cbKeyUsage);

// A name of the certificate's subject (or issuer, with CERT_NAME_ISSUER_FLAG) as text.
// Returns the characters written including the terminating zero; with no buffer or a size
// of 0, the size needed. A name that is not there is the empty text (count 1). A text longer
// than the buffer is cut to fit. Kinds: CERT_NAME_EMAIL_TYPE, CERT_NAME_RDN_TYPE (the type
// parameter points to a CertNameToStrA string type; none means CERT_SIMPLE_NAME_STR),
// CERT_NAME_ATTR_TYPE (the type parameter is the attribute's object identifier; the first
// occurrence in the name is given). Other kinds give the empty text.
DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPSTR pszNameString, DWORD cchNameString);

// An encoded name as text, with the same size and buffer rules as CertGetNameStringA.
DWORD CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPSTR psz, DWORD csz);

// ---------------------------------------------------------------------------------------
// Providers: the card's keys. A provider is registered under HKEY_LOCAL_MACHINE
// "SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<name>" ("Image Path": the absolute
// path of the PKCS#11 module behind it, "Type": its provider type).
using HCRYPTPROV = ULONG_PTR;
using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = ULONG_PTR;

#define PROV_RSA_FULL 1
#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2

struct CRYPT_ATTR_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using PCRYPT_ATTR_BLOB = CRYPT_ATTR_BLOB*;

struct CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    PCRYPT_ATTR_BLOB rgValue;
};
using PCRYPT_ATTRIBUTE = CRYPT_ATTRIBUTE*;

struct CERT_REQUEST_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    DWORD cAttribute;
    PCRYPT_ATTRIBUTE rgAttribute;
};
using PCERT_REQUEST_INFO = CERT_REQUEST_INFO*;

#define X509_CERT_REQUEST_TO_BE_SIGNED (reinterpret_cast<LPCSTR>(4))

// Opens the key container of a registered provider (a null container: the whole card).
BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType, DWORD dwFlags);
// Encodes the structure (here a certificate request) and signs it with the container's key of
// the given kind (AT_KEYEXCHANGE, AT_SIGNATURE). With no output buffer, the length needed.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProv, DWORD dwKeySpec,
                                   DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                                   PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm, const void* pvHashAuxInfo,
                                   BYTE* pbEncoded, DWORD* pcbEncoded);

// Errors of the provider layer (GetLastError after a failed call).
#define NTE_BAD_UID static_cast<DWORD>(0x80090001)         // not a provider handle
#define NTE_BAD_KEY static_cast<DWORD>(0x80090003)         // a key kind other than AT_KEYEXCHANGE, AT_SIGNATURE
#define NTE_BAD_ALGID static_cast<DWORD>(0x80090008)       // signature algorithm not supported
#define NTE_BAD_FLAGS static_cast<DWORD>(0x80090009)       // flags other than 0
#define NTE_BAD_PUBLIC_KEY static_cast<DWORD>(0x80090015)  // the request's key is no RSA key
#define NTE_BAD_KEYSET static_cast<DWORD>(0x80090016)      // no token has the container's name
#define NTE_KEYSET_NOT_DEF static_cast<DWORD>(0x80090019)  // provider name not registered
#define NTE_PROV_TYPE_NO_MATCH static_cast<DWORD>(0x8009001B)
#define NTE_PROVIDER_DLL_FAIL static_cast<DWORD>(0x8009001D)   // the module failed to start
#define NTE_PROV_DLL_NOT_FOUND static_cast<DWORD>(0x8009001E)  // "Image Path" missing, relative or not loadable
#define NTE_FAIL static_cast<DWORD>(0x80090020)                // any other failure of the token
#define NTE_NO_KEY static_cast<DWORD>(0x8009000D)              // no key on the token for the request's public key
#define SCARD_E_NO_SMARTCARD static_cast<DWORD>(0x8010000C)
#define SCARD_W_REMOVED_CARD static_cast<DWORD>(0x80100069)
#define SCARD_W_CHV_BLOCKED static_cast<DWORD>(0x8010006C)  // the PIN is locked

#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
#define szOID_RSA_SHA256RSA "1.2.840.113549.1.1.11"
