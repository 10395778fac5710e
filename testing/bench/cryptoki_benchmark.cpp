// The certificate search of the start-up read (slot list, slot information, sessions, two
// attribute reads and a certificate context per certificate) on SoftHSM2 cards with 2 and
// with 100 certificates, the library initialised once. Run it with QUILMO_LIBRARY_DIR naming
// the folder of the program's PKCS#11 module (build/release/app).
#include "card_fixture.h"
#include "smartcard/cryptoki.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void certificateSearch(benchmark::State& state) {
    const int certificates = static_cast<int>(state.range(0));
    std::string pattern = (fs::temp_directory_path() / "quilmo-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const fs::path folder = pattern;
    const fs::path previous = fs::current_path();
    quilmo::testing::CardOptions options;
    options.certificates = certificates;
    const quilmo::testing::Card card = quilmo::testing::makeCard(folder / "card", options);
    fs::copy_file(card.libp11Ini, folder / "libp11.ini");
    fs::current_path(folder);  // no "log" folder: no trace, as for a user without one

    CCryptoki starter;
    starter.initCryptoki();
    for (auto _ : state) {
        CCryptoki cryptoki;
        cryptoki.slotCount();
        const std::vector<PCCERT_CONTEXT> found = cryptoki.getCertificates();
        cryptoki.getTokenName(1);
        cryptoki.getCardID(1);
        benchmark::DoNotOptimize(cryptoki.getSlotDescriptions());
        for (PCCERT_CONTEXT context : found) {
            CertFreeCertificateContext(context);
        }
        if (found.size() != static_cast<std::size_t>(certificates)) {
            state.SkipWithError("wrong certificate count");
            break;
        }
    }
    state.counters["per_certificate"] = benchmark::Counter(
        static_cast<double>(certificates), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    CProgramModule::get().C_Finalize(nullptr);
    fs::current_path(previous);
    fs::remove_all(folder);
}

BENCHMARK(certificateSearch)->Arg(2)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
