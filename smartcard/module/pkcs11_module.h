// The program's own PKCS#11 module: 47 exported PKCS#11 entry points that forward each call
// to the card middleware's PKCS#11 library, chosen through ".\libp11.ini" or the built-in
// candidates and loaded at run time. The program's card code calls these exports.
#pragma once

#include "smartcard/module/pkcs11_functions.h"

#include <p11-kit/pkcs11.h>

// True once a C_Initialize through this module has succeeded; false again after C_Finalize.
bool isPKCS11Initialized();

extern "C" {
#define QUILMO_DECLARE_PKCS11(name, params, args) CK_RV name params;
QUILMO_PKCS11_MODULE_ONLY(QUILMO_DECLARE_PKCS11)
#undef QUILMO_DECLARE_PKCS11
}
