/*
 * Finds the card middleware through the machine-wide registry and restarts its process.
 * getPersonalVersions lists the version subkeys and selectHighestVersion picks the greatest by
 * number. getPersonalInstallDir reads the current version name and then the install folder from
 * that version's key, and restartPersonal uses that folder when it starts the process again.
 */
#include "smartcard/middleware.h"

#include "common/diagnostics.h"
#include "common/registry.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace {

const char* const kVersionsKey = "SOFTWARE\\SmartTrust\\SmartTrust Personal";
const char* const kPersonalKey = "SOFTWARE\\Personal";

}  // namespace

std::vector<std::string> getPersonalVersions() {
    traceLog("Opening registry key SOFTWARE\\SmartTrust\\SmartTrust Personal...");
    CRegistry registry(HKEY_LOCAL_MACHINE, kVersionsKey);
    traceLog("Getting registry sub keys...");
    // Subkey names are returned as stored, without checking that they look like versions.
    std::vector<std::string> versions = registry.getSubKeys();
    for (const std::string& version : versions) traceLog("Personal version found: %s", version.c_str());
    return versions;
}

std::string selectHighestVersion(std::vector<std::string> versions) {
    std::vector<std::string> padded;
    for (const std::string& version : versions) {
        int major = 0, minor = 0, build = 0;
        // A name without three readable numbers has no place in the order.
        if (std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &build) != 3) continue;
        char text[64];
        // Zero padding to three digits makes string order match numeric order: "10.2.3" becomes
        // "010.002.003", which sorts after "009.012.000" from "9.12.0".
        std::snprintf(text, sizeof text, "%03d.%03d.%03d", major, minor, build);
        padded.push_back(text);
    }
    std::sort(padded.begin(), padded.end());
    // An empty list, or one with no readable version, gives an empty result.
    if (padded.empty()) return std::string();
    int major = 0, minor = 0, build = 0;
    // Reading the numbers back and printing them unpadded removes the leading zeros, so
    // "010.002.003" returns as "10.2.3".
    std::sscanf(padded.back().c_str(), "%d.%d.%d", &major, &minor, &build);
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d", major, minor, build);
    return text;
}

std::string getPersonalInstallDir() {
    std::string version;
    {
        CRegistry personal(HKEY_LOCAL_MACHINE, kPersonalKey);
        // A value is read only when the key opened; otherwise version stays empty and the
        // middleware counts as not installed.
        if (personal.lastStatus == ERROR_SUCCESS) version = personal.readString("CurrentVersion");
    }
    if (version.empty()) {
        traceLog("Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\CurrentVersion not found");
        traceLog("Assuming Nexus Personal is NOT INSTALLED");
        return std::string();
    }
    traceLog("Current Nexus Personal version: %s", version.c_str());

    // The current version's name picks a subkey, so a version "4.1.0" leads to
    // "SOFTWARE\Personal\4.1.0".
    const std::string keyPath = std::string(kPersonalKey) + "\\" + version;
    std::string folder;
    {
        CRegistry current(HKEY_LOCAL_MACHINE, keyPath.c_str());
        if (current.lastStatus == ERROR_SUCCESS) folder = current.readString("PersonalInstall");
    }
    if (!folder.empty()) return folder;
    traceLog("Registry entry HKEY_LOCAL_MACHINE\\%s not found", keyPath.c_str());
    traceLog("Assuming Nexus Personal is NOT INSTALLED");
    return std::string();
}

void restartPersonal() {
    SHELLEXECUTEINFOA kill{};
    kill.cbSize = sizeof kill;
    // Asks for the started process's handle so the wait below can follow the forced end.
    kill.fMask = SEE_MASK_NOCLOSEPROCESS;
    kill.hwnd = nullptr;
    kill.lpVerb = nullptr;
    kill.lpFile = "taskkill";
    // /F forces the end, /T takes the child processes too, and /IM matches processes by image
    // name.
    kill.lpParameters = "/F /T /IM Personal.exe";
    kill.lpDirectory = nullptr;
    kill.nShow = SW_HIDE;
    ShellExecuteExA(&kill);
    // Without a started process there is no handle, and the wait ends at once.
    WaitForSingleObject(kill.hProcess, INFINITE);
    if (kill.hProcess != nullptr) CloseHandle(kill.hProcess);

    const std::string folder = getPersonalInstallDir();
    // The result is ignored; when the middleware is not installed, the folder passed is empty.
    ShellExecuteA(nullptr, "open", "Personal.exe", nullptr, folder.c_str(), SW_HIDE);
}
