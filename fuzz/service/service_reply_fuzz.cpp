// Arbitrary bytes as the reply to renewCertificate, read from memory by the binding's receive
// half. Whatever arrives, the read must end with a result code, and everything it allocated
// must be released by soap_destroy and soap_end.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "service/binding.h"

extern "C" const char* __asan_default_options() { return "suppressions=" QUILMO_RUNTIME_ASAN_SUPPRESSIONS; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    struct soap ctx;
    soap_init2(&ctx, 0, 0);
    ctx.is = &in;
    ns2__RenewCertificateResponseType response;
    if (soap_recv___ns1__renewCertificate(&ctx, response) == SOAP_OK) {
        // Walk what was read the way the renewal does, null items included.
        size_t total = response.version.size();
        for (const ns2__PropertyType* p : response.property)
            if (p) total += p->name.size() + p->__item.size();
        volatile size_t sink = total;
        (void)sink;
    } else {
        (void)soap_faultstring(&ctx);
        (void)soap_faultdetail(&ctx);
    }
    soap_destroy(&ctx);
    soap_end(&ctx);
    soap_done(&ctx);
    return 0;
}
