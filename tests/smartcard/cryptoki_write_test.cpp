/*
 * Checks how the program writes renewed certificates back to the card after reading it. The
 * WriteBack fixture makes a card, points QUILMO_CARD_JOURNAL at a scratch file and runs the
 * start-up read. renew has the card's CA issue a replacement for one card certificate and parses
 * it with CryptoAPI; write passes its subject, issuer, serial and DER to writeCertificate for slot
 * index 1. The tests then read the token objects back and compare their labels, key identifiers
 * and attributes, along with the trace and the journal of C_CreateObject calls. A subclass
 * overrides only cardOptions to list the CA certificate first, which moves every renewable
 * certificate one position along.
 */
#include "card_test_support.h"
#include "common/diagnostics.h"
#include "smartcard/cryptoki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace quilmo::testing;
using namespace quilmo::test;

namespace {

using Bytes = std::vector<unsigned char>;

// Copies a CryptoAPI blob's bytes in the order the blob holds them.
Bytes bytesOf(const CRYPTOAPI_BLOB& blob) { return {blob.pbData, blob.pbData + blob.cbData}; }

// The DER INTEGER of a certificate's serial number, as OpenSSL encodes it.
Bytes derSerialOf(PCCERT_CONTEXT context) {
    // d2i_X509 advances the pointer it is given past what it parsed, so a local copy is passed and
    // the context itself is left untouched.
    const unsigned char* in = context->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &in, static_cast<long>(context->cbCertEncoded));
    // A certificate that does not parse yields no bytes, and no expected serial is empty.
    if (certificate == nullptr) return {};
    unsigned char* der = nullptr;
    // With der null, i2d_ASN1_INTEGER allocates the buffer itself, and OPENSSL_free releases it
    // below. A negative length signals failure and is clamped to zero bytes.
    const int length = i2d_ASN1_INTEGER(X509_get_serialNumber(certificate), &der);
    Bytes bytes(der, der + std::max(length, 0));
    OPENSSL_free(der);
    X509_free(certificate);
    return bytes;
}

// The renewal's write-back after the start-up read: a card, its certificates read, and new
// certificates from the card's CA parsed as the renewal parses them.
class WriteBack : public CardTest {
protected:
    // Runs before each test. The assert stops the test unless every card certificate was read,
    // because the positions passed to write index that list.
    void SetUp() override {
        card_ = makeCardHere(scratch_, cardOptions());
        // Each C_CreateObject adds one line to this file, and journal reads the file back.
        environment_.set("QUILMO_CARD_JOURNAL", (scratch_.path() / "journal").string());
        cryptoki_.initCryptoki();
        cryptoki_.slotCount();
        certificates_ = cryptoki_.getCertificates();
        ASSERT_EQ(certificates_.size(), card_.certificates.size());
    }
    // Subclasses override this to change the card. SetUp calls it after construction, so the
    // override is the one used.
    virtual CardOptions cardOptions() const { return {}; }
    // A non-empty serial is the new certificate's serial, most significant byte first; an empty
    // one leaves the choice to issueRenewal.
    PCCERT_CONTEXT renew(std::size_t index, const Bytes& serial = {}) {
        const Bytes der = issueRenewal(card_, card_.certificates[index].der, serial);
        PCCERT_CONTEXT context =
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        certificates_.push_back(context);  // freed after the test
        return context;
    }
    // Writes the certificate that renews the one at the list position.
    void write(PCCERT_CONTEXT context, int kind, int renewedIndex) {
        const CERT_INFO& info = *context->pCertInfo;
        // The slot index is always 1. The blobs come straight from CERT_INFO, so the serial
        // arrives in CryptoAPI's least-significant-first order.
        cryptoki_.writeCertificate(1, info.Subject, info.Issuer, info.SerialNumber, context->pbCertEncoded,
                                   context->cbCertEncoded, kind, renewedIndex);
    }
    // One entry per journal line; if the file does not exist, the list is empty.
    std::vector<std::string> journal() const {
        std::ifstream in(scratch_.path() / "journal");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // Returns the first object with exactly this label, or nullptr. The pointer points into
    // objects and is valid only while that vector lives.
    static const StoredCertificate* withLabel(const std::vector<StoredCertificate>& objects, const std::string& label) {
        const auto found = std::find_if(objects.begin(), objects.end(),
                                        [&](const StoredCertificate& object) { return object.label == label; });
        return found == objects.end() ? nullptr : &*found;
    }

    Card card_;
    CCryptoki cryptoki_;
};

// Kind 1 writes a digital signature certificate and kind 0 a non-repudiation one, both to slot
// index 1, each under the key identifier of the certificate at the given position.
TEST_F(WriteBack, NewObjectsBesideTheOldOnes) {
    PCCERT_CONTEXT digitalSignature = renew(0);
    PCCERT_CONTEXT nonRepudiation = renew(1);
    write(digitalSignature, 1, 0);
    write(nonRepudiation, 0, 1);

    const std::vector<StoredCertificate> slot1 = readCertificates(1);
    // Slot index 1 now holds its old object plus the two new ones.
    ASSERT_EQ(slot1.size(), 3U);
    const StoredCertificate* old = withLabel(slot1, "Non Repudiation");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->value, card_.certificates[1].der) << "the old certificate is untouched";
    EXPECT_EQ(old->id, card_.certificates[1].id);

    struct Expected {
        const char* label;
        PCCERT_CONTEXT context;
        const Bytes& id;
    };
    // Each new object carries the renewed certificate's key identifier together with the new
    // certificate's DER, subject, issuer and serial, and is a token object.
    for (const Expected& expected : {Expected{"Digital Signature - 2", digitalSignature, card_.certificates[0].id},
                                     Expected{"Non Repudiation - 2", nonRepudiation, card_.certificates[1].id}}) {
        SCOPED_TRACE(expected.label);
        const StoredCertificate* stored = withLabel(slot1, expected.label);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->id, expected.id);
        EXPECT_EQ(stored->value, Bytes(expected.context->pbCertEncoded,
                                       expected.context->pbCertEncoded + expected.context->cbCertEncoded));
        EXPECT_EQ(stored->subject, bytesOf(expected.context->pCertInfo->Subject));
        EXPECT_EQ(stored->issuer, bytesOf(expected.context->pCertInfo->Issuer));
        EXPECT_EQ(stored->serial, derSerialOf(expected.context)) << "the serial number's DER INTEGER";
        EXPECT_TRUE(stored->token);
    }

    // Slot index 0 keeps only the certificate the card was made with, even though a digital
    // signature renewal was written.
    const std::vector<StoredCertificate> slot0 = readCertificates(0);
    ASSERT_EQ(slot0.size(), 1U) << "nothing is written to slot index 0";
    EXPECT_EQ(slot0[0].value, card_.certificates[0].der);

    // The program itself reads the card back: the old certificates first on their slots,
    // the new ones beside them.
    CCryptoki reader;
    // A second CCryptoki reads everything again and finds four certificates, slot 0's first. Slot
    // 1's three are checked only for the old one, so their order among themselves does not matter.
    reader.slotCount();
    std::vector<PCCERT_CONTEXT> again = reader.getCertificates();
    ASSERT_EQ(again.size(), 4U);
    EXPECT_EQ(Bytes(again[0]->pbCertEncoded, again[0]->pbCertEncoded + again[0]->cbCertEncoded),
              card_.certificates[0].der);
    std::vector<Bytes> slot1Values;
    for (std::size_t index = 1; index < again.size(); ++index) {
        slot1Values.emplace_back(again[index]->pbCertEncoded,
                                 again[index]->pbCertEncoded + again[index]->cbCertEncoded);
        // These contexts are not in certificates_, so they are freed here.
        CertFreeCertificateContext(again[index]);
    }
    CertFreeCertificateContext(again[0]);
    EXPECT_NE(std::find(slot1Values.begin(), slot1Values.end(), card_.certificates[1].der), slot1Values.end());

    // Exactly nine attributes, CK_ULONG values 8 bytes long, labels without a terminating zero.
    const std::string common = "C_CreateObject 9 0x0:8 0x80:8 0x101:";
    const std::vector<std::string> created = journal();
    // One line per write, in the order of the writes.
    ASSERT_EQ(created.size(), 2U);
    for (std::size_t index = 0; index < 2; ++index) {
        const PCCERT_CONTEXT context = index == 0 ? digitalSignature : nonRepudiation;
        const CERT_INFO& info = *context->pCertInfo;
        std::ostringstream line;
        line << common << info.Subject.cbData << " 0x102:" << card_.certificates[index].id.size()
             << " 0x81:" << info.Issuer.cbData << " 0x82:" << derSerialOf(context).size()
             << " 0x11:" << context->cbCertEncoded << " 0x3:" << (index == 0 ? 21 : 19) << " 0x1:1";
        EXPECT_EQ(created[index], line.str());
    }
}

// The write's trace shows the four inputs in hex with their lengths, then the kind and target
// slot, the key identifier taken over, and the create call.
TEST_F(WriteBack, TraceOfTheWrite) {
    PCCERT_CONTEXT digitalSignature = renew(0);
    write(digitalSignature, 1, 0);
    const CERT_INFO& info = *digitalSignature->pCertInfo;
    const auto hex = [](const BYTE* bytes, DWORD count) { return toHexString(bytes, count); };
    const std::vector<std::string> lines = traceLines();
    EXPECT_TRUE(containsInOrder(
        lines,
        {"Writing certificate to slot...",
         "Subject (len = " + std::to_string(info.Subject.cbData) +
             "): " + hex(info.Subject.pbData, info.Subject.cbData),
         "Issuer (len = " + std::to_string(info.Issuer.cbData) + "): " + hex(info.Issuer.pbData, info.Issuer.cbData),
         "Serial (len = " + std::to_string(info.SerialNumber.cbData) +
             "): " + hex(info.SerialNumber.pbData, info.SerialNumber.cbData),
         "Certificate (len = " + std::to_string(digitalSignature->cbCertEncoded) +
             "): " + hex(digitalSignature->pbCertEncoded, digitalSignature->cbCertEncoded),
         "Writing digital signature certificate to slot 1...",
         "Key ID: " +
             toHexString(card_.certificates[0].id.data(), static_cast<unsigned int>(card_.certificates[0].id.size())),
         "Creating certificate object with C_CreateObject call..."}));
    // Start-up opened sessions too, so the search runs from the end to find the write's own
    // opening line. That line shows flags 0x0002, as the read test's openSession call does.
    const auto opening = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
        return line.rfind("Opening session to slot 1 (ID ", 0) == 0;
    });
    ASSERT_NE(opening, lines.rend());
    EXPECT_NE(opening->find(") with flags 0x0002..."), std::string::npos) << *opening;
    // The write ends by logging the new object's handle and then closing its session.
    EXPECT_EQ(lines.back().rfind("Closing session 0x", 0), 0U) << lines.back();
    EXPECT_EQ(lines[lines.size() - 2].rfind("Certificate handle: 0x", 0), 0U) << lines[lines.size() - 2];
}

// Any kind other than 1, here 0, 2 and -1, writes a non-repudiation object.
TEST_F(WriteBack, EveryOtherKindIsNonRepudiation) {
    PCCERT_CONTEXT nonRepudiation = renew(1);
    for (int kind : {0, 2, -1}) {
        write(nonRepudiation, kind, 1);
    }
    const std::vector<StoredCertificate> slot1 = readCertificates(1);
    // Writing the same certificate three times gives three objects with the same label and key
    // identifier beside the old one: 4 in all.
    ASSERT_EQ(slot1.size(), 4U);
    int written = 0;
    for (const StoredCertificate& stored : slot1) {
        if (stored.label == "Non Repudiation - 2") {
            EXPECT_EQ(stored.id, card_.certificates[1].id);
            ++written;
        }
    }
    EXPECT_EQ(written, 3);
}

// The serial number attribute is the DER INTEGER of the serial; the trace shows the bytes as
// passed, least significant first.
TEST_F(WriteBack, SerialNumberIsStoredAsItsDerInteger) {
    struct Row {
        Bytes serial;  // most significant byte first, as the certificate is issued
        // The serial number attribute expected on the card.
        Bytes der;
        // The expected trace line for the serial blob.
        std::string trace;
    };
    // A serial of 130 bytes, beyond any a CA gives: its length takes the long form.
    Bytes longDer{0x02, 0x81, 0x82};
    // 0x81 says one length byte follows, and 0x82 is 130, the content length.
    longDer.insert(longDer.end(), 130, 0x11);
    // For 0a 1b 2c the blob holds the bytes reversed, giving 2c1b0a. For 8a 1b 2c the blob keeps
    // the DER sign byte as well, so its length is 4 and it ends in 00. The 130 bytes of 0x11 print
    // as 260 characters '1'.
    const Row rows[] = {
        {{0x0a, 0x1b, 0x2c}, {0x02, 0x03, 0x0a, 0x1b, 0x2c}, "Serial (len = 3): 2c1b0a"},
        // A top bit set: the encoding's 0x00 keeps the number positive.
        {{0x8a, 0x1b, 0x2c}, {0x02, 0x04, 0x00, 0x8a, 0x1b, 0x2c}, "Serial (len = 4): 2c1b8a00"},
        {{0x05}, {0x02, 0x01, 0x05}, "Serial (len = 1): 05"},
        {Bytes(130, 0x11), longDer, "Serial (len = 130): " + std::string(260, '1')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.trace);
        // Each row writes one more object to slot index 1 under the same label, so the stored
        // object is found by its DER value instead.
        PCCERT_CONTEXT renewed = renew(0, row.serial);
        ASSERT_NE(renewed, nullptr);
        // Checks the issued certificate first, so a mismatch on the card cannot come from
        // issueRenewal.
        ASSERT_EQ(derSerialOf(renewed), row.der);
        write(renewed, 1, 0);
        // Each write must end with its session closed.
        EXPECT_EQ(traceLines().back().rfind("Closing session 0x", 0), 0U);
        EXPECT_TRUE(containsInOrder(traceLines(), {row.trace}));
        const std::vector<StoredCertificate> slot1 = readCertificates(1);
        const auto stored = std::find_if(slot1.begin(), slot1.end(), [&](const StoredCertificate& object) {
            return object.value == Bytes(renewed->pbCertEncoded, renewed->pbCertEncoded + renewed->cbCertEncoded);
        });
        ASSERT_NE(stored, slot1.end());
        EXPECT_EQ(stored->serial, row.der);
    }
}

// A card that lists its CA's certificate first: each new certificate goes under the key
// identifier of the certificate it renews, whatever its position.
class WriteBackAfterCaCertificate : public WriteBack {
protected:
    // With the CA certificate first, the digital signature and non-repudiation certificates sit at
    // positions 1 and 2 of a three-entry list.
    CardOptions cardOptions() const override {
        CardOptions options;
        options.caCertificateFirst = true;
        return options;
    }
};

TEST_F(WriteBackAfterCaCertificate, KeyIdentifierOfTheRenewedCertificate) {
    ASSERT_EQ(card_.certificates.size(), 3U);
    // The program's list follows the card's order, with the CA certificate at position 0.
    for (std::size_t index = 0; index < 3; ++index) {
        ASSERT_EQ(Bytes(certificates_[index]->pbCertEncoded,
                        certificates_[index]->pbCertEncoded + certificates_[index]->cbCertEncoded),
                  card_.certificates[index].der)
            << "the card lists the CA certificate first";
    }
    PCCERT_CONTEXT digitalSignature = renew(1);
    PCCERT_CONTEXT nonRepudiation = renew(2);
    // Positions 1 and 2 are passed, so the key identifiers come from those certificates and not
    // from the CA certificate at 0.
    write(digitalSignature, 1, 1);
    write(nonRepudiation, 0, 2);
    const Bytes& dsId = card_.certificates[1].id;
    EXPECT_TRUE(
        containsInOrder(traceLines(), {"Writing digital signature certificate to slot 1...",
                                       "Key ID: " + toHexString(dsId.data(), static_cast<unsigned>(dsId.size())),
                                       "Writing non repudiation certificate to slot 1..."}));
    const std::vector<StoredCertificate> slot1 = readCertificates(1);
    const StoredCertificate* ds = withLabel(slot1, "Digital Signature - 2");
    const StoredCertificate* nr = withLabel(slot1, "Non Repudiation - 2");
    ASSERT_NE(ds, nullptr);
    ASSERT_NE(nr, nullptr);
    EXPECT_EQ(ds->id, card_.certificates[1].id);
    EXPECT_EQ(nr->id, card_.certificates[2].id);
    EXPECT_NE(ds->id, card_.certificates[0].id);
}

// A position that found no certificate has no key identifier: fatal, and nothing is written.
TEST_F(WriteBackAfterCaCertificate, PositionWithoutKeyIdentifier) {
    PCCERT_CONTEXT digitalSignature = renew(1);
    // 3 is one past the last of the three positions, -1 is below the first and 100 is far beyond.
    // Each one ends the process with exit code 1 and a fatal report that names the position and
    // the count found.
    for (const int position : {3, -1, 100}) {
        EXPECT_EXIT(write(digitalSignature, 1, position), ::testing::ExitedWithCode(1),
                    ::testing::HasSubstr(fatalReport("writeCertificate: certificate " + std::to_string(position) +
                                                     " has no key identifier (3 found)")));
    }
    // EXPECT_EXIT runs each write in a child process, so these checks look at the files the child
    // could have changed: slot index 1 keeps only its original object and the journal stays empty.
    EXPECT_EQ(readCertificates(1).size(), 1U);
    EXPECT_TRUE(journal().empty());
}

}  // namespace
