#include "app/morwick_dlg.h"

#include "app/certificate_commands.h"
#include "app/configuration_dlg.h"
#include "app/manual_dlg.h"
#include "app/morwick_app.h"
#include "common/diagnostics.h"
#include "res/resource.h"
#include "smartcard/certificate.h"
#include "smartcard/middleware.h"

#include <windows.h>

#include <new>

// Constant-initialised, so they are empty before any code runs; their destructors are
// registered in this order and run in the reverse one at exit.
std::string tokenName;
std::vector<std::string> slotDescriptions;
std::vector<PCCERT_CONTEXT> certificateList;

void releaseCertificateList() {
    for (const PCCERT_CONTEXT context : certificateList) CertFreeCertificateContext(context);
    certificateList.clear();
}
std::int64_t savedCardID = 0;
DWORD slotCountAtStartup = 0;

namespace {

constexpr int kFormatBufferSize = 1024;

// The application's wait cursor from construction to the end of the scope.
class WaitCursorUntilReturn {
public:
    explicit WaitCursorUntilReturn(CCmdTarget& target) : target(target) { target.BeginWaitCursor(); }
    ~WaitCursorUntilReturn() { target.EndWaitCursor(); }
    WaitCursorUntilReturn(const WaitCursorUntilReturn&) = delete;
    WaitCursorUntilReturn& operator=(const WaitCursorUntilReturn&) = delete;

private:
    CCmdTarget& target;
};

// A name string of the certificate without the terminating zero it is counted with.
CString nameString(const CCertificate& certificate, DWORD type, DWORD flags, const char* attribute) {
    const std::string name = certificate.getNameString(type, flags, const_cast<char*>(attribute));
    return CString(name.c_str());
}

}  // namespace

CMorwickDlg::CMorwickDlg(CWnd* pParent) : CDialog(IDD_MAIN_DIALOG, pParent) {
    m_hIcon = LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
}

CMorwickDlg::~CMorwickDlg() = default;

void CMorwickDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_EMAIL, m_email);
    DDX_Text(pDX, IDC_FIRST_NAME, m_firstName);
    DDX_Text(pDX, IDC_RENEWED_ISSUER, m_renewedIssuer);
    DDX_Text(pDX, IDC_ISSUER, m_issuer);
    DDX_Text(pDX, IDC_LAST_NAME, m_lastName);
    DDX_Text(pDX, IDC_RENEWED_SERIAL, m_renewedSerial);
    DDX_Text(pDX, IDC_SERIAL, m_serial);
    DDX_Text(pDX, IDC_RENEWED_USER, m_renewedUser);
    DDX_Text(pDX, IDC_RENEWED_VALID_TO, m_renewedValidTo);
    DDX_Text(pDX, IDC_VALID_TO, m_validTo);
    DDX_Text(pDX, IDC_COMPANY, m_company);
}

BEGIN_MESSAGE_MAP(CMorwickDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_PREVIEW_EXISTING, &CMorwickDlg::OnBnClickedPreviewExisting)
    ON_BN_CLICKED(IDC_PREVIEW_RENEWED, &CMorwickDlg::OnBnClickedPreviewRenewed)
    ON_BN_CLICKED(IDC_CERT_STORE, &CMorwickDlg::OnBnClickedCertStore)
    ON_BN_CLICKED(IDC_HELP_BUTTON, &CMorwickDlg::OnBnClickedHelp)
    ON_BN_CLICKED(IDC_SETTINGS, &CMorwickDlg::OnBnClickedSettings)
END_MESSAGE_MAP()

BOOL CMorwickDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    traceLog("Loading PKCS#11 library...");
    m_cryptoki.resetLibrary();
    m_cryptoki.initCryptoki();
    slotCountAtStartup = static_cast<DWORD>(m_cryptoki.slotCount());
    certificateList = m_cryptoki.getCertificates();
    if (certificateList.empty()) {
        CString text;
        CString caption;
        text.LoadString(IDS_CERT_READ_ERROR);
        caption.LoadString(IDS_CERT_NOT_FOUND);
        MessageBox(text, caption, MB_ICONERROR);
        EndDialog(3);
        return TRUE;
    }
    tokenName = m_cryptoki.getTokenName(1);
    savedCardID = m_cryptoki.getCardID(1);
    slotDescriptions = m_cryptoki.getSlotDescriptions();
    const CCertificate certificate(certificateList.front());

    traceLog("Getting Personal version from registry...");
    const std::string version = selectHighestVersion(getPersonalVersions());
    traceLog("Using Personal version %s", version.c_str());

    traceLog("Retrieving certificate owner data...");
    m_firstName = nameString(certificate, CERT_NAME_ATTR_TYPE, 0, "2.5.4.42");
    traceLog("First name: %s", m_firstName.GetString());
    m_lastName = nameString(certificate, CERT_NAME_ATTR_TYPE, 0, "2.5.4.4");
    traceLog("Last name: %s", m_lastName.GetString());
    m_company = nameString(certificate, CERT_NAME_ATTR_TYPE, 0, "2.5.4.10");
    traceLog("Company: %s", m_company.GetString());
    m_email = nameString(certificate, CERT_NAME_EMAIL_TYPE, 0, nullptr);
    traceLog("E-mail: %s", m_email.GetString());
    m_serial = certificate.getSerialHex().c_str();
    traceLog("Serial number: %s", m_serial.GetString());
    m_issuer = nameString(certificate, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, "2.5.4.3");
    traceLog("Issuer: %s", m_issuer.GetString());
    m_validTo = formatValidTo(certificate.getNotAfter());
    traceLog("Expiry date: %s", m_validTo.GetString());

    UpdateData(FALSE);
    return TRUE;
}

CString CMorwickDlg::formatDate(const SYSTEMTIME& time) {
    char buffer[kFormatBufferSize] = {};
    if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &time, nullptr, buffer, kFormatBufferSize) == 0) {
        return CString();
    }
    return CString(buffer);
}

CString CMorwickDlg::formatTime(const SYSTEMTIME& time) {
    char buffer[kFormatBufferSize] = {};
    if (GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, buffer, kFormatBufferSize) == 0) {
        return CString();
    }
    return CString(buffer);
}

CString CMorwickDlg::formatValidTo(const FILETIME& notAfter) {
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    FileTimeToSystemTime(&notAfter, &universal);
    SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local);
    const CString time = formatTime(local);
    const CString date = formatDate(local);
    return date + " " + time;
}

// Runs inside the toolkit's event handling, which no exception may cross.
void CMorwickDlg::OnOK() try {
    UpdateData(TRUE);
    endUnlessTheKeyboardWorks();
    traceLog("Let's do some renewal business...");
    CString notice;
    CString caption;
    notice.LoadString(IDS_RENEWAL_NOTICE);
    caption.LoadString(IDS_RENEWAL_NOTICE_CAPTION);
    if (MessageBox(notice, caption, MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK) {
        traceLog("Operation cancelled by user");
        return;
    }

    RenewalRun run;
    run.settings = std::make_unique<CConfiguration>(kProgramKeyPath);
    // Declared after the run, so every return restores the cursor before the settings go.
    const WaitCursorUntilReturn cursor(*this);

    if (!makeRequests(run)) return;
    struct soap soap;
    RenewalMessages messages;
    if (!callService(run, soap, messages)) return;
    finishRenewal(run, soap, messages);
} catch (const std::bad_alloc&) {
    reportOutOfMemory();
}

void CMorwickDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        const int x = (rect.Width() - cxIcon + 1) / 2;
        const int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CMorwickDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CMorwickDlg::OnBnClickedPreviewExisting() {
    const auto count = static_cast<int>(certificateList.size());
    checkFatal(count > 0, "Internal inconsistency. Certificate count: %d", count);
    const PCCERT_CONTEXT first = certificateList.front();
    viewCertificate(first->pbCertEncoded, first->cbCertEncoded);
}

void CMorwickDlg::OnBnClickedPreviewRenewed() {
    const auto count = static_cast<int>(certificateList.size());
    checkFatal(count > 1, "Internal inconsistency. Certificate count: %d", count);
    const PCCERT_CONTEXT last = certificateList.back();
    viewCertificate(last->pbCertEncoded, last->cbCertEncoded);
}

void CMorwickDlg::OnBnClickedCertStore() { showCertificateStore(this); }

void CMorwickDlg::OnBnClickedHelp() {
    CManualDlg dialog;
    dialog.DoModal();
}

void CMorwickDlg::OnBnClickedSettings() {
    CConfigurationDlg dialog;
    dialog.DoModal();
}
