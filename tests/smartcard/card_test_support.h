// Shared set-up of the card tests: a private current directory (the program reads
// "libp11.ini" and writes "log/trace.log" there), environment changes undone after the
// test, and the trace lines without their time stamps.
#pragma once

#include "card_fixture.h"
#include "scratch_folder.h"
#include "smartcard/module/pkcs11_module.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quilmo::testing {

// The current directory of one card test, with its "log" folder, and a private folder for
// the card's tokens. SoftHSM2 rewrites a token file for every object it stores, which on a
// disk file system waits for the data to be flushed: the tokens live in memory when it can.
class ScratchDirectory : public ScratchFolder {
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
    std::filesystem::path cardFolder() const { return memoryFolder_.empty() ? path() / "card" : memoryFolder_ / "card"; }

private:
    std::filesystem::path memoryFolder_;
};

// Environment variables set for the life of the object, then restored.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name) == 0) {
            const char* value = std::getenv(name.c_str());
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// The trace lines of the current directory's log, each without its time stamp.
inline std::vector<std::string> traceLines() {
    std::ifstream in("log/trace.log");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line.size() >= 20 ? line.substr(20) : line);
    }
    return lines;
}

// True when the lines hold the expected ones in this order (others may lie between).
inline ::testing::AssertionResult containsInOrder(const std::vector<std::string>& lines,
                                                  const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (next < expected.size() && line == expected[next]) {
            ++next;
        }
    }
    if (next == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    std::ostringstream text;
    text << "missing (in order) from the trace: \"" << expected[next] << "\"\ntrace:\n";
    for (const std::string& line : lines) {
        text << "  " << line << "\n";
    }
    return ::testing::AssertionFailure() << text.str();
}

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
    ScopedEnvironment environment_;
    std::vector<PCCERT_CONTEXT> certificates_;
};

}  // namespace quilmo::testing
