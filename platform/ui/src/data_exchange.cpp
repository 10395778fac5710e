#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal.h"

using namespace platform::ui;

namespace {

struct DataExchangeFailure {};

}  // namespace

// ---------------------------------------------------------------------------------------
// Data exchange.

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    struct Lock {
        int& count;
        explicit Lock(int& c) : count(c) { ++count; }
        ~Lock() { --count; }
    } lock(lockNotifications);
    try {
        DoDataExchange(&exchange);
    } catch (const DataExchangeFailure&) {
        return FALSE;
    }
    return TRUE;
}

CDataExchange::CDataExchange(CWnd* dialog, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

HWND CDataExchange::PrepareCtrl(int id) {
    HWND control = ::GetDlgItem(m_pDlgWnd != nullptr ? m_pDlgWnd->m_hWnd : nullptr, id);
    if (control == nullptr) {
        char message[96];
        std::snprintf(message, sizeof(message), "data exchange: the dialog has no control with id %d", id);
        throw std::logic_error(message);
    }
    m_hWndLastControl = control;
    m_bEditLastControl = FALSE;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND control = PrepareCtrl(id);
    m_bEditLastControl = TRUE;
    return control;
}

void CDataExchange::Fail() {
    if (m_hWndLastControl != nullptr) {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl) {
            ::SendMessageA(m_hWndLastControl, EM_SETSEL, 0, -1);
        }
    }
    throw DataExchangeFailure{};
}

namespace {

std::string controlText(HWND control, std::size_t limit) {
    std::vector<char> buffer(limit + 1, '\0');
    ::GetWindowTextA(control, buffer.data(), static_cast<int>(buffer.size()));
    return std::string(buffer.data());
}

void setControlText(HWND control, const char* text) {
    // Unchanged text is not set again, so the control reports no change.
    if (controlText(control, static_cast<std::size_t>(::GetWindowTextLengthA(control))) != text) {
        ::SetWindowTextA(control, text);
    }
}

template <typename T, typename Parsed>
void exchangeNumber(CDataExchange* dx, int id, T& value, const char* format, const char* parseFormat,
                    const char* prompt) {
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        // The framework reads at most 63 characters of the field.
        std::string text = controlText(control, 63);
        Parsed parsed{};
        if (std::sscanf(text.c_str(), parseFormat, &parsed) != 1) {
            AfxMessageBox(prompt);
            dx->Fail();
        }
        value = static_cast<T>(parsed);
    } else {
        char text[64];
        std::snprintf(text, sizeof(text), format, static_cast<Parsed>(value));
        setControlText(control, text);
    }
}

constexpr const char* promptInteger = "Please enter an integer.";
constexpr const char* promptUnsigned = "Please enter an unsigned integer.";

}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = controlText(control, static_cast<std::size_t>(::GetWindowTextLengthA(control))).c_str();
    } else {
        setControlText(control, value);
    }
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    exchangeNumber<int, int>(dx, id, value, "%d", "%d", promptInteger);
}
void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    exchangeNumber<UINT, unsigned long>(dx, id, value, "%lu", "%lu", promptUnsigned);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = static_cast<int>(::SendMessageA(control, BM_GETCHECK, 0, 0));
    } else {
        if (value < 0 || value > 2) {
            value = 0;
        }
        ::SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.m_hWnd == nullptr) {
        HWND window = dx->PrepareCtrl(id);
        control.SubclassWindow(window);
    }
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int count) {
    if (dx->m_bSaveAndValidate && value.GetLength() > count) {
        CString prompt;
        prompt.Format("Enter no more than %d characters.", count);
        AfxMessageBox(prompt, MB_ICONEXCLAMATION);
        dx->Fail();
    } else if (!dx->m_bSaveAndValidate && dx->m_hWndLastControl != nullptr && dx->m_bEditLastControl) {
        ::SendMessageA(dx->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
    }
}
