#include "app/certificate_commands.h"

// The certificate manager and the viewer come with the renewal work; until then both
// commands report a failure, which the main dialog ignores, and nothing is shown.

int showCertificateStore(CWnd* /*parent*/) { return 1; }

int viewCertificate(const BYTE* encoded, DWORD count) {
    if (encoded == nullptr || count == 0) return -1;
    return 1;
}
