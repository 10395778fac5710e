// Writing the renewal request and reading replies of growing size. Beside the time, the growth
// of the process's peak resident set while a size is read is reported (sizes run smallest first).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "raw_listener.h"
#include "soap_test_support.h"

using namespace testing_service;

namespace {

// Peak resident set of the whole process so far, which Linux reports in kilobytes; a peak only
// rises, so a later reading shows just what a size added beyond every earlier run.
long maxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void WriteRenewalRequest(benchmark::State& state) {
    // The request keeps pointers to these stack properties, so they must stay in scope for every
    // write in the loop.
    ns2__PropertyType props[5];
    const char* names[5] = {"req_nrep", "req_dsig", "email", "cert_dsig", "cert_nrep"};
    const std::string csr(1200, 'A'), cert(1800, 'B');
    // The values add 2 × 1200 + 2 × 1800 = 6000 bytes plus the email, so the message is a few
    // kilobytes before the envelope.
    const std::string values[5] = {csr, csr, "ana@example.com", cert, cert};
    ns2__RenewCertificateRequestType request;
    for (int i = 0; i < 5; ++i) {
        props[i].name = names[i];
        props[i].__item = values[i];
        request.property.push_back(&props[i]);
    }
    // One context serves every iteration, because writeRenewRequest calls soap_begin each time to
    // reset it.
    TestContext ctx;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = writeRenewRequest(&ctx, &request);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    // Every iteration writes the same request, so the last size is the size of each.
    state.counters["message_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(WriteRenewalRequest);

void ReadResponse(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    // Built once outside the timed loop: with n = 5 the response holds a version and properties
    // p0..p4 with values v0..v4, inside a SOAP 1.1 envelope and an HTTP reply.
    const std::string reply = httpReply(envelope(renewResponse("<ns2:version>1.0</ns2:version>" + properties(n))));
    long before = maxRssKb();
    for (auto _ : state) {
        // A fresh context per iteration releases each read's objects on destruction, so peak
        // growth reflects one reply and not an accumulation.
        TestContext ctx;
        ns2__RenewCertificateResponseType response;
        MemoryReply memory(&ctx, reply);
        // A short property count also counts as a failed read, so a truncated parse is not timed
        // as a success.
        if (memory.receive(response) != SOAP_OK || response.property.size() != n) state.SkipWithError("read failed");
    }
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
    state.counters["peak_rss_growth_kb"] = static_cast<double>(maxRssKb() - before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
    // Items are properties, so the rate compares across sizes.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(ReadResponse)->Arg(5)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
