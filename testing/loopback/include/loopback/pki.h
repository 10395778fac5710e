#pragma once
// The loopback service's test certification authority: its CA, the TLS server certificate,
// the client credentials the program needs, and certificates issued from PKCS#10 requests.
#include <string>
#include <vector>

namespace loopback {

using Bytes = std::vector<unsigned char>;

// Creates in dir (when not there yet): ca.pem, ca-key.pem, server.pem (certificate and key for
// certHost), client.pem (client certificate, the CA certificate and the private key encrypted
// with the pass phrase in client.pass). Returns false with a reason in error.
bool makeCredentials(const std::string& dir, const std::string& certHost, std::string& error);

// Base64 without line breaks, and its reverse (white space skipped; false when invalid).
std::string base64(const Bytes& data);
bool unbase64(const std::string& text, Bytes& out);

// Issues a certificate for the subject and public key of a DER PKCS#10 request after checking
// its signature against its own key. The key usage is copied from keyUsageFrom (a DER
// certificate) when it has one, else defaultKeyUsage (bits as in the extension's first byte).
// Returns the DER certificate, or an empty vector with a reason in error.
Bytes issueCertificate(const std::string& dir, const Bytes& request, const Bytes& keyUsageFrom, int defaultKeyUsage,
                       std::string& error);

// The certificate (DER) issued again by the CA with the algorithm identifier of its subject
// public key replaced: the key bits are kept, the algorithm is nid and its parameters are of
// parameterType (V_ASN1_NULL, V_ASN1_SEQUENCE for an empty one, or V_ASN1_UNDEF for none).
// Empty when that fails.
Bytes withKeyAlgorithm(const std::string& dir, const Bytes& certificate, int nid, int parameterType);

// The CA's signature (SHA-256, the form of its key's algorithm) over data; empty when that fails.
Bytes signedByCa(const std::string& dir, const Bytes& data);

}  // namespace loopback
