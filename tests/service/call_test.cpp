// The client call of renewCertificate as a peer on the network sees it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <type_traits>

#include "raw_listener.h"
#include "soap_test_support.h"

#include <zlib.h>

using namespace testing_service;

namespace {

struct Renewal {
    ns2__RenewCertificateRequestType request;
    ns2__PropertyType props[5];
    // The email can be swapped per instance; the default is the value that
    // RequestOnTheWireByteForByte expects in the sent body.
    Renewal(const char* email = "ana@example.com") {
        const char* names[5] = {"req_nrep", "req_dsig", "email", "cert_dsig", "cert_nrep"};
        // The two nrep values are empty, so they go out as elements with no text, and the
        // cert_dsig value keeps its line feed as it is inside the element text.
        const char* values[5] = {"", "TUlJQ3JlcQ==", email, "TUlJQ2NlcnQ=\nQUJD", ""};
        for (int i = 0; i < 5; ++i) {
            props[i].name = names[i];
            props[i].__item = values[i];
            // The request's vector holds pointers into props, so a Renewal must stay where it was
            // built: a copy would carry pointers back into the original's array.
            request.property.push_back(&props[i]);
        }
    }
};

// The parameter types of a call function.
template <class F>
struct CallArguments;
// Matches only plain function pointers and yields their parameter types as a tuple;
// EveryOperationsActionEndpointAndBodyElement takes element 3, the request pointer, to know which
// request type to build. Any other callable leaves the primary template undefined and fails to
// compile.
template <class R, class... A>
struct CallArguments<R (*)(A...)> {
    using type = std::tuple<A...>;
};

// Same path as the default endpoint, but on the listener's loopback port, so a request sent here
// can be compared with expectedHttp with only the Host line changed.
std::string endpointOf(const RawListener& l) {
    return "http://127.0.0.1:" + std::to_string(l.port()) + "/caTEST/Norvane/services/velmarkSOAP";
}

// A well-formed reply with version 1.0 and one status property; tests that only check the request
// still need a parsable answer so that the call returns 0.
const std::string kGoodReply =
    httpReply(envelope(renewResponse("<ns2:version>1.0</ns2:version><ns2:property name=\"status\">0</ns2:property>")));

// The declaration and namespace bindings exactly as the runtime writes them, in this order;
// expectedHttp compares whole messages, so any change in order or quoting fails the byte-for-byte
// tests.
const char* kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:ns2=\"http://ca.tarvel.example/velmark-20060729/types/\" "
    "xmlns:ns1=\"http://ca.tarvel.example/velmark-20060729/\">";

// Content-Length is counted over the whole envelope including its trailing CRLF: with an empty
// body the message is kEnvelopeStart, an empty Body element, the Envelope end tag and "\r\n", and
// that size goes in the header. The header lines are fixed in order, so the result only equals a
// request sent with Connection: close and gzip,deflate offered.
std::string expectedHttp(const std::string& hostPort, const std::string& path, const std::string& action,
                         const std::string& body) {
    std::string message =
        kEnvelopeStart + std::string("<SOAP-ENV:Body>") + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
    return "POST " + path + " HTTP/1.1\r\nHost: " + hostPort +
           "\r\nUser-Agent: gSOAP/2.8\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(message.size()) + "\r\nConnection: close\r\nAccept-Encoding: gzip,deflate\r\nSOAPAction: \"" +
           action + "\"\r\n\r\n" + message;
}

}  // namespace

TEST(RenewCall, RequestOnTheWireByteForByte) {
    RawListener peer(kGoodReply);
    Renewal r;
    TestContext ctx;
    ns2__RenewCertificateResponseType response;
    // A null action is passed, so the expected SOAPAction is the service namespace followed by the
    // operation name; the version element is empty because the request never sets it.
    ASSERT_EQ(soap_call___ns1__renewCertificate(&ctx, endpointOf(peer).c_str(), nullptr, &r.request, response), 0);
    ASSERT_EQ(ctx.error, 0);
    // waitFor(1) must succeed before requests()[0] is read, so the index is in range.
    ASSERT_TRUE(peer.waitFor(1));
    std::string body =
        "<ns1:renewCertificateRequest><ns2:version></ns2:version>"
        "<ns2:property name=\"req_nrep\"></ns2:property>"
        "<ns2:property name=\"req_dsig\">TUlJQ3JlcQ==</ns2:property>"
        "<ns2:property name=\"email\">ana@example.com</ns2:property>"
        "<ns2:property name=\"cert_dsig\">TUlJQ2NlcnQ=\nQUJD</ns2:property>"
        "<ns2:property name=\"cert_nrep\"></ns2:property>"
        "</ns1:renewCertificateRequest>";
    // The Host header carries the numeric address and port taken from the endpoint.
    EXPECT_EQ(peer.requests()[0],
              expectedHttp("127.0.0.1:" + std::to_string(peer.port()), "/caTEST/Norvane/services/velmarkSOAP",
                           std::string(kServiceNs) + "renewCertificate", body));
    // The same call both sent the exact bytes and parsed kGoodReply into one property and version
    // 1.0.
    ASSERT_EQ(response.property.size(), 1u);
    EXPECT_EQ(response.version, "1.0");
}

namespace {

// Sends a call through the runtime's connect callback: the endpoint, host and port the call
// asks for are recorded, and the connection goes to a listener on a free port instead, so
// that what the default endpoint would receive is seen without using port 11080.
struct Redirect {
    // Port of the RawListener the connection is sent to instead.
    uint16_t listenerPort = 0;
    // The runtime's own connect callback, saved before ctx.fopen is replaced; open calls it to
    // make the real connection, so saving it after the swap would make open call itself.
    SOAP_SOCKET (*connect)(struct soap*, const char*, const char*, int) = nullptr;
    // Endpoint, host and port as the runtime asked for them, empty or zero when not yet called.
    std::string endpoint;
    std::string host;
    int port = 0;

    // Installed as the context's fopen with ctx->user pointing at the Redirect. Null strings
    // become empty ones because building std::string from a null pointer is undefined. The Host
    // header still carries the host the runtime asked for, which is how
    // NullEndpointGoesToTheDefaultTestHost sees localhost:11080 in bytes that reached 127.0.0.1.
    static SOAP_SOCKET open(struct soap* ctx, const char* endpoint, const char* host, int port) {
        auto* self = static_cast<Redirect*>(ctx->user);
        self->endpoint = endpoint != nullptr ? endpoint : "";
        self->host = host != nullptr ? host : "";
        self->port = port;
        return self->connect(ctx, "http://127.0.0.1/", "127.0.0.1", self->listenerPort);
    }
};

// What one call with a null endpoint and a null action sends, and where it would go.
template <class Request, class Response>
Redirect sentByDefault(int (*call)(soap*, const char*, const char*, Request*, Response&), Request* request,
                       std::string& sent) {
    // Each call gets its own listener, context and Redirect, so rows in the table test share no
    // state.
    RawListener peer(kGoodReply);
    TestContext ctx;
    Redirect redirect;
    redirect.listenerPort = peer.port();
    // Order matters: the original callback is copied before the assignments below overwrite
    // ctx.fopen and point ctx.user at the Redirect.
    redirect.connect = ctx.fopen;
    ctx.user = &redirect;
    ctx.fopen = &Redirect::open;
    Response response;
    // The return code is not checked: only the bytes that reach the listener and the recorded
    // target matter here.
    call(&ctx, nullptr, nullptr, request, response);
    EXPECT_TRUE(peer.waitFor(1));
    // An empty string when nothing arrived, so the caller's comparisons fail with a message
    // instead of indexing an empty vector.
    sent = peer.requests().empty() ? std::string() : peer.requests()[0];
    // Returned by value; ctx.user pointed at the local Redirect, but ctx ends here too.
    return redirect;
}

}  // namespace

TEST(RenewCall, NullEndpointGoesToTheDefaultTestHost) {
    std::string sent;
    // A typed null pointer lets Request be deduced as ns2__RenewCertificateRequestType; a bare
    // nullptr could not be deduced.
    const Redirect target =
        sentByDefault(soap_call___ns1__renewCertificate, static_cast<ns2__RenewCertificateRequestType*>(nullptr), sent);
    // The null endpoint was replaced by the default one, host localhost and port 11080, which the
    // Redirect records but never contacts.
    EXPECT_EQ(target.endpoint, "http://localhost:11080/caTEST/Norvane/services/velmarkSOAP");
    EXPECT_EQ(target.host, "localhost");
    EXPECT_EQ(target.port, 11080);
    // A null request leaves the Body empty.
    EXPECT_EQ(sent, expectedHttp("localhost:11080", "/caTEST/Norvane/services/velmarkSOAP",
                                 std::string(kServiceNs) + "renewCertificate", ""));
}

TEST(RenewCall, EveryOperationsActionEndpointAndBodyElement) {
    struct Row {
        const char* operation;
        std::function<Redirect(std::string&)> send;
    };
    // A generic lambda, so each call function keeps its own type; the Row's std::function erases
    // that type so all eighteen operations fit in one array.
    const auto row = [](const char* operation, auto call) {
        return Row{operation, [call](std::string& sent) {
                       using Request =
                           std::remove_pointer_t<std::tuple_element_t<3, typename CallArguments<decltype(call)>::type>>;
                       // Request is the pointee of parameter 3 of the call, e.g.
                       // ns2__RenewCertificateRequestType for renewCertificate; it is
                       // default-constructed, so each body holds what that type writes when
                       // nothing is set.
                       Request request;
                       // sentByDefault deduces Response from the call's last parameter.
                       return sentByDefault(call, &request, sent);
                   }};
    };
    const Row rows[] = {
        row("renewCertificate", soap_call___ns1__renewCertificate),
        row("enrollPersonalCertificate", soap_call___ns1__enrollPersonalCertificate),
        row("enrollCertificate", soap_call___ns1__enrollCertificate),
        row("listPasswords", soap_call___ns1__listPasswords),
        row("listPins", soap_call___ns1__listPins),
        row("createPinPrintRecord", soap_call___ns1__createPinPrintRecord),
        row("login", soap_call___ns1__login),
        row("setPasswordStatus", soap_call___ns1__setPasswordStatus),
        row("setPinStatus", soap_call___ns1__setPinStatus),
        row("getCardPin", soap_call___ns1__getCardPin),
        row("getPinPukCodes", soap_call___ns1__getPinPukCodes),
        row("orderSearch", soap_call___ns1__orderSearch),
        row("auditLogSearch", soap_call___ns1__auditLogSearch),
        row("addCertificate", soap_call___ns1__addCertificate),
        row("setOrderStatus", soap_call___ns1__setOrderStatus),
        row("addUser", soap_call___ns1__addUser),
        row("addCertificateOwner", soap_call___ns1__addCertificateOwner),
        row("validateCertificateOwner", soap_call___ns1__validateCertificateOwner),
    };
    for (const Row& r : rows) {
        // Names the operation in any failure message from this iteration.
        SCOPED_TRACE(r.operation);
        std::string sent;
        const Redirect target = r.send(sent);
        EXPECT_EQ(target.endpoint, "http://localhost:11080/caTEST/Norvane/services/velmarkSOAP");
        // rfind at position 0 only matches at the start, so the request line and Host header must
        // come first.
        EXPECT_EQ(sent.rfind("POST /caTEST/Norvane/services/velmarkSOAP HTTP/1.1\r\nHost: localhost:11080\r\n", 0), 0u)
            << sent;
        // The match is bounded by the closing quote and CRLF, so addCertificate cannot match
        // inside the addCertificateOwner header.
        EXPECT_NE(sent.find("\r\nSOAPAction: \"" + std::string(kServiceNs) + r.operation + "\"\r\n"), std::string::npos)
            << sent;
        // The body element is the operation name plus Request under ns1, e.g. ns1:loginRequest.
        const std::string element = std::string("ns1:") + r.operation + "Request";
        // With the start tag right after the Body start and the end tag right before the Body end,
        // the element is the Body's only content.
        EXPECT_NE(sent.find("<SOAP-ENV:Body><" + element + ">"), std::string::npos) << sent;
        EXPECT_NE(sent.find("</" + element + "></SOAP-ENV:Body>"), std::string::npos) << sent;
    }
}

TEST(RenewCall, EmptyEndpointIsNotReplacedByTheDefault) {
    // Without a host the runtime opens no connection: the message goes, without an HTTP
    // header, to the context's own streams.
    TestContext ctx;
    std::ostringstream out;
    std::istringstream in(envelope(renewResponse("<ns2:version>2</ns2:version>")));
    ctx.os = &out;
    ctx.is = &in;
    Renewal r;
    ns2__RenewCertificateResponseType response;
    EXPECT_EQ(soap_call___ns1__renewCertificate(&ctx, "", nullptr, &r.request, response), SOAP_OK);
    // The pointers are cleared because out and in are declared after ctx and so are destroyed
    // before it.
    ctx.os = nullptr;
    ctx.is = nullptr;
    // The output begins with the XML declaration, so no HTTP request line or header was written.
    EXPECT_EQ(out.str().rfind("<?xml", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("<ns1:renewCertificateRequest>"), std::string::npos);
    // The default port appears nowhere, so the empty endpoint was not replaced by the default one.
    EXPECT_EQ(out.str().find("11080"), std::string::npos);
    // The reply was read from in, so the call also received through the context's stream.
    EXPECT_EQ(response.version, "2");
}

namespace {

// The body compressed in the gzip format.
std::string gzipped(const std::string& text) {
    // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream stream{};
    // A window of 15 plus 16 asks zlib for the gzip wrapper rather than the zlib one, matching
    // Content-Encoding: gzip.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Sized from deflateBound plus a margin so one deflate call with Z_FINISH can write the whole
    // stream and return Z_STREAM_END.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes actually written.
    out.resize(stream.total_out);
    // Frees zlib's internal state; the output string is kept.
    deflateEnd(&stream);
    return out;
}

}  // namespace

// The runtime asks for compressed replies (Accept-Encoding: gzip,deflate, as every request
// above shows) and reads a gzip reply as if it were plain.
TEST(RenewCall, AGzipReplyIsRead) {
    const std::string body = gzipped(
        envelope(renewResponse("<ns2:version>1.0</ns2:version><ns2:property name=\"status\">0</ns2:property>")));
    // Content-Length counts the compressed bytes, since the body as sent is the gzip stream.
    RawListener peer(
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Encoding: gzip\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    Renewal r;
    TestContext ctx;
    ns2__RenewCertificateResponseType response;
    ASSERT_EQ(soap_call___ns1__renewCertificate(&ctx, endpointOf(peer).c_str(), nullptr, &r.request, response),
              SOAP_OK);
    ASSERT_EQ(response.property.size(), 1u);
    // The property name survived decompression and parsing.
    EXPECT_EQ(response.property[0]->name, "status");
    EXPECT_EQ(response.version, "1.0");
}

TEST(RenewCall, GivenActionIsSentUnchanged) {
    // Both an empty action and a custom one must go out quoted as given, with no default
    // substituted; the request is null because only headers are checked.
    for (const char* action : {"", "urn:custom"}) {
        RawListener peer(kGoodReply);
        TestContext ctx;
        ns2__RenewCertificateResponseType response;
        EXPECT_EQ(soap_call___ns1__renewCertificate(&ctx, endpointOf(peer).c_str(), action, nullptr, response), 0);
        ASSERT_TRUE(peer.waitFor(1));
        EXPECT_NE(peer.requests()[0].find("\r\nSOAPAction: \"" + std::string(action) + "\"\r\n"), std::string::npos)
            << peer.requests()[0];
    }
}

TEST(RenewCall, OutcomesOfTheCall) {
    // A Client faultcode in SOAP 1.1 gives SOAP_CLI_FAULT, a Receiver code in SOAP 1.2 gives
    // SOAP_SVR_FAULT, an HTTP error whose body is not SOAP returns the HTTP status itself, 503,
    // and extra elements after the response are skipped with SOAP_OK.
    struct Case {
        const char* what;
        std::string reply;
        int error;
    } cases[] = {
        {"SOAP 1.1 fault",
         httpReply(envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>bad request"
                            "</faultstring></SOAP-ENV:Fault>"),
                   "500 Internal Server Error"),
         SOAP_CLI_FAULT},
        {"SOAP 1.2 fault",
         httpReply(envelope("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value>"
                            "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">bad request"
                            "</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>",
                            "", kSoap12Env),
                   "500 Internal Server Error", "application/soap+xml; charset=utf-8"),
         SOAP_SVR_FAULT},
        {"HTTP error without a message", httpReply("gone", "503 Service Unavailable", "text/plain"), 503},
        {"trailing elements",
         httpReply(envelope(renewResponse("<ns2:property name=\"status\">0</ns2:property>") +
                            "<ns2:PropertyType name=\"x\">y</ns2:PropertyType><ns2:other>z</ns2:other>")),
         SOAP_OK},
    };
    for (const Case& c : cases) {
        RawListener peer(c.reply);
        Renewal r;
        TestContext ctx;
        ns2__RenewCertificateResponseType response;
        // Set to a non-empty value so the empty check below shows the call cleared it.
        response.version = "before";
        int rc = soap_call___ns1__renewCertificate(&ctx, endpointOf(peer).c_str(), nullptr, &r.request, response);
        EXPECT_EQ(rc, c.error) << c.what;
        // The returned code and ctx.error must agree in every case.
        EXPECT_EQ(ctx.error, rc) << c.what;
        // The response is reset before anything is read.
        EXPECT_TRUE(response.version.empty()) << c.what;
        // soap_faultstring returns the address of the fault string pointer, hence the dereference;
        // it is checked only for the two fault cases.
        if (rc == SOAP_CLI_FAULT || rc == SOAP_SVR_FAULT) {
            EXPECT_STREQ(*soap_faultstring(&ctx), "bad request") << c.what;
        }
        if (rc == SOAP_OK) {
            // Only the status property is kept; the PropertyType and other elements after the
            // response element are not added to it.
            EXPECT_EQ(response.property.size(), 1u);
        }
    }
}

TEST(RenewCall, UnreachableEndpoint) {
    // A port from unusedPort, so the connection is refused and the runtime reports SOAP_TCP_ERROR.
    std::string endpoint = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/x";
    Renewal r;
    TestContext ctx;
    ns2__RenewCertificateResponseType response;
    response.version = "untouched";
    int rc = soap_call___ns1__renewCertificate(&ctx, endpoint.c_str(), nullptr, &r.request, response);
    EXPECT_EQ(rc, SOAP_TCP_ERROR);
    EXPECT_EQ(ctx.error, SOAP_TCP_ERROR);
    // No connection was made and the response keeps its value, unlike OutcomesOfTheCall where it
    // is cleared.
    EXPECT_EQ(response.version, "untouched");
}

// The message as the writers produce it, without the network.
TEST(WriteRequest, ShapesOfTheRenewalBody) {
    TestContext ctx;
    ns2__PropertyType a, b;
    a.name = "";
    // All four characters that need care in XML: in element text <, & and > become entities and
    // the double quote stays as it is.
    a.__item = "<&>\"";
    b.name = "n";
    ns2__RenewCertificateRequestType request;
    // Four entries: the null pointer is skipped, b with no text gives an empty element, and a is
    // written in full both times, so the body has three property elements.
    request.property = {&a, nullptr, &b, &a};
    std::string text = writeRenewRequest(&ctx, &request);
    EXPECT_NE(text.find("<SOAP-ENV:Body><ns1:renewCertificateRequest><ns2:version></ns2:version>"
                        "<ns2:property name=\"\">&lt;&amp;&gt;\"</ns2:property>"
                        "<ns2:property name=\"n\"></ns2:property>"
                        "<ns2:property name=\"\">&lt;&amp;&gt;\"</ns2:property>"
                        "</ns1:renewCertificateRequest></SOAP-ENV:Body>"),
              std::string::npos)
        << text;
    // Writing the same object twice adds no id or href, and no xsi:type or encodingStyle appears,
    // so the output is plain literal XML.
    EXPECT_EQ(text.find(" id="), std::string::npos);
    EXPECT_EQ(text.find("href"), std::string::npos);
    EXPECT_EQ(text.find("xsi:type"), std::string::npos);
    EXPECT_EQ(text.find("encodingStyle"), std::string::npos);
    // Writing twice gives the same bytes (the length is counted on a first pass).
    EXPECT_EQ(writeRenewRequest(&ctx, &request), text);

    // A request with no properties still writes the empty version element.
    ns2__RenewCertificateRequestType empty;
    EXPECT_NE(writeRenewRequest(&ctx, &empty)
                  .find("<ns1:renewCertificateRequest><ns2:version></ns2:version></ns1:renewCertificateRequest>"),
              std::string::npos);
}

namespace {

// Writes one object on its own, without envelope or HTTP, into a string; mode goes to
// soap_set_omode so a test can add flags such as SOAP_C_NILSTRING.
template <class T>
std::string writeBare(const T& object, int (*write)(soap*, const T*), int mode = 0) {
    TestContext ctx;
    soap_set_omode(&ctx, mode);
    std::ostringstream out;
    ctx.os = &out;
    EXPECT_EQ(write(&ctx, &object), SOAP_OK);
    return out.str();
}

}  // namespace

TEST(WriteRequest, OptionalNillableAndRepeatedMembers) {
    ns2__AuditLogSearchRequestType audit;
    // A default AuditLogSearchRequestType gives an empty version and a nil filter element.
    std::string text = writeBare(audit, soap_write_ns2__AuditLogSearchRequestType);
    EXPECT_NE(text.find("<ns2:version></ns2:version><ns2:filter xsi:nil=\"true\"/></ns2:AuditLogSearchRequestType>"),
              std::string::npos)
        << text;

    ns2__UserType user;
    // userID and city are set; firstName and lastName stay empty yet still appear as empty
    // elements, while email, left unset, is omitted.
    user.userID = 4;
    std::string city = "Nis";
    user.city = &city;
    text = writeBare(user, soap_write_ns2__UserType);
    EXPECT_NE(text.find("<ns2:userID>4</ns2:userID><ns2:firstName></ns2:firstName><ns2:lastName></ns2:lastName>"
                        "<ns2:city>Nis</ns2:city></ns2:UserType>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("email"), std::string::npos);

    // With the modes the program uses, the runtime takes text bytes as Latin-1 and writes them
    // as UTF-8: a UTF-8 "š" goes out as two characters.
    city = "Ni\xc5\xa1";
    // Worked case: the bytes 0xC5 and 0xA1 are each read as one Latin-1 character and each written
    // as two UTF-8 bytes, 0xC3 0x85 and 0xC2 0xA1.
    text = writeBare(user, soap_write_ns2__UserType);
    EXPECT_NE(text.find("<ns2:city>Ni\xc3\x85\xc2\xa1</ns2:city>"), std::string::npos) << text;

    ns2__GetPinPukCodesRequest codes;
    // Each string in the vector becomes its own cardSerial element, the empty one included.
    codes.cardSerial = {"1", ""};
    text = writeBare(codes, soap_write_ns2__GetPinPukCodesRequest);
    EXPECT_NE(text.find("<ns2:cardSerial>1</ns2:cardSerial><ns2:cardSerial></ns2:cardSerial></ns2:"), std::string::npos)
        << text;

    // An empty text is an element with an end tag; with SOAP_C_NILSTRING it is nil instead,
    // which in literal output is the element closed at once (the runtime's null element).
    ns2__PropertyType p;
    p.name = "x";
    // The ns1 binding is written on this bare element directly before its name attribute, so the
    // expected text includes it.
    const std::string declarations = " xmlns:ns1=\"http://ca.tarvel.example/velmark-20060729/\"";
    text = writeBare(p, soap_write_ns2__PropertyType);
    EXPECT_NE(text.find(declarations + " name=\"x\"></ns2:PropertyType>"), std::string::npos) << text;
    text = writeBare(p, soap_write_ns2__PropertyType, SOAP_C_NILSTRING);
    EXPECT_NE(text.find(declarations + " name=\"x\"/>"), std::string::npos) << text;
    // With the nil mode there is no end tag anywhere in the output.
    EXPECT_EQ(text.find("</ns2:PropertyType>"), std::string::npos) << text;
}
