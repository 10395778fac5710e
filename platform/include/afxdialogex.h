// The extended dialog class of the framework; here the same as CDialog.
#pragma once

#include "afxwin.h"

class CDialogEx : public CDialog {
public:
    CDialogEx() = default;
    explicit CDialogEx(UINT templateId, CWnd* parent = nullptr) : CDialog(templateId, parent) {}
    explicit CDialogEx(LPCSTR templateName, CWnd* parent = nullptr) : CDialog(templateName, parent) {}
};
