/*
 * Builds SoftHSM2-backed test cards and reads them back. makeCard writes a folder with
 * softhsm2.conf, libp11.ini, card.conf and the test CA files, initialises the tokens in a fixed
 * slot order, generates RSA key pairs on them, and stores CA-signed X.509 certificates as token
 * objects. Every token call goes through one function table loaded from the default SoftHSM2
 * module. SoftHsmScope wraps each step and finalises only what it initialised. makeCard must run
 * first: it sets SOFTHSM2_CONF for the process and writes the CA files that issueRenewal reads.
 */
#include "card_fixture.h"

#include "openssl_ptr.h"
#include "pkcs11_table.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quilmo::testing {

namespace {

using namespace quilmo::test::ssl;

using Bytes = std::vector<unsigned char>;

// Every failure in this file becomes a std::runtime_error prefixed with "card fixture: ".
void require(bool condition, const std::string& what) {
    if (!condition) {
        throw std::runtime_error("card fixture: " + what);
    }
}

// Any return value other than CKR_OK throws, with the code in hex; an rv of 0x7 on "C_Login" gives
// "card fixture: C_Login failed with 0x7".
void check(CK_RV rv, const std::string& what) {
    if (rv != CKR_OK) {
        char code[32];
        std::snprintf(code, sizeof code, "0x%lx", rv);
        throw std::runtime_error("card fixture: " + what + " failed with " + code);
    }
}

// Loaded on the first call and kept for the process, so all helpers share one SoftHSM2 instance
// and its initialisation state.
CK_FUNCTION_LIST& softHsm() {
    static CK_FUNCTION_LIST table = loadPkcs11Table(defaultSoftHsmModule());
    return table;
}

// Initialises SoftHSM2 for the scope; finalises it again only when this scope started it,
// so that the program's own module can initialise it afresh afterwards.
class SoftHsmScope {
public:
    // CKR_CRYPTOKI_ALREADY_INITIALIZED means an outer scope or another user holds the library;
    // owner_ then stays false, so this scope never finalises it.
    SoftHsmScope() {
        const CK_RV rv = softHsm().C_Initialize(nullptr);
        if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            return;
        }
        check(rv, "C_Initialize");
        owner_ = true;
    }
    // Finalises only when this scope performed the C_Initialize.
    ~SoftHsmScope() {
        if (owner_) {
            softHsm().C_Finalize(nullptr);
        }
    }
    SoftHsmScope(const SoftHsmScope&) = delete;
    SoftHsmScope& operator=(const SoftHsmScope&) = delete;

private:
    bool owner_ = false;
};

class Session {
public:
    // Opens a read/write session with no login; the destructor closes it, so a throw later in the
    // scope still releases the session.
    explicit Session(CK_SLOT_ID slot) {
        check(softHsm().C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle_),
              "C_OpenSession");
    }
    ~Session() { softHsm().C_CloseSession(handle_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    CK_SESSION_HANDLE handle() const { return handle_; }

private:
    CK_SESSION_HANDLE handle_ = 0;
};

// Two-call pattern: first the count, then the IDs. The resize keeps only the count that the second
// call reports, in case it differs from the first. Only slots with a token present are listed.
std::vector<CK_SLOT_ID> allSlots() {
    CK_ULONG count = 0;
    check(softHsm().C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
    std::vector<CK_SLOT_ID> slots(count);
    check(softHsm().C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList");
    slots.resize(count);
    return slots;
}

// Any error from C_GetTokenInfo counts as not initialised, so the slot is treated as empty.
bool initialised(CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    return softHsm().C_GetTokenInfo(slot, &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED) != 0;
}

// The card's slots in the order the stand-in shows them.
std::vector<CK_SLOT_ID> cardSlots() {
    // Keeps the order that allSlots reports; slot indexes used everywhere else in this file are
    // positions in this list.
    std::vector<CK_SLOT_ID> card;
    for (CK_SLOT_ID slot : allSlots()) {
        if (initialised(slot)) {
            card.push_back(slot);
        }
    }
    return card;
}

// Truncates or blank-pads to the width, as PKCS#11 label fields require; padded("ab", 4) gives "ab
// ", and a 40-character text is cut to 32 for a label.
std::string padded(const std::string& text, std::size_t width) {
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    return field;
}

// Returns the first listed slot whose token is not initialised, and throws when none is shown.
CK_SLOT_ID emptyTokenSlot() {
    for (CK_SLOT_ID slot : allSlots()) {
        if (!initialised(slot)) {
            return slot;
        }
    }
    throw std::runtime_error("card fixture: SoftHSM2 shows no empty token");
}

// Casts away const because the PKCS#11 signatures take non-const pointers; the pointer is valid
// only while the string lives and is unchanged.
CK_UTF8CHAR_PTR utf8(const std::string& text) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text.data()));
}

// Initialises (or initialises again) the token in the slot with its label and user PIN.
void initToken(CK_SLOT_ID slot, const std::string& soPin, const std::string& userPin, const std::string& label) {
    // The label goes in as a 32-byte padded field. After C_InitToken, the SO logs in on a new
    // session to set the user PIN, then logs out before the session closes.
    std::string field = padded(label, 32);
    check(softHsm().C_InitToken(slot, utf8(soPin), soPin.size(), utf8(field)), "C_InitToken");
    Session session(slot);
    check(softHsm().C_Login(session.handle(), CKU_SO, utf8(soPin), soPin.size()), "C_Login (SO)");
    check(softHsm().C_InitPIN(session.handle(), utf8(userPin), userPin.size()), "C_InitPIN");
    softHsm().C_Logout(session.handle());
}

// Returns all 32 bytes, padding included, so callers compare it against padded(label, 32).
std::string tokenLabel(CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    check(softHsm().C_GetTokenInfo(slot, &info), "C_GetTokenInfo");
    std::string label(reinterpret_cast<const char*>(info.label), sizeof info.label);
    return label;
}

// A user login already in force on the token is accepted; every other error throws.
void login(const Session& session, const std::string& pin) {
    const CK_RV rv = softHsm().C_Login(session.handle(), CKU_USER,
                                       reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())), pin.size());
    if (rv != CKR_USER_ALREADY_LOGGED_IN) {
        check(rv, "C_Login");
    }
}

// Two-call read: a first call with a null buffer learns the length, a second fills the buffer,
// then the vector is cut to the length reported.
Bytes attributeBytes(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    check(softHsm().C_GetAttributeValue(session, object, &attribute, 1), "C_GetAttributeValue (length)");
    Bytes bytes(attribute.ulValueLen);
    attribute.pValue = bytes.data();
    check(softHsm().C_GetAttributeValue(session, object, &attribute, 1), "C_GetAttributeValue");
    bytes.resize(attribute.ulValueLen);
    return bytes;
}

// An RSA-2048 key pair made on the token; returns the public key for the certificate.
Key generateKeyPair(const Session& session, const Bytes& id, const std::string& label) {
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_ULONG bits = 2048;
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    Bytes idCopy = id;
    std::string labelCopy = label;
    CK_ATTRIBUTE publicTemplate[] = {
        {CKA_TOKEN, &yes, sizeof yes},          {CKA_PRIVATE, &no, sizeof no},
        {CKA_VERIFY, &yes, sizeof yes},         {CKA_ENCRYPT, &yes, sizeof yes},
        {CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
        {CKA_ID, idCopy.data(), idCopy.size()}, {CKA_LABEL, labelCopy.data(), labelCopy.size()},
    };
    CK_ATTRIBUTE privateTemplate[] = {
        {CKA_TOKEN, &yes, sizeof yes},          {CKA_PRIVATE, &yes, sizeof yes},
        {CKA_SENSITIVE, &yes, sizeof yes},      {CKA_EXTRACTABLE, &no, sizeof no},
        {CKA_SIGN, &yes, sizeof yes},           {CKA_DECRYPT, &yes, sizeof yes},
        {CKA_ID, idCopy.data(), idCopy.size()}, {CKA_LABEL, labelCopy.data(), labelCopy.size()},
    };
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    check(softHsm().C_GenerateKeyPair(session.handle(), &mechanism, publicTemplate, std::size(publicTemplate),
                                      privateTemplate, std::size(privateTemplate), &publicKey, &privateKey),
          "C_GenerateKeyPair");

    // Reads back the public half created on the token, since the private key cannot leave it.
    const Bytes modulus = attributeBytes(session.handle(), publicKey, CKA_MODULUS);
    const Bytes publicExponent = attributeBytes(session.handle(), publicKey, CKA_PUBLIC_EXPONENT);
    Number n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    Number e(BN_bin2bn(publicExponent.data(), static_cast<int>(publicExponent.size()), nullptr));
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    // Builds an OpenSSL public-only RSA key from the modulus and exponent; any failed step throws.
    require(n && e && builder && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) &&
                OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()),
            "public key parameters");
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    require(params && context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
                EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
            "public key from the token");
    // The returned Key owns the EVP_PKEY that EVP_PKEY_fromdata allocated.
    return Key(key);
}

// A first i2d call with a null output gets the length; the second writes into the buffer through a
// copy of its pointer, because i2d advances that pointer.
Bytes derOf(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    require(length > 0, "certificate encoding");
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

// The same two-pass DER encoding, for any i2d function that matches the template signature.
template <typename T, int (*Encode)(const T*, unsigned char**)>
Bytes encode(const T* value) {
    const int length = Encode(value, nullptr);
    require(length > 0, "encoding");
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    Encode(value, &out);
    return der;
}

// A length of -1 takes the value up to its terminating null; a location of -1 appends the entry at
// the end of the name.
void addEntry(X509_NAME* name, const char* field, const std::string& value) {
    require(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
            std::string("name entry ") + field);
}

// A nodb context has no configuration database. Issuer and subject are given so that hash and
// keyid values can be computed from them.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// 63 random bits keep the serial below 2^63, so it is always positive and fits in eight content
// bytes.
void setRandomSerial(X509* certificate) {
    Number serial(BN_new());
    require(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr,
            "serial number");
}

struct Authority {
    Key key;
    Cert certificate;
};

// A self-signed X.509 v3 CA (version value 2): issuer equals subject, valid from one day back for
// ten years. The subject key identifier lets issued certificates reference it with keyid:always.
Authority makeAuthority() {
    Authority ca;
    ca.key.reset(EVP_RSA_gen(2048));
    require(ca.key != nullptr, "CA key");
    ca.certificate.reset(X509_new());
    X509* cert = ca.certificate.get();
    X509_set_version(cert, 2);
    setRandomSerial(cert);
    X509_NAME* name = X509_get_subject_name(cert);
    addEntry(name, "C", "SI");
    addEntry(name, "O", "Quilmo Test");
    addEntry(name, "CN", "Quilmo Test CA");
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 86400);
    X509_set_pubkey(cert, ca.key.get());
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    require(X509_sign(cert, ca.key.get(), EVP_sha256()) > 0, "CA signature");
    return ca;
}

// The subject always holds C, GN, SN, CN as "given surname", and emailAddress; O is added only
// when organisation is not empty. A null keyUsage omits that extension. Validity runs from one day
// back for two years, with the CA key signing.
Cert issue(const Authority& ca, EVP_PKEY* publicKey, const CardOptions& options, const char* keyUsage) {
    Cert certificate(X509_new());
    X509* cert = certificate.get();
    X509_set_version(cert, 2);
    setRandomSerial(cert);
    X509_NAME* name = X509_get_subject_name(cert);
    addEntry(name, "C", "SI");
    if (!options.organisation.empty()) {
        addEntry(name, "O", options.organisation);
    }
    addEntry(name, "GN", options.givenName);
    addEntry(name, "SN", options.surname);
    addEntry(name, "CN", options.givenName + " " + options.surname);
    addEntry(name, "emailAddress", options.email);
    X509_set_issuer_name(cert, X509_get_subject_name(ca.certificate.get()));
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2L * 365 * 86400);
    X509_set_pubkey(cert, publicKey);
    addExtension(cert, ca.certificate.get(), NID_basic_constraints, "CA:FALSE");
    if (keyUsage != nullptr) {
        addExtension(cert, ca.certificate.get(), NID_key_usage, keyUsage);
    }
    addExtension(cert, ca.certificate.get(), NID_authority_key_identifier, "keyid:always");
    require(X509_sign(cert, ca.key.get(), EVP_sha256()) > 0, "certificate signature");
    return certificate;
}

// All values are copied because attribute pointers are non-const. An empty subject, issuer or
// serial leaves its attribute out, which the malformed-certificate case relies on for issuer and
// serial.
void storeCertificate(const Session& session, const std::string& label, const Bytes& id, const Bytes& value,
                      const Bytes& subject, const Bytes& issuer, const Bytes& serial) {
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    Bytes idCopy = id, valueCopy = value, subjectCopy = subject, issuerCopy = issuer, serialCopy = serial;
    std::string labelCopy = label;
    std::vector<CK_ATTRIBUTE> attributes = {
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_CERTIFICATE_TYPE, &type, sizeof type},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_PRIVATE, &no, sizeof no},
        {CKA_LABEL, labelCopy.data(), labelCopy.size()},
        {CKA_ID, idCopy.data(), idCopy.size()},
        {CKA_VALUE, valueCopy.data(), valueCopy.size()},
    };
    if (!subjectCopy.empty()) {
        attributes.push_back({CKA_SUBJECT, subjectCopy.data(), subjectCopy.size()});
    }
    if (!issuerCopy.empty()) {
        attributes.push_back({CKA_ISSUER, issuerCopy.data(), issuerCopy.size()});
    }
    if (!serialCopy.empty()) {
        attributes.push_back({CKA_SERIAL_NUMBER, serialCopy.data(), serialCopy.size()});
    }
    CK_OBJECT_HANDLE object = 0;
    check(softHsm().C_CreateObject(session.handle(), attributes.data(), attributes.size(), &object),
          "C_CreateObject (certificate " + label + ")");
}

// The returned record holds the same label, ID and DER as the token object. Subject, issuer and
// serial are stored as DER encodings taken from the certificate.
CardCertificate storeIssued(const Session& session, int slotIndex, const std::string& label, const Bytes& id,
                            X509* cert) {
    CardCertificate stored;
    stored.slotIndex = slotIndex;
    stored.label = label;
    stored.id = id;
    stored.der = derOf(cert);
    storeCertificate(session, label, id, stored.der, encode<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(cert)),
                     encode<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(cert)),
                     encode<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get_serialNumber(cert)));
    return stored;
}

// Truncates any earlier file; the stream state is checked only after writing, so an open failure
// and a write failure throw alike.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    require(static_cast<bool>(out), "cannot write " + path.string());
}

template <typename T, int (*Write)(BIO*, T*)>
std::string pem(T* value) {
    BIO* bio = BIO_new(BIO_s_mem());
    require(bio != nullptr && Write(bio, value) == 1, "PEM encoding");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

int writeCertificatePem(BIO* bio, X509* certificate) { return PEM_write_bio_X509(bio, certificate); }

int writeKeyPem(BIO* bio, EVP_PKEY* key) {
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}

}  // namespace

// Finalises unconditionally, regardless of any SoftHsmScope ownership.
void finalizeSoftHsm() { softHsm().C_Finalize(nullptr); }

std::string standInModulePath() { return QUILMO_CARD_STANDIN_PATH; }

// Each card is built in three separate SoftHSM2 sessions of initialisation. The last scope stays
// open until return, so certificate storing happens while this function holds the library.
Card makeCard(const fs::path& folder, const CardOptions& options) {
    require(options.tokens >= 1, "a card needs a token");
    require(options.certificates >= 0, "negative certificate count");
    Card card;
    card.folder = fs::absolute(folder);
    std::error_code error;
    // The error_code overloads make a missing tokens folder count as empty instead of throwing.
    require(!fs::exists(card.folder / "tokens", error) || fs::is_empty(card.folder / "tokens", error),
            card.folder.string() + " already holds a card: remove it or choose another folder");
    fs::create_directories(card.folder / "tokens");
    // Replaces the folder's permissions with owner-only access.
    fs::permissions(card.folder, fs::perms::owner_all, fs::perm_options::replace);
    card.softhsmConf = card.folder / "softhsm2.conf";
    card.libp11Ini = card.folder / "libp11.ini";
    card.caCertificate = card.folder / "ca.pem";
    card.cardNumber = options.cardNumber;
    card.soPin = "12345678";

    writeFile(card.softhsmConf, "directories.tokendir = " + (card.folder / "tokens").string() +
                                    "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n");
    // An empty standInModule selects the default path that standInModulePath returns.
    const std::string module = options.standInModule.empty() ? standInModulePath() : options.standInModule;
    writeFile(card.libp11Ini, "[SmartCardDynLoad]\nLibrary1=" + module + "\n");
    // Overwrites any earlier value, so the most recently made card is the one SoftHSM2 opens at
    // its next C_Initialize.
    setenv("SOFTHSM2_CONF", card.softhsmConf.c_str(), 1);

    // The CA (an RSA key is slow to make) only for a card that gets certificates.
    Authority ca;
    // With zero certificates no CA files are written, and caCertificate is cleared so that the
    // Card does not name a file that does not exist.
    if (options.certificates > 0) {
        ca = makeAuthority();
        writeFile(card.caCertificate, pem<X509, writeCertificatePem>(ca.certificate.get()));
        writeFile(card.folder / "ca-key.pem", pem<EVP_PKEY, writeKeyPem>(ca.key.get()));
    } else {
        card.caCertificate.clear();
    }

    for (int index = 0; index < options.tokens; ++index) {
        // Each token gets four copies of one digit: index 0 gives "1111", index 8 gives "9999",
        // and index 9 wraps back to "1111".
        card.userPins.push_back(std::string(4, static_cast<char>('1' + index % 9)));
    }
    // A caller-given label is used where one exists, else a 1-based default; index 1 without a
    // given label yields "Quilmo Card PIN2".
    const auto labelOf = [&](std::size_t index) {
        return index < options.tokenLabels.size() ? options.tokenLabels[index]
                                                  : "Quilmo Card PIN" + std::to_string(index + 1);
    };
    // Only non-empty per-token numbers get a line, keyed by the token label. With tokenCardNumbers
    // {"", "42"} and default labels, only "card-number.Quilmo Card PIN2 = 42" is added.
    std::string control = "card-number = " + options.cardNumber + "\n";
    for (std::size_t index = 0; index < options.tokenCardNumbers.size(); ++index) {
        if (!options.tokenCardNumbers[index].empty()) {
            control += "card-number." + labelOf(index) + " = " + options.tokenCardNumbers[index] + "\n";
        }
    }
    if (options.writeNeedsLogin) control += "write-needs-login = yes\n";
    writeFile(card.folder / "card.conf", control);
    {
        SoftHsmScope scope;
        for (int token = 0; token < options.tokens; ++token) {
            // Each round takes whichever uninitialised slot SoftHSM2 shows now. Every token gets
            // the same label and the first PIN, because slot order is not known yet.
            initToken(emptyTokenSlot(), card.soPin, card.userPins[0], "Quilmo Card");
        }
    }
    {
        // SoftHSM2 orders its slots by its own token identifiers, not by creation: once the
        // order is known, each token is initialised again with the label and PIN of its
        // slot index (this keeps its identifier, so the order stays).
        SoftHsmScope scope;
        const std::vector<CK_SLOT_ID> slots = cardSlots();
        // Any other count means a token was not created or an unrelated one is visible, and the
        // indexes below would not match.
        require(slots.size() == static_cast<std::size_t>(options.tokens), "token count after initialisation");
        for (std::size_t index = 0; index < slots.size(); ++index) {
            initToken(slots[index], card.soPin, card.userPins[index], labelOf(index));
        }
    }
    SoftHsmScope scope;
    const std::vector<CK_SLOT_ID> slots = cardSlots();
    for (std::size_t index = 0; index < slots.size(); ++index) {
        // Checks that re-initialising kept each token at the slot index whose label it received.
        require(tokenLabel(slots[index]) == padded(labelOf(index), 32), "slot order changed");
    }

    // Each role gives the certificate label, its default key usage extension, and the byte that
    // replaces the first byte of the key ID.
    struct Role {
        const char* label;
        const char* keyUsage;
        unsigned char idByte;
    };
    const Role roles[] = {{"Digital Signature", "critical,digitalSignature", 0x01},
                          {"Non Repudiation", "critical,nonRepudiation", 0x02}};
    // A non-empty per-index override wins; otherwise the given default is used, and a null default
    // drops the key usage extension.
    const auto keyUsageOf = [&](int index, const char* usual) -> const char* {
        const auto at = static_cast<std::size_t>(index);
        return at < options.keyUsages.size() && !options.keyUsages[at].empty() ? options.keyUsages[at].c_str() : usual;
    };
    // Stores the CA certificate on the first token with ID 00 ca, before any other, so it comes
    // first in card.certificates.
    if (options.caCertificateFirst && options.certificates > 0) {
        Session session(slots[0]);
        login(session, card.userPins[0]);
        card.certificates.push_back(storeIssued(session, 0, "Quilmo Test CA", {0x00, 0xca}, ca.certificate.get()));
        softHsm().C_Logout(session.handle());
    }
    Key lastKey;
    Bytes lastId;
    int lastSlot = 0;
    Key firstKey;
    Bytes firstId;
    // At most two role certificates are made; the rest are extras handled below.
    const int roleCertificates = std::min(options.certificates, 2);
    // Swapping applies only when both roles exist: step 0 then makes Non Repudiation (index 1) and
    // step 1 makes Digital Signature, both on slot 0.
    const bool swapped = options.nonRepudiationFirst && roleCertificates == 2;
    for (int step = 0; step < roleCertificates; ++step) {
        const int index = swapped ? 1 - step : step;
        // Unswapped, each role goes to the slot of its index, capped by the last token. With one
        // token both go to slot 0; with two or more, Non Repudiation goes to slot 1.
        const int slotIndex = swapped ? 0 : std::min(index, options.tokens - 1);
        Session session(slots[static_cast<std::size_t>(slotIndex)]);
        login(session, card.userPins[static_cast<std::size_t>(slotIndex)]);
        // A non-negative keySlot puts the key pair on another token while the certificate stays on
        // slotIndex; slots.at throws when keySlot exceeds the token count.
        const int keySlotIndex = options.keySlot >= 0 ? options.keySlot : slotIndex;
        std::optional<Session> keySession;
        if (keySlotIndex != slotIndex) {
            keySession.emplace(slots.at(static_cast<std::size_t>(keySlotIndex)));
            login(*keySession, card.userPins[static_cast<std::size_t>(keySlotIndex)]);
        }
        // Random 20-byte ID whose first byte marks the role: 0x01 or 0x02, or 0x00 for Non
        // Repudiation when swapped.
        Bytes id(20);
        RAND_bytes(id.data(), static_cast<int>(id.size()));
        id[0] = swapped && index == 1 ? 0x00 : roles[index].idByte;
        lastKey = generateKeyPair(keySession ? *keySession : session, id, roles[index].label);
        // With options.keyUsage false, the default is null, so only a per-index override adds key
        // usage.
        Cert cert =
            issue(ca, lastKey.get(), options, keyUsageOf(index, options.keyUsage ? roles[index].keyUsage : nullptr));
        card.certificates.push_back(storeIssued(session, slotIndex, roles[index].label, id, cert.get()));
        softHsm().C_Logout(session.handle());
        if (keySession) softHsm().C_Logout(keySession->handle());
        // The signature key gets its own reference because lastKey is reassigned on the next step;
        // up_ref plus a new Key keeps both owners balanced.
        if (index == 0) {
            EVP_PKEY_up_ref(lastKey.get());
            firstKey = Key(lastKey.get());
            firstId = id;
        }
        lastId = id;
        lastSlot = slotIndex;
    }
    // Extras can reuse the Digital Signature key, ID and slot 0 instead of the last role's.
    // certificates > 2 ensures index 0 ran, so firstKey is set.
    if (options.certificates > 2 && options.extrasOnFirstToken) {
        lastKey = std::move(firstKey);
        lastId = firstId;
        lastSlot = 0;
    }
    if (options.certificates > 2) {
        Session session(slots[static_cast<std::size_t>(lastSlot)]);
        login(session, card.userPins[static_cast<std::size_t>(lastSlot)]);
        // Every extra shares one key. Its ID is the base ID plus the index byte: index 2 appends
        // 0x02 and is labelled "Extra Certificate 3".
        for (int index = 2; index < options.certificates; ++index) {
            Bytes id = lastId;
            id.push_back(static_cast<unsigned char>(index));
            Cert cert = issue(ca, lastKey.get(), options, keyUsageOf(index, "keyEncipherment"));
            card.certificates.push_back(
                storeIssued(session, lastSlot, "Extra Certificate " + std::to_string(index + 1), id, cert.get()));
        }
        softHsm().C_Logout(session.handle());
    }
    // Adds a certificate object whose value is plain text on the first token, with ID 0b ad; its
    // record keeps the same bytes as der.
    if (options.malformedCertificate) {
        Session session(slots[0]);
        login(session, card.userPins[0]);
        const std::string junk = "this is not a DER certificate";
        CardCertificate stored;
        stored.label = "Broken Certificate";
        stored.id = {0x0b, 0xad};
        stored.der.assign(junk.begin(), junk.end());
        // SoftHSM2 asks for a subject with every X.509 certificate object.
        Name subject(X509_NAME_new());
        require(subject != nullptr, "subject name");
        addEntry(subject.get(), "CN", "Broken Certificate");
        storeCertificate(session, stored.label, stored.id, stored.der, encode<X509_NAME, i2d_X509_NAME>(subject.get()),
                         {}, {});
        card.certificates.push_back(stored);
        softHsm().C_Logout(session.handle());
    }
    return card;
}

// Reads ca-key.pem and ca.pem written by makeCard, so it throws for a card made with zero
// certificates. The renewal keeps the subject, public key and extensions of the current
// certificate.
std::vector<unsigned char> issueRenewal(const Card& card, const std::vector<unsigned char>& current,
                                        const std::vector<unsigned char>& serial) {
    const unsigned char* in = current.data();
    Cert old(d2i_X509(nullptr, &in, static_cast<long>(current.size())));
    require(old != nullptr, "current certificate does not parse");
    Authority ca;
    {
        BIO* bio = BIO_new_file((card.folder / "ca-key.pem").c_str(), "r");
        require(bio != nullptr, "CA key file");
        ca.key.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        bio = BIO_new_file(card.caCertificate.c_str(), "r");
        require(bio != nullptr, "CA certificate file");
        ca.certificate.reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        require(ca.key && ca.certificate, "CA files do not parse");
    }
    Cert renewed(X509_new());
    X509* cert = renewed.get();
    X509_set_version(cert, 2);
    // An empty serial gets a random one; otherwise the bytes are read big-endian, so {0x01, 0x00}
    // gives serial 256.
    if (serial.empty()) {
        setRandomSerial(cert);
    } else {
        Number number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
        require(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr, "serial number");
    }
    X509_set_subject_name(cert, X509_get_subject_name(old.get()));
    X509_set_issuer_name(cert, X509_get_subject_name(ca.certificate.get()));
    // Valid from the present moment, unlike the one-day backdating in issue, for two years.
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2L * 365 * 86400);
    X509_set_pubkey(cert, X509_get0_pubkey(old.get()));
    for (int index = 0; index < X509_get_ext_count(old.get()); ++index) {
        X509_EXTENSION* extension = X509_get_ext(old.get(), index);
        // The old authority key identifier is skipped and made again from the CA certificate
        // below, so the extension appears only once.
        if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) != NID_authority_key_identifier) {
            X509_add_ext(cert, extension, -1);
        }
    }
    addExtension(cert, ca.certificate.get(), NID_authority_key_identifier, "keyid:always");
    require(X509_sign(cert, ca.key.get(), EVP_sha256()) > 0, "certificate signature");
    return derOf(cert);
}

// Uses its own scope and an unauthenticated session, so it finds the certificate objects created
// as non-private. The slot index counts positions in cardSlots.
std::vector<StoredCertificate> readCertificates(int slotIndex) {
    SoftHsmScope scope;
    const std::vector<CK_SLOT_ID> slots = cardSlots();
    require(slotIndex >= 0 && static_cast<std::size_t>(slotIndex) < slots.size(), "no such slot index");
    Session session(slots[static_cast<std::size_t>(slotIndex)]);
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass}, {CKA_CERTIFICATE_TYPE, &type, sizeof type}};
    check(softHsm().C_FindObjectsInit(session.handle(), search, 2), "C_FindObjectsInit");
    std::vector<CK_OBJECT_HANDLE> objects;
    for (;;) {
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG found = 0;
        // Fetches one handle per call until a call reports none.
        check(softHsm().C_FindObjects(session.handle(), &object, 1, &found), "C_FindObjects");
        if (found == 0) {
            break;
        }
        objects.push_back(object);
    }
    // All handles are collected before any attribute is read; the find operation is closed first.
    softHsm().C_FindObjectsFinal(session.handle());
    std::vector<StoredCertificate> result;
    for (CK_OBJECT_HANDLE object : objects) {
        StoredCertificate stored;
        const Bytes label = attributeBytes(session.handle(), object, CKA_LABEL);
        stored.label.assign(label.begin(), label.end());
        stored.id = attributeBytes(session.handle(), object, CKA_ID);
        stored.subject = attributeBytes(session.handle(), object, CKA_SUBJECT);
        stored.issuer = attributeBytes(session.handle(), object, CKA_ISSUER);
        stored.serial = attributeBytes(session.handle(), object, CKA_SERIAL_NUMBER);
        stored.value = attributeBytes(session.handle(), object, CKA_VALUE);
        const Bytes token = attributeBytes(session.handle(), object, CKA_TOKEN);
        // CKA_TOKEN is a one-byte boolean; an empty value reads as false.
        stored.token = !token.empty() && token[0] == CK_TRUE;
        result.push_back(std::move(stored));
    }
    return result;
}

}  // namespace quilmo::testing
