// The TLS credentials the program presents to the certificate service, turned into what the
// SOAP runtime needs for one call: two temporary files and the key's pass phrase.
//
// The three texts are provisioned at installation as REG_SZ values of HKEY_LOCAL_MACHINE
// "Software\Tarvel\Quilmo": "CaText" (Base64 of the trusted CA certificates, PEM),
// "ClientKeyText" (Base64 of the client certificate chain with its encrypted key, PEM) and
// "PasswordText" (Base64 of the pass phrase's stored form, as quilmo-scramble prints it).
#pragma once

#include <windows.h>

#include <platform/signal_stack.h>

#include <cstddef>
#include <string>

// The size of every buffer the extract functions below return: room for a path.
inline constexpr std::size_t kCredentialBufferSize = MAX_PATH;

// Reads the three values; called once at start-up. A value that is missing (or empty, or not
// text) leaves that credential missing, and the functions below give null for it.
void loadCredentials();

// Each returns a new buffer of kCredentialBufferSize bytes that the caller owns (delete[]), or null when its value is
// missing or, for the two files, when the temporary file could not be made or written (no
// part of it is left). The password buffer holds a secret: wipe it before releasing it.
char* extractCaFile();
char* extractClientKeyFile();
char* extractKeyPassword();

// Why the last of the functions above gave null, for the user (also in the trace log):
// "TLS credential <name> is missing from HKEY_LOCAL_MACHINE\Software\Tarvel\Quilmo" or
// "Cannot write <the file's role> in <folder>: <the system's reason>".
std::string credentialFailure();

// State of one service call: null paths and a wiped password between calls.
extern char* keyFileTempPath;
extern char* caFileTempPath;
extern char keyPassword[256];

// While it lives, every end of the process removes the credential files first: each file
// that extractClientKeyFile or extractCaFile makes is registered for removal as it is created,
// before anything is written to it, and the ends remove what is registered:
// - every signal whose default action ends the process: the handler removes the files and
//   ends the process by the signal's default action. A signal ignored at construction stays
//   ignored. A crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) that had a handler of its
//   own (a sanitizer's) gets that handler after the removal, called as the system would call
//   it (its flags and mask), and the process then ends by the signal if it returns. The thread
//   that makes the guard has an alternate signal stack while it lives, so a stack overflow
//   there is caught too; other threads need one of their own (platform::AlternateSignalStack);
// - exit and quick_exit (their handlers), the sanitizers' death, and
//   removeCredentialFilesAtEnd, which the end through out of memory calls.
// When it goes, the previous signal dispositions come back; the files must be gone by then.
// SIGKILL cannot be caught. Only one lives at a time.
class CredentialFilesGuard {
public:
    CredentialFilesGuard();
    ~CredentialFilesGuard();
    CredentialFilesGuard(const CredentialFilesGuard&) = delete;
    CredentialFilesGuard& operator=(const CredentialFilesGuard&) = delete;

private:
    platform::AlternateSignalStack stack_;
};

// Removes the registered credential files and forgets them. Async-signal-safe: no heap, no
// lock. A file whose creation another thread has begun is waited for (a little while) until it is
// registered.
void removeCredentialFiles() noexcept;

// The same for an end of the process: after it, no credential file is made any more.
void removeCredentialFilesAtEnd() noexcept;

// Tests only: called on the creating thread between a credential file's creation and its
// registration, with the signals of the guard blocked there.
extern void (*credentialFileCreatedHook)();
