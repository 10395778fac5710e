// The DER check and OpenSSL's reader over many certificate files in one process: for each path
// read from standard input, one line "<path> <check> <openssl>", each "accepts" or
// "refuses:<why>". OpenSSL's reader takes a certificate when d2i_X509 reads all its bytes, each
// extension OpenSSL knows decodes, the extensions it caches are not marked invalid and the
// certificate prints in full.
#include "app/der_certificate.h"

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string openSslVerdict(const std::vector<unsigned char>& der) {
    const unsigned char* next = der.data();
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &next, static_cast<long>(der.size())), X509_free);
    if (!certificate) return "refuses:d2i_X509";
    if (next != der.data() + der.size()) return "refuses:bytes-after";
    for (int i = 0; i < X509_get_ext_count(certificate.get()); ++i) {
        X509_EXTENSION* extension = X509_get_ext(certificate.get(), i);
        const X509V3_EXT_METHOD* method = X509V3_EXT_get(extension);
        if (method == nullptr) continue;
        void* value = X509V3_EXT_d2i(extension);
        if (value == nullptr) return "refuses:extension-" + std::to_string(i);
        if (method->it != nullptr) {
            ASN1_item_free(static_cast<ASN1_VALUE*>(value), ASN1_ITEM_ptr(method->it));
        } else {
            method->ext_free(value);
        }
    }
    if ((X509_get_extension_flags(certificate.get()) & EXFLAG_INVALID) != 0) return "refuses:EXFLAG_INVALID";
    const std::unique_ptr<BIO, decltype(&BIO_free)> sink(BIO_new(BIO_s_null()), BIO_free);
    if (X509_print_ex(sink.get(), certificate.get(), XN_FLAG_RFC2253, 0) != 1) return "refuses:X509_print";
    return "accepts";
}

}  // namespace

int main() {
    for (std::string path; std::getline(std::cin, path);) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.eof() && in.fail()) {
            std::cerr << "cannot read " << path << '\n';
            return 2;
        }
        const bool check = isDerCertificate(der.data(), der.size());
        std::cout << path << ' ' << (check ? "accepts" : "refuses:check") << ' ' << openSslVerdict(der) << '\n';
    }
    return 0;
}
