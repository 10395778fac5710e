/*
 * Shows the user manual in a dialog of two rich-edit controls, bound in DoDataExchange and filled
 * in OnInitDialog. loadRtfResource reads each RTF resource into a string, and streamIn passes that
 * string to its control through EM_STREAMIN. The control then calls streamInCallback repeatedly,
 * taking the front of the string each time, until nothing is left.
 */
#include "app/manual_dlg.h"

#include "res/resource.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

// The string is reached through the cookie during the call, so it must outlive it; it is left
// empty.
void streamIn(CRichEditCtrl& control, std::string& text) {
    EDITSTREAM stream{};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&text);
    stream.dwError = 0;
    stream.pfnCallback = &CManualDlg::streamInCallback;
    control.SendMessage(EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
}

}  // namespace

CManualDlg::CManualDlg(CWnd* pParent) : CDialog(IDD_MANUAL, pParent) {}

CManualDlg::~CManualDlg() = default;

void CManualDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_MANUAL_BODY, m_body);
    DDX_Control(pDX, IDC_MANUAL_HEADER, m_header);
}

BEGIN_MESSAGE_MAP(CManualDlg, CDialog)
END_MESSAGE_MAP()

std::string CManualDlg::loadRtfResource(bool header) {
    const HMODULE module = AfxGetResourceHandle();
    const HRSRC resource =
        FindResourceA(module, MAKEINTRESOURCEA(header ? IDR_MANUAL_HEADER : IDR_MANUAL_BODY), "RTFDocument");
    if (resource == nullptr) return {};
    const HGLOBAL loaded = LoadResource(module, resource);
    const auto* bytes = static_cast<const char*>(LockResource(loaded));
    if (bytes == nullptr) return {};
    const DWORD size = SizeofResource(module, resource);
    // strnlen stops at an earlier zero byte, so padding after the text is dropped.
    return std::string(bytes, strnlen(bytes, size));
}

DWORD CALLBACK CManualDlg::streamInCallback(DWORD_PTR cookie, LPBYTE buffer, LONG requested, LONG* delivered) {
    auto* text = reinterpret_cast<std::string*>(cookie);
    // A negative request counts as zero. With 10000 bytes left and 4096 requested, 4096 are
    // delivered and 5904 remain; a delivery of zero ends the stream.
    const std::size_t count = std::min(static_cast<std::size_t>(std::max<LONG>(requested, 0)), text->size());
    std::memcpy(buffer, text->data(), count);
    *delivered = static_cast<LONG>(count);
    text->erase(0, count);
    return 0;
}

BOOL CManualDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    std::string header = loadRtfResource(true);
    streamIn(m_header, header);
    m_body.SendMessage(EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(RGB(193, 216, 237)));
    std::string body = loadRtfResource(false);
    streamIn(m_body, body);
    return TRUE;
}
