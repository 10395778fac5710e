// The application object: runs the main dialog as the whole life of the program.
#pragma once

#include <afxwin.h>

class CMorwickApp : public CWinApp {
public:
    CMorwickApp();

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CMorwickApp theApp;
