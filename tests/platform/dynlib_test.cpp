/*
 * Tests LoadLibraryA, GetProcAddress and FreeLibrary from the windows.h layer, using the system
 * maths library as the module to load. libmPath asks the dynamic loader where that library lives
 * so it can be loaded by full path, and withBackslashes rewrites that path in Windows form. The
 * tests cover search by bare name, backslash paths, the error code left by each kind of failure,
 * and where the layer's own cryptui.dll is taken from.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Where the loader found the maths library this test program links.
std::string libmPath() {
    Dl_info info{};
    // The explicit function pointer type selects the double overload of std::cos.
    double (*cosine)(double) = &std::cos;
    // dladdr returns 0 when the address lies in no loaded object; callers then get an empty path
    // and assert on it.
    if (dladdr(reinterpret_cast<void*>(cosine), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    // canonical resolves symlinks, so the real file is named rather than a link to it.
    return std::filesystem::canonical(info.dli_fname).string();
}

std::string withBackslashes(std::string path) {
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

}  // namespace

TEST(LoadLibraryA, BareNameIsFoundByTheNormalSearch) {
    HMODULE module = LoadLibraryA("libm.so.6");
    ASSERT_NE(module, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(module, "cos"));
    ASSERT_NE(cosine, nullptr);
    // cos(0) equal to 1 shows the pointer is the real function.
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibraryA, BackslashesAreSeparators) {
    const std::string path = libmPath();
    ASSERT_FALSE(path.empty());
    // The load only succeeds if each backslash is read as a folder separator.
    HMODULE module = LoadLibraryA(withBackslashes(path).c_str());
    ASSERT_NE(module, nullptr) << withBackslashes(path);
    EXPECT_NE(GetProcAddress(module, "sqrt"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibraryA, FailuresSetTheLastError) {
    SetLastError(0);
    // A missing folder and a bare name that the search cannot find both give ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(LoadLibraryA("\\nonexistent-folder\\SmartP11.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("SmartP11.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // The process id in the name keeps concurrent runs apart.
    const auto folder = std::filesystem::temp_directory_path() / ("quilmo-dynlib-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "Personal.DLL") << "not a shared object"; }
    SetLastError(0);
    // A file that exists but is no shared object gives ERROR_BAD_EXE_FORMAT.
    EXPECT_EQ(LoadLibraryA((folder / "Personal.DLL").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    std::filesystem::remove_all(folder);

    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(GetProcAddress, MissingEntryPoint) {
    HMODULE module = LoadLibraryA("libm.so.6");
    ASSERT_NE(module, nullptr);
    // Neither a name nobody defines nor one that only a library it depends on defines.
    for (const char* name : {"C_UnblockPIN", "printf"}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module, name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    SetLastError(0);
    // A null module gives ERROR_INVALID_HANDLE, and FreeLibrary of null returns false.
    EXPECT_EQ(GetProcAddress(nullptr, "cos"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(nullptr));
}

// "cryptui.dll" is the layer's own library: taken from QUILMO_LIBRARY_DIR (any letter case of
// the name), else from the running program's folder.
TEST(LoadLibraryA, TheLayersOwnLibraryIsTakenFromItsFolder) {
    char pattern[] = "/tmp/quilmo-dynlib-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    // The link makes libm stand in as the layer's library, so finding cos proves the name was
    // mapped to this file.
    std::filesystem::create_symlink(libmPath(), folder / "libquilmo-cryptui.so");

    setenv("QUILMO_LIBRARY_DIR", folder.c_str(), 1);
    for (const char* name : {"cryptui.dll", "CRYPTUI.DLL"}) {
        HMODULE module = LoadLibraryA(name);
        ASSERT_NE(module, nullptr) << name;
        EXPECT_NE(GetProcAddress(module, "cos"), nullptr);
        EXPECT_TRUE(FreeLibrary(module));
    }

    // Without the variable: beside this test program, where there is none.
    unsetenv("QUILMO_LIBRARY_DIR");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("cryptui.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    std::filesystem::remove_all(folder);
}
