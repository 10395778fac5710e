// The main window: owner and certificate data read from the card at start-up, the renewal
// behind Start, and the manual, settings, certificate store and viewer commands.
#pragma once

#include <afxwin.h>
#include <wincrypt.h>

#include "app/renewal.h"
#include "smartcard/cryptoki.h"

#include <cstdint>
#include <string>
#include <vector>

// Filled by the main dialog's start-up; used by the renewal. The list owns the card's
// certificate contexts (and a renewed one), which stay open while the program runs.
extern std::string tokenName;
extern std::vector<std::string> slotDescriptions;
extern std::vector<PCCERT_CONTEXT> certificateList;

// Frees the contexts of certificateList and empties it; for the end, once the dialog is gone.
void releaseCertificateList();
extern std::int64_t savedCardID;
extern DWORD slotCountAtStartup;

class CMorwickDlg : public CDialog {
public:
    explicit CMorwickDlg(CWnd* pParent = nullptr);
    ~CMorwickDlg() override;

    // The user's long date and default time format of a SYSTEMTIME (empty when the time
    // cannot be formatted).
    static CString formatDate(const SYSTEMTIME& time);
    static CString formatTime(const SYSTEMTIME& time);
    // A certificate's expiry as the user reads it: the UTC time in the machine's zone, as
    // the long date, a blank and the time.
    static CString formatValidTo(const FILETIME& notAfter);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnBnClickedPreviewExisting();
    afx_msg void OnBnClickedPreviewRenewed();
    afx_msg void OnBnClickedCertStore();
    afx_msg void OnBnClickedHelp();
    afx_msg void OnBnClickedSettings();

    DECLARE_MESSAGE_MAP()

    // The renewal behind Start, in its three stages. Each false return goes back to the
    // dialog; the paths that end the process do not return.
    // Certificate choice and signed requests.
    bool makeRequests(RenewalRun& run);
    // Service address, SOAP context with TLS credentials and proxy, and the call.
    bool callService(RenewalRun& run, struct soap& soap, RenewalMessages& messages);
    // Fault and status handling, write-back, renewed fields, middleware restart, success dialog.
    void finishRenewal(RenewalRun& run, struct soap& soap, RenewalMessages& messages);

    CString m_email;
    CString m_firstName;
    CString m_renewedIssuer;
    CString m_issuer;
    CString m_lastName;
    CString m_renewedSerial;
    CString m_serial;
    CString m_renewedUser;
    CString m_renewedValidTo;
    CString m_validTo;
    CString m_company;
    HICON m_hIcon;
    CCryptoki m_cryptoki;
};
