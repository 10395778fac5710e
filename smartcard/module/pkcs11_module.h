// The program's own PKCS#11 module: 47 exported PKCS#11 entry points that forward each call
// to the card middleware's PKCS#11 library, chosen through ".\libp11.ini" or the built-in
// candidates and loaded at run time. The program's card code calls these exports.
#pragma once

#include <p11-kit/pkcs11.h>

// True once a C_Initialize through this module has succeeded; false again after C_Finalize.
bool isPKCS11Initialized();

extern "C" {
// Not a function of the PKCS#11 standard: forwarded to the library's entry point of the
// same name with the caller's arguments as they are (shaped like C_SetPIN: the unblocking
// code, then the new PIN).
CK_RV C_UnblockPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPuk, CK_ULONG ulPukLen, CK_UTF8CHAR_PTR pNewPin,
                   CK_ULONG ulNewPinLen);
}
