// A PKCS#11 module for tests that calls its own entry points by name, as OpenSC's does:
// C_Initialize starts by calling C_Finalize to clear what an earlier start left. It shows no
// token. Each call is noted, one line each, in the file $QUILMO_FINALIZING_MODULE_NOTES:
// "C_Initialize begins", "C_Finalize" (with " inside C_Initialize" while that runs),
// "C_Initialize ends", "C_GetSlotList".
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool initializing = false;
bool initialized = false;

void note(const char* line) {
    const char* path = std::getenv("QUILMO_FINALIZING_MODULE_NOTES");
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line);
        std::fclose(file);
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    note(initializing ? "C_Finalize inside C_Initialize" : "C_Finalize");
    if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    initialized = false;
    return CKR_OK;
}

__attribute__((visibility("default"))) CK_RV C_Initialize(CK_VOID_PTR /*pInitArgs*/) {
    note("C_Initialize begins");
    initializing = true;
    C_Finalize(nullptr);
    initializing = false;
    initialized = true;
    note("C_Initialize ends");
    return CKR_OK;
}

__attribute__((visibility("default"))) CK_RV C_GetSlotList(CK_BBOOL /*tokenPresent*/, CK_SLOT_ID_PTR /*pSlotList*/,
                                                           CK_ULONG_PTR pulCount) {
    note("C_GetSlotList");
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    *pulCount = 0;
    return CKR_OK;
}

}  // extern "C"
