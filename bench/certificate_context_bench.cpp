// A certificate context from a card certificate's bytes, beside OpenSSL's d2i_X509 of the
// same bytes: the card read makes one context per certificate on the card. The reply's DER
// check (isDerCertificate) on the same bytes, which reads them with d2i_X509 once itself.
#include "../tests/platform/certificate_builder.h"
#include "app/der_certificate.h"

#include <benchmark/benchmark.h>

namespace {

const testcert::Bytes& certificate() {
    static const testcert::Bytes bytes = [] {
        testcert::CertificateBuilder builder;
        builder.subject = {{"C", "SI"}, {"O", "Tarvel"}, {"CN", "Ana Horvat"}, {"emailAddress", "ana@example.org"}};
        builder.issuer = {{"C", "SI"}, {"O", "Tarvel"}, {"CN", "Tarvel Issuing CA"}};
        builder.keyUsage = "critical,digitalSignature,nonRepudiation";
        builder.subjectAltName = "email:ana@example.org";
        return builder.build();
    }();
    return bytes;
}

void certificateContext(benchmark::State& state) {
    const testcert::Bytes& bytes = certificate();
    for (auto _ : state) {
        PCCERT_CONTEXT context =
            CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(), static_cast<DWORD>(bytes.size()));
        if (context == nullptr) state.SkipWithError("certificate rejected");
        CertFreeCertificateContext(context);
    }
}
BENCHMARK(certificateContext)->Unit(benchmark::kMicrosecond);

void openSslDecode(benchmark::State& state) {
    const testcert::Bytes& bytes = certificate();
    for (auto _ : state) {
        const unsigned char* cursor = bytes.data();
        X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size()));
        if (parsed == nullptr) state.SkipWithError("certificate rejected");
        X509_free(parsed);
    }
}
BENCHMARK(openSslDecode)->Unit(benchmark::kMicrosecond);

void derCheck(benchmark::State& state) {
    const testcert::Bytes& bytes = certificate();
    for (auto _ : state)
        if (!isDerCertificate(bytes.data(), bytes.size())) state.SkipWithError("certificate refused");
}
BENCHMARK(derCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
