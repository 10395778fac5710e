// The TLS credentials the program presents to the certificate service, turned into what the
// SOAP runtime needs for one call: two temporary files and the key's pass phrase.
#pragma once

// Each returns a new 260-byte buffer the caller owns (delete[]). The two files are null when
// no temporary file could be made.
char* extractCaFile();
char* extractClientKeyFile();
char* extractKeyPassword();

// State of one service call: null paths and a wiped password between calls.
extern char* keyFileTempPath;
extern char* caFileTempPath;
extern char keyPassword[256];
