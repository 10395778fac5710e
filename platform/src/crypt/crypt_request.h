// DER of a PKCS#10 certification request, built from CryptoAPI's CERT_REQUEST_INFO.
#pragma once

#include "wincrypt.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::crypt {

using Bytes = std::vector<std::uint8_t>;

// One tag-length-value item.
Bytes derItem(std::uint8_t tag, const Bytes& content);
// An object identifier in dotted form; nothing when the text is not one.
std::optional<Bytes> derOid(const char* dotted);

// The CertificationRequestInfo (the bytes that are signed); nothing when a field is
// malformed (an object identifier that is not one, a blob without data).
std::optional<Bytes> encodeRequestInfo(const CERT_REQUEST_INFO& info);
// The SubjectPublicKeyInfo of the request, as its DER.
std::optional<Bytes> encodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info);
// The whole CertificationRequest: info, the algorithm with NULL parameters, the signature.
Bytes encodeRequest(const Bytes& requestInfo, const Bytes& algorithmOid, const Bytes& signature);

}  // namespace platform::crypt
