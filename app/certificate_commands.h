// The system's certificate manager and certificate viewer, behind the main dialog's
// "Sert. skladište" and "Pregled" buttons. Results are small integers the dialog ignores.
#pragma once

#include <afxwin.h>

// 0 when the manager ran; 1 when "cryptui.dll" cannot be loaded; 2 when it lacks the manager;
// otherwise the manager's error.
int showCertificateStore(CWnd* parent);

// -1 for no bytes; 0 when the viewer was started on a copy of the certificate; 1 on failure.
int viewCertificate(const BYTE* encoded, DWORD count);
