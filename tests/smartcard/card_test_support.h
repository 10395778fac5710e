// Shared set-up of the card tests: a private current directory (the program reads
// "libp11.ini" and writes "log/trace.log" there) and environment changes undone after the
// test.
#pragma once

#include "card_fixture.h"
#include "environment.h"
#include "scratch_folder.h"
#include "trace_log.h"
#include "smartcard/module/pkcs11_module.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quilmo::testing {

// The current directory of one card test, with its "log" folder, and a private folder for
// the card's tokens. SoftHSM2 rewrites a token file for every object it stores, which on a
// disk file system waits for the data to be flushed: the tokens live in memory when it can.
class ScratchDirectory : public quilmo::test::ScratchFolder {
public:
    ScratchDirectory() : ScratchFolder("card", true) {
        std::filesystem::create_directory(path() / "log");
        std::error_code error;
        if (std::filesystem::is_directory("/dev/shm", error)) {
            std::string pattern = "/dev/shm/quilmo-card-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr) {
                memoryFolder_ = pattern;
            }
        }
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!memoryFolder_.empty()) {
            std::filesystem::remove_all(memoryFolder_, ignored);
        }
    }
    // Where a test's card is made.
    std::filesystem::path cardFolder() const {
        return memoryFolder_.empty() ? path() / "card" : memoryFolder_ / "card";
    }

private:
    std::filesystem::path memoryFolder_;
};

// A card in the scratch directory, named by the scratch directory's libp11.ini.
inline Card makeCardHere(const ScratchDirectory& scratch, const CardOptions& options = {}) {
    Card card = makeCard(scratch.cardFolder(), options);
    std::filesystem::copy_file(card.libp11Ini, scratch.path() / "libp11.ini",
                               std::filesystem::copy_options::overwrite_existing);
    return card;
}

inline std::string fatalReport(const std::string& message) {
    return "Unexpected system error:\n" + message + "\n\nPlease contact your software manufacturer";
}

// A card test: its own current directory and environment; afterwards the certificate
// contexts it collected are freed and the card library is finalised, so that the next test
// in the same process starts afresh.
class CardTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (PCCERT_CONTEXT context : certificates_) {
            CertFreeCertificateContext(context);
        }
        unsetenv("QUILMO_CARD_FAULT");
        C_Finalize(nullptr);
        finalizeSoftHsm();
    }

    ScratchDirectory scratch_;
    quilmo::test::ScopedEnvironment environment_;
    std::vector<PCCERT_CONTEXT> certificates_;
};

}  // namespace quilmo::testing
