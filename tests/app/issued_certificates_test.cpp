// Saving the issued certificates that a failed card write would otherwise lose: where they go,
// with which rights, and what a save that cannot be made leaves behind.
#include "app/issued_certificates.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <mutex>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// The paths of the files and folders synced while a test records them.
std::mutex syncLock;
std::vector<std::string>* syncedPaths = nullptr;

class RecordedSyncs {
public:
    RecordedSyncs() {
        const std::lock_guard guard(syncLock);
        syncedPaths = &paths_;
    }
    ~RecordedSyncs() {
        const std::lock_guard guard(syncLock);
        syncedPaths = nullptr;
    }
    RecordedSyncs(const RecordedSyncs&) = delete;
    RecordedSyncs& operator=(const RecordedSyncs&) = delete;
    std::vector<std::string> paths() const {
        const std::lock_guard guard(syncLock);
        return paths_;
    }

private:
    std::vector<std::string> paths_;
};

}  // namespace

// Every fsync of this test program passes through here on its way to the C library's, and
// is noted by the path its descriptor has open: what the save synced, and that it synced each
// file while it still had it open.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    {
        const std::lock_guard guard(syncLock);
        if (syncedPaths != nullptr) {
            std::error_code error;
            const std::filesystem::path path =
                std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
            syncedPaths->push_back(error ? "(not open)" : path.string());
        }
    }
    return real(fd);
}

namespace {

namespace fs = std::filesystem;
using quilmo::apptest::PrivateEnvironment;
using quilmo::test::ScopedEnvironment;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.insert(entry.path().filename().string());
    return names;
}

// Puts the process's file-creation mask back at the end of the scope.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : previous(umask(mask)) {}
    ~ScopedUmask() { umask(previous); }
    mode_t previous;
};

struct SaveRow {
    const char* name;
    std::string dsig;
    std::string nrep;
    mode_t umask;
    std::set<std::string> files;
};

TEST(IssuedCertificates, SavedInANewFolderOfTheirOwnForTheUserAlone) {
    const std::string der("\x30\x82\x01\x00\x00\xff binary", 14);
    const SaveRow rows[] = {
        {"both", der, der + "nr", 022, {"dsig.der", "nrep.der"}},
        {"digital signature only", der, "", 022, {"dsig.der"}},
        {"open mask", der, der + "nr", 0, {"dsig.der", "nrep.der"}},
        {"tight mask", der, der + "nr", 0277, {"dsig.der", "nrep.der"}},
    };
    for (const SaveRow& row : rows) {
        SCOPED_TRACE(row.name);
        const PrivateEnvironment env;
        const fs::path data = env.root / "data";
        std::string reason;
        fs::path folder;
        {
            const ScopedUmask mask(row.umask);
            folder = saveIssuedCertificates(row.dsig, row.nrep, reason);
        }
        ASSERT_FALSE(folder.empty()) << reason;
        EXPECT_EQ(folder.parent_path(), data / "quilmo");
        EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex(R"(\d{8}T\d{6}Z)"))) << folder.filename();
        EXPECT_EQ(modeOf(data), 0700u);
        EXPECT_EQ(modeOf(data / "quilmo"), 0700u);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(namesIn(folder), row.files);
        for (const std::string& file : row.files) {
            EXPECT_EQ(modeOf(folder / file), 0600u) << file;
            EXPECT_EQ(contents(folder / file), file == "dsig.der" ? row.dsig : row.nrep) << file;
        }
    }
}

// A save that is not on the disk may be lost to a power cut after the program has said where
// the certificates are: each file is synced before it is closed, then the folder with their names.
TEST(IssuedCertificates, EachFileAndThenItsFolderAreSyncedToTheDisk) {
    const SaveRow rows[] = {
        {"both", "dsig", "nrep", 022, {"dsig.der", "nrep.der"}},
        {"digital signature only", "dsig", "", 022, {"dsig.der"}},
    };
    for (const SaveRow& row : rows) {
        SCOPED_TRACE(row.name);
        const PrivateEnvironment env;
        std::string reason;
        fs::path folder;
        std::vector<std::string> synced;
        {
            const RecordedSyncs recorded;
            folder = saveIssuedCertificates(row.dsig, row.nrep, reason);
            synced = recorded.paths();
        }
        ASSERT_FALSE(folder.empty()) << reason;
        // The descriptors name the folder by its path without links.
        const fs::path real = fs::canonical(folder);
        std::vector<std::string> expected;
        for (const std::string& file : row.files) expected.push_back((real / file).string());
        expected.push_back(real.string());
        EXPECT_EQ(synced, expected);
    }
}

TEST(IssuedCertificates, SavesWithinOneSecondEachGetAFolderThatSortsAfterTheLast) {
    const PrivateEnvironment env;
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        std::string reason;
        const fs::path folder = saveIssuedCertificates("d" + std::to_string(i), "n", reason);
        ASSERT_FALSE(folder.empty()) << reason;
        EXPECT_EQ(contents(folder / "dsig.der"), "d" + std::to_string(i));
        names.push_back(folder.filename().string());
    }
    const std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(IssuedCertificates, TheDataFolderComesFromTheEnvironment) {
    struct Row {
        const char* name;
        const char* xdg;  // relative to the private root when it starts with no slash; null: unset
        const char* expected;
    };
    const Row rows[] = {
        {"XDG_DATA_HOME", "/xdg", "xdg/quilmo"},
        {"unset", nullptr, "home/.local/share/quilmo"},
        {"empty", "", "home/.local/share/quilmo"},
        {"relative", "relative/data", "home/.local/share/quilmo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PrivateEnvironment env;
        ScopedEnvironment vars;
        vars.set("HOME", (env.root / "home").string());
        if (row.xdg == nullptr) {
            vars.unset("XDG_DATA_HOME");
        } else {
            vars.set("XDG_DATA_HOME", row.xdg[0] == '/' ? (env.root / (row.xdg + 1)).string() : row.xdg);
        }
        std::string reason;
        const fs::path folder = saveIssuedCertificates("d", "n", reason);
        EXPECT_EQ(folder.parent_path(), env.root / row.expected) << reason;
        EXPECT_FALSE(fs::exists(env.workFolder() / "relative")) << "nothing below the current folder";
    }
}

TEST(IssuedCertificates, ASaveThatCannotBeMadeSaysWhyAndLeavesNothing) {
    const PrivateEnvironment env;
    ScopedEnvironment vars;
    // A file where the data folder should be.
    const fs::path notAFolder = env.root / "data-file";
    std::ofstream(notAFolder) << "x";
    vars.set("XDG_DATA_HOME", notAFolder.string());
    std::string reason;
    EXPECT_TRUE(saveIssuedCertificates("d", "n", reason).empty());
    EXPECT_EQ(reason, (notAFolder / "quilmo").string() + ": Not a directory");

    // A write that stops part of the way: nothing half-saved stays behind, the first file neither.
    vars.set("XDG_DATA_HOME", (env.root / "data").string());
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{16, previous.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    reason.clear();
    const fs::path folder = saveIssuedCertificates("short", std::string(64, 'n'), reason);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(folder.empty());
    EXPECT_TRUE(std::regex_match(reason, std::regex(".*/quilmo/\\d{8}T\\d{6}Z/nrep\\.der: File too large"))) << reason;
    EXPECT_TRUE(namesIn(env.root / "data" / "quilmo").empty());
}

}  // namespace
