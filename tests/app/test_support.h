// Shared pieces of the application's tests: a private folder with its own registry hives,
// configuration folder and current directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <platform/dialog_driver.h>

#include "environment.h"
#include "trace_log.h"

#include <chrono>
#include <functional>

namespace quilmo::apptest {

// The settings' key below HKEY_CURRENT_USER.
inline constexpr const char* kKey = "Software\\Tarvel\\Quilmo";

// Raw access to the settings' key, as another program (or an earlier version) would have it.
class RawKey {
public:
    RawKey() {
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                                  &disposition) != ERROR_SUCCESS) {
            ADD_FAILURE() << "settings key cannot be opened";
        }
    }
    ~RawKey() { RegCloseKey(key_); }
    RawKey(const RawKey&) = delete;
    RawKey& operator=(const RawKey&) = delete;

    void set(const char* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS) << name;
    }
    void setString(const char* name, const std::string& text, DWORD type = REG_SZ) {
        set(name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
    void setNumber(const char* name, DWORD value) { set(name, REG_DWORD, &value, sizeof value); }

    struct Value {
        bool present = false;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    Value get(const char* name) const {
        Value value;
        DWORD size = 0;
        if (RegQueryValueExA(key_, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return value;
        value.present = true;
        value.data.resize(size);
        EXPECT_EQ(RegQueryValueExA(key_, name, nullptr, &value.type, value.data.data(), &size), ERROR_SUCCESS);
        return value;
    }

private:
    HKEY key_ = nullptr;
};


// Runs a dialog of the given class (made with no parent) modally under the dialog driver;
// the script gets the driver and the first modal window. Returns what DoModal returned.
template <typename Dialog>
INT_PTR runDialog(const platform::testing::DialogDriver::Script& script,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    platform::testing::DialogDriver driver;
    const auto run = driver.runModal<Dialog>(script, timeout);
    EXPECT_TRUE(run.opened) << "no dialog opened";
    EXPECT_TRUE(run.clean) << "windows were left open";
    return run.result;
}

// The shared guard's name in these tests until the branches have moved over to
// quilmo::test::ScopedEnvironment.
using EnvironmentGuard = quilmo::test::ScopedEnvironment;

// A fresh folder that holds the user's and the machine's registry hives, the user's
// configuration folder (the protection key) and the current directory with a "log" folder,
// so that the trace log of the test can be read.
class PrivateEnvironment {
public:
    PrivateEnvironment() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quilmo-app-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        std::filesystem::create_directories(root / "work" / "log");
        std::filesystem::create_directories(root / "config");
        env.set("QUILMO_HKCU_FILE", (root / "hkcu.reg").string());
        env.set("QUILMO_HKLM_FILE", (root / "hklm.reg").string());
        env.set("XDG_CONFIG_HOME", (root / "config").string());
        previousDirectory = std::filesystem::current_path();
        std::filesystem::current_path(root / "work");
    }
    ~PrivateEnvironment() {
        std::error_code ignored;
        std::filesystem::current_path(previousDirectory, ignored);
        std::filesystem::remove_all(root, ignored);
    }
    PrivateEnvironment(const PrivateEnvironment&) = delete;
    PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;

    // The current directory of the test (holds "log/").
    std::filesystem::path workFolder() const { return root / "work"; }

    std::string traceLog() const { return quilmo::test::traceText(workFolder()); }
    // The trace lines without their time stamps.
    std::vector<std::string> traceLines() const { return quilmo::test::traceLines(workFolder()); }

    // Points the user's hive at a folder, which the registry cannot use.
    void makeRegistryUnusable() {
        std::filesystem::create_directories(root / "not-a-hive");
        setenv("QUILMO_HKCU_FILE", (root / "not-a-hive").c_str(), 1);
    }
    void restoreRegistry() { setenv("QUILMO_HKCU_FILE", (root / "hkcu.reg").c_str(), 1); }

    // Another configuration folder, without the protection key of the first.
    void useOtherConfigFolder() {
        std::filesystem::create_directories(root / "config-2");
        setenv("XDG_CONFIG_HOME", (root / "config-2").c_str(), 1);
    }

    std::filesystem::path root;

private:
    quilmo::test::ScopedEnvironment env;
    std::filesystem::path previousDirectory;
};

}  // namespace quilmo::apptest
