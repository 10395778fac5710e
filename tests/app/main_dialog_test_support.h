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
    }
    void TearDown() override {
        for (PCCERT_CONTEXT context : certificateList) CertFreeCertificateContext(context);
        certificateList.clear();
        slotDescriptions.clear();
        tokenName.clear();
        // As the program does once its main window has closed.
        platform::closeProviderSessions();
        CProgramModule::get().C_Finalize(nullptr);
    }
    ~MainDialogTest() override {
        std::error_code ignored;
        if (!memoryFolder_.empty()) std::filesystem::remove_all(memoryFolder_, ignored);
    }

    quilmo::testing::Card makeCard(const quilmo::testing::CardOptions& options = {}) {
        // SoftHSM2 writes a file per stored object; in memory that is quick.
        std::filesystem::path folder = private_.root / "card";
        if (std::filesystem::is_directory("/dev/shm")) {
            std::string pattern = "/dev/shm/quilmo-app-card-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr) {
                memoryFolder_ = pattern;
                folder = memoryFolder_ / "card";
            }
        }
        quilmo::testing::Card card = quilmo::testing::makeCard(folder, options);
        std::filesystem::copy_file(card.libp11Ini, private_.workFolder() / "libp11.ini");
        return card;
    }

    PrivateEnvironment private_;
    quilmo::test::ScopedEnvironment env_;
    std::filesystem::path memoryFolder_;
};

}  // namespace quilmo::apptest
