#include "app/server_error_dlg.h"

#include "res/resource.h"

#include <service/binding.h>

#include <windows.h>

namespace {

// The text at an accessor's address; null when the runtime had no memory for the fault.
const char* textAt(const char** field) { return field != nullptr ? *field : nullptr; }

}  // namespace

void formatSoapFault(struct soap* soap, CString& text) {
    if (soap == nullptr || (soap->state != SOAP_INIT && soap->state != SOAP_COPY)) {
        text = "Error: soap struct not initialized";
        return;
    }
    if (soap->error == SOAP_OK) {
        return;
    }
    // soap_set_fault makes a version-0 context SOAP 1.1; the text tells what the call saw.
    const short version = soap->version;
    const int error = soap->error;
    const char* code = textAt(soap_faultcode(soap));
    if (code == nullptr) {
        // A transport or parse failure leaves no fault: the runtime describes the error itself.
        soap_set_fault(soap);
        code = textAt(soap_faultcode(soap));
    }
    // The 1.1 accessor answers with the fault code itself, so only 1.2 has a real subcode.
    const char* subcode = version == 2 ? textAt(soap_faultsubcode(soap)) : nullptr;
    const char* reason = textAt(soap_faultstring(soap));
    const char* detail = textAt(soap_faultdetail(soap));
    text.Format("%s%d fault: %s [%s]\n\"%s\"\nDetail: %s\n", version != 0 ? "SOAP 1." : "Error ",
                version != 0 ? static_cast<int>(version) : error, code != nullptr ? code : "",
                subcode != nullptr ? subcode : "no subcode", reason != nullptr ? reason : "[no reason]",
                detail != nullptr ? detail : "[no detail]");
}

BEGIN_MESSAGE_MAP(CServerErrorDlg, CDialog)
END_MESSAGE_MAP()

CServerErrorDlg::CServerErrorDlg(CWnd* pParent) : CDialog(IDD_SERVER_ERROR, pParent) {
    message = "";
    message.LoadString(IDS_SERVER_ERROR);
}

CServerErrorDlg::~CServerErrorDlg() = default;

void CServerErrorDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ERROR_ICON, icon);
    DDX_Text(pDX, IDC_ERROR_DETAILS, details);
    DDX_Text(pDX, IDC_ERROR_MESSAGE, message);
}

BOOL CServerErrorDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    icon.SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(nullptr, IDI_WARNING)), 0);
    return TRUE;
}
