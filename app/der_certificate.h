// Whether bytes are exactly one X.509 certificate in DER, throughout.
#pragma once

#include <cstddef>

// True when the bytes are one certificate that OpenSSL reads, with nothing after it, that
// DER's rules hold everywhere in it, inside each extension's value too, and that has the
// structure X.509 readers check as they parse.
bool isDerCertificate(const unsigned char* data, std::size_t size);
