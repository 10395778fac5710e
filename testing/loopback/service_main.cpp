// quilmo-loopback-service: the certificate service for tests and the demo. It speaks the
// service contract over TLS with client-certificate authentication on loopback, issues
// certificates from the renewal requests it receives with its own test CA, and can be told
// per request (through the file "behaviour" in its folder) to answer otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <zlib.h>

#include "loopback/der_edit.h"
#include "loopback/pki.h"
#include "openssl_ptr.h"
#include "soapH.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

std::string g_dir;
std::string g_record;
size_t (*g_frecv)(struct soap*, char*, size_t) = nullptr;

size_t recordingRecv(struct soap* soap, char* buf, size_t len) {
    size_t n = g_frecv(soap, buf, len);
    g_record.append(buf, n);
    return n;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAtomically(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
    }
    rename(tmp.c_str(), path.c_str());
}

// The first line of the behaviour file, split into a word and the rest.
void behaviour(std::string& word, std::string& rest) {
    std::istringstream line(readText(g_dir + "/behaviour"));
    line >> word;
    // The rest as written after the one blank, so that a value may be blanks.
    if (line.peek() == ' ') line.get();
    std::getline(line, rest);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
}

int sendRaw(struct soap* soap, const std::string& bytes) {
    soap->fsend(soap, bytes.data(), bytes.size());
    return SOAP_STOP;  // the reply has been written; the runtime writes nothing more
}

std::string httpResponse(const std::string& status, const std::string& type, const std::string& body,
                         size_t announced = std::string::npos, const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + extraHeaders +
           "\r\nContent-Length: " + std::to_string(announced == std::string::npos ? body.size() : announced) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void addProperty(struct soap* soap, ns2__RenewCertificateResponseType& response, const std::string& name,
                 const std::string& value) {
    ns2__PropertyType* p = soap_new_ns2__PropertyType(soap);
    p->name = name;
    p->__item = value;
    response.property.push_back(p);
}

std::string property(const ns2__RenewCertificateRequestType* request, const char* name) {
    if (request)
        for (const ns2__PropertyType* p : request->property)
            if (p && p->name == name) return p->__item;
    return "";
}

// Issues the certificate for one request property; false with a reason when it is refused.
bool issue(const ns2__RenewCertificateRequestType* request, const char* req, const char* cert, int usage,
           std::string& out, std::string& reason) {
    loopback::Bytes der, model;
    if (!loopback::unbase64(property(request, req), der)) {
        reason = std::string(req) + " is not Base64";
        return false;
    }
    out.clear();
    if (der.empty()) return true;
    loopback::unbase64(property(request, cert), model);
    std::string error;
    loopback::Bytes issued = loopback::issueCertificate(g_dir, der, model, usage, error);
    if (issued.empty()) {
        reason = std::string(req) + ": " + error;
        return false;
    }
    out = loopback::base64(issued);
    return true;
}

// A fresh RSA key pair: the key of no card.
quilmo::test::ssl::Key freshKey() { return quilmo::test::ssl::Key(EVP_RSA_gen(2048)); }

// A certificate the CA issues for a fresh key under the subject and key usage of the given
// one (DER), as an authority that mixed up its requests would.
loopback::Bytes forAnotherKey(const loopback::Bytes& issued, int usage) {
    const unsigned char* in = issued.data();
    quilmo::test::ssl::Cert model(d2i_X509(nullptr, &in, static_cast<long>(issued.size())));
    quilmo::test::ssl::Key key = freshKey();
    quilmo::test::ssl::Request request(X509_REQ_new());
    if (!model || !key || !request ||
        X509_REQ_set_subject_name(request.get(), X509_get_subject_name(model.get())) != 1 ||
        X509_REQ_set_pubkey(request.get(), key.get()) != 1 ||
        X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0)
        return {};
    const int length = i2d_X509_REQ(request.get(), nullptr);
    loopback::Bytes der(static_cast<size_t>(length > 0 ? length : 0));
    unsigned char* out = der.data();
    i2d_X509_REQ(request.get(), &out);
    std::string error;
    return loopback::issueCertificate(g_dir, der, issued, usage, error);
}

// A self-signed certificate for someone else's fresh key.
loopback::Bytes selfSigned() {
    quilmo::test::ssl::Key key = freshKey();
    quilmo::test::ssl::Cert cert(X509_new());
    if (!key || !cert) return {};
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4242);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Someone Else"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 86400);
    X509_set_pubkey(cert.get(), key.get());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return {};
    const int length = i2d_X509(cert.get(), nullptr);
    loopback::Bytes der(static_cast<size_t>(length > 0 ? length : 0));
    unsigned char* out = der.data();
    i2d_X509(cert.get(), &out);
    return der;
}

// The issued certificate (DER) as one of the words below changes it, or empty for another word.
loopback::Bytes changed(const std::string& word, loopback::Bytes issued, int usage) {
    if (word == "otherkey") return forAnotherKey(issued, usage);
    if (word == "selfsigned") return selfSigned();
    if (word == "trailing") {
        issued.insert(issued.end(), {0x05, 0x00});
        return issued;
    }
    if (word == "longform" && issued.size() > 1 && (issued[1] & 0x80) != 0) {
        // One length octet more, a leading zero: the same length in a form DER does not use.
        ++issued[1];
        issued.insert(issued.begin() + 2, 0x00);
        return issued;
    }
    if (word == "shortinlong" && issued.size() > 9 && issued[1] == 0x82 && issued[5] == 0x82 && issued[8] == 0xa0) {
        // The version's length, 3, in the long form (81 03); the two lengths around it grow by one.
        for (const std::size_t at : {std::size_t{2}, std::size_t{6}}) {
            const unsigned length = (static_cast<unsigned>(issued[at]) << 8 | issued[at + 1]) + 1;
            issued[at] = static_cast<unsigned char>(length >> 8);
            issued[at + 1] = static_cast<unsigned char>(length & 0xff);
        }
        issued.insert(issued.begin() + 9, 0x81);
        return issued;
    }
    if (word == "pss") return loopback::withKeyAlgorithm(g_dir, issued, NID_rsassaPss, V_ASN1_UNDEF);
    if (word == "pssparams") return loopback::withKeyAlgorithm(g_dir, issued, NID_rsassaPss, V_ASN1_SEQUENCE);
    if (word == "noparams") return loopback::withKeyAlgorithm(g_dir, issued, NID_rsaEncryption, V_ASN1_UNDEF);
    return {};
}

// Replies whose certificates are not what was asked for, after the certificates were issued:
//   nrep <value>            the "nrep" value as given (not Base64, blanks, or not a certificate)
//   otherkey dsig|nrep      that certificate for a fresh key, same subject, from the CA
//   selfsigned dsig|nrep    that certificate self-signed for another subject and key
//   trailing dsig|nrep      that certificate with a NULL item (05 00) after it
//   longform dsig|nrep      that certificate with its outer length in a longer form than DER's
//   shortinlong dsig|nrep   that certificate with its version's length (inside the signed
//                           part) in the long form, where DER uses the short one
//   pss dsig|nrep           that certificate issued again for the same key bits under the
//                           algorithm id-RSASSA-PSS (no parameters)
//   pssparams dsig|nrep     the same with RSASSA-PSS parameters, all at their defaults
//   noparams dsig|nrep      that certificate issued again with its key's parameters left out
//   dsig-as-nrep            the digital-signature certificate sent again as "nrep"
//   der <change> dsig|nrep  that certificate with one change of its encoding (loopback::withChange);
//                           a change that does not apply leaves a value that is no certificate,
//                           so that no row takes the unchanged certificate for the changed one
//   <one of these> + <another>  both, as for a certificate each
void substituteCertificates(const std::string& word, const std::string& rest, std::string& dsig, std::string& nrep) {
    if (word == "nrep") nrep = rest;
    if (word == "dsig-as-nrep") nrep = dsig;
    const std::string which = rest.substr(rest.rfind(' ') + 1);
    if (which != "dsig" && which != "nrep") return;
    std::string& target = which == "nrep" ? nrep : dsig;
    loopback::Bytes issued;
    loopback::unbase64(target, issued);
    const loopback::Bytes bytes = word == "der" ? loopback::withChange(g_dir, issued, rest.substr(0, rest.rfind(' ')))
                                                : changed(word, issued, which == "nrep" ? 0x40 : 0x80);
    if (!bytes.empty()) {
        target = loopback::base64(bytes);
    } else if (word == "der") {
        const std::string note = "the change does not apply";
        target = loopback::base64(loopback::Bytes(note.begin(), note.end()));
    }
}

int notOffered(struct soap* soap) {
    return soap_receiver_fault(soap, "Operation not offered by the loopback service", nullptr);
}

const char* kEnvelope12 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>"
    "<env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code><env:Reason>"
    "<env:Text xml:lang=\"en\">Request refused by the loopback service</env:Text>"
    "</env:Reason></env:Fault></env:Body></env:Envelope>";

// A reply whose first property element is marked nil, then status -5.
const char* kNilReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"http://ca.tarvel.example/velmark-20060729/\" "
    "xmlns:ns2=\"http://ca.tarvel.example/velmark-20060729/types/\"><SOAP-ENV:Body><ns1:renewCertificateResponse>"
    "<ns2:version>1.0</ns2:version><ns2:property xsi:nil=\"true\"/><ns2:property name=\"status\">-5</ns2:property>"
    "<ns2:property name=\"message\">no order</ns2:property></ns1:renewCertificateResponse></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

// ---- Replies at and beyond the size and time the program accepts. Each carries the issued
// certificates, so only its size or pace stops the renewal.

const char* kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:ns1=\"http://ca.tarvel.example/velmark-20060729/\" "
    "xmlns:ns2=\"http://ca.tarvel.example/velmark-20060729/types/\"><SOAP-ENV:Body><ns1:renewCertificateResponse>"
    "<ns2:version>1.0</ns2:version>";
const char* kEnvelopeEnd = "</ns1:renewCertificateResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Text that deflate shrinks about a hundredfold: a block of letters, repeated.
std::string padding(size_t length) {
    std::string block(4096, 'a');
    unsigned state = 12345;
    for (char& c : block) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>('a' + (state >> 16) % 26);
    }
    std::string text;
    text.reserve(length);
    while (text.size() < length) text.append(block, 0, std::min(block.size(), length - text.size()));
    return text;
}

// The success reply with a "padding" property of the given length after the certificates.
std::string paddedEnvelope(const std::string& dsig, const std::string& nrep, size_t length) {
    auto item = [](const char* name, const std::string& value) {
        return std::string("<ns2:property name=\"") + name + "\">" + value + "</ns2:property>";
    };
    return kEnvelopeStart + item("status", "0") + item("message", "Certificates issued by the loopback service") +
           item("dsig", dsig) + item("nrep", nrep) + item("padding", padding(length)) + kEnvelopeEnd;
}

// A success reply whose body (the envelope) is `size` bytes, or as near as it gets.
std::string envelopeOfSize(const std::string& dsig, const std::string& nrep, size_t size) {
    const size_t bare = paddedEnvelope(dsig, nrep, 0).size();
    return paddedEnvelope(dsig, nrep, size > bare ? size - bare : 0);
}

// A success reply whose whole HTTP message (status line, header and body) is `size` bytes.
std::string replyOfLength(const std::string& dsig, const std::string& nrep, size_t size, const char* type) {
    size_t body = size;
    std::string reply;
    // The announced length's digits change the header's size: settle it in a few rounds.
    for (int round = 0; round < 4; ++round) {
        reply = httpResponse("200 OK", type, envelopeOfSize(dsig, nrep, body));
        if (reply.size() == size) break;
        body = body + size - reply.size();
    }
    return reply;
}

std::string gzipped(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Sends the reply up to `start` at once, then the rest one byte at a time, `pause` apart, until
// all is out or the client is gone.
int trickle(struct soap* soap, const std::string& reply, std::chrono::milliseconds pause, size_t start) {
    if (soap->fsend(soap, reply.data(), start) != SOAP_OK) return SOAP_STOP;
    for (size_t i = start; i < reply.size(); ++i) {
        std::this_thread::sleep_for(pause);
        if (soap->fsend(soap, reply.data() + i, 1) != SOAP_OK) break;
    }
    return SOAP_STOP;
}

// Sends the header of the reply, then nothing until the client is gone.
int silence(struct soap* soap, const std::string& reply) {
    const size_t header = reply.find("\r\n\r\n") + 4;
    if (soap->fsend(soap, reply.data(), header) != SOAP_OK) return SOAP_STOP;
    pollfd client = {soap->socket, POLLIN, 0};
    poll(&client, 1, 300000);
    return SOAP_STOP;
}

// "length <n>": the whole reply is n bytes. "gzip <n>": a body of n bytes, sent
// gzip-compressed. "trickle <ms>": the reply from its first property on one byte every <ms>
// milliseconds. "drip <ms>": the body from its first byte on one byte every <ms> milliseconds.
// "silence": the header, then nothing. Other words: -1.
int boundsReply(struct soap* soap, const std::string& word, const std::string& rest, const std::string& dsig,
                const std::string& nrep) {
    const char* type = "text/xml; charset=utf-8";
    const size_t size = std::strtoull(rest.c_str(), nullptr, 10);
    if (word == "length") return sendRaw(soap, replyOfLength(dsig, nrep, size, type));
    if (word == "gzip")
        return sendRaw(soap, httpResponse("200 OK", type, gzipped(envelopeOfSize(dsig, nrep, size)), std::string::npos,
                                          "\r\nContent-Encoding: gzip"));
    const std::string reply = httpResponse("200 OK", type, envelopeOfSize(dsig, nrep, 0));
    const size_t body = reply.find("\r\n\r\n") + 4;
    if (word == "trickle")
        return trickle(soap, reply, std::chrono::milliseconds(size), body + std::strlen(kEnvelopeStart));
    if (word == "drip") return trickle(soap, reply, std::chrono::milliseconds(size), body);
    if (word == "silence") return silence(soap, reply);
    return -1;
}

// Whether the client of the current handshake presented a certificate: the runtime's check of
// the client's chain runs only on one that was sent. Each handshake adds a line to the file
// "handshakes": "client certificate" or "no client certificate".
bool g_clientCertificate = false;
int (*g_verifyClient)(int, X509_STORE_CTX*) = nullptr;

int notingVerify(int ok, X509_STORE_CTX* store) {
    g_clientCertificate = true;
    return g_verifyClient(ok, store);
}

void noteClientCertificates(struct soap& ctx) {
    g_verifyClient = SSL_CTX_get_verify_callback(ctx.ctx);
    SSL_CTX_set_verify(ctx.ctx, SSL_CTX_get_verify_mode(ctx.ctx), notingVerify);
}

void noteHandshake() {
    std::ofstream(g_dir + "/handshakes", std::ios::app)
        << (g_clientCertificate ? "client certificate\n" : "no client certificate\n");
    g_clientCertificate = false;
}

}  // namespace

int __ns1__renewCertificate(struct soap* soap, ns2__RenewCertificateRequestType* request,
                            ns2__RenewCertificateResponseType& response) {
    std::string word, rest;
    behaviour(word, rest);
    if (word == "delay") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        word.clear();
    }
    if (word == "fault11")
        return soap_sender_fault(soap, "Request refused by the loopback service", "<detail>test</detail>");
    if (word == "fault12")
        return sendRaw(soap,
                       httpResponse("500 Internal Server Error", "application/soap+xml; charset=utf-8", kEnvelope12));
    if (word == "http500")
        return sendRaw(soap, httpResponse("500 Internal Server Error", "text/plain", "internal error\n"));
    if (word == "malformed")
        return sendRaw(soap, httpResponse("200 OK", "text/xml; charset=utf-8",
                                          "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://"
                                          "schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><a></b>"
                                          "</SOAP-ENV:Body></SOAP-ENV:Envelope>"));
    if (word == "truncated")
        return sendRaw(soap, httpResponse("200 OK", "text/xml; charset=utf-8",
                                          "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://"
                                          "schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Bo",
                                          4096));

    if (word == "nil") return sendRaw(soap, httpResponse("200 OK", "text/xml; charset=utf-8", kNilReply));

    response.version = "1.0";
    if (word == "empty") return SOAP_OK;
    if (word == "properties") {
        std::istringstream list(rest);
        for (std::string pair; std::getline(list, pair, '|');) {
            const std::size_t equals = pair.find('=');
            addProperty(soap, response, pair.substr(0, equals),
                        equals == std::string::npos ? std::string() : pair.substr(equals + 1));
        }
        return SOAP_OK;
    }
    if (word == "status") {
        std::istringstream args(rest);
        std::string status, message;
        args >> status;
        std::getline(args >> std::ws, message);
        addProperty(soap, response, "status", status);
        addProperty(soap, response, "message", message);
        return SOAP_OK;
    }

    std::string dsig, nrep, reason;
    if (property(request, "req_dsig").empty())
        reason = "no digital-signature request";
    else if (issue(request, "req_dsig", "cert_dsig", 0x80, dsig, reason))
        issue(request, "req_nrep", "cert_nrep", 0x40, nrep, reason);
    if (!reason.empty()) {
        addProperty(soap, response, "status", "-3");
        addProperty(soap, response, "message", "Request refused: " + reason);
        return SOAP_OK;
    }
    if (word == "baddsig") dsig = loopback::base64(loopback::Bytes{'n', 'o', ' ', 'c', 'e', 'r', 't'});
    // "<substitution> + <substitution>": one for each certificate.
    if (const size_t plus = rest.find(" + "); plus != std::string::npos) {
        std::istringstream second(rest.substr(plus + 3));
        std::string secondWord, secondRest;
        second >> secondWord >> std::ws;
        std::getline(second, secondRest);
        rest.erase(plus);
        substituteCertificates(secondWord, secondRest, dsig, nrep);
    }
    substituteCertificates(word, rest, dsig, nrep);
    if (const int sent = boundsReply(soap, word, rest, dsig, nrep); sent != -1) return sent;
    addProperty(soap, response, "status", "0");
    addProperty(soap, response, "message", "Certificates issued by the loopback service");
    addProperty(soap, response, "dsig", dsig);
    addProperty(soap, response, "nrep", nrep);
    return SOAP_OK;
}

#define NOT_OFFERED(op, req, resp) \
    int __ns1__##op(struct soap* soap, ns2__##req*, ns2__##resp&) { return notOffered(soap); }
NOT_OFFERED(enrollPersonalCertificate, EnrollPersonalCertificateRequestType, EnrollPersonalCertificateResponseType)
NOT_OFFERED(enrollCertificate, EnrollCertificateRequestType, EnrollCertificateResponseType)
NOT_OFFERED(listPasswords, ListPasswordsRequestType, ListPasswordsResponseType)
NOT_OFFERED(listPins, ListPinsRequestType, ListPinsResponseType)
NOT_OFFERED(createPinPrintRecord, CreatePinPrintRecordRequestType, CreatePinPrintRecordResponseType)
NOT_OFFERED(login, LoginRequestType, LoginResponseType)
NOT_OFFERED(setPasswordStatus, SetPasswordStatusRequest, SetPasswordStatusResponse)
NOT_OFFERED(setPinStatus, SetPinStatusRequest, SetPinStatusResponse)
NOT_OFFERED(getCardPin, GetCardPinRequest, GetCardPinResponse)
NOT_OFFERED(getPinPukCodes, GetPinPukCodesRequest, GetPinPukCodesResponse)
NOT_OFFERED(orderSearch, OrderSearchRequestType, OrderSearchResponseType)
NOT_OFFERED(auditLogSearch, AuditLogSearchRequestType, AuditLogSearchResponseType)
NOT_OFFERED(addCertificate, AddCertificateRequestType, AddCertificateResponseType)
NOT_OFFERED(setOrderStatus, SetOrderStatusRequest, SetOrderStatusResponse)
NOT_OFFERED(addUser, AddUserRequestType, AddUserResponseType)
NOT_OFFERED(addCertificateOwner, AddCertificateOwnerRequestType, AddCertificateOwnerResponseType)
NOT_OFFERED(validateCertificateOwner, ValidateCertificateOwnerRequestType, ValidateCertificateOwnerResponseType)

namespace {

int listenOn(int family, uint16_t port, uint16_t& bound) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage s{};
    socklen_t len;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(port);
        len = sizeof *a;
    } else {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(port);
        len = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&s), len) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    len = sizeof s;
    getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    bound = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&s)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
    return fd;
}

int usage() {
    fprintf(stderr,
            "usage: quilmo-loopback-service --dir FOLDER [--port N] [--cert-host NAME] [--exit-with-parent]\n"
            "  Writes ca.pem, client.pem, client.pass and port into FOLDER and serves on\n"
            "  127.0.0.1 (and ::1) until stopped.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint16_t port = 0;
    std::string certHost = "localhost";
    pid_t parent = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--exit-with-parent") {
            parent = getppid();
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (a == "--dir")
            g_dir = argv[++i];
        else if (a == "--port")
            port = static_cast<uint16_t>(std::atoi(argv[++i]));
        else if (a == "--cert-host")
            certHost = argv[++i];
        else
            return usage();
    }
    if (g_dir.empty()) return usage();
    mkdir(g_dir.c_str(), 0700);
    mkdir((g_dir + "/requests").c_str(), 0700);
    std::string error;
    if (!loopback::makeCredentials(g_dir, certHost, error)) {
        fprintf(stderr, "quilmo-loopback-service: %s\n", error.c_str());
        return 1;
    }

    signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the service
    soap_ssl_init();
    struct soap ctx;
    // Text on the wire is UTF-8 both ways, as the program has it.
    soap_set_mode(&ctx, SOAP_C_UTFSTRING);
    ctx.send_timeout = ctx.recv_timeout = 30;
    if (soap_ssl_server_context(&ctx, SOAP_SSL_REQUIRE_CLIENT_AUTHENTICATION | SOAP_TLSv1,
                                (g_dir + "/server.pem").c_str(), nullptr, (g_dir + "/ca.pem").c_str(), nullptr, nullptr,
                                nullptr, "quilmo-loopback")) {
        soap_print_fault(&ctx, stderr);
        return 1;
    }
    noteClientCertificates(ctx);
    uint16_t bound = 0, bound6 = 0;
    int fds[2] = {listenOn(AF_INET, port, bound), -1};
    if (fds[0] < 0) {
        fprintf(stderr, "quilmo-loopback-service: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    fds[1] = listenOn(AF_INET6, bound, bound6);  // optional: only when IPv6 loopback exists
    writeAtomically(g_dir + "/port", std::to_string(bound) + "\n");
    printf("quilmo-loopback-service: https://localhost:%u/caTEST/Norvane/services/velmarkSOAP\n", bound);
    fflush(stdout);

    g_frecv = ctx.frecv;
    for (unsigned n = 1;; ++n) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (parent && getppid() != parent) return 0;  // the test that started us is gone
        if (poll(p, fds[1] < 0 ? 1 : 2, 1000) <= 0) continue;
        int listener = (p[0].revents & POLLIN) ? fds[0] : fds[1];
        int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ctx.socket = c;
        g_record.clear();
        ctx.frecv = recordingRecv;
        if (soap_ssl_accept(&ctx) == SOAP_OK)
            soap_serve(&ctx);
        else
            g_record = "TLS handshake failed\n";
        noteHandshake();
        soap_destroy(&ctx);
        soap_end(&ctx);
        soap_closesock(&ctx);
        char name[32];
        snprintf(name, sizeof name, "/requests/%06u.http", n);
        writeAtomically(g_dir + name, g_record);
    }
}
