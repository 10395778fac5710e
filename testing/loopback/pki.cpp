/*
 * Builds and uses a small test PKI with OpenSSL. makeCredentials creates an EC P-256 CA plus
 * server and client certificates and writes them as PEM files into a folder. issueCertificate,
 * withKeyAlgorithm and signedByCa reload that CA from ca.pem and ca-key.pem to sign on demand, and
 * return an empty result when those files are missing or unreadable. Certificates pass between
 * callers as DER bytes, and base64 and unbase64 turn them into text and back. The anonymous
 * helpers build names, extensions and unsigned certificates, serialise to PEM or DER, and write
 * each file under a temporary name first.
 */
#include "loopback/pki.h"

#include "openssl_ptr.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace loopback {

namespace {

using namespace quilmo::test::ssl;

// Reports only the oldest queued OpenSSL error, then clears the queue so the next failure does not
// pick up stale entries; with an empty queue the result is just `what`.
std::string sslError(const std::string& what) {
    unsigned long e = ERR_get_error();
    char buf[256] = "";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return what + (e ? std::string(": ") + buf : std::string());
}

// Every key made here, for the CA, the server and the client, is an EC key on P-256;
// makeCredentials checks each for being empty.
Key newKey() { return Key(EVP_EC_gen("P-256")); }

Name makeName(const std::string& cn) {
    Name name(X509_NAME_new());
    X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quilmo Test"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                               -1, 0);
    return name;
}

// The issuer in the context lets "keyid" copy the issuer's subject key identifier, while "hash"
// derives one from the subject's own key, so an issuer needs its identifier before it signs
// others. The result is false when the text does not parse or the add fails.
bool addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate with a random serial, valid from an hour ago for two years, not yet signed.
Cert newCertificate(X509_NAME* subject, X509_NAME* issuer, EVP_PKEY* publicKey) {
    Cert cert(X509_new());
    // Version value 2 marks an X.509 v3 certificate, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial a positive ASN.1 INTEGER.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Backdating by an hour keeps the certificate valid for a peer whose clock runs slightly
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // 2 × 365 × 24 × 3600 = 63,072,000 seconds, with no leap days.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 365 * 24 * 3600);
    X509_set_subject_name(cert.get(), subject);
    X509_set_issuer_name(cert.get(), issuer);
    X509_set_pubkey(cert.get(), publicKey);
    return cert;
}

bool writeFile(const std::string& path, const std::string& text) {
    // Renaming only after a complete write means readers see either the old file or the whole new
    // one; mode 0600 is set before any key bytes go in.
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    fchmod(fileno(f), 0600);
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (fclose(f) == 0) && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

std::string pem(X509* cert) {
    // BIO_get_mem_data points into the BIO's own memory, so the string copy has to happen before
    // `bio` is freed at scope end.
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string pem(EVP_PKEY* key, const std::string& pass = "") {
    Bio bio(BIO_new(BIO_s_mem()));
    // Without a passphrase the key is written unencrypted; with one it becomes PKCS#8 under
    // AES-256-CBC.
    if (pass.empty())
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), pass.data(), static_cast<int>(pass.size()),
                                      nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string readFile(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    // A missing file yields an empty string, and loadCa then fails to parse it.
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

Bytes derOf(X509* cert) {
    // The first i2d_X509 call only measures the encoding; the second writes it and advances `out`.
    // A non-positive length gives an empty buffer.
    const int length = i2d_X509(cert, nullptr);
    Bytes der(static_cast<size_t>(length > 0 ? length : 0));
    unsigned char* out = der.data();
    i2d_X509(cert, &out);
    return der;
}

bool loadCa(const std::string& dir, Cert& cert, Key& key) {
    std::string c = readFile(dir + "/ca.pem"), k = readFile(dir + "/ca-key.pem");
    Bio cb(BIO_new_mem_buf(c.data(), static_cast<int>(c.size())));
    Bio kb(BIO_new_mem_buf(k.data(), static_cast<int>(k.size())));
    cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    return cert && key;
}

}  // namespace

bool makeCredentials(const std::string& dir, const std::string& certHost, std::string& error) {
    // client.pem is the last file written, so its presence means an earlier run finished, and the
    // existing files are kept unchanged.
    if (access((dir + "/client.pem").c_str(), R_OK) == 0) return true;
    Key caKey = newKey(), serverKey = newKey(), clientKey = newKey();
    if (!caKey || !serverKey || !clientKey) {
        error = sslError("key generation");
        return false;
    }
    Name caName = makeName("Quilmo Loopback Test CA");
    Cert ca = newCertificate(caName.get(), caName.get(), caKey.get());
    // The CA signs itself, and it gets its subject key identifier here, before the server and
    // client "keyid" extensions need it.
    bool ok = addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") &&
              addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
              addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
              X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0;

    Name serverName = makeName(certHost);
    Cert server = newCertificate(serverName.get(), caName.get(), serverKey.get());
    std::string san = "DNS:" + certHost;
    if (certHost == "localhost") san += ",IP:127.0.0.1,IP:::1";
    ok = ok && addExt(server.get(), ca.get(), NID_subject_alt_name, san) &&
         addExt(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
         addExt(server.get(), ca.get(), NID_authority_key_identifier, "keyid") &&
         X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0;

    Name clientName = makeName("Quilmo Test Client");
    Cert client = newCertificate(clientName.get(), caName.get(), clientKey.get());
    ok = ok && addExt(client.get(), ca.get(), NID_ext_key_usage, "clientAuth") &&
         addExt(client.get(), ca.get(), NID_authority_key_identifier, "keyid") &&
         X509_sign(client.get(), caKey.get(), EVP_sha256()) > 0;
    // Each step short-circuits the && chain, so this single check covers all three certificates.
    if (!ok) {
        error = sslError("certificate creation");
        return false;
    }

    unsigned char raw[12];
    RAND_bytes(raw, sizeof raw);
    // 12 random bytes encode to a 16-character passphrase with no '=' padding.
    std::string pass = base64(Bytes(raw, raw + sizeof raw));
    ok = writeFile(dir + "/ca.pem", pem(ca.get())) && writeFile(dir + "/ca-key.pem", pem(caKey.get())) &&
         writeFile(dir + "/server.pem", pem(server.get()) + pem(serverKey.get())) &&
         writeFile(dir + "/client.pass", pass) &&
         writeFile(dir + "/client.pem", pem(client.get()) + pem(ca.get()) + pem(clientKey.get(), pass));
    if (!ok) error = "cannot write the credentials into " + dir;
    return ok;
}

std::string base64(const Bytes& data) {
    // Reserves 4 characters per 3 bytes, rounded up, plus the NUL that EVP_EncodeBlock appends.
    // For example, 12 bytes reserve 17, and the resize keeps the 16 written.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool unbase64(const std::string& text, Bytes& out) {
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    out.clear();
    if (clean.empty()) return true;
    // Once whitespace is stripped, only whole 4-character groups decode; empty text decodes to no
    // bytes and succeeds.
    if (clean.size() % 4) return false;
    out.resize(clean.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts '=' padding as zero bytes, so a final group ending in one '=' gives 3
    // bytes that trim to 2.
    size_t pad = 0;
    while (pad < 2 && clean[clean.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

Bytes issueCertificate(const std::string& dir, const Bytes& request, const Bytes& keyUsageFrom, int defaultKeyUsage,
                       std::string& error) {
    const unsigned char* p = request.data();
    // The request must be DER-encoded PKCS#10; d2i advances `p` past what it reads.
    Request req(d2i_X509_REQ(nullptr, &p, static_cast<long>(request.size())));
    if (!req) {
        error = sslError("not a PKCS#10 request");
        return {};
    }
    Key reqKey(X509_REQ_get_pubkey(req.get()));
    // The request's self-signature proves that the sender holds the private key it names.
    if (!reqKey || X509_REQ_verify(req.get(), reqKey.get()) != 1) {
        error = sslError("the request's signature does not verify");
        return {};
    }
    Cert ca;
    Key caKey;
    if (!loadCa(dir, ca, caKey)) {
        error = "the CA is missing from " + dir;
        return {};
    }
    // Only the subject name and public key come from the request; its own extensions are not
    // carried over.
    Cert cert = newCertificate(X509_REQ_get_subject_name(req.get()), X509_get_subject_name(ca.get()), reqKey.get());
    bool copied = false;
    // A parseable model certificate that has a key-usage extension supplies that extension
    // unchanged; in every other case defaultKeyUsage decides.
    if (!keyUsageFrom.empty()) {
        const unsigned char* q = keyUsageFrom.data();
        Cert model(d2i_X509(nullptr, &q, static_cast<long>(keyUsageFrom.size())));
        int at = model ? X509_get_ext_by_NID(model.get(), NID_key_usage, -1) : -1;
        if (at >= 0) copied = X509_add_ext(cert.get(), X509_get_ext(model.get(), at), -1) == 1;
    }
    if (!copied) {
        std::string usage = "critical";
        // 0x80 selects digitalSignature and 0x40 nonRepudiation, so 0xC0 asks for both.
        if (defaultKeyUsage & 0x80) usage += ",digitalSignature";
        if (defaultKeyUsage & 0x40) usage += ",nonRepudiation";
        addExt(cert.get(), ca.get(), NID_key_usage, usage);
    }
    if (!addExt(cert.get(), ca.get(), NID_basic_constraints, "CA:FALSE") ||
        !addExt(cert.get(), ca.get(), NID_authority_key_identifier, "keyid") ||
        X509_sign(cert.get(), caKey.get(), EVP_sha256()) <= 0) {
        error = sslError("signing the certificate");
        return {};
    }
    return derOf(cert.get());
}

Bytes withKeyAlgorithm(const std::string& dir, const Bytes& certificate, int nid, int parameterType) {
    const unsigned char* p = certificate.data();
    Cert cert(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())));
    Cert ca;
    Key caKey;
    // An empty SEQUENCE as the parameters: the key's algorithm takes them once they are set.
    std::unique_ptr<ASN1_STRING, decltype(&ASN1_STRING_free)> sequence(nullptr, ASN1_STRING_free);
    // Only V_ASN1_SEQUENCE carries a parameter value; every other type passes null parameters.
    if (parameterType == V_ASN1_SEQUENCE) {
        static const unsigned char kEmpty[] = {0x30, 0x00};
        sequence.reset(ASN1_STRING_new());
        if (!sequence || ASN1_STRING_set(sequence.get(), kEmpty, sizeof kEmpty) != 1) return {};
    }
    if (!cert || !loadCa(dir, ca, caKey) ||
        X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert.get()), OBJ_nid2obj(nid), parameterType, sequence.get(),
                               nullptr, 0) != 1)
        return {};
    // After a successful set0 call the public key owns the string, so the guard must let it go; on
    // failure the guard still frees it.
    sequence.release();
    // The algorithm change alters the signed part, so the CA signs again, over the certificate's
    // original signature.
    if (X509_sign(cert.get(), caKey.get(), EVP_sha256()) <= 0) return {};
    return derOf(cert.get());
}

Bytes signedByCa(const std::string& dir, const Bytes& data) {
    Cert ca;
    Key caKey;
    if (!loadCa(dir, ca, caKey)) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, caKey.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) != 1)
        return {};
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1) return {};
    // Shrinks the buffer to the real length, which for an ECDSA key can be below that maximum.
    signature.resize(length);
    return signature;
}

}  // namespace loopback
