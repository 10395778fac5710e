// The TLS credentials the program presents to the certificate service, turned into what the
// SOAP runtime needs for one call: two temporary files and the key's pass phrase.
//
// The three texts are provisioned at installation as REG_SZ values of HKEY_LOCAL_MACHINE
// "Software\Tarvel\Quilmo": "CaText" (Base64 of the trusted CA certificates, PEM),
// "ClientKeyText" (Base64 of the client certificate chain with its encrypted key, PEM) and
// "PasswordText" (Base64 of the pass phrase's stored form, as quilmo-scramble prints it).
#pragma once

// Reads the three values; called once at start-up. A value that is missing (or empty, or not
// text) leaves that credential missing, and the functions below give null for it.
void loadCredentials();

// Each returns a new 260-byte buffer the caller owns (delete[]), or null when its value is
// missing (logged with the value's name) or, for the two files, when no temporary file could
// be made. The password buffer holds a secret: wipe it before releasing it.
char* extractCaFile();
char* extractClientKeyFile();
char* extractKeyPassword();

// State of one service call: null paths and a wiped password between calls.
extern char* keyFileTempPath;
extern char* caFileTempPath;
extern char keyPassword[256];
