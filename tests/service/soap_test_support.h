#pragma once
// Helpers shared by the binding's tests and benchmark: envelopes as a peer writes them, and
// reading a reply from memory through the binding's receive half.
#include <sstream>
#include <string>

#include "service/binding.h"

namespace testing_service {

inline constexpr const char* kServiceNs = "http://ca.tarvel.example/velmark-20060729/";
inline constexpr const char* kTypesNs = "http://ca.tarvel.example/velmark-20060729/types/";
inline constexpr const char* kSoap11Env = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kSoap12Env = "http://www.w3.org/2003/05/soap-envelope";

// A context that releases what it holds when it goes: the runtime's destructor only ends the
// context, the deserialized objects and the context's memory need soap_destroy and soap_end.
struct TestContext : soap {
    ~TestContext() {
        soap_destroy(this);
        soap_end(this);
    }
};

// A whole envelope around body (and header entries, when given), with the service's prefixes.
std::string envelope(const std::string& body, const std::string& header = "", const char* envNs = kSoap11Env);

// "<ns1:renewCertificateResponse>" + content + end tag.
std::string renewResponse(const std::string& content);

// n properties named p0.. with values v0..
std::string properties(size_t n);

// Reads a reply (an HTTP response, or a bare XML document) from memory with the receive half
// of renewCertificate. The stream must outlive the read, so the context keeps it.
class MemoryReply {
public:
    explicit MemoryReply(soap* ctx, std::string text) : ctx_(ctx), in_(std::move(text)) {}
    int receive(ns2__RenewCertificateResponseType& response) {
        ctx_->is = &in_;
        int rc = soap_recv___ns1__renewCertificate(ctx_, response);
        ctx_->is = nullptr;
        return rc;
    }

private:
    soap* ctx_;
    std::istringstream in_;
};

// The text of the renewCertificate request message that the send half would put on the wire
// (envelope only, no HTTP header), written into memory.
std::string writeRenewRequest(soap* ctx, ns2__RenewCertificateRequestType* request);

}  // namespace testing_service
