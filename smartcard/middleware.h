// Helpers around the card middleware (Nexus Personal): its installed versions and install
// folder from the machine-wide registry, and the restart of its process "Personal.exe".
#pragma once

#include <string>
#include <vector>

// The subkey names of HKEY_LOCAL_MACHINE "SOFTWARE\SmartTrust\SmartTrust Personal", in
// the store's order; empty when the key cannot be opened.
std::vector<std::string> getPersonalVersions();

// The highest of the versions ("major.minor.build", compared number by number as long as
// each is below 1000), without leading zeros; empty when there is none. A name that does
// not start with three numbers separated by points is not a version and is passed over.
std::string selectHighestVersion(std::vector<std::string> versions);

// The value PersonalInstall of the current version's key below HKEY_LOCAL_MACHINE
// "SOFTWARE\Personal"; empty when the middleware is not installed.
std::string getPersonalInstallDir();

// Ends every "Personal.exe" process tree, waits for that, then starts "Personal.exe"
// hidden from the install folder. Nothing is reported.
void restartPersonal();
