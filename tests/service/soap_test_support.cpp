/*
 * Builds test messages as text and writes a request into memory. properties(n) yields the elements
 * that renewResponse wraps, and envelope puts the result in a Body with the ns1 and ns2 prefixes
 * bound. writeRenewRequest runs the binding's send half into an ostringstream instead of a socket
 * and returns what was written.
 */
#include "soap_test_support.h"

namespace testing_service {

std::string envelope(const std::string& body, const std::string& header, const char* envNs) {
    std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
                       envNs + "\" xmlns:ns1=\"" + kServiceNs + "\" xmlns:ns2=\"" + kTypesNs +
                       "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    // With no header entries the Header element is omitted entirely rather than written empty.
    if (!header.empty()) text += "<SOAP-ENV:Header>" + header + "</SOAP-ENV:Header>";
    return text + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string renewResponse(const std::string& content) {
    return "<ns1:renewCertificateResponse>" + content + "</ns1:renewCertificateResponse>";
}

std::string properties(size_t n) {
    std::string text;
    // 40 bytes per property is an estimate: the element for p0 with v0 is 41 characters, and
    // longer indices make the string grow past the reservation.
    text.reserve(n * 40);
    for (size_t i = 0; i < n; ++i)
        text += "<ns2:property name=\"p" + std::to_string(i) + "\">v" + std::to_string(i) + "</ns2:property>";
    return text;
}

std::string writeRenewRequest(soap* ctx, ns2__RenewCertificateRequestType* request) {
    std::ostringstream out;
    __ns1__renewCertificate wrapper;
    wrapper.ns1__renewCertificateRequest = request;
    soap_begin(ctx);
    // A null encodingStyle leaves the encodingStyle attribute out of the envelope, giving literal
    // encoding.
    ctx->encodingStyle = nullptr;
    ctx->os = &out;
    // The serialize pass has to come before the put pass, because it marks the data that the put
    // calls then write.
    soap_serializeheader(ctx);
    soap_serialize___ns1__renewCertificate(ctx, &wrapper);
    // The chain stops at the first step that returns non-zero. The error code is then appended as
    // an XML comment, so the caller sees the failure in the returned text instead of getting an
    // exception.
    if (soap_begin_send(ctx) || soap_envelope_begin_out(ctx) || soap_putheader(ctx) || soap_body_begin_out(ctx) ||
        soap_put___ns1__renewCertificate(ctx, &wrapper, "-ns1:renewCertificate", "") || soap_body_end_out(ctx) ||
        soap_envelope_end_out(ctx) || soap_end_send(ctx))
        out << "<!-- write failed: " << ctx->error << " -->";
    // Cleared so the context does not keep pointing at the local stream after it is destroyed.
    ctx->os = nullptr;
    return out.str();
}

}  // namespace testing_service
