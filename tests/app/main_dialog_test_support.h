// The main dialog's tests on a SoftHSM2 card: a private folder (registry hives, current
// directory with "log/") with a card named by its libp11.ini, and the process-wide objects of
// the start-up released after each test.
#pragma once

#include "app/morwick_dlg.h"

#include "card_fixture.h"
#include "smartcard/program_module.h"
#include "test_support.h"

#include <platform/pin_prompt.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quilmo::apptest {

class MainDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("LC_ALL", "C");
        // No middleware library is found but the one libp11.ini names.
        std::filesystem::create_directories(private_.root / "empty");
        env_.set("QUILMO_SYSTEM_DIR", (private_.root / "empty").string());
        env_.set("QUILMO_PROGRAM_FILES_DIR", (private_.root / "empty").string());
        // A death test's child ends without its clean-up: what it makes goes with this test.
        std::filesystem::create_directories(private_.root / "tmp");
        env_.set("TMPDIR", (private_.root / "tmp").string());
    }
    void TearDown() override {
        releaseCertificateList();
        slotDescriptions.clear();
        tokenName.clear();
        // As the program does once its main window has closed.
        platform::closeProviderSessions();
        CProgramModule::get().C_Finalize(nullptr);
    }
    // In the private folder, which goes with the test.
    quilmo::testing::Card makeCard(const quilmo::testing::CardOptions& options = {}) {
        quilmo::testing::Card card = quilmo::testing::makeCard(private_.root / "card", options);
        std::filesystem::copy_file(card.libp11Ini, private_.workFolder() / "libp11.ini");
        return card;
    }

    PrivateEnvironment private_;
    quilmo::test::ScopedEnvironment env_;
};

}  // namespace quilmo::apptest
