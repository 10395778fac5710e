// Feeds arbitrary bytes to the reply's DER check (isDerCertificate), the code that reads the
// certification authority's bytes before anything else does. Whatever it takes must stop
// being one certificate when its last byte is cut off or a byte is added after it.
#include "app/der_certificate.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16 || !isDerCertificate(data, size)) return 0;
    std::vector<std::uint8_t> changed(data, data + size);
    changed.push_back(0x00);
    if (isDerCertificate(changed.data(), changed.size())) __builtin_trap();
    changed.resize(size - 1);
    if (isDerCertificate(changed.data(), changed.size())) __builtin_trap();
    return 0;
}
