// The TLS credentials the program presents to the certificate service, turned into what the
// SOAP runtime needs for one call: two temporary files and the key's pass phrase.
//
// The three texts are provisioned at installation as REG_SZ values of HKEY_LOCAL_MACHINE
// "Software\Tarvel\Quilmo": "CaText" (Base64 of the trusted CA certificates, PEM),
// "ClientKeyText" (Base64 of the client certificate chain with its encrypted key, PEM) and
// "PasswordText" (Base64 of the pass phrase's stored form, as quilmo-scramble prints it).
#pragma once

#include <windows.h>

#include <signal.h>

#include <cstddef>

// The size of every buffer the extract functions below return: room for a path.
inline constexpr std::size_t kCredentialBufferSize = MAX_PATH;

// Reads the three values; called once at start-up. A value that is missing (or empty, or not
// text) leaves that credential missing, and the functions below give null for it.
void loadCredentials();

// Each returns a new buffer of kCredentialBufferSize bytes that the caller owns (delete[]), or null when its value is
// missing (logged with the value's name) or, for the two files, when no temporary file could
// be made. The password buffer holds a secret: wipe it before releasing it.
char* extractCaFile();
char* extractClientKeyFile();
char* extractKeyPassword();

// State of one service call: null paths and a wiped password between calls.
extern char* keyFileTempPath;
extern char* caFileTempPath;
extern char keyPassword[256];

// While it lives, SIGTERM, SIGINT and SIGHUP remove the files handed to removeOnSignal and
// then end the process as the signal would (by its default action); the previous
// dispositions come back when it goes. A signal the process ignores stays ignored. Only one
// lives at a time.
class CredentialFilesGuard {
public:
    CredentialFilesGuard();
    ~CredentialFilesGuard();
    CredentialFilesGuard(const CredentialFilesGuard&) = delete;
    CredentialFilesGuard& operator=(const CredentialFilesGuard&) = delete;

    // Copies the path (at most two, each shorter than kCredentialBufferSize) where the handler
    // can reach it without allocating.
    void removeOnSignal(const char* path);

private:
    struct sigaction previous[3];
};
